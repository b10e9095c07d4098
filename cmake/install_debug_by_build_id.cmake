# Part of `cmake --install --component debug` (cmake/split_debug.cmake):
# installs ${ravelink_binary}.debug as
# ${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/<first 2 hex digits>/<rest>.debug,
# the name under which gdb looks up the debug information of a stripped file
# by its build ID (read from ${ravelink_binary} with ${ravelink_readelf}).
execute_process(COMMAND "${ravelink_readelf}" -n "${ravelink_binary}"
                OUTPUT_VARIABLE ravelink_notes RESULT_VARIABLE ravelink_rc)
if(NOT ravelink_rc EQUAL 0 OR NOT ravelink_notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${ravelink_binary} has no build ID: its debug information cannot be installed")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}"
     TYPE FILE FILES "${ravelink_binary}.debug" RENAME "${CMAKE_MATCH_2}.debug")
