#pragma once
// Lowering of the language's expressions, types and literals to SQL-tree nodes.
//
// `SqlgContext` is the state of one emitted query; `SqlgBuild` is what a function's tree
// builder receives for one call. `expr_to_sqlglot` lowers one expression: a literal
// through literal lowering, an array into an array node, and a feature identifier either
// as a quoted column (an explicit node, a feature of another layer, a forced name, or a
// name that is no feature) or inlined through its function's tree builder.
//
// Composite types and values are built as nodes; only scalar type texts are read back
// through the dialect's type parser, so each dialect's generator spells types its own way.

#include <cstdint>
#include <forward_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/name_places.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::sqlg {

using datamodel::ExprPtr;
using datamodel::FeatureName;

// The per-query state of expression lowering. Only read while lowering.
// `layer_for_feature_min` is the caller's map, read in place: it must outlive the context
// (null: no feature has a first layer).
struct SqlgContext {
  SqlgContext(const datamodel::LocalFeatures& local_features, shared::LanguageEnum base_language,
              shared::LanguageEnum language, std::vector<FeatureName> explicit_nodes = {},
              const datamodel::OrderedMap<std::int64_t>* layer_for_feature_min = nullptr);
  // The same over the caller's list of explicit nodes, read in place: it must outlive the
  // context (the query's lowering reads the layering's list, which lives for the call).
  SqlgContext(const datamodel::LocalFeatures& local_features, shared::LanguageEnum base_language,
              shared::LanguageEnum language, const std::vector<FeatureName>* explicit_nodes,
              const datamodel::OrderedMap<std::int64_t>* layer_for_feature_min);
  // The index of explicit nodes points into `explicit_nodes`: a copy would point into the
  // original's.
  SqlgContext(const SqlgContext&) = delete;
  SqlgContext& operator=(const SqlgContext&) = delete;

  const datamodel::LocalFeatures& local_features;
  shared::LanguageEnum base_language;
  // The language handed on to the template compilers of related-feature stages.
  shared::LanguageEnum language;

 private:
  std::vector<FeatureName> owned_explicit_nodes_;  // when the context was given its own list

 public:
  // The features that the query plan materialises as stage columns.
  const std::vector<FeatureName>& explicit_nodes;
  // The first layer at which each explicit node is computed.
  const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min;

  bool is_explicit_node(std::string_view name) const;

  // The configurations of the functions that lowered features are defined by, each once found
  // available for the base language and with a tree builder, with whether the function has a
  // word parameter of its own (translator::has_function_word_parameter of the configuration's
  // name, which depends on the name alone). A query's features call a few functions many
  // times over, in turn, so the last eight asked for are kept, by name and by the request's
  // switch that skips the availability test (the registry does not change while one query is
  // lowered, and the base language is the context's own).
  struct CheckedFunctionKey {
    std::string name;
    bool skip_availability;
  };
  struct CheckedFunction {
    datamodel::FunctionConfigPtr config;
    bool word_parameter = false;
  };
  const CheckedFunction* checked_function(std::string_view name, bool skip_availability) const {
    return checked_.find_if([&](const CheckedFunctionKey& kept) {
      return kept.skip_availability == skip_availability &&
             shared::text::same_short_text(kept.name, name);
    });
  }
  void keep_checked_function(std::string_view name, bool skip_availability,
                             CheckedFunction checked) const {
    checked_.keep(CheckedFunctionKey{std::string(name), skip_availability}, std::move(checked));
  }

  // The kept type nodes (shared with the dialect's tables of built types, never put into a
  // tree) of the feature types lowered last, each with its type: the features of a query are
  // mostly of a few types, and the features that inference typed alike hold one type object.
  // A node is handed out as a copy only; the type is held, so its address stays its own for
  // the context's life. A node depends on the type's value and the context's base language,
  // and a composite type's also on the debug suffix switch of its field names, which its key
  // holds and which is read only for a composite type found.
  struct LoweredTypeKey {
    datamodel::TypePtr type;
    bool composite;
    bool field_suffix;
  };
  template <class FieldSuffix>
  const SqlglotNode* lowered_type(const datamodel::TypePtr& type,
                                  const FieldSuffix& field_suffix) const {
    return lowered_types_.find_if([&](const LoweredTypeKey& k) {
      return k.type == type && (!k.composite || k.field_suffix == field_suffix());
    });
  }
  void keep_lowered_type(LoweredTypeKey key, SqlglotNode node) const {
    lowered_types_.keep(std::move(key), std::move(node));
  }

