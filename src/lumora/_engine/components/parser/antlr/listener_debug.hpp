#pragma once
// The debug listener: writes an XML-like trace of a walk over a rebuilt tree to a trace
// sink, and registers nothing. Each rule node opens a <Rule> record with its hash, class
// name, depth, an excerpt of its text and the text's length, parent, rule-node children
// (with excerpts), accessor and labelled-member results and positions, closed by </Rule>
// after everything under it; each terminal gets a <Terminal> record. A record's size does
// not depend on the depth of its node or on the size of the text under it, so the trace
// grows linearly with the input: a node names only its parent (the path follows from the
// parent links) and its text is cut to an excerpt. Records are written one per call of the sink,
// with no indentation: nesting shows only through their order. Every record passes through
// shared::redact_secrets, and the values written for credential properties (PASSWORD = '...') are
// masked wherever they appear, so that no secret written in the query reaches the trace.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumora/_engine/components/parser/antlr/listener_debugger.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

class DebugListener final : public NativeWalkListener {
 public:
  explicit DebugListener(LumoraDebuggerSink& antlr_debugger) : antlr_debugger(antlr_debugger) {}

  void write_log(std::string_view log) { antlr_debugger.write_log(log); }

  void enterEveryRule(TreeNode& ctx) override;
  // Pops the node's hash (there must be an open rule) and closes its record.
  void exitEveryRule(TreeNode& ctx) override;
  void visitTerminal(TerminalNode& node) override;
  void visitErrorNode(ErrorNode& node) override;

  LumoraDebuggerSink& antlr_debugger;
  // Hashes of the open rule nodes, outermost first.
  std::vector<std::string> global_path;
  // One summary per rule node entered: "len", "hash", "class_name", "depth", "value" (the
  // excerpt), "value_length", "parent".
  std::vector<pycompat::Value> global_nodes;

  // The longest excerpt of a node's text in the trace, in code points; a cut excerpt ends
  // with an ellipsis.
  static constexpr std::size_t kTraceExcerptCodePoints = 80;

 private:
  // Finds the literals written as values of credential properties under `root`.
  void collect_secrets(TreeNode& root);
  // `text` with credentials masked.
  std::string scrub(std::string text) const;

  // The first code points of `text`, credentials masked.
  std::string excerpt(std::string_view text) const;

  // The excerpt of a node's text, XML-encoded, made once: a node's excerpt is written in its
  // parent's record and in its own. Kept from the parent's record until the node's own.
  const std::string& encoded_excerpt(const TreeNode& node);
  std::unordered_map<const TreeNode*, std::string> excerpts_;
  // The length of a node's text in code points.
  std::int64_t code_points(std::string_view text) const;
  std::string_view counted_text_;
  std::vector<std::size_t> code_point_prefix_;

  // Bytes enough for the excerpt's code points in any encoding.
  static constexpr std::size_t kTraceExcerptBytes = 4 * kTraceExcerptCodePoints;
  // The record being written, kept from one record to the next for its room.
  std::string out_;
  std::vector<std::string> secrets_;
  std::size_t longest_secret_ = 0;
  bool secrets_collected_ = false;
};

}  // namespace lumora::parser
