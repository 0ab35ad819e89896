/*
 * Starts child programs with posix_spawn and hands back their exit status and what they wrote.
 * run_process gives the child temporary files for its streams and reads them once it has ended,
 * while run_into_head reads standard output through a pipe and hangs up after one line. In both,
 * the file actions are recorded first, carried out in the child at the spawn, and destroyed before
 * any error is thrown. vmlab puts the command line program's path in front and goes through
 * run_process, which may add an emulator by way of built_program_command.
 */
#include "support/process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/emulator.h"

#ifndef _WIN32
// POSIX leaves this declaration to the program; passing it on gives the child the same environment
// as the tests.
extern char** environ;
#endif

namespace vmlab::test_support {

#ifndef _WIN32

namespace {

// A file in the temporary directory, removed with the object. Going through files rather than
// pipes means no reader and writer can wait on each other, whatever the child does.
class TemporaryFile {
public:
    TemporaryFile() {
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory != nullptr ? directory : "/tmp") + "/vmlab-test-XXXXXX";
        // mkstemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer, and it creates the file as well.
        const int fd = mkstemp(path_.data());
        if (fd < 0)
            throw std::runtime_error("cannot create a temporary file");
        // Only the name is kept; the child and the methods below open the file again by path.
        close(fd);
    }
    ~TemporaryFile() { std::remove(path_.c_str()); }
    // A copy would remove the same file a second time, perhaps while the other object still needs
    // it.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }

    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write(const std::string& text) const {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }

private:
    std::string path_;
};

// Sets up descriptor as target asks; a pipe's write end is kept open by the caller until the
// child has started, its read end already closed.
void direct(posix_spawn_file_actions_t& actions, int descriptor, OutputTarget target,
            const TemporaryFile& file, std::vector<int>& pipe_ends) {
    switch (target) {
        case OutputTarget::captured:
            // No O_CREAT is needed because the constructor made the file, and so the mode of 0 is
            // not used.
            posix_spawn_file_actions_addopen(&actions, descriptor, file.path().c_str(),
                                             O_WRONLY | O_TRUNC, 0);
            break;
        case OutputTarget::full_device:
            // On Linux every write to this device fails with "no space left", which shows how a
            // program handles a full disk.
            posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/full", O_WRONLY, 0);
            break;
        case OutputTarget::discarded:
            posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_WRONLY, 0);
            break;
        case OutputTarget::read_only:
            // The descriptor is open but not for writing, so the child's writes fail with EBADF.
            posix_spawn_file_actions_addopen(&actions, descriptor, file.path().c_str(), O_RDONLY,
                                             0);
            break;
        case OutputTarget::closed: posix_spawn_file_actions_addclose(&actions, descriptor); break;
        case OutputTarget::closed_pipe: {
            int ends[2];
            if (pipe(ends) != 0)
                throw std::runtime_error("cannot create a pipe");
            // With no reader left, the child's first write raises SIGPIPE, or fails with EPIPE if
            // that signal is ignored.
            close(ends[0]);
            posix_spawn_file_actions_adddup2(&actions, ends[1], descriptor);
            posix_spawn_file_actions_addclose(&actions, ends[1]);
            // The number has to stay valid in this process until the spawn, because the dup2
            // recorded above runs only then; the caller closes it.
            pipe_ends.push_back(ends[1]);
            break;
        }
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& program_argv, const std::string& input,
                          OutputTarget out_target, OutputTarget err_target) {
    const std::vector<std::string> argv = built_program_command(program_argv);
    TemporaryFile in;
    TemporaryFile out;
    TemporaryFile err;
    in.write(input);

    // An ignored signal stays ignored in the child; the tests themselves write to no pipe.
    if (out_target == OutputTarget::closed_pipe || err_target == OutputTarget::closed_pipe)
        std::signal(SIGPIPE, SIG_IGN);
    std::vector<int> pipe_ends;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.path().c_str(), O_RDONLY, 0);
    direct(actions, 1, out_target, out, pipe_ends);
    direct(actions, 2, err_target, err, pipe_ends);

    // These pointers refer to the strings in argv, which must therefore stay unchanged until the
    // spawn returns.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns the error number itself, and it takes arguments[0] as a path without
    // searching PATH.
    const int spawned =
        posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (const int end : pipe_ends)
        close(end);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0]);

    int wait_status = 0;
    struct rusage usage {};
    // A signal arriving in this process can interrupt the wait, so it is repeated. wait4 also
    // reports the resource usage of this one child.
    while (wait4(child, &wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    ProcessResult result;
    result.peak_kb = usage.ru_maxrss;  // kilobytes on Linux
    result.out = out.read();
    result.err = err.read();
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    // Follows the shell's convention: a child killed by SIGKILL, number 9, gives 137.
    if (WIFSIGNALED(wait_status))
        result.status = 128 + WTERMSIG(wait_status);
    return result;
}

ProcessResult run_into_head(const std::vector<std::string>& argv, const std::string& input) {
    TemporaryFile in;
    TemporaryFile err;
    in.write(input);
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.path().c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    // The child must not keep a copy of the read end, or the pipe would still have a reader after
    // this process closes its own and SIGPIPE would never come.
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
    // Other tests of this process may have set SIGPIPE to be ignored, which a child inherits.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held a write end, the read below could not see the end of the output from
    // a child that writes no newline.
    close(ends[1]);
    ProcessResult result;
    if (spawned != 0) {
        close(ends[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    char c = 0;
    // One byte at a time, so nothing past the first newline is taken. End of output or a real
    // error also stops the loop, leaving a partial or empty line.
    while (result.out.empty() || result.out.back() != '\n') {
        const ssize_t got = read(ends[0], &c, 1);
        if (got == 1)
            result.out += c;
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(ends[0]);  // as head does once it has its line

    // Waiting comes after the close: a child with much left to write would otherwise block on a
    // full pipe and never end.
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.err = err.read();
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    // A child ended by SIGPIPE, number 13, gives 141 here.
    if (WIFSIGNALED(wait_status))
        result.status = 128 + WTERMSIG(wait_status);
    return result;
}

#endif

std::vector<std::string> built_program_command(std::vector<std::string> argv) {
    const std::vector<std::string> emulator = VMLAB_TEST_EMULATOR_WORDS;
    const std::string build = std::string(VMLAB_BINARY_DIR) + "/";
    // The trailing slash in build keeps out directories that merely share the prefix: with /b as
    // build directory, /b/tool matches and /b2/tool does not. Programs from elsewhere run without
    // the emulator.
    if (emulator.empty() || argv.empty() || argv[0].compare(0, build.size(), build) != 0)
        return argv;
    argv.insert(argv.begin(), emulator.begin(), emulator.end());
    return argv;
}

ProcessResult vmlab(std::vector<std::string> arguments, const std::string& input, OutputTarget out,
                    OutputTarget err) {
    arguments.insert(arguments.begin(), VMLAB_CLI_PATH);
    return run_process(arguments, input, out, err);
}

// Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
// string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vmlab::test_support
