# Turns one of mingw-w64's import libraries into a delay-load import library of the same DLL:
#   cmake -DNM=… -DDLLTOOL=… -DIMPORT_LIBRARY=… -DOUTPUT=… -P delay_import_library.cmake
# mingw-w64 ships no .def files, so the functions are read from the import library itself: each
# function is a code symbol there, named as the DLL exports it.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${DLLTOOL}" --identify "${IMPORT_LIBRARY}" --identify-strict
                OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${NM}" --defined-only "${IMPORT_LIBRARY}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" functions "${symbols}")
list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
list(REMOVE_DUPLICATES functions)
list(SORT functions)
if(NOT functions)
  message(FATAL_ERROR "no function found in ${IMPORT_LIBRARY}")
endif()
list(JOIN functions "\n  " exports)
file(WRITE "${OUTPUT}.def" "LIBRARY \"${dll}\"\nEXPORTS\n  ${exports}\n")
execute_process(COMMAND "${DLLTOOL}" --input-def "${OUTPUT}.def" --dllname "${dll}" --output-delaylib "${OUTPUT}"
                WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
