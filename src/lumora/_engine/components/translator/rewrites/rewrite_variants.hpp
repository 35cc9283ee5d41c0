#pragma once
// Expansion of VARIANT, MACRO calls, calls of user-defined functions and prepared
// statements into ordinary features, before the query plan is built.
//
// A MACRO call and a prepared statement become VARIANT features; a call of a user-defined
// function becomes a plain call of that function; every final VARIANT becomes a copy of
// its base whose dependencies on the replaced features read the replacements instead.
// The feature model runs them in this order: macros, UDFs, prepared statements, variants.
//
// Inside the expansion an expression is named by one text, its serialized expression
// text: a feature name, a literal reference ("#" + hash + ":" + type + "_" + value),
// "#EMPTY", or a JSON array text of the element texts.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {

using Context = std::map<std::string, std::string, std::less<>>;

// The key of a VARIANT's metadata under which the VARIANT a call of a MACRO expands to
// records the MACRO's name.
inline constexpr std::string_view kCalledMacroKey = "called_macro";

// The first 8 lower-case hexadecimal digits of the SHA-256 digest of the text's bytes.
std::string hash_str(std::string_view text);

// The serialized expression text of an expression (remembered process-wide, so that
// deserialize_expr gives the expression back). "EXPR-NOT-AN-EXPR" for a null expression,
// "SERIALIZATION-TYPE-NOT-SUPPORTED" for a kind other than literal, identifier, array or
// empty.
std::string serialize_expr(const datamodel::ExprPtr& expr,
                           const datamodel::LocalFeatures& local_features);
// A text the walk of the variant DAG reads as a value, not as a feature to follow, that
// deserialize_expr gives back as the expression: for a name that no feature of the request
// defines (the predicate of an ARRAY_MERGE ... ON, which its held definitions compute).
std::string serialize_held_reference(const datamodel::ExprPtr& expr);
// The expression most recently serialized to the text; else an array of the elements of
// a JSON array text (element type unknown); else an identifier of the text.
datamodel::ExprPtr deserialize_expr(std::string_view data,
                                    const datamodel::LocalFeatures& local_features);
// Whether the text is a JSON array (starts with "[" and reads as a JSON list).
bool is_serialized_array(std::string_view node);
// The only element of a one-element JSON array of texts; any other text unchanged.
std::string extract_string_from_json_list_of_one(std::string_view input);

// The text with every "-" replaced by "_".
std::string sanitize_replacement_name(std::string_view replacement_name);
// The name of a node under a context: the node text alone for the empty context, else the
// node text, "__CTX_" and the pairs key "_" value (values sanitized), in key order.
std::string create_unique_node_name(std::string_view base_name, const Context& replacements);
// The text before the first "__CTX_" (the whole name without one).
std::string base_name_of_unique_node_name(std::string_view name);

// The parameter feature name a prepared statement gives one input: the input's last
// dotted component, "_" and the rewrite identifier.
std::string _generate_new_feature_name(std::string_view feature_name, std::string_view rewrite_id);
// The rewrite identifier of a prepared statement: hash_str of its name, upper-cased.
std::string prepared_statement_rewrite_id(std::string_view prepared_statement_name);

// The pairs of a VARIANT: the serialized text of each origin to that of the replacement at
// its position, up to the shorter list (a later origin of the same text wins).
Context variant_replacement_map(const datamodel::Feature& variant,
                                const datamodel::LocalFeatures& local_features);

// --- the variant DAG ------------------------------------------------------------------------
// Every feature the final features reach is one node per context (the substitutions in force
// on the path to it); nodes that compute the same formula are merged into one.

// One node of the DAG, keyed by its unique node name.
struct VariantNode {
  std::string original_name;  // the feature, literal or array text the node stands for
  std::int64_t level = 0;     // depth at which the walk first reached it
  std::string function;
  std::vector<std::string> original_parameters;     // as the feature defines them
  std::vector<std::string> transformed_parameters;  // as the node reads them in its context
  std::optional<Context> replacements;              // the node's context
  std::string formula;                              // what the node computes, written out
  std::string hash;                                 // hash_str of the formula
  std::vector<std::string> equivalent_nodes;        // other nodes merged into this one
};
using VariantDag = datamodel::OrderedMap<VariantNode>;
// (unique node name, depth) in first-visit order, and each name's context.
using VisitList = std::vector<std::pair<std::string, std::int64_t>>;
using ContextMap = std::map<std::string, Context, std::less<>>;
using FormulaMap = std::map<std::string, std::string, std::less<>>;
// The copies made under a non-empty context: unique name, base name, context.
struct ContextualizedNode {
  std::string name;
  std::string base_name;
  Context context;
};
using ContextualizedNodes = std::vector<ContextualizedNode>;

