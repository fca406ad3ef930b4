# The manual pages' EXAMPLES give every view's command exactly as the
# installed guide does.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env PYTHONPATH=${SOURCE_DIR}/lab
    PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -m heapdemo_lab.guide ${SOURCE_DIR}/GUIDE.md ${OUTPUT}
    /usr/bin /usr/share/heapdemo /usr/lib/heapdemo
  COMMAND_ERROR_IS_FATAL ANY)
set(pages)
foreach(name heapdemo heapdemo-doctor)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${SOURCE_DIR}/man/${name}.1
    OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND pages "${page}")
endforeach()
file(STRINGS ${OUTPUT} commands REGEX "^\\$ ")
if(NOT commands)
  message(FATAL_ERROR "the guide has no command")
endif()
foreach(command IN LISTS commands)
  string(SUBSTRING "${command}" 2 -1 command)
  string(FIND "${pages}" "    ${command}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no manual page gives the guide's command:\n${command}")
  endif()
endforeach()
