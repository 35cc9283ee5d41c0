#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string_view>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/components/translator/format/value_access.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

using datamodel::Feature;
using detail::dict_get;
using detail::dict_str;
using detail::dict_strings;
using detail::dict_truthy;
using pycompat::Value;
using shared::ApplicationException;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

namespace {

const LocalFeatures& empty_features() {
  static const LocalFeatures kEmpty;
  return kEmpty;
}
const LocalFeatures& or_empty(const LocalFeatures* lf) { return lf ? *lf : empty_features(); }

bool is_scalar_named(const datamodel::TypePtr& type,
                     std::initializer_list<std::string_view> names) {
  if (!type || !type->is_scalar()) return false;
  const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(type.get());
  if (scalar == nullptr) return false;
  return std::find(names.begin(), names.end(), scalar->name()) != names.end();
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

// --- literal steps ---------------------------------------------------------------------------

Doc format_literal(const datamodel::Expr& node, const FormatOptions& options) {
  const Value& details = node.stylistic_details();
  const std::string quote_style = dict_str(details, "quote_style");
  if (quote_style == "BACKTICK")
    return text("`" + replace_all(node.get_value_str(), "''", "'") + "`");
  const std::string literal_text = dict_str(details, "literal_text");
  const datamodel::TypePtr type = node.get_type();
  if (!literal_text.empty()) {
    if (is_scalar_named(type, {"DOUBLE", "FLOAT"}))
      return text(translator::normalize_scientific_exponent_omrel(literal_text));
    return text(literal_text);
  }
  if (type && type->is_query()) {
    if (std::optional<Doc> doc = format_query_literal(
            node.get_value_str(), options.format_width, options.format_depth + 1,
            options.fix_strict, options.lowercase_identifiers, options.where_display_keyword,
            options.format_nested_queries))
      return *doc;
  }
  if (options.lowercase_identifiers && is_scalar_named(type, {"SQLCOLUMN", "SQLTABLE"}))
    return text(pycompat::lower(node.get_value_str()));
  return text(translator::display_literal_token(node, shared::LanguageEnum::OMREL,
                                                options.lowercase_identifiers));
}

std::string node_repr(const ExprPtr& node) { return node ? node->repr() : "None"; }

}  // namespace

// --- the bound formatter ---------------------------------------------------------------------

Doc TplexprFn::operator()(const ExprPtr& node, bool top_level, ExprContext ctx) const {
  return tplexpr_format(local_features_, node, top_level, ctx, options_);
}

TplexprFn tplexpr_format_factory(const LocalFeatures& local_features, bool lowercase_identifiers,
                                 int format_width, int format_depth, bool fix_strict,
                                 std::string where_display_keyword, bool strip_inline_comments,
                                 bool format_nested_queries) {
  FormatOptions options;
  options.lowercase_identifiers = lowercase_identifiers;
  options.format_width = format_width;
  options.format_depth = format_depth;
  options.fix_strict = fix_strict;
  options.where_display_keyword = std::move(where_display_keyword);
  options.strip_inline_comments = strip_inline_comments;
  options.format_nested_queries = format_nested_queries;
  return TplexprFn(&local_features, std::move(options));
}

std::pair<Doc, std::vector<std::string>> tplexpr_format_with_hoisted_comments(
    const LocalFeatures& local_features, const ExprPtr& node, const HoistedFormatOptions& options) {
  FormatOptions o;
  o.lowercase_identifiers = options.lowercase_identifiers;
  o.format_width = options.format_width;
  o.fix_strict = options.fix_strict;
  o.where_display_keyword = options.where_display_keyword;
  o.hoisted_comments = std::make_shared<std::vector<std::string>>();
  Doc doc = tplexpr_format(&local_features, node, options.top_level, CTX_ROOT, o);
  return {std::move(doc), *o.hoisted_comments};
}

std::string to_block_comment(std::string_view comment) {
  if (comment.starts_with("/*")) return std::string(comment);
  if (comment.starts_with("-- ")) return "/* " + std::string(comment.substr(3)) + " */";
  if (comment.starts_with("--")) return "/* " + std::string(comment.substr(2)) + " */";
  return "/* " + std::string(comment) + " */";
}

namespace {

// The memo in use on this thread, if any.
thread_local FormulaDocMemo* current_memo = nullptr;
// The unnamed features whose formulas are being written on this thread, outermost first:
// one met again inside its own formula is written by its name.
// The names are views of the callers' own texts, which outlive their expansions.
using ExpandingSet = std::set<std::string_view>;
thread_local ExpandingSet expanding_features;
// Features met again inside their own formula and written by name, counted so that a
// document built around such a cut is not kept.
thread_local std::size_t cycle_cuts = 0;
// The unnamed features whose comments were written in the text being formatted, while a
// CommentsOnceScope lasts.
thread_local std::set<std::string, std::less<>>* comments_written = nullptr;

std::string memo_key_of(std::string_view name, ExprContext ctx, const FormatOptions& options) {
  std::string key(name);
  key += '\x1f';
  key += std::to_string(static_cast<int>(ctx.prec));
  key += ',';
  key += std::to_string(static_cast<int>(ctx.side));
  key += ',';
  key += options.lowercase_identifiers ? '1' : '0';
  key += options.fix_strict ? '1' : '0';
  key += options.strip_inline_comments ? '1' : '0';
  key += options.format_nested_queries ? '1' : '0';
  key += ',';
  key += std::to_string(options.format_width);
  key += ',';
  key += std::to_string(options.format_depth);
  key += ',';
  key += options.where_display_keyword;
  return key;
}

}  // namespace

namespace {
Doc format_named(const LocalFeatures* local_features, const std::string& name, const Value& details,
                 bool top_level, ExprContext ctx, const FormatOptions& options);

}  // namespace

Doc tplexpr_format(const LocalFeatures* local_features, const ExprPtr& node, bool top_level,
                   ExprContext ctx, const FormatOptions& options) {
  if (!node) {
    throw ApplicationException("FORMAT-TPLEXPR-MUST-BE-AN-EXPR",
                               "node=None must be an Expr, not <class 'NoneType'>");
  }
  if (node->is_array()) {
    const TplexprFn element_fn(local_features, options);
    std::vector<Doc> elements;
    for (const ExprPtr& e : registry::get_inner_exprs_universal(node, local_features))
      elements.push_back(element_fn(e));
    return group(concat(text("ARRAY["), indent(concat(softline(), join_with_comma_line(elements))),
                        softline(), text("]")));
  }
  if (node->is_empty()) return EMPTY();
  if (node->is_literal()) return format_literal(*node, options);
  if (!node->is_identifier()) {
    throw ApplicationException(
        "FORMAT-TPLEXPR-LITERAL-OR-IDENTIFIER-REQUIRED",
        "node=" + node_repr(node) + " should be either a LITERAL or IDENTIFIER");
  }
  return format_named(local_features, node->get_value_identifier(), node->stylistic_details(),
                      top_level, ctx, options);
}

namespace {

// An identifier of `name` written with these details: the name, quoted as they say, or the
// formula of the feature it names where that is written out.
Doc format_named(const LocalFeatures* local_features, const std::string& name, const Value& details,
                 bool top_level, ExprContext ctx, const FormatOptions& options) {
  const LocalFeatures& lf = or_empty(local_features);
  const bool anonymous = is_unnamed_feature_name(name);
  // The set's own feature is read where the set holds it; any other name goes through the
  // registry's lookup, which searches further and reports what it cannot read.
  const Feature* feature = held_feature(name, lf);
  // A name the request wrote through a USE alias (_N.Q) is held as written, unresolved: the
  // formatter writes it back as it stands.
  if (feature == nullptr && name.starts_with('_')) feature = lf.get(name);
  const bool is_feature = feature != nullptr || registry::is_feature(name, lf);
  if (is_feature && feature == nullptr) feature = &registry::get_feature(name, lf);
  // A feature written quoted is read quoted wherever it is named.
  const bool feature_quoted = is_feature && dict_truthy(feature->stylistic_details, "quoted");
  // A name that no feature defines is quoted where it would not read back bare ("a b" of a
  // WHERE or ORDER BY): written bare it was two names, which did not parse.
  const auto by_name = [&]() {
    return quote_identifier_as(name, details, options.lowercase_identifiers,
                               feature_quoted || (!is_feature && !reads_back_bare(name)));
  };
  if (!is_feature || !(top_level || anonymous)) return by_name();
  if (anonymous && !top_level) {
    if (const auto written = translator::written_formula(*feature))
      return text(std::string(*written));
  }
  // An unnamed feature is written as its formula where it is read. Features that read each
  // other in a cycle (a macro expanded into the feature it is called from) would be written
  // without end: one met again inside its own formula is written by its name.
  ExpandingSet& expanding = expanding_features;
  if (anonymous && !top_level && expanding.contains(name)) {
    ++cycle_cuts;
    return by_name();
  }
  FormulaDocMemo* const memo = anonymous && !top_level && current_memo != nullptr &&
                                       current_memo->local_features() == local_features &&
                                       !options.hoisted_comments
                                   ? current_memo
                                   : nullptr;
  std::string memo_key;
  if (memo) {
    memo_key = memo_key_of(name, ctx, options);
    if (const auto it = memo->docs().find(memo_key); it != memo->docs().end()) return it->second;
  }
  const std::size_t cuts_before = cycle_cuts;
  Doc expanded = [&]() -> Doc {
    // The entry this expansion made, if any, is taken out by its position.
    struct Expanding {
      ExpandingSet& set;
      std::optional<ExpandingSet::iterator> inserted;
      ~Expanding() {
        if (inserted) set.erase(*inserted);
      }
    } guard{expanding, std::nullopt};
    if (anonymous) {
      if (const auto [at, fresh] = expanding.insert(name); fresh) guard.inserted = at;
    }

    // Each leading comment as printed (a line comment as a block, which the formula follows
    // on its line) and as recorded.
    std::vector<std::pair<std::string, std::string>> leading;
    std::vector<std::string> trailing;
    // Read at several places, the feature's comments are written at the first.
    // A clause that strips the comments around its features (WHERE and the clauses after
    // it) still writes those its calls record inside their operands: not where another
    // clause wrote them already.
    const bool repeated =
        !top_level && anonymous && comments_written != nullptr &&
        (options.strip_inline_comments ? comments_written->contains(name)
                                       : !comments_written->insert(std::string(name)).second);
    const bool hook_prints_trailing = variadic_call_consumes_trailing_in_emission(*feature);
    if (!top_level && !options.strip_inline_comments && anonymous && !repeated) {
      for (const std::string& c : dict_strings(feature->meta.get(), "leading_comments")) {
        if (c.starts_with("[UNRECOGNIZED]")) continue;
        leading.emplace_back(to_block_comment(c), c);
      }
      if (!hook_prints_trailing) {
        for (const std::string& c : dict_strings(feature->meta.get(), "trailing_comments")) {
          if (c.starts_with("[UNRECOGNIZED]")) continue;
          trailing.push_back(c.starts_with("--") ? c : to_block_comment(c));
        }
      }
    }
    Doc formula = build_function_doc(name, feature->function, feature->stylistic_form, *feature,
                                     local_features,
                                     std::make_shared<const TplexprFn>(local_features, options),
                                     ctx, options.lowercase_identifiers, !repeated);
    if (leading.empty() && trailing.empty()) return formula;
    std::vector<Doc> parts;
    for (const auto& [printed, recorded] : leading)
      parts.push_back(comment_text(printed + " ", recorded));
    parts.push_back(formula);
    for (const std::string& c : trailing) parts.push_back(trailing_comment(c));
    return concat(parts);
  }();
  if (memo && cycle_cuts == cuts_before) memo->docs().emplace(std::move(memo_key), expanded);
  return expanded;
}

}  // namespace

CommentsOnceScope::CommentsOnceScope() : previous_(comments_written) {
  comments_written = &written_;
}

CommentsOnceScope::~CommentsOnceScope() { comments_written = previous_; }

bool first_writing_of_comments(std::string_view name) {
  return comments_written == nullptr || comments_written->insert(std::string(name)).second;
}

FormulaDocMemoScope::FormulaDocMemoScope(FormulaDocMemo* memo) : previous_(current_memo) {
  current_memo = memo;
}

FormulaDocMemoScope::~FormulaDocMemoScope() { current_memo = previous_; }

// --- short formulas written directly -----------------------------------------------------

namespace {

// Writes the formula of a feature straight into text, as the document format_named builds
// for it (with the default options) prints on one line, for the shapes of most labels: a
// call whose hook declares a plain form (an operator or a cast) over literals, named
// features and unnamed features of the same shapes. It gives up wherever that document
// could hold anything else, and format_named is asked then: comments on the call or an
// operand, a "digits" operand, a form other than the operator's, a hook of no plain form, a
// name the set does not hold in place, a query literal (whose re-formatting is done once,
// there), a type written as more than one text, deep nesting (a cycle among unnamed
// features, written by name there, ends in it too), or an error.
class PlainFormulaWriter {
 public:
  explicit PlainFormulaWriter(const LocalFeatures& local_features)
      : local_features_(local_features) {}

