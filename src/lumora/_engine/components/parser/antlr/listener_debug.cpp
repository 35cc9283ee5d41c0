#include "lumora/_engine/components/parser/antlr/listener_debug.hpp"

#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/redaction.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "pycompat/interned.hpp"
#include "pycompat/utf8.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

using namespace pycompat::literals;

// {'name': ['0x3', ...], ...}: the rule nodes of each member, by hash; the repr of that dict,
// written directly (the names come sorted and distinct; any other table goes through a dict,
// whose repr keeps the first place and the last value of a repeated name).
std::string print_members(const ResolvedMembers& members) {
  auto rule_hashes = [](const std::vector<TreeNode*>& nodes, auto&& each) {
    for (const TreeNode* node : nodes) {
      if (node->class_name() != "Terminal" && node->class_name() != "Error") each(node->hash());
    }
  };
  const bool distinct =
      std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return a.first >= b.first;
      }) == members.end();
  if (!distinct) {
    Value printed = Value::dict();
    for (const auto& [name, nodes] : members) {
      Value hashes = Value::list();
      rule_hashes(nodes, [&](const std::string& hash) { hashes.as_list().append(Value(hash)); });
      printed.as_dict().set(Value(name), std::move(hashes));
    }
    return printed.repr();
  }
  std::string out = "{";
  for (const auto& [name, nodes] : members) {
    if (out.size() > 1) out += ", ";
    pycompat::repr_str_to(out, name);
    out += ": [";
    bool first = true;
    rule_hashes(nodes, [&](const std::string& hash) {
      if (!first) out += ", ";
      first = false;
      pycompat::repr_str_to(out, hash);
    });
    out += ']';
  }
  out += '}';
  return out;
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += '\n';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

}  // namespace

const std::string& DebugListener::encoded_excerpt(const TreeNode& node) {
  auto [it, added] = excerpts_.try_emplace(&node);
  if (added) it->second = xml_encode(excerpt(node.getText()));
  return it->second;
}

std::int64_t DebugListener::code_points(std::string_view text) const {
  // Addresses compared as integers: the text may lie in another buffer.
  const auto base = reinterpret_cast<std::uintptr_t>(counted_text_.data());
  const auto at = reinterpret_cast<std::uintptr_t>(text.data());
  if (!counted_text_.empty() && at >= base && at - base <= counted_text_.size() &&
      text.size() <= counted_text_.size() - (at - base)) {
    const auto begin = static_cast<std::size_t>(at - base);
    return static_cast<std::int64_t>(code_point_prefix_[begin + text.size()] -
                                     code_point_prefix_[begin]);
  }
  return static_cast<std::int64_t>(pycompat::utf8::count(text));
}

