#include "lumora/_engine/components/translator/stages/tplexpr.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/array_zip.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/stages/templates/written_template.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/definitions.hpp"
#include "lumora/_engine/shared/thread_scope.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/params.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/query_mode.hpp"
#include "lumora/_engine/shared/type_names.hpp"
#include "jinja/call_values.hpp"
#include "lumora/_engine/shared/server_lifecycle.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/version.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator {

using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using pycompat::Args;
using pycompat::KwArgs;
using pycompat::Value;
using shared::ApplicationException;
using shared::LanguageEnum;
using shared::UserException;

namespace {

using FeaturesPtr = std::shared_ptr<const LocalFeatures>;

// A feature set the caller keeps alive, held without ownership.
FeaturesPtr borrowed(const LocalFeatures& local_features) {
  return FeaturesPtr(&local_features, [](const LocalFeatures*) {});
}

// A FEATURE 'n' or FIELD 'n' literal in the template of a call is a value of the call,
// except at the positions that its function declares FEATURE, FIELD or an array of them in
// every signature (INDEX_UNIQUE's key field, written after the element as its field) or,
// without signatures, as its field lists (see declared_name_literals). The
// stage templates write a FIELD literal as the column of an unnested field, which their
// stage holds, so the check covers the render of a call alone, over its own feature set (a
// query compiled inside a call's render has a set of its own).
struct CallLiterals {
  const LocalFeatures* features = nullptr;
  std::vector<const Expr*> names;
  // The feature whose parameters p() reads in this render, stored in `p_features` under
  // `p_name`; null where the call's p() is a callable of its own (see Tplexpr::operator()).
  const datamodel::Feature* p_feature = nullptr;
  std::string_view p_name;
  const LocalFeatures* p_features = nullptr;
};
thread_local CallLiterals* t_call_literals = nullptr;

// The texts that the renderer callable of one function template's render gave, by node and
// options, for the length of that render: a template such as a comparison's writes each
// operand several times, and each write would render the operand's own template again.
// Within one render the answer for a node cannot change (the feature set, the call being
// rendered and the renderer's binding stay as they are), so the first text is given again.
// Only identifiers written through the callable of the render's own binding are answered
// here, the first few of a render (a template names few operands); debug mode, which records
// every render, renders each write.
struct RenderedTexts {
  const TplexprBinding* binding = nullptr;
  // The renderer whose callable the render was given (null: none given). It lives on the
  // stack of the render, so a call of that callable made inside the render uses it as it is.
  const Tplexpr* renderer = nullptr;
  struct Entry {
    const Expr* node = nullptr;
    ExprPtr held;  // the node, kept alive for the render
    TplexprWriteKey key;
    std::string text;
  };
  // Most renders keep one or two; at most kKept.
  static constexpr std::size_t kKept = 4;
  jinja::CallValues<Entry, kKept> entries;
};
thread_local RenderedTexts* t_rendered_texts = nullptr;
// Makes the texts of one render this thread's for the scope's life; the enclosing render's
// come back after it.
class RenderedTextsScope {
 public:
  explicit RenderedTextsScope(RenderedTexts& texts)
      : previous_(std::exchange(t_rendered_texts, &texts)) {}
  ~RenderedTextsScope() { t_rendered_texts = previous_; }
  RenderedTextsScope(const RenderedTextsScope&) = delete;
  RenderedTextsScope& operator=(const RenderedTextsScope&) = delete;

 private:
  RenderedTexts* previous_;
};

// Whether a weak and a shared reference own the same object: their control blocks are one,
// compared without touching the counts.
template <class T, class U>
bool same_owner(const std::weak_ptr<T>& weak, const std::shared_ptr<U>& shared) noexcept {
  return !weak.owner_before(shared) && !shared.owner_before(weak);
}

// The TRANSFORM_L expansions of this thread so far: an expansion infers its fields' types,
// which may record warnings, so a write that expanded one is rendered again at each write.
thread_local std::uint64_t t_transform_l_expansions = 0;
// The nested queries this thread compiled or read from templates so far (qluh): a write that
// made one is kept by no stage (see KeptStageWrites).
thread_local std::uint64_t t_nested_queries = 0;
// The writes of this thread so far that expanded a feature through its template: a write by
// name alone costs less than finding it among the kept ones, so only the others are kept.
thread_local std::uint64_t t_expanded_writes = 0;
// The texts kept for the stage template being rendered (see KeptStageWrites), else null.
thread_local KeptStageWrites* t_stage_writes = nullptr;

bool is_name_type(shared::DataTypeEnum t) {
  using D = shared::DataTypeEnum;
  return t == D::FEATURE || t == D::FIELD || t == D::ARRAYFEATURE || t == D::ARRAYFIELD;
}

// The positions of `config` that hold names or what the call resolves while it compiles (a
// CAST's target type, NULL's type), in the order of its positions: a literal there is written
// as a name or a type, never as a value. They depend on the record alone, so a renderer works
// them out once for each function it renders.
std::vector<std::string> declared_name_positions(const datamodel::FunctionConfig& config) {
  std::vector<std::string> out;
  if (!config.positions) return out;
  const std::vector<std::string>& positions = *config.positions;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // A function typed by its type rule declares no signature: its field lists (EXTRACT's
    // fields and as_fields) are the positions that hold names.
    const bool declared =
        config.compile_time_position(i) ||
        (config.signatures.empty() ? positions[i] == "fields" || positions[i] == "as_fields"
                                   : std::all_of(config.signatures.begin(), config.signatures.end(),
                                                 [i](const auto& entry) {
                                                   return i < entry.first.size() &&
                                                          is_name_type(entry.first[i]);
                                                 }));
    if (declared) out.push_back(positions[i]);
  }
  return out;
}

// The arguments of the call at its name positions, and their elements.
std::vector<const Expr*> declared_name_literals(const std::vector<std::string>& positions,
                                                const datamodel::Feature& feature) {
  std::vector<const Expr*> out;
  for (const std::string& position : positions) {
    const ExprPtr argument = feature.param(position);
    if (!argument) continue;
    out.push_back(argument.get());
    for (const ExprPtr& element : argument->get_inner_exprs()) out.push_back(element.get());
  }
  return out;
}

// Whether the literal is written as a value of the call being rendered over `features`.
bool is_call_value_literal(const Expr& node, const LocalFeatures& features) {
  return t_call_literals != nullptr && t_call_literals->features == &features &&
         std::find(t_call_literals->names.begin(), t_call_literals->names.end(), &node) ==
             t_call_literals->names.end();
}

// Refuses a literal written as a value of the call being rendered that names a feature or a
// field or is a type (see sqlg::raise_if_reference_literal); a type is refused at the place
// of that call.
void refuse_value_literal(const Expr& node) {
  try {
    sqlg::raise_if_reference_literal(node);
  } catch (UserException& error) {
    locate_type_value_refusal(error, t_call_literals->p_name, t_call_literals->p_features);
    throw;
  }
}

// The node's kind for messages: its kind value, else its class name.
std::string kind_of(const Expr& node) { return std::string(shared::enum_value(node.kind())); }

// `texts[from, to)` joined by `op`, halved at each level, a joined half in brackets: each
// text is written once and the nesting is the logarithm of the count (a flat chain nests as
// deep as it is long in the database's parse).
void join_in_halves(const std::vector<std::string>& texts, std::size_t from, std::size_t to,
                    std::string_view op, std::string& out) {
  if (to - from == 1) {
    out += texts[from];
    return;
  }
  const std::size_t middle = from + (to - from) / 2;
  auto half = [&](std::size_t a, std::size_t b) {
    if (b - a > 1) out += '(';
    join_in_halves(texts, a, b, op, out);
    if (b - a > 1) out += ')';
  };
  half(from, middle);
  out += ' ';
  out += op;
  out += ' ';
  half(middle, to);
}

// The expression a template passed, or the renderer's own refusals.
const Expr& node_argument(const Value& v) {
  if (v.is_list() || v.is_tuple()) {
    throw ApplicationException("TPLEXPR-SHOULD-NOT-BE-A-LIST",
                               "node=" + v.repr() + " should not be a list!");
  }
  const ExprPtr* e = expr_in_value(v);
  if (e == nullptr) {
    throw ApplicationException("TPLEXPR-MUST-BE-AN-EXPR",
                               "node=" + v.repr() + " must be a Expr! Not type(node)=<class '" +
                                   std::string(v.type_name()) + "'>");
  }
  return **e;
}

// A template's identifier wrapper (a callable value), as a C++ wrapper.
WrapperFunction wrapper_of(const Value& v) {
  if (v.is_none() || !v.is_callable()) return {};
  return [v](std::string_view name) {
    const Value arg(name);
    return pycompat::call(v, Args(&arg, 1)).str();
  };
}

std::vector<FeatureName> names_of(const Value& v) {
  std::vector<FeatureName> out;
  if (v.is_list() || v.is_tuple()) {
    for (const Value& item : v.items())
      out.push_back(item.is_str() ? std::string(item.as_str()) : item.str());
  }
  return out;
}

}  // namespace

namespace {

// The names of a function template's render values, in the order of their positions, which
// is the order in which debug mode's trace records them: the values of one call (tplexpr,
// try_tplexpr, p, identifier, function, signature, join_halves, tree_sql,
// trino_interval_steps, widens_first_operand) among those that depend only on the language, the
// emitter and the feature sets. Each render is given its values by these positions, which a
// template resolves its names to once.
enum FunctionValue : std::uint8_t {
  kTplexpr,
  kTryTplexpr,
  kNe,
  kP,
  kGt,
  kGtf,
  kGto,
  kGta,
  kGie,
  kKs,
  kWi,
  kWiClean,
  kDtn,
  kQluh,
  kIdentifier,
  kFunction,
  kSignature,
  kLocalFeatures,
  kIsList,
  kZip,
  kJoinHalves,
  kLanguage,
  kLanguageEnum,
  kNestedNullGuard,
  kSqlString,
  kTableName,
  kTreeSql,
  kTrinoIntervalSteps,
  kCommentText,
  kRegistryVersion,
  kRegistryVersionRowSql,
  kTrinoDateFormat,
  kDatafusionDateFormat,
  kWidensFirstOperand,
  kFunctionValueCount
};
const jinja::NameQuery& function_value_names() {
  static const jinja::NameQuery names{"tplexpr",
                                      "try_tplexpr",
                                      "ne",
                                      "p",
                                      "gt",
                                      "gtf",
                                      "gto",
                                      "gta",
                                      "gie",
                                      "ks",
                                      "wi",
                                      "wi_clean",
                                      "dtn",
                                      "qluh",
                                      "identifier",
                                      "function",
                                      "signature",
                                      "local_features",
                                      "is_list",
                                      "zip",
                                      "join_halves",
                                      "language",
                                      "LanguageEnum",
                                      "nested_null_guard",
                                      "sql_string",
                                      "table_name",
                                      "tree_sql",
                                      "trino_interval_steps",
                                      "comment_text",
                                      "registry_version",
                                      "registry_version_row_sql",
                                      "trino_date_format",
                                      "datafusion_date_format",
                                      "widens_first_operand"};
  return names;
}
using FunctionValues = std::array<Value, kFunctionValueCount>;
// The values of one call: tplexpr, try_tplexpr, p, identifier, function, signature,
// join_halves, tree_sql, trino_interval_steps and widens_first_operand.
constexpr std::size_t kCallValueCount = 10;
constexpr std::uint64_t kEveryFunctionValue = (std::uint64_t{1} << kFunctionValueCount) - 1;

// What a flat template's expression stands for: a constant, a value of the render by its
// position, a global of the engine (by its number among the template's globals), a call of
// one of these with arguments of these kinds, a method of one of these, an `and`, `or`, `not`
// or `+` of these (see jinja::Template::FlatExpr), or the text of tplexpr(p('<param>')).
struct FlatValue {
  enum class Kind : std::uint8_t {
    Const,
    Position,
    Global,
    Call,
    Method,
    And,
    Or,
    Not,
    Add,
    Param
  };
  Kind kind = Kind::Const;
  Value constant;
  FunctionValue position = kTplexpr;
  std::size_t global = 0;
  std::string method;  // a Method's method, a Param's parameter
  // A call's callee and its arguments; a method's object; the operands of the others.
  std::vector<FlatValue> parts;
};

// One statement of a flat template on `line`: a text, the print of tplexpr(p('<param>'))
// (the render's own renderer writing the parameter), the print of a value, or an if of
// tested branches and an other body.
struct FlatStep {
  enum class Kind : std::uint8_t { Text, Param, Print, If };
  Kind kind = Kind::Text;
  std::string text;  // the text, or the parameter's name
  FlatValue value;
  int line = 0;
  std::vector<std::pair<FlatValue, std::vector<FlatStep>>> branches;
  std::vector<FlatStep> otherwise;
  // A print of get_data_type_string(gt(identifier), language), which a render may write
  // itself (see write_data_type_text).
  bool data_type_text = false;
};

// The statements of a flat template and what they read: the globals by name (each found
// again at every render, as the engine finds them) and whether a value of the base.
struct FlatSteps {
  std::vector<FlatStep> steps;
  std::vector<jinja::Template::FlatExpr> globals;
  bool reads_base = false;
  // The template the steps were read from, and each global's number among its names
  // (jinja::Template::name_number): a render of that same template reads its globals from
  // the template's slots of the current globals by these numbers, which finds what
  // Template::global finds by name; set only when every global has a number.
  const jinja::Template* numbered_by = nullptr;
  std::vector<std::size_t> global_numbers;
};

// The steps of a flat template's statements, where every name is a value of the render that
// flat_value can give or a global, and tplexpr is called as tplexpr(p('<param>')) alone;
// none otherwise.
std::optional<FlatSteps> flat_steps(const std::vector<jinja::Template::FlatPiece>& pieces);

// What the renderers over one feature set need of one function's template, the same at each
// of its renders: the template the binding's getter gives for the function, the kind of that
// template, which of the function values its source names and the function's name positions
// (see declared_name_positions; none for a function that the registry lacks). The getter
// gives one template for a name for as long as the renderers over a set live (the query's
// getter keeps each answer for the query, and the catalogue does not change meanwhile), and
// the renderers that share a set's index share its getter (see Tplexpr::write).
struct FunctionFacts {
  std::string function;
  std::vector<std::string> name_positions;
  FunctionTemplate found;
  // A template given as text, compiled once.
  std::optional<shared::TemplateCompiled> from_text;
  // The compiled template to render (in `found` or `from_text`), else the engine's.
  const shared::TemplateCompiled* compiled = nullptr;
  const jinja::Template* engine = nullptr;
  // A compiled template given by the getter that stands for a dialect without a template
  // (registry::is_placeholder_template), or for a function that a stage compiles ("[***").
  bool placeholder = false;
  bool stage_marker = false;
  // A source constructor whose display is a record of the source, not SQL that reads it
  // (model::displays_as_source_record).
  bool source_record = false;
  // The template whose names tell what the render reads: null for a source that does not
  // compile, whose render reads everything (and reports the error).
  const jinja::Template* reader = nullptr;
  // The function values the reader names (reader->may_read_of(function_value_names())).
  std::uint64_t read = 0;
  // The steps of a compiled template whose body is flat (jinja::Template::flat_pieces: the
  // usual template of an operator or a call of a few arguments), which a render writes
  // without the template engine (see Tplexpr::write); none for any other.
  std::optional<FlatSteps> flat;
  // A compiled template whose source is kBindSqlTemplate, which a render writes without the
  // template engine (see Tplexpr::write).
  bool bind_sql = false;
  // A compiled template whose source is kCastPgDuckdbTemplate, which a render writes without
  // the template engine when the operand's type is read without side effects and is the plain
  // cast's (see Tplexpr::write).
  bool cast_pg = false;
  // A compiled template whose source is kExtractTemplate, which a render on DuckDB writes
  // without the template engine when it extracts one field or position of an operand whose
  // type is read without side effects (see Tplexpr::write).
  bool extract = false;
};

}  // namespace

