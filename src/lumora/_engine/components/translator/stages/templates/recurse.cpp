#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"

#include <cctype>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_recurse.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/stages/trees/own_sql.hpp"
#include "lumora/_engine/components/translator/trees/stage_plan.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;
namespace re = pycompat::re;
using dm::ExprPtr;
using dm::RowField;
using pycompat::Value;
using shared::ApplicationException;
using shared::CteTypeEnum;
using shared::LanguageEnum;
using shared::UserException;

namespace {

std::string upper(std::string_view s) { return pycompat::upper(s); }
std::string lower(std::string_view s) { return pycompat::lower(s); }
std::string strip(std::string_view s) { return std::string(pycompat::strip(s)); }
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string value_text(const Value& v) { return v.is_str() ? std::string(v.as_str()) : v.str(); }

// The inner query declares the entities that the PREV and STEP row types annotate; a body
// output named like one of them (SELECT STEP[C] AS node beside a field of type BIGINT#NODE)
// defines a feature of the same name there, though a row field name is no feature name of
// the request. Such an entity is declared under its name with this suffix, and the suffix
// is taken off the types of the body's outputs again.
constexpr std::string_view kInnerEntitySuffix = "__ROW_ENTITY";

// The names the body defines, upper-cased: its features and the names its outputs are
// given (SELECT ... AS node); none when the parser rejects it.
std::set<std::string> body_feature_names(const std::string& body) {
  std::set<std::string> out;
  Value actions;
  try {
    actions = parser::parse_query(body + ";").actions;
  } catch (const std::exception&) {
    return out;
  }
  for (const auto& [name, f] : parsed_features_by_name(actions)) {
    out.insert(upper(name));
    const Value* as_name = f.is_dict() ? f.as_dict().find("as_name") : nullptr;
    const Value* used = f.is_dict() ? f.as_dict().find("feature_used") : nullptr;
    if (as_name != nullptr && as_name->is_bool() && as_name->as_bool() && used != nullptr &&
        used->is_str())
      out.insert(upper(used->as_str()));
  }
  return out;
}

// The type text of a body output as the request reads it: the entity suffix taken off.
std::string outer_output_type_text(std::string type_text) {
  if (type_text.find(kInnerEntitySuffix) == std::string::npos) return type_text;
  return pycompat::replace(type_text, std::string(kInnerEntitySuffix), "");
}

Value texts(const std::vector<std::string>& items) {
  Value out = Value::list();
  for (const std::string& item : items) out.as_list().append(Value(item));
  return out;
}

Value pairs_value(const UserFields& items) {
  Value out = Value::list();
  for (const auto& [a, b] : items) out.as_list().append(Value::tuple({Value(a), Value(b)}));
  return out;
}

template <class T>
void append_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The elements of a list parameter of the feature, or none when absent or empty.
std::vector<ExprPtr> list_param(const dm::Feature& feature, std::string_view name,
                                const dm::LocalFeatures& lf) {
  const ExprPtr* found = feature.params.find(name);
  if (found == nullptr || *found == nullptr || !(*found)->is_not_empty()) return {};
  return model::inner_exprs(*found, lf);
}

bool param_given(const dm::Feature& feature, std::string_view name) {
  const ExprPtr* found = feature.params.find(name);
  return found != nullptr && *found != nullptr && (*found)->is_not_empty();
}

std::vector<std::string> identifier_names(const std::vector<ExprPtr>& items) {
  std::vector<std::string> out;
  for (const ExprPtr& e : items) {
    if (e->is_identifier()) out.push_back(e->get_value_identifier());
  }
  return out;
}

Value recurse_location(const std::string& feature_name, const dm::LocalFeatures& lf);

// The fields of the seed ROW of a RECURSE feature; "RECURSE-SEED-NOT-ROW" for another seed.
// The body's query declares the previous level's row by the seed fields' types, which an
// index has no declaration of, and the recursion's columns carry no index: a seed field that
// holds one is refused ("RECURSE-SEED-FIELD-TYPE-NOT-SUPPORTED") naming it.
std::vector<RowField> recurse_seed_fields(const std::string& feature_name,
                                          const dm::LocalFeatures& lf) {
  const dm::TypePtr seed_type = rewrites::recurse_seed_row_type(feature_name, lf);
  std::vector<RowField> fields = seed_type->get_row_inner_type();
  for (const RowField& f : fields) {
    if (f.field_type &&
        dm::holds_type(*f.field_type, [](const dm::Type& x) { return x.is_index(); }))
      throw UserException("RECURSE-SEED-FIELD-TYPE-NOT-SUPPORTED",
                          "The RECURSE seed of " + feature_label(feature_name, &lf) +
                              " holds the field " + f.name + " of type " +
                              f.field_type->serialize(LanguageEnum::OMREL) +
                              "; the rows of a recursion hold no index: carry the indexed "
                              "array in the seed and index it after the RECURSE.",
                          recurse_location(feature_name, lf));
  }
  return fields;
}

// The seed fields that share their label with another (a_b beside "a.b"), as lists of the
// fields of one label, in seed order.
std::vector<std::vector<const RowField*>> fields_sharing_labels(
    const std::vector<RowField>& seed_fields) {
  std::map<std::string, std::vector<const RowField*>> by_label;
  std::vector<std::string> order;
  for (const RowField& f : seed_fields) {
    const std::string label = upper(_recurse_row_field_label(f.name));
    auto& fields = by_label[label];
    if (fields.empty()) order.push_back(label);
    fields.push_back(&f);
  }
  std::vector<std::vector<const RowField*>> out;
  for (const std::string& label : order) {
    if (by_label[label].size() > 1) out.push_back(std::move(by_label[label]));
  }
  return out;
}

// The seed fields as the body's PREV row declares them, each under its label. Of the fields
// that share a label ("a.b" and a_b are both a_b) the row holds only the one named by the
// label itself, if any: a row holds a name once, and the body reads that one as an output of
// its own from the second level of a walk on (the output named a_b starts from the seed's
// a_b). The others stay columns of the recursion, carried from level to level; an iteration
// whose body reads the shared label from PREV is refused (check_prev_labels_distinct), as is a
// walk whose body reads a label no field is named by.
std::vector<RowField> prev_row_fields(const std::vector<RowField>& seed_fields) {
  std::set<const RowField*> left_out;
  for (const auto& fields : fields_sharing_labels(seed_fields)) {
    for (const RowField* f : fields) {
      if (upper(f->name) != upper(_recurse_row_field_label(f->name))) left_out.insert(f);
    }
  }
  std::vector<RowField> out;
  for (const RowField& f : seed_fields) {
    if (!left_out.contains(&f)) out.push_back(f);
  }
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The end of the quoted text or comment that starts at `i`, or `i` when none starts there.
std::size_t skip_quoted_or_comment(std::string_view text, std::size_t i) {
  const auto past = [&](std::string_view close, std::size_t from) {
    const std::size_t at = text.find(close, from);
    return at == std::string_view::npos ? text.size() : at + close.size();
  };
  if (text[i] == '\'' || text[i] == '"') {
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      if (text[j] != text[i]) continue;
      if (j + 1 < text.size() && text[j + 1] == text[i]) {
        ++j;
        continue;
      }
      return j + 1;
    }
    return text.size();
  }
  if (text.substr(i, 2) == "--") return past("\n", i + 2);
  if (text.substr(i, 2) == "/*") return past("*/", i + 2);
  return i;
}

// The end of the white space and comments (and, with `closing_parens`, closing
// parentheses) from `i` on: a comment stands where white space may.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t i,
                                     bool closing_parens = false) {
  while (i < text.size()) {
    if (text[i] != '\'' && text[i] != '"') {
      if (const std::size_t end = skip_quoted_or_comment(text, i); end != i) {
        i = end;
        continue;
      }
    }
    if (std::isspace(static_cast<unsigned char>(text[i])) == 0 &&
        !(closing_parens && text[i] == ')'))
      break;
    ++i;
  }
  return i;
}

// Each field STEP[f] of a body in the text, bare or as a quoted name (STEP["lu.e.w"]): the
// offsets of what the brackets hold and the name it writes. Fields inside quotes and comments
// are passed over.
struct StepField {
  std::size_t start;
  std::size_t stop;
  std::string name;
};

std::vector<StepField> step_fields_of(std::string_view body) {
  std::vector<StepField> out;
  std::size_t i = 0;
  while (i < body.size()) {
    if (const std::size_t end = skip_quoted_or_comment(body, i); end != i) {
      i = end;
      continue;
    }
    if (!word_char(body[i]) || (i > 0 && (word_char(body[i - 1]) || body[i - 1] == '.'))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < body.size() && word_char(body[j])) ++j;
    const bool step = upper(body.substr(i, j - i)) == "STEP";
    i = j;
    if (!step) continue;
    j = skip_blanks_and_comments(body, j, /*closing_parens=*/true);
    if (j >= body.size() || body[j] != '[') continue;
    const std::size_t start = skip_blanks_and_comments(body, j + 1);
    std::size_t stop = start;
    std::string name;
    if (start < body.size() && body[start] == '"') {
      const std::size_t quote = body.find('"', start + 1);
      if (quote == std::string_view::npos) continue;
      name = std::string(body.substr(start + 1, quote - start - 1));
      stop = quote + 1;
    } else {
      while (stop < body.size() && word_char(body[stop])) ++stop;
      name = std::string(body.substr(start, stop - start));
    }
    const std::size_t close = skip_blanks_and_comments(body, stop);
    if (name.empty() || close >= body.size() || body[close] != ']') continue;
    out.push_back({start, stop, std::move(name)});
    i = stop;
  }
  return out;
}

// The body text with each field STEP[f] for which `written_as(field)` gives a text written as
// that text (the brackets kept), the others as they are.
template <class WrittenAs>
std::string rewrite_step_fields(const std::string& raw_query, WrittenAs written_as) {
  std::string out;
  std::size_t at = 0;
  for (const StepField& field : step_fields_of(raw_query)) {
    std::optional<std::string> text = written_as(field);
    if (!text) continue;
    out.append(raw_query, at, field.start - at);
    out += *text;
    at = field.stop;
  }
  if (at == 0) return raw_query;
  out.append(raw_query, at, std::string::npos);
  return out;
}

// The body text with each field STEP[f] that reads a feature under another name than the
// step row gives it (its name lower-cased, its dots as underscores) written as the row names
// it. The field is read as the walk's FOLLOW names are (StepFieldResolver), so that
// STEP[w] under USE lu.e and STEP["lu.e.w"] both read the field lu_e_w of the row.
std::string step_fields_in_namespace(const std::string& body, const std::string& feature_name,
                                     const dm::LocalFeatures& lf) {
  std::optional<StepFieldResolver> step_field;
  return rewrite_step_fields(body, [&](const StepField& field) -> std::optional<std::string> {
    if (!step_field) step_field.emplace(feature_name, lf);
    const std::optional<std::string> feature = (*step_field)(field.name);
    if (!feature) return std::nullopt;
    std::string label = _recurse_row_field_label(*feature);
    const std::string_view written =
        std::string_view(body).substr(field.start, field.stop - field.start);
    if (upper(written) == upper(label)) return std::nullopt;
    return label;
  });
}

}  // namespace

std::string step_fields_with_full_names(const std::string& raw_query,
                                        const std::string& feature_name,
                                        const dm::LocalFeatures& lf) {
  std::optional<StepFieldResolver> step_field;
  return rewrite_step_fields(raw_query, [&](const StepField& field) {
    const std::string& written = field.name;
    if (!step_field) step_field.emplace(feature_name, lf);
    const std::optional<std::string> feature = (*step_field)(written);
    if (!feature || !feature->starts_with("LU.") || upper(written) == upper(*feature))
      return std::optional<std::string>();
    return std::optional<std::string>("\"" + upper(*feature) + "\"");
  });
}

std::string step_fields_renamed(const std::string& raw_query,
                                const datamodel::OrderedMap<std::string>& renames) {
  if (renames.empty()) return raw_query;
  return rewrite_step_fields(raw_query, [&](const StepField& field) {
    const std::string* to = renames.find(upper(pycompat::strip(field.name)));
    return to ? std::optional<std::string>(*to) : std::nullopt;
  });
}

void rename_text_references(dm::Feature& feature, const dm::OrderedMap<std::string>& renames) {
  if (renames.empty()) return;
  if (feature.function == "EXTEND") {
    rewrites::write_extend_on_text_names(
        feature, [&renames](const std::string& used) -> std::optional<std::string> {
          const std::string* to = renames.find(used);
          return to ? std::optional<std::string>(*to) : std::nullopt;
        });
    return;
  }
  if (feature.function != "RECURSE") return;
  const ExprPtr* body = feature.params.find("raw_query");
  if (body == nullptr || !(*body)->is_literal() || !(*body)->get_value().is_str()) return;
  const std::string text((*body)->get_value().as_str());
  std::string renamed = step_fields_renamed(text, renames);
  if (renamed != text)
    feature.params.set("raw_query", dm::LiteralExpr((*body)->own_type(), Value(renamed)));
}

void install_text_reference_rename_hook() {
  dm::local_features_hooks().rename_text_references = rename_text_references;
}

namespace {

// A body may write the previous or the step row in brackets, (PREV)[depth] or ((STEP))[w]:
// that is the same row as PREV or STEP bare. The nested compile would take the bracketed form
// as a value of its own, which the cutting of the compiled body cannot map onto the recursive
// CTE, so each bracketed PREV or STEP is written bare (as the reference itself is written,
// with what else the brackets hold, white space or a comment, left out) before the body is
// used. A body the parser rejects is kept as written.
std::string unbracket_recurse_rows(const std::string& body) {
  static const re::PatternPtr row_word = re::compile(R"((?:PREV|STEP))", re::IGNORECASE);
  if (body.find('(') == std::string::npos || !row_word->search(body)) return body;
  Value actions;
  try {
    actions = parser::parse_query(body + ";").actions;
  } catch (const std::exception&) {
    return body;
  }
  if (!actions.is_list()) return body;
  const dm::OrderedMap<Value> index = parsed_features_by_name(actions);
  auto get = [](const Value& dict, const char* key) -> const Value* {
    return dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  };
  auto span_of = [&get](const Value& f) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    const Value* start = get(f, "start_index");
    const Value* stop = get(f, "stop_index");
    if (start == nullptr || stop == nullptr || !start->is_int64() || !stop->is_int64())
      return std::nullopt;
    return std::make_pair(start->as_int(), stop->as_int());
  };
  // The reference to PREV or STEP that a bracketed feature stands for, through any depth of
  // brackets; none for any other feature.
  auto row_of = [&](const Value& f) -> const Value* {
    const Value* at = &f;
    for (std::size_t depth = 0; depth <= index.size(); ++depth) {
      const Value* function = get(*at, "function");
      if (function == nullptr || !function->is_str() || function->as_str() != "PARENTHESIZED") {
        const Value* used = get(*at, "feature_used");
        const std::string word = used != nullptr && used->is_str() ? upper(used->as_str()) : "";
        return depth > 0 && (word == "PREV" || word == "STEP") ? at : nullptr;
      }
      const Value* params = get(*at, "params");
      if (params == nullptr || !params->is_list() || params->as_list().size() != 1) return nullptr;
      const Value& inner = params->as_list()[0];
      if (!inner.is_str() || !index.contains(std::string(inner.as_str()))) return nullptr;
      at = index.find(std::string(inner.as_str()));
    }
    return nullptr;
  };
  const std::u32string text = pycompat::decode_utf8(body);
  const auto size = static_cast<std::int64_t>(text.size());
  // (bracketed span, span of the reference inside it)
  std::vector<
      std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>>
      spans;
  for (const auto& [name, f] : index) {
    const Value* row = row_of(f);
    if (row == nullptr) continue;
    const auto span = span_of(f);
    const auto word = span_of(*row);
    if (!span || !word || span->first < 0 || span->second >= size || word->first <= span->first ||
        word->second >= span->second || word->first > word->second)
      continue;
    if (text[span->first] != U'(' || text[span->second] != U')') continue;
    spans.emplace_back(*span, *word);
  }
  // Keep the outermost brackets of each chain, in text order.
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return a.first.first != b.first.first ? a.first.first < b.first.first
                                          : a.first.second > b.first.second;
  });
  std::u32string out;
  std::int64_t copied = 0;
  for (const auto& [span, word] : spans) {
    if (span.first < copied) continue;
    out.append(text, copied, span.first - copied);
    out.append(text, word.first, word.second - word.first + 1);
    copied = span.second + 1;
  }
  if (copied == 0) return body;
  out.append(text, copied, std::u32string::npos);
  return pycompat::encode_utf8(out);
}

