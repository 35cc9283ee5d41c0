#include "lumora/_engine/components/parser/antlr/listener_debug.hpp"

#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/redaction.hpp"

#include <algorithm>
#include <functional>

#include "pycompat/utf8.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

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
  const std::string value = xml_encode(excerpt(ctx.getText()));
  TreeNode* parent = ctx.parentCtx();
  const std::string parent_hash = parent != nullptr ? parent->hash() : std::string();

  Value children = Value::dict();
  for (NativeParseNode* child : ctx.children()) {
    if (child->kind() != NodeKind::Rule) continue;
    const auto* rule = static_cast<const TreeNode*>(child);
    children.as_dict().set(
        Value(rule->hash()),
        Value::tuple({Value(xml_encode(excerpt(rule->getText()))), Value(rule->class_name())}));
  }

  const auto depth = static_cast<std::int64_t>(global_path.size());
  const auto length = static_cast<std::int64_t>(pycompat::utf8::count(ctx.getText()));
  global_nodes.push_back(
      Value::dict({{Value("len"), Value(static_cast<std::int64_t>(global_nodes.size()))},
                   {Value("hash"), Value(ctx.hash())},
                   {Value("class_name"), Value(ctx.class_name())},
                   {Value("depth"), Value(depth)},
                   {Value("value"), Value(value)},
                   {Value("value_length"), Value(length)},
                   {Value("parent"), Value(parent_hash)}}));

  const Token start = ctx.start();
  const Token stop = ctx.stop();
  std::string out = "\n<Rule";
  attribute(out, "hash", ctx.hash());
  attribute(out, "class_name", xml_encode(ctx.class_name()));
  attribute(out, "depth", std::to_string(depth));
  attribute(out, "value", value);
  attribute(out, "value_length", std::to_string(length));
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

std::string DebugListener::excerpt(std::string_view text) const {
  // Only a bounded window is scrubbed: long enough to hold a whole credential that starts
  // inside the excerpt, so that no cut leaves part of one in clear.
  const std::size_t window = kTraceExcerptBytes + longest_secret_ + 64;
  const bool cut = text.size() > window;
  std::string scrubbed = scrub(std::string(cut ? text.substr(0, window) : text));
  std::size_t at = 0;
  std::size_t points = 0;
  while (at < scrubbed.size() && points < kTraceExcerptCodePoints) {
    pycompat::utf8::next(scrubbed, at);
    ++points;
  }
  if (at >= scrubbed.size() && !cut) return scrubbed;
  scrubbed.resize(at);
  return scrubbed + "\u2026";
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
      terminals.emplace_back(static_cast<TerminalNode*>(node)->getText());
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
    longest_secret_ = std::max(longest_secret_, literal.size());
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
  const auto hash = static_cast<std::int64_t>(std::hash<std::string_view>{}(node.getText()));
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
  write_log(scrub("<visitErrorNode>" + std::string(node.getText()) + "</visitErrorNode>"));
}

}  // namespace lumora::parser
