#pragma once
// Namespaces of feature names: the namespaces in force for one statement (USE, CREATE
// FEATURES IN, FROM), the resolver that gives every name its absolute name ("LU." for a
// registry namespace, "LOCAL." for a feature of the request), transaction blocks flattened
// into one logical statement, and the checks on parser features that run without a whole
// resolution.
//
// Namespace names and aliases arrive upper-cased; every comparison here is exact.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// (namespace name, alias or none)
using NamespaceMapping = std::pair<std::string, std::optional<std::string>>;
using NamespaceMappings = std::vector<NamespaceMapping>;

// One entry of a USE's "namespace_used_multiple" list, upper-cased: its namespace and alias (an
// alias that is None or empty is none); nothing when the entry names no namespace.
std::optional<NamespaceMapping> used_namespace_pair(const pycompat::Value& entry);
// The namespaces that a statement's USE declares, read from its properties (those of the
// request, or of a feature it defines), upper-cased, as (namespace, alias) in the order
// written; with `locations`, where each is first written (see note_used_namespace_location).
// A non-empty "namespace_used_multiple" list is read in place of the single "namespace_used".
NamespaceMappings used_namespace_mappings(const pycompat::Dict& properties,
                                          pycompat::Value* locations = nullptr);
// The same split: the first namespace without an alias, and the aliased ones as (alias,
// namespace) in the order written.
struct UsedNamespaces {
  std::optional<std::string> unnamed;
  std::vector<std::pair<std::string, std::string>> aliases;
  bool any() const { return unnamed.has_value() || !aliases.empty(); }
};
UsedNamespaces used_namespaces(const pycompat::Dict& properties);
// Records where the USE entry `entry` writes the namespace `ns` (its "location"), in the
// dictionary `locations` (made when none) unless an earlier entry of `ns` did.
void note_used_namespace_location(pycompat::Value& locations, const std::string& ns,
                                  const pycompat::Value& entry);

struct NamespaceContext {
  NamespaceMappings ns_use;
  std::optional<std::string> ns_create_in;
  NamespaceMappings ns_from;
  // Where the CREATE ... IN namespace is written, the place of its refusal.
  pycompat::Value ns_create_in_location;
  // Where each USE namespace is first written (name to location list), or none.
  pycompat::Value ns_use_locations;

  // USE, then CREATE FEATURES IN (unnamed, when non-empty), then FROM.
  NamespaceMappings get_all_namespaces() const;
  // "MULTIPLE-UNNAMED-NAMESPACES" when two or more namespaces have no alias.
  void validate_single_unnamed() const;
  // "INVALID-NAMESPACE-NAME" for the first name not starting with "LU.".
  void validate_namespace_names() const;
  // Alias to namespace; a later declaration of an alias wins.
  std::map<std::string, std::string> get_alias_mapping() const;
  // The first namespace without an alias.
  std::optional<std::string> get_unnamed_namespace() const;
};

NamespaceContext create_namespace_context_from_antlr(NamespaceMappings use_mappings,
                                                     std::optional<std::string> create_in_namespace,
                                                     NamespaceMappings from_mappings);

struct FeatureSpec {
  std::string name;
  bool is_returned = false;
  std::string statement_id;
  std::string multistatement_id;
  bool is_with_feature = false;
};

// A feature name to resolve, with the texts viewed in place (they outlive the resolution).
struct NameToResolve {
  std::string_view name;
  bool is_returned = false;
  std::string_view multistatement_id;
  bool is_with_feature = false;
};

// Name as written to absolute name, in the order names first occur.
using ResolvedNames = datamodel::OrderedMap<std::string>;

class NamespaceResolver {
 public:
  // A resolver made for a single resolution: it does not record the names it defines,
  // which only a later resolution by the same resolver reads (to refuse a redefinition).
  struct SingleResolution {};
  NamespaceResolver() = default;
  explicit NamespaceResolver(SingleResolution) : records_definitions_(false) {}

  void set_multistatement_use(const std::string& multistatement_id, NamespaceMappings use_mappings);
  void add_absolute_feature(const std::string& feature_name, const std::string& absolute_name);
  ResolvedNames resolve_features(const std::vector<FeatureSpec>& features,
                                 const NamespaceContext& context);
  // The same over names viewed in place.
  ResolvedNames resolve_names(const std::vector<NameToResolve>& features,
                              const NamespaceContext& context);
  // Whether resolve_names gives each name "LOCAL." and the name, or the name itself when it
  // is qualified: the context declares no namespace, the resolver knows no absolute name
  // and no name is an aliased reference. Such a resolution refuses what validate_names
  // refuses, and nothing else.
  bool resolves_locally(const std::vector<NameToResolve>& features,
                        const NamespaceContext& context) const;
  // The refusals of resolve_names for the names themselves (underscores, repeated and
  // redefined names); the names defined are recorded as resolve_names records them. With
  // `repeats_refused`, the caller has refused names defined twice already (their upper-case
  // forms: a repeat of the text is one of those), and they are not looked for again.
  void validate_names(const std::vector<NameToResolve>& features, bool repeats_refused = false);

  void _validate_input(const std::vector<FeatureSpec>& features, const NamespaceContext& context);
  static bool _is_already_qualified(std::string_view feature_name);
  static bool _is_aliased_reference(std::string_view feature_name);
  static std::string _resolve_alias(std::string_view feature_name,
                                    const std::map<std::string, std::string>& alias_mapping);
  std::string _resolve_remaining_feature(const std::string& feature_name,
                                         const std::optional<std::string>& unnamed_namespace,
                                         const ResolvedNames& already_resolved) const;
  // ApplicationException "RETURNED-FEATURE-NOT-RESOLVED" for a returned name missing from
  // `resolved`.
  static bool _all_returned_features_local(const std::vector<FeatureSpec>& features,
                                           const ResolvedNames& resolved);

