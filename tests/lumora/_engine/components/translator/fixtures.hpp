#pragma once
// Small builders shared by the translator tests: a feature from its parts, SQL text with
// its blanks squeezed, and the code of the engine error a call raises.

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
