#pragma once
// The formatting-hook contract of the query-text formatter.
//
// A language function may print through a formatting hook of its own: a function that is
// handed one call (through three callbacks) and returns the call's document in its
// canonical written form. Hooks register here, in one table keyed by the function's
// canonical name; the formatter looks a function's hook up in this table once the
// function's configuration is found in the function registry.
//
// What a hook receives, in this order:
//   recurse            formats a sub-expression (at CTX_ROOT unless a context is given);
//                      the standard recursion exposes its bound formatter and options
//   p                  the expression bound to a named parameter of the call; a name the
//                      call does not carry raises "PARAM-NOT-FOUND"
//   ne                 true when an expression is not the empty expression
//   local_features     the request's local features, or null (the inference messages)
//   stylistic_form     how the call was written, or none
//   chaining_operator  the operator of a chained call, or none
//   stylistic_details  how the call was spelled (a dictionary), or None; a hook registered
//                      without `accepts_stylistic_details` always receives None
// and it returns one Doc: the whole call, never wrapped in parentheses (the caller adds
// them where the call's precedence requires it).
//
// The hooks are filled once per process, before the first request, by the layer that owns
// them (its install function calls `register_formatting_hook` for each function); reading
// the table is not locked.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/precedence.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::format {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

// --- the formatter context -------------------------------------------------------------------

// The options the bound formatter fixes; every nested step sees the options of the step
// that started it.
struct FormatOptions {
  // Feature names, namespace names, aliases, identifiers and identifier-like literals in
  // lower case (keywords never).
  bool lowercase_identifiers = false;
  // The width a query literal is re-formatted at, as a nested statement.
  int format_width = 80;
  // The nesting depth of query literals; from 3 on they are no longer re-formatted.
  int format_depth = 0;
  // Strict canonical fixes in nested statements.
  bool fix_strict = false;
  // Leave out the comments of inlined anonymous features.
  bool strip_inline_comments = false;
  // A list handed down unchanged to every nested call (nothing adds to it); may be null.
  std::shared_ptr<std::vector<std::string>> hoisted_comments;
  // The keyword of the filter clause of a nested statement ("WHERE" or "WHILE").
  std::string where_display_keyword = "WHERE";
  // When false, query literals print as their text, line by line.
  bool format_nested_queries = true;
};

// The bound formatter: the expression formatter with the local features and the options
// fixed. Calling it formats one expression node into a Doc.
class TplexprFn {
 public:
  TplexprFn(const LocalFeatures* local_features, FormatOptions options)
      : local_features_(local_features), options_(std::move(options)) {}

  // Formats `node`. `top_level`: the node is the formula of a feature being defined (an
  // identifier that names a feature prints as that feature's formula). `ctx`: the
  // precedence context of the parent expression.
  Doc operator()(const ExprPtr& node, bool top_level = false, ExprContext ctx = CTX_ROOT) const;

  const LocalFeatures* local_features() const noexcept { return local_features_; }
  const FormatOptions& options() const noexcept { return options_; }
  // A copy with other options (the local features kept).
  TplexprFn with_options(FormatOptions options) const {
    return {local_features_, std::move(options)};
  }
  // A copy whose nested statements open their filter clause with `keyword`.
  TplexprFn with_where_display_keyword(std::string keyword) const;

 private:
  const LocalFeatures* local_features_;
  FormatOptions options_;
};

// --- the callbacks -----------------------------------------------------------------------------

// `recurse`: formats a sub-expression in a context (CTX_ROOT when none is given). The
// standard recursion is the bound formatter of the call being printed; another caller (the
// inference messages) gives a function of its own.
class Recurse {
 public:
  using Fn = std::function<Doc(const ExprPtr& expr, ExprContext ctx)>;

  explicit Recurse(std::shared_ptr<const TplexprFn> formatter);
  explicit Recurse(Fn fn);

  Doc operator()(const ExprPtr& expr, ExprContext ctx = CTX_ROOT) const;

  // The bound formatter of the standard recursion; null for any other.
  const TplexprFn* formatter() const noexcept { return formatter_.get(); }
  // Whether the bound formatter lower-cases identifiers (false for any other recursion).
  bool lowercase_identifiers() const noexcept;
  // `expr` printed at CTX_ROOT with every option unchanged but the filter keyword of nested
  // statements; any other recursion prints `expr` as it would without the keyword.
  Doc with_where_display(const ExprPtr& expr, std::string_view where_display_keyword) const;

 private:
  std::shared_ptr<const TplexprFn> formatter_;
  Fn fn_;
};

