// The Python surface of the parse-tree bridge (components.parser.parser_native), of the
// host-runtime context helpers (components.parser.context_utils) and of the listener
// module's plain constants and functions (components.parser.antlr.CustomOmrelListener).
//
// The rebuilt tree is the C++ NativeTree itself: TreeNode, TerminalNode and ErrorNode are
// bound as they are, each Python object holding a shared_ptr that aliases the tree, so a
// node keeps its whole tree (records, node map, leaves) alive and the same C++ node always
// comes back as the same Python object while one is held. The node records come from the
// native_parser extension, which registers their classes with pybind11; both extensions
// link the one engine library, so its records cast to the C++ types here directly.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "antlr4-runtime.h"
#include "bindings/module_registry.hpp"
#include "bindings/shared_pybridge.hpp"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace py = pybind11;
namespace np = lumora::native_parser;
using lumora::parser::ChildAccessor;
using lumora::parser::ErrorNode;
using lumora::parser::MemberValue;
using lumora::parser::NativeParseNode;
using lumora::parser::NativeTree;
using lumora::parser::NodeKind;
using lumora::parser::TerminalNode;
using lumora::parser::Token;
using lumora::parser::TreeNode;
using pycompat::Value;

namespace {

// Anything that shares the control block of a tree (or of a lone leaf built from Python).
using Owner = std::shared_ptr<const void>;

// The full dotted path is needed, as the import resolves absolute names only.
constexpr const char* kNativeParserModule = "lumora._engine.libs.antlr.native_parser";

// The native parser extension, imported on first use: its record classes must be
// registered before a record crosses into this module or a span is handed out.
py::module_ native_parser_module() { return py::module_::import(kNativeParserModule); }

// The Python object of a node, sharing `owner`'s ownership of the tree; none for null.
py::object wrap(const Owner& owner, const NativeParseNode* node) {
  // A missing parent, child or root thus reads as None in Python, and callers need no null check
  // of their own.
  if (node == nullptr) return py::none();
  // The holders of the bound classes are shared_ptr to non-const nodes, while callers pass const
  // pointers.
  auto* mutable_node = const_cast<NativeParseNode*>(node);
  // The static casts below rest on kind() agreeing with the node's real class. A new node kind
  // needs its own case and its own bound class, or it comes out as None.
  switch (node->kind()) {
    case NodeKind::Rule:
      // The aliasing constructor shares the owner's reference count but points at the node, so no
      // node is ever deleted on its own. With one owner of the tree, wrapping a child raises the
      // count to two, and the tree is freed when both are gone.
      return py::cast(std::shared_ptr<TreeNode>(owner, static_cast<TreeNode*>(mutable_node)));
    case NodeKind::Terminal:
      return py::cast(
          std::shared_ptr<TerminalNode>(owner, static_cast<TerminalNode*>(mutable_node)));
    case NodeKind::Error:
      return py::cast(std::shared_ptr<ErrorNode>(owner, static_cast<ErrorNode*>(mutable_node)));
  }
  return py::none();
}

// Takes vectors of any node pointer type that converts to NativeParseNode. A null entry becomes
// None, so the list keeps the length and positions of the vector. Each call makes a new list.
template <class Node>
py::list wrap_all(const Owner& owner, const std::vector<Node*>& nodes) {
  py::list out;
  for (const Node* node : nodes) out.append(wrap(owner, node));
  return out;
}

// A child accessor read by name: a callable without arguments. The list kind hands out
// one list, built on its first call, on every call.
struct BoundAccessor {
  // Keeps the tree alive while Python holds the accessor, even after the node it was read from is
  // gone; the accessor's own node pointers own nothing.
  Owner owner;
  ChildAccessor accessor;
  // A null handle until the first call of a list accessor; it stays null for the other kinds.
  py::object list;
};

// Declared ahead because call_bound needs it, while its definition in turn builds the
// BoundAccessor objects that call_bound serves.
py::object member_to_python(const Owner& owner, MemberValue value);

// Takes the accessor by non-const reference because the first call may store the list in it. Since
// later calls return that same object, a change a caller makes to the list shows up in the next
// call's result.
py::object call_bound(BoundAccessor& self) {
  if (self.accessor.kind == ChildAccessor::Kind::List) {
    // Tests for a null handle, not for an empty list, so a list without nodes is built once and
    // kept as well.
    if (!self.list) self.list = wrap_all(self.owner, self.accessor.nodes);
    return self.list;
  }
  return member_to_python(self.owner, lumora::parser::call_accessor(self.accessor));
}

// Picks the conversion by the alternative the variant holds: a node becomes its Python object, a
// vector becomes a list, and an accessor becomes a callable that is resolved later. The owner must
// be the tree the value came from, because the raw pointers in it are given that owner's lifetime.
py::object member_to_python(const Owner& owner, MemberValue value) {
  if (auto* node = std::get_if<TreeNode*>(&value)) return wrap(owner, *node);
  if (auto* nodes = std::get_if<std::vector<TreeNode*>>(&value)) return wrap_all(owner, *nodes);
  if (auto* accessor = std::get_if<ChildAccessor>(&value)) {
    // The value is this function's own copy, so the accessor can be moved out of it. The list
    // starts as a null handle, which call_bound reads as "not built yet".
    return py::cast(BoundAccessor{owner, std::move(*accessor), py::object()});
  }
  // Whatever other alternative the variant holds reads as None.
  return py::none();
}

// Each name maps to a list, even for a single node or none, so Python callers can loop without
// checking the type. The lists are new on each call.
py::dict resolved_to_python(const Owner& owner, const lumora::parser::ResolvedMembers& members) {
  py::dict out;
  for (const auto& [name, nodes] : members) out[py::str(name)] = wrap_all(owner, nodes);
  return out;
}

// The records of a native parse result, or of a sequence of its node records, copied for
// a tree of their own.
std::vector<np::ASTNode> records_of(const py::handle& native) {
  // Also supplies the two classes tested below, so those checks and the casts refer to the same
  // registered types.
  py::module_ records = native_parser_module();
  // The cast gives a reference to the Python object's own result, and the return copies its nodes.
  // The caller's ParseResult therefore stays intact when build_tree moves the records onwards.
  if (py::isinstance(native, records.attr("ParseResult")))
    return native.cast<const np::ParseResult&>().nodes;
  std::vector<np::ASTNode> out;
  // An argument that cannot be iterated raises Python's own TypeError here. A one-shot iterator is
  // used up by the loop.
  for (py::handle item : py::iter(native)) {
    // Checked before the cast so that a wrong element is reported with its Python type name, not
    // with pybind11's general cast text.
    if (!py::isinstance(item, records.attr("ASTNode"))) {
      throw py::type_error(
          "build_tree takes a native_parser ParseResult or a sequence of its ASTNode records, "
          "not " +
          py::str(py::type::of(item).attr("__name__")).cast<std::string>());
    }
    out.push_back(item.cast<const np::ASTNode&>());
  }
  return out;
}

std::string node_repr(const char* cls, const NativeParseNode& node) {
  return "<" + std::string(cls) + " " + node.class_name() + " " + Value(node.text()).repr() + ">";
}

// The parse options from an options record (any object with `debug` and
// `user_wrote_bind_sql`), a dictionary with those keys, or none.
lumora::parser::ParserOpts opts_of(const py::object& opts) {
  // For None the record's own defaults are returned untouched.
  lumora::parser::ParserOpts out;
  if (opts.is_none()) return out;
  auto read = [&](const char* name) {
    // The dictionary test has to come first: the keys of a dictionary are not attributes, so the
    // getattr road would find neither option and read both as false.
    if (py::isinstance<py::dict>(opts)) {
      py::dict d = opts.cast<py::dict>();
      // A missing key is false. A present value counts by Python truth, so 1 or a non-empty text
      // is true, while 0, None and an empty text are false.
      return d.contains(name) && py::bool_(d[name]);
    }
    // An attribute that is missing, or whose reading raises, counts as false, because pybind11's
    // getattr with a default clears the error.
    return py::bool_(py::getattr(opts, name, py::bool_(false))).cast<bool>();
  };
  out.debug = read("debug");
  out.user_wrote_bind_sql = read("user_wrote_bind_sql");
  return out;
}

// The context hash of a node of a rebuilt tree; none for any other object.
std::optional<std::string> rebuilt_node_hash(const py::handle& node) {
  // The three classes are bound without a common Python base, so each is tested on its own before
  // its node is passed on by address.
  if (py::isinstance<TreeNode>(node))
    return lumora::parser::get_hash(&node.cast<const TreeNode&>());
  if (py::isinstance<TerminalNode>(node))
    return lumora::parser::get_hash(&node.cast<const TerminalNode&>());
  if (py::isinstance<ErrorNode>(node))
    return lumora::parser::get_hash(&node.cast<const ErrorNode&>());
  // Leaves the choice to the caller: get_hash turns this into a TypeError, get_hash_py goes on to
  // hash the value itself.
  return std::nullopt;
}

// Builds through a mutable set, so order is lost and duplicates collapse.
template <std::size_t N>
py::frozenset frozen(const std::array<std::string_view, N>& names) {
  py::set out;
  for (std::string_view name : names) {
    // Empty entries are left out, so an array of fixed size may have unused places: "a", "", ""
    // gives a frozenset with the one member "a".
    if (!name.empty()) out.add(py::str(std::string(name)));
  }
  return py::frozenset(out);
}

}  // namespace

