#include "cli/source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#ifdef _WIN32
#include <filesystem>
#include <system_error>
#endif

#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "util/memory_advice.h"

namespace vmlab::cli {

namespace {

std::string escaped_byte(unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    return escaped;
}

}  // namespace

std::string printable_ascii(std::string_view text, std::size_t longest) {
    std::string printable;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            printable += c;
        else
            printable += escaped_byte(byte);
        if (printable.size() >= longest) {
            printable += "...";
            break;
        }
    }
    return printable;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and the code point it
// encodes; 0 where the bytes are not one (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, or a sequence cut short).
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xc0u) != 0x80u)
            return 0;
        value = (value << 6) | (byte & 0x3fu);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    code_point = value;
    return length;
}

// Characters that change what a terminal shows rather than showing themselves: the C0 and C1
// controls, and the marks that reorder text that follows them (a name could otherwise make a
// message read backwards).
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200e && c <= 0x200f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable_name(std::string_view name) {
    std::string printable;
    while (!name.empty()) {
        char32_t c = 0;
        const std::size_t length = utf8_sequence(name, c);
        if (length == 0 || is_control(c)) {
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < bytes; ++i)
                printable += escaped_byte(static_cast<unsigned char>(name[i]));
            name.remove_prefix(bytes);
        } else {
            printable += name.substr(0, length);
            name.remove_prefix(length);
        }
    }
    return printable;
}

SourceFile::SourceFile(std::string_view name, std::string text)
    : name_(printable_name(name)), text_(std::move(text)) {}

std::string_view SourceFile::line(int line) const {
    if (line_starts_.empty()) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == '\n')
                line_starts_.push_back(i + 1);
        }
    }
    if (line < 1 || static_cast<std::size_t>(line) > line_starts_.size())
        return {};
    // The next line's start is just past this line's line feed: no search, so that a message
    // about a very long line costs no more than one about a short one.
    const auto index = static_cast<std::size_t>(line);
    const std::size_t start = line_starts_[index - 1];
    const std::size_t end = index < line_starts_.size() ? line_starts_[index] - 1 : text_.size();
    return std::string_view(text_).substr(start, end - start);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class StreamRead { complete, failed, too_large };

// Reads a stream up to one byte past the limit, so that an endless one (/dev/zero) is refused
// at once; on failure leaves the reason in errno.
StreamRead read_stream(std::FILE* file, std::uint64_t limit, std::string& text) {
    char buffer[1 << 16];
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
        if (count > limit - text.size())
            return StreamRead::too_large;
        text.append(buffer, count);
        if (count < sizeof buffer)
            break;
    }
    return std::ferror(file) ? StreamRead::failed : StreamRead::complete;
}

ReadResult unreadable(Console& console, std::string_view path, int error) {
    console.err << command_line_error(
        console.err, "cannot read '" + printable_name(path) +
                         "': " + (error != 0 ? std::strerror(error) : "read error"));
    return {std::nullopt, ReadFailure::unreadable};
}

ReadResult too_large(Console& console, std::string_view name, std::uint64_t limit) {
    console.err << unplaced_message(console.err, printable_name(name), "error",
                                    "input larger than " + std::to_string(limit) + " bytes");
    return {std::nullopt, ReadFailure::too_large};
}

// What is left of a file that can seek, in bytes, or 0 when it cannot tell (a pipe, a
// terminal): the text is then read into room made once rather than grown as it comes. errno is
// left as it was.
std::uint64_t bytes_left(std::FILE* file) {
    const int saved = errno;
    std::uint64_t left = 0;
    const long here = std::ftell(file);
    if (here >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end > here)
            left = static_cast<std::uint64_t>(end - here);
        std::fseek(file, here, SEEK_SET);
    }
    errno = saved;
    return left;
}

ReadResult read_file(Console& console, std::FILE* file, std::string_view name,
                     std::uint64_t limit) {
    std::string text;
    // One byte more than the file: the read that finds its end needs no more room.
    text.reserve(static_cast<std::size_t>(std::min(bytes_left(file), limit) + 1));
    expect_dense_use(text.data(), text.capacity());
    switch (read_stream(file, limit, text)) {
        case StreamRead::complete: return {SourceFile(name, std::move(text))};
        case StreamRead::failed: return unreadable(console, name, errno);
        case StreamRead::too_large: return too_large(console, name, limit);
    }
    return unreadable(console, name, 0);
}

// The path is UTF-8 (as the command line gives it); Windows opens it through its wide name.
std::FILE* open_for_reading(const std::string& path) {
#ifdef _WIN32
    // A name that is not UTF-8 names no file of Windows, whose names are UTF-16.
    std::filesystem::path name;
    try {
        name = std::filesystem::path(std::u8string(path.begin(), path.end()));
    } catch (const std::system_error&) {
        errno = EILSEQ;
        return nullptr;
    }
    std::FILE* file = ::_wfopen(name.c_str(), L"rb");
    // Windows refuses a directory as denied access; the reason is that it is a directory.
    std::error_code ignored;
    if (file == nullptr && errno == EACCES && std::filesystem::is_directory(name, ignored))
        errno = EISDIR;
    return file;
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

ReadResult read_source(Console& console, const InputFile& file) {
    if (file.program) {
        if (file.program->size() > file.max_input)
            return too_large(console, "<command line>", file.max_input);
        return {SourceFile("<command line>", *file.program)};
    }
    console.activity = "reading " + printable_name(file.path == "-" ? "<stdin>" : file.path);
    errno = 0;
    if (file.path == "-") {
        if (!console.input)
            return read_file(console, stdin, "<stdin>", file.max_input);
        if (console.input->size() > file.max_input)
            return too_large(console, "<stdin>", file.max_input);
        return {SourceFile("<stdin>", std::string(*console.input))};
    }
    std::unique_ptr<std::FILE, FileCloser> opened(open_for_reading(file.path));
    if (!opened)
        return unreadable(console, file.path, errno);
    return read_file(console, opened.get(), file.path, file.max_input);
}

int read_failure_status(ReadFailure failure) {
    return failure == ReadFailure::too_large ? exit_rejected : exit_usage;
}

}  // namespace vmlab::cli
