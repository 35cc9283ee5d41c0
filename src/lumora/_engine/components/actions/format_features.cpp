#include "lumora/_engine/components/actions/format_features.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "lumora/_engine/components/translator/format/strict_fix.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::OmrelActionType;
using shared::QueryClauseEnum;

namespace {

const Value& dict_or_empty(const Value& v) {
  static const Value empty = Value::dict();
  return v.is_dict() ? v : empty;
}
Value dict_get(const Value& dict, std::string_view key) {
  if (!dict.is_dict()) return Value();
  const Value* v = dict.as_dict().find(key);
  return v != nullptr ? *v : Value();
}
bool has_key(const Value& dict, std::string_view key) {
  return dict.is_dict() && dict.as_dict().find(key) != nullptr;
}
Value query_properties(const parser::AntlrAction& action, std::string_view which) {
  return dict_or_empty(dict_get(dict_or_empty(action.get("properties")), which));
}
bool is_unnamed_prefix(std::string_view name) {
  return name.starts_with("UNNAMED_FEATURE_") || name.starts_with("UNNAMED_FIELD_") ||
         name.starts_with("UNNAMED_") || name.starts_with("ANONYMOUS_");
}

using Ordered = std::vector<std::pair<long long, std::string>>;
void sort_ordered(Ordered& list) {
  std::stable_sort(list.begin(), list.end());  // by order, then name (code point order)
}
std::vector<std::string> names_of(const Ordered& list) {
  std::vector<std::string> out;
  for (const auto& [order, name] : list) out.push_back(name);
  return out;
}

// The names of a list of selected entries: "feature_name" of a dictionary, the entry itself
// otherwise, each mapped through the translation.
std::vector<std::string> selected_names(const Value& features, const Translation& translation) {
  std::vector<std::string> out;
  if (!features.is_list()) return out;
  for (const Value& entry : features.as_list()) {
    const Value id = entry.is_dict() ? dict_get(entry, "feature_name") : entry;
    out.push_back(translation.feature_name(id));
  }
  return out;
}

dm::ExprPtr typed_array(std::vector<dm::ExprPtr> items, std::string_view element_type) {
  return dm::ArrayExpr(std::move(items),
                       std::make_shared<dm::ArrayType>(dm::make_scalar(element_type)));
}

std::vector<std::optional<std::string>> optional_texts(const Value& list) {
  std::vector<std::optional<std::string>> out;
  if (!list.is_list()) return out;
  for (const Value& v : list.as_list())
    out.push_back(v.is_str() ? std::optional<std::string>(std::string(v.as_str())) : std::nullopt);
  return out;
}
std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_list()) return out;
  for (const Value& v : list.as_list())
    out.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  return out;
}

// The definition the WITH clause prints for a name: the one kept for formatting where the
// rewrites replaced it, else the feature itself (none for a name the set does not hold).
const dm::Feature* printed_definition(const std::string& name,
                                      const dm::LocalFeatures& local_features) {
  if (const datamodel::FeaturePtr* preserved = local_features.format_preserved_with().find(name);
      preserved != nullptr && *preserved)
    return preserved->get();
  return local_features.get(name);
}

// Whether the binding `name` binds no feature (BIND_KEYSET(-1), which the compiler refuses).
bool binds_no_name(const std::string& name, const dm::LocalFeatures& local_features) {
  const dm::Feature* feature = local_features.get(name);
  const dm::ExprPtr* bound = feature != nullptr ? feature->params.find("features") : nullptr;
  return bound != nullptr && registry::get_inner_exprs_universal(*bound, &local_features).empty();
}

}  // namespace

