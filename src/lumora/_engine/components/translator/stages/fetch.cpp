#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/model/dag/name_map.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/format/format_query.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_tables.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/trees/sqlg_postprocess.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

namespace {

// Pushes a purpose reference on the output-data stack for the call. The current
// compilation's own reference (the top of the stack) is not pushed again, so that the
// selection of a request reads and writes its own frame.
class NestedReference {
 public:
  explicit NestedReference(const std::optional<std::string>& reference) {
    if (!reference) return;
    const shared::OutputDataStack stack = shared::get_output_data_stack();
    if (stack && !stack->empty() && stack->back() == *reference) return;
    shared::set_output_data_stack(*reference);
    pushed_ = true;
  }
  ~NestedReference() {
    if (pushed_) shared::pop_output_data_stack();
  }
  NestedReference(const NestedReference&) = delete;
  NestedReference& operator=(const NestedReference&) = delete;

 private:
  bool pushed_ = false;
};

// The columns that come from the enclosing row in the compilation this thread runs: those
// its caller named in the selection's attributes, none for a query of its own. A compilation
// nested in it names its own.
thread_local const std::vector<std::string>* running_enclosing_row = nullptr;
// Those of them that are join keys over rows of every key at once; none when the caller named
// none.
thread_local const BoundKeyColumns* running_bound_keys = nullptr;

class EnclosingRowOfCompilation {
 public:
  EnclosingRowOfCompilation(const std::vector<std::string>& columns,
                            const BoundKeyColumns* bound_keys)
      : saved_(running_enclosing_row), saved_keys_(running_bound_keys) {
    running_enclosing_row = &columns;
    running_bound_keys = bound_keys;
  }
  ~EnclosingRowOfCompilation() {
    running_enclosing_row = saved_;
    running_bound_keys = saved_keys_;
  }
  EnclosingRowOfCompilation(const EnclosingRowOfCompilation&) = delete;
  EnclosingRowOfCompilation& operator=(const EnclosingRowOfCompilation&) = delete;

 private:
  const std::vector<std::string>* saved_;
  const BoundKeyColumns* saved_keys_;
};

// The type texts of the columns of one listing. Features typed alike often hold one type
// object (a rule gives its operand's type to its result): the text written for the last
// object asked is given again, one shared value, when the next column holds the same one.
class ColumnTypeTexts {
 public:
  const Value& of(const datamodel::TypePtr& type) {
    if (!written_ || type.get() != last_) {
      text_ = Value(type ? type->serialize(LanguageEnum::OMREL) : std::string("UNKNOWN"));
      last_ = type.get();
      written_ = true;
    }
    return text_;
  }

 private:
  const datamodel::Type* last_ = nullptr;
  bool written_ = false;
  Value text_;
};

// The elements of a selection list: a list written in the selection is read in place; one
// held by an ARRAY_CONSTRUCTOR feature (an identifier) comes as model::inner_exprs gives it.
class SelectionList {
 public:
  SelectionList(const ExprPtr& expr, const LocalFeatures& lf) {
    if (expr && !expr->is_empty() && !expr->is_identifier()) {
      list_ = &expr->get_inner_exprs();
    } else {
      owned_ = model::inner_exprs(expr, lf);
      list_ = &owned_;
    }
  }
  SelectionList(const SelectionList&) = delete;
  SelectionList& operator=(const SelectionList&) = delete;
  const std::vector<ExprPtr>& exprs() const { return *list_; }

 private:
  std::vector<ExprPtr> owned_;
  const std::vector<ExprPtr>* list_ = nullptr;
};

// The places of names in a set. A selection mostly names the features it defines in the
// order the set holds them: the entry after the last place found is compared first, and
// the set's index is asked only when that entry holds another name.
class PlacesInSet {
 public:
  static constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;

  explicit PlacesInSet(const LocalFeatures& lf) : lf_(lf) {}
  std::size_t of(std::string_view name) { return lf_.features().index_in_order(name, next_); }

