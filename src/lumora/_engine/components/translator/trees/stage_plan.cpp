#include "lumora/_engine/components/translator/trees/stage_plan.hpp"

#include <utility>

#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

std::string StagePlanSqlglot::add(shared::CteTypeEnum kind, std::optional<std::string> feature_name,
                                  sqltree::NodePtr body, std::optional<std::string> name_hint) {
  if (!body)
    throw shared::ApplicationException("STAGE-PLAN-EMPTY-BODY",
                                       "SQL emission registered a CTE without a body.");
  // A query has a few stages of a few bodies each: room for them at the first.
  if (entries_.empty()) {
    entries_.reserve(8);
    names_.reserve(8);
  }
  // The entry is made in its place, with the hint as its name or "CTE_" and the kind's.
  Entry& entry =
      entries_.emplace_back(kind, std::move(feature_name), std::string(), std::move(body));
  std::string& entry_name = entry.name;
  if (name_hint && !name_hint->empty()) {
    entry_name = std::move(*name_hint);
  } else {
    entry_name = "CTE_";
    entry_name += shared::enum_name(kind);
  }
  // The entry takes the name when it is free (one search of the names files it); a taken
  // one gets the first free suffix "_2", "_3", ...
  const std::size_t place = entries_.size();
  const auto name_at = [this](std::size_t p) -> const std::string& { return name_of(p); };
  if (names_.file(entry_name, place, name_at) != place) {
    const std::string base = entry_name;
    for (int n = 2;; ++n) {
      entry_name = base + "_" + std::to_string(n);
      if (names_.file(entry_name, place, name_at) == place) break;
    }
  }
  return entry_name;
}

sqltree::NodePtr StagePlanSqlglot::assemble(sqltree::NodePtr final_select) {
  sqltree::NodeList ctes;
  ctes.reserve(entries_.size());
  // A name made of a feature's (CTE_SOURCE_LU.T.S) is quoted, as the inner queries that
  // read it quote it; written bare, the full stops made it no name at all.
  for (Entry& e : entries_)
    ctes.push_back(sqltree::cte(std::move(e.body), e.name, !sqltree::is_safe_identifier(e.name)));
  if (ctes.empty()) return final_select;
  sqltree::NodePtr with = final_select->get(sqltree::Key::with_);
  if (!with) {
    with = sqltree::Node::make(sqltree::Kind::With);
    with->put(sqltree::Key::expressions, std::move(ctes));
    final_select->put(sqltree::Key::with_, with);
    return final_select;
  }
  for (const sqltree::NodePtr& own : with->expressions()) ctes.push_back(own);
  with->put(sqltree::Key::expressions, std::move(ctes));
  return final_select;
}

}  // namespace lumora::sqlg
