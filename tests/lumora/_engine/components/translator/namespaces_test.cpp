// Namespace contexts, the resolver's five steps, transaction blocks and the checks on
// parser features.

#include "lumora/_engine/components/translator/translation/namespaces.hpp"

#include <gtest/gtest.h>

#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace t = lumora::translator;
using lumora::shared::UserException;
using pycompat::Value;
using t::FeatureSpec;
using t::NamespaceContext;

// Runs `f` and hands back a copy of the UserException it throws, so a test can check code and
// message separately. An exception of another type is not caught here and reaches the test itself.
template <class F>
UserException user_error(F&& f) {
  try {
    f();
  } catch (const UserException& e) {
    return e;
  }
  // ADD_FAILURE records the failure without returning, which a function with a return value needs.
  // The placeholder "NONE" then makes the caller's comparison fail too, instead of leaving it
  // without an object to read.
  ADD_FAILURE() << "no UserException";
  return UserException("NONE", "");
}

t::NamespaceMapping un(const std::string& ns) { return {ns, std::nullopt}; }
t::NamespaceMapping al(const std::string& ns, const std::string& alias) { return {ns, alias}; }
// Builds a returned feature, one the statement defines, where `ref` builds a mere use. `with`
// marks it as a WITH feature, and `ms` is the scope in which a second definition of the same name
// counts as a duplicate.
FeatureSpec def(const std::string& name, bool with = false, const std::string& ms = "m1") {
  return {name, true, "s1", ms, with};
}
FeatureSpec ref(const std::string& name) { return {name, false, "s1", "m1"}; }

// Copies the entries in the order the resolver holds them, so expected lists must follow first
// appearance in the input, not the alphabet. A name that is both defined and used yields a single
// entry.
std::vector<std::pair<std::string, std::string>> pairs(const t::ResolvedNames& names) {
  return {names.entries().begin(), names.entries().end()};
}

TEST(NamespaceContext, Validations) {
  // The CREATE IN namespace counts as one without an alias, so it clashes with the unnamed
  // LU.SALES from the first list and the count is 2.
  const NamespaceContext two{{un("LU.SALES")}, "LU.OPS", {}};
  const UserException e = user_error([&] { two.validate_single_unnamed(); });
  EXPECT_EQ(e.code(), "MULTIPLE-UNNAMED-NAMESPACES");
  EXPECT_EQ(e.message(),
            "A multistatement may have at most one namespace without an alias; got 2: LU.SALES, "
            "LU.OPS.");
  // The count is of entries, not of distinct names: LU.A given in both lists is still two unnamed
  // namespaces.
  EXPECT_EQ(user_error([] {
              NamespaceContext{{un("LU.A")}, std::nullopt, {un("LU.A")}}.validate_single_unnamed();
            }).message(),
            "A multistatement may have at most one namespace without an alias; got 2: LU.A, LU.A.");
  // The check covers just the prefix and is case-sensitive: a bare "LU." passes, while "lu.sales"
  // fails.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"LU.SALES", true},
               {"LU.", true},
               {"SALES", false},
               {"LOCAL.SALES", false},
               {"lu.sales", false}};
  for (const auto& c : cases) {
    const NamespaceContext ctx{{al(c.name, "_X")}, std::nullopt, {}};
    if (c.ok) {
      EXPECT_NO_THROW(ctx.validate_namespace_names()) << c.name;
    } else {
      EXPECT_EQ(user_error([&] { ctx.validate_namespace_names(); }).message(),
                "Namespace names must start with 'LU.'; got " + t::quoted_name(c.name) + ".");
    }
  }
  // A name holding a single quote is wrapped in double quotes, as Python's repr does, so the quote
  // needs no escape.
  EXPECT_EQ(t::quoted_name("it's"), "\"it's\"");
}