 private:
  const LocalFeatures& lf_;
  std::size_t next_ = 0;
};

// The pair (name, type text), the name moved in.
Value column(std::string name, const Value& type_text) {
  return Value::tuple(Value(std::move(name)), type_text);
}

[[noreturn, gnu::cold]] void throw_type_valued(std::string_view name, const datamodel::Type& type,
                                               const LocalFeatures& lf) {
  throw shared::UserException(
      "TYPE-VALUE-IN-SQL",
      (name.starts_with(datamodel::kUnnamedFeaturePrefix) ? std::string("A value")
                                                          : "The feature " + std::string(name)) +
          " is of type " + type.serialize(LanguageEnum::OMREL) +
          ", a type known only while the query compiles, which no query can select or order "
          "by; give a type literal only where a type is expected, as in CAST(x AS BIGINT).",
      datamodel::locations_to_value(datamodel::feature_name_to_location(name, &lf)));
}

// Refuses a selected feature of the set whose type holds the type of types; the names the
// set lacks are left to the error at hand.
void refuse_type_valued_selection(const datamodel::QueryAttributes& qa, const LocalFeatures& lf) {
  const SelectionList selected(qa.select, lf);
  for (const ExprPtr& e : selected.exprs()) {
    const std::optional<datamodel::FeatureName> name = e->get_value_feature_name();
    if (!name) continue;
    if (const datamodel::Feature* f = lf.get(*name); f && f->feature_type)
      refuse_type_valued_column(*name, *f->feature_type, lf);
  }
}

// The selected columns: each selected expression's name (the column the final SELECT
// writes) with the type of the feature it names. An identifier holds its name as a text
// value, which the column shares (texts are immutable) instead of a copy of its own.
Value selected_columns(const datamodel::QueryAttributes& qa, const LocalFeatures& lf) {
  const SelectionList selected(qa.select, lf);
  std::vector<Value> out;
  out.reserve(selected.exprs().size());
  ColumnTypeTexts types;
  PlacesInSet places(lf);
  // Each type the columns hold is checked once for a type value: the columns of a selection
  // mostly share a few types, and a type seen before was checked then.
  const datamodel::Type* checked = nullptr;
  const auto type_text = [&](std::string_view name, const datamodel::TypePtr& type) -> auto& {
    if (type && type.get() != checked) {
      refuse_type_valued_column(name, *type, lf);
      checked = type.get();
    }
    return types.of(type);
  };
  for (const ExprPtr& e : selected.exprs()) {
    if (e->is_identifier() && e->get_value().is_str()) {
      const Value& name = e->get_value();
      // The held feature's type is read in place; a name the set lacks is asked of the
      // model, which finds it in the registry or refuses it.
      const std::size_t at = places.of(name.as_str());
      if (const datamodel::Feature* f =
              at != PlacesInSet::npos ? lf.iter_all()[at].second.get() : nullptr) {
        out.push_back(Value::tuple(name, type_text(name.as_str(), f->feature_type)));
      } else {
        out.push_back(Value::tuple(
            name, type_text(name.as_str(), model::get_feature_type(name.as_str(), lf))));
      }
      continue;
    }
    std::optional<datamodel::FeatureName> name = e->get_value_feature_name();
    if (!name) continue;
    const datamodel::TypePtr type = model::get_feature_type(*name, lf);
    const Value& text = type_text(*name, type);
    out.push_back(column(std::move(*name), text));
  }
  return Value::list(std::move(out));
}

// The INPUT features of the compiled set that the closure keeps, in the set's order, each
// typed as it is held. The set repeats few functions: each is asked its stage kind once. An
// input that the selection reaches only through feature literals (the key of a lookup or an
// EXTEND, which its query binds to the outer value, an input only an inner query reads) is
// none of this query's: its SQL reads no value of it.
std::vector<std::string> selection_feature_names(const datamodel::QueryAttributes& qa,
                                                 const LocalFeatures& lf);

// `qa` gives the selection, asked only where the set holds an input the closure keeps.
Value input_columns(LocalFeatures& lf, const datamodel::QueryAttributes& qa) {
  std::optional<std::vector<std::string>> named;
  const auto selection_of = [&]() -> const std::vector<std::string>& {
    if (!named) named = selection_feature_names(qa, lf);
    return *named;
  };
  std::vector<Value> out;
  model::FunctionAnswers is_input(&model::is_input_function);
  ColumnTypeTexts types;
  // What the selection reads, marked by place in the set: from the lists the closure was
  // computed from where they answer for every feature met, else by the walk of the rules.
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  const auto& features = lf.features();
  std::vector<char> read_at;
  const auto read_by_selection = [&](std::size_t at) {
    const std::vector<std::string>& selection = selection_of();
    if (selection.empty()) return true;
    if (read_at.empty()) {
      if (std::optional<std::vector<char>> over_lists =
              upstream_places_over_kept_lists(selection, lf)) {
        read_at = std::move(*over_lists);
        return at < read_at.size() && read_at[at] != 0;
      }
      StructuralUpstreamWalk walk =
          walk_upstream_structural(selection, lf, &lf.additional_dependencies());
      read_at.assign(features.size(), 0);
      const auto mark = [&](const std::string& name, std::size_t place) {
        if (place == npos || place >= read_at.size()) place = features.index_of(name);
        if (place != npos && place < read_at.size()) read_at[place] = 1;
      };
      for (const std::string& name : selection) mark(name, npos);
      const bool placed = walk.upstream_at.size() == walk.upstream.size();
      for (std::size_t i = 0; i < walk.upstream.size(); ++i)
        mark(walk.upstream[i], placed ? walk.upstream_at[i] : npos);
    }
    return at < read_at.size() && read_at[at] != 0;
  };
  // By place, the entries read afresh: a walk that loads a feature may move the set's list.
  const std::size_t held = lf.iter_all().size();
  for (std::size_t place = 0; place < held; ++place) {
    if (!is_input(lf.iter_all()[place].second->function)) continue;
    if (lf.is_off_closure(lf.iter_all()[place].first) || !read_by_selection(place)) continue;
    const auto& [name, feature] = lf.iter_all()[place];
    out.push_back(column(name, types.of(feature->feature_type)));
  }
  return Value::list(std::move(out));
}

// The features the selection names: the selected ones, then the hidden ones, in order.
std::vector<std::string> selection_feature_names(const datamodel::QueryAttributes& qa,
                                                 const LocalFeatures& lf) {
  // Each name is kept at its first place: the one look-up that finds the name in the set
  // gives its place there, which is marked once kept, and each name is moved in once.
  const SelectionList selected(qa.select, lf);
  const SelectionList hidden(qa.select_hidden, lf);
  constexpr std::size_t npos = PlacesInSet::npos;
  PlacesInSet places(lf);
  std::vector<char> kept(lf.size(), 0);
  std::vector<std::string> out;
  out.reserve(selected.exprs().size() + hidden.exprs().size());
  for (const SelectionList* list : {&selected, &hidden}) {
    for (const ExprPtr& e : list->exprs()) {
      // An identifier names its feature by its text value: looked up as it is held, and
      // copied only when kept.
      if (e->is_identifier() && e->get_value().is_str()) {
        const std::string_view held = e->get_value().as_str();
        const std::size_t at = places.of(held);
        if (at == npos || kept[at]) continue;
        kept[at] = 1;
        out.emplace_back(held);
        continue;
      }
      std::optional<datamodel::FeatureName> name = e->get_value_feature_name();
      if (!name) continue;
      const std::size_t at = places.of(*name);
      if (at == npos || kept[at]) continue;
      kept[at] = 1;
      out.push_back(std::move(*name));
    }
  }
  return out;
}

// An ENTITY feature is a marker that types a key (BIGINT#CUSTOMER): it has no value and no
// SQL. The request's closure keeps the markers nothing reaches among its final nodes, where
// the layering would compute one as a column; they are dropped here.
void drop_entity_final_nodes(LocalFeatures& lf) {
  const auto is_entity = [&lf](const std::string& name) {
    const datamodel::Feature* f = lf.get(name);
    return f != nullptr && std::string_view(f->function) == "ENTITY";
  };
  // What no walk from the selection reaches lies in the closure's unused tier: only the few
  // names there are asked about (every final node is when the set holds no closure).
  if (const datamodel::ClosureTiers* tiers = lf.get_closure(); tiers != nullptr) {
    std::unordered_set<std::string> markers;
    for (const std::string& name : tiers->unused) {
      if (is_entity(name)) markers.insert(name);
    }
    if (markers.empty()) return;
    std::vector<std::string> kept = lf.final_nodes();
    std::erase_if(kept, [&markers](const std::string& name) { return markers.contains(name); });
    if (kept.size() != lf.final_nodes().size()) lf.set_final_nodes(std::move(kept));
    return;
  }
  std::vector<std::string> kept = lf.final_nodes();
  std::erase_if(kept, is_entity);
  if (kept.size() != lf.final_nodes().size()) lf.set_final_nodes(std::move(kept));
}

// The final nodes that the selection reaches only through feature literals (a macro's
// base and its formal inputs, the edge features of a traversal, the features an inner
// query imports) are computed by the inner compilations that read them, never by this
// query, where their inputs may be unbound; so are the bindings of nothing else that the
// selection reaches through feature literals (what such a binding reads is left as it is:
// a final node that only the binding reads stays one). A binding of a
// macro's formal input that the expanded selection no longer reaches stays: the input is
// the query's own, replaced in the call as a VARIANT replaces it, and its binding still
// decides the rows.
void drop_literal_only_final_nodes(LocalFeatures& lf, const std::vector<std::string>& selection) {
  if (selection.empty()) return;
  datamodel::FeatureDependencyList extra = lf.additional_dependencies();
  // Membership sets only (never iterated): hash lookups, not ordered searches per name.
  std::unordered_set<std::string> structural(selection.begin(), selection.end());
  for (std::string& name : get_upstream_dependencies(selection, lf, &extra, false))
    structural.insert(std::move(name));
  std::unordered_set<std::string> reached(structural);
  std::unordered_set<std::string> literal_only;
  for (std::string& name : get_upstream_dependencies(selection, lf, &extra, true)) {
    if (!structural.contains(name)) literal_only.insert(name);
    reached.insert(std::move(name));
  }
  // A macro's base and formal inputs stay in the set once its calls are expanded; what the
  // selection no longer reaches of them is no column of this query. The walk from a base
  // loads what the base reads from the registry into the set (a persisted macro's inputs),
  // which moves the set's entries: the macros are listed before the first walk.
  std::vector<datamodel::FeaturePtr> macros;
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) == "MACRO") macros.push_back(feature);
  }
  // The names left only because a macro owns them; their bindings stay.
  std::unordered_set<std::string> macro_owned_only;
  for (const datamodel::FeaturePtr& feature : macros) {
    std::vector<std::string> owned;
    if (const datamodel::ExprPtr base = feature->param("base"); base && base->is_not_empty()) {
      owned.push_back(base->get_value_str());
      if (lf.contains(owned.back())) {
        for (std::string& dep : get_upstream_dependencies({owned.back()}, lf, &extra, false))
          owned.push_back(std::move(dep));
      }
    }
    if (const datamodel::ExprPtr inputs = feature->param("inputs");
        inputs && inputs->is_not_empty()) {
      for (const pycompat::Value& v : inputs->get_inner_values(&lf)) owned.push_back(v.str());
    }
    for (std::string& n : owned) {
      if (reached.contains(n)) continue;
      if (!literal_only.contains(n)) macro_owned_only.insert(n);
      literal_only.insert(std::move(n));
    }
  }
  // A list of feature names (the IMPORT of a TRANSFORM) names features; it is no value.
  for (const std::string& name : lf.final_nodes()) {
    const datamodel::Feature* f = lf.get(name);
    if (f == nullptr || !f->feature_type || reached.contains(name)) continue;
    datamodel::TypePtr element = f->feature_type;
    if (element->is_array()) element = element->get_array_inner_type();
    if (element && element->is_scalar() &&
        static_cast<const datamodel::ScalarType&>(*element).name() == "FEATURE")
      literal_only.insert(name);
  }
  if (literal_only.empty()) return;
  // Whether a binding binds only features the selection reaches through feature literals.
  const auto binds_only_literal_reached = [&](const datamodel::Feature& f) {
    const std::vector<std::string> bound = rewrites::binder_bound_names(f, &lf);
    return !bound.empty() && std::all_of(bound.begin(), bound.end(), [&](const std::string& b) {
      return literal_only.contains(b) && !macro_owned_only.contains(b);
    });
  };
  const auto table_binder = [&lf](const std::string& name) -> const datamodel::Feature* {
    const datamodel::Feature* f = lf.get(name);
    return f != nullptr && rewrites::is_table_binder_function(f->function) ? f : nullptr;
  };
  // A macro's base reaches the bindings of the inputs it reads, which bind the query's
  // inputs and are no part of the macro: such a binding stays, with what it reads.
  std::vector<std::string> macro_reached_binders;
  for (const std::string& name : lf.final_nodes()) {
    if (!macro_owned_only.contains(name)) continue;
    if (const datamodel::Feature* f = table_binder(name); f && !binds_only_literal_reached(*f))
      macro_reached_binders.push_back(name);
  }
  std::unordered_set<std::string> binder_reads(macro_reached_binders.begin(),
                                               macro_reached_binders.end());
  if (!macro_reached_binders.empty()) {
    for (std::string& name : get_upstream_dependencies(macro_reached_binders, lf, &extra, false))
      binder_reads.insert(std::move(name));
  }
  std::vector<std::string> kept;
  for (const std::string& name : lf.final_nodes()) {
    if (literal_only.contains(name) && !binder_reads.contains(name)) continue;
    if (const datamodel::Feature* f = table_binder(name); f && binds_only_literal_reached(*f))
      continue;
    kept.push_back(name);
  }
  if (kept.size() != lf.final_nodes().size()) lf.set_final_nodes(std::move(kept));
}