// The first row, "PREV" or "STEP", that the body reads as a whole (a reference to it that is
// not the row of a field access ROW[field]), in text order; none when every use reads a field,
// or when the parser rejects the body (its nested compile then answers for it). The body's
// parse is read, not its SQL, so that a text or a name that merely holds the word is no use.
std::optional<std::string> whole_row_read(const std::string& body) {
  Value actions;
  try {
    actions = parser::parse_query(body + ";").actions;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!actions.is_list()) return std::nullopt;
  auto get = [](const Value& dict, const char* key) -> const Value* {
    return dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  };
  auto text = [&get](const Value& dict, const char* key) -> std::string {
    const Value* v = get(dict, key);
    return v != nullptr && v->is_str() ? std::string(v->as_str()) : std::string();
  };
  std::set<std::string> field_bases;
  std::vector<std::tuple<std::int64_t, std::string, std::string>> references;
  for (const Value& action : actions.as_list()) {
    const Value* features = get(action, "features");
    if (features == nullptr || !features->is_list()) continue;
    for (const Value& f : features->as_list()) {
      const std::string function = text(f, "function");
      if (function == "EXTRACT") {
        const Value* params = get(f, "params");
        if (params != nullptr && params->is_list() && !params->as_list().empty() &&
            params->as_list()[0].is_str())
          field_bases.insert(std::string(params->as_list()[0].as_str()));
        continue;
      }
      if (function != "FEATURE_IDENTIFIER" || text(f, "context") == "AS_NAME") continue;
      const std::string row = upper(text(f, "feature_used"));
      if (row != "PREV" && row != "STEP") continue;
      const Value* start = get(f, "start_index");
      references.emplace_back(start != nullptr && start->is_int64() ? start->as_int() : 0,
                              text(f, "feature_name"), row);
    }
  }
  std::sort(references.begin(), references.end());
  for (const auto& [start, name, row] : references) {
    if (!field_bases.contains(name)) return row;
  }
  return std::nullopt;
}

// A walk's recursive member reads the previous row as R and the step row as sf, field by
// field: a body that uses PREV or STEP as a whole row, with no field read after it, would leave
// a column PREV or STEP the member does not have, so it is refused (`label` names the RECURSE).
void refuse_whole_row_in_walk(const std::string& raw_query, const std::string& label) {
  if (const std::optional<std::string> whole = whole_row_read(raw_query)) {
    const std::string& row = *whole;
    throw UserException("RECURSE-WHOLE-ROW-IN-TRAVERSAL",
                        "The RECURSE body defining " + label + " uses " + row +
                            " as a whole row; in a walk it reads fields of " + row + " only, as " +
                            row + "[field].");
  }
}

// The body text, its doubled single quotes undone, its bracketed PREV and STEP rows bare and
// its STEP fields named as the step row names them.
std::string recurse_raw_query(const std::string& feature_name, const dm::LocalFeatures& lf) {
  return step_fields_in_namespace(
      unbracket_recurse_rows(shared::text::undouble_single_quotes(
          value_text(model::get_feature_param(feature_name, "raw_query", lf)->get_value()))),
      feature_name, lf);
}

// --- the nested compile -----------------------------------------------------------------------

struct NestedDetails {
  std::string query_sql;
  std::vector<std::pair<std::string, std::string>> outputs;
};

NestedDetails call_nested(const std::string& omrel_query, LanguageEnum language,
                          const dm::LocalFeatures& lf, const std::string& reference,
                          const std::vector<std::string>& options, const std::string& stage) {
  recurse_log::log_safe_query_request(stage, omrel_query, std::string(shared::enum_name(language)),
                                      reference, options);
  const auto& hook = transform_nested_query_hook();
  shared::require_hook("transform_nested_query_hook", hook);
  TransformNestedRequest request{.query = omrel_query,
                                 .language = language,
                                 .emitter = lf.get_emitter(),
                                 .reference = reference,
                                 .options = options};
  // The request's constants come along: a body that reads one as a feature is refused as
  // naming a constant, as a formula outside the RECURSE is, and not as naming a missing
  // feature of the body. A name the body defines (an output n beside CONST n) is the body's
  // own, as an output of a TRANSFORM's inner query is, and hides the constant.
  if (lf.has_const_values()) {
    const dm::LocalFeatures* outer = &lf;
    request.local_features_parsing = [outer](const std::shared_ptr<dm::LocalFeatures>& parsed) {
      if (parsed) carry_request_constants(*outer, *parsed, *parsed);
      return parsed;
    };
  }
  const TransformNestedAnswer answer = hook(request);
  Value outputs = Value::list();
  for (const auto& [name, type] : answer.outputs)
    outputs.as_list().append(Value::list({Value(name), Value(type)}));
  recurse_log::log_safe_query_response(stage, Value::dict({{"query_sql", answer.query_sql},
                                                           {"query_outputs", outputs},
                                                           {"query_inputs", Value()}}));
  return NestedDetails{answer.query_sql, answer.outputs};
}

// While the body of an iterative RECURSE compiles, its query holds one row, PREV (the previous
// level's), by which a TRANSFORM there that reads no input is keyed; a walk's body holds a row
// for each edge taken, and a body compiled inside it is no longer the iteration's.
class OneRowBody : public shared::ScopedOverride<std::string> {
 public:
  explicit OneRowBody(bool traversal)
      : ScopedOverride(&shared::RequestContext::one_row_input, traversal ? "" : "PREV") {}
};

// --- finishing ---------------------------------------------------------------------------------