TEST(NamespaceContext, AliasesAndUnnamed) {
  const NamespaceContext ctx{{al("LU.A", "_X")}, "LU.C", {al("LU.B", "_Y")}};
  EXPECT_NO_THROW(ctx.validate_single_unnamed());
  EXPECT_EQ(ctx.get_unnamed_namespace(), "LU.C");
  EXPECT_EQ(ctx.get_alias_mapping(),
            (std::map<std::string, std::string>{{"_X", "LU.A"}, {"_Y", "LU.B"}}));
  // _X is declared in both lists and the last list wins, giving LU.B. Both entries still count as
  // namespaces, since the alias mapping merges them but the full list does not.
  const NamespaceContext later{{al("LU.A", "_X")}, "", {al("LU.B", "_X")}};
  EXPECT_EQ(later.get_alias_mapping().at("_X"), "LU.B");
  EXPECT_EQ(later.get_all_namespaces().size(), 2U);  // the empty CREATE IN is left out
  const NamespaceContext empty{};
  EXPECT_FALSE(empty.get_unnamed_namespace());
  // Names are checked after the unnamed count.
  EXPECT_EQ(user_error([] {
              // SALES and OPS also lack the LU. prefix, so the code returned tells which check ran
              // first. The feature list is empty, which shows that the context is checked even
              // when there is nothing to resolve.
              t::NamespaceResolver().resolve_features(
                  {}, NamespaceContext{{un("SALES")}, {}, {un("OPS")}});
            }).code(),
            "MULTIPLE-UNNAMED-NAMESPACES");
}

TEST(NamespaceResolver, FiveSteps) {
  // With CREATE IN, a plain definition goes into that namespace (Y to LU.ns.Y) but a WITH feature
  // stays LOCAL. An unnamed namespace from the first list takes names that are used but not
  // defined, while a definition becomes LOCAL. Definitions are known before references are
  // resolved, so the use of X ahead of its definition still gives LOCAL.X.
  struct Case {
    const char* what;
    NamespaceContext context;
    std::vector<FeatureSpec> features;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"qualified names stay",
       {{al("LU.sales", "_s")}, {}, {}},
       {def("LU.sales.REVENUE"), ref("LOCAL.X"), ref("lu.sales.R")},
       {{"LU.sales.REVENUE", "LU.sales.REVENUE"},
        {"LOCAL.X", "LOCAL.X"},
        {"lu.sales.R", "LOCAL.lu.sales.R"}}},
      {"aliases, defined or used",
       {{al("LU.sales", "_s")}, {}, {}},
       {def("_s.REVENUE"), ref("_s.a.b")},
       {{"_s.REVENUE", "LU.sales.REVENUE"}, {"_s.a.b", "LU.sales.a.b"}}},
      {"create in",
       {{}, "LU.ns", {}},
       {def("X", true), ref("X"), def("Y"), ref("Y")},
       {{"X", "LOCAL.X"}, {"Y", "LU.ns.Y"}}},
      {"unnamed namespace",
       {{un("LU.u")}, {}, {}},
       {def("X"), ref("X"), ref("Y")},
       {{"X", "LOCAL.X"}, {"Y", "LU.u.Y"}}},
      {"no namespace", {}, {ref("Y")}, {{"Y", "LOCAL.Y"}}},
      {"reference before definition",
       {{un("LU.u")}, {}, {}},
       {ref("X"), def("X")},
       {{"X", "LOCAL.X"}}},
  };
  for (auto& c : cases) {
    // Each case needs its own resolver, because definitions are remembered from one call to the
    // next and X would otherwise be reported as a duplicate.
    t::NamespaceResolver resolver;
    EXPECT_EQ(pairs(resolver.resolve_features(c.features, c.context)), c.expected) << c.what;
  }
  t::NamespaceResolver known;
  // A name registered beforehand keeps its absolute name: X resolves to LU.a.X for both the
  // definition and the use, where it would otherwise be LOCAL.X.
  known.add_absolute_feature("X", "LU.a.X");
  EXPECT_EQ(pairs(known.resolve_features({def("X"), ref("X")}, {})),
            (std::vector<std::pair<std::string, std::string>>{{"X", "LU.a.X"}}));
}

