// Every way a text is compiled, side by side: the whole tree (parse_source, compile with the
// tree kept), a statement at a time (compile without the tree, checking or making code), and
// the tree's views made from either (the listing, the JSON list of nodes the server and the
// command line write). They must agree on every text, valid or not: acceptance, the first
// error with its place and notes, whether it is the size limit, the warnings, the code, and the
// views. Neither depends on the test framework, so the fuzz target uses it too.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vmlab::test_support {

// The first difference between the paths for `text`, in words; empty when they agree. The
// size limit `max_code` is the one every path compiles under.
std::string compare_front_end_paths(const std::string& text, std::uint64_t max_code);

// Texts made from `text` token by token: each token deleted, doubled, put in parentheses, a
// token inserted before it, the text cut before it (ending mid-statement), a '(' before it with
// a ')' as the last token, and a ')' after the whole; `limit` of them at most, drawn at random when
// there are more.
std::vector<std::string> token_variants(const std::string& text, std::mt19937& random,
                                        std::size_t limit);

}  // namespace vmlab::test_support
