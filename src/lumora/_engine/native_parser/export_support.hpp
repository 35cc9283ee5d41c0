#pragma once
// The building blocks of the generated attribute and method dispatchers. The generated
// code names each (class, member) and (class, accessor) pair; the kind of each pair, and
// so what it records, follows here from the declared C++ type, so a table entry whose
// kind the exporter does not handle fails to compile.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/parser_binding.hpp"

// Generated accessors are named after token types, EOF among them.
#ifdef EOF
#undef EOF
#endif

namespace lumora::native_parser::exporting {

template <class T>
inline constexpr bool is_context_pointer_v =
    std::is_pointer_v<T> && std::is_base_of_v<antlr4::ParserRuleContext, std::remove_pointer_t<T>>;

template <class T>
struct is_context_list : std::false_type {};
template <class T>
struct is_context_list<std::vector<T>> : std::bool_constant<is_context_pointer_v<T>> {};

template <class>
inline constexpr bool unsupported_v = false;

// The kind of a labelled member of declared type M.
template <class M>
constexpr MemberKind memberKind() {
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
constexpr AccessorKind accessorKind() {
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

// The child reference list: a compact JSON array of node hashes.
template <class Nodes>
std::string referenceList(ASTBuilder& builder, const Nodes& nodes) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto* node : nodes) array.push_back(builder.getNodeHash(node));
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// Records one labelled member under `name`; an unset member writes nothing.
template <class M>
void recordMember(ASTBuilder& builder, antlr4::ParserRuleContext& context, std::string_view name,
                  const M& member, ASTNode& node) {
  constexpr MemberKind kind = memberKind<M>();
  std::string key(name);
  if constexpr (kind == MemberKind::Context) {
    if (member == nullptr) return;
    node.attribute_is_vector[key] = false;
    node.attribute_is_terminal[key] = false;
    const antlr4::tree::ParseTree* one[] = {member};
    node.attribute_values[key] = referenceList(builder, one);
  } else if constexpr (kind == MemberKind::ContextList) {
    if (member.empty()) return;
    node.attribute_is_vector[key] = true;
    node.attribute_is_terminal[key] = false;
    node.attribute_values[key] = referenceList(builder, member);
  } else {
    if (member == nullptr) return;
    node.attribute_is_terminal[key] = true;
    node.attribute_is_vector[key] = false;
    // A token is named by the direct child terminal that holds that very token.
    std::vector<const antlr4::tree::ParseTree*> holder;
    for (antlr4::tree::ParseTree* child : context.children) {
      auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(child);
      if (terminal != nullptr && terminal->getSymbol() == member) {
        holder.push_back(terminal);
        break;
      }
    }
    node.attribute_values[key] = referenceList(builder, holder);
  }
}

// Records one child accessor under `name`: its two flags first, then, when it yields a
// node or a non-empty list, the references. `call` invokes the accessor.
template <class Call>
void recordAccessor(ASTBuilder& builder, std::string_view name, Call&& call, ASTNode& node) {
  using R = decltype(call());
  constexpr AccessorKind kind = accessorKind<R>();
  std::string key(name);
  node.method_is_vector[key] = kind == AccessorKind::RuleList;
  node.method_is_terminal[key] = kind == AccessorKind::Token;
  R result = call();
  if constexpr (kind == AccessorKind::RuleList) {
    if (result.empty()) return;
    node.method_values[key] = referenceList(builder, result);
  } else {
    if (result == nullptr) return;
    const antlr4::tree::ParseTree* one[] = {result};
    node.method_values[key] = referenceList(builder, one);
  }
}

}  // namespace lumora::native_parser::exporting
