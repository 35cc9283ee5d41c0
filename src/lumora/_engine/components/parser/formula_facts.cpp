#include "lumora/_engine/components/parser/formula_facts.hpp"

#include <algorithm>
#include <memory>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/antlr/listener_debugger.hpp"
#include "lumora/_engine/components/parser/antlr/listener_state.hpp"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::parser {

namespace {

using omrel::OmrelParser;
using pycompat::Value;

std::string node_text(antlr4::tree::ParseTree* node) {
  if (node == nullptr) {
    throw shared::ApplicationException("FORMULA-NODE-WITHOUT-TEXT",
                                       "A node of a formula's parse tree has no text.");
  }
  return node->getText();
}

// The parsed text from `first` to before `end`.
std::string text_between(antlr4::CharStream* chars, std::size_t first, std::size_t end) {
  if (chars == nullptr || end <= first) return {};
  return chars->getText(antlr4::misc::Interval(first, end - 1));
}

// A token's first and last character in the parsed text, with its name.
struct Place {
  std::size_t start;
  std::size_t stop;
  std::string used;
};

// Adds the identifiers and their cut to `facts`; gives the places of their tokens.
std::vector<Place> add_identifiers(const GlobalListenerState& state,
                                   antlr4::ParserRuleContext* root, FormulaFacts& facts) {
  const Value tokens = state.get_values(AntlrSetValueEnum::REGISTER_TOKEN, Value::dict());
  std::vector<Place> places;
  if (!tokens.is_dict()) return places;
  const auto index = [](const Value& record, std::string_view key) -> std::optional<std::size_t> {
    const Value* at = record.as_dict().find(key);
    if (at == nullptr || !at->is_int() || at->as_int() < 0) return std::nullopt;
    return static_cast<std::size_t>(at->as_int());
  };
  for (const pycompat::DictEntry& entry : tokens.as_dict()) {
    if (!entry.value.is_list()) continue;
    for (const Value& token : entry.value.as_list()) {
      if (!token.is_dict()) continue;
      const Value* function = token.as_dict().find("function");
      const Value* used = token.as_dict().find("feature_used");
      if (function == nullptr || !function->is_str() || function->as_str() != "FEATURE_IDENTIFIER")
        continue;
      if (used == nullptr || !used->is_str()) continue;
      std::string name(used->as_str());
      const std::optional<std::size_t> start = index(token, "start_index");
      const std::optional<std::size_t> stop = index(token, "stop_index");
      if (start && stop && *start <= *stop) places.push_back({*start, *stop, name});
      if (std::find(facts.identifiers.begin(), facts.identifiers.end(), name) ==
          facts.identifiers.end())
        facts.identifiers.push_back(std::move(name));
    }
  }
  std::sort(places.begin(), places.end(),
            [](const Place& a, const Place& b) { return a.start < b.start; });
  if (root == nullptr || root->start == nullptr) return places;
  antlr4::CharStream* chars = root->start->getInputStream();
  if (chars == nullptr) return places;
  const auto text = [chars](std::size_t first, std::size_t end) {
    return text_between(chars, first, end);
  };
  std::size_t next = 0;
  for (const Place& place : places) {
    // A token met twice (or inside another) is cut once.
    if (place.start < next) continue;
    facts.identifier_pieces.push_back(
        {text(next, place.start), text(place.start, place.stop + 1), place.used});
    next = place.stop + 1;
  }
  facts.text_after_identifiers = text(next, chars->size());
  return places;
}

// The first and last character of a rule node's text, when it has both.
std::optional<std::pair<std::size_t, std::size_t>> span_of(antlr4::ParserRuleContext* node) {
  if (node == nullptr || node->start == nullptr || node->stop == nullptr) return std::nullopt;
  const std::size_t start = node->start->getStartIndex();
  const std::size_t stop = node->stop->getStopIndex();
  if (stop < start) return std::nullopt;
  return std::pair{start, stop};
}

// The spans of what a lookup through a key reads at its source's rows: its looked-up values
// and its BIND TO target. A lookup with ON reads both sides in its condition, and one with
// no key reads its target at the formula's rows: neither gives a span.
template <class Call>
void add_lookup_inner_spans(Call* call, bool keyed,
                            std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  if (!keyed || call->on != nullptr) return;
  for (OmrelParser::ExpressionContext* value : call->add)
    if (auto span = span_of(value)) spans.push_back(*span);
  if (auto span = span_of(call->binding_feature)) spans.push_back(*span);
}

void add_lookup_inner_identifiers(const std::vector<Place>& places,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                                  FormulaFacts& facts) {
  if (spans.empty()) return;
  const auto inside = [&](const Place& place) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& span) {
      return span.first <= place.start && place.stop <= span.second;
    });
  };
  for (const std::string& name : facts.identifiers) {
    bool met = false;
    bool outside = false;
    for (const Place& place : places) {
      if (place.used != name) continue;
      met = true;
      if (!inside(place)) {
        outside = true;
        break;
      }
    }
    if (met && !outside) facts.lookup_inner_identifiers.push_back(name);
  }
}

