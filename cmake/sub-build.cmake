# Builds of their own driven from this one: the Windows program (cmake/windows-program.cmake),
# the Wine test program beside it (tests/wine) and the fuzz targets (cmake/fuzz.cmake). None of
# them is part of `all`, so a plain build never enters them. Each is a target that, whenever it
# is asked for, runs the inner build, which is incremental itself: it rebuilds what changed in
# the sources and nothing else.
include(ExternalProject)

# Under make the inner build is a recursive make, so it shares the outer build's jobs (-j).
if(CMAKE_GENERATOR MATCHES "Make")
  set(tidewell_sub_build_command $(MAKE))
else()
  set(tidewell_sub_build_command ${CMAKE_COMMAND} --build . --target)
endif()

# tidewell_sub_build(NAME SOURCE-DIR BINARY-DIR [CMAKE-ARG...]): the inner build NAME, configured
# by the target NAME_configure the first time and again when the arguments change; changes to
# its own CMakeLists.txt it notices itself.
function(tidewell_sub_build name source_dir binary_dir)
  ExternalProject_Add(${name}_configure
    SOURCE_DIR ${source_dir}
    BINARY_DIR ${binary_dir}
    PREFIX ${CMAKE_BINARY_DIR}/CMakeFiles/${name}
    CMAKE_ARGS ${ARGN}
    BUILD_COMMAND ""
    INSTALL_COMMAND ""
    EXCLUDE_FROM_ALL TRUE)
  set_property(GLOBAL PROPERTY tidewell_sub_build_${name} ${binary_dir})
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS sub_build_${name}=1)
endfunction()

# tidewell_sub_build_target(TARGET NAME TARGETS INNER-TARGET [COPY FILE... DESTINATION DIR])
# TARGET builds INNER-TARGET of the inner build NAME and copies the files named (paths in its
# binary folder) into DIR when they changed. Two targets of one inner build never run at once
# (they would race in its folder): under Ninja they share a pool of one job; under make the
# goals of one `cmake --build` run one after another, and no target depends on two of them.
function(tidewell_sub_build_target target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DESTINATION;TARGETS" "COPY")
  get_property(binary_dir GLOBAL PROPERTY tidewell_sub_build_${name})
  set(copy)
  set(byproducts)
  if(arg_COPY)
    list(TRANSFORM arg_COPY PREPEND ${binary_dir}/)
    set(copy COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_DESTINATION}
             COMMAND ${CMAKE_COMMAND} -E copy_if_different ${arg_COPY} ${arg_DESTINATION}/)
    foreach(file ${arg_COPY})
      cmake_path(GET file FILENAME file_name)
      list(APPEND byproducts ${arg_DESTINATION}/${file_name})
    endforeach()
  endif()
  add_custom_target(${target}
    COMMAND ${tidewell_sub_build_command} ${arg_TARGETS}
    ${copy}
    WORKING_DIRECTORY ${binary_dir}
    BYPRODUCTS ${byproducts}
    JOB_POOL sub_build_${name})
  add_dependencies(${target} ${name}_configure)
endfunction()

# tidewell_sub_build_test(NAME TARGET FIXTURE LABEL): the test NAME, the setup of FIXTURE, that
# brings TARGET up to date before the tests that run what it builds, so that ctest after a plain
# build never runs stale programs; after scripts/test's build it finds nothing to do. The builds
# the tests ask for take turns: two at once in the build tree would race.
function(tidewell_sub_build_test name target fixture label)
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target} --parallel ${jobs})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${fixture} RESOURCE_LOCK build_tree LABELS ${label}
                                          TIMEOUT 1800)
endfunction()
