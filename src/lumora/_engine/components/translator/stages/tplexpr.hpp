#pragma once
// Template expression helpers: the callables that the SQL templates of the function
// catalogue and of the stage compilers use to write expressions as SQL.
//
// `tplexpr` renders one expression node: an empty node as nothing, a literal as its
// dialect token, an array as ARRAY[...], an identifier either by name (a feature of
// another layer, an explicit node, a TRANSFORM_L input field, a name that is no feature)
// or by expanding its feature's formula through that function's template, rendered with
// the fixed vocabulary of render parameters (tplexpr, try_tplexpr, ne, p, gt, gtf, gto,
// gta, gie, ks, wi, wi_clean, dtn, qluh, identifier, function, signature, local_features,
// is_list, zip, language, LanguageEnum, sql_string, table_name, registry_version,
// registry_version_row_sql). `sql_string(text)` is the text as a string literal of the
// dialect and `table_name(text)` a table reference through the dialect's identifier quoting:
// the two ways a template may write a text it did not get from `tplexpr`.
//
// Each factory binds the context a template cannot supply; the bound objects are shared,
// not copied. A renderer keeps one lookup index of its feature set (the TRANSFORM_L input
// fields by upper-case name, built on first need and again when the set's size changes),
// which the nested renderers over the same set share, so that an identifier costs the
// same however many features the set holds.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "jinja/environment.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// A function's SQL template as a template getter gives it: none, a compiled template,
// template text (compiled here), or a template of the template engine.
using FunctionTemplate =
    std::variant<std::monostate, shared::TemplateCompiled, std::string, jinja::Template>;
using TemplateGetter = std::function<FunctionTemplate(std::string_view function_name)>;

// The getter of the catalogue's templates in one language (see function_template_getter):
// `lookup` gives a function's template, each looked up once for the query that made the
// getter and kept in `found`. Its answer for a name depends on the language, the function
// records and whether availability is checked alone, so what a renderer learns of such a
// template holds for the thread while the functions are the catalogue's alone.
struct CatalogueTemplateGetter {
  shared::LanguageEnum language;
  shared::TemplateCompiled (*lookup)(std::string_view function_name);
  std::shared_ptr<datamodel::OrderedMap<shared::TemplateCompiled>> found;
  FunctionTemplate operator()(std::string_view function_name) const {
    if (const shared::TemplateCompiled* known = found->find(function_name)) return *known;
    return found->set(std::string(function_name), lookup(function_name));
  }
};

// The explicit nodes of a renderer, with a lookup by name that costs the same however
// many there are (a renderer asks it for every identifier it writes).
class ExplicitNodes {
 public:
  explicit ExplicitNodes(std::vector<datamodel::FeatureName> names);
  ExplicitNodes(const ExplicitNodes&) = delete;
  ExplicitNodes& operator=(const ExplicitNodes&) = delete;

  const std::vector<datamodel::FeatureName>& names() const noexcept { return names_; }
  bool contains(std::string_view name) const;
  // The same with the name's hash given (key_hash): the renderer hashes an identifier once
  // for the feature set, these nodes and the layer map.
  bool contains(std::string_view name, std::size_t hash) const;
  static std::size_t key_hash(std::string_view name) noexcept;

 private:
  std::vector<datamodel::FeatureName> names_;
  // The names of a long list, hashed as the feature set and the layer map hash them (empty
  // for a short list, which is searched in place).
  datamodel::OrderedMap<bool> index_;
};

// What `tplexpr_factory` binds.
struct TplexprBinding {
  std::shared_ptr<const datamodel::LocalFeatures> local_features;
  std::optional<shared::LanguageEnum> language;
  // Shared and never changed, so that nested renderers reuse them (null: none given).
  std::shared_ptr<const ExplicitNodes> explicit_nodes;
  // The first layer of each feature, as the layering gives it: a hashed map, which the
  // renderer reads for every identifier it writes.
  std::shared_ptr<const datamodel::OrderedMap<std::int64_t>> layer_for_feature_min;
  TemplateGetter get_function_template_func;
  WrapperFunction identifier_wrapper_factory;
  bool field_identifier_factory = false;
  std::vector<datamodel::FeatureName> features_non_affected;
  // Each field of a row written on DuckDB (ROW_CONSTRUCTOR) whose value is computed in place,
  // not read as a column or written as a literal, is cast to its type, by this renderer and
  // the renderers nested in it, so the rows within a row's fields and an array's elements
  // too. Inside a correlated subquery DuckDB binds a struct twice, and a field whose value is
  // one of its macros (NULLIF, LIST_SUM, ...) has lost its name to the macro's expansion by
  // the second time ("Need named argument for struct pack"); the cast keeps the name.
  bool typed_row_fields = false;
};

