// EXTEND ... ON before its inner query is compiled: the bookkeeping of binders, the
// catalogue of features the inner query may use, the inner context record and the inner
// query's text.

#include <algorithm>
#include <array>
#include <set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend_on.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::LanguageEnum;

namespace {

// A name as the inner query's text writes it: a plain word as it is, any other name (one
// holding "#", "/", ":", "@" or a dot) quoted as the query language quotes it.
std::string omrel_name(const std::string& name) {
  if (sqltext::is_plain_name(name)) return name;
  static const IdentifierWriter omrel_wi = wi_sql_factory(LanguageEnum::OMREL);
  return omrel_wi(name);
}

// A type as the inner query's text declares it: its entity written as omrel_name writes it.
std::string omrel_type(const dm::TypePtr& type) {
  const std::optional<std::string> entity = type->get_entity();
  if (!entity || sqltext::is_plain_name(*entity)) return type->serialize(LanguageEnum::OMREL);
  return type->with_entity(omrel_name(*entity))->serialize(LanguageEnum::OMREL);
}

std::vector<std::string> omrel_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(omrel_name(n));
  return out;
}

std::set<std::string> upper_set(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const std::string& n : names) out.insert(pycompat::upper(n));
  return out;
}

Value texts(const std::vector<std::string>& items) {
  return Value::list(std::vector<Value>(items.begin(), items.end()));
}

std::string render(const char* source, const Value& values) {
  return compiled_extend_template(source, false).render(values);
}

}  // namespace

// --- binders --------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::vector<std::string>>> _extend_on_iter_binders(
    const dm::LocalFeatures& lf) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [name, feature] : lf.iter_all()) {
    if (!name_in(kExtendBinderFunctions, model::get_feature_function(name, lf))) continue;
    std::vector<std::string> targets;
    for (const dm::ExprPtr& e :
         model::inner_exprs(model::get_feature_param(name, "features", lf), lf))
      targets.push_back(e->get_value_str());
    out.emplace_back(name, std::move(targets));
  }
  return out;
}

void _extend_on_register_binder_deps(dm::LocalFeatures& lf, const dm::LocalFeatures& binder_source,
                                     bool require_in_features) {
  dm::FeatureDependencyList deps = lf.additional_dependencies();
  for (const auto& [binder, targets] : _extend_on_iter_binders(binder_source)) {
    const bool held = lf.features().contains(binder);
    if (require_in_features && !held) continue;
    for (const std::string& target : targets) {
      std::vector<std::string>* binders = deps.find(target);
      if (binders == nullptr) binders = &deps.set(target, {});
      binders->push_back(binder);
    }
    // The inner query reads the bound rows themselves, never per outer row.
    if (held)
      lf.at(binder).params.set(
          "nested", dm::Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
  }
  if (!deps.empty()) lf.set_additional_dependencies(std::move(deps));
}

std::vector<std::string> _extend_on_find_binders_for_features(
    const dm::LocalFeatures& lf, const std::vector<std::string>& feature_names) {
  const std::set<std::string> wanted = upper_set(feature_names);
  std::vector<std::string> out;
  for (const auto& [binder, targets] : _extend_on_iter_binders(lf)) {
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const std::string& t) { return wanted.contains(pycompat::upper(t)); }))
      out.push_back(binder);
  }
  return shared::deduplicate_preserve_order(out);
}

void _extend_on_prune_orphan_binders(dm::LocalFeatures& lf) {
  const std::vector<std::string> keys = lf.keys();
  const std::set<std::string> exact(keys.begin(), keys.end());
  const std::set<std::string> upper = upper_set(keys);
  for (const auto& [binder, targets] : _extend_on_iter_binders(lf)) {
    for (const std::string& t : targets) {
      if (exact.contains(t) || upper.contains(pycompat::upper(t))) continue;
      lf.pop(binder);
      break;
    }
  }
}

std::vector<std::string> _extend_on_resolve_aggregate_feature_names(
    const std::vector<std::string>& as_field_names, const dm::LocalFeatures& canonical) {
  std::map<std::string, std::string> by_upper;
  for (const std::string& key : canonical.keys()) by_upper[pycompat::upper(key)] = key;
  std::vector<std::string> out;
  for (const std::string& name : as_field_names) {
    const auto it = by_upper.find(pycompat::upper(name));
    out.push_back(it == by_upper.end() ? name : it->second);
  }
  return out;
}

// --- catalogue ------------------------------------------------------------------------------

dm::LocalFeatures _extend_on_full_catalog_source(const std::string& feature_final,
                                                 const dm::LocalFeatures& lf) {
  dm::OrderedMap<dm::FeaturePtr> source;
  const dm::ExprPtr catalog = model::get_feature_param(feature_final, "catalog", lf);
  if (catalog->is_not_empty()) {
    for (const dm::ExprPtr& e : catalog->get_inner_exprs(&lf)) {
      if (const dm::ConstFeaturePtr f = e->get_value_feature(&lf))
        source.set(f->name, std::make_shared<dm::Feature>(f->shallow_copy()));
    }
  } else {
    const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
    source = base->empty() ? lf.features() : base->features();
    // A definition a CREATE persists is typed in the batch as it is stored, where its WITH
    // helpers carry the names they are stored under, which the request's base does not know.
    if (!base->empty() && extend_on_is_unbound_definition(feature_final, lf)) {
      for (const auto& [name, feature] : lf.iter_all()) {
        if (feature && !source.contains(name)) source.set(name, feature);
      }
    }
  }
  dm::OrderedMap<dm::FeaturePtr> kept;
  for (const auto& [name, feature] : source.entries()) {
    if (name == feature_final || model::has_stage_kind(feature->function, "extend")) continue;
    kept.set(name, feature);
  }
  dm::LocalFeatures out(std::move(kept));
  // The request's constants come along, to the catalogue and the inner query: a WITH or ON
  // text that names one, itself or through a feature it reads, is refused as naming a
  // constant, as a formula outside the EXTEND is, and not as naming a missing feature.
  if (const Value& consts = lf.get_const_values(); consts.is_dict() && !consts.as_dict().empty())
    out.set_const_values(consts);
  return out;
}

