#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/redaction.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/bigint.hpp"
#include "pycompat/text.hpp"

using namespace lumora::shared;
using pycompat::Value;

// The symbols of the short hash are the digest's base-32 digits: the same as the general
// base conversion gives, over many digests (some with leading zero bits), for the whole
// number and for every short length (read from the top of the digest by a path of its own),
// returned or written in place.
TEST(Hashes, Base32DigitsMatchTheGeneralConversion) {
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "rule-" + std::to_string(i);
    const Sha256Digest digest = sha256(text);
    const std::string expected =
        custom_base_encode(pycompat::BigInt::from_bytes_be(std::string_view(
                               reinterpret_cast<const char*>(digest.data()), digest.size())),
                           kHashAlphabet);
    ASSERT_EQ(alphanum_hash(text, static_cast<std::int64_t>(expected.size())), expected) << text;
    for (std::size_t length = 1; length <= 17; ++length) {
      ASSERT_EQ(alphanum_hash(text, static_cast<std::int64_t>(length)), expected.substr(0, length))
          << text << " " << length;
      // The form written in place (the position hashes') gives the same symbols.
      std::string written(length, '?');
      alphanum_hash_to(text, length, written.data());
      ASSERT_EQ(written, expected.substr(0, length)) << text << " " << length;
    }
  }
}

// The short hashes of position keys end up in generated names: their texts are pinned, for
// keys of one block, at the padding limit (55/56 bytes) and of two blocks, returned and
// written in place.
TEST(Hashes, PositionKeyHashTextsArePinned) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"rule-1-0-1-12", "THGKQP4Y"},
      {"terminal-3-14", "2FXFAUZQ"},
      {"token-12-7", "HKPG7W9C"},
      {"NONE", "2JJ8S3F2"},
      {"", "2SXHSJ2A"},
      {std::string(55, 'x'), "2PG3HPN4"},
      {std::string(56, 'x'), "273DAHMF"},
      {"rule-123456789-9876-123456789-9876" + std::string(40, 'y'), "29AZUS73"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(alphanum_hash(text), expected) << text;
    char written[8];
    alphanum_hash_to(text, sizeof written, written);
    EXPECT_EQ(std::string_view(written, sizeof written), expected) << text;
  }
}

// The digest agrees with the crypto library's on every length around the block and padding
// limits (55/56, 63/64, 119/120 bytes) and on random contents.
TEST(Hashes, Sha256MatchesTheCryptoLibrary) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    for (int round = 0; round < 4; ++round) {
      std::string text(length, '\0');
      for (char& c : text) c = static_cast<char>(random());
      Sha256Digest expected{};
      unsigned int size = 0;
      ASSERT_EQ(EVP_Digest(text.data(), text.size(), expected.data(), &size, EVP_sha256(), nullptr),
                1);
      ASSERT_EQ(sha256(text), expected) << length;
      ASSERT_EQ(sha256_library(text), expected) << length;
    }
  }
}

// The table of short texts gives the library's digest on a first and on a later lookup, for
// texts that differ only in their length (trailing zero bytes), at the 32-byte limit of the
// table and past it, and after more texts than the table holds have emptied it.
TEST(Hashes, KeptDigestsMatchTheLibrary) {
  std::mt19937 random(11);
  std::vector<std::string> texts = {"",
                                    std::string(1, '\0'),
                                    std::string(2, '\0'),
                                    "a",
                                    std::string("a\0", 2),
                                    std::string(31, 'k'),
                                    std::string(32, 'k'),
                                    std::string(33, 'k'),
                                    std::string(32, 'k') + '\0'};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(random());
    texts.push_back(text);
  }
  auto check_all = [&texts] {
    for (int round = 0; round < 2; ++round) {
      for (const std::string& text : texts) {
        ASSERT_EQ(sha256_library_kept(text), sha256_library(text)) << text.size();
      }
    }
  };
  check_all();
  for (int i = 0; i < 10000; ++i) {
    const std::string text = "terminal-" + std::to_string(i);
    ASSERT_EQ(sha256_library_kept(text), sha256_library(text)) << text;
  }
  check_all();
}

