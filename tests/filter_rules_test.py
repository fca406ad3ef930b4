#!/usr/bin/env python3
"""Each rule of the views' filter on what it must rewrite and on what it
must keep: a line of its own tool's output that it changes, and a line,
or another tool's or another machine's output, that it leaves as it is.

    filter_rules_test.py LAB_DIR
"""

import sys

sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True
import transcript  # noqa: E402

X86, ARM = "x86_64", "aarch64"

# (rule, tool, machine, input, what the rule makes of it: the same text
# when it must keep it)
FIXTURES = [
    ("pid-in-equals", "valgrind", X86, "==4242== Memcheck, a memory error detector",
     "==PID== Memcheck, a memory error detector"),
    ("pid-in-equals", "heapdemo", X86, "==4242==ERROR: AddressSanitizer: heap-use-after-free",
     "==PID==ERROR: AddressSanitizer: heap-use-after-free"),
    ("pid-in-equals", "ltrace", X86, 'printf("%s", "==28==") = 6', 'printf("%s", "==28==") = 6'),
    ("pid-in-dashes", "valgrind", X86, "--4242-- Reading syms from /usr/bin/heapdemo",
     "--PID-- Reading syms from /usr/bin/heapdemo"),
    ("pid-in-dashes", "strace", X86, "--4242-- x", "--4242-- x"),
    ("pid-in-words", "gdb", X86, "[Inferior 1 (process 19004) exited normally]",
     "[Inferior 1 (process PID) exited normally]"),
    ("pid-in-words", "lldb", X86, "Process 19004 exited with status = 0",
     "Process PID exited with status = 0"),
    ("pid-in-words", "uftrace", X86, "process 19004", "process 19004"),
    ("valgrind-banner", "valgrind", X86,
     "==PID== Copyright (C) 2002-2022, and GNU GPL'd, by Julian Seward et al.\n"
     "==PID== Using Valgrind-3.19.0 and LibVEX; rerun with -h for copyright info\n"
     "==PID== Command: ./build/default/heapdemo\n",
     "==PID== Command: ./build/default/heapdemo\n"),
    ("valgrind-banner", "valgrind", X86, "==PID== Memcheck, a memory error detector\n",
     "==PID== Memcheck, a memory error detector\n"),
    ("frame-source-dir", "valgrind", X86, "==PID==    by 0x109234: main (src/heapdemo.cpp:25)",
     "==PID==    by 0x109234: main (heapdemo.cpp:25)"),
    ("frame-source-dir", "valgrind", X86,
     "==PID==    at 0x4848899: malloc (vg_replace_malloc.c:381)",
     "==PID==    at 0x4848899: malloc (vg_replace_malloc.c:381)"),
    ("cut-string", "strace", X86, 'read(3, "\\177ELF\\2\\1\\1\\3\\0"..., 832) = 832',
     'read(3, "..."..., 832) = 832'),
    ("cut-string", "strace", X86, 'write(1, "asdfasdfasdfdasfdasfasdfasd\\n", 28) = 28',
     'write(1, "asdfasdfasdfdasfdasfasdfasd\\n", 28) = 28'),
    ("cut-string", "ltrace", X86, 'puts("ab"...) = 3', 'puts("ab"...) = 3'),
    ("libc-dir", "strace", X86,
     'openat(AT_FDCWD, "/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3',
     'openat(AT_FDCWD, "/lib/<multiarch>/libc.so.6", O_RDONLY|O_CLOEXEC) = 3'),
    ("libc-dir", "gdb", ARM,
     'Using host libthread_db library "/usr/lib/aarch64-linux-gnu/libthread_db.so.1".',
     'Using host libthread_db library "/lib/<multiarch>/libthread_db.so.1".'),
    ("libc-dir", "strace", X86, 'openat(AT_FDCWD, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3',
     'openat(AT_FDCWD, "/etc/ld.so.cache", O_RDONLY|O_CLOEXEC) = 3'),
    ("faccessat", "strace", ARM,
     'faccessat(AT_FDCWD, "/etc/ld.so.preload", R_OK) = -1 ENOENT (No such file or directory)',
     'access("/etc/ld.so.preload", R_OK) = -1 ENOENT (No such file or directory)'),
    ("faccessat", "strace", ARM, 'faccessat(3, "x", R_OK) = 0', 'faccessat(3, "x", R_OK) = 0'),
    ("libc-start-main", "ltrace", ARM,
     "__libc_start_main(0xaaaad5d809f4, 1, 0xffffe3b8b288, 0 <unfinished ...>\nmalloc(400) = 0x1\n",
     "malloc(400) = 0x1\n"),
    ("libc-start-main", "ltrace", ARM, "malloc(400 <unfinished ...>\n", "malloc(400 <unfinished ...>\n"),
    ("cxa-finalize", "ltrace", ARM, "__cxa_finalize(0xaaaad5d91008) = <void>\n+++ exited (status 0) +++\n",
     "+++ exited (status 0) +++\n"),
    ("cxa-finalize", "ltrace", ARM, "free(0xaaaad5d91008) = <void>\n", "free(0xaaaad5d91008) = <void>\n"),
    ("call-weak-fn", "uftrace", ARM, "call_weak_fn();\nmain() {\n", "main() {\n"),
    ("call-weak-fn", "uftrace", ARM, "  call_weak_fn();\n", "  call_weak_fn();\n"),
    ("breakpoint-offset", "gdb", ARM,
     "Breakpoint 1 at 0x9b0: file /home/you/heapdemo/src/heapdemo.cpp, line 13.",
     "Breakpoint 1 at <address>: file /home/you/heapdemo/src/heapdemo.cpp, line 13."),
    ("breakpoint-offset", "gdb", X86, "Breakpoint 1, bla () at /home/you/heapdemo/src/heapdemo.cpp:13",
     "Breakpoint 1, bla () at /home/you/heapdemo/src/heapdemo.cpp:13"),
    # The guide says which watchpoint gdb picks: on x86-64 the difference
    # stays, and a hardware watchpoint there shows.
    ("hardware-watchpoint", "gdb", ARM, "Hardware watchpoint 2: -location buffer2[81]@19",
     "Watchpoint 2: -location buffer2[81]@19"),
    ("hardware-watchpoint", "gdb", X86, "Hardware watchpoint 2: -location buffer2[81]@19",
     "Hardware watchpoint 2: -location buffer2[81]@19"),
    ("lldb-column", "lldb", X86, "    frame #1: <address> heapdemo`bla() at heapdemo.cpp:16:5",
     "    frame #1: <address> heapdemo`bla() at heapdemo.cpp:16"),
    ("lldb-column", "gdb", X86, "at heapdemo.cpp:16:5", "at heapdemo.cpp:16:5"),
    ("lldb-offset", "lldb", X86, "frame #0: <address> libc.so.6`__strncpy_avx2 + 21",
     "frame #0: <address> libc.so.6`__strncpy_avx2"),
    ("lldb-offset", "lldb", X86, "frame #2: <address> heapdemo`main at heapdemo.cpp:25",
     "frame #2: <address> heapdemo`main at heapdemo.cpp:25"),
    ("lldb-status-hex", "lldb", X86, "Process PID exited with status = 0 (0x00000000)",
     "Process PID exited with status = 0"),
    ("lldb-status-hex", "lldb", X86, "Process PID exited with status = 0",
     "Process PID exited with status = 0"),
    ("lldb-executable-arch", "lldb", ARM, "Current executable set to '/usr/bin/heapdemo' (aarch64).",
     "Current executable set to '/usr/bin/heapdemo'."),
    ("lldb-executable-arch", "lldb", X86, "Current executable set to 'heapdemo' (i386).",
     "Current executable set to 'heapdemo' (i386)."),
    ("lldb-executable-path", "lldb", X86, "Current executable set to '/usr/bin/heapdemo'.",
     "Current executable set to 'heapdemo'."),
    ("lldb-executable-path", "lldb", X86, "Current executable set to 'heapdemo'.",
     "Current executable set to 'heapdemo'."),
    ("lldb-strncpy-variant", "lldb", X86,
     "frame #0: <address> libc.so.6`__strncpy_avx2 at strncpy-avx2.S:301",
     "frame #0: <address> libc.so.6`strncpy"),
    ("lldb-strncpy-variant", "lldb", X86, "frame #0: <address> libc.so.6`__strncpy_evex",
     "frame #0: <address> libc.so.6`strncpy"),
    ("lldb-strncpy-variant", "lldb", ARM, "frame #0: <address> libc.so.6`__GI_strncpy",
     "frame #0: <address> libc.so.6`strncpy"),
    # A fortified call is another function.
    ("lldb-strncpy-variant", "lldb", X86, "frame #0: <address> libc.so.6`__strncpy_chk",
     "frame #0: <address> libc.so.6`__strncpy_chk"),
    ("lldb-launched", "lldb", X86,
     "Process PID launched: '/usr/bin/heapdemo' (x86_64)\nProcess PID resuming\nProcess PID stopped\n",
     "Process PID stopped\n"),
    ("lldb-launched", "lldb", X86, "Process PID exited with status = 0\n",
     "Process PID exited with status = 0\n"),
    ("lldb-14-traceback", "lldb", X86,
     'Traceback (most recent call last):\n  File "<string>", line 1, in <module>\n'
     "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'\n(lldb) run\n",
     "(lldb) run\n"),
    ("lldb-14-traceback", "lldb", X86,
     'Traceback (most recent call last):\n  File "<string>", line 1, in <module>\n'
     "ModuleNotFoundError: No module named 'gdb'\n",
     'Traceback (most recent call last):\n  File "<string>", line 1, in <module>\n'
     "ModuleNotFoundError: No module named 'gdb'\n"),
    ("lldb-no-assembler", "lldb", X86,
     'This version of LLDB has no plugin for the language "assembler". '
     "Inspection of frame variables will be limited.\n(lldb) bt 4\n",
     "(lldb) bt 4\n"),
    ("lldb-no-assembler", "gdb", X86, 'no plugin for the language "assembler"\n',
     'no plugin for the language "assembler"\n'),
    ("lldb-watchpoint-created", "lldb", X86,
     "Watchpoint created: Watchpoint 1: addr = <address> size = 1 state = enabled type = w\n"
     "    new value: 0\n(lldb) continue\n",
     "Watchpoint created: Watchpoint 1: addr = <address> size = 1 state = enabled type = w\n"
     "(lldb) continue\n"),
    ("lldb-watchpoint-created", "lldb", X86,
     "Watchpoint 1 hit:\nold value: 0x0000000000000000\nnew value: 0x0000000000000000\n",
     "Watchpoint 1 hit:\nold value: 0x0000000000000000\nnew value: 0x0000000000000000\n"),
    ("result-column", "ltrace", X86, "malloc(400)                       = 0x5555deadb2a0",
     "malloc(400) = 0x5555deadb2a0"),
    ("result-column", "ltrace", X86, "malloc(400) = 0x5555deadb2a0", "malloc(400) = 0x5555deadb2a0"),
    ("ltrace-syscall", "ltrace", X86, 'SYS_write(1, "asdf\\n", 5) = 5', 'write@SYS(1, "asdf\\n", 5) = 5'),
    ("ltrace-syscall", "strace", X86, 'SYS_write(1, "asdf\\n", 5) = 5', 'SYS_write(1, "asdf\\n", 5) = 5'),
    ("result-column", "uftrace", X86, "  malloc(400)     = 0x1;", "  malloc(400)     = 0x1;"),
]


