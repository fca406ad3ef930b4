#!/usr/bin/env python3
"""Each pass of the views' filter on what it must rewrite and on what it
must keep: a line of its own tool's output that it changes, and a line,
or another tool's or another machine's output, that it leaves as it is.

    filter_rules_test.py
"""

import unittest

from ctest_unittest import main
from heapdemo_lab import filter

X86, ARM = "amd64", "arm64"
# The program under test and its source tree, where the fixtures ran.
PROGRAM, SOURCE_DIR = "/tmp/my b/exercise-03", "/tmp/src"

# A valgrind stack as memcheck prints it, and as the filter keeps it: the
# allocator, the C library's inner frames as one line, the function the
# program called, the program's frames with their lines, and a stack cut
# short by --num-callers inside the library, whose last frame keeps its name.
STACK = ("==PID== 4,096 bytes in 1 blocks are still reachable in loss record 1 of 1\n"
         "==PID==    at 0x4848899: malloc (vg_replace_malloc.c:381)\n"
         "==PID==    by 0x48F7BA3: _IO_file_doallocate (filedoalloc.c:101)\n"
         "==PID==    by 0x4906CDF: _IO_doallocbuf (genops.c:347)\n"
         "==PID==    by 0x48DBB9E: printf (printf.c:33)\n"
         "==PID==    by 0x1091F0: main (heapdemo.cpp:30)\n"
         "==PID==\n"
         "==PID==    at 0x4848899: malloc (vg_replace_malloc.c:381)\n"
         "==PID==    by 0x48F7BA3: _IO_file_doallocate (filedoalloc.c:101)\n"
         "==PID==    by 0x4906CDF: _IO_doallocbuf (genops.c:347)")
TRIMMED_STACK = ("==PID== 4,096 bytes in 1 blocks are still reachable in loss record 1 of 1\n"
                 "==PID==    at 0x4848899: malloc\n"
                 "==PID==    by 0x48F7BA3: ...\n"
                 "==PID==    by 0x48DBB9E: printf\n"
                 "==PID==    by 0x1091F0: main (heapdemo.cpp:30)\n"
                 "==PID==\n"
                 "==PID==    at 0x4848899: malloc\n"
                 "==PID==    by 0x48F7BA3: ...\n"
                 "==PID==    by 0x4906CDF: _IO_doallocbuf")
# An lldb backtrace from a watch in the C library's strncpy, and as the
# filter keeps it: the library function the program called, by name, and
# the program's frames, numbered anew; not the library's start-up frames.
BACKTRACE = ("* thread #1, name = 'heapdemo', stop reason = watchpoint 1\n"
             "  * frame #0: <address> libc.so.6`__memset_generic at memset.S:91\n"
             "    frame #1: <address> libc.so.6`strncpy at strncpy.c:90\n"
             "    frame #2: <address> heapdemo`bla() at heapdemo.cpp:16\n"
             "    frame #3: <address> heapdemo`main at heapdemo.cpp:25\n"
             "    frame #4: <address> libc.so.6`__libc_start_call_main at libc_start_call_main.h:58\n"
             "(lldb) continue")
TRIMMED_BACKTRACE = ("* thread #1, name = 'heapdemo', stop reason = watchpoint 1\n"
                     "    frame #0: <address> libc.so.6`strncpy\n"
                     "    frame #1: <address> heapdemo`bla() at heapdemo.cpp:16\n"
                     "    frame #2: <address> heapdemo`main at heapdemo.cpp:25\n"
                     "(lldb) continue")