TEST(Hashes, KnownVectors) {
  EXPECT_EQ(alphanum_hash("abc"), "2FMS3UZS");
  EXPECT_EQ(alphanum_hash("abc", 8, true), "ux8rGnIS");
  EXPECT_EQ(alphanum_hash("abc", 0), "");
  EXPECT_EQ(alphanum_hash("abc", 60),
            "2FMS3UZSY1FGXA1N3H7YCQR359XH1EHU86HRGBFC958ZD8T116EE2FMS3UZS");
  Value tuple = Value::tuple({"a", 1});
  EXPECT_EQ(canonical_json(tuple), "[\n    \"a\",\n    1\n]");
  EXPECT_EQ(alphanum_hash_of(tuple), "C9WV4BG3");
  EXPECT_EQ(alphanum_hash_of(Value(canonical_json(tuple))), "C9WV4BG3");
  EXPECT_EQ(alphanum_hash(canonical_json(tuple), 100).substr(0, 50).size(), 50u);
  EXPECT_EQ(alphanum_hash_of(Value::tuple({Value::dict({{"b", 1}, {"a", 2}})})),
            alphanum_hash_of(Value::tuple({Value::dict({{"a", 2}, {"b", 1}})})));
  try {
    alphanum_hash_of(Value());
    FAIL();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "ALPHANUMHASH-ON-NONE");
    EXPECT_EQ(e.message(), "Input string cannot be None using alphanum_hash()");
  }
  EXPECT_THROW(alphanum_hash_of(Value::list({1})), pycompat::TypeError);
  EXPECT_THROW(alphanum_hash("abc", -1), pycompat::ValueError);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hashes, CustomBaseEncode) {
  EXPECT_EQ(custom_base_encode(0, kHashAlphabet), "1");
  EXPECT_EQ(custom_base_encode(0, kHashAlphabetCaseSensitive), "1");
  EXPECT_EQ(custom_base_encode(31, kHashAlphabet), "Z");
  EXPECT_EQ(custom_base_encode(32, kHashAlphabet), "21");
  EXPECT_THROW(custom_base_encode(5, ""), pycompat::ZeroDivisionError);
}

TEST(Json, PythonForms) {
  EXPECT_EQ(canonical_json(Value::dict()), "{}");
  EXPECT_EQ(canonical_json(Value::list()), "[]");
  EXPECT_EQ(json_dumps(Value::set({1})), "[1]");
  EXPECT_EQ(json_dumps(Value(pycompat::Date{2024, 1, 2})), "\"2024-01-02T00:00:00.000Z\"");
  EXPECT_EQ(json_dumps(Value(pycompat::DateTime::make(2024, 1, 2, 3, 4, 5, 123900))),
            "\"2024-01-02T03:04:05.123Z\"");
  EXPECT_EQ(json_dumps(Value::list({1.0, 1e16, 1e-5, 0.1})), "[1.0, 1e+16, 1e-05, 0.1]");
  EXPECT_EQ(json_dumps(Value::list({std::numeric_limits<double>::quiet_NaN()})), "[NaN]");
  EXPECT_EQ(json_dumps(Value("\u00e9\U0001F600\"\\\n\x7f")),
            "\"\\u00e9\\ud83d\\ude00\\\"\\\\\\n\\u007f\"");
  EXPECT_EQ(
      json_dumps(Value::dict({{"b", 1}, {"a", Value::list({true, Value()})}}), {.sort_keys = true}),
      "{\"a\": [true, null], \"b\": 1}");
  EXPECT_EQ(json_dumps(Value::dict({{1, "x"}, {Value(), "y"}})), "{\"1\": \"x\", \"null\": \"y\"}");
  EXPECT_THROW(json_dumps(Value::dict({{Value::tuple({1}), 1}})), pycompat::TypeError);
  EXPECT_THROW(json_dumps(Value::dict({{"a", 1}, {2, 1}}), {.sort_keys = true}),
               pycompat::TypeError);
  Value cyclic = Value::list();
  cyclic.as_list().append(cyclic);
  EXPECT_THROW(json_dumps(cyclic), pycompat::ValueError);
  cyclic.as_list().clear();  // reference counting frees no cycle: break it
  EXPECT_EQ(pprint(Value::dict({{"k", Value::list({1, Value::dict({{"z", 2}})})}})),
            "{\n    \"k\": [\n        1,\n        {\n            \"z\": 2\n        }\n    ]\n}");
}

TEST(LogSerialisation, CyclesAndSharing) {
  Value cyclic = Value::list({1});
  cyclic.as_list().append(cyclic);
  EXPECT_EQ(serialize_object_for_logging(cyclic).repr(), "[\"<class 'int'>1\", '<circular_ref>']");
  cyclic.as_list().clear();  // reference counting frees no cycle: break it
  Value shared = Value::dict({{"k", "v"}});
  EXPECT_EQ(serialize_object_for_logging(Value::list({shared, shared})).repr(),
            "[{'k': \"<class 'str'>v\"}, {'k': \"<class 'str'>v\"}]");
  EXPECT_EQ(serialize_object_for_logging(Value()).as_str(), "<class 'NoneType'>None");
}