def through_rule(name, tool, machine, text):
    (rule,) = [rule for rule in transcript.RULES if rule.name == name]
    if rule.applies(tool, machine):
        return rule.pattern.sub(rule.replacement, text)
    return text


failures = []
for name, tool, machine, given, wanted in FIXTURES:
    got = through_rule(name, tool, machine, given)
    if got != wanted:
        failures.append(name)
        print(f"FAILED: {name} ({tool} on {machine}) on {given!r}:\n"
              f"  wanted {wanted!r}\n  got    {got!r}")
    else:
        print(f"ok: {name} ({tool} on {machine}): {'rewrites' if given != wanted else 'keeps'}"
              f" {given.splitlines()[0]!r}")

# A rule without both kinds of fixture is not pinned.
for rule in transcript.RULES:
    kinds = {given != wanted for name, _, _, given, wanted in FIXTURES if name == rule.name}
    if kinds != {True, False}:
        failures.append(rule.name)
        print(f"FAILED: {rule.name} has no fixture that it "
              f"{'keeps' if True in kinds else 'rewrites'}")

# The heap blocks' names, a watched value, which is no address, and the
# other addresses: one <address> in most views, numbered in a call trace,
# where a call on another stream must show.
TRACE = ("calloc(100, 1) = 0x55d0c0ffee10\n"
         "strncpy(0x55d0c0ffee10, \"a\", 81) = 0x55d0c0ffee10\n"
         "fflush(0x7f12a4b5c780) = 0\n"
         "ferror(0x7f12a4b5c860) = 0\n"
         "new value: 0x0000000000000000\n")
