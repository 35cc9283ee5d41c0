#pragma once
// Identity, text and rule name of the nodes of a rebuilt parse tree (native_tree.hpp),
// and debugging helpers for the native parser's records.
//
// Node identifiers
// ----------------
// A node id is "ID_" and eight characters of alphanum_hash of a key. Parse-tree nodes have
// position keys: "rule-L1-C1-L2-C2" (line and column of the first and of the last token)
// and "terminal-L-C"; a rule node that spans exactly the tokens of its only child shares the
// child's id. Plain values stand for nodes in a few places (the listener registers the name
// of a CONST definition under the id of its text); their keys are "value:" and the value's
// text ("value:PRICE", "value:7", "value:True"), and none has the key "NONE". No position key
// starts with "value:" or equals "NONE", so a text, whatever it holds, never gets the id of
// a parse-tree node: a string literal 'terminal-3-14' does not name the terminal at 3:14.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/native_parser/records.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

class NativeParseNode;

// What the native back end reads: a rebuilt tree node (null for none) or a plain value.
using NativeContextArg = std::variant<pycompat::Value, const NativeParseNode*>;

// The key of a plain value: "NONE" for none; "value:" and the text of a text, integer or
// boolean. Any other kind fails with ApplicationException "ERROR-IN-GET-HASH".
std::string plain_value_key(const pycompat::Value& value);
// "ID_" + alphanum_hash(key).
std::string node_id_of_key(std::string_view key);

// The node id. A node without positions (an error leaf) fails with "ERROR-IN-GET-HASH".
std::string get_hash_native(const NativeContextArg& ctx);
// The node's text without one pair of enclosing quotes (remove_quotes); with `escaped`,
// double quotes become "&quot;" and "<EOF>" becomes "(EOF)". None for none. A plain value
// has no text: "ERROR-WHILE-GETTING-TEXT-FROM-CTX".
std::optional<std::string> get_text_native(const NativeContextArg& ctx, bool escaped = false);
// The node's class name ("MultiStatement", "Terminal", "Error"); none for none;
// "UnknownClassName" for a plain value.
std::optional<std::string> get_class_name_native(const NativeContextArg& ctx);
// `value` when it is a text that does not start with "ID_"; "VALUE-MUST-BE-STR" or
// "FEATURE-USED-STILL-AS-ID" otherwise.
std::string raise_if_feature_used_still_id_native(const pycompat::Value& value);

// The printed forms of the elements joined with "-".
std::string _cc(const std::vector<pycompat::Value>& arr);

// The native node records inside a nested value (lists, tuples, dicts), with their paths
// ("a[0]", "a[1].b"), in visiting order. A node record travels in a value as an object
// whose type name is "ASTNode" or "TreeNode". Integers, booleans and texts hold none;
// anything else (none, floats, bytes) fails with ApplicationException "UNKNOWN-OBJECT".
std::vector<std::pair<std::string, pycompat::Value>> find_ast_nodes(const pycompat::Value& obj,
                                                                    const std::string& path = "");

// Every field of a record in the record's own order; nested records become dicts.
pycompat::Value span_to_dict(const native_parser::SourceSpan& span);
pycompat::Value hidden_token_to_dict(const native_parser::HiddenToken& token);
pycompat::Value parse_error_to_dict(const native_parser::ParseError& error);

// Every field of a node record by name, in name order; nested records become dicts.
pycompat::Value ast_node_to_dict(const native_parser::ASTNode& node);
pycompat::Value ast_node_to_dict(const native_parser::SourceSpan& span);
pycompat::Value ast_node_to_dict(const native_parser::HiddenToken& token);
pycompat::Value ast_node_to_dict(const native_parser::ParseError& error);

}  // namespace lumora::parser
