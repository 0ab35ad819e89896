/*
 * Forks a child whose standard streams are the slave end of a new pseudo-terminal, while the
 * parent collects output from the master end until the child's side closes. The parent then reaps
 * the child and tidies the line ends. A failed terminal setup returns the default result, with an
 * empty screen and status -1.
 */
#include "support/terminal.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/process.h"

namespace vmlab::test_support {

TerminalResult run_in_terminal(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment) {
    TerminalResult result;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return result;
    const std::string slave_name = ::ptsname(master);
    std::vector<std::string> words = built_program_command(argv);
    // Holds pointers into the strings of `words`, so `words` must stay alive and unchanged until
    // execv.
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        if (slave < 0)
            ::_exit(126);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        for (const std::string& entry : environment)
            ::putenv(const_cast<char*>(entry.c_str()));
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Reads until the child's side is closed: EIO once no process holds it.
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count > 0) {
            result.screen.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(master);
    // Waiting comes after the read loop: a child that fills the terminal's buffer blocks until
    // someone reads, so waiting first could hang both.
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child)
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string screen;
    // Drops a '\r' only directly before '\n', so "a\r\nb\rc" becomes "a\nb\rc" and a lone '\r'
    // stays visible to tests.
    for (std::size_t i = 0; i < result.screen.size(); ++i) {
        if (!(result.screen[i] == '\r' && i + 1 < result.screen.size() &&
              result.screen[i + 1] == '\n'))
            screen += result.screen[i];
    }
    result.screen = screen;
    return result;
}

}  // namespace vmlab::test_support

#else

namespace vmlab::test_support {

// No pseudo-terminal here: the tests that need one skip before they get this far.
TerminalResult run_in_terminal(const std::vector<std::string>&, const std::vector<std::string>&) {
    return {};
}

}  // namespace vmlab::test_support

#endif
