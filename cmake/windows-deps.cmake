# The Windows libraries (Connector/C, libcurl, yaml-cpp and the header-only ones) as the
# windeps:: targets, for a build with cmake/mingw-w64-posix.cmake. scripts/windows-deps/build
# builds them once from Debian's sources and prints where they are; later runs find them in
# its cache at once. TIDEWELL_WINDOWS_DEPS names a prefix to take instead.
set(TIDEWELL_WINDOWS_DEPS "" CACHE PATH "prefix of the Windows libraries (empty: scripts/windows-deps/build)")
set(_windeps_prefix_dir "${TIDEWELL_WINDOWS_DEPS}")
if(NOT _windeps_prefix_dir)
  get_filename_component(_windeps_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  message(STATUS "Windows libraries: scripts/windows-deps/build (a first run takes several minutes)")
  execute_process(COMMAND "${_windeps_root}/scripts/windows-deps/build"
                  OUTPUT_VARIABLE _windeps_output RESULT_VARIABLE _windeps_rc)
  if(NOT _windeps_rc EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps/build failed (${_windeps_rc})")
  endif()
  string(STRIP "${_windeps_output}" _windeps_output)
  string(REGEX REPLACE ".*\n" "" _windeps_prefix_dir "${_windeps_output}")
endif()
if(NOT EXISTS "${_windeps_prefix_dir}/tidewell-windows-deps.cmake")
  message(FATAL_ERROR "no Windows libraries at '${_windeps_prefix_dir}'")
endif()
message(STATUS "Windows libraries: ${_windeps_prefix_dir}")
include("${_windeps_prefix_dir}/tidewell-windows-deps.cmake")
