#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/change_records.hpp"
#include "lumora/_engine/datamodel/expr_and_features/feature_copy.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "jinja/environment.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::LanguageEnum;
using Names = std::vector<std::string>;

namespace {

constexpr const char* kGroupKey = "ONLY_ONE";

bool is_external_query(std::string_view f) {
  return f == "EXTERNAL_SQL_QUERY" || f == "EXTERNAL_VIEW_QUERY";
}
using model::is_input_function;

// What the table rewrite makes of the features of a function: the external queries and
// extractions and the table binders are members of its batch.
enum TableRewriteRole : std::uint8_t { OTHER, QUERY, EXTRACTION, BINDER };
TableRewriteRole table_rewrite_role(std::string_view f) {
  if (is_external_query(f)) return QUERY;
  if (is_table_binder_function(f)) return BINDER;
  return is_external_extraction_function(f) ? EXTRACTION : OTHER;
}

Value names_value(const Names& names) {
  std::vector<Value> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.emplace_back(n);
  return Value::list(std::move(out));
}

// The names a binder binds; a binder without its "features" parameter is a broken
// invariant of the binding functions.
Names bound_feature_names(const dm::Feature& binder, const dm::LocalFeatures& lf) {
  if (!binder.param("features")) {
    throw shared::ApplicationException(
        "PARAM-NOT-FOUND",
        "get_feature_param: param_name='features' not found in feature '" + binder.name + "'.");
  }
  return binder_bound_names(binder, &lf);
}

// Artefacts of the rewrite are built only when they will be kept.
template <typename Make>
void record(std::string_view key, Make make, std::optional<std::string> description = {}) {
  if (!shared::current_context().debug_mode) return;
  shared::add_output_data(key, make(), shared::DebugStage::REWRITES, shared::DebugLevel::DEBUG,
                          {.description = std::move(description)});
}

// Where a feature stands in the closure of its set.
std::string closure_tier(const dm::ClosureTiers* tiers, const std::string& name) {
  if (tiers == nullptr) return "no_closure";
  return tiers->seeds.contains(name)           ? "seed"
         : tiers->direct_deps.contains(name)   ? "direct_dependency"
         : tiers->indirect_deps.contains(name) ? "indirect_dependency"
         : tiers->unused.contains(name)        ? "unused"
                                               : "outside_closure";
}

// Where each INPUT and binder of the set stands in its closure at entry.
Value closure_context(const dm::LocalFeatures& lf) {
  const dm::ClosureTiers* tiers = lf.get_closure();
  Value out = Value::dict();
  for (const auto& [name, feature] : lf.iter_all()) {
    if (!is_input_function(feature->function) && !is_table_binder_function(feature->function))
      continue;
    out.as_dict().set(Value(name), Value::dict({{"function", Value(feature->function)},
                                                {"tier", Value(closure_tier(tiers, name))}}));
  }
  return out;
}

Value structural_inputs(const dm::LocalFeatures& lf) {
  Value out = Value::dict();
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (is_input_function(feature->function))
      out.as_dict().set(Value(name), Value(feature->function));
  }
  return out;
}

// --- the kept tables of BIND_VALUES binders ---------------------------------------------------
//
// The table of a BIND_VALUES binder is the text of a nested compilation of a few features (the
// inputs it binds, the binder and the constant array it reads), the same text on every run
// of a request. The last few texts are kept on the thread, each under a key that holds all
// that compilation reads (table_key says what it holds and which sets it leaves out).

// The functions of a set whose table is kept: their definitions are the catalogue's own,
// which is built once for the process.
constexpr std::array<std::string_view, 4> kKeptTableFunctions = {
    "INPUT", "BIND_VALUES", "ARRAY_CONSTRUCTOR", "ROW_CONSTRUCTOR"};

// The key's writer: each value, expression and type written with its kind, each text with
// its length, so that two keys are equal exactly when what they were written from is.
class KeyWriter {
 public:
  explicit KeyWriter(const dm::OrderedMap<dm::FeaturePtr>& set) : set_(set) {
    key_.resize(kFirstRoom);
  }
  // The key written so far.
  std::string take() && {
    key_.resize(used_);
    return std::move(key_);
  }
  [[gnu::always_inline]] void put(char c) {
    room(1);
    key_[used_++] = c;
  }
  [[gnu::always_inline]] void put(std::string_view t) {
    room(t.size());
    std::memcpy(key_.data() + used_, t.data(), t.size());
    used_ += t.size();
  }

