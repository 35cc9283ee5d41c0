/*
 * Supplies the statement handlers with text tests, name checks, scope markers and the step from
 * stored registrations to feature definitions. The functions share the listener's global_state:
 * begin_statement resets it before the nodes of a statement register anything, the scope functions
 * set or drop single markers as nested regions end, and create_features reads the records out at
 * the end. No stack of scopes is kept. A function that leaves a scope walks up the parents in the
 * parse tree to find what the enclosing scope's marker has to be.
 */
#include <algorithm>
#include <array>
#include "pycompat/interned.hpp"
#include <charconv>
#include <optional>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;

// --- texts -------------------------------------------------------------------------------------

std::string value_quotes(std::string_view text) { return pycompat::repr_str(text); }

std::string text_or_empty(const ParseNode* node) { return get_text(node).value_or(std::string()); }
std::string text_or_empty(const antlr4::Token* token) {
  return get_text(token).value_or(std::string());
}

std::string raw_text(const ParseNode* node) { return node_text(node); }

// A missing text becomes none, while a text that is present but empty stays an empty text, so
// callers can still tell the two apart.
Value text_value(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Numbers and booleans count as filled whatever they hold: 0 and false both give false here.
bool is_empty_value(const Value& value) {
  if (value.is_none()) return true;
  if (value.is_str()) return value.as_str().empty();
  if (value.is_list()) return value.as_list().empty();
  if (value.is_dict()) return value.as_dict().empty();
  return false;
}

std::string unparsed_block_text(const antlr4::ParserRuleContext* block) {
  const std::string text = get_input_stream(block);
  // The test keeps size() - 2 from wrapping around for an empty or one-character text. "(a, b)"
  // gives "a, b", and "()" gives the empty text.
  if (text.size() < 2) return {};
  return text.substr(1, text.size() - 2);
}

// Each round of the loop reads one name part and then needs either the end of the text or a dot.
// a."b c".d passes in three rounds. "a." and "a..b" fail, because the part after a dot would be
// empty.
bool is_plain_table_name(std::string_view text) {
  const std::string_view name = pycompat::strip(text);
  if (name.empty()) return false;
  std::size_t i = 0;
  while (true) {
    if (i < name.size() && name[i] == '"') {
      // A double-quoted part; a doubled quote stands for one.
      std::size_t j = i + 1;
      bool closed = false;
      while (j < name.size()) {
        if (name[j] == '"') {
          // A doubled quote is stepped over as a pair, so it does not close the part. In "a""b"
          // the scan meets the pair at index 2, goes on at 4 and closes at 5.
          if (j + 1 < name.size() && name[j + 1] == '"') {
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        ++j;
      }
      // A part that never closes is refused, and so is the empty part "", whose closing quote
      // comes directly after the opening one.
      if (!closed || j == i + 1) return false;
      i = j + 1;
    } else {
      const std::size_t begin = i;
      while (i < name.size()) {
        // The cast is needed because std::isalnum has undefined behaviour for negative values.
        // Bytes from 0x80 up are all accepted, so letters outside ASCII in UTF-8 pass without
        // being decoded.
        const auto c = static_cast<unsigned char>(name[i]);
        if (!(std::isalnum(c) || c == '_' || c == '$' || c >= 0x80)) break;
        ++i;
      }
      if (i == begin) return false;
    }
    if (i == name.size()) return true;
    // Only a dot may stand between two parts: a blank inside the name, as in "a b", or text right
    // behind a closing quote ends the check with false.
    if (name[i] != '.') return false;
    ++i;
  }
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  // Eighteen digits always fit in 64 signed bits, whose largest value has nineteen, so no accepted
  // text can overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end must be compared too: "12a"
  // parses as 12 but leaves "a" and is refused. It also reads a minus sign, which is why -5 needs
  // the test for negative values.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// --- names -------------------------------------------------------------------------------------

namespace {

// The first (or, with `last`, the last) character of the node's text as written: of the
// first (last) leaf whose text is not empty; none when the whole text is empty. Only the
// edge of the tree is read, not the whole text.
std::optional<char> edge_char(const ParseNode* node, bool last) {
  // An explicit stack replaces recursion, so a deeply nested expression does not use up the call
  // stack. The node on top is the next one nearest to the wanted edge.
  std::vector<const antlr4::tree::ParseTree*> pending{node};
  while (!pending.empty()) {
    const antlr4::tree::ParseTree* current = pending.back();
    pending.pop_back();
    if (current == nullptr) continue;
    if (current->children.empty()) {
      const std::string text = const_cast<antlr4::tree::ParseTree*>(current)->getText();
      if (!text.empty()) return last ? text.back() : text.front();
      // A leaf without text does not decide the edge; the search goes on with its neighbour
      // further inwards.
      continue;
    }
    // Visit the children from the near edge inwards.
    if (last) {
      // The top of the stack is its back, so children appended in their own order are visited from
      // the last one, and children appended in reverse, as below, from the first.
      pending.insert(pending.end(), current->children.begin(), current->children.end());
    } else {
      pending.insert(pending.end(), current->children.rbegin(), current->children.rend());
    }
  }
  return std::nullopt;
}

}  // namespace

bool identifier_is_double_quoted(const ParseNode* node) {
  if (node == nullptr) return false;
  // Most names are a chain of single children down to one token: both edges are its text's.
  const antlr4::tree::ParseTree* single = node;
  // The descent stops at a leaf, at a branching node or at a null only child. In the last two
  // cases the edges are read by edge_char, which skips null nodes.
  while (single->children.size() == 1 && single->children.front() != nullptr)
    single = single->children.front();
  if (single->children.empty()) {
    auto quoted = [](std::string_view text) {
      return !text.empty() && text.front() == '"' && text.back() == '"';
    };
    if (const std::optional<std::string_view> view = leaf_text_view(single)) return quoted(*view);
    return quoted(const_cast<antlr4::tree::ParseTree*>(single)->getText());
  }
  // Only the two outer characters count. "a".b is not quoted because it ends in b, while "a"."b"
  // is, although the quotes belong to different parts.
  return edge_char(node, false) == '"' && edge_char(node, true) == '"';
}

// Tells most texts apart by first character and length before comparing any name. Names in the set
// must be stored in upper case, since only the text's side is mapped. An empty text passes the
// filters and can match only an empty name.
bool upper_is_one_of(std::string_view text, const UpperNames& set) {
  // An ASCII character upper-cases to one ASCII character, whatever follows it: a text that
  // starts with one starts upper-cased with its capital, and an ASCII text keeps its length.
  std::uint64_t lengths = ~std::uint64_t{0};
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) {
      // The mask holds one bit per length of the names with this initial. If the names starting
      // with C had 4 and 6 characters, a five-letter text starting with c would be refused by the
      // length test below.
      lengths = set.lengths(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
      if (lengths == 0) return false;
    }
  }
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The length test is limited to ASCII texts because mapping other letters can change the number
  // of bytes: "ı" takes two bytes and its capital "I" one.
  if (ascii && (lengths & UpperNames::length_bit(text.size())) == 0) return false;
  const std::span<const std::string_view> names = set.names();
  if (!ascii) {
    // Some letters outside ASCII upper-case to ASCII ones ("ı" to "I"): compared as mapped.
    const std::string upper = pycompat::upper(text);
    return std::find(names.begin(), names.end(), upper) != names.end();
  }
  auto same = [text](std::string_view name) {
    if (name.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != name[i]) return false;
    }
    return true;
  };
  return std::any_of(names.begin(), names.end(), same);
}

void mark_double_quoted_identifier(Value& stylistic_details, const ParseNode* node) {
  // An unquoted identifier gets no entry at all, not a false one. The details must already be a
  // dictionary.
  if (identifier_is_double_quoted(node)) stylistic_details.as_dict().set("quoted"_pv, Value(true));
}

void raise_if_parameterless_reserved_feature_name(const ParseNode* node,
                                                  std::optional<std::string_view> name,
                                                  bool is_quoted) {
  // A double-quoted name is let through even when it spells a reserved one, which is the way out
  // that the message below offers.
  if (is_quoted || !name || name->empty()) return;
  static constexpr UpperNames kReserved(PARAMETERLESS_RESERVED_FEATURE_NAMES);
  if (!upper_is_one_of(*name, kReserved)) return;
  // The message shows the upper-case form, however the user spelled the name.
  const std::string canonical = pycompat::upper(*name);
  raise_user_exception(node, "IDENTIFIER-IS-KEYWORD",
                       value_quotes(canonical) + " is reserved for the built-in constant " +
                           canonical + "(); choose a different feature name, use " + canonical +
                           "() for the constant, or double-quote it to use as an identifier.");
}

Value token_namespace(const CustomOmrelListener& self) {
  const Value* details = self.global_state.peek_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  return details == nullptr || is_empty_value(*details) ? "MAIN"_pv : *details;
}

// --- scopes ------------------------------------------------------------------------------------

namespace {

// A select query opens a transform scope only as the direct child of one of these three contexts.
// A query nested deeper does not match itself, but the walk goes on to the query that encloses it.
bool opens_transform_scope(const antlr4::tree::ParseTree* query) {
  const antlr4::tree::ParseTree* parent = query->parent;
  return exact_context<OmrelParser::TransformCUAFunctionContext>(parent) != nullptr ||
         exact_context<OmrelParser::ChainedTransformCUAFunctionContext>(parent) != nullptr ||
         exact_context<OmrelParser::RecurseBodyContext>(parent) != nullptr;
}

}  // namespace

std::optional<std::string_view> enclosing_sql_scope(const ParseNode* node) {
  // The walk starts at the parent because the node being left may itself be such a region. The
  // nearest region wins: inside a select_some within a transform query the answer is
  // "select_some".
  for (const antlr4::tree::ParseTree* current = node != nullptr ? node->parent : nullptr;
       current != nullptr; current = current->parent) {
    if (exact_context<OmrelParser::SelectSomeContext>(current) != nullptr) return "select_some";
    if (exact_context<OmrelParser::ExpressionConstContext>(current) != nullptr) return "eval_const";
    if (exact_context<OmrelParser::SelectQueryContext>(current) != nullptr &&
        opens_transform_scope(current)) {
      return "transform_cua";
    }
  }
  return std::nullopt;
}

void leave_sql_scope(CustomOmrelListener& self, const ParseNode* node) {
  // Dropping the marker without this look upwards would make the rest of an outer region seem to
  // lie outside. After an eval_const inside a select_some, the marker is "select_some" again.
  if (const std::optional<std::string_view> outer = enclosing_sql_scope(node)) {
    self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value(*outer));
  } else {
    self.global_state.drop_value(AntlrSetValueEnum::INSIDE_SQL_QUERY);
  }
}

void leave_named_query_scope(CustomOmrelListener& self, const ParseNode* node) {
  // The nearest enclosing definition or FOR clause decides, so a FOR clause inside a WITH
  // definition gives "__FOR__" to what it encloses, and leaving it brings back "_".
  for (const antlr4::tree::ParseTree* current = node != nullptr ? node->parent : nullptr;
       current != nullptr; current = current->parent) {
    if (exact_context<OmrelParser::WithFeatureDefinitionContext>(current) != nullptr) {
      self.global_state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, "_"_pv);
      return;
    }
    if (exact_context<OmrelParser::ForClauseContext>(current) != nullptr) {
      self.global_state.set_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS, "__FOR__"_pv);
      return;
    }
  }
  self.global_state.drop_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
}

