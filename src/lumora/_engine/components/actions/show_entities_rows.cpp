// The in-memory rows of SHOW FUNCTIONS, SHOW SIGNATURES, SHOW TESTS and SHOW DOCS, built
// from the function catalogue (and the documentation registry) and kept for 300 seconds.
//
// The rows come from the process-wide catalogue only: the memo is shared by every
// request, so a function that one request defines for itself must not appear in the
// listing another request receives.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "lumora/_engine/components/registry/docs.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/datamodel/functions/ordering.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

using datamodel::Example;
using datamodel::FunctionConfig;
using datamodel::OperatorConfig;
using pycompat::Value;
using shared::FunctionCategoryEnum;

namespace {

// An absent text and an empty one both become null, so a reader of the listing never has to tell
// the two apart.
Value text_or_none(const std::optional<std::string>& text) {
  return text && !text->empty() ? Value(*text) : Value();
}

// Keeps an empty vector as an empty list. Use texts_or_none where an empty vector should show as
// null instead.
Value texts(const std::vector<std::string>& items) {
  Value list = Value::list();
  for (const std::string& item : items) list.as_list().append(Value(item));
  return list;
}

Value texts_or_none(const std::vector<std::string>& items) {
  return items.empty() ? Value() : texts(items);
}

Value notes_of(const std::vector<std::string>& notes) {
  if (notes.empty()) return Value();
  std::string joined;
  // The separator is written only once something has been joined, so {"a", "b"} gives "a\nb" and a
  // leading empty note adds no blank line. A list holding nothing but empty notes yields an empty
  // string, not null; only a list with no notes at all is null.
  for (const std::string& note : notes) joined += (joined.empty() ? "" : "\n") + note;
  return Value(joined);
}

Value languages_of(const std::optional<datamodel::DialectTokens>& tokens) {
  // An absent token list and an empty one both give null, and so does a list that normalises to no
  // language at all.
  if (!tokens || tokens->empty()) return Value();
  std::vector<std::string> out;
  for (shared::LanguageEnum language : datamodel::normalize_availability_list(*tokens)) {
    out.emplace_back(shared::enum_value(language));
  }
  return texts_or_none(out);
}

// Builds the provisional DISPLAY_ORDER: the category's rank first, then the order wanted inside
// that category. _sequentialize_display_order sorts on both numbers and later replaces the second,
// so the value given here only decides position.
Value display_pair(FunctionCategoryEnum category, std::int64_t second) {
  return Value::list(
      {Value(static_cast<std::int64_t>(datamodel::get_member_display_order(category))),
       Value(second)});
}

// A row identifier that is the same for equal rows and, as a rule, differs otherwise.
std::int64_t row_identifier(const Value& row) {
  // Sorted keys make the JSON text, and so the hash, independent of the order in which columns
  // were inserted.
  const std::string digest = shared::sha256_hex(shared::json_dumps(row, {.sort_keys = true}));
  // Fifteen hex digits are 60 bits, so the number always fits a signed 64-bit integer and is never
  // negative. Taking all 16 digits could exceed the signed range.
  return static_cast<std::int64_t>(std::stoull(digest.substr(0, 15), nullptr, 16));
}

// The hash is computed before UNIQID is stored, so the identifier never covers itself. Call this
// once all other columns are set and before _sequentialize_display_order runs: the hash then sees
// the provisional order pair, and adding an unrelated row to the listing does not change it.
void add_identifier(Value& row) { row.as_dict().set(Value("UNIQID"), Value(row_identifier(row))); }

// Counts only what examples_only lets through, the same filter collect_examples uses, so
// EXAMPLES_COUNT agrees with the rows of the tests listing.
std::size_t count_examples(const datamodel::ExampleList& list) {
  return datamodel::examples_only(list).size();
}

// Falls back to the registry key when the display name is absent or empty. The three listings that
// show operators use this name, so their rows can be matched on NAME.
std::string operator_name(const std::string& key, const OperatorConfig& config) {
  return config.display_name && !config.display_name->empty() ? *config.display_name : key;
}

// The process-wide memo of one builder: the rows and when they were built.
class Memo {
 public:
  // Returns the stored rows while they are younger than 300 seconds and otherwise rebuilds them.
  // If the builder throws, nothing is stored, so the previous state stays and the next call tries
  // again.
  Value get(Value (*build)()) {
    // Read before building, so the age of the rows counts from when the build began, not when it
    // ended. A steady clock keeps the expiry unaffected by changes to the system time.
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (built_ && now - built_at_ < std::chrono::seconds(300)) return rows_;
    }
    // The build runs without the lock, so a slow one does not block other callers on the mutex.
    // Several callers that find the memo expired may therefore each build; every one returns its
    // own result and the last to finish is what stays stored.
    Value rows = build();
    std::lock_guard lock(mutex_);
    rows_ = rows;
    built_at_ = now;
    built_ = true;
    return rows;
  }

