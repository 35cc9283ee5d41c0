#pragma once
// The flat CTE plan of one root compilation: stage compilers register CTE bodies under
// placeholder tokens ("__CTEPH_<core>_<layer>[_<sub>]__"), the plan gives every CTE a
// readable unique name and assembles all of them into one WITH list followed by the
// final statement, replacing every resolved token (and the older "CTE_<core>_<layer>"
// names) by the final names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

struct CTENode {
  std::string name;
  std::string sql_body;
  std::vector<std::string> depends_on;
  shared::CteTypeEnum cte_type = shared::CteTypeEnum::STANDARD;
  std::optional<std::string> grain;
  std::int64_t depth = 0;
  std::string query_path;
  std::optional<std::string> feature_name;
  bool is_recursive = false;
  bool absorbed = false;

  friend bool operator==(const CTENode&, const CTENode&) = default;
};

// The readable name of a CTE: the kind's stem, then "_" and the sanitized feature name,
// else "_" and the layer, else the stem alone.
std::string compute_semantic_cte_name(std::optional<shared::CteTypeEnum> cte_type,
                                      const std::optional<std::string>& feature_name = {},
                                      std::optional<std::int64_t> layer = {});
// Lower case; every character that is neither alphanumeric nor "_" becomes "_"; "cte_"
// in front when the result is empty or does not start with a letter.
std::string _sanitize_cte_name(std::string_view name);
// "CTE_<core>_<layer>" of a well-formed token, else none.
std::optional<std::string> _placeholder_to_legacy_cte_name(std::string_view placeholder);

// The index of the parenthesis closing the one at `open_paren_pos` (code-point indexes),
// skipping strings, escape strings and quoted identifiers; -1 when there is none.
std::int64_t _find_matching_sql_paren(std::string_view sql, std::int64_t open_paren_pos);
// The body of one CTE definition ("name AS (body)"), or the trimmed text without a head.
std::string extract_cte_body(std::string_view cte_sql,
                             const std::optional<std::string>& target_name = {});

// Names a plan keeps from those it gives its CTEs, asked one name at a time: the plan asks
// only of the names it is about to give.
class ReservedNames {
 public:
  virtual ~ReservedNames() = default;
  virtual bool reserves(std::string_view name) const = 0;
};

class StagePlan {
 public:
  StagePlan() = default;
  StagePlan(const StagePlan&) = delete;
  StagePlan& operator=(const StagePlan&) = delete;

  std::string placeholder(std::string_view cte_prefix, std::int64_t layer,
                          const std::optional<std::string>& sub_name = {});
  std::string register_cte(std::string_view placeholder, std::string body,
                           std::vector<std::string> depends_on = {},
                           shared::CteTypeEnum cte_type = shared::CteTypeEnum::STANDARD,
                           const std::optional<std::string>& feature_name = {},
                           std::string query_path = {}, bool is_recursive = false);
  std::string register_node(CTENode& node);  // the name-based `register`
  std::string resolve_name(std::string base);
  // Keeps the names that `reserved` holds from the names this plan gives its CTEs while it is
  // set (null: none): the plan of a query nested in another's CTE keeps the enclosing plans'
  // names that the nested query reads, since a CTE of the nested WITH named like one of them
  // would hide it from the nested query that reads it.
  void set_reserved_names(const ReservedNames* reserved) noexcept { _reserved = reserved; }

  const datamodel::OrderedMap<CTENode>& nodes() const noexcept { return _nodes; }
  datamodel::OrderedMap<CTENode>& nodes() noexcept { return _nodes; }
  std::vector<const CTENode*> get_nodes_by_query_path(std::string_view path) const;
  std::size_t size() const noexcept { return _nodes.size(); }
  bool contains(std::string_view name) const { return _nodes.contains(name); }

  std::string replace_placeholders(std::string_view sql) const;
  std::vector<const CTENode*> topological_sort_depth_first() const;
  std::string assemble(const std::optional<std::string>& final_cte = {},
                       bool debug_mode = false) const;
  std::string assemble_flat(bool debug_mode = false) const;

  std::string explain() const;
  std::optional<std::string> get_terminal_cte() const;
  std::optional<std::string> last_non_final_name(std::string_view query_path) const;
  std::optional<std::string> last_non_final_placeholder(std::string_view query_path) const;

  // The state, under the names the stage compilers use.
  datamodel::OrderedMap<CTENode> _nodes;
  // The position in _nodes of each CTE registered, in the order of registration (a CTE
  // registered again under its name is listed again).
  std::vector<std::size_t> _insertion_order;
  datamodel::OrderedMap<std::int64_t> _name_counters;
  // Each token placeholder() made, once, in the order first made.
  std::vector<std::string> _placeholders_emitted;
  datamodel::OrderedMap<std::string> _placeholder_to_name;

 private:
  const ReservedNames* _reserved = nullptr;
  bool reserved(std::string_view name) const {
    return _reserved != nullptr && _reserved->reserves(name);
  }
  // The unique name for a sanitized base name: the base the first time, then "_2", "_3", ...
  std::string resolve_sanitized(std::string sanitized);
  // Adds `token` to the tokens made unless it is one of them.
  void note_emitted(const std::string& token);
  // Replaces each key in turn, longest first: the road for keys of another shape.
  std::string replace_placeholders_key_by_key(std::string_view sql) const;
};

}  // namespace lumora::translator
