#pragma once
// The expression formatter: one expression node of the feature model to a document, in
// the form the user wrote (operator, function, keyword or chained notation; quoting; the
// written text of literals), with parentheses by operator precedence and the formatting
// hooks of the function catalogue.
//
// Anonymous features (names "UNNAMED_FEATURE_...", "UNNAMED_FIELD_...", "ANONYMOUS_...")
// are inline sub-expressions the parser made features of: they print as their formula,
// with the comments written around them.

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/hook_contract.hpp"
#include "lumora/_engine/components/translator/format/precedence.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::format {

// --- entries ---------------------------------------------------------------------------------

// The bound formatter over `local_features` with these options (hoisted comments none).
TplexprFn tplexpr_format_factory(const LocalFeatures& local_features,
                                 bool lowercase_identifiers = false, int format_width = 80,
                                 int format_depth = 0, bool fix_strict = false,
                                 std::string where_display_keyword = "WHERE",
                                 bool strip_inline_comments = false,
                                 bool format_nested_queries = true);

struct HoistedFormatOptions {
  bool top_level = false;
  bool lowercase_identifiers = false;
  int format_width = 80;
  bool fix_strict = false;
  std::string where_display_keyword = "WHERE";
};
// One node formatted with a fresh hoisted-comment list, returned beside the document.
std::pair<Doc, std::vector<std::string>> tplexpr_format_with_hoisted_comments(
    const LocalFeatures& local_features, const ExprPtr& node,
    const HoistedFormatOptions& options = {});

// One node. `local_features` may be null (no feature resolves then). A null node is the
// application error "FORMAT-TPLEXPR-MUST-BE-AN-EXPR"; a row or catalogue node
// "FORMAT-TPLEXPR-LITERAL-OR-IDENTIFIER-REQUIRED".
Doc tplexpr_format(const LocalFeatures* local_features, const ExprPtr& node, bool top_level,
                   ExprContext ctx, const FormatOptions& options);

// The query-language text of a feature's formula on one document, as the query plan, the
// feature labels and the key-set rewrite show it: `top_level` formatting of the name.
std::string format_feature_formula(std::string_view name, const LocalFeatures& local_features,
                                   long long width = 200);
// The same text for the shapes most formula labels have (an operator or cast call over
// literals, named features and unnamed features of such shapes, on one line), written without
// building the formula's document; none wherever that document could print anything else.
std::optional<std::string> plain_feature_formula(std::string_view name,
                                                 const LocalFeatures& local_features,
                                                 long long width);

// The documents of unnamed features written out inside other formulas, kept while the
// formulas of one unchanging feature set are rendered one after another: each link of a
// chain holds the whole chain below it, and building that anew for every formula costs the
// square of the chain. A document is kept only when no feature was cut short inside it as
// part of a cycle (which would make it depend on the formula being written), and is used
// only for the same feature set, context and options it was built with.
class FormulaDocMemo {
 public:
  explicit FormulaDocMemo(const LocalFeatures* local_features) : local_features_(local_features) {}
  const LocalFeatures* local_features() const noexcept { return local_features_; }
  std::map<std::string, Doc, std::less<>>& docs() noexcept { return docs_; }

 private:
  const LocalFeatures* local_features_;
  std::map<std::string, Doc, std::less<>> docs_;
};

// Whether the comments of the unnamed feature `name` are still to be written in the text
// being formatted, recording that they are now: false where an earlier place wrote them
// (always true outside a CommentsOnceScope).
bool first_writing_of_comments(std::string_view name);

// While the scope lasts, the comments of an unnamed feature read at several places of the
// text being formatted (an expression written more than once is one feature, which holds the
// comments of every place) are written at the first place only, on this thread.
class CommentsOnceScope {
 public:
  CommentsOnceScope();
  ~CommentsOnceScope();
  CommentsOnceScope(const CommentsOnceScope&) = delete;
  CommentsOnceScope& operator=(const CommentsOnceScope&) = delete;

 private:
  std::set<std::string, std::less<>> written_;
  std::set<std::string, std::less<>>* previous_;
};

// Makes `memo` the one the formatter uses on this thread while the scope lasts.
class FormulaDocMemoScope {
 public:
  explicit FormulaDocMemoScope(FormulaDocMemo* memo);
  ~FormulaDocMemoScope();
  FormulaDocMemoScope(const FormulaDocMemoScope&) = delete;
  FormulaDocMemoScope& operator=(const FormulaDocMemoScope&) = delete;

 private:
  FormulaDocMemo* previous_;
};

// --- nested query literals -------------------------------------------------------------------

// A query literal is re-formatted as a nested statement by the FORMAT statement's formatter,
// which lives above this layer and fills this slot: given the literal's text (with ";"), the
// width, `fix_strict`, `lowercase_identifiers` and the filter keyword, the formatted text or
// none. Until it is filled no query literal is re-formatted (it prints as a literal).
using QueryLiteralFormatter = std::function<std::optional<std::string>(
    const std::string& query_text, int width, bool fix_strict, bool lowercase_identifiers,
    const std::string& where_display_keyword)>;