// Builds two lists of equal length in which the same index means the same relation. A relation t
// with alias _a followed by a plain u gives tables [t, u] and aliases [_a, none]. The new record
// replaces the one stored before.
void register_tables_and_aliases_in_query_properties_subquery(
    CustomOmrelListener& self, const std::vector<OmrelParser::RelationContext*>& relations) {
  Value tables = Value::list();
  Value aliases = Value::list();
  for (OmrelParser::RelationContext* relation : relations) {
    auto* by_default = exact_context<OmrelParser::RelationDefaultContext>(relation);
    OmrelParser::AliasedRelationContext* aliased =
        by_default != nullptr ? by_default->aliasedRelation() : nullptr;
    // A relation of another form is recorded as one table under its whole text, with none as its
    // alias to keep the two lists in step.
    if (aliased == nullptr) {
      tables.as_list().append(text_value(get_text(relation)));
      aliases.as_list().append(Value());
      continue;
    }
    const std::optional<std::string> alias = get_text(aliased->alias);
    // A relation without an alias is fine; only an alias that is present has to start with an
    // underscore.
    if (alias && !alias->starts_with('_')) {
      raise_user_exception(
          aliased->alias, "INVALID-ALIAS-NAME",
          "FROM aliases must start with an underscore; got " + value_quotes(*alias) + ".");
    }
    tables.as_list().append(text_value(get_text(aliased->table)));
    aliases.as_list().append(text_value(alias));
  }
  self.global_state.set_value(
      AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
      Value::dict({{"tables"_pv, std::move(tables)}, {"aliases"_pv, std::move(aliases)}}));
}

