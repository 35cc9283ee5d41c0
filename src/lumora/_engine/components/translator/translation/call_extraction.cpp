#include "lumora/_engine/components/translator/translation/call_extraction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lumora/_engine/components/parser/action_schema.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text_map.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using pycompat::Value;

namespace {

const Value& entry(const Value& map, const pycompat::StrKey& key) {
  static const Value kNone;
  const Value* v = map.as_dict().find(key);
  return v != nullptr ? *v : kNone;
}

}  // namespace

// A called name's canonical name with that name's configuration.
struct CallTarget {
  std::string canonical;
  datamodel::FunctionConfigPtr config;
  // Whether the configuration's parameter names are distinct: a call's parameters then each
  // take an entry of their own, appended without a search. Read from `config`, which the
  // target holds and which never changes.
  bool distinct_positions = false;
};

struct RegisteredNamesScope::Answers {
  shared::TextMap<bool> by_name;
  shared::TextMap<std::string> canonical;
  shared::TextMap<datamodel::FunctionConfigPtr> configs;
  // By the name as called: one lookup answers both questions of a call's extraction.
  shared::TextMap<CallTarget> calls;
  // The name found last and its target (the map's nodes keep their places): the calls of
  // a request mostly repeat a few names.
  std::string last_call;
  const CallTarget* last_target = nullptr;
  // The targets found, by the address of the called name's str where that str is immortal
  // (the parser writes function names as shared strs, pycompat::shared_text): such a str
  // keeps its text and its address until the process ends, so its address stands for its
  // text while these answers live. One slot per address, taken over by a later name; a
  // name whose slot another holds is found in `calls`.
  struct ByStr {
    const void* str = nullptr;
    const CallTarget* target = nullptr;
  };
  std::array<ByStr, 64> by_str{};
};

namespace {
thread_local RegisteredNamesScope::Answers* active_answers = nullptr;
thread_local bool dotted_unregistered_call = false;
}  // namespace

bool take_dotted_unregistered_call() { return std::exchange(dotted_unregistered_call, false); }

std::string _get_canonical_function_name(std::string_view function_name) {
  auto ask = [function_name] {
    return datamodel::get_function_registry()->get_canonical_function_name(function_name);
  };
  if (active_answers == nullptr) return ask();
  auto& known = active_answers->canonical;
  if (auto it = known.find(function_name); it != known.end()) return it->second;
  return known.emplace(std::string(function_name), ask()).first->second;
}

datamodel::FunctionConfigPtr _function_config(std::string_view canonical_name) {
  if (active_answers == nullptr) return registry::get_function_config(canonical_name);
  auto& known = active_answers->configs;
  if (auto it = known.find(canonical_name); it != known.end()) return it->second;
  // An unknown name raises here, and nothing is kept for it.
  datamodel::FunctionConfigPtr config = registry::get_function_config(canonical_name);
  return known.emplace(std::string(canonical_name), std::move(config)).first->second;
}

namespace {

// The answers for scopes whose functions are the catalogue's alone
// (model::functions_are_catalogue_alone): a loaded catalogue is closed and its records never
// change, so what the registry answers for a name then holds for every later such scope on
// the thread, and each name is asked once per thread instead of once per scope. A scope of
// a request with functions of its own keeps answers of its own. Names a request calls that
// are no function are kept too: the table is emptied once it holds kMaxKeptNames answers, so
// that requests calling ever new names do not grow it without end.
constexpr std::size_t kMaxKeptNames = 4096;

// `outermost`: no other scope is active on the thread, so no caller holds an answer of the
// table while it is emptied.
RegisteredNamesScope::Answers& catalogue_answers(bool outermost) {
  thread_local RegisteredNamesScope::Answers answers;
  if (outermost && answers.by_name.size() + answers.canonical.size() + answers.configs.size() +
                           answers.calls.size() >
                       kMaxKeptNames) {
    answers = RegisteredNamesScope::Answers();
  }
  return answers;
}

}  // namespace

