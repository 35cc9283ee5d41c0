// The metaprogramming preprocessor: masking, scanners, the evaluation query, token
// replacement, the compile-time check, asterisk lists, keyset tokens and the entry.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lumora/_engine/components/meta/meta.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/registry/session.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/datamodel/features/models.hpp"
#include "lumora/_engine/db/sqlite.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::meta {
namespace {

using pycompat::Value;

// Joins code and message, so one comparison pins both; tests that leave the tail of a message open
// cut the result with substr. Anything that is not a LumoraError passes through.
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const shared::LumoraError& e) {
    return e.code() + ": " + e.message();
  }
  return "no error";
}

// Both maskers overwrite with spaces and keep line feeds, so a position found in the masked text
// is valid in the original. A carriage return inside a comment is blanked like any other
// character: "-- c\r" becomes five spaces.
TEST(MetaMasking, CommentsAndSourceBodiesBecomeBlanksKeepingEveryOffset) {
  struct Case {
    std::string in;
    std::string comments;
    std::string sources;
  } cases[] = {
      {"SELECT 1 -- note\nFROM t", "SELECT 1        \nFROM t", "SELECT 1 -- note\nFROM t"},
      {"a /* x\ny */ b", "a     \n     b", "a /* x\ny */ b"},
      {"/**/ /*/ /* x", "     /*/ /* x", "/**/ /*/ /* x"},
      {"/* a /* b */ c */", "             c */", "/* a /* b */ c */"},
      {"SELECT '--x' FROM t", "SELECT '--x' FROM t", "SELECT '--x' FROM t"},
      {"'a''--' -- b", "'a''--'     ", "'a''--' -- b"},
      {"x\r-- c\r\ny", "x\r     \ny", "x\r-- c\r\ny"},
      {"csv (1) x.CSV(1) (CSV(1)) MYCSV(1) _CSV(1)", "csv (1) x.CSV(1) (CSV(1)) MYCSV(1) _CSV(1)",
       "        x.       (      ) MYCSV(1) _CSV(1)"},
      {"CSV('a)b')", "CSV('a)b')", "       b')"},
      {"CSV(1 CSV(2)", "CSV(1 CSV(2)", "CSV(1       "},
      {"SQL(SELECT CSV(1))", "SQL(SELECT CSV(1))", "                  "},
      {"CSV('a\nb')", "CSV('a\nb')", "      \n   "},
      {"", "", ""},
      // An opener inside a comment is part of it, and an unclosed block comment stays.
      {"a -- x /* y\n*/ b", "a          \n*/ b", "a -- x /* y\n*/ b"},
      {"/* a */ b /* c", "        b /* c", "/* a */ b /* c"},
      {"-- a\n--\n-x--", "    \n  \n-x  ", "-- a\n--\n-x--"},
      {"*/ /* */*/", "*/      */", "*/ /* */*/"},
      // A call inside a call blanked by an earlier name's pass; unclosed calls stay.
      {"JSON(CSV(1)) CSV(2 SQL(3) )", "JSON(CSV(1)) CSV(2 SQL(3) )", "                           "},
      {"f(SQL(x) TSV(y)) CSV((1)", "f(SQL(x) TSV(y)) CSV((1)", "f(             ) CSV((1)"},
      {") CSV(a)) ( JSON((b)", ") CSV(a)) ( JSON((b)", ")       ) ( JSON((b)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blank_sql_comments_outside_quotes(c.in), c.comments) << c.in;
    EXPECT_EQ(blank_unparsed_source_bodies(c.in), c.sources) << c.in;
  }
  // start is the index of the opening bracket and close that of its partner, or -1 when there is
  // none, when start is past the end or when no bracket stands there. Quotes do not shield a
  // bracket: in "(')')" the one at index 2 closes. That is also why CSV('a)b') is blanked only as
  // far as its first ")".
  struct Paren {
    std::string text;
    std::int64_t start, close;
  } parens[] = {{"f(a(b)c)", 1, 7}, {"f(a", 1, -1},  {"abc", 0, -1},
                {"()", 2, -1},      {"(')')", 0, 2}, {"", 0, -1}};
  for (const Paren& p : parens)
    EXPECT_EQ(find_matching_parentheses(p.text, p.start), p.close) << p.text;
}

// The blocks are those of the plain pattern (?<!\w)CONST\s+(.+?)(?=\s*(?:;|SELECT|WITH)), found in
// linear time: that pattern looks ahead through a run of blanks from every blank of it, and
// a blanked source body of 100 KB took seconds.
TEST(MetaScanners, ConstBlocksAreThoseOfThePlainPatternInLinearTime) {
  namespace re = pycompat::re;
  // The lookbehind keeps names that end in CONST from starting a block, and the lazy group stops
  // at the first terminator, which the lookahead leaves outside the match.
  const re::PatternPtr plain =
      re::compile(R"((?<!\w)CONST\s+(.+?)(?=\s*(?:;|SELECT|WITH)))", re::IGNORECASE | re::DOTALL);
  // The slow but simple model that the scanner is compared with. It masks comments first and
  // source bodies second, then runs the pattern; as masking keeps offsets, the spans it yields are
  // positions in the unmasked text.
  auto reference = [&](const std::string& text) {
    const std::string scan = blank_unparsed_source_bodies(blank_sql_comments_outside_quotes(text));
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
    for (const re::Match& m : plain->finditer(scan)) {
      std::size_t end = m.byte_span().second;
      // The match ends before the blanks and the separator. In "CONST A := 1 ; SELECT A" it ends
      // at 12, the walk reaches the ";" at 13, and the block's end becomes 14. Before SELECT or
      // WITH the end stays where the match left it.
      std::size_t after = end;
      while (after < scan.size() && std::isspace(static_cast<unsigned char>(scan[after]))) ++after;
      if (after < scan.size() && scan[after] == ';') end = after + 1;
      // The group can hold nothing but a blank: in "CONST  SELECT 1" the \s+ gives back one of the
      // two spaces so that the group has a character. Stripping then leaves an empty content,
      // which the scanner has to report too.
      out.emplace_back(m.byte_span().first, end, std::string(pycompat::strip(m.group_text(1))));
    }
    return out;
  };
  // Inputs on which backtracking, missing terminators, repeated CONST words, blanks outside ASCII
  // and letter case could set a hand-written scanner apart from the pattern.
  const std::string texts[] = {
      "CONST  SELECT 1",
      "CONST \t ;",
      "CONST   WITH x",
      "CONST ;",
      "CONST A;SELECT",
      "CONST A := 1 /* c */; SELECT 1",
      "CONST A := 'x SELECT y' SELECT 1",
      "CONST a := 1\n\n  select 1; CONST b := 2 WITH",
      "CONST CONST SELECT SELECT",
      "CONST A := 1 CONST B := 2;",
      "CONST\u00a0A := 1\u2003SELECT 1",
      "CONST A := f(CSV( x , y )) ;",
      "const x :=  SeLeCt",
      "CONST x",
      "SELECT EVAL_CONST (1 AS BIGINT) AS x; CONST A := 1; SELECT A",
      "CONST ",
      "CONST A := 1 ; CONST B",
      "CONST x CONST y ; CONST z",
      "SELECT 1 CONST a",
      "CONST a SELECT CONST b",
      "CONST SELECT",
      "CONST A := 1 \u017fELECT 1 CONST B",
      // Texts that the search passes over without blanking: no CONST in any letter case,
      // or one whose letters only a case-blind match of a character outside ASCII gives.
      "SELECT 1",
      "CONS T := 1; SELECT 1",
      "cOnSt A := 1; SELECT 1",
      "CON\u017fT A := 1; SELECT 1",
      "x := 'CONST'",
  };
  for (const std::string& text : texts) {
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> got;
    for (const ConstBlockSpan& s : extract_const_blocks(text))
      got.emplace_back(s.start_pos, s.end_pos, s.content);
    EXPECT_EQ(got, reference(text)) << text;
  }
  // Once masked, the CSV call is a run of over 400,000 blanks between ":=" and ";", the shape that
  // makes the lookahead costly. The content is therefore just "A :=", with the call and the blanks
  // stripped.
  const std::string long_body =
      "CONST A := CSV ( id , '" + std::string(400000, 'a') + "' ) ; SELECT A";
  // A steady clock does not jump when the system time is set, so the measured span is real elapsed
  // time.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ConstBlockSpan> blocks = extract_const_blocks(long_body);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(blocks.size(), 1U);
  EXPECT_EQ(blocks[0].content, "A :=");
  // A wide bound: it is meant to tell linear from quadratic growth, not to measure speed, so a
  // slow machine should still pass.
  EXPECT_LT(seconds, 5.0);
}

// Texts of the size limit whose masking or CONST search once cost the square of the text:
// each comment or call blanked a copy of the whole text, each unclosed call searched the
// rest of it for its closing bracket, and each CONST with no ";", SELECT or WITH after it
// read the rest of the text.
TEST(MetaScanners, MaskingAndConstSearchOfLargeTextsEndInBoundedTime) {
  // Adds whole pieces until the text has at least the given number of bytes, so it may run over by
  // part of a piece. The piece must not be empty, or the loop would not end.
  auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += piece;
    return text;
  };
  // 4 << 20 is 4,194,304 bytes.
  constexpr std::size_t kBytes = 4 << 20;
  struct Case {
    const char* name;
    std::string text;
    // The expected number of blocks shows that a fast answer is also the right one. The rows with
    // 0 have either no CONST or no terminator; in the last row the leading block has its ";" and
    // the CONST words after it have none.
    std::size_t blocks;
  } cases[] = {
      {"block comments", repeat("/* c */\n", kBytes) + "CONST A := 1; SELECT A", 1},
      {"line comments", repeat("-- c\n", kBytes) + "CONST A := 1; SELECT A", 1},
      {"source bodies", "CONST A := " + repeat("CSV(a) ", kBytes) + "; SELECT A", 1},
      {"unclosed source bodies", repeat("CSV(", kBytes), 0},
      {"bare constants", repeat("CONST ", kBytes), 0},
      {"bare constants after a block", "CONST A := 1; " + repeat("CONST ", kBytes), 1},
  };
  for (const Case& c : cases) {
    // The texts are built before this point, so the span covers the scan and not the repeated
    // appends.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(extract_const_blocks(c.text).size(), c.blocks) << c.name;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << c.name;
  }
}

