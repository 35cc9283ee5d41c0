/*
 * Checks the layout documents from which formatted text is built, and the rule that decides when
 * an operand needs parentheses. Documents are put together from text, lines, indents and groups,
 * then printed at a given width: a group stays on one line if it fits and otherwise turns its own
 * lines into breaks. Most checks are tables of cases run by one loop, so new behaviour is usually
 * covered by adding a row.
 */
#include "lumora/_engine/components/translator/format/doc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/format/precedence.hpp"

namespace {

using namespace lumora::format;

TEST(DocConcat, SplicesDropsEmptiesAndCollapses) {
  // same_node asks for the very same node, not an equal one: empty input has to yield the shared
  // empty document, and a single remaining part has to come back unwrapped.
  EXPECT_TRUE(concat().same_node(EMPTY()));
  EXPECT_TRUE(concat(text("")).same_node(EMPTY()));
  const Doc a = text("a");
  EXPECT_TRUE(concat(a).same_node(a));
  EXPECT_TRUE(concat(text(""), a, EMPTY()).same_node(a));
  const Doc spliced = concat(a, concat(text("b"), text("c")), text("d"));
  ASSERT_EQ(spliced.kind(), DocKind::Concat);
  // The nested concat is dissolved into its parent: 1 + 2 + 1 parts give 4, not 3.
  EXPECT_EQ(spliced.parts().size(), 4U);
  // Plain equality compares structure, so separately built nodes with the same content are equal.
  EXPECT_EQ(spliced, concat(text("a"), text("b"), text("c"), text("d")));
  EXPECT_TRUE(intersperse(COMMA(), {}).same_node(EMPTY()));
  EXPECT_TRUE(join_with_comma_line({a}).same_node(a));
  EXPECT_TRUE(join_with_hardline_after_comment({}).same_node(EMPTY()));
  // A group of nothing stays a group.
  EXPECT_EQ(group(EMPTY()).kind(), DocKind::Group);
}

Doc call_doc() {
  // The first softline is inside the indent and the second outside it, so when the group breaks, x
  // moves in four columns while the closing parenthesis returns to the outer margin.
  return group(concat(text("f("), indent(concat(softline(), text("x"))), softline(), text(")")));
}

TEST(PrettyPrint, Layouts) {
  struct Case {
    const char* name;
    Doc doc;
    long long width;
    std::string expected;
  };
  // Flat, this group takes 4 + 1 + 4 = 9 columns, so it fits at width 9 and breaks at 8. With
  // "cccc" after it the line reaches 13 columns at width 9, yet the group still stays flat.
  const Doc ab = group(concat(text("aaaa"), line(), text("bbbb")));
  const std::vector<Case> cases = {
      {"empty", EMPTY(), 80, ""},
      {"only empties", group(indent(concat(text(""), group(EMPTY())))), 80, ""},
      {"call flat", call_doc(), 80, "f(x)"},
      {"call broken", call_doc(), 3, "f(\n    x\n)"},
      {"exact fit", ab, 9, "aaaa bbbb"},
      {"one short", ab, 8, "aaaa\nbbbb"},
      // Text after a group is not counted in its fit test.
      {"what follows is not measured", concat(ab, text("cccc")), 9, "aaaa bbbbcccc"},
      {"hard line breaks the group",
       group(concat(text("a"), line(), text("b"), hardline(), text("c"))), 80, "a\nb\nc"},
      {"inner group flat in broken outer",
       group(concat(text("xxxxxxxx"), line(), group(concat(text("a"), line(), text("b"))))), 8,
       "xxxxxxxx\na b"},
      {"join flat", group(join_with_comma_line({text("a"), text("b"), text("c")})), 80, "a, b, c"},
      {"fitting root group writes its indents and breaks flat",
       group(indent(concat(softline(), text("a"), line(), group(concat(text("b"), softline()))))),
       80, "a b"},
      {"join broken",
       group(indent(concat(softline(), join_with_comma_line({text("a"), text("b")})))), 1,
       "\n    a,\n    b"},
      {"blank line ignores indent", indent(concat(text("a"), blankline(), text("b"))), 80, "a\nb"},
      {"indent only lines are kept", indent(concat(text("a"), hardline(), hardline(), text("b"))),
       80, "a\n    \n    b"},
      {"line outside a group breaks", concat(text("a"), line(), text("b")), 80, "a\nb"},
      // Code points, not bytes: "é" is one column.
      {"code points", group(concat(text("\xc3\xa9\xc3\xa9"), line(), text("x"))), 4,
       "\xc3\xa9\xc3\xa9 x"},
      {"zero width", group(EMPTY()), 0, ""},
      {"negative width lays nothing flat", group(concat(softline(), text("a"))), -1, "\na"},
  };
  // The case name is printed on failure, since the loop gives every row the same source line.
  for (const Case& c : cases) EXPECT_EQ(pretty_print(c.doc, c.width), c.expected) << c.name;
}

TEST(PrettyPrint, TextWithNewlineAdvancesColumnByFullLength) {
  // "ab\ncd" counts 5 columns, so a following group of width 4 no longer fits at 8.
  const Doc d = concat(text("ab\ncd"), group(concat(text("x"), line(), text("yy"))));
  // The group needs 1 + 1 + 2 = 4 columns. Starting from column 5 it ends at 9, which is too wide
  // for 8 and an exact fit for 9, although the visible line "cdx yy" is only 6 wide.
  EXPECT_EQ(pretty_print(d, 8), "ab\ncdx\nyy");
  EXPECT_EQ(pretty_print(d, 9), "ab\ncdx yy");
}

// Nothing is written after a line comment on its line, in a group laid out flat or broken:
// a token there would be read back as part of the comment.
TEST(PrettyPrint, ALineCommentEndsItsLine) {
  struct Case {
    const char* name;
    Doc doc;
    std::string expected;
  };
  // This piece ends in a line comment, so whatever a case puts after it has to land on a new line.
  // A block comment closes itself and does not force that break.
  const Doc commented = concat(text("a"), trailing_comment("-- c"));
  const std::vector<Case> cases = {
      {"a text after it, at the root's flat fast path", group(concat(commented, text(", b"))),
       "a -- c\n, b"},
      {"a flat break after it ends the line, inside the indent",
       concat(text("f("), indent(group(concat(commented, line(), text("b")))), text(")")),
       "f(a -- c\n    b)"},
      {"blanks after it are dropped before the break that ends the line",
       concat(commented, text(" "), hardline(), text("b")), "a -- c\nb"},
      {"two line comments go on two lines",
       concat(text("a"), trailing_comments({"-- c", "/* d */", "-- e"}), text(")")),
       "a -- c\n/* d */ -- e\n)"},
      {"a block comment leaves the line open",
       group(concat(text("a"), trailing_comment("/* c */"), text(", b"))), "a /* c */, b"},
  };
  // Width 80 is far more than any case needs, so the breaks inside groups come from the comments
  // and not from a lack of room.
  for (const Case& c : cases) EXPECT_EQ(pretty_print(c.doc, 80), c.expected) << c.name;
}

TEST(MeasureFlat, CountsAndRefusesHardBreaks) {
  // Flat, a line counts as one blank and a softline as nothing: 2 + 1 + 0 + 1 = 4.
  EXPECT_EQ(measure_flat(concat(text("ab"), line(), softline(), group(text("c")))), 4);
  // A hard break has no flat form, so the measure is nullopt rather than a number, even when the
  // break is buried inside a group and an indent.
  EXPECT_EQ(measure_flat(group(indent(hardline()))), std::nullopt);
  EXPECT_EQ(measure_flat(blankline()), std::nullopt);
}

TEST(Precedence, NeedsParensTable) {
  struct Case {
    Prec child;
    ExprContext ctx;
    bool wrapped;
  };
  // A looser child is wrapped under a tighter parent, except at the root side, where even OR under
  // ATOM stays bare. At equal precedence the side decides: the right operand is wrapped, the left
  // one and a unary operand are not. So a - (b - c) keeps its parentheses and (a - b) - c needs
  // none. POW follows the same rule on its right side.
  const std::vector<Case> cases = {
      {Prec::OR, CTX_ROOT, false},
      {Prec::OR, {Prec::ATOM, Side::ROOT}, false},
      {Prec::OR, {Prec::AND, Side::LEFT}, true},
      {Prec::ADD_SUB, {Prec::ADD_SUB, Side::LEFT}, false},
      {Prec::ADD_SUB, {Prec::ADD_SUB, Side::RIGHT}, true},
      {Prec::POW, {Prec::POW, Side::RIGHT}, true},
      {Prec::UNARY, {Prec::UNARY, Side::OPERAND}, false},
      {Prec::ATOM, {Prec::ATOM, Side::RIGHT}, true},
      {Prec::ATOM, {Prec::ATOM, Side::LEFT}, false},
      {Prec::ATOM, {Prec::MUL_DIV, Side::RIGHT}, false},
      {Prec::ADD_SUB, {Prec::MUL_DIV, Side::LEFT}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(needs_parens(c.child, c.ctx), c.wrapped)
        << static_cast<int>(c.child) << " under " << static_cast<int>(c.ctx.prec);
  // Pins the size of the table, so adding or removing a function's precedence means updating this
  // number as well.
  EXPECT_EQ(function_precedence().size(), 52U);
  EXPECT_EQ(precedence_of("COMPARE_CHAIN"), Prec::PREDICATE);
  EXPECT_EQ(precedence_of("DIVIDE_TYPE"), Prec::MUL_DIV);
  EXPECT_EQ(precedence_of("ABS"), Prec::ATOM);
}

}  // namespace