std::vector<std::string> _extend_on_inner_aggregate_feature_roots(const ExtendOnContext& c) {
  const std::set<std::string> declared =
      upper_set({c.base_mapper_name, c.unnested_data_id, c.unnested_entity, c.inner_row_name});
  std::set<std::string> collected;
  std::vector<std::string> sources = c.on_field_texts;
  sources.push_back(c.on_condition_text);
  for (const std::string& text : sources) {
    if (pycompat::strip(text).empty()) continue;
    if (auto ids = rewrites::_extract_identifiers_from_formula(text))
      collected.insert(ids->begin(), ids->end());
  }
  std::vector<std::string> out;
  for (const std::string& id : collected) {
    if (!declared.contains(pycompat::upper(id))) out.push_back(id);
  }
  return out;
}

namespace {

// Whether `text` calls `name`, in any letter case: a generic or chained call the parser reads
// in it calls the name (F(x), "F"(x), (x + 1).F(), x->F()), and a call chained with "." on a
// name calls the MACRO or UDF that the call reads as outside the texts (dotted_call_name: the
// one of the whole dotted name A.B.F(x), or F itself in the chained call F(x, ...)). The texts
// name the macros of the statement's namespaces by their absolute names by now.
bool calls_name(const std::string& text, const std::string& name, const dm::LocalFeatures& lf) {
  const rewrites::FormulaAnalysisPtr analysis = rewrites::_analyze_formula(text);
  if (analysis == nullptr) return false;
  const std::string upper_name = pycompat::upper(name);
  for (const parser::CalledNamePiece& piece : analysis->called_name_pieces) {
    std::optional<std::string> called;
    if (!piece.base_used.empty())
      called = rewrites::dotted_call_name(piece.base_used, piece.name, lf, nullptr);
    if (pycompat::upper(called ? *called : piece.name) == upper_name) return true;
  }
  return false;
}

// A macro called in a WITH or ON text is no identifier of it: the inner query holds each
// macro the texts call, with what its base reads. Appends to `roots` the macros of `lf` the
// texts call, each with its base and its inputs.
void append_called_macros(const dm::LocalFeatures& lf, const ExtendOnContext& c,
                          std::vector<std::string>& roots) {
  for (const auto& [name, feature] : lf.iter_all()) {
    if (!feature || feature->function != "MACRO") continue;
    const auto called = [&](const std::string& text) { return calls_name(text, name, lf); };
    if (!std::any_of(c.on_field_texts.begin(), c.on_field_texts.end(), called) &&
        !called(c.on_condition_text))
      continue;
    roots.push_back(name);
    if (const dm::ExprPtr base = feature->param("base"); base && base->is_not_empty())
      roots.push_back(base->get_value_str());
    if (const dm::ExprPtr inputs = feature->param("inputs"); inputs && inputs->is_not_empty()) {
      for (const Value& input : inputs->get_inner_values(&lf)) roots.push_back(input.str());
    }
  }
}

// A text that calls a MACRO by its dotted name without quotes (A.B.Q(x)) names the macro's
// namespace A.B as the receiver of a chained call, which the inner query reads as the call of
// A.B.Q: a receiver that names no feature is no feature the texts read.
// A base that a call of the whole dotted name takes in (y.m(x), "Y.M" a MACRO: the call of
// Y.M, as outside the texts) is no feature the texts read either, unless they read it elsewhere.
void drop_dotted_call_receivers(const dm::LocalFeatures& lf, const ExtendOnContext& c,
                                std::vector<std::string>& roots) {
  std::vector<std::string> texts = c.on_field_texts;
  texts.push_back(c.on_condition_text);
  std::erase_if(roots, [&](const std::string& root) {
    const std::string upper_root = pycompat::upper(root);
    std::size_t read = 0;
    std::size_t called = 0;
    std::size_t chained = 0;
    for (const std::string& text : texts) {
      const rewrites::FormulaAnalysisPtr analysis = rewrites::_analyze_formula(text);
      if (analysis == nullptr) continue;
      for (const auto& piece : analysis->identifier_pieces)
        read += pycompat::upper(piece[2]) == upper_root;
      for (const parser::CalledNamePiece& piece : analysis->called_name_pieces) {
        if (pycompat::upper(piece.base_used) != upper_root) continue;
        if (rewrites::dotted_call_name(piece.base_used, piece.name, lf, nullptr))
          ++called;
        else
          ++chained;
      }
    }
    if (called > 0 && read <= called) return true;
    // A receiver that names no feature, read only by chained calls (sub.twice(x), TWICE(SUB, x),
    // with TWICE a macro of one argument; o.abs(x)), is left to the inner query, which refuses
    // the call first where a formula's compilation does (for its arity, say), else the name.
    if (chained > 0 && read <= called + chained && !model::is_feature(root, lf)) return true;
    if (root.find('.') == std::string::npos || model::is_feature(root, lf)) return false;
    const auto receives = [&](const std::string& text) { return receives_dotted_call(text, root); };
    return std::any_of(texts.begin(), texts.end(), receives);
  });
}

}  // namespace