 private:
  mutable translator::LastAnswers<CheckedFunctionKey, CheckedFunction, 8> checked_;
  mutable translator::LastAnswers<LoweredTypeKey, SqlglotNode, 4> lowered_types_;
  void index_explicit_nodes();
  // The explicit nodes by name, each filed as its address in the list (a lookup per
  // lowered identifier, an insert per name).
  NamePlaces<const FeatureName*> explicit_places_;
};

// The options of one dispatch call.
struct LowerOptions {
  std::int64_t layer = 0;
  // Membership in the explicit nodes makes an identifier a column.
  bool check_explicit_node = true;
  // The identifier given (and array elements) is inlined whatever the column tests say.
  bool force_display_recursively = false;
  // Names that always become columns (unless forced to display); null means none.
  const std::vector<FeatureName>* forced_explicit_nodes = nullptr;
};

// The argument of a function's tree builder: one feature whose defining call is lowered.
// The builder's feature name is the caller's text, read in place: it must outlive the
// builder (the dispatch lowers a name that the expression or the stage holds for the call).
class SqlgBuild {
 public:
  SqlgBuild(std::string_view identifier, const SqlgContext& ctx, std::int64_t layer)
      : identifier(identifier), ctx(ctx), layer_(layer) {}
  // With the feature the identifier names, as the dispatch resolved it: its parameters and
  // type are then read from it, not looked up by name again.
  SqlgBuild(std::string_view identifier, const SqlgContext& ctx, std::int64_t layer,
            const datamodel::Feature& feature)
      : identifier(identifier), ctx(ctx), layer_(layer), feature_(&feature) {}

  const std::string_view identifier;
  const SqlgContext& ctx;

  // The expression bound to a parameter of the feature's defining call
  // ("PARAM-NOT-FOUND" for a name the call does not have), valid for the builder's call: the
  // feature's own, or one looked up by name and kept with the builder.
  const ExprPtr& p(std::string_view param_name) const;
  // Dispatch with this call's context and layer; other options as given (defaults: the
  // column tests apply, nothing forced).
  SqlglotNode recurse(const ExprPtr& expr, LowerOptions options) const;
  SqlglotNode recurse(const ExprPtr& expr) const;
  // A constant argument that the target reads only as written out (the type check let only
  // a foldable one through): every feature it reaches is inlined, none read as a column.
  SqlglotNode recurse_constant(const ExprPtr& expr) const;
  // An operand whose value the call gives in the type `target` (this builder's feature type
  // when none is given), lowered and cast to target where it holds more digits before the
  // point than target does (see widened_operand).
  SqlglotNode recurse_operand(const ExprPtr& expr,
                              const datamodel::TypePtr& target = nullptr) const;
  SqlglotNode col(std::string_view name) const;
  // The data type node of a feature's type (this builder's feature when none is given).
  SqlglotNode type_for(std::string_view feature_name = {}) const;
  // The language type of an expression, as the templates see it.
  datamodel::TypePtr gto(const ExprPtr& expr) const;
  std::vector<ExprPtr> inner_exprs(const ExprPtr& expr) const;
  // Whether an optional parameter is present.
  bool ne(const ExprPtr& expr) const;
  // How user messages name this builder's feature.
  std::string defining_feature_label() const;
  // Raises the user error located at the feature's definition, with "feature_name" and
  // "feature_label" in its extensions (the caller's entries replace them).
  [[noreturn]] void raise_user_exception(std::string code, std::string message,
                                         pycompat::Value extensions = {}) const;

 private:
  std::int64_t layer_;
  const datamodel::Feature* feature_ = nullptr;  // null: looked up by name when needed
  // The parameters looked up by name (none when the feature is known and has them all).
  mutable std::forward_list<ExprPtr> looked_up_;
};

// A quoted column reference holding the whole name (dots and case kept), without table.
SqlglotNode col(std::string_view name);
// The identifier expression of a feature name.
ExprPtr identifier_expr(const FeatureName& name);
bool expr_not_empty(const ExprPtr& expr);

