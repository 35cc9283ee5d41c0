#pragma once

// The tree of a parsed template: expressions (Expr) and statements (Stmt). A template
// is parsed once into this tree; rendering walks it.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace jinja {
struct FilterDef;
struct TestDef;
}  // namespace jinja

namespace jinja::detail {

enum class ExprKind : std::uint8_t {
  Const,
  Name,
  Tuple,
  List,
  Dict,
  Getattr,
  Getitem,
  Slice,
  Call,
  Filter,
  Test,
  CondExpr,
  And,
  Or,
  Not,
  Neg,
  Pos,
  Binary,
  Compare,
  Concat,
};

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : std::uint8_t { Eq, Ne, Lt, LtEq, Gt, GtEq, In, NotIn };

struct Expr {
  Expr(ExprKind k, int l) : kind(k), line(l) {}
  virtual ~Expr() = default;
  ExprKind kind;
  int line;
};
using ExprPtr = std::unique_ptr<Expr>;

struct ConstExpr : Expr {
  ConstExpr(int l, pycompat::Value v) : Expr(ExprKind::Const, l), value(std::move(v)) {}
  pycompat::Value value;
};

struct NameExpr : Expr {
  NameExpr(int l, std::string n)
      : Expr(ExprKind::Name, l), name(std::move(n)), hash(pycompat::detail::text_hash(name)) {}
  std::string name;
  // The hash of the name as a dict key, made once for every lookup of the name.
  std::int64_t hash;
  // False when no statement of the template binds the name (see parse): no scope of a
  // render can hold it, and a lookup goes straight to the render's values.
  bool may_be_local = true;
  // For such a name that a render may read many times (in a loop), its number among the
  // template's names of that kind, where a render keeps what the name was found to be;
  // kNoSlot for any other.
  static constexpr std::uint32_t kNoSlot = UINT32_MAX;
  std::uint32_t slot = kNoSlot;
  // The name's number among the template's names (TemplateTree::names), by which a render
  // given its values by the positions of a NameQuery finds the name's position at once;
  // kNoSlot when the parse did not number it.
  std::uint32_t name_index = kNoSlot;
};

// Tuple, List and Concat (`a ~ b ~ c`).
struct SeqExpr : Expr {
  SeqExpr(ExprKind k, int l) : Expr(k, l) {}
  std::vector<ExprPtr> items;
};

struct DictExpr : Expr {
  explicit DictExpr(int l) : Expr(ExprKind::Dict, l) {}
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
};

struct GetattrExpr : Expr {
  GetattrExpr(int l, ExprPtr o, std::string a)
      : Expr(ExprKind::Getattr, l), object(std::move(o)), attr(std::move(a)), attr_value(attr) {}
  ExprPtr object;
  std::string attr;
  pycompat::Value attr_value;  // the attribute name as a text value, made once
};

struct GetitemExpr : Expr {
  GetitemExpr(int l, ExprPtr o, ExprPtr k)
      : Expr(ExprKind::Getitem, l), object(std::move(o)), key(std::move(k)) {}
  ExprPtr object;
  ExprPtr key;
};

// `start:stop:step` inside a subscript; absent parts are null.
struct SliceExpr : Expr {
  explicit SliceExpr(int l) : Expr(ExprKind::Slice, l) {}
  ExprPtr start, stop, step;
};

struct CallArgs {
  std::vector<ExprPtr> args;
  std::vector<std::pair<std::string, ExprPtr>> kwargs;
  ExprPtr dyn_args;    // *args
  ExprPtr dyn_kwargs;  // **kwargs
};

struct CallExpr : Expr {
  CallExpr(int l, ExprPtr c) : Expr(ExprKind::Call, l), callee(std::move(c)) {}
  ExprPtr callee;
  CallArgs args;
};

// `operand | name(args)`. The operand is null for the filter section of a
// `{% filter %}` or `{% set x | f %}` block, whose input is the block's text.
// `def` is null when the filter is unknown (allowed inside conditional code, where the
// error is raised only if the filter is reached).
struct FilterExpr : Expr {
  FilterExpr(int l, ExprPtr o, std::string n)
      : Expr(ExprKind::Filter, l), operand(std::move(o)), name(std::move(n)) {}
  ExprPtr operand;
  std::string name;
  const FilterDef* def = nullptr;
  CallArgs args;
};

struct TestExpr : Expr {
  TestExpr(int l, ExprPtr o, std::string n)
      : Expr(ExprKind::Test, l), operand(std::move(o)), name(std::move(n)) {}
  ExprPtr operand;
  std::string name;
  const TestDef* def = nullptr;
  CallArgs args;
};

// `then if test else otherwise`; `otherwise` is null when there is no else part.
struct CondExpr : Expr {
  explicit CondExpr(int l) : Expr(ExprKind::CondExpr, l) {}
  ExprPtr test, then, otherwise;
};

// Not, Neg, Pos.
struct UnaryExpr : Expr {
  UnaryExpr(ExprKind k, int l, ExprPtr o) : Expr(k, l), operand(std::move(o)) {}
  ExprPtr operand;
};

// Binary arithmetic, And, Or.
struct BinaryExpr : Expr {
  BinaryExpr(ExprKind k, int l, BinOp o, ExprPtr a, ExprPtr b)
      : Expr(k, l), op(o), left(std::move(a)), right(std::move(b)) {}
  BinOp op;
  ExprPtr left, right;
};

struct CompareExpr : Expr {
  CompareExpr(int l, ExprPtr f) : Expr(ExprKind::Compare, l), first(std::move(f)) {}
  ExprPtr first;
  std::vector<std::pair<CmpOp, ExprPtr>> ops;
};

// An assignment target: a name, a tuple of targets, or `namespace.attribute`.
struct Target {
  enum class Kind : std::uint8_t { Name, Tuple, NamespaceAttr } kind = Kind::Name;
  int line = 0;
  std::string name;
  std::string attr;
  std::vector<Target> items;
};

enum class StmtKind : std::uint8_t {
  Text,
  Print,
  If,
  For,
  Set,
  SetBlock,
  Macro,
  CallBlock,
  FilterBlock,
  With,
  Scope,
  Load,
};

struct Stmt {
  Stmt(StmtKind k, int l) : kind(k), line(l) {}
  virtual ~Stmt() = default;
  StmtKind kind;
  int line;
};
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct TextStmt : Stmt {
  TextStmt(int l, std::string t) : Stmt(StmtKind::Text, l), text(std::move(t)) {}
  std::string text;
};

struct PrintStmt : Stmt {
  PrintStmt(int l, ExprPtr e) : Stmt(StmtKind::Print, l), expr(std::move(e)) {}
  ExprPtr expr;
};

struct IfStmt : Stmt {
  explicit IfStmt(int l) : Stmt(StmtKind::If, l) {}
  std::vector<std::pair<ExprPtr, Body>> branches;  // if, then each elif
  Body otherwise;
};

struct ForStmt : Stmt {
  explicit ForStmt(int l) : Stmt(StmtKind::For, l) {}
  Target target;
  ExprPtr iter;
  ExprPtr filter;  // `for x in xs if cond`
  bool recursive = false;
  Body body;
  Body otherwise;
};

struct SetStmt : Stmt {
  explicit SetStmt(int l) : Stmt(StmtKind::Set, l) {}
  Target target;
  ExprPtr value;
};

struct SetBlockStmt : Stmt {
  explicit SetBlockStmt(int l) : Stmt(StmtKind::SetBlock, l) {}
  Target target;
  ExprPtr filter;  // a FilterExpr chain whose innermost operand is null, or null
  Body body;
};

// A macro definition; also the anonymous `caller` of a call block.
struct MacroDef {
  std::string name;
  std::vector<std::string> params;
  std::vector<ExprPtr> defaults;  // for the last defaults.size() parameters
  Body body;
  bool uses_caller = false;
  bool uses_varargs = false;
  bool uses_kwargs = false;
};

struct MacroStmt : Stmt {
  explicit MacroStmt(int l) : Stmt(StmtKind::Macro, l), def(std::make_shared<MacroDef>()) {}
  std::shared_ptr<MacroDef> def;
};

struct CallBlockStmt : Stmt {
  explicit CallBlockStmt(int l)
      : Stmt(StmtKind::CallBlock, l), caller(std::make_shared<MacroDef>()) {}
  ExprPtr call;  // a CallExpr
  std::shared_ptr<MacroDef> caller;
};

struct FilterBlockStmt : Stmt {
  explicit FilterBlockStmt(int l) : Stmt(StmtKind::FilterBlock, l) {}
  ExprPtr filter;
  Body body;
};

struct WithStmt : Stmt {
  explicit WithStmt(int l) : Stmt(StmtKind::With, l) {}
  std::vector<std::pair<Target, ExprPtr>> assigns;
  Body body;
};

// A `{% block %}` rendered in place, in a scope of its own: it sees the template's
// top-level names, and the enclosing scopes too when it is `scoped`.
struct ScopeStmt : Stmt {
  explicit ScopeStmt(int l) : Stmt(StmtKind::Scope, l) {}
  Body body;
  bool scoped = false;
};

// include / import / from-import / extends: templates exist only as sources, so
// loading one by name fails when the statement runs.
struct LoadStmt : Stmt {
  explicit LoadStmt(int l) : Stmt(StmtKind::Load, l) {}
  ExprPtr name;
  bool ignore_missing = false;
};

}  // namespace jinja::detail