// The per-call values of one rendering.
struct TplexprOptions {
  std::int64_t layer = 0;
  bool check_explicit_node = true;
  bool force_display_recursively = false;
  // The node is a constant that the target reads only as written out: every feature it
  // reaches, however deep, is inlined, none shown as a column of a stage.
  bool inline_constant = false;
  std::vector<datamodel::FeatureName> forced_explicit_nodes;
  std::optional<bool> field_identifier;
  WrapperFunction identifier_wrapper;
};

// A bound renderer.
class Tplexpr {
 public:
  explicit Tplexpr(TplexprBinding binding);

  std::string operator()(const datamodel::Expr& node, const TplexprOptions& options = {}) const;
  // The same text appended to `out`.
  void write(const datamodel::Expr& node, const TplexprOptions& options, std::string& out) const;
  // The text of the identifier of the feature `name` appended to `out`, as write() appends it
  // for an identifier expression of that name, without the expression being made.
  void write_feature(std::string_view name, const TplexprOptions& options, std::string& out) const;
  // The renderer as a template callable: tplexpr(node, layer, check_explicit_node,
  // force_display_recursively, forced_explicit_nodes, field_identifier,
  // identifier_wrapper), each after the node also by keyword.
  pycompat::Value to_value() const;
  const TplexprBinding& binding() const noexcept { return *binding_; }
  // This renderer with typed_row_fields set, over the same feature index.
  Tplexpr with_typed_row_fields() const;

  struct FeatureIndex;

 private:
  Tplexpr(TplexprBinding binding, std::shared_ptr<FeatureIndex> index);
  Tplexpr(std::shared_ptr<const TplexprBinding> binding, std::shared_ptr<FeatureIndex> index);
  // write() of `*node`, or, for a null `node`, of the identifier of the feature `name`.
  void write_node_or_name(const datamodel::Expr* node, std::string_view name,
                          const TplexprOptions& options, std::string& out) const;

  std::shared_ptr<const TplexprBinding> binding_;
  std::shared_ptr<FeatureIndex> index_;
};

// The options of a write that its text depends on, beside the node or name written: the
// key under which the renderer's memos of written texts (one template's render, one stage's
// render) keep a text.
struct TplexprWriteKey {
  std::int64_t layer = 0;
  bool check_explicit_node = true;
  bool force_display_recursively = false;
  signed char field_identifier = -1;  // -1: not given
  bool operator==(const TplexprWriteKey&) const = default;
};

// The texts of the features that the function templates of one stage template's render
// expanded through `renderer`'s own binding, kept for the length of the scope (made on the
// stack around the render, see render_stage_template): an aggregate's SUM(NET) and AVG(NET)
// each write NET, and each write would expand NET and everything NET reads again. The text
// of such a write depends on the binding (the feature set, the language, the explicit nodes,
// the layer map, the template getter and the identifier wrapper, which a binding never
// changes), on the name and on the write's options (layer, check_explicit_node,
// force_display_recursively, field_identifier), and on the features the set holds, which
// the render's callables leave as they are but may add to (a dependency walk loads registry
// definitions, which moves the set's features revision). So a write of that binding, by the
// same name, options and features revision, without forced names or a wrapper of its own, is
// answered with the first text. A write that expanded no template (a feature shown by its
// name, as the operand X of each of many features X + i is) depends on no more than one that
// did, and is kept as well, apart, so that such writes leave the room of the expanded ones
// (the costlier to repeat) as it was. A write that expanded TRANSFORM_L (whose typing may
// record warnings) or compiled a nested query (which records its own outputs) is rendered
// again at each write, and debug mode, which records every render, renders each write.
class KeptStageWrites {
 public:
  explicit KeptStageWrites(const Tplexpr& renderer);
  ~KeptStageWrites();
  KeptStageWrites(const KeptStageWrites&) = delete;
  KeptStageWrites& operator=(const KeptStageWrites&) = delete;

  struct Entry {
    std::string name;
    TplexprWriteKey key;
    std::uint64_t features_revision = 0;
    std::string text;
  };
  // At most this many texts of each kind are kept (a stage's templates inline few features).
  static constexpr std::size_t kKept = 16;

  const TplexprBinding* binding;
  // The writes that expanded a template, and those that expanded none.
  std::vector<Entry> entries;
  std::vector<Entry> named;

 private:
  KeptStageWrites* previous_;
};