dm::LocalFeatures _extend_on_slice_catalog_for_inner_aggregate(dm::LocalFeatures& full,
                                                               const ExtendOnContext& c,
                                                               std::vector<std::string> roots,
                                                               bool with_binder_reads) {
  if (roots.empty()) return full.clone();
  drop_dotted_call_receivers(full, c, roots);
  append_called_macros(full, c, roots);
  std::vector<std::string> keep = roots;
  const NameList upstream = get_upstream_dependencies(roots, full, nullptr, false);
  keep.insert(keep.end(), upstream.begin(), upstream.end());
  // A feature that calls a macro (MQ := M(L_Q)) is a VARIANT of the macro's formula, which
  // it reads through no edge of its own: the formula, the features it replaces and their
  // replacements are held beside it, with what they read.
  std::set<std::string> seen_formulas;
  // Holds the features a formula reads through no edge of its own, with their upstream.
  const auto hold_with_reads = [&](const std::vector<std::string>& reads) {
    if (reads.empty()) return;
    const NameList more = get_upstream_dependencies(reads, full, nullptr, false);
    keep.insert(keep.end(), reads.begin(), reads.end());
    keep.insert(keep.end(), more.begin(), more.end());
  };
  for (std::size_t i = 0; i < keep.size(); ++i) {
    const dm::Feature* feature = full.get(keep[i]);
    if (feature == nullptr) continue;
    // A call the registry holds reaches the inner query unexpanded (lu.k.g := lu.m.mm(7, 5),
    // read by the texts alone): its macro is one of its reads, and the inner query that
    // expands the call needs the macro's formula and the inputs the call replaces, as for a
    // macro the texts call by name.
    if (feature->function == "MACRO") {
      if (!seen_formulas.insert(keep[i]).second) continue;
      std::vector<std::string> reads;
      if (const dm::ExprPtr base = feature->param("base"); base && base->is_identifier())
        reads.push_back(base->get_value_identifier());
      if (const dm::ExprPtr inputs = feature->param("inputs"); inputs && inputs->is_not_empty()) {
        for (const dm::ExprPtr& e : inputs->get_inner_exprs(&full)) {
          if (e->is_identifier()) reads.push_back(e->get_value_identifier());
        }
      }
      hold_with_reads(reads);
      continue;
    }
    // A lookup (L_CUST := RELATED(O_CUST VIA L_ORDER) in the ON condition) computes the
    // feature it adds in an inner query of its own, so that feature is no upstream of the
    // lookup's: the inner query compiles the lookup from the feature and what it reads, held
    // beside it.
    if (feature->function == "RELATED" || feature->function == "RELATED_EXTEND") {
      const dm::ExprPtr add = feature->param("add");
      if (!add || !add->is_identifier() || !seen_formulas.insert(keep[i]).second) continue;
      const std::vector<std::string> reads{add->get_value_identifier()};
      if (!full.contains(reads.front())) continue;
      hold_with_reads(reads);
      continue;
    }
    // An EXTEND the texts read (L_W[price], L_W := EXTEND(L_ROW WITH PR_PRICE AS price VIA p
    // BIND TO PR_ID)) computes what it adds in an inner query of its own as well: the features
    // it adds and those it binds to are held beside it, with what they read.
    if (model::has_stage_kind(feature->function, "extend")) {
      if (!seen_formulas.insert(keep[i]).second) continue;
      std::vector<std::string> reads;
      for (const char* position : {"features", "binding_features"}) {
        if (const dm::ExprPtr list = feature->param(position); list && list->is_not_empty()) {
          for (const dm::ExprPtr& e : list->get_inner_exprs(&full)) {
            if (e->is_identifier() && full.contains(e->get_value_identifier()))
              reads.push_back(e->get_value_identifier());
          }
        }
      }
      hold_with_reads(reads);
      continue;
    }
    if (feature->function != "VARIANT") continue;
    if (!seen_formulas.insert(keep[i]).second) continue;
    std::vector<std::string> reads;
    if (const dm::ExprPtr base = feature->param("base"); base && base->is_identifier())
      reads.push_back(base->get_value_identifier());
    for (const char* position : {"origin", "replacement"}) {
      if (const dm::ExprPtr list = feature->param(position); list && list->is_not_empty()) {
        for (const dm::ExprPtr& e : list->get_inner_exprs(&full)) {
          if (e->is_identifier()) reads.push_back(e->get_value_identifier());
        }
      }
    }
    hold_with_reads(reads);
  }
  const std::set<std::string> kept_upper = upper_set(keep);
  std::vector<std::string> names = keep;
  std::vector<std::string> binders;
  for (const auto& [binder, targets] : _extend_on_iter_binders(full)) {
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const std::string& t) { return kept_upper.contains(pycompat::upper(t)); }))
      binders.push_back(binder);
  }
  names.insert(names.end(), binders.begin(), binders.end());
  if (with_binder_reads && !binders.empty()) {
    const NameList read = get_upstream_dependencies(binders, full, nullptr, false);
    names.insert(names.end(), read.begin(), read.end());
  }
  const NameList markers = entity_marker_dependencies(keep, full);
  names.insert(names.end(), markers.begin(), markers.end());
  const std::set<std::string> wanted = upper_set(shared::deduplicate_preserve_order(names));
  dm::OrderedMap<dm::FeaturePtr> out;
  for (const auto& [name, feature] : full.iter_all()) {
    if (wanted.contains(pycompat::upper(name))) out.set(name, feature);
  }
  dm::LocalFeatures slice(std::move(out));
  if (const Value& consts = full.get_const_values(); consts.is_dict() && !consts.as_dict().empty())
    slice.set_const_values(consts);
  return slice;
}

namespace {

// The request's features with each column source and input that the outer query's rewrites
// turned into the form it reads at its own grain (a source joined to the rows that bind its
// key or filtered by the key's value, an input read from its binder's rows) put back as it
// was written; none when there is no such feature. The inner query reaches them only through
// what the ON and WITH texts read, such as a lookup (RELATED(... VIA ...)) into the rows the
// EXTEND widens, and it binds the keys itself: it rewrites them for its own bindings, where
// the outer form reads a binder the inner query does not hold (the outer key's binder is left
// out of it) or no input at all.
std::optional<dm::LocalFeatures> restore_written_column_sources(const dm::LocalFeatures& lf) {
  const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
  if (base == nullptr || base->empty()) return std::nullopt;
  std::optional<dm::LocalFeatures> out;
  for (const auto& [name, written] : base->iter_all()) {
    if (!written || (written->function != "EXTERNAL_COLUMNS" &&
                     written->function != "INLINE_COLUMNS" && written->function != "INPUT"))
      continue;
    const dm::Feature* current = lf.get(name);
    if (current == nullptr || current->function == written->function) continue;
    if (!out) out.emplace(lf.clone_sharing_features());
    out->set(name, std::make_shared<dm::Feature>(written->shallow_copy()));
  }
  return out;
}

// A query that holds the EXTEND without the features its ON and WITH texts name (a lookup's
// inner query holds the features the looked-up value reads, and the texts are no edge of the
// EXTEND's) takes them, with what they read and their binders, from the request's canonical
// features: every canonical feature the catalogue source lacks joins it, and the slice keeps
// what the texts reach.
void add_roots_the_query_lacks(dm::LocalFeatures& source, const std::vector<std::string>& roots,
                               const dm::LocalFeatures& lf) {
  const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
  if (base == nullptr || base->empty()) return;
  // A root that the canonical features lack too is read from the registry below (the texts
  // of a persisted EXTEND name persisted features that nothing of the request loaded): what
  // it reads is bound by the binders of the request's FOR clause, which come from there.
  const bool registry = shared::get_registry_store() != nullptr;
  const bool lacks = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    return !source.contains(root) && !lf.contains(root) && (registry || base->contains(root));
  });
  if (!lacks) return;
  for (const auto& [name, feature] : base->iter_all()) {
    if (!source.contains(name) && !lf.contains(name) &&
        !model::has_stage_kind(feature->function, "extend"))
      source.set(name, feature);
  }
}

