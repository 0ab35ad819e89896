#include "cli/file_output.h"

#include <cerrno>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define VMLAB_POSIX_OUTPUT 1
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
#else
bool is_terminal(int) {
    return false;
}

bool same_terminal(int, int) {
    return false;
}
#endif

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

}  // namespace vmlab::cli