using ParametersReader = std::function<std::vector<std::string>(const std::string&)>;
using ReplacementsReader = std::function<Context(const std::string&)>;
using FunctionReader = std::function<std::string(const std::string&)>;

// The pairs a node brings in, one map per VARIANT of its chain of bases, the outermost first
// (empty for anything but a VARIANT).
using LayersReader = std::function<std::vector<Context>(const std::string&)>;
// The base of each VARIANT of a node's chain, in the order of its layers (none for anything
// but a VARIANT).
using BasesReader = std::function<std::vector<std::string>(const std::string&)>;
// What a replacement text stands for: the text it replaces with and the context it is read
// under, that of the scope which wrote it.
struct ScopedReplacement {
  std::string target;
  Context scope;
};
// The replacements read in a non-empty scope, by the text that stands for them: the
// replacement, "__CTX_SCOPE_" and the number of its scope (scopes numbered from 1 in the
// order they are met), so that a text stays short however deep scopes nest.
struct ScopedReplacements {
  std::map<std::string, ScopedReplacement, std::less<>> by_text;
  std::map<Context, std::size_t> scope_numbers;
};
// The context below a node: `incoming` with the node's pairs, layer by layer from the
// outermost. A replacement is a formula of the context in force where its layer was
// written: one that context replaces reads as that replacement; any other feature read in a
// non-empty context stands for its copy under that context (recorded in `scoped`). A later
// layer's pair for a key wins below it.
Context variant_context(const std::vector<Context>& layers, const Context& incoming,
                        ScopedReplacements& scoped);
// The walk: every node reached once per context, each context, and the unique node name
// that each replacement text was visited under.
struct VariantWalk {
  VisitList visits;
  ContextMap contexts;
  std::map<std::string, std::string, std::less<>> replacement_nodes;
  // The context of each start node.
  std::map<std::string, Context, std::less<>> start_contexts;
  // The replacements read in a non-empty scope, and the numbers of the scopes.
  ScopedReplacements scoped;
  // The copies of VARIANTs whose chain reads a base that their context replaces, each to the
  // node it stands for: a VARIANT is its base computed again, and its base is replaced there.
  std::map<std::string, std::string, std::less<>> redirects;
};
// Breadth-first walk from the start nodes under the empty context; a VARIANT widens the
// context of everything below it with its own pairs (variant_context), and a replaced
// parameter leads to its replacement read in the scope that wrote it.
// A VARIANT met again below itself (its definition reads itself) calls `on_cycle` with its
// node, which raises; without one the walk raises "VARIANT-CYCLE".
// With `get_bases`, a VARIANT whose context (its own pairs included) replaces a base of its
// chain is no copy: it reads as that base's replacement (recorded in `redirects`).
VariantWalk walk_variant_dag(const std::vector<std::string>& start_nodes,
                             const ParametersReader& get_parameters, const LayersReader& get_layers,
                             const std::function<void(const std::string&)>& on_cycle = {},
                             const BasesReader& get_bases = {});
// The same walk for nodes that bring one map of pairs each.
std::pair<VisitList, ContextMap> traverse_dag_with_contexts(
    const std::vector<std::string>& start_nodes, const ParametersReader& get_parameters,
    const ReplacementsReader& get_replacements);
// The identifiers at the top level of a serialized array (no literal references).
std::vector<std::string> get_identifiers_from_array(std::string_view array_str);
// One record per visited node: its parameters rewritten to the nodes it reads in its
// context. "VARIANT-AMBIGUOUS-A1", "-B1" and "-B2" when a parameter matches no copy or
// several copies.
VariantDag node_analysis(const VisitList& dag_nodes, const ContextMap& node_contexts,
                         const ParametersReader& get_parameters, const FunctionReader& get_function,
                         const ReplacementsReader& get_replacements);