 private:
  // Guards the three fields below, which are read and written together.
  std::mutex mutex_;
  Value rows_;
  std::chrono::steady_clock::time_point built_at_;
  // Marks whether built_at_ holds a real time; until the first build its default value must not be
  // compared with the clock.
  bool built_ = false;
};

// --- functions -------------------------------------------------------------------------------

Value function_row(const std::string& name, const FunctionConfig& config) {
  // A function without a category takes the enum's default value, so the row still has a category
  // and a rank to sort by. The other builders do the same.
  const FunctionCategoryEnum category = config.category.value_or(FunctionCategoryEnum{});
  const std::optional<datamodel::FunctionDoc>& doc = config.doc;
  // The total covers examples attached to the function itself and, when there is documentation,
  // those under each documented signature.
  std::size_t examples = count_examples(config.examples);
  if (doc) {
    for (const datamodel::DocSignature& signature : doc->signatures)
      examples += count_examples(signature.examples);
  }
  std::vector<std::string> tags;
  if (doc) {
    for (datamodel::Tag tag : doc->tags) tags.emplace_back(shared::enum_name(tag));
    // Sorted by name, so the TAGS column does not depend on the order in which the documentation
    // lists them.
    std::sort(tags.begin(), tags.end());
  }
  std::vector<std::string> evaluation_kind;
  if (config.evaluation_kind) {
    for (shared::EvaluationKindEnum kind : *config.evaluation_kind)
      evaluation_kind.emplace_back(shared::enum_value(kind));
  }
  const std::optional<std::string_view> subcategory = shared::subcategory_name(category);
  // Uses the same columns in the same order as operator_row; a column added to one must be added
  // to the other to keep the listing uniform. An empty parameter list shows as an empty list here,
  // while unknown positions show as null. A subcategory called DEFAULT is shown as null in
  // SUBCATEGORY, although _format_category still gives its title.
  return Value::dict({
      {"NAME", Value(name)},
      {"CATEGORY", _format_category(category)},
      {"SUBCATEGORY",
       subcategory && *subcategory != "DEFAULT" ? Value(std::string(*subcategory)) : Value()},
      {"DISPLAY_ORDER", display_pair(category, doc ? doc->display_order.value_or(0) : 0)},
      {"DESCRIPTION", doc ? text_or_none(doc->description) : Value()},
      {"ALIASES", config.aliases ? texts_or_none(*config.aliases) : Value()},
      {"OPERATOR", Value()},
      {"HAS_OPERATOR_FORM", Value(config.has_operator_form)},
      {"PARAMETERS", config.positions ? texts(*config.positions) : Value()},
      {"ALLOWLIST", languages_of(config.allowlist)},
      {"DENYLIST", languages_of(config.denylist)},
      {"RESTRICTIONS", languages_of(config.allowlist)},
      {"INFERENCE_MODE", Value(std::string(shared::enum_value(config.inference_mode)))},
      {"EVALUATION_KIND", texts_or_none(evaluation_kind)},
      {"TAGS", texts_or_none(tags)},
      {"SIGNATURES_COUNT", Value(static_cast<std::int64_t>(doc ? doc->signatures.size() : 0))},
      {"EXAMPLES_COUNT", Value(static_cast<std::int64_t>(examples))},
      {"LINKED_FUNCTIONS", Value()},
      {"NOTES", doc ? notes_of(doc->notes) : Value()},
      {"SEE_ALSO", Value()},
  });
}