// The renderer bound to a feature set (shared with the caller, who keeps it alive) and
// the other values; an empty `features_non_affected` becomes a new empty list.
Tplexpr tplexpr_factory(
    const datamodel::LocalFeatures& local_features,
    std::optional<shared::LanguageEnum> language = std::nullopt,
    std::optional<std::vector<datamodel::FeatureName>> explicit_nodes = {},
    std::optional<std::map<datamodel::FeatureName, std::int64_t>> layer_for_feature_min = {},
    TemplateGetter get_function_template_func = {}, WrapperFunction identifier_wrapper_factory = {},
    bool field_identifier_factory = false,
    std::vector<datamodel::FeatureName> features_non_affected = {});
Tplexpr tplexpr_factory(TplexprBinding binding);

// "Some(" + the parameter's SQL + ")" when `ne` holds for it, else "None".
std::string try_tplexpr(const datamodel::Expr& param, const Tplexpr& tplexpr, std::int64_t layer,
                        bool check_explicit_node);

// True unless the node or its type is empty.
bool ne(const datamodel::Expr& node);

// Whether `source` is the template of BIND_SQL that a render writes without the template engine
// outside debug mode (each bound feature from the query's rows), as the engine renders that
// text; any other source renders through the engine.
bool is_bind_sql_template(std::string_view source);

// Whether `source` is the DuckDB template of CAST_PG that a render writes without the template
// engine outside debug mode when its operand is of a plain type (no interval, row or array of
// rows), as the engine renders that text; any other source renders through the engine.
bool is_cast_pg_template(std::string_view source);

// Whether `source` is the template of EXTRACT that a render on DuckDB writes without the
// template engine outside debug mode when it extracts one field or position of an operand of
// a type read without side effects, as the engine renders that text; any other source renders
// through the engine.
bool is_extract_template(std::string_view source);

// Template callables (values the template engine calls).
// p(param_name): the feature's parameter expression.

pycompat::Value p_factory(std::string_view feature_name,
                          std::shared_ptr<const datamodel::LocalFeatures> local_features);
// gie(expr): the element expressions of an array expression or of the array an
// identifier names.
pycompat::Value get_inner_exprs_factory(
    std::shared_ptr<const datamodel::LocalFeatures> local_features);
// gt/gtf/gta (output_format other than "object": the type written for the language, with
// include_parameters) and gto ("object": the type object). A node is a feature name or an
// expression: a name or identifier gives its feature's type, a literal, array or row its
// own; any other node is the user error "TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER".
pycompat::Value get_type_factory(shared::LanguageEnum language, std::string_view output_format,
                                 std::shared_ptr<const datamodel::LocalFeatures> local_features);
// The type of a node (the resolution above): get_type_object, with the template values.
// ks(entity, quantity, quantity_type, selection_type, date_constraint, date): a sample of
// the entity's keys, read from the request's key set of that entity.
pycompat::Value get_bind_keys_query_factory(
    shared::LanguageEnum language, std::shared_ptr<const datamodel::LocalFeatures> local_features);
std::string get_bind_keys_query(const datamodel::Expr& entity, const datamodel::Expr& quantity,
                                const datamodel::Expr& quantity_type,
                                const datamodel::Expr& selection_type,
                                const datamodel::Expr& date_constraint, const datamodel::Expr& date,
                                shared::LanguageEnum language,
                                const datamodel::LocalFeatures& local_features);
// qluh(query, reference): the SQL of a nested compilation of `query`, or, for a None
// query, the SQL that the nested compilation run under `reference` recorded.
pycompat::Value query_lu_helper_factory(shared::LanguageEnum language, shared::SqlEmitter emitter,
                                        bool debug_mode = false);
std::string query_lu_helper(const std::optional<std::string>& query, std::string_view reference,
                            shared::LanguageEnum language, shared::SqlEmitter emitter,
                            bool debug_mode);

// --- services of later layers -----------------------------------------------------------------
// The nested-query entry and its response reader (the orchestrator) and the TRANSFORM_L
// local fields (the array-transform stage). Until they are installed, a template that
// compiles a nested query fails with "NESTED-QUERY-ENTRY-NOT-AVAILABLE" and a TRANSFORM_L
// expansion with "TRANSFORM-L-LOCAL-FIELDS-NOT-AVAILABLE" (application errors).
struct TplexprServices {
  std::function<pycompat::Value(std::string_view query, shared::LanguageEnum language,
                                shared::SqlEmitter emitter, std::string_view debug,
                                std::string_view reference)>
      safe_query_lu_helper;
  std::function<pycompat::Value(const pycompat::Value& response)> get_details_from_response;
  std::function<std::shared_ptr<datamodel::LocalFeatures>(
      std::string_view feature_name, const datamodel::LocalFeatures& local_features)>
      transform_l_local_fields;
};
TplexprServices& tplexpr_services();

}  // namespace lumora::translator