NAMES = [
    ("other addresses alike", False,
     "calloc(100, 1) = <100-byte block>\n"
     "strncpy(<100-byte block>, \"a\", 81) = <100-byte block>\n"
     "fflush(<address>) = 0\nferror(<address>) = 0\nnew value: 0x0000000000000000\n"),
    ("other addresses numbered", True,
     "calloc(100, 1) = <100-byte block>\n"
     "strncpy(<100-byte block>, \"a\", 81) = <100-byte block>\n"
     "fflush(<address 1>) = 0\nferror(<address 2>) = 0\nnew value: 0x0000000000000000\n"),
]
for what, numbered, wanted in NAMES:
    named = transcript.name_blocks(TRACE, number_others=numbered)
    if named != wanted:
        failures.append(what)
        print(f"FAILED: heap block names, {what}:\n  wanted {wanted!r}\n  got    {named!r}")
    else:
        print(f"ok: heap block names, {what}, and a watched value kept")
same = transcript.normalise("fflush(0x7f12a4b5c780) = 0\nferror(0x7f12a4b5c780) = 0\n",
                            None, None, "ltrace", X86)
if same != ["fflush(<address 1>) = 0", "ferror(<address 1>) = 0"]:
    failures.append("ltrace's addresses numbered")
    print(f"FAILED: ltrace's addresses numbered: {same!r}")
else:
    print("ok: ltrace's one stream read alike")

# ltrace's name for the object that calls: the program under test is
# heapdemo, whatever its file is called; the C library stays itself.
caller = transcript.normalise("exercise-03->fflush(0x7f12a4b5c780) = 0\n"
                              "libc.so.6->fflush(0x7f12a4b5c780) = 0\n",
                              "/tmp/exercise-03", None, "ltrace", X86)
if caller != ["heapdemo->fflush(<address 1>) = 0", "libc.so.6->fflush(<address 1>) = 0"]:
    failures.append("ltrace's calling object")
    print(f"FAILED: ltrace's calling object: {caller!r}")
else:
    print("ok: ltrace's calling object named heapdemo for the program under test")

sys.exit(1 if failures else 0)
