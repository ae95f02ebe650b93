# The libFuzzer targets of fuzz/, built with clang into ${CMAKE_BINARY_DIR}/fuzz by the target
# tidewell_fuzz (a build of its own, not part of `all`: cmake/sub-build.cmake), and one CTest
# test per target, labelled "fuzz", that fuzzes it for a short while from its seed inputs; the
# test fuzz_build before them brings the targets up to date. Longer runs: scripts/fuzz SECONDS.
#
# Included from the top-level CMakeLists.txt. The same file runs one smoke test when CTest
# calls it as a script (cmake -P, at the end of this file).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  option(TIDEWELL_FUZZ "build the fuzz targets with clang and run each briefly as a test" ON)
  if(NOT TIDEWELL_FUZZ OR CMAKE_CROSSCOMPILING)
    return()
  endif()

  find_program(TIDEWELL_FUZZ_CXX NAMES clang++-16 clang++ DOC "clang for the libFuzzer targets")
  if(TIDEWELL_FUZZ_CXX)
    execute_process(COMMAND ${TIDEWELL_FUZZ_CXX} -print-runtime-dir
                    OUTPUT_VARIABLE fuzz_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(GLOB fuzz_runtime "${fuzz_runtime_dir}/libclang_rt.fuzzer*.a")
  endif()
  if(NOT fuzz_runtime)
    message(WARNING "no clang with libFuzzer (clang-16, libclang-rt-16-dev): fuzz targets and their tests left out")
    return()
  endif()

  include(${CMAKE_CURRENT_LIST_DIR}/sub-build.cmake)
  cmake_path(SET fuzz_source_dir NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../fuzz)
  set(fuzz_binary_dir ${CMAKE_BINARY_DIR}/fuzz)
  tidewell_sub_build(fuzz ${fuzz_source_dir} ${fuzz_binary_dir} -DCMAKE_CXX_COMPILER=${TIDEWELL_FUZZ_CXX})
  tidewell_sub_build_target(tidewell_fuzz fuzz TARGETS all)
  tidewell_sub_build_test(fuzz_build tidewell_fuzz fuzz_targets fuzz)

  # Without a symbolizer a crash's stack shows addresses only.
  find_program(TIDEWELL_FUZZ_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer)
  set(fuzz_environment "")
  if(TIDEWELL_FUZZ_SYMBOLIZER)
    set(fuzz_environment ASAN_SYMBOLIZER_PATH=${TIDEWELL_FUZZ_SYMBOLIZER})
  endif()

  file(GLOB fuzz_harnesses CONFIGURE_DEPENDS ${fuzz_source_dir}/*_fuzzer.cpp)
  foreach(harness ${fuzz_harnesses})
    get_filename_component(fuzzer ${harness} NAME_WE)
    string(REGEX REPLACE "_fuzzer$" "" name ${fuzzer})
    add_test(NAME fuzz_${name}
      COMMAND ${CMAKE_COMMAND}
        -DFUZZER=${fuzz_binary_dir}/${fuzzer}
        -DSEEDS=${fuzz_source_dir}/corpus/${name}
        -DSCRATCH=${fuzz_binary_dir}/smoke/${name}
        -DCRASHES=${fuzz_binary_dir}/crashes/${name}
        -DSECONDS=20
        -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 180 PROCESSORS 1
                         FIXTURES_REQUIRED fuzz_targets ENVIRONMENT "${fuzz_environment}")
  endforeach()
  return()
endif()

# Script mode: one smoke run. The seeds are copied to a scratch corpus that is emptied first,
# so the run neither changes the repository nor depends on an earlier one; a crashing input
# goes to CRASHES, which is kept.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH} ${CRASHES})
file(COPY ${SEEDS}/ DESTINATION ${SCRATCH}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
          -artifact_prefix=${CRASHES}/ ${SCRATCH}/corpus
  WORKING_DIRECTORY ${SCRATCH}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that broke it is in ${CRASHES}")
endif()
