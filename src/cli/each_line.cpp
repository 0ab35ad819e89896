#include "cli/each_line.h"

#include <ios>

namespace vmlab::cli {

namespace {

// `out << int` reaches num_put as a long (the library widens it), so that is the one case here.
class ValuePerLine : public std::num_put<char> {
protected:
    iter_type do_put(iter_type out, std::ios_base& stream, char_type fill,
                     long value) const override {
        out = std::num_put<char>::do_put(out, stream, fill, value);
        *out = '\n';
        return ++out;
    }
};

}  // namespace

EachLine::EachLine(std::ostream& out, bool on) : out_(out), on_(on), before_(out.getloc()) {
    if (on_)
        out_.imbue(std::locale(before_, new ValuePerLine));
}

EachLine::~EachLine() {
    if (on_)
        out_.imbue(before_);
}

}  // namespace vmlab::cli