FormatClauseLists build_clause_lists(const dm::LocalFeatures& local_features, bool include_select) {
  Ordered const_list, with_list, select_list, for_list;
  for (const auto& [name, feature] : local_features.iter_all()) {
    const bool unnamed = is_unnamed_prefix(name);
    const bool bind = format::is_bind_function(feature->function);
    const long long order = feature->declaration_order.value_or(999999);
    const std::optional<QueryClauseEnum> clause = feature->query_clause;
    if (!clause) {
      if (unnamed && bind) {
        with_list.emplace_back(order, name);
      } else if (!unnamed && feature->function != "ALIAS") {
        throw shared::ApplicationException(
            "FORMAT-MISSING-QUERY-CLAUSE",
            "Feature '" + name + "' has no query_clause (WITH/SELECT/FOR); function=" +
                feature->function + ", declaration_order=" + std::to_string(order) + ".");
      }
      continue;
    }
    switch (*clause) {
      case QueryClauseEnum::CONST:
        if (feature->function == "CONST_DEFINITION") const_list.emplace_back(order, name);
        break;
      case QueryClauseEnum::WITH:
        if (!unnamed || bind) with_list.emplace_back(order, name);
        break;
      case QueryClauseEnum::FOR:
        if (!unnamed || bind) for_list.emplace_back(order, name);
        break;
      case QueryClauseEnum::SELECT:
        // A binding written in SELECT is printed in WITH under the names it binds, which the
        // SELECT then reads; one that binds no name stays an item of the SELECT, as written.
        if (unnamed && bind && !binds_no_name(name, local_features)) {
          with_list.emplace_back(order, name);
        } else if (!unnamed) {
          select_list.emplace_back(order, name);
        }
        break;
      default:
        break;
    }
  }
  sort_ordered(const_list);
  sort_ordered(with_list);
  sort_ordered(select_list);
  sort_ordered(for_list);
  const std::vector<std::string> with_names = names_of(with_list);
  for (const auto& [name, feature] : local_features.format_preserved_with().entries()) {
    if (std::find(with_names.begin(), with_names.end(), name) != with_names.end()) continue;
    with_list.emplace_back(feature ? feature->declaration_order.value_or(999999) : 999999, name);
  }
  sort_ordered(with_list);
  FormatClauseLists out{names_of(const_list), names_of(with_list), {}, names_of(for_list)};
  if (include_select) out.select_features = names_of(select_list);
  return out;
}

dm::QueryAttributes build_query_attributes_for_action(const parser::AntlrAction& action,
                                                      const Translation& translation) {
  const Value qs = query_properties(action, "query_properties_qs");
  const Value qnw = query_properties(action, "query_properties_qnw");
  dm::QueryAttributes out;
  if (has_key(qs, "where"))
    out.where = dm::Expression::Identifier(translation.feature_name(dict_get(qs, "where")));
  const auto id_list = [&](std::string_view key, bool as_names, std::string_view type) {
    const Value list = dict_get(qnw, key);
    if (!list.is_list() || list.as_list().empty()) return dm::Expression::Empty();
    std::vector<dm::ExprPtr> items;
    for (const Value& id : list.as_list()) {
      items.push_back(as_names ? dm::Expression::Identifier(translation.feature_name(id))
                               : translation.expr(id));
    }
    return typed_array(std::move(items), type);
  };
  out.order_by = id_list("order_by", true, "FEATURE");
  out.order_by_asc_desc = id_list("order_by_asc_desc", false, "KEYWORD");
  out.order_by_nulls = id_list("order_by_nulls", false, "KEYWORD");
  if (has_key(qnw, "limit")) out.limit = translation.expr(dict_get(qnw, "limit"));
  if (has_key(qnw, "offset")) out.offset = translation.expr(dict_get(qnw, "offset"));
  out.select = dm::feature_names_to_expr(selected_names(action.get("features"), translation));
  return out;
}

void promote_tail_literal_exprs_to_identifiers(dm::QueryAttributes& query_attributes,
                                               const parser::AntlrAction& action,
                                               const Translation& translation,
                                               const dm::LocalFeatures& local_features) {
  const Value qnw = query_properties(action, "query_properties_qnw");
  const auto promote = [&](dm::ExprPtr& field, std::string_view key) {
    if (!has_key(qnw, key)) return;
    const Value id = dict_get(qnw, key);
    const std::string* name = id.is_str() ? translation.find_feature_name(id.as_str()) : nullptr;
    if (name == nullptr || !local_features.contains(*name)) return;
    if (registry::get_feature(*name, local_features).function == "VALUE")
      field = dm::Expression::Identifier(*name);
  };
  promote(query_attributes.limit, "limit");
  promote(query_attributes.offset, "offset");
}

std::optional<std::string> formatting_unsupported_reason(const parser::AntlrActions& actions) {
  if (actions.is_multistatement()) return "multi-statement queries are not supported";
  if (!actions.includes_any({OmrelActionType::SELECT_FEATURES, OmrelActionType::CREATE_FEATURES}))
    return "only SELECT FEATURES or CREATE FEATURES queries can be formatted for now";
  return std::nullopt;
}

