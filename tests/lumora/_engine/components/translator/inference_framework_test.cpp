// The inference framework: signature matching, the driver, the context and the call
// validators.

#include <map>

#include "inference_fixture.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"

using namespace lumora::testing;
namespace inf = lumora::translator::inference;
using inf::type_text;
using lumora::shared::ApplicationException;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;

namespace {

using D = DataTypeEnum;
using Key = lumora::datamodel::SignatureKey;

class InferenceFramework : public InferenceTest {};

TEST(InferenceSignatures, MatchSignature) {
  struct Case {
    std::vector<D> args;
    std::vector<Key> signatures;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{D::VARCHAR, D::VARCHAR},
       {{D::VARCHAR, D::VARCHAR, D::VARCHAR}},
       "CONCAT_FN.VARCHAR.VARCHAR.VARCHAR"},
      // The number of arguments counts: three arguments never fit two parameters.
      {{D::BIGINT, D::BIGINT, D::VARCHAR}, {{D::BIGINT, D::BIGINT, D::BIGINT}}, std::nullopt},
      {{D::BIGINT}, {{D::BIGINT, D::BIGINT, D::BIGINT}}, std::nullopt},
      {{D::VARCHAR}, {{D::SQLSOURCE, D::BIGINT}}, "CONCAT_FN.SQLSOURCE.BIGINT"},
      {{D::SQLSOURCE}, {{D::VARCHAR, D::BIGINT}}, std::nullopt},
      {{D::DATE}, {{D::GUESS, D::DATE}}, "CONCAT_FN.GUESS.DATE"},
      {{D::GUESS}, {{D::BIGINT, D::BIGINT}}, std::nullopt},
      {{D::INT}, {{D::BIGINT, D::BIGINT}, {D::INT, D::INT}}, "CONCAT_FN.INT.INT"},
      {{}, {{D::DOUBLE}}, "CONCAT_FN.DOUBLE"},
      {{D::INT}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inf::match_signature("concat_fn", c.args, c.signatures), c.expected);
  }
}

TEST(InferenceSignatures, FirstMismatchingParam) {
  const std::vector<Key> sigs = {{D::BIGINT, D::BIGINT, D::BIGINT},
                                 {D::VARCHAR, D::GUESS, D::VARCHAR}};
  EXPECT_EQ(inf::find_first_mismatching_param({{"a", D::DATE}, {"b", D::DATE}}, sigs), "a");
  // Each parameter is accepted by some signature: the error goes to the feature.
  EXPECT_EQ(inf::find_first_mismatching_param({{"a", D::VARCHAR}, {"b", D::BIGINT}}, sigs),
            std::nullopt);
  EXPECT_EQ(inf::find_first_mismatching_param({{"a", D::BIGINT}}, {}), "a");
  EXPECT_EQ(inf::find_first_mismatching_param({}, sigs), std::nullopt);
}

// The scalars the rules share stand for the ones made anew: equal to them, one object per name.
TEST(InferenceSignatures, SharedScalarsEqualTheOnesMadeAnew) {
  using lumora::datamodel::make_scalar;
  for (const char* name : {"BOOLEAN", "DOUBLE", "VARCHAR", "TABLE", "UNSPECIFIED"}) {
    const lumora::datamodel::TypePtr& kept = make_scalar(name);
    EXPECT_TRUE(*kept == *make_scalar(name)) << name;
    EXPECT_EQ(kept.get(), make_scalar(name).get()) << name;
  }
  const lumora::datamodel::TypePtr f = make_scalar("FLOAT");
  const lumora::datamodel::TypePtr d = make_scalar("DOUBLE");
  const lumora::datamodel::TypePtr pairs[][2] = {{f, f}, {f, d}, {d, f}, {d, d}};
  for (const auto& [a, b] : pairs) {
    EXPECT_TRUE(*inf::wider_float(a, b) ==
                *lumora::datamodel::get_xxxfloat_type_from_xxxfloat_types(a, b))
        << type_text(a) << " " << type_text(b);
  }
}