// Lowers one expression of the feature model.
SqlglotNode expr_to_sqlglot(const ExprPtr& node, const SqlgContext& ctx, LowerOptions options = {});
// Lowers the identifier of the feature `name`, as `expr_to_sqlglot` of its identifier
// expression does.
SqlglotNode feature_to_sqlglot(const FeatureName& name, const SqlgContext& ctx,
                               LowerOptions options = {});
// The same for a stage column whose first layer the caller has looked up in
// `ctx.layer_for_feature_min` already (`first_layer`: what that lookup gave, null for none),
// with `hash`, the name's hash in the feature maps (OrderedMap::key_hash) that the lookup
// used: the lowering finds the feature with it.
SqlglotNode feature_to_sqlglot(const FeatureName& name, std::size_t hash,
                               const std::int64_t* first_layer, const SqlgContext& ctx,
                               LowerOptions options);

// `node`, the SQL of an operand of type `operand` of a call that gives its operands' values in
// the type `target`, cast to target where the operand holds a DECIMAL with more digits before
// the point than target's (datamodel::holds_more_integer_digits): a database whose common type
// keeps those digits would drop digits after the point that the reported type keeps. Any
// other operand is given back as it is.
SqlglotNode widened_operand(SqlglotNode node, const datamodel::Type& operand,
                            const datamodel::TypePtr& target, shared::LanguageEnum base_language);

// --- types
SqlglotNode type_to_sqlglot(const datamodel::Type& type_obj, shared::LanguageEnum base_language);
// A type written into SQL must name a type of the database: one that holds UNSPECIFIED
// (an empty array literal's element, an untyped NULL) is refused as the user error
// "TYPE-UNSPECIFIED-IN-SQL", one that holds a FEATURE or FIELD reference as
// "TYPE-FEATURE-REFERENCE-IN-SQL".
void raise_if_unspecified_type(const datamodel::Type& type);
// The type's text for `language`, written into SQL by a template, after that refusal.
std::string type_sql_text(const datamodel::Type& type, shared::LanguageEnum language);
// A FEATURE 'n' or FIELD 'n' literal written into SQL as a value (it names a feature or a
// field for the functions that read a name; as a value it would be a column no stage
// holds): the user error "TYPE-FEATURE-REFERENCE-IN-SQL".
[[noreturn]] void raise_reference_literal_in_sql(bool feature, std::string_view name);
// The same refusal for a literal written into SQL as a value whose type is, or holds as an
// array's element or a row's field, a FEATURE or FIELD reference, and "TYPE-VALUE-IN-SQL" for
// one that is or holds a type value (TYPE 'BIGINT'); every other literal passes.
void raise_if_reference_literal(const datamodel::Expr& literal);
// Whether that refusal has more to look at than the literal's own type (read in place): false
// for a literal without a type or of a scalar type other than the two references, which
// holds no other type and passes, as most literals do.
inline bool may_hold_reference(const datamodel::Expr& literal) noexcept {
  const datamodel::TypePtr& type = literal.own_type();
  return type && (type->is_feature() || type->is_field() || type->is_type() || type->is_array() ||
                  datamodel::as_row(*type) != nullptr);
}
SqlglotNode type_for(std::string_view feature_name, const SqlgContext& ctx);
// The data type node of the feature's own type.
SqlglotNode type_for(const datamodel::Feature& feature, const SqlgContext& ctx);
// A ROW field name as an identifier: lower case; on DuckDB with the debug suffix when on
// and always quoted, on DataFusion always quoted, elsewhere quoted only when needed.
SqlglotNode row_field_identifier(std::string_view name, shared::LanguageEnum base_language);
// One scalar type text as a data type node of the dialect.
SqlglotNode dialect_data_type(shared::LanguageEnum base_language, std::string_view type_sql);
// The lower-case tree dialect name of a language (the translator utility).
using translator::dialect_name;

// --- literals
SqlglotNode literal_to_exp(const ExprPtr& node, shared::LanguageEnum base_language);
SqlglotNode interval_literal_to_exp(const datamodel::Expr& node,
                                    shared::LanguageEnum base_language);
// The nine components of an interval literal (missing trailing ones 0).
std::array<double, 9> interval_components(const datamodel::Expr& node);

}  // namespace lumora::sqlg
