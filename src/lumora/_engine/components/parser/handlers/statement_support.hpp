#pragma once
// Helpers shared by the handlers of select items, identifiers, literals, types, tables,
// bindings and statements: names and their quoting, the FROM record of a query, the scopes
// that nest (quiet regions, named queries, FROM records), table texts and the start of a
// statement.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

// --- texts -----------------------------------------------------------------------------------

// A user's text as messages show it: in single quotes, or in double quotes when it holds a
// single quote and no double quote, with backslash escapes inside.
std::string value_quotes(std::string_view text);

// get_text of the node, the empty text for none.
std::string text_or_empty(const ParseNode* node);
std::string text_or_empty(const antlr4::Token* token);
// The node's tokens as written (quotes kept), the empty text for none.
std::string raw_text(const ParseNode* node);
// A text value, or none.
pycompat::Value text_value(const std::optional<std::string>& text);

// The value is none or an empty text, list or dictionary.
bool is_empty_value(const pycompat::Value& value);

// The body of a parenthesised block as written: its source text without the opening and
// closing parenthesis, not trimmed.
std::string unparsed_block_text(const antlr4::ParserRuleContext* block);

// A table name as TABLE(...) accepts it: one or more name parts joined by dots, each a plain
// name or a double-quoted name, with blanks allowed around the whole.
bool is_plain_table_name(std::string_view text);

// A whole decimal number of at most 18 digits (the integer tokens of the grammar); none when
// the text is no such number.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// --- names -----------------------------------------------------------------------------------

// The node's text begins and ends with a double quote.
bool identifier_is_double_quoted(const ParseNode* node);
// A fixed set of upper-case names with the lengths of the names that start with each ASCII
// character, by which most texts are told to be none of them before any name is compared.
class UpperNames {
 public:
  // `names` must outlive the set (an array of static storage).
  constexpr explicit UpperNames(std::span<const std::string_view> names) : names_(names) {
    for (const std::string_view name : names) {
      const auto first = name.empty() ? 0U : static_cast<unsigned char>(name.front());
      if (first < 0x80) {
        lengths_[first] |= length_bit(name.size());
      } else {
        other_initials_ = true;
      }
    }
  }
  std::span<const std::string_view> names() const { return names_; }
  // The lengths of the names that may start with the ASCII character `c`: the bits of
  // length_bit, none when no name may.
  std::uint64_t lengths(unsigned char c) const {
    return other_initials_ ? ~std::uint64_t{0} : lengths_[c];
  }
  // The bit of `size` among lengths(): one bit per length below 63, the last one for every
  // longer length.
  static constexpr std::uint64_t length_bit(std::size_t size) {
    return std::uint64_t{1} << (size < 63 ? size : 63);
  }

 private:
  std::span<const std::string_view> names_;
  std::uint64_t lengths_[128] = {};
  bool other_initials_ = false;
};
// Whether text.upper() is one of `names`, without the upper-cased copy for an ASCII text.
bool upper_is_one_of(std::string_view text, const UpperNames& names);
// Sets "quoted": true in the dictionary when the node is double-quoted.
void mark_double_quoted_identifier(pycompat::Value& stylistic_details, const ParseNode* node);
// "IDENTIFIER-IS-KEYWORD" for an unquoted name of a built-in parameterless constant.
void raise_if_parameterless_reserved_feature_name(const ParseNode* node,
                                                  std::optional<std::string_view> name,
                                                  bool is_quoted = false);

// The named-query marker (NAMED_QUERY_DETAILS) when set and not empty, else "MAIN".
pycompat::Value token_namespace(const CustomOmrelListener& self);

// --- scopes ----------------------------------------------------------------------------------

// The quiet region that encloses the node (the node itself excluded): "select_some",
// "eval_const" or "transform_cua"; none outside every such region.
std::optional<std::string_view> enclosing_sql_scope(const ParseNode* node);
// Leaving a quiet region: the enclosing region's marker comes back, or the marker goes.
void leave_sql_scope(CustomOmrelListener& self, const ParseNode* node);
// Leaving a WITH definition or a FOR clause: the enclosing one's marker ("_" or "__FOR__")
// comes back, or the marker goes.
void leave_named_query_scope(CustomOmrelListener& self, const ParseNode* node);

// The FROM record of a query: its relations' texts and aliases under
// QUERY_PROPERTIES_SUBQUERY; an alias that does not begin with "_" is refused with
// "INVALID-ALIAS-NAME".
void register_tables_and_aliases_in_query_properties_subquery(
    CustomOmrelListener& self, const std::vector<omrel::OmrelParser::RelationContext*>& relations);
// Leaving a querySpecification: the FROM record of the enclosing querySpecification (or
// CREATE FEATURE statement) comes back, or the record goes.
void restore_enclosing_from_record(CustomOmrelListener& self, const ParseNode* node);

// --- statements ------------------------------------------------------------------------------

// The start of the statement `ctx`: an empty value store, except for the namespace of the
// last USE statement, which later statements read.
void begin_statement(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx);

// The registrations of the statement as feature definitions: every token, then every
// feature, each with its registration key as "feature_name" and its comment, when one was
// stored, as "feature_comments".
pycompat::Value create_features(const CustomOmrelListener& self);
// The (registration key, value) pairs of a per-node list key, in registration order.
std::vector<std::pair<std::string, pycompat::Value>> dict_to_list(const CustomOmrelListener& self,
                                                                  AntlrSetValueEnum key);

}  // namespace lumora::parser
