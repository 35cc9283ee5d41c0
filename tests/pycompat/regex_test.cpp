// The re wrapper and difflib: expected values from CPython 3.11.

#include <gtest/gtest.h>

#include "pycompat/difflib.hpp"
#include "pycompat/regex.hpp"

namespace pycompat {
namespace {

TEST(pycompatRegex, CompilesOnceAndCaches) {
  re::PatternPtr a = re::compile(R"(\d+)");
  EXPECT_EQ(a, re::compile(R"(\d+)"));
  EXPECT_NE(a, re::compile(R"(\d+)", re::IGNORECASE));
  EXPECT_EQ(a->flags(), re::UNICODE);
}

TEST(pycompatRegex, MatchPositionsAreCodePoints) {
  auto m = re::search(R"((?P<k>\w+)=(?P<v>\d+)?)", "éé k=  ü=42");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span(), std::make_pair(int64_t{3}, int64_t{5}));
  EXPECT_EQ(m->groups().repr(), "('k', None)");
  EXPECT_EQ(m->groupdict().repr(), "{'k': 'k', 'v': None}");
  EXPECT_EQ(m->lastindex(), 1u);
  EXPECT_EQ(m->lastgroup(), "k");
  EXPECT_EQ(m->start(2), -1);
  EXPECT_EQ(m->group("k").as_str(), "k");
}

TEST(pycompatRegex, PythonSyntaxIsTranslated) {
  const std::tuple<std::string_view, int, std::string_view, std::string_view> cases[] = {
      // pattern, flags, subject, findall repr
      {R"(a\Z)", 0, "a\na", "['a']"},
      {R"(a$)", 0, "a\na\n", "['a']"},
      {R"(^\w)", re::MULTILINE, "ab\ncd\n", "['a', 'c']"},
      {R"((?P<x>\w)(?P=x))", 0, "aabcc", "['a', 'c']"},
      {R"(x{,2})", 0, "xxx", "['xx', 'x', '']"},
      {R"(\s+)", 0, "a\x1c\u00a0b", "['\\x1c\\xa0']"},
      {R"(\u00e9|\x41|\N{EM DASH})", 0, "éA—", "['é', 'A', '—']"},
      {"(?x) a b  # spaced\n c", 0, "abc", "['abc']"},
      {R"((?i)straSSe|İ)", 0, "STRASSE i ı", "['STRASSE', 'i', 'ı']"},
      {R"([[:alpha:]])", 0, "a:[ a] h]", "['a]', 'h]']"},  // no POSIX classes in Python
      {R"(\d+)", re::ASCII, "12٣", "['12']"},
      {R"((?<=a)b+?)", 0, "abbb ab", "['b', 'b']"},
      {"x*", 0, "axb", "['', 'x', '', '']"},
  };
  for (const auto& [pattern, flags, subject, expected] : cases)
    EXPECT_EQ(re::findall(pattern, subject, flags).repr(), expected) << pattern;
}

TEST(pycompatRegex, SubSplitAndTemplates) {
  EXPECT_EQ(re::sub(R"((\w)(\d))",
                    [](const re::Match& m) {
                      return std::string(m.group_text(2)) + std::string(m.group_text(1));
                    },
                    "a1 b2 ü3"),
            "1a 2b 3ü");
  EXPECT_EQ(re::split(R"((,)|;)", "a,b;c").repr(), "['a', ',', 'b', None, 'c']");
  EXPECT_EQ(re::sub(R"((?P<x>b))", R"([\g<x>\1\n\&])", "abc"), "a[bb\n\\&]c");
  EXPECT_EQ(re::compile("a")->subn("-", "banana", 2),
            std::make_pair(std::string("b-n-na"), int64_t{2}));
  EXPECT_EQ(re::escape("a.b*c d-é"), "a\\.b\\*c\\ d\\-é");
  try {
    re::sub("a", R"(\2)", "a");
    FAIL();
  } catch (const RegexError& e) {
    EXPECT_EQ(e.message(), "invalid group reference 2 at position 1");
  }
}

TEST(pycompatRegex, FullmatchAndMatchAreAnchored) {
  EXPECT_FALSE(re::fullmatch(R"(\w+)", "ab cd"));
  EXPECT_TRUE(re::fullmatch("a|ab", "ab"));
  EXPECT_FALSE(re::match("b", "ab"));
  auto p = re::compile("b");
  EXPECT_TRUE(p->match("ab", 1));
  EXPECT_FALSE(p->search("abc", 0, 1));
}

TEST(pycompatRegex, ErrorsCarryPythonMessages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(", "missing ), unterminated subpattern at position 0"},
      {"a)", "unbalanced parenthesis at position 1"},
      {"[a", "unterminated character set at position 0"},
      {R"(\q)", "bad escape \\q at position 0"},
      {"*a", "nothing to repeat at position 0"},
      {"(?P<1>x)", "bad character in group name '1' at position 4"},
      {R"(\1(a))", "invalid group reference 1 at position 1"},
      {"(?<n>x)", "unknown extension ?<n at position 1"},
      {"a{3,2}", "min repeat greater than max repeat at position 2"},
      {"(?P=zz)", "unknown group name 'zz' at position 4"},
      // Deliberately refused where CPython matches (PCRE2 counts up to 65535).
      {"a{65536}", "repeat counts above 65535 are not supported at position 2"},
      {"x{2,70000}", "repeat counts above 65535 are not supported at position 2"},
  };
  for (const auto& [pattern, msg] : cases) {
    try {
      re::compile(pattern);
      ADD_FAILURE() << pattern;
    } catch (const RegexError& e) {
      EXPECT_EQ(e.message(), msg);
      EXPECT_EQ(e.type_name(), "re.error");
    }
  }
}

TEST(pycompatDifflib, RatiosAndAutojunk) {
  std::string a = std::string(150, 'a') + std::string(60, 'b');
  std::string b = std::string(140, 'a') + "c" + std::string(70, 'b');
  EXPECT_EQ(repr_float(difflib::ratio(a, b)), "0.665083135391924");
  EXPECT_EQ(repr_float(difflib::ratio(a, b, false)), "0.9501187648456056");
  EXPECT_EQ(repr_float(difflib::ratio("private Thread currentThread;",
                                      "private volatile Thread currentThread;")),
            "0.8656716417910447");
  EXPECT_EQ(difflib::ratio("", ""), 1.0);
  EXPECT_EQ(repr_float(difflib::ratio(std::vector<std::string>{"a\n", "b\n", "c\n"},
                                      std::vector<std::string>{"a\n", "c\n"})),
            "0.8");
  difflib::SequenceMatcher<char32_t> sm({'a', 'b', 'x', 'c', 'd'}, {'a', 'b', 'c', 'd'});
  std::vector<difflib::MatchBlock> blocks = {{0, 0, 2}, {3, 2, 2}, {5, 4, 0}};
  EXPECT_EQ(sm.get_matching_blocks(), blocks);
  EXPECT_EQ(difflib::get_close_matches("appel", {"ape", "apple", "peach", "puppy"}),
            (std::vector<std::string>{"apple", "ape"}));
}

}  // namespace
}  // namespace pycompat
