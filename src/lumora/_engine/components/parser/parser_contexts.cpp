/*
 * Answers the rule name, id and text of a node by checking which alternative the ContextArg
 * variant holds, then calling the free functions for that kind of tree. Both back ends accept
 * plain values, while a node pointer of the other kind ends in wrong_tree. The helpers
 * runtime_node and native_arg make that check, so the members deal only with plain values and
 * null.
 */
#include "lumora/_engine/components/parser/parser_contexts.hpp"

#include "lumora/_engine/components/parser/context_utils.hpp"
#include "lumora/_engine/components/parser/utils_native.hpp"
#include "pycompat/errors.hpp"

namespace lumora::parser {

using antlr4::tree::ParseTree;
using pycompat::Value;

namespace {

[[noreturn]] void wrong_tree(std::string_view back_end, std::string_view reads) {
  throw pycompat::TypeError(std::string(back_end) + " reads " + std::string(reads));
}

// Callers handle a plain Value first; one that got here would be refused like a rebuilt node. The
// pointer returned may be null, which is why get_class_name and get_hash test it.
const ParseTree* runtime_node(const ContextArg& ctx) {
  if (const auto* node = std::get_if<const ParseTree*>(&ctx)) return *node;
  wrong_tree("PythonContexts", "the ANTLR runtime's parse trees, not rebuilt tree nodes");
}

// The alternative held decides, not the pointer's value: a null runtime pointer is refused too.
NativeContextArg native_arg(const ContextArg& ctx) {
  if (const auto* value = std::get_if<Value>(&ctx)) return *value;
  if (const auto* node = std::get_if<const NativeParseNode*>(&ctx)) return *node;
  wrong_tree("NativeContexts", "rebuilt tree nodes, not the ANTLR runtime's parse trees");
}

}  // namespace

// --- the runtime's trees ---------------------------------------------------------------------

std::optional<std::string> PythonContexts::get_class_name(const ContextArg& ctx) const {
  // None stands for no node and gives no name; another plain value has no rule, so it gets a fixed
  // name.
  if (const auto* value = std::get_if<Value>(&ctx)) {
    if (value->is_none()) return std::nullopt;
    return "UnknownClassName";
  }
  const ParseTree* node = runtime_node(ctx);
  if (node == nullptr) return std::nullopt;
  return std::string(parser::get_class_name(node));
}

std::string PythonContexts::get_hash(const ContextArg& ctx) const {
  if (const auto* value = std::get_if<Value>(&ctx)) return node_id_of_key(plain_value_key(*value));
  const ParseTree* node = runtime_node(ctx);
  // A null node is hashed under the key "NONE", the same key get_hash in parser_native.cpp uses
  // for null.
  if (node == nullptr) return node_id_of_key("NONE");
  return node_id_of_key(hash_key(node));
}

std::optional<std::string> PythonContexts::get_text(const ContextArg& ctx, bool escaped) const {
  if (const auto* value = std::get_if<Value>(&ctx)) return get_text_native(*value, escaped);
  return parser::get_text(runtime_node(ctx), escaped);
}

std::string PythonContexts::raise_if_feature_used_still_id(std::string_view value) const {
  return parser::raise_if_feature_used_still_id(Value(value));
}

// --- rebuilt trees ---------------------------------------------------------------------------

std::optional<std::string> NativeContexts::get_class_name(const ContextArg& ctx) const {
  return get_class_name_native(native_arg(ctx));
}

std::string NativeContexts::get_hash(const ContextArg& ctx) const {
  return get_hash_native(native_arg(ctx));
}

std::optional<std::string> NativeContexts::get_text(const ContextArg& ctx, bool escaped) const {
  return get_text_native(native_arg(ctx), escaped);
}

std::string NativeContexts::raise_if_feature_used_still_id(std::string_view value) const {
  return raise_if_feature_used_still_id_native(Value(value));
}

}  // namespace lumora::parser
