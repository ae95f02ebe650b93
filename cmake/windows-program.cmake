# The program for Windows, cross-built from the Linux build with mingw-w64: the top-level
# project configured with cmake/mingw-w64-posix.cmake in windows-app/ of the build (libraries
# from the cache of scripts/windows-deps/build). The target windows_program builds tidewell.exe
# and what the package holds beside it, and copies them into windows/ of the build, where
# scripts/package-windows and the Wine tests take them:
#   cmake --build build --target windows_program
# With the tests configured (TIDEWELL_TESTS) the same inner build also makes the Wine test
# program, on the same libraries: the target wine_tests_program (tests/wine) builds both and
# copies both; windows_program never builds the test program.
#
# Included from the top-level CMakeLists.txt of the Linux build.

find_program(TIDEWELL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT TIDEWELL_MINGW_CXX)
  message(WARNING "x86_64-w64-mingw32-g++-posix not found (scripts/install-deps installs it): "
                  "no Windows program, and the Windows tests fail until it is there")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/sub-build.cmake)

set(TIDEWELL_WINDOWS_APP_DIR ${CMAKE_BINARY_DIR}/windows-app)
set(TIDEWELL_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)
tidewell_sub_build(windows ${PROJECT_SOURCE_DIR} ${TIDEWELL_WINDOWS_APP_DIR}
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-posix.cmake
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DTIDEWELL_WINE_TESTS=${TIDEWELL_TESTS})
set(TIDEWELL_WINDOWS_PROGRAM_FILES tidewell.exe WebView2Loader.dll tidewell-stop.exe tidewell.ico
                                   tidewell-welcome.bmp)
tidewell_sub_build_target(windows_program windows TARGETS windows_program
                          COPY ${TIDEWELL_WINDOWS_PROGRAM_FILES} DESTINATION ${TIDEWELL_WINDOWS_DIR})