namespace {

// A SQL text of the request that the tree road's reader refuses, with where the reader stopped.
struct UnreadableBindingSql {
  sqlg::OwnSqlText own;
  std::string error;
  std::int64_t line = 0;
  std::int64_t column = 0;
};

// The request's own SQL texts the reader refuses, in the order of the feature set. The tree
// road keeps such a text as written (DuckDB reads it), also inside the steps of a RECURSE.
std::vector<UnreadableBindingSql> unreadable_binding_sql(const dm::LocalFeatures& local_features) {
  std::vector<sqlg::OwnSqlText> own;
  for (const auto& [name, feature] : local_features.iter_all())
    if (feature) sqlg::add_own_sql_text(*feature, local_features, own);
  std::vector<UnreadableBindingSql> out;
  for (sqlg::OwnSqlText& o : own) {
    try {
      sqltree::parse_one(o.text, "duckdb");
    } catch (const sqltree::ParseError& e) {
      out.push_back({std::move(o), e.description(), static_cast<std::int64_t>(e.line()),
                     static_cast<std::int64_t>(e.column())});
    }
  }
  return out;
}

// The user error of a binding's SQL that the tree road cannot read, where the body of a
// RECURSE that holds it must be read and the text could not be kept as written there: the
// first such text of a BIND_COLUMNS or a BIND_SQL is named with the reader's place in it.
// Nothing is raised when every such text reads.
void refuse_unreadable_binding_sql(const std::vector<UnreadableBindingSql>& unreadable,
                                   const dm::LocalFeatures& local_features,
                                   const std::string& feature_name) {
  for (const UnreadableBindingSql& u : unreadable) {
    if (u.own.function != "BIND_COLUMNS" && u.own.function != "BIND_SQL") continue;
    throw UserException(
        "BIND-SQL-SYNTAX-ERROR",
        u.own.function + "() cannot read its query as DUCKDB SQL: " + u.error + " at line " +
            std::to_string(u.line) + ", column " + std::to_string(u.column) +
            "; the steps of the RECURSE of feature " + Value(feature_name).repr() + " read it.",
        dm::locations_to_value(dm::feature_name_to_location(u.own.feature, &local_features)),
        Value::dict({{Value("sql_line"), Value(u.line)}, {Value("sql_column"), Value(u.column)}}));
  }
}

// The assembled RECURSE body read as a tree, with each of the request's SQL texts the reader
// refuses that the body holds (the steps' source: SELECT ... FROM (text) AS _source) kept as
// written. Null when the body holds no such text or does not read even so.
sqltree::NodePtr parse_with_verbatim_binding_sql(
    const std::string& main_body, const std::vector<UnreadableBindingSql>& unreadable) {
  std::vector<std::string> texts;
  for (const UnreadableBindingSql& u : unreadable) texts.push_back(u.own.text);
  try {
    return sqlg::parse_around_own_sql(main_body, texts, "duckdb");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string recurse_finish_stage(const StageParams& p, const std::string& feature_name,
                                 const std::string& main_body, const std::string& mode) {
  if (p.sqlg_stage != nullptr) {
    // The tree road parses the body once as DuckDB SQL and adds it as one CTE.
    const dm::LocalFeatures& lf = p.sqlg_stage->ctx.local_features;
    sqltree::NodePtr tree;
    // The request's SQL texts the reader refuses, read (each parsed) only when the body is not.
    std::optional<std::vector<UnreadableBindingSql>> unreadable;
    try {
      tree = sqltree::parse_one(main_body, "duckdb");
    } catch (const std::exception&) {
      unreadable = unreadable_binding_sql(lf);
      tree = parse_with_verbatim_binding_sql(main_body, *unreadable);
    }
    if (!tree) {
      if (!unreadable) unreadable = unreadable_binding_sql(lf);
      refuse_unreadable_binding_sql(*unreadable, lf, feature_name);
      throw ApplicationException("RECURSE-PARSE-FAILED",
                                 "SQL emission could not parse the assembled RECURSE (" + mode +
                                     ") SQL for feature " + Value(feature_name).repr() + ".");
    }
    p.sqlg_stage->main_name =
        p.sqlg_stage->plan.add(CteTypeEnum::RECURSE,
                               feature_name.empty() ? std::optional<std::string>("recurse")
                                                    : std::optional<std::string>(feature_name),
                               std::move(tree), p.cte_prefix + std::to_string(p.layer));
    return "";
  }
  const std::string separator = p.layer != p.last_layer ? ", \n" : "";
  std::vector<std::string> depends_on;
  if (p.layer > 0) depends_on.push_back(p.ph(p.layer - 1));
  const std::string placeholder = p.ph(p.layer);
  p.stage_plan->register_cte(
      placeholder, main_body, depends_on, CteTypeEnum::RECURSE,
      feature_name.empty() ? std::nullopt : std::optional<std::string>(feature_name), p.query_path);
  recurse_log::log_recurse_final(feature_name, mode, main_body, p.cte_prefix, p.layer, placeholder);
  if (p.is_root_stage_plan) return "";
  return p.cte_prefix + std::to_string(p.layer) + " AS (\n" + main_body + "\n)" + separator;
}

// The seed as the anchor row reads it (`ref`) and the SQL that computes it beside the outer
// row (`outer`; empty where the anchor computes it in place).
struct SeedSql {
  std::string ref;
  std::string outer;
};

// The seed's SQL for the stage's anchor row. The anchor reads the seed inside a subquery
// correlated with the outer row, where DuckDB binds no lambda over a column of that row
// (CARRY(NULLIF(K, 2) AS a INTO ...) is a list_transform reading K): a seed this stage
// computes over the outer row is computed in the outer query, as a column the anchor reads; a
// seed of a stage before is that stage's column, and a seed of the first stage reads no row.
// DuckDB needs the fields of the rows the seed computes cast to their types
// (TplexprBinding::typed_row_fields). On the tree road the body is parsed back into a tree,
// where "S"."field" would read as column field of a table S: the parentheses keep it the
// field of the column S for the tree passes.
SeedSql seed_sql_of(const StageParams& p, const dm::Expr& seed) {
  const TplexprOptions options{.layer = p.layer, .check_explicit_node = false};
  std::string sql = p.language == LanguageEnum::DUCKDB
                        ? p.tplexpr->with_typed_row_fields()(seed, options)
                        : (*p.tplexpr)(seed, options);
  const dm::OrderedMap<std::int64_t>& layers =
      p.sqlg_stage != nullptr ? p.sqlg_stage->ctx.layer_for_feature_min : p.layer_for_feature_min;
  const std::int64_t* seed_layer =
      seed.is_identifier() ? layers.find(seed.get_value_identifier()) : nullptr;
  SeedSql out;
  if (p.layer > 0 && (seed_layer == nullptr || *seed_layer == p.layer)) {
    out.outer = std::move(sql);
    sql = quoted(kRecurseSeedColumn);
  }
  out.ref = p.sqlg_stage != nullptr ? "(" + sql + ")" : sql;
  return out;
}

std::string passthrough_of(const std::vector<std::string>& features_to_report,
                           const std::string& feature) {
  std::vector<std::string> items;
  for (const std::string& name : features_to_report) {
    if (name != feature) items.push_back(quoted(name) + " AS " + quoted(name));
  }
  return pycompat::join(", ", items);
}

// The seed's field named `upper_name` (upper-cased), or none.
const RowField* seed_field_named(const std::vector<RowField>& seed_fields,
                                 const std::string& upper_name) {
  for (const RowField& f : seed_fields) {
    if (upper(f.name) == upper_name) return &f;
  }
  return nullptr;
}

// The digits after the point a number type holds: 0 for an integer, the scale of a decimal;
// none for a float, whose fraction only the same float type keeps, and for any other type.
std::optional<int> number_scale(const dm::Type& t) {
  if (t.is_xxxint()) return 0;
  const dm::ScalarType* scalar = dm::as_scalar(t);
  if (scalar != nullptr && t.is_decimal() && scalar->scale()) return *scalar->scale();
  return std::nullopt;
}

// The column type of a seed field of type `seed_type` that the body outputs as `type`: a
// decimal other than the seed's is held as DECIMAL(38, s), s the digits after the point the
// body gives it, as the body's type is computed over the seed's value and a value that grows
// from level to level would overflow its precision; any other type as it is.
std::string column_type_text(const dm::Type& seed_type, const std::string& type_text) {
  const dm::TypePtr type = dm::deserialize_type(outer_output_type_text(type_text));
  const dm::ScalarType* scalar = dm::as_scalar(*type);
  if (scalar == nullptr || !type->is_decimal() || !scalar->scale() ||
      type->equals_ignoring_entity(seed_type))
    return type_text;
  return dm::deserialize_type("DECIMAL(38," + std::to_string(*scalar->scale()) + ")")
      ->serialize(LanguageEnum::OMREL);
}

// The body's outputs with the column type of each seed field the body outputs
// (column_type_text): the types of the recursion's columns and of the RECURSE's rows.
std::vector<std::pair<std::string, std::string>> column_outputs(
    const std::vector<RowField>& seed_fields,
    std::vector<std::pair<std::string, std::string>> outputs) {
  for (auto& [name, type_text] : outputs) {
    if (const RowField* seed = seed_field_named(seed_fields, upper(name)))
      type_text = column_type_text(*seed->field_type, type_text);
  }
  return outputs;
}

// The anchor value of the body output `output` of type `type`: the seed's field of that name
// cast to it, or a null of it when the seed has no such field. Level 0 holds the seed's value
// in the column the body fills from level 1 on, so a seed field the body turns into a value of
// another kind (other than one number into another, or a scalar into another of its family)
// has no column type to hold both: refused, rather than letting DuckDB fail on the value or
// keep the seed's type.
std::string anchor_of_type(const std::vector<RowField>& seed_fields, const std::string& output,
                           const dm::Type& type, const std::string& feature,
                           const dm::LocalFeatures& lf) {
  const RowField* seed = seed_field_named(seed_fields, upper(output));
  // An output of no type (an untyped NULL) has no type to start from: a bare null, or the
  // seed's value as it is.
  const bool typed = !type.is_unspecified() && !type.is_unknown();
  if (seed == nullptr) return typed ? _null_cast(type) : "NULL";
  const std::string seed_sql =
      std::string(kRecurseSeedRow) + "." + quoted(recurse_row_key(seed->name));
  if (!typed) return seed_sql;
  const dm::Type& seed_type = *seed->field_type;
  // A column holds no entity annotation: a type that differs from the seed's only there is
  // the seed's.
  const bool same_type = type.equals_ignoring_entity(seed_type);
  const bool same_kind =
      same_type || (seed_type.is_numeric() && type.is_numeric()) ||
      (seed_type.is_scalar() && type.is_scalar() && seed_type.get_family() == type.get_family());
  // Level 0 casts the seed's value to the body's type, which the levels after it read it
  // back as: the cast loses digits after the point when the body's type holds fewer, or
  // other, ones (2.75 cast to 2.8, a fractional DOUBLE to an integer, a decimal or a FLOAT).
  // An integer or a decimal keeps them in a type with at least as many digits after the point
  // (number_scale), a float in its own type or, a FLOAT, in a DOUBLE, which holds every FLOAT
  // exactly.
  const std::optional<int> seed_scale = number_scale(seed_type);
  const std::optional<int> body_scale = number_scale(type);
  const bool numbers =
      (seed_scale || seed_type.is_xxxfloat()) && (body_scale || type.is_xxxfloat());
  // An integer of more than 32 bits does not keep its value in a DOUBLE.
  const bool small_integer =
      seed_type.is_tinyint() || seed_type.is_smallint() || seed_type.is_int();
  const bool loses_fraction = numbers && !same_type &&
                              !(seed_scale && body_scale && *body_scale >= *seed_scale) &&
                              !((small_integer || seed_type.is_float()) && type.is_double());
  if (!same_kind || loses_fraction) {
    throw UserException("RECURSE-FIELD-TYPE-CHANGED",
                        "The RECURSE body defining " + feature_label(feature, &lf) +
                            " outputs the seed field " + seed->name + " as " +
                            type.serialize(LanguageEnum::OMREL) + " while the seed holds it as " +
                            seed_type.serialize(LanguageEnum::OMREL) +
                            "; a field's type changes from the seed's only to a number type "
                            "that holds each of the seed's values (more digits after the point, "
                            "a 32-bit integer or a FLOAT to a DOUBLE): cast it in the seed "
                            "or output it under another name.");
  }
  return "CAST(" + seed_sql + " AS " + type.serialize(LanguageEnum::DUCKDB) + ")";
}

// --- the iterative form ----------------------------------------------------------------------

// The columns of an iteration's recursive CTE that hold seed fields named like a column of
// every row of the recursion (level, is_cycle), by the fields' upper-cased names. No body
// output may be named so and the body reads such a field only as PREV[level]: it is carried
// under a column of its own, where the CTE held two columns of the name and DuckDB refused
// it. That column is __SEED_LEVEL (__SEED_IS_CYCLE), with a suffix _2, _3, ... while a seed
// field has the name (no body output's name starts with an underscore).
using CarriedColumns = std::map<std::string, std::string>;
CarriedColumns carried_columns(const std::vector<RowField>& seed_fields) {
  std::set<std::string> taken;
  for (const RowField& f : seed_fields) taken.insert(upper(f.name));
  CarriedColumns out;
  for (const std::string name : {"LEVEL", "IS_CYCLE"}) {
    if (!taken.contains(name)) continue;
    const std::string base = "__SEED_" + name;
    std::string column = base;
    for (int n = 2; taken.contains(column); ++n) column = base + "_" + std::to_string(n);
    out.emplace(name, std::move(column));
  }
  return out;
}

// The column of an iteration's recursive CTE that holds the field named `upper_name` (upper
// case): the name itself, or the column `carried` gives it.
std::string iteration_column(const CarriedColumns& carried, const std::string& upper_name) {
  const auto at = carried.find(upper_name);
  return at == carried.end() ? upper_name : at->second;
}

// The previous row as the body's query declares it: each field under its label, so that a
// seed field "a.b", declared a_b there, is read by the body as a_b and not as a field the
// packed row lacks (which the cast to the declared row fills with NULL).
std::string struct_pack_sql_for_prev(const std::vector<RowField>& seed_fields,
                                     const CarriedColumns& carried) {
  std::vector<std::string> items;
  for (const RowField& f : prev_row_fields(seed_fields))
    items.push_back(quoted(recurse_row_key(_recurse_row_field_label(f.name))) + " := r." +
                    quoted(iteration_column(carried, upper(f.name))));
  return "STRUCT_PACK(" + pycompat::join(", ", items) + ")";
}

// The type of the body's output `field` among `outputs`, or null. The body's query outputs
// its WHILE condition as RECURSE_WHILE, which is no field's value: a seed field of that name
// is carried as the body leaves it.
dm::TypePtr output_type(const std::vector<std::pair<std::string, std::string>>& outputs,
                        const std::string& field) {
  if (upper(field) == "RECURSE_WHILE") return nullptr;
  for (const auto& [name, type_text] : outputs) {
    if (upper(name) == upper(field)) return dm::deserialize_type(outer_output_type_text(type_text));
  }
  return nullptr;
}

// Whether the body outputs the seed field `seed` as a value of `type` (null: no output of it)
// of another type than the seed's; an output of no type keeps the seed's.
bool changes_type(const RowField& seed, const dm::TypePtr& type) {
  return type && !type->is_unspecified() && !type->is_unknown() &&
         !type->equals_ignoring_entity(*seed.field_type);
}

// The body's outputs as the RECURSE's rows declare them (after level and is_cycle), each named
// in upper case as the body's query names it and typed as its column (column_outputs), the
// WHILE condition's RECURSE_WHILE left out; none for a type that is no such rows. Type
// inference compiled the body over the seed's row to declare them.
std::optional<std::vector<std::pair<std::string, std::string>>> declared_outputs(
    const std::string& feature, const dm::LocalFeatures& lf) {
  const dm::TypePtr type = model::get_feature_type(feature, lf);
  if (!type || !type->is_array_of_rows()) return std::nullopt;
  const std::vector<RowField>& fields = type->get_array_inner_type()->get_row_inner_type();
  if (fields.size() < 2 || fields[0].name != "level" || fields[1].name != "is_cycle")
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> outputs;
  for (std::size_t i = 2; i < fields.size(); ++i)
    outputs.emplace_back(upper(fields[i].name),
                         fields[i].field_type->serialize(LanguageEnum::OMREL));
  return outputs;
}

// The body compiled by `compile` over the seed's row, its outputs with their columns' types
// (column_outputs). When the RECURSE's declared rows give a seed field another type, the body
// is compiled over the columns alone (body_sql_over_columns), its query over the seed's row
// being of no use: its outputs are then the declared ones, which the same compile gave type
// inference, and its query is empty.
NestedDetails body_over_seed(
    const std::vector<RowField>& seed_fields,
    const std::function<NestedDetails(const std::vector<RowField>&)>& compile,
    const std::string& feature, const dm::LocalFeatures& lf) {
  if (std::optional<std::vector<std::pair<std::string, std::string>>> declared =
          declared_outputs(feature, lf)) {
    for (const RowField& f : seed_fields) {
      if (changes_type(f, output_type(*declared, f.name)))
        return NestedDetails{.query_sql = {}, .outputs = std::move(*declared)};
    }
  }
  NestedDetails details = compile(seed_fields);
  details.outputs = column_outputs(seed_fields, std::move(details.outputs));
  return details;
}

// The SQL of the body's query read over the recursion's columns. From the second level on the
// previous row is a row of the recursive CTE, whose columns take the types of the body's
// outputs (`details`, compiled over the seed's row, with column_outputs' types): a seed field
// the body outputs in another type (0.5 grown by 1; an integer plus 0.5) is read back in that
// type, where the seed's type would cast the value back to the seed's at every level. When a
// field changes type the body is compiled by `compile` over those columns, and each output
// must then have its column's whole type, or a level would be cut or overflow its column
// (PREV[x] * 1.5 from an integer seed adds a digit after the point at every level); such a
// body, and one that does not compile over the columns, is refused at the RECURSE.
std::string body_sql_over_columns(
    const std::vector<RowField>& seed_fields, const NestedDetails& details,
    const std::function<NestedDetails(const std::vector<RowField>&)>& compile,
    const std::string& feature, const dm::LocalFeatures& lf) {
  std::vector<RowField> columns = seed_fields;
  std::vector<std::string> changed;
  for (RowField& f : columns) {
    dm::TypePtr type = output_type(details.outputs, f.name);
    if (!changes_type(f, type)) continue;
    anchor_of_type(seed_fields, f.name, *type, feature, lf);
    f.field_type = std::move(type);
    changed.push_back(f.name);
  }
  if (changed.empty()) return details.query_sql;
  const auto refuse = [&](const std::string& field, const dm::Type& column) {
    throw UserException("RECURSE-FIELD-TYPE-CHANGED",
                        "The RECURSE body defining " + feature_label(feature, &lf) +
                            " outputs the field " + field +
                            ", at the levels after the first, in another type than its column's, " +
                            column.serialize(LanguageEnum::OMREL) +
                            ", which holds its first level: " + "cast it in the seed.",
                        recurse_location(feature, lf));
  };
  NestedDetails over_columns;
  try {
    over_columns = compile(columns);
  } catch (const UserException&) {
    const std::string& field = changed.front();
    refuse(field, *output_type(details.outputs, field));
  }
  for (const auto& [name, type_text] : over_columns.outputs) {
    const dm::TypePtr column = output_type(details.outputs, name);
    const dm::TypePtr type = dm::deserialize_type(outer_output_type_text(type_text));
    if (!column || *type == *column) continue;
    refuse(name, *column);
  }
  return over_columns.query_sql;
}

std::string query_recurse_iterative(const std::string& feature,
                                    const std::vector<std::string>& features_to_report,
                                    const StageParams& p, dm::LocalFeatures& lf,
                                    const std::vector<RowField>& seed_fields,
                                    const std::string& raw_query, const std::string& max_level,
                                    const std::optional<std::string>& while_text,
                                    LanguageEnum language) {
  const ExprPtr seed = model::get_feature_param(feature, "from", lf);
  const CarriedColumns carried = carried_columns(seed_fields);
  const std::string binding_sql =
      "SELECT " + struct_pack_sql_for_prev(seed_fields, carried) + " AS prev FROM __recurse_cte r";
  const bool has_while = while_text.has_value();
  const auto compile_body = [&](const std::vector<RowField>& prev_fields) {
    const std::string inner =
        _build_inner_omrel(raw_query, prev_row_fields(prev_fields), binding_sql, std::nullopt,
                           std::nullopt, while_text)
            .first;
    recurse_log::log_inner_omrel("iterative_body", inner, has_while);
    const OneRowBody one_row(false);
    return call_nested(inner, language, lf, "recurse_sql_" + feature, {}, "iterative_body");
  };
  // The body's outputs typed from the seed's row give the columns' types (the types the
  // RECURSE feature declares); the SQL is the body's query read over those columns.
  NestedDetails details = body_over_seed(seed_fields, compile_body, feature, lf);
  // The body's outputs by upper-cased name, with their types and the column of the body's
  // query that holds each: a nested selection names its columns by their clean identifiers
  // on the template road (A_B and a hash for "A.B") and by their names on the tree road.
  std::map<std::string, std::string> outputs;
  std::map<std::string, std::string> inner_columns;
  const bool clean_columns = !lf.is_sqlglot_emitter();
  for (const auto& [name, type] : details.outputs) {
    if (upper(name) == "RECURSE_WHILE") continue;
    outputs.emplace(upper(name), type);
    inner_columns.emplace(upper(name), clean_columns ? clean_identifier(name) : upper(name));
  }
  std::vector<std::string> fields;
  for (const RowField& f : seed_fields) fields.push_back(upper(f.name));
  for (const auto& [name, type] : details.outputs) {
    const std::string u = upper(name);
    if (u == "RECURSE_WHILE") continue;
    append_unique(fields, u);
  }
  const SeedSql seed_sql = seed_sql_of(p, *seed);
  std::vector<std::pair<std::string, std::string>> anchor_fields;
  std::vector<std::pair<std::string, std::string>> recursive_fields;
  UserFields user_fields;
  for (const std::string& field : fields) {
    const auto output = outputs.find(field);
    const bool computed = output != outputs.end();
    // The anchor row fixes the types of the recursive CTE's columns: a field the body
    // computes starts as the seed's value, or a null, of the type the body gives it, so
    // that the levels after it (and the RECURSE feature's declared row) keep that type. A
    // seed field the body does not compute is carried as it is.
    std::string anchor;
    if (computed) {
      anchor = anchor_of_type(seed_fields, field,
                              *dm::deserialize_type(outer_output_type_text(output->second)),
                              feature, lf);
    } else {
      anchor = std::string(kRecurseSeedRow) + "." +
               quoted(recurse_row_key(seed_field_named(seed_fields, field)->name));
    }
    const std::string column = iteration_column(carried, field);
    anchor_fields.emplace_back(column, anchor);
    recursive_fields.emplace_back(
        column, computed ? "__inner." + quoted(inner_columns.at(field)) : "R." + quoted(column));
    if (computed) user_fields.emplace_back(lower(field), field);
  }
  const std::string query_sql =
      body_sql_over_columns(seed_fields, details, compile_body, feature, lf);
  const std::string inner_sql = _strip_query_sql_wrapper(query_sql);
  recurse_log::log_recurse_transform("iterative_body_strip_wrapper",
                                     Value::dict({{"before", query_sql}, {"after", inner_sql}}));
  const std::string block = assemble_recurse_iterative_cte_body(RecurseIterativeAssemblyParams{
      seed_sql.ref, anchor_fields, recursive_fields, inner_sql, has_while, max_level});
  // The levels of an iteration come in their order.
  const std::string main_body = render_recurse_main_body(
      p, block, user_fields, feature, passthrough_of(features_to_report, feature), seed_sql.outer,
      "level");
  return recurse_finish_stage(p, feature, main_body, "iterative");
}

// --- the traversal form ----------------------------------------------------------------------

std::string fetch_step_feature_sql(const std::vector<std::string>& binds,
                                   const std::vector<std::string>& follows,
                                   const std::vector<std::string>& step_referenced,
                                   LanguageEnum language, const std::string& reference) {
  std::vector<std::string> names;
  for (const std::string& name : binds) append_unique(names, name);
  for (const std::string& name : follows) append_unique(names, name);
  for (const std::string& name : step_referenced) append_unique(names, name);
  const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
  // The step selection and what it needs of the request, by the rule every inner query
  // takes its features by; the copy is the step compilation's own.
  dm::LocalFeatures clone =
      base ? inner_feature_slice(names, *base, {}, "recurse_step_slice").clone()
           : dm::LocalFeatures();
  // The step source is compiled as text on the template road (the road of a set with no
  // emitter of its own), which the RECURSE stage embeds. The copy takes the request's
  // language, so that every stage of it, a RELATED lookup or aggregation among them, reads
  // the copy's road and not the request's.
  if (!clone.get_language()) clone.set_compilation_target(language, clone.emitter());
  recurse_log::log_step_fetch_context(names,
                                      "slice of local_features_base (pre rewrite_features_tables)",
                                      static_cast<std::int64_t>(clone.size()));
  const std::string step_reference = "recurse_step_sql_" + reference;
  shared::add_output_data(
      "recurse_fetch_step_features",
      Value::dict({{"omrel_query", "SELECT " + pycompat::join(", ", names) + ";"},
                   {"reference", step_reference},
                   {"step_feature_names", texts(names)},
                   {"local_features_source", "local_features_base.default"}}),
      shared::DebugStage::SQL_GENERATION, shared::DebugLevel::DEBUG);
  // What the BIND TO and FOLLOW features rest on: the edges may be bound themselves or be
  // looked up by a bound key (an edge table read by its edge's id).
  std::vector<std::string> key_features = binds;
  key_features.insert(key_features.end(), follows.begin(), follows.end());
  std::vector<std::string> edge_reads =
      get_upstream_dependencies(key_features, clone, nullptr, false);
  edge_reads.insert(edge_reads.end(), key_features.begin(), key_features.end());
  // The edges are the rows of their own binding: a binding written under NESTED (so that
  // the outer query does not iterate over the edges) is the table of this selection.
  std::vector<std::pair<std::string, dm::FeaturePtr>> unnested;
  for (const auto& [name, binder] : clone.iter_all()) {
    if (!rewrites::is_table_binder_function(binder->function)) continue;
    const std::vector<std::string> bound = rewrites::binder_bound_names(*binder, &clone);
    if (std::none_of(bound.begin(), bound.end(), [&](const std::string& b) {
          return std::find(names.begin(), names.end(), b) != names.end() ||
                 std::find(edge_reads.begin(), edge_reads.end(), b) != edge_reads.end();
        }))
      continue;
    auto copy = std::make_shared<dm::Feature>(binder->deep_copy());
    copy->params.set("nested", dm::Expression::LiteralBoolean(false));
    unnested.emplace_back(name, std::move(copy));
  }
  // Every input the edges read must be bound: an edge table is read whole, never through
  // the keys of the outer query.
  {
    std::set<std::string> bound_inputs;
    for (const auto& [name, binder] : clone.iter_all()) {
      if (!name_in(kExtendBinderFunctions, binder->function)) continue;
      for (std::string& b : rewrites::binder_bound_names(*binder, &clone))
        bound_inputs.insert(std::move(b));
    }
    std::vector<std::string> upstream = get_upstream_dependencies(names, clone, nullptr, false);
    upstream.insert(upstream.begin(), names.begin(), names.end());
    // The inputs that a binding of the outer rows binds (one that is not NESTED and binds
    // nothing the BIND TO and FOLLOW features rest on): a step row that reads one would be
    // computed once per outer row, which the edge table, read once for every walk, cannot
    // give.
    std::set<std::string> outer_inputs;
    for (const auto& [name, binder] : clone.iter_all()) {
      if (!name_in(kExtendBinderFunctions, binder->function)) continue;
      const ExprPtr nested = binder->param("nested");
      if (nested && nested->is_not_empty() && nested->get_value().is_bool() &&
          nested->get_value().as_bool())
        continue;
      std::vector<std::string> bound = rewrites::binder_bound_names(*binder, &clone);
      if (std::any_of(bound.begin(), bound.end(), [&](const std::string& b) {
            return std::find(edge_reads.begin(), edge_reads.end(), b) != edge_reads.end();
          }))
        continue;
      for (std::string& b : bound) outer_inputs.insert(std::move(b));
    }
    std::vector<std::string> unbound;
    std::vector<std::string> outer;
    for (const std::string& name : upstream) {
      const dm::Feature* f = clone.get(name);
      if (f == nullptr || f->function != "INPUT") continue;
      if (!bound_inputs.contains(name)) append_unique(unbound, name);
      if (outer_inputs.contains(name)) append_unique(outer, name);
    }
    if (!outer.empty()) {
      throw UserException(
          "RECURSE-STEP-READS-OUTER-INPUT",
          "The edges of a RECURSE traversal are read as one table for every walk, so they "
          "cannot read an input of the outer rows; they read " +
              pycompat::join(", ", readable_feature_names(outer, &clone)) +
              ". Carry such a value in the seed row and read it as PREV[field].");
    }
    if (!unbound.empty()) {
      const std::string labels = pycompat::join(", ", readable_feature_names(unbound, &clone));
      throw UserException(
          "RECURSE-STEP-INPUT-NOT-BOUND",
          "The edges of a RECURSE traversal are read as one table, so every INPUT() they "
          "read must be bound; still unbound: " +
              labels + ". Bind the edge features in FOR, under NESTED, for example NESTED (" +
              labels + ") := BIND_COLUMNS(... FROM ...).");
    }
  }
  // The selection and the bindings of its features seed the compilation (the saved base
  // keeps every feature of the request, the RECURSE feature among them).
  std::vector<std::string> seeds = names;
  for (auto& [name, binder] : unnested) {
    clone.set(name, std::move(binder));
    seeds.push_back(name);
  }
  clone.set_final_nodes(seeds);
  clone.refresh();
  // The closure the clone keeps is the request's, seeded by its selection: this one is
  // seeded by the step selection.
  if (const auto& closure = dm::local_features_hooks().compute_closure)
    clone.set_closure(closure(clone, seeds));
  // The request types the features its own query reads; the step row's features are read
  // only by the walk, and the rewrites of the step's compilation read their types (the base
  // of an EXTEND the step reads, the key it binds to): the slice is typed whole here, as an
  // inner query of a lookup is.
  clone.infer_attributes(clone.keys(), false);
  const dm::QueryAttributes qa = dm::query_attributes_for_select(names);
  const FetchSqlQueryResult result = fetch_sql_query({.query_attributes = &qa,
                                                      .local_features_specific = &clone,
                                                      .language = language,
                                                      .reference = step_reference,
                                                      .nested = true});
  std::string sql = _strip_query_sql_wrapper(result.query);
  // The fetch names a selected column whose feature name is no plain word (t.p) by its clean
  // form (T_P_ and a hash), while the walk reads the BIND TO and FOLLOW columns by their
  // names and the body reads the step row's fields by their labels (T.P and T_P): such a
  // source is read through a projection that gives each column those names.
  if (std::any_of(names.begin(), names.end(),
                  [](const std::string& n) { return clean_identifier(n) != n; })) {
    std::vector<std::string> columns;
    std::set<std::string> taken;
    auto add = [&](const std::string& from, const std::string& as) {
      if (!taken.insert(as).second) return;
      columns.push_back(quoted(from) + " AS " + quoted(as));
    };
    for (const std::string& n : names) add(clean_identifier(n), upper(n));
    for (const std::string& n : names) add(clean_identifier(n), upper(_recurse_row_field_label(n)));
    sql = "SELECT " + pycompat::join(", ", columns) + " FROM (" + sql + ") AS __step_source";
  }
  recurse_log::log_recurse_transform(
      "step_features_fetch", Value::dict({{"query_sql", sql}, {"outputs", result.outputs}}));
  return sql;
}

std::vector<std::pair<std::string, std::string>> body_intermediate_columns(
    std::string_view body_sql, const UserFields& user_fields);

namespace {

// The deepest a parsed recursive member may nest, counted in nodes of its tree from the
// statement down (brackets not counted, as DuckDB drops them). DuckDB refuses a statement
// whose expressions nest past 1,000 levels of its own count, which takes up to two levels
// for one node of the tree (a link of a `||` chain costs it about 1.8): 500 nodes stay
// under that limit with room for the statement around the member.
constexpr std::size_t kMaxRecurseMemberDepth = 500;

// The depth of the tree under `root` in nodes, brackets left out; no recursion, so any depth
// is measured.
std::size_t tree_depth_without_brackets(const sqltree::NodePtr& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const sqltree::Node*, std::size_t>> pending{{root.get(), 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    const std::size_t below = node->is(sqltree::Kind::Paren) ? depth : depth + 1;
    node->for_each_child(
        [&](const sqltree::NodePtr& child) { pending.emplace_back(child.get(), below); });
  }
  return deepest;
}

}  // namespace

std::string query_recurse_traversal(const std::string& feature,
                                    const std::vector<std::string>& features_to_report,
                                    const StageParams& p, const std::string& reference,
                                    dm::LocalFeatures& lf, const dm::Feature& definition,
                                    const std::vector<RowField>& seed_fields,
                                    const std::string& raw_query, const std::string& max_level,
                                    const std::optional<std::string>& while_text,
                                    const std::vector<std::string>& step_refs,
                                    LanguageEnum language) {
  const std::string label = feature_label(feature, &lf);
  std::vector<std::string> via;
  for (const ExprPtr& e : list_param(definition, "via_fields", lf))
    via.push_back(value_text(e->get_value()));
  const std::vector<std::string> binds =
      identifier_names(list_param(definition, "bind_features", lf));
  const std::vector<std::string> follows =
      identifier_names(list_param(definition, "follow_features", lf));
  if (via.size() != binds.size() || via.size() != follows.size()) {
    throw UserException(
        "RECURSE-VIA-BIND-FOLLOW-MISMATCH",
        "VIA, BIND TO, and FOLLOW must have the same number of fields when defining " + label +
            "; got " + std::to_string(via.size()) + " VIA, " + std::to_string(binds.size()) +
            " BIND TO, " + std::to_string(follows.size()) + " FOLLOW.");
  }
  const std::string via_field = via.front();
  const std::string bind_feature = binds.front();
  const std::string follow_feature = follows.front();
  rewrites::check_via_fields_in_seed("RECURSE-VIA-FIELD-NOT-IN-SEED_1", via, seed_fields, label);
  const ExprPtr seed = model::get_feature_param(feature, "from", lf);
  std::vector<std::string> step_referenced;
  for (const std::string& ref : step_refs) {
    if (const std::optional<std::string> name = _resolve_step_feature_name(ref, lf))
      step_referenced.push_back(*name);
  }
  shared::add_output_data("recurse_traversal_plan",
                          Value::dict({{"via_field", via_field},
                                       {"bind_feature", bind_feature},
                                       {"follow_feature", follow_feature},
                                       {"step_referenced_features", texts(step_referenced)},
                                       {"while_text", while_text ? Value(*while_text) : Value()}}),
                          shared::DebugStage::SQL_GENERATION, shared::DebugLevel::DEBUG);
  const std::string step_source_sql =
      fetch_step_feature_sql(binds, follows, step_referenced, language, reference);
  std::vector<RowField> step_fields = _build_traversal_step_fields(feature, lf, step_referenced);
  if (step_fields.empty())
    step_fields.push_back(RowField{bind_feature, model::get_feature_type(bind_feature, lf)});
  const std::string step_binding_sql = "SELECT " + _struct_pack_dummy(step_fields) + " AS step";
  const auto compile_body = [&](const std::vector<RowField>& prev_fields) {
    const std::vector<RowField> row_fields = prev_row_fields(prev_fields);
    const std::string binding_sql = "SELECT " + _struct_pack_dummy(row_fields) + " AS prev";
    const auto [inner, has_while] = _build_inner_omrel(raw_query, row_fields, binding_sql,
                                                       step_fields, step_binding_sql, while_text);
    recurse_log::log_inner_omrel("traversal_body", inner, has_while);
    return call_nested(inner, language, lf, "recurse_sql_" + feature, {}, "traversal_body");
  };
  // The body's outputs typed from the seed's row give the columns' types; the SQL is the
  // body's query read over those columns.
  NestedDetails details = body_over_seed(seed_fields, compile_body, feature, lf);
  UserFields user_fields;
  for (const auto& [name, type] : details.outputs) {
    if (upper(name) != "RECURSE_WHILE") user_fields.emplace_back(lower(name), upper(name));
  }
  // From the second level on, the previous row of a walk is a row of the body's outputs
  // (the recursive CTE's columns): a field the body reads from it must be one of them, or
  // the SQL would read a column the CTE does not have. The body reads a field under its
  // label (an output "a.b" as PREV[a_b]), as the PREV row declares it.
  const auto parsed_body = _parse_raw_query(raw_query);
  for (const std::string& read : std::get<2>(parsed_body)) {
    const bool output = std::any_of(user_fields.begin(), user_fields.end(), [&](const auto& f) {
      return upper(_recurse_row_field_label(f.second)) == upper(read);
    });
    if (output) continue;
    std::string outputs;
    for (const auto& f : user_fields) outputs += (outputs.empty() ? "" : ", ") + f.first;
    throw UserException("RECURSE-PREV-FIELD-NOT-IN-OUTPUT",
                        "PREV[" + read +
                            "] reads a field the RECURSE body does not output when "
                            "defining " +
                            label +
                            "; from the second level on PREV is a row of the "
                            "body's outputs: " +
                            outputs + ".");
  }
  const std::string query_sql =
      body_sql_over_columns(seed_fields, details, compile_body, feature, lf);
  const std::string body_sql = _strip_query_sql_wrapper(query_sql);
  recurse_log::log_recurse_transform("traversal_body_strip_wrapper",
                                     Value::dict({{"before", query_sql}, {"after", body_sql}}));
  std::vector<std::string> user_select_parts =
      _extract_user_select_from_body_sql(body_sql, user_fields);
  std::optional<std::string> while_condition_sql =
      while_text ? _extract_while_condition_for_traversal(body_sql, user_select_parts, user_fields)
                 : std::nullopt;
  if (std::any_of(user_fields.begin(), user_fields.end(),
                  [](const auto& f) { return f.second.find('.') != std::string::npos; })) {
    for (std::string& part : user_select_parts) part = _prev_reads_by_column(part, user_fields);
    if (while_condition_sql)
      while_condition_sql = _prev_reads_by_column(*while_condition_sql, user_fields);
  }
  refuse_whole_row_in_walk(raw_query, label);
  recurse_log::log_recurse_transform(
      "traversal_body_extract_expressions",
      Value::dict(
          {{"user_fields", pairs_value(user_fields)},
           {"user_select_parts", texts(user_select_parts)},
           {"while_condition_sql", while_condition_sql ? Value(*while_condition_sql) : Value()},
           {"source_body_sql", body_sql}}));
  const std::string passthrough_sql = passthrough_of(features_to_report, feature);
  const SeedSql seed_sql = seed_sql_of(p, *seed);
  std::vector<std::string> null_casts;
  for (const auto& [name, type] : details.outputs) {
    const std::string u = upper(name);
    if (u == "RECURSE_WHILE") continue;
    null_casts.push_back(anchor_of_type(seed_fields, name,
                                        *dm::deserialize_type(outer_output_type_text(type)),
                                        feature, lf) +
                         " AS " + quoted(u));
  }
  // A walk over more than one key pair matches an edge on every pair: the keys after the
  // first are matched and followed beside it.
  std::vector<RecurseTraversalKey> more_keys;
  for (std::size_t i = 1; i < via.size(); ++i)
    more_keys.push_back({via[i], upper(binds[i]), upper(follows[i])});
  const RecurseTraversalAssemblyParams params{.seed_ref = seed_sql.ref,
                                              .via_field = via_field,
                                              .bind_feature_upper = upper(bind_feature),
                                              .follow_feature_upper = upper(follow_feature),
                                              .more_keys = more_keys,
                                              .max_level = max_level,
                                              .null_casts = null_casts,
                                              .user_select_parts = user_select_parts,
                                              .step_source_sql = step_source_sql,
                                              .while_condition_sql = while_condition_sql};
  recurse_log::log_recurse_transform(
      "traversal_assembly_inputs",
      Value::dict(
          {{"step_source_sql", step_source_sql},
           {"anchor_casts", texts(null_casts)},
           {"user_select_parts", texts(user_select_parts)},
           {"while_condition_sql", while_condition_sql ? Value(*while_condition_sql) : Value()}}));
  const std::string block = assemble_recurse_traversal_cte_body(params);
  recurse_log::log_recurse_assembly(params.to_value(), block);
  const std::string main_body =
      render_recurse_main_body(p, block, user_fields, feature, passthrough_sql, seed_sql.outer,
                               recurse_traversal_order(params, user_fields));
  // A sub-expression that the body's compile kept as a column is written whole in the
  // recursive member, which may then nest deeper than a database reads: such a member is
  // refused here, on both roads, rather than compiled into SQL the database rejects. The
  // member's tree is measured, not only read: the parser reads chains of operators far
  // longer than DuckDB accepts.
  if (!body_intermediate_columns(body_sql, user_fields).empty()) {
    bool readable = true;
    try {
      const sqltree::NodePtr tree = sqltree::parse_one(main_body, "duckdb");
      readable = tree != nullptr && tree_depth_without_brackets(tree) <= kMaxRecurseMemberDepth;
    } catch (const std::exception&) {
      readable = false;
    }
    if (!readable) {
      throw UserException("RECURSE-BODY-TOO-DEEP",
                          "The RECURSE body defining " + label +
                              " nests too deeply to be written in one step of the walk; write "
                              "its fields and its WHILE condition with fewer levels.");
    }
  }
  recurse_log::log_recurse_transform(
      "traversal_outer_wrapper",
      Value::dict({{"template", "WITH RECURSIVE {recurse_cte_block} + ARRAY_AGG wrapper"},
                   {"recurse_cte_block", block},
                   {"user_fields", pairs_value(user_fields)},
                   {"passthrough_sql", passthrough_sql},
                   {"main_body", main_body}}));
  return recurse_finish_stage(p, feature, main_body, "traversal");
}

// --- step fields and grain ---------------------------------------------------------------------

// The scalar types that hold no data a walk's step row can carry: sources, catalogue
// objects, types, keywords and the types of no value.
const std::set<shared::DataTypeEnum>& non_data_scalar_types() {
  using shared::DataTypeEnum;
  static const std::set<DataTypeEnum> families = {DataTypeEnum::SQLSOURCE,
                                                  DataTypeEnum::REDISSOURCE,
                                                  DataTypeEnum::JDBCSOURCE,
                                                  DataTypeEnum::VIEWSOURCE,
                                                  DataTypeEnum::HTTPSOURCE,
                                                  DataTypeEnum::MLSOURCE,
                                                  DataTypeEnum::SQLCOLUMN,
                                                  DataTypeEnum::SQLTABLE,
                                                  DataTypeEnum::TABLE,
                                                  DataTypeEnum::QUERY,
                                                  DataTypeEnum::FEATURE,
                                                  DataTypeEnum::FIELD,
                                                  DataTypeEnum::TYPE,
                                                  DataTypeEnum::ENTITY,
                                                  DataTypeEnum::UDF,
                                                  DataTypeEnum::MACRO,
                                                  DataTypeEnum::KEYWORD,
                                                  DataTypeEnum::VARIANT,
                                                  DataTypeEnum::PREPARED_STATEMENT,
                                                  DataTypeEnum::EMPTY,
                                                  DataTypeEnum::UNSPECIFIED};
  return families;
}

bool is_data_type(const dm::Type& t) {
  if (t.is_row() || t.is_array()) return true;
  const dm::ScalarType* scalar = dm::as_scalar(t);
  return scalar != nullptr && !scalar->name().empty() &&
         !non_data_scalar_types().contains(t.get_family());
}

bool known(const dm::TypePtr& t) { return t != nullptr && !t->is_unknown(); }

dm::TypePtr resolve_step_field_type(const std::string& name, const dm::LocalFeatures& lf) {
  const dm::TypePtr own = model::get_feature_type(name, lf);
  if (known(own) && is_data_type(*own)) return own;
  const dm::Feature* feature = lf.get_ptr(name).get();
  if (feature == nullptr) return nullptr;
  if (feature->function == "EXTRACT") {
    // A field of a value written in place (1[name]) has no type here: its inference refuses it.
    const ExprPtr base_expr = model::get_feature_param(name, "base", lf);
    if (!base_expr->is_identifier()) return nullptr;
    const std::string base = base_expr->get_value_identifier();
    const ExprPtr fields = model::get_feature_param(name, "fields", lf);
    if (fields->is_empty()) return nullptr;
    const std::string field = fields->get_value_str();
    dm::TypePtr base_type = model::get_feature_type(base, lf);
    if (!known(base_type)) {
      if (const dm::TypePtr resolved = resolve_step_field_type(base, lf)) base_type = resolved;
    }
    if (!known(base_type)) return nullptr;
    const std::vector<RowField>* row_fields = nullptr;
    if (base_type->is_row())
      row_fields = &base_type->get_row_inner_type();
    else if (base_type->is_array_of_rows())
      row_fields = &base_type->get_array_inner_type()->get_row_inner_type();
    if (row_fields == nullptr) return nullptr;
    for (const RowField& f : *row_fields) {
      if (upper(f.name) == upper(field)) return f.field_type;
    }
    return nullptr;
  }
  static const std::set<std::string> string_functions = {
      "UPPER", "LOWER", "TRIM", "REVERSE", "INITCAP", "ASCII", "CHR", "LCASE", "UCASE"};
  if (string_functions.contains(feature->function)) return dm::make_scalar("VARCHAR");
  return nullptr;
}

std::optional<std::string> external_columns_root(const std::string& name, dm::LocalFeatures& lf) {
  auto is_root = [&lf](const std::string& n) {
    const dm::Feature* f = lf.get_ptr(n).get();
    return f != nullptr && (f->function == "EXTERNAL_COLUMNS" || f->function == "INLINE_COLUMNS");
  };
  if (is_root(name)) return name;
  for (const std::string& up : get_upstream_dependencies({name}, lf, nullptr, false)) {
    if (is_root(up)) return up;
  }
  return std::nullopt;
}

std::vector<std::string> get_grain_features(const std::string& name, dm::LocalFeatures& lf,
                                            const std::set<std::string>& exclude) {
  std::set<std::string> upstream;
  for (const std::string& u : get_upstream_dependencies({name}, lf, nullptr, false))
    upstream.insert(u);
  upstream.insert(name);
  const std::optional<std::string> root = external_columns_root(name, lf);
  std::vector<std::string> names;
  for (const auto& [candidate, feature] : lf.iter_all()) names.push_back(candidate);
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (exclude.contains(n)) continue;
    if (upper(n).starts_with("UNNAMED")) continue;
    const dm::Feature* feature = lf.get_ptr(n).get();
    if (feature == nullptr) continue;
    dm::TypePtr t = resolve_step_field_type(n, lf);
    if (!t) t = feature->feature_type;
    if (!known(t) || !is_data_type(*t)) continue;
    if (upstream.contains(n)) continue;
    if (root) {
      const std::optional<std::string> own_root = external_columns_root(n, lf);
      if (own_root && *own_root != *root) continue;
    }
    bool shares = false;
    std::vector<std::string> own = get_upstream_dependencies({n}, lf, nullptr, false);
    own.push_back(n);
    for (const std::string& o : own) shares |= upstream.contains(o);
    if (!shares) continue;
    out.push_back(n);
  }
  return out;
}

std::vector<std::string> collect_step_grain_features(const std::string& feature_name,
                                                     dm::LocalFeatures& lf) {
  const dm::Feature& feature = model::get_feature(feature_name, lf);
  std::vector<std::string> ids;
  for (const char* param : {"bind_features", "follow_features"}) {
    for (const std::string& id : identifier_names(list_param(feature, param, lf)))
      ids.push_back(id);
  }
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    for (const std::string& g : get_grain_features(id, lf, {feature_name})) append_unique(out, g);
  }
  for (const std::string& id : ids) {
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    const dm::Feature* f = lf.get_ptr(id).get();
    if (f == nullptr || !known(f->feature_type) || !is_data_type(*f->feature_type)) continue;
    out.push_back(id);
  }
  return out;
}

}  // namespace

// --- body parsing ------------------------------------------------------------------------------

std::vector<std::string> _step_refs_from_raw_query(const std::string& raw_query,
                                                   const std::vector<std::string>& existing) {
  std::set<std::string> taken;
  for (const std::string& e : existing) taken.insert(upper(e));
  std::vector<std::string> out = existing;
  for (const std::string& name : step_field_texts(raw_query)) {
    if (name.empty() || taken.contains(name)) continue;
    taken.insert(name);
    out.push_back(name);
  }
  return out;
}

std::tuple<std::optional<std::string>, std::vector<std::string>, std::vector<std::string>>
_parse_raw_query(const std::string& raw_query, std::optional<std::string>* window_call,
                 std::optional<std::string>* array_stage_call) {
  Value actions;
  try {
    parser::ParseQueryOutput parsed = parser::parse_query(raw_query + ";");
    actions = parsed.actions;
    shared::add_output_data("parse_raw_query",
                            Value::dict({{"raw_query", raw_query},
                                         {"actions", parsed.actions},
                                         {"logs", parsed.debug_logs},
                                         {"comments", parsed.comment_attachments}}),
                            shared::DebugStage::SQL_GENERATION, shared::DebugLevel::DEBUG);
  } catch (const std::exception&) {
    return {std::nullopt, _step_refs_from_raw_query(raw_query), {}};
  }
  const dm::OrderedMap<Value> index = parsed_features_by_name(actions);
  auto get = [](const Value& dict, const char* key) -> const Value* {
    return dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  };
  std::optional<std::string> while_text;
  for (const auto& [name, f] : index) {
    const Value* function = get(f, "function");
    if (function == nullptr || !function->is_str() || function->as_str() != "RECURSE_WHERE_TEXT")
      continue;
    const Value* value = get(f, "value");
    while_text = value != nullptr && value->is_str() && !value->as_str().empty()
                     ? std::optional<std::string>(std::string(value->as_str()))
                     : std::nullopt;
  }
  if (window_call != nullptr) {
    for (const auto& [name, f] : index) {
      const Value* function = get(f, "function");
      if (function == nullptr || !function->is_str() || !function->as_str().starts_with("WF_"))
        continue;
      const std::string call = std::string(function->as_str()).substr(3);
      *window_call = call.ends_with("_OP") ? call.substr(0, call.size() - 3) : call;
      break;
    }
  }
  if (array_stage_call != nullptr) {
    for (const auto& [name, f] : index) {
      const Value* function = get(f, "function");
      if (function == nullptr || !function->is_str()) continue;
      if (function->as_str() == "TRANSFORM" || function->as_str() == "ARRAY_MERGE_JOIN_FN") {
        *array_stage_call = function->as_str() == "TRANSFORM" ? "TRANSFORM" : "ARRAY_MERGE";
        break;
      }
    }
  }
  // The fields of STEP and PREV are read from the parse, through any brackets around the
  // row, as the dependency walk reads them.
  auto [step_refs, prev_refs] = recurse_row_reads(actions);
  step_refs = _step_refs_from_raw_query(raw_query, step_refs);
  return {while_text, step_refs, prev_refs};
}

// --- the inner query ----------------------------------------------------------------------------

std::string _recurse_row_field_label(std::string_view name) {
  return pycompat::replace(lower(name), ".", "_");
}

std::string _row_type_to_omrel(const std::vector<RowField>& fields) {
  std::vector<std::string> items;
  for (const RowField& f : fields) {
    // A field name that is no bare name ("hop count") is written quoted, as the type's own
    // text writes it, or the declaration of the row would not parse.
    const std::string label = _recurse_row_field_label(f.name);
    items.push_back((shared::sql_identifier_needs_quotes(label)
                         ? shared::sql_quoted_identifier(label, false)
                         : label) +
                    " " + f.field_type->serialize(LanguageEnum::OMREL));
  }
  return pycompat::join(", ", items);
}

std::pair<std::string, bool> _build_inner_omrel(
    const std::string& raw_query, const std::vector<RowField>& prev_fields,
    const std::string& binding_sql, const std::optional<std::vector<RowField>>& step_fields,
    const std::optional<std::string>& step_binding_sql,
    const std::optional<std::string>& while_text) {
  // Comments after the keyword are blanks: the condition is the text after them.
  static const re::PatternPtr trailing_keyword = re::compile(
      R"(\s*(WHERE|WHILE))" + std::string(parser::kBlanksAndCommentsPattern) + "$", re::IGNORECASE);
  static const re::PatternPtr leading_with = re::compile(R"(^WITH\b)", re::IGNORECASE);
  const std::string prev_row = _row_type_to_omrel(prev_fields);
  std::string body = raw_query;
  const bool has_while = while_text.has_value();
  if (has_while) {
    const std::size_t at = raw_query.rfind(*while_text);
    if (at != std::string::npos) {
      body = std::string(pycompat::rstrip(std::string_view(raw_query).substr(0, at)));
      body = std::string(pycompat::rstrip(trailing_keyword->sub("", body, 1)));
    }
  }
  NameList entities = entity_names_from_row_fields(prev_fields);
  if (step_fields) {
    for (const std::string& e : entity_names_from_row_fields(*step_fields))
      append_unique(entities, e);
  }
  std::string prev_text = prev_row;
  std::string step_text = step_fields ? _row_type_to_omrel(*step_fields) : std::string();
  std::vector<std::string> declarations;
  std::set<std::string> defined;
  if (!entities.empty()) defined = body_feature_names(body);
  for (const std::string& e : entities) {
    if (!defined.contains(upper(e))) {
      declarations.push_back(e + " := ENTITY()");
      continue;
    }
    const std::string inner_name = e + std::string(kInnerEntitySuffix);
    const re::PatternPtr mention = re::compile("#" + re::escape(e) + "(?![\\w.])", re::IGNORECASE);
    const std::string by = "#" + inner_name;
    prev_text = mention->sub([&by](const re::Match&) { return by; }, prev_text);
    step_text = mention->sub([&by](const re::Match&) { return by; }, step_text);
    declarations.push_back(inner_name + " := ENTITY()");
  }
  declarations.push_back("PREV := INPUT(ROW<" + prev_text + ">)");
  if (step_fields) declarations.push_back("STEP := INPUT(ROW<" + step_text + ">)");
  const std::string trimmed = strip(body);
  std::string user_part = leading_with->search(trimmed)
                              ? ", " + strip(std::string_view(trimmed).substr(4))
                              : " " + trimmed;
  // A body that ends in a line comment ends its line, or the clauses after it are commented out.
  if (shared::text::ends_in_line_comment(user_part)) user_part += '\n';
  const std::string while_part = has_while ? ", RECURSE_WHILE := (" + *while_text + ")" : "";
  std::string for_clause;
  if (!step_fields || !step_binding_sql) {
    for_clause = "FOR PREV := BIND_COLUMNS(prev FROM SQL(" + binding_sql + "))";
  } else {
    auto cut = [](std::string text, std::string_view suffix) {
      if (text.starts_with("SELECT ")) text = text.substr(7);
      if (text.ends_with(suffix)) text = text.substr(0, text.size() - suffix.size());
      return text;
    };
    for_clause = "FOR (PREV, STEP) := BIND_COLUMNS(prev, step FROM SQL(SELECT " +
                 cut(binding_sql, " AS prev") + " AS prev, " + cut(*step_binding_sql, " AS step") +
                 " AS step))";
  }
  return {"WITH " + pycompat::join(", ", declarations) + user_part + while_part + " " + for_clause +
              ";",
          has_while};
}

std::string _strip_query_sql_wrapper(std::string_view query_sql) {
  std::string text = strip(query_sql);
  if (text.starts_with("/* START_OF_QUERY")) {
    if (const std::size_t end = text.find("*/"); end != std::string::npos) {
      text = text.substr(end + 2);
      while (!text.empty() && text.front() == '\n') text.erase(0, 1);
    }
  }
  const std::string right = std::string(pycompat::rstrip(text));
  if (right.ends_with("*/")) {
    if (const std::size_t start = right.rfind("/* END_OF_QUERY"); start != std::string::npos)
      text = std::string(pycompat::rstrip(std::string_view(right).substr(0, start)));
  }
  return strip(text);
}

// --- traversal body rewriting ------------------------------------------------------------------

std::vector<std::string> _split_select_columns(std::string_view raw) {
  // A comma splits the list only outside brackets of any kind (a struct literal {'a': 1, 'b':
  // 2} and a list [1, 2] hold commas of their own) and outside quoted texts and names, a
  // doubled quote inside them being the quote itself.
  std::vector<std::string> parts;
  std::string buffer;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char ch = raw[i];
    if (quote != 0) {
      if (ch == quote) {
        if (i + 1 < raw.size() && raw[i + 1] == quote) {
          buffer += ch;
          ++i;
        } else {
          quote = 0;
        }
      }
      buffer += ch;
      continue;
    }
    if (ch == '\'' || ch == '"')
      quote = ch;
    else if (ch == '(' || ch == '[' || ch == '{')
      ++depth;
    else if (ch == ')' || ch == ']' || ch == '}')
      --depth;
    if (ch == ',' && depth == 0) {
      parts.push_back(strip(buffer));
      buffer.clear();
      continue;
    }
    buffer += ch;
  }
  if (!buffer.empty()) parts.push_back(strip(buffer));
  return parts;
}