  // A plain value: none, a truth value, a small integer, a float (its bits), a text, or a
  // list, tuple or dictionary of those; false for any other kind.
  bool value(const Value& v) {
    switch (v.kind()) {
      case pycompat::Kind::None:
        put('N');
        return true;
      case pycompat::Kind::Bool:
        put(v.as_bool() ? 'T' : 'F');
        return true;
      case pycompat::Kind::Int:
        number('i', v.as_int());
        return true;
      case pycompat::Kind::Float: {
        const double d = v.as_float();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        number('f', bits);
        return true;
      }
      case pycompat::Kind::Str:
        text('s', v.as_str());
        return true;
      case pycompat::Kind::List:
        return sequence('l', v.as_list().items());
      case pycompat::Kind::Tuple:
        return sequence('t', v.as_tuple().items());
      case pycompat::Kind::Dict: {
        const std::span<const pycompat::DictEntry> entries = v.as_dict().entries();
        number('d', entries.size());
        for (const pycompat::DictEntry& entry : entries) {
          if (!value(entry.key) || !value(entry.value)) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // A type by all it is made of: a scalar's name and options, an array's element, a row's
  // fields (each name as written, then its type), an index's key and element types. Types
  // equal field by field are written alike, and any two that differ in a field (and so may
  // differ in what a compilation makes of them, their texts among it) are written apart;
  // nothing is written out as text first, as every feature and expression has a type or two.
  void type(const dm::TypePtr& t) {
    if (t == nullptr) {
      put('0');
      return;
    }
    type_parts(*t);
  }

  // An expression: kind, own type, type literal, value and elements; false for a feature
  // literal, for an identifier of a name the set lacks (the compilation would look it up
  // outside the set: among the registry's features or the request's functions) and for a
  // value the writer does not write.
  bool expr(const dm::ExprPtr& e) {
    if (e == nullptr) {
      put('0');
      return true;
    }
    if (e->is_feature_literal()) return false;
    if (e->is_identifier() && !(e->get_value().is_str() && set_.contains(e->get_value().as_str())))
      return false;
    number('e', static_cast<int>(e->kind()));
    type(e->own_type());
    type(e->get_value_type());
    if (!value(e->get_value())) return false;
    const std::vector<dm::ExprPtr>& inner = e->get_inner_exprs();
    number('(', inner.size());
    for (const dm::ExprPtr& element : inner) {
      if (!expr(element)) return false;
    }
    return true;
  }

  template <typename T>
  void optional_text(const std::optional<T>& t) {
    if (!t) {
      put('0');
      return;
    }
    if constexpr (std::is_enum_v<T>) {
      number('n', static_cast<long long>(*t));
    } else if constexpr (std::is_integral_v<T>) {
      number('i', *t);
    } else {
      text('s', *t);
    }
  }

  [[gnu::always_inline]] void text(char tag, std::string_view t) {
    number(tag, t.size());
    put(t);
  }

  // The tag, then the number in decimal and a closing ';'. Most numbers are lengths and
  // counts of one digit, which are written as it.
  template <typename N>
  [[gnu::always_inline]] void number(char tag, N n) {
    room(kNumberRoom);
    char* at = key_.data() + used_;
    *at++ = tag;
    bool digit = n < N(10);
    if constexpr (std::is_signed_v<N>) digit = digit && n >= N(0);
    if (digit)
      *at++ = static_cast<char>('0' + static_cast<int>(n));
    else
      at = decimal(at, n);
    *at++ = ';';
    used_ = static_cast<std::size_t>(at - key_.data());
  }

 private:
  void type_parts(const dm::Type& t) {
    switch (t.type_class()) {
      case dm::TypeClass::Scalar: {
        const auto& scalar = static_cast<const dm::ScalarType&>(t);
        const dm::ScalarTypeOptions& options = scalar.options();
        text('y', scalar.name());
        // Most scalars have no option: one mark says which follow.
        const unsigned present =
            (options.width ? 1U : 0U) | (options.scale ? 2U : 0U) | (options.precision ? 4U : 0U) |
            (options.with_time_zone ? (*options.with_time_zone ? 8U : 16U) : 0U) |
            (options.entity ? 32U : 0U);
        if (present == 0) {
          put('0');
          return;
        }
        number('o', present);
        if (options.width) number('i', *options.width);
        if (options.scale) number('i', *options.scale);
        if (options.precision) number('i', *options.precision);
        if (options.entity) text('s', *options.entity);
        return;
      }
      case dm::TypeClass::Array:
        put('a');
        type(static_cast<const dm::ArrayType&>(t).element_type());
        return;
      case dm::TypeClass::Row: {
        const std::vector<dm::RowField>& fields = static_cast<const dm::RowType&>(t).fields();
        number('w', fields.size());
        for (const dm::RowField& field : fields) {
          text('s', field.name);
          type(field.field_type);
        }
        return;
      }
      case dm::TypeClass::Index: {
        const auto& index = static_cast<const dm::IndexType&>(t);
        put('x');
        type(index.key_type());
        type(index.element_type());
        return;
      }
    }
  }

  bool sequence(char tag, std::span<const Value> items) {
    number(tag, items.size());
    for (const Value& item : items) {
      if (!value(item)) return false;
    }
    return true;
  }

  // A number of more than one digit, at `at`, in decimal; most are lengths of two digits.
  template <typename N>
  [[gnu::noinline]] static char* decimal(char* at, N n) {
    if (n >= N(10) && n < N(100)) {
      const int v = static_cast<int>(n);
      at[0] = static_cast<char>('0' + v / 10);
      at[1] = static_cast<char>('0' + v % 10);
      return at + 2;
    }
    return std::to_chars(at, at + kNumberRoom - 2, n).ptr;
  }

  // The key is written into room made ahead, which grows by doubling.
  static constexpr std::size_t kFirstRoom = 2048;
  static constexpr std::size_t kNumberRoom = 24;
  void room(std::size_t n) {
    if (used_ + n > key_.size()) [[unlikely]]
      grow(n);
  }
  [[gnu::noinline]] void grow(std::size_t n) { key_.resize(std::max(key_.size() * 2, used_ + n)); }

  const dm::OrderedMap<dm::FeaturePtr>& set_;
  std::string key_;
  std::size_t used_ = 0;
};

// Every field of the feature (the fields Feature declares, in their order); false when the
// writer cannot vouch for one.
bool write_feature(KeyWriter& w, const dm::Feature& f) {
  w.optional_text(f.id);
  w.text('s', f.name);
  w.text('s', f.function);
  w.type(f.feature_type);
  w.number('p', f.params.size());
  for (const auto& [param, expr] : f.params) {
    w.text('s', param);
    if (!w.expr(expr)) return false;
  }
  if (!w.value(f.meta.get())) return false;
  w.number('u', static_cast<int>(f.status));
  w.optional_text(f.description);
  // Unnamed dependencies are features the set would load: such a feature is left out.
  if (!f.unnamed_dependencies.empty()) return false;
  for (const std::optional<dm::DependencyDepths>* depths :
       {&f.dependencies, &f.dependencies_full}) {
    if (!depths->has_value()) {
      w.put('0');
      continue;
    }
    if (!w.value(dm::dependency_depths_to_value(**depths))) return false;
  }
  w.optional_text(f.signature);
  w.number('r', f.restrictions.size());
  for (const std::string& r : f.restrictions) w.text('s', r);
  if (!w.value(f.computed_properties.get())) return false;
  w.optional_text(f.formula);
  if (!w.value(f.properties.get())) return false;
  w.optional_text(f.literal_status);
  w.optional_text(f.query_clause);
  w.optional_text(f.declaration_order);
  w.optional_text(f.stylistic_form);
  if (!w.value(f.stylistic_details)) return false;
  w.optional_text(f.chaining_operator);
  w.put(!f.widens_first_operand ? '0' : *f.widens_first_operand ? 't' : 'f');
  return true;
}

// The set a binder's table is compiled from, as the key reads it: the features (the set holds
// copies of them, equal field by field), its final nodes, extra dependency edges, constants
// and emitter.
struct TableSet {
  const dm::OrderedMap<dm::FeaturePtr>& features;
  const Names& final_nodes;
  const dm::FeatureDependencyList& additional_dependencies;
  const Value& const_values;
  shared::SqlEmitter emitter;
};

// The key of the table of the binder `binder_name` compiled from `set` for the selection of
// `bound`, or none when the set's table is compiled afresh. The key holds every field of
// every feature of the set in its order, the set's final nodes, extra dependency edges and
// constants, its language and emitter, the selection, and the request's settings that the
// compilation reads (non-strict mode, the availability check, the identifier suffix switch).
// A set is left out while debugging (its compilation records documents), when it holds a
// function other than the plain ones above or a binder other than this one (no binder
// nested in it is materialised), when a feature has unnamed dependencies or a value of
// another kind than write_feature writes, and when a name it reads is no feature of it.
std::optional<std::string> table_key(const TableSet& set, const std::string& binder_name,
                                     const Names& bound, LanguageEnum language) {
  const shared::RequestContext& ctx = shared::current_context();
  if (ctx.debug_mode || dm::change_records::enabled()) return std::nullopt;
  // A request with functions of its own may define the names the set calls: its tables are
  // compiled afresh.
  if (!model::functions_are_catalogue_alone()) return std::nullopt;
  KeyWriter w(set.features);
  w.number('l', static_cast<int>(language));
  w.number('m', static_cast<int>(set.emitter));
  w.put(ctx.non_strict_mode ? 'L' : 'S');
  w.put(ctx.skip_function_availability ? 'U' : 'C');
  w.put(shared::debug_identifier_suffix_enabled().load() ? 'X' : 'P');
  w.number('f', set.features.size());
  for (const auto& [name, feature] : set.features) {
    const std::string_view function = feature->function;
    if (std::find(kKeptTableFunctions.begin(), kKeptTableFunctions.end(), function) ==
            kKeptTableFunctions.end() ||
        (function == "BIND_VALUES" && name != binder_name))
      return std::nullopt;
    w.text('k', name);
    if (!write_feature(w, *feature)) return std::nullopt;
  }
  w.number('F', set.final_nodes.size());
  for (const std::string& name : set.final_nodes) w.text('s', name);
  w.number('S', bound.size());
  for (const std::string& name : bound) w.text('s', name);
  w.number('E', set.additional_dependencies.size());
  for (const auto& [target, deps] : set.additional_dependencies) {
    w.text('s', target);
    w.number('n', deps.size());
    for (const std::string& dep : deps) w.text('s', dep);
  }
  // The nested set takes no constants as an empty dictionary.
  if (!w.value(set.const_values.is_none() ? Value::dict() : set.const_values)) return std::nullopt;
  return std::move(w).take();
}

}  // namespace

std::optional<std::string> nested_compilation_key(const dm::LocalFeatures& set,
                                                  std::span<const std::string_view> functions,
                                                  const Names& selection) {
  const shared::RequestContext& ctx = shared::current_context();
  if (ctx.debug_mode || dm::change_records::enabled()) return std::nullopt;
  if (!model::functions_are_catalogue_alone()) return std::nullopt;
  if (!set.format_preserved_with().empty() || !set.get_language()) return std::nullopt;
  const dm::OrderedMap<dm::FeaturePtr>& features = set.features();
  KeyWriter w(features);
  w.number('l', static_cast<int>(*set.get_language()));
  w.number('m', static_cast<int>(set.get_emitter()));
  w.put(ctx.non_strict_mode ? 'L' : 'S');
  w.put(ctx.skip_function_availability ? 'U' : 'C');
  w.put(shared::debug_identifier_suffix_enabled().load() ? 'X' : 'P');
  w.put(set.for_cross() ? 'R' : 'N');
  w.number('f', features.size());
  for (const auto& [name, feature] : features) {
    if (feature == nullptr || std::find(functions.begin(), functions.end(),
                                        std::string_view(feature->function)) == functions.end())
      return std::nullopt;
    w.text('k', name);
    if (!write_feature(w, *feature)) return std::nullopt;
  }
  const auto names = [&w](char tag, const std::vector<std::string>& list) {
    w.number(tag, list.size());
    for (const std::string& name : list) w.text('s', name);
  };
  names('F', set.final_nodes());
  names('O', set.nodes_off_closure());
  names('I', set.intermediary_nodes());
  names('J', set.isolated_features());
  names('P', set.options());
  names('S', selection);
  w.number('E', set.additional_dependencies().size());
  for (const auto& [target, deps] : set.additional_dependencies()) {
    w.text('s', target);
    names('n', deps);
  }
  const Value& constants = set.get_const_values();
  if (!w.value(constants.is_none() ? Value::dict() : constants)) return std::nullopt;
  return std::move(w).take();
}

namespace {

// The last few texts kept on the thread, each by the text of its key; a pair longer than
// `kMaxBytes` is made again rather than held.
template <std::size_t kMaxBytes>
class KeptTexts {
 public:
  const std::string* find(std::string_view key) const { return kept_.find(key); }
  void keep(std::string key, std::string text) {
    if (key.size() + text.size() > kMaxBytes) return;
    kept_.keep(std::move(key), std::move(text));
  }

 private:
  LastAnswers<std::string, std::string, 4> kept_;
};

// The tables of BIND_VALUES binders kept on the thread (a very large set is compiled again).
using KeptTables = KeptTexts<std::size_t{64} << 10>;

KeptTables& kept_tables() {
  thread_local KeptTables tables;
  return tables;
}

// The table of a BIND_VALUES binder of a batch: the SQL of a nested compilation that
// selects the features it binds.
void materialise_bind_values(dm::LocalFeatures& lf, const std::string& binder_name,
                             dm::Feature& binder, LanguageEnum language) {
  // The inputs are replaced by the columns of the table below: their declared types are
  // compared with the values here, where the binder still binds them.
  if (const BindValuesTypeCheck& check = bind_values_type_check()) check(binder_name, binder, lf);
  const Names bound = dm::expr_to_feature_names(binder.param("features"));
  Names finals = bound;
  finals.push_back(binder_name);
  finals = shared::deduplicate_preserve_order(std::move(finals));
  dm::FeatureDependencyList additional = lf.get_additional_dependencies();
  const Names upstream = get_upstream_dependencies(finals, lf, &additional, false);
  // Bound values are compile-time constants: an array that reads another input would make
  // the nested compilation of this binder bind that input again, and so on without end.
  for (const std::string& name : upstream) {
    if (contains(bound, name) || !is_input_function(model::get_feature_function(name, lf)))
      continue;
    const std::string label = feature_label(binder_name, &lf);
    throw shared::UserException(
        "BIND-VALUES-NON-LITERAL-ARRAY",
        "BIND_VALUES() only accepts foldable closed ARRAY/ROW/NULL/EMPTY constructors when "
        "defining " +
            label + "; its values read the input " + feature_label(name, &lf) +
            ", which is not allowed here. For compile-time constants use CONST + "
            "@eval_as_literal(...); for runtime keysets use BIND_COLUMNS or BIND_SQL.",
        model::feature_location(binder_name, lf));
  }
  Names marker_seeds = finals;
  marker_seeds.insert(marker_seeds.end(), upstream.begin(), upstream.end());
  const Names markers =
      entity_marker_dependencies(shared::deduplicate_preserve_order(std::move(marker_seeds)), lf);
  Names nested = finals;
  nested.insert(nested.end(), upstream.begin(), upstream.end());
  nested.insert(nested.end(), markers.begin(), markers.end());
  nested = shared::deduplicate_preserve_order(std::move(nested));
  // The features the nested set is made of, as the request holds them: the key reads them
  // there, and the set is made of copies only when the table is compiled.
  dm::OrderedMap<dm::FeaturePtr> features;
  features.reserve(nested.size());
  for (const std::string& name : nested) {
    if (const dm::FeaturePtr* f = lf.features().find(name)) features.set(name, *f);
  }
  const NestedTableQuery& compile = nested_table_query();
  shared::require_hook("nested_table_query", compile);
  // A binder's nested compilation materialises the binders it reads in turn; bindings that
  // reach one another again (an input bound twice, once by value and once in a nested
  // binding that reads it) would nest without end, so the nesting has a bound.
  constexpr int kMaxNestedBindings = 32;
  thread_local int nested_bindings = 0;
  if (nested_bindings >= kMaxNestedBindings) {
    throw shared::UserException(
        "BINDING-RECURSION",
        "The bindings of the request bind one another without end when defining " +
            feature_label(binder_name, &lf) + ": the table of its BIND_VALUES() compiles a " +
            "query that binds it again, more than " + std::to_string(kMaxNestedBindings) +
            " levels deep. Bind each input once.",
        model::feature_location(binder_name, lf));
  }
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
  } nesting(nested_bindings);
  // The entity markers of the features are looked up outside the set: such a set is
  // compiled afresh.
  const std::optional<std::string> key = markers.empty()
                                             ? table_key({.features = features,
                                                          .final_nodes = finals,
                                                          .additional_dependencies = additional,
                                                          .const_values = lf.get_const_values(),
                                                          .emitter = lf.get_emitter()},
                                                         binder_name, bound, language)
                                             : std::nullopt;
  if (key) {
    if (const std::string* kept = kept_tables().find(*key)) {
      binder.params.set("query", dm::Expression::LiteralVarchar(*kept));
      return;
    }
  }
  for (auto& [name, feature] : features) feature = dm::deep_copy_shared(*feature);
  dm::LocalFeatures specific(std::move(features));
  // The key was the list's last reader: the nested set takes it over.
  if (!additional.empty()) specific.set_additional_dependencies(std::move(additional));
  specific.set_compilation_target(language, lf.get_emitter());
  specific.set_const_values(lf.get_const_values());
  specific.set_final_nodes(finals);
  const dm::QueryAttributes qa = dm::query_attributes_for_select(bound);
  // A table is kept only from a compilation that left the request's output data as it was
  // (nested compilations record documents and warnings there): the kept text stands for all
  // the compilation does.
  const Value output_before = key ? shared::get_output_data().deep_copy() : Value();
  std::string text = compile(qa, specific, language, "rewrite_table");
  if (key && output_before == shared::get_output_data()) kept_tables().keep(*key, text);
  binder.params.set("query", dm::Expression::LiteralVarchar(std::move(text)));
}

// The table of a BIND_COLUMNS binder of a batch: its catalogue template rendered for the
// language (the generic one when the language has none), one outer pair of parentheses
// dropped.
void materialise_bind_columns(dm::Feature& binder, LanguageEnum language) {
  auto missing = [] {
    throw shared::ApplicationException(
        "BIND_COLUMNS-TEMPLATE-MISSING",
        "BIND_COLUMNS is missing from the function registry; rebuild or repair the installation.");
  };
  datamodel::FunctionConfigPtr config;
  try {
    config = registry::get_function_config("BIND_COLUMNS");
  } catch (const shared::UserException&) {
    missing();
  }
  if (!config) missing();
  const datamodel::TemplateSlot* slot = config->templates.find(language);
  if (slot == nullptr) slot = config->templates.find(LanguageEnum::SQL);
  std::optional<shared::TemplateCompiled> compiled;
  if (slot != nullptr) {
    if (const auto* t = std::get_if<shared::TemplateCompiled>(slot)) compiled = *t;
    if (const auto* text = std::get_if<std::string>(slot)) compiled.emplace(*text);
  }
  if (!compiled) missing();
  const dm::Feature* feature_copy = &binder;
  const Value p = Value::function("p", [feature_copy](pycompat::Args args, pycompat::KwArgs) {
    const dm::ExprPtr e = args.empty() ? nullptr : feature_copy->param(args[0].str());
    return e ? expr_value(e) : Value();
  });
  const Value tplexpr = Value::function("tplexpr", [](pycompat::Args args, pycompat::KwArgs) {
    if (args.empty()) return Value("");
    if (const dm::ExprPtr* e = expr_in_value(args[0])) return Value((*e)->get_value_str());
    return Value(args[0].str());
  });
  std::string text = compiled->render({{"p", p},
                                       {"tplexpr", tplexpr},
                                       {"wi", writer_value(wi_sql_factory(language), "wi")},
                                       {"table_name", table_name_factory(language)},
                                       {"zip", jinja::python_builtin("zip")}});
  text = std::string(shared::text::strip(text));
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
    text = std::string(shared::text::strip(std::string_view(text).substr(1, text.size() - 2)));
  binder.params.set("query", dm::Expression::LiteralVarchar(std::move(text)));
}

// Removes the names from the extra dependency edges: a removed feature is no edge.
void drop_from_additional_dependencies(dm::LocalFeatures& lf, const Names& removed) {
  if (removed.empty() || lf.get_additional_dependencies().empty()) return;
  // Edges that name none of the removed features stay as they are: the list is rebuilt only
  // when one of them goes.
  const bool names_removed = std::any_of(
      lf.get_additional_dependencies().begin(), lf.get_additional_dependencies().end(),
      [&removed](const auto& entry) {
        return contains(removed, entry.first) ||
               std::any_of(entry.second.begin(), entry.second.end(),
                           [&removed](const std::string& d) { return contains(removed, d); });
      });
  if (!names_removed) return;
  dm::FeatureDependencyList kept;
  for (const auto& [target, deps] : lf.get_additional_dependencies()) {
    if (contains(removed, target)) continue;
    Names list;
    for (const std::string& d : deps) {
      if (!contains(removed, d)) list.push_back(d);
    }
    kept.set(target, std::move(list));
  }
  lf.set_additional_dependencies(std::move(kept));
}

// How a replacement holds the feature it replaces. A set that stores the replacements in
// the place of the features they replace lets go of those features there: the replacement
// may hold the feature itself, which nothing changes any more (the set changes the features
// it holds, and a literal's feature is read only). A set left as it is keeps its features,
// which it may change later: the replacement holds a copy.
enum class ReplacedHeld : std::uint8_t { COPY, SHARED };

// The replacements of get_local_input_features_from_feature_names by name, as the rewrite
// stores them into its set (no feature set of their own is made for them).
dm::OrderedMap<dm::FeaturePtr> input_replacements(const std::string& feature_table_name,
                                                  const Names& feature_names,
                                                  const dm::LocalFeatures& local_features,
                                                  const TypeOverrides* type_overrides = nullptr,
                                                  ReplacedHeld held = ReplacedHeld::COPY) {
  dm::OrderedMap<dm::FeaturePtr> out;
  if (feature_names.empty()) return out;
  // Every replacement names the same table; an expression is immutable, so they share it.
  const dm::ExprPtr table = dm::Expression::Identifier(feature_table_name);
  for (const std::string& name : feature_names) {
    // The four parameters are distinct names: each is appended without a search.
    dm::Params params;
    params.reserve(4);
    params.append_new("feature",
                      dm::Expression::Literal(Value(name), shared::DataTypeEnum::FEATURE));
    params.append_new("table", table);
    dm::TypePtr type;
    const TypeOverride* given = type_overrides ? type_overrides->find(name) : nullptr;
    if (given != nullptr) {
      if (const std::string* text = std::get_if<std::string>(given)) {
        type = dm::deserialize_type(*text);
      } else {
        type = std::get<dm::TypePtr>(*given);
      }
    }
    // The feature replaced, looked up once for its type and its copy: the set's own, else
    // the one the lookup finds outside it (or its refusal).
    const dm::FeaturePtr* held_here = local_features.features().find(name);
    const dm::Feature& replaced =
        held_here != nullptr ? **held_here : model::get_feature(name, local_features);
    if (given == nullptr) type = replaced.feature_type;
    params.append_new("type", dm::Expression::LiteralType(type));
    dm::ConstFeaturePtr source;
    if (held == ReplacedHeld::SHARED && held_here != nullptr)
      source = *held_here;
    else
      source = dm::deep_copy_shared(replaced);
    params.append_new("source", std::make_shared<const dm::Expr>(std::move(source), nullptr));
    // The replacement's type is known: it is the type it reads.
    auto replacement =
        dm::shared_feature_of(name, "EXTRACT_FROM_TABLE", std::move(params), std::move(type));
    out.set(name, std::move(replacement));
  }
  return out;
}

// The batch's name: a hash of the group key and of the set's final nodes joined by "|". A
// request's compile and its inner compiles each name a batch, the same final nodes again on
// every run of a request: the last few names are kept on the thread by the text they hash,
// which is all the name reads.
std::string batch_name_of(const std::string& finals) {
  // A very long text is hashed again rather than held.
  thread_local KeptTexts<std::size_t{4} << 10> kept;
  if (const std::string* name = kept.find(finals)) return *name;
  std::string name = "EXTERNAL_WITH_BINDINGS_" +
                     shared::alphanum_hash_of(Value::tuple({Value(kGroupKey), Value(finals)}));
  kept.keep(finals, name);
  return name;
}

struct Batch {
  std::string name;
  // The batch's members and the features they bind, by name in the order met.
  dm::OrderedMap<dm::FeaturePtr> intermediary;
  Names features_batch;
  Names sources_batch;
};

// `query_dependencies`: the direct dependencies of the batch's external queries, each
// query's list in the order the queries come in `members`.
void build_batch(dm::LocalFeatures& lf, const Names& members, const Names& query_dependencies,
                 LanguageEnum language) {
  Batch batch;
  {
    // The final nodes joined by "|", appended in place.
    std::string finals;
    for (const std::string& n : lf.final_nodes()) {
      if (!finals.empty()) finals += '|';
      finals += n;
    }
    batch.name = batch_name_of(finals);
  }
  Names non_literal;
  for (const std::string& d : query_dependencies) {
    const dm::Feature* dependency = lf.get(d);
    if (dependency != nullptr && !literal_only_bind_to_functions().contains(dependency->function))
      non_literal.push_back(d);
  }
  // The members that are no source, extraction or binder: the set keeps them.
  Names staying;
  for (const std::string& member : members) {
    dm::FeaturePtr record_ptr = lf.get_ptr(member);
    // Each replacement takes the type held for its feature. A member the set holds without a
    // type (the feature graph's layering, which types the set, fell back past a refusal
    // elsewhere) is typed first: a replacement of no type would fail as an internal error
    // before the refusal is reached.
    if (record_ptr &&
        (record_ptr->feature_type == nullptr || record_ptr->feature_type->is_unknown())) {
      lf.infer_attributes({member}, false);
      record_ptr = lf.get_ptr(member);
    }
    if (!record_ptr) {
      throw shared::UserException(
          "FEATURE-NOT-FOUND-IN-LOCAL-FEATURES",
          feature_label(member, &lf) + " is not defined among local features.",
          model::feature_location(member, lf));
    }
    batch.intermediary.set(member, record_ptr);
    const std::string& function = record_ptr->function;
    if (is_external_extraction_function(function)) {
      batch.features_batch.push_back(member);
    } else if (is_external_query(function)) {
      batch.sources_batch.push_back(member);
    } else if (is_table_binder_function(function)) {
      batch.sources_batch.push_back(member);
      for (const std::string& bound : bound_feature_names(*record_ptr, lf)) {
        const dm::FeaturePtr bound_ptr = lf.get_ptr(bound);
        if (!bound_ptr) {
          const std::string label = feature_label(member, &lf);
          throw shared::UserException(
              "FEATURE-OVERWRITTEN-BY-TABLE-NOT-FOUND",
              feature_label(bound, &lf) +
                  " overwritten by a table binding was not found among local features when "
                  "defining " +
                  label + ".",
              model::feature_location(member, lf),
              Value::dict({{"feature_name", Value(member)}, {"feature_label", Value(label)}}));
        }
        batch.features_batch.push_back(bound);
        batch.intermediary.set(bound, bound_ptr);
      }
      if (function == "BIND_VALUES") materialise_bind_values(lf, member, *record_ptr, language);
      if (function == "BIND_COLUMNS") materialise_bind_columns(*record_ptr, language);
    } else {
      staying.push_back(member);
    }
  }
  // The catalog holds the batch's features as they are now. Each feature that the batch
  // replaces or removes below leaves the set, which changes nothing of it from then on: its
  // literal holds it. A member the set keeps is copied, as the set may change it later.
  std::vector<dm::ExprPtr> catalog;
  catalog.reserve(batch.intermediary.size());
  for (const auto& [name, feature] : batch.intermediary) {
    if (contains(staying, name)) {
      catalog.push_back(feature_literal_of(*feature));
    } else {
      catalog.push_back(std::make_shared<const dm::Expr>(dm::ConstFeaturePtr(feature), nullptr));
    }
  }
  dm::Params params;
  // The group key names no feature: its identifier carries a type of its own, so that no
  // lookup reads it as a feature.
  params.set("key", dm::Expression::Identifier(kGroupKey, dm::make_scalar("VARCHAR")));
  params.set("sources", dm::Expression::IdentifierList(batch.sources_batch));
  params.set("features", dm::Expression::IdentifierList(batch.features_batch));
  params.set("dependencies", non_literal.empty() ? dm::Expression::Empty()
                                                 : dm::Expression::IdentifierList(non_literal));
  params.set("catalog", dm::ArrayExpr(std::move(catalog)));
  auto batch_feature =
      dm::shared_feature_of(batch.name, "EXTERNAL_WITH_BINDINGS", std::move(params));
  lf.set(batch.name, std::move(batch_feature));
  // The batch is a stage of its own: the layering keeps it as an explicit node, so the
  // features it feeds read its columns instead of inlining it.
  if (!contains(lf.intermediary_nodes(), batch.name)) lf.intermediary_nodes().push_back(batch.name);
  record("rewrite_tables__batch_details", [&] {
    return Value::dict({{"features_group_name", Value(batch.name)},
                        {"list_features_batch", names_value(batch.features_batch)},
                        {"list_features_source_batch", names_value(batch.sources_batch)},
                        {"intermediary_features", names_value(batch.intermediary.keys())}});
  });
  // Each replacement takes its feature's type, read before any of them is stored.
  lf.update(
      input_replacements(batch.name, batch.features_batch, lf, nullptr, ReplacedHeld::SHARED));
  for (const std::string& source : batch.sources_batch) lf.pop(source);
  drop_from_additional_dependencies(lf, batch.sources_batch);
  // The closure's index answers for each BIND_VALUES of the set: listing the structural
  // closure of the changed set would index every feature again only for this check.
  const dm::ClosureTiers* tiers = lf.get_closure();
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) == "BIND_VALUES" &&
        (tiers == nullptr || tiers->in_structural_closure(name))) {
      throw shared::ApplicationException(
          "BIND_VALUES-NOT-REWRITTEN",
          "BIND_VALUES feature '" + name +
              "' was not rewritten into EXTRACT_FROM_TABLE; report this as a compiler bug.");
    }
  }
}

