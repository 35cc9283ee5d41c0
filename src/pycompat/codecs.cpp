// str.encode and bytes.decode for the codecs UTF-8, ASCII and Latin-1, with CPython's
// codec names, aliases, error handlers and error messages.

#include <cstdio>

#include "pycompat/errors.hpp"
#include "pycompat/internal.hpp"
#include "pycompat/text.hpp"
#include "pycompat/utf8.hpp"

namespace pycompat {

namespace {

// Each accepted alias resolves to one of these three, and encode_text and decode_bytes branch on
// this value alone.
enum class Codec { Utf8, Ascii, Latin1 };

// The codec an encoding name names, after Python's normalisation (case folded, runs of
// punctuation and spaces read as one "_"); LookupError for any other name.
Codec find_codec(std::string_view name) {
  std::string key;
  // True while separators have been read since the last kept character. The "_" is written only
  // when another kept character follows, so leading and trailing runs vanish: " Latin--1 " becomes
  // "latin_1".
  bool pending = false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // The dot is kept because aliases such as "ansi_x3.4_1968" contain it. Bytes of 0x80 and above
    // fail every range here and so count as separators.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.') {
      if (pending && !key.empty()) key.push_back('_');
      pending = false;
      key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else {
      pending = true;
    }
  }
  struct Alias {
    std::string_view name;
    Codec codec;
  };
  // Names here must already be in normalised form (lower case, single underscores, none at the
  // ends), because they are compared with the key as they stand.
  static constexpr Alias kAliases[] = {{"utf_8", Codec::Utf8},
                                       {"utf8", Codec::Utf8},
                                       {"u8", Codec::Utf8},
                                       {"utf", Codec::Utf8},
                                       {"utf8_ucs2", Codec::Utf8},
                                       {"utf8_ucs4", Codec::Utf8},
                                       {"cp65001", Codec::Utf8},
                                       {"ascii", Codec::Ascii},
                                       {"us_ascii", Codec::Ascii},
                                       {"646", Codec::Ascii},
                                       {"us", Codec::Ascii},
                                       {"cp367", Codec::Ascii},
                                       {"csascii", Codec::Ascii},
                                       {"ibm367", Codec::Ascii},
                                       {"iso646_us", Codec::Ascii},
                                       {"iso_ir_6", Codec::Ascii},
                                       {"ansi_x3.4_1968", Codec::Ascii},
                                       {"ansi_x3_4_1968", Codec::Ascii},
                                       {"ansi_x3.4_1986", Codec::Ascii},
                                       {"iso_646.irv_1991", Codec::Ascii},
                                       {"latin_1", Codec::Latin1},
                                       {"latin1", Codec::Latin1},
                                       {"latin", Codec::Latin1},
                                       {"l1", Codec::Latin1},
                                       {"iso8859_1", Codec::Latin1},
                                       {"iso_8859_1", Codec::Latin1},
                                       {"iso8859", Codec::Latin1},
                                       {"8859", Codec::Latin1},
                                       {"cp819", Codec::Latin1},
                                       {"ibm819", Codec::Latin1},
                                       {"csisolatin1", Codec::Latin1},
                                       {"iso_ir_100", Codec::Latin1},
                                       {"iso_8859_1_1987", Codec::Latin1}};
  for (const Alias& a : kAliases)
    if (a.name == key) return a.codec;
  // Quotes the name as the caller wrote it, not the normalised key.
  throw LookupError("unknown encoding: " + std::string(name));
}

// Spelling used in error messages, whichever alias the caller gave: "L1" is reported as "latin-1".
const char* codec_name(Codec c) {
  return c == Codec::Utf8 ? "utf-8" : c == Codec::Ascii ? "ascii" : "latin-1";
}

enum class Handler { Strict, Ignore, Replace, BackslashReplace };

// Error handlers are looked up only when an error occurs, as CPython does.
Handler find_handler(std::string_view name) {
  // Handler names are matched exactly, with no case folding or normalisation, unlike codec names.
  if (name == "strict") return Handler::Strict;
  if (name == "ignore") return Handler::Ignore;
  if (name == "replace") return Handler::Replace;
  if (name == "backslashreplace") return Handler::BackslashReplace;
  throw LookupError("unknown error handler name '" + std::string(name) + "'");
}

std::string escaped(char32_t c) {
  std::string out;
  detail::append_escape(out, c);
  return out;
}

// Tells whether the codec can represent the code point. UTF-8 excludes just the surrogate range,
// while the other two accept a prefix of Unicode in which the code point equals the byte.
bool encodable(Codec codec, char32_t c) {
  switch (codec) {
    case Codec::Utf8:
      return c < 0xD800 || c > 0xDFFF;
    case Codec::Ascii:
      return c < 0x80;
    case Codec::Latin1:
      return c < 0x100;
  }
  return false;
}

}  // namespace

