#pragma once
// The configuration records of the function catalogue: `FunctionConfig` (one language
// function) and `OperatorConfig` (one surface operator). The catalogue builds them, the
// function registry stores them and every later stage reads them by name through the
// accessors of components/registry/functions.
//
// Templates are given as source text and compiled when the function is registered
// (FunctionRegistry::add_function), never when they are rendered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/functions/example.hpp"
#include "lumora/_engine/datamodel/functions/metadata.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/value.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg {
class SqlgBuild;
}

namespace lumora::datamodel {

// One template slot: none (the function has no template in that language and must not
// fall back), source text (compiled at registration) or a compiled template.
using TemplateSlot = std::variant<std::monostate, std::string, shared::TemplateCompiled>;

// The templates of a function by language, in the order given.
class FunctionTemplates {
 public:
  using Entry = std::pair<shared::LanguageEnum, TemplateSlot>;

  FunctionTemplates() = default;
  FunctionTemplates(std::initializer_list<Entry> entries);

  // Sets a slot, keeping the position of an existing key.
  void set(shared::LanguageEnum language, TemplateSlot slot);
  // The slot of a language, or null when the key is absent.
  const TemplateSlot* find(shared::LanguageEnum language) const noexcept;
  TemplateSlot* find(shared::LanguageEnum language) noexcept;
  bool contains(shared::LanguageEnum language) const noexcept { return find(language) != nullptr; }

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>& entries() noexcept { return entries_; }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// The SQL-tree builder of a function: given the builder context of one call, the tree.
using SqlglotBuilder = std::function<sqltree::NodePtr(const sqlg::SqlgBuild&)>;

// The argument types of one signature.
using SignatureKey = std::vector<shared::DataTypeEnum>;
// Signatures in the order given; keys are distinct (see add_signature).
using FunctionSignatures = std::vector<std::pair<SignatureKey, pycompat::Value>>;
// Adds or replaces the entry of `key` (keeping its position).
void add_signature(FunctionSignatures& signatures, SignatureKey key,
                   pycompat::Value value = pycompat::Value::dict());
// add_signature of every entry of `more`, in order, in time linear in both lists.
void add_signatures(FunctionSignatures& signatures, FunctionSignatures more);

// Per base dialect, the evaluation kind of named positions.
using EvaluationKindOverrides =
    std::vector<std::pair<shared::LanguageEnum,
                          std::vector<std::pair<std::string, shared::EvaluationKindEnum>>>>;

struct AuthoredSltPlayground {
  std::string snippet_name;
  std::string title;

  friend bool operator==(const AuthoredSltPlayground&, const AuthoredSltPlayground&) = default;
};

// An argument the databases read as a 32-bit integer: a literal outside that range is
// refused with `code` (the message names the argument `label`); the tree builder casts a
// non-literal one.
struct Int32Argument {
  std::string position;
  std::string label;
  std::string code;

  friend bool operator==(const Int32Argument&, const Int32Argument&) = default;
};

// The least and the most arguments a window call takes.
struct ArgumentCounts {
  std::size_t low = 1;
  std::size_t high = 1;