std::optional<std::string> _find_column_expr(const std::vector<std::string>& col_parts,
                                             std::string_view alias_upper) {
  // The alias ends the column (a text or a cast before it may hold the same words).
  const std::string target = "AS \"" + std::string(alias_upper) + "\"";
  for (const std::string& part : col_parts) {
    const std::string up = upper(strip(part));
    if (!up.ends_with(target)) continue;
    const std::size_t at = up.size() - target.size();
    if (at > 0 && std::isspace(static_cast<unsigned char>(up[at - 1])) == 0) continue;
    return strip(std::string_view(strip(part)).substr(0, at));
  }
  return std::nullopt;
}

namespace {

// The byte ranges of the quoted texts of `sql` ('it''s' whole), in order.
std::vector<std::pair<std::size_t, std::size_t>> text_ranges(std::string_view sql) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '"') {
      const std::size_t close = sql.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (sql[i] != '\'') continue;
    std::size_t j = i + 1;
    for (; j < sql.size(); ++j) {
      if (sql[j] != '\'') continue;
      if (j + 1 < sql.size() && sql[j + 1] == '\'') {
        ++j;
        continue;
      }
      break;
    }
    out.emplace_back(i, std::min(j + 1, sql.size()));
    i = j;
  }
  return out;
}

bool in_ranges(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t at) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [at](const auto& range) { return at >= range.first && at < range.second; });
}