// A binding at the top of FOR that supplies rows of its own (not NESTED nor scalar, also one
// from inline CSV or JSON, which is a BIND_SQL by now) decides the rows of the query even when
// nothing selected reads what it binds: separate such bindings cross. The table-binding rewrite
// makes tables of the bindings that are read and leaves this one as it is; it stays a final node
// beside the selection, so that its rows cross the query's rows as they do when it is the request's
// only binding.
std::vector<std::string> unread_row_binders(LocalFeatures& lf,
                                            const std::vector<std::string>& finals,
                                            const std::vector<std::string>& selection) {
  std::vector<std::string> out;
  const auto supplies_unread_rows = [&lf](const std::string& name) {
    if (!binds_rows_of_its_own(name, lf)) return false;
    const datamodel::Feature* f = lf.get(name);
    // A binding whose inputs the rewrite replaced by reads of its table is read. An input
    // nothing reads may be a persisted one that the set never loaded: the registry has it.
    const std::vector<std::string> bound = rewrites::binder_bound_names(*f, &lf);
    return std::any_of(bound.begin(), bound.end(), [&lf](const std::string& b) {
      const datamodel::Feature* input = lf.get(b);
      if (input == nullptr) {
        const datamodel::FeaturePtr stored = registry::get_feature_or_none(std::string_view(b), lf);
        return stored != nullptr && std::string_view(stored->function) == "INPUT";
      }
      return std::string_view(input->function) == "INPUT";
    });
  };
  // What no walk from the selection reaches lies in the closure's unused tier: only the few
  // names there are asked about (every final node is when the set holds no closure).
  if (const datamodel::ClosureTiers* tiers = lf.get_closure(); tiers != nullptr) {
    for (const std::string& name : tiers->unused) {
      if (supplies_unread_rows(name) &&
          std::find(finals.begin(), finals.end(), name) != finals.end())
        out.push_back(name);
    }
  } else {
    for (const std::string& name : finals) {
      if (supplies_unread_rows(name)) out.push_back(name);
    }
  }
  // A lookup binds its BIND TO key to the VIA value, in place of the inputs the key is computed
  // from where its added feature reads them only through the key (K of BIND TO K2, K2 := K +
  // 1): its query leaves the bindings of the key and of those inputs out, so such a binding
  // that nothing else reads still makes the outer rows, though the walks reach it through the
  // lookup's added feature.
  const std::set<std::string, std::less<>> through_key = inputs_bound_through_keys_of(lf);
  if ((out.empty() && through_key.empty()) || selection.empty()) return out;
  datamodel::FeatureDependencyList extra = lf.additional_dependencies();
  // What the selection reads, also inside the subplan of a RELATED or EXTEND through a feature
  // literal.
  std::optional<std::unordered_set<std::string>> reached;
  const auto reached_by_selection = [&]() -> const std::unordered_set<std::string>& {
    if (!reached) {
      reached.emplace(selection.begin(), selection.end());
      for (std::string& name : get_upstream_dependencies(selection, lf, &extra, true))
        reached->insert(std::move(name));
    }
    return *reached;
  };
  std::vector<std::string> behind_keys;
  if (!through_key.empty()) {
    std::unordered_set<std::string> read_outside(selection.begin(), selection.end());
    for (std::string& name : get_upstream_dependencies(selection, lf, &extra, false))
      read_outside.insert(std::move(name));
    for (const std::string& name : finals) {
      if (read_outside.contains(name) || !supplies_unread_rows(name) ||
          std::find(out.begin(), out.end(), name) != out.end())
        continue;
      // Each name it binds is bound through a key or read by nothing: its rows are the outer
      // rows' still.
      const datamodel::Feature& binder = *lf.get(name);
      const std::vector<std::string> bound = rewrites::binder_bound_names(binder, &lf);
      if (std::none_of(bound.begin(), bound.end(),
                       [&](const std::string& b) { return read_outside.contains(b); }) &&
          binds_only_through_keys(
              binder, through_key,
              [&](const std::string& b) { return reached_by_selection().contains(b); }, lf))
        behind_keys.push_back(name);
    }
  }
  if (!out.empty()) {
    // The bindings the selection reads (as the tables its inputs read) are its own already.
    std::erase_if(out,
                  [&](const std::string& name) { return reached_by_selection().contains(name); });
  }
  out.insert(out.end(), behind_keys.begin(), behind_keys.end());
  return out;
}

// The final nodes come from the request's closure, which is taken before VARIANT and
// MACRO calls are expanded: an input that only a variant's base read (and what reads it
// there) stays a final node once the variant replaced it, though nothing selected reads
// it any more. As a column it would reach the SQL unbound (its binding makes a table of
// it only where something reads it); it is no output, so it leaves the final nodes. So
// does an unselected nested value (an array of rows, which stays final) that reads an
// input nothing selected reads, though the input itself is no final node. The binding
// itself stays: it still decides the rows.
void drop_unreached_inputs(LocalFeatures& lf, const std::vector<std::string>& selection) {
  if (selection.empty()) return;
  datamodel::FeatureDependencyList extra = lf.additional_dependencies();
  // Membership sets only (never iterated): hash lookups, not ordered searches per name.
  std::unordered_set<std::string> reached(selection.begin(), selection.end());
  for (const bool literals : {false, true}) {
    for (std::string& name : get_upstream_dependencies(selection, lf, &extra, literals))
      reached.insert(std::move(name));
  }
  const auto is_unread_input = [&](const std::string& name) {
    const datamodel::Feature* f = lf.get(name);
    return f != nullptr && std::string_view(f->function) == "INPUT" && !reached.contains(name);
  };
  // A binding under NESTED supplies rows to the inner queries that read what it binds, never
  // the query's own rows: one that nothing selected reads goes, and so does what only it
  // reads (its array), which the query's stages would carry beside their rows.
  std::vector<std::string> unread_nested;
  for (const std::string& name : lf.final_nodes()) {
    const datamodel::Feature* f = lf.get(name);
    if (!reached.contains(name) && f != nullptr && model::is_binding_function(f->function) &&
        binder_flag(*f, "nested").value_or(false))
      unread_nested.push_back(name);
  }
  std::unordered_set<std::string> theirs(unread_nested.begin(), unread_nested.end());
  if (!unread_nested.empty()) {
    for (std::string& name : get_upstream_dependencies(unread_nested, lf, &extra, false))
      if (!reached.contains(name)) theirs.insert(std::move(name));
  }
  // Only the final nodes outside the selection's reach are walked, and most requests have
  // none but their bindings.
  std::vector<std::string> kept;
  kept.reserve(lf.final_nodes().size());
  for (const std::string& name : lf.final_nodes()) {
    if (reached.contains(name)) {
      kept.push_back(name);
      continue;
    }
    if (is_unread_input(name) || theirs.contains(name)) continue;
    const datamodel::Feature* f = lf.get(name);
    if (f != nullptr && !model::is_binding_function(f->function)) {
      const std::vector<std::string> upstream =
          get_upstream_dependencies({name}, lf, &extra, false);
      if (std::any_of(upstream.begin(), upstream.end(), is_unread_input)) continue;
    }
    kept.push_back(name);
  }
  if (!unread_nested.empty()) {
    // What a binding kept reads too stays (an array two bindings share).
    std::unordered_set<std::string> needed(kept.begin(), kept.end());
    for (std::string& name : get_upstream_dependencies(kept, lf, &extra, false))
      needed.insert(std::move(name));
    std::vector<std::string> with_shared;
    for (const std::string& name : lf.final_nodes())
      if (std::find(kept.begin(), kept.end(), name) != kept.end() ||
          (theirs.contains(name) && needed.contains(name)))
        with_shared.push_back(name);
    kept = std::move(with_shared);
  }
  if (kept.size() != lf.final_nodes().size()) lf.set_final_nodes(std::move(kept));
}

