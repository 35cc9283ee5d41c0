#pragma once
// Small value helpers that many handlers share: lists and dictionaries of the action
// records, the clause stack of the query being walked, plain-value tokens and the stable
// text hash.

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/interned_values.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

inline pycompat::Value list_of(std::vector<pycompat::Value> items) {
  return pycompat::Value::list(std::move(items));
}
// A list of the given values, each moved in when given as a temporary (a braced list copies
// every value it holds, counting each once more and then once less).
template <class... Items>
requires(sizeof...(Items) > 0 && (std::is_same_v<std::remove_cvref_t<Items>, pycompat::Value> &&
                                  ...)) pycompat::Value list_of(Items&&... items) {
  std::vector<pycompat::Value> values;
  values.reserve(sizeof...(Items));
  (values.push_back(std::forward<Items>(items)), ...);
  return pycompat::Value::list(std::move(values));
}

// The token of a plain value (a text standing for a keyword or a bound) of the kind.
inline pycompat::Value token_of(CustomOmrelListener& self, std::string_view text,
                                std::string_view kind) {
  return pycompat::Value(self.global_state.get_hash_and_log(pycompat::Value(text), kind));
}

// The dictionary held under the key, or a new empty one.
inline pycompat::Value stored_dict(const CustomOmrelListener& self, AntlrSetValueEnum key) {
  pycompat::Value held = self.global_state.get_value(key);
  return held.is_dict() ? held : pycompat::Value::dict();
}

// A new dictionary: the entries of `base`, then those of `more`.
inline pycompat::Value merged(const pycompat::Value& base, const pycompat::Value& more) {
  pycompat::Value out = pycompat::Value::dict();
  out.as_dict().update(base.as_dict());
  out.as_dict().update(more.as_dict());
  return out;
}

// Sets the entry when the value is not none.
inline void set_if_present(pycompat::Value& dict, std::string_view key,
                           const pycompat::Value& value) {
  if (!value.is_none()) dict.as_dict().set(pycompat::Value(key), value);
}

// The "action_type" value of an action.
inline const pycompat::Value& action_type(shared::OmrelActionType type) { return enum_text(type); }

// The clause being walked, kept as a stack across nested queries.
inline void push_clause(CustomOmrelListener& self, shared::QueryClauseEnum clause) {
  self.query_clause_stack.push_back(self.current_query_clause);
  self.current_query_clause = clause;
}
inline void pop_clause(CustomOmrelListener& self) {
  self.current_query_clause = safe_pop(self.query_clause_stack).value_or(std::nullopt);
}

// The place where a node's text starts, as a refusal of what the text names is located.
inline pycompat::Value start_location(antlr4::ParserRuleContext* ctx) {
  const antlr4::Token* start = ctx->getStart();
  if (start == nullptr) return pycompat::Value::list();
  return pycompat::Value::list(
      {make_location(static_cast<std::int64_t>(start->getLine()),
                     static_cast<std::int64_t>(start->getCharPositionInLine()))});
}

// A stable integer hash of a text (FNV-1a), the same in every run.
inline std::int64_t text_hash(std::string_view text) {
  return static_cast<std::int64_t>(shared::text::fnv1a64(text) >> 1);
}

}  // namespace lumora::parser