// The order of the bindings matters for the help texts: pybind11 writes a signature when the
// function is defined, and shows the Python name only for classes already registered. Token
// therefore comes before the node classes whose signatures mention it, such as the TerminalNode
// constructor.
LUMORA_PY_EAGER_MODULE("components.parser.parser_native", m) {
  // --- the rebuilt tree ---
  py::class_<Token>(m, "Token")
      .def(py::init([](std::int64_t line, std::int64_t column) {
             return Token{line, column};
           }),
           py::arg("line"), py::arg("column"))
      .def_readwrite("line", &Token::line)
      .def_readwrite("column", &Token::column)
      .def("__repr__", [](const Token& t) {
        return "Token(line=" + std::to_string(t.line) + ", column=" + std::to_string(t.column) +
               ")";
      });

  // No constructor is bound, so Python code gets such an object only from a member lookup on a
  // node, where member_to_python has set its owner.
  py::class_<BoundAccessor>(m, "ChildAccessor").def("__call__", &call_bound);

  // Methods that hand out a node take the shared_ptr itself as self, because wrap needs it to tie
  // the node to the tree; those that return plain values make do with a reference.
  py::class_<NativeTree, std::shared_ptr<NativeTree>>(
      m, "NativeTree", "The node map of a rebuilt tree: record hash to node.")
      .def("__len__", &NativeTree::size)
      .def("__contains__",
           [](const NativeTree& t, const std::string& hash) { return t.find(hash) != nullptr; })
      .def("__getitem__",
           [](const std::shared_ptr<NativeTree>& t, const std::string& hash) {
             // An unknown hash is a KeyError here, as with a dictionary, while `get` below answers
             // it with the fallback.
             TreeNode* node = t->find(hash);
             if (node == nullptr) throw py::key_error(hash);
             return wrap(t, node);
           })
      .def(
          "get",
          [](const std::shared_ptr<NativeTree>& t, const std::string& hash, py::object fallback) {
            TreeNode* node = t->find(hash);
            // Returns the caller's fallback object itself, None by default.
            return node == nullptr ? fallback : wrap(t, node);
          },
          py::arg("hash"), py::arg("default") = py::none())
      .def_property_readonly(
          "root", [](const std::shared_ptr<NativeTree>& t) { return wrap(t, t->root()); });

  using TreePtr = std::shared_ptr<TreeNode>;
  // A TreePtr already shares the control block of its tree, so passing `n` as the owner ties each
  // parent, child or map handed out to the whole tree. Holding just one child object is thus
  // enough to climb back to the root. No constructor is bound: rule nodes come from a tree, never
  // from Python directly.
  py::class_<TreeNode, TreePtr>(m, "TreeNode",
                                "A rule node of a rebuilt tree, over one native node record.")
      .def_property_readonly("hash", &TreeNode::hash)
      .def_property_readonly("text", &TreeNode::text)
      .def_property_readonly("class_name", &TreeNode::class_name)
      .def_property_readonly("path", [](const TreeNode& n) { return n.path().to_vector(); })
      .def_property_readonly("start", &TreeNode::start)
      .def_property_readonly("stop", &TreeNode::stop)
      .def_property_readonly("leading_comments", &TreeNode::leading_comments)
      .def_property_readonly("trailing_comments", &TreeNode::trailing_comments)
      .def_property_readonly("source_span",
                             [](const TreeNode& n) {
                               // Registers the span's Python class before the return value is
                               // converted; without that registration pybind11 has no type to
                               // convert it to.
                               native_parser_module();
                               return n.source_span();
                             })
      .def_property_readonly("parentCtx", [](const TreePtr& n) { return wrap(n, n->parentCtx()); })
      .def_property_readonly("children",
                             [](const TreePtr& n) { return wrap_all(n, n->children()); })
      .def_property_readonly(
          "_node_map",
          [](const TreePtr& n) { return py::cast(std::shared_ptr<NativeTree>(n, n->node_map())); })
      .def("getText", &TreeNode::getText)
      .def("getRuleIndex", &TreeNode::getRuleIndex)
      .def(
          "getChild", [](const TreePtr& n, std::int64_t i) { return wrap(n, n->getChild(i)); },
          py::arg("i"))
      .def("getChildCount", &TreeNode::getChildCount)
      .def("getInputStream", &TreeNode::getInputStream)
      .def(
          "safe_get",
          [](const TreePtr& n, const py::args& steps, const py::object& fallback) {
            // Steps are given by position and the fallback by keyword only, since it follows
            // *args. The strings are owned here because safe_get takes views.
            std::vector<std::string> names;
            names.reserve(steps.size());
            for (py::handle step : steps) names.push_back(step.cast<std::string>());
            // Made only after the last push_back, as a growing vector may move its strings and
            // leave earlier views dangling. The strings stay in scope until the lookup is done.
            const std::vector<std::string_view> views(names.begin(), names.end());
            // A null node never comes out of a lookup: it marks "a step found nothing".
            MemberValue result = n->safe_get(views, static_cast<TreeNode*>(nullptr));
            // Only a null node counts as a miss. A lookup that ends in an empty vector of nodes is
            // a result of its own and comes back as an empty list, not as the fallback.
            if (auto* node = std::get_if<TreeNode*>(&result); node != nullptr && *node == nullptr)
              return fallback;
            return member_to_python(n, std::move(result));
          },
          py::arg("default") = py::none())
      .def("hasattr", &TreeNode::hasattr, py::arg("attr_expr"))
      .def_property_readonly(
          "method_values",
          [](const TreePtr& n) { return resolved_to_python(n, n->method_values()); })
      .def_property_readonly(
          "attribute_values",
          [](const TreePtr& n) { return resolved_to_python(n, n->attribute_values()); })
      .def(
          "_resolve_node_reference",
          [](const TreePtr& n, const std::string& reference) {
            return member_to_python(n, n->resolve_node_reference(reference));
          },
          py::arg("hash_or_hashes"))
      .def(
          "_get_method_info", [](const TreeNode&, const std::string&) { return py::none(); },
          py::arg("name"))
      .def("__getattr__",
           [](const TreePtr& n, const std::string& name) {
             // Python calls __getattr__ only after the ordinary lookup has failed, so the
             // properties and methods bound above win over a grammar member of the same name:
             // `n.text` is always the node's text. Binding a new name on this class hides a member
             // so called.
             return member_to_python(n, n->get_attr(name));
           })
      .def("__repr__", [](const TreeNode& n) { return node_repr("TreeNode", n); });

  using TerminalPtr = std::shared_ptr<TerminalNode>;
  // Unlike a rule node, a leaf can also be built from Python. Such a leaf has a control block of
  // its own instead of a tree's, and the lambdas that pass `n` as owner work the same for both.
  py::class_<TerminalNode, TerminalPtr>(m, "TerminalNode", "A token leaf of a rebuilt tree.")
      .def(py::init([](std::pair<std::string, std::string> data, std::optional<Token> symbol,
                       std::optional<std::vector<std::string>> leading,
                       std::optional<std::vector<std::string>> trailing) {
             // None for either comment list becomes an empty vector, so the node does not have to
             // tell "not given" from "no comments".
             return std::make_shared<TerminalNode>(std::move(data), symbol,
                                                   leading.value_or(std::vector<std::string>{}),
                                                   trailing.value_or(std::vector<std::string>{}));
           }),
           py::arg("native_node_data"), py::arg("symbol") = py::none(),
           py::arg("leading_comments") = py::none(), py::arg("trailing_comments") = py::none())
      .def_property_readonly("symbol", &TerminalNode::symbol)
      .def_property_readonly("text", &TerminalNode::text)
      .def_property_readonly("class_name", &TerminalNode::class_name)
      .def_property_readonly("parentCtx",
                             [](const TerminalPtr& n) { return wrap(n, n->parentCtx()); })
      .def_property_readonly("leading_comments", &TerminalNode::leading_comments)
      .def_property_readonly("trailing_comments", &TerminalNode::trailing_comments)
      .def_property_readonly("children", [](const TerminalNode&) { return py::list(); })
      .def("getText", &TerminalNode::getText)
      .def("getChildCount", &TerminalNode::getChildCount)
      .def(
          "getChild", [](const TerminalNode&, std::int64_t) { return py::none(); }, py::arg("i"))
      .def("__repr__", [](const TerminalNode& n) { return node_repr("TerminalNode", n); });

  using ErrorPtr = std::shared_ptr<ErrorNode>;
  // Offers neither a symbol nor comment lists, unlike TerminalNode. As there is no __getattr__
  // either, reading one of those names is an AttributeError.
  py::class_<ErrorNode, ErrorPtr>(m, "ErrorNode",
                                  "Represents an ANTLR ErrorNode produced during error recovery.")
      .def(py::init([](std::pair<std::string, std::string> data) {
             return std::make_shared<ErrorNode>(std::move(data));
           }),
           py::arg("native_node_data"))
      .def_property_readonly("text", &ErrorNode::text)
      .def_property_readonly("class_name", &ErrorNode::class_name)
      .def_property_readonly("parentCtx", [](const ErrorPtr& n) { return wrap(n, n->parentCtx()); })
      .def_property_readonly("children", [](const ErrorNode&) { return py::list(); })
      .def("getText", &ErrorNode::getText)
      .def("getChildCount", &ErrorNode::getChildCount)
      .def(
          "getChild", [](const ErrorNode&, std::int64_t) { return py::none(); }, py::arg("i"))
      .def("__repr__", [](const ErrorNode& n) { return node_repr("ErrorNode", n); });

  m.def(
      "build_tree",
      [](const py::object& native_nodes) {
        // These are copies, so moving them into the tree on the next line takes nothing from the
        // Python records.
        std::vector<np::ASTNode> records = records_of(native_nodes);
        std::shared_ptr<NativeTree> tree = lumora::parser::build_tree(std::move(records));
        // The root object takes over the ownership: the local pointer ends with this call, and the
        // tree then lives as long as some node or map of it is held. Without a root nothing holds
        // the tree and it is freed here.
        return wrap(tree, tree->root());
      },
      py::arg("native_nodes"),
      "The root of the tree rebuilt from a native_parser ParseResult (or its list of node "
      "records), or None "
      "when no record is a root.");
  m.def(
      "get_hash",
      [](const py::object& node) {
        // The cast selects the overload for rebuilt nodes; a bare nullptr would not say which
        // pointer type is meant.
        if (node.is_none())
          return lumora::parser::get_hash(static_cast<const NativeParseNode*>(nullptr));
        if (std::optional<std::string> hash = rebuilt_node_hash(node)) return *hash;
        // Stricter than get_hash_py, which hashes any other value too.
        throw py::type_error("get_hash takes a node of a rebuilt tree");
      },
      py::arg("node"));

  // --- parse errors, hidden tokens and comment tokens ---
  py::list directives;
  // Kept as a tuple in the order of the C++ table.
  for (std::string_view keyword : lumora::parser::comments::DIRECTIVE_KEYWORDS)
    directives.append(py::str(std::string(keyword)));
  m.attr("_DIRECTIVE_KEYWORDS") = py::tuple(directives);
  m.def("_parse_error_to_dict", &lumora::parser::parse_error_to_dict, py::arg("error"));
  m.def("_hidden_token_to_dict", &lumora::parser::hidden_token_to_dict, py::arg("token"));
  m.def("_parse_error_to_location", &lumora::parser::parse_error_to_location, py::arg("error"));
  m.def("_is_directive_comment", &lumora::parser::comments::_is_directive_comment,
        py::arg("comment_text"));
  m.def("_extract_comment_tokens", &lumora::parser::extract_comment_tokens,
        py::arg("hidden_tokens"));

  // --- the parse entry ---
  m.def(
      "parse_query",
      [](const std::string& query, bool debug_mode, bool user_wrote_bind_sql) {
        // Declared outside the inner block so that the result outlives it and can be converted
        // once the interpreter lock is held again.
        lumora::parser::ParseQueryOutput output;
        {
          // Lets other Python threads run during the parse. Nothing in this block may touch a
          // Python object; the query is already a C++ string. If the parse throws, leaving the
          // block takes the lock back before pybind11 turns the exception into a Python one.
          py::gil_scoped_release unlocked;
          output = lumora::parser::parse_query(query, debug_mode, user_wrote_bind_sql);
        }
        // Stays in force until the function returns, so it spans both to_python conversions.
        const lumora::py::CollectorPause pause;
        return py::make_tuple(lumora::py::to_python(output.actions), output.debug_logs,
                              lumora::py::to_python(output.comment_attachments));
      },
      py::arg("query"), py::arg("debug_mode") = false, py::arg("user_wrote_bind_sql") = false,
      "(actions, debug_logs, comment_attachments) of a request text; raises UserException "
      "\"SYNTAX-ERROR\" or "
      "\"PARSE-ERROR\".");
  m.def(
      "parse_actions",
      [](const std::string& query, const py::object& opts) {
        // Must come before the lock is released, since reading the options runs Python code.
        const lumora::parser::ParserOpts options = opts_of(opts);
        // The optional lets the result be built inside the unlocked block and still be used after
        // it, without needing a default constructor.
        std::optional<lumora::parser::ParseActionsResult> result;
        {
          py::gil_scoped_release unlocked;
          result.emplace(lumora::parser::parse_actions(query, options));
        }
        // Thrown with the lock held again, and before unwrap, which is reached only for a
        // successful result.
        if (!result->is_success()) throw result->failure();
        // A reference into the result above, valid until the function returns.
        const lumora::parser::AntlrActions& parsed = result->unwrap();
        const lumora::py::CollectorPause pause;
        py::dict out;
        out["actions"] = lumora::py::to_python(parsed.to_dict_list());
        // Both branches are widened to py::object because the conditional needs one common type.
        // Absent logs are None, while empty logs stay an empty text.
        out["debug_logs"] =
            parsed.debug_logs ? py::object(py::str(*parsed.debug_logs)) : py::object(py::none());
        out["comment_attachments"] = lumora::py::to_python(parsed.comment_attachments);
        return out;
      },
      py::arg("query"), py::arg("opts") = py::none(),
      "{\"actions\", \"debug_logs\", \"comment_attachments\"} of a request text; the user error of "
      "a failed parse "
      "is raised.");
  m.def("query_preview", &lumora::parser::query_preview, py::arg("cleaned"));
  m.def("native_parser_compiled",
        [] { return std::string(lumora::parser::native_parser_compiled()); });
}