  friend bool operator==(const ArgumentCounts&, const ArgumentCounts&) = default;
};

struct FunctionConfig {
  std::string name;
  std::optional<std::vector<std::string>> aliases;
  std::optional<shared::FunctionCategoryEnum> category;
  bool has_operator_form = false;
  std::optional<FunctionDoc> doc;
  FunctionTemplates templates;
  std::optional<DialectTokens> allowlist;
  std::optional<DialectTokens> denylist;
  std::optional<std::vector<std::string>> positions;
  std::optional<std::vector<shared::EvaluationKindEnum>> evaluation_kind;
  std::optional<EvaluationKindOverrides> evaluation_kind_overrides;
  shared::InferenceModeEnum inference_mode = shared::InferenceModeEnum::UNSPECIFIED;
  FunctionSignatures signatures;
  ExampleList examples;
  SqlglotBuilder sqlglot_builder;
  // The operator entries that document this function's operator forms.
  std::vector<std::string> linked_operators;
  std::vector<AuthoredSltPlayground> authored_slt_playgrounds;
  // The rule that types an aggregate or window call from its first argument's type (see
  // get_function_output_type); absent for every other function.
  std::optional<std::string> result_rule;
  // The argument counts of a window call; absent is exactly one argument.
  std::optional<ArgumentCounts> window_argument_counts;
  std::vector<Int32Argument> int32_arguments;
  // The SQL writes each operand exactly once, so a generated operand may be written into
  // it in place (a form that writes one twice would double the SQL at every level).
  bool operands_written_once = false;
  // The SQL writes an operand more than once (a NULL or zero guard beside the operation):
  // an operand that is a formula holding such a form itself is computed as a column of its
  // own, or a chain of them would write its first link 2^n times.
  bool operands_written_repeatedly = false;
  // The same for a call with a FLOAT or DOUBLE operand alone (a comparison beside its NaN and
  // infinity tests): the operands' types are asked only for a function that says so.
  bool float_operands_written_repeatedly = false;
  // The same on some dialects alone: their names as the record gives them, separated by
  // spaces, and one bit for each (1 << the LanguageEnum value).
  std::optional<std::string> operands_written_repeatedly_on;
  std::uint32_t operands_written_repeatedly_dialects = 0;
  // The same for a call with a FLOAT or DOUBLE operand on some dialects alone (CAST to an
  // integer on Trino, BigQuery and DataFusion rounds half to even by hand).
  std::optional<std::string> float_operands_written_repeatedly_on;
  std::uint32_t float_operands_written_repeatedly_dialects = 0;
  // The same for a call with an INTERVAL operand on some dialects alone (CAST to text on
  // DuckDB writes the interval once for each unit).
  std::optional<std::string> interval_operands_written_repeatedly_on;
  std::uint32_t interval_operands_written_repeatedly_dialects = 0;
  // The same for a call with an operand after the first that is no literal, on some dialects
  // alone (DATE_PART on DuckDB tests a unit computed at run time against each special unit).
  std::optional<std::string> computed_operands_written_repeatedly_on;
  std::uint32_t computed_operands_written_repeatedly_dialects = 0;
  // The id of the type rule that types a call (a key of the translator's table of type
  // rules); absent, a call is typed by the signatures alone.
  std::optional<std::string> inference_rule;
  // The id of the rule that finds the direct dependencies of a feature defined by the
  // function; absent, the aggregate-function or the generic rule.
  std::optional<std::string> dependency_rule;
  // The name a chained call shows after the chaining operator, where it differs from the
  // function's own (the array form of a variadic function shows the variadic name).
  std::optional<std::string> chained_display_name;
  // A chained call whose one operand is a literal array writes the array's elements as the
  // base and the arguments of the call, as the variadic form would.
  bool chained_spread = false;
  // A feature defined by the function binds a value, table or keyset that the request
  // provides (a binding is no stage of its own and no row source of a query).
  bool binding = false;
  // The kind of stage a feature defined by the function makes, where it is not a column of
  // the stage that reads it: "extend" and "related" hold a nested query of their own.
  std::optional<std::string> stage_kind;
  // The kind of graph edge from a feature defined by the function to the features its
  // literal arguments name: "variant_replacement", "macro_input", "related_add" or
  // "catalog_entry" (none: value references).
  std::optional<std::string> literal_edge;
  // A binding that binds a table: its features may define bound features of the request.
  bool table_binding = false;

  // The record as a dictionary from member name to value, in declaration order; absent
  // members are None, templates are their source texts, the builder is "<function>".
  // The members after the playgrounds appear only when set.
  pycompat::Value to_dict() const;
  // Whether the argument at position `i` is resolved while the request compiles (a CAST's
  // target type, NULL's type): what it holds is written as a name or a type, never as a value.
  bool compile_time_position(std::size_t i) const {
    return evaluation_kind && i < evaluation_kind->size() &&
           (*evaluation_kind)[i] == shared::EvaluationKindEnum::COMPILE_TIME;
  }
  // The least number of arguments a call takes, or 0 where its typed signatures tell (they
  // refuse a call without its arguments when they are matched, for a function typed by them
  // alone or checked against them before its type rule): the least of its documented
  // signatures, else one (the functions without documented signatures are the compiler's own
  // constructs, the aggregate and window functions under the names the compiler gives them,
  // and the variadic and structural forms, each of which reads at least one argument).
  std::size_t least_arguments() const;
  // Whether every documented signature requires an argument at position `i`: one is
  // documented there, neither optional nor variadic (a variadic one may take no value).
  bool documented_as_required(std::size_t i) const;
  // The printed form for messages ("FunctionConfig(name='ABS', ...)").
  std::string repr() const;
};

struct OperatorConfig {
  std::string name;
  std::optional<std::string> display_name;
  std::optional<shared::FunctionCategoryEnum> category;
  std::vector<std::string> linked_functions;
  std::optional<OperatorDoc> doc;
  ExampleList examples;

  pycompat::Value to_dict() const;
};

using FunctionConfigPtr = std::shared_ptr<FunctionConfig>;
using OperatorConfigPtr = std::shared_ptr<OperatorConfig>;

// The example list as plain values (labels as {"name"}, examples as their fields).
pycompat::Value examples_to_value(const ExampleList& examples);

}  // namespace lumora::datamodel
