// run_process on Windows: the child gets its standard handles through STARTUPINFO. Its outputs
// are captured in temporary files, as on POSIX, so that no reader and writer wait on each other.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace vmlab::test_support {

namespace {

// Asks for the length first, with a null buffer, then converts into a string of exactly that size.
// The byte count is passed explicitly, so neither call counts or writes a terminating zero.
std::wstring wide(const std::string& text) {
    // The conversion call rejects a length of zero, so an empty text must not reach it.
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

// One argument quoted as the C runtime splits a command line: backslashes double only
// before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // An empty argument is written as a pair of quotes, so the line is non-empty after the first
    // argument and each later one gets its separator.
    if (!line.empty())
        line += L' ';
    // An empty argument has to be quoted, or it would vanish from the child's argv. Without blanks
    // or quotes the text goes in unchanged, backslashes included.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // The run of backslashes is held back until the next character shows how to write it.
        // Before a quote, one backslash becomes 1 * 2 + 1 = 3: a doubled one and one that escapes
        // the quote. Before another character it stays one.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // A trailing run stands before the closing quote, so it doubles; otherwise its last backslash
    // would escape that quote and the argument would run on into the next.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Owns one Win32 handle and closes it at the end of its life. There is no move constructor:
// functions return it as a fresh temporary, which is built directly in the caller's variable.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& other) noexcept {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
        return *this;
    }
    HANDLE get() const { return handle_; }
    // Null and INVALID_HANDLE_VALUE both count as holding nothing. Clearing the member lets the
    // destructor run after an explicit reset without closing the handle twice.
    void reset() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// A temporary file, removed with the object.
class TemporaryFile {
public:
    // Only picks a name; open creates the file. The process id keeps test processes running at
    // once apart, the counter the files of one process.
    TemporaryFile() {
        static int count = 0;
        path_ =
            std::filesystem::temp_directory_path() /
            ("vmlab-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++));
    }
    // The error code overload keeps the destructor from throwing, also when the file was never
    // created, as for a closed or discarded output.
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // An inheritable handle on the file, for the child.
    Handle open(DWORD access, DWORD disposition) const {
        // TRUE marks the handle as inheritable; without it the child could not use the handle,
        // even though CreateProcessW is told to pass handles on.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE handle = CreateFileW(path_.c_str(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open a temporary file");
        return Handle(handle);
    }

private:
    std::filesystem::path path_;
};

// The child's handle for an output, as target asks; nullptr for none at all.
Handle output_handle(OutputTarget target, const TemporaryFile& file) {
    switch (target) {
        case OutputTarget::captured: return file.open(GENERIC_WRITE, CREATE_ALWAYS);
        case OutputTarget::read_only:
            // The returned temporary closes at the end of this statement, leaving an empty file
            // for OPEN_EXISTING to find.
            file.open(GENERIC_WRITE, CREATE_ALWAYS);
            return file.open(GENERIC_READ, OPEN_EXISTING);
        case OutputTarget::closed: return Handle();
        case OutputTarget::discarded: {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            const HANDLE handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                throw std::runtime_error("cannot open the null device");
            return Handle(handle);
        }
        case OutputTarget::closed_pipe: {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            HANDLE read_end = nullptr;
            HANDLE write_end = nullptr;
            if (!CreatePipe(&read_end, &write_end, &inherit, 0))
                throw std::runtime_error("cannot create a pipe");
            // Closed before the child starts, so the child cannot inherit a reader of its own and
            // its writes fail.
            CloseHandle(read_end);
            return Handle(write_end);
        }
        case OutputTarget::full_device: break;
    }
    throw std::runtime_error("Windows has no full device");
}

}  // namespace

// Needs at least the program in argv. Files are declared before the handles on them, so on every
// way out the handles close before the files are removed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          OutputTarget out_target, OutputTarget err_target) {
    TemporaryFile in;
    TemporaryFile out;
    TemporaryFile err;
    {
        // The block closes this handle before the file is reopened for the child, which then reads
        // from the start.
        const Handle written = in.open(GENERIC_WRITE, CREATE_ALWAYS);
        DWORD count = 0;
        if (!input.empty() && !WriteFile(written.get(), input.data(),
                                         static_cast<DWORD>(input.size()), &count, nullptr))
            throw std::runtime_error("cannot write a temporary file");
    }
    const Handle in_handle = in.open(GENERIC_READ, OPEN_EXISTING);
    Handle out_handle = output_handle(out_target, out);
    Handle err_handle = output_handle(err_target, err);

    std::wstring line;
    for (const std::string& argument : argv)
        append_quoted(line, wide(argument));
    // The path is passed on its own as well as in the command line, so a blank in it cannot change
    // which program is started.
    std::wstring program = wide(argv[0]);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_handle.get();
    startup.hStdOutput = out_handle.get();
    startup.hStdError = err_handle.get();
    PROCESS_INFORMATION child{};
    // Wine may fail a start while a loaded machine keeps it from setting up the child in time:
    // a second try after a pause is not the program's fault.
    DWORD error = 0;
    // Each failure is followed by a pause of a second, the last included, so a program that cannot
    // start takes about three seconds to raise the exception. Success clears an error left by an
    // earlier attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &child)) {
            error = 0;
            break;
        }
        error = GetLastError();
        Sleep(1000);
    }
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(error) +
                                 ")");
    CloseHandle(child.hThread);
    // The child holds the only write end of a closed pipe from now on.
    out_handle.reset();
    err_handle.reset();
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);

    ProcessResult result;
    // Codes above INT_MAX turn negative: an access violation, 0xC0000005, is reported as
    // -1073741819.
    result.status = static_cast<int>(code);
    // Read only after the child has ended, so its output is complete. For other targets the text
    // stays empty.
    if (out_target == OutputTarget::captured)
        result.out = read_file(out.path().string());
    if (err_target == OutputTarget::captured)
        result.err = read_file(err.path().string());
    return result;
}

}  // namespace vmlab::test_support

#endif