// Whether the external queries' dependencies hold no INPUT: each key is bound to a value.
bool keys_bound_to_values_alone(const Names& query_dependencies, const dm::LocalFeatures& lf) {
  return std::none_of(query_dependencies.begin(), query_dependencies.end(),
                      [&lf](const std::string& d) {
                        const dm::Feature* dependency = lf.get(d);
                        return dependency == nullptr || is_input_function(dependency->function);
                      });
}

}  // namespace

NestedTableQuery& nested_table_query() {
  static NestedTableQuery slot;
  return slot;
}

BindValuesTypeCheck& bind_values_type_check() {
  static BindValuesTypeCheck slot;
  return slot;
}

const std::set<std::string, std::less<>>& literal_only_bind_to_functions() {
  static const std::set<std::string, std::less<>> functions = {
      "INPUT",       "BIND_VALUES", "BIND_SQL",     "BIND_SQL_OR", "BIND_COLUMNS",
      "SOURCE_JDBC", "SOURCE_HTTP", "SOURCE_REDIS", "VALUE"};
  return functions;
}

dm::LocalFeatures get_local_input_features_from_feature_names(
    const std::string& feature_table_name, const Names& feature_names,
    const dm::LocalFeatures& local_features, const TypeOverrides* type_overrides) {
  return dm::LocalFeatures(
      input_replacements(feature_table_name, feature_names, local_features, type_overrides));
}