namespace {
// A selection written inside an expression ((SELECT ... FROM ... WHERE ...)) stands as a
// feature of no formula (or, selected, as the id of the parenthesised text), and the enclosing
// query absorbs the inner items and WHERE. Its text cannot be written back from the
// features, so the request is echoed instead.
std::optional<std::string> unsupported_selection_reason(const parser::AntlrActions& actions,
                                                        const Translation& translation) {
  const dm::LocalFeatures* local_features = translation.local_features.get();
  constexpr const char* kReason = "selections inside expressions are not supported";
  if (local_features != nullptr) {
    for (const auto& [name, feature] : local_features->iter_all())
      if (feature && is_subquery_expression(*feature)) return kReason;
  }
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::SELECT_FEATURES))
    for (const std::string& name : selected_names(action.get("features"), translation))
      if (is_selection_inside_expression(name, local_features)) return kReason;
  return std::nullopt;
}
}  // namespace

std::string create_prefix_from_action(const parser::AntlrAction& action) {
  const Value properties = dict_or_empty(action.get("properties"));
  const Value overwrite = dict_get(properties, "mode_overwrite");
  const Value temporary = dict_get(properties, "mode_temporary");
  const Value namespace_in = dict_get(properties, "namespace_in");
  std::vector<std::string> words{"CREATE"};
  if (overwrite == Value("OR_REPLACE")) words.emplace_back("OR REPLACE");
  if (temporary == Value("TEMPORARY")) words.emplace_back("TEMPORARY");
  words.emplace_back("FEATURES");
  if (namespace_in.truthy()) words.push_back("IN " + namespace_in.str());
  if (overwrite == Value("IF_NOT_EXISTS")) words.emplace_back("IF NOT EXISTS");
  words.emplace_back("AS");
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

namespace {

// A comment the parser found in the request, attached or not: its text, normalized as the
// formatter records it, and where it starts in the request (its identity).
struct WrittenComment {
  std::string text;
  std::int64_t start = 0;
};

// The request's comments in the order of their places.
std::vector<WrittenComment> written_comments(const parser::AntlrActions& actions) {
  std::vector<WrittenComment> out;
  if (!actions.comment_attachments.is_dict()) return out;
  for (const std::string_view key : {"attached_comments", "unrecognized_comments"}) {
    const Value entries = dict_get(actions.comment_attachments, key);
    if (!entries.is_list()) continue;
    for (const Value& entry : entries.as_list()) {
      const Value comment = dict_get(entry, "comment");
      const Value text = dict_get(comment, "text");
      if (!text.is_str()) continue;
      const Value span = dict_get(comment, "span");
      const std::optional<std::pair<std::int64_t, std::int64_t>> at =
          span.is_str() ? parser::comments::_parse_dense_span_indices(span.as_str()) : std::nullopt;
      const std::int64_t start = at ? at->first : std::numeric_limits<std::int64_t>::max();
      // A text kept as written prints the comments it holds.
      if (std::find(actions.kept_text_comments.begin(), actions.kept_text_comments.end(), start) !=
          actions.kept_text_comments.end())
        continue;
      out.push_back({parser::comments::_normalize_comment_text(text.as_str()), start});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const WrittenComment& a, const WrittenComment& b) {
    return a.start < b.start;
  });
  return out;
}

// The formatted statement (of those numbered `nums` in the script) that the script's
// statement `in_script` is printed with: itself, or the last formatted one before it (the
// first when none is).
std::size_t formatted_statement(std::int64_t in_script, const std::vector<Value>& nums) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < nums.size(); ++i)
    if (nums[i].is_int() && nums[i].as_int() <= in_script) found = i;
  return found;
}

// Which of the formatted statements a comment starting at `start` belongs to: the one the
// script's statement it stands in is printed with (the first when the parse records no
// statement ends).
std::size_t statement_of(std::int64_t start, const std::vector<std::int64_t>& stops,
                         const std::vector<Value>& nums) {
  const std::int64_t in_script = std::count_if(
      stops.begin(), stops.end(), [start](std::int64_t stop) { return stop >= 0 && stop < start; });
  return formatted_statement(in_script, nums);
}

