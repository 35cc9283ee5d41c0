#pragma once
// The building blocks of the generated attribute and method dispatchers. The generated
// code names each (class, member) and (class, accessor) pair; the kind of each pair, and
// so what it records, follows here from the declared C++ type, so a table entry whose
// kind the exporter does not handle fails to compile.

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/parser_binding.hpp"
#include "pycompat/utf8.hpp"

// Generated accessors are named after token types, EOF among them.
#ifdef EOF
#undef EOF
#endif

namespace lumora::native_parser {

// Appends the node hash of the node numbered `number` in pre-order: "0x" and the number in
// lower-case hexadecimal, written backwards into one buffer and appended at once.
inline void append_number_hash(std::string& out, uint32_t number) {
  char text[10];
  char* first = text + sizeof text;
  do {
    *--first = "0123456789abcdef"[number & 0xF];
    number >>= 4;
  } while (number != 0);
  *--first = 'x';
  *--first = '0';
  out.append(first, text + sizeof text);
}

// The span that a node record gives a terminal of `token` whose text is `text`: its end is
// the column after the text.
inline SourceSpan terminal_span(const antlr4::Token& token, std::string_view text) {
  SourceSpan span;
  span.start_line = static_cast<int32_t>(token.getLine());
  span.stop_line = span.start_line;
  span.start_column = static_cast<int32_t>(token.getCharPositionInLine());
  span.stop_column = span.start_column + static_cast<int32_t>(pycompat::utf8::count(text));
  span.start_index = static_cast<int32_t>(token.getStartIndex());
  span.stop_index = static_cast<int32_t>(token.getStopIndex());
  return span;
}

// The span that a node record gives a context: from its first token's start to its last
// token's start (line and column) and stop (index).
inline SourceSpan context_span(const antlr4::ParserRuleContext& context) {
  SourceSpan span;
  if (context.start != nullptr) {
    span.start_line = static_cast<int32_t>(context.start->getLine());
    span.start_column = static_cast<int32_t>(context.start->getCharPositionInLine());
    span.start_index = static_cast<int32_t>(context.start->getStartIndex());
  }
  if (context.stop != nullptr) {
    span.stop_line = static_cast<int32_t>(context.stop->getLine());
    span.stop_column = static_cast<int32_t>(context.stop->getCharPositionInLine());
    span.stop_index = static_cast<int32_t>(context.stop->getStopIndex());
  }
  return span;
}

}  // namespace lumora::native_parser

namespace lumora::native_parser::exporting {

template <class T>
inline constexpr bool is_context_pointer_v =
    std::is_pointer_v<T>&& std::is_base_of_v<antlr4::ParserRuleContext, std::remove_pointer_t<T>>;

template <class T>
struct is_context_list : std::false_type {};
template <class T>
struct is_context_list<std::vector<T>> : std::bool_constant<is_context_pointer_v<T>> {};

template <class>
inline constexpr bool unsupported_v = false;

// The kind of a labelled member of declared type M.
template <class M>
constexpr MemberKind member_kind() {
  if constexpr (std::is_same_v<M, antlr4::Token*>) {
    return MemberKind::Token;
  } else if constexpr (is_context_pointer_v<M>) {
    return MemberKind::Context;
  } else if constexpr (is_context_list<M>::value) {
    return MemberKind::ContextList;
  } else {
    static_assert(unsupported_v<M>, "labelled member of a kind that is not exported");
  }
}

// The kind of a child accessor with result type R.
template <class R>
constexpr AccessorKind accessor_kind() {
  if constexpr (std::is_same_v<R, antlr4::tree::TerminalNode*>) {
    return AccessorKind::Token;
  } else if constexpr (is_context_pointer_v<R>) {
    return AccessorKind::Rule;
  } else if constexpr (is_context_list<R>::value) {
    return AccessorKind::RuleList;
  } else {
    static_assert(unsupported_v<R>, "child accessor of a kind that is not exported");
  }
}

// The child reference list: a compact JSON array of node hashes (which need no escapes).
template <class Nodes>
std::string reference_list(ASTBuilder& builder, const Nodes& nodes) {
  std::string list = "[";
  for (const auto* node : nodes) {
    if (list.size() > 1) list += ',';
    list += '"';
    builder.appendNodeHash(list, node);
    list += '"';
  }
  list += ']';
  return list;
}

// Files `value` under `name` in a table that has no such entry yet, making the key in place.
template <class Table, class Value>
void emplace_entry(Table& table, std::string_view name, Value&& value) {
  table.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                std::forward_as_tuple(std::forward<Value>(value)));
}

// The node as a terminal, or null: the runtime's own node classes by their exact type, any
// other by a cast.
inline antlr4::tree::TerminalNode* as_terminal(antlr4::tree::ParseTree* node) {
  const std::type_info& type = typeid(*node);
  if (type == typeid(antlr4::tree::TerminalNodeImpl) ||
      type == typeid(antlr4::tree::ErrorNodeImpl)) {
    return static_cast<antlr4::tree::TerminalNode*>(node);
  }
  if (dynamic_cast<antlr4::ParserRuleContext*>(node) != nullptr) return nullptr;
  return dynamic_cast<antlr4::tree::TerminalNode*>(node);
}

// Records one labelled member under `name`; an unset member writes nothing.
template <class M>
void record_member(ASTBuilder& builder, antlr4::ParserRuleContext& context, std::string_view name,
                   const M& member, ASTNode& node) {
  constexpr MemberKind kind = member_kind<M>();
  // Each name is written once per record, so the entries are new.
  auto record = [&](bool is_vector, bool is_terminal, std::string references) {
    emplace_entry(node.attribute_is_vector, name, is_vector);
    emplace_entry(node.attribute_is_terminal, name, is_terminal);
    emplace_entry(node.attribute_values, name, std::move(references));
  };
  if constexpr (kind == MemberKind::Context) {
    if (member == nullptr) return;
    const antlr4::tree::ParseTree* one[] = {member};
    record(false, false, reference_list(builder, one));
  } else if constexpr (kind == MemberKind::ContextList) {
    if (member.empty()) return;
    record(true, false, reference_list(builder, member));
  } else {
    if (member == nullptr) return;
    // A token is named by the direct child terminal that holds that very token.
    std::vector<const antlr4::tree::ParseTree*> holder;
    for (antlr4::tree::ParseTree* child : context.children) {
      antlr4::tree::TerminalNode* terminal = child != nullptr ? as_terminal(child) : nullptr;
      if (terminal != nullptr && terminal->getSymbol() == member) {
        holder.push_back(terminal);
        break;
      }
    }
    record(false, true, reference_list(builder, holder));
  }
}

// Records one child accessor under `name`: its two flags first, then, when it yields a
// node or a non-empty list, the references. `call` invokes the accessor.
template <class Call>
void record_accessor(ASTBuilder& builder, std::string_view name, Call&& call, ASTNode& node) {
  using R = decltype(call());
  constexpr AccessorKind kind = accessor_kind<R>();
  // Each name is written once per record, so the entries are new.
  emplace_entry(node.method_is_vector, name, kind == AccessorKind::RuleList);
  emplace_entry(node.method_is_terminal, name, kind == AccessorKind::Token);
  R result = call();
  if constexpr (kind == AccessorKind::RuleList) {
    if (result.empty()) return;
    emplace_entry(node.method_values, name, reference_list(builder, result));
  } else {
    if (result == nullptr) return;
    const antlr4::tree::ParseTree* one[] = {result};
    emplace_entry(node.method_values, name, reference_list(builder, one));
  }
}

}  // namespace lumora::native_parser::exporting
