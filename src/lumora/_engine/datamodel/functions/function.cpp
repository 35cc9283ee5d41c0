/*
 * Keeps the templates and signatures of function configurations in insertion-ordered lists with
 * distinct keys, and turns whole configurations into Python-style dictionaries. Adding under a key
 * that is already there replaces the value but keeps the entry's place. The file-local helpers
 * each convert one kind of member for the `to_dict` methods, with None standing for an unset
 * optional. Two further queries derive argument requirements from the signatures and the
 * documentation.
 */
#include "lumora/_engine/datamodel/functions/function.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace lumora::datamodel {

using pycompat::Value;
using shared::LanguageEnum;

// --- FunctionTemplates -------------------------------------------------------------------

FunctionTemplates::FunctionTemplates(std::initializer_list<Entry> entries) {
  // Going through `set` makes a repeated language harmless: the last slot given wins, at the
  // position of the first.
  for (const Entry& e : entries) set(e.first, e.second);
}

void FunctionTemplates::set(LanguageEnum language, TemplateSlot slot) {
  // The lookup picks the non-const `find`, whose pointer allows the slot to be overwritten in
  // place.
  if (TemplateSlot* existing = find(language)) {
    *existing = std::move(slot);
    return;
  }
  entries_.emplace_back(language, std::move(slot));
}

// A linear scan; null means that the language has no entry. The pointer goes into `entries_`, so a
// later `set` that appends may invalidate it.
const TemplateSlot* FunctionTemplates::find(LanguageEnum language) const noexcept {
  for (const Entry& e : entries_) {
    if (e.first == language) return &e.second;
  }
  return nullptr;
}

TemplateSlot* FunctionTemplates::find(LanguageEnum language) noexcept {
  for (Entry& e : entries_) {
    if (e.first == language) return &e.second;
  }
  return nullptr;
}

// Scans the whole list on each call, so adding many signatures one at a time costs quadratic time;
// `add_signatures` does the same job through a hash index.
void add_signature(FunctionSignatures& signatures, SignatureKey key, Value value) {
  for (auto& entry : signatures) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  signatures.emplace_back(std::move(key), std::move(value));
}

void add_signatures(FunctionSignatures& signatures, FunctionSignatures more) {
  // The keys by their bytes (a data type is one byte) to their place in `signatures`.
  const auto bytes = [](const SignatureKey& key) {
    std::string out;
    out.reserve(key.size());
    for (shared::DataTypeEnum t : key) out.push_back(static_cast<char>(t));
    return out;
  };
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(signatures.size() + more.size());
  // `emplace` keeps the first position if a key occurs twice, which is also the entry
  // `add_signature` would replace.
  for (std::size_t i = 0; i < signatures.size(); ++i) index.emplace(bytes(signatures[i].first), i);
  signatures.reserve(signatures.size() + more.size());
  for (auto& [key, value] : more) {
    // `signatures.size()` is the place the key will take if it is new, so index and list stay in
    // step only because the append follows at once. With A and B present, adding C, A, C appends C
    // at 2, replaces the value at 0, then replaces the one at 2. The bytes are taken before `key`
    // is moved from.
    const auto [it, added] = index.emplace(bytes(key), signatures.size());
    if (added)
      signatures.emplace_back(std::move(key), std::move(value));
    else
      signatures[it->second].second = std::move(value);
  }
}

// --- to_dict -----------------------------------------------------------------------------

namespace {

Value str_list(const std::vector<std::string>& items) {
  Value out = Value::list();
  for (const std::string& s : items) out.as_list().append(Value(s));
  return out;
}

// Keeps unset and empty apart: no list gives None, an empty one gives an empty list. Strings are
// copied as they are, and other element types must be enums that `enum_name` accepts.
template <class T>
Value optional_list(const std::optional<std::vector<T>>& items) {
  if (!items) return Value();
  Value out = Value::list();
  for (const T& item : *items) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.as_list().append(Value(item));
    } else {
      out.as_list().append(Value(shared::enum_name(item)));
    }
  }
  return out;
}

Value optional_category(const std::optional<shared::FunctionCategoryEnum>& c) {
  return c ? Value(shared::enum_name(*c)) : Value();
}

// Tokens are written as they were configured, without normalising, so a text in odd case or with
// blanks shows up unchanged.
Value tokens_value(const std::optional<DialectTokens>& tokens) {
  if (!tokens) return Value();
  Value out = Value::list();
  for (const DialectToken& t : *tokens) out.as_list().append(Value(t.str()));
  return out;
}