std::string encode_text(std::string_view text, std::string_view encoding, std::string_view errors) {
  const Codec codec = find_codec(encoding);
  // Working on code points makes the positions in error messages count characters rather than
  // bytes of the UTF-8 input.
  const std::u32string cps = utf8::decode(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size();) {
    const char32_t c = cps[i];
    if (encodable(codec, c)) {
      if (codec == Codec::Utf8)
        utf8::append(out, c);
      else
        out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < cps.size() && !encodable(codec, cps[end])) ++end;
    switch (find_handler(errors)) {
      case Handler::Strict: {
        // A single code point is shown escaped, a run by its positions. The upper position is
        // inclusive, hence end - 1.
        std::string where =
            end - i == 1
                ? "character '" + escaped(c) + "' in position " + std::to_string(i)
                : "characters in position " + std::to_string(i) + "-" + std::to_string(end - 1);
        throw UnicodeEncodeError(std::string("'") + codec_name(codec) + "' codec can't encode " +
                                 where + ": " +
                                 (codec == Codec::Utf8    ? "surrogates not allowed"
                                  : codec == Codec::Ascii ? "ordinal not in range(128)"
                                                          : "ordinal not in range(256)"));
      }
      case Handler::Ignore:
        break;
      case Handler::Replace:
        // One question mark for each code point in the run, so the character count is kept.
        out.append(end - i, '?');
        break;
      case Handler::BackslashReplace:
        for (size_t k = i; k < end; ++k) detail::append_escape(out, cps[k]);
        break;
    }
    // Resumes at the first code point after the run, which is either encodable or the end of the
    // text.
    i = end;
  }
  return out;
}

// Takes one decoding step per turn, appending the code point as UTF-8 or passing the faulty bytes
// to the handler. Latin-1 never reaches the handler, since each byte value is itself a code point.
std::string decode_bytes(std::string_view bytes, std::string_view encoding,
                         std::string_view errors) {
  const Codec codec = find_codec(encoding);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // This default already describes a good one-byte step, where the byte is the code point.
    // Latin-1 and ASCII bytes below 0x80 use it unchanged.
    utf8::Step step{b, 1, utf8::Fault::None};
    // Applies to ASCII; the UTF-8 branch replaces it with the text for its own fault.
    const char* reason = "ordinal not in range(128)";
    if (codec == Codec::Utf8) {
      step = utf8::decode_step(bytes, i, false);
      reason = utf8::fault_text(step.fault);
    } else if (codec == Codec::Ascii && b >= 0x80) {
      // Only the fact that a fault is set matters here: the message comes from reason and the
      // length stays 1.
      step.fault = utf8::Fault::InvalidStart;
    }
    if (step.fault == utf8::Fault::None) {
      utf8::append(out, step.code_point);
      i += step.length;
      continue;
    }
    switch (find_handler(errors)) {
      case Handler::Strict: {
        // Large enough for the longest form: 18 characters of text, two 20-digit positions and a
        // dash make 59, plus the terminator.
        char where[64];
        if (step.length == 1)
          std::snprintf(where, sizeof where, "byte 0x%02x in position %zu", b, i);
        else
          std::snprintf(where, sizeof where, "bytes in position %zu-%zu", i, i + step.length - 1);
        throw UnicodeDecodeError(std::string("'") + codec_name(codec) + "' codec can't decode " +
                                 where + ": " + reason);
      }
      case Handler::Ignore:
        break;
      case Handler::Replace:
        // U+FFFD in UTF-8, written once for each faulty step even when the step spans several
        // bytes.
        out += "\xEF\xBF\xBD";
        break;
      case Handler::BackslashReplace:
        // Escapes byte by byte. The cast to unsigned char stops a byte such as 0xE9 from being
        // sign-extended into a huge code point.
        for (size_t k = i; k < i + step.length; ++k)
          detail::append_escape(out, static_cast<unsigned char>(bytes[k]));
        break;
    }
    // The loop moves on only by this length, so decode_step has to report at least 1 for a fault
    // as well.
    i += step.length;
  }
  return out;
}

}  // namespace pycompat