  // Appends the formula of `feature`, written in `ctx`; false where the writer gives up.
  bool write_call(const Feature& feature, ExprContext ctx) {
    if (depth_ == kMaxDepth) return false;
    ++depth_;
    const bool written = write_hooked_call(feature, ctx);
    --depth_;
    return written;
  }

  std::string& text() noexcept { return out_; }

 private:
  // Labels rarely nest calls deeper; the document road writes those that do.
  static constexpr int kMaxDepth = 8;

  bool write_hooked_call(const Feature& feature, ExprContext ctx) {
    // The comments format_named and build_function_doc read: around an inlined feature,
    // after its call, and those merged into the hook's operand comments.
    const Value& meta = feature.meta.get();
    if (dict_get(meta, "leading_comments") != nullptr ||
        dict_get(meta, "trailing_comments") != nullptr ||
        dict_get(meta, "trailing_comment_anchors") != nullptr)
      return false;
    if (const Value* inline_comments = dict_get(meta, "inline_operand_comments");
        inline_comments != nullptr && inline_comments->is_dict() &&
        !inline_comments->as_dict().empty())
      return false;
    // The forms build_function_doc writes without the hook or in another layout (VALUE and
    // ALIAS, written without it when no form is given, have no plain form).
    using Form = StylisticFormEnum;
    if (const std::optional<Form> form = feature.stylistic_form;
        form == Form::LITERAL || form == Form::IDENTIFIER || form == Form::FUNCTION ||
        form == Form::CHAINED_OPERATOR || form == Form::CHAINED_FUNCTION)
      return false;
    // The hook as hook_of finds it: the function's configuration first. Outside a request
    // the configuration lookup logs that no request registry is set, so it is left to it.
    if (!shared::current_context().local_function_registry) return false;
    if (datamodel::find_function_record(feature.function) == nullptr) return false;
    const FormattingHook* hook = find_formatting_hook(feature.function);
    if (hook == nullptr) return false;
    const PlainCallForm& plain = hook->plain;
    const bool parens = needs_parens(precedence_of(feature.function), ctx);
    const datamodel::Params& params = feature.params;
    switch (plain.shape) {
      case PlainCallForm::Shape::NONE:
        return false;
      case PlainCallForm::Shape::INFIX: {
        // The hook reads the call's own details, when it reads details at all: the comments
        // inside its operands, and the operator as written (its str form when true).
        const Value* original = nullptr;
        if (const Value& details = feature.stylistic_details;
            hook->accepts_stylistic_details && details.is_dict()) {
          if (details.as_dict().find("inline_operand_comments") != nullptr) return false;
          original = details.as_dict().find("original_operator");
          if (original != nullptr && !original->truthy()) original = nullptr;
        }
        const ExprPtr* left = params.find("expr1");
        const ExprPtr* right = params.find("expr2");
        if (left == nullptr || right == nullptr || !*left || !*right) return false;
        if (plain.has_digits) {
          const ExprPtr* digits = params.find("digits");
          if (digits == nullptr || (*digits && !(*digits)->is_empty())) return false;
        }
        if (parens) out_ += '(';
        if (!write_operand(*left, {plain.prec, Side::LEFT})) return false;
        out_ += ' ';
        if (original != nullptr) {
          original->str_to(out_);
        } else {
          out_ += plain.symbol;
        }
        out_ += ' ';
        if (!write_operand(*right, {plain.prec, Side::RIGHT})) return false;
        if (parens) out_ += ')';
        return true;
      }
      case PlainCallForm::Shape::CAST_SUFFIX:
      case PlainCallForm::Shape::CAST_CALL: {
        const ExprPtr* expr = params.find("expr");
        const ExprPtr* as_type = params.find("as_type");
        if (expr == nullptr || as_type == nullptr || !*expr || !*as_type) return false;
        // The default options write no identifier in lower case, as a null recursion.
        const Doc type = render_bare_type(*as_type, nullptr);
        if (!type.is_text()) return false;
        const bool call = plain.shape == PlainCallForm::Shape::CAST_CALL;
        if (parens) out_ += '(';
        if (call) {
          out_ += plain.symbol;
          out_ += '(';
        }
        if (!write_operand(*expr, CTX_ROOT)) return false;
        out_ += call ? " AS " : "::";
        out_ += type.value();
        if (call) out_ += ')';
        if (parens) out_ += ')';
        return true;
      }
    }
    return false;
  }