// Inlined sub-expressions nest in their reader's SQL; every this many levels one stays a
// column of its own layer, so that no SQL expression nests deeper than the databases accept
// (DuckDB refuses expressions nested more than 1,000 levels, and one level of a chain is a
// few levels of SQL: the operator and the cast of its result).
constexpr int kMaxInlinedDepth = 128;

// An inlined feature is written out once per reader: a formula of n nodes read by r
// features adds n * (r - 1) nodes to the SQL. Past this many added nodes it stays a column
// of its own layer, read by name, so that the SQL grows with the request and not with the
// product of a formula's size and its readers (a macro applied to a call of itself writes
// each copy of its body once per reference).
constexpr std::int64_t kMaxInlinedCopiedNodes = 4096;

// A scalar operator feature that the selection does not name, generated (such as each
// operator of a chain `2 + 2 + ...`) or named by the request (each link of a chain
// `A1 := 1, A2 := A1 + 1, ...`), is no output of the query. As a final node it would get a
// layer of its own and be carried to the last stage, so a chain of n operators over
// constants would be n stages of up to n columns. Dropped from the final nodes, it is
// inlined by the layering into the formula that reads it, as when an input is in the chain
// (aggregates, windows and sources among them are still materialised by the layering's
// own rules). Nested values (arrays, rows, maps) stay final: some readers' SQL names the
// columns of an array's elements, and the database's memory limit counts a value only
// where a stage stores it, so a huge constant list inlined into the function that reads
// it would escape the limit of the evaluation of constants. A binding stays final too: it
// decides the query's rows even when nothing reads what it binds.
void drop_unselected_operator_final_nodes(LocalFeatures& lf,
                                          const std::vector<std::string>& selection) {
  // Membership sets and a memo, never iterated: hash lookups, not ordered searches.
  const std::unordered_set<std::string> selected(selection.begin(), selection.end());
  // Only the functions whose SQL writes each operand once (their records say so) are
  // inlined: a form that writes an operand twice (a NULL test beside the operation, for
  // one) would double the SQL at every level of a chain.
  const auto writes_operands_once = [](std::string_view function) {
    const datamodel::FunctionConfigPtr config =
        datamodel::get_function_registry()->get_function(function, true);
    return config != nullptr && config->operands_written_once;
  };
  std::unordered_set<std::string> inlined;
  for (const std::string& name : lf.final_nodes()) {
    const datamodel::Feature* f = lf.get(name);
    if (!selected.contains(name) && f != nullptr && f->feature_type &&
        f->feature_type->is_scalar() && writes_operands_once(f->function))
      inlined.insert(name);
  }
  // The nesting an inlined feature brings into its reader: one level more than the deepest
  // inlined feature it reads; a feature that reaches the bound is kept and brings none.
  std::unordered_map<std::string, int> depth;
  std::function<int(const std::string&)> depth_of = [&](const std::string& name) -> int {
    if (!inlined.contains(name)) return 0;
    if (const auto it = depth.find(name); it != depth.end()) return it->second;
    depth[name] = 0;  // a cycle, which the layering refuses, ends here
    int deepest = 0;
    if (const datamodel::Feature* f = lf.get(name)) {
      for (const auto& [param, expr] : f->params) {
        if (!expr) continue;
        for (const std::string& dep : extract_dependencies_from_expr(expr, lf, false))
          deepest = std::max(deepest, depth_of(dep));
      }
    }
    int own = deepest + 1;
    if (own >= kMaxInlinedDepth) {
      inlined.erase(name);
      own = 0;
    }
    depth[name] = own;
    return own;
  };
  for (const std::string& name : lf.final_nodes()) depth_of(name);
  std::vector<std::string> kept;
  kept.reserve(lf.final_nodes().size());
  for (const std::string& name : lf.final_nodes()) {
    if (!inlined.contains(name)) kept.push_back(name);
  }
  if (kept.size() != lf.final_nodes().size()) lf.set_final_nodes(std::move(kept));
}

// DuckDB takes the delimiter of STRING_AGG only as a constant, and the layering computes an
// aggregate's arguments on the layer below it, splitting a long chain there into columns
// (see bound_inlined_nesting). A delimiter written as a chain of `||` over text literals
// nests as deep as it is long, so from some length on it would become a column that DuckDB
// refuses as a delimiter: such a chain is joined here into one text literal. Shorter chains
// are left as written, for they stay inline and constant.
constexpr int kMinFoldedDelimiterLinks = 16;

int chain_links(const ExprPtr& expr, const LocalFeatures& lf,
                std::unordered_map<std::string, int>& links) {
  if (!expr || !expr->is_identifier()) return 0;
  const std::string name = expr->get_value_identifier();
  if (const auto it = links.find(name); it != links.end()) return it->second;
  links[name] = 0;
  int deepest = 0;
  if (const datamodel::Feature* f = lf.get(name);
      f != nullptr && std::string_view(f->function) == "CONCAT_FN") {
    if (const ExprPtr pieces = f->param("exprs"); pieces && pieces->is_array()) {
      for (const ExprPtr& piece : pieces->get_inner_exprs(&lf))
        deepest = std::max(deepest, chain_links(piece, lf, links));
    }
  }
  links[name] = deepest + 1;
  return deepest + 1;
}

// The argument of an aggregate or window feature that a fold below may replace: the
// aggregate's parameter `param`, or the window's second expression; null for a feature of
// neither function or one written without it. Asked of every feature of the set: the
// function names are compared as views, lengths first, as everywhere in this file.
struct FoldedArgument {
  std::string_view aggregate;  // the aggregate function, "AGG_" and its base name
  std::string_view param;      // the aggregate's parameter
};

ExprPtr second_argument(const datamodel::Feature& f, const FoldedArgument& at,
                        const LocalFeatures& lf) {
  const std::string_view function = f.function;
  if (function == at.aggregate) return f.param(std::string(at.param));
  if (!function.starts_with("WF_") || function.substr(3) != at.aggregate.substr(4)) return nullptr;
  const ExprPtr expressions = f.param("expressions");
  if (!expressions || !expressions->is_array()) return nullptr;
  const std::vector<ExprPtr> inner = expressions->get_inner_exprs(&lf);
  return inner.size() > 1 ? inner[1] : nullptr;
}

// The feature with that argument replaced by `literal`.
std::shared_ptr<datamodel::Feature> with_second_argument(const datamodel::Feature& f,
                                                         const FoldedArgument& at, ExprPtr literal,
                                                         const LocalFeatures& lf) {
  auto folded = std::make_shared<datamodel::Feature>(f);
  if (std::string_view(f.function) == at.aggregate) {
    folded->params.set(std::string(at.param), std::move(literal));
  } else {
    const ExprPtr expressions = f.param("expressions");
    std::vector<ExprPtr> inner = expressions->get_inner_exprs(&lf);
    inner[1] = std::move(literal);
    folded->params.set("expressions",
                       std::make_shared<const datamodel::Expr>(shared::ExpressionTypeEnum::ARRAY,
                                                               expressions->get_type(&lf), Value(),
                                                               nullptr, std::move(inner)));
  }
  return folded;
}