// Each reference KEYWORD."f" of the expression as alias."F"; a text that holds such words is
// a value and is kept.
std::string rewrite_reference(std::string_view expr, std::string_view keyword,
                              std::string_view alias) {
  const std::string quoted_pattern = "\"" + std::string(keyword) + "\"\\.\"(\\w+)\"";
  const std::string bare_pattern = std::string(keyword) + "\\.\"(\\w+)\"";
  const std::string prefix(alias);
  std::vector<std::pair<std::size_t, std::size_t>> texts;
  auto by = [&prefix, &texts](const re::Match& m) {
    if (in_ranges(texts, m.byte_span().first)) return std::string(m.group_text());
    // The row's field is a column of the recursive CTE under its name, without the debug
    // suffix the read names it with.
    return prefix + ".\"" + upper(shared::strip_debug_identifier_suffix(m.group_text(1))) + "\"";
  };
  texts = text_ranges(expr);
  std::string out = re::compile(quoted_pattern, re::IGNORECASE)->sub(by, expr);
  texts = text_ranges(out);
  return re::compile(bare_pattern, re::IGNORECASE)->sub(by, out);
}

std::vector<std::string> select_lists(std::string_view body_sql) {
  // Each SELECT's list ends at the FROM of its own bracket depth, or at the bracket that
  // closes a SELECT without one (a row of literals), whatever the quoted text holds: a
  // search for the next FROM ran over a SELECT without one into the next CTE's list. A
  // SELECT inside a list found before is part of that list.
  const auto word_at = [&](std::size_t i, std::string_view word) {
    const auto ident = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    return body_sql.compare(i, word.size(), word) == 0 && (i == 0 || !ident(body_sql[i - 1])) &&
           (i + word.size() >= body_sql.size() || !ident(body_sql[i + word.size()]));
  };
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // The FROM of `a IS [NOT] DISTINCT FROM b`, which the tree road writes without brackets in
  // a select list, is part of the column and ends no list.
  const auto after_distinct = [&](std::size_t i) {
    while (i > 0 && space(body_sql[i - 1])) --i;
    return i >= 8 && word_at(i - 8, "DISTINCT");
  };
  std::vector<std::string> out;
  std::size_t listed_until = 0;
  for (std::size_t at = body_sql.find("SELECT"); at != std::string_view::npos;
       at = body_sql.find("SELECT", at + 1)) {
    if (at < listed_until || !word_at(at, "SELECT")) continue;
    std::size_t i = at + 6;
    if (i >= body_sql.size() || !space(body_sql[i])) continue;
    while (i < body_sql.size() && space(body_sql[i])) ++i;
    const std::size_t start = i;
    int depth = 0;
    for (; i < body_sql.size(); ++i) {
      const char c = body_sql[i];
      if (c == '\'' || c == '"') {
        // A quote doubled inside quoted text is the quote itself.
        for (++i; i < body_sql.size(); ++i) {
          if (body_sql[i] != c) continue;
          if (i + 1 < body_sql.size() && body_sql[i + 1] == c) {
            ++i;
            continue;
          }
          break;
        }
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
        if (depth-- == 0) break;
      } else if (depth == 0 && c == 'F' && word_at(i, "FROM") && !after_distinct(i)) {
        break;
      }
    }
    std::size_t end = i;
    while (end > start && space(body_sql[end - 1])) --end;
    out.emplace_back(body_sql.substr(start, end - start));
    listed_until = i;
  }
  return out;
}

}  // namespace

