/*
 * Turns a requested optimisation level into an ordered list of tree passes and runs it. Request
 * text is normalised and matched to a level, which indexes a table of step lists built once, on
 * first use. Running hands each step's result to the next, through the copying form for a borrowed
 * tree, or through the in-place form, where a step has one, for a tree the caller gives up. The
 * option helpers carry a level inside the request options and read it back.
 */
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"

#include "lumora/_engine/components/translator/trees/optimization/column_pruning.hpp"
#include "lumora/_engine/components/translator/trees/optimization/cte_flatten.hpp"
#include "lumora/_engine/components/translator/trees/optimization/fold_struct_fields.hpp"
#include "lumora/_engine/components/translator/trees/optimization/qualify_columns.hpp"
#include "lumora/_engine/components/translator/trees/optimization/sqlg_optimize.hpp"
#include "lumora/_engine/components/translator/trees/optimization/uppercase_pass.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::sqlg {

namespace {

template <class Pass>
OptimizationStep step(std::string name, Pass pass) {
  return {std::move(name),
          [pass](const NodePtr& tree, std::string_view dialect) { return pass(tree, dialect); }};
}

// A step with an in-place form for trees the pipeline owns.
template <class Pass, class InPlace>
OptimizationStep step(std::string name, Pass pass, InPlace in_place) {
  OptimizationStep s = step(std::move(name), pass);
  s.in_place = [in_place](const NodePtr& tree, std::string_view dialect) {
    return in_place(tree, dialect);
  };
  return s;
}

OptimizationStep flatten_step() {
  return step(
      "cte_flatten", [](const NodePtr& t, std::string_view d) { return cte_flatten(t, d); },
      [](const NodePtr& t, std::string_view d) { return cte_flatten_in_place(t, d); });
}

struct Pipelines {
  // Indexed by the numeric value of the level, so the order of the enum members matters. Slot 0 is
  // left empty: level none has no steps and gives back its input.
  std::array<std::vector<OptimizationStep>, 5> by_level;
};

// Qualification has to come before the struct fold, whose threading and extraction steps pass over
// column references that name no table. The lambdas let the fold's `max_passes` keep its default,
// which a plain function pointer would not.
std::vector<OptimizationStep> collapsed() {
  return {
      step(
          "uppercase_pass_struct_columns",
          [](const NodePtr& t, std::string_view d) { return uppercase_pass_struct_columns(t, d); },
          [](const NodePtr& t, std::string_view d) {
            return uppercase_pass_struct_columns_in_place(t, d);
          }),
      flatten_step(),
      step(
          "qualify_columns",
          [](const NodePtr& t, std::string_view d) { return qualify_tree_columns(t, d); },
          [](const NodePtr& t, std::string_view d) { return qualify_tree_columns_in_place(t, d); }),
      step(
          "fold_struct_fields",
          [](const NodePtr& t, std::string_view d) { return fold_struct_fields(t, d); },
          [](const NodePtr& t, std::string_view d) { return fold_struct_fields_in_place(t, d); })};
}

const Pipelines& pipelines() {
  static const Pipelines p = [] {
    Pipelines out;
    out.by_level[1] = {flatten_step()};
    out.by_level[2] = collapsed();
    out.by_level[3] = collapsed();
    out.by_level[3].push_back(step(
        "column_pruning", [](const NodePtr& t, std::string_view d) { return column_pruning(t, d); },
        [](const NodePtr& t, std::string_view d) { return column_pruning_in_place(t, d); }));
    out.by_level[4] = collapsed();
    // Given no in-place form, so an owned run uses the copying call for this step.
    out.by_level[4].push_back(step("sqlg_optimize", [](const NodePtr& t, std::string_view d) {
      return sqlg_optimize_tree(t, d);
    }));
    return out;
  }();
  return p;
}

// Trimmed (Python's white space), lower-cased, "-" as "_".
std::string normal_text(std::string_view raw) {
  std::string text = pycompat::lower(pycompat::strip(raw));
  for (char& c : text)
    if (c == '-') c = '_';
  return text;
}

// Case and spacing must match exactly, so `Optimize:flat` is not a level entry. An entry shorter
// than the prefix simply compares unequal.
bool starts_with_prefix(const std::string& entry) {
  return entry.compare(0, OPTIMIZE_OPTION_PREFIX.size(), OPTIMIZE_OPTION_PREFIX) == 0;
}

}  // namespace