void restore_enclosing_from_record(CustomOmrelListener& self, const ParseNode* node) {
  // The outer record is built again from the enclosing node's own relations, since the inner
  // query's record has overwritten it. The nearest query or CREATE statement ends the walk.
  for (const antlr4::tree::ParseTree* current = node != nullptr ? node->parent : nullptr;
       current != nullptr; current = current->parent) {
    if (const auto* query = exact_context<OmrelParser::QuerySpecificationContext>(current)) {
      register_tables_and_aliases_in_query_properties_subquery(self, query->from);
      return;
    }
    if (const auto* create =
            exact_context<OmrelParser::CreateSingleFeatureStatementContext>(current)) {
      register_tables_and_aliases_in_query_properties_subquery(self, create->from);
      return;
    }
  }
  self.global_state.drop_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
}

// --- statements --------------------------------------------------------------------------------

void begin_statement(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx) {
  // The namespace must be read before init_values empties the store, and is put back afterwards.
  Value namespace_used = self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_USE);
  // A statement registers about one node per three of its tokens (white space counted): a
  // name, an operator and the blanks around them.
  std::size_t expected_nodes = 0;
  // A rule that matched no tokens can have its stop before its start, where the unsigned
  // subtraction would wrap to a huge count. Tokens 10 to 21 are 12 tokens and give 4 expected
  // nodes.
  if (ctx != nullptr && ctx->start != nullptr && ctx->stop != nullptr &&
      ctx->stop->getTokenIndex() >= ctx->start->getTokenIndex()) {
    expected_nodes = (ctx->stop->getTokenIndex() - ctx->start->getTokenIndex() + 1) / 3;
  }
  self.global_state.init_values(expected_nodes);
  if (!namespace_used.is_none())
    self.global_state.set_value(AntlrSetValueEnum::NAMESPACE_USE, namespace_used);
}

