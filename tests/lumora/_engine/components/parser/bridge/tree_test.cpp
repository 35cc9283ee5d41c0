// The rebuilt tree over native node records: rebuilding, navigation, member access by
// name, the side-record helpers and the walk.
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/antlr/listener_debug.hpp"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "pycompat/utf8.hpp"

#include <gtest/gtest.h>

namespace lumora::parser {
namespace {

using native_parser::ASTNode;
using native_parser::HiddenToken;
using native_parser::ParseError;

// Fills only the fields that shape a tree, so spans, comments and the member tables keep their
// defaults until a test sets them. Children are given by hash, and nothing checks that a record
// with that hash exists.
ASTNode record(std::string hash, std::string class_name, std::string parent,
               std::vector<std::string> children = {}, std::string value = "") {
  ASTNode node;
  node.hash = std::move(hash);
  node.class_name = std::move(class_name);
  node.parent = std::move(parent);
  node.children_order = std::move(children);
  node.value = std::move(value);
  return node;
}

// R(0x1) holds the terminal T(0x2), the rule C(0x3) and a hash the map lacks; C holds the
// error leaf E(0x4).
std::vector<ASTNode> small_tree() {
  // The node's value is its text without the space between tokens, while `input_stream` below
  // keeps the source as written; the navigation test reads both.
  ASTNode root = record("0x1", "Select", "", {"0x2", "0x9", "0x3"}, "SELECTA");
  // A span lists start line, start column, stop line, stop column, start index and stop index. For
  // a rule the stop column is where its last token begins: A sits at column 7, so the root ends at
  // 7.
  root.span = {1, 0, 1, 7, 0, 7};
  root.input_stream = "SELECT A";
  // Each member name maps to a JSON array of node hashes, kept as a string. One entry is
  // deliberately not JSON and one names only the absent 0x9, to tell a member that gives none from
  // one that gives an empty list.
  root.method_values = {{"expression", "[\"0x3\"]"},
                        {"SELECT", "[\"0x2\"]"},
                        {"missing", "[\"0x9\"]"},
                        {"broken", "not json"},
                        {"items", "[\"0x3\",\"0x2\"]"}};
  // The flags stand apart from the values, so a name can be flagged without having a value:
  // "absent" is such a name and must not count as a member.
  root.method_is_vector = {{"items", true}, {"missing", true}, {"absent", true}};
  root.method_is_terminal = {{"SELECT", true}};
  // Labelled members use the same encoding but read directly as nodes, without a call. "list"
  // names 0x3 before 0x2, against the order of the children, so a result sorted by position would
  // show.
  root.attribute_values = {{"where", "[\"0x3\"]"},
                           {"tokens", "[\"0x2\",\"0x3\"]"},
                           {"list", "[\"0x3\",\"0x2\"]"},
                           {"none", "[]"}};
  root.attribute_is_vector = {{"tokens", true}, {"list", true}, {"none", true}};
  // "tokens" is flagged both as a list and as terminal, which makes it read as its first node,
  // 0x2; "list" has only the list flag and reads as the whole list.
  root.attribute_is_terminal = {{"tokens", true}};
  // The leaf records name no parent. Their parent link has to come from the rule whose children
  // list holds them.
  ASTNode terminal = record("0x2", "Terminal", "", {}, "SELECT");
  terminal.span = {1, 0, 1, 6, 0, 5};
  terminal.leading_comments = {"-- lead"};
  ASTNode child = record("0x3", "ValueExpressionDefault", "0x1", {"0x4"}, "A");
  child.span = {1, 7, 1, 7, 7, 7};
  // A path runs from the root's hash down to the node's own.
  child.path = {"0x1", "0x3"};
  ASTNode error = record("0x4", "Error", "", {}, "?");
  // The root must stay first: both leaves also have an empty parent, and the first such record
  // becomes the root.
  return {root, terminal, child, error};
}

TEST(BuildTree, RootIsTheFirstRecordWithoutParent) {
  EXPECT_EQ(build_tree({})->root(), nullptr);
  // A record that names a parent is no root, even when no record has that parent's hash.
  EXPECT_EQ(build_tree({record("0x1", "A", "0x9")})->root(), nullptr);

  // The second record without a parent is neither root nor adopted as a child of the first.
  auto tree = build_tree({record("0x1", "A", ""), record("0x2", "B", "")});
  ASSERT_NE(tree->root(), nullptr);
  EXPECT_EQ(tree->root()->class_name(), "A");
  EXPECT_TRUE(tree->root()->children().empty());

  // Of two records with one hash the map keeps the later, also as the root.
  auto twice = build_tree({record("0x1", "First", ""), record("0x1", "Second", "0x7")});
  // "Second" names a parent and would not qualify by itself. The hash 0x1 qualifies through the
  // first record, and reading that hash then gives the later one.
  EXPECT_EQ(twice->size(), 1u);
  EXPECT_EQ(twice->root()->class_name(), "Second");
}

TEST(Navigation, ChildrenParentAndLeaves) {
  auto tree = build_tree(small_tree());
  TreeNode* root = tree->root();
  EXPECT_EQ(root->parentCtx(), nullptr);
  // Asked twice on purpose: a null parent has to be the answer on a repeated read as well.
  EXPECT_EQ(root->parentCtx(), nullptr);

  const auto& children = root->children();
  ASSERT_EQ(children.size(), 2u);  // the hash the map lacks is left out
  // The same address shows that the children are resolved once and the list is reused, not rebuilt
  // for each call.
  EXPECT_EQ(&children, &root->children());
  EXPECT_EQ(root->getChildCount(), 2u);
  // The index is signed, and one outside the range on either side gives null instead of throwing.
  EXPECT_EQ(root->getChild(-1), nullptr);
  EXPECT_EQ(root->getChild(2), nullptr);

  ASSERT_EQ(children[0]->kind(), NodeKind::Terminal);
  // The cast is unchecked, so the kind has to be asserted first; ASSERT ends the test before a
  // wrong cast could be used.
  auto* terminal = static_cast<TerminalNode*>(children[0]);
  EXPECT_EQ(terminal->getText(), "SELECT");
  EXPECT_EQ(terminal->class_name(), "Terminal");
  EXPECT_EQ(terminal->symbol().line, 1);
  EXPECT_EQ(terminal->symbol().column, 0);
  EXPECT_EQ(terminal->parentCtx(), root);
  EXPECT_EQ(terminal->leading_comments(), std::vector<std::string>{"-- lead"});
  EXPECT_TRUE(terminal->trailing_comments().empty());
  EXPECT_EQ(terminal->getChild(5), nullptr);

  ASSERT_EQ(children[1]->kind(), NodeKind::Rule);
  auto* child = static_cast<TreeNode*>(children[1]);
  EXPECT_EQ(child->parentCtx(), root);
  ASSERT_EQ(child->getChildCount(), 1u);
  auto* error = child->getChild(0);
  ASSERT_EQ(error->kind(), NodeKind::Error);
  EXPECT_EQ(error->getText(), "?");
  EXPECT_EQ(static_cast<ErrorNode*>(error)->parentCtx(), child);

  EXPECT_EQ(root->getText(), "SELECTA");
  EXPECT_EQ(root->getInputStream(), "SELECT A");
  EXPECT_EQ(root->start().column, 0);
  EXPECT_EQ(root->stop().column, 7);
  EXPECT_EQ(child->path(), (std::vector<std::string>{"0x1", "0x3"}));
}

TEST(Leaves, Defaults) {
  TerminalNode leaf({"x", "Terminal"});
  EXPECT_EQ(leaf.symbol().line, 0);
  EXPECT_EQ(leaf.symbol().column, 0);
  EXPECT_TRUE(leaf.leading_comments().empty());
  EXPECT_EQ(leaf.parentCtx(), nullptr);
  EXPECT_EQ(leaf.getChildCount(), 0u);
}

// Renders a member value as text so that a table of cases can compare it: none, one node's hash, a
// bracketed list of hashes, or a fixed word for an accessor that has not been called. A held node
// pointer must not be null, because it is dereferenced.
std::string hashes(const MemberValue& value) {
  std::string out;
  if (std::holds_alternative<std::monostate>(value)) return "None";
  if (auto* node = std::get_if<TreeNode*>(&value)) return (*node)->hash();
  const std::vector<TreeNode*>* list = std::get_if<std::vector<TreeNode*>>(&value);
  if (list == nullptr) return "<accessor>";
  out = "[";
  // The opening bracket already counts as one character, so a comma is added only from the second
  // node on.
  for (TreeNode* node : *list) out += (out.size() > 1 ? "," : "") + node->hash();
  return out + "]";
}

TEST(MemberAccess, AccessorsAndMembersByName) {
  auto tree = build_tree(small_tree());
  TreeNode* root = tree->root();
  struct Case {
    std::string name;
    std::string read;    // what the name reads as (accessors: "<accessor>")
    std::string called;  // what calling the accessor gives ("" for members)
  } cases[] = {
      {"expression", "<accessor>", "0x3"},   // single rule child
      {"SELECT", "<accessor>", "0x2"},       // token child
      {"items", "<accessor>", "[0x3,0x2]"},  // list accessor
      {"missing", "<accessor>", "[]"},       // only hashes the map lacks: empty list
      {"broken", "<accessor>", "None"},      // not JSON: an accessor that gives none
      {"where", "0x3", ""},                  // labelled member
      {"tokens", "0x2", ""},                 // a token list member reads as its first node
      {"list", "[0x3,0x2]", ""},             // a list member
      {"none", "[]", ""},                    // empty list member
      {"absent", "None", ""},                // only in a flag table
      {"nothing", "None", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberValue value = root->get_attr(c.name);
    EXPECT_EQ(hashes(value), c.read);
    // Only the rows that read as an accessor get here; for the other rows the `called` column is
    // not looked at.
    if (auto* accessor = std::get_if<ChildAccessor>(&value)) {
      EXPECT_EQ(hashes(call_accessor(*accessor)), c.called);
    }
  }
  EXPECT_TRUE(root->hasattr("expression()"));
  EXPECT_TRUE(root->hasattr("where"));
  // The name is looked up without its parentheses, so this holds for a labelled member too,
  // although calling that member throws further down.
  EXPECT_TRUE(root->hasattr("where()"));
  EXPECT_FALSE(root->hasattr("absent"));

  // safe_get: no steps gives the node; a missing child gives the default; a call step.
  EXPECT_EQ(hashes(root->safe_get({})), "0x1");
  EXPECT_EQ(hashes(root->safe_get({"expression()"})), "0x3");
  // The default replaces a name that is not found. In the next line the name is found and its
  // accessor gives none, so the result is none and not the default.
  EXPECT_EQ(hashes(root->safe_get({"nothing()"}, std::vector<TreeNode*>{})), "[]");
  EXPECT_EQ(hashes(root->safe_get({"broken()"}, std::vector<TreeNode*>{})), "None");
  // The default also applies at a later step: 0x3 is reached, but it has no member "where".
  EXPECT_EQ(hashes(root->safe_get({"expression()", "where"}, std::vector<TreeNode*>{})), "[]");
  // "where" is a node, not an accessor. Calling it is a type error, which a missing name is not.
  EXPECT_THROW(root->safe_get({"where()"}), pycompat::TypeError);

  // Bulk tables, resolved once.
  const ResolvedMembers& methods = root->method_values();
  EXPECT_EQ(&methods, &root->method_values());
  // All five entries are present, including the one that is not JSON and the one whose hash is
  // unknown; the name found only in the flag table adds none.
  ASSERT_EQ(methods.size(), 5u);
  // The order is by byte, so the capital S comes before the small b.
  EXPECT_EQ(methods[0].first, "SELECT");  // ascending by name
  EXPECT_EQ(methods[1].first, "broken");

  // A hash may stand bare or in a JSON array. A JSON object or a quoted JSON string gives none,
  // even when the string holds a known hash.
  EXPECT_EQ(hashes(root->resolve_node_reference("0x3")), "0x3");  // bare hash
  EXPECT_EQ(hashes(root->resolve_node_reference("[]")), "[]");
  EXPECT_EQ(hashes(root->resolve_node_reference("{\"a\": 1}")), "None");
  EXPECT_EQ(hashes(root->resolve_node_reference("\"0x3\"")), "None");
}

TEST(ContextHash, RebuiltNodesHashTheirPositions) {
  auto tree = build_tree(small_tree());
  // The hash comes from the positions and not from the record's own hash: a rule uses start line,
  // start column, stop line and stop column, here 1-0-1-7, and a leaf only its line and column.
  EXPECT_EQ(get_hash(static_cast<NativeParseNode*>(tree->root())), context_hash("rule-1-0-1-7"));
  EXPECT_EQ(get_hash(tree->root()->children()[0]), context_hash("terminal-1-0"));
  EXPECT_EQ(context_hash("rule-1-0-1-7").size(), 11u);
}

TEST(SideRecords, ErrorsTokensAndLocations) {
  ParseError error;
  error.code = "SYNTAX_ERROR";
  error.line = 3;
  error.column = 7;
  // Indexes that were never set show as -1, so they cannot be taken for offset 0.
  EXPECT_EQ(parse_error_to_dict(error).repr(),
            "{'code': 'SYNTAX_ERROR', 'message': '', 'line': 3, 'column': 7, 'start_index': -1, "
            "'stop_index': -1, "
            "'offending_symbol': '', 'expected_tokens': '', 'rule_stack': ''}");
  EXPECT_EQ(parse_error_to_location(error).repr(), "[{'line': 3, 'column': 7}]");
  error.line = 0;
  EXPECT_EQ(parse_error_to_location(error).repr(), "[]");

  HiddenToken token;
  token.type = 5;
  token.text = "-- x";
  // The initializer puts both indexes last, whereas the dictionary below groups each index with
  // its line and column.
  token.span = {1, 0, 1, 9, 0, 9};
  token.channel = 1;
  EXPECT_EQ(
      hidden_token_to_dict(token).repr(),
      "{'type': 5, 'text': '-- x', 'span': {'start_line': 1, 'start_column': 0, 'start_index': 0, "
      "'stop_line': 1, 'stop_column': 9, 'stop_index': 9}, 'channel': 1}");
}

TEST(SideRecords, DirectiveComments) {
  // Letter case, the space after the marker and a block comment nested in a line comment make no
  // difference to a directive.
  for (const char* text : {"-- NON-STRICT", "--sql", "/* omrel */", "-- /* SQL */"}) {
    EXPECT_TRUE(comments::_is_directive_comment(text)) << text;
  }
  // A directive is the whole content of its comment, never a prefix of it.
  for (const char* text :
       {"-- strict", "/**/", "--", "-- keep SQL later", "---- Non-Strict please", "-- sqlite"}) {
    EXPECT_FALSE(comments::_is_directive_comment(text)) << text;
  }
  // Of these five tokens only the second and third give a record; the blank, the unterminated
  // block and the last one are left out.
  std::vector<HiddenToken> tokens(5);
  tokens[0].text = " ";
  tokens[1].text = "-- word\n";
  tokens[1].span.start_line = 2;
  tokens[2].text = "/* word */";
  tokens[2].span = {3, 4, 3, 14, 0, 0};
  tokens[3].text = "/* open";
  tokens[4].text = "-- SQL";
  EXPECT_EQ(extract_comment_tokens(tokens).repr(),
            "[{'type': 'line', 'text': '-- word', 'line': 2, 'column': 0}, "
            "{'type': 'block', 'text': '/* word */', 'line': 3, 'column': 4}]");
  tokens[1].text = "-- crlf\r\n";
  // Only the line feed is taken off the end of a line comment, so the carriage return of a CRLF
  // line stays in the text.
  EXPECT_EQ(extract_comment_tokens({tokens[1]}).as_list()[0].as_dict().find("text")->repr(),
            "'-- crlf\\r'");
}

// Records every call of the walk.
class Recorder final : public NativeWalkListener {
 public:
  // The walk's calls in order, each marked with the node's hash, rule name or text, so that one
  // comparison checks both order and nesting.
  std::vector<std::string> calls;
  std::string fail_on;
  void enterEveryRule(TreeNode& ctx) override { calls.push_back("every+" + ctx.hash()); }
  void exitEveryRule(TreeNode& ctx) override { calls.push_back("every-" + ctx.hash()); }
  void visitTerminal(TerminalNode& node) override {
    calls.push_back("terminal " + std::string(node.getText()));
  }
  void visitErrorNode(ErrorNode&) override { calls.push_back("error"); }
  bool enter_rule(std::string_view rule, TreeNode& ctx) override {
    // Throws before recording, so the refused rule leaves no entry of its own in `calls`.
    if (rule == fail_on) throw std::runtime_error("refused");
    calls.push_back("enter" + std::string(rule));
    return true;
  }
  bool exit_rule(std::string_view rule, TreeNode& ctx) override {
    calls.push_back("exit" + std::string(rule));
    return true;
  }
};

TEST(Walker, OrderOfCalls) {
  auto tree = build_tree(small_tree());
  Recorder recorder;
  ParseTreeWalkerNative().walk(recorder, tree->root());
  // The general call comes first on entry and last on exit, so it encloses the call for the
  // specific rule. The error leaf under 0x3 gives no call at all, although the recorder would note
  // one.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"every+0x1", "enterSelect", "terminal SELECT", "every+0x3",
                                      "enterValueExpressionDefault", "exitValueExpressionDefault",
                                      "every-0x3", "exitSelect", "every-0x1"}));

