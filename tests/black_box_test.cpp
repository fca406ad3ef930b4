// heapdemo seen from outside: its line, its silence and its exit status,
// whatever surrounds it.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <sys/wait.h>

extern char **environ;

static const char *name_of(Output output)
{
    switch (output) {
    case Output::dev_full: return "dev_full";
    case Output::closed: return "stdout_closed";
    case Output::hung_up_terminal: return "hung_up_terminal";
    default: return "other";
    }
}

// Found by gtest through the enum's (global) namespace.
static void PrintTo(Output output, std::ostream *os) { *os << name_of(output); }

namespace {

const std::string line = "asdfasdfasdfdasfdasfasdfasd\n";

struct Case {
    const char *name;
    Surroundings surroundings;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Surrounded : public testing::TestWithParam<Case> {};

// The program reads nothing, so nothing around it changes what it does.
TEST_P(Surrounded, PrintsTheLineAndSucceeds)
{
    Outcome o = run_program(HEAPDEMO_PATH, GetParam().surroundings);
    EXPECT_EQ(o.out, line);
    EXPECT_EQ(o.out.size(), 28u);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(WIFEXITED(o.wait_status) && WEXITSTATUS(o.wait_status) == 0)
        << describe(o.wait_status);
}

Surroundings with_args(std::vector<std::string> args)
{
    Surroundings s;
    s.args = std::move(args);
    return s;
}

Surroundings with_input(Input input)
{
    Surroundings s;
    s.input = input;
    return s;
}

// Unless a case says otherwise: standard input from /dev/null, standard
// output into a pipe, our own environment.
INSTANTIATE_TEST_SUITE_P(
    Surroundings, Surrounded,
    testing::Values(
        Case{"no_arguments", {}},
        Case{"many_arguments", with_args(std::vector<std::string>(5000, "arg"))},
        Case{"empty_argument", with_args({""})},
        Case{"non_utf8_argument", with_args({"\xff\xfe\x80", "caf\xe9"})},
        Case{"very_long_argument", with_args({std::string(128 * 1024 - 1, 'a')})},
        Case{"option_like_arguments", with_args({"--help", "--version", "-", "--"})},
        Case{"format_like_argument", with_args({"%s%n%x"})},
        Case{"stdin_closed", with_input(Input::closed)},
        Case{"stdin_full_pipe", with_input(Input::full_pipe)},
        Case{"empty_environment", [] {
                 Surroundings s;
                 s.environment = std::vector<std::string>{};
                 return s;
             }()},
        Case{"stdout_to_file", [] {
                 Surroundings s;
                 s.output = Output::file;
                 return s;
             }()}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

class OutputFault : public testing::TestWithParam<Output> {};

// A line that cannot be written is a failure, reported by the exit status
// alone: no crash, no signal, no message.
TEST_P(OutputFault, FailsWithoutCrashing)
{
    Surroundings s;
    s.output = GetParam();
    // Our environment, without what the caller preloads (a package build's
    // faketime, say): such a library opens files of its own at start, and
    // the first one takes the place of a closed stdout.
    s.environment.emplace();
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 11) != "LD_PRELOAD=")
            s.environment->emplace_back(*e);
    Outcome o = run_program(HEAPDEMO_PATH, s);
    ASSERT_TRUE(WIFEXITED(o.wait_status)) << describe(o.wait_status);
    EXPECT_NE(WEXITSTATUS(o.wait_status), 0);
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(Output, OutputFault, testing::Values(Output::dev_full, Output::closed,
                                         Output::hung_up_terminal),
                         [](const testing::TestParamInfo<Output> &info) {
                             return std::string(name_of(info.param));
                         });

} // namespace