  // An operand as tplexpr_format writes it in `ctx`. A literal other than a query and a
  // name are each one text.
  bool write_operand(const ExprPtr& expr, ExprContext ctx) {
    if (expr->is_literal()) {
      const datamodel::TypePtr type = expr->get_type();
      if (type && type->is_query()) return false;
      out_ += format_literal(*expr, default_options()).value();
      return true;
    }
    if (!expr->is_identifier()) return false;
    // An identifier whose value is no text raises here, and is written by the document road.
    const std::string_view name = expr->get_value().as_str();
    const Feature* feature = held_feature(name, local_features_);
    if (feature == nullptr) return false;
    if (!is_unnamed_feature_name(name)) {
      out_ += quote_identifier_as(name, expr->stylistic_details(), false,
                                  dict_truthy(feature->stylistic_details, "quoted"))
                  .value();
      return true;
    }
    if (const auto written = translator::written_formula(*feature)) {
      out_ += *written;
      return true;
    }
    return write_call(*feature, ctx);
  }

  static const FormatOptions& default_options() {
    static const FormatOptions options;
    return options;
  }

  const LocalFeatures& local_features_;
  std::string out_;
  int depth_ = 0;
};

}  // namespace

std::optional<std::string> plain_feature_formula(std::string_view name,
                                                 const LocalFeatures& local_features,
                                                 long long width) {
  // Inside another formula's writing, features may be cut short by name: left to it.
  if (!expanding_features.empty()) return std::nullopt;
  const Feature* feature = held_feature(name, local_features);
  if (feature == nullptr) return std::nullopt;
  PlainFormulaWriter writer(local_features);
  try {
    if (!writer.write_call(*feature, CTX_ROOT)) return std::nullopt;
  } catch (const std::exception&) {
    // The document road raises the same error, or another one first.
    return std::nullopt;
  }
  // The formula's document is one group, printed on one line when that fits the width.
  if (static_cast<long long>(code_point_length(writer.text())) > width) return std::nullopt;
  return std::move(writer.text());
}

std::string format_feature_formula(std::string_view name, const LocalFeatures& local_features,
                                   long long width) {
  if (std::optional<std::string> plain = plain_feature_formula(name, local_features, width))
    return std::move(*plain);
  // The formula is that of an identifier of the name without details, written with the
  // default options; no identifier node is made for it.
  static const Value kNoDetails;
  return pretty_print(
      format_named(&local_features, std::string(name), kNoDetails, true, CTX_ROOT, {}), width);
}

// --- literals and identifiers ----------------------------------------------------------------

QueryLiteralFormatter& query_literal_formatter() {
  static QueryLiteralFormatter formatter;
  return formatter;
}

std::optional<Doc> format_query_literal(const std::string& raw_query_text, int width,
                                        int format_depth, bool fix_strict,
                                        bool lowercase_identifiers,
                                        const std::string& where_display_keyword,
                                        bool format_nested_queries) {
  if (format_depth >= kMaxNestedFormatDepth) return std::nullopt;
  std::string query(pycompat::strip(raw_query_text));
  if (query.empty()) return std::nullopt;
  if (!format_nested_queries) return multiline_text(query);
  const QueryLiteralFormatter& formatter = query_literal_formatter();
  if (!formatter) return std::nullopt;
  try {
    // On a line of its own: after a line comment that ends the text, it would be part of
    // the comment.
    if (!query.ends_with(";")) query += "\n;";
    std::optional<std::string> formatted =
        formatter(query, width, fix_strict, lowercase_identifiers, where_display_keyword);
    if (!formatted) return std::nullopt;
    std::string_view out = pycompat::rstrip(*formatted);
    if (out.ends_with(";")) {
      out.remove_suffix(1);
      out = pycompat::rstrip(out);
    }
    return multiline_text(out);
  } catch (const std::exception&) {
    // A query that does not parse, translate or format prints as an ordinary literal.
    return std::nullopt;
  }
}

Doc multiline_text(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return text(std::string(s));
  // A line break inside a quoted literal, a quoted name or a block comment belongs to it:
  // made a hard line, it would take the indentation of where the text is printed, and a
  // literal would hold other text than the request's.
  std::vector<Doc> parts;
  std::size_t start = 0;
  const auto push_line = [&](std::size_t end) {
    if (!parts.empty()) parts.push_back(hardline());
    parts.push_back(text(std::string(s.substr(start, end - start))));
  };
  shared::text::walk_code_line_breaks(s, [&](std::size_t i) {
    push_line(i);
    start = i + 1;
  });
  push_line(s.size());
  return concat(parts);
}

std::string double_quoted_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Doc quote_identifier(std::string_view identifier, const Value& stylistic_details, bool lowercase) {
  return quote_identifier_as(identifier, stylistic_details, lowercase, false);
}

Doc quote_identifier_as(std::string_view identifier, const Value& stylistic_details, bool lowercase,
                        bool quoted) {
  std::string name = lowercase ? pycompat::lower(identifier) : std::string(identifier);
  const Value* style = dict_get(stylistic_details, "quote_style");
  const std::string_view quote_style =
      style != nullptr && style->is_str() ? std::string_view(style->as_str()) : std::string_view();
  if (quoted || quote_style == "DOUBLE_QUOTE" || dict_truthy(stylistic_details, "quoted"))
    return text(double_quoted_name(name));
  if (quote_style == "BACKTICK") return text("`" + name + "`");
  return text(std::move(name));
}

// --- function calls --------------------------------------------------------------------------

namespace {

const std::set<std::string, std::less<>>& chained_skip_registered_formatter() {
  static const std::set<std::string, std::less<>> names = {"TRANSFORM",
                                                           "ADD",
                                                           "SUBTRACT",
                                                           "MULTIPLY",
                                                           "DIVIDE",
                                                           "DIVIDE_TYPE",
                                                           "MODULO",
                                                           "POW",
                                                           "BITWISE_AND",
                                                           "BITWISE_OR",
                                                           "BITWISE_XOR",
                                                           "BITWISE_SHIFT_LEFT",
                                                           "BITWISE_SHIFT_RIGHT",
                                                           "BITWISE_NOT",
                                                           "LESS_THAN",
                                                           "GREATER_THAN",
                                                           "LESS_THAN_OR_EQUALS",
                                                           "GREATER_THAN_OR_EQUALS",
                                                           "EQUALS",
                                                           "NOT_EQUALS",
                                                           "POSITION",
                                                           "LIKE",
                                                           "NOT_LIKE",
                                                           "ILIKE",
                                                           "NOT_ILIKE",
                                                           "BETWEEN",
                                                           "NOT_BETWEEN",
                                                           "IS_DISTINCT_FROM",
                                                           "IS_NOT_DISTINCT_FROM",
                                                           "DISPLAYS_AS",
                                                           "NOT_DISPLAYS_AS",
                                                           "LIKE_ANY",
                                                           "LIKE_ALL",
                                                           "LIKE_NONE",
                                                           "NOT_LIKE_ANY",
                                                           "NOT_LIKE_ALL",
                                                           "NOT_LIKE_NONE",
                                                           "ILIKE_ANY",
                                                           "ILIKE_ALL",
                                                           "ILIKE_NONE",
                                                           "NOT_ILIKE_ANY",
                                                           "NOT_ILIKE_ALL",
                                                           "NOT_ILIKE_NONE",
                                                           "IS_NULL",
                                                           "IS_NOT_NULL",
                                                           "CONCAT_FN",
                                                           "COALESCE_FN",
                                                           "FLATTEN",
                                                           "FORMAT_FN"};
  return names;
}

// The configuration's hook, or null; `tolerant` turns a failed configuration lookup into no
// hook.
const FormattingHook* hook_of(const std::string& function_name, bool tolerant) {
  if (tolerant) {
    try {
      (void)registry::get_function_config(function_name);
    } catch (const std::exception&) {
      return nullptr;
    }
  } else {
    (void)registry::get_function_config(function_name);
  }
  return find_formatting_hook(function_name);
}

[[noreturn]] void raise_missing_hook(const std::string& function_name,
                                     std::optional<StylisticFormEnum> form) {
  throw ApplicationException(
      "FORMAT-TPLEXPR-FORMATTING-FUNCTION-MISSING",
      "Function " + Value(function_name).repr() + " has stylistic_form=" +
          (form ? std::string(shared::enum_value(*form)) : std::string("None")) +
          " but no formatting_function \u2014 add one to its FunctionConfig");
}

}  // namespace

Doc build_function_doc(const std::string& identifier, const std::string& function_name,
                       std::optional<StylisticFormEnum> stylistic_form, const Feature& feature,
                       const LocalFeatures* local_features,
                       const std::shared_ptr<const TplexprFn>& tplexpr_fn, ExprContext parent_ctx,
                       bool lowercase_identifiers, bool write_comments) {
  const datamodel::Params& params = feature.params;
  // The hooks of plain and chained calls get the feature's own mapping, the others a copy.
  const Value details =
      feature.stylistic_details.is_dict() && !feature.stylistic_details.as_dict().empty()
          ? feature.stylistic_details
          : Value::dict();
  const Prec prec = precedence_of(function_name);
  const Recurse recurse(tplexpr_fn);
  const LocalFeatures& lf = or_empty(local_features);
  // `feature` is the one the identifier names in the set: its parameters are read in place,
  // where a lookup by name per parameter would find the same feature again. A missing
  // parameter goes through the lookup, which reports it.
  // The reader holds one pointer to what it reads, so it fits in the callback in place.
  struct ParamSource {
    const std::string& identifier;
    const datamodel::Params& params;
    const LocalFeatures& lf;
  } const source{identifier, params, lf};
  const ParamFn p = [s = &source](std::string_view name) -> ExprPtr {
    if (const ExprPtr* expr = s->params.find(name)) return *expr;
    return registry::get_feature_param(s->identifier, name, s->lf);
  };
  const NonEmptyFn ne = [](const ExprPtr& e) { return !e->is_empty(); };
  const std::string original = dict_str(details, "original_function_name");
  const std::string display_name = original.empty() ? function_name : original;
  const auto parenthesise = [&](Doc doc) {
    if (needs_parens(prec, parent_ctx)) return group(concat(text("("), doc, text(")")));
    return doc;
  };
  const auto call_hook = [&](const FormattingHook& hook, const Value& d) {
    return call_formatting_function(hook, recurse, p, ne, local_features, stylistic_form,
                                    feature.chaining_operator, d);
  };
  // The hook called with the comments the call records after its operands, and the line
  // comments its parameters hold, merged into the operand comments it reads. A hook only
  // reads the mapping: the copy is made only where comments are added to it.
  const auto call_hook_with_comments = [&](const FormattingHook& hook) {
    Value inline_comments =
        write_comments ? merge_variadic_param_trailing_into_inline(feature) : Value::dict();
    if (inline_comments.as_dict().empty()) return call_hook(hook, details);
    Value copy = details.shallow_copy();
    copy.as_dict().set("inline_operand_comments", std::move(inline_comments));
    return call_hook(hook, copy);
  };
  const auto potential_macro = [&]() {
    const FormattingHook* hook = hook_of(function_name, false);
    if (hook == nullptr) raise_missing_hook(function_name, stylistic_form);
    return call_hook_with_comments(*hook);
  };

  // Literal form.
  if (stylistic_form == StylisticFormEnum::LITERAL ||
      (!stylistic_form && function_name == "VALUE")) {
    if (const ExprPtr* value = params.find("value")) return (*tplexpr_fn)(*value);
    return text(translator::display_literal_token(
        *datamodel::Expression::Empty(), shared::LanguageEnum::OMREL, lowercase_identifiers));
  }
  // Alias wrapper.
  if (!stylistic_form && function_name == "ALIAS") return (*tplexpr_fn)(p("feature"));
  if (stylistic_form == StylisticFormEnum::IDENTIFIER)
    return quote_identifier(identifier, details, lowercase_identifiers);
  if (stylistic_form == StylisticFormEnum::FUNCTION) {
    if (function_name == "POTENTIAL-MACRO-OR-UDF") return potential_macro();
    const ParamTrailingMap trailing =
        write_comments ? build_param_trailing_from_meta(feature) : ParamTrailingMap{};
    // The call's positions are read only where the call is written from them; a hook reads
    // the parameters it needs by name. The comments recorded after its operands are written
    // after their arguments, as a hook writes them.
    return build_functional(
        display_name, get_positions(function_name), p, ne, recurse, local_features, &trailing,
        write_comments ? dict_get(feature.meta.get(), "inline_operand_comments") : nullptr);
  }
  if (stylistic_form == StylisticFormEnum::CHAINED_OPERATOR ||
      stylistic_form == StylisticFormEnum::CHAINED_FUNCTION) {
    if (function_name == "POTENTIAL-MACRO-OR-UDF") return potential_macro();
    const FormattingHook* hook = hook_of(function_name, true);
    if (hook != nullptr && !chained_skip_registered_formatter().contains(function_name)) {
      // A chained call's hook reads the comments recorded after its operands as the other
      // forms' hooks do; without such comments it receives the details as they are.
      Doc doc = call_hook_with_comments(*hook);
      if (function_name == "RECURSE") {
        try {
          Doc base = recurse(p("from"));
          // A comment written after the base is recorded on the call and stands after it.
          if (write_comments) {
            if (const Value* recorded = dict_get(feature.meta.get(), "inline_operand_comments"))
              base = concat(base, trailing_comments(dict_strings(*recorded, "from")));
          }
          doc = group(concat(
              base, text(std::string(chaining_operator_text(feature.chaining_operator))), doc));
        } catch (const std::exception&) {
          // Without its base the chained RECURSE prints the hook's document alone.
        }
      }
      return parenthesise(doc);
    }
    return build_chained(display_name, feature.chaining_operator, get_positions(function_name), p,
                         ne, recurse, local_features);
  }
  const FormattingHook* hook = hook_of(function_name, true);
  if (hook != nullptr) return parenthesise(call_hook_with_comments(*hook));
  if (stylistic_form) raise_missing_hook(function_name, stylistic_form);
  return build_functional(display_name, get_positions(function_name), p, ne, recurse,
                          local_features, nullptr);
}

// --- chained calls ---------------------------------------------------------------------------

Doc build_chained(const std::string& function_name,
                  std::optional<ChainingOperatorEnum> chaining_operator,
                  const std::vector<std::string>& positions, const ParamFn& p, const NonEmptyFn& ne,
                  const Recurse& recurse, const LocalFeatures* local_features) {
  const datamodel::FunctionConfig* record = datamodel::find_function_record(function_name);
  std::string shown = function_name;
  if (record != nullptr && record->chained_display_name) shown = *record->chained_display_name;
  shown = display_function_name(shown);
  const Doc op = text(std::string(chaining_operator_text(chaining_operator)));
  const auto call_shape = [&](const Doc& base, const std::vector<Doc>& args) {
    if (args.empty()) return group(concat(base, op, text(shown + "()")));
    return group(concat(base, op, text(shown + "("),
                        indent(concat(softline(), join_with_comma_line(args))), softline(),
                        text(")")));
  };

  if (function_name == "TRANSFORM") {
    ExprPtr from, raw_query, by, imports, method;
    bool fetched = true;
    try {
      from = p("from");
      raw_query = p("raw_query");
      by = p("by");
      imports = p("imports");
      method = p("method");
    } catch (const std::exception&) {
      fetched = false;
    }
    if (!fetched) {
      if (positions.empty()) return text("TRANSFORM()");
      ExprPtr first;
      try {
        first = p(positions.front());
      } catch (const std::exception&) {
        first = nullptr;
      }
      if (!first) return text("TRANSFORM()");
      return group(concat(recurse(first), op, text("TRANSFORM()")));
    }
    const Doc base = recurse(from);
    const Doc inner = recurse(written_request_text(raw_query));
    std::vector<Doc> clauses;
    if (ne(by)) clauses.push_back(concat(text("KEY = "), recurse(by)));
    if (ne(method)) clauses.push_back(concat(text("METHOD = "), recurse(method)));
    if (ne(imports)) clauses.push_back(concat(text("IMPORT = "), recurse(imports)));
    Doc call =
        group(concat(text("TRANSFORM("), indent(concat(softline(), inner)), softline(), text(")")));
    if (!clauses.empty())
      call = group(concat(call, text(" WITH ("), join_with_comma_line(clauses), text(")")));
    return group(concat(base, op, call));
  }
  if (positions.empty()) return text(shown + "()");
  // The record's one operand, a variadic array, written spread.
  const bool array_variadic = record != nullptr && record->chained_spread &&
                              positions.size() == 1 && record->positions &&
                              *record->positions == positions;
  if (array_variadic) {
    ExprPtr param;
    try {
      param = p(positions.front());
    } catch (const std::exception&) {
      param = nullptr;
    }
    if (param && ne(param) && param->is_array()) {
      const std::vector<ExprPtr> elements =
          registry::get_inner_exprs_universal(param, local_features);
      if (!elements.empty()) {
        const Doc base = recurse(elements.front());
        std::vector<Doc> args;
        for (std::size_t i = 1; i < elements.size(); ++i) args.push_back(recurse(elements[i]));
        return call_shape(base, args);
      }
    }
  }
  const Doc base = recurse(p(positions.front()));
  const std::vector<std::string> rest(positions.begin() + 1, positions.end());
  return call_shape(base, collect_args(rest, p, ne, recurse, local_features));
}

// --- functional calls ------------------------------------------------------------------------

namespace {

// Calls `on_arg` on each written argument with the key its operand comments are recorded
// under: the parameter's name, or "__variadic_<k>" for the k-th element of a variadic one.
template <class OnArg>
void walk_args(const std::vector<std::string>& positions, const ParamFn& p, const NonEmptyFn& ne,
               const LocalFeatures* local_features, OnArg&& on_arg) {
  for (const std::string& name : positions) {
    ExprPtr param;
    try {
      param = p(name);
    } catch (const ApplicationException&) {
      continue;
    } catch (const pycompat::KeyError&) {
      continue;
    }
    if (!ne(param)) continue;
    if (param->is_array()) {
      std::size_t k = 0;
      for (const ExprPtr& e : registry::get_inner_exprs_universal(param, local_features))
        on_arg(e, [k = k++] { return "__variadic_" + std::to_string(k); });
    } else {
      on_arg(param, [&name] { return name; });
    }
  }
}

// The comments recorded after the operand under `key`, unrecognised ones left out.
std::vector<std::string> operand_comments_at(const Value& operand_comments,
                                             const std::string& key) {
  std::vector<std::string> out;
  const Value* list = operand_comments.as_dict().find(std::string_view(key));
  if (list == nullptr || !list->is_list()) return out;
  for (const Value& c : list->as_list()) {
    if (c.is_str() && !c.as_str().empty() && !c.as_str().starts_with("[UNRECOGNIZED]"))
      out.emplace_back(c.as_str());
  }
  return out;
}

}  // namespace

std::vector<Doc> collect_args(const std::vector<std::string>& positions, const ParamFn& p,
                              const NonEmptyFn& ne, const Recurse& recurse,
                              const LocalFeatures* local_features) {
  std::vector<Doc> out;
  walk_args(positions, p, ne, local_features,
            [&](const ExprPtr& e, const auto&) { out.push_back(recurse(e)); });
  return out;
}

std::pair<std::vector<Doc>, bool> collect_args_with_trailing(
    const std::vector<std::string>& positions, const ParamFn& p, const NonEmptyFn& ne,
    const Recurse& recurse, const LocalFeatures* local_features, const Value* operand_comments) {
  std::vector<Doc> out;
  bool flag = false;
  const bool recorded = operand_comments != nullptr && operand_comments->is_dict() &&
                        !operand_comments->as_dict().empty();
  walk_args(positions, p, ne, local_features, [&](const ExprPtr& e, const auto& key) {
    if (arg_has_trailing_line_comment(e, local_features)) flag = true;
    Doc arg = recurse(e);
    if (recorded) {
      if (const std::vector<std::string> comments = operand_comments_at(*operand_comments, key());
          !comments.empty()) {
        // They stand before the comma, where the next pass reads them after this argument
        // again (a line comment puts the comma on the next line): after the comma they would
        // be read as the comments of the whole item.
        arg = concat(arg, trailing_comments(comments));
      }
    }
    out.push_back(std::move(arg));
  });
  return {std::move(out), flag};
}

namespace {

// Splits an argument document that ends in trailing comments, the first of them a line
// comment (" --..."), into the argument and those comments, so that the list comma can
// stand before them. The comments are empty where there are none.
std::pair<Doc, Doc> split_trailing_line_comment(const Doc& arg) {
  if (arg.kind() != DocKind::Concat) return {arg, EMPTY()};
  const std::vector<Doc>& parts = arg.parts();
  std::size_t first = parts.size();
  // The trailing comment texts are the last parts, each beginning with a blank.
  for (std::size_t i = parts.size(); i > 1; --i) {
    const Doc& part = parts[i - 1];
    if (!part.is_text() || !part.value().starts_with(" ")) break;
    if (part.value().starts_with(" --")) first = i - 1;
  }
  if (first == parts.size()) return {arg, EMPTY()};
  const auto at = parts.begin() + static_cast<std::ptrdiff_t>(first);
  return {concat(std::vector<Doc>(parts.begin(), at)), concat(std::vector<Doc>(at, parts.end()))};
}

}  // namespace

Doc build_functional(const std::string& function_name, const std::vector<std::string>& positions,
                     const ParamFn& p, const NonEmptyFn& ne, const Recurse& recurse,
                     const LocalFeatures* local_features,
                     const ParamTrailingMap* param_trailing_by_arg_idx,
                     const Value* operand_comments) {
  const std::string head = display_function_name(function_name);
  if (param_trailing_by_arg_idx != nullptr && !param_trailing_by_arg_idx->empty()) {
    const std::vector<Doc> args = collect_args(positions, p, ne, recurse, local_features);
    if (args.empty()) return text(head + "()");
    std::vector<Doc> parts;
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string comment;
      for (const auto& [k, c] : *param_trailing_by_arg_idx)
        if (k == static_cast<long long>(i)) comment = c;
      const bool last = i + 1 == args.size();
      if (!comment.empty()) {
        if (last) {
          parts.push_back(concat(args[i], trailing_comment(comment)));
        } else {
          parts.insert(parts.end(), {args[i], COMMA(), trailing_comment(comment), hardline()});
        }
      } else if (last) {
        parts.push_back(args[i]);
      } else {
        parts.insert(parts.end(), {args[i], COMMA(), hardline()});
      }
    }
    return group(
        concat(text(head + "("), indent(concat(hardline(), concat(parts))), hardline(), text(")")));
  }
  auto [args, flag] =
      collect_args_with_trailing(positions, p, ne, recurse, local_features, operand_comments);
  if (args.empty()) return text(head + "()");
  if (flag) {
    // The comma of an argument that ends in a line comment goes before the comment.
    std::vector<Doc> parts;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const bool last = i + 1 == args.size();
      auto [body, comment] = split_trailing_line_comment(args[i]);
      if (last) {
        parts.push_back(args[i]);
      } else if (!comment.is_empty_text()) {
        parts.insert(parts.end(), {body, COMMA(), comment, hardline()});
      } else {
        parts.insert(parts.end(), {body, COMMA(), hardline()});
      }
    }
    return group(
        concat(text(head + "("), indent(concat(hardline(), concat(parts))), hardline(), text(")")));
  }
  return group(concat(text(head + "("), indent(concat(softline(), join_with_comma_line(args))),
                      softline(), text(")")));
}