// The source leaves every EXTEND out, yet the texts may read one, themselves or through what
// they read (SUM(L_W[price]), or SUM(L_P) with L_P := L_W[price], L_W an EXTEND of the
// rows the EXTEND ... ON aggregates), and such an EXTEND may add what another EXTEND gives:
// the slice walks the roots' upstream and what each EXTEND adds, so each such EXTEND but the
// feature itself joins the source, from the query where it holds the name, else from the
// request's canonical features (a lookup's inner query holds what the looked-up value reads,
// not what the texts read). The completion brings it with its own inner features all the same.
void add_extends_the_texts_read(dm::LocalFeatures& source, const std::vector<std::string>& roots,
                                const std::string& feature_final, const dm::LocalFeatures& lf) {
  const std::shared_ptr<dm::LocalFeatures> base = shared::get_local_features_base();
  std::vector<const dm::LocalFeatures*> sets{&lf};
  if (base != nullptr && !base->empty()) sets.push_back(base.get());
  std::set<std::string> walked;
  std::vector<std::string> pending = roots;
  while (!pending.empty()) {
    std::vector<std::string> added;
    for (const dm::LocalFeatures* set : sets) {
      std::vector<std::string> held;
      for (const std::string& name : pending)
        if (!walked.contains(name) && set->contains(name)) held.push_back(name);
      if (held.empty()) continue;
      walked.insert(held.begin(), held.end());
      const std::optional<NameList> upstream =
          get_upstream_dependencies_without_loading(held, *set, nullptr, false);
      if (!upstream) continue;
      held.insert(held.end(), upstream->begin(), upstream->end());
      for (const std::string& name : held) {
        if (name == feature_final || source.contains(name)) continue;
        const dm::FeaturePtr feature = set->get_ptr(name);
        if (!feature || !model::has_stage_kind(feature->function, "extend")) continue;
        source.set(name, feature);
        for (const char* position : {"features", "binding_features"}) {
          if (const dm::ExprPtr list = feature->param(position); list && list->is_not_empty()) {
            for (const dm::ExprPtr& e : list->get_inner_exprs(set))
              if (e->is_identifier()) added.push_back(e->get_value_identifier());
          }
        }
      }
    }
    pending = std::move(added);
  }
}

}  // namespace

namespace {

// A name of the WITH and ON texts written with a leading "_" is refused as it is outside them,
// before the catalogue looks it up (which refused it as no valid name to select): the base of
// a call of a name the catalogue does not register (_q.f(x)) is an alias, whose call is
// refused as the quoted "_q.f"(x) is; any other bare name is refused for its underscore, and
// an aliased reference for an alias the statement does not declare. The statement's aliases
// are read as names of their namespaces by then.
// A call through an alias the statement declares that reaches no MACRO or UDF (the texts
// write it through the alias, "_M.F"(x), only then) is refused as a formula refuses it, by the
// name as written ("MACRO-NOT-FOUND" for _M.F), where the inner query would name the call by
// the namespace the alias stands for.
// The refusal carries the name as the texts write it, by which the EXTEND that holds them
// places it in the request.
void refuse_underscore_roots(const std::vector<std::string>& roots, const ExtendOnContext& c,
                             const dm::LocalFeatures& lf) {
  const NamespaceContext* context = enclosing_statement_namespaces();
  std::vector<std::string> texts = c.on_field_texts;
  texts.push_back(c.on_condition_text);
  const auto placed = [](const shared::UserException& e, const std::string& written) {
    return shared::UserException(
        e.code(), e.message(), Value(),
        Value::dict({{Value(rewrites::kExtendTextNameKey), Value(written)}}));
  };
  const auto refuse = [&](const std::string& name, const std::string& written) {
    try {
      refuse_unresolved_underscore_name(name, context, Value());
    } catch (const shared::UserException& e) {
      throw placed(e, written);
    }
  };
  // The call is the unnamed feature the refusal names, by its text as the inner query's
  // refusal of a call names it.
  const auto refuse_unreached_call = [&](const std::string& called, const std::string& written,
                                         const std::string& text, std::size_t after) {
    if (!called.starts_with('_') || context == nullptr) return;
    std::optional<std::string> absolute;
    try {
      absolute = RegistryReferences(*context)(called);
    } catch (const shared::UserException&) {
    }
    if (absolute && rewrites::names_macro_or_udf(*absolute, lf, true)) return;
    // The quoted name as the texts write it, then its arguments, read as those of a call of
    // a bare name.
    const std::string arguments = rewrites::normalized_call_text("F" + text.substr(after), 0);
    const std::string label =
        "unnamed feature defined with " + written + (arguments.empty() ? "" : arguments.substr(1));
    throw placed(
        shared::UserException("MACRO-NOT-FOUND", rewrites::macro_not_found_message(called, label)),
        called);
  };
  for (const std::string& text : texts) {
    const rewrites::FormulaAnalysisPtr analysis = rewrites::_analyze_formula(text);
    if (analysis == nullptr) continue;
    // Where the text after the piece's name begins.
    std::size_t at = 0;
    for (const parser::CalledNamePiece& piece : analysis->called_name_pieces) {
      const std::string base = pycompat::upper(piece.base_used);
      const std::string called = pycompat::upper(piece.name);
      at += piece.text().size();
      // The texts write such a call as the one of the whole name by now ("_Q.F"(x)).
      if (base.empty()) {
        refuse(called, piece.name);
        refuse_unreached_call(called, piece.written, text, at);
      }
      if (!names_alias(base) || _is_function_registered_or_alias(called)) continue;
      refuse(base + "." + called, piece.base_used);
    }
  }
  for (const std::string& written : roots)
    if (written.starts_with('_')) refuse(pycompat::upper(written), written);
}

}  // namespace

