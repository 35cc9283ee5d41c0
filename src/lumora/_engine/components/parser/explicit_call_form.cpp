/*
 * Finds the text that shows how a function-like head is called, such as "SELECT *" for ASTERISK. A
 * hint is sought in three places in turn: the text diagram of a registry operator, the fixed table
 * of forms, then a call built from the function's registry record. The table is flattened once
 * into two parallel lists, look-alike names and fallback forms, which share one index of sorted
 * heads. Registry searches go through a list of candidate names made from the head, its aliases
 * and the usual affixes. Heads are compared exactly, so the upper-case heads of the table do not
 * match lower-case input.
 */
#include "lumora/_engine/components/parser/explicit_call_form.hpp"

#include <algorithm>
#include <set>

#include "pycompat/text.hpp"

namespace lumora::parser {

namespace {

using Forms = std::vector<std::pair<std::string, std::string>>;

// Heads whose call form is the head followed by a fixed suffix.
Forms suffixed(std::initializer_list<std::string_view> heads, std::string_view suffix) {
  // suffixed({"INDEX_MULTI"}, "(...)") gives the one pair {"INDEX_MULTI", "INDEX_MULTI(...)"}; the
  // order of the heads is kept.
  Forms out;
  for (std::string_view head : heads)
    out.emplace_back(std::string(head), std::string(head) + std::string(suffix));
  return out;
}

// The category names matter beyond labelling: a name that starts with "variadic_" makes its heads
// map to their "_FN" names in the look-alike list, so renaming such a category changes lookups. A
// new head needs an entry here and nothing else to reach both lists. The order of entries decides
// which one wins if a head is ever listed twice.
std::vector<CallFormCategory> build_table() {
  return {
      {"embedded_external_wrappers",
       {{"TABLE", "FROM TABLE(name)"},
        {"VIEW", "FROM VIEW(name)"},
        {"CSV", "FROM CSV(...)"},
        {"TSV", "FROM TSV(...)"},
        {"JSON", "FROM JSON(...)"},
        {"SQL", "FROM SQL(...)"}}},
      {"bind_sql_or_for_tables", {{"TABLES", "BIND_SQL_OR(... FOR TABLES(...))"}}},
      {"select_star_show", {{"ASTERISK", "SELECT *"}}},
      {"predicates", {{"IN", "expr IN (...)"}}},
      {"windowing",
       {{"OVER", "<window_or_aggregate> OVER (...)"},
        {"FILTER", "<aggregate> FILTER (WHERE ...)"},
        {"WITHIN", "<ordered_set_agg> WITHIN GROUP (ORDER BY ...)"}}},
      {"nested_inside_transform", {{"USING", "USING (...) inside TRANSFORM"}}},
      {"explain_include",
       {{"INCLUDE", "INCLUDE (...) in SHOW/EXPLAIN"},
        {"EXCLUDE", "EXCLUDE (...) in SHOW/EXPLAIN"},
        {"COLUMNS", "COLUMNS (...) in SHOW/EXPLAIN"}}},
      {"format_option", {{"WIDTH", "FORMAT (WIDTH n)"}}},
      {"value_constructors_primary",
       {{"ARRAY", "ARRAY[...]"},
        {"LIST", "LIST[...]"},
        {"ROW", "ROW(...)"},
        {"STRUCT", "STRUCT(...)"}}},
      {"chained_row_ops_after_arrow",
       {{"TRANSFORM", "base.TRANSFORM(SELECT ...)"},
        {"RECURSE", "base.RECURSE(...)"},
        {"CARRY", "base.CARRY(...)"},
        {"EXTEND", "base.EXTEND(...)"}}},
      {"source_functions", suffixed({"SOURCE_REDIS", "SOURCE_JDBC", "SOURCE_HTTP"}, "(...)")},
      {"external_sql_style",
       {{"EXTERNAL_SQL_UNIFIED", "EXTERNAL_SQL(...)"},
        {"EXTERNAL_SQL", "EXTERNAL_SQL(...)"},
        {"EXTERNAL_SQL_QUERY", "EXTERNAL_SQL_QUERY(...)"},
        {"EXTERNAL_SQL_EXTRACT", "EXTERNAL_SQL_EXTRACT(...)"}}},
      {"external_columns_style",
       {{"EXTERNAL_COLUMNS", "EXTERNAL_COLUMNS(... FROM TABLE(...)/SQL(...)/...)"},
        {"INLINE_COLUMNS", "INLINE_COLUMNS(... FROM CSV(...)/JSON(...)/...)"}}},
      {"external_redis_http", suffixed({"EXTERNAL_REDIS", "EXTERNAL_HTTP"}, "(...)")},
      {"external_view_style",
       {{"EXTERNAL_VIEW_UNIFIED", "EXTERNAL_VIEW(...)"},
        {"EXTERNAL_VIEW", "EXTERNAL_VIEW(...)"},
        {"EXTERNAL_VIEW_QUERY", "EXTERNAL_VIEW_QUERY(...)"},
        {"EXTERNAL_VIEW_EXTRACT", "EXTERNAL_VIEW_EXTRACT(...)"}}},
      {"variant_macro_prepared",
       {{"VARIANT", "VARIANT(base, ...)"},
        {"MACRO", "MACRO(base USING ...)"},
        {"UDF", "UDF(...) with SIGNATURE (...) RETURNS ... IMPLEMENTED AS ..."},
        {"PREPARED_STATEMENT", "PREPARED_STATEMENT(...)"}}},
      {"aggregation_functions",
       suffixed(
           {"ANY_VALUE", "APPROX_DISTINCT",   "ARBITRARY",     "ARRAY_AGG",     "AVG",
            "BOOL_AND",  "BOOL_OR",           "COUNT",         "COUNT_IF",      "MAX",
            "MAX_BY",    "ARG_MAX",           "MIN",           "MIN_BY",        "ARG_MIN",
            "SUM",       "STDDEV_POP",        "STDDEV_SAMP",   "VAR_POP",       "VAR_SAMP",
            "CORR",      "COVAR_POP",         "COVAR_SAMP",    "REGR_SLOPE",    "REGR_INTERCEPT",
            "REGR_R2",   "APPROX_PERCENTILE", "BIT_AND",       "BIT_OR",        "BIT_XOR",
            "MEDIAN",    "PRODUCT",           "QUANTILE_CONT", "QUANTILE_DISC", "STRING_AGG"},
           "(expr) [FILTER (WHERE ...)] [OVER (...)]")},
      {"window_only_functions",
       suffixed({"LEAD", "LAG", "RANK", "RANK_DENSE", "DENSE_RANK", "ROW_NUMBER", "FIRST_VALUE",
                 "LAST_VALUE", "NTILE", "PERCENT_RANK", "CUME_DIST", "NTH_VALUE"},
                "(...) OVER (...)")},
      {"index_functions", suffixed({"INDEX_UNIQUE", "INDEX_MULTI"}, "(...)")},
      {"sql_extract_position", {{"POSITION", "POSITION(substring IN string)"}}},
      {"typed_specials", {{"INPUT", "INPUT(<type>)"}}},
      {"variadic_array_row_misc",
       {{"ARRAY_CONCAT", "ARRAY_CONCAT(...) or ARRAY_CONCAT_FN(...)"},
        {"ARRAY_MERGE", "ARRAY_MERGE(...) or ARRAY_MERGE_FN(...)"},
        {"ZIP", "ZIP(...) or ZIP_FN(...)"},
        {"COALESCE", "COALESCE(...) or expr.COALESCE(...) or COALESCE_FN(...)"},
        {"MERGE", "MERGE(...) or MERGE_FN(...)"}}},
      {"variadic_multi_boolean_and_order_stats",
       {{"ALL", "ALL(...) or ALL_FN(...)"},
        {"ANY", "ANY(...) or ANY_FN(...)"},
        {"NONE", "NONE(...) or NONE_FN(...)"},
        {"LEAST", "LEAST(...) or LEAST_FN(...)"},
        {"GREATEST", "GREATEST(...) or GREATEST_FN(...)"}}},
      {"variadic_concats",
       {{"CONCAT", "CONCAT(...) or CONCAT_FN(...)"},
        {"CONCAT_WS", "CONCAT_WS(...) or CONCAT_WS_FN(...)"},
        {"FORMAT", "FORMAT(...) or FORMAT_FN(...)"}}},
      {"eval_literal_wrapper", {{"EVAL_AS_LITERAL", "@eval_as_literal(...)"}}},
  };
}

// A plain scan that returns the first match. The pointer leads into `map`, so it is good for as
// long as that map is neither changed nor destroyed.
const std::string* find_in(const HeadMap& map, std::string_view head) {
  for (const auto& [key, value] : map) {
    if (key == head) return &value;
  }
  return nullptr;
}

// The operators that name the function among their linked functions, in catalogue order:
// the function record's linked operators.
std::vector<std::string> linked_operators(const datamodel::FunctionConfig& fn,
                                          const datamodel::OperatorMap& operators) {
  // The link is stored on the operator side, so finding it from a function means walking the whole
  // catalogue. Callers try a direct name match first and come here when that gives no diagram.
  std::vector<std::string> out;
  for (const auto& [name, config] : operators) {
    if (!config) continue;
    for (const std::string& linked : config->linked_functions) {
      if (linked == fn.name) {
        out.push_back(name);
        // One match is enough; without the break an operator that names the function twice would
        // be listed twice.
        break;
      }
    }
  }
  return out;
}

// The compacted diagram of an operator that documents one, or nothing.
std::optional<std::string> operator_diagram(const datamodel::OperatorMap& operators,
                                            std::string_view name) {
  // Three things can be absent: the entry, the config behind its pointer and the doc. Each is
  // tested before the next is read, and each absence gives nothing, so the caller moves on to its
  // next name.
  const datamodel::OperatorConfigPtr* config = operators.find(name);
  if (config == nullptr || !*config || !(*config)->doc) return std::nullopt;
  const std::optional<std::string>& diagram = (*config)->doc->text_diagram;
  if (!diagram || diagram->empty()) return std::nullopt;
  return _compact_text_diagram(*diagram);
}

// Each candidate is used up before the next one is tried: first as an operator name, then as a
// function whose linked operators are searched. For ARG_MAX, an operator linked to a function
// ARG_MAX therefore wins over an operator named MAX_BY, which is a later candidate.
std::optional<std::string> _operator_text_diagram_from_registry(
    std::string_view function, const datamodel::FunctionMap& functions,
    const datamodel::OperatorMap& operators) {
  if (functions.empty() && operators.empty()) return std::nullopt;
  std::set<std::string, std::less<>> tried;
  for (const std::string& candidate : _registry_candidates(function)) {
    // Candidates can repeat: POSITION yields "POSITION" and "POSITION_OP" twice, once through its
    // aliases and once from the head itself. The set spares a second walk over the operators.
    if (!tried.insert(candidate).second) continue;
    if (std::optional<std::string> diagram = operator_diagram(operators, candidate)) return diagram;
    const datamodel::FunctionConfigPtr* fn = functions.find(candidate);
    if (fn == nullptr || !*fn) continue;
    for (const std::string& linked : linked_operators(**fn, operators)) {
      if (std::optional<std::string> diagram = operator_diagram(operators, linked)) return diagram;
    }
  }
  return std::nullopt;
}

// Candidates select the record, but the text is built with `function`, the name that was asked
// for. ARG_MAX answered by the record of MAX_BY still reads "ARG_MAX(...". A record that has no
// parameters to show does not end the search.
std::optional<std::string> _generated_call_syntax_from_registry(
    std::string_view function, const datamodel::FunctionMap& functions) {
  if (functions.empty()) return std::nullopt;
  std::set<std::string, std::less<>> tried;
  for (const std::string& candidate : _registry_candidates(function)) {
    if (!tried.insert(candidate).second) continue;
    const datamodel::FunctionConfigPtr* fn = functions.find(candidate);
    if (fn == nullptr || !*fn) continue;
    if (std::optional<std::string> syntax = _syntax_from_function_signatures(function, **fn))
      return syntax;
  }
  return std::nullopt;
}

}  // namespace

const std::vector<CallFormCategory>& explicit_call_form_by_category() {
  // Built on the first call and kept to the end of the program, so references into it stay valid.
  static const std::vector<CallFormCategory> table = build_table();
  return table;
}

// The names on the right are tried in the order written, before the names made with affixes. They
// are not looked up here again, so an alias of an alias must be spelled out in full. The
// transparent comparator lets a string_view be looked up without building a string.
const std::map<std::string, std::vector<std::string>, std::less<>>& registry_name_aliases() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> aliases = {
      {"IN", {"IN_LIST_OP"}},
      {"PRINTF", {"FORMAT_OP", "FORMAT_FN"}},
      {"FORMAT", {"FORMAT_OP", "FORMAT_FN"}},
      {"POSITION", {"POSITION_OP", "POSITION"}},
      {"TRANSFORM", {"TRANSFORM_OP", "TRANSFORM"}},
      {"RECURSE", {"RECURSE_OP", "RECURSE"}},
      {"CARRY", {"CARRY_OP", "CARRY"}},
      {"EXTEND", {"EXTEND_OP", "EXTEND"}},
      {"DENSE_RANK", {"WF_RANK_DENSE_OP", "WF_RANK_DENSE"}},
      {"RANK_DENSE", {"WF_RANK_DENSE_OP", "WF_RANK_DENSE"}},
      {"ARRAY", {"ARRAY_CONSTRUCTOR"}},
      {"LIST", {"ARRAY_CONSTRUCTOR"}},
      {"ROW", {"ROW_CONSTRUCTOR"}},
      {"STRUCT", {"ROW_CONSTRUCTOR"}},
      {"INLINE_COLUMNS", {"EXTERNAL_COLUMNS"}},
      {"ARG_MAX", {"MAX_BY", "AGG_MAX_BY_OP"}},
      {"ARG_MIN", {"MIN_BY", "AGG_MIN_BY_OP"}},
      {"ARBITRARY", {"ANY_VALUE", "AGG_ANY_VALUE_OP"}},
  };
  return aliases;
}