TEST_F(InferenceFramework, SignatureFallbackAndTypeErrors) {
  LocalFeatures lf = features({
      typed_input("s", "VARCHAR"),
      typed_input("b", "BIGINT"),
      typed_input("d", "DATE"),
      feature("up", "UPPER", {{"expr", id("s")}}),
      feature("bad", "LENGTH2", {{"a", id("d")}, {"b", id("b")}}),
      feature("row", "MAKE_ROW", {{"expr", id("b")}}),
  });
  EXPECT_EQ(inferred(lf, "up"), "VARCHAR");
  EXPECT_EQ(*lf.at("up").signature, "UPPER.VARCHAR.VARCHAR");
  const auto e = infer_error(lf, "bad");
  EXPECT_EQ(e.code(), "FUNCTION-SIGNATURE-UNKNOWN_2");
  EXPECT_EQ(e.message(),
            "LENGTH2() has no matching signature for the inferred argument types when defining "
            "feature bad; got LENGTH2(DATE, BIGINT). Expected one of: LENGTH2(BIGINT, BIGINT) -> "
            "BIGINT or LENGTH2(VARCHAR, GUESS) -> VARCHAR.");
  EXPECT_EQ(e.extensions().as_dict().get("feature_name"), pycompat::Value("bad"));
  EXPECT_THROW(inferred(lf, "row"), ApplicationException);
}

TEST_F(InferenceFramework, DynamicFunctions) {
  LocalFeatures lf = features({typed_input("b", "BIGINT"), typed_input("s", "VARCHAR"),
                               feature("ok", "DYN", {{"expr", id("b")}}),
                               feature("bad", "DYN", {{"expr", id("s")}})});
  EXPECT_EQ(infer_error(lf, "bad").code(), "FUNCTION-SIGNATURE-UNKNOWN_1");
  try {
    inferred(lf, "ok");
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "FUNCTION-INFERENCE-MODE-DYNAMIC-FALLTHROUGH");
  }
}

TEST_F(InferenceFramework, KnownTypesStayAndReferencesGetTyped) {
  Feature pre = feature("pre", "ADD", {{"expr1", id("b")}, {"expr2", id("b")}});
  pre.feature_type = T("VARCHAR");
  pre.signature = "KEPT";
  LocalFeatures lf = features(
      {typed_input("b", "BIGINT"), std::move(pre), feature("x", "UPPER", {{"expr", id("pre")}})});
  inf::compute_local_features_with_inferred_attributes({"x"}, lf, false);
  EXPECT_EQ(*lf.at("pre").signature, "KEPT");
  EXPECT_EQ(lf.at("pre").feature_type->serialize(LanguageEnum::OMREL), "VARCHAR");
  const ExprPtr* ref = lf.at("pre").params.find("expr1");
  ASSERT_TRUE((*ref)->has_type());
  EXPECT_EQ(type_text((*ref)->get_type()), "BIGINT");
}

// A feature typed before is finished again on every pass: a reference without a type of its
// own gets its feature's type, one with a type keeps it, and the ON predicate of an array
// merge (only there) is left to the merge's rule.
TEST_F(InferenceFramework, ReferencesOfATypedFeatureGetTyped) {
  struct Case {
    const char* function;
    const char* param;
    TypePtr own;
    const char* expected;  // the reference's type after the pass; "" for none
  };
  const std::vector<Case> cases = {
      {"ADD", "expr1", nullptr, "BIGINT"},
      {"ADD", "on", nullptr, "BIGINT"},
      {"ADD", "expr1", T("INT"), "INT"},
      {"ARRAY_MERGE_JOIN_FN", "on", nullptr, ""},
  };
  for (const Case& c : cases) {
    Feature pre =
        feature("pre", c.function, {{c.param, lumora::datamodel::IdentifierExpr("b", c.own)}});
    pre.feature_type = T("BIGINT");
    LocalFeatures lf = features({typed_input("b", "BIGINT"), std::move(pre)});
    inf::compute_local_features_with_inferred_attributes({"pre"}, lf, false);
    const ExprPtr& ref = *lf.at("pre").params.find(c.param);
    EXPECT_EQ(ref->has_type() ? type_text(ref->get_type()) : "", c.expected)
        << c.function << " " << c.param;
  }
}

