#include "lumora/_engine/components/translator/trees/stage_plan.hpp"

#include <utility>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

bool StagePlanSqlglot::taken(std::string_view name, std::uint64_t hash) const {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::size_t slot = slots_[i];
    if (slot == 0) return false;
    if (hashes_[slot - 1] == hash && entries_[slot - 1].name == name) return true;
  }
}

void StagePlanSqlglot::index_last(std::uint64_t hash) {
  hashes_.push_back(hash);
  if (slots_.size() < 2 * entries_.size()) {
    // Grown to at least four times the names, every name filed again.
    std::size_t size = 16;
    while (size < 4 * entries_.size()) size *= 2;
    slots_.assign(size, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = hashes_[e] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = e + 1;
    }
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = entries_.size();
}

std::string StagePlanSqlglot::add(shared::CteTypeEnum kind, std::optional<std::string> feature_name,
                                  sqltree::NodePtr body, std::optional<std::string> name_hint) {
  if (!body)
    throw shared::ApplicationException("STAGE-PLAN-EMPTY-BODY",
                                       "SQL emission registered a CTE without a body.");
  std::string name = name_hint && !name_hint->empty()
                         ? std::move(*name_hint)
                         : "CTE_" + std::string(shared::enum_name(kind));
  // The name is taken when it is free (one search of the names); a taken one gets the first
  // free suffix "_2", "_3", ...
  std::uint64_t hash = shared::text::fnv1a64(name);
  if (taken(name, hash)) {
    const std::string base = std::move(name);
    for (int n = 2;; ++n) {
      name = base + "_" + std::to_string(n);
      hash = shared::text::fnv1a64(name);
      if (!taken(name, hash)) break;
    }
  }
  // A query has a few stages of a few bodies each: room for them at the first.
  if (entries_.empty()) {
    entries_.reserve(8);
    hashes_.reserve(8);
  }
  entries_.push_back(Entry{kind, std::move(feature_name), name, std::move(body)});
  index_last(hash);
  return name;
}

sqltree::NodePtr StagePlanSqlglot::assemble(sqltree::NodePtr final_select) {
  sqltree::NodeList ctes;
  ctes.reserve(entries_.size());
  for (Entry& e : entries_) ctes.push_back(sqltree::cte(std::move(e.body), e.name));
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