RegisteredNamesScope::RegisteredNamesScope() : previous_(active_answers) {
  if (model::functions_are_catalogue_alone()) {
    active_answers = &catalogue_answers(previous_ == nullptr);
    return;
  }
  answers_ = std::make_unique<Answers>();
  active_answers = answers_.get();
}

RegisteredNamesScope::~RegisteredNamesScope() { active_answers = previous_; }

bool _is_function_registered_or_alias(std::string_view function_name) {
  auto ask = [function_name] {
    return datamodel::get_function_registry()->is_function_registered_or_alias(function_name);
  };
  if (active_answers == nullptr) return ask();
  auto& known = active_answers->by_name;
  if (auto it = known.find(function_name); it != known.end()) return it->second;
  const bool answer = ask();
  known.emplace(std::string(function_name), answer);
  return answer;
}

const ExprPtr& empty_expr() {
  static const ExprPtr kEmpty = datamodel::Expression::Empty();
  return kEmpty;
}

namespace {

// The place after the last parameter found: the parser records a call's operands in order
// and the calls in the order of their operands, so a parameter is most often the entry after
// the one found before it. The entry there is compared to the id before any search, so a
// place left by another map or request costs one compare and is never taken for the id. A
// call's parameters are read with a copy of it, written back once.
thread_local std::size_t next_param_place = 0;

ExprPtr other_param_expr(const Value& param, const IdsToExprs& ids_to_exprs, std::size_t& next);

// A parameter is mostly none or the id of an expression the map holds: those are answered
// here, and every other parameter out of line, so that this road keeps few registers.
ExprPtr param_expr(const Value& param, const IdsToExprs& ids_to_exprs, std::size_t& next) {
  if (param.is_none()) return empty_expr();
  if (param.is_str()) {
    if (const std::size_t at = ids_to_exprs.index_in_order(param.as_str(), next);
        at != IdsToExprs::npos)
      return ids_to_exprs.entries()[at].second;
  }
  return other_param_expr(param, ids_to_exprs, next);
}

// An id the map does not hold, a list of parameters, or a refused value.
[[gnu::noinline]] ExprPtr other_param_expr(const Value& param, const IdsToExprs& ids_to_exprs,
                                           std::size_t& next) {
  if (param.is_str()) return datamodel::Expression::Identifier(param.as_str());
  if (param.is_list()) {
    if (param.as_list().empty()) return empty_expr();
    std::vector<ExprPtr> elements;
    elements.reserve(param.as_list().size());
    for (std::size_t i = 0; i < param.as_list().size(); ++i) {
      elements.push_back(param_expr(param.as_list()[i], ids_to_exprs, next));
    }
    return datamodel::ArrayExpr(std::move(elements));
  }
  throw shared::ApplicationException("PARAM-NOT-STR-LIST-OR-NONE",
                                     "param must be str, list, or None, not " +
                                         std::string(param.type_name()) + ": " + param.repr());
}

}  // namespace

ExprPtr _param_to_expr(const Value& param, const IdsToExprs& ids_to_exprs) {
  return param_expr(param, ids_to_exprs, next_param_place);
}

std::vector<datamodel::Location> _extract_location(const Value& antlr_feature) {
  const Value& start_line = entry(antlr_feature, "start_line");
  const Value& start_column = entry(antlr_feature, "start_column");
  const Value& stop_line = entry(antlr_feature, "stop_line");
  const Value& stop_column = entry(antlr_feature, "stop_column");
  if (start_line.is_none() || start_column.is_none()) return {};
  const datamodel::Location start{start_line.as_int(), start_column.as_int()};
  if (start_line == stop_line && start_column == stop_column) return {start};
  if (stop_line.is_none() || stop_column.is_none()) return {};
  return {start, datamodel::Location{stop_line.as_int(), stop_column.as_int()}};
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void missing(const ParserFeature& f, std::string_view key) {
  throw shared::ApplicationException(
      "PARAMS-ENTRY-MISSING",
      "antlr_feature=" + f.repr() + " has no entry '" + std::string(key) + "'.");
}

// The entry, read in place: only a missing one goes on to the message.
inline const Value& required(const ParserFeature& f, const Value* entry, std::string_view key) {
  if (!ParserFeature::has(entry)) [[unlikely]]
    missing(f, key);
  return *entry;
}

}  // namespace