TEST(Names, IsValidName) {
  for (const char* ok : {"a", "a.b/c:d#e", "A1_@", "abc\n"}) EXPECT_TRUE(is_valid_name(ok)) << ok;
  for (const char* bad :
       {"", "_a", "a b", "a-b", "abc\n\n", "\n", "a\xc3\xa9", "\xc3\xa9", "a\x7f"})
    EXPECT_FALSE(is_valid_name(bad)) << bad;
}

// Every byte value at every place of names from one to forty bytes long, so that each length
// class the test reads at once (short, eight to fifteen, sixteen and more with an overlapping
// last chunk) meets a refused byte in each of its lanes.
TEST(Names, IsValidNameEveryByteAtEveryPlace) {
  const auto letter_or_digit = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  const auto allowed_after_first = [&](unsigned char c) {
    return letter_or_digit(c) ||
           std::string_view("_./:@#").find(static_cast<char>(c)) != std::string_view::npos;
  };
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name(length, 'k');
        name[place] = static_cast<char>(byte);
        const auto c = static_cast<unsigned char>(byte);
        bool expected = place == 0 ? letter_or_digit(c) : allowed_after_first(c);
        // One final line feed is dropped before the test.
        if (c == '\n' && place == length - 1) expected = length > 1;
        ASSERT_EQ(is_valid_name(name), expected)
            << "length " << length << " place " << place << " byte " << byte;
      }
    }
  }
}

TEST(Lists, NamesKeepTheirFirstPlacesWhetherCopiedOrMoved) {
  // Names moved forward over repeats must still be found by later repeats; long names live
  // outside the string, and more than a few dozen grow the table.
  const std::string long_a = "A_NAME_LONGER_THAN_ANY_SHORT_STRING";
  const std::string long_b = "B_NAME_LONGER_THAN_ANY_SHORT_STRING";
  std::vector<std::string> many, many_kept;
  for (int i = 0; i < 40; ++i) {
    many.push_back("F" + std::to_string(i % 25) + long_a);
    if (i < 25) many_kept.push_back(many.back());
  }
  using Names = std::vector<std::string>;
  const std::pair<Names, Names> cases[] = {
      {{}, {}},
      {{"A", "B", "C"}, {"A", "B", "C"}},
      {{"A", "A", "B", "A", "C", "B"}, {"A", "B", "C"}},
      {{long_a, "X", long_a, long_b, "X", long_b, "Y"}, {long_a, "X", long_b, "Y"}},
      {many, many_kept},
  };
  for (const auto& [names, kept] : cases) {
    EXPECT_EQ(deduplicate_preserve_order(names), kept);
    Names moved = names;
    EXPECT_EQ(deduplicate_preserve_order(std::move(moved)), kept);
  }
}

TEST(Lists, Operations) {
  EXPECT_EQ(get_item_at_idx(Value::list({"x"}), -1, Value("d")).as_str(), "d");
  EXPECT_EQ(get_item_at_idx(Value::list({"x"}), 1, Value("d")).as_str(), "d");
  EXPECT_EQ(get_item_at_idx(Value::list({"x"}), 0).as_str(), "x");
  EXPECT_EQ(deduplicate_preserve_order(Value::list({1, 1.0, true, "a", 2, "a"})).repr(),
            "[1, 'a', 2]");
  EXPECT_THROW(deduplicate_preserve_order(Value::list({Value::list()})), pycompat::TypeError);
  EXPECT_EQ(remove_nones(Value::list({1, Value(), 2})).repr(), "[1, 2]");
  EXPECT_EQ(flatten_nested_array(Value::list({1, Value::list({2, Value::list({3, Value::list()})}),
                                              4, Value::tuple({5})}))
                .repr(),
            "[1, 2, 3, 4, (5,)]");
  EXPECT_EQ(flatten_dicts(Value::list({Value::dict({{"a", 1}, {"b", 2}}), Value::dict({{"a", 3}})}))
                .repr(),
            "{'a': 3, 'b': 2}");
  EXPECT_EQ(empty_dict_if_none("k", Value()).repr(), "{}");
  using V = std::vector<std::string>;
  EXPECT_EQ(subtract_arrays_ordered({"a", "b", "a", "c"}, {"a"}), (V{"b", "a", "c"}));
  EXPECT_EQ(subtract_arrays_ordered({"a", "b", "a", "c"}, {"a", "a", "a"}), (V{"b", "c"}));
  EXPECT_EQ(subtract_arrays_all({"a", "b", "a", "c"}, {"a"}), (V{"b", "c"}));
  EXPECT_EQ(replace_item_by_items({"a", "x", "b", "x"}, "x", {"p", "q"}),
            (V{"a", "p", "q", "b", "p", "q"}));
  EXPECT_EQ(replace_item_by_items({"a", "x"}, "x", {}), (V{"a"}));
}