// Spans are half open: the end is one past the last character, and it takes in the ";" where there
// is one. "CONST A := 1; SELECT A" gives 0 to 13.
TEST(MetaScanners, ConstBlocksAndAtTokensWithTheirSpans) {
  // Terminators are found without regard to quotes or word ends: in 'without' the letters "with"
  // end the block at 12, just after the opening quote. A block with no terminator is not reported.
  // A masked comment stays in the content as blanks, which keeps the content as long as its span.
  struct Block {
    std::string text;
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> blocks;
  } blocks[] = {
      {"CONST A := 1; SELECT A", {{0, 13, "A := 1"}}},
      {"CONST A := 1 ; SELECT A", {{0, 14, "A := 1"}}},  // the separator past blanks too
      {"CONST A := 1 SELECT A", {{0, 12, "A := 1"}}},
      {"const a := 1 with x", {{0, 12, "a := 1"}}},
      {"CONST A := 1", {}},
      {"CONST w := 'without'; SELECT 1", {{0, 12, "w := '"}}},
      // A name that ends in CONST starts no block: EVAL_CONST written with a blank before its
      // parenthesis was cut out up to the ";" and the rest read as a feature EVAL_.
      {"MYCONST x := 1; SELECT 1", {}},
      {"SELECT EVAL_CONST (1 AS BIGINT) AS x\n;", {}},
      {"SELECT X.CONST A := 1;", {{9, 22, "A := 1"}}},
      {"-- CONST A := 1;\nSELECT 1", {}},
      {"SELECT * FROM CSV('CONST A := 1;') ; SELECT 1", {}},
      {"CONST A := 1 /* c */, B := 2; SELECT 1", {{0, 29, "A := 1        , B := 2"}}},
      // Comment markers inside quoted text are that text's own.
      {"CONST S := 'a /* b */ c -- d' -- e\n; SELECT 1", {{0, 36, "S := 'a /* b */ c -- d'"}}},
      {"CONST \"x--y\" := 1, `/*` := '*/'; SELECT 1", {{0, 32, "\"x--y\" := 1, `/*` := '*/'"}}},
      {"CONST S := 'it''s -- x' SELECT 1", {{0, 23, "S := 'it''s -- x'"}}},
      {"-- it's\nCONST A := 1; SELECT 1", {{8, 21, "A := 1"}}},
  };
  for (const Block& b : blocks) {
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> got;
    for (const ConstBlockSpan& s : extract_const_blocks(b.text))
      got.emplace_back(s.start_pos, s.end_pos, s.content);
    EXPECT_EQ(got, b.blocks) << b.text;
  }
  // The fields of a token are its start, the position after its closing bracket, the raw argument
  // with its blanks, and the mode in lower case. The name must be all lower or all upper case, so
  // @Eval_As_Text is passed over, as is a call that is not closed.
  struct Token {
    std::string text;
    std::vector<std::tuple<std::size_t, std::size_t, std::string, std::string>> tokens;
  } tokens[] = {
      {"@eval_as_literal( a + 1 )", {{0, 25, " a + 1 ", "eval_as_literal"}}},
      {"@EVAL_AS_TEXT (x)", {{0, 17, "x", "eval_as_text"}}},
      {"@Eval_As_Text(x)", {}},
      {"@eval_as_text()", {{0, 15, "", "eval_as_text"}}},
      {"@eval_as_text(1 + (2", {}},
      {"@eval_as_text(')')", {{0, 16, "'", "eval_as_text"}}},
      {"@eval_as_text(@eval_as_literal(1))",
       {{0, 34, "@eval_as_literal(1)", "eval_as_text"}, {14, 33, "1", "eval_as_literal"}}},
  };
  // In the nested row the outer token comes first, 0 to 34, and the inner one at 14 to 33 is
  // reported as a token of its own.
  for (const Token& t : tokens) {
    std::vector<std::tuple<std::size_t, std::size_t, std::string, std::string>> got;
    for (const AtTokenSpan& s : extract_at_tokens(t.text))
      got.emplace_back(s.start_pos, s.end_pos, s.content, s.mode);
    EXPECT_EQ(got, t.tokens) << t.text;
  }
}