constexpr FoldedArgument kStringAggDelimiter{"AGG_STRING_AGG", "delimiter"};

// The feature with its delimiter joined into one literal, or null when it keeps its own.
std::shared_ptr<datamodel::Feature> with_folded_delimiter(
    const datamodel::Feature& f, const LocalFeatures& lf,
    std::unordered_map<std::string, std::optional<std::string>>& joined,
    std::unordered_map<std::string, int>& links) {
  const ExprPtr delimiter = second_argument(f, kStringAggDelimiter, lf);
  if (!delimiter || !delimiter->is_identifier() ||
      chain_links(delimiter, lf, links) < kMinFoldedDelimiterLinks)
    return nullptr;
  ExprPtr literal = constant_text_literal(delimiter, lf, joined);
  if (!literal) return nullptr;
  return with_second_argument(f, kStringAggDelimiter, std::move(literal), lf);
}

// DuckDB takes the fraction of its quantiles only as a constant. A fraction computed from
// constants that the layering makes a column of its own (a cast, 'NaN'::DOUBLE or
// CAST(0.5 AS DOUBLE), or a division, whose SQL tests the divisor) is refused there, so every
// fraction formula is written as the number it folds to, which the typing checked to lie
// from 0 to 1. A literal, written or named, is left as written.
constexpr std::array<FoldedArgument, 3> kQuantileFractions = {
    FoldedArgument{"AGG_APPROX_PERCENTILE", "percentile"},
    FoldedArgument{"AGG_QUANTILE_CONT", "quantile"},
    FoldedArgument{"AGG_QUANTILE_DISC", "quantile"}};

std::shared_ptr<datamodel::Feature> with_folded_fraction(const datamodel::Feature& f,
                                                         const LocalFeatures& lf) {
  for (const FoldedArgument& at : kQuantileFractions) {
    const ExprPtr fraction = second_argument(f, at, lf);
    if (!fraction) continue;
    if (!fraction->is_identifier() || expr_named_literal(fraction, lf)) return nullptr;
    const std::optional<double> n = inference::constant_number_from_expr(fraction, lf);
    if (!n || !std::isfinite(*n)) return nullptr;
    return with_second_argument(
        f, at, datamodel::LiteralExpr(datamodel::make_scalar("DOUBLE"), Value(*n)), lf);
  }
  return nullptr;
}

// Each aggregate or window feature of the set, and each aggregate an AGGREGATE groups, that
// `fold` answers with a changed feature is replaced by it. Only the functions `wanted` names
// are asked: every other feature is passed over by its function's name.
void fold_aggregate_arguments(
    LocalFeatures& lf, const std::function<bool(std::string_view)>& wanted,
    const std::function<std::shared_ptr<datamodel::Feature>(const datamodel::Feature&)>& fold) {
  std::vector<std::pair<std::string, datamodel::FeaturePtr>> changed;
  for (const auto& entry : lf.iter_all()) {
    const datamodel::FeaturePtr& f = entry.second;
    if (f == nullptr) continue;
    const std::string_view function = f->function;
    const bool aggregate = function == "AGGREGATE";
    if (!aggregate && !wanted(function)) continue;
    if (!aggregate) {
      if (auto folded = fold(*f)) changed.emplace_back(entry.first, std::move(folded));
      continue;
    }
    // The aggregates that share a grouping are feature literals of one AGGREGATE.
    const ExprPtr members = f->param("features");
    if (!members || !members->is_array()) continue;
    std::vector<ExprPtr> inner = members->get_inner_exprs(&lf);
    bool any = false;
    for (ExprPtr& member : inner) {
      if (!member->is_feature_literal()) continue;
      const datamodel::ConstFeaturePtr m = member->get_value_feature();
      if (m == nullptr || !wanted(m->function)) continue;
      if (auto folded = fold(*m)) {
        member = std::make_shared<const datamodel::Expr>(
            std::const_pointer_cast<const datamodel::Feature>(datamodel::FeaturePtr(folded)),
            member->get_type(&lf));
        any = true;
      }
    }
    if (!any) continue;
    auto copy = std::make_shared<datamodel::Feature>(*f);
    copy->params.set("features", std::make_shared<const datamodel::Expr>(
                                     shared::ExpressionTypeEnum::ARRAY, members->get_type(&lf),
                                     Value(), nullptr, std::move(inner)));
    changed.emplace_back(entry.first, std::move(copy));
  }
  for (auto& [name, f] : changed) lf.set(name, std::move(f));
}

void fold_constant_delimiters(LocalFeatures& lf) {
  std::unordered_map<std::string, std::optional<std::string>> joined;
  std::unordered_map<std::string, int> links;
  fold_aggregate_arguments(
      lf,
      [](std::string_view function) {
        return function == "AGG_STRING_AGG" || function == "WF_STRING_AGG";
      },
      [&](const datamodel::Feature& f) { return with_folded_delimiter(f, lf, joined, links); });
}

void fold_constant_fractions(LocalFeatures& lf) {
  fold_aggregate_arguments(
      lf,
      [](std::string_view function) {
        return function.ends_with("_APPROX_PERCENTILE") || function.ends_with("_QUANTILE_CONT") ||
               function.ends_with("_QUANTILE_DISC");
      },
      [&](const datamodel::Feature& f) { return with_folded_fraction(f, lf); });
}

// Whether a value of the type can be a column of a layer: a scalar, a row or an array
// (an array-valued chain such as SLICE(SLICE(x, ...), ...) is split like a scalar one).
bool layer_column_type(const datamodel::Type& type) {
  return type.is_scalar() || type.is_row() || type.is_array();
}

// A feature that the layering may compute as a column of its own layer in a standard
// stage, instead of inlining it into its reader: a row-wise function whose stage is a
// standard one (no table, binding, source, nested query, aggregate or window of its own).
bool materialisable_inline_feature(const datamodel::Feature& f) {
  const std::string& fn = f.function;
  if (model::makes_own_stage(fn) || registry::is_aggregate_function(fn) ||
      registry::is_window_function(fn))
    return false;
  return f.feature_type && layer_column_type(*f.feature_type);
}

// A STRING_AGG delimiter that the nesting bound would split into a column of the layer below
// the aggregate: DuckDB takes the delimiter only as a constant, so the SQL would be refused.
// A chain of text literals was joined into one literal before (fold_constant_delimiters);
// any other constant delimiter that nests past the bound is refused here with its limit.
void refuse_split_delimiters(const LocalFeatures& lf,
                             const std::unordered_set<std::string>& promoted) {
  // Whether the delimiter is a constant (it reads only features computed inline from
  // literals) that reaches a promoted feature. A delimiter that reads a column, an input or
  // an explicit node is no constant and is refused as such where it is emitted.
  const auto constant_and_split = [&](const ExprPtr& delimiter) {
    std::vector<std::string> stack = extract_dependencies_from_expr(delimiter, lf, false);
    std::unordered_set<std::string> seen;
    bool split = false;
    while (!stack.empty()) {
      const std::string name = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(name).second) continue;
      const datamodel::Feature* f = lf.get(name);
      if (f == nullptr || !materialisable_inline_feature(*f)) return false;
      if (promoted.contains(name)) split = true;
      for (const auto& [param, expr] : f->params) {
        if (!expr) continue;
        for (std::string& dep : extract_dependencies_from_expr(expr, lf, false))
          stack.push_back(std::move(dep));
      }
    }
    return split;
  };
  const auto check = [&](const std::string& name, const datamodel::Feature& f) {
    const ExprPtr delimiter = second_argument(f, kStringAggDelimiter, lf);
    if (!delimiter || !constant_and_split(delimiter)) return;
    throw shared::UserException(
        "STRING-AGG-DELIMITER-TOO-DEEP",
        "The delimiter of STRING_AGG used when defining " + feature_label(name, &lf) +
            " nests more than " + std::to_string(kMaxInlinedDepth) +
            " levels deep; the databases take a delimiter only as a constant expression, and "
            "one nested that deep is computed as a column. Write it as one text literal or "
            "with fewer levels.");
  };
  for (const auto& [name, f] : lf.iter_all()) {
    if (f == nullptr) continue;
    check(name, *f);
    if (std::string_view(f->function) != "AGGREGATE") continue;
    if (const ExprPtr members = f->param("features"); members && members->is_array()) {
      for (const ExprPtr& member : members->get_inner_exprs(&lf)) {
        if (const datamodel::ConstFeaturePtr inner = member->get_value_feature())
          check(name, *inner);
      }
    }
  }
}

