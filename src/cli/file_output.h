// A stream buffer over one of the process's output descriptors that keeps the reason of the
// first failed write, so that the command line can say why its output was lost.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

namespace vmlab::cli {

// What two outputs on one terminal know of each other: whether the program's output stopped in
// the middle of a line, so that a message starts on a line of its own.
struct SharedTerminal {
    bool output_mid_line = false;
};

class FileOutput : public std::streambuf {
public:
    // descriptor is 1 or 2; buffer_size 0 writes every piece at once (standard error, whose
    // messages arrive whole and must keep their order with standard output).
    FileOutput(int descriptor, std::size_t buffer_size);
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    // The errno of the first failed write, 0 while every write succeeded.
    int error() const { return error_; }

    // Both standard outputs go to one terminal: the program's output (descriptor 1) records
    // where it stopped, and the messages (2) begin with a line feed when that was mid-line.
    void share_terminal(SharedTerminal* terminal) { terminal_ = terminal; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool write_all(const char* data, std::size_t count);
    bool write_bytes(const char* data, std::size_t count);
    bool drain();

    int descriptor_;
    std::vector<char> buffer_;
    int error_ = 0;
    SharedTerminal* terminal_ = nullptr;
};

// True when both descriptors are the same terminal; false where that cannot be told.
bool same_terminal(int first, int second);
bool is_terminal(int descriptor);

// Gives each of the standard descriptors that is closed a stand-in that cannot be written, so
// that a file the command opens cannot take its number and receive the output meant for it.
void keep_standard_descriptors_taken();

// Readies the standard streams before anything is read or written: standard input in binary
// mode (on Windows; POSIX never translates), and a Windows console set to UTF-8 output.
void prepare_standard_streams();

// Whether escape sequences colour what is written to the descriptor: a terminal, and on Windows
// a console whose escape handling (virtual-terminal mode) could be turned on.
bool shows_colour(int descriptor);

// The program's arguments in UTF-8: on Windows from the wide command line, since the narrow
// argv holds only what the current code page can say.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace vmlab::cli
