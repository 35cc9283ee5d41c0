#pragma once
// Identity, text and rule name of the nodes of an ANTLR parse tree, as the listener and its
// value store see them.
//
// The context hash keys every record the listener writes: "ID_" and eight characters of
// alphanum_hash of a position key. The key of a rule context is "rule-L1-C1-L2-C2" (line and
// column of its first and of its last token), of a terminal "terminal-L-C", of a bare token
// "token-L-C"; plain values hash their text ("NONE" for none, "True"/"False" for booleans).
// A rule context that spans exactly the tokens of its only child therefore shares the
// child's hash, and a rebuilt tree node over the same tokens gets the same hash too
// (native_tree.hpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace antlr4 {
class ParserRuleContext;
class Token;
namespace tree {
class ParseTree;
}
}  // namespace antlr4

namespace lumora::parser {

// The prefix of every context hash.
inline constexpr std::string_view kContextHashPrefix = "ID_";

// "ID_" + alphanum_hash(key).
std::string context_hash(std::string_view key);

// While one lives on a thread, the hashes of node and token positions computed there are kept
// in it, so that a node asked for by several handlers is hashed once. One lives for one parse
// (scopes nest: the inner one serves until it ends); forget() empties the innermost one, which
// the listener does after each statement, since positions never repeat across statements.
// The thread also keeps the hashes its earlier parses made, by position key, so that a
// position met again in a later statement or request takes the str made then.
class PositionHashScope {
 public:
  PositionHashScope();
  ~PositionHashScope();
  PositionHashScope(const PositionHashScope&) = delete;
  PositionHashScope& operator=(const PositionHashScope&) = delete;
  static void forget();

  struct Table;

 private:
  std::unique_ptr<Table> table_;
  Table* previous_;
};

// The position keys and the hashes built from them. A rule context without a first or last
// token cannot be hashed: ApplicationException "ERROR-IN-GET-HASH".
std::string hash_key(const antlr4::tree::ParseTree* node);
std::string get_hash(const antlr4::tree::ParseTree* node);
// The same hash as a str value; within a PositionHashScope every call for one position
// returns the same str object.
pycompat::Value get_hash_value(const antlr4::tree::ParseTree* node);
// The same str without a reference of its own: the one the scope's table holds (valid until
// the scope forgets its positions), else `holder`, which receives the hash (without one
// given, a temporary that lasts to the end of the caller's full expression). For a hash
// that is only compared or copied once, this saves counting a copy and releasing it.
const pycompat::Value& hash_ref(const antlr4::tree::ParseTree* node, pycompat::Value& holder);
inline const pycompat::Value& hash_ref(const antlr4::tree::ParseTree* node,
                                       pycompat::Value&& holder = pycompat::Value()) {
  return hash_ref(node, holder);
}
std::string get_hash(const antlr4::Token* token);
// The hash of a plain value: none, text, boolean or integer; any other kind fails with
// "ERROR-IN-GET-HASH".
std::string get_hash(const pycompat::Value& value);
// The same hash as a str value.
pycompat::Value get_hash_value(const pycompat::Value& value);

// The rule label of a context ("ArithmeticBinary" for ArithmeticBinaryContext), "Terminal"
// for a token leaf, "Error" for an error leaf, empty for null. The text lives as long as the
// process.
std::string_view get_class_name(const antlr4::tree::ParseTree* node);
// The same as a str value, made once per name (and thread) and shared.
pycompat::Value get_class_name_value(const antlr4::tree::ParseTree* node);

// The node's text (its tokens joined without blanks) without one pair of enclosing quotes
// (remove_quotes); with `escaped`, double quotes become "&quot;" and "<EOF>" becomes "(EOF)".
// None for null.
// The text of a node as the listener reads it: quotes removed (remove_quotes) and, when
// `escaped`, double quotes as "&quot;" and "<EOF>" as "(EOF)".
std::string finish_text(std::string raw, bool escaped);
std::optional<std::string> get_text(const antlr4::tree::ParseTree* node, bool escaped = false);
// get_text(node) as a str value (none for null), made from the input without a string in
// between for a single token that is not quoted.
pycompat::Value get_text_value(const antlr4::tree::ParseTree* node);
// The same; where the node is a chain of single children down to one token of the road (as
// most names are), `double_quoted` is also set to whether that token is written in double
// quotes, read from the same look at the token (left unset otherwise).
pycompat::Value get_text_value(const antlr4::tree::ParseTree* node,
                               std::optional<bool>& double_quoted);
// get_text(node) when the node's tokens joined hold at most `limit` bytes, else none: a test
// of the text against short words reads no more of a large subtree than it needs.
std::optional<std::string> get_text_within(const antlr4::tree::ParseTree* node, std::size_t limit);
// The node's tokens joined as written (quotes kept), as the runtime's getText gives them
// ("<EOF>" for the end of input), without its string streams; empty for null.
std::string node_text(const antlr4::tree::ParseTree* node);
std::optional<std::string> get_text(const antlr4::Token* token, bool escaped = false);
// The text of a token leaf as a view of the input, for the road's tokens that give one (not
// the end of input); none otherwise, where the caller reads the leaf's getText.
std::optional<std::string_view> leaf_text_view(const antlr4::tree::ParseTree* leaf);

// The source text that the context spans, from the first character of its first token to
// the last character of its last token, blanks and comments included; empty when the
// context has no tokens.
std::string get_input_stream(const antlr4::ParserRuleContext* context);

// `value` itself when it is a text that is not a context hash. A value that is not a text
// fails with "VALUE-MUST-BE-STR", a text starting with "ID_" with "FEATURE-USED-STILL-AS-ID".
std::string raise_if_feature_used_still_id(const pycompat::Value& value);
// The text as a str value, refused as raise_if_feature_used_still_id refuses it.
pycompat::Value feature_used_value(std::string_view text);

}  // namespace lumora::parser