// --- the renderer ---------------------------------------------------------------------------

// The TRANSFORM_L input fields of one feature set by upper-case name (the first in the
// set's order for each), built on first need and again when the set has stored, replaced or
// dropped a feature since (its features revision moved).
struct Tplexpr::FeatureIndex {
  // True when the set holds no TRANSFORM_L input field: the usual answer, read without
  // taking the lock once the index is built for the set's revision. A set makes its fields
  // as new features (the array-transform stages), never by editing a feature in place.
  bool holds_no_field(const LocalFeatures& lf) {
    if (empty_for_revision.load(std::memory_order_acquire) == lf.features_revision()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    build(lf);
    return by_upper.empty();
  }

  std::optional<FeatureName> input_field(const std::string& upper, const LocalFeatures& lf) {
    std::lock_guard<std::mutex> lock(mutex);
    build(lf);
    // A set without fields (the usual one) has nothing to find.
    if (by_upper.empty()) return std::nullopt;
    const auto it = by_upper.find(upper);
    if (it == by_upper.end()) return std::nullopt;
    // A feature whose function changed in place since the index was built is no field.
    const datamodel::Feature* f = lf.get(it->second);
    if (f == nullptr || f->function != "INPUT_TRANSFORM_L") return std::nullopt;
    return it->second;
  }

  // Builds the index for the set's revision unless it is built for it (under the lock).
  void build(const LocalFeatures& lf) {
    if (built && indexed_revision == lf.features_revision()) return;
    by_upper.clear();
    for (const auto& [n, f] : lf.iter_all()) {
      if (f && f->function == "INPUT_TRANSFORM_L") by_upper.emplace(pycompat::upper(n), n);
    }
    indexed_revision = lf.features_revision();
    built = true;
    empty_for_revision.store(by_upper.empty() ? indexed_revision : kNoRevision,
                             std::memory_order_release);
  }

  // What the renderers over this set need of `function`'s template, worked out at its first
  // render (see FunctionFacts); null when the getter finds no template. A look-up that
  // fails or finds none is not kept, so it fails the same way at every call.
  const FunctionFacts* function_facts(const std::string& function, const TemplateGetter& getter);

  // The values of a function template's render over this set that do not depend on the
  // call (see make_base_values), for each language and emitter: those at the positions of
  // `wanted` are made on first need (the others may hold None).
  const FunctionValues& base_values_locked(LanguageEnum language, shared::SqlEmitter emitter,
                                           const FeaturesPtr& features, std::uint64_t wanted);

  // The renderer of `binding` over this set as a template callable (see Tplexpr::to_value),
  // made once for each binding: a function template's render names it at every call, and
  // the renderer it calls is the one it is given in nearly every call.
  Value callable(const std::shared_ptr<const TplexprBinding>& binding,
                 const std::shared_ptr<FeatureIndex>& self);
  Value callable_locked(const std::shared_ptr<const TplexprBinding>& binding,
                        const std::shared_ptr<FeatureIndex>& self);

  // What one function template's render reads here, under one lock: the base over
  // `features` (when given) and the callable of `binding` (when given; None otherwise).
  struct RenderReads {
    const FunctionValues* base = nullptr;
    Value callable;
  };
  RenderReads render_reads(LanguageEnum language, shared::SqlEmitter emitter,
                           const FeaturesPtr* features, std::uint64_t wanted,
                           const std::shared_ptr<const TplexprBinding>* binding,
                           const std::shared_ptr<FeatureIndex>& self) {
    std::lock_guard<std::mutex> lock(mutex);
    RenderReads out;
    if (features != nullptr) out.base = &base_values_locked(language, emitter, *features, wanted);
    if (binding != nullptr) out.callable = callable_locked(*binding, self);
    return out;
  }

  std::mutex mutex;
  bool built = false;
  std::uint64_t indexed_revision = 0;
  // indexed_revision when the index was built without fields, else kNoRevision (a revision
  // no set has).
  static constexpr std::uint64_t kNoRevision = 0;
  std::atomic<std::uint64_t> empty_for_revision{kNoRevision};
  std::unordered_map<std::string, FeatureName> by_upper;
  struct Base {
    LanguageEnum language;
    shared::SqlEmitter emitter;
    FunctionValues values;
    std::uint64_t made;  // the positions of `values` made so far
  };
  // A deque, so that the values handed out stay where they are as bases are added.
  std::deque<Base> bases;
  // Held by pointer, so that the facts handed out stay where they are as functions are
  // added; those of a catalogue template are shared with the thread's (see kept_facts).
  std::vector<std::shared_ptr<const FunctionFacts>> functions;
  // The first of `functions`, for readers that take no lock: `published_count` of them are
  // set, each before the count that covers it.
  static constexpr std::size_t kPublishedFacts = 16;
  std::array<std::atomic<const FunctionFacts*>, kPublishedFacts> published{};
  std::atomic<std::size_t> published_count{0};
  // The callable holds its renderer weakly (the index holds the callable); `binding` tells
  // one binding from another, `alive` that the address is still that binding's.
  struct Callable {
    const TplexprBinding* binding;
    std::weak_ptr<const TplexprBinding> alive;
    Value fn;
  };
  std::vector<Callable> callables;
};

// The fallback of LocalFeatures::get that marks a name the set lacks, apart from an entry
// that holds no feature.
static datamodel::Feature g_absent_feature;
static datamodel::Feature* absent_feature() noexcept { return &g_absent_feature; }

// "TRANSFORM_L" input fields: the first written form (as is, upper, lower) that names an
// INPUT_TRANSFORM_L feature, else the first such feature whose name matches ignoring case.
// `held` is what the set holds under `name` itself (lf.get(name, absent_feature())), which
// the caller looked up once for this and for its own reading of the feature.
static std::optional<FeatureName> transform_l_input_field(std::string_view name,
                                                          const datamodel::Feature* held,
                                                          const LocalFeatures& lf,
                                                          Tplexpr::FeatureIndex& index) {
  auto is_field_held = [&lf](std::string_view form, const datamodel::Feature* f) {
    if (f == absent_feature()) return false;
    if (f != nullptr) return pycompat::same_text(f->function, "INPUT_TRANSFORM_L");
    // An entry that holds no feature is read as any other reader reads it.
    return model::get_feature_function(form, lf) == "INPUT_TRANSFORM_L";
  };
  auto is_field = [&](std::string_view form) {
    return is_field_held(form, lf.get(form, absent_feature()));
  };
  // A form equal to one tried before is not tried again.
  if (is_field_held(name, held)) return FeatureName(name);
  // A set without fields (the usual one) has no other form to try.
  if (index.holds_no_field(lf)) return std::nullopt;
  // An ASCII name without a small letter is its own upper-case form, and one without a
  // capital its own lower-case form: neither is made. The case forms of an ASCII name are
  // its ASCII case forms, made here without the Unicode tables.
  const bool ascii = pycompat::isascii(name);
  bool has_small = false;
  bool has_capital = false;
  if (ascii) {
    for (const char c : name) {
      has_small = has_small || (c >= 'a' && c <= 'z');
      has_capital = has_capital || (c >= 'A' && c <= 'Z');
    }
  }
  const bool own_upper = ascii && !has_small;
  std::string upper = ascii ? std::string(name) : pycompat::upper(name);
  if (ascii && !own_upper) {
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!own_upper && upper != name && is_field(upper)) return upper;
  const bool own_lower = ascii && !has_capital;
  if (!own_lower) {
    std::string lower = ascii ? std::string(name) : pycompat::lower(name);
    if (ascii) {
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower != name && lower != upper && is_field(lower)) return lower;
  }
  return index.input_field(upper, lf);
}

namespace {

// The helpers and constants of a function template's base that depend on the language and
// the emitter alone. They capture nothing of a request and are never changed, so they are
// made once per process for each pair, as the templates are compiled once, and every base
// holds the same objects.
struct LanguageHelpers {
  Value ne, wi, wi_clean, dtn, qluh, is_list, zip, language, nested_null_guard, sql_string,
      table_name, comment_text, registry_version, registry_version_row_sql, trino_date_format,
      datafusion_date_format;
};

LanguageHelpers make_language_helpers(LanguageEnum language, shared::SqlEmitter emitter) {
  auto writer_value = [](IdentifierWriter writer, const char* name) {
    return Value::function(name, [writer](Args args, KwArgs kwargs) {
      const Value* wrapper = pycompat::find_kwarg(kwargs, "wrapper_function");
      const WrapperFunction fn = wrapper ? wrapper_of(*wrapper) : WrapperFunction{};
      if (args.size() >= 2) return Value(writer(args[0].str(), args[1].str(), fn));
      return Value(writer(args.empty() ? std::string() : args[0].str(), fn));
    });
  };
  LanguageHelpers h;
  h.ne = Value::function(
      "ne", [](Args args, KwArgs) { return Value(!args.empty() && ne(node_argument(args[0]))); });
  h.wi = writer_value(wi_sql_factory(language), "wi");
  h.wi_clean = writer_value(wi_sql_clean_factory(language), "wi_clean");
  h.dtn = Value::function("dtn", [](Args args, KwArgs) {
    return Value(shared::duckdb_row_type_field_name(args.empty() ? "" : args[0].str()));
  });
  h.qluh = query_lu_helper_factory(language, emitter, false);
  h.is_list = Value::function(
      "is_list", [](Args args, KwArgs) { return Value(!args.empty() && args[0].is_list()); });
  h.zip = jinja::python_builtin("zip");
  h.language = Value(shared::enum_value(language));
  h.nested_null_guard = functions::nested_null_guard_function(language);
  h.sql_string = Value::function("sql_string", [language](Args args, KwArgs) {
    const std::string text = args.empty() ? std::string() : args[0].str();
    std::string literal(1, '\'');
    literal += sql_literal_string(text, language);
    literal += '\'';
    return Value(std::move(literal));
  });
  h.table_name = table_name_factory(language);
  // A DuckDB date format in Trino's spelling: trino_date_format(text) respells a literal's
  // value (which holds its quotes doubled, as the request wrote them; the respelling is quoted
  // again by sql_string), trino_date_format(sql, at_run_time=True) writes the SQL that
  // respells at run time the format that `sql` reads, as the tree road does.
  h.trino_date_format = Value::function("trino_date_format", [language](Args args, KwArgs kwargs) {
    const std::string text = args.empty() ? std::string() : args[0].str();
    const Value* at_run_time = pycompat::find_kwarg(kwargs, "at_run_time");
    if (at_run_time == nullptr || !at_run_time->truthy())
      return Value(sqltext::trino_date_format(shared::text::undouble_single_quotes(text)).text);
    const auto quoted = [language](std::string_view value) {
      return "'" + sql_literal_string(value, language) + "'";
    };
    std::string out = "regexp_replace(" + text + ", " + quoted("%(-?[\\s\\S])") +
                      ", _lu_f -> CASE element_at(_lu_f, 1)";
    for (const sqltext::TrinoDatePlaceholder& p : sqltext::trino_date_placeholders())
      out += " WHEN " + quoted(p.duckdb) + " THEN " + quoted(p.trino);
    out += " ELSE " + quoted("%D") + " END)";
    return Value(std::move(out));
  });
  // A DuckDB date format in the spelling of DataFusion's to_char: datafusion_date_format(text),
  // of a literal's value as trino_date_format reads one.
  h.datafusion_date_format = Value::function("datafusion_date_format", [](Args args, KwArgs) {
    return Value(sqltext::datafusion_date_format(
        shared::text::undouble_single_quotes(args.empty() ? std::string() : args[0].str())));
  });
  // Request text inside an SQL comment of a template: on one line, no comment marker.
  h.comment_text = Value::function("comment_text", [](Args args, KwArgs) {
    return Value(
        sqltext::one_line(sqltext::comment_text(args.empty() ? std::string() : args[0].str())));
  });
  h.registry_version = Value(lumora::version());
  h.registry_version_row_sql = Value::function("registry_version_row_sql", [](Args args, KwArgs) {
    return Value(shared::registry_version_row_sql(args.empty() ? "" : args[0].str()));
  });
  return h;
}

const LanguageHelpers& language_helpers(LanguageEnum language, shared::SqlEmitter emitter) {
  static std::mutex mutex;
  // Entries are never removed, so a reference to one stays valid.
  static std::map<std::pair<LanguageEnum, shared::SqlEmitter>, LanguageHelpers> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = made.find({language, emitter});
  if (it == made.end())
    it = made.emplace(std::pair(language, emitter), make_language_helpers(language, emitter)).first;
  return it->second;
}

}  // namespace

// Sets the values of a function template's render that do not depend on the call, at the
// positions of `wanted` that hold them (the positions of the call's values hold None): a base
// is made for the names its templates write, as they are met.
static void make_base_values(LanguageEnum language, shared::SqlEmitter emitter,
                             const FeaturesPtr& features, const FeaturesPtr& local_features,
                             std::uint64_t wanted, FunctionValues& base) {
  const LanguageHelpers& h = language_helpers(language, emitter);
  auto want = [wanted](FunctionValue value) { return ((wanted >> value) & 1U) != 0; };
  if (want(kNe)) base[kNe] = h.ne;
  if (want(kGt)) base[kGt] = get_type_factory(language, "str", features);
  if (want(kGtf)) base[kGtf] = get_type_factory(LanguageEnum::OMREL, "str", features);
  if (want(kGto)) base[kGto] = get_type_factory(language, "object", features);
  if (want(kGta)) base[kGta] = get_type_factory(LanguageEnum::DATAFUSION_ARROW, "str", features);
  if (want(kGie)) base[kGie] = get_inner_exprs_factory(features);
  if (want(kKs)) base[kKs] = get_bind_keys_query_factory(language, features);
  if (want(kWi)) base[kWi] = h.wi;
  if (want(kWiClean)) base[kWiClean] = h.wi_clean;
  if (want(kDtn)) base[kDtn] = h.dtn;
  if (want(kQluh)) base[kQluh] = h.qluh;
  if (want(kLocalFeatures)) base[kLocalFeatures] = feature_set_value(local_features);
  if (want(kIsList)) base[kIsList] = h.is_list;
  if (want(kZip)) base[kZip] = h.zip;
  if (want(kLanguage)) base[kLanguage] = h.language;
  // A dictionary a template could change: each base has its own.
  if (want(kLanguageEnum)) base[kLanguageEnum] = language_enum_members();
  if (want(kNestedNullGuard)) base[kNestedNullGuard] = h.nested_null_guard;
  if (want(kSqlString)) base[kSqlString] = h.sql_string;
  if (want(kTableName)) base[kTableName] = h.table_name;
  if (want(kCommentText)) base[kCommentText] = h.comment_text;
  if (want(kRegistryVersion)) base[kRegistryVersion] = h.registry_version;
  if (want(kRegistryVersionRowSql)) base[kRegistryVersionRowSql] = h.registry_version_row_sql;
  if (want(kTrinoDateFormat)) base[kTrinoDateFormat] = h.trino_date_format;
  if (want(kDatafusionDateFormat)) base[kDatafusionDateFormat] = h.datafusion_date_format;
}

const FunctionValues& Tplexpr::FeatureIndex::base_values_locked(LanguageEnum language,
                                                                shared::SqlEmitter emitter,
                                                                const FeaturesPtr& features,
                                                                std::uint64_t wanted) {
  auto it = std::find_if(bases.begin(), bases.end(), [&](const Base& base) {
    return base.language == language && base.emitter == emitter;
  });
  if (it == bases.end()) it = bases.insert(bases.end(), Base{language, emitter, {}, 0});
  if (const std::uint64_t missing = wanted & ~it->made; missing != 0) {
    make_base_values(language, emitter, features, features, missing, it->values);
    it->made |= missing;
  }
  return it->values;
}

static std::shared_ptr<const FunctionFacts> work_out_function_facts(const std::string& function,
                                                                    const TemplateGetter& getter);

namespace {

// The facts of the catalogue templates this thread has met, by function name, for one
// language and one setting of the availability check: while the functions a request can name
// are the catalogue's alone, a loaded catalogue is closed and its records never change, and
// a catalogue getter's answer for a name reads nothing else (see CatalogueTemplateGetter), so
// the facts of a name hold for every later request on the thread. A template that fails to be
// found is never kept, so it fails the same way at every call; at most model::kMaxKeptAnswers
// names are kept.
using KeptFacts = datamodel::OrderedMap<std::shared_ptr<const FunctionFacts>>;
KeptFacts& kept_facts(LanguageEnum language, bool availability_skipped) {
  struct Table {
    LanguageEnum language;
    bool availability_skipped;
    KeptFacts facts;
  };
  thread_local std::deque<Table> tables;
  for (Table& t : tables)
    if (t.language == language && t.availability_skipped == availability_skipped) return t.facts;
  return tables.emplace_back(Table{language, availability_skipped, {}}).facts;
}

}  // namespace

const FunctionFacts* Tplexpr::FeatureIndex::function_facts(const std::string& function,
                                                           const TemplateGetter& getter) {
  // The usual answer, one of the first functions stored, is read without the lock.
  const std::size_t count = published_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    const FunctionFacts* known = published[i].load(std::memory_order_relaxed);
    if (known->function == function) return known;
  }
  if (count == kPublishedFacts) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::shared_ptr<const FunctionFacts>& known : functions)
      if (known->function == function) return known.get();
  }
  // A catalogue template's facts, once this thread has worked them out, serve every index.
  std::shared_ptr<const FunctionFacts> made;
  KeptFacts* kept = nullptr;
  if (const auto* catalogue = getter.target<CatalogueTemplateGetter>();
      catalogue != nullptr && model::functions_are_catalogue_alone()) {
    kept = &kept_facts(catalogue->language, shared::get_skip_function_availability());
    if (const std::shared_ptr<const FunctionFacts>* known = kept->find(function)) made = *known;
  }
  if (!made) {
    made = work_out_function_facts(function, getter);
    if (made == nullptr) return nullptr;
    if (kept != nullptr && kept->size() < model::kMaxKeptAnswers) kept->set(function, made);
  }
  std::lock_guard<std::mutex> lock(mutex);
  // Those published when the look-up began were searched above; another render may have
  // stored the function since.
  for (std::size_t i = count < kPublishedFacts ? count : 0; i < functions.size(); ++i)
    if (functions[i]->function == function) return functions[i].get();
  const FunctionFacts* stored = functions.emplace_back(std::move(made)).get();
  // Published once complete: a reader that sees the count sees the facts.
  if (const std::size_t n = published_count.load(std::memory_order_relaxed); n < kPublishedFacts) {
    published[n].store(stored, std::memory_order_relaxed);
    published_count.store(n + 1, std::memory_order_release);
  }
  return stored;
}