TEST_F(InferenceFramework, RestrictionsAndAvailability) {
  LocalFeatures lf =
      features({typed_input("b", "BIGINT"), feature("t", "TRINO_ONLY", {{"expr", id("b")}}),
                feature("d", "DUCK_ONLY", {{"expr", id("t")}})});
  inf::compute_local_features_with_inferred_attributes({"d"}, lf, false);
  std::vector<std::string> r = lf.at("d").restrictions;
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, (std::vector<std::string>{"DUCKDB", "TRINO"}));

  LocalFeatures on_trino =
      features({typed_input("b", "BIGINT"), feature("d", "DUCK_ONLY", {{"expr", id("b")}})});
  on_trino.set_compilation_target(LanguageEnum::TRINO);
  const auto e = infer_error(on_trino, "d");
  EXPECT_EQ(e.code(), "FUNCTION-NOT-AVAILABLE_2");
  // The error comes after typing: the feature is typed.
  EXPECT_EQ(type_text(on_trino.at("d").feature_type), "BIGINT");
  {
    lumora::shared::SkipFunctionAvailability skip;
    LocalFeatures again =
        features({typed_input("b", "BIGINT"), feature("d", "DUCK_ONLY", {{"expr", id("b")}})});
    again.set_compilation_target(LanguageEnum::TRINO);
    EXPECT_EQ(inferred(again, "d"), "BIGINT");
  }
}

// Outside a run of the driver each fact is the caller's own: a second lookup of another
// function leaves the first one's facts as they were.
TEST_F(InferenceFramework, FactsOutsideARunAreNotOverwrittenByTheNextLookup) {
  const auto trino = inf::cached_function_restrictions("TRINO_ONLY");
  const auto duck = inf::cached_function_restrictions("DUCK_ONLY");
  EXPECT_EQ(*trino, (std::vector<std::string>{"TRINO"}));
  EXPECT_EQ(*duck, (std::vector<std::string>{"DUCKDB"}));
  const auto first = inf::cached_function_signatures("TRINO_ONLY");
  const std::vector<Key> kept = *first;
  const auto second = inf::cached_function_signatures("CONCAT_FN");
  EXPECT_EQ(*first, kept);
  EXPECT_NE(*first, *second);
}

TEST_F(InferenceFramework, ContextAnswers) {
  LocalFeatures lf =
      features({typed_input("b", "BIGINT"), feature("x", "ADD"), feature("i", "INPUT")});
  inf::InferenceContext ctx("x", "ADD", lf.at("x"), lf, LanguageEnum::DUCKDB);
  EXPECT_EQ(ctx.r(T("DECIMAL(10,2)")).second, "ADD.custom.DECIMAL(10,2)");
  try {
    ctx.r(lumora::datamodel::make_unknown());
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "OUTPUT-TYPE-UNKNOWN");
    EXPECT_TRUE(e.message().ends_with("for self.feature_name='x'"));
  }
  inf::InferenceContext static_ctx("i", "ENTITY", lf.at("i"), lf, LanguageEnum::DUCKDB);
  try {
    static_ctx.r(T("BIGINT"));
    ADD_FAILURE();
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.code(), "FUNCTION-INFERENCE-MODE-CONFLICT");
  }
  try {
    ctx.raise_user_exception("C", "m", {},
                             pycompat::Value::dict({{"feature_label", "mine"}, {"extra", 1}}));
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.extensions().as_dict().get("feature_label"), pycompat::Value("mine"));
    EXPECT_EQ(e.extensions().as_dict().get("feature_name"), pycompat::Value("x"));
    EXPECT_EQ(e.extensions().as_dict().get("extra"), pycompat::Value(1));
  }
}

TEST_F(InferenceFramework, RequireParamNonzero) {
  LocalFeatures lf = features({feature("x", "ADD",
                                       {{"step", lit(0, "BIGINT")},
                                        {"none", empty()},
                                        {"f", lumora::datamodel::LiteralExpr(T("DOUBLE"), 0.0)}})});
  inf::InferenceContext ctx("x", "SLICE", lf.at("x"), lf, LanguageEnum::DUCKDB);
  try {
    ctx.require_param_nonzero("step", "SLICE-STEP-ZERO");
    ADD_FAILURE();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "SLICE-STEP-ZERO");
    EXPECT_EQ(e.message(),
              "SLICE() requires parameter STEP to be a non-zero integer when defining feature x.");
  }
  EXPECT_NO_THROW(ctx.require_param_nonzero("none", "Z", true));
  EXPECT_NO_THROW(ctx.require_param_nonzero("f", "Z"));
}

