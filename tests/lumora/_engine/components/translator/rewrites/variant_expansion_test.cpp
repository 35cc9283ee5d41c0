// The expansion of VARIANT, MACRO calls and prepared statements: the serialized expression
// texts, node names, parameter names and the errors of the passes.
#include <gtest/gtest.h>

#include "../dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {
namespace {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using lumora::testing::array;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::features;
using lumora::testing::id;
using lumora::testing::num;

// Runs the callable and hands back a copy of the error it threw, so one call can be checked for
// code, message and extensions. An exception of another type is not caught and fails the test by
// itself. When nothing is thrown, the failure is recorded without stopping, and the returned
// "NONE" error makes the caller's code check fail too.
template <class Error, class Fn>
Error error_of(Fn&& fn) {
  try {
    fn();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return Error("NONE", "");
}

TEST(VariantSerialization, TextsOfEachKind) {
  const LocalFeatures lf;
  const ExprPtr ab = array({id("A"), id("B")});
  struct Case {
    ExprPtr expr;
    std::string text;
  };
  // A nested array is first turned into its own text and then stored as a JSON string of the outer
  // one, which is why its quotes come out escaped. The JSON form also escapes non-ASCII letters,
  // which a name on its own does not go through.
  const std::vector<Case> cases = {
      {id("X"), "X"},
      {id("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"},  // a lone name stays as written
      {ab, R"(["A", "B"])"},
      {array({ab, id("C")}), R"(["[\"A\", \"B\"]", "C"])"},
      {array({id("\xC3\xA9")}), R"(["\u00e9"])"},
      {array({}), "[]"},
      {empty(), "#EMPTY"},
  };
  for (const Case& c : cases) EXPECT_EQ(serialize_expr(c.expr, lf), c.text) << c.text;
  // The separator is a comma and a space: two brackets, two quoted letters of three characters and
  // the separator give 2 + 6 + 2 = 10. Dropping the space would change the text, and with it
  // whatever is compared or hashed from it.
  EXPECT_EQ(serialize_expr(ab, lf).size(), 10u);
}

TEST(VariantSerialization, LiteralReferenceHashesTheJsonFormAndReadsBackExactly) {
  const LocalFeatures lf;
  const ExprPtr one = num(1);
  const std::string text = serialize_expr(one, lf);
  // Only the length of the sample counts: one '#', eight hash digits, then the type and value from
  // index 9. The check is fatal because the fixed offsets below would throw on a shorter text.
  ASSERT_EQ(text.size(), std::string("#12345678:BIGINT_1").size()) << text;
  EXPECT_EQ(text.front(), '#');
  EXPECT_EQ(text.substr(9), ":BIGINT_1");
  // The hash part is eight upper-case hexadecimal digits; lower-case letters would fail here.
  for (char c : text.substr(1, 8)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
  // A text literal of the same value has another form, hence another hash.
  EXPECT_NE(serialize_expr(lumora::testing::text("1"), lf).substr(0, 9), text.substr(0, 9));
  // Reading back relies on the serialization above having run first, since a hash cannot be turned
  // back into its value. The unknown reference further down shows the fallback for a text that was
  // not written before.
  EXPECT_EQ(deserialize_expr(text, lf), one);
  const ExprPtr nested = array({id("P"), array({id("Q")})});
  EXPECT_EQ(deserialize_expr(serialize_expr(nested, lf), lf), nested);
  // Never written: an identifier of the whole text; an array text builds its elements.
  const ExprPtr unknown = deserialize_expr("#NEVERSEEN:BIGINT_9", lf);
  EXPECT_TRUE(unknown->is_identifier());
  EXPECT_EQ(unknown->get_value_str(), "#NEVERSEEN:BIGINT_9");
  // Array texts need no earlier write: the elements are parsed from the JSON, and names not met
  // before become identifiers.
  const ExprPtr fresh = deserialize_expr(R"(["NEVER_A", "NEVER_B"])", lf);
  ASSERT_TRUE(fresh->is_array());
  ASSERT_EQ(fresh->get_inner_exprs().size(), 2u);
  EXPECT_EQ(fresh->get_inner_exprs()[1]->get_value_str(), "NEVER_B");
}

TEST(VariantSerialization, ClassifiersAndSmallReaders) {
  // The first eight hexadecimal digits of the SHA-256 of "abc", in lower case here, whereas the
  // prepared statement id below is upper-cased.
  EXPECT_EQ(hash_str("abc"), "ba7816bf");
  // A leading space, an unclosed bracket, an object and a plain name are all refused, so looking
  // at the first character alone would not be enough.
  for (const char* no : {" []", "[", "{}", "A", "[1"}) EXPECT_FALSE(is_serialized_array(no)) << no;
  for (const char* yes : {"[]", R"(["A"])"}) EXPECT_TRUE(is_serialized_array(yes)) << yes;
  // Unwrapping applies to a list of exactly one element; the two-element list on the next line
  // comes back unchanged, still as JSON text.
  EXPECT_EQ(extract_string_from_json_list_of_one(R"(["A"])"), "A");
  EXPECT_EQ(extract_string_from_json_list_of_one(R"(["A", "B"])"), R"(["A", "B"])");
}

TEST(VariantNames, UniqueNodeNamesAndParameterNames) {
  EXPECT_EQ(create_unique_node_name("F", {}), "F");
  // Pairs appear in key order, not in the order written, so equal contexts share one name. The '-'
  // of the replacement X-2 becomes '_'; the next case shows that a '-' in the replaced name A-1 is
  // kept.
  EXPECT_EQ(create_unique_node_name("F", {{"B", "Y"}, {"A", "X-2"}}), "F__CTX_A_X_2_B_Y");
  EXPECT_EQ(create_unique_node_name("F", {{"A-1", "B"}}), "F__CTX_A-1_B");
  // Everything from the "__CTX_" marker on is cut off, and a name without the marker is returned
  // as it is.
  EXPECT_EQ(base_name_of_unique_node_name("F__CTX_A_X_2_B_Y"), "F");
  EXPECT_EQ(base_name_of_unique_node_name("F"), "F");
  EXPECT_EQ(sanitize_replacement_name("plain"), "plain");
  // Just the part after the last dot survives, so A.B.C with suffix R gives C_R. The namespace
  // does not reach the generated name.
  EXPECT_EQ(_generate_new_feature_name("NS.COUNTRY", "R"), "COUNTRY_R");
  EXPECT_EQ(_generate_new_feature_name("A.B.C", "R"), "C_R");
  EXPECT_EQ(_generate_new_feature_name("B", "R"), "B_R");
  const std::string id_p = prepared_statement_rewrite_id("P");
  EXPECT_EQ(id_p, "5C62E091");  // upper-cased prefix of the digest of "P"
  EXPECT_NE(prepared_statement_rewrite_id("Q"), id_p);
}

TEST(PreparedStatementExpansion, BecomesAVariantOverParameterFeatures) {
  LocalFeatures lf =
      features({feature("B", "INPUT"), feature("P", "PREPARED_STATEMENT",
                                               {{"base", id("B")},
                                                {"inputs", array({id("NS.A"), id("B")})},
                                                {"positions", array({num(0), num(1)})}})});
  // The features are rewritten in place: P keeps its name, so readers of P need no change, while
  // its function and parameters are replaced.
  rewrite_prepared_statements(lf);
  const datamodel::Feature& p = lf.at("P");
  EXPECT_EQ(p.function, "VARIANT");
  // The order of the keys is checked as well, and "inputs" and "positions" must be gone after the
  // rewrite.
  EXPECT_EQ(p.params.keys(), (std::vector<std::string>{"base", "origin", "replacement"}));
  EXPECT_EQ(p.param("base")->get_value_str(), "B");
  const std::string r = prepared_statement_rewrite_id("P");
  EXPECT_EQ(serialize_expr(p.param("origin"), lf), R"(["NS.A", "B"])");
  // Each input gets its last name part plus the id of the statement. With the id 5C62E091 of P,
  // NS.A becomes A_5C62E091 and B becomes B_5C62E091, in the same order as the origins.
  EXPECT_EQ(serialize_expr(p.param("replacement"), lf), "[\"A_" + r + "\", \"B_" + r + "\"]");

  LocalFeatures two =
      features({feature("P1", "PREPARED_STATEMENT", {{"base", id("B")}, {"inputs", array({})}}),
                feature("P2", "PREPARED_STATEMENT", {{"base", id("B")}, {"inputs", array({})}})});
  EXPECT_EQ(
      error_of<shared::ApplicationException>([&] { rewrite_prepared_statements(two); }).code(),
      "TOO_MANY_PREPARED_STATEMENTS");
  // The count is checked before anything is written, so a refused request still holds its
  // statements as they were.
  EXPECT_EQ(two.at("P1").function, "PREPARED_STATEMENT");
}

TEST(MacroExpansion, RefusalsNameTheCallAndTheArity) {
  shared::reset_context_vars();
  // Builds a call whose arguments are position_0, position_1 and so on, each holding its own index
  // as value. An arity of 2 gives position_0 = 0 and position_1 = 1.
  const auto call = [](std::string name, std::string callee, int arity) {
    std::vector<std::pair<std::string, ExprPtr>> params = {{"function", id(std::move(callee))}};
    for (int i = 0; i < arity; ++i) params.emplace_back("position_" + std::to_string(i), num(i));
    return feature(std::move(name), "POTENTIAL-MACRO-OR-UDF", std::move(params));
  };
  struct Case {
    std::string macro_inputs;  // "A" or "AB"
    int arity;
    std::string message;
    std::string hint;
  };
  // One case has too many arguments and the other too few, which also covers the singular "1
  // argument" and the plural "2 arguments" in both message and hint.
  const std::vector<Case> cases = {
      {"A", 2, "MACRO 'M' requires 1 argument when defining feature X; got 2.",
       "Pass exactly 1 argument matching the MACRO USING list."},
      {"AB", 1, "MACRO 'M' requires 2 arguments when defining feature X; got 1.",
       "Pass exactly 2 arguments matching the MACRO USING list."},
  };
  for (const Case& c : cases) {
    std::vector<ExprPtr> inputs;
    for (char ch : c.macro_inputs) inputs.push_back(id(std::string(1, ch)));
    // OK passes as many arguments as the macro takes and X does not, so a rewrite that wrote calls
    // one by one could leave OK changed when X fails.
    LocalFeatures lf =
        features({feature("A", "INPUT"), feature("B", "INPUT"),
                  feature("M", "MACRO", {{"base", id("B")}, {"inputs", array(inputs)}}),
                  call("OK", "M", static_cast<int>(inputs.size())), call("X", "M", c.arity)});
    const auto error = error_of<shared::UserException>([&] { rewrite_macros(lf); });
    EXPECT_EQ(error.code(), "MACRO-ARITY-MISMATCH");
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.extensions().as_dict().get(pycompat::Value("hint")).str(), c.hint);
    // Nothing is written when one call fails, not even the call that was fine.
    EXPECT_EQ(lf.at("OK").function, "POTENTIAL-MACRO-OR-UDF");
  }
  // A callee that is no feature at all gets its own error code, separate from the arity mismatch.
  LocalFeatures missing = features({call("X", "NOPE", 1)});
  const auto error = error_of<shared::UserException>([&] { rewrite_macros(missing); });
  EXPECT_EQ(error.code(), "MACRO-NOT-FOUND");
  EXPECT_EQ(error.message(), "MACRO 'NOPE' is not defined when defining feature X.");
}

TEST(MacroExpansion, RepeatedInputKeepsOneArgumentAtItsFirstPlace) {
  LocalFeatures lf = features(
      {feature("A", "INPUT"), feature("C", "INPUT"),
       feature("M", "MACRO", {{"base", id("C")}, {"inputs", array({id("A"), id("C"), id("A")})}}),
       feature("X", "POTENTIAL-MACRO-OR-UDF",
               {{"function", id("M")},
                {"position_0", num(10)},
                {"position_1", num(20)},
                {"position_2", num(30)}})});
  // The origins keep all three entries, A, C, A, while the replacements shrink to two, one per
  // distinct name.
  rewrite_macros(lf);
  const datamodel::Feature& x = lf.at("X");
  ASSERT_EQ(x.function, "VARIANT");
  EXPECT_EQ(serialize_expr(x.param("origin"), lf), R"(["A", "C", "A"])");
  const auto& replacement = x.param("replacement")->get_inner_exprs();
  ASSERT_EQ(replacement.size(), 2u);
  // A holds the first place but the value of its last argument: 10 is set at position_0 and then
  // overwritten by 30 from position_2. C keeps 20.
  EXPECT_EQ(replacement[0]->get_value_str(), "30");
  EXPECT_EQ(replacement[1]->get_value_str(), "20");
}

}  // namespace
}  // namespace lumora::translator::rewrites

namespace lumora::translator::rewrites {
namespace {

using lumora::testing::array;
using lumora::testing::feature;
using lumora::testing::features;
using lumora::testing::id;

TEST(VariantPathValidation, AnExternalSourceBetweenBaseAndReplacedFeatureBlocks) {
  // B reads the source S, which reads A; C reads A directly.
  const auto set = [] {
    return features({feature("A", "INPUT"), feature("A2", "INPUT"),
                     feature("S", "EXTERNAL_SQL", {{"a", id("A")}, {"b", id("A2")}}),
                     feature("B", "ADD", {{"a", id("S")}, {"b", id("A")}}),
                     feature("V", "VARIANT",
                             {{"base", id("B")},
                              {"origin", array({id("A")})},
                              {"replacement", array({id("A2")})}})});
  };
  // The message is searched for as a part of the full text, so the first case spells out the whole
  // sentence and the others just the fragment that differs.
  struct Case {
    std::vector<std::string> origins;
    std::string message;  // empty: the path is clean
  };
  const std::vector<Case> cases = {
      {{"A"},
       "Cannot use VARIANT on 'B' because S (EXTERNAL_SQL) depends on the replaced feature A. "
       "VARIANT and MACRO can only parametrize pure functions \xE2\x80\x94 no EXTERNAL or INLINE "
       "data source can be affected by the replacement. Consider replacing a feature that is "
       "downstream of S in the dependency chain instead."},
      {{"A", "A2"}, "features A, A2"},
      {{"S"}, "the replaced feature S."},
      {{"B"}, ""},  // the walk stops at the replaced base: S lies beyond it
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh graph, so no case can see what an earlier one did to the
    // features.
    LocalFeatures lf = set();
    if (c.message.empty()) {
      EXPECT_NO_THROW(
          _validate_no_external_or_inline_in_path("B", c.origins, lf, "VARIANT on 'B'", "V"));
      continue;
    }
    const auto error = error_of<shared::UserException>([&] {
      _validate_no_external_or_inline_in_path("B", c.origins, lf, "VARIANT on 'B'", "V");
    });
    EXPECT_EQ(error.code(), "VARIANT-EXTERNAL-IN-PATH");
    EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();
    // The error is attached to V, the feature given as the last argument, although the text speaks
    // of the base B and the source S.
    EXPECT_EQ(error.extensions().as_dict().get(pycompat::Value("feature_name")).str(), "V");
  }
}

// --- the variant DAG over a small graph of texts ------------------------------------------

// A graph given by its parameters and the VARIANTs' own pairs.
struct TextGraph {
  // A name absent from this map has no inputs and counts as a leaf, so tests list just the nodes
  // that read something.
  std::map<std::string, std::vector<std::string>> parameters;
  std::map<std::string, Context> variants;