// --- comments inside calls -------------------------------------------------------------------

namespace {

struct CallComments {
  std::vector<std::string> line_comments;
  std::vector<std::string> anchors;
  bool feature_level = false;
};

CallComments call_comments(const Feature& feature) {
  CallComments out;
  for (const std::string& c : dict_strings(feature.meta.get(), "trailing_comments"))
    if (c.starts_with("--") && !c.starts_with("[UNRECOGNIZED]")) out.line_comments.push_back(c);
  out.anchors = dict_strings(feature.meta.get(), "trailing_comment_anchors");
  for (const std::string& a : out.anchors)
    if (is_feature_level_trailing_anchor(a)) out.feature_level = true;
  return out;
}

// Whether a comment list holds a line comment ("--..."), read in place; a malformed list
// raises as strings_of does.
bool holds_line_comment(const Value* list) {
  bool found = false;
  detail::for_each_string(list, [&found](std::string_view text) {
    if (text.starts_with("--")) found = true;
  });
  return found;
}

// Whether call_comments would give any line comment, without copying the lists: the
// comments inside a call all come from line comments, and most calls have none. Both lists
// are checked in call_comments' order, so a malformed one raises the same error.
bool has_call_line_comment(const Feature& feature) {
  const bool found = holds_line_comment(dict_get(feature.meta.get(), "trailing_comments"));
  holds_line_comment(dict_get(feature.meta.get(), "trailing_comment_anchors"));
  return found;
}

// Element `i` of a position tuple as an integer, none when absent or None.
std::optional<long long> position_at(const Value& tuple, std::size_t i) {
  if (!(tuple.is_tuple() || tuple.is_list()))
    throw pycompat::TypeError("a position must be a tuple");
  const auto items = tuple.items();
  if (i >= items.size() || items[i].is_none()) return std::nullopt;
  return items[i].as_int();
}

}  // namespace