// `p`: the expression bound to the named parameter of the call being printed.
using ParamFn = std::function<ExprPtr(std::string_view param_name)>;
// `ne`: true when the expression is not the empty expression.
using NonEmptyFn = std::function<bool(const ExprPtr& expr)>;

// --- hooks -------------------------------------------------------------------------------------

using FormattingFn = std::function<Doc(
    const Recurse& recurse, const ParamFn& p, const NonEmptyFn& ne,
    const LocalFeatures* local_features, std::optional<shared::StylisticFormEnum> stylistic_form,
    std::optional<shared::ChainingOperatorEnum> chaining_operator,
    const pycompat::Value& stylistic_details)>;

// What the catalogue's operator and cast hooks write for a call without comments, digits or
// other spellings, laid out on one line, so that the formatter can write a short formula
// (a warning's label) as text without building the call's document:
//   INFIX        left operand, " ", the call's "original_operator" or `symbol`, " ", right
//                operand ("expr1" at (prec, LEFT), "expr2" at (prec, RIGHT))
//   CAST_SUFFIX  "expr" at CTX_ROOT, "::", the bare type of "as_type"
//   CAST_CALL    `symbol`, "(", "expr" at CTX_ROOT, " AS ", the bare type, ")"
// NONE for every other hook, and for any hook registered by function: only the hook that
// declares the form writes that text.
struct PlainCallForm {
  enum class Shape : unsigned char { NONE, INFIX, CAST_SUFFIX, CAST_CALL };
  Shape shape = Shape::NONE;
  std::string symbol;
  Prec prec = Prec::ATOM;
  // INFIX: the call has a "digits" parameter, and with one present is written otherwise.
  bool has_digits = false;
};

struct FormattingHook {
  FormattingFn fn;
  // Whether the hook reads `stylistic_details`; without it the hook receives None.
  bool accepts_stylistic_details = false;
  PlainCallForm plain;
};

using FormattingHookTable = std::map<std::string, FormattingHook, std::less<>>;

// The process's hooks by canonical function name.
FormattingHookTable& formatting_hooks();
// Registers (or replaces) the hook of a function; one given by function declares no plain
// form.
void register_formatting_hook(std::string function_name, FormattingFn fn,
                              bool accepts_stylistic_details = false);
void register_formatting_hook(std::string function_name, FormattingHook hook);
// The registered hook of a function, or null.
const FormattingHook* find_formatting_hook(std::string_view function_name);

// Calls a hook with the six callbacks and, when the hook reads them, the stylistic details
// (None otherwise).
Doc call_formatting_function(const FormattingHook& hook, const Recurse& recurse, const ParamFn& p,
                             const NonEmptyFn& ne, const LocalFeatures* local_features,
                             std::optional<shared::StylisticFormEnum> stylistic_form,
                             std::optional<shared::ChainingOperatorEnum> chaining_operator,
                             const pycompat::Value& stylistic_details);

// --- services hooks share with the formatter ------------------------------------------------

// The generated names of inline sub-expressions: "UNNAMED_FEATURE_", "UNNAMED_FIELD_" or
// "ANONYMOUS_" followed by anything (case-sensitive).
bool is_unnamed_feature_name(std::string_view feature_name) noexcept;
// The feature `local_features` holds under `name` when registry::get_feature would read it
// there in place (a valid name without quotes); null where that lookup would search further
// or report the name, so callers then ask it.
const datamodel::Feature* held_feature(std::string_view name,
                                       const LocalFeatures& local_features) noexcept;
// The anchors of trailing comments that belong to a whole feature: "SelectSingleExpr",
// "SelectSingleAssign", "FeatureIdentifierDefault".
bool is_feature_level_trailing_anchor(std::string_view anchor) noexcept;
// Whether an argument is an inlined anonymous feature of `local_features` whose trailing
// comments hold a line comment that is not unrecognised, and none of whose trailing anchors
// is feature-level. False for a null `local_features` or a name that is no local feature.
bool arg_has_trailing_line_comment(const ExprPtr& arg, const LocalFeatures* local_features);
// The positional parameter names of a function from its configuration; empty when the
// function is not registered or has none.
std::vector<std::string> get_positions(std::string_view function_name);
// The name wrapped in double quotes when it contains a "."; otherwise unchanged.
std::string display_function_name(std::string_view function_name);
// The text of a chaining operator: DOT ".", ARROW " -> ", PIPE " |> "; "." for none.
std::string_view chaining_operator_text(std::optional<shared::ChainingOperatorEnum> op) noexcept;

}  // namespace lumora::format
