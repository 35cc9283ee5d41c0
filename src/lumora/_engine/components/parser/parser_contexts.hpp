#pragma once
// The access back ends through which node identity, text and rule name are read, one per
// kind of parse tree: PythonContexts for the ANTLR runtime's own trees (the runtime parse
// road, runtime_road.hpp) and NativeContexts for the trees rebuilt from the native parser's node
// records. Both form node ids from the same position keys (utils_native.hpp), so a node
// gets the same id whichever tree it is read from. A back end holds no state; it refuses a
// node of the other tree kind with a TypeError.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pycompat/value.hpp"

namespace antlr4::tree {
class ParseTree;
}

namespace lumora::parser {

class NativeParseNode;

// A node of either kind of tree (null for none) or a plain value standing for one.
using ContextArg =
    std::variant<pycompat::Value, const antlr4::tree::ParseTree*, const NativeParseNode*>;

class ParserContexts {
 public:
  virtual ~ParserContexts() = default;
  // The rule name of a node, or none.
  virtual std::optional<std::string> get_class_name(const ContextArg& ctx) const = 0;
  // The node id.
  virtual std::string get_hash(const ContextArg& ctx) const = 0;
  // The node's text, or none.
  virtual std::optional<std::string> get_text(const ContextArg& ctx,
                                              bool escaped = false) const = 0;
  // The value when it is not a node id; fails otherwise.
  virtual std::string raise_if_feature_used_still_id(std::string_view value) const = 0;
};

class PythonContexts final : public ParserContexts {
 public:
  std::optional<std::string> get_class_name(const ContextArg& ctx) const override;
  std::string get_hash(const ContextArg& ctx) const override;
  std::optional<std::string> get_text(const ContextArg& ctx, bool escaped = false) const override;
  std::string raise_if_feature_used_still_id(std::string_view value) const override;
};

class NativeContexts final : public ParserContexts {
 public:
  std::optional<std::string> get_class_name(const ContextArg& ctx) const override;
  std::string get_hash(const ContextArg& ctx) const override;
  std::optional<std::string> get_text(const ContextArg& ctx, bool escaped = false) const override;
  std::string raise_if_feature_used_still_id(std::string_view value) const override;
};

}  // namespace lumora::parser