// Each token nests an evaluation per token in its argument: a nest is read in one pass and
// refused past 16 levels; tokens side by side are no nest.
TEST(MetaScanners, TokenNestsAreBounded) {
  // Wraps S in the given number of literal tokens: nest(2) is "SELECT
  // @eval_as_literal(@eval_as_literal(S)) AS a".
  const auto nest = [](int depth) {
    return std::string("SELECT ") +
           [&] {
             std::string t;
             for (int i = 0; i < depth; ++i) t += "@eval_as_literal(";
             return t;
           }() +
           "S" + std::string(depth, ')') + " AS a";
  };
  // The limit is inclusive: 16 levels are read, and all 16 tokens come back.
  EXPECT_EQ(extract_at_tokens(nest(16)).size(), 16u);
  std::string side_by_side;
  // Forty tokens exceed 16 in number but not in depth, so a limit that counted tokens would fail
  // here.
  for (int i = 0; i < 40; ++i) side_by_side += "@eval_as_text(S), ";
  EXPECT_EQ(extract_at_tokens(side_by_side).size(), 40u);
  // 17 is the first depth refused; 3000 shows that a far deeper nest ends in the same error.
  for (const int depth : {17, 3000}) {
    try {
      extract_at_tokens(nest(depth));
      // ADD_FAILURE notes the failure and goes on, so the second depth is still tried.
      ADD_FAILURE() << depth << " levels were read";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), "META-EVAL-NESTED-TOO-DEEP");
    }
  }
}