QueryLiteralFormatter& query_literal_formatter();

inline constexpr int kMaxNestedFormatDepth = 3;

// The document of a re-formatted query text, or none when it is not to be or cannot be.
std::optional<Doc> format_query_literal(const std::string& raw_query_text, int width,
                                        int format_depth, bool fix_strict = false,
                                        bool lowercase_identifiers = false,
                                        const std::string& where_display_keyword = "WHERE",
                                        bool format_nested_queries = true);
// The query text split at "\n", one hard line between lines; a line break inside a quoted
// literal or name or a block comment stays in its text.
Doc multiline_text(std::string_view s);
// The name between double quotes, each double quote inside it doubled, as the query text
// writes a quoted name that holds one.
std::string double_quoted_name(std::string_view name);
// The name quoted as its details say ("quote_style" DOUBLE_QUOTE or BACKTICK, a true
// "quoted"), lower-cased first with `lowercase`.
Doc quote_identifier(std::string_view identifier, const pycompat::Value& stylistic_details,
                     bool lowercase = false);
// The same, always double-quoted when `quoted` (a feature written quoted is named so
// everywhere).
Doc quote_identifier_as(std::string_view identifier, const pycompat::Value& stylistic_details,
                        bool lowercase, bool quoted);
// A comment in block form: "--x" and "-- x" give "/* x */"; "/*...*/" unchanged.
std::string to_block_comment(std::string_view comment);

// --- function calls --------------------------------------------------------------------------

// The document of one function node in its written form. `feature` is the feature the set
// holds under `identifier`; its parameters are read from it.
Doc build_function_doc(const std::string& identifier, const std::string& function_name,
                       std::optional<shared::StylisticFormEnum> stylistic_form,
                       const datamodel::Feature& feature, const LocalFeatures* local_features,
                       const std::shared_ptr<const TplexprFn>& tplexpr_fn,
                       ExprContext parent_ctx = CTX_ROOT, bool lowercase_identifiers = false,
                       bool write_comments = true);

// A chained call: base, chaining operator, name and the other arguments.
Doc build_chained(const std::string& function_name,
                  std::optional<shared::ChainingOperatorEnum> chaining_operator,
                  const std::vector<std::string>& positions, const ParamFn& p, const NonEmptyFn& ne,
                  const Recurse& recurse, const LocalFeatures* local_features);

// The argument documents of a call, one per written argument (variadic parameters
// expanded; parameters the call lacks or leaves empty skipped).
std::vector<Doc> collect_args(const std::vector<std::string>& positions, const ParamFn& p,
                              const NonEmptyFn& ne, const Recurse& recurse,
                              const LocalFeatures* local_features);
// The same, with whether some argument ends in a trailing line comment. `operand_comments`,
// where given, is the call's record of the comments written after its operands (parameter
// name, or "__variadic_<k>" for the k-th element of a variadic one, to a list): each is
// written after its argument.
std::pair<std::vector<Doc>, bool> collect_args_with_trailing(
    const std::vector<std::string>& positions, const ParamFn& p, const NonEmptyFn& ne,
    const Recurse& recurse, const LocalFeatures* local_features,
    const pycompat::Value* operand_comments = nullptr);

// Parameter index to the line comment written after that parameter.
using ParamTrailingMap = std::vector<std::pair<long long, std::string>>;

// A call in functional form: NAME(arg, ...), broken one argument a line when it does not
// fit, always broken when an argument carries a comment.
Doc build_functional(const std::string& function_name, const std::vector<std::string>& positions,
                     const ParamFn& p, const NonEmptyFn& ne, const Recurse& recurse,
                     const LocalFeatures* local_features,
                     const ParamTrailingMap* param_trailing_by_arg_idx = nullptr,
                     const pycompat::Value* operand_comments = nullptr);

// --- comments inside calls -------------------------------------------------------------------

// The trailing line comments of a call that follow one of its parameters.
ParamTrailingMap build_param_trailing_from_meta(const datamodel::Feature& feature);
// The comments that follow each operand of a variadic call (operand index to comment).
ParamTrailingMap interior_variadic_trailing_slots(const datamodel::Feature& feature);
// Whether the call's own layout writes its trailing comments (so nobody writes them after
// the call).
bool variadic_call_consumes_trailing_in_emission(const datamodel::Feature& feature);
// The operand comments a variadic hook writes: the recorded "inline_operand_comments" and
// the interior slots under "__variadic_<k>" (a dictionary of lists).
pycompat::Value merge_variadic_param_trailing_into_inline(const datamodel::Feature& feature);

}  // namespace lumora::format
