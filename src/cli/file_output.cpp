#include "cli/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define VMLAB_POSIX_OUTPUT 1
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define VMLAB_WINDOWS_OUTPUT 1
#endif

namespace vmlab::cli {

namespace {

#ifdef VMLAB_POSIX_OUTPUT
// Writes as much as the descriptor takes; -1 with errno on failure.
long write_some(int descriptor, const char* data, std::size_t count) {
    for (;;) {
        const ssize_t written = ::write(descriptor, data, count);
        if (written >= 0 || errno != EINTR)
            return static_cast<long>(written);
    }
}
#elif defined(VMLAB_WINDOWS_OUTPUT)
// Straight to the handle, so that the bytes stay as they are (no line-end translation) and each
// failure keeps its reason: the C runtime would report a closed pipe as a short write.
long write_some(int descriptor, const char* data, std::size_t count) {
    // -2: the process was started without this handle.
    const intptr_t raw = ::_get_osfhandle(descriptor);
    if (raw == -1 || raw == -2 || raw == 0) {
        errno = EBADF;
        return -1;
    }
    const auto handle = reinterpret_cast<HANDLE>(raw);
    DWORD written = 0;
    const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    if (::WriteFile(handle, data, chunk, &written, nullptr))
        return static_cast<long>(written);
    switch (::GetLastError()) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: errno = EPIPE; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE: errno = EBADF; break;
        default: errno = EIO; break;
    }
    return -1;
}
#else
// Elsewhere the C streams of the two descriptors carry the bytes.
long write_some(int descriptor, const char* data, std::size_t count) {
    std::FILE* file = descriptor == 2 ? stderr : stdout;
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, count, file);
    if (written < count || std::fflush(file) != 0) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return static_cast<long>(written);
}
#endif

}  // namespace

FileOutput::FileOutput(int descriptor, std::size_t buffer_size)
    : descriptor_(descriptor), buffer_(buffer_size) {
    if (!buffer_.empty())
        setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileOutput::~FileOutput() {
    drain();
}

bool FileOutput::write_all(const char* data, std::size_t count) {
    if (terminal_ == nullptr || count == 0)
        return write_bytes(data, count);
    if (descriptor_ == 1) {
        terminal_->output_mid_line = data[count - 1] != '\n';
        return write_bytes(data, count);
    }
    const bool break_line = terminal_->output_mid_line;
    terminal_->output_mid_line = false;
    return (!break_line || write_bytes("\n", 1)) && write_bytes(data, count);
}

bool FileOutput::write_bytes(const char* data, std::size_t count) {
    // After one failure nothing more is written: the output is already incomplete.
    if (error_ != 0)
        return false;
    while (count > 0) {
        const long written = write_some(descriptor_, data, count);
        if (written <= 0) {
            error_ = written < 0 && errno != 0 ? errno : EIO;
            return false;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool FileOutput::drain() {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    const bool written = write_all(pbase(), pending);
    if (!buffer_.empty())
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written;
}

FileOutput::int_type FileOutput::overflow(int_type c) {
    if (!drain())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (buffer_.empty())
        return write_all(&byte, 1) ? c : traits_type::eof();
    *pptr() = byte;
    pbump(1);
    return c;
}

std::streamsize FileOutput::xsputn(const char* data, std::streamsize count) {
    const auto size = static_cast<std::size_t>(count);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        traits_type::copy(pptr(), data, size);
        pbump(static_cast<int>(size));
        return count;
    }
    if (!drain() || !write_all(data, size))
        return 0;
    return count;
}

int FileOutput::sync() {
    return drain() ? 0 : -1;
}

#ifdef VMLAB_POSIX_OUTPUT
bool is_terminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

bool same_terminal(int first, int second) {
    struct stat a {};
    struct stat b {};
    return is_terminal(first) && is_terminal(second) && ::fstat(first, &a) == 0 &&
           ::fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}
#elif defined(VMLAB_WINDOWS_OUTPUT)
bool is_terminal(int descriptor) {
    DWORD mode = 0;
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), &mode) != 0;
}

// A process has one console at most: two descriptors on a console are on the same one.
bool same_terminal(int first, int second) {
    return is_terminal(first) && is_terminal(second);
}
#else
bool is_terminal(int) {
    return false;
}

bool same_terminal(int, int) {
    return false;
}
#endif

// The Windows C runtime keeps the numbers of missing standard handles taken by itself.
void keep_standard_descriptors_taken() {
#ifdef VMLAB_POSIX_OUTPUT
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // Read-only for an output, write-only for the input: every use fails as the closed
        // descriptor would have.
        const int stand_in = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 && stand_in != descriptor)
            ::close(stand_in);
    }
#endif
}

#ifdef VMLAB_WINDOWS_OUTPUT
namespace {

// The console's output code page as it was, given back at exit: the console outlives the
// program and belongs to the shell that started it.
UINT console_code_page = 0;

void restore_console_code_page() {
    if (console_code_page != 0)
        ::SetConsoleOutputCP(console_code_page);
}

// Turns on the console's handling of escape sequences; false where the console has none.
bool enable_escapes(int descriptor) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void prepare_standard_streams() {
    // "-" is read byte for byte: no line-end translation, no end at a Ctrl-Z.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    if (is_terminal(1) || is_terminal(2)) {
        console_code_page = ::GetConsoleOutputCP();
        if (console_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            std::atexit(restore_console_code_page);
        else
            console_code_page = 0;
    }
}

bool shows_colour(int descriptor) {
    return enable_escapes(descriptor);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[index], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[index], -1, argument.data(), size, nullptr, nullptr);
        argument.pop_back();
        arguments.push_back(std::move(argument));
    }
    ::LocalFree(wide);
    return arguments;
}
#else
void prepare_standard_streams() {}

bool shows_colour(int descriptor) {
    return is_terminal(descriptor);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}
#endif

}  // namespace vmlab::cli
