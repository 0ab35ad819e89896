#include "cli/source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace vmlab::cli {

SourceFile::SourceFile(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n')
            line_starts_.push_back(i + 1);
    }
}

std::string_view SourceFile::line(int line) const {
    if (line < 1 || static_cast<std::size_t>(line) > line_starts_.size())
        return {};
    const std::size_t start = line_starts_[static_cast<std::size_t>(line) - 1];
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos)
        end = text_.size();
    return std::string_view(text_).substr(start, end - start);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads a whole stream; on failure leaves the reason in errno and returns nothing.
std::optional<std::string> read_stream(std::FILE* file) {
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, count);
        if (count < sizeof buffer)
            break;
    }
    if (std::ferror(file))
        return std::nullopt;
    return text;
}

void report_unreadable(const std::string& path, int error) {
    std::cerr << "vmlab: error: cannot read '" << path
              << "': " << (error != 0 ? std::strerror(error) : "read error") << '\n';
}

}  // namespace

std::optional<SourceFile> read_source(const std::string& path) {
    errno = 0;
    if (path == "-") {
        std::optional<std::string> text = read_stream(stdin);
        if (!text) {
            report_unreadable("<stdin>", errno);
            return std::nullopt;
        }
        return SourceFile("<stdin>", std::move(*text));
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        report_unreadable(path, errno);
        return std::nullopt;
    }
    std::optional<std::string> text = read_stream(file.get());
    if (!text) {
        report_unreadable(path, errno);
        return std::nullopt;
    }
    return SourceFile(path, std::move(*text));
}

}  // namespace vmlab::cli