TEST_F(InferenceFramework, VariadicAndAnnotationValidators) {
  LocalFeatures lf = features({
      typed_input("s", "VARCHAR"),
      typed_input("b", "BIGINT"),
      typed_input("e", "VARCHAR#customer"),
      entity("customer"),
      feature("ok", "CONCAT_FN", {{"exprs", array({id("s"), id("s")})}}),
      feature("mixed", "CONCAT_FN", {{"exprs", array({id("s"), id("b")})}}),
      feature("infix", "CONCAT_FN", {{"exprs", array({id("s"), id("b")})}}),
      feature("annotated", "UPPER", {{"expr", id("e")}}),
  });
  lf.at("infix").stylistic_details = pycompat::Value::dict({{"concat_style", "INFIX"}});
  EXPECT_EQ(inferred(lf, "ok"), "VARCHAR");
  EXPECT_EQ(infer_error(lf, "mixed").message(),
            "Every argument to CONCAT must share one compatible type when defining feature mixed; "
            "got mixed types in CONCAT(VARCHAR, BIGINT). Expected: CONCAT(T, T...) where all "
            "parameters have the same type.");
  EXPECT_EQ(
      infer_error(lf, "infix").message(),
      "String concatenation (`||`) requires both operands to be VARCHAR when defining feature "
      "infix; got VARCHAR || BIGINT. Expected: VARCHAR || VARCHAR.");
  EXPECT_EQ(infer_error(lf, "annotated").code(), "ANNOTATIONS-NOT-ALLOWED");
}

TEST_F(InferenceFramework, ConstantEvaluationOnlyFunctions) {
  auto run = [](const std::vector<std::string>& stack) {
    lumora::shared::RequestContext context;
    lumora::shared::RequestContextScope scope(context);
    for (const std::string& s : stack) lumora::shared::set_output_data_stack(s);
    LocalFeatures lf = features({feature("r", "RANDOM")});
    try {
      inf::compute_local_features_with_inferred_attributes({"r"}, lf, false);
      return std::string();
    } catch (const lumora::shared::UserException& e) {
      return e.code();
    }
  };
  EXPECT_EQ(run({"req"}), "FUNCTION-NOT-SUPPORTED");
  // The nested constant evaluations sit below the request's own reference, whatever it is.
  EXPECT_EQ(run({"req", "eval_const_rewrite"}), "");
  EXPECT_EQ(run({"default", "meta_evaluation"}), "");
  EXPECT_EQ(run({"req", "other", "eval_const_rewrite"}), "FUNCTION-NOT-SUPPORTED");
}

TEST_F(InferenceFramework, DialectEvaluationKinds) {
  LocalFeatures lf = features({typed_input("b", "BIGINT"), typed_input("u", "VARCHAR"),
                               feature("x", "TRUNC_TO", {{"expr", id("b")}, {"unit", id("u")}})});
  EXPECT_EQ(inferred(lf, "x"), "BIGINT");
  LocalFeatures bq = features({typed_input("b", "BIGINT"), typed_input("u", "VARCHAR"),
                               feature("x", "TRUNC_TO", {{"expr", id("b")}, {"unit", id("u")}})});
  bq.set_compilation_target(LanguageEnum::BIGQUERY);
  const auto e = infer_error(bq, "x");
  EXPECT_EQ(e.code(), "TRUNC-TO-UNIT-NOT-SUPPORTED-DYNAMIC");
  EXPECT_EQ(e.message(),
            "In TRUNC_TO(), parameter 'unit' cannot be dynamic on BIGQUERY when defining feature "
            "x. Use a literal or CONST + @eval_as_literal(...).");
}

// The checks of a function's parameters that depend on the dialect are kept with the
// function's facts: typed for one dialect, the same function is checked for the next.
TEST_F(InferenceFramework, DialectParameterChecksFollowTheTarget) {
  const std::pair<const char*, const char*> cases[] = {
      {"STRPOS", "STRPOS-INSTANCE-NOT-SUPPORTED"},
      {"SPLIT", "SPLIT-LIMIT-NOT-SUPPORTED"},
  };
  for (const auto& [function, code] : cases) {
    const std::string last = std::string_view(function) == "STRPOS" ? "instance" : "limit";
    for (const LanguageEnum target :
         {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::DUCKDB}) {
      LocalFeatures lf = features(
          {typed_input("s", "VARCHAR"), typed_input("b", "BIGINT"),
           feature("x", function, {{"expr", id("s")}, {"search", id("s")}, {last, id("b")}})});
      lf.set_compilation_target(target);
      SCOPED_TRACE(std::string(function) + " on " + std::string(lumora::shared::enum_name(target)));
      if (target == LanguageEnum::BIGQUERY) {
        EXPECT_EQ(infer_error(lf, "x").code(), code);
      } else {
        EXPECT_EQ(inferred(lf, "x"), "BIGINT");
      }
    }
  }
}