  // Statements (parser actions in their map form) with every transaction block merged into
  // one "MERGED_TRANSACTION" statement at the place of its COMMIT. A block never closed is
  // the user error "TRANSACTION-NOT-COMMITTED"; a START TRANSACTION inside an open block is
  // "TRANSACTION-ALREADY-STARTED": statements are never dropped silently.
  static pycompat::Value flatten_multistatement(const pycompat::Value& statements);
  static bool _is_start_transaction(const pycompat::Value& statement);
  static bool _is_commit_transaction(const pycompat::Value& statement);
  static pycompat::Value _merge_transaction_statements(
      const std::vector<pycompat::Value>& statements);
  static pycompat::Value _extract_all_features_from_statements(
      const std::vector<pycompat::Value>& statements);

  const std::map<std::string, NamespaceMappings>& multistatement_use() const {
    return multistatement_use_;
  }
  const std::map<std::string, std::string>& absolute_feature_mapping() const {
    return absolute_feature_mapping_;
  }
  const std::map<std::string, std::set<std::string>>& defined_features() const {
    return defined_features_;
  }

 private:
  std::map<std::string, NamespaceMappings> multistatement_use_;
  std::map<std::string, std::string> absolute_feature_mapping_;
  std::map<std::string, std::set<std::string>> defined_features_;
  bool records_definitions_ = true;
};

// One spec per parser feature map ("name", "as_name", "statement_id", "multistatement_id").
std::vector<FeatureSpec> create_feature_specs_from_antlr(const pycompat::Value& antlr_features);
// "DUPLICATE-FEATURE-DEFINITION" for a name defined twice, letter case ignored.
void validate_no_duplicate_feature_definitions(const pycompat::Value& antlr_features);
// The same over the views of the parser features.
void refuse_duplicate_definitions(const std::vector<ParserFeature>& antlr_features);
// The same through the places of the alias items among the views (only alias items define a
// name).
void refuse_duplicate_definitions(const std::vector<ParserFeature>& antlr_features,
                                  std::span<const std::size_t> alias_items);
// The persisted feature an unqualified reference to the name would ask for, or none.
std::optional<std::string> registry_feature_name_if_referenced(const std::string& feature_name,
                                                               const NamespaceContext& context);
// The same for many names under one context: the context's unnamed namespace is read once,
// when the resolver is made, and its alias mapping at the first aliased reference, instead
// of both for every name. The context must not change while the resolver is used.
class RegistryReferences {
 public:
  explicit RegistryReferences(const NamespaceContext& context);
  std::optional<std::string> operator()(const std::string& feature_name) const;

 private:
  const NamespaceContext& context_;
  std::optional<std::string> unnamed_;
  mutable std::optional<std::map<std::string, std::string>> aliases_;
};

// The namespaces of the statement whose base and handlers run on this thread, none outside
// one. The inner query of a TRANSFORM or a RECURSE is compiled as a request of its own text,
// which they do not reach; a refusal of a name there reads them to say how the body names
// what the statement's namespaces name. A scope sets them and puts back those it replaced.
const NamespaceContext* enclosing_statement_namespaces();
class EnclosingStatementNamespaces {
 public:
  explicit EnclosingStatementNamespaces(std::shared_ptr<const NamespaceContext> context);
  ~EnclosingStatementNamespaces();
  EnclosingStatementNamespaces(const EnclosingStatementNamespaces&) = delete;
  EnclosingStatementNamespaces& operator=(const EnclosingStatementNamespaces&) = delete;

 private:
  std::shared_ptr<const NamespaceContext> context_;
  const NamespaceContext* replaced_;
};

// The aliases (namespace, alias) that the statement which wrote a TRANSFORM declared (by USE
// or FROM), in force while the TRANSFORM's body is compiled. The body is a request of its own
// text, which cannot declare namespaces (USE is a syntax error there); with them it reads
// _alias.name as the statement that wrote it does. A scope sets them for one compilation of a
// body and puts back those it replaced.
const NamespaceMappings* transform_body_aliases();
class TransformBodyAliases {
 public:
  explicit TransformBodyAliases(NamespaceMappings aliases);
  ~TransformBodyAliases();
  TransformBodyAliases(const TransformBodyAliases&) = delete;
  TransformBodyAliases& operator=(const TransformBodyAliases&) = delete;

 private:
  NamespaceMappings aliases_;
  const NamespaceMappings* replaced_;
};

// Whether `name` is written as an alias of a namespace: a leading "_" and no "." (_m, not
// _m.f), which calls through it and aliased references read as their namespace's name.
bool names_alias(std::string_view name);

// The refusal of a name written with a leading "_" that resolves to no namespace (a called
// name that stayed as written, say), with `location`: "ALIAS-NOT-FOUND" for an aliased
// reference whose alias `context` (none: no namespaces) does not declare, and
// "FEATURE-NAME-UNDERSCORE" for a name without ".". Returns for any other name.
void refuse_unresolved_underscore_name(const std::string& name, const NamespaceContext* context,
                                       const pycompat::Value& location);

// A text as Python prints a string (single quotes unless the text holds one and no double
// quote), the form messages quote names in.
std::string quoted_name(std::string_view text);

}  // namespace lumora::translator
