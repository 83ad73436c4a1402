# Fails unless the dynamic symbol table of MODULE defines exactly get_module.
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(STRIP "${symbols}" symbols)
if(NOT symbols STREQUAL "get_module")
  message(FATAL_ERROR "expected only get_module to be exported, found:\n${symbols}")
endif()
