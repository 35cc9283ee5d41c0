/*
 * Turns a parse context, which is either a plain Value or a pointer to a native tree node, into an
 * id, a text or a class name, and turns parser records into dictionary Values. An id is made in
 * two steps: the context becomes a key string, then the key is hashed and given a fixed prefix,
 * which a later check uses to spot ids left where a real name is expected. A separate recursive
 * walk finds node records inside nested containers and reports the path to each. Contexts and
 * values that a function cannot handle end in an ApplicationException with a code, and the code
 * here keeps no state between calls.
 */
#include "lumora/_engine/components/parser/utils_native.hpp"

#include <algorithm>

#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

// Both node_id_of_key, which writes it, and raise_if_feature_used_still_id_native, which looks for
// it, depend on this prefix, so the two must go on sharing one constant.
constexpr std::string_view kIdPrefix = "ID_";

// The context as error messages show it. The null test must come before class_name() and text(),
// since a context may hold a null node.
std::string printed(const NativeContextArg& ctx) {
  if (const Value* value = std::get_if<Value>(&ctx)) return value->repr();
  const NativeParseNode* node = std::get<const NativeParseNode*>(ctx);
  if (node == nullptr) return "None";
  return "<" + node->class_name() + " " + pycompat::repr_str(node->text()) + ">";
}

// The position key of a node: "rule-..." from a rule node's first and last token,
// "terminal-..." from a leaf's symbol. Error leaves have no position.
std::string node_key(const NativeParseNode& node) {
  auto key = [](std::string_view word, std::initializer_list<std::int64_t> numbers) {
    std::vector<Value> parts{Value(word)};
    for (std::int64_t n : numbers) parts.emplace_back(n);
    return _cc(parts);
  };
  switch (node.kind()) {
    case NodeKind::Terminal: {
      const Token& symbol = static_cast<const TerminalNode&>(node).symbol();
      return key("terminal", {symbol.line, symbol.column});
    }
    case NodeKind::Rule: {
      const auto& rule = static_cast<const TreeNode&>(node);
      const Token start = rule.start();
      const Token stop = rule.stop();
      // Only the positions where the two tokens begin go in, not the rule's kind. A rule and its
      // only child rule, both running from 1:0 to a last token at 1:8, therefore share the key
      // "rule-1-0-1-8" and so the same id.
      return key("rule", {start.line, start.column, stop.line, stop.column});
    }
    case NodeKind::Error:
      break;
  }
  // get_hash_native calls this function inside its try block, so the text given here ends up after
  // "e=" in the ERROR-IN-GET-HASH message.
  throw pycompat::AttributeError("'ErrorNode' object has no attribute 'start'");
}

}  // namespace

// The "value:" in front keeps the string "NONE" ("value:NONE") apart from a none value ("NONE").
// The type is not part of the key: the integer 5 and the string "5" both give "value:5".
std::string plain_value_key(const Value& value) {
  if (value.is_none()) return "NONE";
  if (value.is_str() || value.is_int() || value.is_bool()) return "value:" + value.str();
  throw shared::ApplicationException("ERROR-IN-GET-HASH",
                                     "A problem happened in get_hash(ctx=" + value.repr() +
                                         "): e=a value of type " + std::string(value.type_name()) +
                                         " has no position");
}

std::string node_id_of_key(std::string_view key) {
  return std::string(kIdPrefix) + shared::alphanum_hash(key);
}

std::string get_hash_native(const NativeContextArg& ctx) {
  // Outside the try block on purpose of the message: plain_value_key already throws a complete
  // ERROR-IN-GET-HASH, which would otherwise be wrapped a second time.
  if (const Value* value = std::get_if<Value>(&ctx)) return node_id_of_key(plain_value_key(*value));
  const NativeParseNode* node = std::get<const NativeParseNode*>(ctx);
  // The same key as a none Value gets, so both forms of an absent context have one id.
  if (node == nullptr) return node_id_of_key("NONE");
  try {
    return node_id_of_key(node_key(*node));
  } catch (const std::exception& e) {
    throw shared::ApplicationException("ERROR-IN-GET-HASH", "A problem happened in get_hash(ctx=" +
                                                                printed(ctx) + "): e=" + e.what());
  }
}