dm::LocalFeatures _extend_on_catalog_local_features(const std::string& feature_final,
                                                    dm::LocalFeatures& lf,
                                                    const ExtendOnContext& c) {
  dm::LocalFeatures source = _extend_on_full_catalog_source(feature_final, lf);
  const std::vector<std::string> roots = _extend_on_inner_aggregate_feature_roots(c);
  refuse_underscore_roots(roots, c, lf);
  add_roots_the_query_lacks(source, roots, lf);
  add_extends_the_texts_read(source, roots, feature_final, lf);
  // A root the query does not hold (the texts of an EXTEND read from the registry name
  // features of the registry, which no walk of the query loaded) has no slice of the query's
  // to bring the binders' own reads (the arrays of their values): the slice brings them.
  const bool unheld = std::any_of(roots.begin(), roots.end(),
                                  [&](const std::string& root) { return !lf.contains(root); });
  // Such a root is loaded from the registry with the unnamed features its definition holds
  // (the field access of big := pay[amount] > 6), which the slice's walk of its reads meets.
  if (unheld && shared::get_registry_store()) {
    std::vector<std::string> missing;
    for (const std::string& root : roots)
      if (!source.contains(root) && !lf.contains(root)) missing.push_back(root);
    if (!missing.empty()) {
      source.load_features(missing);
      source.load_unnamed_features();
    }
  }
  // The outer query's rewrites fold the binders of the rows it reads into one source of its
  // own: a binder the query no longer holds comes from the catalogue source alone, and the
  // slice brings what it reads (the array of the values it binds) as well.
  const bool binders_folded =
      !unheld &&
      std::any_of(source.iter_all().begin(), source.iter_all().end(), [&](const auto& e) {
        return name_in(kExtendBinderFunctions, e.second->function) && !lf.contains(e.first);
      });
  dm::LocalFeatures catalog =
      _extend_on_slice_catalog_for_inner_aggregate(source, c, roots, unheld || binders_folded);
  // The roots the query holds bring their slice of it; those it lacks came from the request's
  // canonical features above.
  // The macros the texts call bring theirs too: what their formulas compute in inner queries
  // of their own (the feature a lookup in a macro's formula adds) is no upstream of theirs.
  std::vector<std::string> held;
  std::vector<std::string> wanted = roots;
  if (!roots.empty()) append_called_macros(lf, c, wanted);
  for (const std::string& root : shared::deduplicate_preserve_order(wanted)) {
    if (lf.contains(root)) held.push_back(root);
  }
  if (!held.empty()) {
    std::optional<dm::LocalFeatures> restored = restore_written_column_sources(lf);
    const dm::LocalFeatures slice = inner_feature_slice(held, restored ? *restored : lf);
    for (const auto& [name, feature] : slice.iter_all()) catalog.set(name, feature);
  }
  return catalog;
}

dm::LocalFeatures _extend_on_build_inner_shell_local_features(const ExtendOnContext& c) {
  dm::LocalFeatures shell = c.catalog_local_features->clone();
  const std::set<std::string> outer(c.outer_key_features.begin(), c.outer_key_features.end());
  for (const auto& [binder, targets] : _extend_on_iter_binders(shell)) {
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const std::string& t) { return outer.contains(t); }))
      shell.pop(binder);
  }
  // The definitions a CREATE persists are marked so: copied into the inner query, which is a
  // request of its own, they would be persisted by it as well.
  if (c.definition_only) {
    for (const auto& [name, feature] : shell.iter_all()) {
      if (feature && feature->properties.is_dict() &&
          feature->properties.as_dict().contains(Value("mode_temporary")))
        shell.at(name).properties.mut().as_dict().erase(Value("mode_temporary"));
    }
  }
  return shell;
}

// --- inner context --------------------------------------------------------------------------

namespace {

// The inputs the WITH and ON texts read, other than the outer keys, as the catalogue holds
// them.
std::vector<ExtendOnOuterKey> unbound_inner_inputs(const ExtendOnContext& c) {
  dm::LocalFeatures& catalog = *c.catalog_local_features;
  const std::set<std::string> outer(c.outer_key_features.begin(), c.outer_key_features.end());
  std::vector<std::string> inputs;
  for (const std::string& root : _extend_on_inner_aggregate_feature_roots(c)) {
    if (!catalog.contains(root)) continue;
    for (const std::string& input : extend_on_root_input_features(root, catalog)) {
      if (!outer.contains(input) && catalog.contains(input)) inputs.push_back(input);
    }
  }
  std::vector<ExtendOnOuterKey> out;
  for (const std::string& input : shared::deduplicate_preserve_order(inputs)) {
    const dm::TypePtr type = model::get_feature_type(input, catalog);
    if (!type->is_unknown()) out.push_back({input, type, omrel_type(type)});
  }
  return out;
}

}  // namespace