Value templates_value(const FunctionTemplates& templates) {
  Value out = Value::dict();
  for (const auto& [language, slot] : templates.entries()) {
    // Stays None when the slot holds neither a text nor a compiled template; a compiled one is
    // represented by its source text.
    Value v;
    if (const std::string* text = std::get_if<std::string>(&slot)) v = Value(*text);
    if (const shared::TemplateCompiled* t = std::get_if<shared::TemplateCompiled>(&slot))
      v = Value(t->source());
    out.as_dict().set(Value(shared::enum_name(language)), v);
  }
  return out;
}

Value signatures_value(const FunctionSignatures& signatures) {
  Value out = Value::dict();
  for (const auto& [key, value] : signatures) {
    std::vector<Value> types;
    for (shared::DataTypeEnum t : key) types.emplace_back(shared::enum_name(t));
    // The key is a tuple of data type names, so a signature without arguments appears under the
    // empty tuple.
    out.as_dict().set(Value::tuple(std::move(types)), value);
  }
  return out;
}

// Builds a dictionary of dictionaries: dialect name first, then the integer position, then the
// name of the kind.
Value overrides_value(const std::optional<EvaluationKindOverrides>& overrides) {
  if (!overrides) return Value();
  Value out = Value::dict();
  for (const auto& [dialect, per_position] : *overrides) {
    Value inner = Value::dict();
    for (const auto& [position, kind] : per_position)
      inner.as_dict().set(Value(position), Value(shared::enum_name(kind)));
    out.as_dict().set(Value(shared::enum_name(dialect)), inner);
  }
  return out;
}

}  // namespace

// Labels and examples share one list and keep their order. A label is recognisable by its single
// key "name", which no example entry has.
Value examples_to_value(const ExampleList& examples) {
  Value out = Value::list();
  for (const ExampleEntry& entry : examples) {
    if (const ExamplesLabel* label = std::get_if<ExamplesLabel>(&entry)) {
      out.as_list().append(Value::dict({{"name", label->name}}));
      continue;
    }
    const Example& e = std::get<Example>(entry);
    // Always three elements, whichever form the catalogue used: a plain text "5" comes out as
    // ("5", None, None).
    Value out_tuple = Value::tuple({Value(e.out.value),
                                    e.out.dtype ? Value(shared::enum_name(*e.out.dtype)) : Value(),
                                    e.out.precision ? Value(*e.out.precision) : Value()});
    out.as_list().append(Value::dict(
        {{"call", e.call},
         {"orl", e.orl},
         {"out", out_tuple},
         {"note", e.note},
         {"onlyif", str_list(e.onlyif)},
         {"skipif", str_list(e.skipif)},
         {"slt_schema_type", e.slt_schema_type ? Value(*e.slt_schema_type) : Value()}}));
  }
  return out;
}

