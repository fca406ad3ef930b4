# The key has one row for each exercise there is, and no other:
#   cmake -DPYTHON=... -DKEY=key.py -DEXERCISES="01;02;..." -P key_rows.cmake
execute_process(COMMAND ${PYTHON} ${KEY} OUTPUT_VARIABLE key RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "key.py failed: ${status}")
endif()
string(REGEX MATCHALL "\n\\| [0-9]+ \\|" rows "${key}")
string(REGEX REPLACE "\n\\| ([0-9]+) \\|" "\\1" rows "${rows}")
if(NOT rows STREQUAL EXERCISES)
  message(FATAL_ERROR "the key's rows are ${rows}; the exercises are ${EXERCISES}")
endif()
