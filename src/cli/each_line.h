// --each-line: every value a program prints ends its own line. The machines write a value with
// `out << value` and no separator, as the language wants; here the stream's way of writing an
// integer is replaced for the run, so that neither the machines nor the language change.
#pragma once

#include <locale>
#include <ostream>

namespace vmlab::cli {

class EachLine {
public:
    // Does nothing when `on` is false.
    EachLine(std::ostream& out, bool on);
    ~EachLine();
    EachLine(const EachLine&) = delete;
    EachLine& operator=(const EachLine&) = delete;

private:
    std::ostream& out_;
    bool on_;
    std::locale before_;
};

}  // namespace vmlab::cli
