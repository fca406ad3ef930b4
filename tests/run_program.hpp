// Runs heapdemo once in chosen surroundings and collects what it did.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class Input { closed, dev_null, full_pipe };
// hung_up_terminal: a terminal whose other side has gone, so writes fail.
enum class Output { pipe, file, closed, dev_full, hung_up_terminal };

struct Surroundings {
    std::vector<std::string> args;                      // after argv[0]
    std::optional<std::vector<std::string>> environment; // unset: inherit ours
    std::vector<std::string> extra_environment;          // added to ours
    Input input = Input::dev_null;
    Output output = Output::pipe;
};

struct Outcome {
    std::string out;  // standard output, however it was connected
    std::string err;  // standard error
    int wait_status = 0;
};

Outcome run_program(const std::string &path, const Surroundings &surroundings);

// A readable account of a wait status, for test messages.
std::string describe(int wait_status);
