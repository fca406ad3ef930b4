// heapdemo when the heap gives no block: it fails quietly, prints nothing
// and leaves no block behind.  The preloaded fixture fails the call and
// keeps a ledger of every heap call the program makes.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Case {
    const char *fail;
    std::string out;
    bool succeeds;
    std::vector<std::string> ledger;
};

void PrintTo(const Case &c, std::ostream *os) { *os << "fail " << c.fail; }

class AllocationFault : public testing::TestWithParam<Case> {};

std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_P(AllocationFault, LedgerShowsEveryBlockReleased)
{
    const Case &c = GetParam();
    const std::string ledger = testing::TempDir() + "heapdemo-ledger-" + c.fail + "-" +
                               std::to_string(getpid());
    Surroundings s;
    // The fixture by its name, found in its folder: LD_PRELOAD splits a
    // path at its spaces, the search path only at its colons.
    const std::string fixture = FAIL_ALLOC_PATH;
    const std::string::size_type slash = fixture.rfind('/');
    s.extra_environment = {"LD_PRELOAD=" + fixture.substr(slash + 1),
                           "LD_LIBRARY_PATH=" + fixture.substr(0, slash),
                           std::string("FAIL_ALLOC=") + c.fail,
                           "FAIL_ALLOC_LEDGER=" + ledger};
    Outcome o = run_program(HEAPDEMO_PATH, s);
    std::vector<std::string> lines = read_lines(ledger);
    unlink(ledger.c_str());

    EXPECT_EQ(lines, c.ledger);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    ASSERT_TRUE(WIFEXITED(o.wait_status)) << describe(o.wait_status);
    EXPECT_EQ(WEXITSTATUS(o.wait_status) == 0, c.succeeds) << describe(o.wait_status);
}

INSTANTIATE_TEST_SUITE_P(
    Heap, AllocationFault,
    testing::Values(
        // Nothing fails: the fixture sees the whole sequence.
        Case{"nothing",
             "asdfasdfasdfdasfdasfasdfasd\n",
             true,
             {"malloc(400) = block 1", "calloc(100, 1) = block 2",
              "strncpy(block 2, text, 81)", "free(block 1)", "free(block 2)",
              "at exit: 0 blocks held"}},
        Case{"malloc", "", false, {"malloc(400) = no block", "at exit: 0 blocks held"}},
        Case{"calloc",
             "",
             false,
             {"malloc(400) = block 1", "calloc(100, 1) = no block", "free(block 1)",
              "at exit: 0 blocks held"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.fail); });

} // namespace