// The span stays valid after the call because the table is a constant static. A value outside the
// five slots makes `at` throw std::out_of_range.
std::span<const OptimizationStep> pipeline_for_level(SqlgOptimizationLevel level) {
  return pipelines().by_level.at(static_cast<std::size_t>(level));
}

// The lookup sees normalised text, so ` Flat-Collapsed ` is matched as `flat_collapsed`, while the
// error quotes the text as it was given.
SqlgOptimizationLevel normalize_sqlg_optimization_level(std::string_view raw) {
  std::string text = normal_text(raw);
  if (text == "off") text = "none";
  if (text == SQLG_OPTIMIZATION_DEFAULT_SENTINEL) return DEFAULT_SQLG_OPTIMIZATION_LEVEL;
  if (const SqlgOptimizationLevel* level = shared::enum_find_value<SqlgOptimizationLevel>(text))
    return *level;
  std::string names(SQLG_OPTIMIZATION_DEFAULT_SENTINEL);
  for (SqlgOptimizationLevel l : shared::enum_members<SqlgOptimizationLevel>()) {
    names += ", ";
    names += shared::enum_value(l);
  }
  throw pycompat::ValueError("Unknown SQLG optimization level " + pycompat::repr_str(raw) +
                             "; expected one of: " + names + ".");
}

SqlgOptimizationLevel parse_sqlg_optimization_level(
    const std::optional<std::vector<std::string>>& options,
    const std::optional<std::string>& explicit_level) {
  if (explicit_level && !pycompat::strip(*explicit_level).empty())
    return normalize_sqlg_optimization_level(*explicit_level);
  // The first prefixed entry decides even when its level is unknown: the error is raised and later
  // entries are not tried. `optimize:flat` loses its 9-character prefix and is read as `flat`.
  if (options)
    for (const std::string& entry : *options)
      if (starts_with_prefix(entry))
        return normalize_sqlg_optimization_level(
            std::string_view(entry).substr(OPTIMIZE_OPTION_PREFIX.size()));
  return DEFAULT_SQLG_OPTIMIZATION_LEVEL;
}

// Old level entries have to go because parsing stops at the first one: {x, optimize:none, y} with
// `FLAT` becomes {x, y, optimize:flat}. Absent options with a level give a list of one entry.
std::optional<std::vector<std::string>> inject_optimize_option(
    const std::optional<std::vector<std::string>>& options,
    const std::optional<std::string>& level) {
  if (!level) return options;
  std::vector<std::string> out;
  if (options)
    for (const std::string& entry : *options)
      if (!starts_with_prefix(entry)) out.push_back(entry);
  out.push_back(std::string(OPTIMIZE_OPTION_PREFIX) + normal_text(*level));
  return out;
}

std::optional<std::vector<std::string>> inject_optimize_option(
    const std::optional<std::vector<std::string>>& options, SqlgOptimizationLevel level) {
  return inject_optimize_option(options, std::string(shared::enum_value(level)));
}

// Under the TreePass contract each step copies its input, so the caller's tree stays as it was at
// the price of one deep copy per step.
NodePtr run_pipeline(SqlgOptimizationLevel level, const NodePtr& tree, std::string_view dialect) {
  NodePtr out = tree;
  for (const OptimizationStep& s : pipeline_for_level(level)) out = s.fn(out, dialect);
  return out;
}

NodePtr run_pipeline_owned(SqlgOptimizationLevel level, NodePtr tree, std::string_view dialect) {
  // A step returns its input or a new tree, so what it hands on is owned here too.
  for (const OptimizationStep& s : pipeline_for_level(level))
    tree = s.in_place ? s.in_place(tree, dialect) : s.fn(tree, dialect);
  return tree;
}

}  // namespace lumora::sqlg
