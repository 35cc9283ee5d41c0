#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"

#include <list>
#include <map>
#include <mutex>

#include "lumora/_engine/components/parser/formula_facts.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

namespace {

constexpr std::size_t kCacheCapacity = 4096;

// Least recently used first; a hit moves the entry to the back. The lock is held only
// while the cache itself is read or written, never during an analysis, so two threads may
// analyse one new formula at the same time (both results are equal).
class AnalysisCache {
 public:
  bool find(std::string_view formula, FormulaAnalysisPtr& out) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(formula);
    if (it == index_.end()) return false;
    order_.splice(order_.end(), order_, it->second);
    out = it->second->second;
    return true;
  }
  void put(std::string_view formula, FormulaAnalysisPtr analysis) {
    std::lock_guard lock(mutex_);
    if (index_.contains(formula)) return;
    order_.emplace_back(std::string(formula), std::move(analysis));
    index_.emplace(order_.back().first, std::prev(order_.end()));
    if (order_.size() > kCacheCapacity) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, FormulaAnalysisPtr>> order_;
  std::map<std::string, std::list<std::pair<std::string, FormulaAnalysisPtr>>::iterator,
           std::less<>>
      index_;
};

AnalysisCache& analysis_cache() {
  static AnalysisCache cache;
  return cache;
}

std::string errors_text(const std::vector<native_parser::ParseError>& errors) {
  pycompat::Value list = pycompat::Value::list();
  for (const native_parser::ParseError& error : errors) {
    list.as_list().append(pycompat::Value::dict({{"code", error.code},
                                                 {"message", error.message},
                                                 {"line", std::int64_t{error.line}},
                                                 {"column", std::int64_t{error.column}}}));
  }
  return list.repr();
}

// An identifier's piece of a cut: its leading text, and its share of the text (the leading
// text and the identifier as written).
std::string& leading_text(std::array<std::string, 3>& piece) { return piece[0]; }
std::string piece_text(const std::array<std::string, 3>& piece) { return piece[0] + piece[1]; }
// A call's piece of a cut, the same way.
std::string& leading_text(parser::CalledNamePiece& piece) { return piece.before; }
std::string piece_text(const parser::CalledNamePiece& piece) { return piece.text(); }

// Takes the analysed selection's wrapper (`head` and `tail`) off the ends of a cut of its
// text: the first piece's leading text and the text after the last piece. Gives whether the
// cut, each piece's share of the text and then `after`, gives the formula back.
template <typename Piece>
bool unwrapped_cut(std::vector<Piece>& pieces, std::string& after, std::string_view head,
                   std::string_view tail, std::string_view formula) {
  if (pieces.empty() || !leading_text(pieces.front()).starts_with(head) || !after.ends_with(tail))
    return false;
  leading_text(pieces.front()).erase(0, head.size());
  after.erase(after.size() - tail.size());
  std::string whole;
  for (const Piece& piece : pieces) whole += piece_text(piece);
  return whole + after == formula;
}

FormulaAnalysisPtr analyze_uncached(std::string_view formula) {
  const std::string query =
      "SELECT (" + std::string(formula) + ") AS " + std::string(kFormulaWrapperAlias) + ";";
  std::vector<native_parser::ParseError> errors;
  std::optional<parser::FormulaFacts> facts = parser::read_formula_facts(query, &errors);
  if (!facts) {
    if (!errors.empty()) {
      shared::get_logger().warning("ANTLR parse failed for formula " + pycompat::repr_str(formula) +
                                   ", errors: " + errors_text(errors));
    }
    return nullptr;
  }
  auto analysis = std::make_shared<FormulaAnalysis>();
  for (std::string& name : facts->identifiers) {
    if (name != kFormulaWrapperAlias) analysis->identifiers.insert(std::move(name));
  }
  for (std::string& name : facts->lookup_inner_identifiers)
    analysis->lookup_inner_identifiers.insert(std::move(name));
  for (auto& [base, fields] : facts->field_accesses) {
    if (pycompat::upper(base) == "BASE") analysis->base_fields.insert(fields.begin(), fields.end());
    analysis->field_accesses.emplace_back(std::move(base), std::move(fields));
  }
  analysis->comparisons = std::move(facts->comparisons);
  analysis->has_aggregate = facts->has_aggregate;
  if (const auto& filter = facts->first_aggregate_filter;
      filter && (*filter)[0] + (*filter)[1] + (*filter)[2] == pycompat::strip(formula))
    analysis->aggregate_filter = filter;
  // The cut is taken on the analysed selection: its wrapper is removed from the first and
  // the last piece.
  const std::string head = "SELECT (";
  const std::string tail = ") AS " + std::string(kFormulaWrapperAlias) + ";";
  std::vector<std::array<std::string, 4>>& calls = facts->outer_aggregate_calls;
  std::string& after = facts->text_after_outer_aggregate_calls;
  if (!calls.empty() && !facts->outer_aggregate_grouped && calls.front()[0].starts_with(head) &&
      after.ends_with(tail)) {
    calls.front()[0].erase(0, head.size());
    after.erase(after.size() - tail.size());
    analysis->aggregate_calls = std::move(calls);
    analysis->after_aggregate_calls = std::move(after);
  }
  // The identifiers' cut, without the wrapper's alias and with the wrapper taken off its
  // ends: it must give the formula back, for a caller to write the formula again with other
  // names.
  std::string text;
  for (auto& piece : facts->identifier_pieces) {
    text += piece.before;
    if (piece.used == kFormulaWrapperAlias) {
      text += piece.written;
      continue;
    }
    analysis->identifier_pieces.push_back(
        {std::move(text), std::move(piece.written), std::move(piece.used)});
    text.clear();
  }
  text += facts->text_after_identifiers;
  std::vector<std::array<std::string, 3>>& pieces = analysis->identifier_pieces;
  if (unwrapped_cut(pieces, text, head, tail, formula)) {
    analysis->after_identifiers = std::move(text);
  } else {
    pieces.clear();
  }
  // The called names' cut, the same way.
  std::vector<parser::CalledNamePiece>& called = analysis->called_name_pieces;
  called = std::move(facts->called_name_pieces);
  if (unwrapped_cut(called, facts->text_after_called_names, head, tail, formula)) {
    analysis->after_called_names = std::move(facts->text_after_called_names);
  } else {
    called.clear();
  }
  return analysis;
}

}  // namespace

FormulaAnalysisPtr _analyze_formula(std::string_view formula) {
  FormulaAnalysisPtr analysis;
  if (analysis_cache().find(formula, analysis)) return analysis;
  analysis = analyze_uncached(formula);
  analysis_cache().put(formula, analysis);
  return analysis;
}

std::optional<std::set<std::string, std::less<>>> _extract_identifiers_from_formula(
    std::string_view formula) {
  FormulaAnalysisPtr analysis = _analyze_formula(formula);
  if (analysis == nullptr) return std::nullopt;
  return analysis->identifiers;
}

bool _formula_is_resolvable(std::string_view formula,
                            const std::set<std::string, std::less<>>& available_names) {
  FormulaAnalysisPtr analysis = _analyze_formula(formula);
  if (analysis == nullptr) return false;
  for (const std::string& name : analysis->identifiers) {
    if (!available_names.contains(name)) return false;
  }
  return true;
}

}  // namespace lumora::translator::rewrites