TEST(NamespaceResolver, Errors) {
  // The dot decides between the two underscore errors: "_x" has none and is a bad feature name,
  // while "_t.X" is read as an alias reference that the empty context cannot resolve.
  struct Case {
    std::vector<FeatureSpec> features;
    std::string code;
    std::string message;
  } cases[] = {
      {{ref("_x")},
       "FEATURE-NAME-UNDERSCORE",
       "Feature names must not start with an underscore (reserved for namespace aliases); got "
       "'_x'."},
      {{def("X"), def("X")},
       "DUPLICATE-FEATURE-DEFINITION",
       "Each feature name may be defined only once in the same multistatement; duplicate 'X'."},
      {{ref("_t.X")},
       "ALIAS-NOT-FOUND",
       "Namespace alias '_t' is not declared in USE or FROM for this statement; declare it "
       "before using _alias.feature references."},
  };
  for (const auto& c : cases) {
    t::NamespaceResolver resolver;
    const UserException e = user_error([&] { resolver.resolve_features(c.features, {}); });
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
  }
  // An underscore matters just at the start of the whole name, so "a._b" passes, and a use of X
  // beside its definition is no duplicate.
  EXPECT_NO_THROW(t::NamespaceResolver().resolve_features({ref("a._b"), def("X"), ref("X")}, {}));
  // The same resolver is used for two calls on purpose: a repeat across calls has a different
  // message from a repeat within one call. Under "m2" the name X is free again.
  t::NamespaceResolver resolver;
  resolver.resolve_features({def("X")}, {});
  EXPECT_EQ(
      user_error([&] { resolver.resolve_features({def("X")}, {}); }).message(),
      "Feature 'X' was already defined earlier in this multistatement; do not define it again.");
  EXPECT_NO_THROW(resolver.resolve_features({def("X", false, "m2")}, {}));
  EXPECT_EQ(user_error([] { t::NamespaceResolver::_resolve_alias("_x", {}); }).code(),
            "INVALID-ALIAS-REFERENCE");

  // Being resolved to LOCAL is not enough: with no returned feature at all the answer is false.
  // One returned feature outside LOCAL, here B, also makes it false.
  t::ResolvedNames resolved;
  resolved.set("A", "LOCAL.A");
  EXPECT_FALSE(t::NamespaceResolver::_all_returned_features_local({ref("A")}, resolved));
  EXPECT_TRUE(t::NamespaceResolver::_all_returned_features_local({def("A")}, resolved));
  resolved.set("B", "LU.x.B");
  EXPECT_FALSE(t::NamespaceResolver::_all_returned_features_local({def("A"), def("B")}, resolved));
}

// Leaves the "features" key out when the list is empty, so the flattening is also fed statements
// that lack it.
Value stmt(const std::string& kind, std::vector<Value> features = {}) {
  Value s = Value::dict({{Value("action_type"), Value(kind)}});
  if (!features.empty()) s.as_dict().set(Value("features"), Value::list(features));
  return s;
}

TEST(TransactionFlattening, BlocksAndFaults) {
  const Value f1 = Value::dict({{Value("feature_name"), Value("ID_1")}});
  const Value f2 = Value::dict({{Value("feature_name"), Value("ID_2")}});
  const Value s1 = stmt("SELECT_FEATURES", {f1});
  const Value s2 = stmt("SELECT_FEATURES", {f2, f1});
  const Value s3 = stmt("SELECT_FEATURES");
  // Six inputs become two outputs: the block from START to the first COMMIT is merged into one
  // statement, s3 passes through, and the last COMMIT, which closes no open block, is dropped. The
  // merged features are joined in statement order without removing repeats, hence f1, f2, f1.
  Value out = t::NamespaceResolver::flatten_multistatement(
      Value::list({stmt("START_TRANSACTION"), s1, s2, stmt("COMMIT_TRANSACTION"), s3,
                   stmt("COMMIT_TRANSACTION")}));
  ASSERT_EQ(out.as_list().size(), 2U);
  const Value& merged = out.as_list()[0];
  EXPECT_EQ(merged.as_dict().get(Value("action_type")), Value("MERGED_TRANSACTION"));
  EXPECT_EQ(merged.as_dict().get(Value("statements")).as_list().size(), 2U);
  EXPECT_EQ(merged.as_dict().get(Value("features")), Value::list({f1, f2, f1}));
  EXPECT_EQ(out.as_list()[1], s3);
  // An empty block still yields a merged statement, with an empty feature list, and an element
  // that is not a dict passes through unchanged.
  const Value empty = t::NamespaceResolver::flatten_multistatement(
      Value::list({stmt("START_TRANSACTION"), stmt("COMMIT_TRANSACTION"), Value(7)}));
  EXPECT_EQ(empty.as_list()[0].as_dict().get(Value("features")), Value::list());
  EXPECT_EQ(empty.as_list()[1], Value(7));

  EXPECT_EQ(user_error([&] {
              t::NamespaceResolver::flatten_multistatement(
                  Value::list({s3, stmt("START_TRANSACTION"), s1}));
            }).code(),
            "TRANSACTION-NOT-COMMITTED");
  // A START inside an open block is refused even though a COMMIT follows; blocks do not nest.
  EXPECT_EQ(user_error([&] {
              t::NamespaceResolver::flatten_multistatement(
                  Value::list({stmt("START_TRANSACTION"), s1, stmt("START_TRANSACTION"), s2,
                               stmt("COMMIT_TRANSACTION")}));
            }).code(),
            "TRANSACTION-ALREADY-STARTED");
}