// The comments of each formatted statement that its text does not print, by statement: each
// place a statement's text prints a comment at stands for one comment written in that
// statement with that text, so that a comment is missed by the statement it stands in,
// never because its text stands elsewhere in the output (in a string literal, in rows of
// data, as another comment, or in another statement).
std::map<std::size_t, format::Names> unprinted_comments(
    const parser::AntlrActions& actions, const std::vector<format::Names>& printed_by_statement,
    const std::vector<Value>& nums) {
  std::vector<std::map<std::string, std::size_t>> places(printed_by_statement.size());
  for (std::size_t i = 0; i < printed_by_statement.size(); ++i)
    for (const std::string& c : printed_by_statement[i])
      ++places[i][parser::comments::_normalize_comment_text(format::strip_tag(c))];
  std::map<std::size_t, format::Names> out;
  for (WrittenComment& comment : written_comments(actions)) {
    const std::size_t index = statement_of(comment.start, actions.statement_stops, nums);
    if (index >= places.size()) continue;
    const auto it = places[index].find(comment.text);
    if (it != places[index].end() && it->second > 0) {
      --it->second;
      continue;
    }
    out[index].push_back(std::move(comment.text));
  }
  return out;
}

// The script's statement number of each definition the parser ordered: the CREATE actions
// list the definitions of their statement (a selection's WITH and FOR among them), each
// with its declaration order, which runs on across the script.
std::map<std::int64_t, std::int64_t> statements_of_declarations(
    const parser::AntlrActions& actions) {
  std::map<std::int64_t, std::int64_t> out;
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::CREATE_FEATURES)) {
    const Value num = action.get("query_num");
    const Value features = action.get("features");
    if (!num.is_int() || !features.is_list()) continue;
    for (const Value& feature : features.as_list()) {
      const Value order = dict_get(feature, "declaration_order");
      if (order.is_int()) out.emplace(order.as_int(), num.as_int());
    }
  }
  return out;
}

// The formatted statement that prints the definition of `name`: the one its declaration
// was written in, none when the parse does not give it (or the set holds no such
// definition).
std::optional<std::size_t> statement_of_definition(
    const std::string& name, const std::map<std::int64_t, std::int64_t>& declared,
    const std::vector<Value>& nums, const dm::LocalFeatures& local_features) {
  const dm::Feature* feature = printed_definition(name, local_features);
  if (feature == nullptr || !feature->declaration_order) return std::nullopt;
  const auto it = declared.find(*feature->declaration_order);
  if (it == declared.end()) return std::nullopt;
  return formatted_statement(it->second, nums);
}

// The names of `names` that the formatted statement `index` defines: each definition is
// printed once, with the statement it was written in (a definition whose statement is not
// known, with the first), as the next pass refuses a name defined twice in one script.
std::vector<std::string> defined_in_statement(const std::vector<std::string>& names,
                                              std::size_t index,
                                              const std::map<std::int64_t, std::int64_t>& declared,
                                              const std::vector<Value>& nums,
                                              const dm::LocalFeatures& local_features) {
  if (nums.size() < 2) return names;
  std::vector<std::string> out;
  for (const std::string& name : names)
    if (statement_of_definition(name, declared, nums, local_features).value_or(0) == index)
      out.push_back(name);
  return out;
}

// The names of `selected` (of the formatted statement `index`) whose definitions another
// statement of the script prints: they are selected by their names alone, as printed with
// their definitions again the next pass would refuse them as defined twice (or read an
// input without the binding written beside it).
std::vector<std::string> defined_in_other_statement(
    const std::vector<std::string>& selected, std::size_t index,
    const std::map<std::int64_t, std::int64_t>& declared, const std::vector<Value>& nums,
    const dm::LocalFeatures& local_features) {
  std::vector<std::string> out;
  if (nums.size() < 2) return out;
  for (const std::string& name : selected) {
    const std::optional<std::size_t> statement =
        statement_of_definition(name, declared, nums, local_features);
    if (statement && *statement != index) out.push_back(name);
  }
  return out;
}