std::optional<std::string> get_text_native(const NativeContextArg& ctx, bool escaped) {
  // get_if gives a pointer to the stored node pointer, hence two null tests: this one being null
  // means the context holds a Value, while a null *node further down means an absent node.
  const NativeParseNode* const* node = std::get_if<const NativeParseNode*>(&ctx);
  if (node == nullptr) {
    if (std::get<Value>(ctx).is_none()) return std::nullopt;
    throw shared::ApplicationException("ERROR-WHILE-GETTING-TEXT-FROM-CTX",
                                       "Error while getting text from ctx: ctx=" + printed(ctx) +
                                           ". e='" + std::string(std::get<Value>(ctx).type_name()) +
                                           "' object has no attribute 'getText'.");
  }
  if (*node == nullptr) return std::nullopt;
  return finish_text(std::string((*node)->text()), escaped);
}

// More lenient than get_text_native: a value other than none gets a fixed name here, where that
// function throws.
std::optional<std::string> get_class_name_native(const NativeContextArg& ctx) {
  if (const Value* value = std::get_if<Value>(&ctx)) {
    if (value->is_none()) return std::nullopt;
    return "UnknownClassName";
  }
  const NativeParseNode* node = std::get<const NativeParseNode*>(ctx);
  if (node == nullptr) return std::nullopt;
  return node->class_name();
}

std::string raise_if_feature_used_still_id_native(const Value& value) {
  if (!value.is_str()) {
    throw shared::ApplicationException(
        "VALUE-MUST-BE-STR", "value=" + value.repr() + " must be a str, not type(value)=<class '" +
                                 std::string(value.type_name()) + "'>");
  }
  // The test is case-sensitive and looks at the prefix alone: "ID_X1" is refused whatever follows
  // the underscore, while "id_x1" is returned unchanged.
  if (value.as_str().starts_with(kIdPrefix)) {
    throw shared::ApplicationException(
        "FEATURE-USED-STILL-AS-ID",
        "Feature used still as id: " + std::string(value.as_str()) + ".");
  }
  return std::string(value.as_str());
}

// The dash goes before every part but the first, so an empty list gives an empty string and a
// single part stands without a dash.
std::string _cc(const std::vector<Value>& arr) {
  std::string out;
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (i > 0) out += '-';
    out += arr[i].str();
  }
  return out;
}

namespace {

bool is_node_record(const Value& obj) {
  if (!obj.is_object()) return false;
  const std::string_view type = obj.as_object().type_name();
  return type == "ASTNode" || type == "TreeNode";
}

// Walks depth first and appends to `out` in the order met. With an empty starting path, {"a": [5,
// node]} reports the node as "a[1]"; starting from "p" it is "p.a[1]".
void find_nodes_into(const Value& obj, const std::string& path,
                     std::vector<std::pair<std::string, Value>>& out) {
  if (is_node_record(obj)) {
    out.emplace_back(path, obj);
    // The walk stops at a node record, so nodes held inside it are not reported.
    return;
  }
  if (obj.is_dict()) {
    for (const auto& entry : obj.as_dict()) {
      find_nodes_into(entry.value, path.empty() ? entry.key.str() : path + "." + entry.key.str(),
                      out);
    }
    return;
  }
  if (obj.is_list() || obj.is_tuple()) {
    std::size_t i = 0;
    // The index counts every item, not just nodes, so it is the item's real place in the list.
    for (const Value& item : obj.items())
      find_nodes_into(item, path + "[" + std::to_string(i++) + "]", out);
    return;
  }
  if (obj.is_set() || obj.is_frozenset()) {
    // A set has no positions of its own; the number is the item's place in the order values()
    // yields.
    std::size_t i = 0;
    for (const Value& item : obj.as_set().values())
      find_nodes_into(item, path + "[" + std::to_string(i++) + "]", out);
    return;
  }
  if (obj.is_int() || obj.is_bool() || obj.is_str()) return;
  // Anything not handled above ends the whole search, a none value inside a container included.
  throw shared::ApplicationException("UNKNOWN-OBJECT", "Unknown object: " + obj.str());
}

Value strings(const std::vector<std::string>& items) {
  Value list = Value::list();
  for (const std::string& item : items) list.as_list().append(Value(item));
  return list;
}

Value flags(const std::map<std::string, bool>& table) {
  Value dict = Value::dict();
  // std::map iterates in key order, so the dictionary is filled in name order; the ASTNode
  // dictionary relies on this here and in texts.
  for (const auto& [name, on] : table) dict.as_dict().set(Value(name), Value(on));
  return dict;
}

Value texts(const std::map<std::string, std::string>& table) {
  Value dict = Value::dict();
  for (const auto& [name, text] : table) dict.as_dict().set(Value(name), Value(text));
  return dict;
}

}  // namespace