// Puts the ids in ascending order of their names (as std::string_view orders them), each
// name being distinct; false when they were in that order already. The names' sort keys
// (their first eight bytes as a number) decide most comparisons.
template <typename NameOf>
bool sort_by_name(std::vector<int>& ids, const NameOf& name_of) {
  struct Keyed {
    std::uint64_t key;
    std::string_view name;
    int id;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(ids.size());
  for (const int id : ids) {
    const std::string_view name = name_of(id);
    keyed.push_back({dag::name_sort_key(name), name, id});
  }
  const auto before = [](const Keyed& a, const Keyed& b) {
    return dag::name_less(a.key, a.name, b.key, b.name);
  };
  if (std::is_sorted(keyed.begin(), keyed.end(), before)) return false;
  std::sort(keyed.begin(), keyed.end(), before);
  for (std::size_t i = 0; i < keyed.size(); ++i) ids[i] = keyed[i].id;
  return true;
}

// The layering inlines every feature that is not an explicit node (final, intermediary,
// isolated, a source, an aggregate or a window) into the formula that reads it, so a chain
// of such features (`A + A + ...` over a bound input, nested field reads of rows, a macro
// body) nests in one SQL expression however long it is, and a feature read by many is
// written out once per reader. Every kMaxInlinedDepth levels one feature of the chain
// becomes an intermediary node, and so does a feature whose copies would add more than
// kMaxInlinedCopiedNodes nodes: a column of its layer, carried only as far as its readers,
// which then read it by name. A form that writes an operand more than once (GREATEST
// beside its NULL guard) doubles whatever formula it reads: an operand whose formula
// holds such a form itself becomes an intermediary node too, so that a chain of them
// (GREATEST(GREATEST(x, 0), 1), ...) writes each link once instead of 2^n times.
void bound_inlined_nesting(LocalFeatures& lf, LanguageEnum language) {
  if (lf.final_nodes().empty()) return;
  // Each function with a nested compilation, with the parameter that names the value this
  // query computes for it (none: all it reads is the nested compilation's). A dozen names,
  // asked once per feature: a scan that compares lengths first costs less than a tree search.
  struct NestedCompilation {
    std::string_view function;
    std::string_view computed_param;
  };
  static constexpr NestedCompilation kNestedCompilation[] = {
      {"RELATED", ""},         {"EXTEND", "base"},      {"TRANSFORM_L", "from"},
      {"TRANSFORM_U", "from"}, {"TRANSFORM_A", "from"}, {"TRANSFORM_C", "from"},
      {"TRANSFORM", "from"},   {"RECURSE", "from"},     {"EXTERNAL_WITH_BINDINGS", ""},
      {"MACRO", ""},           {"VARIANT", ""},         {"POTENTIAL-MACRO-OR-UDF", ""}};
  const auto nested_compilation = [](std::string_view function) -> const NestedCompilation* {
    for (const NestedCompilation& n : kNestedCompilation)
      if (n.function == function) return &n;
    return nullptr;
  };
  // Every feature the walks meet is numbered once: its name is hashed once, and what the
  // walks learn of it (its inlined dependencies, its readers, its nesting) is kept by
  // number. A nested compilation's inner set holds a column for every outer feature it
  // passes through, so the walks below meet each of them once per nested compilation.
  struct Inlined {
    int level = 0;
    std::int64_t nodes = 1;
    // The formula holds a form that writes an operand more than once.
    bool repeats = false;
  };
  struct Node {
    std::string_view name;
    const datamodel::Feature* feature = nullptr;
    bool is_root = false;
    bool deps_known = false;
    // The node's dependencies: deps_count ids from deps_begin in dep_ids.
    std::size_t deps_begin = 0;
    std::size_t deps_count = 0;
    std::int64_t readers = 0;
    // The node's SQL writes an operand more than once; a reader writes this node's
    // formula more than once.
    bool writes_repeatedly = false;
    bool read_repeatedly = false;
    int marked_by = -1;  // the node whose dependencies last listed this one
    bool started = false;
    Inlined inlined;
  };
  const std::vector<LocalFeatures::Entry>& entries = lf.iter_all();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  // The explicit nodes (final, intermediary, isolated) are first found by their places in
  // the set, so that a set that promotes nothing (below) is left without numbering any
  // node. The final nodes mostly follow the set's order (a selection of the features a
  // request defines): the place after the last one found is tried before the set's index.
  // A name the set lacks is kept as its text.
  struct RootRef {
    std::size_t at;
    std::string_view name;
  };
  std::vector<RootRef> root_refs;
  const LocalFeatures& read = lf;
  root_refs.reserve(read.final_nodes().size() + read.intermediary_nodes().size() +
                    read.isolated_features().size());
  std::vector<bool> root_at(entries.size(), false);
  std::size_t next_place = 0;
  for (const std::vector<std::string>* list :
       {&read.final_nodes(), &read.intermediary_nodes(), &read.isolated_features()}) {
    for (const std::string& name : *list) {
      std::size_t at = npos;
      if (next_place < entries.size() && entries[next_place].first == name) {
        at = next_place;
      } else {
        at = lf.features().index_of(name);
      }
      if (at == npos) {
        root_refs.push_back({npos, name});
        continue;
      }
      next_place = at + 1;
      if (root_at[at]) continue;
      root_at[at] = true;
      root_refs.push_back({at, {}});
    }
  }
  // Only a feature of the set that is no explicit node and that the layering may compute as
  // a column of its own is ever promoted. A set whose every such feature is an explicit node
  // already (a small inner query's set, whose computed features are its selection, or a
  // selection of every feature it defines) promotes none: the walks below would find
  // nothing, and are not made. The type is read first, as most features that are not
  // columns are tables, rows of bindings or sources.
  const bool any_promotable = [&] {
    for (std::size_t at = 0; at < entries.size(); ++at) {
      if (root_at[at]) continue;
      const datamodel::Feature* f = entries[at].second.get();
      if (f == nullptr || !f->feature_type || !layer_column_type(*f->feature_type)) continue;
      if (std::string_view(f->function) != "AGGREGATE" && materialisable_inline_feature(*f))
        return true;
    }
    return false;
  }();
  if (!any_promotable) return;
  // A feature of the set is numbered by its place in the set (one look-up of the set's own
  // index, whose entry then gives its name and definition; the walks change no feature);
  // a name the set lacks is kept here and numbered by a map of its own.
  std::vector<int> id_at(entries.size(), -1);
  std::deque<std::string> owned_names;
  std::unordered_map<std::string_view, int> outside_ids;
  std::vector<Node> nodes;
  // Nearly every node is a feature of the set: room for all of them at once, so that the
  // walks do not move the nodes each time the vector grows.
  nodes.reserve(entries.size());
  // The dependency lists of all nodes, one after the other (each node's list is made in
  // one piece, by inlined_deps): one list to grow instead of one allocation per node.
  std::vector<int> dep_ids;
  // Features that read one name (many readers of one input) ask for it again and again:
  // the last name numbered is recognised by its text before the set's index is hashed.
  std::string_view last_name;
  int last_id = -1;
  // The number of the set's feature at `at`.
  const auto id_at_place = [&](std::size_t at) -> int {
    if (id_at[at] >= 0) return id_at[at];
    const int made = static_cast<int>(nodes.size());
    id_at[at] = made;
    nodes.push_back(Node{.name = entries[at].first, .feature = entries[at].second.get()});
    return made;
  };
  const auto id_of = [&](std::string_view name) -> int {
    if (last_id >= 0 && name == last_name) return last_id;
    const int id = [&] {
      const std::size_t at = lf.features().index_of(name);
      if (at != npos) return id_at_place(at);
      if (const auto it = outside_ids.find(name); it != outside_ids.end()) return it->second;
      const std::string_view kept = owned_names.emplace_back(name);
      const int made = static_cast<int>(nodes.size());
      outside_ids.emplace(kept, made);
      nodes.push_back(Node{.name = kept});
      return made;
    }();
    // The node's own name (the set's key, or the kept copy) outlives the walks; the name
    // asked for may be a view of a temporary text.
    last_name = nodes[id].name;
    last_id = id;
    return id;
  };
  // The explicit nodes, each once, numbered in the order of their lists; the walk that
  // promotes features starts from them in ascending order of their names where that order
  // can matter (below).
  std::vector<int> roots;
  roots.reserve(root_refs.size());
  for (const RootRef& ref : root_refs) {
    const int id = ref.at != npos ? id_at_place(ref.at) : id_of(ref.name);
    if (nodes[id].is_root) continue;
    nodes[id].is_root = true;
    roots.push_back(id);
  }
  // The features whose formula the feature `id` writes out in its own (each once,
  // however often the formula names it). What a nested compilation computes (the inner
  // features of a RELATED, an EXTEND, a TRANSFORM, a RECURSE) is laid out by that
  // compilation, not by this query's layering; only the value it starts from is computed
  // here.
  const auto inlined_deps = [&](int id) {
    if (nodes[id].deps_known) return;
    const std::size_t begin = dep_ids.size();
    if (const datamodel::Feature* f = nodes[id].feature) {
      const NestedCompilation* nested = nested_compilation(f->function);
      const auto visit = [&](const datamodel::Feature& reader, bool all_params) {
        for (const auto& [param, expr] : reader.params) {
          if (!expr || (!all_params && std::string_view(param) != nested->computed_param)) continue;
          // The names extract_dependencies_from_expr lists without feature literals, each
          // read as a view: no list of copies is made for a walk that only looks them up.
          walk_expr_names(*expr, lf, [&](std::string_view dep, bool is_literal) {
            if (is_literal) return;
            const int dep_id = id_of(dep);
            if (nodes[dep_id].marked_by == id) return;
            nodes[dep_id].marked_by = id;
            dep_ids.push_back(dep_id);
          });
        }
      };
      if (std::string_view(f->function) == "AGGREGATE") {
        // The aggregates that share a grouping are held as feature literals of one
        // AGGREGATE; their arguments are computed on the layer below it, like those of a
        // lone aggregate, so the chains they read are split the same way.
        if (const ExprPtr members = f->param("features")) {
          for (const ExprPtr& member : members->get_inner_exprs(&lf)) {
            if (const datamodel::ConstFeaturePtr inner = member->get_value_feature())
              visit(*inner, true);
          }
        }
      }
      visit(*f, nested == nullptr);
    }
    nodes[id].deps_begin = begin;
    nodes[id].deps_count = dep_ids.size() - begin;
    nodes[id].deps_known = true;
  };
  // Whether the feature's SQL writes an operand more than once (its record says so, for
  // any operands or for a FLOAT or DOUBLE operand, on every dialect or on this one, or for an
  // INTERVAL operand or an operand after the first that is no literal, on this dialect).
  const std::uint32_t dialect_bit = std::uint32_t{1} << static_cast<int>(language);
  const auto writes_operands_repeatedly = [&lf, dialect_bit](const Node& node) {
    if (node.feature == nullptr) return false;
    const datamodel::FunctionConfig* config =
        datamodel::find_function_record(node.feature->function);
    if (config == nullptr) return false;
    if (config->operands_written_repeatedly ||
        (config->operands_written_repeatedly_dialects & dialect_bit) != 0)
      return true;
    const bool floats = config->float_operands_written_repeatedly ||
                        (config->float_operands_written_repeatedly_dialects & dialect_bit) != 0;
    const bool intervals =
        (config->interval_operands_written_repeatedly_dialects & dialect_bit) != 0;
    const bool computed =
        (config->computed_operands_written_repeatedly_dialects & dialect_bit) != 0;
    if (!floats && !intervals && !computed) return false;
    bool first = true;
    for (const auto& [param, expr] : node.feature->params) {
      if (!expr) continue;
      if (computed && !first && !expr->is_literal()) return true;
      first = false;
      const datamodel::Type* type = nullptr;
      if (expr->is_identifier() && expr->get_value().is_str()) {
        const datamodel::Feature* operand = lf.get(expr->get_value().as_str());
        if (operand != nullptr) type = operand->feature_type.get();
      } else if (expr->is_literal()) {
        type = expr->own_type().get();
      }
      if (type != nullptr &&
          ((floats && type->is_xxxfloat()) || (intervals && type->is_interval())))
        return true;
    }
    return false;
  };
  // How many features write the formula of each feature out, and whether one of them
  // writes it more than once: one walk from the roots.
  {
    std::vector<bool> reached(nodes.size(), false);
    for (const int id : roots) reached[id] = true;
    std::vector<int> stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
      const int id = stack.back();
      stack.pop_back();
      inlined_deps(id);
      const bool repeats = nodes[id].deps_count > 0 && writes_operands_repeatedly(nodes[id]);
      nodes[id].writes_repeatedly = repeats;
      // By index: the walk numbers the features it meets as it goes, which grows the lists.
      for (std::size_t k = 0; k < nodes[id].deps_count; ++k) {
        const int dep = dep_ids[nodes[id].deps_begin + k];
        ++nodes[dep].readers;
        if (repeats) nodes[dep].read_repeatedly = true;
        if (reached.size() <= static_cast<std::size_t>(dep)) reached.resize(nodes.size(), false);
        if (!reached[dep]) {
          reached[dep] = true;
          stack.push_back(dep);
        }
      }
    }
  }
  // What the walk found bounds what the nesting walk below can find, and most sets are far
  // from every limit: then no feature is promoted and that walk is not made. A chain nests
  // at most one level per node. A feature written more than once by its reader only counts
  // where its formula holds a form that writes an operand more than once, which is then one
  // that some feature reads: none such, none counts. The nodes a feature writes out are at
  // most those of the paths that start at it, of which there are fewer than the number of
  // nodes times the product of the nodes' dependency counts, each copied at most once per
  // reader past the first.
  {
    const auto within_limits = [&] {
      if (nodes.size() >= static_cast<std::size_t>(kMaxInlinedDepth)) return false;
      std::int64_t paths = static_cast<std::int64_t>(nodes.size());
      std::int64_t copies = 0;
      for (const Node& node : nodes) {
        if (node.writes_repeatedly && node.readers > 0) return false;
        copies = std::max(copies, node.readers - 1);
        if (node.deps_count > 1) {
          paths *= static_cast<std::int64_t>(node.deps_count);
          if (paths > kMaxInlinedCopiedNodes) return false;
        }
      }
      return copies <= 0 || paths * copies <= kMaxInlinedCopiedNodes;
    };
    if (within_limits()) return;
  }
  std::vector<std::string> promoted;
  // The nesting a feature brings into the formula of its reader (0 for an explicit node,
  // which its reader names as a column), and the nodes it writes there (1 for a column).
  // A recursive lambda called through itself, not through a std::function: one call per
  // feature the walk meets.
  const auto inlined_of = [&](const auto& self, int id) -> Inlined {
    if (nodes[id].started) return nodes[id].inlined;
    nodes[id].started = true;  // a cycle, which the layering refuses, ends here
    nodes[id].inlined = Inlined{};
    const datamodel::Feature* f = nodes[id].feature;
    if (f == nullptr) return Inlined{};
    Inlined own{1, 1, nodes[id].writes_repeatedly};
    inlined_deps(id);
    for (std::size_t k = 0; k < nodes[id].deps_count; ++k) {
      const Inlined d = self(self, dep_ids[nodes[id].deps_begin + k]);
      own.level = std::max(own.level, d.level + 1);
      own.nodes = std::min<std::int64_t>(own.nodes + d.nodes, kMaxInlinedCopiedNodes + 1);
      own.repeats = own.repeats || d.repeats;
    }
    const bool is_explicit = nodes[id].is_root || std::string_view(f->function) == "AGGREGATE" ||
                             registry::is_aggregate_function(f->function) ||
                             registry::is_window_function(f->function);
    const std::int64_t readers = nodes[id].readers;
    const std::int64_t copies = readers == 0 ? 0 : readers - 1;
    const bool too_copied = copies > 0 && own.nodes * copies > kMaxInlinedCopiedNodes;
    if (is_explicit) {
      own = Inlined{};
    } else if ((own.level >= kMaxInlinedDepth || too_copied ||
                (own.repeats && nodes[id].read_repeatedly)) &&
               materialisable_inline_feature(*f)) {
      promoted.emplace_back(nodes[id].name);
      own = Inlined{};
    }
    nodes[id].inlined = own;
    return own;
  };
  // Where features read one another (a cycle) what the walk finds depends on where it
  // starts, and the order of the promoted list (which the intermediary nodes keep) follows
  // the order of the roots: the roots are walked once, in ascending order of their names.
  // (Over features without a cycle the walk finds the same from any start.) A binding and
  // the features it binds read one another, so nearly every request meets a cycle: one
  // walk in that order costs less than a walk in the lists' order followed by this one.
  sort_by_name(roots, [&nodes](int id) { return nodes[id].name; });
  for (const int id : roots) inlined_of(inlined_of, id);
  if (promoted.empty()) return;
  refuse_split_delimiters(lf, std::unordered_set<std::string>(promoted.begin(), promoted.end()));
  std::vector<std::string>& intermediary = lf.intermediary_nodes();
  for (std::string& name : promoted) {
    if (std::find(intermediary.begin(), intermediary.end(), name) == intermediary.end())
      intermediary.push_back(std::move(name));
  }
}

}  // namespace

