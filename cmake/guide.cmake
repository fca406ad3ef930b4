# Writes a document for heapdemo as installed: INPUT, with every command
# written for the program on PATH, and the lab's files, the source and
# the exercises where they were installed.
#
#   cmake -DINPUT=... -DOUTPUT=... -DBINDIR=... -DDATADIR=... -DEXERCISES=...
#         -P guide.cmake
#
# DATADIR is the folder that holds src/, lab/ and exercises/; BINDIR the
# program's; EXERCISES the exercises' programs'.
file(READ "${INPUT}" text)
string(REPLACE "./build/default/exercises/" "${EXERCISES}/" text "${text}")
string(REPLACE "/home/you/heapdemo/build/default/heapdemo" "${BINDIR}/heapdemo" text "${text}")
# The programs on PATH: the learner's loop of the exercises, and heapdemo.
string(REPLACE "./build/default/heapdemo-exercise" "heapdemo-exercise" text "${text}")
string(REPLACE "./build/default/heapdemo" "heapdemo" text "${text}")
string(REPLACE "/home/you/heapdemo/" "${DATADIR}/" text "${text}")
# The lab's files and the source, named from the top of the tree.
string(REGEX REPLACE "([ '`(])(lab/|src/heapdemo\\.cpp)" "\\1${DATADIR}/\\2" text "${text}")
# The exercises' installed files.
string(REGEX REPLACE "([ '`(])exercises/(key|detectors|check)\\.py" "\\1${DATADIR}/exercises/\\2.py"
  text "${text}")
file(WRITE "${OUTPUT}" "${text}")