CallRecord _extract_function(Value& antlr_feature, const IdsToExprs& ids_to_exprs,
                             std::string_view feature_name) {
  return _extract_function(ParserFeature(antlr_feature), ids_to_exprs, feature_name);
}

namespace {

const CallTarget* searched_call(RegisteredNamesScope::Answers& answers,
                                RegisteredNamesScope::Answers::ByStr* slot,
                                const pycompat::detail::HeapObject* str, std::string_view parsed);

// The target kept for a name called before in the scope, or null. WIDTH_BUCKET's target
// depends on its parameters, so it is not kept by name. An immortal str found by its address
// is answered here; every other name is searched for out of line.
const CallTarget* known_call(const Value& function, std::string_view parsed) {
  if (active_answers == nullptr) return nullptr;
  RegisteredNamesScope::Answers& answers = *active_answers;
  // An immortal str is looked up by its address first.
  const pycompat::detail::HeapObject* str = function.heap();
  RegisteredNamesScope::Answers::ByStr* slot = nullptr;
  if (str != nullptr && str->immortal()) {
    slot = &answers.by_str[(reinterpret_cast<std::uintptr_t>(str) >> 4) % answers.by_str.size()];
    if (slot->str == str) return slot->target;
  }
  return searched_call(answers, slot, str, parsed);
}

// The target of a name not found by its str's address; kept in `slot` (when given) under
// that address.
[[gnu::noinline]] const CallTarget* searched_call(RegisteredNamesScope::Answers& answers,
                                                  RegisteredNamesScope::Answers::ByStr* slot,
                                                  const pycompat::detail::HeapObject* str,
                                                  std::string_view parsed) {
  const CallTarget* found = nullptr;
  if (answers.last_target != nullptr && parsed == answers.last_call) {
    found = answers.last_target;
  } else {
    if (parsed == "WIDTH_BUCKET") return nullptr;
    const auto it = answers.calls.find(parsed);
    if (it == answers.calls.end()) return nullptr;
    answers.last_call.assign(parsed);
    answers.last_target = found = &it->second;
  }
  if (slot != nullptr) *slot = {str, found};
  return found;
}

// Whether no name is listed twice.
bool distinct_names(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// "INVALID-ARGUMENT-COUNT" for a call of `given` arguments to a function of `expected`
// parameters; a chained call base.NAME(...) on a bare name tells how its text was read.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_argument_count(
    const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs,
    std::string_view feature_name, std::string_view parsed, const std::string& canonical,
    std::size_t expected, std::size_t given) {
  std::string explanation;
  const Value& form = *antlr_feature.stylistic_form;
  const Value& chaining = *antlr_feature.chaining_operator;
  if (form.is_str() && form.as_str() == "CHAINED_FUNCTION" && chaining.is_str() &&
      chaining.as_str() == "DOT") {
    const ExprPtr base = _param_to_expr(antlr_feature.params->as_list()[0], ids_to_exprs);
    if (base->is_identifier())
      explanation = chained_call_reading(base->get_value_str(), parsed, given > 1);
  }
  throw shared::invalid_argument_count(
      canonical, static_cast<long long>(expected), static_cast<long long>(given),
      datamodel::locations_to_value(_extract_location(*antlr_feature.dict)), feature_name,
      explanation);
}

// "INVALID-ARGUMENT-COUNT" for a call written with no arguments, F(), of a function that
// takes some: nothing else would stop it before the SQL, which would hold the empty
// argument (TYPEOF() on the template road, an internal error on the tree road). A call with
// some arguments is left to the checks of its function.
[[gnu::cold, gnu::noinline]] void refuse_call_without_arguments(
    const ParserFeature& antlr_feature, std::string_view feature_name, const std::string& canonical,
    const datamodel::FunctionConfig& config) {
  const Value& form = *antlr_feature.stylistic_form;
  if (!form.is_str() || form.as_str() != "FUNCTION") return;
  const std::size_t least = config.least_arguments();
  if (least == 0) return;
  throw shared::invalid_argument_count(
      canonical, static_cast<long long>(least), 0,
      datamodel::locations_to_value(_extract_location(*antlr_feature.dict)), feature_name);
}

// A slice written without its end (A[2:], A[5: :-1], SLICE_END(A, 2)) runs to the end of
// the array in the direction of its step: through the last element (-1) forwards, down to
// the first (1) backwards. The end is given that position, so that the slice is typed and
// written as one with an end.
void fill_omitted_slice_end(datamodel::Params& params) {
  datamodel::ExprPtr* end = params.find("end");
  if (end == nullptr || !(*end)->is_empty()) return;
  const datamodel::ExprPtr* step = params.find("step");
  const bool backwards = step != nullptr && (*step)->is_literal() &&
                         (*step)->get_value().is_int64() && (*step)->get_value().as_int() < 0;
  *end = datamodel::LiteralExpr(datamodel::make_scalar("BIGINT"),
                                Value(static_cast<std::int64_t>(backwards ? 1 : -1)));
}

// The extraction of a call; `known` is its kept target, or null when the name was not
// called before in the scope. The target found is kept when `registered` (the name is a
// registered function or alias): a kept target then tells that a name is registered.
CallRecord extract_registered(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs,
                              std::string_view feature_name, std::string_view parsed,
                              const CallTarget* known, bool registered) {
  // Shares the parser feature's list, which is filled up below.
  Value params = required(antlr_feature, antlr_feature.params, "params");
  CallRecord record;
  record.registered = true;
  // The record's function is the canonical name. The configuration is held (by the kept
  // target, or here) while its positions are read in place.
  datamodel::FunctionConfigPtr own_config;
  const datamodel::FunctionConfig* config = nullptr;
  bool distinct = false;
  if (known != nullptr) {
    record.function = known->canonical;
    config = known->config.get();
    distinct = known->distinct_positions;
  } else if (registered && active_answers != nullptr && parsed != "WIDTH_BUCKET") {
    // The target is kept for the later calls of the name, which find it by the name as
    // called: the registry is asked directly, and its answers are not kept a second time
    // by the canonical name.
    record.function = datamodel::get_function_registry()->get_canonical_function_name(parsed);
    own_config = registry::get_function_config(record.function);
    config = own_config.get();
    distinct = config->positions && distinct_names(*config->positions);
    active_answers->calls.emplace(std::string(parsed),
                                  CallTarget{record.function, own_config, distinct});
  } else {
    record.function = _get_canonical_function_name(parsed);
    if (parsed == "WIDTH_BUCKET" && params.as_list().size() == 4)
      record.function = "WIDTH_BUCKET_REGULAR";
    own_config = _function_config(record.function);
    config = own_config.get();
  }
  const std::string& canonical = record.function;
  static const std::vector<std::string> kNoPositions;
  const std::vector<std::string>& positions = config->positions ? *config->positions : kNoPositions;
  const std::size_t given = params.as_list().size();
  if (given > positions.size()) [[unlikely]]
    refuse_argument_count(antlr_feature, ids_to_exprs, feature_name, parsed, canonical,
                          positions.size(), given);
  if (given == 0 && !positions.empty()) [[unlikely]]
    refuse_call_without_arguments(antlr_feature, feature_name, canonical, *config);
  // The parser feature keeps the filled-up list: later readers see one entry per parameter.
  while (params.as_list().size() < positions.size()) params.as_list().append(Value());
  record.params.reserve(positions.size());
  std::size_t next = next_param_place;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (distinct) {
      record.params.append_new(positions[i], param_expr(params.as_list()[i], ids_to_exprs, next));
    } else {
      record.params.set(positions[i], param_expr(params.as_list()[i], ids_to_exprs, next));
    }
  }
  next_param_place = next;
  if (canonical == "SLICE_END") fill_omitted_slice_end(record.params);
  if (canonical != parsed) {
    if (parsed.starts_with("AGG_") && canonical.starts_with("AGG_") && parsed.size() > 4) {
      record.original_function_name = std::string(parsed.substr(4));
    } else if (parsed.starts_with("WF_") && canonical.starts_with("WF_") && parsed.size() > 3) {
      record.original_function_name = std::string(parsed.substr(3));
    } else {
      record.original_function_name = std::string(parsed);
    }
  }
  return record;
}

}  // namespace