std::string _rewrite_step_to_sf(std::string_view expr) {
  return rewrite_reference(expr, "STEP", "sf");
}
std::string _rewrite_prev_to_r(std::string_view expr) {
  return rewrite_reference(expr, "PREV", "R");
}

std::string _prev_reads_by_column(std::string_view sql, const UserFields& user_fields) {
  std::string out(sql);
  for (const auto& [lower_name, column] : user_fields) {
    const std::string label = upper(_recurse_row_field_label(column));
    // A field named like the label ("a_b" beside "a.b") is the one the read names.
    if (label == column || std::any_of(user_fields.begin(), user_fields.end(),
                                       [&](const auto& f) { return f.second == label; }))
      continue;
    const re::PatternPtr pattern = re::compile("(?<![\\w.\"])R\\." + re::escape(quoted(label)));
    const std::vector<std::pair<std::size_t, std::size_t>> texts = text_ranges(out);
    out = pattern->sub(
        [&](const re::Match& m) {
          return in_ranges(texts, m.byte_span().first) ? std::string(m.group_text())
                                                       : "R." + quoted(column);
        },
        out);
  }
  return out;
}

namespace {

// The byte ranges of `sql` where a quoted name is a field name and no column: the composite
// type a cast or a :: names (CAST(x AS ROW("node" BIGINT)), x::STRUCT("node" BIGINT)), and the
// key of a STRUCT_PACK entry ("node" := ...). Quoted texts and names are stepped over whole.
std::vector<std::pair<std::size_t, std::size_t>> field_name_ranges(std::string_view sql) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto skip_quoted = [&](std::size_t i) {
    const char q = sql[i];
    for (++i; i < sql.size(); ++i) {
      if (sql[i] != q) continue;
      if (i + 1 < sql.size() && sql[i + 1] == q) {
        ++i;
        continue;
      }
      return i + 1;
    }
    return sql.size();
  };
  const auto skip_space = [&](std::size_t i) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])) != 0) ++i;
    return i;
  };
  const auto word_end = [&](std::size_t i) {
    while (i < sql.size() && word_char(sql[i])) ++i;
    return i;
  };
  // The end of the composite type that starts at `i`, or `i` when none starts there.
  const auto composite_type_end = [&](std::size_t i) {
    const std::size_t end = word_end(i);
    const std::string word = upper(sql.substr(i, end - i));
    if (word != "ROW" && word != "STRUCT" && word != "MAP" && word != "UNION") return i;
    std::size_t j = skip_space(end);
    if (j >= sql.size() || sql[j] != '(') return i;
    int depth = 0;
    while (j < sql.size()) {
      const char c = sql[j];
      if (c == '\'' || c == '"') {
        j = skip_quoted(j);
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j + 1;
      ++j;
    }
    return sql.size();
  };
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'') {
      i = skip_quoted(i);
    } else if (c == '"') {
      const std::size_t end = skip_quoted(i);
      const std::size_t next = skip_space(end);
      if (sql.compare(next, 2, ":=") == 0) out.emplace_back(i, end);
      i = end;
    } else if ((c == ':' && sql.compare(i, 2, "::") == 0) ||
               ((c == 'A' || c == 'a') && (i == 0 || !word_char(sql[i - 1])) &&
                word_end(i) == i + 2 && upper(sql.substr(i, 2)) == "AS")) {
      const std::size_t start = skip_space(i + 2);
      const std::size_t end = composite_type_end(start);
      if (end > start) out.emplace_back(start, end);
      i = std::max(end, i + 2);
    } else if (word_char(c)) {
      i = word_end(i);
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string _rewrite_body_expr_for_recursive_member(
    std::string_view expr, const std::vector<std::pair<std::string, std::string>>& alias_to_expr) {
  std::string out = _rewrite_prev_to_r(_rewrite_step_to_sf(expr));
  std::vector<std::pair<std::string, std::string>> ordered = alias_to_expr;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // A qualified reference (R."DEPTH", sf."W") reads a column of the previous or the step
  // row and is kept; a bare one names another user field and takes its expression, as one
  // operand. A field name of a row type or a STRUCT_PACK key that reads like a user field
  // names the field and is kept too, as is a text that holds the quoted name.
  for (const auto& [alias, replacement] : ordered) {
    const re::PatternPtr pattern =
        re::compile("(?<!\\.)" + re::escape("\"" + alias + "\""), re::IGNORECASE);
    const std::string by = "(" + replacement + ")";
    std::vector<std::pair<std::size_t, std::size_t>> kept = field_name_ranges(out);
    for (const auto& range : text_ranges(out)) kept.push_back(range);
    out = pattern->sub(
        [&](const re::Match& m) {
          return in_ranges(kept, m.byte_span().first) ? std::string(m.group_text()) : by;
        },
        out);
  }
  return out;
}

namespace {

// The columns of the compiled body that are neither a user field nor the WHILE condition: a
// sub-expression nested deeper than the layering writes in one formula is kept as a column of
// an earlier CTE of the body. The recursive member is one SELECT over the previous and the step
// row, with no such CTE, so each of these is written in place, whole, with the previous and
// the step row read as R and sf. A CTE reads only the CTEs before it, so each column is
// resolved with the ones found before it. The list is ordered by first appearance.
std::vector<std::pair<std::string, std::string>> body_intermediate_columns(
    std::string_view body_sql, const UserFields& user_fields) {
  static const re::PatternPtr part_pattern =
      re::compile(R"RX(^(.*)\s+AS\s+"(\w+)"\s*$)RX", re::IGNORECASE | re::DOTALL);
  std::set<std::string> skipped{"RECURSE_WHILE", "PREV", "STEP"};
  for (const auto& [lower_name, alias] : user_fields) skipped.insert(alias);
  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::string> taken;
  for (const std::string& list : select_lists(body_sql)) {
    for (const std::string& part : _split_select_columns(list)) {
      const std::string trimmed = strip(part);
      const std::optional<re::Match> m = part_pattern->match(trimmed);
      if (!m) continue;
      const std::string alias = upper(m->group_text(2));
      const std::string expr = strip(m->group_text(1));
      if (skipped.contains(alias) || taken.contains(alias) || upper(expr) == quoted(alias))
        continue;
      taken.insert(alias);
      out.emplace_back(alias, _rewrite_body_expr_for_recursive_member(expr, out));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> _extract_user_select_from_body_sql(std::string_view body_sql,
                                                            const UserFields& user_fields) {
  std::map<std::string, std::string> accepted;
  for (const std::string& list : select_lists(body_sql)) {
    const std::vector<std::string> parts = _split_select_columns(list);
    for (const auto& [lower_name, alias] : user_fields) {
      if (accepted.contains(alias)) continue;
      const std::optional<std::string> expr = _find_column_expr(parts, alias);
      if (!expr || upper(*expr) == "\"" + alias + "\"") continue;
      accepted[alias] = *expr;
    }
  }
  std::vector<std::pair<std::string, std::string>> rewritten =
      body_intermediate_columns(body_sql, user_fields);
  std::vector<std::string> out;
  for (const auto& [lower_name, alias] : user_fields) {
    const auto it = accepted.find(alias);
    if (it == accepted.end()) {
      out.push_back("sf." + quoted(alias) + " AS " + quoted(alias));
      continue;
    }
    const std::string expr = _rewrite_body_expr_for_recursive_member(it->second, rewritten);
    rewritten.emplace_back(alias, expr);
    out.push_back(expr + " AS " + quoted(alias));
  }
  return out;
}

std::optional<std::string> _extract_while_condition_for_traversal(
    std::string_view body_sql, const std::vector<std::string>& user_select_parts,
    const UserFields& user_fields) {
  static const re::PatternPtr part_pattern =
      re::compile(R"RX(^(.*)\s+AS\s+"([^"]+)"\s*$)RX", re::IGNORECASE | re::DOTALL);
  std::optional<std::string> found_list;
  for (const std::string& list : select_lists(body_sql)) {
    if (upper(list).find("AS \"RECURSE_WHILE\"") != std::string::npos) {
      found_list = list;
      break;
    }
  }
  if (!found_list) return std::nullopt;
  const std::optional<std::string> expr =
      _find_column_expr(_split_select_columns(*found_list), "RECURSE_WHILE");
  if (!expr) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> alias_map =
      body_intermediate_columns(body_sql, user_fields);
  for (const std::string& part : user_select_parts) {
    const std::string trimmed = strip(part);
    const std::optional<re::Match> m = part_pattern->match(trimmed);
    if (!m) continue;
    const std::string key = upper(m->group_text(2));
    const std::string value = strip(m->group_text(1));
    auto it = std::find_if(alias_map.begin(), alias_map.end(),
                           [&key](const auto& e) { return e.first == key; });
    if (it != alias_map.end())
      it->second = value;
    else
      alias_map.emplace_back(key, value);
  }
  return _rewrite_body_expr_for_recursive_member(*expr, alias_map);
}

// --- step fields ---------------------------------------------------------------------------------

std::optional<std::string> _resolve_step_feature_name(const std::string& name,
                                                      const dm::LocalFeatures& lf) {
  if (lf.contains(name)) return name;
  const std::string wanted = upper(name);
  for (const auto& [candidate, feature] : lf.iter_all()) {
    if (upper(candidate) == wanted) return std::string(candidate);
  }
  // The step row names a feature by its field label (t.w as t_w), as the body reads it.
  for (const auto& [candidate, feature] : lf.iter_all()) {
    if (upper(_recurse_row_field_label(candidate)) == wanted) return std::string(candidate);
  }
  return std::nullopt;
}

std::vector<RowField> _build_traversal_step_fields(const std::string& feature_name,
                                                   dm::LocalFeatures& lf,
                                                   const std::vector<std::string>& step_ref_names) {
  const dm::Feature& feature = model::get_feature(feature_name, lf);
  std::vector<std::string> ordered;
  std::set<std::string> seen;
  auto append = [&](const std::optional<std::string>& name) {
    if (!name || seen.contains(upper(*name)) || !lf.contains(*name)) return;
    const dm::TypePtr t = resolve_step_field_type(*name, lf);
    if (!known(t) || !is_data_type(*t)) return;
    seen.insert(upper(*name));
    ordered.push_back(*name);
  };
  for (const char* param : {"bind_features", "follow_features"}) {
    for (const std::string& id : identifier_names(list_param(feature, param, lf))) append(id);
  }
  // A feature the body reads as STEP[field] may not be typed yet (a formula over the edge
  // columns, W * 10 + 1, or an input not read elsewhere): its type is inferred first, or
  // the step row would leave it out and the body would read a field the row lacks.
  std::vector<std::string> step_features;
  for (const std::string& ref : step_ref_names) {
    const std::optional<std::string> name = _resolve_step_feature_name(ref, lf);
    if (name && !known(model::get_feature_type(*name, lf))) append_unique(step_features, *name);
  }
  if (!step_features.empty()) lf.infer_attributes(step_features, false);
  for (const std::string& ref : step_ref_names) append(_resolve_step_feature_name(ref, lf));
  for (const std::string& g : collect_step_grain_features(feature_name, lf)) append(g);
  std::vector<RowField> out;
  for (const std::string& name : ordered) {
    dm::TypePtr t = resolve_step_field_type(name, lf);
    if (!t) t = model::get_feature_type(name, lf);
    out.push_back(RowField{name, t});
  }
  return out;
}

// --- output type and dummies -----------------------------------------------------------------

std::string recurse_row_key(std::string_view name) {
  return shared::suffixed_duckdb_row_field(name).value_or(std::string(name));
}

std::string _null_cast(const dm::Type& field_type) {
  return "NULL::" + field_type.serialize(LanguageEnum::DUCKDB);
}

std::string _dummy_value_sql(const dm::Type& field_type) {
  if (field_type.is_row() || field_type.is_array()) return _null_cast(field_type);
  return "CAST(0 AS " + field_type.serialize(LanguageEnum::DUCKDB) + ")";
}

std::string _struct_pack_dummy(const std::vector<RowField>& fields) {
  std::vector<std::string> items;
  for (const RowField& f : fields)
    items.push_back(quoted(recurse_row_key(_recurse_row_field_label(f.name))) +
                    " := " + _dummy_value_sql(*f.field_type));
  return "STRUCT_PACK(" + pycompat::join(", ", items) + ")";
}

namespace {

// The features a RECURSE reads that only the registry holds (the bound and followed features,
// those its body reads from STEP) are loaded into the set first: the step row is made of the
// features of the set, and without them the body of a RECURSE over persisted features would
// read a step row that is not declared.
void load_recurse_reads(const std::string& feature_name, dm::LocalFeatures& lf) {
  get_upstream_dependencies({feature_name}, lf, nullptr, true);
}

// Where the RECURSE is written in the request: the body is compiled as a query of its own, so
// the places its refusals name are in that query's text, not in the request's.
Value recurse_location(const std::string& feature_name, const dm::LocalFeatures& lf) {
  return dm::locations_to_value(dm::feature_name_to_location(feature_name, &lf));
}

// A refusal of what the body of the RECURSE `feature_name` writes: `code`, with the message
// "The RECURSE body defining <label>" followed by `rest`, located where the RECURSE is written.
[[noreturn]] void refuse_recurse_body(const char* code, const std::string& feature_name,
                                      const dm::LocalFeatures& lf, const std::string& rest) {
  throw UserException(code, "The RECURSE body defining " + feature_label(feature_name, &lf) + rest,
                      recurse_location(feature_name, lf));
}

// A body output named like a field of every row of the recursion (level, is_cycle) or like a
// name the body's query gives its rows and its WHILE condition (prev, step, recurse_while).
[[noreturn]] void raise_recurse_name_reserved(const std::string& feature_name,
                                              const std::string& name,
                                              const dm::LocalFeatures& lf) {
  refuse_recurse_body("RECURSE-FIELD-NAME-RESERVED", feature_name, lf,
                      " outputs a field named " + name +
                          "; level and is_cycle are fields of every row of the recursion, and "
                          "prev, step and recurse_while the names the body's query reads its "
                          "rows and its WHILE condition by: output it under another name.");
}

// Where the WHILE keyword of a RECURSE body is written in the request: the body's start moved by
// the text before the keyword, found before the last occurrence of the condition in the body as
// written. Where the body's place or the condition's text is not found, the RECURSE's place.
Value recurse_while_location(const std::string& feature_name, const std::string& while_text,
                             const dm::LocalFeatures& lf) {
  const std::vector<dm::Location> body = dm::param_name_to_location(feature_name, "raw_query", &lf);
  const std::string source = shared::text::undouble_single_quotes(
      value_text(model::get_feature_param(feature_name, "raw_query", lf)->get_value()));
  const std::size_t condition = source.rfind(while_text);
  static const re::PatternPtr keyword =
      re::compile(R"RX((WHERE|WHILE))RX" + std::string(parser::kBlanksAndCommentsPattern) + "$",
                  re::IGNORECASE);
  const std::optional<re::Match> m =
      condition == std::string::npos
          ? std::nullopt
          : keyword->search(std::string_view(source).substr(0, condition));
  if (body.size() != 1 || !m || body == dm::feature_name_to_location(feature_name, &lf))
    return recurse_location(feature_name, lf);
  const std::size_t at = m->byte_span(0).first;
  dm::Location where = body.front();
  const std::size_t line_start = source.rfind('\n', at == 0 ? 0 : at - 1);
  if (line_start == std::string::npos || at == 0) {
    where.column += static_cast<std::int64_t>(at);
  } else {
    where.line +=
        std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    where.column = static_cast<std::int64_t>(at - line_start - 1);
  }
  return dm::locations_to_value({where});
}

// A WHILE condition keeps the walk going while it is TRUE: a value of another type (a number,
// a text) is no truth value, which DuckDB would cast (any number but 0 as TRUE). An untyped
// NULL stops the walk, as a NULL truth value does.
void check_recurse_while_boolean(const std::string& feature_name, const std::string& while_text,
                                 const std::string& type_text, const dm::LocalFeatures& lf) {
  const dm::TypePtr type = dm::deserialize_type(outer_output_type_text(type_text));
  if (!type || type->is_boolean() || type->is_unspecified() || type->is_unknown()) return;
  throw UserException("RECURSE-WHILE-NOT-BOOLEAN",
                      "The WHILE condition of the RECURSE body defining " +
                          feature_label(feature_name, &lf) + " must be a BOOLEAN expression; got " +
                          type->serialize(LanguageEnum::OMREL) + ".",
                      recurse_while_location(feature_name, while_text, lf));
}

// A name the body binds in its WITH list but does not output (WITH prev := ... SELECT prev AS
// n), under one of the names the body's query gives its rows and its WHILE condition.
[[noreturn]] void raise_recurse_binding_reserved(const std::string& feature_name,
                                                 const std::string& name,
                                                 const dm::LocalFeatures& lf) {
  refuse_recurse_body("RECURSE-FIELD-NAME-RESERVED", feature_name, lf,
                      " binds a feature named " + name +
                          " in its WITH list; prev, step and recurse_while are the names the "
                          "body's query reads its rows and its WHILE condition by: bind it under "
                          "another name.");
}

// Whether the body's SELECT list outputs a field of the name (upper-cased), as its parse gives
// the names of its outputs; true when the parser rejects the body.
bool body_outputs_name(const std::string& body, const std::string& wanted) {
  Value actions;
  try {
    actions = parser::parse_query(body + ";").actions;
  } catch (const std::exception&) {
    return true;
  }
  if (!actions.is_list()) return true;
  auto get = [](const Value& dict, const char* key) -> const Value* {
    return dict.is_dict() ? dict.as_dict().find(key) : nullptr;
  };
  for (const Value& action : actions.as_list()) {
    const Value* properties = get(action, "properties");
    const Value* qs = properties != nullptr ? get(*properties, "query_properties_qs") : nullptr;
    const Value* select = qs != nullptr ? get(*qs, "select") : nullptr;
    if (select == nullptr || !(select->is_list() || select->is_tuple())) continue;
    for (const Value& item : select->items()) {
      if (!(item.is_list() || item.is_tuple()) || item.items().size() != 2) continue;
      const Value& name = item.items()[1];
      if (name.is_str() && upper(name.as_str()) == wanted) return true;
    }
  }
  return false;
}

// The refusal nested inside `error`, through the nested-query failures that wrap it, that
// carries `code`, if any. A refusal of another code ends the search: what it holds is the
// error it told in its own words (a TRANSFORM's inner query naming an outer feature, refused
// as TRANSFORM-FORBIDDEN-OUTER-FEATURE over the missing feature's REGISTRY-FEATURE-NOT-FOUND).
std::optional<UserException> nested_cause_with_code(const std::exception& error,
                                                    std::string_view code) {
  try {
    std::rethrow_if_nested(error);
  } catch (const UserException& cause) {
    if (cause.code() == code) return cause;
    if (cause.code() != "INTERNAL-NESTED-QUERY-FAILED") return std::nullopt;
    return nested_cause_with_code(cause, code);
  } catch (const std::exception& cause) {
    return nested_cause_with_code(cause, code);
  } catch (...) {
  }
  return std::nullopt;
}

// The refusal of the user inside the nested-query failures that wrap it, if any: the first
// that is no such failure, which tells the error it may hold in its own words.
std::optional<UserException> innermost_user_cause(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const UserException& cause) {
    if (cause.code() != "INTERNAL-NESTED-QUERY-FAILED") return cause;
    if (std::optional<UserException> deeper = innermost_user_cause(cause)) return deeper;
  } catch (const std::exception& cause) {
    return innermost_user_cause(cause);
  } catch (...) {
  }
  return std::nullopt;
}

// A field read from PREV or STEP that the row lacks (the row as the body's query declares it,
// each field under its label) is refused where the RECURSE is written,
// as a field missing from any row is, naming the field and the row's fields: the body's
// compilation would refuse it as a field of its own input, or, where the name is also one of
// the body's outputs, as a field designator that is no compile-time name.
void check_recurse_row_reads(const std::string& feature_name, const dm::LocalFeatures& lf,
                             const char* row, const std::vector<std::string>& reads,
                             const std::vector<RowField>& fields) {
  for (const std::string& read : reads) {
    const std::string wanted = upper(read);
    const bool found = std::any_of(fields.begin(), fields.end(), [&](const RowField& f) {
      return upper(_recurse_row_field_label(f.name)) == wanted;
    });
    if (found) continue;
    std::string names;
    for (const RowField& f : fields)
      names += (names.empty() ? "'" : ", '") + upper(_recurse_row_field_label(f.name)) + "'";
    throw UserException("FIELD-NOT-FOUND-FOR-EXTRACT-ONE",
                        std::string("No ") + row + " row field matches '" + wanted +
                            "' when defining " + feature_label(feature_name, &lf) +
                            "; expected one of: [" + names + "].",
                        recurse_location(feature_name, lf));
  }
}

// Seed fields that share a label ("a.b" and a_b are both a_b) cannot all be read by it. An
// iteration's PREV is the previous level's row, seed fields included: a body that reads
// PREV[a_b], or PREV as a whole, would read one of them for the other. A walk's PREV row holds
// only the field named by the label itself (prev_row_fields): where no field is, a body that
// reads PREV[a_b] reads none of them. Either is refused naming the fields.
void check_prev_labels_distinct(const std::string& feature_name, const dm::LocalFeatures& lf,
                                const std::string& raw_query,
                                const std::vector<std::string>& prev_refs,
                                const std::vector<RowField>& seed_fields, bool traversal) {
  const std::vector<std::vector<const RowField*>> shared = fields_sharing_labels(seed_fields);
  if (shared.empty()) return;
  const bool whole = !traversal && whole_row_read(raw_query) == std::optional<std::string>("PREV");
  for (const auto& fields : shared) {
    const std::string label = upper(_recurse_row_field_label(fields.front()->name));
    if (!whole && !contains(prev_refs, label)) continue;
    if (traversal && std::any_of(fields.begin(), fields.end(),
                                 [&](const RowField* f) { return upper(f->name) == label; }))
      continue;
    std::vector<std::string> names;
    for (const RowField* f : fields) names.push_back("\"" + lower(f->name) + "\"");
    refuse_recurse_body(
        "RECURSE-FIELD-NAME-AMBIGUOUS", feature_name, lf,
        " reads " + (whole ? std::string("PREV as a whole row") : "PREV[" + lower(label) + "]") +
            ", where the seed fields " + pycompat::join(", ", names) + " are each read as " +
            lower(label) + ": rename all but one of them in the seed.");
  }
}

// The feature of the request or of the registry that a name the RECURSE body reads denotes:
// the name as written, or under the namespace of the RECURSE or of its seed, as the request
// reads a name written without one (CREATE FEATURES IN lu.q AS ... WHILE PREV[depth] < lim
// reads LU.Q.LIM; under USE lu.q the RECURSE of a select item has no namespace but its seed
// s is LU.Q.S).
std::optional<std::string> body_outer_feature_name(
    const std::string& name, const std::string& feature_name, const dm::LocalFeatures& lf,
    const std::shared_ptr<registry::RegistryStore>& store) {
  std::vector<std::string> candidates{name};
  if (!name.starts_with("LU.")) {
    const ExprPtr& seed = model::get_feature_param(feature_name, "from", lf);
    for (const std::string& owner :
         {feature_name, seed->get_value_feature_name().value_or(std::string())}) {
      if (const std::optional<std::string> ns = dm::feature_name_namespace(owner))
        candidates.push_back("LU." + upper(*ns) + "." + name);
    }
  }
  for (const std::string& candidate : candidates) {
    if (std::optional<std::string> local = _resolve_step_feature_name(candidate, lf)) return local;
  }
  // A WITH helper of a CREATE is kept, for the features that read it, under UNNAMED_ and its
  // name (followed by a sixteen-digit suffix where that name is taken): a body naming it
  // reads that helper of the request.
  if (name.find('.') == std::string::npos) {
    const std::string renamed = "UNNAMED_" + upper(name);
    for (const auto& [candidate, definition] : lf.iter_all()) {
      if (!definition || definition->query_clause != shared::QueryClauseEnum::WITH) continue;
      const std::string found = upper(candidate);
      if (found == renamed ||
          (found.size() == renamed.size() + 17 && found.starts_with(renamed + "_")))
        return std::string(candidate);
    }
  }
  if (!store) return std::nullopt;
  for (const std::string& candidate : candidates) {
    if (store->get_feature(upper(candidate))) return upper(candidate);
  }
  return std::nullopt;
}

}  // namespace

dm::TypePtr query_recurse_return_output_type(const std::string& feature_name,
                                             dm::LocalFeatures& lf) {
  load_recurse_reads(feature_name, lf);
  const std::optional<LanguageEnum> language = lf.get_language();
  if (!language) {
    throw ApplicationException(
        "RECURSE-LANGUAGE-NOT-SET",
        "Language is not set when defining " + feature_label(feature_name, &lf) + ".");
  }
  const std::string raw_query = recurse_raw_query(feature_name, lf);
  const std::vector<RowField> seed_fields = recurse_seed_fields(feature_name, lf);
  const dm::Feature& feature = model::get_feature(feature_name, lf);
  const bool traversal = param_given(feature, "via_fields");
  std::optional<std::string> window_call;
  std::optional<std::string> array_stage_call;
  const auto [while_text, step_refs, prev_refs] =
      _parse_raw_query(raw_query, &window_call, traversal ? &array_stage_call : nullptr);
  // The body computes the row of one level from the previous one (and one edge), but its query
  // is run over all rows of a level together: a window would number or sum across the sibling
  // branches of a traversal and over a single row in an iteration, so that its value would
  // depend on how the walk is written, not on the rows the body reads.
  if (window_call) {
    refuse_recurse_body("RECURSE-BODY-WINDOW-NOT-SUPPORTED", feature_name, lf,
                        " calls the window " + *window_call +
                            "(): a body computes each row of the walk from PREV and STEP alone, "
                            "and a window has no rows of its own to run over there; compute it "
                            "over the walk's array instead, with TRANSFORM.");
  }
  // A walk's step is one SELECT over the previous row and the edge, cut from the body's
  // compiled query; an array stage (the unnesting and packing of a TRANSFORM, the joined
  // elements of an ARRAY_MERGE) is a query of its own there, which that SELECT cannot hold.
  if (array_stage_call) {
    refuse_recurse_body("RECURSE-WALK-BODY-ARRAY-STAGE-NOT-SUPPORTED", feature_name, lf,
                        " calls " + *array_stage_call +
                            "(), which a walk's step (VIA ... FOLLOW ...) cannot compute: apply "
                            "it to the walk's array after the RECURSE, or in a RECURSE without "
                            "VIA, whose body may call it.");
  }
  if (!traversal && !step_refs.empty()) {
    throw UserException(
        "RECURSE-STEP-WITHOUT-TRAVERSAL",
        "step[field] requires VIA/FOLLOW traversal mode when defining " +
            feature_label(feature_name, &lf) +
            "; use prev[field] for iterative recursion, or add VIA ... BIND TO ... FOLLOW ... for "
            "graph traversal.");
  }
  std::optional<std::vector<RowField>> step_fields;
  if (traversal) {
    std::vector<RowField> fields = _build_traversal_step_fields(feature_name, lf, step_refs);
    if (!fields.empty()) step_fields = std::move(fields);
  }
  const std::vector<RowField> prev_fields = prev_row_fields(seed_fields);
  const std::string binding = "SELECT " + _struct_pack_dummy(prev_fields) + " AS prev";
  std::optional<std::string> step_binding;
  if (step_fields) step_binding = "SELECT " + _struct_pack_dummy(*step_fields) + " AS step";
  check_prev_labels_distinct(feature_name, lf, raw_query, prev_refs, seed_fields, traversal);
  check_recurse_row_reads(feature_name, lf, "PREV", prev_refs, prev_fields);
  if (step_fields) check_recurse_row_reads(feature_name, lf, "STEP", step_refs, *step_fields);
  const auto [inner, has_while] =
      _build_inner_omrel(raw_query, prev_fields, binding, step_fields, step_binding, while_text);
  recurse_log::log_inner_omrel("output_type_inference", inner, while_text.has_value());
  NestedDetails details;
  // The body is compiled without the registry: a stored feature it names is as much outside
  // the body as a feature of the request, and is refused as one below. Read from the registry
  // it was computed by the body's own query, also where the request defines that name itself,
  // and a stored RECURSE kept reading it after it was dropped.
  const std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
  try {
    const OneRowBody one_row(traversal);
    shared::RegistryStoreScope without_registry(nullptr);
    details = call_nested(inner, *language, lf, "inference_for_" + feature_name, {"inference_only"},
                          "output_type_inference");
    details.outputs = column_outputs(seed_fields, std::move(details.outputs));
  } catch (const UserException& e) {
    // A constant the body reads as a feature is refused as it is outside the RECURSE.
    if (e.code() == "INTERNAL-NESTED-QUERY-FAILED") {
      // An alias of the statement's USE that the body writes (_a.m(...), "_a.m"(...)) is
      // refused at its place in the body, with what to write there instead.
      std::optional<UserException> aliased = nested_cause_with_code(e, "ALIAS-NOT-FOUND");
      if (!aliased) aliased = nested_cause_with_code(e, "FEATURE-NAME-UNDERSCORE");
      if (aliased) {
        if (const std::string note = rewrites::outer_macro_note(e, "RECURSE", lf); !note.empty()) {
          pycompat::Value extensions =
              aliased->extensions().is_dict() ? aliased->extensions() : pycompat::Value::dict();
          if (std::string at = rewrites::nested_text_at_cause(e); !at.empty())
            extensions.as_dict().set(pycompat::Value(rewrites::kNestedTextKey),
                                     pycompat::Value(std::move(at)));
          throw UserException(aliased->code(), aliased->message() + note,
                              recurse_location(feature_name, lf), extensions);
        }
      }
      if (std::optional<UserException> cause = nested_cause_with_code(e, "CONST-USED-AS-FEATURE"))
        throw UserException(cause->code(), cause->message(), recurse_location(feature_name, lf),
                            cause->extensions());
      // A feature of the request that the body names is none of the body's: the body reads
      // only the fields of PREV and STEP.
      if (std::optional<UserException> cause =
              nested_cause_with_code(e, "REGISTRY-FEATURE-NOT-FOUND")) {
        static const re::PatternPtr missing = re::compile(R"RX(^Feature '([^']+)' is not)RX");
        const std::optional<re::Match> m = missing->match(cause->message());
        const std::string name = m ? std::string(m->group_text(1)) : std::string();
        if (const std::optional<std::string> outer =
                name.empty() ? std::nullopt
                             : body_outer_feature_name(name, feature_name, lf, store)) {
          // A renamed WITH helper is named as the body writes it.
          const std::string label =
              is_unnamed_feature_name(*outer) ? "feature " + name : feature_label(*outer, &lf);
          refuse_recurse_body(
              "RECURSE-BODY-READS-OUTER-FEATURE", feature_name, lf,
              " reads " + label + (lf.contains(*outer) ? " of the request" : " of the registry") +
                  "; the body reads the fields of PREV and STEP only: carry the "
                  "value in the seed row (ROW(..., " +
                  name + " AS f)) and read it as PREV[f], which a walk outputs again as f.");
        }
        throw UserException(cause->code(), cause->message(), recurse_location(feature_name, lf),
                            cause->extensions());
      }
      // The body's query reads the rows as PREV and STEP and its WHILE condition under the
      // name RECURSE_WHILE: an output or a binding of the body under one of these names
      // defines it a second time there.
      if (std::optional<UserException> cause =
              nested_cause_with_code(e, "DUPLICATE-FEATURE-DEFINITION")) {
        static const re::PatternPtr duplicate = re::compile(R"RX(duplicate '([^']+)')RX");
        const std::optional<re::Match> m = duplicate->search(cause->message());
        const std::string name = m ? upper(m->group_text(1)) : std::string();
        if (name == "PREV" || name == "STEP" || name == "RECURSE_WHILE") {
          if (!body_outputs_name(raw_query, name))
            raise_recurse_binding_reserved(feature_name, lower(name), lf);
          raise_recurse_name_reserved(feature_name, lower(name), lf);
        }
      }
      // A name with a leading underscore is no feature name, and the recursion's own columns
      // (__path, __traversal_key) are named so.
      if (std::optional<UserException> cause = nested_cause_with_code(e, "FEATURE-NAME-UNDERSCORE"))
        throw UserException(cause->code(), cause->message(), recurse_location(feature_name, lf),
                            cause->extensions());
      // A body output is selected as a feature of the body's query is, by a name that is
      // a bare name: a seed field named otherwise ("hop count") is carried from row to row
      // but no output of the body may name it.
      if (std::optional<UserException> cause =
              nested_cause_with_code(e, "INVALID-FEATURE-NAME-TO-SELECT")) {
        static const re::PatternPtr named =
            re::compile(R"RX(^The name (['"])(.*)\1 is not a valid)RX", re::DOTALL);
        const std::optional<re::Match> m = named->match(cause->message());
        refuse_recurse_body("RECURSE-FIELD-NAME-INVALID", feature_name, lf,
                            " outputs a field named " +
                                (m ? "\"" + lower(m->group_text(2)) + "\"" : "that is no name") +
                                "; a body output is named by letters, digits and underscores, "
                                "as a feature is: output it under such a name.");
      }
      // The body parses as a query of the request, and its query is the body followed by the
      // bindings of its rows: a clause written after the body's SELECT list and WHILE
      // condition (ORDER BY, LIMIT) leaves that query no query of the language.
      if (std::optional<UserException> cause = innermost_user_cause(e)) {
        if (cause->code() == "SYNTAX-ERROR") {
          refuse_recurse_body(
              "RECURSE-BODY-CLAUSE-NOT-SUPPORTED", feature_name, lf,
              " holds a clause after its SELECT list and WHILE condition, such as ORDER BY or "
              "LIMIT: a body computes the row of each level and takes only WITH, SELECT and "
              "WHILE.");
        }
        // A call of no function is located at that call in the request by the request's
        // entry, found by the call's text from where the body is written.
        if (cause->code() == "MACRO-NOT-FOUND") throw;
        // Any other refusal of the body is the user's, told by its own code where the
        // RECURSE is written.
        throw UserException(cause->code(), cause->message(), recurse_location(feature_name, lf),
                            cause->extensions());
      }
    }
    throw;
  }
  std::vector<RowField> fields{RowField{"level", dm::make_scalar("BIGINT")},
                               RowField{"is_cycle", dm::make_scalar("BOOLEAN")}};
  for (const auto& [name, type] : details.outputs) {
    if (upper(name) == "RECURSE_WHILE") {
      // Without a WHILE condition the column is an output of the body.
      if (!has_while) raise_recurse_name_reserved(feature_name, lower(name), lf);
      check_recurse_while_boolean(feature_name, *while_text, type, lf);
      continue;
    }
    // Each row of the recursion has the fields level and is_cycle of its own (and the
    // recursive CTE their columns): a body output of either name would be a second one.
    // The CTE's other columns (__traversal_key, __path) start with an underscore, which no
    // feature name does.
    const std::string u = upper(name);
    if (u == "LEVEL" || u == "IS_CYCLE") raise_recurse_name_reserved(feature_name, name, lf);
    // A seed field whose name is no bare name ("a.b") is read as PREV[a_b], by its label, and
    // no output can name it: an output a_b is a field of its own beside it, starting NULL. A
    // body that reads PREV[a_b] too would read the seed's field, carried unchanged, where the
    // output's previous value was meant; one that does not read it just adds the field.
    if (seed_field_named(seed_fields, u) == nullptr && contains(prev_refs, u)) {
      for (const RowField& f : seed_fields) {
        if (upper(_recurse_row_field_label(f.name)) == u)
          refuse_recurse_body("RECURSE-FIELD-NAME-AMBIGUOUS", feature_name, lf,
                              " outputs a field named " + lower(name) +
                                  ", the name PREV reads the seed field \"" + lower(f.name) +
                                  "\" by, which the output would not be: name the seed "
                                  "field " +
                                  lower(name) + " or output it under another name.");
      }
    }
    fields.push_back(RowField{lower(name), dm::deserialize_type(outer_output_type_text(type))});
  }
  // Where the RECURSE is typed (a definition that is stored is typed, not compiled), as it
  // is where it is compiled.
  if (traversal) refuse_whole_row_in_walk(raw_query, feature_label(feature_name, &lf));
  return dm::make_array(dm::make_row(std::move(fields)));
}

// --- the stage entry -------------------------------------------------------------------------

std::string query_recurse(const std::string& feature_to_compute,
                          const std::vector<std::string>& features_to_report, const StageParams& p,
                          const std::string& reference, dm::LocalFeatures& lf) {
  const LanguageEnum language = lf.get_language().value_or(p.language);
  registry::ensure_function_available_for_language("RECURSE", language);
  load_recurse_reads(feature_to_compute, lf);
  const dm::Feature& feature = model::get_feature(feature_to_compute, lf);
  const std::vector<RowField> seed_fields = recurse_seed_fields(feature_to_compute, lf);
  const std::string raw_query = recurse_raw_query(feature_to_compute, lf);
  const std::string max_level = std::to_string(rewrites::recurse_max_level(feature_to_compute, lf));
  const bool traversal = param_given(feature, "via_fields");
  const std::string mode = traversal ? "traversal" : "iterative";
  const auto [while_text, step_refs, prev_refs] = _parse_raw_query(raw_query);
  Value traversal_record;
  if (traversal) {
    std::vector<std::string> via;
    for (const ExprPtr& e : list_param(feature, "via_fields", lf))
      via.push_back(value_text(e->get_value()));
    traversal_record = Value::dict(
        {{"via_fields", texts(via)},
         {"bind_features", texts(identifier_names(list_param(feature, "bind_features", lf)))},
         {"follow_features", texts(identifier_names(list_param(feature, "follow_features", lf)))}});
  }
  recurse_log::log_recurse_entry(
      feature_to_compute, mode, raw_query, seed_fields, max_level,
      recurse_log::format_user_recurse_expression(feature_to_compute, lf), traversal_record);
  recurse_log::log_recurse_parse(while_text, step_refs, prev_refs);
  std::vector<std::string> stages{"recurse_pipeline_entry", "recurse_pipeline_parse"};
  if (traversal) {
    for (const char* key :
         {"recurse_traversal_plan", "recurse_step_fetch_context", "recurse_fetch_step_features",
          "recurse_transform_step_features_fetch", "recurse_inner_omrel_traversal_body",
          "recurse_safe_query_traversal_body_request", "recurse_safe_query_traversal_body_response",
          "recurse_transform_traversal_body_strip_wrapper",
          "recurse_transform_traversal_body_extract_expressions",
          "recurse_transform_traversal_assembly_inputs", "recurse_assembly",
          "recurse_transform_traversal_outer_wrapper", "recurse_pipeline_final"})
      stages.emplace_back(key);
  } else {
    for (const char* key :
         {"recurse_inner_omrel_iterative_body", "recurse_safe_query_iterative_body_request",
          "recurse_safe_query_iterative_body_response",
          "recurse_transform_iterative_body_strip_wrapper", "recurse_pipeline_final"})
      stages.emplace_back(key);
  }
  shared::add_output_data("recurse_pipeline_index",
                          Value::dict({{"stages_in_order", texts(stages)}}),
                          shared::DebugStage::SQL_GENERATION, shared::DebugLevel::DEBUG);
  if (traversal) {
    return query_recurse_traversal(feature_to_compute, features_to_report, p, reference, lf,
                                   feature, seed_fields, raw_query, max_level, while_text,
                                   step_refs, language);
  }
  return query_recurse_iterative(feature_to_compute, features_to_report, p, lf, seed_fields,
                                 raw_query, max_level, while_text, language);
}

std::string build_recurse_tree_stage(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                     sqlg::StagePlanSqlglot& plan,
                                     const std::optional<std::string>& prev_cte) {
  if (stage.fields_or_features_to_compute.size() != 1)
    raise_stage_is_multiple(stage, ctx.local_features);
  const sqlg::CteNameResolver ph(stage.layer, prev_cte);
  sqlg::TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  StageParams params = sqlg::tree_stage_params(stage, ctx, tree);
  std::map<dm::FeatureName, std::int64_t> first_layers(ctx.layer_for_feature_min.begin(),
                                                       ctx.layer_for_feature_min.end());
  // The stage is assembled as text: a seed computed on this layer is written by the
  // catalogue's templates, as on the template road.
  params.tplexpr = std::make_shared<Tplexpr>(
      tplexpr_factory(ctx.local_features, ctx.base_language, ctx.explicit_nodes,
                      std::move(first_layers), function_template_getter(ctx.base_language)));
  params.last_layer = stage.layer;
  params.query_path = "";
  dm::LocalFeatures local_features = ctx.local_features.clone();
  query_recurse(stage.fields_or_features_to_compute.front(), stage.fields_or_features_to_report,
                params, "", local_features);
  if (tree.main_name.empty())
    throw ApplicationException("RECURSE-TREE-NO-MAIN-CTE",
                               "The RECURSE stage of layer " + std::to_string(stage.layer) +
                                   " registered no CTE on the tree road.");
  return tree.main_name;
}

}  // namespace lumora::translator