TEST_F(InferenceFramework, MissingFeature) {
  LocalFeatures lf = features({typed_input("b", "BIGINT")});
  try {
    inf::infer_feature_type_and_signature("nope", lf);
    ADD_FAILURE();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "FEATURE-NOT-FOUND-INFER");
    EXPECT_EQ(e.message(),
              "Type inference cannot resolve feature nope: it is not among the features in this "
              "query (b).");
  }
}

using Lists = std::map<std::string, std::vector<std::string>>;

// Types the set over the dependency lists held in `held`; a name it holds none for is asked
// of the rules.
void run_over_held_lists(LocalFeatures& lf, const std::vector<std::string>& names,
                         const Lists& held) {
  lumora::translator::InferenceKnownLists known;
  known.of = [&held](const std::string& name, std::size_t,
                     std::size_t&) -> const std::vector<std::string>* {
    const auto it = held.find(name);
    return it == held.end() ? nullptr : &it->second;
  };
  inf::compute_local_features_with_inferred_attributes(names, lf, false, &known);
}

// A cycle closed through the held lists of x and y is reported naming it, as over the rules'
// lists.
void expect_cycle_over_held_lists() {
  LocalFeatures cyclic = features({typed_input("a", "INT"),
                                   feature("x", "ADD", {{"expr1", id("y")}, {"expr2", id("a")}}),
                                   feature("y", "ADD", {{"expr1", id("x")}, {"expr2", id("a")}})});
  try {
    run_over_held_lists(cyclic, {"x"}, Lists{{"x", {"y", "a"}}, {"y", {"x", "a"}}});
    ADD_FAILURE();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "CYCLE-DETECTED");
    EXPECT_EQ(e.message(), "Some cycles have been detected in the dependency graph: ['x, y']");
  }
}

// A run over the dependency lists a caller holds reads them where they are, and asks the rules
// for a name it holds none for: the set is typed as over the rules' lists, and a cycle through
// the held lists is reported naming it, as over the rules' lists.
TEST_F(InferenceFramework, RunOverHeldLists) {
  LocalFeatures lf = features({typed_input("a", "INT"),
                               feature("x", "ADD", {{"expr1", id("a")}, {"expr2", id("a")}}),
                               feature("y", "ADD", {{"expr1", id("x")}, {"expr2", id("a")}})});
  run_over_held_lists(lf, {"y"}, Lists{{"y", {"x", "a"}}, {"a", {}}});
  EXPECT_EQ(type_text(lf.at("x").feature_type), "INT");
  EXPECT_EQ(type_text(lf.at("y").feature_type), "INT");

  expect_cycle_over_held_lists();
}

// A pass over the same names as an earlier one reads its own lists: a repeated pass types
// the set as the first did, and lists naming other features, or closing a cycle, are walked
// afresh.
TEST_F(InferenceFramework, RepeatedRunsOverHeldLists) {
  const auto chain = [](const std::string& middle, const std::string& type) {
    return features({typed_input("a", type),
                     feature(middle, "ADD", {{"expr1", id("a")}, {"expr2", id("a")}}),
                     feature("y", "ADD", {{"expr1", id(middle)}, {"expr2", id("a")}})});
  };
  const struct {
    std::string middle;
    std::string type;
  } cases[] = {{"x", "INT"}, {"x", "BIGINT"}, {"w", "INT"}};
  for (const auto& c : cases) {
    LocalFeatures lf = chain(c.middle, c.type);
    run_over_held_lists(lf, {"y"}, Lists{{"y", {c.middle, "a"}}, {c.middle, {"a"}}, {"a", {}}});
    EXPECT_EQ(type_text(lf.at(c.middle).feature_type), c.type) << c.middle;
    EXPECT_EQ(type_text(lf.at("y").feature_type), c.type) << c.middle;
  }

  LocalFeatures acyclic = features({typed_input("a", "INT"),
                                    feature("x", "ADD", {{"expr1", id("y")}, {"expr2", id("a")}}),
                                    feature("y", "ADD", {{"expr1", id("a")}, {"expr2", id("a")}})});
  run_over_held_lists(acyclic, {"x"}, Lists{{"x", {"y", "a"}}, {"y", {"a"}}, {"a", {}}});
  EXPECT_EQ(type_text(acyclic.at("x").feature_type), "INT");
  expect_cycle_over_held_lists();
}

