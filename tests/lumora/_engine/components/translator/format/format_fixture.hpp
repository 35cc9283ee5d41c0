#pragma once
// The formatter tests' fixture: hand-made feature sets, and formatting hooks for infix
// operators of a given precedence, laid out the way operator hooks are (left operand at
// (P, LEFT), right operand at (P, RIGHT)).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/fixtures.hpp"
#include "lumora/_engine/components/translator/format/hook_contract.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"

namespace format_test {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using lumora::format::CTX_ROOT;
using lumora::format::FormatOptions;
using lumora::shared::StylisticFormEnum;
using pycompat::Value;

inline ExprPtr id(const std::string& name) { return dm::Expression::Identifier(name); }
inline ExprPtr num(long long v) { return dm::Expression::LiteralBigint(v); }
inline ExprPtr str(const std::string& s) { return dm::Expression::LiteralVarchar(s); }
inline Value list_of(std::initializer_list<const char*> items) {
  std::vector<Value> out;
  for (const char* i : items) out.emplace_back(i);
  return Value::list(out);
}

// The code and message of the engine error `fn` raises (empty when it raises none).
inline std::pair<std::string, std::string> error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const lumora::shared::LumoraError& e) {
    return {e.code(), e.message()};
  }
  return {};
}

// A feature set built one feature at a time.
struct Set {
  dm::LocalFeatures lf;

  dm::Feature& add(const std::string& name, const std::string& function,
                   std::vector<std::pair<std::string, ExprPtr>> params,
                   std::optional<StylisticFormEnum> form = std::nullopt) {
    dm::Feature f = translator_test::feature(name, function, std::move(params));
    f.stylistic_form = form;
    f.stylistic_details = Value::dict();
    return lf.set(name, std::move(f));
  }
  // A literal feature (VALUE in literal form).
  dm::Feature& value(const std::string& name, ExprPtr v) {
    return add(name, "VALUE", {{"value", std::move(v)}}, StylisticFormEnum::LITERAL);
  }
  std::string print(const ExprPtr& node, bool top_level = false, long long width = 80,
                    FormatOptions options = {}) const {
    return lumora::format::pretty_print(
        lumora::format::tplexpr_format(&lf, node, top_level, CTX_ROOT, options), width);
  }
  std::string formula(const std::string& name, long long width = 80) const {
    return print(id(name), true, width);
  }
};

// Registers a hook for one test and puts back what was registered before (or nothing).
class HookOverride {
 public:
  HookOverride(std::string function, lumora::format::FormattingFn fn,
               bool accepts_stylistic_details = false)
      : function_(std::move(function)) {
    auto& table = lumora::format::formatting_hooks();
    if (auto it = table.find(function_); it != table.end()) previous_ = it->second;
    lumora::format::register_formatting_hook(function_, std::move(fn), accepts_stylistic_details);
  }
  ~HookOverride() {
    auto& table = lumora::format::formatting_hooks();
    if (previous_) {
      table[function_] = *previous_;
    } else {
      table.erase(function_);
    }
  }
  HookOverride(const HookOverride&) = delete;
  HookOverride& operator=(const HookOverride&) = delete;

 private:
  std::string function_;
  std::optional<lumora::format::FormattingHook> previous_;
};

inline void register_infix(const std::string& function, const std::string& op,
                           lumora::format::Prec prec) {
  using namespace lumora::format;
  register_formatting_hook(
      function, [function, op, prec](const Recurse& recurse, const ParamFn& p, const NonEmptyFn&,
                                     const lumora::datamodel::LocalFeatures*, auto, auto,
                                     const pycompat::Value&) {
        const std::vector<std::string> positions = get_positions(function);
        return group(concat(recurse(p(positions.at(0)), {prec, Side::LEFT}), text(" " + op), line(),
                            recurse(p(positions.at(1)), {prec, Side::RIGHT})));
      });
}

// ADD, SUBTRACT, MULTIPLY, DIVIDE and EQUALS; parentheses the user wrote.
// The catalogue is loaded first, so that these take the place of the catalogue's own hooks
// of the same functions for the whole test program.
inline void register_test_hooks() {
  using namespace lumora::format;
  (void)get_positions("ADD");
  register_formatting_hook(
      "PARENTHESIZED",
      [](const Recurse& recurse, const ParamFn& p, const NonEmptyFn&,
         const lumora::datamodel::LocalFeatures*, auto, auto, const pycompat::Value&) {
        return group(concat(text("("), recurse(p("expr")), text(")")));
      });
  register_infix("ADD", "+", Prec::ADD_SUB);
  register_infix("SUBTRACT", "-", Prec::ADD_SUB);
  register_infix("MULTIPLY", "*", Prec::MUL_DIV);
  register_infix("DIVIDE", "/", Prec::MUL_DIV);
  register_infix("EQUALS", "=", Prec::PREDICATE);
}

}  // namespace format_test