std::string postprocess_sql_text(LanguageEnum language, std::string sql, SqlEmitter emitter,
                                 std::string_view optimize, bool nested) {
  // The last guard against a NUL character of the request's text: the builders refuse one in
  // the literals and names they quote, and whatever other name carries one is refused here,
  // since DuckDB ends the statement's text there and no dialect reads one.
  sqltext::refuse_nul_character(sql);
  if (language == LanguageEnum::DATAFUSION && !nested) {
    sql = shared::transform_outside_quotes(sql, [](std::string_view part) {
      std::string out(part);
      for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    });
  }
  if (emitter == SqlEmitter::SQLGLOT) return sql;
  if (sqlg::normalize_sqlg_optimization_level(optimize) ==
      sqlg::SqlgOptimizationLevel::FLAT_COLLAPSED_OPT) {
    return sqlg::sqlg_optimize(language, sql);
  }
  return sql;
}

void install_nested_table_query() {
  static std::once_flag once;
  std::call_once(once, [] {
    rewrites::bind_values_type_check() = &inference::rules::check_bind_values_bound_types;
    rewrites::nested_table_query() =
        [](const datamodel::QueryAttributes& selection, datamodel::LocalFeatures& local_features,
           shared::LanguageEnum language, const std::string& reference) {
          return fetch_sql_query({.query_attributes = &selection,
                                  .local_features_specific = &local_features,
                                  .language = language,
                                  .reference = reference,
                                  .internal_rewrites_applied = true,
                                  // The binder keeps only the table's text.
                                  .columns_wanted = false,
                                  // The binder's source reads the table's columns by
                                  // their features' names.
                                  .columns_by_feature_name = true,
                                  .nested = true})
              .query;
        };
  });
}