Value pf(const char* function, Value as_name, Value used) {
  return Value::dict({{Value("function"), Value(function)},
                      {Value("as_name"), as_name},
                      {Value("feature_used"), used}});
}

TEST(ParserFeatureChecks, SpecsDuplicatesAndRegistryNames) {
  // An empty dict still produces a spec, with an empty name and both flags false, rather than an
  // error.
  const auto specs = t::create_feature_specs_from_antlr(Value::list({Value::dict()}));
  ASSERT_EQ(specs.size(), 1U);
  EXPECT_EQ(specs[0].name, "");
  EXPECT_FALSE(specs[0].is_returned || specs[0].is_with_feature);

  EXPECT_EQ(
      user_error([] {
        t::validate_no_duplicate_feature_definitions(
            Value::list({pf("FEATURE_IDENTIFIER", Value(true), Value("A")),
                         pf("FEATURE_IDENTIFIER", Value(false), Value("a")),
                         pf("FEATURE_IDENTIFIER", Value(true), Value("a"))}));
      }).message(),
      "Each feature name may be defined only once in the same multistatement; duplicate 'a'.");
  // A literal entry named A does not clash with the identifier A, and an empty name is accepted.
  EXPECT_NO_THROW(t::validate_no_duplicate_feature_definitions(
      Value::list({pf("FEATURE_IDENTIFIER", Value(true), Value("A")),
                   pf("FEATURE_LITERAL", Value(true), Value("A")),
                   pf("FEATURE_IDENTIFIER", Value(true), Value(""))})));

  // Unlike `resolve_features`, this lookup accepts a namespace without the LU. prefix: names under
  // `_o` simply give no registry name. "lu.sales.revenue" is not taken as qualified, since the
  // prefix is case-sensitive, so the unnamed namespace is put in front of it.
  const NamespaceContext sales{{al("LU.sales", "_s"), al("OTHER", "_o")}, {}, {un("LU.sales")}};
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  } cases[] = {
      {"LU.x.Y", "LU.x.Y"},
      {"LOCAL.Y", std::nullopt},
      {"_s.revenue", "LU.sales.revenue"},
      {"_o.revenue", std::nullopt},
      {"revenue", "LU.sales.revenue"},
      {"lu.sales.revenue", "LU.sales.lu.sales.revenue"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t::registry_feature_name_if_referenced(c.name, sales), c.expected) << c.name;
  // One resolver answers every name as the function does: the alias mapping it reads at the
  // first aliased name serves the other aliases too, and its error is the function's.
  const t::RegistryReferences references(sales);
  for (const auto& c : cases) EXPECT_EQ(references(c.name), c.expected) << c.name;
  EXPECT_EQ(user_error([&] { references("_z.r"); }).code(), "ALIAS-NOT-FOUND");
  // Without an unnamed namespace a bare name has no registry name, whereas the resolver would fall
  // back to LOCAL.
  EXPECT_EQ(t::RegistryReferences(NamespaceContext{{al("LU.s", "_s")}, {}, {}})("revenue"),
            std::nullopt);
  EXPECT_EQ(t::registry_feature_name_if_referenced("revenue",
                                                   NamespaceContext{{al("LU.s", "_s")}, {}, {}}),
            std::nullopt);
  EXPECT_EQ(user_error([&] { t::registry_feature_name_if_referenced("_z.r", sales); }).code(),
            "ALIAS-NOT-FOUND");
}

}  // namespace