TEST(Text, Operations) {
  EXPECT_EQ(replace_at_start("abc", "", "X"), "Xabc");
  EXPECT_EQ(replace_multiple_at_start("xxy", {"x", "x"}, ""), "y");
  EXPECT_EQ(replace_multiple("abc", {"a", "b"}, "b"), "bbc");
  EXPECT_EQ(get_namespace("a.b.c"),
            (std::pair<std::optional<std::string>, std::string>{"a", "b.c"}));
  EXPECT_EQ(get_namespace(".a"), (std::pair<std::optional<std::string>, std::string>{"", "a"}));
  EXPECT_EQ(get_namespace("abc"),
            (std::pair<std::optional<std::string>, std::string>{std::nullopt, "abc"}));
  auto up = [](std::string_view c) { return pycompat::upper(c); };
  EXPECT_EQ(transform_outside_quotes("select 'a b' e", up), "SELECT 'a b' E");
  EXPECT_EQ(transform_outside_quotes("x `it's` y", up), "X `it's` Y");
  EXPECT_EQ(transform_outside_quotes("a 'it''s' b", up), "A 'it''s' B");
  // A quote of another kind inside a double-quoted name or a comment opens nothing.
  const std::pair<const char*, const char*> shielded[] = {
      {"\"it's\" 'x' y", "\"IT'S\" 'x' Y"},
      {"\"a`b\" c 'x'", "\"A`B\" C 'x'"},
      {"\"a\"\"'\" 'x' y", "\"A\"\"'\" 'x' Y"},
      {"-- it's\nb 'x'", "-- IT'S\nB 'x'"},
      {"/* it's */ b 'x'", "/* IT'S */ B 'x'"},
      {"'--' b '/*' c", "'--' B '/*' C"},
      {"`\"` b 'x'", "`\"` B 'x'"},
  };
  for (const auto& [text, expected] : shielded)
    EXPECT_EQ(transform_outside_quotes(text, up), expected) << text;
}

TEST(Text, IntervalParse) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.5h", 5400.0}, {"10ms", 0.01},   {"2d", 172800.0}, {"30s", 30.0},
      {"2m\n", 120.0},  {"\u0663s", 3.0}, {"1.5 h", {}},    {"1H", {}},
      {".5s", {}},      {"5", {}},        {"1e3s", {}},     {"1.s", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(interval_parse(text), expected) << text;
}

TEST(Text, IsLikeEscapesEverythingButTheWildcard) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"a%", "abc", true},       {"a_c", "abc", false},
      {"a_c", "a_c", true},      {"a.c", "abc", false},  // "." is a plain character, not a pattern
      {"a.c", "a.c", true},      {"%", "a\nb", false},
      {"%", "ab\n", true},  // one final line feed is allowed
      {"(a|b)", "a", false},     {"(a|b)", "(a|b)", true},
      {"%b%", "abc", true},      {"a%c%e", "abcde", true},
      {"a%c%e", "abcdf", false}, {"", "", true},
      {"[x]*", "[x]*", true},
  };
  for (const auto& [pattern, content, expected] : cases) {
    EXPECT_EQ(is_like(pattern, content), expected) << pattern << " ~ " << content;
  }
  // Many wildcards over a long text stay fast (no backtracking blow-up).
  EXPECT_FALSE(is_like(std::string(40, '%') + "b", std::string(20000, 'a')));
}

TEST(Redaction, CredentialsNeverStayInTheClear) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SOURCE_JDBC('jdbc:postgresql://host/db', user='bob', password='s3cr;et')",
       "SOURCE_JDBC('jdbc:postgresql://host/db', user='bob', password='***')"},
      {"postgres://bob:hunter2@db.example.com:5432/x", "postgres://bob:***@db.example.com:5432/x"},
      {"headers := {'Authorization': 'Bearer abc.def'}", "headers := {'Authorization': '***'}"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
      {"X-Api-Key=12345&q=1", "X-Api-Key=***&q=1"},
      {"CREATE SECRET (TYPE s3, SECRET 'xyz')", "CREATE SECRET (TYPE s3, SECRET '***')"},
      {"DB_PASSWORD = \"it\"\"s\"", "DB_PASSWORD = \"***\""},
      {"SELECT author, tokenize(x) FROM t", "SELECT author, tokenize(x) FROM t"},
      {"SELECT 1", "SELECT 1"},
      // Stems in any letter case, at the very end of the text or inside a longer name.
      {"conn PwD=abc", "conn PwD=***"},
      {"x = 1, my_Private_Key: k", "x = 1, my_Private_Key: ***"},
      {"SELECT a AS tOKEn", "SELECT a AS tOKEn"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(redact_secrets(input), expected) << input;
}