// Must run after the last change to look_alike, because the index stores places in that list. It
// clears what an earlier run left, so it may be called again.
void CallFormMaps::index() {
  sorted_heads.clear();
  for (std::size_t i = 0; i < look_alike.size(); ++i)
    sorted_heads.emplace_back(look_alike[i].first, i);
  // Stable, so that of two equal heads the first listed is found, as a scan finds it.
  std::stable_sort(sorted_heads.begin(), sorted_heads.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A bit set with one bit per head class, 64 to a word: class 70 sets bit 6 of word 1. Several
  // heads may share a class, so a set bit means "perhaps present" and a clear bit means "absent".
  head_classes.fill(0);
  for (const auto& [head, place] : sorted_heads) {
    const std::size_t at = head_class(head);
    head_classes[at / 64] |= std::uint64_t{1} << (at % 64);
  }
}

namespace {

// The value of `head` in `map` (one of the two maps of `maps`), or null.
const std::string* find_indexed(const CallFormMaps& maps, const HeadMap& map,
                                std::string_view head) {
  // Maps that were never indexed still work, through the slower scan.
  if (maps.sorted_heads.empty()) return find_in(map, head);
  // Turns away most unknown heads' searches early when their class bit is clear; a set bit still
  // needs the search below.
  if (!maps.may_hold(head)) return nullptr;
  const auto at =
      std::lower_bound(maps.sorted_heads.begin(), maps.sorted_heads.end(), head,
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  // lower_bound stops at the first head not less than the key, which may be a different, greater
  // one, hence the comparison.
  if (at == maps.sorted_heads.end() || at->first != head) return nullptr;
  // The place was recorded for look_alike, yet it serves fallback as well because the two lists
  // are filled in step: TABLE is at 0 in both. The check on size and head covers lists that have
  // drifted apart, and then falls back to the scan. A head that is in fallback but not in
  // look_alike is not found once the index exists, so add heads to both.
  return at->second < map.size() && map[at->second].first == head ? &map[at->second].second
                                                                  : find_in(map, head);
}

}  // namespace

const std::string* CallFormMaps::find_look_alike(std::string_view head) const {
  return find_indexed(*this, look_alike, head);
}
const std::string* CallFormMaps::find_fallback(std::string_view head) const {
  return find_indexed(*this, fallback, head);
}

const CallFormMaps& _explicit_call_form_heads_and_fallbacks() {
  static const CallFormMaps maps = [] {
    CallFormMaps out;
    for (const CallFormCategory& category : explicit_call_form_by_category()) {
      // CONCAT, in "variadic_concats", maps to "CONCAT_FN", while SUM, in "aggregation_functions",
      // maps to itself.
      const bool variadic = category.name.starts_with("variadic_");
      for (const auto& [head, form] : category.forms) {
        out.look_alike.emplace_back(head, variadic ? head + "_FN" : head);
        out.fallback.emplace_back(head, form);
      }
    }
    // PRINTF is not in the table and shares the function of FORMAT, so the "_FN" rule, which would
    // give "PRINTF_FN", cannot produce it.
    out.look_alike.emplace_back("PRINTF", "FORMAT_FN");
    out.fallback.emplace_back("PRINTF", "PRINTF(...) / FORMAT(...) or FORMAT_FN(...)");
    out.index();
    return out;
  }();
  return maps;
}

const HeadMap& get_operators_that_look_like_functions() {
  return _explicit_call_form_heads_and_fallbacks().look_alike;
}

// Each name maps to itself, in the same shape as the look-alike list; a new list is built per call
// and belongs to the caller.
HeadMap get_bind_functions() {
  HeadMap out;
  for (const char* name :
       {"BIND_VALUES", "BIND_VALUE", "BIND_COLUMNS", "BIND_SQL", "BIND_SQL_OR"}) {
    out.emplace_back(name, name);
  }
  return out;
}

// The order is the order of preference: the head, its aliases, then the affixed names. RANK gives
// RANK, RANK_OP, AGG_RANK_OP, WF_RANK_OP, RANK_FN. Duplicates are left in for the callers to skip.
std::vector<std::string> _registry_candidates(std::string_view function) {
  const std::string head(function);
  std::vector<std::string> out{head};
  const auto& aliases = registry_name_aliases();
  if (auto it = aliases.find(function); it != aliases.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  out.push_back(head + "_OP");
  out.push_back("AGG_" + head + "_OP");
  out.push_back("WF_" + head + "_OP");
  out.push_back(head + "_FN");
  return out;
}

// An optional parameter is shown in square brackets, "[name]".
std::string _format_param_for_hint(std::string_view name, bool optional) {
  return optional ? "[" + std::string(name) + "]" : std::string(name);
}

// Puts a diagram laid out over several lines onto one, with a single blank between pieces.
std::string _compact_text_diagram(std::string_view text_diagram) {
  std::string out;
  for (std::string_view piece : pycompat::split(text_diagram)) {
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// The first documented signature that has parameters is used and later ones are ignored. With a
// parameter `value` and an optional `sep`, display name F gives "F(value, [sep])". Without such a
// signature the position names serve instead, with no brackets since they carry no optional mark
// here. With neither the result is none rather than "F()", which lets the caller try another
// record.
std::optional<std::string> _syntax_from_function_signatures(std::string_view display_name,
                                                            const datamodel::FunctionConfig& fn) {
  if (fn.doc) {
    for (const datamodel::DocSignature& signature : fn.doc->signatures) {
      if (signature.parameters.empty()) continue;
      std::string out = std::string(display_name) + "(";
      for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
        if (i > 0) out += ", ";
        out +=
            _format_param_for_hint(signature.parameters[i].name, signature.parameters[i].optional);
      }
      return out + ")";
    }
  }
  if (!fn.positions || fn.positions->empty()) return std::nullopt;
  std::string out = std::string(display_name) + "(";
  for (std::size_t i = 0; i < fn.positions->size(); ++i) {
    if (i > 0) out += ", ";
    out += (*fn.positions)[i];
  }
  return out + ")";
}

// The sources are ranked: a documented operator diagram replaces the fixed form, and a call
// generated from signatures is reached just for heads outside the table. SUM without a diagram
// gives "SUM(expr) [FILTER (WHERE ...)] [OVER (...)]" even if its record documents parameters.
// None means that no source knew the head.
std::optional<std::string> get_dedicated_operator_syntax_hint(
    std::string_view function, const datamodel::FunctionMap& functions,
    const datamodel::OperatorMap& operators) {
  if (std::optional<std::string> diagram =
          _operator_text_diagram_from_registry(function, functions, operators)) {
    return diagram;
  }
  if (const std::string* form = _explicit_call_form_heads_and_fallbacks().find_fallback(function))
    return *form;
  return _generated_call_syntax_from_registry(function, functions);
}

std::optional<std::string> get_dedicated_operator_syntax_hint(std::string_view function) {
  const std::shared_ptr<const datamodel::FunctionLookup> registry =
      datamodel::get_function_registry();
  // The two shared pointers are held in locals so that the maps outlive the search, which works on
  // references. The result is a string of its own and does not depend on them.
  const std::shared_ptr<const datamodel::FunctionMap> functions = registry->functions();
  const std::shared_ptr<const datamodel::OperatorMap> operators = registry->operators();
  // Stand in for a null map, so that the search sees an empty registry and the fixed forms still
  // answer.
  static const datamodel::FunctionMap kNoFunctions;
  static const datamodel::OperatorMap kNoOperators;
  return get_dedicated_operator_syntax_hint(function, functions ? *functions : kNoFunctions,
                                            operators ? *operators : kNoOperators);
}

}  // namespace lumora::parser
