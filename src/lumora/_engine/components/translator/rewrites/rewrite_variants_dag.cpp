// The variant DAG: the walk of the final features with the substitutions in force on each
// path, the per-node records that read each parameter in the node's context, the formulas
// that decide which copies compute the same thing, and the merge of those copies.
#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/json.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::ApplicationException;

namespace {

constexpr std::string_view kVariantFunction = "VARIANT";

bool is_literal_reference(std::string_view text) { return text.starts_with("#"); }

// The elements of an array text, or none when the text is no JSON array.
std::optional<Value> array_elements(std::string_view array_str) {
  if (!is_serialized_array(array_str)) return std::nullopt;
  try {
    Value parsed = pycompat::loads(array_str);
    if (parsed.is_list()) return parsed;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string array_text(const Value& elements) { return pycompat::json_dumps(elements); }

Value text_list(const std::vector<std::string>& items) {
  Value list = Value::list();
  for (const std::string& item : items) list.as_list().append(Value(item));
  return list;
}

// Whether `outer` holds every pair of `inner` (same key, same value).
bool holds_pairs(const Context& outer, const Context& inner) {
  for (const auto& [key, value] : inner) {
    auto it = outer.find(key);
    if (it == outer.end() || it->second != value) return false;
  }
  return true;
}

Context without_key(const Context& context, const std::string& key) {
  Context reduced = context;
  reduced.erase(key);
  return reduced;
}

const Context& context_of(const ContextMap& contexts, const std::string& name) {
  static const Context empty;
  auto it = contexts.find(name);
  return it == contexts.end() ? empty : it->second;
}

// --- feature dictionaries -------------------------------------------------------------------

struct FeatureDict {
  std::optional<std::string> function;
  std::optional<std::vector<std::string>> parameters;
  std::optional<Context> replacements;
  // The pairs of every VARIANT of the chain, the outermost first, and the base of each.
  std::vector<Context> layers;
  std::vector<std::string> bases;
};

// The parameters of a feature as serialized texts in its function's position order (the
// base alone for a VARIANT).
FeatureDict feature_obj_to_dict(const dm::Feature& feature, const dm::LocalFeatures& lf) {
  FeatureDict dict{.function = feature.function, .parameters = std::vector<std::string>{}};
  if (feature.function == kVariantFunction) {
    const dm::ExprPtr* base = feature.params.find("base");
    if (base == nullptr || !*base)
      throw ApplicationException("PARAMETER-NOT-FOUND",
                                 "Parameter base not found in feature " + feature.name);
    // The base names a feature (its reference is typed FEATURE): its name is written
    // without entering the catalogue that reads texts back, where the typed reference would
    // stand for every later parameter of that name (a copy reading the base as a value).
    dict.parameters->push_back((*base)->is_identifier() ? (*base)->get_value_str()
                                                        : serialize_expr(*base, lf));
    dict.replacements = variant_replacement_map(feature, lf);
    return dict;
  }
  for (const std::string& position :
       registry::get_function_positions(feature.function).value_or(std::vector<std::string>{})) {
    const dm::ExprPtr* expr = feature.params.find(position);
    if (expr == nullptr) {
      std::vector<std::string> keys;
      for (const auto& [name, value] : feature.params) keys.push_back(name);
      throw ApplicationException("PARAMETER-NOT-FOUND",
                                 "Parameter " + position + " not found in function " +
                                     feature.function +
                                     " with params_dict=" + text_list(keys).str());
    }
    // The predicate of an ARRAY_MERGE ... ON names its definition, which the merge holds with
    // the parts it is computed from: no feature of the request, it is carried as it is.
    if (feature.function == "ARRAY_MERGE_JOIN_FN" && position == "on" && *expr &&
        (*expr)->is_identifier() && !lf.contains((*expr)->get_value_identifier())) {
      dict.parameters->push_back(serialize_held_reference(*expr));
      continue;
    }
    dict.parameters->push_back(serialize_expr(*expr, lf));
  }
  return dict;
}

// The user error for a VARIANT whose definition holds itself.
// A VARIANT that a call of a MACRO was expanded to is no feature of the user's: the MACRO it
// records as called is named, at its definition.
[[noreturn]] void raise_variant_reads_itself(const std::string& name, const dm::LocalFeatures& lf,
                                             std::string_view how) {
  if (const dm::Feature* variant = lf.get(name);
      variant != nullptr && variant->function == kVariantFunction && variant->meta.is_dict()) {
    if (const pycompat::Value* called = variant->meta.as_dict().find(kCalledMacroKey);
        called != nullptr && called->is_str()) {
      const std::string macro_name(called->as_str());
      throw shared::UserException(
          "FEATURE-SELF-REFERENCE",
          "A feature cannot reference itself when defining MACRO " +
              pycompat::repr_str(macro_name) +
              ": the MACRO calls itself, in its formula or through the features and MACROs it "
              "reads.",
          dm::locations_to_value(dm::feature_name_to_location(macro_name, &lf)),
          pycompat::Value::dict({{"feature_name", pycompat::Value(macro_name)}}));
    }
  }
  throw shared::UserException("FEATURE-SELF-REFERENCE",
                              "A feature cannot reference itself when defining " +
                                  feature_label(name, &lf) + ": the VARIANT " + std::string(how) +
                                  ".",
                              dm::locations_to_value(dm::feature_name_to_location(name, &lf)));
}

// A node's dictionary: itself for a literal reference or an array text; a VARIANT reads like
// the first base of its chain that is no VARIANT, with the pairs of each VARIANT of the
// chain (`replacements` those of the first one met). A VARIANT whose chain of
// bases comes back to a VARIANT already met, or that puts itself in place of what its base
// reads, defines itself and is refused (following it would not end, or would read the
// replaced value as if nothing stood in its place).
FeatureDict node_dict(const std::string& node, dm::LocalFeatures& lf) {
  std::optional<Context> own;
  std::vector<Context> layers;
  std::vector<std::string> bases;
  std::vector<std::string> variants;
  std::string current = node;
  while (true) {
    if (is_literal_reference(current) || is_serialized_array(current)) {
      FeatureDict dict{.function = current};
      if (own) dict.replacements = std::move(own);
      dict.layers = std::move(layers);
      dict.bases = std::move(bases);
      return dict;
    }
    const std::string name = extract_string_from_json_list_of_one(current);
    FeatureDict dict = feature_obj_to_dict(registry::get_feature(name, lf), lf);
    if (dict.function != kVariantFunction) {
      if (own) dict.replacements = std::move(own);
      dict.layers = std::move(layers);
      dict.bases = std::move(bases);
      return dict;
    }
    if (std::find(variants.begin(), variants.end(), name) != variants.end())
      raise_variant_reads_itself(name, lf, "reads itself through its base");
    for (const auto& [origin, replacement] : *dict.replacements) {
      if (!is_literal_reference(replacement) &&
          extract_string_from_json_list_of_one(replacement) == name)
        raise_variant_reads_itself(
            name, lf, "puts itself in place of " + extract_string_from_json_list_of_one(origin));
    }
    variants.push_back(name);
    layers.push_back(*dict.replacements);
    if (!own) own = std::move(*dict.replacements);
    current = dict.parameters->front();
    bases.push_back(extract_string_from_json_list_of_one(current));
  }
}

// --- formulas -------------------------------------------------------------------------------

// An input stands for the values bound to it, so two inputs compute alike only when they are
// one feature: the formula names it. The fields of a TRANSFORM body's rows are inputs too, of
// their own function, and two fields of one type would otherwise read as one (REPLACING x WITH
// b read the body's first field a).
bool is_input_node(const VariantNode& node) {
  return node.function == "INPUT" || node.function == "INPUT_TRANSFORM_L";
}

std::string shallow_formula(const VariantNode& node) {
  if (is_input_node(node)) return node.function + "(_" + node.original_name + "_)";
  return node.function + "()";
}

class FormulaBuilder {
 public:
  explicit FormulaBuilder(const VariantDag& node_info) : node_info_(node_info) {}

  const std::string& node_formula(const std::string& name) {
    if (auto it = formulas_.find(name); it != formulas_.end()) return it->second;
    const VariantNode& node = *node_info_.find(name);
    if (computing_.contains(name)) {
      // A cycle: the node met again stands for itself.
      scratch_ = shallow_formula(node);
      return scratch_;
    }
    computing_.insert(name);
    std::vector<std::string> parts;
    for (const std::string& param : node.transformed_parameters)
      parts.push_back(param_formula(param));
    std::string formula;
    if (is_input_node(node) || parts.empty()) {
      formula = shallow_formula(node);
    } else {
      formula = node.function + "(" + pycompat::join(",", parts) + ")";
    }
    computing_.erase(name);
    return formulas_[name] = std::move(formula);
  }

  FormulaMap take() { return std::move(formulas_); }

 private:
  std::string param_formula(const std::string& param) {
    if (auto it = formulas_.find(param); it != formulas_.end()) return it->second;
    if (node_info_.find(param) != nullptr) return node_formula(param);
    if (std::optional<Value> elements = array_elements(param)) {
      std::vector<std::string> parts;
      for (const Value& e : elements->as_list())
        parts.push_back(param_formula(std::string(e.as_str())));
      return "ARRAY(" + pycompat::join(",", parts) + ")";
    }
    if (is_literal_reference(param)) return param + "()";
    throw ApplicationException(
        "VARIANT-PROBLEM-TRANSFORMED-PARAM",
        "Impossible to find transformed parameter " + param + " in expressions or node_info");
  }

  const VariantDag& node_info_;
  FormulaMap formulas_;
  std::set<std::string, std::less<>> computing_;
  std::string scratch_;
};

// The formula of every node as a number, in time and memory linear in the DAG: two nodes
// get one number exactly when FormulaBuilder writes them the same text (a formula is its
// function and the formulas of its parameters, or a leaf text), without writing the texts,
// which down a chain of n operators are n texts of up to n calls. The walk is the builder's
// own, cycles included.
class FormulaKeys {
 public:
  explicit FormulaKeys(const VariantDag& node_info) : node_info_(node_info) {}

  std::size_t node_key(const std::string& name) {
    if (auto it = keys_.find(name); it != keys_.end()) return it->second;
    const VariantNode& node = *node_info_.find(name);
    if (computing_.contains(name)) return leaf(shallow_formula(node));
    computing_.insert(name);
    std::vector<std::size_t> parts;
    parts.reserve(node.transformed_parameters.size());
    for (const std::string& param : node.transformed_parameters) parts.push_back(param_key(param));
    const std::size_t key = is_input_node(node) || parts.empty() ? leaf(shallow_formula(node))
                                                                 : call(node.function, parts);
    computing_.erase(name);
    return keys_[name] = key;
  }

 private:
  std::size_t param_key(const std::string& param) {
    if (auto it = keys_.find(param); it != keys_.end()) return it->second;
    if (node_info_.find(param) != nullptr) return node_key(param);
    if (std::optional<Value> elements = array_elements(param)) {
      std::vector<std::size_t> parts;
      for (const Value& e : elements->as_list())
        parts.push_back(param_key(std::string(e.as_str())));
      return call("ARRAY", parts);
    }
    if (is_literal_reference(param)) return leaf(param + "()");
    throw ApplicationException(
        "VARIANT-PROBLEM-TRANSFORMED-PARAM",
        "Impossible to find transformed parameter " + param + " in expressions or node_info");
  }
  std::size_t leaf(const std::string& text) { return intern("L" + text); }
  // A call: its function and the numbers of its parameters' formulas.
  std::size_t call(const std::string& function, const std::vector<std::size_t>& parts) {
    std::string text = "C" + function;
    for (std::size_t part : parts) text += "," + std::to_string(part);
    return intern(text);
  }
  std::size_t intern(std::string text) {
    return interned_.try_emplace(std::move(text), interned_.size()).first->second;
  }

  const VariantDag& node_info_;
  std::map<std::string, std::size_t, std::less<>> keys_;
  std::map<std::string, std::size_t> interned_;
  std::set<std::string, std::less<>> computing_;
};

std::string canonical_param(const std::string& param,
                            const std::map<std::string, std::string>& canonical) {
  if (auto it = canonical.find(param); it != canonical.end()) return it->second;
  if (std::optional<Value> elements = array_elements(param)) {
    Value out = Value::list();
    for (const Value& e : elements->as_list())
      out.as_list().append(Value(canonical_param(std::string(e.as_str()), canonical)));
    return array_text(out);
  }
  return param;
}

}  // namespace

// --- the walk -------------------------------------------------------------------------------

std::vector<std::string> get_identifiers_from_array(std::string_view array_str) {
  std::vector<std::string> identifiers;
  std::optional<Value> elements = array_elements(array_str);
  if (!elements) return identifiers;
  for (const Value& e : elements->as_list()) {
    if (e.is_str() && !is_literal_reference(e.as_str())) identifiers.emplace_back(e.as_str());
  }
  return identifiers;
}

Context variant_context(const std::vector<Context>& layers, const Context& incoming,
                        ScopedReplacements& scoped) {
  Context context = incoming;
  for (const Context& layer : layers) {
    // Every pair of one layer is read in the context in force above it.
    const Context scope = context;
    for (const auto& [origin, replacement] : layer) {
      if (auto replaced = scope.find(replacement); replaced != scope.end()) {
        context[origin] = replaced->second;
      } else if (scope.empty() || is_literal_reference(replacement) ||
                 is_serialized_array(replacement)) {
        context[origin] = replacement;
      } else {
        const std::size_t number =
            scoped.scope_numbers.try_emplace(scope, scoped.scope_numbers.size() + 1).first->second;
        std::string text = replacement + "__CTX_SCOPE_" + std::to_string(number);
        scoped.by_text.try_emplace(text, ScopedReplacement{replacement, scope});
        context[origin] = std::move(text);
      }
    }
  }
  return context;
}

VariantWalk walk_variant_dag(const std::vector<std::string>& start_nodes,
                             const ParametersReader& get_parameters, const LayersReader& get_layers,
                             const std::function<void(const std::string&)>& on_cycle,
                             const BasesReader& get_bases) {
  // The VARIANTs on the way from a start node to an entry, innermost first, each with the
  // features its pairs replace.
  struct Above {
    std::string variant;
    std::shared_ptr<const Above> next;
    std::vector<std::string> origins;
  };
  struct Entry {
    std::string node;
    Context context;
    std::int64_t depth;
    // The replacement text the entry was enqueued for, if any.
    std::optional<std::string> replacement;
    std::shared_ptr<const Above> above = nullptr;
  };
  VariantWalk walk;
  ScopedReplacements& scoped = walk.scoped;
  std::deque<Entry> queue;
  for (const std::string& start : start_nodes) queue.push_back({start, {}, 0, std::nullopt});
  while (!queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    const std::vector<Context> layers = get_layers(entry.node);
    std::shared_ptr<const Above> above = entry.above;
    if (!layers.empty()) {
      // A VARIANT met again below itself reads itself: each pass would read its pairs in a
      // new scope, so the walk would never end.
      for (const Above* a = above.get(); a != nullptr; a = a->next.get()) {
        if (a->variant == entry.node) {
          if (on_cycle) on_cycle(entry.node);
          throw ApplicationException("VARIANT-CYCLE",
                                     "The VARIANT " + entry.node + " is met again below itself.");
        }
      }
      std::vector<std::string> origins;
      for (const Context& layer : layers) {
        for (const auto& pair : layer) origins.push_back(pair.first);
      }
      above =
          std::make_shared<const Above>(Above{entry.node, std::move(above), std::move(origins)});
    }
    const Context context = variant_context(layers, entry.context, scoped);
    if (entry.depth == 0) walk.start_contexts.try_emplace(entry.node, context);
    std::string unique = create_unique_node_name(entry.node, context);
    if (entry.replacement) walk.replacement_nodes.try_emplace(*entry.replacement, unique);
    if (walk.contexts.contains(unique) || walk.redirects.contains(unique)) continue;
    // A replacement is an expression of the scope that wrote it: it is read in that scope's
    // context, not under the pairs in force below the VARIANT (a macro argument A * 4
    // replacing A would otherwise read itself, and an argument of an inner call would miss
    // the outer call's pairs).
    // The VARIANTs around it are those around the VARIANT whose pair replaces `origin`, the
    // innermost that replaces it, that VARIANT included: the VARIANTs between that one and the
    // replaced feature do not hold the replacement (VARIANT(B REPLACING Q WITH F3) over
    // B := F3 * 10 reads the replacement F3 beside the F3 that B reads, not below it).
    const auto enqueue_replacement = [&](const std::string& origin, const std::string& value,
                                         std::int64_t depth) {
      std::shared_ptr<const Above> written = above;
      for (const Above* a = above.get(); a != nullptr; a = a->next.get()) {
        if (std::find(a->origins.begin(), a->origins.end(), origin) != a->origins.end()) break;
        written = a->next;
      }
      if (written == nullptr) written = above;
      if (auto it = scoped.by_text.find(value); it != scoped.by_text.end()) {
        queue.push_back({it->second.target, it->second.scope, depth, value, written});
      } else {
        queue.push_back({value, Context{}, depth, value, written});
      }
    };
    // A VARIANT is the first base of its chain computed again: where the context replaces a
    // base of the chain (VARIANT(P REPLACING X WITH 3) read below a VARIANT replacing P), the
    // VARIANT is that base's replacement, whose value no pair of the chain reaches.
    if (!layers.empty() && get_bases) {
      std::optional<std::pair<std::string, std::string>> replacement;
      for (const std::string& base : get_bases(entry.node)) {
        if (auto replaced = context.find(base); replaced != context.end()) {
          replacement.emplace(base, replaced->second);
          break;
        }
      }
      if (replacement) {
        walk.redirects.emplace(unique, replacement->second);
        enqueue_replacement(replacement->first, replacement->second, entry.depth);
        continue;
      }
    }
    walk.visits.emplace_back(unique, entry.depth);
    walk.contexts.emplace(unique, context);
    const auto enqueue = [&](const std::string& target) {
      auto replaced = context.find(target);
      if (replaced == context.end()) {
        queue.push_back({target, context, entry.depth + 1, std::nullopt, above});
        return;
      }
      enqueue_replacement(target, replaced->second, entry.depth + 1);
    };
    for (const std::string& param : get_parameters(entry.node)) {
      if (is_serialized_array(param)) {
        for (const std::string& identifier : get_identifiers_from_array(param)) enqueue(identifier);
      } else {
        enqueue(param);
      }
    }
  }
  if (walk.redirects.empty()) return walk;
  // Each redirect, and each replacement read as a redirected VARIANT, names the node its
  // replacement was visited under, following redirects through replacements that are
  // redirected VARIANTs themselves.
  const auto visited_as = [&walk](std::string node) {
    for (std::size_t steps = 0; steps <= walk.redirects.size(); ++steps) {
      auto redirect = walk.redirects.find(node);
      if (redirect == walk.redirects.end()) break;
      auto visited = walk.replacement_nodes.find(redirect->second);
      if (visited == walk.replacement_nodes.end()) break;
      node = visited->second;
    }
    return node;
  };
  for (auto& [text, node] : walk.replacement_nodes) node = visited_as(node);
  for (auto& [copy, node] : walk.redirects) {
    auto visited = walk.replacement_nodes.find(node);
    if (visited != walk.replacement_nodes.end()) node = visited->second;
  }
  return walk;
}

namespace {

LayersReader one_layer(const ReplacementsReader& get_replacements) {
  return [&get_replacements](const std::string& node) {
    Context pairs = get_replacements(node);
    std::vector<Context> layers;
    if (!pairs.empty()) layers.push_back(std::move(pairs));
    return layers;
  };
}

bool brings_pairs(const std::vector<Context>& layers) {
  return std::any_of(layers.begin(), layers.end(),
                     [](const Context& layer) { return !layer.empty(); });
}

}  // namespace

std::pair<VisitList, ContextMap> traverse_dag_with_contexts(
    const std::vector<std::string>& start_nodes, const ParametersReader& get_parameters,
    const ReplacementsReader& get_replacements) {
  VariantWalk walk = walk_variant_dag(start_nodes, get_parameters, one_layer(get_replacements));
  return {std::move(walk.visits), std::move(walk.contexts)};
}

// --- node analysis --------------------------------------------------------------------------

namespace {

// A copy made under a non-empty context: its unique name and its context, both owned by the
// walk's context map.
struct Copy {
  const std::string* name;
  const Context* context;
};
// The copies of each base name, in the order of the copies they come from. Looking a
// parameter's copies up by its name keeps the analysis linear in the nodes: a scan of every
// copy per parameter costs the product of the copies and the parameters.
using CopiesByBase = std::unordered_map<std::string, std::vector<Copy>>;

const std::vector<Copy>& copies_of(const CopiesByBase& copies, const std::string& base) {
  static const std::vector<Copy> none;
  auto it = copies.find(base);
  return it == copies.end() ? none : it->second;
}

// The node each replacement text was visited under, when the walk recorded them.
using ReplacementNodes = std::map<std::string, std::string, std::less<>>;
// The copy the walk made of a VARIANT read under a context, if the text is one and the walk
// recorded it.
using VariantCopyFinder =
    std::function<std::optional<std::string>(const std::string&, const Context&)>;

std::string transform_array_identifiers_with(
    std::string_view array_str, const Context& replacements, const CopiesByBase& copies,
    const ContextMap& node_contexts, const ReplacementNodes* replacement_nodes = nullptr,
    const VariantCopyFinder* variant_copy = nullptr, bool any_redirect = false) {
  std::optional<Value> elements = array_elements(array_str);
  if (!elements) return std::string(array_str);
  // The last copy of `target` whose context holds every pair of `context`.
  const auto last_copy = [&](const std::string& target,
                             const Context& context) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (const Copy& copy : copies_of(copies, target)) {
      if (holds_pairs(*copy.context, context)) found = *copy.name;
    }
    return found;
  };
  Value out = Value::list();
  for (const Value& e : elements->as_list()) {
    if (!e.is_str() || is_literal_reference(e.as_str())) {
      out.as_list().append(e);
      continue;
    }
    const std::string identifier(e.as_str());
    auto replaced = replacements.find(identifier);
    if (replaced != replacements.end() && replacement_nodes != nullptr) {
      if (auto it = replacement_nodes->find(replaced->second); it != replacement_nodes->end()) {
        out.as_list().append(Value(it->second));
        continue;
      }
    }
    if (replaced != replacements.end()) {
      // The replacement was recorded without the pair that brought it in.
      const Context outer = without_key(replacements, identifier);
      std::optional<std::string> found;
      if (!outer.empty()) found = last_copy(replaced->second, outer);
      out.as_list().append(Value(found.value_or(replaced->second)));
      continue;
    }
    const std::string& target = identifier;
    // A VARIANT reads the copy the walk made of it under this node's context, as a parameter
    // outside an array does: another copy of it may stand below some other VARIANT. One the
    // walk read as the replacement of its base may have no copy at all, only its redirect.
    if (variant_copy != nullptr && (copies.contains(identifier) || any_redirect)) {
      if (std::optional<std::string> copy = (*variant_copy)(identifier, replacements)) {
        out.as_list().append(Value(std::move(*copy)));
        continue;
      }
    }
    // A node of the empty context reads an identifier that names a VARIANT through its copy
    // (a VARIANT is recorded only under its own pairs); any other identifier stays as the
    // walk recorded it, under its plain name.
    if (replacements.empty() && node_contexts.contains(identifier)) {
      out.as_list().append(Value(identifier));
      continue;
    }
    // The copy under this very context, where the walk made one, as a parameter outside an
    // array reads it: a copy under a wider context (one a VARIANT of this node's feature
    // read, which holds this node's pairs and more) computes something else.
    if (!replacements.empty()) {
      std::string own = create_unique_node_name(target, replacements);
      if (auto it = node_contexts.find(own);
          it != node_contexts.end() && it->second == replacements) {
        out.as_list().append(Value(std::move(own)));
        continue;
      }
    }
    out.as_list().append(Value(last_copy(target, replacements).value_or(target)));
  }
  return array_text(out);
}

}  // namespace

std::string transform_array_identifiers(std::string_view array_str, const Context& replacements,
                                        const ContextualizedNodes& contextualized_nodes,
                                        const ContextMap& node_contexts) {
  CopiesByBase copies;
  for (const ContextualizedNode& copy : contextualized_nodes)
    copies[copy.base_name].push_back({&copy.name, &context_of(node_contexts, copy.name)});
  return transform_array_identifiers_with(array_str, replacements, copies, node_contexts);
}

std::string apply_replacements_to_array(std::string_view array_str, const Context& replacements) {
  std::optional<Value> elements = array_elements(array_str);
  if (!elements) return std::string(array_str);
  Value out = Value::list();
  for (const Value& e : elements->as_list()) {
    if (e.is_str() && !is_literal_reference(e.as_str())) {
      auto it = replacements.find(e.as_str());
      out.as_list().append(it != replacements.end() ? Value(it->second) : e);
    } else {
      out.as_list().append(e);
    }
  }
  return array_text(out);
}

namespace {

// Node analysis; with the walk's replacement nodes, a replaced parameter reads the node its
// replacement was visited under and a VARIANT parameter the copy the walk made of it, else
// both are searched among the copies.
VariantDag analyse_nodes(const VisitList& dag_nodes, const ContextMap& node_contexts,
                         const ParametersReader& get_parameters, const FunctionReader& get_function,
                         const LayersReader& get_layers, const ReplacementNodes* replacement_nodes,
                         const ScopedReplacements* walk_scopes,
                         const ReplacementNodes* redirects = nullptr) {
  // The walk's scope numbers, which name the copies it made of VARIANT parameters.
  ScopedReplacements scopes = walk_scopes != nullptr ? *walk_scopes : ScopedReplacements{};
  VisitList sorted = dag_nodes;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  // Each visit's base name and context, looked up once.
  std::vector<std::string> bases;
  std::vector<const Context*> node_context;
  bases.reserve(sorted.size());
  node_context.reserve(sorted.size());
  CopiesByBase copies;
  for (const auto& [name, level] : sorted) {
    const Context& context = context_of(node_contexts, name);
    bases.push_back(base_name_of_unique_node_name(name));
    node_context.push_back(&context);
    if (!context.empty()) copies[bases.back()].push_back({&name, &context});
  }
  // The copies of `target` that pass the first pass that finds any.
  std::unordered_map<std::string_view, const Context*> copy_context_of;
  for (const auto& [base, list] : copies) {
    for (const Copy& copy : list) copy_context_of.emplace(*copy.name, copy.context);
  }
  const auto candidates = [&](const std::string& target, const Context& context, bool any_copy) {
    std::vector<std::string> same, covering, all;
    // A copy under the very same context is named by the target and that context: found by
    // its name, without a scan of the target's copies (a feature read under a thousand
    // calls of a macro has a thousand).
    if (!context.empty()) {
      std::string own = create_unique_node_name(target, context);
      auto it = copy_context_of.find(own);
      if (it != copy_context_of.end() && *it->second == context &&
          base_name_of_unique_node_name(own) == target) {
        same.push_back(std::move(own));
        return same;
      }
    }
    for (const Copy& copy : copies_of(copies, target)) {
      const Context& copy_context = *copy.context;
      if (copy_context == context) same.push_back(*copy.name);
      if (holds_pairs(copy_context, context)) covering.push_back(*copy.name);
      all.push_back(*copy.name);
    }
    if (!same.empty()) return same;
    if (!covering.empty() || !any_copy) return covering;
    return all;
  };
  const auto choose = [](const std::vector<std::string>& found, const std::string& own,
                         std::string_view code, std::string_view label) {
    if (found.size() == 1) return found.front();
    if (found.size() > 1 && std::find(found.begin(), found.end(), own) != found.end()) return own;
    throw ApplicationException(std::string(code),
                               "Case " + std::string(label) +
                                   ": Too many or not enough choice: " + text_list(found).str());
  };
  // The walk read a VARIANT under the reading node's context widened by its own pairs.
  const auto walk_copy = [&](const std::string& param, const Context& context,
                             const std::vector<Context>& layers) -> std::optional<std::string> {
    if (replacement_nodes == nullptr || !brings_pairs(layers) || context.contains(param))
      return std::nullopt;
    std::string copy = create_unique_node_name(param, variant_context(layers, context, scopes));
    if (redirects != nullptr) {
      if (auto it = redirects->find(copy); it != redirects->end()) return it->second;
    }
    if (!node_contexts.contains(copy)) return std::nullopt;
    return copy;
  };
  const VariantCopyFinder variant_copy = [&](const std::string& param, const Context& context) {
    return walk_copy(param, context, get_layers(param));
  };
  const bool any_redirect = redirects != nullptr && !redirects->empty();
  VariantDag nodes;
  for (std::size_t index = 0; index < sorted.size(); ++index) {
    const auto& [name, level] = sorted[index];
    const std::string& base = bases[index];
    const Context& context = *node_context[index];
    std::vector<std::string> parameters = get_parameters(base);
    std::vector<std::string> transformed;
    for (const std::string& param : parameters) {
      if (is_serialized_array(param)) {
        transformed.push_back(transform_array_identifiers_with(
            param, context, copies, node_contexts, replacement_nodes, &variant_copy, any_redirect));
        continue;
      }
      const std::string own = create_unique_node_name(param, context);
      if (replacement_nodes != nullptr && !context.empty()) {
        if (auto replaced = context.find(param); replaced != context.end()) {
          auto it = replacement_nodes->find(replaced->second);
          if (it != replacement_nodes->end()) {
            transformed.push_back(it->second);
            continue;
          }
        }
      }
      const std::vector<Context> layers = get_layers(param);
      if (std::optional<std::string> copy = walk_copy(param, context, layers)) {
        transformed.push_back(std::move(*copy));
        continue;
      }
      if (brings_pairs(layers)) {
        transformed.push_back(
            choose(candidates(param, context, true), own, "VARIANT-AMBIGUOUS-A1", "A1"));
      } else if (context.empty()) {
        transformed.push_back(param);
      } else if (auto replaced = context.find(param); replaced != context.end()) {
        // The replacement was recorded without the pair that brought it in; under an
        // otherwise empty context, as the plain node.
        const Context outer = without_key(context, param);
        if (outer.empty()) {
          transformed.push_back(replaced->second);
          continue;
        }
        const std::vector<std::string> found = candidates(replaced->second, outer, false);
        if (found.size() != 1 && std::find(found.begin(), found.end(), own) == found.end() &&
            is_literal_reference(replaced->second) && !found.empty()) {
          transformed.push_back(found.back());
        } else {
          transformed.push_back(choose(found, own, "VARIANT-AMBIGUOUS-B1", "B1"));
        }
      } else {
        transformed.push_back(
            choose(candidates(param, context, false), own, "VARIANT-AMBIGUOUS-B2", "B2"));
      }
    }
    nodes.set(name, VariantNode{.original_name = base,
                                .level = level,
                                .function = get_function(base),
                                .original_parameters = std::move(parameters),
                                .transformed_parameters = std::move(transformed),
                                .replacements = context});
  }
  return nodes;
}

}  // namespace

VariantDag node_analysis(const VisitList& dag_nodes, const ContextMap& node_contexts,
                         const ParametersReader& get_parameters, const FunctionReader& get_function,
                         const ReplacementsReader& get_replacements) {
  return analyse_nodes(dag_nodes, node_contexts, get_parameters, get_function,
                       one_layer(get_replacements), nullptr, nullptr);
}

VariantDag node_analysis(const VariantWalk& walk, const ParametersReader& get_parameters,
                         const FunctionReader& get_function, const LayersReader& get_layers) {
  return analyse_nodes(walk.visits, walk.contexts, get_parameters, get_function, get_layers,
                       &walk.replacement_nodes, &walk.scoped, &walk.redirects);
}

// --- formulas and decluttering --------------------------------------------------------------

FormulaMap compute_path_expressions_with_contexts(const VariantDag& node_info) {
  FormulaBuilder builder(node_info);
  for (const auto& [name, node] : node_info) builder.node_formula(name);
  return builder.take();
}

std::vector<std::pair<std::string, std::set<std::string>>> filter_out_duplicates(
    const std::vector<std::pair<std::string, std::set<std::string>>>& hash_map) {
  std::map<std::set<std::string>, int> counts;
  for (const auto& [key, names] : hash_map) ++counts[names];
  std::vector<std::pair<std::string, std::set<std::string>>> kept;
  for (const auto& entry : hash_map) {
    if (counts[entry.second] == 1) kept.push_back(entry);
  }
  return kept;
}

namespace {

// The merge of the nodes that compute one thing; `fill(name, record)` sets a node's formula
// and its hash, the key by which equal formulas are found.
template <class Fill>
std::pair<VariantDag, VariantDag> declutter(
    const VariantDag& node_info, Fill fill,
    const std::set<std::string, std::less<>>& read_as_written) {
  VariantDag enhanced;
  // Per hash, in order of first occurrence: its nodes (in map order) and feature names.
  std::vector<std::string> hash_order;
  std::map<std::string, std::vector<std::string>> nodes_of;
  std::map<std::string, std::size_t> order_of;
  std::vector<std::pair<std::string, std::set<std::string>>> names_of;
  for (const auto& [name, node] : node_info) {
    VariantNode record = node;
    fill(name, record);
    auto [it, fresh] = nodes_of.try_emplace(record.hash);
    if (fresh) {
      order_of.emplace(record.hash, hash_order.size());
      hash_order.push_back(record.hash);
      names_of.emplace_back(record.hash, std::set<std::string>{});
    }
    it->second.push_back(name);
    names_of[order_of.at(record.hash)].second.insert(node.original_name);
    enhanced.set(name, std::move(record));
  }
  std::set<std::string> kept;
  for (const auto& [hash, names] : filter_out_duplicates(names_of)) kept.insert(hash);
  std::map<std::string, std::string> canonical;
  std::vector<std::pair<std::string, std::string>> canonical_order;
  // The names already given to a group: a group never takes one, so two formulas never
  // share a name.
  std::set<std::string> taken;
  for (std::size_t i = 0; i < hash_order.size(); ++i) {
    const std::string& hash = hash_order[i];
    const std::vector<std::string>& members = nodes_of[hash];
    std::string chosen;
    if (kept.contains(hash)) {
      // The smallest feature name of the group that names no node of another group and no
      // group before it: a copy under a context whose feature, read under the empty context,
      // merged with another feature (two features spelled alike) must not take the name of
      // that feature's own node, which reads the other formula. Nor may it take the name of
      // a feature that is read as it is outside the expansion, though no node reads it.
      for (const std::string& name : names_of[i].second) {
        const VariantNode* owner = enhanced.find(name);
        const bool free = owner == nullptr ? !read_as_written.contains(name) : owner->hash == hash;
        if (free && !taken.contains(name)) {
          chosen = name;
          break;
        }
      }
    }
    if (chosen.empty()) {
      // The shortest member, the first of equally short ones.
      chosen = *std::min_element(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return a.size() < b.size(); });
    }
    for (const std::string& member : members) canonical[member] = chosen;
    taken.insert(std::move(chosen));
  }
  std::map<std::string, std::vector<std::string>> reverse;
  for (const auto& [name, node] : node_info) reverse[canonical[name]].push_back(name);
  // Each canonical node takes the place of the first member of its group and the record of
  // the last one. Only that record is written out: writing one per member, each with the
  // list of the whole group, costs the square of the group (thousands of equal
  // sub-formulas make groups of thousands).
  std::map<std::string, std::size_t> last_member;
  {
    std::size_t index = 0;
    for (const auto& [name, record] : enhanced) last_member[canonical[name]] = index++;
  }
  VariantDag decluttered;
  // The members that are features of their own, read under the empty context, and that read
  // other nodes than they are written with: each keeps a node of its own, since a reader of
  // the feature (an output, a feature outside the expansion) still reads it by its name, and
  // what it reads (a stored MACRO call, itself merged with an equal one) is written only
  // under the name of the group that took it.
  std::vector<std::pair<std::string, VariantNode>> restated;
  std::size_t index = 0;
  for (const auto& [name, record] : enhanced) {
    const std::string& target = canonical[name];
    if (name != target && name == record.original_name &&
        record.original_parameters != record.transformed_parameters) {
      VariantNode own = record;
      for (std::string& param : own.transformed_parameters)
        param = canonical_param(param, canonical);
      own.equivalent_nodes.clear();
      restated.emplace_back(name, std::move(own));
    }
    const bool last = last_member[target] == index++;
    if (!last) {
      // Holds the first member's place; the last member's record replaces it.
      if (decluttered.find(target) == nullptr) decluttered.set(target, VariantNode{});
      continue;
    }
    VariantNode node = record;
    for (std::string& param : node.transformed_parameters)
      param = canonical_param(param, canonical);
    node.equivalent_nodes.clear();
    for (const std::string& member : reverse[target]) {
      if (member != target) node.equivalent_nodes.push_back(member);
    }
    decluttered.set(target, std::move(node));
  }
  for (auto& [name, node] : restated) decluttered.set(name, std::move(node));
  return {std::move(enhanced), std::move(decluttered)};
}

}  // namespace

