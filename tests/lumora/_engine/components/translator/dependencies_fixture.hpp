#pragma once
// Small feature sets for the dependency, layering and scoping tests: features built from
// a name, a function and parameters, and a fixture catalogue with one aggregate and one
// window function.

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::testing {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;

inline ExprPtr id(std::string name) { return datamodel::IdentifierExpr(std::move(name)); }
inline ExprPtr num(long long v) { return datamodel::Expression::LiteralBigint(v); }
inline ExprPtr text(std::string v) { return datamodel::Expression::LiteralVarchar(std::move(v)); }
inline ExprPtr empty() { return datamodel::EmptyExpr(); }
inline ExprPtr array(std::vector<ExprPtr> items) { return datamodel::ArrayExpr(std::move(items)); }
inline ExprPtr row(std::vector<ExprPtr> items) { return datamodel::RowExpr(std::move(items)); }

inline Feature feature(std::string name, std::string function,
                       std::vector<std::pair<std::string, ExprPtr>> params = {}) {
  datamodel::FeatureArgs args;
  args.name = std::move(name);
  args.function = std::move(function);
  for (auto& [k, v] : params) args.params.set(std::move(k), std::move(v));
  return datamodel::create_feature_or_raise(std::move(args));
}

// A stand-in for the formula analysis of the rewrite layer: every identifier-like word of
// the text; a text holding "!" does not parse.
inline std::optional<lumora::translator::FormulaIdentifiers> formula_words(std::string_view text) {
  if (text.find('!') != std::string_view::npos) return std::nullopt;
  std::set<std::string> out;
  std::string word;
  for (char c : std::string(text) + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else if (!word.empty()) {
      out.insert(word);
      word.clear();
    }
  }
  return lumora::translator::FormulaIdentifiers{std::move(out), {}};
}

// A literal that holds a feature named `name` (a feature reference).
inline ExprPtr feature_ref(std::string name) {
  return datamodel::Expression::LiteralFeature(feature(std::move(name), "INPUT"));
}

inline ExprPtr type_literal(std::string scalar, std::optional<std::string> entity = std::nullopt) {
  datamodel::ScalarTypeOptions options;
  options.entity = std::move(entity);
  return datamodel::TypeLiteralExpr(datamodel::make_scalar(scalar, options));
}

inline LocalFeatures features(std::vector<Feature> list) {
  std::vector<std::pair<datamodel::FeatureName, Feature>> entries;
  for (Feature& f : list) {
    std::string n = f.name;
    entries.emplace_back(std::move(n), std::move(f));
  }
  return LocalFeatures(std::move(entries));
}

// A chain n0 <- n1 <- ... of ADD features over an INPUT n0.
inline LocalFeatures chain_features(int n) {
  std::vector<Feature> list;
  list.push_back(feature("n0", "INPUT"));
  for (int i = 1; i < n; ++i) {
    list.push_back(feature("n" + std::to_string(i), "ADD",
                           {{"a", id("n" + std::to_string(i - 1))}, {"b", num(1)}}));
  }
  return features(std::move(list));
}

// Installs a catalogue with SUM_IT (an aggregate), LAG_IT (a window function) and ADD.
void install_fixture_catalogue();

}  // namespace lumora::testing