void DebugListener::enterEveryRule(TreeNode& ctx) {
  if (!secrets_collected_) {
    collect_secrets(ctx);
    // The texts of the nodes under the first are stretches of its text (one buffer per
    // parse): their lengths in code points are differences of one prefix count, where
    // counting each node's text again would cost its size times its depth.
    counted_text_ = ctx.getText();
    code_point_prefix_.assign(counted_text_.size() + 1, 0);
    for (std::size_t i = 0; i < counted_text_.size(); ++i) {
      code_point_prefix_[i + 1] =
          code_point_prefix_[i] +
          !pycompat::utf8::is_continuation(static_cast<unsigned char>(counted_text_[i]));
    }
  }
  global_path.push_back(ctx.hash());
  // The node's excerpt was made when its parent listed its children; it is used once more.
  std::string value;
  if (auto it = excerpts_.find(&ctx); it != excerpts_.end()) {
    value = std::move(it->second);
    excerpts_.erase(it);
  } else {
    value = xml_encode(excerpt(ctx.getText()));
  }
  TreeNode* parent = ctx.parentCtx();
  const std::string parent_hash = parent != nullptr ? parent->hash() : std::string();

  // {'0x3': ('excerpt', 'Class'), ...}: the repr of the dict of rule-node children, written
  // directly (a repeated hash keeps its first place and its last value, as in a dict).
  std::string children = "{";
  {
    std::vector<const TreeNode*> rules;
    for (NativeParseNode* child : ctx.children()) {
      if (child->kind() == NodeKind::Rule) rules.push_back(static_cast<const TreeNode*>(child));
    }
    // The place of each hash's last child; a hash is written once, at its first place.
    constexpr std::size_t kWritten = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> last;
    if (rules.size() > 1) {
      last.reserve(rules.size());
      for (std::size_t i = 0; i < rules.size(); ++i) last[rules[i]->hash()] = i;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const TreeNode* shown = rules[i];
      if (rules.size() > 1) {
        std::size_t& place = last.find(rules[i]->hash())->second;
        if (place == kWritten) continue;
        shown = rules[place];
        place = kWritten;
      }
      if (children.size() > 1) children += ", ";
      pycompat::repr_str_to(children, shown->hash());
      children += ": (";
      pycompat::repr_str_to(children, encoded_excerpt(*shown));
      children += ", ";
      pycompat::repr_str_to(children, shown->class_name());
      children += ')';
    }
  }
  children += '}';

  const auto depth = static_cast<std::int64_t>(global_path.size());
  const std::int64_t length = code_points(ctx.getText());
  global_nodes.push_back(
      Value::dict({{"len"_pv, Value(static_cast<std::int64_t>(global_nodes.size()))},
                   {"hash"_pv, Value(ctx.hash())},
                   {"class_name"_pv, Value(ctx.class_name())},
                   {"depth"_pv, Value(depth)},
                   {"value"_pv, Value(value)},
                   {"value_length"_pv, Value(length)},
                   {"parent"_pv, Value(parent_hash)}}));

  const Token start = ctx.start();
  const Token stop = ctx.stop();
  // The record's texts go through the scrub only when one of them may hold a credential:
  // the record joins them with quotes and attribute names, which hold none and join none
  // (see may_hold_secret), and numbers hold none either.
  bool scrubbed = !secrets_.empty();
  const auto text = [&](std::string_view name, std::string_view piece) {
    if (!scrubbed && shared::may_hold_secret(piece)) scrubbed = true;
    attribute(out_, name, piece);
  };
  // The same for a text written XML-encoded.
  const auto encoded = [&](std::string_view name, std::string_view raw) {
    out_ += '\n';
    out_ += name;
    out_ += "=\"";
    const std::size_t from = out_.size();
    xml_encode_to(out_, raw);
    if (!scrubbed && shared::may_hold_secret(std::string_view(out_).substr(from))) scrubbed = true;
    out_ += '"';
  };
  out_.clear();
  out_ += "\n<Rule";
  text("hash", ctx.hash());
  encoded("class_name", ctx.class_name());
  attribute(out_, "depth", std::to_string(depth));
  text("value", value);
  attribute(out_, "value_length", std::to_string(length));
  encoded("parent", parent_hash);
  encoded("children", children);
  encoded("methods", print_members(ctx.method_values()));
  encoded("attributes", print_members(ctx.attribute_values()));
  attribute(out_, "start_line", std::to_string(start.line));
  attribute(out_, "start_column", std::to_string(start.column));
  attribute(out_, "stop_line", std::to_string(stop.line));
  attribute(out_, "stop_column", std::to_string(stop.column));
  out_ += "\n>";
  if (scrubbed) {
    write_log(scrub(out_));
  } else {
    write_log(out_);
  }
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
  const std::string value = xml_encode(node.getText());
  const std::string parent_hash =
      xml_encode(parent != nullptr ? parent->native_node().hash : std::string());
  out_.clear();
  out_ += "\n<Terminal";
  attribute(out_, "hash", "terminal_" + std::to_string(hash));
  attribute(out_, "value", value);
  attribute(out_, "parent", parent_hash);
  out_ += "\n>\n</Terminal>\n";
  // As for a rule's record: only the texts may hold a credential.
  if (!secrets_.empty() || shared::may_hold_secret(value) || shared::may_hold_secret(parent_hash)) {
    write_log(scrub(out_));
  } else {
    write_log(out_);
  }
}

void DebugListener::visitErrorNode(ErrorNode& node) {
  write_log(scrub("<visitErrorNode>" + std::string(node.getText()) + "</visitErrorNode>"));
}

}  // namespace lumora::parser