void refuse_selection_inside_expression(const Value& location) {
  throw shared::UserException(
      "SELECTION-INSIDE-EXPRESSION-NOT-SUPPORTED",
      "A query in parentheses, (SELECT ...), is not an expression: it gives no value to a "
      "formula or a selection; define the value it computes as a feature (WITH name := ...) and "
      "use that name.",
      location);
}

void refuse_subquery_expressions(const std::vector<ParserFeature>& antlr_features) {
  for (const ParserFeature& f : antlr_features) {
    if (f.kind != parser::kSubqueryExpressionFunction) [[likely]]
      continue;
    // A call of a quoted name of the same text ("SUBQUERY-EXPRESSION"(1)) is read as any other.
    const Value& form = *f.stylistic_form;
    if (!form.is_str() || form.as_str() != "SPECIAL") continue;
    refuse_selection_inside_expression(datamodel::locations_to_value(_extract_location(*f.dict)));
  }
}

std::string chained_call_reading(std::string_view base, std::string_view called,
                                 bool more_arguments) {
  const std::string subject = pycompat::upper(base);
  const std::string name = pycompat::upper(called);
  const std::string dotted = subject + "." + name;
  return " Written without quotes, " + dotted + "(...) is the chained call " + name + "(" +
         subject + (more_arguments ? ", ...)" : ")") + ", a call of " + name + " on " + subject +
         "; to call a feature named " + dotted + ", write its name in double quotes: \"" + dotted +
         "\"(...).";
}