  // The readers capture this graph by pointer, so the graph must outlive them.
  ParametersReader params() const {
    return [this](const std::string& n) {
      auto it = parameters.find(n);
      return it == parameters.end() ? std::vector<std::string>{} : it->second;
    };
  }
  // An empty context stands for a feature that replaces nothing, so a plain node and an unknown
  // name look the same to the walk.
  ReplacementsReader pairs() const {
    return [this](const std::string& n) {
      auto it = variants.find(n);
      return it == variants.end() ? Context{} : it->second;
    };
  }
  // All variants share the function text F_G, as if each were a copy of the same base G; other
  // nodes get a text of their own, such as F_C for C.
  FunctionReader function() const {
    return [this](const std::string& n) {
      return variants.contains(n) ? std::string("F_G") : "F_" + n;
    };
  }
  // The walk comes first and yields the visits and their contexts; the analysis then turns them
  // into nodes. Both must get the same readers, or the nodes would not match the walk.
  VariantDag analyse(const std::vector<std::string>& start) const {
    const auto [visits, contexts] = traverse_dag_with_contexts(start, params(), pairs());
    return node_analysis(visits, contexts, params(), function(), pairs());
  }
};

TEST(VariantDag, ACopyReadsTheReplacementAndTheCopiesOfItsOtherInputs) {
  // V is G with A replaced by B; G reads A and C, C reads A.
  const TextGraph g{.parameters = {{"G", {"A", "C"}}, {"V", {"A", "C"}}, {"C", {"A"}}},
                    .variants = {{"V", {{"A", "B"}}}}};
  const VariantDag dag = g.analyse({"V"});
  const VariantNode* v = dag.find("V__CTX_A_B");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->original_name, "V");
  EXPECT_EQ(v->original_parameters, (std::vector<std::string>{"A", "C"}));
  // The replacement is read in the scope that wrote it, the other input as its copy.
  EXPECT_EQ(v->transformed_parameters, (std::vector<std::string>{"B", "C__CTX_A_B"}));
  // C is a copy because V's pair A to B stays in force below V, so C's own input A is read as B
  // too.
  EXPECT_EQ(dag.find("C__CTX_A_B")->transformed_parameters, (std::vector<std::string>{"B"}));
  EXPECT_EQ(dag.find("A"), nullptr);  // A is never read below V
}

TEST(VariantDag, AVariantReachedUnderTwoContextsIsAmbiguousForAPlainReader) {
  const TextGraph g{.parameters = {{"X", {"V"}}, {"Z", {"V"}}, {"Y", {"V"}}, {"V", {"A"}}},
                    .variants = {{"V", {{"A", "B"}}}, {"Y", {{"Q", "R"}}}}};
  // X reaches V with no context, while Y brings its own pair Q to R and so produces a second copy
  // of V. Both starting points are given, so X, which names V without a context, finds two
  // candidates.
  const auto error = error_of<shared::ApplicationException>([&] { g.analyse({"X", "Y"}); });
  EXPECT_EQ(error.code(), "VARIANT-AMBIGUOUS-A1");
  EXPECT_EQ(
      error.message(),
      "Case A1: Too many or not enough choice: ['V__CTX_A_B', 'V__CTX_A_B__CTX_SCOPE_1_Q_R']");
}

TEST(VariantDag, AnInnerReplacementIsReadInTheOuterContext) {
  // X is G with A replaced by 7; G reads V, which is A replaced by U in a base reading A;
  // U reads A. Below V, A is U (the inner pair wins), and U is read with A as 7.
  const TextGraph g{.parameters = {{"X", {"V"}}, {"V", {"A"}}, {"U", {"A"}}},
                    .variants = {{"X", {{"A", "#7"}}}, {"V", {{"A", "U"}}}}};
  // This form of the reader returns a list of contexts per feature, with no entry for a feature
  // that is not a variant, rather than one possibly empty context.
  const LayersReader layers = [&g](const std::string& n) {
    std::vector<Context> out;
    if (auto it = g.variants.find(n); it != g.variants.end()) out.push_back(it->second);
    return out;
  };
  const VariantWalk walk = walk_variant_dag({"X"}, g.params(), layers);
  // The walk records U under a scope name, since U was written outside V's own pair, and resolves
  // it to the copy of U made for the outer pair A to #7.
  EXPECT_EQ(walk.replacement_nodes.at("U__CTX_SCOPE_1"), "U__CTX_A_#7");
  const VariantDag dag = node_analysis(walk, g.params(), g.function(), layers);
  // V's input A goes through the inner pair to U, and U through the outer pair to #7. Applying the
  // outer pair first would turn V's input into #7 and lose U.
  EXPECT_EQ(dag.find("V__CTX_A_U__CTX_SCOPE_1")->transformed_parameters,
            (std::vector<std::string>{"U__CTX_A_#7"}));
  EXPECT_EQ(dag.find("U__CTX_A_#7")->transformed_parameters, (std::vector<std::string>{"#7"}));
}

TEST(VariantDag, CopiesOfEqualFormulaMergeUnderTheFeatureName) {
  // C is reached plainly and below V, whose pair does not reach it: one node named C.
  const TextGraph g{.parameters = {{"TOP", {"C", "V"}}, {"V", {"A", "C"}}, {"C", {"K"}}},
                    .variants = {{"V", {{"A", "B"}}}}};
  const VariantDag nodes = g.analyse({"TOP"});
  // Formulas must be computed before the merge, because nodes are joined by equal formula; the
  // second part of the result is the merged graph.
  const VariantDag merged =
      enhance_and_declutter_dag(nodes, compute_path_expressions_with_contexts(nodes)).second;
  const VariantNode* c = merged.find("C");
  ASSERT_NE(c, nullptr);
  // A formula is the function text applied to the formulas of the inputs. K reads nothing, so it
  // is F_K(), and C over K is F_C(F_K()), the same with or without V's pair.
  EXPECT_EQ(c->formula, "F_C(F_K())");
  EXPECT_EQ(c->equivalent_nodes, (std::vector<std::string>{"C__CTX_A_B"}));
  EXPECT_EQ(merged.find("C__CTX_A_B"), nullptr);
  // V's only copy takes V's own name.
  ASSERT_NE(merged.find("V"), nullptr);
  // Readers are redirected as well: V's input was C__CTX_A_B before the merge and is C afterwards.
  EXPECT_EQ(merged.find("V")->transformed_parameters, (std::vector<std::string>{"B", "C"}));
}

TEST(VariantDag, SmallOperations) {
  using Sets = std::vector<std::pair<std::string, std::set<std::string>>>;
  // A set found under several keys removes all of its entries, not just the repeats: h1 and h2
  // both go and h3 stays.
  EXPECT_EQ(filter_out_duplicates(Sets{{"h1", {"A"}}, {"h2", {"A"}}, {"h3", {"B"}}}),
            (Sets{{"h3", {"B"}}}));
  EXPECT_EQ(shape_decluttered_info({}), "\n*** Decluttered Node Info:");
  // The literal reference starting with '#' is left out, while a nested array text counts as one
  // identifier and is not opened up. Text that is not valid JSON, as in the next check, gives an
  // empty list instead of an error.
  EXPECT_EQ(get_identifiers_from_array(R"(["A", "#1:BIGINT_1", "[\"B\"]"])"),
            (std::vector<std::string>{"A", "[\"B\"]"}));
  EXPECT_EQ(get_identifiers_from_array("[A"), std::vector<std::string>{});
  // The array is parsed and written again, so the spacing becomes ", " even where nothing was
  // replaced; the reference and the number pass through unchanged.
  EXPECT_EQ(apply_replacements_to_array(R"(["A","#L",3])", {{"A", "Z"}}), R"(["Z", "#L", 3])");
}

TEST(VariantDag, AParameterThatNamesNothingIsReported) {
  // N reads M, but the graph holds no node M, so no formula can be built for N.
  const VariantDag nodes{
      {"N", VariantNode{.original_name = "N", .function = "F", .transformed_parameters = {"M"}}}};
  const auto error = error_of<shared::ApplicationException>(
      [&] { compute_path_expressions_with_contexts(nodes); });
  EXPECT_EQ(error.code(), "VARIANT-PROBLEM-TRANSFORMED-PARAM");
  EXPECT_EQ(error.message(),
            "Impossible to find transformed parameter M in expressions or node_info");
}

}  // namespace
}  // namespace lumora::translator::rewrites