// Dereferences config.doc without a test, so the caller must pass documented operators only;
// build_function_rows filters for this.
Value operator_row(const std::string& key, const OperatorConfig& config) {
  const FunctionCategoryEnum category = config.category.value_or(FunctionCategoryEnum{});
  const datamodel::OperatorDoc& doc = *config.doc;
  // A diagram made up of whitespace counts as none. The same test in build_signature_rows decides
  // whether the operator gets a signature row, so SIGNATURES_COUNT is 1 exactly when that row
  // exists.
  const bool has_diagram =
      doc.text_diagram && doc.text_diagram->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  const std::optional<std::string_view> subcategory = shared::subcategory_name(category);
  return Value::dict({
      {"NAME", Value(operator_name(key, config))},
      {"CATEGORY", _format_category(category)},
      {"SUBCATEGORY",
       subcategory && *subcategory != "DEFAULT" ? Value(std::string(*subcategory)) : Value()},
      {"DISPLAY_ORDER", display_pair(category, doc.display_order.value_or(0))},
      {"DESCRIPTION", text_or_none(doc.description)},
      {"ALIASES", Value()},
      {"OPERATOR", Value()},
      {"HAS_OPERATOR_FORM", Value(false)},
      {"PARAMETERS", Value()},
      {"ALLOWLIST", Value()},
      {"DENYLIST", Value()},
      {"RESTRICTIONS", Value()},
      {"INFERENCE_MODE", Value()},
      {"EVALUATION_KIND", Value()},
      {"TAGS", Value()},
      {"SIGNATURES_COUNT", Value(static_cast<std::int64_t>(has_diagram ? 1 : 0))},
      {"EXAMPLES_COUNT", Value(static_cast<std::int64_t>(count_examples(config.examples)))},
      {"LINKED_FUNCTIONS", texts_or_none(config.linked_functions)},
      {"NOTES", notes_of(doc.notes)},
      {"SEE_ALSO", Value()},
  });
}

// Functions are listed when they are public, operators when they carry documentation. The order of
// appending matters only between rows with equal sort keys, because the final step sorts
// everything together.
Value build_function_rows() {
  const datamodel::FunctionRegistry& registry = datamodel::get_global_function_registry();
  std::vector<Value> rows;
  for (const auto& [name, config] : *registry.get_all_functions()) {
    if (config && datamodel::is_function_public(*config))
      rows.push_back(function_row(name, *config));
  }
  for (const auto& [key, config] : *registry.operators()) {
    if (config && config->doc) rows.push_back(operator_row(key, *config));
  }
  return _sequentialize_display_order(Value::list(std::move(rows)));
}

// --- signatures ------------------------------------------------------------------------------

Value generics_of(const std::vector<datamodel::DocGenericType>& generics) {
  // No generics at all gives null, not an empty dictionary.
  if (generics.empty()) return Value();
  Value out = Value::dict();
  for (const datamodel::DocGenericType& generic : generics) {
    std::vector<std::string> types;
    for (shared::DataTypeEnum type : generic.custom_types)
      types.emplace_back(shared::enum_name(type));
    // A numeric generic that names no types is spelled out as the seven numeric ones. Any other
    // family without types keeps an empty list, and explicitly named types are never widened.
    if (types.empty() && generic.family == datamodel::DocGenericTypeFamily::NUMERIC) {
      types = {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL"};
    }
    out.as_dict().set(
        Value(generic.letter),
        Value::dict({{"family", Value(std::string(shared::enum_value(generic.family)))},
                     {"types", texts(types)},
                     {"description", Value()}}));
  }
  return out;
}

// Renders one documented signature as text. For F with a required parameter a of type INTEGER, an
// optional b of type DOUBLE and result DOUBLE, it gives "F(a: INTEGER, b: DOUBLE [optional]) ->
// DOUBLE". Without a result type the arrow is left out.
std::string signature_text(const std::string& name, const datamodel::DocSignature& signature) {
  std::string text = name + "(";
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    const datamodel::DocParam& p = signature.parameters[i];
    text += (i ? ", " : "") + p.name + ": " + p.type + (p.optional ? " [optional]" : "");
  }
  text += ")";
  if (!signature.return_type.type.empty()) text += " -> " + signature.return_type.type;
  return text;
}