// The function cuts the CONST blocks out of the text and builds one query that evaluates the
// constants together with the arguments of the tokens.
TEST(MetaConstQuery, TheWorkedExampleAndTheTidyingRules) {
  // A is already a constant, so its token stays as it is and only A_TYPE is added. B * 2 is an
  // expression: it gets a generated name, which replaces it in the token, and a type definition
  // that repeats the expression.
  const ConstQuery q = process_const_blocks_and_tokens(
      "CONST A := 1, B := A + 1;\nSELECT @eval_as_text(A) AS a, @eval_as_literal(B * 2) AS b");
  EXPECT_EQ(q.processed_text,
            "SELECT @eval_as_text(A) AS a, @eval_as_literal(UNNAMED_J7DUNN76) AS b");
  EXPECT_EQ(q.query,
            "WITH A := 1, B := A + 1, A_TYPE := TYPEOF(A), UNNAMED_J7DUNN76 := B * 2, "
            "UNNAMED_J7DUNN76_TYPE := TYPEOF(B * 2) SELECT A, B, A_TYPE, UNNAMED_J7DUNN76_TYPE, "
            "UNNAMED_J7DUNN76");
  // The order matters to the comparison: constants first, then the types and generated names, with
  // the type of a generated name before the name itself.
  EXPECT_EQ(
      q.select_variables,
      (std::vector<std::string>{"A", "B", "A_TYPE", "UNNAMED_J7DUNN76_TYPE", "UNNAMED_J7DUNN76"}));
  // Expressions that were given a name are listed with their source text; the plain constant A is
  // not among them.
  ASSERT_EQ(q.eval_as_constant_sources.size(), 1u);
  EXPECT_EQ(q.eval_as_constant_sources[0],
            (std::pair<std::string, std::string>{"UNNAMED_J7DUNN76", "B * 2"}));

  // An empty query means that there is nothing to evaluate. "CONST x;" has no ":=" and so defines
  // nothing, yet its block is still cut out. A trailing comma adds no definition, and the commas
  // in ARRAY[1, 2] do not split one. In the last row A stands in two tokens and its type is still
  // defined once.
  struct Case {
    std::string text, processed, query;
  } cases[] = {
      {"SELECT 1\n\n\n  FROM t  ", "SELECT 1\n  FROM t", ""},
      {"CONST x; SELECT 1", "SELECT 1", ""},
      {"CONST A := 1, B := 2,; SELECT 1", "SELECT 1", "WITH A := 1, B := 2 SELECT A, B"},
      {"CONST L := ARRAY[1, 2], M := 3; SELECT 1", "SELECT 1",
       "WITH L := ARRAY[1, 2], M := 3 SELECT L, M"},
      // Definitions split on the language's tokens: quoted text and calls stay whole, and
      // the blanks of quoted text are kept.
      {"CONST S := 'a,  b := c', R := ROUND(2.5, 0); SELECT 1", "SELECT 1",
       "WITH S := 'a,  b := c', R := ROUND(2.5, 0) SELECT S, R"},
      {"CONST \"X, Y := 1\" := 2,\n   Z\t:=  `p, q := r`; SELECT 1", "SELECT 1",
       "WITH \"X, Y := 1\" := 2, Z := `p, q := r` SELECT \"X, Y := 1\", Z"},
      {"CONST T := 'it''s, := x'; SELECT 1", "SELECT 1", "WITH T := 'it''s, := x' SELECT T"},
      // The separator after blanks goes with its block: left behind, it stood before the
      // statement, which then failed to parse.
      {"CONST A := 1 ; SELECT @eval_as_literal(A)", "SELECT @eval_as_literal(A)",
       "WITH A := 1, A_TYPE := TYPEOF(A) SELECT A, A_TYPE"},
      {"CONST A := 1;\n  \n\nSELECT @eval_as_literal(A) + @eval_as_text(A)",
       "SELECT @eval_as_literal(A) + @eval_as_text(A)",
       "WITH A := 1, A_TYPE := TYPEOF(A) SELECT A, A_TYPE"},
  };
  for (const Case& c : cases) {
    const ConstQuery got = process_const_blocks_and_tokens(c.text);
    EXPECT_EQ(got.processed_text, c.processed) << c.text;
    EXPECT_EQ(got.query, c.query) << c.text;
  }
  // Blank lines are joined as the pattern joins them; a text in which no line feed is
  // followed by blanks and another one is passed over.
  const pycompat::re::PatternPtr blank_lines = pycompat::re::compile(R"(\n\s*\n)");
  for (const std::string text :
       {"a\nb", "a\n x\n b\n", "a\n\nb", "a\n \t\nb", "a\r\n\r\nb", "a\n\x1c\x1f\nb", "a\n\x1b\nb",
        "a\n\u00a0\nb", "a\n\u3000 \nb", "a\n\u00e9\nb", "\n", "a\n  "}) {
    EXPECT_EQ(process_const_blocks_and_tokens(text).processed_text,
              std::string(pycompat::strip(blank_lines->sub("\n", text))))
        << text;
  }
  // One expression in three tokens: one pair of definitions, three rewritten tokens.
  const ConstQuery same = process_const_blocks_and_tokens(
      "SELECT @eval_as_literal(1 + 1), @eval_as_text(1 + 1), @eval_as_literal(1 + 1)");
  // Two variables for three tokens: the generated name and its type. Tokens with the same argument
  // share them, whatever their mode.
  EXPECT_EQ(same.select_variables.size(), 2u);
  EXPECT_EQ(same.eval_as_constant_sources.size(), 1u);
  EXPECT_NE(same.processed_text.find("@eval_as_text(UNNAMED_"), std::string::npos);
  // Expressions are taken as written, so a difference in blanks alone gives another query.
  EXPECT_NE(process_const_blocks_and_tokens("SELECT @eval_as_literal(1+1)").query,
            process_const_blocks_and_tokens("SELECT @eval_as_literal(1 + 1)").query);
}