// The same over a walk of walk_variant_dag: a replaced parameter reads the node its
// replacement was visited under, a VARIANT parameter the copy the walk made of it.
VariantDag node_analysis(const VariantWalk& walk, const ParametersReader& get_parameters,
                         const FunctionReader& get_function, const LayersReader& get_layers);
// The identifiers of an array parameter rewritten to the copies the node reads.
std::string transform_array_identifiers(std::string_view array_str, const Context& replacements,
                                        const ContextualizedNodes& contextualized_nodes,
                                        const ContextMap& node_contexts);
std::string apply_replacements_to_array(std::string_view array_str, const Context& replacements);
// Every node's formula; "VARIANT-PROBLEM-TRANSFORMED-PARAM" for a parameter that names nothing.
FormulaMap compute_path_expressions_with_contexts(const VariantDag& node_info);
// The nodes with their formulas and hashes, and the map of one node per distinct formula
// under its canonical name, parameters rewritten to canonical names. A copy takes the name of
// the feature it copies where no node reads that feature as it is, unless `kept` holds the
// name: those features are read as they are outside the expansion.
std::pair<VariantDag, VariantDag> enhance_and_declutter_dag(
    const VariantDag& node_info, const FormulaMap& expressions,
    const std::set<std::string, std::less<>>& kept = {});
// The entries whose set of names no other entry has.
std::vector<std::pair<std::string, std::set<std::string>>> filter_out_duplicates(
    const std::vector<std::pair<std::string, std::set<std::string>>>& hash_map);
// The maps of pairs a node of the variant DAG brings in (LayersReader).
std::vector<Context> variant_layers(const std::string& node,
                                    datamodel::LocalFeatures& local_features);
// The variant DAG of the set's final features, and of the VARIANTs in `also_start` (those an
// IMPORT list names, which no node reads).
// `start_contexts`, when given, receives the context the walk read each of them in, and
// `start_redirects` the node that each of them whose chain reads a replaced base stands for.
VariantDag dag_with_variants(
    datamodel::LocalFeatures& local_features,
    std::map<std::string, Context, std::less<>>* start_contexts = nullptr,
    const std::vector<std::string>& also_start = {},
    std::map<std::string, std::string, std::less<>>* start_redirects = nullptr);
// The debug text of a variant DAG: nodes in name order, one line per field.
std::string shape_decluttered_info(const VariantDag& decluttered_info);

// Refuses ("VARIANT-EXTERNAL-IN-PATH") a VARIANT or MACRO application whose base reaches
// an EXTERNAL_ or INLINE_ feature that depends on a replaced feature.
void _validate_no_external_or_inline_in_path(std::string_view base_name,
                                             const std::vector<std::string>& origin_names,
                                             datamodel::LocalFeatures& local_features,
                                             std::string_view context_label,
                                             std::string_view variant_feature_name);

// Refuses ("VARIANT-EXTEND-ON-IN-PATH") a VARIANT or MACRO application whose base reaches an
// EXTEND ... ON whose WITH or ON formulas read a replaced feature: the inner query compiles
// those formulas from their text, which the expansion does not rewrite.
void _validate_no_extend_on_formula_in_path(std::string_view base_name,
                                            const std::vector<std::string>& origin_names,
                                            datamodel::LocalFeatures& local_features,
                                            std::string_view context_label,
                                            std::string_view variant_feature_name);

// Refuses ("VARIANT-KEY-IN-PATH") a VARIANT whose base reaches a TRANSFORM keyed by a replaced
// feature whose replacement is a value, not a feature: the copy would have no KEY feature.
void _validate_no_transform_key_replaced_by_value(
    std::string_view base_name, const std::vector<std::string>& origin_names,
    const std::vector<datamodel::ExprPtr>& replacements, datamodel::LocalFeatures& local_features,
    std::string_view context_label, std::string_view variant_feature_name);

// Refuses ("VARIANT-LOOKUP-IN-PATH") a VARIANT whose base reaches a lookup (RELATED or
// RELATED_EXTEND) whose added feature, once the replacements are made, rests on no INPUT: the
// copy would look a value up at a key of no entity, which no row holds.
void _validate_no_lookup_of_replaced_value(std::string_view base_name,
                                           const std::vector<std::string>& origin_names,
                                           const std::vector<datamodel::ExprPtr>& replacements,
                                           datamodel::LocalFeatures& local_features,
                                           std::string_view context_label,
                                           std::string_view variant_feature_name);