Value build_signature_rows() {
  const datamodel::FunctionRegistry& registry = datamodel::get_global_function_registry();
  std::vector<Value> rows;
  for (const auto& [name, config] : *registry.get_all_functions()) {
    if (!config || !datamodel::is_function_public(*config)) continue;
    const FunctionCategoryEnum category = config->category.value_or(FunctionCategoryEnum{});
    // The configuration's own signatures are used only when the documentation has none; the two
    // sources are never mixed for one function.
    if (!config->doc || config->doc->signatures.empty()) {
      // Signatures of the configuration itself: parameter types, then the result type.
      std::size_t added = 0;
      for (const auto& [key, value] : config->signatures) {
        // The last type in the key is the result, so an empty key has nothing to show, and
        // names.back() below would be undefined for it.
        if (key.empty()) continue;
        std::vector<std::string> names;
        for (shared::DataTypeEnum type : key) names.emplace_back(shared::enum_name(type));
        // Copied before pop_back destroys the element. The key {INTEGER, BIGINT, DOUBLE} leaves
        // two parameter types and gives "F(INTEGER, BIGINT) -> DOUBLE"; a key of one type gives
        // "F() -> DOUBLE" with an empty PARAMETER_TYPES list.
        const std::string result = names.back();
        names.pop_back();
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
        Value row = Value::dict({
            {"NAME", Value(name)},
            {"CATEGORY", _format_category(category)},
            {"DISPLAY_ORDER",
             display_pair(category, config->doc ? config->doc->display_order.value_or(0) : 0)},
            {"LABEL", Value()},
            {"DESCRIPTION", config->doc ? text_or_none(config->doc->description) : Value()},
            {"SIGNATURE", Value(name + "(" + joined + ") -> " + result)},
            {"PARAMETER_NAMES", config->positions ? texts_or_none(*config->positions) : Value()},
            {"PARAMETER_TYPES", texts(names)},
            {"RETURN_TYPE", Value(result)},
            {"RETURN_DESCRIPTION", Value()},
            {"GENERICS", Value()},
            {"NOTES", Value()},
            {"OPERATOR", Value()},
        });
        add_identifier(row);
        rows.push_back(std::move(row));
        ++added;
      }
      // A public function that yields no row would vanish from the listing silently, so its name
      // is logged.
      if (added == 0) shared::get_logger().warning("No signatures found for function " + name);
      continue;
    }
    const datamodel::FunctionDoc& doc = *config->doc;
    std::size_t added = 0;
    for (const datamodel::DocSignature& signature : doc.signatures) {
      const bool has_return = !signature.return_type.type.empty();
      // With neither parameters nor a result there is nothing to render. A signature with only a
      // result is kept and appears as "F() -> T".
      if (signature.parameters.empty() && !has_return) continue;
      // A signature may name its own category, so the rows of one function can land in different
      // groups of the listing.
      const FunctionCategoryEnum row_category = signature.category.value_or(category);
      std::vector<std::string> parameter_names;
      std::vector<std::string> parameter_types;
      for (const datamodel::DocParam& p : signature.parameters) {
        parameter_names.push_back(p.name);
        parameter_types.push_back(p.type);
      }
      // Several columns fall back from the signature to the function: the order goes from
      // signature to documentation to 0, and an empty or absent description or note is replaced by
      // the function's own.
      Value row = Value::dict({
          {"NAME", Value(name)},
          {"CATEGORY", _format_category(row_category)},
          {"DISPLAY_ORDER", display_pair(row_category, signature.display_order.value_or(
                                                           doc.display_order.value_or(0)))},
          {"LABEL", signature.label ? Value(*signature.label) : Value()},
          {"DESCRIPTION", signature.description && !signature.description->empty()
                              ? Value(*signature.description)
                              : text_or_none(doc.description)},
          {"SIGNATURE", Value(signature_text(name, signature))},
          {"PARAMETER_NAMES", texts_or_none(parameter_names)},
          {"PARAMETER_TYPES", texts_or_none(parameter_types)},
          {"RETURN_TYPE", has_return ? Value(signature.return_type.type) : Value()},
          {"RETURN_DESCRIPTION", has_return ? Value(signature.return_type.description) : Value()},
          {"GENERICS", generics_of(signature.generics_types)},
          {"NOTES", signature.sig_notes && !signature.sig_notes->empty()
                        ? Value(*signature.sig_notes)
                        : notes_of(doc.notes)},
          {"OPERATOR", Value()},
      });
      add_identifier(row);
      rows.push_back(std::move(row));
      ++added;
    }
    // Reached when the documentation has signatures but each was skipped as empty; the
    // configuration's signatures are not tried in that case.
    if (added == 0)
      shared::get_logger().warning("No renderable signatures found for function " + name);
  }
  for (const auto& [key, config] : *registry.operators()) {
    if (!config || !config->doc) continue;
    const std::string diagram = config->doc->text_diagram.value_or("");
    const std::size_t start = diagram.find_first_not_of(" \t\n\r\f\v");
    // An absent diagram was turned into an empty string above, so absent, empty and blank diagrams
    // are all skipped here.
    if (start == std::string::npos) continue;
    // A non-blank character is known to exist at this point, so this search cannot fail. For "  a
    // + b\n" start is 2 and end is 6, and the five characters "a + b" are kept.
    const std::size_t end = diagram.find_last_not_of(" \t\n\r\f\v");
    const FunctionCategoryEnum category = config->category.value_or(FunctionCategoryEnum{});
    Value row = Value::dict({
        {"NAME", Value(operator_name(key, *config))},
        {"CATEGORY", _format_category(category)},
        {"DISPLAY_ORDER", display_pair(category, config->doc->display_order.value_or(0))},
        {"LABEL", Value()},
        {"DESCRIPTION", text_or_none(config->doc->description)},
        {"SIGNATURE", Value(diagram.substr(start, end - start + 1))},
        {"PARAMETER_NAMES", Value()},
        {"PARAMETER_TYPES", Value()},
        {"RETURN_TYPE", Value()},
        {"RETURN_DESCRIPTION", Value()},
        {"GENERICS", Value()},
        {"NOTES", notes_of(config->doc->notes)},
        {"OPERATOR", Value()},
    });
    add_identifier(row);
    rows.push_back(std::move(row));
  }
  return _sequentialize_display_order(Value::list(std::move(rows)));
}