std::vector<std::pair<std::string, Value>> dict_to_list(const CustomOmrelListener& self,
                                                        AntlrSetValueEnum key) {
  std::vector<std::pair<std::string, Value>> pairs;
  pairs.reserve(self.global_state.listed_count(key));
  // Keys are copied into strings of their own, so the keys in the result do not depend on the
  // store. Each key must be a text.
  self.global_state.for_each_listed(key, [&](const Value& hash, const Value& item) {
    pairs.emplace_back(std::string(hash.as_str()), item);
  });
  return pairs;
}

// Flattened: the step of each record and the dictionary steps it takes are inlined into the
// walk of the records, which would otherwise make a few calls per record.
[[gnu::flatten]] Value create_features(const CustomOmrelListener& self) {
  // The order of this array is the order of the result: tokens come before features.
  constexpr std::array<AntlrSetValueEnum, 2> kKeys = {AntlrSetValueEnum::REGISTER_TOKEN,
                                                      AntlrSetValueEnum::REGISTER_FEATURE};
  // The list is made at its final size: counting the records costs less than growing it.
  Value features = Value::list();
  features.as_list().items().reserve(self.global_state.listed_count(kKeys[0]) +
                                     self.global_state.listed_count(kKeys[1]));
  // Most statements carry no comments: their records are not looked up one by one.
  const bool commented =
      self.global_state.peek_value(AntlrSetValueEnum::FEATURE_COMMENTS) != nullptr;
  for (AntlrSetValueEnum key : kKeys) {
    self.global_state.for_each_listed(key, [&](const Value& hash, const Value& record) {
      // A record that the store alone holds becomes the feature itself (the store's
      // readers look only at the record's own keys): no copy to make and tear down.
      const bool alone = record.is_dict() && record.as_dict().use_count() == 1;
      Value entry = alone ? record : Value::dict();
      pycompat::Dict& e = entry.as_dict();
      if (!alone && record.is_dict()) {
        // Two more places are reserved for the name and the comment added below, so neither
        // insertion has to grow the dictionary.
        e.reserve(record.as_dict().size() + 2);
        e.update(record.as_dict());
      }
      // The records carry neither entry unless a list of features was made from them
      // before: the test for one is a scan of the record's stored hashes.
      static constexpr pycompat::StrKey kName("feature_name"), kComments("feature_comments");
      if (Value* name = e.find(kName)) {
        *name = hash;
      } else {
        e.insert_new_shared("feature_name"_pv, kName.hash, hash);
      }
      Value comment =
          commented ? self.global_state.get_node_value(AntlrSetValueEnum::FEATURE_COMMENTS, hash)
                    : Value();
      if (!comment.is_none()) {
        if (Value* comments = e.find(kComments)) {
          *comments = std::move(comment);
        } else {
          e.insert_new_shared("feature_comments"_pv, kComments.hash, std::move(comment));
        }
      }
      // The append comes last because it moves the entry away, and e refers to the dictionary
      // inside it.
      features.as_list().append(std::move(entry));
    });
  }
  return features;
}

}  // namespace lumora::parser
