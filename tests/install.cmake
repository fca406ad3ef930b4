# Installs the build into a fresh prefix, as "cmake --install --strip" does,
# and checks what was installed: the program still runs and still carries
# its debugging information, beside its manual page and its source, and so
# do the exercises.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(files bin/heapdemo bin/heapdemo-doctor bin/heapdemo-exercise share/man/man1/heapdemo.1
  share/man/man1/heapdemo-doctor.1 share/man/man1/heapdemo-exercise.1
  share/heapdemo/src/heapdemo.cpp share/heapdemo/guide.md
  share/doc/heapdemo/guide.md share/doc/heapdemo/TEACHING.md
  share/heapdemo/exercises/TEACHING.md share/heapdemo/lab/heapdemo_lab/replay.py
  share/heapdemo/lab/views/calls.t share/heapdemo/lab/views.toml
  share/heapdemo/lab/debuggers/steps.py share/heapdemo/lab/heapdemo-lab.json
  share/heapdemo/lab/key.py share/heapdemo/exercises/catalogue.toml
  share/heapdemo/lab/pictures.py
  share/heapdemo/pictures/byte_map.svg share/doc/heapdemo/pictures/byte_map.svg)
# The exercises, where this build has them (a tree without their changes
# has none).
set(programs bin/heapdemo)
if(EXISTS "${BUILD_DIR}/exercises/exercise-01")
  list(APPEND files lib/heapdemo/exercise-01 share/heapdemo/exercises/01/heapdemo.cpp
    share/heapdemo/exercises/01.diff)
  list(APPEND programs lib/heapdemo/exercise-01)
  # Its sanitizer builds beside it, where this build makes them.
  foreach(sanitizer asan msan)
    if(EXISTS "${BUILD_DIR}/exercises/exercise-01-${sanitizer}")
      list(APPEND files lib/heapdemo/exercise-01-${sanitizer})
      list(APPEND programs lib/heapdemo/exercise-01-${sanitizer})
    endif()
  endforeach()
endif()
foreach(file ${files})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/heapdemo" OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "asdfasdfasdfdasfdasfasdfasd\n")
  message(FATAL_ERROR "installed heapdemo: status ${status}, output '${out}'")
endif()
# A stripped program loses the section and its name from the section table.
foreach(program ${programs})
  file(STRINGS "${PREFIX}/${program}" sections REGEX "^\\.debug_info$")
  if(NOT sections)
    message(FATAL_ERROR "installed ${program} has no .debug_info: it was stripped")
  endif()
endforeach()