void read_field_access(OmrelParser::AccessOperatorFieldsContext* access, FormulaFacts& facts) {
  OmrelParser::ChainableExpressionContext* base = access->chainableExpression();
  if (base == nullptr || access->extractSpec == nullptr) return;
  std::vector<std::string> fields;
  for (OmrelParser::ExtractFieldContext* element : access->extractSpec->elements)
    fields.push_back(node_text(element->fieldname));
  facts.field_accesses.emplace_back(node_text(base), std::move(fields));
}

void read_comparison_chain(OmrelParser::ComparisonChainedContext* chain, FormulaFacts& facts) {
  auto* predicated = exact_context<OmrelParser::PredicatedContext>(chain->parent);
  antlr4::tree::ParseTree* left = predicated != nullptr ? predicated->leftExpr : nullptr;
  if (left == nullptr) return;
  if (chain->operators.size() != chain->rights.size()) {
    throw shared::ApplicationException(
        "FORMULA-COMPARISON-CHAIN-MISMATCH",
        "A comparison chain has " + std::to_string(chain->operators.size()) + " operators and " +
            std::to_string(chain->rights.size()) + " operands.");
  }
  for (std::size_t i = 0; i < chain->operators.size(); ++i) {
    antlr4::tree::ParseTree* right = chain->rights[i];
    facts.comparisons.push_back(
        {node_text(left), node_text(chain->operators[i]), node_text(right)});
    left = right;
  }
}

// The call's text before its own FILTER or WITHIN condition, the condition's text and the
// call's text after it, white space and comments kept.
void read_aggregate_filter(OmrelParser::AggregateFunctionContext* call, FormulaFacts& facts) {
  const OmrelParser::BooleanExpressionContext* where = call->where;
  if (where == nullptr || where->start == nullptr || where->stop == nullptr ||
      call->stop == nullptr)
    return;
  antlr4::CharStream* chars = call->start->getInputStream();
  const auto text = [chars](std::size_t first, std::size_t last) {
    return chars->getText(antlr4::misc::Interval(first, last));
  };
  const std::size_t start = where->start->getStartIndex();
  const std::size_t stop = where->stop->getStopIndex();
  facts.first_aggregate_filter =
      std::array<std::string, 3>{text(call->start->getStartIndex(), start - 1), text(start, stop),
                                 text(stop + 1, call->stop->getStopIndex())};
}

// The cut of the query's text around its outer aggregate calls: the calls come in text
// order, so a call that starts before the end of the last call cut lies inside it.
struct OuterCallCut {
  antlr4::CharStream* chars = nullptr;
  std::size_t next = 0;  // the first character not yet cut

  std::string text(std::size_t first, std::size_t end) const {
    return text_between(chars, first, end);
  }
  void add(OmrelParser::AggregateFunctionContext* call, FormulaFacts& facts) {
    if (call->start == nullptr || call->stop == nullptr) return;
    const std::size_t first = call->start->getStartIndex();
    const std::size_t end = call->stop->getStopIndex() + 1;
    if (chars != nullptr && first < next) return;
    chars = call->start->getInputStream();
    std::array<std::string, 4> parts{text(next, first), {}, {}, {}};
    const OmrelParser::BooleanExpressionContext* where = call->where;
    if (where != nullptr && where->start != nullptr && where->stop != nullptr) {
      const std::size_t condition = where->start->getStartIndex();
      const std::size_t condition_end = where->stop->getStopIndex() + 1;
      parts[1] = text(first, condition);
      parts[2] = text(condition, condition_end);
      parts[3] = text(condition_end, end);
    } else {
      parts[1] = text(first, end);
    }
    if (!call->groupby.empty()) facts.outer_aggregate_grouped = true;
    facts.outer_aggregate_calls.push_back(std::move(parts));
    next = end;
  }
  void finish(FormulaFacts& facts) const {
    if (chars != nullptr) facts.text_after_outer_aggregate_calls = text(next, chars->size());
  }
};

// A called name met in the tree: its name node, the first character of its cut (for a chained
// call, that of its chaining operator or of the feature reference a call chained with "." is
// made on; else the name's) and that reference's feature name (empty for another call).
struct CalledSpan {
  OmrelParser::FunctionIdentifierContext* function;
  std::size_t start;
  std::string base_used;
};

// Adds the called name of a generic call, or of a chained call when `chained` is given.
void add_called_span(OmrelParser::FunctionIdentifierContext* function,
                     OmrelParser::ChainableFunctionContext* chained,
                     const std::vector<Place>& places, std::vector<CalledSpan>& spans) {
  const auto name = span_of(function);
  if (!name) return;
  CalledSpan span{function, name->first, {}};
  if (chained == nullptr) {
    spans.push_back(std::move(span));
    return;
  }
  for (antlr4::tree::TerminalNode* chaining :
       {chained->DOT(), chained->ARROW(), chained->PIPE_ARROW()}) {
    if (chaining != nullptr) span.start = chaining->getSymbol()->getStartIndex();
  }
  auto* primary =
      chained->DOT() != nullptr
          ? exact_context<OmrelParser::ChainablePrimaryExprContext>(chained->chainableExpression())
          : nullptr;
  auto* column =
      primary != nullptr
          ? exact_context<OmrelParser::ColumnReferenceContext>(primary->primaryExpression())
          : nullptr;
  if (const auto base = span_of(column)) {
    // The feature the reference reads, as the listener registered its token.
    const auto place = std::find_if(places.begin(), places.end(), [&](const Place& p) {
      return p.start == base->first && p.stop == base->second;
    });
    if (place != places.end()) {
      span.start = base->first;
      span.base_used = place->used;
    }
  }
  spans.push_back(std::move(span));
}