LUMORA_PY_MODULE("components.parser.context_utils", m) {
  m.attr("CONTEXT_HASH_PREFIX") = std::string(lumora::parser::kContextHashPrefix);
  m.def("context_hash", &lumora::parser::context_hash, py::arg("key"));
  // A node of a rebuilt tree hashes by its position, as a runtime context over the same
  // tokens does; any other value by its text.
  m.def(
      "get_hash_py",
      [](const py::object& ctx) {
        // None is no node, so it takes the second road and is hashed as a value, whereas get_hash
        // treats it as a null node.
        if (std::optional<std::string> hash = rebuilt_node_hash(ctx)) return *hash;
        return lumora::parser::get_hash(lumora::py::from_python(ctx));
      },
      py::arg("ctx"));
  m.def("raise_if_feature_used_still_id_py", &lumora::parser::raise_if_feature_used_still_id,
        py::arg("value"));
  // The context hashes of the runtime's own tree of a text, in pre-order, as
  // (class name, hash) pairs: the other road's hashes, to set beside a rebuilt tree's.
  m.def(
      "_runtime_context_hashes",
      [](const std::string& text, const std::string& rule) {
        std::vector<std::pair<std::string, std::string>> out;
        np::ASTBuilder builder;
        // The builder and the parsed tree both stay in scope for the whole walk, because the stack
        // below holds plain pointers into the tree.
        np::ASTBuilder::ParsedTree parsed = builder.parseKeepingTree(text, rule);
        // A text with errors is refused even if a tree was made for it. The ValueError carries the
        // first error's message, or "no tree" when there is no error but no root either.
        if (!parsed.result.errors.empty() || parsed.root == nullptr) {
          throw py::value_error("the text does not parse: " +
                                (parsed.result.errors.empty()
                                     ? std::string("no tree")
                                     : parsed.result.errors.front().message));
        }
        // An explicit stack replaces recursion, so a deeply nested text does not use up the call
        // stack.
        std::vector<antlr4::tree::ParseTree*> pending{parsed.root};
        while (!pending.empty()) {
          antlr4::tree::ParseTree* node = pending.back();
          pending.pop_back();
          out.emplace_back(std::string(lumora::parser::get_class_name(node)),
                           lumora::parser::get_hash(node));
          // Pushed last to first so that the first child is popped next. For A with the children B
          // and C the stack gets C, then B; the walk gives A, B, everything under B, then C.
          for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.push_back(*it);
        }
        return out;
      },
      py::arg("text"), py::arg("rule") = "singleStatement");
}

