#pragma once
// Small builders shared by the translator tests: a feature from its parts, SQL text with
// its blanks squeezed, a compact written form of features, and the code of the engine
// error a call raises.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace translator_test {

inline lumora::datamodel::Feature feature(
    std::string name, std::string function,
    std::vector<std::pair<std::string, lumora::datamodel::ExprPtr>> params,
    lumora::datamodel::TypePtr type = nullptr) {
  lumora::datamodel::Feature f;
  f.name = std::move(name);
  f.function = std::move(function);
  f.feature_type = std::move(type);
  for (auto& [k, v] : params) f.params.set(k, v);
  return f;
}

// The text with every run of blanks and line breaks made one blank, trimmed.
inline std::string squeeze(const std::string& sql) {
  std::string out;
  for (char ch : sql) {
    const bool space = ch == ' ' || ch == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : ch;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A compact written form of an expression: NAME for an identifier, 1:BIGINT for a
// literal, "type T" for a type literal, - for the empty one, [..] for arrays, (..) for
// rows, {...} for feature literals.
std::string expr_text(const lumora::datamodel::ExprPtr& e);

// NAME = FUNCTION(param=expr, ...)
inline std::string feature_text(const lumora::datamodel::Feature& f) {
  std::string out = f.name + " = " + f.function + "(";
  bool first = true;
  for (const auto& [name, expr] : f.params) {
    out += (first ? "" : ", ") + name + "=" + expr_text(expr);
    first = false;
  }
  return out + ")";
}

inline std::string expr_text(const lumora::datamodel::ExprPtr& e) {
  if (!e) return "null";
  if (e->is_empty()) return "-";
  if (e->is_identifier()) return e->get_value_str();
  if (e->is_feature_literal()) return "{" + feature_text(*e->get_value_feature()) + "}";
  if (e->is_type_literal())
    return "type " + e->get_value_type()->serialize(lumora::shared::LanguageEnum::OMREL);
  if (e->is_array() || e->is_row()) {
    std::string out = e->is_array() ? "[" : "(";
    bool first = true;
    for (const lumora::datamodel::ExprPtr& inner : e->get_inner_exprs()) {
      out += (first ? "" : ", ") + expr_text(inner);
      first = false;
    }
    return out + (e->is_array() ? "]" : ")");
  }
  const lumora::datamodel::TypePtr type = e->get_type();
  return e->get_value().repr() + ":" +
         (type ? type->serialize(lumora::shared::LanguageEnum::OMREL) : "?");
}

// The code of the engine error that `fn` raises, or "" when it raises none.
inline std::string code_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const lumora::shared::LumoraError& e) {
    return e.code();
  }
  return "";
}

}  // namespace translator_test