// The message and the hint of "MACRO-ARITY-MISMATCH" for a call of the quoted macro name.
std::string macro_arity_message(std::string_view macro_name_display, std::int64_t expected_arity,
                                std::string_view defining_feature_label, std::int64_t actual_arity);
std::string macro_arity_hint(std::int64_t expected_arity);

// A call of a name that is no feature, in a text compiled as a nested request (a RECURSE or
// TRANSFORM body, an EXTEND text, an EVAL_CONST formula), is refused there as
// "MACRO-NOT-FOUND", which the nested entry wraps with the places of the nested text; the
// request's entry raises it as the request's own (see kNestedPlaceKey). The call as the
// nested query writes it (normalized_call_text), when `error` carries that refusal at any
// depth; empty otherwise.
std::string nested_call_text_at_cause(const std::exception& error);
// The words that such a refusal of a TRANSFORM or RECURSE body (`function`, the stage's
// function) adds, the body being compiled as a query of its own text: where the called name is
// a MACRO that the request (`outer`) defines outside the body, which the body does not read;
// where it is a stored MACRO in a RECURSE body, which reads none; where the enclosing
// statement's namespaces name a stored MACRO by it in a TRANSFORM body (its full name is
// written there); and, for a refusal of an alias or of a name beginning with "_", where that
// is an alias of the statement's USE. Empty otherwise. They are put under kNestedNoteKey, and
// the request's entry appends them to the message.
std::string outer_macro_note(const std::exception& error, std::string_view function,
                             const datamodel::LocalFeatures& outer);
inline constexpr std::string_view kNestedNoteKey = "nested_note";
// The words of such a refusal of a chained call base.NAME(...) in a TRANSFORM or RECURSE body
// that tell how its text was read, where base.NAME is a MACRO the request defines outside
// the body: the note above then tells of that MACRO, and the request's entry leaves these
// words out (they advise the quoted name "BASE.NAME"(...), which the body misses as well).
// Empty otherwise. They are put under kNestedNoteSupersedesKey.
std::string superseded_chained_reading(const std::exception& error, std::string_view function,
                                       const datamodel::LocalFeatures& outer);
inline constexpr std::string_view kNestedNoteSupersedesKey = "nested_note_supersedes";
// The extension under which that refusal carries that call, while the request's entry looks
// for the call in the request's text; the entry takes it off the refusal.
inline constexpr std::string_view kMacroCallTextKey = "nested_call_text";
// The extension under which that refusal carries the nested query's own text as the request
// writes it (a TRANSFORM or RECURSE body), so that the call is looked for from where the
// request writes that text, past the feature's other texts, which may write the same call
// (the array of a TRANSFORM); the entry takes it off the refusal.
inline constexpr std::string_view kNestedBodyKey = "nested_body_text";
// The extension under which a nested failure carries the nested query's text.
inline constexpr std::string_view kNestedQueryKey = "nested_query";
// The text at the place of the innermost refusal of the user nested inside `error`, in the
// nested query that refused it (up to its line's end, 64 bytes at most); empty where it is
// not known. A refusal that carries it under kNestedTextKey is moved by the request's entry
// to where the request writes that text, from its own place on; the entry takes it off.
inline constexpr std::string_view kNestedTextKey = "nested_text_at";
std::string nested_text_at_cause(const std::exception& error);
// The text of the nested query that refused the innermost refusal of the user inside `error`
// (its lines that hold more than white space) and the byte offset of that refusal in it; none
// where it is not known.
std::optional<std::pair<std::string, std::size_t>> nested_text_and_offset_at_cause(
    const std::exception& error);