// Why the formatted text would not read back, where rows of data hold a "/*" that nothing
// closes in them: the rows are read as written up to the parenthesis that closes them, but
// such a "/*" opens a comment that runs to the next "*/" after them, and the formatted text
// may print one there (a block comment that the request wrote before the rows, or in the
// block of comments of no definite place) where the request had none.
std::optional<std::string> unclosed_comment_in_rows(const std::string& formatted,
                                                    const dm::LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_all()) {
    const dm::ExprPtr* rows = feature ? feature->params.find("source_content") : nullptr;
    if (rows == nullptr || !*rows || !(*rows)->is_literal() || !(*rows)->get_value().is_str())
      continue;
    const std::string_view text = (*rows)->get_value().as_str();
    const std::size_t opened = text.rfind("/*");
    if (opened == std::string_view::npos || text.find("*/", opened + 2) != std::string_view::npos)
      continue;
    const std::size_t at = formatted.find(text);
    if (at != std::string::npos && formatted.find("*/", at + text.size()) != std::string::npos)
      return "rows of data that open a comment they do not close are not supported";
  }
  return std::nullopt;
}

std::optional<std::string> formatted_query_text(const parser::AntlrActions& actions,
                                                const Translation& translation,
                                                const FormattedQueryOptions& options) {
  if (formatting_unsupported_reason(actions)) return std::nullopt;
  static const dm::LocalFeatures kEmpty;
  dm::LocalFeatures* mutable_features = translation.local_features.get();
  const dm::LocalFeatures& local_features = mutable_features ? *mutable_features : kEmpty;
  if (options.fix_strict && mutable_features != nullptr)
    format::apply_strict_fixes(*mutable_features);
  // The statements printed, in the script's order: each selection, and each CREATE FEATURES
  // written as such. A selection records a CREATE of its own under its number, which is not
  // printed apart from it.
  std::set<std::int64_t> selection_nums;
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::SELECT_FEATURES))
    if (const Value num = action.get("query_num"); num.is_int())
      selection_nums.insert(num.as_int());
  std::vector<const parser::AntlrAction*> statements;
  for (const parser::AntlrAction& action : actions) {
    const OmrelActionType kind = action.get_action_type();
    const Value num = action.get("query_num");
    if (kind == OmrelActionType::SELECT_FEATURES ||
        (kind == OmrelActionType::CREATE_FEATURES &&
         !(num.is_int() && selection_nums.contains(num.as_int()))))
      statements.push_back(&action);
  }
  FormatClauseLists lists = build_clause_lists(local_features, true);
  if (statements.empty()) return std::nullopt;
  if (options.fix_strict) {
    auto [c, w, s, f] = format::fix_bind_positions(lists.const_features, lists.with_features, {},
                                                   lists.for_features, local_features);
    (void)s;
    lists.const_features = std::move(c);
    lists.with_features = std::move(w);
    lists.for_features = std::move(f);
  }
  // The namespaces each USE of the script puts in force, with its number in the script: a
  // statement is printed under the last USE written before it, which the statements after
  // it read their names with until the next USE.
  std::vector<std::pair<Value, std::vector<format::UseNamespace>>> uses;
  for (const parser::AntlrAction& use :
       actions.where_type(OmrelActionType::USE_GLOBAL_PROPERTIES)) {
    std::vector<format::UseNamespace>& namespaces =
        uses.emplace_back(use.get("query_num"), std::vector<format::UseNamespace>{}).second;
    const Value used = use.get_property("namespace_used_multiple");
    if (!used.is_list()) continue;
    for (const Value& entry : used.as_list()) {
      const Value alias = dict_get(entry, "alias");
      namespaces.push_back({dict_get(entry, "namespace").str(),
                            alias.is_str() ? std::optional<std::string>(std::string(alias.as_str()))
                                           : std::nullopt});
    }
  }
  // The namespaces of the statement numbered `num` (of the last USE when its place is not
  // known).
  const auto namespaces_of = [&uses](const Value& num) {
    const std::vector<format::UseNamespace>* in_force = nullptr;
    for (const auto& [use_num, namespaces] : uses) {
      if (num.is_int() && use_num.is_int() && use_num.as_int() > num.as_int()) break;
      in_force = &namespaces;
    }
    return in_force != nullptr ? *in_force : std::vector<format::UseNamespace>{};
  };
  const bool transform_u = std::find(options.options.begin(), options.options.end(),
                                     "transform_u") != options.options.end();
  std::vector<std::string> results;
  // The recorded comments each statement's text prints.
  std::vector<format::Names> printed_by_statement(statements.size());
  // Each statement's arguments and its number in the script: the comments no place printed
  // are printed again with their statement.
  std::vector<std::pair<dm::QueryAttributes, format::FormatOmrelArgs>> formatted;
  std::vector<Value> statement_nums;
  for (const parser::AntlrAction* action : statements)
    statement_nums.push_back(action->get("query_num"));
  const std::map<std::int64_t, std::int64_t> declared = statements_of_declarations(actions);
  // The comments written in each statement of a script.
  std::vector<std::set<std::string, std::less<>>> written_by_statement(statements.size());
  if (statements.size() > 1)
    for (WrittenComment& comment : written_comments(actions)) {
      const std::size_t index =
          statement_of(comment.start, actions.statement_stops, statement_nums);
      if (index < written_by_statement.size())
        written_by_statement[index].insert(std::move(comment.text));
    }
  const auto own = [&](const std::vector<std::string>& names, std::size_t index) {
    return defined_in_statement(names, index, declared, statement_nums, local_features);
  };
  for (std::size_t index = 0; index < statements.size(); ++index) {
    const parser::AntlrAction& action = *statements[index];
    const bool create_mode = action.get_action_type() == OmrelActionType::CREATE_FEATURES;
    std::vector<std::string> select = create_mode
                                          ? own(lists.select_features, index)
                                          : selected_names(action.get("features"), translation);
    if (transform_u) {
      std::vector<std::string> inputs;
      for (const auto& [name, feature] : local_features.iter_all())
        if (registry::get_feature_function(name, local_features) == "INPUT") inputs.push_back(name);
      select = shared::replace_item_by_items(select, "*", inputs);
    }
    if (select.empty()) return std::nullopt;
    dm::QueryAttributes attributes = build_query_attributes_for_action(action, translation);
    promote_tail_literal_exprs_to_identifiers(attributes, action, translation, local_features);
    const Value qs = query_properties(action, "query_properties_qs");
    format::FormatOmrelArgs args;
    args.const_features = own(lists.const_features, index);
    args.with_features = own(lists.with_features, index);
    args.select_features = select;
    args.for_features = own(lists.for_features, index);
    if (!create_mode)
      args.defined_elsewhere =
          defined_in_other_statement(select, index, declared, statement_nums, local_features);
    if (create_mode) {
      args.is_create = create_prefix_from_action(action);
    }
    args.width = options.width;
    args.has_trace = dict_get(qs, "trace").truthy();
    args.has_for_cross = dict_get(qs, "for_cross").truthy();
    args.from_tables = texts(dict_get(qs, "tables"));
    args.from_aliases = optional_texts(dict_get(qs, "aliases"));
    args.use_namespaces = namespaces_of(statement_nums[index]);
    args.lowercase_identifiers = options.lowercase_identifiers;
    args.fix_strict = options.fix_strict;
    args.multiline_select_clause = !options.nested_inner_query;
    args.where_display_keyword = options.where_display_keyword;
    args.printed_comments = &printed_by_statement[index];
    if (statements.size() > 1) args.written_in_statement = &written_by_statement[index];
    results.push_back(format::format_omrel(attributes, local_features, args));
    formatted.emplace_back(std::move(attributes), std::move(args));
  }
  if (results.empty()) return std::nullopt;
  const auto joined = [&results] {
    std::string out;
    for (std::size_t i = 0; i < results.size(); ++i) out += (i > 0 ? "\n" : "") + results[i];
    return out;
  };
  // A comment of the request that no place printed (one at a part of a call that the
  // formatter writes without its comments) is printed with the comments of no definite
  // place of its own statement, so that formatting keeps every comment the request wrote.
  for (auto& [index, comments] :
       unprinted_comments(actions, printed_by_statement, statement_nums)) {
    auto& [attributes, args] = formatted[index];
    args.lost_comments = std::move(comments);
    args.printed_comments = nullptr;
    results[index] = format::format_omrel(attributes, local_features, args);
  }
  std::string out = joined();
  if (std::optional<std::string> reason = unclosed_comment_in_rows(out, local_features))
    throw NestedTextNotFormattable{std::move(*reason)};
  if (!options.escaped) return out;
  std::string escaped;
  for (char c : out) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::optional<std::string> get_formatted_query(const parser::AntlrActions& actions,
                                               const Translation& translation,
                                               const FormattedQueryOptions& options) {
  // A defined name that no lookup accepts stops the first lookup of it as a broken
  // invariant; it is the user's error, told at the definition, as compiling the request
  // tells it.
  try {
    return formatted_query_text(actions, translation, options);
  } catch (const shared::ApplicationException& error) {
    if (error.code() == "INVALID-FEATURE-NAME-NOT-VALID" && translation.local_features)
      translator::refuse_invalid_defined_name(*translation.local_features);
    throw;
  }
}

