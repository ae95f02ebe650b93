# The WebView2 SDK for a build with cmake/mingw-w64-posix.cmake: scripts/windows-deps/webview2-sdk
# restores it from NuGet once and prints where it is. Gives
#   windeps::webview2             WebView2.h and WebView2EnvironmentOptions.h (headers only: the
#                                 loader DLL is loaded at run time, mingw cannot link the static one)
#   TIDEWELL_WEBVIEW2_LOADER_DLL  the x64 WebView2Loader.dll that goes beside tidewell.exe
#   TIDEWELL_WEBVIEW2_LICENSE     the package's licence text, shipped with the DLL
include_guard(GLOBAL)

set(TIDEWELL_WEBVIEW2_SDK "" CACHE PATH "the Microsoft.Web.WebView2 package folder (empty: scripts/windows-deps/webview2-sdk)")
set(_webview2_dir "${TIDEWELL_WEBVIEW2_SDK}")
if(NOT _webview2_dir)
  get_filename_component(_webview2_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  execute_process(COMMAND "${_webview2_root}/scripts/windows-deps/webview2-sdk"
                  OUTPUT_VARIABLE _webview2_output RESULT_VARIABLE _webview2_rc)
  if(NOT _webview2_rc EQUAL 0)
    message(FATAL_ERROR "The WebView2 SDK could not be restored from NuGet (scripts/windows-deps/webview2-sdk "
                        "said why above); the Windows program cannot be built without it")
  endif()
  string(STRIP "${_webview2_output}" _webview2_dir)
endif()
if(NOT EXISTS "${_webview2_dir}/build/native/include/WebView2.h")
  message(FATAL_ERROR "no WebView2 SDK at '${_webview2_dir}'")
endif()
message(STATUS "WebView2 SDK: ${_webview2_dir}")

add_library(windeps::webview2 INTERFACE IMPORTED GLOBAL)
target_include_directories(windeps::webview2 SYSTEM INTERFACE
  "${_webview2_dir}/build/native/include" "${_webview2_dir}/tidewell-include")
set(TIDEWELL_WEBVIEW2_LOADER_DLL "${_webview2_dir}/build/native/x64/WebView2Loader.dll")
set(TIDEWELL_WEBVIEW2_LICENSE "${_webview2_dir}/LICENSE.txt")
