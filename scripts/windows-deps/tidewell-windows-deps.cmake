# The Windows libraries of this prefix as imported targets, for a build with the mingw-w64
# toolchain (cmake/mingw-w64-posix.cmake): include() this file, then link
#   windeps::mariadb  MariaDB Connector/C, TLS through Schannel   (#include <mariadb/mysql.h>)
#   windeps::curl     libcurl, TLS through Schannel              (#include <curl/curl.h>)
#   windeps::yaml     yaml-cpp                                    (#include <yaml-cpp/yaml.h>)
#   windeps::httplib  cpp-httplib, the full single header         (#include <httplib.h>)
#   windeps::json     nlohmann-json                               (#include <nlohmann/json.hpp>)
#   windeps::fmt      fmt, header-only                            (#include <fmt/format.h>)
#   windeps::headers  the three header-only libraries together
# Every library is static; each target brings the Windows system libraries it needs, so a
# program links them with -static and ships no DLL beside it. The folder this file sits in
# may be moved: all paths are taken from where it is.
include_guard(GLOBAL)

get_filename_component(_windeps_prefix "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(_windeps_include "${_windeps_prefix}/include")

function(_windeps_library name archive)
  if(NOT EXISTS "${_windeps_prefix}/lib/${archive}")
    message(FATAL_ERROR "${_windeps_prefix}/lib/${archive} is missing: run scripts/windows-deps/build")
  endif()
  add_library(windeps::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(windeps::${name} PROPERTIES
    IMPORTED_LOCATION "${_windeps_prefix}/lib/${archive}"
    IMPORTED_LINK_INTERFACE_LANGUAGES "C;CXX")
endfunction()

# The headers go in as system headers: their own warnings are not the program's.
_windeps_library(mariadb libmariadbclient.a)
target_include_directories(windeps::mariadb SYSTEM INTERFACE
  "${_windeps_include}" "${_windeps_include}/mariadb" "${_windeps_include}/mariadb/mysql")
target_link_libraries(windeps::mariadb INTERFACE secur32 crypt32 bcrypt shlwapi advapi32 ws2_32)

_windeps_library(curl libcurl.a)
target_include_directories(windeps::curl SYSTEM INTERFACE "${_windeps_include}")
target_compile_definitions(windeps::curl INTERFACE CURL_STATICLIB)
# Schannel's SSPI functions are loaded from secur32.dll at run time: no import library.
target_link_libraries(windeps::curl INTERFACE crypt32 bcrypt advapi32 ws2_32 winmm)

_windeps_library(yaml libyaml-cpp.a)
target_include_directories(windeps::yaml SYSTEM INTERFACE "${_windeps_include}")

add_library(windeps::httplib INTERFACE IMPORTED GLOBAL)
target_include_directories(windeps::httplib SYSTEM INTERFACE "${_windeps_include}")
target_link_libraries(windeps::httplib INTERFACE ws2_32)

add_library(windeps::json INTERFACE IMPORTED GLOBAL)
target_include_directories(windeps::json SYSTEM INTERFACE "${_windeps_include}")

add_library(windeps::fmt INTERFACE IMPORTED GLOBAL)
target_include_directories(windeps::fmt SYSTEM INTERFACE "${_windeps_include}")
target_compile_definitions(windeps::fmt INTERFACE FMT_HEADER_ONLY)

add_library(windeps::headers INTERFACE IMPORTED GLOBAL)
target_link_libraries(windeps::headers INTERFACE windeps::httplib windeps::json windeps::fmt)