// An evaluation result pairs NAME with NAME_TYPE. T is left without a type on purpose, and the
// type of L is in lower case to show that VARCHAR is compared exactly.
TEST(MetaReplacement, ValuesReplaceTokensAndEveryFailureHasItsCode) {
  const Value results = Value::dict({{"N", "x + 1"},
                                     {"N_TYPE", "VARCHAR"},
                                     {"I", 3},
                                     {"I_TYPE", "BIGINT"},
                                     {"L", "low"},
                                     {"L_TYPE", "varchar"},
                                     {"U", "q'uote"},
                                     {"U_TYPE", "VARCHAR"},
                                     {"T", "t"}});
  // @eval_as_text puts the value in as bare SQL text: no quotes are added, and the quote inside
  // q'uote is not doubled. Blanks around the argument do not matter to the lookup.
  EXPECT_EQ(replace_at_tokens_with_results("SELECT @EVAL_AS_TEXT( N ) AS a, @eval_as_text(U) AS b",
                                           results),
            "SELECT x + 1 AS a, q'uote AS b");
  EXPECT_EQ(replace_at_tokens_with_results("SELECT @eval_as_literal(I)", results), "SELECT 3");
  EXPECT_EQ(replace_at_tokens_with_results("no tokens", results), "no tokens");
  // The value is looked up before its type: X has neither and is reported as undefined, while T
  // has a value and fails for the missing type. Messages quote the token as written, with its
  // inner blanks.
  struct Failure {
    std::string text, error;
  } failures[] = {
      {"@eval_as_text(I)",
       "META-EVAL-AS-TEXT-NOT-VARCHAR: @eval_as_text(I) error: 3 is BIGINT, not VARCHAR"},
      {"@eval_as_text(L)",
       "META-EVAL-AS-TEXT-NOT-VARCHAR: @eval_as_text(L) error: low is varchar, not VARCHAR"},
      {"@eval_as_text(X)", "META-UNDEFINED-CONSTANT: Undefined constant: X"},
      {"@eval_as_text(T)",
       "META-EVAL-AS-TEXT-MISSING-TYPE: Type information for T not found in evaluation results for "
       "@eval_as_text(T)"},
      {"@eval_as_literal( T )",
       "META-EVAL-AS-LITERAL-MISSING-TYPE: Type information for T not found in evaluation results "
       "for "
       "@eval_as_literal( T )"},
      // The token that starts last fails first.
      {"@eval_as_text(X) @eval_as_text(Y)", "META-UNDEFINED-CONSTANT: Undefined constant: Y"},
  };
  for (const Failure& f : failures)
    EXPECT_EQ(code_of([&] { replace_at_tokens_with_results(f.text, results); }), f.error) << f.text;
  // Called on its own, because no token text in this test leads to an unknown mode.
  EXPECT_EQ(code_of([] { raise_meta_invalid_at_token_mode("x"); }),
            "META-INVALID-TOKEN-MODE: Unknown @ token mode: x");
}

// The rule applies to @eval_as_text within CSV, TSV, JSON or SQL content; in a plain select list B
// + C passes with no constants at all.
TEST(MetaCompileTimeCheck, EvalAsTextInsideAnInlineSourceUsesOnlyConstants) {
  // The tokens are extracted from the very text that is checked, so their spans fit it. The list
  // holds the names bound by CONST.
  auto check = [](const std::string& text, const std::vector<std::string>& consts) {
    return code_of(
        [&] { raise_if_eval_as_text_uses_non_const(text, extract_at_tokens(text), consts); });
  };
  // Names are compared without regard to case: limit is covered by Limit.
  EXPECT_EQ(check("X := CSV(@eval_as_text(limit))", {"Limit"}), "no error");
  EXPECT_EQ(check("SELECT @eval_as_text(B + C)", {}), "no error");
  EXPECT_EQ(check("X := READ_CSV(@eval_as_text(A || 'x, y'))", {"A"}), "no error");
  // CAST, AS and DATE are not taken for names that need a constant, and neither are the letters in
  // 1.5e3 and 0x1F below.
  EXPECT_EQ(check("X := CSV(@eval_as_text(CAST(A AS DATE)))", {"A"}), "no error");
  EXPECT_EQ(check("X := CSV(f(1), @eval_as_text(B))", {}), "no error");
  EXPECT_EQ(check("X := JSON(@eval_as_text(1.5e3 + 0x1F))", {}), "no error");
  // The feature name is the one before ":=", in upper case, and it is found although the CSV call
  // sits inside another call.
  EXPECT_EQ(check("orders_map := INLINE_COLUMNS(CSV(@eval_as_text(X)))", {}),
            "EVALUATION-KIND-NOT-COMPILE-TIME: @eval_as_text() / CSV source content must be a "
            "compile-time "
            "constant when defining feature ORDERS_MAP. Bind X via CONST, or inline the CSV text "
            "literal.");
  // A is a constant here, so it is UPPER that fails the check; TRUE on the next line is reported
  // by name in the same way.
  EXPECT_EQ(check("csv (@eval_as_text(UPPER(A)))", {"A"}).substr(0, 32),
            "EVALUATION-KIND-NOT-COMPILE-TIME");
  EXPECT_NE(check("csv (@eval_as_text(TRUE))", {}).find("Bind TRUE via CONST"), std::string::npos);
  // Without a ":=" the message names no feature, and of B and C the first one is reported.
  EXPECT_NE(check("CSV(@eval_as_text(B + C))", {}).find("feature. Bind B via"), std::string::npos);
  // The 800 blanks put the opener far from the token, and the token is then not treated as source
  // content.
  EXPECT_EQ(check("CSV(" + std::string(800, ' ') + "@eval_as_text(B))", {}), "no error");
}