ExtendOnContext _extend_on_inner_context(const std::string& feature_final, dm::LocalFeatures& lf) {
  ExtendOnContext c;
  c.suffix = _extend_col_suffix(feature_final);
  c.unique_id_col = "UNIQUE_ID_" + c.suffix;
  c.ordinality_col = "ORDINALITY_NUMBER_" + c.suffix;
  c.composite_key_col = "COMPOSITE_KEY_" + c.suffix;
  c.base_name = model::get_feature_param(feature_final, "base", lf)->get_value_str();
  c.base_type = model::get_feature_type(c.base_name, lf);
  c.base_fields = extract_base_fields_from_base_row_feature(c.base_name, lf);
  for (std::size_t i = 1; i <= c.base_fields.size(); ++i)
    c.element_field_cols.push_back("ELEMENT_FIELD_" + std::to_string(i) + "_" + c.suffix);
  c.base_kind = c.base_type->is_row() ? "row" : "array_of_rows";
  if (!c.base_type->is_row()) c.null_element_col = "ELEMENT_IS_NULL_" + c.suffix;
  const dm::ExprPtr on_fields = model::get_feature_param(feature_final, "on_fields", lf);
  const dm::ExprPtr on_condition = model::get_feature_param(feature_final, "on_condition", lf);
  const dm::ExprPtr as_fields = model::get_feature_param(feature_final, "as_fields", lf);
  for (const dm::ExprPtr& e : on_fields->get_inner_exprs(&lf))
    c.on_field_texts.push_back(_extend_on_unescape_opaque_text(e->get_value_str()));
  c.on_condition_text = _extend_on_unescape_opaque_text(on_condition->get_value_str());
  for (const dm::ExprPtr& e : as_fields->get_inner_exprs(&lf))
    c.as_field_names.push_back(e->get_value_str());
  if (c.on_field_texts.size() != c.as_field_names.size()) {
    throw shared::UserException(
        "EXTEND-ON-FIELD-COUNT-MISMATCH",
        "EXTEND() ON requires the same number of WITH aggregates and AS field names when "
        "defining " +
            feature_label(feature_final, &lf) + "; got " + std::to_string(c.on_field_texts.size()) +
            " aggregate(s) and " + std::to_string(c.as_field_names.size()) + " field name(s).");
  }
  std::vector<std::string> defs;
  for (const dm::RowField& f : c.base_fields)
    defs.push_back(omrel_name(f.name) + " " + omrel_type(f.field_type));
  c.base_field_sql_defs = pycompat::join(", ", defs);

  // The generated EXTEND holds the keys its rewrite chose; the EXTEND as written, typed before
  // that rewrite, is given the same ones, where the outer keys alone grouped the inner query
  // of a row of grouped aggregates by other keys than the one whose result is used.
  const dm::ExprPtr* stored_keys =
      model::get_feature(feature_final, lf).params.find("on_outer_keys");
  c.outer_key_features = stored_keys != nullptr && (*stored_keys)->is_not_empty()
                             ? extend_on_outer_keys(feature_final, lf)
                             : rewrites::extend_on_join_keys(feature_final, c.base_name, lf);
  if (c.is_row() && c.outer_key_features.empty()) {
    throw shared::UserException(
        "EXTEND-ON-NO-OUTER-KEY",
        "EXTEND() ON with a ROW base requires an outer grain key reachable from the ON "
        "fields/condition when defining " +
            feature_label(feature_final, &lf) + "; none was found.");
  }
  std::vector<std::string> entities;
  for (const std::string& key : c.outer_key_features) {
    dm::TypePtr type = model::get_feature_type(key, lf);
    if (type->is_unknown()) {
      const dm::ExprPtr* declared = model::get_feature(key, lf).params.find("type");
      if (declared != nullptr && (*declared)->is_literal() && (*declared)->get_value_type())
        type = (*declared)->get_value_type();
    }
    if (std::optional<std::string> entity = type->get_entity()) entities.push_back(*entity);
    c.outer_key_defs.push_back({key, type, omrel_type(type)});
  }
  c.outer_entities = shared::deduplicate_preserve_order(entities);
  c.catalog_local_features =
      std::make_shared<dm::LocalFeatures>(_extend_on_catalog_local_features(feature_final, lf, c));
  c.definition_only = extend_on_is_unbound_definition(feature_final, lf);
  if (c.definition_only) c.unbound_inner_inputs = unbound_inner_inputs(c);
  // An AS name that names a feature the inner query may read (MAX(O_DATE) AS o_date) would
  // define that feature again there, as an aggregate of itself: such a field is selected under
  // a name of its own in the inner query and keeps its name in the widened row.
  c.field_names = c.as_field_names;
  std::set<std::string> catalogued;
  for (const std::string& name : c.catalog_local_features->keys())
    catalogued.insert(pycompat::upper(name));
  for (std::size_t i = 0; i < c.as_field_names.size(); ++i) {
    if (catalogued.contains(pycompat::upper(c.as_field_names[i])))
      c.as_field_names[i] = "EXTEND_ON_FIELD_" + c.suffix + "_" + std::to_string(i + 1);
  }
  return c;
}

std::vector<std::string> _extend_on_grain_and_base_feature_names(const ExtendOnContext& c) {
  std::vector<std::string> out =
      c.is_row() ? c.outer_key_features : std::vector<std::string>{c.unnested_data_id};
  if (!c.base_fields.empty()) out.push_back(c.base_mapper_name);
  return shared::deduplicate_preserve_order(out);
}

// --- inner query text -----------------------------------------------------------------------

namespace {

// The declarations of the inner query: the outer entities and keys, for an ARRAY(ROW) base
// the entity and input of the exploded element, and the base row.
constexpr const char* kWithKeys = R"(
WITH
    {% for outer_entity in outer_entities %}
    {{ outer_entity }} := ENTITY(),
    {% endfor %}
    {% for outer_key in outer_key_defs %}
    {{ outer_key.name }} := INPUT({{ outer_key.type_sql }}),
    {% endfor %}
    {{ inner_row_name }} := INPUT(BOOLEAN),
)";
constexpr const char* kWithElement = R"(    {{ unnested_entity }} := ENTITY(),
    {{ unnested_data_id }} := INPUT(BIGINT#{{ unnested_entity }}),
)";
constexpr const char* kWithBase =
    R"(    {{ base_mapper_name }} := INPUT(ROW({{ base_field_sql_defs }}))
        )";
// The template sources of the two WITH clauses (their addresses key the template cache).
const char* inner_with_source(bool row) {
  static const std::string with_element = std::string(kWithKeys) + kWithElement + kWithBase;
  static const std::string without_element = std::string(kWithKeys) + kWithBase;
  return row ? without_element.c_str() : with_element.c_str();
}
constexpr const char* kBindWithBaseRow =
    "({{ bound_features | join(', ') }}) := BIND_COLUMNS({{ bound_columns | join(', ') }}, {{ "
    "base_row_alias }} FROM SQL(SELECT {{ source_columns | join(', ') }}, {{ base_row_sql }} AS "
    "{{ base_row_alias }} FROM {{ unnested_cte_sql_ref }}))";
constexpr const char* kBindColumns =
    "({{ bound_features | join(', ') }}) := BIND_COLUMNS({{ bound_columns | join(', ') }} FROM "
    "SQL(SELECT {{ source_columns | join(', ') }} FROM {{ source_ref }}))";
// The base row of the SQL source from the unnested columns, each read as the dialect writes
// a column name (quoted when it is no plain word); DataFusion names each field by a string
// literal of its lower-case name.
constexpr const char* kNamedStruct =
    "NAMED_STRUCT({% for name in base_field_names %}'{{ base_field_literals[loop.index0] }}', "
    "{{ name }}{% if not loop.last %}, {% endif %}{% endfor %})";
