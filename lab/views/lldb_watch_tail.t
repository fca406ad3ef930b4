# With four watch registers, the rest of the untouched tail: bytes 81, 82-83,
# 84-87 and 88-95 of the text block are never written after calloc, and the
# program exits 0.
$ PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages lldb -b -o 'command script import lab/debuggers/lldb_watch.py' -o 'watch_writes 81 82-83 84-87 88-95' ./build/default/heapdemo 2>&1 >/dev/null
watching bytes 81-81 of the text block
watching bytes 82-83 of the text block
watching bytes 84-87 of the text block
watching bytes 88-95 of the text block
bytes 81-81 never written  # promise
bytes 82-83 never written  # promise
bytes 84-87 never written  # promise
bytes 88-95 never written  # promise
exit code 0  # promise