std::vector<std::pair<std::string, Value>> find_ast_nodes(const Value& obj,
                                                          const std::string& path) {
  std::vector<std::pair<std::string, Value>> out;
  find_nodes_into(obj, path, out);
  return out;
}

Value span_to_dict(const native_parser::SourceSpan& span) {
  return Value::dict({{Value("start_line"), Value(span.start_line)},
                      {Value("start_column"), Value(span.start_column)},
                      {Value("start_index"), Value(span.start_index)},
                      {Value("stop_line"), Value(span.stop_line)},
                      {Value("stop_column"), Value(span.stop_column)},
                      {Value("stop_index"), Value(span.stop_index)}});
}

Value parse_error_to_dict(const native_parser::ParseError& error) {
  return Value::dict({{Value("code"), Value(error.code)},
                      {Value("message"), Value(error.message)},
                      {Value("line"), Value(error.line)},
                      {Value("column"), Value(error.column)},
                      {Value("start_index"), Value(error.start_index)},
                      {Value("stop_index"), Value(error.stop_index)},
                      {Value("offending_symbol"), Value(error.offending_symbol)},
                      {Value("expected_tokens"), Value(error.expected_tokens)},
                      {Value("rule_stack"), Value(error.rule_stack)}});
}

Value hidden_token_to_dict(const native_parser::HiddenToken& token) {
  return Value::dict({{Value("type"), Value(token.type)},
                      {Value("text"), Value(token.text)},
                      {Value("span"), span_to_dict(token.span)},
                      {Value("channel"), Value(token.channel)}});
}

namespace {

// The dictionary with its keys in name order, nested dictionaries too.
Value sorted_by_key(const Value& dict) {
  // Sorts pointers to avoid copying entries; they stay valid because `dict` is not changed
  // meanwhile. Keys must be strings, as the comparison reads them with as_str().
  std::vector<const pycompat::DictEntry*> entries;
  for (const pycompat::DictEntry& entry : dict.as_dict()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->key.as_str() < b->key.as_str(); });
  Value out = Value::dict();
  // Only dictionaries that are direct values are sorted in turn; one inside a list would keep its
  // order.
  for (const pycompat::DictEntry* entry : entries)
    out.as_dict().set(entry->key,
                      entry->value.is_dict() ? sorted_by_key(entry->value) : entry->value);
  return out;
}

}  // namespace

// Unlike span_to_dict, which lists line, column, index, this gives start_column, start_index,
// start_line, then the stop keys likewise.
Value ast_node_to_dict(const native_parser::SourceSpan& span) {
  return sorted_by_key(span_to_dict(span));
}
Value ast_node_to_dict(const native_parser::HiddenToken& token) {
  return sorted_by_key(hidden_token_to_dict(token));
}
Value ast_node_to_dict(const native_parser::ParseError& error) {
  return sorted_by_key(parse_error_to_dict(error));
}

Value ast_node_to_dict(const native_parser::ASTNode& node) {
  // These keys are written in name order by hand, as the result does not pass through
  // sorted_by_key. A new entry must go in its sorted place: "child_count" precedes
  // "children_order" because an underscore sorts before "r".
  return Value::dict({{Value("attribute_is_terminal"), flags(node.attribute_is_terminal)},
                      {Value("attribute_is_vector"), flags(node.attribute_is_vector)},
                      {Value("attribute_values"), texts(node.attribute_values)},
                      {Value("child_count"), Value(node.child_count)},
                      {Value("children_order"), strings(node.children_order)},
                      {Value("class_name"), Value(node.class_name)},
                      {Value("hash"), Value(node.hash)},
                      {Value("input_stream"), Value(node.input_stream.str())},
                      {Value("leading_comments"), strings(node.leading_comments)},
                      {Value("method_is_terminal"), flags(node.method_is_terminal)},
                      {Value("method_is_vector"), flags(node.method_is_vector)},
                      {Value("method_values"), texts(node.method_values)},
                      {Value("parent"), Value(node.parent)},
                      {Value("path"), strings(node.path.to_vector())},
                      {Value("rule_index"), Value(node.rule_index)},
                      {Value("span"), ast_node_to_dict(node.span)},
                      {Value("trailing_comments"), strings(node.trailing_comments)},
                      {Value("value"), Value(node.value.str())}});
}

}  // namespace lumora::parser