std::pair<VariantDag, VariantDag> enhance_and_declutter_dag(
    const VariantDag& node_info, const FormulaMap& expressions,
    const std::set<std::string, std::less<>>& kept) {
  return declutter(
      node_info,
      [&](const std::string& name, VariantNode& record) {
        record.formula = expressions.at(name);
        record.hash = hash_str(record.formula);
      },
      kept);
}

namespace {

// The features that are read as they are outside the expansion, after it: those an IMPORT
// list of the nodes names (a TRANSFORM's or a RECURSE's) and all they read, which the inner
// query copies from the set, and, beside an EXTEND ... ON, every feature of the nodes, since
// the inner query of its texts reads the whole set. A copy written over one of them (the
// base of a MACRO that the request also calls) would reach the inner query with the
// request's arguments in it.
std::set<std::string, std::less<>> read_outside_expansion(const VariantDag& nodes,
                                                          dm::LocalFeatures& local_features) {
  NameList imported;
  bool extend_on = false;
  std::set<std::string, std::less<>> seen;
  for (const auto& [name, node] : nodes) {
    if (!seen.insert(node.original_name).second) continue;
    const dm::Feature* feature = local_features.get(node.original_name);
    if (feature == nullptr) continue;
    if (const dm::ExprPtr* on = feature->params.find("on_condition");
        on != nullptr && *on != nullptr && (*on)->is_not_empty())
      extend_on = true;
    if (feature->params.find("imports") == nullptr) continue;
    for (std::string& import : imported_feature_names(*feature, local_features))
      imported.push_back(std::move(import));
  }
  std::set<std::string, std::less<>> kept(imported.begin(), imported.end());
  if (extend_on) {
    for (const std::string& name : seen)
      if (!is_literal_reference(name) && !is_serialized_array(name)) kept.insert(name);
  }
  if (imported.empty()) return kept;
  dm::FeatureDependencyList extra = local_features.additional_dependencies();
  for (std::string& name : get_upstream_dependencies(imported, local_features, &extra, true))
    kept.insert(std::move(name));
  return kept;
}

}  // namespace