// Adds the cut of the query's text around the called names. The spans do not overlap: each
// runs from its chaining operator, or the feature reference before it, to the end of its
// name, and a call's receiver lies wholly before that (and the analysis keeps a cut only
// where it gives the text back).
void add_called_names(std::vector<CalledSpan> spans, antlr4::CharStream* chars,
                      FormulaFacts& facts) {
  if (chars == nullptr) return;
  std::sort(spans.begin(), spans.end(),
            [](const CalledSpan& a, const CalledSpan& b) { return a.start < b.start; });
  std::size_t next = 0;
  for (CalledSpan& span : spans) {
    const std::size_t name_start = span.function->start->getStartIndex();
    const std::size_t end = span.function->stop->getStopIndex() + 1;
    facts.called_name_pieces.push_back(
        {text_between(chars, next, span.start), text_between(chars, span.start, name_start),
         std::move(span.base_used), text_between(chars, name_start, end),
         get_text(span.function).value_or(std::string())});
    next = end;
  }
  facts.text_after_called_names = text_between(chars, next, chars->size());
}

// The rule nodes in pre-order (token leaves and what lies below them left out), without
// recursion: nesting depth is bounded by the parser, not by this walk.
void read_tree(antlr4::tree::ParseTree* root, const std::vector<Place>& places, FormulaFacts& facts,
               std::vector<std::pair<std::size_t, std::size_t>>& lookup_spans,
               std::vector<CalledSpan>& called) {
  OuterCallCut cut;
  std::vector<antlr4::tree::ParseTree*> stack{root};
  while (!stack.empty()) {
    antlr4::tree::ParseTree* node = stack.back();
    stack.pop_back();
    if (auto* access = exact_context<OmrelParser::AccessOperatorFieldsContext>(node)) {
      read_field_access(access, facts);
    } else if (auto* chain = exact_context<OmrelParser::ComparisonChainedContext>(node)) {
      read_comparison_chain(chain, facts);
    } else if (auto* call = exact_context<OmrelParser::AggregateFunctionContext>(node)) {
      if (!facts.has_aggregate) read_aggregate_filter(call, facts);
      facts.has_aggregate = true;
      cut.add(call, facts);
    } else if (auto* lookup = exact_context<OmrelParser::RelatedFunctionContext>(node)) {
      add_lookup_inner_spans(lookup, lookup->base != nullptr, lookup_spans);
    } else if (auto* chained = exact_context<OmrelParser::ChainedRelatedFunctionContext>(node)) {
      add_lookup_inner_spans(chained, true, lookup_spans);
    } else if (auto* generic = exact_context<OmrelParser::GenericFunctionContext>(node)) {
      add_called_span(generic->function, nullptr, places, called);
    } else if (auto* method = exact_context<OmrelParser::ChainableFunctionContext>(node)) {
      add_called_span(method->function, method, places, called);
    }
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      if (antlrcpp::is<antlr4::tree::TerminalNode*>(*child)) continue;
      stack.push_back(*child);
    }
  }
  cut.finish(facts);
}

}  // namespace

std::optional<FormulaFacts> read_formula_facts(std::string_view query,
                                               std::vector<native_parser::ParseError>* errors) {
  std::optional<FormulaFacts> out;
  shared::RequestContext& context = shared::current_context();
  native_parser::parse_with_large_stack([&] {
    shared::RequestContextScope scope(context);
    native_parser::ASTBuilder builder;
    native_parser::ASTBuilder::ParsedTree parsed = builder.parseKeepingTree(
        query, "multiStatement", false, true, native_parser::Prediction::TwoStage, false);
    if (!parsed.result.errors.empty()) {
      if (errors != nullptr) *errors = parsed.result.errors;
      return;
    }
    if (parsed.root == nullptr) return;
    GlobalListenerState state;
    const PositionHashScope position_hashes;
    std::unique_ptr<LumoraDebuggerSink> sink = get_antlr_debugger(std::nullopt);
    std::vector<std::string> trace;
    CustomOmrelListener listener(state, *sink, &trace);
    walk_listener(listener, parsed.root);
    FormulaFacts facts;
    const std::vector<Place> places = add_identifiers(state, parsed.root, facts);
    std::vector<std::pair<std::size_t, std::size_t>> lookup_spans;
    std::vector<CalledSpan> called;
    read_tree(parsed.root, places, facts, lookup_spans, called);
    add_lookup_inner_identifiers(places, lookup_spans, facts);
    if (parsed.root->start != nullptr)
      add_called_names(std::move(called), parsed.root->start->getInputStream(), facts);
    out = std::move(facts);
  });
  return out;
}

}  // namespace lumora::parser
