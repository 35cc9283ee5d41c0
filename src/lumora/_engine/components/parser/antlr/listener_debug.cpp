#include "lumora/_engine/components/parser/antlr/listener_debug.hpp"

#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/redaction.hpp"

#include <functional>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// {'name': ['0x3', ...], ...}: the rule nodes of each member, by hash.
std::string print_members(const ResolvedMembers& members) {
  Value printed = Value::dict();
  for (const auto& [name, nodes] : members) {
    Value hashes = Value::list();
    for (const TreeNode* node : nodes) {
      if (node->class_name() != "Terminal" && node->class_name() != "Error")
        hashes.as_list().append(Value(node->hash()));
    }
    printed.as_dict().set(Value(name), std::move(hashes));
  }
  return printed.repr();
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += '\n';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

}  // namespace

void DebugListener::enterEveryRule(TreeNode& ctx) {
  if (!secrets_collected_) collect_secrets(ctx);
  global_path.push_back(ctx.hash());
  const std::vector<std::string> local_path = shared::deduplicate_preserve_order(global_path);
  const std::string value = xml_encode(scrub(ctx.getText()));
  TreeNode* parent = ctx.parentCtx();
  const std::string parent_hash = parent != nullptr ? parent->hash() : std::string();

  Value children = Value::dict();
  for (NativeParseNode* child : ctx.children()) {
    if (child->kind() != NodeKind::Rule) continue;
    const auto* rule = static_cast<const TreeNode*>(child);
    children.as_dict().set(
        Value(rule->hash()),
        Value::tuple({Value(xml_encode(scrub(rule->getText()))), Value(rule->class_name())}));
  }

  Value path_list = Value::list();
  for (const std::string& hash : ctx.path()) path_list.as_list().append(Value(hash));
  Value local_list = Value::list();
  for (const std::string& hash : local_path) local_list.as_list().append(Value(hash));
  global_nodes.push_back(
      Value::dict({{Value("len"), Value(static_cast<std::int64_t>(global_nodes.size()))},
                   {Value("hash"), Value(ctx.hash())},
                   {Value("class_name"), Value(ctx.class_name())},
                   {Value("path"), std::move(path_list)},
                   {Value("local_path"), std::move(local_list)},
                   {Value("value"), Value(value)},
                   {Value("parent"), Value(parent_hash)}}));

  const Token start = ctx.start();
  const Token stop = ctx.stop();
  std::string out = "\n<Rule";
  attribute(out, "hash", ctx.hash());
  attribute(out, "class_name", xml_encode(ctx.class_name()));
  attribute(out, "path", xml_encode(join(ctx.path(), '.')));
  attribute(out, "local_path", xml_encode(join(local_path, '.')));
  attribute(out, "value", value);
  attribute(out, "parent", xml_encode(parent_hash));
  attribute(out, "children", xml_encode(children.repr()));
  attribute(out, "methods", xml_encode(print_members(ctx.method_values())));
  attribute(out, "attributes", xml_encode(print_members(ctx.attribute_values())));
  attribute(out, "start_line", std::to_string(start.line));
  attribute(out, "start_column", std::to_string(start.column));
  attribute(out, "stop_line", std::to_string(stop.line));
  attribute(out, "stop_column", std::to_string(stop.column));
  out += "\n>";
  write_log(scrub(std::move(out)));
}

void DebugListener::exitEveryRule(TreeNode&) {
  if (global_path.empty()) {
    throw shared::ApplicationException("DEBUG-LISTENER-UNBALANCED",
                                       "exitEveryRule without a matching enterEveryRule");
  }
  global_path.pop_back();
  write_log("</Rule>\n");
}

void DebugListener::collect_secrets(TreeNode& root) {
  // The terminals in text order, to find `NAME = value` with a credential NAME.
  std::vector<std::string> terminals;
  std::vector<NativeParseNode*> pending{&root};
  while (!pending.empty()) {
    NativeParseNode* node = pending.back();
    pending.pop_back();
    if (node->kind() == NodeKind::Terminal) {
      terminals.push_back(static_cast<TerminalNode*>(node)->getText());
    } else if (node->kind() == NodeKind::Rule) {
      const auto& children = static_cast<TreeNode*>(node)->children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
  }
  for (std::size_t i = 2; i < terminals.size(); ++i) {
    if (terminals[i - 1] != "=") continue;
    // The redaction of `NAME=value` masks the value exactly when NAME is a credential.
    const std::string pair = terminals[i - 2] + "=" + terminals[i];
    if (shared::redact_secrets(pair) == pair) continue;
    const std::string& literal = terminals[i];
    secrets_.push_back(literal);
    // The literal's content without its quotes, where it is long enough not to mask
    // unrelated text.
    if (literal.size() >= 5 && (literal.front() == '\'' || literal.front() == '"')) {
      secrets_.push_back(literal.substr(1, literal.size() - 2));
    }
  }
  secrets_collected_ = true;
}

std::string DebugListener::scrub(std::string text) const {
  text = shared::redact_secrets(text);
  for (const std::string& secret : secrets_) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), shared::kRedacted);
    }
  }
  return text;
}

void DebugListener::visitTerminal(TerminalNode& node) {
  // Equal texts give equal hashes within a walk (and across runs, unlike a seeded hash).
  const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(node.getText()));
  const TreeNode* parent = node.parentCtx();
  std::string out = "\n<Terminal";
  attribute(out, "hash", "terminal_" + std::to_string(hash));
  attribute(out, "value", xml_encode(node.getText()));
  attribute(out, "parent",
            xml_encode(parent != nullptr ? parent->native_node().hash : std::string()));
  out += "\n>\n</Terminal>\n";
  write_log(scrub(std::move(out)));
}

void DebugListener::visitErrorNode(ErrorNode& node) {
  write_log(scrub("<visitErrorNode>" + node.getText() + "</visitErrorNode>"));
}

}  // namespace lumora::parser