// The column under which the ROW form's inner query numbers the rows of each outer key, and
// the alias of the subquery that keeps the first of them. The two differ: BigQuery reads a
// bare name that is also a table alias in scope as that table's whole row, so
// `WHERE __lu_first_of_key = 1` would compare a row with a number.
constexpr const char* kFirstOfKey = "__lu_first_of_key";
constexpr const char* kRowsOfKeys = "__lu_rows_of_keys";
constexpr const char* kRowOfFields = "ROW({{ base_field_names | join(', ') }})";
// BigQuery has no ROW constructor: its rows are built with STRUCT.
constexpr const char* kStructOfFields = "STRUCT({{ base_field_names | join(', ') }})";
constexpr const char* kAggregate =
    "{{ on_field_text }} FILTER (WHERE {{ on_condition_text }}) GROUP BY {{ group_by_sql }} AS {{ "
    "as_field_name }}";
// An aggregate with its own FILTER or WITHIN condition counts the rows that meet both that
// condition and the ON condition: the two are joined by AND in its one clause.
constexpr const char* kAggregateOwnFilter =
    "{{ before }}({{ own_condition }}) AND ({{ on_condition_text }}){{ after }} GROUP BY {{ "
    "group_by_sql }} AS {{ as_field_name }}";
// A WITH text that is a formula of aggregates rather than one aggregate call: each of its
// aggregate calls, in parentheses of its own, counts the rows that meet the ON condition
// (and its own condition) and is grouped by the grain, so the formula reads the values of
// the matched rows instead of one call being filtered and the others reading every row.
bool formula_of_aggregates(const rewrites::FormulaAnalysis& a) {
  if (a.aggregate_calls.empty()) return false;
  return a.aggregate_calls.size() > 1 || !pycompat::strip(a.aggregate_calls.front()[0]).empty() ||
         !pycompat::strip(a.after_aggregate_calls).empty();
}

std::string filtered_formula(const rewrites::FormulaAnalysis& a, const std::string& on_condition,
                             const std::string& group_by_sql) {
  std::string out;
  for (const auto& [before, call, own_condition, after] : a.aggregate_calls) {
    out += before + "(" + call;
    if (own_condition.empty())
      out += " FILTER (WHERE " + on_condition + ")";
    else
      out += "(" + own_condition + ") AND (" + on_condition + ")" + after;
    out += " GROUP BY " + group_by_sql + ")";
  }
  return out + a.after_aggregate_calls;
}

constexpr const char* kInnerSelect = R"(
SELECT
    {{ grain | join(',\n    ') }},
    {{ aggregate_selects | join(',\n    ') }}
        )";

Value outer_key_defs_value(const ExtendOnContext& c) {
  Value out = Value::list();
  for (const ExtendOnOuterKey& k : c.outer_key_defs)
    out.as_list().append(
        Value::dict({{"name", Value(omrel_name(k.name))}, {"type_sql", Value(k.type_sql)}}));
  return out;
}

std::string with_clause(const char* source, const ExtendOnContext& c) {
  return render(source, Value::dict({{"unnested_entity", Value(c.unnested_entity)},
                                     {"unnested_data_id", Value(c.unnested_data_id)},
                                     {"outer_entities", texts(omrel_names(c.outer_entities))},
                                     {"outer_key_defs", outer_key_defs_value(c)},
                                     {"base_mapper_name", Value(c.base_mapper_name)},
                                     {"inner_row_name", Value(c.inner_row_name)},
                                     {"base_field_sql_defs", Value(c.base_field_sql_defs)}}));
}

// The FOR CROSS clause of `binding`, then a NESTED binding to no rows of each input of the
// context's unbound inner inputs.
std::string for_cross(const ExtendOnContext& c, const std::string& binding) {
  std::string out = "FOR CROSS\n    " + binding;
  for (const ExtendOnOuterKey& input : c.unbound_inner_inputs)
    out += ",\n    NESTED " + omrel_name(input.name) + " := BIND_VALUES(CAST(ARRAY[] AS ARRAY(" +
           input.type_sql + ")))";
  return out + ";";
}

// The columns a FOR CROSS binding reads: as the query language names them in the binding
// (its quoted identifiers) and as the dialect's SQL source selects them.
struct BoundColumns {
  std::vector<std::string> omrel;
  std::vector<std::string> sql;

  BoundColumns(LanguageEnum language) : sql_wi(wi_sql_factory(language)) {}
  void add_plain(const std::string& column) {
    omrel.push_back(column);
    sql.push_back(column);
  }
  void add(const std::string& feature) {
    omrel.push_back(omrel_wi(feature));
    sql.push_back(sql_wi(feature));
  }
  // The column that marks the binding as the inner query's base rows, true on each of them.
  void add_inner_row() {
    const std::string column(kInnerRowColumn);
    omrel.push_back(omrel_wi(column));
    sql.push_back("TRUE AS " + sql_wi(column));
  }

 private:
  IdentifierWriter omrel_wi = wi_sql_factory(LanguageEnum::OMREL);
  IdentifierWriter sql_wi;
};

Value binding_values(const std::vector<std::string>& bound, const BoundColumns& columns) {
  return Value::dict({{"bound_features", texts(bound)},
                      {"bound_columns", texts(columns.omrel)},
                      {"source_columns", texts(columns.sql)}});
}

std::string bind_columns(const std::vector<std::string>& bound, const BoundColumns& columns,
                         const std::string& source_ref) {
  Value values = binding_values(bound, columns);
  values.as_dict().set(Value("source_ref"), Value(source_ref));
  return render(kBindColumns, values);
}

// Whether the text is TRUE or FALSE alone (in any letter case, within brackets or blanks).
bool is_boolean_literal_text(std::string_view text) {
  std::string_view inner = pycompat::strip(text);
  while (inner.size() >= 2 && inner.front() == '(' && inner.back() == ')')
    inner = pycompat::strip(inner.substr(1, inner.size() - 2));
  const std::string word = pycompat::upper(inner);
  return word == "TRUE" || word == "FALSE";
}

