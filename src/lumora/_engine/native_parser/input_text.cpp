/*
 * Takes a short path for pure ASCII and leaves other text to the strict decoder.
 */
#include "lumora/_engine/native_parser/input_text.hpp"

#include "pycompat/utf8.hpp"

namespace lumora::native_parser {

std::optional<std::size_t> decode_input(std::string_view input, std::u32string& out) {
  if (pycompat::utf8::ascii_prefix(input) != input.size())
    return pycompat::utf8::decode_strict(input, out);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  // Each byte becomes one char32_t of equal value: 0x41 gives U+0041.
  out = std::u32string(bytes, bytes + input.size());
  return std::nullopt;
}

}  // namespace lumora::native_parser