namespace {

// The rewrite of one ungrouped binder; its record is appended to `ungrouped_rewrites` when
// one is given (only a debugging run keeps the records).
void rewrite_ungrouped_binder(dm::LocalFeatures& lf, const std::string& binder_name,
                              Value* ungrouped_rewrites) {
  dm::Feature* binder = lf.get(binder_name);
  if (binder == nullptr || !literal_only_bind_to_functions().contains(binder->function)) return;
  // The inputs are replaced below: their declared types are compared with the values here,
  // where the binder still binds them.
  if (const BindValuesTypeCheck& check = bind_values_type_check();
      check && binder->function == "BIND_VALUES")
    check(binder_name, *binder, lf);
  const Names targets = bound_feature_names(*binder, lf);
  if (ungrouped_rewrites != nullptr) {
    ungrouped_rewrites->as_list().append(
        Value::dict({{"binder", Value(binder_name)}, {"targets", names_value(targets)}}));
  }
  lf.update(input_replacements(binder_name, targets, lf, nullptr, ReplacedHeld::SHARED));
}

}  // namespace

void apply_ungrouped_binder_rewrite(dm::LocalFeatures& lf, const std::string& binder_name,
                                    Value& ungrouped_rewrites) {
  rewrite_ungrouped_binder(lf, binder_name, &ungrouped_rewrites);
}