void format_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const Translation& translation, std::string_view query,
                     const std::vector<std::string>& options) {
  std::optional<std::string> text;
  std::optional<std::string> reason = formatting_unsupported_reason(actions);
  if (!reason) reason = unsupported_selection_reason(actions, translation);
  if (!reason) {
    Value format_options = Value::dict();
    for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::FORMAT))
      format_options = dict_or_empty(action.get("format_options"));
    const Value width = dict_get(format_options, "WIDTH");
    try {
      text = get_formatted_query(actions, translation,
                                 {.width = width.is_int() ? static_cast<int>(width.as_int()) : 80,
                                  .escaped = dict_get(format_options, "ESCAPED").truthy(),
                                  .options = options,
                                  .fix_strict = dict_get(format_options, "FIX").truthy()});
    } catch (const NestedTextNotFormattable& nested) {
      reason = nested.reason;
    }
  }
  if (reason) {
    // The echoed text keeps a banner it already starts with once, so formatting the
    // answer again gives the same answer.
    const std::string banner = "/* Formatting not supported for this query: " + *reason + " */\n";
    std::string echoed = parser::remove_format_prefix(query);
    // A FORMAT written without options leaves its keyword, which the echo must not repeat:
    // run again, the answer would be a FORMAT request again.
    static const pycompat::re::PatternPtr bare_format =
        pycompat::re::compile("\\s*FORMAT\\s+", pycompat::re::IGNORECASE);
    if (const std::optional<pycompat::re::Match> match = bare_format->match(echoed))
      echoed = echoed.substr(match->byte_span().second);
    text = echoed.starts_with(banner) ? echoed : banner + echoed;
  }
  if (!text) throw shared::UserException("FORMAT-FEATURES-NO-FEATURES", "No features to format");
  const Value columns = Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})});
  const Value rows = Value::list({Value::dict({{Value("OUTPUT"), Value(*text)}})});
  const std::string sql = generate_query_sql_to_return_static_data(rows, columns, language);
  shared::add_output_data("query_sql", Value(sql), shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, {.for_client_response = true});
  shared::add_output_data("query_outputs", columns, shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, {.for_client_response = true});
}