// --- assembly -------------------------------------------------------------------------------

std::vector<Context> variant_layers(const std::string& node, dm::LocalFeatures& local_features) {
  return node_dict(node, local_features).layers;
}

VariantDag dag_with_variants(dm::LocalFeatures& local_features,
                             std::map<std::string, Context, std::less<>>* start_contexts,
                             const std::vector<std::string>& also_start,
                             std::map<std::string, std::string, std::less<>>* start_redirects) {
  const ParametersReader parameters = [&](const std::string& node) {
    return node_dict(node, local_features).parameters.value_or(std::vector<std::string>{});
  };
  const LayersReader layers = [&](const std::string& node) {
    return variant_layers(node, local_features);
  };
  const BasesReader bases = [&](const std::string& node) {
    return node_dict(node, local_features).bases;
  };
  const FunctionReader function = [&](const std::string& node) {
    return node_dict(node, local_features).function.value_or("UNKNOWN_FUNCTION_" + node);
  };
  // The final features, and beyond them only when there are imported VARIANTs.
  std::vector<std::string> starts;
  if (!also_start.empty()) {
    starts = local_features.final_nodes();
    for (const std::string& name : also_start)
      if (std::find(starts.begin(), starts.end(), name) == starts.end()) starts.push_back(name);
  }
  const VariantWalk walk = walk_variant_dag(
      also_start.empty() ? local_features.final_nodes() : starts, parameters, layers,
      [&local_features](const std::string& variant) {
        raise_variant_reads_itself(extract_string_from_json_list_of_one(variant), local_features,
                                   "is read again below itself");
      },
      bases);
  const VariantDag nodes = node_analysis(walk, parameters, function, layers);
  if (start_contexts != nullptr) *start_contexts = walk.start_contexts;
  if (start_redirects != nullptr && !walk.redirects.empty()) {
    for (const auto& [start, context] : walk.start_contexts) {
      auto it = walk.redirects.find(create_unique_node_name(start, context));
      if (it != walk.redirects.end()) start_redirects->emplace(start, it->second);
    }
  }
  // The formulas written out are read only by the debug report; elsewhere the nodes are
  // merged by the numbers of their formulas, which group them the same way.
  const std::set<std::string, std::less<>> kept = read_outside_expansion(nodes, local_features);
  VariantDag dag;
  if (shared::current_context().debug_mode) {
    dag = enhance_and_declutter_dag(nodes, compute_path_expressions_with_contexts(nodes), kept)
              .second;
  } else {
    FormulaKeys keys(nodes);
    dag = declutter(
              nodes,
              [&](const std::string& name, VariantNode& record) {
                record.hash = "#" + std::to_string(keys.node_key(name));
              },
              kept)
              .second;
  }
  // A node that merged several others carries no single context.
  for (auto& [name, node] : dag) {
    if (node.equivalent_nodes.size() >= 2) node.replacements.reset();
  }
  return dag;
}