# (pass, tool, machine, input, what the pass makes of it: the same text
# when it must keep it)
FIXTURES = [
    ("program-path", "valgrind", X86, "==PID== Command: /tmp/my b/exercise-03",
     "==PID== Command: ./build/default/heapdemo"),
    ("program-path", "valgrind", X86, "==PID== Command: /tmp/my\\ b/exercise-03",
     "==PID== Command: ./build/default/heapdemo"),
    ("program-path", "valgrind", X86, "==PID== Command: /usr/bin/heapdemo",
     "==PID== Command: /usr/bin/heapdemo"),
    ("source-dir", "gdb", X86, "Breakpoint 1 at 0x11a1: file /tmp/src/src/heapdemo.cpp, line 13.",
     "Breakpoint 1 at 0x11a1: file /home/you/heapdemo/src/heapdemo.cpp, line 13."),
    ("source-dir", "gdb", X86, "file /tmp/src2/src/heapdemo.cpp", "file /tmp/src2/src/heapdemo.cpp"),
    ("program-in-tree", "lldb", X86,
     "Process PID launched: '/home/you/heapdemo/build/default/heapdemo' (x86_64)",
     "Process PID launched: './build/default/heapdemo' (x86_64)"),
    ("program-in-tree", "lldb", X86, "Executing commands in '/home/you/heapdemo/lab/x.lldb'.",
     "Executing commands in '/home/you/heapdemo/lab/x.lldb'."),
    ("ltrace-caller", "ltrace", X86, "exercise-03->fflush(0x7f12a4b5c780) = 0",
     "heapdemo->fflush(0x7f12a4b5c780) = 0"),
    ("ltrace-caller", "ltrace", X86, "libc.so.6->fflush(0x7f12a4b5c780) = 0",
     "libc.so.6->fflush(0x7f12a4b5c780) = 0"),
    # The heap blocks' names; other addresses alike, but numbered in a call
    # trace, where a call on another stream must show, and where one
    # stream twice reads alike; a watched value is no address.
    ("block-names", "ltrace", X86,
     "calloc(100, 1) = 0x55d0c0ffee10\nstrncpy(0x55d0c0ffee10, \"a\", 81) = 0x55d0c0ffee10\n"
     "fflush(0x7f12a4b5c780) = 0\nferror(0x7f12a4b5c860) = 0\nfflush(0x7f12a4b5c780) = 0",
     "calloc(100, 1) = <100-byte block>\nstrncpy(<100-byte block>, \"a\", 81) = <100-byte block>\n"
     "fflush(<address 1>) = 0\nferror(<address 2>) = 0\nfflush(<address 1>) = 0"),
    ("block-names", "gdb", X86, "$1 = 0x555555559440 \"\"\nbuffer1 = 0x5555555592a0",
     "$1 = <address> \"\"\nbuffer1 = <address>"),
    ("block-names", "lldb", X86, "new value: 0x0000000000000000", "new value: 0x0000000000000000"),
    ("valgrind-stacks", "valgrind", X86, STACK, TRIMMED_STACK),
    ("valgrind-stacks", "valgrind", X86, TRIMMED_STACK, TRIMMED_STACK),
    ("valgrind-stacks", "ltrace", X86, STACK, STACK),
    ("lldb-frames", "lldb", X86, BACKTRACE, TRIMMED_BACKTRACE),
    ("lldb-frames", "lldb", X86, TRIMMED_BACKTRACE, TRIMMED_BACKTRACE),
    ("lldb-frames", "gdb", X86, BACKTRACE, BACKTRACE),
    ("line-ends", "strace", X86, "+++ exited with 0 +++  \n\n\n", "+++ exited with 0 +++"),
    ("line-ends", "strace", X86, "a\n\nb", "a\n\nb"),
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
    ("libc-abort-word", "ltrace", X86, "free(0x563bab1ad2a0free(): double free detected in tcache 2",
     "free(0x563bab1ad2a0\nfree(): double free detected in tcache 2"),
    ("libc-abort-word", "ltrace", X86, "free(0x563bab1ad2a0double free or corruption (out)",
     "free(0x563bab1ad2a0\ndouble free or corruption (out)"),
    ("libc-abort-word", "ltrace", X86, "free(<100-byte block>) = <void>",
     "free(<100-byte block>) = <void>"),
    ("libc-abort-word", "valgrind", X86, "free(0x563bab1ad2a0free(): double free",
     "free(0x563bab1ad2a0free(): double free"),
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
    ("lldb-executing-commands", "lldb", X86,
     "(lldb) command source -s 0 'lab/x.lldb'\nExecuting commands in '/home/you/heapdemo/lab/x.lldb'.\n"
     "(lldb) run\n", "(lldb) command source -s 0 'lab/x.lldb'\n(lldb) run\n"),
    ("lldb-executing-commands", "gdb", X86, "Executing commands in 'x'.\n",
     "Executing commands in 'x'.\n"),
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



def through_pass(name, tool, machine, text):
    (step,) = [step for step in filter.PASSES if step.name == name]
    if step.applies(tool, machine):
        return step.apply(text, filter.Context(PROGRAM, SOURCE_DIR, tool))
    return text


class Passes(unittest.TestCase):
    def test_each_pass_on_its_fixtures(self):
        for name, tool, machine, given, wanted in FIXTURES:
            how = "rewrites" if given != wanted else "keeps"
            with self.subTest(f"{name} ({tool} on {machine}) {how} {given.splitlines()[0]!r}"):
                self.assertEqual(through_pass(name, tool, machine, given), wanted)

    def test_each_pass_pinned_both_ways(self):
        """A pass without a fixture that it rewrites and one that it keeps
        is not pinned."""
        for step in filter.PASSES:
            with self.subTest(step.name):
                kinds = {given != wanted for name, _, _, given, wanted in FIXTURES
                         if name == step.name}
                self.assertEqual(kinds, {True, False})

    def test_the_passes_in_order(self):
        """The whole filter, in order: a heap block's padding is taken out
        after its name is in, and the program's name in ltrace's calls."""
        whole = filter.normalise("exercise-03->malloc(400)        = 0x55d0c0ffee10\n"
                                 "exercise-03->free(0x55d0c0ffee10)   = <void>\n",
                                 PROGRAM, SOURCE_DIR, "ltrace", X86)
        self.assertEqual(whole, ["heapdemo->malloc(400) = <400-byte block>",
                                 "heapdemo->free(<400-byte block>) = <void>"])


if __name__ == "__main__":
    main()
