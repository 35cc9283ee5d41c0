// The statement formatter over hand-made feature sets: clause builders, the comments of
// each clause, the two layouts of the entry and the strict canonical fixes.
#include "lumora/_engine/components/translator/format/format_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_fixture.hpp"
#include "lumora/_engine/components/translator/format/strict_fix.hpp"

namespace {

using namespace lumora::format;
using namespace format_test;
using lumora::shared::QueryClauseEnum;
using translator_test::code_of;

std::string printed(const Doc& d, long long width = 80) { return pretty_print(d, width); }

TEST(FormatClauses, UseFromConstWithFor) {
  EXPECT_EQ(printed(build_use_clause({{"Sales", std::nullopt}, {"Ops", "O"}, {"X", ""}}, true)),
            "USE sales, ops AS o, x;");
  EXPECT_EQ(printed(build_use_clause({})), "USE ;");
  EXPECT_EQ(printed(build_from_clause({"t"}, std::vector<std::optional<std::string>>{"a"})),
            "FROM t AS a");
  EXPECT_EQ(printed(build_from_clause({"t", "u"}, std::vector<std::optional<std::string>>{""})),
            "FROM\n    t,\n    u");
  EXPECT_EQ(printed(build_from_clause({})), "FROM");

  Set s;
  s.value("K", num(1)).query_clause = QueryClauseEnum::CONST;
  s.value("L", num(2)).query_clause = QueryClauseEnum::CONST;
  s.value("W", num(3)).query_clause = QueryClauseEnum::WITH;
  const TplexprFn fn = tplexpr_format_factory(s.lf);
  EXPECT_EQ(printed(build_const_clause({"K"}, s.lf, fn)), "CONST 1");
  EXPECT_EQ(printed(build_const_clause({"K", "L"}, s.lf, fn)), "CONST\n    1,\n    2");
  // WITH has no one-line form.
  EXPECT_EQ(printed(build_with_clause({"W"}, s.lf, fn, true)), "WITH\n    w := 3");
}

TEST(FormatClauses, BindingsInFor) {
  Set s;
  s.add("UNNAMED_FEATURE_B1", "BIND_VALUE",
        {{"value", num(1)},
         {"features", dm::ArrayExpr({str("X")})},
         {"nested", dm::Expression::LiteralBoolean(true)}})
      .query_clause = QueryClauseEnum::FOR;
  s.add("B2", "BIND_VALUES",
        {{"value", num(1)},
         {"features", dm::ArrayExpr({str("Y"), str("Z")})},
         {"nested", dm::LiteralExpr(dm::make_scalar("BIGINT"), Value(1))}})
      .query_clause = QueryClauseEnum::FOR;
  s.add("B3", "BIND_VALUE",
        {{"value", num(1)},
         {"features", dm::ArrayExpr({str("Q")})},
         {"nested", dm::Expression::Empty()}});
  const TplexprFn fn = tplexpr_format_factory(s.lf);
  // One bound name without parentheses, several inside them; NESTED only for a true "nested"
  // (a truthy 1 is not nested); the binding's own generated name is never printed.
  const HookOverride bind_value(
      "BIND_VALUE", [](const Recurse&, const ParamFn&, const NonEmptyFn&, const dm::LocalFeatures*,
                       auto, auto, const Value&) { return text("BIND_VALUE(1)"); });
  const HookOverride bind_values(
      "BIND_VALUES", [](const Recurse&, const ParamFn&, const NonEmptyFn&, const dm::LocalFeatures*,
                        auto, auto, const Value&) { return text("BIND_VALUES(1)"); });
  EXPECT_EQ(printed(build_for_clause({"UNNAMED_FEATURE_B1", "B2"}, s.lf, fn, true, true)),
            "FOR CROSS\n    NESTED x := BIND_VALUE(1),\n    (y, z) := BIND_VALUES(1)");
  EXPECT_EQ(error_of([&] { is_nested_bind("B3", s.lf); }),
            std::make_pair(std::string("BIND-NESTED-EMPTY"),
                           std::string("BIND feature 'B3' has an empty 'nested' parameter. Every "
                                       "BIND feature must have nested set to True or False.")));
}

TEST(FormatClauses, SelectForms) {
  Set s;
  s.value("A", num(1)).query_clause = QueryClauseEnum::SELECT;
  s.value("Q", num(2)).stylistic_details = Value::dict({{Value("quoted"), Value(true)}});
  dm::Feature& alias = s.add("AL", "ALIAS", {{"feature", id("A")}});
  alias.stylistic_details = Value::dict({{Value("alias_placement"), Value("AS")}});
  alias.query_clause = QueryClauseEnum::SELECT;
  const TplexprFn fn = tplexpr_format_factory(s.lf);
  EXPECT_EQ(printed(build_select_clause({"A"}, s.lf, fn, {.multiline_select_clause = false})),
            "SELECT A := 1");
  EXPECT_EQ(printed(build_select_clause(
                {"A"}, s.lf, fn, {.keyword = "SELECT TRACE", .multiline_select_clause = false})),
            "SELECT TRACE A := 1");
  // A WITH or FOR name prints by reference, quoted as written, lower-cased inside the quotes.
  EXPECT_EQ(printed(build_select_clause({"A", "Q"}, s.lf, fn,
                                        {.ref_only = {"Q"}, .lowercase_identifiers = true})),
            "SELECT\n    a := 1,\n    \"q\"");
  EXPECT_EQ(printed(build_select_clause({"AL"}, s.lf, fn)), "SELECT\n    A AS AL");
  EXPECT_EQ(printed(build_select_clause({"AL"}, s.lf, fn, {.fix_strict = true})),
            "SELECT\n    AL := A");
  EXPECT_EQ(printed(build_select_clause({}, s.lf, fn)), "SELECT");
}

TEST(FormatClauses, CommentsChosenPerClause) {
  Set s;
  dm::Feature& w = s.value("W", num(1));
  w.query_clause = QueryClauseEnum::WITH;
  w.meta = Value::dict(
      {{Value("leading_comments"), list_of({"[SECTION]-- Section", "/* two\n   lines */"})},
       {Value("trailing_comments"), list_of({"-- own", "[UNRECOGNIZED]-- lost"})},
       {Value("comments_by_clause"),
        Value::dict({{Value("SELECT"),
                      Value::dict({{Value("leading_comments"), list_of({"-- at the reference"})},
                                   {Value("trailing_comments"), Value::list()}})}})}});
  EXPECT_EQ(get_leading_comments("W", s.lf, QueryClauseEnum::SELECT),
            (Names{"-- at the reference"}));
  EXPECT_EQ(get_leading_comments("W", s.lf, QueryClauseEnum::WITH).size(), 2U);
  EXPECT_TRUE(get_leading_comments("W", s.lf, QueryClauseEnum::FOR).empty());
  EXPECT_TRUE(has_renderable_comments("W", s.lf, QueryClauseEnum::SELECT));
  EXPECT_FALSE(has_renderable_comments("W", s.lf, QueryClauseEnum::FOR));
  EXPECT_EQ(strip_tag("[SECTION]-- s"), "-- s");
  EXPECT_EQ(strip_tag("[UNRECOGNIZED]/* u */"), "/* u */");
  EXPECT_EQ(comment_text_lines("a\n   b\n"), (Names{"a", "   b", ""}));

  s.value("V", num(2)).query_clause = QueryClauseEnum::WITH;
  const TplexprFn fn = tplexpr_format_factory(s.lf);
  EXPECT_EQ(printed(build_with_clause({"W", "V"}, s.lf, fn)),
            "WITH\n    -- Section\n    /* two\n       lines */\n    W := 1, -- own\n    V := 2");
  // Unrecognised comments close the statement, without their tag.
  EXPECT_EQ(collect_unrecognized({"W", "V", "Nope"}, s.lf), (Names{"-- lost"}));
}

TEST(FormatClauses, TrailingCommentsAndCommas) {
  Set s;
  dm::Feature& f = s.value("F", num(1));
  f.meta = Value::dict({{Value("trailing_comments"), list_of({"-- c"})},
                        {Value("trailing_comment_anchors"), list_of({"SelectSingleExpr"})}});
  const Doc def = text("F := 1");
  // A feature-level anchor puts the comma before the comment even after the last item.
  EXPECT_EQ(printed(wrap_feature_def_with_trailing(def, "F", s.lf, f, std::nullopt, false)),
            "F := 1, -- c");
  f.meta.mut().as_dict().set(Value("trailing_comment_anchors"), Value::list());
  EXPECT_EQ(printed(wrap_feature_def_with_trailing(def, "F", s.lf, f, std::nullopt, false)),
            "F := 1 -- c");
  f.meta.mut().as_dict().set(Value("inline_operand_comments"),
                             Value::dict({{Value("x"), Value(1)}}));
  // With comments between its operands the definition keeps its trailing comments on its
  // line, unless it ends in a line comment itself: the comment alone on the next line after
  // the last item was read back as a comment of no place.
  EXPECT_EQ(printed(wrap_feature_def_with_trailing(def, "F", s.lf, f, std::nullopt, true)),
            "F := 1, -- c");
  const Doc commented = concat(text("F := 1"), trailing_comment("-- x"));
  EXPECT_EQ(printed(wrap_feature_def_with_trailing(commented, "F", s.lf, f, std::nullopt, true)),
            "F := 1 -- x\n, -- c");
  // A functional call whose line comments sit at its arguments carries none itself; one
  // that sits at no argument (no argument has a place) stays with the call.
  f.meta.mut().as_dict().erase(Value("inline_operand_comments"));
  f.meta.mut().as_dict().set(Value("param_positions"),
                             Value::list({Value::list({Value(1), Value(7), Value(1), Value(8)})}));
  f.stylistic_form = StylisticFormEnum::FUNCTION;
  EXPECT_TRUE(clause_trailing_comments_for_feature("F", s.lf, f).empty());
  f.meta.mut().as_dict().set(Value("param_positions"), Value::list({Value()}));
  EXPECT_EQ(clause_trailing_comments_for_feature("F", s.lf, f), (std::vector<std::string>{"-- c"}));
}

TEST(FormatClauses, TailClauses) {
  Set s;
  s.value("A", num(1)).meta = Value::dict({{Value("trailing_comments"), list_of({"-- lim"})}});
  s.value("B", num(2));
  const TplexprFn fn = tplexpr_format_factory(s.lf);
  QueryAttributes qa;
  qa.where = id("B");
  qa.order_by = dm::ArrayExpr({id("A"), id("B")});
  qa.order_by_asc_desc = dm::ArrayExpr({str("asc")});
  qa.order_by_nulls = dm::ArrayExpr({dm::Expression::Empty(), str("first")});
  qa.limit = id("A");
  // The sort item's comment belongs to another clause; the limit shows the feature's own, on
  // a line of its own below the keyword.
  std::vector<Doc> parts;
  append_tail_clauses(parts, qa, s.lf, fn, "while");
  EXPECT_EQ(printed(concat(parts)),
            "\nWHILE B\nORDER BY\n    A,\n    B NULLS FIRST\nLIMIT\n    A -- lim");
  parts.clear();
  append_tail_clauses(parts, qa, s.lf, fn, "UNTIL");
  EXPECT_TRUE(printed(concat(parts)).starts_with("\nWHERE B"));
  EXPECT_EQ(expr_to_str(str("desc")), "desc");
  EXPECT_EQ(expr_to_str(dm::Expression::Empty()), "");
}

TEST(FormatClauses, EntryLayouts) {
  Set s;
  dm::Feature& w = s.value("W", num(1));
  w.query_clause = QueryClauseEnum::WITH;
  w.declaration_order = 1;
  dm::Feature& b = s.value("B", num(2));
  b.query_clause = QueryClauseEnum::SELECT;
  b.declaration_order = 2;
  dm::Feature& a = s.value("A", num(3));
  a.query_clause = QueryClauseEnum::SELECT;
  a.declaration_order = 2;
  s.value("N", num(4));  // no clause: SELECT, after those with an order
  s.value("K", num(5)).query_clause = QueryClauseEnum::CONST;
  // Legacy layout: sorted by clause, order, name; CONST left out.
  EXPECT_EQ(
      format_omrel(QueryAttributes{}, s.lf,
                   {.features_to_format = Names{"N", "K", "B", "A", "W"}, .is_create = true}),
      "CREATE FEATURES AS\nWITH\n    W := 1\nSELECT\n    A := 3,\n    B := 2,\n    N := 4\n;");
  // Clause-list layout with nothing in it: a line break and ";".
  EXPECT_EQ(format_omrel(QueryAttributes{}, s.lf, {.select_features = Names{}}), "\n;");
  // WITH then FOR without SELECT leaves one empty line between them.
  EXPECT_EQ(format_omrel(QueryAttributes{}, s.lf,
                         {.with_features = Names{"W"},
                          .for_features = Names{"A"},
                          .is_create = std::string("CREATE TEMPORARY FEATURES AS")}),
            "CREATE TEMPORARY FEATURES AS\nWITH\n    W := 1\n\nFOR\n    A := 3\n;");
  EXPECT_EQ(
      format_omrel(QueryAttributes{}, s.lf,
                   {.select_features = Names{"A"}, .is_create = std::string(), .has_trace = true}),
      "SELECT TRACE\n    A := 3\n;");
}

TEST(StrictFixes, CanonicalConstructorsNamesAndBindPositions) {
  Set s;
  dm::Feature& row = s.add("R", "ROW_CONSTRUCTOR", {});
  row.stylistic_details = Value::dict({{Value("constructor_keyword"), Value("STRUCT")},
                                       {Value("constructor_brackets"), Value("BRACKETS")},
                                       {Value("original_function_name"), Value("struct_pack")}});
  dm::Feature& arr = s.add("L", "ARRAY_CONSTRUCTOR", {});
  arr.stylistic_details = Value::dict({{Value("constructor_keyword"), Value("LIST")}});
  s.add("E", "ARRAY_CONSTRUCTOR", {});  // empty details stay empty
  // A feature's details are the parse's own dictionary, which the fixes leave as parsed.
  const Value parsed = row.stylistic_details;
  const std::string parsed_text = parsed.repr();
  apply_strict_fixes(s.lf);
  EXPECT_EQ(parsed.repr(), parsed_text);
  EXPECT_EQ(row.stylistic_details.repr(),
            "{'constructor_keyword': 'ROW', 'constructor_brackets': 'PARENS'}");
  EXPECT_EQ(arr.stylistic_details.repr(),
            "{'constructor_keyword': 'ARRAY', 'constructor_brackets': 'PARENS'}");
  EXPECT_EQ(s.lf.at("E").stylistic_details.repr(), "{}");

  dm::Feature& bind = s.add("BV", "BIND_VALUES", {});
  bind.query_clause = QueryClauseEnum::WITH;
  bind.declaration_order = 1;
  s.value("W1", num(1)).declaration_order = 2;
  s.value("F1", num(1)).declaration_order = 5;
  s.value("F0", num(1));
  const Names consts{"C"};
  const auto [c, with, sel, fors] =
      fix_bind_positions(consts, {"W1", "BV"}, {}, {"F0", "F1"}, s.lf);
  EXPECT_EQ(c, consts);
  EXPECT_EQ(with, (Names{"W1"}));
  EXPECT_EQ(fors, (Names{"BV", "F1", "F0"}));
  EXPECT_EQ(bind.query_clause, QueryClauseEnum::FOR);
}

}  // namespace
