// Runs a program as a child process with a given standard input and captures its standard
// output, standard error and exit status separately, for end-to-end tests of the executables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vmlab::test_support {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;    // the exit status, or 128 + the signal number when a signal ended it
    long peak_kb = -1;  // the child's peak resident memory by its own counters (POSIX only)
};

// Where an output of the child goes: a file that is captured, a device that is full (POSIX
// only), a file open for reading only (every write fails, as on a console that refuses them),
// nowhere (the descriptor closed), a pipe whose reader has gone (the child ignoring SIGPIPE), or
// the null device (written and thrown away, as a run measured for its memory wants).
enum class OutputTarget { captured, full_device, read_only, closed, closed_pipe, discarded };

// A program of this build, for another processor than the machine's, runs under the emulator
// that CTest runs the tests with: these are the words that start it (argv unchanged natively, or
// for a program that is not this build's).
std::vector<std::string> built_program_command(std::vector<std::string> argv);

// argv[0] is the path of the program (one of this build's runs as built_program_command says); no
// shell is involved.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          OutputTarget out = OutputTarget::captured,
                          OutputTarget err = OutputTarget::captured);

#ifndef _WIN32
// As a shell runs `PROGRAM | head -n 1`: the child starts with SIGPIPE at its default action
// (whatever this process does with it), its standard output a pipe of which one line is read
// before the pipe is closed. `out` holds that line.
ProcessResult run_into_head(const std::vector<std::string>& argv, const std::string& input = {});
#endif

// The built command line, build/vmlab, with these arguments.
ProcessResult vmlab(std::vector<std::string> arguments, const std::string& input = {},
                    OutputTarget out = OutputTarget::captured,
                    OutputTarget err = OutputTarget::captured);

// A whole file, byte for byte (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

}  // namespace vmlab::test_support
