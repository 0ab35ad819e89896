// Notes that help to read a syntax error: the '(' that an expected ')' would close, the keyword
// that a misspelt word was probably meant to be, and the habits of other languages that this
// one does not share (signed numbers, operators between their operands, '<=', 'else', and the
// characters it has no use for).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "compiler/frontend.h"
#include "util/diagnostic.h"

namespace vmlab {

// Adds to `error` the notes that fit it; `tokens` are those of `text` (with their positions),
// and the error stands at tokens.tokens[at] (at the end of the text when `at` is past them).
void add_syntax_hints(Diagnostic& error, std::string_view text, const SourceTokens& tokens,
                      std::size_t at);

// For an illegal character at text[at]: what the language writes for the character of another
// language it probably is ('>', "!=", '*', '#', ...), as a note at the error.
void add_character_hints(Diagnostic& error, std::string_view text, std::size_t at);

// For a name used but never declared: the declared name it was probably meant to be, as a note
// at `where`; nothing when none is close.
void add_declared_name_hint(Diagnostic& warning, std::string_view name,
                            const std::vector<std::string_view>& declared, SourcePosition where);

}  // namespace vmlab