  // A class name with "Context" loses every occurrence; an error ends the walk at once.
  std::vector<ASTNode> records = small_tree();
  records[2].class_name = "ValueContextExpressionContext";
  auto renamed = build_tree(records);
  Recorder failing;
  failing.fail_on = "ValueExpression";
  EXPECT_THROW(ParseTreeWalkerNative().walk(failing, renamed->root()), std::runtime_error);
  // No exit calls follow the exception, not even for the root that was already entered. A listener
  // that throws cannot count on its exits to undo its state.
  EXPECT_EQ(failing.calls,
            (std::vector<std::string>{"every+0x1", "enterSelect", "terminal SELECT", "every+0x3"}));
}

TEST(DebugListener, TraceRecords) {
  auto tree = build_tree(small_tree());
  VarDebuggerSink sink;
  DebugListener listener(sink);
  ParseTreeWalkerNative().walk(listener, tree->root());
  const std::string logs = sink.get_logs();
  // The children entry lists rule children only: the terminal 0x2 and the unknown 0x9 are missing
  // from it.
  EXPECT_TRUE(
      logs.starts_with("\n<Rule\nhash=\"0x1\"\nclass_name=\"Select\"\ndepth=\"1\"\n"
                       "value=\"SELECTA\"\nvalue_length=\"7\"\nparent=\"\"\n"
                       "children=\"{'0x3': ('A', 'ValueExpressionDefault')}\"\n"))
      << logs;
  // A terminal's record carries a hash with its own prefix instead of the record hash 0x2.
  EXPECT_NE(logs.find("\n<Terminal\nhash=\"terminal_"), std::string::npos);
  EXPECT_NE(logs.find("\nvalue=\"SELECT\"\nparent=\"0x1\"\n>\n</Terminal>\n"), std::string::npos);
  // The child's record nests inside the root's, which closes last; the error leaf is skipped.
  EXPECT_TRUE(logs.ends_with("</Rule>\n</Rule>\n"));
  EXPECT_EQ(logs.find("visitErrorNode"), std::string::npos);
  // Each rule entered has been left again, so the path is back to empty at the end of the walk.
  EXPECT_TRUE(listener.global_path.empty());
  // Only the two rules are kept here; the terminal appears in the log alone.
  ASSERT_EQ(listener.global_nodes.size(), 2u);
  EXPECT_EQ(listener.global_nodes[1].repr(),
            "{'len': 1, 'hash': '0x3', 'class_name': 'ValueExpressionDefault', 'depth': 2, "
            "'value': 'A', 'value_length': 1, 'parent': '0x1'}");
  // The single quote stays as it is, since the record's attribute values stand in double quotes.
  EXPECT_EQ(xml_encode("a&<b>\"'"), "a&amp;&lt;b&gt;&quot;'");
}

