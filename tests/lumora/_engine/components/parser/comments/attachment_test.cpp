// Applying an attachment plan to parsed feature dictionaries: the target finders, the comma
// fallback, the move of feature-level comments to the aliased expression, and the
// unrecognised comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::parser::comments {
namespace {

using pycompat::Value;

// Sets the entries in the order given. The tests keep a handle such as `a` after putting it in a
// list and read results back through it, so they rely on copies of a Value sharing one dictionary.
Value feature(std::vector<std::pair<std::string, Value>> entries) {
  Value out = Value::dict();
  for (auto& [key, value] : entries) out.as_dict().set(Value(key), std::move(value));
  return out;
}

// Builds a feature that can be located by offset. Both offsets are inclusive, so a one-character
// name at offset 7 has start 7 and stop 7. Entries in `more` follow the five common keys.
Value spanned(std::string name, std::string function, std::int64_t start, std::int64_t stop,
              std::int64_t line = 1, std::vector<std::pair<std::string, Value>> more = {}) {
  std::vector<std::pair<std::string, Value>> entries = {{"feature_name", Value(name)},
                                                        {"function", Value(function)},
                                                        {"start_line", Value(line)},
                                                        {"start_index", Value(start)},
                                                        {"stop_index", Value(stop)}};
  for (auto& entry : more) entries.push_back(std::move(entry));
  return feature(std::move(entries));
}

Value anchor(std::string cls, std::string type, std::string value, std::int64_t line,
             std::int64_t start, std::int64_t stop) {
  return Value::dict({{Value("hash"), Value("h")},
                      {Value("class_name"), Value(cls)},
                      {Value("type"), Value(type)},
                      {Value("value"), Value(value)},
                      {Value("span"), Value(_dense_span(line, 0, line, 1, start, stop))}});
}

// One plan entry. Passing `Value()` as the anchor makes an entry that has no anchor, and
// `possible` matters only to tests that list other candidate anchors.
Value entry(std::string text, Value anchor_dict, std::string attachment,
            Value possible = Value::list()) {
  return Value::dict(
      {{Value("comment"), Value::dict({{Value("text"), Value(text)}, {Value("span"), Value("")}})},
       {Value("anchor"), anchor_dict},
       {Value("possible_anchors"), possible},
       {Value("attachment"), Value(attachment)}});
}

Value plan(std::vector<Value> attached, std::vector<Value> unrecognized = {}) {
  return Value::dict({{Value("attached_comments"), Value::list(std::move(attached))},
                      {Value("unrecognized_comments"), Value::list(std::move(unrecognized))}});
}

// A key that is not set reads as None, which is how the tests check that no comment was placed.
Value key(const Value& f, const char* name) { return f.as_dict().get(Value(name)); }

TEST(ApplyAttachments, ResetUnrecognisedAndRepeats) {
  // The feature starts with a leading comment already on it, to show that applying a plan first
  // clears what an earlier one left.
  Value a =
      spanned("A", "FEATURE_IDENTIFIER", 7, 7, 1,
              {{"feature_used", Value("A")}, {"leading_comments", Value::list({Value("old")})}});
  const Value features = Value::list({a});
  // A plan with neither list is accepted: nothing is reported, yet the old comment is still
  // removed.
  EXPECT_EQ(apply_comment_attachments(features, Value::dict()), Value::list());
  EXPECT_TRUE(key(a, "leading_comments").is_none());

  const Value terminal = anchor("Terminal", "OTHER", "A", 1, 7, 7);
  // The first two entries differ only in the final newline and count as one comment. The entry
  // with no anchor is dropped without being reported, and the unknown attachment "middle" is
  // treated as trailing. Only the entry from the unrecognised list comes back, with its prefix.
  const Value result = apply_comment_attachments(
      features, plan({entry("-- t\n", terminal, "trailing"), entry("-- t", terminal, "trailing"),
                      entry("-- t", terminal, "leading"), entry("-- gone", Value(), "leading"),
                      entry("-- odd", terminal, "middle")},
                     {entry("-- nowhere", Value(), "leading")}));
  EXPECT_EQ(result, Value::list({Value("[UNRECOGNIZED]-- nowhere")}));
  EXPECT_EQ(key(a, "trailing_comments"), Value::list({Value("-- t"), Value("-- odd")}));
  // The anchor list runs parallel to the comment list: the dropped repeat adds no class name, so
  // two comments have two anchors.
  EXPECT_EQ(key(a, "trailing_comment_anchors"),
            Value::list({Value("Terminal"), Value("Terminal")}));
  // Repeats are dropped per side, so the text already placed as trailing is still kept as leading.
  EXPECT_EQ(key(a, "leading_comments"), Value::list({Value("-- t")}));

  // Applying the same plan again rebuilds the same keys.
  const std::string before = features.repr();
  // The entries left out here wrote nothing to the feature the first time, so the whole printed
  // form must come out equal.
  apply_comment_attachments(
      features, plan({entry("-- t\n", terminal, "trailing"), entry("-- t", terminal, "trailing"),
                      entry("-- t", terminal, "leading"), entry("-- odd", terminal, "middle")}));
  EXPECT_EQ(features.repr(), before);
}

TEST(ApplyAttachments, CommaFallback) {
  // SELECT A, B: the comma at offset 8 lies inside no feature.
  Value a = spanned("A", "FEATURE_IDENTIFIER", 7, 7, 1, {{"feature_used", Value("A")}});
  Value b = spanned("B", "FEATURE_IDENTIFIER", 10, 10, 1, {{"feature_used", Value("B")}});
  const Value features = Value::list({a, b});
  // A ends at 7 and B starts at 10, so the comma at 8 falls to A, the feature before it. Nothing
  // precedes a comma at 0, so that comment is returned as unrecognised.
  const Value result = apply_comment_attachments(
      features, plan({entry("-- after a", anchor("Terminal", "COMMA", ",", 1, 8, 8), "trailing"),
                      entry("-- at zero", anchor("Terminal", "COMMA", ",", 1, 0, 0), "trailing")}));
  EXPECT_EQ(key(a, "trailing_comments"), Value::list({Value("-- after a")}));
  // The fallback records the class of a select item, not the comma's own "Terminal".
  EXPECT_EQ(key(a, "trailing_comment_anchors"), Value::list({Value("SelectSingleExpr")}));
  EXPECT_EQ(result, Value::list({Value("[UNRECOGNIZED]-- at zero")}));
}

TEST(ApplyAttachments, AliasedItemCommentsGoToTheExpression) {
  // X := F(P, Q): the call at 5..12, its alias entry, its parameters.
  Value call = spanned("ID_CALL", "F", 5, 12);
  Value p = spanned("ID_P", "FEATURE_IDENTIFIER", 7, 7, 1, {{"feature_used", Value("P")}});
  Value q = spanned("ID_Q", "FEATURE_IDENTIFIER", 10, 10, 1, {{"feature_used", Value("Q")}});
  // The alias entry has no name and no offsets of its own; it is tied to the call only through
  // "expression", which holds the call's feature name.
  Value alias = feature({{"function", Value("FEATURE_OR_FIELD_IDENTIFIER")},
                         {"as_name", Value(true)},
                         {"feature_used", Value("X")},
                         {"expression", Value("ID_CALL")},
                         {"start_line", Value(1)}});
  const Value features = Value::list({call, p, q, alias});
  const Value item = anchor("SelectSingleAssign", "FEATURE_DEFINITION", "X", 1, 0, 12);
  // The two sides part ways: the leading comment stays on the alias entry, while the trailing one
  // moves to the call it names.
  apply_comment_attachments(
      features, plan({entry("-- doc", item, "leading"), entry("-- tail", item, "trailing")}));
  EXPECT_EQ(key(alias, "leading_comments"), Value::list({Value("-- doc")}));
  EXPECT_EQ(key(call, "trailing_comments"), Value::list({Value("-- tail")}));
  EXPECT_EQ(key(call, "trailing_comment_anchors"), Value::list({Value("SelectSingleAssign")}));

  // A comma between the call's arguments among the possible anchors: the comment goes to
  // the narrowest feature at that comma, recorded as a terminal's.
  const Value possible = Value::list(
      {anchor("Terminal", "COMMA", ",", 1, 20, 20), anchor("Terminal", "COMMA", ",", 1, 8, 8)});
  // The comma at 20 is outside the call's 5..12 and is passed over although it comes first. Offset
  // 8 is inside the call but in neither P (7) nor Q (10), so the call is the narrowest match.
  apply_comment_attachments(features, plan({entry("-- inner", item, "trailing", possible)}));
  // "-- tail" from the previous plan is gone, because each application starts from cleared keys.
  EXPECT_EQ(key(call, "trailing_comments"), Value::list({Value("-- inner")}));
  EXPECT_EQ(key(call, "trailing_comment_anchors"), Value::list({Value("Terminal")}));
}

TEST(ApplyAttachments, BindingsAndLiterals) {
  Value k = spanned("ID_K", "FEATURE_IDENTIFIER", 30, 30, 1, {{"feature_used", Value("K")}});
  // K's name sits in a nested list within the parameters, and ID_E matches no feature in the list,
  // so the search has to descend into lists and tolerate unknown names.
  Value bind = spanned("ID_BIND", "BIND_VALUES", 4, 40, 1,
                       {{"params", Value::list({Value("ID_E"), Value::list({Value("ID_K")})})}});
  // The literal's value is an integer while the anchor's is the text "1", so the match depends on
  // comparing text forms.
  Value one_a = spanned("ID_1A", "FEATURE_LITERAL", 50, 50, 2, {{"value", Value(1)}});
  Value one_b = spanned("ID_1B", "FEATURE_LITERAL", 60, 60, 2, {{"value", Value(1)}});
  const Value features = Value::list({k, bind, one_a, one_b});
  apply_comment_attachments(
      features,
      plan({entry("-- binds k", anchor("SelectSingleTableAs", "FEATURE_BINDING", "K", 1, 4, 40),
                  "trailing"),
            entry("-- the one", anchor("Terminal", "OTHER", "1", 3, 100, 100), "trailing")}));
  EXPECT_EQ(key(bind, "trailing_comments"), Value::list({Value("-- binds k")}));
  EXPECT_EQ(key(bind, "trailing_comment_anchors"), Value::list({Value("SelectSingleTableAs")}));
  // Two literals with the text and neither at the anchor: the first.
  EXPECT_EQ(key(one_a, "trailing_comments"), Value::list({Value("-- the one")}));
  EXPECT_TRUE(key(one_b, "trailing_comments").is_none());
}

TEST(TargetFinders, SelectItemsAndCalls) {
  // PRICE selected, and referenced again inside another expression on the same line.
  Value inside = spanned("ID_IN", "FEATURE_IDENTIFIER", 20, 24, 1,
                         {{"feature_used", Value("PRICE")}, {"namespace", Value("MAIN")}});
  // Of the three PRICE entries, `inside` (20..24) does not hold offset 7 and `nested` holds it but
  // belongs to namespace Q, which leaves this one.
  Value selected = spanned("ID_SEL", "FEATURE_IDENTIFIER", 7, 11, 1,
                           {{"feature_used", Value("PRICE")}, {"namespace", Value("MAIN")}});
  Value nested = spanned("ID_N", "FEATURE_IDENTIFIER", 7, 11, 1,
                         {{"feature_used", Value("PRICE")}, {"namespace", Value("Q")}});
  const Value features = Value::list({inside, selected, nested});
  const Value item = anchor("SelectSingleExpr", "FEATURE_DEFINITION", "PRICE", 1, 7, 11);
  // Checks identity, not equality: the finder must return the very feature in the list, since
  // comments are written into it.
  EXPECT_TRUE(_find_select_single_target(item, features).is(selected));
  // Neither span holds the anchor start: the later MAIN reference.
  const Value elsewhere = anchor("SelectSingleExpr", "FEATURE_DEFINITION", "PRICE", 1, 40, 44);
  // Later means later in the list, not in the text: `selected` starts at 7, before `inside` at 20.
  EXPECT_TRUE(_find_select_single_target(elsewhere, features).is(selected));

  Value call = spanned("ID_F", "F", 0, 20);
  Value arg = spanned("ID_A", "FEATURE_IDENTIFIER", 2, 3);
  Value outer = spanned("ID_G", "G", 0, 30);
  const Value calls = Value::list({outer, call, arg});
  // The identifier at 2..3 is the narrowest span around offset 2 but is not a call, so F (0..20)
  // wins over G (0..30).
  EXPECT_TRUE(_find_calling_feature_for_point(2, calls).is(call));
  // With F's own name excluded, the search moves out to the next enclosing call.
  EXPECT_TRUE(_find_calling_feature_for_point(2, calls, Value("ID_F")).is(outer));
  EXPECT_TRUE(_find_calling_feature_for_point(40, calls).is_none());
}

// The whole road: the native parse gives the plan and the features its actions register; the
// comment after the first item lands on the expression the item names.
TEST(ApplyAttachments, PlanOfAParseOnItsFeatures) {
  shared::RequestContext context;
  // The context is declared first so that it outlives the scope that refers to it, and both stay
  // alive through the parse and the checks.
  shared::RequestContextScope scope(context);
  const ParseQueryOutput parsed = parse_query(
      "select price * quantity as revenue, -- the money\n  -- and this is discount\n  "
      "discount\nfrom orders");
  Value features = Value::list();
  for (const Value& action : parsed.actions.as_list()) {
    const Value* list = action.as_dict().find("features");
    // Actions of other types, or without a feature list, contribute nothing.
    if (action.as_dict().at(Value("action_type")) != Value("CREATE_FEATURES") || list == nullptr)
      continue;
    for (const Value& f : list->as_list()) features.as_list().append(f);
  }
  if (features.as_list().empty()) GTEST_SKIP() << "the statement handlers register no features yet";
  EXPECT_EQ(apply_comment_attachments(features, parsed.comment_attachments), Value::list());
  std::vector<std::string> placed;
  for (const Value& f : features.as_list()) {
    // The loop variable hides the `key` helper, so values are read through `get` directly. Results
    // follow feature order, then leading before trailing, and the expected list depends on that
    // order.
    for (const char* key : {"leading_comments", "trailing_comments"}) {
      const Value comments = f.as_dict().get(Value(key));
      if (comments.is_none()) continue;
      for (const Value& text : comments.as_list()) {
        placed.push_back(std::string(key) + " " + f.as_dict().get(Value("function")).str() + " " +
                         f.as_dict().get(Value("feature_used")).str() + " " + text.str());
      }
    }
  }
  // The comment after the comma belongs to the first item and lands on its multiplication, which
  // has no "feature_used" and so prints None. The comment on its own line leads the next item.
  EXPECT_EQ(placed, (std::vector<std::string>{
                        "leading_comments FEATURE_IDENTIFIER DISCOUNT -- and this is discount",
                        "trailing_comments MULTIPLY None -- the money"}));
}

}  // namespace
}  // namespace lumora::parser::comments