// The SELECT clause: the grain, then one aggregate per WITH text, each filtered by the whole
// ON condition (and by its own condition when it has one) and grouped by `group_by_sql`.
std::string select_clause(const ExtendOnContext& c, const std::vector<std::string>& grain,
                          const std::string& group_by_sql) {
  if (c.on_field_texts.size() != c.as_field_names.size())
    throw shared::ApplicationException(
        "EXTEND-ON-FIELD-COUNT-MISMATCH",
        "The WITH texts and the AS names of the inner query differ in number.");
  std::vector<std::string> aggregates;
  // A base row meets one row of NULLs when the inner source has none, which no aggregate
  // counts, so that the base row's aggregates are those of no matching rows. An aggregate's
  // FILTER takes no bare literal: ON TRUE or ON FALSE is written as a comparison of it.
  const std::string on_condition =
      c.count_inner_rows_only ? "(" + c.on_condition_text + ") AND " + c.inner_row_name
      : is_boolean_literal_text(c.on_condition_text) ? "(" + c.on_condition_text + ") = TRUE"
                                                     : c.on_condition_text;
  for (std::size_t i = 0; i < c.on_field_texts.size(); ++i) {
    Value values = Value::dict({{"on_condition_text", Value(on_condition)},
                                {"group_by_sql", Value(group_by_sql)},
                                {"as_field_name", Value(c.as_field_names[i])}});
    const rewrites::FormulaAnalysisPtr analysis = rewrites::_analyze_formula(c.on_field_texts[i]);
    if (analysis && analysis->aggregate_filter) {
      const std::array<std::string, 3>& parts = *analysis->aggregate_filter;
      values.as_dict().set(Value("before"), Value(parts[0]));
      values.as_dict().set(Value("own_condition"), Value(parts[1]));
      values.as_dict().set(Value("after"), Value(parts[2]));
      aggregates.push_back(render(kAggregateOwnFilter, values));
    } else if (analysis && formula_of_aggregates(*analysis)) {
      aggregates.push_back(filtered_formula(*analysis, on_condition, group_by_sql) + " AS " +
                           c.as_field_names[i]);
    } else {
      values.as_dict().set(Value("on_field_text"), Value(c.on_field_texts[i]));
      aggregates.push_back(render(kAggregate, values));
    }
  }
  return render(kInnerSelect,
                Value::dict({{"grain", texts(grain)}, {"aggregate_selects", texts(aggregates)}}));
}

}  // namespace

std::string _extend_on_build_inner_with_omrel(const ExtendOnContext& c) {
  return with_clause(inner_with_source(false), c);
}

std::string _extend_on_build_inner_with_omrel_row(const ExtendOnContext& c) {
  return with_clause(inner_with_source(true), c);
}

std::string _extend_on_build_inner_for_cross_omrel(const ExtendOnContext& c,
                                                   const std::string& unnested_cte_sql_ref,
                                                   LanguageEnum language) {
  std::vector<std::string> field_names;
  std::vector<std::string> field_literals;
  for (std::size_t i = 0; i < c.base_fields.size(); ++i) {
    const dm::RowField& f = c.base_fields[i];
    if (f.name.empty()) continue;
    field_names.push_back(c.element_field_cols[i]);
    field_literals.push_back(sql_literal_string(pycompat::lower(f.name), language));
  }
  BoundColumns columns(language);
  columns.add_plain(c.composite_key_col);
  for (const std::string& k : c.outer_key_features) columns.add(k);
  columns.add_inner_row();
  std::vector<std::string> bound{c.unnested_data_id};
  const std::vector<std::string> keys = omrel_names(c.outer_key_features);
  bound.insert(bound.end(), keys.begin(), keys.end());
  bound.push_back(c.inner_row_name);
  if (field_names.empty()) return for_cross(c, bind_columns(bound, columns, unnested_cte_sql_ref));
  bound.push_back(c.base_mapper_name);
  const std::string base_row_sql =
      render(language == LanguageEnum::DATAFUSION ? kNamedStruct
             : language == LanguageEnum::BIGQUERY ? kStructOfFields
                                                  : kRowOfFields,
             Value::dict({{"base_field_names", texts(field_names)},
                          {"base_field_literals", texts(field_literals)}}));
  Value values = binding_values(bound, columns);
  values.as_dict().set(Value("base_row_alias"), Value("base_row"));
  values.as_dict().set(Value("base_row_sql"), Value(base_row_sql));
  values.as_dict().set(Value("unnested_cte_sql_ref"), Value(unnested_cte_sql_ref));
  return for_cross(c, render(kBindWithBaseRow, values));
}

std::string _extend_on_build_inner_for_cross_omrel_row(const ExtendOnContext& c,
                                                       const std::string& prev_cte_sql_ref,
                                                       LanguageEnum language) {
  std::vector<std::string> bound = omrel_names(c.outer_key_features);
  bound.push_back(c.inner_row_name);
  bound.push_back(c.base_mapper_name);
  BoundColumns columns(language);
  for (const std::string& k : c.outer_key_features) columns.add(k);
  // The previous layer holds a row per binding row, so a key bound twice stands there twice;
  // the inner query reads one row per key, or each matched row would be counted once per
  // repetition.
  const std::string keys = pycompat::join(", ", columns.sql);
  columns.add_inner_row();
  columns.add(c.base_name);
  return for_cross(c, bind_columns(bound, columns,
                                   "(SELECT *, ROW_NUMBER() OVER (PARTITION BY " + keys + ") AS " +
                                       kFirstOfKey + " FROM " + prev_cte_sql_ref + ") AS " +
                                       kRowsOfKeys + " WHERE " + kFirstOfKey + " = 1"));
}

std::string _extend_on_build_inner_select_omrel(const ExtendOnContext& c,
                                                const std::string& unnested_cte_sql_ref,
                                                LanguageEnum language) {
  const std::string select = select_clause(c, {c.unnested_data_id}, c.unnested_data_id);
  return _extend_on_build_inner_with_omrel(c) + "\n" + select + "\n" +
         _extend_on_build_inner_for_cross_omrel(c, unnested_cte_sql_ref, language);
}

std::string _extend_on_build_inner_select_omrel_row(const ExtendOnContext& c,
                                                    const std::string& prev_cte_sql_ref,
                                                    LanguageEnum language) {
  const std::vector<std::string> key_names = omrel_names(c.outer_key_features);
  const std::string keys = pycompat::join(", ", key_names);
  const std::string group_by = key_names.size() >= 2 ? "(" + keys + ")" : keys;
  const std::string select = select_clause(c, key_names, group_by);
  return _extend_on_build_inner_with_omrel_row(c) + "\n" + select + "\n" +
         _extend_on_build_inner_for_cross_omrel_row(c, prev_cte_sql_ref, language);
}

}  // namespace lumora::translator
