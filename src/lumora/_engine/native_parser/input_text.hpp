#pragma once
// The code points of a request's text, as the parse road's character stream holds them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::native_parser {

// The code points of `input` into `out` as pycompat::utf8::decode_strict gives them (the
// offset of the first malformed byte, or nothing): an ASCII text, as most are, is widened
// as it is copied into a string of its size, without the zero fill of a resize before it.
// In a file of its own: inside the parse road's file its code changed how the compiler
// inlined the exporter there, which then cost more than the widening saves.
std::optional<std::size_t> decode_input(std::string_view input, std::u32string& out);

}  // namespace lumora::native_parser