namespace {
// The nested parse and translation record their artefacts under a reference of their own,
// never in place of the enclosing request's.
class NestedFormatReference {
 public:
  NestedFormatReference() { shared::set_output_data_stack("format_nested_query"); }
  ~NestedFormatReference() { shared::pop_output_data_stack(); }
  NestedFormatReference(const NestedFormatReference&) = delete;
  NestedFormatReference& operator=(const NestedFormatReference&) = delete;
};
}  // namespace

std::optional<std::string> format_nested_query_text(const std::string& query_text, int width,
                                                    bool fix_strict, bool lowercase_identifiers,
                                                    const std::string& where_display_keyword) {
  const NestedFormatReference reference;
  parser::ParseActionsResult parsed = parser::parse_actions(query_text, parser::ParserOpts{});
  if (!parsed.is_success()) return std::nullopt;
  parser::AntlrActions actions = parsed.unwrap();
  translator::FeatureDetails details =
      translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
  const Translation translation{
      std::make_shared<const dm::OrderedMap<std::string>>(std::move(details.ids_to_feature_names)),
      std::move(details.ids_to_exprs), details.local_features};
  if (std::optional<std::string> reason = unsupported_selection_reason(actions, translation))
    throw NestedTextNotFormattable{std::move(*reason)};
  return get_formatted_query(actions, translation,
                             {.width = width,
                              .fix_strict = fix_strict,
                              .lowercase_identifiers = lowercase_identifiers,
                              .nested_inner_query = true,
                              .where_display_keyword = where_display_keyword});
}

void install_formatter_services() {
  static std::once_flag once;
  std::call_once(once, [] {
    format::query_literal_formatter() = format_nested_query_text;
    // The labels of generated features: one line of at most 200 columns.
    translator::set_formula_renderer(
        [](std::string_view name, const dm::LocalFeatures& local_features) {
          return format::format_feature_formula(name, local_features, 200);
        });
  });
}

}  // namespace lumora::actions
