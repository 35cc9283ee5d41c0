#pragma once
// The tree CTE plan: the CTE bodies of one query, registered as SQL trees by the stage
// builders in plan order, and assembled with the final SELECT into one WITH query.
//
// Names: the hint when one is given, else "CTE_" and the stage kind; a name already
// taken gets "_2", "_3", ... so that two registrations never share a name. The WITH list
// follows registration order, which is a valid order because a body reads only names
// returned earlier. A body keeps its own WITH (or WITH RECURSIVE) clause inside itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/name_places.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg {

class StagePlanSqlglot {
 public:
  struct Entry {
    shared::CteTypeEnum kind;
    std::optional<std::string> feature_name;
    std::string name;
    sqltree::NodePtr body;
  };

  // Registers one body; returns the name it stands under in the WITH list.
  std::string add(shared::CteTypeEnum kind, std::optional<std::string> feature_name,
                  sqltree::NodePtr body, std::optional<std::string> name_hint = std::nullopt);
  // The final SELECT with a WITH list of every registered body, in registration order,
  // before the CTEs the SELECT brings itself. The plan's bodies move into the tree.
  sqltree::NodePtr assemble(sqltree::NodePtr final_select);

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  // The name of the entry filed as `place` (its index plus one).
  const std::string& name_of(std::size_t place) const { return entries_[place - 1].name; }

  std::vector<Entry> entries_;
  // The entries by name: each entry's index plus one.
  NamePlaces<std::size_t> names_;
};

}  // namespace lumora::sqlg
