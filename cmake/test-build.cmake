# The target `everything`: every target of `all` and the builds of their own that the tests run
# (the Windows program with the Wine test program, the fuzz targets; cmake/sub-build.cmake).
# Asking for `all` and those in one `cmake --build` would build them one after another; as the
# dependencies of one target they are one build that keeps every job busy. scripts/test builds
# it before it runs the tests.
#
# Included at the end of the top-level CMakeLists.txt, when every target is defined.

# The targets of `all` defined in DIR and the folders under it.
function(tidewell_targets_in_all out dir)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT excluded)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    tidewell_targets_in_all(in_subdir ${subdir})
    list(APPEND found ${in_subdir})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

tidewell_targets_in_all(everything_targets ${PROJECT_SOURCE_DIR})
# wine_tests_program builds the Windows program too, in the same inner build.
foreach(sub_build wine_tests_program tidewell_fuzz)
  if(TARGET ${sub_build})
    list(APPEND everything_targets ${sub_build})
  endif()
endforeach()
add_custom_target(everything)
add_dependencies(everything ${everything_targets})