// The keys of the first block are always present, with None or an empty container where nothing is
// set. The members after it are added only when they are set, so a reader must treat a missing key
// as unset or false.
Value FunctionConfig::to_dict() const {
  Value playgrounds = Value::list();
  for (const AuthoredSltPlayground& p : authored_slt_playgrounds) {
    playgrounds.as_list().append(
        Value::dict({{"snippet_name", p.snippet_name}, {"title", p.title}}));
  }
  // `sqlglot_builder` is a callable without a data form, so only its presence is recorded, as the
  // text "<function>".
  Value out = Value::dict({
      {"name", name},
      {"aliases", optional_list(aliases)},
      {"category", optional_category(category)},
      {"has_operator_form", has_operator_form},
      {"doc", doc ? doc->to_dict() : Value()},
      {"templates", templates_value(templates)},
      {"allowlist", tokens_value(allowlist)},
      {"denylist", tokens_value(denylist)},
      {"positions", optional_list(positions)},
      {"evaluation_kind", optional_list(evaluation_kind)},
      {"evaluation_kind_overrides", overrides_value(evaluation_kind_overrides)},
      {"inference_mode", Value(shared::enum_name(inference_mode))},
      {"signatures", signatures_value(signatures)},
      {"examples", examples_to_value(examples)},
      {"sqlglot_builder", sqlglot_builder ? Value("<function>") : Value()},
      {"linked_operators", str_list(linked_operators)},
      {"authored_slt_playgrounds", playgrounds},
  });
  // A reference into `out`, so the additions below land in the value that is returned.
  pycompat::Dict& members = out.as_dict();
  if (result_rule) members.set("result_rule", Value(*result_rule));
  if (window_argument_counts) {
    members.set("window_argument_counts",
                Value::list({Value(static_cast<std::int64_t>(window_argument_counts->low)),
                             Value(static_cast<std::int64_t>(window_argument_counts->high))}));
  }
  if (!int32_arguments.empty()) {
    Value items = Value::list();
    for (const Int32Argument& a : int32_arguments) {
      items.as_list().append(
          Value::dict({{"position", a.position}, {"label", a.label}, {"code", a.code}}));
    }
    members.set("int32_arguments", items);
  }
  if (operands_written_once) members.set("operands_written_once", Value(true));
  if (operands_written_repeatedly) members.set("operands_written_repeatedly", Value(true));
  if (float_operands_written_repeatedly)
    members.set("float_operands_written_repeatedly", Value(true));
  // These `_on` members are optionals, tested for presence, and carry their value, unlike the
  // plain flags above, which are written as True.
  if (operands_written_repeatedly_on)
    members.set("operands_written_repeatedly_on", Value(*operands_written_repeatedly_on));
  if (float_operands_written_repeatedly_on)
    members.set("float_operands_written_repeatedly_on",
                Value(*float_operands_written_repeatedly_on));
  if (interval_operands_written_repeatedly_on)
    members.set("interval_operands_written_repeatedly_on",
                Value(*interval_operands_written_repeatedly_on));
  if (computed_operands_written_repeatedly_on)
    members.set("computed_operands_written_repeatedly_on",
                Value(*computed_operands_written_repeatedly_on));
  if (inference_rule) members.set("inference_rule", Value(*inference_rule));
  if (dependency_rule) members.set("dependency_rule", Value(*dependency_rule));
  if (chained_display_name) members.set("chained_display_name", Value(*chained_display_name));
  if (chained_spread) members.set("chained_spread", Value(true));
  if (binding) members.set("binding", Value(true));
  if (stage_kind) members.set("stage_kind", Value(*stage_kind));
  if (literal_edge) members.set("literal_edge", Value(*literal_edge));
  if (table_binding) members.set("table_binding", Value(true));
  return out;
}

// The smallest number of arguments a call needs. Signatures settle it at 0 when there is no
// inference rule or the mode is DYNAMIC or PARTIAL; otherwise the documentation decides, and
// without documented signatures the answer is 1.
std::size_t FunctionConfig::least_arguments() const {
  if (!signatures.empty() &&
      (!inference_rule || inference_mode == shared::InferenceModeEnum::DYNAMIC ||
       inference_mode == shared::InferenceModeEnum::PARTIAL))
    return 0;
  if (!doc || doc->signatures.empty()) return 1;
  // Only a starting value: the list is not empty here, so the minimum replaces it. Signatures with
  // 2 required parameters and with 1 required plus 1 optional give 1; one without parameters gives
  // 0.
  std::size_t least = SIZE_MAX;
  for (const DocSignature& signature : doc->signatures) {
    std::size_t required = 0;
    for (const DocParam& param : signature.parameters) required += !param.optional;
    least = std::min(least, required);
  }
  return least;
}

// True only if every documented signature has a required, non-variadic parameter at the zero-based
// position `i`. For (a, b) and (a), position 0 qualifies and position 1 does not, since the second
// signature is too short. Without documentation nothing counts as required, although
// `least_arguments` may still answer 1.
bool FunctionConfig::documented_as_required(std::size_t i) const {
  if (!doc || doc->signatures.empty()) return false;
  for (const DocSignature& signature : doc->signatures) {
    if (i >= signature.parameters.size()) return false;
    const DocParam& param = signature.parameters[i];
    // A type ending in three dots or in the single ellipsis character marks a repeated parameter,
    // which is not counted as required even if it is not flagged optional.
    if (param.optional || param.type.ends_with("...") || param.type.ends_with("\u2026"))
      return false;
  }
  return true;
}

// A short form for messages: the name in Python quoting, and the category only when one is set.
std::string FunctionConfig::repr() const {
  std::string out = "FunctionConfig(name=" + pycompat::repr_str(name);
  if (category) out += ", category=" + std::string(shared::enum_qualified(*category));
  out += ')';
  return out;
}

// Unlike the function form, this one has a fixed set of keys; unset optionals appear as None
// instead of being left out.
Value OperatorConfig::to_dict() const {
  return Value::dict({
      {"name", name},
      {"display_name", display_name ? Value(*display_name) : Value()},
      {"category", optional_category(category)},
      {"linked_functions", str_list(linked_functions)},
      {"doc", doc ? doc->to_dict() : Value()},
      {"examples", examples_to_value(examples)},
  });
}

}  // namespace lumora::datamodel