// A parse's records share one text buffer, over which the trace counts node lengths in code
// points once; records that hold copies of their texts give the same trace.
TEST(DebugListener, SameTraceOverSharedAndCopiedTexts) {
  // The accented letters take two bytes each in UTF-8 and the check mark three, so this text has
  // four more bytes than code points and a length counted in bytes would show.
  const std::string text =
      "SELECT CASE WHEN 'caf\u00e9' = B THEN '\u00fc\u2713' ELSE UPPER(C) END AS X, D AS Y";
  std::vector<ASTNode> shared = native_parser::ASTBuilder().parse(text, "multiStatement").nodes;
  ASSERT_FALSE(shared.empty());
  std::vector<ASTNode> copied = shared;
  // `str()` gives a string of its own, which detaches the value from the buffer the parse's
  // records share.
  for (ASTNode& node : copied) node.value = node.value.str();
  auto trace = [](std::vector<ASTNode> records) {
    auto tree = build_tree(std::move(records));
    VarDebuggerSink sink;
    DebugListener listener(sink);
    ParseTreeWalkerNative().walk(listener, tree->root());
    return sink.get_logs();
  };
  const std::string logs = trace(shared);
  EXPECT_EQ(logs, trace(copied));
  // The two traces could agree on a wrong number, so the root's length is also compared with a
  // separate count of code points.
  const std::string root_length =
      "\nvalue_length=\"" + std::to_string(pycompat::utf8::count(shared.front().value)) + "\"\n";
  EXPECT_NE(logs.find(root_length), std::string::npos) << logs.substr(0, 400);
}