std::optional<std::string> external_source_name_from_query(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.ends_with("_VIEW_QUERY")) return std::string(name.substr(0, name.size() - 11));
  if (upper.ends_with("_QUERY")) return std::string(name.substr(0, name.size() - 6));
  return std::nullopt;
}

std::pair<std::string, std::string> format_external_bindings_non_literal_message(
    const std::string& defining_feature_name, const Names& offending_dependencies,
    const dm::LocalFeatures& local_features) {
  const std::string defining = feature_label(defining_feature_name, &local_features);
  std::string joined;
  for (const std::string& label : readable_feature_names(offending_dependencies, &local_features))
    joined += (joined.empty() ? "" : ", ") + label;
  const bool one = offending_dependencies.size() == 1;
  std::string message =
      "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal constants, or "
      "metaprogramming constants (@eval_as_literal, @eval_as_text, CONST); got derived " +
      std::string(one ? "expression" : "expressions") + " " + joined +
      " in a BIND TO clause. Bind to an INPUT feature or a constant instead when defining " +
      defining + ".";
  std::string hint = "Replace BIND TO " + joined +
                     " with BIND TO an INPUT(...) feature that matches the column entity, or use "
                     "a literal / @eval_as_literal constant.";
  return {std::move(message), std::move(hint)};
}