std::string shape_decluttered_info(const VariantDag& decluttered_info) {
  std::vector<std::string> lines{"\n*** Decluttered Node Info:"};
  std::vector<std::string> names;
  for (const auto& [name, node] : decluttered_info) names.push_back(name);
  std::sort(names.begin(), names.end());
  const auto context_text = [](const Context& context) {
    Value dict = Value::dict();
    for (const auto& [key, value] : context) dict.as_dict().set(Value(key), Value(value));
    return dict.str();
  };
  for (const std::string& name : names) {
    const VariantNode& node = *decluttered_info.find(name);
    lines.push_back("\n" + name + ":");
    lines.push_back("  original_name: " + node.original_name);
    lines.push_back("  level: " + std::to_string(node.level));
    lines.push_back("  function: " + node.function);
    lines.push_back("  original_parameters: " + text_list(node.original_parameters).str());
    lines.push_back("  transformed_parameters: " + text_list(node.transformed_parameters).str());
    if (node.replacements) lines.push_back("  replacements: " + context_text(*node.replacements));
    lines.push_back("  formula: " + node.formula);
    lines.push_back("  hash: " + node.hash);
    if (!node.equivalent_nodes.empty())
      lines.push_back("  equivalent_nodes: " + text_list(node.equivalent_nodes).str());
  }
  return pycompat::join("\n", lines);
}

}  // namespace lumora::translator::rewrites