TEST(MetaAsterisk, PatternsOutsideQuotesAreExpandedByTheTransform) {
  std::vector<std::string> seen;
  auto transform = [&seen](std::string_view content) {
    seen.emplace_back(content);
    return std::string("F1, F2");
  };
  // The "(" must follow the "*" directly: "* (FEATURES)" stays. Single-quoted and backquoted text
  // is left alone, while a pattern in double quotes is expanded. The first ")" ends the pattern
  // even inside quotes, hence the argument FEATURES LIKE ' with its open quote. A pattern that is
  // not closed stays as it is.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SELECT *(FEATURES) FROM x", "SELECT F1, F2 FROM x"},
      {"SELECT * FROM t, COUNT(*), * (FEATURES)", "SELECT * FROM t, COUNT(*), * (FEATURES)"},
      // After an operand a "*" multiplies; after a select-item opener it lists features.
      {"2*(3 + 4)", "2*(3 + 4)"},
      {"SELECT A *(B), f(x)*(y), 'q'*(z), \"N\"*(w), a[1]*(2)",
       "SELECT A *(B), f(x)*(y), 'q'*(z), \"N\"*(w), a[1]*(2)"},
      {"SELECT DISTINCT *(FEATURES), x + *(FEATURES) WITH *(FEATURES)",
       "SELECT DISTINCT F1, F2, x + F1, F2 WITH F1, F2"},
      {"'*(x)' `*(x)` 'it''s *(x)' \"*(x)\"", "'*(x)' `*(x)` 'it''s *(x)' \"F1, F2\""},
      {"*(FEATURES LIKE ')')", "F1, F2')"},
      {"*(a", "*(a"},
      // The body of a CSV, TSV, JSON or SQL call is data.
      {"SELECT *(F), K FOR K := BIND_COLUMNS(k FROM CSV(k\n2 /*()))",
       "SELECT F1, F2, K FOR K := BIND_COLUMNS(k FROM CSV(k\n2 /*()))"},
      // Comments are text, also the "*" that opens one; a "/*" that nothing closes and a
      // comment opener inside quotes open no comment.
      {"SELECT 1 /* *(x) */ AS a, 2 /*(3) */ AS b -- *(y)\n, *(G)",
       "SELECT 1 /* *(x) */ AS a, 2 /*(3) */ AS b -- *(y)\n, F1, F2"},
      {"SELECT \"a--b\", '/*', *(H) /* *(z)", "SELECT \"a--b\", '/*', F1, F2 /* F1, F2"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_asterisk_pattern(c.in, transform), c.out) << c.in;
  // Checked after the loop, since the list fills across the rows in their order. Its ten entries
  // also prove that the multiplications, comments and source bodies did not reach the transform.
  EXPECT_EQ(seen, (std::vector<std::string>{"FEATURES", "FEATURES", "FEATURES", "FEATURES", "x",
                                            "FEATURES LIKE '", "F", "G", "H", "z"}));
}