CallRecord _extract_function(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs,
                             std::string_view feature_name) {
  // The parser feature holds the text for the whole extraction.
  const Value& function = required(antlr_feature, antlr_feature.function, "function");
  const std::string_view parsed = function.as_str();
  return extract_registered(antlr_feature, ids_to_exprs, feature_name, parsed,
                            known_call(function, parsed), _is_function_registered_or_alias(parsed));
}

CallRecord _extract_udf(const Value& antlr_feature, const IdsToExprs& ids_to_exprs) {
  return _extract_udf(ParserFeature(antlr_feature), ids_to_exprs);
}

CallRecord _extract_udf(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs) {
  const std::string parsed(required(antlr_feature, antlr_feature.function, "function").as_str());
  const Value& params = required(antlr_feature, antlr_feature.params, "params");
  if (const Value& chaining = *antlr_feature.chaining_operator;
      chaining.is_str() && chaining.as_str() == "DOT")
    dotted_unregistered_call = true;
  CallRecord record;
  record.function = std::string(kPotentialMacroOrUdf);
  record.params.reserve(params.as_list().size() + 1);
  record.params.set("function", datamodel::Expression::Identifier(parsed));
  for (std::size_t i = 0; i < params.as_list().size(); ++i) {
    record.params.set("position_" + std::to_string(i),
                      _param_to_expr(params.as_list()[i], ids_to_exprs));
  }
  return record;
}

CallRecord extract_function_call(Value& antlr_feature, const IdsToExprs& ids_to_exprs,
                                 std::string_view feature_name) {
  return extract_function_call(ParserFeature(antlr_feature), ids_to_exprs, feature_name);
}

CallRecord extract_function_call(const ParserFeature& antlr_feature, const IdsToExprs& ids_to_exprs,
                                 std::string_view feature_name) {
  required(antlr_feature, antlr_feature.params, "params");
  const Value& function = required(antlr_feature, antlr_feature.function, "function");
  const std::string_view parsed = function.as_str();
  // A name with a kept target is registered: only registered calls keep one.
  if (const CallTarget* known = known_call(function, parsed))
    return extract_registered(antlr_feature, ids_to_exprs, feature_name, parsed, known, true);
  if (_is_function_registered_or_alias(parsed)) {
    return extract_registered(antlr_feature, ids_to_exprs, feature_name, parsed, nullptr, true);
  }
  return _extract_udf(antlr_feature, ids_to_exprs);
}

}  // namespace lumora::translator
