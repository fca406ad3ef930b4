# The manual page's EXAMPLES give every view's command exactly as the
# installed guide does.
execute_process(COMMAND "${CMAKE_COMMAND}" -DREADME=${SOURCE_DIR}/README.md -DOUTPUT=${OUTPUT}
  -DBINDIR=/usr/bin -DDATADIR=/usr/share/heapdemo
  -DEXERCISES=/usr/lib/heapdemo -P ${SOURCE_DIR}/cmake/guide.cmake
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${SOURCE_DIR}/man/heapdemo.1
  OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${OUTPUT} commands REGEX "^\\$ ")
if(NOT commands)
  message(FATAL_ERROR "the guide has no command")
endif()
foreach(command IN LISTS commands)
  string(SUBSTRING "${command}" 2 -1 command)
  string(FIND "${page}" "    ${command}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "man/heapdemo.1 does not give the guide's command:\n${command}")
  endif()
endforeach()