// --- tests -----------------------------------------------------------------------------------

Value test_row(const std::string& name, FunctionCategoryEnum category, const Value& pair,
               const Example& example) {
  return Value::dict({
      {"NAME", Value(name)},
      {"CATEGORY", _format_category(category)},
      {"DISPLAY_ORDER", pair},
      {"CALL", Value(example.call)},
      {"EXPECTED_OMREL", Value(example.orl)},
      {"EXPECTED_OUTPUT", Value(example.out.value)},
      {"EXPECTED_TYPE",
       example.out.dtype ? Value(std::string(shared::enum_name(*example.out.dtype))) : Value()},
      {"NOTE", Value(example.note)},
      {"ONLYIF", texts_or_none(example.onlyif)},
      {"SKIPIF", texts_or_none(example.skipif)},
      {"RESTRICTIONS", Value()},
  });
}

// Appends one row per example, first those of the entry itself, then those of each signature. Pass
// a null signatures pointer for entries that have none, as is done for operators. The stable sort
// applied later keeps this order among rows with the same order pair and name.
void collect_examples(std::vector<Value>& rows, const std::string& name,
                      FunctionCategoryEnum category, const datamodel::ExampleList& examples,
                      std::optional<int> doc_display_order,
                      const std::vector<datamodel::DocSignature>* signatures) {
  const Value base = display_pair(category, doc_display_order.value_or(0));
  for (const Example* example : datamodel::examples_only(examples))
    rows.push_back(test_row(name, category, base, *example));
  if (signatures == nullptr) return;
  for (const datamodel::DocSignature& signature : *signatures) {
    const FunctionCategoryEnum row_category = signature.category.value_or(category);
    // Order falls back from signature to documentation to 0, as in build_signature_rows, so
    // examples and signatures are placed by the same rule.
    const Value pair =
        display_pair(row_category, signature.display_order.value_or(doc_display_order.value_or(0)));
    for (const Example* example : datamodel::examples_only(signature.examples)) {
      rows.push_back(test_row(name, row_category, pair, *example));
    }
  }
}

Value build_test_rows() {
  const datamodel::FunctionRegistry& registry = datamodel::get_global_function_registry();
  std::vector<Value> rows;
  for (const auto& [name, config] : *registry.get_all_functions()) {
    if (!config || !datamodel::is_function_public(*config)) continue;
    // The signatures are passed by pointer into the registry's configuration and used only during
    // this call, so nothing is kept after it returns.
    collect_examples(rows, name, config->category.value_or(FunctionCategoryEnum{}),
                     config->examples, config->doc ? config->doc->display_order : std::nullopt,
                     config->doc ? &config->doc->signatures : nullptr);
  }
  for (const auto& [key, config] : *registry.operators()) {
    if (!config || !config->doc) continue;
    collect_examples(rows, operator_name(key, *config),
                     config->category.value_or(FunctionCategoryEnum{}), config->examples,
                     config->doc->display_order, nullptr);
  }
  return _sequentialize_display_order(Value::list(std::move(rows)));
}

// Calls the hook on each rebuild. An empty hook is allowed and gives an empty list. These rows are
// returned as the hook delivers them, without sorting or renumbering.
Value build_doc_rows() {
  const DocumentationPages& pages = documentation_pages_hook();
  return pages ? pages() : Value::list();
}

}  // namespace

