# Writes the guide: the README, with every command written for heapdemo as
# installed: the program on PATH, the lab's files and the source where they
# were installed.
#
#   cmake -DREADME=... -DOUTPUT=... -DBINDIR=... -DDATADIR=... -P guide.cmake
#
# DATADIR is the folder that holds src/ and lab/; BINDIR the program's.
file(READ "${README}" text)
string(REPLACE "/home/you/heapdemo/build/default/heapdemo" "${BINDIR}/heapdemo" text "${text}")
string(REPLACE "./build/default/heapdemo" "heapdemo" text "${text}")
string(REPLACE "/home/you/heapdemo/" "${DATADIR}/" text "${text}")
# The lab's files, named from the top of the tree.
string(REGEX REPLACE "([ '`(])lab/" "\\1${DATADIR}/lab/" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