static const Value& feature_p_value();

namespace {

// The type that a template's gto() gives `operand` over `features` when it is found without
// side effects: a literal's, an array's or a row's own, or that of a feature the set holds
// under an identifier's text; else null (the engine's gto() then looks it up, or fails).
const datamodel::Type* type_read_in_place(const Expr& operand, const LocalFeatures& features) {
  if (operand.is_identifier()) {
    if (const Value& name = operand.get_value(); name.is_str())
      if (const datamodel::Feature* f = features.get(name.as_str())) return f->feature_type.get();
    return nullptr;
  }
  if (operand.is_literal() || operand.is_array() || operand.is_row())
    return operand.get_type().get();
  return nullptr;
}

// Whether the member `name` of a base's LanguageEnum (a dictionary of texts) is the text of
// its `language`, as the template's `language == LanguageEnum.<name>` compares them; none when
// either is no text or the member is missing.
std::optional<bool> is_language_member(const Value& members, const Value& language,
                                       std::string_view name) {
  if (!members.is_dict() || !language.is_str()) return std::nullopt;
  const Value* member = members.as_dict().find(name);
  if (member == nullptr || !member->is_str()) return std::nullopt;
  return member->as_str() == language.as_str();
}

// At most this many globals are read by a flat template written without the engine.
constexpr std::size_t kFlatGlobals = 4;

// Whether the print is tplexpr(p('<param>')).
bool is_param_print(const jinja::Template::FlatExpr& e) {
  using Kind = jinja::Template::FlatExpr::Kind;
  if (e.kind != Kind::Call || e.name != "tplexpr" || e.args.size() != 1) return false;
  const jinja::Template::FlatExpr& p = e.args.front();
  return p.kind == Kind::Call && p.name == "p" && p.args.size() == 1 &&
         p.args.front().kind == Kind::Const && p.args.front().value.is_str();
}

bool is_own_value(FunctionValue position) {
  return position == kP || position == kIdentifier || position == kFunction ||
         position == kSignature || position == kWidensFirstOperand;
}

// The value `e` stands for, else none: the call values made for each call other than p
// (tplexpr, try_tplexpr, join_halves, tree_sql, trino_interval_steps) are read by the
// engine alone, but for the text of tplexpr(p('<param>')).
std::optional<FlatValue> flat_value_of(const jinja::Template::FlatExpr& e, FlatSteps& steps) {
  using Kind = jinja::Template::FlatExpr::Kind;
  FlatValue out;
  if (e.kind == Kind::Const) {
    out.constant = e.value;
    return out;
  }
  if (e.kind == Kind::Method) {
    std::optional<FlatValue> object = flat_value_of(e.args.front(), steps);
    if (!object) return std::nullopt;
    out.kind = FlatValue::Kind::Method;
    out.method = e.name;
    out.parts.push_back(std::move(*object));
    return out;
  }
  if (is_param_print(e)) {
    out.kind = FlatValue::Kind::Param;
    out.method = e.args.front().args.front().value.as_str();
    return out;
  }
  if (e.kind == Kind::And || e.kind == Kind::Or || e.kind == Kind::Not || e.kind == Kind::Add) {
    out.kind = e.kind == Kind::And   ? FlatValue::Kind::And
               : e.kind == Kind::Or  ? FlatValue::Kind::Or
               : e.kind == Kind::Not ? FlatValue::Kind::Not
                                     : FlatValue::Kind::Add;
    for (const jinja::Template::FlatExpr& operand : e.args) {
      std::optional<FlatValue> part = flat_value_of(operand, steps);
      if (!part) return std::nullopt;
      out.parts.push_back(std::move(*part));
    }
    return out;
  }
  const std::vector<std::string>& names = function_value_names().names();
  const auto at = std::find(names.begin(), names.end(), e.name);
  if (at != names.end()) {
    const auto position = static_cast<FunctionValue>(at - names.begin());
    if (position == kTplexpr || position == kTryTplexpr || position == kJoinHalves ||
        position == kTreeSql || position == kTrinoIntervalSteps)
      return std::nullopt;
    out.kind = FlatValue::Kind::Position;
    out.position = position;
    if (!is_own_value(position)) steps.reads_base = true;
  } else {
    std::size_t i = 0;
    while (i < steps.globals.size() && steps.globals[i].name != e.name) ++i;
    if (i == steps.globals.size()) {
      if (i == kFlatGlobals) return std::nullopt;
      steps.globals.push_back(jinja::Template::FlatExpr{Kind::Name, e.name, e.hash, {}, {}});
    }
    out.kind = FlatValue::Kind::Global;
    out.global = i;
  }
  if (e.kind == Kind::Name) return out;
  // widens_first_operand() is read as the value it gives, which the flat render works out.
  if (out.kind == FlatValue::Kind::Position && out.position == kWidensFirstOperand &&
      e.args.empty())
    return out;
  FlatValue call;
  call.kind = FlatValue::Kind::Call;
  call.parts.push_back(std::move(out));
  for (const jinja::Template::FlatExpr& arg : e.args) {
    std::optional<FlatValue> part = flat_value_of(arg, steps);
    if (!part) return std::nullopt;
    call.parts.push_back(std::move(*part));
  }
  return call;
}

// Whether `v` is get_data_type_string(gt(identifier), language): a call of the global of
// that name with the base's gt() of the identifier and the base's language.
bool is_data_type_text(const FlatValue& v, const FlatSteps& steps) {
  const auto is_position = [](const FlatValue& part, FunctionValue position) {
    return part.kind == FlatValue::Kind::Position && part.position == position;
  };
  if (v.kind != FlatValue::Kind::Call || v.parts.size() != 3) return false;
  const FlatValue& callee = v.parts[0];
  const FlatValue& type = v.parts[1];
  return callee.kind == FlatValue::Kind::Global &&
         steps.globals[callee.global].name == "get_data_type_string" &&
         type.kind == FlatValue::Kind::Call && type.parts.size() == 2 &&
         is_position(type.parts[0], kGt) && is_position(type.parts[1], kIdentifier) &&
         is_position(v.parts[2], kLanguage);
}

std::optional<std::vector<FlatStep>> flat_steps_of(
    const std::vector<jinja::Template::FlatPiece>& pieces, FlatSteps& out) {
  using Kind = jinja::Template::FlatPiece::Kind;
  std::vector<FlatStep> steps;
  for (const jinja::Template::FlatPiece& piece : pieces) {
    FlatStep step;
    step.line = piece.line;
    if (piece.kind == Kind::Text) {
      step.text = piece.text;
    } else if (piece.kind == Kind::Print && is_param_print(piece.expr)) {
      step.kind = FlatStep::Kind::Param;
      step.text = piece.expr.args.front().args.front().value.as_str();
    } else if (piece.kind == Kind::Print) {
      std::optional<FlatValue> value = flat_value_of(piece.expr, out);
      if (!value) return std::nullopt;
      step.kind = FlatStep::Kind::Print;
      step.value = std::move(*value);
      step.data_type_text = is_data_type_text(step.value, out);
    } else {
      step.kind = FlatStep::Kind::If;
      for (const auto& [test, body] : piece.branches) {
        std::optional<FlatValue> value = flat_value_of(test, out);
        std::optional<std::vector<FlatStep>> inner =
            value ? flat_steps_of(body, out) : std::nullopt;
        if (!inner) return std::nullopt;
        step.branches.emplace_back(std::move(*value), std::move(*inner));
      }
      std::optional<std::vector<FlatStep>> otherwise = flat_steps_of(piece.otherwise, out);
      if (!otherwise) return std::nullopt;
      step.otherwise = std::move(*otherwise);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

std::optional<FlatSteps> flat_steps(const std::vector<jinja::Template::FlatPiece>& pieces) {
  FlatSteps out;
  std::optional<std::vector<FlatStep>> steps = flat_steps_of(pieces, out);
  if (!steps) return std::nullopt;
  out.steps = std::move(*steps);
  return out;
}

void write_call(const Tplexpr& self, Args args, KwArgs kwargs, std::string& out);
void write_node_call(const Tplexpr& self, const ExprPtr& held, const TplexprOptions& o,
                     std::string& out);

// tplexpr(`param`) of a render appended to `out`, the call a template makes with the value of
// the parameter alone (see write_call), written without wrapping the parameter in a value: a
// parameter that holds no expression is passed as the None it is to the template's call,
// which refuses it.
void write_param_call(const Tplexpr& self, const ExprPtr& param, std::string& out) {
  if (!param) {
    const Value none;
    write_call(self, Args(&none, 1), {}, out);
    return;
  }
  static const TplexprOptions kCallOptions;
  write_node_call(self, param, kCallOptions, out);
}

// One render of a flat template: what its values are read from (the call's own values, the
// base, the globals found for the render, and for tplexpr(p('<param>')) the render's own
// renderer and the feature being rendered, which the render's set holds under
// `feature_name`) and the line of the statement or of the last call it made, which the
// engine gives an error of the template's values that comes out of a statement.
struct FlatRender {
  const Value& identifier;
  const std::string& function;
  const std::optional<std::string>& signature;
  const FunctionValues* base;
  std::span<const Value* const> globals;
  const jinja::Template& engine;
  const Tplexpr& inner;
  const datamodel::Feature& feature;
  std::string_view feature_name;
  const LocalFeatures& features;
  LanguageEnum language;
  int call_line = 0;
};

// tplexpr(p(`param`)) of the render appended to `out`: the call of the render's own renderer
// with the parameter, p() reading it from the feature as the engine's p() does (see
// feature_p_value).
void write_flat_param(const FlatRender& render, const std::string& param, std::string& out) {
  if (const ExprPtr* found = render.feature.params.find(param)) {
    write_param_call(render.inner, *found, out);
    return;
  }
  write_param_call(render.inner,
                   model::get_feature_param(render.feature_name, param, render.features), out);
}

Value flat_value(const FlatValue& v, FlatRender& render, int line);

// The print of get_data_type_string(gt(identifier), language) (`step`, see is_data_type_text)
// appended to `out` when the global the render found under that name is the function the
// environment installed (shared::data_type_string_function) and the base's language is the
// text of `language`, the render's: gt(identifier) called as the engine calls it, then the
// dialect's spelling of its text, which is what the function gives for a text. False, with
// nothing written, when the global is another value; a type that is no text is given to the
// function, which refuses it.
bool write_data_type_text(const FlatStep& step, FlatRender& render, LanguageEnum language,
                          std::string& out) {
  const Value& function = *render.globals[step.value.parts[0].global];
  if (function.heap() != shared::data_type_string_function().heap()) return false;
  const Value& language_text = (*render.base)[kLanguage];
  if (!language_text.is_str() || language_text.as_str() != shared::enum_value(language))
    return false;
  const Value type = flat_value(step.value.parts[1], render, step.line);
  render.call_line = step.line;
  if (!type.is_str()) {
    const std::array<Value, 2> args{type, language_text};
    append_printed(pycompat::call(function, Args(args.data(), args.size()), {}), out);
    return true;
  }
  out += shared::dialect_type_name(language, type.as_str());
  return true;
}

// The value of an And, Or, Not, Add or Param, apart from flat_value, whose usual kinds (the
// names, constants, calls and methods) keep a frame without these values.
[[gnu::noinline]] Value flat_operation(const FlatValue& v, FlatRender& render, int line) {
  // As the engine: the left operand when its truth decides, else the right one.
  if (v.kind == FlatValue::Kind::And || v.kind == FlatValue::Kind::Or) {
    Value left = flat_value(v.parts.front(), render, line);
    if (left.truthy() == (v.kind == FlatValue::Kind::Or)) return left;
    return flat_value(v.parts.back(), render, line);
  }
  if (v.kind == FlatValue::Kind::Not)
    return Value(!flat_value(v.parts.front(), render, line).truthy());
  if (v.kind == FlatValue::Kind::Add) {
    const Value left = flat_value(v.parts.front(), render, line);
    return jinja::Template::add(left, flat_value(v.parts.back(), render, line));
  }
  render.call_line = line;
  std::string text;
  write_flat_param(render, v.method, text);
  return Value(std::move(text));
}

// The value of `v` in the render, as the engine evaluates the expression it stands for (on
// `line`).
Value flat_value(const FlatValue& v, FlatRender& render, int line) {
  switch (v.kind) {
    case FlatValue::Kind::Const:
      return v.constant;
    case FlatValue::Kind::Global:
      return *render.globals[v.global];
    case FlatValue::Kind::Position:
      if (v.position == kP) return feature_p_value();
      if (v.position == kIdentifier) return render.identifier;
      if (v.position == kFunction) return Value(render.function);
      if (v.position == kSignature) return render.signature ? Value(*render.signature) : Value();
      if (v.position == kWidensFirstOperand)
        return Value(first_operand_widens(render.feature, render.features, render.language));
      return (*render.base)[v.position];
    case FlatValue::Kind::Method: {
      const Value object = flat_value(v.parts.front(), render, line);
      render.call_line = line;
      return render.engine.call_method(object, v.method);
    }
    case FlatValue::Kind::And:
    case FlatValue::Kind::Or:
    case FlatValue::Kind::Not:
    case FlatValue::Kind::Add:
    case FlatValue::Kind::Param:
      return flat_operation(v, render, line);
    case FlatValue::Kind::Call:
      break;
  }
  const Value callee = flat_value(v.parts.front(), render, line);
  jinja::CallValues<Value, 4> args;
  for (std::size_t i = 1; i < v.parts.size(); ++i)
    args.push_back(flat_value(v.parts[i], render, line));
  render.call_line = line;
  return pycompat::call(callee, args.span(), {});
}

}  // namespace

// What the renderers need of `function`'s template as `getter` gives it (see FunctionFacts),
// or null when it gives none.
static std::shared_ptr<const FunctionFacts> work_out_function_facts(const std::string& function,
                                                                    const TemplateGetter& getter) {
  FunctionTemplate found = getter(function);
  if (std::holds_alternative<std::monostate>(found)) return nullptr;
  auto kept = std::make_shared<FunctionFacts>();
  if (const datamodel::FunctionConfig* config = datamodel::find_function_record(function))
    kept->name_positions = declared_name_positions(*config);
  kept->function = function;
  kept->found = std::move(found);
  if (const auto* text = std::get_if<std::string>(&kept->found)) kept->from_text.emplace(*text);
  // The compiled template lives in its shared state; the engine's template is read where
  // it is stored.
  const shared::TemplateCompiled* given = std::get_if<shared::TemplateCompiled>(&kept->found);
  kept->compiled = kept->from_text ? &*kept->from_text : given;
  kept->engine = std::get_if<jinja::Template>(&kept->found);
  if (kept->compiled != nullptr) {
    try {
      kept->reader = &kept->compiled->compiled();
    } catch (const std::exception&) {
      kept->reader = nullptr;
    }
  } else {
    kept->reader = kept->engine;
  }
  kept->read = kept->reader != nullptr ? kept->reader->may_read_of(function_value_names()) : 0;
  kept->placeholder = given != nullptr && registry::is_placeholder_template(*given);
  kept->stage_marker = given != nullptr && given->source().starts_with("[***");
  kept->source_record = model::displays_as_source_record(function);
  if (kept->compiled != nullptr && kept->reader != nullptr)
    if (const auto pieces = kept->reader->flat_pieces()) {
      kept->flat = flat_steps(*pieces);
      if (kept->flat) {
        std::vector<std::size_t> numbers;
        for (const jinja::Template::FlatExpr& global : kept->flat->globals)
          if (const std::ptrdiff_t number = kept->reader->name_number(global.name); number >= 0)
            numbers.push_back(static_cast<std::size_t>(number));
        if (numbers.size() == kept->flat->globals.size()) {
          kept->flat->numbered_by = kept->reader;
          kept->flat->global_numbers = std::move(numbers);
        }
      }
    }
  kept->bind_sql = kept->compiled != nullptr && kept->reader != nullptr &&
                   is_bind_sql_template(kept->compiled->source());
  kept->cast_pg = kept->compiled != nullptr && kept->reader != nullptr &&
                  is_cast_pg_template(kept->compiled->source());
  kept->extract = kept->compiled != nullptr && kept->reader != nullptr &&
                  is_extract_template(kept->compiled->source());
  return kept;
}

Tplexpr::Tplexpr(TplexprBinding binding)
    : Tplexpr(std::move(binding), std::make_shared<FeatureIndex>()) {}

Tplexpr::Tplexpr(TplexprBinding binding, std::shared_ptr<FeatureIndex> index)
    : binding_(std::make_shared<const TplexprBinding>(std::move(binding))),
      index_(std::move(index)) {}

Tplexpr::Tplexpr(std::shared_ptr<const TplexprBinding> binding, std::shared_ptr<FeatureIndex> index)
    : binding_(std::move(binding)), index_(std::move(index)) {}

// Up to this many names a list is searched, which costs less than hashing the name.
constexpr std::size_t kShortNameList = 8;

std::size_t ExplicitNodes::key_hash(std::string_view name) noexcept {
  return datamodel::OrderedMap<std::int64_t>::key_hash(name);
}

ExplicitNodes::ExplicitNodes(std::vector<FeatureName> names) : names_(std::move(names)) {
  if (names_.size() <= kShortNameList) return;
  index_.reserve(names_.size());
  for (const FeatureName& name : names_) index_.insert_if_absent(name, [] { return true; });
}

bool ExplicitNodes::contains(std::string_view name) const {
  if (index_.empty()) return std::find(names_.begin(), names_.end(), name) != names_.end();
  return index_.contains(name);
}

bool ExplicitNodes::contains(std::string_view name, std::size_t hash) const {
  if (index_.empty()) return std::find(names_.begin(), names_.end(), name) != names_.end();
  return index_.find(name, hash) != nullptr;
}

Tplexpr tplexpr_factory(TplexprBinding binding) { return Tplexpr(std::move(binding)); }

Tplexpr tplexpr_factory(const LocalFeatures& local_features, std::optional<LanguageEnum> language,
                        std::optional<std::vector<FeatureName>> explicit_nodes,
                        std::optional<std::map<FeatureName, std::int64_t>> layer_for_feature_min,
                        TemplateGetter get_function_template_func,
                        WrapperFunction identifier_wrapper_factory, bool field_identifier_factory,
                        std::vector<FeatureName> features_non_affected) {
  std::shared_ptr<const datamodel::OrderedMap<std::int64_t>> layers;
  if (layer_for_feature_min) {
    datamodel::OrderedMap<std::int64_t> made;
    made.reserve(layer_for_feature_min->size());
    for (auto& [name, layer] : *layer_for_feature_min) made.set(name, layer);
    layers = std::make_shared<const datamodel::OrderedMap<std::int64_t>>(std::move(made));
  }
  return Tplexpr(TplexprBinding{
      borrowed(local_features), language,
      explicit_nodes ? std::make_shared<const ExplicitNodes>(std::move(*explicit_nodes)) : nullptr,
      std::move(layers), std::move(get_function_template_func),
      std::move(identifier_wrapper_factory), field_identifier_factory,
      std::move(features_non_affected)});
}

// The parameter name p() is called with: a text argument is read in place (its str() would be
// a copy of the same text), any other value is written into `text`.
static std::string_view p_param_name(Args args, std::string& text) {
  if (args.empty())
    throw pycompat::TypeError("p() missing 1 required positional argument: 'param_name'");
  if (args[0].is_str()) return args[0].as_str();
  text = args[0].str();
  return text;
}

// p(param_name) of the feature whose call is being rendered over the renderer's own set (the
// call set for the render's length, see CallLiterals): a parameter the feature lacks is
// refused as p_factory refuses it. The callable captures nothing, so one serves every
// render; a nested render sets its own call and puts this one's back when it ends.
static const Value& feature_p_value() {
  static const Value p = Value::function("p", [](Args args, KwArgs) {
    const CallLiterals* call = t_call_literals;
    if (call == nullptr || call->p_feature == nullptr) {
      throw ApplicationException("TPLEXPR-P-OUTSIDE-RENDER",
                                 "p() was called outside the render of its call.");
    }
    std::string text;
    const std::string_view param_name = p_param_name(args, text);
    if (const ExprPtr* param = call->p_feature->params.find(param_name)) return expr_value(*param);
    return expr_value(model::get_feature_param(call->p_name, param_name, *call->p_features));
  });
  return p;
}

std::string Tplexpr::operator()(const Expr& node, const TplexprOptions& options) const {
  std::string out;
  write(node, options, out);
  return out;
}

namespace {
void write_call(const Tplexpr& self, Args args, KwArgs kwargs, std::string& out);
void write_node_call(const Tplexpr& self, const ExprPtr& held, const TplexprOptions& o,
                     std::string& out);
void write_param_call(const Tplexpr& self, const ExprPtr& param, std::string& out);
Value typed_field_renderer(const Tplexpr& inner);
}  // namespace

void Tplexpr::write(const Expr& node, const TplexprOptions& options, std::string& out) const {
  write_node_or_name(&node, {}, options, out);
}

void Tplexpr::write_feature(std::string_view name, const TplexprOptions& options,
                            std::string& out) const {
  write_node_or_name(nullptr, name, options, out);
}

void Tplexpr::write_node_or_name(const Expr* written, std::string_view name,
                                 const TplexprOptions& options, std::string& out) const {
  const TplexprBinding& b = *binding_;
  const LocalFeatures& lf = *b.local_features;
  // A. Normalisation.
  const bool field_identifier = options.field_identifier.value_or(b.field_identifier_factory);
  const WrapperFunction& identifier_wrapper =
      options.identifier_wrapper ? options.identifier_wrapper : b.identifier_wrapper_factory;
  const std::optional<LanguageEnum> language_opt = b.language ? b.language : lf.get_language();
  if (!language_opt) {
    throw ApplicationException("TPLEXPR-LANGUAGE-REQUIRED",
                               "language must be set on tplexpr_factory or on local_features");
  }
  const LanguageEnum language = *language_opt;
  // Whether a nested renderer bound to these would be bound to what this one is bound to.
  auto shares_binding =
      [&](const FeaturesPtr& features, const std::shared_ptr<const ExplicitNodes>& explicit_nodes,
          const std::shared_ptr<const datamodel::OrderedMap<std::int64_t>>& layers) {
        return features == b.local_features && explicit_nodes == b.explicit_nodes &&
               layers == b.layer_for_feature_min && b.language == language &&
               !options.identifier_wrapper && field_identifier == b.field_identifier_factory;
      };
  auto nested = [&](const FeaturesPtr& features,
                    const std::shared_ptr<const ExplicitNodes>& explicit_nodes,
                    const std::shared_ptr<const datamodel::OrderedMap<std::int64_t>>& layers) {
    // A nested renderer bound to what this one is bound to shares its binding.
    if (shares_binding(features, explicit_nodes, layers)) return Tplexpr(binding_, index_);
    // Over the same set the nested renderer shares this one's index.
    std::shared_ptr<FeatureIndex> index =
        features == b.local_features ? index_ : std::make_shared<FeatureIndex>();
    return Tplexpr(TplexprBinding{features, language, explicit_nodes, layers,
                                  b.get_function_template_func, identifier_wrapper,
                                  field_identifier, b.features_non_affected, b.typed_row_fields},
                   std::move(index));
  };

  // B. Dispatch (a name given alone is an identifier's).
  if (written != nullptr && !written->is_identifier()) {
    const Expr& node = *written;
    if (node.is_array()) {
      const Tplexpr inner = nested(b.local_features, b.explicit_nodes, b.layer_for_feature_min);
      TplexprOptions element_options = options;
      element_options.field_identifier = field_identifier;
      element_options.identifier_wrapper = identifier_wrapper;
      out += "ARRAY[";
      bool first = true;
      for (const ExprPtr& element : node.get_inner_exprs()) {
        if (!first) out += ',';
        first = false;
        inner.write(*element, element_options, out);
      }
      out += ']';
      return;
    }
    if (node.is_row()) {
      throw ApplicationException("TPLEXPR-SHOULD-NOT-BE-ROW",
                                 "node=" + node.repr() + " should not be a row!");
    }
    if (node.is_empty()) return;
    if (node.is_literal()) {
      // A FEATURE 'n' or FIELD 'n' literal written as a value of a call would be displayed as
      // the bare name, a column that no stage holds.
      if (language != LanguageEnum::OMREL && sqlg::may_hold_reference(node) &&
          is_call_value_literal(node, lf))
        refuse_value_literal(node);
      append_literal_token(out, node, language);
      return;
    }
    throw UserException("SQL-GEN-NODE-NOT-LITERAL-OR-IDENTIFIER",
                        "SQL generation only accepts a literal or a simple feature identifier; got "
                        "expression kind " +
                            kind_of(node) + ".");
  }

  // D. Identifier.
  // The name is read in place from a text value (the usual one), not copied.
  const Value* node_value = written != nullptr ? &written->get_value() : nullptr;
  const FeatureName name_text = node_value == nullptr || node_value->is_str()
                                    ? FeatureName()
                                    : written->get_value_identifier();
  const std::string_view feature_name = node_value == nullptr  ? name
                                        : node_value->is_str() ? node_value->as_str()
                                                               : name_text;
  // The identifier's own text value is that name: it is shared, not made again. A name given
  // alone has its value made where a template reads it.
  const auto identifier_value = [&]() -> Value {
    return node_value != nullptr && node_value->is_str() ? *node_value : Value(feature_name);
  };
  // A set without compile-time constants (the usual one) has none that the name could be.
  if (lf.has_const_values()) model::raise_if_const_used_as_feature(feature_name, lf);
  const IdentifierWriter wi = wi_sql_factory(language);
  // The name is hashed once, for the set, the explicit nodes and the layer map, which hash
  // names alike.
  const std::size_t name_hash = ExplicitNodes::key_hash(feature_name);
  // The feature is looked up once here, for the field test and for what follows: nothing
  // below changes the set before its template renders. A name the set lacks may still be a
  // feature of the registry.
  const datamodel::FeaturePtr* stored = lf.features().find(feature_name, name_hash);
  const datamodel::Feature* held = stored != nullptr ? stored->get() : absent_feature();
  // A stored feature that is no field, in a set without fields (the usual case), is no
  // TRANSFORM_L input field under any of its written forms.
  const bool plain_feature = held != absent_feature() && held != nullptr &&
                             !pycompat::same_text(held->function, "INPUT_TRANSFORM_L") &&
                             index_->holds_no_field(lf);
  if (!plain_feature) {
    if (const std::optional<FeatureName> field =
            transform_l_input_field(feature_name, held, lf, *index_)) {
      out += wi(pycompat::lower(*field), identifier_wrapper);
      return;
    }
  }
  static const std::vector<FeatureName> kNoNames;
  const std::vector<FeatureName>& explicit_nodes =
      b.explicit_nodes ? b.explicit_nodes->names() : kNoNames;
  bool shown_by_name = contains(options.forced_explicit_nodes, feature_name);
  shown_by_name = (options.check_explicit_node && b.explicit_nodes &&
                   b.explicit_nodes->contains(feature_name, name_hash)) ||
                  shown_by_name;
  const datamodel::Feature* local = held == absent_feature() ? nullptr : held;
  shown_by_name = !(local != nullptr || model::is_feature(feature_name, lf)) || shown_by_name;
  // A name already shown by name stays so whatever its layer: its layer is not looked up.
  if (b.layer_for_feature_min && !shown_by_name) {
    const std::int64_t* layer = b.layer_for_feature_min->find(feature_name, name_hash);
    shown_by_name = layer != nullptr && *layer != options.layer;
  }
  if (shown_by_name && !options.force_display_recursively &&
      !(options.inline_constant && (local != nullptr || model::is_feature(feature_name, lf)))) {
    out += wi(feature_name, identifier_wrapper);
    return;
  }

  ++t_expanded_writes;
  const datamodel::Feature& feature = local ? *local : model::get_feature(feature_name, lf);
  const std::string& function = feature.function;
  if (!b.get_function_template_func) {
    throw ApplicationException("TPLEXPR-TEMPLATE-FACTORY-REQUIRED",
                               "get_function_template_func is required");
  }
  // The template and what is known of it are read once for the renderers over this set
  // (see FunctionFacts).
  const FunctionFacts* facts = index_->function_facts(function, b.get_function_template_func);
  if (facts == nullptr) {
    throw ApplicationException(
        "TPLEXPR-CANNOT-FIND-TEMPLATE",
        "Can't find template for identifier=" + pycompat::repr_str(feature_name));
  }
  // The set the template renders over: the renderer's own (not copied), or for TRANSFORM_L
  // its local fields over it.
  FeaturesPtr transform_features;
  const bool transform_l = pycompat::same_text(function, "TRANSFORM_L");
  const FeaturesPtr& features_for_template = transform_l ? transform_features : b.local_features;
  if (transform_l) {
    const auto& compute = tplexpr_services().transform_l_local_fields;
    if (!compute) {
      throw ApplicationException(
          "TRANSFORM-L-LOCAL-FIELDS-NOT-AVAILABLE",
          "The local fields of TRANSFORM_L cannot be computed in this build.");
    }
    ++t_transform_l_expansions;
    const std::shared_ptr<LocalFeatures> local_fields = compute(feature_name, lf);
    transform_features = std::make_shared<const LocalFeatures>(*local_fields | lf);
  }
  // The nested renderer shares the explicit nodes unless forced ones are added to them.
  std::shared_ptr<const ExplicitNodes> made_explicit;
  if (!options.forced_explicit_nodes.empty() || !b.explicit_nodes) {
    std::vector<FeatureName> names = explicit_nodes;
    names.insert(names.end(), options.forced_explicit_nodes.begin(),
                 options.forced_explicit_nodes.end());
    made_explicit = std::make_shared<const ExplicitNodes>(std::move(names));
  }
  // A constant written out in full renders its features by a renderer that knows no
  // explicit node and no layer, which inlines every feature it reaches.
  static const auto kNoExplicit = std::make_shared<const ExplicitNodes>(std::vector<FeatureName>{});
  const std::shared_ptr<const ExplicitNodes>& kept_explicit =
      made_explicit ? made_explicit : b.explicit_nodes;
  const std::shared_ptr<const ExplicitNodes>& nested_explicit =
      options.inline_constant ? kNoExplicit : kept_explicit;
  static const auto kNoLayers = std::make_shared<const datamodel::OrderedMap<std::int64_t>>();
  const std::shared_ptr<const datamodel::OrderedMap<std::int64_t>>& nested_layers =
      b.layer_for_feature_min && !options.inline_constant ? b.layer_for_feature_min : kNoLayers;
  // A nested renderer that shares this one's binding is this renderer itself.
  std::optional<Tplexpr> made_inner;
  const Tplexpr& inner =
      shares_binding(features_for_template, nested_explicit, nested_layers)
          ? *this
          : made_inner.emplace(nested(features_for_template, nested_explicit, nested_layers));
  const std::int64_t layer = options.layer;
  const bool check = options.check_explicit_node;
  auto try_value = [&inner, layer, check] {
    return Value::function("try_tplexpr", [inner, layer, check](Args args, KwArgs) {
      if (args.empty())
        throw pycompat::TypeError("try_tplexpr() missing 1 required positional argument: 'param'");
      return Value(try_tplexpr(node_argument(args[0]), inner, layer, check));
    });
  };

  check_word_parameters(function, feature, lf, language, EmitterRoad::Templates);
  check_trino_mixed_intervals(feature_name, feature, lf, language);
  if (pycompat::same_text(function, "ZIP_FN")) {
    std::vector<datamodel::TypePtr> types;
    for (const ExprPtr& array : model::inner_exprs(feature.param("arrays"), lf))
      types.push_back(get_type_object(expr_value(array), lf));
    functions::check_zip_arguments(feature_name, types, language, lf);
  }
  // The template to render: a compiled one, one compiled from text, or one of the engine.
  const shared::TemplateCompiled* compiled = facts->compiled;
  // The placeholder of a dialect that the function's record names without a template:
  // the function cannot be written in this dialect, which the user is told as the tree
  // road's builders tell it ("INDEX_UNIQUE" gives "INDEX-UNIQUE-NOT-SUPPORTED-DIALECT").
  if (facts->placeholder) {
    // An INPUT that no binder of this compilation binds (one read by the inner query of an
    // EXTEND aggregate without a FOR binding, say) is refused as the tree road refuses it.
    if (model::is_input_function(function))
      rewrites::raise_input_not_rewritten(std::string(feature_name), lf);
    if (rewrites::is_external_extraction_function(function))
      rewrites::raise_external_extraction_without_rows(feature_name, lf);
    std::string code = function;
    std::replace(code.begin(), code.end(), '_', '-');
    model::raise_feature_user_exception(feature_name, lf, code + "-NOT-SUPPORTED-DIALECT",
                                        function + "() is not available for SQL dialect " +
                                            std::string(shared::enum_name(language)) +
                                            " when defining " + feature_label(feature_name, &lf) +
                                            ".");
  }
  // A source's display is no SQL of the dialect: one left unsplit is refused here.
  if (facts->source_record)
    model::check_source_display_in_sql(function, feature_name, lf, language);
  // A marker of a function that a stage compiles: no SQL, and it may not reach the query.
  if (facts->stage_marker) {
    throw ApplicationException(
        "EARLY-SQL-EVALUATION-FAILURE",
        "SQL output for identifier=" + pycompat::repr_str(feature_name) +
            " will fail during SQL evaluation. Template: " + compiled->source() + ".");
  }
  const jinja::Template* engine = facts->engine;
  // A template reads a value only by writing its name, so the helpers that the source never
  // names are not made (debug mode records every value of the render, so makes them all). A
  // source that does not compile reads everything: its render reports the error as before.
  const bool debug_mode = shared::current_context().debug_mode;
  const bool every_value = facts->reader == nullptr || debug_mode;
  // Which of the values a template names is worked out once for each template.
  const jinja::NameQuery& value_names = function_value_names();
  const std::uint64_t read = every_value ? ~std::uint64_t{0} : facts->read;
  auto named = [read](FunctionValue value) { return ((read >> value) & 1U) != 0; };
  // A function that the registry lacks (a template factory's own) declares no names. The
  // call being rendered is set for the length of its render.
  // Over the renderer's own set the feature is the one looked up above: p() reads its
  // parameters from it without finding it again by name.
  const bool own_p = local != nullptr && features_for_template == b.local_features;
  const shared::ThreadScope<CallLiterals> call_scope(
      t_call_literals, CallLiterals{features_for_template.get(),
                                    declared_name_literals(facts->name_positions, feature),
                                    own_p ? local : nullptr, feature_name, &lf});
  // IF's template writes its false value before its true value (the NULL test of the
  // condition comes first): a FEATURE 'n' or FIELD 'n' literal as its true value is refused
  // before the render, so that of two such values the first written is named, as the tree
  // road, which lowers them in that order, names it.
  if (pycompat::same_text(function, "IF") && language != LanguageEnum::OMREL) {
    const ExprPtr true_value = feature.param("true_value");
    if (true_value && true_value->is_literal() && sqlg::may_hold_reference(*true_value) &&
        std::find(t_call_literals->names.begin(), t_call_literals->names.end(), true_value.get()) ==
            t_call_literals->names.end())
      refuse_value_literal(*true_value);
  }
  // A render written here instead of by the engine (the flat templates and the writers of
  // BIND_SQL, CAST_PG and EXTRACT below): `write` runs under the render's own rendered texts,
  // as the engine's render does, and an error it lets out is logged as a render logs it.
  const auto write_as_render = [&](const auto& write) {
    RenderedTexts texts{inner.binding_.get(), &inner};
    const RenderedTextsScope in_render(texts);
    try {
      write();
    } catch (const std::exception& e) {
      compiled->log_render_error(e);
      throw;
    }
  };
  // A flat template is written here as the engine renders it: each text as it is, each
  // tplexpr(p('<param>')) as the call of the render's own renderer with the parameter (see
  // write_call), each other print as the value of its calls and each if by its tests, under
  // the same call and rendered texts, an error let out as the engine lets it out of each
  // statement and logged as a render logs it. The globals it reads are found first, as the
  // engine finds them, and one that is missing leaves the render to the engine. Debug mode
  // records each render, and a p() over another set is the engine's.
  if (facts->flat && compiled != nullptr && !debug_mode && own_p) {
    const FlatSteps& flat = *facts->flat;
    const jinja::Template& engine_template = compiled->compiled();
    std::array<const Value*, kFlatGlobals> globals{};
    bool found = true;
    if (flat.numbered_by == &engine_template && !flat.globals.empty()) {
      const std::span<const Value* const> slots = engine_template.global_slots();
      for (std::size_t i = 0; i < flat.globals.size() && found; ++i) {
        globals[i] = slots[flat.global_numbers[i]];
        found = globals[i] != nullptr;
      }
    } else {
      for (std::size_t i = 0; i < flat.globals.size() && found; ++i) {
        globals[i] = engine_template.global(flat.globals[i].name, flat.globals[i].hash);
        found = globals[i] != nullptr;
      }
    }
    if (found) {
      const FunctionValues* flat_base =
          flat.reads_base ? index_
                                ->render_reads(language, lf.get_emitter(), &b.local_features, read,
                                               nullptr, index_)
                                .base
                          : nullptr;
      const Value identifier = identifier_value();
      FlatRender render{identifier,
                        function,
                        feature.signature,
                        flat_base,
                        std::span<const Value* const>(globals.data(), flat.globals.size()),
                        engine_template,
                        inner,
                        *local,
                        feature_name,
                        *features_for_template,
                        language};
      const auto run = [&](const auto& self, const std::vector<FlatStep>& steps) -> void {
        for (const FlatStep& step : steps) {
          if (step.kind == FlatStep::Kind::Text) {
            out += step.text;
            continue;
          }
          // As the engine, each statement's errors are of its line until a call sets another.
          render.call_line = step.line;
          try {
            if (step.kind == FlatStep::Kind::Param) {
              if (const ExprPtr* param = local->params.find(step.text))
                write_param_call(inner, *param, out);
              else
                write_param_call(
                    inner,
                    model::get_feature_param(feature_name, step.text, *features_for_template), out);
            } else if (step.kind == FlatStep::Kind::Print) {
              if (!step.data_type_text || !write_data_type_text(step, render, language, out))
                append_printed(flat_value(step.value, render, step.line), out);
            } else {
              const std::vector<FlatStep>* body = &step.otherwise;
              for (const auto& [test, branch] : step.branches) {
                if (flat_value(test, render, step.line).truthy()) {
                  body = &branch;
                  break;
                }
              }
              self(self, *body);
            }
          } catch (jinja::TemplateError& e) {
            e.set_line_if_unknown(step.line);
            throw;
          } catch (const pycompat::Error& e) {
            throw jinja::RenderError(e.type_name(), e.message(),
                                     render.call_line != 0 ? render.call_line : step.line);
          }
        }
      };
      write_as_render([&] { run(run, flat.steps); });
      return;
    }
  }
  // BIND_SQL's template is written here as the engine renders it: its loop over the bound
  // features, each written by the dialect's identifier writer after "t2.", and the FROM of the
  // query written by the render's own renderer as the template's tplexpr(p('query')) calls it
  // (see write_call), each parameter read as the template's p() reads it, under the same call
  // and rendered texts, an error let out as the engine lets it out of each statement and
  // logged as a render logs it. Debug mode records each render, and a p() over another set is
  // the engine's.
  if (facts->bind_sql && !debug_mode && own_p) {
    constexpr int kLoopLine = 2;
    constexpr int kFromLine = 3;
    const auto param = [&](std::string_view name) -> ExprPtr {
      if (const ExprPtr* given = local->params.find(name)) return *given;
      return model::get_feature_param(feature_name, name, *features_for_template);
    };
    write_as_render([&] {
      out += "(\n                SELECT ";
      at_template_line(kLoopLine, [&] {
        const ExprPtr features = param("features");
        const std::vector<ExprPtr>& bound = features->get_inner_exprs(&lf);
        for (std::size_t i = 0; i < bound.size(); ++i) {
          out += "t2.";
          out += wi(bound[i]->get_value().str());
          if (i + 1 != bound.size()) out += ", ";
        }
      });
      out += "\n                FROM (";
      at_template_line(kFromLine, [&] { write_param_call(inner, param("query"), out); });
      out += ")\n                AS t2\n            )";
    });
    return;
  }
  // CAST_PG's template on DuckDB is written here as the engine renders it when the type that
  // its gto(p('expr')) reads is found without side effects (the type of a literal, an array or
  // a row, or of a feature of the renderer's own set) and is neither an interval, a row nor an
  // array of rows: its tests then only read that type, and its last branch writes
  // CAST(<expr> AS <as_type>), each parameter written by the render's own renderer as the
  // template's tplexpr(p(...)) calls it (see write_call), under the same call and rendered
  // texts, an error let out as the engine lets it out of that statement and logged as a render
  // logs it. Any other operand (no type, a feature the set lacks, the other branches), a
  // missing parameter, debug mode and a p() over another set are the engine's.
  if (facts->cast_pg && !debug_mode && own_p) {
    const ExprPtr* expr = local->params.find("expr");
    const ExprPtr* as_type = local->params.find("as_type");
    const datamodel::Type* type = expr != nullptr && as_type != nullptr
                                      ? type_read_in_place(**expr, *features_for_template)
                                      : nullptr;
    // A DECIMAL cast to a smaller scale is rounded first (the template's fourth branch).
    const auto scale_of = [](const datamodel::Type* t) {
      const datamodel::ScalarType* s = t != nullptr ? datamodel::as_scalar(*t) : nullptr;
      return s != nullptr ? s->scale().value_or(0) : 0;
    };
    const bool rounded = type != nullptr && type->is_decimal() && local->feature_type != nullptr &&
                         local->feature_type->is_decimal() &&
                         scale_of(type) > scale_of(local->feature_type.get());
    // An array whose DECIMALs narrow is rounded first too (the template's fifth branch).
    if (type != nullptr && !type->is_interval() && !type->is_row() && !type->is_array_of_rows() &&
        !rounded &&
        !(type->is_array() && local->feature_type != nullptr &&
          duckdb_cast_rounds(*type, *local->feature_type))) {
      // An array cast to an array is written by the template's fifth branch, any other by its
      // last.
      const int cast_line =
          type->is_array() && local->feature_type != nullptr && local->feature_type->is_array()
              ? 15
              : 17;
      const auto write_param = [&](const ExprPtr& param) {
        at_template_line(cast_line, [&] { write_param_call(inner, param, out); });
      };
      write_as_render([&] {
        out += "CAST(";
        write_param(*expr);
        out += " AS ";
        write_param(*as_type);
        out += ')';
      });
      return;
    }
  }
  // EXTRACT's template on DuckDB is written here as the engine renders it when its
  // p('positions') is no array (one field or position is extracted) and the type that its
  // gto(p('base')) reads is found without side effects: CAST(, then for a base that is an
  // array of rows LIST_TRANSFORM(<base>, x -> <item of x>), else the item of <base>, then
  // " as " and gt(identifier) and ")". The item of a source is struct_extract_at(<source>,
  // <position>) for a position that ne() holds for, else <source>.<field> for a field that ne()
  // holds for (the field's text in lower case through wi()), else nothing, the base written
  // first in every case, as the template's macro argument is. Each parameter is written by the
  // render's own renderer as the template's tplexpr() calls it (see write_call) and gt() is the
  // base's own, under the same call and rendered texts, an error let out as the engine lets it
  // out of the template's one line and logged as a render logs it. The base's LanguageEnum
  // must name the render's language DUCKDB (and not TRINO) as the template's tests read it.
  // Any other language, an array of positions, a missing parameter, an operand's type that the
  // engine alone looks up or lacks, debug mode and a p() over another set are the engine's.
  if (facts->extract && !debug_mode && own_p) {
    const ExprPtr* positions = local->params.find("positions");
    const ExprPtr* base_param = local->params.find("base");
    const ExprPtr* fields = local->params.find("fields");
    const bool given = positions != nullptr && *positions && base_param != nullptr && *base_param &&
                       fields != nullptr && *fields;
    const datamodel::Type* base_type =
        given && !(*positions)->is_array()
            ? type_read_in_place(**base_param, *features_for_template)
            : nullptr;
    const FunctionValues* values =
        base_type != nullptr ? index_
                                   ->render_reads(language, lf.get_emitter(), &b.local_features,
                                                  read, nullptr, index_)
                                   .base
                             : nullptr;
    const bool rows = base_type != nullptr && base_type->is_array_of_rows();
    const std::optional<bool> duckdb =
        values != nullptr
            ? is_language_member((*values)[kLanguageEnum], (*values)[kLanguage], "DUCKDB")
            : std::nullopt;
    const std::optional<bool> trino =
        rows && duckdb == true
            ? is_language_member((*values)[kLanguageEnum], (*values)[kLanguage], "TRINO")
            : std::optional<bool>(false);
    if (duckdb == true && trino == false) {
      constexpr int kLine = 1;
      const bool at_position = ne(**positions);
      const bool at_field = !at_position && ne(**fields);
      // The item of the source that `write_source` writes.
      // A field of the lambda's parameter x is read as x['f']: DuckDB binds x."f" to a
      // column named x of the FROM before the parameter.
      const auto write_item = [&](const auto& write_source, bool lambda_parameter) {
        if (at_position) out += "struct_extract_at(";
        const std::size_t start = out.size();
        write_source();
        if (at_position) {
          out += ", ";
          write_param_call(inner, *positions, out);
          out += ')';
        } else if (at_field && lambda_parameter) {
          out += "['";
          out += sql_literal_string(shared::duckdb_row_type_field_name((*fields)->get_value_str()),
                                    language);
          out += "']";
        } else if (at_field) {
          out += '.';
          out += wi(shared::duckdb_row_type_field_name((*fields)->get_value_str()));
        } else {
          out.resize(start);
        }
      };
      const auto write_base = [&] { write_param_call(inner, *base_param, out); };
      write_as_render([&] {
        at_template_line(kLine, [&] {
          out += "CAST(";
          if (rows) {
            out += "LIST_TRANSFORM(";
            write_base();
            out += ", x -> ";
            write_item([&] { out += 'x'; }, true);
            out += ')';
          } else {
            write_item(write_base, false);
          }
          out += " as ";
          const Value identifier = identifier_value();
          append_printed(pycompat::call((*values)[kGt], Args(&identifier, 1)), out);
          out += ')';
        });
      });
      return;
    }
  }
  // Over the renderer's own set the values that do not depend on the call are made once;
  // the values of the call are rendered over them (the base itself is never copied).
  // Another set's base (TRANSFORM_L's fields) is made on the heap, where the usual render,
  // which reads the index's base, has no table of values to set up and tear down.
  std::unique_ptr<FunctionValues> other_base;
  if (features_for_template != b.local_features) {
    other_base = std::make_unique<FunctionValues>();
    make_base_values(language, lf.get_emitter(), features_for_template, b.local_features, read,
                     *other_base);
  }
  // The index is read once for the function's name positions, the base and, when the nested
  // renderer shares the index, its callable.
  const bool callable_here = named(kTplexpr) && inner.index_ == index_;
  FeatureIndex::RenderReads reads =
      index_->render_reads(language, lf.get_emitter(), other_base ? nullptr : &b.local_features,
                           read, callable_here ? &inner.binding_ : nullptr, index_);
  const FunctionValues& base = other_base ? *other_base : *reads.base;
  // The values of the call are given only where the source names them, for the same reason:
  // an unnamed one would stay unread (the base's None at its position is never looked up).
  // They are packed in the order of their positions, in which they are given below.
  // The values of this call, in the order of their positions.
  jinja::CallValues<Value, kCallValueCount> own;
  std::uint64_t given = 0;
  auto give = [&own, &given](FunctionValue position, Value value) {
    own.push_back(std::move(value));
    given |= std::uint64_t{1} << position;
  };
  if (named(kTplexpr) && b.typed_row_fields && language == LanguageEnum::DUCKDB &&
      pycompat::same_text(function, "ROW_CONSTRUCTOR"))
    give(kTplexpr, typed_field_renderer(inner));
  else if (named(kTplexpr))
    give(kTplexpr, callable_here ? std::move(reads.callable)
                                 : inner.index_->callable(inner.binding_, inner.index_));
  if (named(kTryTplexpr)) give(kTryTplexpr, try_value());
  if (named(kP))
    give(kP, own_p ? feature_p_value() : p_factory(feature_name, features_for_template));
  if (named(kIdentifier)) give(kIdentifier, identifier_value());
  if (named(kFunction)) give(kFunction, Value(function));
  if (named(kSignature)) give(kSignature, feature.signature ? Value(*feature.signature) : Value());
  // join_halves(pieces, op): each piece rendered once, joined by the operator in halves.
  if (named(kJoinHalves))
    give(kJoinHalves, Value::function("join_halves", [inner](Args args, KwArgs) {
           if (args.size() != 2 || !(args[0].is_list() || args[0].is_tuple()))
             throw pycompat::TypeError("join_halves() takes a list of expressions and an operator");
           std::vector<std::string> texts;
           for (const Value& piece :
                args[0].is_list() ? args[0].as_list().items() : args[0].as_tuple().items())
             texts.push_back(inner(node_argument(piece)));
           std::string out;
           if (!texts.empty()) join_in_halves(texts, 0, texts.size(), args[1].str(), out);
           return Value(std::move(out));
         }));
  // The feature's call as the tree road writes it, for a function whose template road
  // has no form of its own for the dialect: the features it reads are columns or inlined
  // by the same rules as in tplexpr() (the stage's explicit nodes and layers; a parameter
  // is read at layer 0, as a template's tplexpr(p(...)) reads it).
  if (named(kTreeSql))
    give(kTreeSql, Value::function("tree_sql", [language, &feature_name, &lf, &b, &options,
                                                &function](Args, KwArgs) {
           if (options.identifier_wrapper) {
             // Columns written through a wrapper (a joined stage's qualified names)
             // have no tree form here.
             throw UserException(function + "-NOT-SUPPORTED-DIALECT",
                                 function + "() is not available for SQL dialect " +
                                     std::string(shared::enum_name(language)) +
                                     " in this stage of the template emitter when defining " +
                                     feature_label(feature_name, &lf) + "; use the tree emitter.");
           }
           std::vector<FeatureName> explicit_names =
               b.explicit_nodes ? b.explicit_nodes->names() : std::vector<FeatureName>{};
           explicit_names.insert(explicit_names.end(), options.forced_explicit_nodes.begin(),
                                 options.forced_explicit_nodes.end());
           const sqlg::SqlgContext ctx(lf, language, language, std::move(explicit_names),
                                       b.layer_for_feature_min.get());
           sqlg::LowerOptions lower;
           lower.force_display_recursively = true;
           const sqltree::NodePtr tree =
               sqlg::expr_to_sqlglot(datamodel::Expression::Identifier(feature_name), ctx, lower);
           // A node the dialect cannot write is refused naming the feature, as the tree road
           // names it by the column's alias.
           return Value(sqlg::sqlglot_expression_to_sql(*tree, sqlg::dialect_name(language), false,
                                                        feature_name));
         }));
  // A DATE or TIMESTAMP plus or minus an interval of months and days on Trino: the other
  // operand's parameter and the texts of the month and the day intervals, else None.
  if (named(kTrinoIntervalSteps))
    give(kTrinoIntervalSteps,
         Value::function("trino_interval_steps", [language, &feature, &lf](Args, KwArgs) {
           if (language != LanguageEnum::TRINO) return Value();
           const std::optional<std::string> operand = trino_interval_steps_operand(feature, lf);
           if (!operand) return Value();
           const std::optional<MixedInterval> parts =
               split_mixed_interval(*feature.param(*operand));
           return Value::list({Value(std::string(*operand == "expr1" ? "expr2" : "expr1")),
                               Value(display_literal_token(*parts->months, language)),
                               Value(display_literal_token(*parts->days, language))});
         }));
  // Whether an integer ADD, SUBTRACT or MULTIPLY casts its first operand to the feature's
  // type (see widens_integer_operand), a value of the call so that no global is called for
  // each sum.
  if (named(kWidensFirstOperand))
    give(kWidensFirstOperand,
         Value::function("widens_first_operand", [language, &feature, &lf](Args, KwArgs) {
           return Value(first_operand_widens(feature, lf, language));
         }));
  RenderedTexts rendered_texts{named(kTplexpr) && !debug_mode ? inner.binding_.get() : nullptr,
                               named(kTplexpr) ? &inner : nullptr};
  const RenderedTextsScope in_render(rendered_texts);
  if (compiled != nullptr)
    compiled->render_to(out, value_names, own.span(), given, base, kEveryFunctionValue);
  else
    engine->render_to(out, value_names, own.span(), given, base, kEveryFunctionValue);
}

namespace {

// The node of a call of a renderer from a template.
const ExprPtr& call_node(Args args) {
  if (args.empty())
    throw pycompat::TypeError("tplexpr() missing 1 required positional argument: 'node'");
  node_argument(args[0]);
  return *expr_in_value(args[0]);
}

// The options of a call of a renderer from a template (see write_call).
TplexprOptions call_options(Args args, KwArgs kwargs) {
  TplexprOptions o;
  static constexpr std::array<std::string_view, 6> kNames = {"layer",
                                                             "check_explicit_node",
                                                             "force_display_recursively",
                                                             "forced_explicit_nodes",
                                                             "field_identifier",
                                                             "identifier_wrapper"};
  auto arg = [&](std::size_t i) -> const Value* {
    if (i + 1 < args.size()) return &args[i + 1];
    return kwargs.empty() ? nullptr : pycompat::find_kwarg(kwargs, kNames[i]);
  };
  // The usual call gives the node alone.
  if (args.size() > 1 || !kwargs.empty()) {
    if (const Value* v = arg(0); v && !v->is_none()) o.layer = v->as_int();
    if (const Value* v = arg(1); v && !v->is_none()) o.check_explicit_node = v->truthy();
    if (const Value* v = arg(2); v && !v->is_none()) o.force_display_recursively = v->truthy();
    if (const Value* v = arg(3); v && !v->is_none()) o.forced_explicit_nodes = names_of(*v);
    if (const Value* v = arg(4); v && !v->is_none()) o.field_identifier = v->truthy();
    if (const Value* v = arg(5); v && !v->is_none()) o.identifier_wrapper = wrapper_of(*v);
    if (const Value* v = kwargs.empty() ? nullptr : pycompat::find_kwarg(kwargs, "inline_constant");
        v && !v->is_none())
      o.inline_constant = v->truthy();
  }
  return o;
}

// A call of a renderer from a template: tplexpr(node, layer, check_explicit_node,
// force_display_recursively, forced_explicit_nodes, field_identifier, identifier_wrapper),
// and by keyword only inline_constant, its text appended to `out`.
void write_call(const Tplexpr& self, Args args, KwArgs kwargs, std::string& out) {
  const ExprPtr& node = call_node(args);
  write_node_call(self, node, call_options(args, kwargs), out);
}

// Whether `sql` is one CAST from its start to its end (its parentheses matched past quoted
// text and comments): a cast, which keeps a struct field's name, not a macro's call.
bool is_one_cast(std::string_view sql) {
  constexpr std::string_view kCast = "CAST(";
  return sql.size() > kCast.size() && pycompat::upper(sql.substr(0, kCast.size())) == kCast &&
         shared::find_matching_sql_paren(sql, kCast.size() - 1) == sql.size();
}

// The renderer's callable for the fields of a row that a render with typed_row_fields writes:
// a value whose write expanded a feature through its template (computed in place) is cast to
// that feature's type, unless its SQL is a cast already or a row (whose own fields the same
// render types); one written by name or as a literal is left as it is. Each value is written
// afresh: an answer of the kept texts would not tell which of the two it is.
Value typed_field_renderer(const Tplexpr& inner) {
  return Value::function("tplexpr", [inner](Args args, KwArgs kwargs) {
    std::string* printed = jinja::take_print_output(args);
    std::string text;
    std::string& out = printed != nullptr ? *printed : text;
    const ExprPtr& node = call_node(args);
    const std::size_t start = out.size();
    const std::uint64_t expanded = t_expanded_writes;
    inner.write(*node, call_options(args, kwargs), out);
    const datamodel::ConstFeaturePtr feature =
        t_expanded_writes != expanded && node->is_identifier()
            ? node->get_value_feature(inner.binding().local_features.get())
            : nullptr;
    const datamodel::Type* type = feature != nullptr ? feature->feature_type.get() : nullptr;
    if (type != nullptr && !type->is_unspecified() && !type->is_unknown() &&
        !pycompat::same_text(feature->function, "ROW_CONSTRUCTOR") &&
        !is_one_cast(pycompat::strip(std::string_view(out).substr(start)))) {
      out.insert(start, "CAST(");
      out += " AS ";
      out += type->serialize(LanguageEnum::DUCKDB);
      out += ')';
    }
    return printed != nullptr ? Value() : Value(std::move(text));
  });
}

// The write of `held` (not null) with the options of a call, as write_call makes it once it
// has read the call's arguments: a write without forced names or a wrapper, by the render's
// own renderer, is answered with its first text (see RenderedTexts).
void write_node_call(const Tplexpr& self, const ExprPtr& held, const TplexprOptions& o,
                     std::string& out) {
  const Expr& node = *held;
  RenderedTexts* texts = t_rendered_texts;
  if (texts == nullptr || texts->binding != &self.binding() || !node.is_identifier() ||
      !o.forced_explicit_nodes.empty() || o.identifier_wrapper || o.inline_constant) {
    self.write(node, o, out);
    return;
  }
  const TplexprWriteKey key{
      o.layer, o.check_explicit_node, o.force_display_recursively,
      static_cast<signed char>(o.field_identifier ? (*o.field_identifier ? 1 : 0) : -1)};
  for (const RenderedTexts::Entry& e : texts->entries.span()) {
    if (e.node == &node && e.key == key) {
      out += e.text;
      return;
    }
  }
  // The texts the stage being rendered keeps for this binding, by name (see KeptStageWrites).
  KeptStageWrites* stage = t_stage_writes;
  if (stage != nullptr && stage->binding != &self.binding()) stage = nullptr;
  const Value& node_value = node.get_value();
  auto name_of_node = [&node, &node_value]() {
    return node_value.is_str() ? std::string(node_value.as_str()) : node.get_value_identifier();
  };
  if (stage != nullptr && !(stage->entries.empty() && stage->named.empty())) {
    const FeatureName name_text = node_value.is_str() ? FeatureName() : name_of_node();
    const std::string_view name = node_value.is_str() ? node_value.as_str() : name_text;
    const std::uint64_t revision = self.binding().local_features->features_revision();
    for (const std::vector<KeptStageWrites::Entry>* kept : {&stage->named, &stage->entries}) {
      for (const KeptStageWrites::Entry& e : *kept) {
        if (e.name == name && e.key == key && e.features_revision == revision) {
          out += e.text;
          return;
        }
      }
    }
  }
  const std::uint64_t expansions = t_transform_l_expansions;
  const std::uint64_t nested_queries = t_nested_queries;
  const std::uint64_t expanded = t_expanded_writes;
  const std::size_t start = out.size();
  self.write(node, o, out);
  if (t_transform_l_expansions != expansions) return;
  if (texts->entries.size() < RenderedTexts::kKept)
    texts->entries.push_back(RenderedTexts::Entry{&node, held, key, out.substr(start)});
  if (stage == nullptr || t_nested_queries != nested_queries) return;
  std::vector<KeptStageWrites::Entry>& kept =
      t_expanded_writes != expanded ? stage->entries : stage->named;
  if (kept.size() < KeptStageWrites::kKept) {
    // The revision after the write: the write itself may have loaded features.
    kept.push_back(KeptStageWrites::Entry{name_of_node(), key,
                                          self.binding().local_features->features_revision(),
                                          out.substr(start)});
  }
}

// The same call as a value: a call that a template prints writes into the render's output
// (jinja::take_print_output) and gives None, which is not printed; any other gives its text.
Value call_renderer(const Tplexpr& self, Args args, KwArgs kwargs) {
  if (std::string* out = jinja::take_print_output(args)) {
    write_call(self, args, kwargs, *out);
    return Value();
  }
  std::string text;
  write_call(self, args, kwargs, text);
  return Value(std::move(text));
}

}  // namespace

KeptStageWrites::KeptStageWrites(const Tplexpr& renderer)
    : binding(&renderer.binding()), previous_(std::exchange(t_stage_writes, this)) {}

KeptStageWrites::~KeptStageWrites() { t_stage_writes = previous_; }

Tplexpr Tplexpr::with_typed_row_fields() const {
  TplexprBinding typed = *binding_;
  typed.typed_row_fields = true;
  return Tplexpr(std::move(typed), index_);
}

Value Tplexpr::to_value() const {
  const Tplexpr self = *this;
  return Value::function(
      "tplexpr", [self](Args args, KwArgs kwargs) { return call_renderer(self, args, kwargs); });
}

Value Tplexpr::FeatureIndex::callable(const std::shared_ptr<const TplexprBinding>& binding,
                                      const std::shared_ptr<FeatureIndex>& self) {
  std::lock_guard<std::mutex> lock(mutex);
  return callable_locked(binding, self);
}

Value Tplexpr::FeatureIndex::callable_locked(const std::shared_ptr<const TplexprBinding>& binding,
                                             const std::shared_ptr<FeatureIndex>& self) {
  // The callables of bindings that are gone are dropped as they are met, so the list holds
  // only the bindings alive now (a stage's own and those of the renders it is inside) and
  // a stage that makes a binding per call does not scan all it made before.
  for (std::size_t i = 0; i < callables.size();) {
    Callable& c = callables[i];
    if (c.alive.expired()) {
      c = std::move(callables.back());
      callables.pop_back();
      continue;
    }
    if (c.binding == binding.get()) return c.fn;
    ++i;
  }
  std::weak_ptr<const TplexprBinding> weak_binding = binding;
  std::weak_ptr<FeatureIndex> weak_index = self;
  Value fn = Value::function("tplexpr", [weak_binding, weak_index](Args args, KwArgs kwargs) {
    // Inside the render that was given this callable (the usual call) the renderer is the
    // one that render holds: the same binding and index, told by their owners, which a
    // weak reference keeps distinct while it lasts. It is called without taking references.
    if (const RenderedTexts* texts = t_rendered_texts;
        texts != nullptr && texts->renderer != nullptr) {
      const Tplexpr& live = *texts->renderer;
      if (same_owner(weak_binding, live.binding_) && same_owner(weak_index, live.index_))
        return call_renderer(live, args, kwargs);
    }
    std::shared_ptr<const TplexprBinding> b = weak_binding.lock();
    std::shared_ptr<FeatureIndex> i = weak_index.lock();
    if (!b || !i) {
      throw ApplicationException("TPLEXPR-RENDERER-RELEASED",
                                 "tplexpr() was called after its renderer was released.");
    }
    return call_renderer(Tplexpr(std::move(b), std::move(i)), args, kwargs);
  });
  callables.push_back({binding.get(), binding, fn});
  return fn;
}

std::string try_tplexpr(const Expr& param, const Tplexpr& tplexpr, std::int64_t layer,
                        bool check_explicit_node) {
  if (!ne(param)) return "None";
  TplexprOptions o;
  o.layer = layer;
  o.check_explicit_node = check_explicit_node;
  return "Some(" + tplexpr(param, o) + ")";
}

namespace {
// The template of BIND_SQL in the catalogue, on its lines 1 to 5.
constexpr std::string_view kBindSqlTemplate =
    "(\n"
    "                SELECT {% for feature in p('features').get_inner_exprs("
    "local_features=local_features) %}t2.{{ wi(feature.get_value()) }}{{ ', ' if not loop.last "
    "}}{% endfor %}\n"
    "                FROM ({{ tplexpr(p('query')) }})\n"
    "                AS t2\n"
    "            )";
}  // namespace

bool is_bind_sql_template(std::string_view source) { return source == kBindSqlTemplate; }

namespace {
// The DuckDB template of CAST_PG in the catalogue, on its lines 1 to 18.
constexpr std::string_view kCastPgDuckdbTemplate =
    "            {%- if gto(p('expr')).is_interval() and "
    "tplexpr(p('as_type'))=='VARCHAR' -%}\n"
    "            /* Convert INTERVAL to VARCHAR */\n"
    "            {%- set v = tplexpr(p('expr')) -%}\n"
    "            CASE WHEN {{ v }} IS NULL THEN NULL ELSE "
    "trim(regexp_replace(concat_ws(' ', CASE WHEN extract(year FROM {{ v }})::BIGINT "
    "!= 0 THEN extract(year FROM {{ v }})::VARCHAR || CASE WHEN abs(extract(year "
    "FROM {{ v }})::BIGINT) = 1 THEN ' year' ELSE ' years' END ELSE '' END, CASE "
    "WHEN extract(month FROM {{ v }})::BIGINT != 0 THEN extract(month FROM {{ v "
    "}})::VARCHAR || CASE WHEN abs(extract(month FROM {{ v }})::BIGINT) = 1 THEN ' "
    "month' ELSE ' months' END ELSE '' END, CASE WHEN extract(day FROM {{ v "
    "}})::BIGINT != 0 THEN extract(day FROM {{ v }})::VARCHAR || CASE WHEN "
    "abs(extract(day FROM {{ v }})::BIGINT) = 1 THEN ' day' ELSE ' days' END ELSE '' "
    "END, CASE WHEN extract(hour FROM {{ v }})::BIGINT != 0 THEN extract(hour FROM "
    "{{ v }})::VARCHAR || CASE WHEN abs(extract(hour FROM {{ v }})::BIGINT) = 1 THEN "
    "' hour' ELSE ' hours' END ELSE '' END, CASE WHEN extract(minute FROM {{ v "
    "}})::BIGINT != 0 THEN extract(minute FROM {{ v }})::VARCHAR || CASE WHEN "
    "abs(extract(minute FROM {{ v }})::BIGINT) = 1 THEN ' minute' ELSE ' minutes' "
    "END ELSE '' END, CASE WHEN extract(second FROM {{ v }})::BIGINT != 0 THEN "
    "extract(second FROM {{ v }})::VARCHAR || CASE WHEN abs(extract(second FROM {{ v "
    "}})::BIGINT) = 1 THEN ' second' ELSE ' seconds' END ELSE '' END, CASE WHEN "
    "(extract(millisecond FROM {{ v }}) % 1000)::BIGINT != 0 THEN "
    "(extract(millisecond FROM {{ v }}) % 1000)::VARCHAR || CASE WHEN "
    "abs((extract(millisecond FROM {{ v }}) % 1000)::BIGINT) = 1 THEN ' millisecond' "
    "ELSE ' milliseconds' END ELSE '' END, CASE WHEN (extract(microsecond FROM {{ v "
    "}}) % 1000)::BIGINT != 0 THEN (extract(microsecond FROM {{ v }}) % "
    "1000)::VARCHAR || CASE WHEN abs((extract(microsecond FROM {{ v }}) % "
    "1000)::BIGINT) = 1 THEN ' microsecond' ELSE ' microseconds' END ELSE '' END), "
    "'\\s+', ' ', 'g')) END\n"
    "            {%- elif gto(p('expr')).is_row() -%}\n"
    "            CAST(CASE WHEN {{ tplexpr(p('expr')) }} IS NULL THEN NULL ELSE row({%- for "
    "type_source in gto(p('expr')).fields -%}\n"
    "                {%- set _to = gto(identifier).fields[loop.index0].field_type if "
    "loop.index0 < gto(identifier).fields|length else none -%}{% if _to is not none and "
    "type_source.field_type.is_decimal() and _to.is_decimal() and "
    "(type_source.field_type.scale or 0) > (_to.scale or 0) %}ROUND({{ tplexpr(p('expr')) "
    "}}[{{ sql_string(dtn(type_source.name)) }}], {{ _to.scale }}){% else %}{{ "
    "tplexpr(p('expr')) }}[{{ sql_string(dtn(type_source.name)) }}]{% endif %}{{ ', ' if not "
    "loop.last }}\n"
    "            {%- endfor -%}) END AS {{ tplexpr(p('as_type')) }})\n"
    "            {%- elif gto(p('expr')).is_array_of_rows() -%}\n"
    "            CAST([CASE WHEN item IS NULL THEN NULL ELSE row({%- for type_source in "
    "gto(p('expr')).get_array_inner_type().get_row_inner_type() -%}{%- set _to = "
    "gto(identifier).get_array_inner_type().fields[loop.index0].field_type if "
    "gto(identifier).is_array_of_rows() and loop.index0 < "
    "gto(identifier).get_array_inner_type().fields|length else none -%}{% if _to is none "
    "%}item.{{ wi(dtn(type_source.name)) }}{% else %}{{ duckdb_cast_rounding('item.' ~ "
    "wi(dtn(type_source.name)), type_source.field_type, _to) }}{% endif %}{{ ', ' if not "
    "loop.last }}\n"
    "            {%- endfor -%}) END FOR item IN {{ tplexpr(p('expr')) }}] AS {{ "
    "tplexpr(p('as_type')) }})\n"
    "            {%- elif gto(p('expr')).is_decimal() and gto(identifier).is_decimal() and "
    "(gto(p('expr')).scale or 0) > (gto(identifier).scale or 0) -%}\n"
    "                CAST(ROUND({{ tplexpr(p('expr')) }}, {{ gto(identifier).scale }}) AS {{ "
    "tplexpr(p('as_type')) }})\n"
    "            {%- elif gto(p('expr')).is_array() and gto(identifier).is_array() -%}\n"
    "                CAST({{ duckdb_cast_rounding(tplexpr(p('expr')), gto(p('expr')), "
    "gto(identifier)) }} AS {{ tplexpr(p('as_type')) }})\n"
    "            {%- else -%}\n"
    "                CAST({{ tplexpr(p('expr')) }} AS {{ tplexpr(p('as_type')) }})\n"
    "            {%- endif -%}";
}  // namespace

bool is_cast_pg_template(std::string_view source) { return source == kCastPgDuckdbTemplate; }

namespace {
// The template of EXTRACT in the catalogue (the same for DuckDB, Trino, BigQuery and
// DataFusion), on its one line.
constexpr std::string_view kExtractTemplate =
    "{%- macro item(src, pos, field) -%}{%- if pos is not none and ne(pos) -%}{%- if language"
    " == LanguageEnum.DUCKDB -%}struct_extract_at({{ src }}, {{ tplexpr(pos) }}){%- else -%}{"
    "{ src }}[{{ tplexpr(pos) }}]{%- endif -%}{%- elif field is not none and ne(field) -%}{%-"
    " if language == LanguageEnum.DUCKDB and src == 'x' -%}x[{{ sql_string(dtn(field.get_valu"
    "e_str())) }}]{%- else -%}{{ src }}.{%- if language == LanguageEnum.DUCKDB -%}{{ wi(dtn(f"
    "ield.get_value_str())) }}{%- else -%}{{ tplexpr(field) }}{%- endif -%}{%- endif -%}{%- e"
    "ndif -%}{%- endmacro -%}{%- macro items(src) -%}{%- for pos, field, as_field in zip(gie("
    "p('positions')), gie(p('fields')), gie(p('as_fields'))) -%}{{ item(src, pos, field) }}{{"
    " ', ' if not loop.last }}{%- endfor -%}{%- endmacro -%}CAST({%- if p('positions').is_arr"
    "ay() -%}{%- if gto(p('base')).is_array_of_rows() -%}{%- if language == LanguageEnum.BIGQ"
    "UERY -%}ARRAY( SELECT AS STRUCT {{ items('x') }} FROM UNNEST({{ tplexpr(p('base')) }}) x"
    " ){%- else -%}{{ 'TRANSFORM' if language == LanguageEnum.TRINO else 'LIST_TRANSFORM' }}("
    "{{ tplexpr(p('base')) }}, x -> CASE WHEN x IS NULL THEN NULL ELSE ROW({{ items('x') }}) "
    "END){%- endif -%}{%- else -%}CASE WHEN {{ tplexpr(p('base')) }} IS NULL THEN NULL ELSE {"
    "{ 'STRUCT' if language == LanguageEnum.BIGQUERY else 'ROW' }}({{ items(tplexpr(p('base')"
    ")) }}) END{%- endif -%}{%- elif gto(p('base')).is_array_of_rows() -%}{{ 'TRANSFORM' if l"
    "anguage == LanguageEnum.TRINO else 'LIST_TRANSFORM' }}({{ tplexpr(p('base')) }}, x -> {{"
    " item('x', p('positions'), p('fields')) }}){%- else -%}{{ item(tplexpr(p('base')), p('po"
    "sitions'), p('fields')) }}{%- endif %} as {{ gt(identifier) }})";
}  // namespace

bool is_extract_template(std::string_view source) { return source == kExtractTemplate; }

bool ne(const Expr& node) {
  const TypePtr type = node.get_type();
  if (type && type->is_empty()) return false;
  return !node.is_empty();
}

// --- accessors ---------------------------------------------------------------------------------

Value p_factory(std::string_view feature_name, FeaturesPtr local_features) {
  return Value::function(
      "p", [name = std::string(feature_name), local_features](Args args, KwArgs) {
        std::string text;
        const std::string_view param_name = p_param_name(args, text);
        return expr_value(model::get_feature_param(name, param_name, *local_features));
      });
}

Value get_inner_exprs_factory(FeaturesPtr local_features) {
  return Value::function("gie", [local_features](Args args, KwArgs) {
    if (args.empty())
      throw pycompat::TypeError("gie() missing 1 required positional argument: 'expr'");
    const ExprPtr* e = expr_in_value(args[0]);
    if (e == nullptr) {
      throw ApplicationException("ITEM-NOT-EXPR", "expr=" + args[0].str() + " is not an Expr.");
    }
    std::vector<Value> items;
    for (const ExprPtr& inner : model::inner_exprs(*e, *local_features))
      items.push_back(expr_value(inner));
    return Value::list(std::move(items));
  });
}

namespace {

// The Trino type `declared` of a column bound from values, as the values' own written type
// types it: INTERVAL YEAR TO MONTH where the bound values count months. The binding's
// values are lowered as the tree road writes them and their array type follows them; the
// column takes the array's element, or the element's field of the column when rows are
// bound to several inputs. Null when `expr` is not a column bound from values.
sqltree::NodePtr trino_bound_value_type(const ExprPtr& expr, const sqltree::NodePtr& declared,
                                        const sqlg::SqlgContext& ctx,
                                        const sqlg::LowerOptions& options,
                                        const LocalFeatures& local_features) {
  if (!expr->is_identifier()) return nullptr;
  const datamodel::Feature* column = local_features.get(expr->get_value_identifier());
  if (column == nullptr || column->function != "EXTRACT_FROM_TABLE") return nullptr;
  const ExprPtr table_name = column->param("table");
  const ExprPtr feature_name = column->param("feature");
  if (!table_name || !table_name->is_identifier() || !feature_name) return nullptr;
  const datamodel::Feature* table = local_features.get(table_name->get_value_identifier());
  if (table != nullptr && table->function == "BIND_SQL") {
    // A column of a query (inline data among them) that the query's own tree knows to hold
    // months.
    const ExprPtr query = table->param("query");
    if (!query || !query->is_literal() || !query->get_value().is_str()) return nullptr;
    const sqltree::NodePtr tree = sqltree::parse_one(query->get_value().as_str(), "trino");
    const sqltree::NodePtr known =
        tree ? sqltree::trino_month_interval_column_type(*tree, feature_name->get_value_str())
             : nullptr;
    if (!known) return nullptr;
    const sqltree::NodePtr typed =
        sqltree::trino_interval_cast_type(declared, *sqltree::cast(sqltree::null(), known));
    return typed != declared ? typed : nullptr;
  }
  if (table == nullptr || table->function != "BIND_VALUES") return nullptr;
  const ExprPtr values = table->param("array");
  const ExprPtr features = table->param("features");
  if (!values || !features || !values->get_type()) return nullptr;
  const std::vector<ExprPtr>& bound = features->get_inner_exprs();
  const std::size_t index = bound_input_place(bound, feature_name->get_value_str());
  if (index == bound.size()) return nullptr;

  const sqltree::NodePtr array_type =
      sqlg::type_to_sqlglot(*values->get_type(), LanguageEnum::TRINO);
  const sqltree::NodePtr typed_array =
      sqltree::trino_interval_cast_type(array_type, *sqlg::expr_to_sqlglot(values, ctx, options));
  if (typed_array == array_type || typed_array->expressions().size() != 1) return nullptr;
  const sqltree::NodePtr element = typed_array->expressions()[0];
  const auto typed_like = [&](const sqltree::NodePtr& like) {
    return sqltree::trino_interval_cast_type(declared, *sqltree::cast(sqltree::null(), like));
  };
  if (bound.size() == 1) {
    const sqltree::NodePtr typed = typed_like(element);
    if (typed != declared) return typed;
  }
  // Rows bound field by field.
  const sqltree::NodeList& fields = element->expressions();
  if (!sqltree::DataType::is_type(*element, sqltree::Type::STRUCT) || index >= fields.size())
    return nullptr;
  const sqltree::NodePtr& field = fields[index];
  return typed_like(field->is(sqltree::Kind::ColumnDef) ? field->get(sqltree::Key::kind) : field);
}

// A Trino type that holds intervals, as a cast of `node`'s value needs it: INTERVAL YEAR TO
// MONTH where the value, as the tree road writes it, counts months. A value the tree road
// does not write on its own (a stage's output) keeps the type's own text; a value it
// refuses with a coded user error is refused here too.
std::string trino_cast_type_text(const Value& node, const datamodel::Type& type,
                                 const LocalFeatures& local_features) {
  std::string text = type.serialize(LanguageEnum::TRINO);
  if (text.find("INTERVAL") == std::string::npos) return text;
  const ExprPtr* held = expr_in_value(node);
  const ExprPtr expr = node.is_str()     ? datamodel::Expression::Identifier(node.as_str())
                       : held != nullptr ? *held
                                         : nullptr;
  if (!expr) return text;
  // A feature that a stage of its own computes (a lookup, an EXTEND, a TRANSFORM, a walk, the
  // packed call of aggregates) is a column of an earlier stage, as on the tree road: its call
  // has no tree form, and a column keeps the type's own text.
  const auto stage_output = [](const datamodel::Feature& feature) {
    const std::string_view kind = model::stage_kind_of(feature.function);
    return kind == "related" || kind == "extend" || kind == "transform" || kind == "recurse" ||
           kind == "merge_join" || kind == "aggregate";
  };
  if (expr->is_identifier())
    if (const datamodel::Feature* own = local_features.get(expr->get_value_str());
        own != nullptr && stage_output(*own))
      return text;
  std::vector<FeatureName> stage_outputs;
  for (const auto& [name, feature] : local_features.iter_all())
    if (feature && stage_output(*feature)) stage_outputs.push_back(name);
  try {
    const sqlg::SqlgContext ctx(local_features, LanguageEnum::TRINO, LanguageEnum::TRINO,
                                std::move(stage_outputs));
    sqlg::LowerOptions options;
    options.check_explicit_node = false;
    options.force_display_recursively = true;
    const sqltree::NodePtr declared = sqlg::type_to_sqlglot(type, LanguageEnum::TRINO);
    sqltree::NodePtr typed = trino_bound_value_type(expr, declared, ctx, options, local_features);
    if (!typed)
      typed =
          sqltree::trino_interval_cast_type(declared, *sqlg::expr_to_sqlglot(expr, ctx, options));
    if (typed != declared) text = sqlg::sqlglot_expression_to_sql(*typed, "trino", false);
  } catch (const shared::UserException&) {
    throw;
  } catch (const shared::LumoraError&) {
    // An internal value the tree road has no form of (an application error): its type
    // keeps its own text.
  } catch (const sqltree::SqlTreeError&) {
  }
  return text;
}

}  // namespace

Value get_type_factory(LanguageEnum language, std::string_view output_format,
                       FeaturesPtr local_features) {
  if (output_format == "object") {
    return Value::function("gto", [local_features](Args args, KwArgs) {
      if (args.empty())
        throw pycompat::TypeError("gto() missing 1 required positional argument: 'node'");
      return type_value(get_type_object(args[0], *local_features));
    });
  }
  // The Trino interval types of the values met so far: a template asks for the same value's
  // type at each of its uses, and each answer lowers the value again.
  // The texts of the scalar types written so far by this callable, by type: a type never
  // changes once made, and each is held here, so that its address names it for as long as
  // its text is kept (the first kKeptScalarTexts types; a query names few).
  constexpr std::size_t kKeptScalarTexts = 16;
  // Both are made in one block: the callable is made for every query, and most are never
  // called.
  struct Kept {
    std::unordered_map<std::string, std::string> trino_types;
    std::vector<std::pair<TypePtr, Value>> scalar_texts;
  };
  auto kept = std::make_shared<Kept>();
  return Value::function("gt", [language, local_features, kept](Args args, KwArgs kwargs) {
    if (args.empty())
      throw pycompat::TypeError("gt() missing 1 required positional argument: 'node'");
    // The identifier of the call being rendered over this set is the feature that the
    // render already holds (see CallLiterals): its type is read without finding it by name.
    // That feature's type is read in place (the feature outlives the call); any other is held.
    const CallLiterals* call = t_call_literals;
    TypePtr resolved;
    const TypePtr& held = call != nullptr && call->p_feature != nullptr &&
                                  call->p_features == local_features.get() && args[0].is_str() &&
                                  pycompat::same_text(args[0].as_str(), call->p_name)
                              ? call->p_feature->feature_type
                              : (resolved = get_type_object(args[0], *local_features));
    const datamodel::Type* type = held.get();
    const Value* include =
        args.size() > 1 ? &args[1] : pycompat::find_kwarg(kwargs, "include_parameters");
    const bool include_parameters = include == nullptr || include->truthy();
    if (!type) return Value("None");
    // A scalar type written with its parameters for a database other than Trino: the text it
    // was given the first time (which passed the check below, as the same type always does).
    const bool kept_text = include_parameters && language != LanguageEnum::OMREL &&
                           language != LanguageEnum::DATAFUSION_ARROW &&
                           language != LanguageEnum::TRINO && type->is_scalar();
    if (kept_text)
      for (const auto& [known, text] : kept->scalar_texts)
        if (known.get() == type) return text;
    // A type written for a database (not the query language's or Arrow's spelling of one,
    // which templates write as text) must be one it has.
    if (language != LanguageEnum::OMREL && language != LanguageEnum::DATAFUSION_ARROW) {
      sqlg::raise_if_unspecified_type(*type);
      raise_if_bitstring_type_unsupported(*type, language);
    }
    // Without parameters a scalar type is its dialect name alone (DECIMAL for DECIMAL(10, 2));
    // a DECIMAL without them is written as serialize writes it.
    if (const datamodel::ScalarType* s = datamodel::as_scalar(*type);
        s && !include_parameters && (!s->is_decimal() || s->width() || s->scale())) {
      return Value::ascii_str(datamodel::dialect_type_name(language, s->get_family()));
    }
    if (language == LanguageEnum::TRINO) {
      std::string text = type->serialize(language);
      if (text.find("INTERVAL") == std::string::npos) return Value(std::move(text));
      const ExprPtr* held = expr_in_value(args[0]);
      std::string key = args[0].is_str()  ? "I" + std::string(args[0].as_str())
                        : held != nullptr ? "E" + (*held)->repr()
                                          : std::string();
      key += '\x1f' + text;
      if (const auto it = kept->trino_types.find(key); it != kept->trino_types.end())
        return Value(it->second);
      text = trino_cast_type_text(args[0], *type, *local_features);
      kept->trino_types.emplace(key, text);
      return Value(std::move(text));
    }
    // A scalar type is written from the fixed spellings, digits and punctuation alone (the
    // query language's own spelling may add an entity name, which is any text).
    if (language != LanguageEnum::OMREL && type->is_scalar()) {
      Value text = Value::ascii_str(type->serialize(language));
      if (kept_text && kept->scalar_texts.size() < kKeptScalarTexts)
        kept->scalar_texts.emplace_back(held, text);
      return text;
    }
    return Value(type->serialize(language));
  });
}

Value get_bind_keys_query_factory(LanguageEnum language, FeaturesPtr local_features) {
  return Value::function("ks", [language, local_features](Args args, KwArgs) {
    if (args.size() != 6) {
      throw pycompat::TypeError("_get_bind_keys_query_wrapped() takes 6 positional arguments but " +
                                std::to_string(args.size()) + " were given");
    }
    return Value(get_bind_keys_query(node_argument(args[0]), node_argument(args[1]),
                                     node_argument(args[2]), node_argument(args[3]),
                                     node_argument(args[4]), node_argument(args[5]), language,
                                     *local_features));
  });
}

std::string get_bind_keys_query(const Expr& entity, const Expr& quantity, const Expr& quantity_type,
                                const Expr& selection_type, const Expr& date_constraint,
                                const Expr& date, LanguageEnum language,
                                const LocalFeatures& local_features) {
  const std::string entity_name = entity.get_value_str();
  const std::string date_text = date.get_value_str();
  const std::int64_t limit = quantity.get_value_int();
  // The key set of the entity: the request's KEYSET feature over that entity.
  std::optional<std::string> keyset_query;
  for (const auto& [name, f] : local_features.iter_all()) {
    if (f->function != "KEYSET") continue;
    const ExprPtr e = f->param("entity");
    if (!e || e->get_value_str() != entity_name) continue;
    ExprPtr query = f->param("query");
    if (query && query->is_identifier()) {
      const datamodel::Feature* holder = local_features.get(query->get_value_identifier());
      if (holder != nullptr && holder->function == "VALUE") query = holder->param("value");
    }
    if (query) keyset_query = query->get_value_str();
    break;
  }
  if (!keyset_query) {
    throw UserException("BIND-KEYS-KEYSET-NOT-FOUND",
                        "No KEYSET of entity " + entity_name +
                            " is defined in this query; define KEYSET(" + entity_name +
                            ", '<SQL query of its keys>') to sample its keys.");
  }
  auto comment_value = [](const std::string& text) { return sqltext::one_line(text); };
  std::string out = "\n        --  language= " + shared::enum_repr(language) +
                    " for entity=" + comment_value(entity.get_value().str()) +
                    ", quantity=" + comment_value(quantity.get_value().str()) +
                    ", quantity_type=" + comment_value(quantity_type.get_value().str()) +
                    ", selection_type=" + comment_value(selection_type.get_value().str()) +
                    ", date_constraint=" + comment_value(date_constraint.get_value().str()) +
                    ", date=" + comment_value(date_text);
  out +=
      "\n        SELECT * FROM (" + *keyset_query + ") AS _keyset LIMIT " + std::to_string(limit);
  out += "\n    ";
  return out;
}

Value query_lu_helper_factory(LanguageEnum language, shared::SqlEmitter emitter, bool debug_mode) {
  return Value::function("qluh", [language, emitter, debug_mode](Args args, KwArgs) {
    if (args.size() != 2) {
      throw pycompat::TypeError("_query_lu_helper_wrapped() takes 2 positional arguments but " +
                                std::to_string(args.size()) + " were given");
    }
    std::optional<std::string> query;
    if (!args[0].is_none()) query = args[0].str();
    return Value(query_lu_helper(query, args[1].str(), language, emitter, debug_mode));
  });
}

std::string query_lu_helper(const std::optional<std::string>& query, std::string_view reference,
                            LanguageEnum language, shared::SqlEmitter emitter, bool debug_mode) {
  ++t_nested_queries;
  if (query) {
    const TplexprServices& services = tplexpr_services();
    if (!services.safe_query_lu_helper || !services.get_details_from_response) {
      throw ApplicationException("NESTED-QUERY-ENTRY-NOT-AVAILABLE",
                                 "Nested queries cannot be compiled from templates in this build.");
    }
    const std::string debug = shared::debug_wire_from_bool(debug_mode);
    const Value response =
        services.safe_query_lu_helper(*query, language, emitter, debug, reference);
    return services.get_details_from_response(response).as_dict().at(Value("query_sql")).str();
  }
  const Value store = shared::get_output_data();
  // The inner query was compiled under the request's own reference path ("default" unless
  // the caller named another).
  const std::string own = shared::get_current_reference() + "." + std::string(reference);
  if (const Value* ns = store.as_dict().find(std::string_view(own)))
    return ns->as_dict().at(Value("query_sql")).str();
  const std::string name = "default." + std::string(reference);
  if (const Value* ns = store.as_dict().find(std::string_view(name)))
    return ns->as_dict().at(Value("query_sql")).str();
  std::vector<Value> names;
  for (const pycompat::DictEntry& entry : store.as_dict()) names.push_back(entry.key);
  throw ApplicationException("REFERENCE-NOT-FOUND", "Reference " + name +
                                                        " not found in list(response.keys())=" +
                                                        Value::list(std::move(names)).repr());
}

TplexprServices& tplexpr_services() {
  static TplexprServices services;
  return services;
}

}  // namespace lumora::translator