ParamTrailingMap build_param_trailing_from_meta(const Feature& feature) {
  if (!has_call_line_comment(feature)) return {};
  const CallComments comments = call_comments(feature);
  if (comments.feature_level) return {};
  const Value* positions = dict_get(feature.meta.get(), "param_positions");
  const bool has_positions = positions != nullptr &&
                             (positions->is_list() || positions->is_tuple()) &&
                             !positions->items().empty();
  if (comments.line_comments.empty() || !has_positions) return {};
  std::vector<std::pair<long long, long long>> slots;  // (parameter index, stop line)
  std::set<long long> taken;
  const auto entries = positions->items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_none()) continue;
    const std::optional<long long> stop_line = position_at(entries[i], 2);
    if (!stop_line || taken.contains(*stop_line)) continue;
    taken.insert(*stop_line);
    slots.emplace_back(static_cast<long long>(i), *stop_line);
  }
  std::stable_sort(slots.begin(), slots.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  ParamTrailingMap map;
  for (std::size_t k = 0; k < slots.size() && k < comments.line_comments.size(); ++k)
    map.emplace_back(slots[k].first, comments.line_comments[k]);
  const Value* info = dict_get(feature.meta.get(), "position_info");
  if (!map.empty() && comments.line_comments.size() == 1 && slots.size() == 1 && info != nullptr &&
      (info->is_tuple() || info->is_list()) && info->items().size() >= 4) {
    const auto j = static_cast<std::size_t>(slots.front().first);
    if (j < entries.size() && !entries[j].is_none()) {
      const Value& param = entries[j];
      const std::optional<long long> call_stop_line = position_at(*info, 2);
      const std::optional<long long> call_stop_col = position_at(*info, 3);
      const std::optional<long long> param_stop_line = position_at(param, 2);
      const std::optional<long long> param_stop_col = position_at(param, 3);
      if (call_stop_line && call_stop_line == param_stop_line &&
          *call_stop_line == slots.front().second && call_stop_col && param_stop_col &&
          *call_stop_col > *param_stop_col)
        return {};
    }
  }
  return map;
}