std::pair<std::string, Names> find_offending_external_source_binding(
    const Names& non_literal_dependencies, const Names& batch_feature_names,
    dm::LocalFeatures& local_features) {
  for (const std::string& b : batch_feature_names) {
    const dm::Feature* f = local_features.get(b);
    if (f == nullptr || !is_external_query(f->function)) continue;
    Names offending;
    for (const std::string& d : compute_direct_dependencies(b, local_features, nullptr, false)) {
      if (contains(non_literal_dependencies, d)) offending.push_back(d);
    }
    if (!offending.empty()) return {external_source_name_from_query(b).value_or(b), offending};
  }
  for (const std::string& b : batch_feature_names) {
    if (auto source = external_source_name_from_query(b))
      return {*source, non_literal_dependencies};
  }
  return {non_literal_dependencies.front(), non_literal_dependencies};
}

dm::LocalFeatures& rewrite_features_tables(dm::LocalFeatures& lf, LanguageEnum language) {
  record(
      "rewrite_tables__closure_context", [&] { return closure_context(lf); },
      "Closure tiers for INPUTs and binders at table-rewrite entry");
  record("rewrite_tables__input_features_at_entry", [&] { return structural_inputs(lf); });
  // One walk of the closure takes the members in closure order and keeps the external
  // queries, whose bound inputs bring their binders in after them.
  Names members;
  Names external_queries;
  // The binders of the closure, in its order: the table binders left out of a batch are
  // rewritten one by one below.
  Names closure_binders;
  {
    // What each function makes of its features here, worked out once per function met (a
    // catalogue question for the binders), and answered from the thread's passes before while
    // the catalogue alone defines functions; the listing holds the features asked about, and
    // the walk registers no function.
    const dm::ClosureListing closure = lf.iter_structural_closure();
    model::PassFunctionAnswers<&table_rewrite_role> roles;
    for (const auto& [name, feature] : closure) {
      const TableRewriteRole role = roles(feature->function);
      if (role == QUERY) external_queries.push_back(name);
      if (role == BINDER) closure_binders.push_back(name);
      if (role != OTHER) members.push_back(name);
    }
  }
  const std::uint64_t listed_revision = lf.features_revision();
  const dm::FeatureDependencyList bind_dependencies = compute_bind_dependencies(lf);
  // The queries' dependency lists, one after the other: the batch reads them again (the set
  // does not change before it is built), so they are computed once.
  Names query_dependencies;
  for (const std::string& name : external_queries) {
    const std::size_t from = query_dependencies.size();
    for (std::string& d : compute_direct_dependencies(name, lf, nullptr, false))
      query_dependencies.push_back(std::move(d));
    for (std::size_t i = from; i < query_dependencies.size(); ++i) {
      const std::string& d = query_dependencies[i];
      const dm::Feature* dependency = lf.get(d);
      if (dependency == nullptr || dependency->function != "INPUT") continue;
      const Names* binders = bind_dependencies.find(d);
      if (binders == nullptr) continue;
      for (const std::string& binder : *binders) {
        if (!contains(members, binder)) members.push_back(binder);
      }
    }
  }
  // A binding of rows of its own that nothing reads lies in the closure's unused tier and
  // stays a final node, and its rows still cross the others': where a batch gathers the
  // bindings that are read, it gathers that one too, whose rows it then crosses with theirs
  // (beside the batch, the binding alone made no stage of its own).
  // So does one that a walk reaches only through the added feature of a lookup or EXTEND that
  // binds what it binds through its key (the SQL driver keeps it a final node for its rows).
  if (const dm::ClosureTiers* tiers = lf.get_closure(); tiers != nullptr && members.size() >= 2) {
    const auto gather = [&](const std::string& name) {
      // Outside the structural closure, its inputs were never typed.
      lf.infer_attributes(rewrites::binder_bound_names(*lf.get(name), &lf), false);
      members.push_back(name);
    };
    const auto unread_rows = [&](const std::string& name) {
      return binds_rows_of_its_own(name, lf) && contains(lf.final_nodes(), name) &&
             !contains(members, name);
    };
    for (const std::string& name : tiers->unused)
      if (unread_rows(name)) gather(name);
    const std::set<std::string, std::less<>> through_key = inputs_bound_through_keys_of(lf);
    if (!through_key.empty()) {
      for (const std::string& name : tiers->indirect_deps) {
        if (!unread_rows(name)) continue;
        const dm::Feature& binder = *lf.get(name);
        const Names bound = rewrites::binder_bound_names(binder, &lf);
        if (std::none_of(bound.begin(), bound.end(),
                         [&](const std::string& b) { return tiers->in_structural_closure(b); }) &&
            binds_only_through_keys(
                binder, through_key,
                [&](const std::string& b) { return tiers->in_full_closure(b); }, lf))
          gather(name);
      }
    }
  }
  record("rewrite_tables__grouped_features", [&] {
    Value grouped = Value::dict();
    if (!members.empty()) grouped.as_dict().set(Value(kGroupKey), names_value(members));
    return grouped;
  });
  Names skipped_groups;
  // External sources whose keys are all bound to values (BIND TO 1), in a request that binds
  // no rows, make a table of their own, read beside one row (the source query gives that row).
  const bool lone_valued_source = !members.empty() && members.size() == external_queries.size() &&
                                  closure_binders.empty() &&
                                  keys_bound_to_values_alone(query_dependencies, lf);
  if (members.size() >= 2 || lone_valued_source) {
    build_batch(lf, members, query_dependencies, language);
  } else if (!members.empty()) {
    skipped_groups.push_back(kGroupKey);
  }
  // The closure as it stands now (the batch changed the set, not the closure).
  const dm::ClosureTiers* tiers = lf.get_closure();
  std::set<std::string, std::less<>> ungrouped;
  // Without a batch the set is the one the walk above listed, and its binders are those
  // found there, unless the dependency walks loaded a definition into it since: a changed
  // set is listed again.
  if (!skipped_groups.empty() && lf.features_revision() == listed_revision) {
    ungrouped.insert(closure_binders.begin(), closure_binders.end());
  } else if (!skipped_groups.empty()) {
    FunctionQuestion binders([](std::string_view f) { return is_table_binder_function(f); });
    for (const auto& [name, feature] : lf.iter_structural_closure()) {
      if (binders(feature->function)) ungrouped.insert(name);
    }
  }
  // The INPUTs of the structural closure that have binders, read from the few bound names
  // instead of a walk of every feature (the set of binders is ordered, so the order in
  // which they are found does not matter).
  for (const auto& [name, names] : bind_dependencies) {
    const dm::Feature* feature = lf.get(name);
    if (feature == nullptr || (tiers != nullptr && !tiers->in_structural_closure(name)) ||
        !is_input_function(feature->function))
      continue;
    for (const std::string& binder : names) {
      if (tiers != nullptr && tiers->in_structural_closure(binder)) continue;
      const dm::Feature* f = lf.get(binder);
      if (f == nullptr || !is_table_binder_function(f->function)) continue;
      ungrouped.insert(binder);
    }
  }
  const bool debugging = shared::current_context().debug_mode;
  Value ungrouped_rewrites = debugging ? Value::list() : Value();
  for (const std::string& binder : ungrouped)
    rewrite_ungrouped_binder(lf, binder, debugging ? &ungrouped_rewrites : nullptr);
  record("rewrite_tables__result", [&] {
    return Value::dict({{"skipped_groups", names_value(skipped_groups)},
                        {"ungrouped_rewrites", ungrouped_rewrites},
                        {"surviving_inputs", structural_inputs(lf)}});
  });
  return lf;
}