const std::vector<std::string>& enclosing_row_columns() {
  static const std::vector<std::string> none;
  return running_enclosing_row != nullptr ? *running_enclosing_row : none;
}

const BoundKeyColumns* bound_key_columns() { return running_bound_keys; }

void refuse_type_valued_column(std::string_view name, const datamodel::Type& type,
                               const LocalFeatures& lf) {
  if (datamodel::holds_type_value(type)) throw_type_valued(name, type, lf);
}

FetchSqlQueryResult fetch_sql_query(const FetchSqlQueryArgs& args) {
  install_nested_table_query();
  if (args.query_attributes == nullptr || args.local_features_specific == nullptr) {
    throw shared::ApplicationException("FETCH-ARGUMENT-MISSING",
                                       "The SQL driver needs query attributes and a feature set.");
  }
  const NestedReference nested(args.reference);
  const EnclosingRowOfCompilation enclosing_row(args.enclosing_row_columns != nullptr
                                                    ? *args.enclosing_row_columns
                                                    : args.query_attributes->enclosing_row_columns,
                                                args.bound_key_columns);
  LocalFeatures& lf = *args.local_features_specific;
  // The table-binding rewrite (and the internal rewrites, when the copy has not had them)
  // run before the query is laid out.
  // A snippet in the query language keeps its bindings as written.
  if (args.language != LanguageEnum::OMREL &&
      rewrites::prepare_features_for_query(lf, args.language, args.internal_rewrites_applied,
                                           args.features_typed_at == lf.features_revision()) &&
      args.query_attributes->closure_final_nodes().empty()) {
    // The base's final nodes hold every feature the request keeps, binders and their
    // arrays among them; once the bindings are tables, a binder is no column a later stage
    // could carry. The selection (and its WHERE and ORDER BY features) seeds the layering.
    std::vector<std::string> finals = selection_feature_names(*args.query_attributes, lf);
    for (std::string& binder : unread_row_binders(lf, lf.final_nodes(), finals))
      finals.push_back(std::move(binder));
    lf.set_final_nodes(std::move(finals));
  } else if (args.language != LanguageEnum::OMREL &&
             args.query_attributes->closure_final_nodes().empty()) {
    const std::vector<std::string> selection = selection_feature_names(*args.query_attributes, lf);
    drop_unreached_inputs(lf, selection);
    drop_literal_only_final_nodes(lf, selection);
    drop_unselected_operator_final_nodes(lf, selection);
    drop_entity_final_nodes(lf);
  }
  if (args.language != LanguageEnum::OMREL &&
      args.query_attributes->closure_final_nodes().empty()) {
    fold_constant_delimiters(lf);
    if (args.language == LanguageEnum::DUCKDB) fold_constant_fractions(lf);
    bound_inlined_nesting(lf, args.language);
  }
  const std::vector<std::string> options = args.options.value_or(std::vector<std::string>{});
  const CreateQueryArgs query_args{.features_non_affected = args.features_non_affected,
                                   .language = args.language,
                                   .options = options,
                                   .debug_mode = args.debug_mode,
                                   .reference = args.reference,
                                   .stage_plan = args.stage_plan,
                                   .columns_by_feature_name = args.columns_by_feature_name};
  const sqlg::SqlgOptimizationLevel level = sqlg::parse_sqlg_optimization_level(args.options);
  FetchSqlQueryResult result;
  try {
    if (args.language == LanguageEnum::OMREL) {
      // A snippet in the query language: the selection written as a statement.
      result.query = format::format_selection(*args.query_attributes, lf);
    } else if (lf.is_sqlglot_emitter()) {
      sqltree::NodePtr tree = create_query_tree(args.query_attributes, lf, query_args);
      const std::string dialect = sqlg::dialect_name(args.language);
      // The tree is built here and used nowhere else: the pipeline may change it in place.
      result.query_tree = sqlg::run_pipeline_owned(level, std::move(tree), dialect);
      if (args.text_wanted) {
        result.query = postprocess_sql_text(
            args.language, sqlg::sqlglot_expression_to_sql(*result.query_tree, dialect),
            SqlEmitter::SQLGLOT, shared::enum_value(level), args.nested);
      } else {
        sqlg::check_sqlglot_expression_writable(*result.query_tree, dialect);
      }
    } else {
      result.query =
          postprocess_sql_text(args.language, create_query(args.query_attributes, lf, query_args),
                               SqlEmitter::JINJA, shared::enum_value(level), args.nested);
    }
  } catch (...) {
    // A selected type value is refused when the columns are read below; one that stopped the
    // compile first (the tree road writes no cast to an ARRAY<TYPE>) is refused here instead
    // of the failure it caused.
    refuse_type_valued_selection(*args.query_attributes, lf);
    throw;
  }
  if (args.columns_wanted) {
    result.outputs = selected_columns(*args.query_attributes, lf);
    result.inputs = input_columns(lf, *args.query_attributes);
  }
  return result;
}

}  // namespace lumora::translator