// A listing runs under the USE statements of the request, wherever they stand, and under no
// other statement: a ";" or a USE inside a quoted text or name ends or starts none.
TEST(MetaAsterisk, ListingsRunUnderTheUseStatementsOfTheRequest) {
  // Each statement found is returned with its inner blanks and letter case as written, followed by
  // ";" and a line feed, also when the text ends without a separator, as with USE lu.d. USED is
  // another word, and a bare USE names nothing, so neither counts.
  const struct {
    const char* text;
    const char* uses;
  } cases[] = {
      {"USE lu.a AS _n; SELECT *(FEATURES IN _n)", "USE lu.a AS _n;\n"},
      {"CREATE FEATURES AS SELECT x := 'a;use lu.b'; use\tlu.c;\n SELECT *(FEATURES); USE lu.d",
       "use\tlu.c;\nUSE lu.d;\n"},
      {"SELECT \"a;USE x\" := 1, `b;USE y`; USED := 2; USE;", ""},
      // A USE that runs on past a missing ";" into a listing is none: put before the listing,
      // it listed itself again without end.
      {"USE lu.c AS _n SELECT *(FEATURES IN _n)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(use_statements_of(c.text), c.uses) << c.text;
}

// The two answers are independent: a text whose sole token is @eval_as_text has no metaprogramming
// by the first predicate, so a caller that cares about both must ask both.
TEST(MetaDetection, ThePredicatesLookAtTheCleanedOrTheRawText) {
  // The first predicate sees the cleaned text, where unquoted words are in upper case and comments
  // are gone: const counts as a keyword, 'const' does not, and 'CONST' does. The second reads the
  // raw text, so a token in a comment counts, but the name needs its opening bracket.
  struct Case {
    std::string text;
    bool has_meta, has_eval_as_text;
  } cases[] = {
      {"SELECT 1", false, false},
      {"const a := 1; select a", true, false},
      {"SELECT CONSTANT_X, MY_CONST", false, false},
      {"SELECT T.CONST", true, false},
      {"SELECT 'const' -- const", false, false},
      {"SELECT 'CONST'", true, false},
      {"SELECT * FROM CSV('CONST')", false, false},
      {"SELECT @Eval_As_Literal (1)", true, false},
      {"SELECT @bind_keyset(ALL, ORDERS)", true, false},
      {"SELECT @eval_as_text('x')", false, true},
      {"SELECT 1 -- @eval_as_text(", false, true},
      {"SELECT @eval_as_text", false, false},
      {"SELECT @EVAL_AS_TEXT (1)", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_has_metaprogramming(c.text), c.has_meta) << c.text;
    EXPECT_EQ(query_contains_eval_as_text(c.text), c.has_eval_as_text) << c.text;
  }
}

TEST(MetaKeyset, ArgumentsPlaceholdersAndTheReplacementText) {
  // Commas inside brackets do not split, but commas inside quotes do: 'a,b' becomes two arguments.
  // An empty argument in the middle is kept.
  EXPECT_EQ(parse_bind_keyset_args("ALL, DATE_ADD(d, 1), 'a,b'"),
            (std::vector<std::string>{"ALL", "DATE_ADD(d, 1)", "'a", "b'"}));
  EXPECT_EQ(parse_bind_keyset_args("ALL,,ORDERS"), (std::vector<std::string>{"ALL", "", "ORDERS"}));
  // A comma at the very end adds nothing, while a comma followed by a blank adds an empty
  // argument.
  EXPECT_EQ(parse_bind_keyset_args("A, B,"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(parse_bind_keyset_args("A, B, "), (std::vector<std::string>{"A", "B", ""}));
  // The quotes around the name and the entity are dropped, and what follows them goes to
  // extra_args. The second token is skipped for its mixed case and the third because it is not
  // closed.
  const std::vector<BindKeysetToken> tokens = extract_bind_keyset_tokens(
      "x @bind_keyset('ALL', \"ORDERS\", $a) @Bind_Keyset(A, B) @BIND_KEYSET\n(A, B");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].keyset_name, "ALL");
  EXPECT_EQ(tokens[0].entity_name, "ORDERS");
  EXPECT_EQ(tokens[0].extra_args, std::vector<std::string>{"$a"});
  EXPECT_EQ(code_of([] { extract_bind_keyset_tokens("@bind_keyset(ALL)"); }),
            "META-BIND-KEYSET-INVALID-FORMAT: @bind_keyset expects at least 2 arguments (name, "
            "entity), got: ALL");
  // The number of tables picks the form: none gives no FOR part, one gives FOR TABLE, several give
  // FOR TABLES with a list. The keyset name becomes a string literal, so its quote is doubled.
  EXPECT_EQ(bind_sql_or_replacement_from_keysets(
                {{"q1", {"orders"}}, {"q2", {}}, {"q3", {"a", "b"}}}, "O'Brien"),
            "BIND_SQL_OR(QUERY (q1) FOR TABLE orders, QUERY (q2), QUERY (q3) FOR TABLES (a, b), "
            "FOR KEYSET "
            "'O''Brien')");

  // Ten values are needed to tell $10 from $1 followed by a zero.
  std::vector<Value> ten;
  for (int i = 1; i <= 10; ++i) ten.emplace_back(i);
  EXPECT_EQ(substitute_placeholders("$1 $10 $1", ten, "K", "E"), "1 10 1");
  EXPECT_EQ(substitute_placeholders("none", {}, "K", "E"), "none");
  // A timestamp value is cut to its date, so 12:30:00 is lost, and the quote in it's goes in
  // without being doubled.
  EXPECT_EQ(substitute_placeholders("DATE '$1' $2", {Value("2024-03-01 12:30:00"), Value("it's")},
                                    "K", "E"),
            "DATE '2024-03-01' it's");
  EXPECT_EQ(code_of([] { substitute_placeholders("$00", {}, "K", "E"); }),
            "META-BIND-KEYSET-INVALID-PLACEHOLDER: Invalid placeholder $00 in keyset 'K': "
            "placeholder indices start at 1");
  // The index in the message counts the name and the entity as well: $3 is argument 3 + 2 = 5, and
  // two values make 2 + 2 = 4 provided.
  EXPECT_EQ(code_of([] {
              substitute_placeholders("$3", {Value(1), Value(2)}, "K", "E");
            }),
            "META-BIND-KEYSET-MISSING-ARG: Placeholder $3 in keyset 'K' (entity: 'E') requires "
            "argument 5 in "
            "@bind_keyset, but only 4 arguments provided");
  // With no evaluation results there are no values and no error; with results that lack the
  // argument, as in the next check, it is an error.
  EXPECT_TRUE(get_bind_keyset_arg_values({"x"}, Value()).empty());
  EXPECT_EQ(code_of([] {
              get_bind_keyset_arg_values({" x "}, Value::dict({{"Y", 1}}));
            }).substr(0, 66),
            "META-BIND-KEYSET-ARG-NOT-EVALUATED: @bind_keyset argument ' x ' wa");
}

// KEYSET rows in a real SQLite registry, read through the request's registry session.
TEST(MetaKeyset, TokensExpandOverTheRegistrysKeysets) {
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("meta_keyset_" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  db::SQLite connection = db::SQLite::open(path.string());
  connection.exec_script(datamodel::registry_schema_sql());
  // K1 matches in spite of its lower-case name and the prefix in shop.Orders. K2 does not, as
  // shop_orders is a different entity. The query of K3 is an identifier that is resolved through
  // unnamed_dependencies to SELECT 3. The doubled quotes are SQL escapes: the stored query reads d
  // = '$1'.
  connection.exec_script(
      "INSERT INTO features (id, name, function, params, status, unnamed_dependencies) VALUES "
      "('1', 'K1', 'KEYSET', '{\"name\": {\"kind\": \"LITERAL\", \"value\": \"all\"}, \"entity\": "
      "{\"kind\": \"LITERAL\", \"value\": \"shop.Orders\"}, \"query\": {\"kind\": \"LITERAL\", "
      "\"value\": "
      "\"SELECT id FROM o WHERE d = ''$1''\"}, \"tables\": {\"kind\": \"ARRAY\", \"value\": "
      "[{\"kind\": "
      "\"LITERAL\", \"value\": \"''orders''\"}]}}', 'ACTIVE', NULL),"
      "('2', 'K2', 'KEYSET', '{\"name\": {\"kind\": \"LITERAL\", \"value\": \"ALL\"}, \"entity\": "
      "{\"kind\": \"LITERAL\", \"value\": \"shop_orders\"}, \"query\": {\"kind\": \"LITERAL\", "
      "\"value\": "
      "\"SELECT 2\"}}', 'ACTIVE', NULL),"
      "('3', 'K3', 'KEYSET', '{\"name\": {\"kind\": \"LITERAL\", \"value\": \"ALL\"}, \"entity\": "
      "{\"kind\": \"LITERAL\", \"value\": \"ORDERS\"}, \"query\": {\"kind\": \"IDENTIFIER\", "
      "\"value\": \"U\"}}',"
      " 'ACTIVE', '{\"U\": {\"function\": \"CONST\", \"value\": {\"value\": \"SELECT 3\"}}}')");
  shared::reset_context_vars();
  // Asked before a session is in scope, the lookup must fail with its own code and not fall back
  // on another source.
  EXPECT_EQ(code_of([] { lookup_all_keysets_from_registry("ALL", "ORDERS"); }).substr(0, 23),
            "NO-REGISTRY-SQL-SESSION");
  {
    // The connection is moved into the session, so the local variable must not be used from here
    // on. The scope ends with this block, before the file is removed.
    shared::RegistrySqlSessionScope scope(
        std::make_shared<registry::RegistrySqlSession>(std::move(connection)));
    // An argument's value is stored under a prefix plus the hash of the argument's text, so the
    // key must be made from DAY exactly as the token has it.
    const Value store = Value::dict(
        {{Value("BIND_KEYSET_ARG_" + shared::alphanum_hash("DAY")), Value("2024-01-02")}});
    // The argument's value takes the place of $1 in K1. The table name is stored with quotes
    // around it and comes out without them.
    EXPECT_EQ(replace_bind_keyset_tokens("SELECT X FOR X := @bind_keyset(ALL, orders, DAY)", store),
              "SELECT X FOR X := BIND_SQL_OR(QUERY (SELECT id FROM o WHERE d = '2024-01-02') FOR "
              "TABLE orders, "
              "QUERY (SELECT 3), FOR KEYSET 'ALL')");
    EXPECT_EQ(code_of([] { lookup_all_keysets_from_registry("NONE", "ORDERS"); }),
              "META-BIND-KEYSET-NOT-FOUND: No keyset found with name='NONE' and entity='ORDERS' in "
              "the registry.");
  }
  std::filesystem::remove(path);
}

// Whole requests: the CONST blocks and tokens are evaluated by a nested compilation and
// the request compiles with the values in place.
class MetaRequests : public ::testing::Test {
 protected:
  // The hooks have to be in place before a request compiles; run() does not install them itself.
  void SetUp() override { translator::install_feature_model_hooks(); }
  // Each run starts from a fresh context with a user set, so requests in one test do not see each
  // other's state. The fields of QueryArgs that are not named keep their defaults.
  static Value run(const std::string& query, const std::string& debug = "off") {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    return orchestrator::query_lu_helper(
        orchestrator::QueryArgs{.query = query,
                                .language = shared::LanguageEnum::DUCKDB,
                                .emitter = shared::SqlEmitter::JINJA,
                                .debug = debug,
                                .reference = "default"});
  }
};

TEST_F(MetaRequests, TheTraceRecordsEachStepOfTheEntry) {
  // A * 3 with A = 2 puts 6 into the text. The trace lists A alone under const_values, without the
  // generated name of the expression or its type.
  const Value response = run("CONST A := 2; SELECT @eval_as_literal(A * 3) AS x", "trace");
  const Value& ns = *testing_support::default_answer(response);
  const Value* trace = ns.as_dict().find("query_meta_transformation");
  // ASSERT stops the test here, since the next line reads through the pointer.
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->as_dict().find("query_after_const")->as_str(), "SELECT 6 AS X");
  EXPECT_EQ(*trace->as_dict().find("const_values"), Value::dict({{"A", 2}}));
  const Value* debug = ns.as_dict().find("metaprogramming_debug");
  ASSERT_NE(debug, nullptr);
  // The end of 13 takes in the ";" of "CONST A := 2;", which the content leaves out.
  EXPECT_EQ(debug->as_dict().find("const_blocks_found")->repr(),
            "[{'start': 0, 'end': 13, 'content': 'A := 2'}]");
}

// The entry tells when its text cleans to itself (the parse then takes it as its cleaned
// text): only where the cleaning's one-pass road made it and no later step changed it.
TEST_F(MetaRequests, TheTextIsToldCleanOnlyWhereCleaningItAgainKeepsIt) {
  // Each flag is the answer expected for that text: a line comment or outer blanks do not prevent
  // a true, while redundant brackets or a replaced token do.
  const std::pair<std::string, bool> cases[] = {
      {"select a as x -- note\n", true},
      {"  SELECT 'é' AS x, CSV(a\n1)  ", true},
      {"SELECT 1 AS x,\n\n  2 AS y", false},  // the blank line goes
      {"SELECT é AS x", false},               // the general road
      {"SELECT ((1)) AS x", false},
      {"CONST A := 2; SELECT @eval_as_literal(A * 3) AS x", false},
  };
  orchestrator::install_translator_services();  // the CONST block is evaluated
  for (const auto& [query, clean] : cases) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"tester", "local", Value()});
    // Starts as the wrong answer, so a call that never writes the flag fails the comparison.
    bool told = !clean;
    const std::string processed = replace_metaprogramming_instructions(query, &told).first;
    EXPECT_EQ(told, clean) << query;
    if (told) {
      // Where the flag is true a second cleaning must change nothing, since the parser relies on
      // that to skip it.
      EXPECT_EQ(parser::clean_query(processed), processed) << query;
    }
  }
}

// A FORMAT request that holds @eval_as_text is refused with a code of its own, although A is
// defined and could be evaluated.
TEST_F(MetaRequests, AFormatRequestIsNotExpanded) {
  // The keyword in any case, and in a text that is not all ASCII.
  for (const std::string query : {"FORMAT CONST A := 1; SELECT @eval_as_text(A) AS x",
                                  "format CONST A := 1; SELECT @eval_as_text(A) AS x",
                                  "Format CONST A := 'é'; SELECT @eval_as_text(A) AS x"}) {
    // The code and its colon are 34 characters; the wording after them is left open.
    EXPECT_EQ(code_of([&] { run(query); }).substr(0, 34), "FORMAT-EVAL-AS-TEXT-NOT-SUPPORTED:")
        << query;
  }
}

}  // namespace
}  // namespace lumora::meta