bool is_external_extraction_function(std::string_view function) {
  return function == "EXTERNAL_SQL_EXTRACT" || function == "EXTERNAL_VIEW_EXTRACT";
}

void raise_external_extraction_without_rows(std::string_view feature_name,
                                            const dm::LocalFeatures& lf) {
  // The compiled copy may have lost the place: the base holds the definition as written.
  Value location = model::feature_location(feature_name, lf);
  if (!location.is_list() || location.as_list().empty()) {
    const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
    if (base && base->contains(feature_name))
      location = model::feature_location(feature_name, *base);
  }
  const std::string label = feature_label(feature_name, &lf);
  throw shared::UserException(
      "EXTERNAL-SOURCE-WITHOUT-BOUND-ROWS",
      "The columns of " + label +
          " are read from its source beside the rows that the FOR clause binds, and this request "
          "binds none (its keys are bound to values alone, as BIND TO 1 is). Bind the key to an "
          "INPUT and bind that INPUT in FOR (id BIND TO K with FOR K := BIND_VALUE(1)) when "
          "defining " +
          label + ".",
      std::move(location),
      Value::dict(
          {{"feature_name", Value(std::string(feature_name))}, {"feature_label", Value(label)}}));
}

void raise_input_not_rewritten(const std::string& feature_name, const dm::LocalFeatures& lf) {
  // An INPUT() written inside a formula (SELECT INPUT(BIGINT) + 1 AS a) has no name, so no FOR
  // binding can reach it: the request is refused at it.
  if (feature_name.starts_with(dm::kUnnamedFeaturePrefix)) {
    const dm::Feature* input = lf.get(feature_name);
    const std::vector<dm::Location> at = dm::feature_name_to_location(feature_name, &lf);
    if (input != nullptr && input->function == "INPUT" && !at.empty()) {
      throw shared::UserException(
          "NOT-VALID-FOR-EVALUATION",
          "An INPUT() written inside a formula has no name, so no FOR binding "
          "can bind it: define it as a feature of its own (WITH k := "
          "INPUT(BIGINT)) and bind that name with FOR.",
          dm::locations_to_value(at));
    }
  }
  const dm::ClosureTiers* tiers = lf.get_closure();
  const dm::FeatureDependencyList bind_dependencies = compute_bind_dependencies(lf);
  Names survivors;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (is_input_function(feature->function)) survivors.push_back(name);
  }
  if (!contains(survivors, feature_name)) survivors.push_back(feature_name);
  Value details = Value::list();
  bool unbound = false;
  bool binder_outside = false;
  for (const std::string& name : survivors) {
    Value binders = Value::list();
    if (const Names* found = bind_dependencies.find(name)) {
      for (const std::string& binder : *found) {
        const bool structural = tiers != nullptr && tiers->in_structural_closure(binder);
        binder_outside |= !structural;
        binders.as_list().append(Value::dict({{"name", Value(binder)},
                                              {"tier", Value(closure_tier(tiers, binder))},
                                              {"in_structural_closure", Value(structural)}}));
      }
    }
    unbound |= binders.as_list().empty();
    details.as_list().append(Value::dict({{"name", Value(name)},
                                          {"tier", Value(closure_tier(tiers, name))},
                                          {"binders", std::move(binders)}}));
  }
  Value causes = Value::list();
  if (unbound) {
    causes.as_list().append(
        Value("an INPUT that no binder of this compilation binds (a FOR binding is missing)"));
  }
  if (binder_outside) {
    causes.as_list().append(
        Value("a binder outside the structural closure (its tier moved to `unused`)"));
  }
  const std::string reference = shared::get_current_reference();
  Value record = Value::dict({{"reference", Value(reference)},
                              {"surviving_inputs", names_value(survivors)},
                              {"surviving_details", std::move(details)},
                              {"likely_causes", std::move(causes)}});
  // What the table rewrite of this compilation recorded, when it ran with debugging on.
  const Value output = shared::get_output_data();
  if (const Value* scope =
          output.is_dict() ? output.as_dict().find(std::string_view(reference)) : nullptr;
      scope != nullptr && scope->is_dict()) {
    for (std::string_view key : {"rewrite_tables__grouped_features", "rewrite_tables__result"}) {
      if (const Value* value = scope->as_dict().find(key)) record.as_dict().set(Value(key), *value);
    }
  }
  shared::add_output_data("input_unrewritten_diagnostic", record, shared::DebugStage::REWRITES,
                          shared::DebugLevel::DEBUG, {.mode = shared::AddOutputMode::OVERWRITE});
  throw shared::ApplicationException(
      "INPUT-NOT-REWRITTEN",
      "The INPUT feature " + feature_name +
          " reached the SQL of this compilation without being bound or rewritten; bind it "
          "with FOR or check that its binder is part of the query.");
}

}  // namespace lumora::translator::rewrites