LUMORA_PY_ENUM_HOMES("components.parser.antlr.CustomOmrelListener", lumora::parser::ParserLang);

LUMORA_PY_MODULE("components.parser.antlr.CustomOmrelListener", m) {
  using namespace lumora::parser;
  m.attr("_COUNT_DISTINCT_ASTERISK_MESSAGE") = std::string(COUNT_DISTINCT_ASTERISK_MESSAGE);
  m.attr("_PARAMETERLESS_RESERVED_FEATURE_NAMES") = frozen(PARAMETERLESS_RESERVED_FEATURE_NAMES);
  m.attr("_WINDOW_AGGREGATE_SQL_NAMES") = frozen(WINDOW_AGGREGATE_SQL_NAMES);
  m.attr("_HUGEINT_NOT_SUPPORTED_MESSAGE") = std::string(HUGEINT_NOT_SUPPORTED_MESSAGE);
  m.attr("_INT128_NOT_SUPPORTED_MESSAGE") = std::string(INT128_NOT_SUPPORTED_MESSAGE);
  m.attr("_FROM_TABLE_SELECT_HINT_MESSAGE") = std::string(FROM_TABLE_SELECT_HINT_MESSAGE);
  // The listener class's own tables; the class stays in C++.
  m.attr("_DEPRECATED_EXTERNAL_FUNCTIONS") = frozen(DEPRECATED_EXTERNAL_FUNCTIONS);
  m.attr("_MODIFIER_PREFIX_TERMINALS") = frozen(MODIFIER_PREFIX_TERMINALS);
  py::dict labels;
  // Each class label maps to a frozenset, with empty label entries dropped by frozen(). Should a
  // label occur twice, the later entry replaces the earlier one.
  for (const ModifierLabels& entry : MODIFIER_LABELS_BY_CLASS)
    labels[py::str(std::string(entry.class_label))] = frozen(entry.labels);
  m.attr("_MODIFIER_LABELS_BY_CLASS") = labels;

  lumora::py::make_python_enum<ParserLang>(m, py::module_::import("enum").attr("Enum"));

  m.def("get_canonical_type", &get_canonical_type, py::arg("type_str"));
  // The py::list parameter is a new reference to the caller's own list, so the pop is seen there:
  // [1, 2] gives 2 and leaves [1]. An empty list gives None where Python's pop would raise
  // IndexError.
  m.def(
      "safe_pop",
      [](py::list stack) { return stack.empty() ? py::object(py::none()) : stack.attr("pop")(); },
      py::arg("stack"));
  m.def("make_location", &make_location, py::arg("line"), py::arg("column"));
}
