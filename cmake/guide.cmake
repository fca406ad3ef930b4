# Writes the guide: the README, with every command written for heapdemo as
# installed: the program on PATH, the lab's files and the source where they
# were installed.
#
#   cmake -DREADME=... -DOUTPUT=... -DBINDIR=... -DDATADIR=... -DEXERCISES=...
#         -P guide.cmake
#
# DATADIR is the folder that holds src/, lab/ and exercises/; BINDIR the
# program's; EXERCISES the exercises' programs'.
file(READ "${README}" text)
string(REPLACE "./build/default/exercises/" "${EXERCISES}/" text "${text}")
string(REPLACE "/home/you/heapdemo/build/default/heapdemo" "${BINDIR}/heapdemo" text "${text}")
string(REPLACE "./build/default/heapdemo" "heapdemo" text "${text}")
string(REPLACE "/home/you/heapdemo/" "${DATADIR}/" text "${text}")
# The lab's files, named from the top of the tree.
string(REGEX REPLACE "([ '`(])lab/" "\\1${DATADIR}/lab/" text "${text}")
# The exercises' installed files; the changes and the suite's run stay in
# the tree.
string(REGEX REPLACE "([ '`(])exercises/(key|detectors|check)\\.py" "\\1${DATADIR}/exercises/\\2.py"
  text "${text}")
file(WRITE "${OUTPUT}" "${text}")