ParamTrailingMap interior_variadic_trailing_slots(const Feature& feature) {
  if (!has_call_line_comment(feature)) return {};
  const CallComments comments = call_comments(feature);
  if (comments.feature_level) return {};
  ParamTrailingMap map = build_param_trailing_from_meta(feature);
  if (!map.empty()) return map;
  if (comments.line_comments.empty() || feature.function.empty()) return {};
  const std::vector<std::string> positions = get_positions(feature.function);
  if (positions.empty()) return {};
  const ExprPtr* first = feature.params.find(positions.front());
  if (first == nullptr || !*first || !(*first)->is_array()) return {};
  if (!comments.anchors.empty() && std::find(comments.anchors.begin(), comments.anchors.end(),
                                             "Terminal") == comments.anchors.end())
    return {};
  for (std::size_t k = 0; k < comments.line_comments.size(); ++k)
    map.emplace_back(static_cast<long long>(k), comments.line_comments[k]);
  return map;
}

bool variadic_call_consumes_trailing_in_emission(const Feature& feature) {
  return !interior_variadic_trailing_slots(feature).empty();
}

Value merge_variadic_param_trailing_into_inline(const Feature& feature) {
  Value merged = Value::dict();
  if (const Value* existing = dict_get(feature.meta.get(), "inline_operand_comments");
      existing != nullptr && existing->is_dict()) {
    for (const auto& entry : existing->as_dict())
      merged.as_dict().set(entry.key, entry.value.shallow_copy());
  }
  for (const auto& [k, comment] : interior_variadic_trailing_slots(feature)) {
    const std::string key = "__variadic_" + std::to_string(k);
    Value& list = merged.as_dict().setdefault(Value(key), Value::list());
    bool present = false;
    for (const Value& c : list.as_list())
      if (c.is_str() && c.as_str() == comment) present = true;
    if (!present) list.as_list().append(Value(comment));
  }
  return merged;
}

}  // namespace lumora::format