// The extensions under which a refusal of a text the request wrote and the nested query holds
// whole (an ON or WITH text of EXTEND ... ON) carries that text and the count of its
// characters other than white space before the refused part: the request's entry places the
// refusal that far into where the request writes the text, else as kNestedTextKey places it.
inline constexpr std::string_view kNestedWholeTextKey = "nested_whole_text";
inline constexpr std::string_view kNestedWholeOffsetKey = "nested_whole_offset";
// The extension under which a refusal of a name the WITH and ON texts of EXTEND ... ON write,
// raised before their inner query is compiled, carries the name as written: the EXTEND adds
// the note the inner query's refusals have and places it as kNestedTextKey does.
inline constexpr std::string_view kExtendTextNameKey = "extend_text_name";
// The deepest refusal of the user (a code that is not INTERNAL-) inside the nested failures
// that wrap `error`, if any.
std::optional<shared::UserException> innermost_user_cause(const std::exception& error);
// The extension under which a nested failure carries the place of the request that the caller
// of the nested query read it for (a TRANSFORM or RECURSE body, the feature), so that the
// request's entry can tell a user fault of that query as the request's own from there.
inline constexpr std::string_view kNestedPlaceKey = "nested_request_place";
// The call that starts at byte `at` of `text` (a name, then its parenthesised arguments), upper
// case and without white space outside quoted texts and names, which are kept as written;
// empty where no whole call starts there.
std::string normalized_call_text(std::string_view text, std::size_t at);

// The absolute name of the MACRO or UDF that a call of `called` reaches under the statement's
// namespaces (`references`): the name that a feature reference `called` reads as there, when
// the set or the registry holds a MACRO or UDF under it. None for a name the set defines,
// which is called as written, and none where that name is `called` itself.
std::optional<std::string> macro_called_under(const RegistryReferences& references,
                                              const std::string& called,
                                              const datamodel::LocalFeatures& local_features);

// The message of "MACRO-NOT-FOUND": no MACRO or UDF has the name `called` (as the call writes
// it) when defining the feature of `label`.
std::string macro_not_found_message(const std::string& called, const std::string& label);

// Whether the set or the registry holds a MACRO or UDF named `name`, as written; `exactly`,
// under that name alone (no other name the lookup of a reference would try for it).
bool names_macro_or_udf(const std::string& name, const datamodel::LocalFeatures& local_features,
                        bool exactly = false);

// Each call of a name that the set does not define, under a statement that declares
// namespaces (USE, CREATE FEATURES IN, FROM), calls the MACRO or UDF that the name reads as a
// feature reference there: its name in the unnamed namespace, or the alias's namespace for
// "_alias.name", when the set or the registry holds a MACRO or UDF of that name. The call is
// written with that name, so that its expansion, and a definition persisted with it, find it.
// Nothing is done when the context declares no namespace.
void qualify_macro_calls(datamodel::LocalFeatures& local_features, const NamespaceContext& context);

// The MACRO or UDF that a call of `called` reaches: the one the set defines under the name
// (upper-cased), else the one that name reads as under `references`, when given; none where
// neither holds a MACRO or UDF.
std::optional<std::string> macro_reached(const std::string& called,
                                         const datamodel::LocalFeatures& local_features,
                                         const RegistryReferences* references);

// How a call written base.NAME(...) with "." on a bare name reads, wherever the request writes
// it (a formula, or a WITH or ON text of an EXTEND ... ON): the name of the MACRO or UDF of the
// whole dotted name that it calls, or none for the chained call NAME(base, ...) that the grammar
// reads. The whole name is read as written, else as the namespaces of `references` (when given)
// read it as a reference. It is called where a MACRO or UDF has it and the base names no
// feature (as written or through the namespaces), and also where the base names one but NAME
// alone reaches no other MACRO or UDF (macro_reached). A base that is an alias of a namespace
// (_n.f(x)) names no feature: the call is the one of the alias's MACRO or UDF, or of the whole
// name as written where there is none, which is refused as the quoted "_N.F"(x) is.
std::optional<std::string> dotted_call_name(const std::string& base, const std::string& called,
                                            const datamodel::LocalFeatures& local_features,
                                            const RegistryReferences* references);

// Each call written base.NAME(...) on a bare name, which the grammar reads as the chained call
// NAME(base, ...), calls the MACRO or UDF that dotted_call_name gives instead, under the
// namespaces of `context` (when given): the call is written with that name and the arguments
// after the base.
void qualify_dotted_macro_calls(datamodel::LocalFeatures& local_features,
                                const NamespaceContext* context);

// The four expansions; each changes the set in place.
void rewrite_macros(datamodel::LocalFeatures& local_features);
void rewrite_udfs(datamodel::LocalFeatures& local_features);
void rewrite_prepared_statements(datamodel::LocalFeatures& local_features);
void rewrite_variants(datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
