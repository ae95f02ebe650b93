# Windows looks for the DLLs a program imports in the program's own folder before System32, so a
# DLL of such a name put beside tidewell.exe would run inside it. The import table is resolved
# before main() runs; only the KnownDLLs are safe from this (Windows maps them from System32
# whatever lies beside the program). The system libraries below are not KnownDLLs, at least not
# on every Windows: they are delay-loaded instead, each resolved at its first call, which comes
# after PrepareProcess has limited the search to System32. Every -lNAME of the target finds the
# delay-load library made here before mingw-w64's import library, whichever library asks for it
# (ours, Connector/C, libcurl, CMake's defaults).
set(TIDEWELL_DELAY_LOADED_LIBRARIES bcrypt crypt32 dbghelp iphlpapi secur32 winhttp winmm winspool wintrust)

function(tidewell_delay_load_system_libraries target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-delay-load)
  set(script ${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake)
  set(libraries)
  foreach(name IN LISTS TIDEWELL_DELAY_LOADED_LIBRARIES)
    set(import_library ${CMAKE_FIND_ROOT_PATH}/lib/lib${name}.a)
    if(NOT EXISTS ${import_library})
      message(FATAL_ERROR "${import_library} is missing")
    endif()
    set(output ${folder}/lib${name}.a)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
                               -DIMPORT_LIBRARY=${import_library} -DOUTPUT=${output} -P ${script}
                       DEPENDS ${import_library} ${script}
                       COMMENT "Delay-load library for ${name}" VERBATIM)
    list(APPEND libraries ${output})
  endforeach()
  add_custom_target(${target}_delay_load DEPENDS ${libraries})
  add_dependencies(${target} ${target}_delay_load)
  target_link_directories(${target} BEFORE PRIVATE ${folder})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libraries})
endfunction()