// A record's size does not depend on the text under its node: the text is cut to an
// excerpt, and a credential that the cut would split is masked, not half shown.
TEST(DebugListener, LongTextsAreExcerptsWithCredentialsMasked) {
  // With "SET" in front, the filler ends at offset 79, which puts the credential right where the
  // excerpt is cut.
  const std::string filler(76, 'x');
  const std::string text = "SET" + filler + "PASSWORD='hunter2secret'" + std::string(500, 'y');
  ASTNode root = record("0x1", "Statement", "", {"0x2", "0x3", "0x4", "0x5", "0x6"}, text);
  // The leaves repeat the root's text piece by piece, so the secret also stands in a terminal of
  // its own, apart from the key that marks it.
  std::vector<ASTNode> records{root,
                               record("0x2", "Terminal", "0x1", {}, "SET" + filler),
                               record("0x3", "Terminal", "0x1", {}, "PASSWORD"),
                               record("0x4", "Terminal", "0x1", {}, "="),
                               record("0x5", "Terminal", "0x1", {}, "'hunter2secret'"),
                               record("0x6", "Terminal", "0x1", {}, std::string(500, 'y'))};
  auto tree = build_tree(records);
  VarDebuggerSink sink;
  DebugListener listener(sink);
  ParseTreeWalkerNative().walk(listener, tree->root());
  const std::string logs = sink.get_logs();
  // Searches the whole log for just the start of the secret, so a half shown value fails too, in
  // the root's record or in a terminal's.
  EXPECT_EQ(logs.find("hunter"), std::string::npos) << logs;
  // The length given is that of the full text, 3 + 76 + 24 + 500 = 603, not that of the excerpt.
  EXPECT_NE(logs.find("\nvalue_length=\"" + std::to_string(text.size()) + "\"\n"),
            std::string::npos);
  const std::string value = listener.global_nodes[0].as_dict().find("value")->str();
  // The first 77 characters must survive unchanged: "SET" and 74 of the filler.
  EXPECT_TRUE(value.starts_with("SET" + filler.substr(0, 77 - 3))) << value;
  EXPECT_TRUE(value.ends_with("\u2026")) << value;
  // The size is in bytes, of which the closing ellipsis takes three.
  EXPECT_LT(value.size(), 100u);
}

}  // namespace
}  // namespace lumora::parser