// A rule's signature text writes the type it answers. The texts of rows and arrays are kept
// across runs for equal types: each run here types more distinct types than are kept, among
// them types that differ only in a field's name, a field's type or the nesting, each written
// anew in every run from types parsed afresh.
TEST_F(InferenceFramework, SignatureTextsOfCompositeTypes) {
  const std::vector<std::string> texts = {"ARRAY<BIGINT>",
                                          "ARRAY<ARRAY<BIGINT>>",
                                          "ROW<a BIGINT>",
                                          "ROW<b BIGINT>",
                                          "ARRAY<VARCHAR>",
                                          "ARRAY<ARRAY<VARCHAR>>",
                                          "ROW<a VARCHAR>",
                                          "ROW<b VARCHAR>",
                                          "ARRAY<DOUBLE>",
                                          "ARRAY<ARRAY<DOUBLE>>",
                                          "ROW<a DOUBLE>",
                                          "ROW<b DOUBLE>",
                                          "ARRAY<DATE>",
                                          "ARRAY<ARRAY<DATE>>",
                                          "ROW<a DATE>",
                                          "ROW<b DATE>",
                                          "ARRAY<BOOLEAN>",
                                          "ROW<a BOOLEAN>",
                                          "ROW<a BIGINT, b ARRAY<ROW<c VARCHAR>>>",
                                          "ROW<a BIGINT, b ARRAY<ROW<d VARCHAR>>>",
                                          "ROW<a BIGINT, b ARRAY<ROW<c BIGINT>>>"};
  for (int run = 0; run < 3; ++run) {
    std::vector<Feature> inputs;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      names.emplace_back(1, static_cast<char>('a' + i));
      inputs.push_back(feature(names.back(), "INPUT", {{"type", type_of(texts[i])}}));
    }
    LocalFeatures lf = features(std::move(inputs));
    inf::compute_local_features_with_inferred_attributes(names, lf, false);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(*lf.at(names[i]).signature, "INPUT.custom." + texts[i]) << run;
    }
  }
}

// A rule's signature text is kept for features that call one function and answer one type
// one after the other (typed in name order here); another function answering the same type
// object, or the same function another type, gets its own text. Two runs: the second starts
// from the facts the first left.
TEST_F(InferenceFramework, SignaturesOfRepeatedAnswers) {
  struct Call {
    const char* name;
    const char* function;
    const char* operand;
    const char* signature;
  };
  const std::vector<Call> calls = {
      {"f1", "ADD", "b", "ADD.custom.BIGINT"}, {"f2", "ADD", "b", "ADD.custom.BIGINT"},
      {"f3", "ADD", "b", "ADD.custom.BIGINT"}, {"f4", "SUBTRACT", "b", "SUBTRACT.custom.BIGINT"},
      {"f5", "ADD", "i", "ADD.custom.INT"},    {"f6", "ADD", "i", "ADD.custom.INT"},
      {"f7", "ADD", "b", "ADD.custom.BIGINT"}, {"f8", "MULTIPLY", "i", "MULTIPLY.custom.INT"},
  };
  for (int run = 0; run < 2; ++run) {
    std::vector<Feature> fs = {typed_input("b", "BIGINT"), typed_input("i", "INT")};
    std::vector<std::string> names;
    for (const Call& c : calls) {
      fs.push_back(
          feature(c.name, c.function, {{"expr1", id(c.operand)}, {"expr2", id(c.operand)}}));
      names.emplace_back(c.name);
    }
    LocalFeatures lf = features(std::move(fs));
    inf::compute_local_features_with_inferred_attributes(names, lf, false);
    for (const Call& c : calls) EXPECT_EQ(*lf.at(c.name).signature, c.signature) << c.name << run;
  }
}

TEST_F(InferenceFramework, HookTypesTheSet) {
  inf::install_inference_hook();
  LocalFeatures lf = features({typed_input("a", "INT"), typed_input("b", "DECIMAL(10,2)"),
                               feature("x", "ADD", {{"expr1", id("a")}, {"expr2", id("b")}})});
  lf.infer_attributes({"x"});
  EXPECT_EQ(type_text(lf.at("x").feature_type), "DECIMAL(13,2)");
}

}  // namespace