// --- shared row helpers --------------------------------------------------------------------------

Value _sequentialize_display_order(Value rows) {
  std::vector<Value>& items = rows.as_list().items();
  auto key = [](const Value& row) {
    // Dereferenced without a test: every row must carry DISPLAY_ORDER as a list of at least two
    // integers. NAME is optional, and a row without a text name sorts as if the name were empty.
    const Value& pair = *row.as_dict().find("DISPLAY_ORDER");
    const Value* name = row.as_dict().find("NAME");
    return std::make_tuple(pair.as_list()[0].as_int(), pair.as_list()[1].as_int(),
                           name && name->is_str() ? std::string(name->as_str()) : std::string());
  };
  // Stability matters because one function often has several signatures or examples with an
  // identical key; they keep the order in which they were built.
  std::stable_sort(items.begin(), items.end(),
                   [&](const Value& a, const Value& b) { return key(a) < key(b); });
  std::int64_t group = 0;
  std::int64_t number = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::int64_t first = items[i].as_dict().find("DISPLAY_ORDER")->as_list()[0].as_int();
    // Groups are told apart by the rank number alone, so categories that share a rank share one
    // run of numbers.
    number = (i == 0 || first != group) ? 1 : number + 1;
    group = first;
    items[i].as_dict().set(Value("DISPLAY_ORDER"), Value::list({Value(first), Value(number)}));
  }
  return rows;
}

// Returns a list of one or two texts: the readable area name and, if the category has a non-empty
// subcategory, its display title.
Value _format_category(FunctionCategoryEnum category) {
  std::string area(shared::category_name(category));
  bool after_letter = false;
  for (char& c : area) {
    if (c == '_') c = ' ';
    // The cast is required because passing a negative char to the character functions is
    // undefined.
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (letter)
      c = static_cast<char>(after_letter ? std::tolower(static_cast<unsigned char>(c))
                                         : std::toupper(static_cast<unsigned char>(c)));
    // Any non-letter restarts capitalisation, digits included: "DATE_TIME" becomes "Date Time" and
    // "BASE64_TEXT" becomes "Base64 Text".
    after_letter = letter;
  }
  const std::optional<std::string_view> sub = shared::subcategory_name(category);
  if (sub && !sub->empty())
    return Value::list({Value(area), Value(datamodel::subcategory_display_title(category))});
  return Value::list({Value(area)});
}

// Strips the template braces from an operator pattern: "{{ a }} + {{ b }}" becomes "a + b". The
// result is absent when the input is absent or empty, or when only whitespace is left, as for "{{
// }}".
std::optional<std::string> _clean_operator(const std::optional<std::string>& operator_template) {
  if (!operator_template || operator_template->empty()) return std::nullopt;
  std::string text = *operator_template;
  for (std::size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at)) {
    // Whitespace after the opening braces goes with them, while whitespace before them is kept,
    // since it separates the operand from the operator.
    std::size_t end = at + 2;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    text.erase(at, end - at);
  }
  for (std::size_t at = text.find("}}"); at != std::string::npos; at = text.find("}}")) {
    // The mirror case: whitespace before the closing braces is removed and whitespace after them
    // stays. Each pass deletes at least the two braces, so the loop ends.
    std::size_t start = at;
    while (start > 0 && std::isspace(static_cast<unsigned char>(text[start - 1]))) --start;
    text.erase(start, at + 2 - start);
  }
  const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// Returns a reference to the one process-wide hook, so assigning to it replaces the source of the
// documentation rows. Rows already memoised by generate_dict_for_show_docs stay in use until their
// 300 seconds are over.
DocumentationPages& documentation_pages_hook() {
  static DocumentationPages hook = [] {
    return registry::docs::documentation_show_rows(registry::docs::docs_dict());
  };
  return hook;
}

Value generate_dict_for_show_functions() {
  // Each listing has its own static memo, so the four expire independently and may reflect the
  // catalogue at slightly different times. Initialisation of the local static is thread-safe in
  // C++.
  static Memo memo;
  return memo.get(&build_function_rows);
}
Value generate_dict_for_show_signatures() {
  static Memo memo;
  return memo.get(&build_signature_rows);
}
Value generate_dict_for_show_tests() {
  static Memo memo;
  return memo.get(&build_test_rows);
}
Value generate_dict_for_show_docs() {
  static Memo memo;
  return memo.get(&build_doc_rows);
}

}  // namespace lumora::actions
