#pragma once

// The engine's own runtime objects, seen by templates as values: undefined values,
// the loop variable, macros, namespaces and the small helper globals.

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jinja/ast.hpp"
#include "jinja/call_values.hpp"
#include "jinja/environment.hpp"
#include "pycompat/value.hpp"

namespace jinja::detail {

using pycompat::Args;
using pycompat::KwArgs;

// The text the template language uses for the type of a value in messages:
// "None", "dict object", "jinja2.runtime.LoopContext object", "Field object".
std::string object_type_repr(const Value& v);

// An undefined value: prints as empty text, iterates as empty, is false and has
// length 0; any other use raises UndefinedError with a message saying how it arose.
class Undefined final : public pycompat::Object {
 public:
  // A missing name.
  static Value name(std::string_view name);
  // A missing attribute or item `key` of `owner`.
  static Value member(const Value& owner, const Value& key);
  // With an explicit message.
  static Value hint(std::string message);

  std::string_view type_name() const override { return "Undefined"; }
  std::optional<Value> get_attr(std::string_view) const override { fail(); }
  Value call_method(std::string_view, Args, KwArgs) override { fail(); }
  Value call(Args, KwArgs) override { fail(); }
  std::optional<Value> get_item(const Value&) const override { fail(); }
  std::optional<std::size_t> length() const override { return 0; }
  std::optional<Value> iterate() const override { return Value::list(); }
  bool truthy() const override { return false; }
  std::string repr() const override { return "Undefined"; }
  std::string str() const override { return {}; }
  bool equals(const Object& other) const override {
    return dynamic_cast<const Undefined*>(&other) != nullptr;
  }
  std::int64_t hash() const override { return 0x5eed; }

  std::string message() const;
  [[noreturn]] void fail() const;

 private:
  Undefined() = default;
  std::string hint_;
  bool has_owner_ = false;
  Value owner_;
  Value key_;
};

// Undefined is final: its exact type is compared, which costs a fraction of a cast search
// through the object's class hierarchy on every value a template reads.
inline const Undefined* as_undefined(const Value& v) {
  if (!v.is_object()) return nullptr;
  const pycompat::Object& o = v.as_object();
  return typeid(o) == typeid(Undefined) ? static_cast<const Undefined*>(&o) : nullptr;
}
inline bool is_undefined(const Value& v) { return as_undefined(v) != nullptr; }
// Raises the UndefinedError of `v` when it is undefined.
inline void require_defined(const Value& v) {
  if (const Undefined* u = as_undefined(v)) u->fail();
}

// A variable scope. Names point into the template tree (or are static texts), which
// outlives every frame.
struct Frame {
  const Frame* parent = nullptr;
  std::vector<std::pair<std::string_view, Value>> vars;

  const Value* find_local(std::string_view name) const {
    for (auto it = vars.rbegin(); it != vars.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }
  const Value* find(std::string_view name) const {
    for (const Frame* f = this; f; f = f->parent)
      if (const Value* v = f->find_local(name)) return v;
    return nullptr;
  }
  void set(std::string_view name, Value value) {
    for (auto& kv : vars)
      if (kv.first == name) {
        kv.second = std::move(value);
        return;
      }
    // A frame holds a few names (a loop's target and `loop`, a template's sets and macros):
    // room for them at once spares the copies of a list grown one by one.
    if (vars.capacity() == 0) vars.reserve(4);
    vars.emplace_back(name, std::move(value));
  }
};

struct TemplateTree {
  std::string source;
  Body body;
  std::vector<std::string> names;  // every name token of the source, sorted
  // The same names by hash, for may_read: a caller asks it for several names at each render.
  std::unordered_set<std::string_view> name_set;  // into names
  std::uint32_t slot_count = 0;                   // of the names read in loops (NameExpr::slot)
  // Whether a statement of the tree defines a macro (a macro or a call block), the only
  // thing of a render that holds its scope past the render (weakly).
  bool makes_macros = true;
  // The answers of Template::may_read_of: those of the first queries by number are read
  // without a lock (a function template is asked at each of its renders), the bits stored
  // before the flag that tells they are there; later queries by number and bits.
  static constexpr std::size_t kFastQueries = 16;
  mutable std::array<std::atomic<std::uint64_t>, kFastQueries> fast_answer_bits{};
  mutable std::array<std::atomic<bool>, kFastQueries> fast_answer_known{};
  mutable std::mutex query_mutex;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> query_answers;
  // The position in a query of each of `names` (-1: none), worked out at the first render
  // with that query's values and kept with the tree: by query number, under the lock, and
  // for the first queries by number also read without it.
  using Positions = std::vector<std::int8_t>;
  mutable std::array<std::atomic<const Positions*>, kFastQueries> fast_positions{};
  mutable std::vector<std::pair<std::uint64_t, std::unique_ptr<const Positions>>> query_positions;
  const Positions& positions_of(const NameQuery& query) const;
  // The global of each of `names` in one snapshot of the environment's globals (null where
  // it has none), made at the first render over that snapshot that reads a global and kept
  // with the tree, as the snapshot is kept with the environment: a render finds a global by
  // its name's number, not by hashing into the globals' dict. Globals are added while the host
  // starts, so a tree meets few snapshots; the last one met is read without the lock.
  struct GlobalSlots {
    const GlobalTable* table = nullptr;
    std::vector<const Value*> by_name;
  };
  mutable std::atomic<const GlobalSlots*> last_global_slots{nullptr};
  mutable std::vector<std::unique_ptr<const GlobalSlots>> global_slots;  // under query_mutex
  const GlobalSlots& global_slots_of(const GlobalTable& table) const;
};

// What outlives one statement of a render: the root scope, the named values and the
// globals snapshot. Macros keep a weak reference to it.
struct RenderScope {
  const Environment* env = nullptr;
  std::shared_ptr<const TemplateTree> tree;
  Value vars;  // dict
  Value base;  // dict or None: the names that `vars` does not hold
  // A render given its values by the positions of a query (Template::render) reads them
  // here instead of `vars` and `base` (`query` is null for a render with dicts):
  // `positions` holds each name's position by NameExpr::name_index, and each span the values
  // of the set bits of its mask, packed (Template::render).
  const NameQuery* query = nullptr;
  const std::int8_t* positions = nullptr;
  std::span<const Value> by_position;
  std::uint64_t given = 0;
  std::span<const Value> base_by_position;
  std::uint64_t base_given = 0;
  const GlobalTable* globals = nullptr;  // the environment's, which outlives the render
  // The tree's globals in `globals`, found at the render's first read of a global.
  const TemplateTree::GlobalSlots* global_slots = nullptr;
  Frame root;
  // What the names with a slot (NameExpr::slot) were found to be in vars, base or the
  // globals, made at the first such read: those do not change while the render runs (the
  // reference engine reads a copy of the values made when the render starts).
  std::vector<std::optional<Value>> found;
};

class Macro final : public pycompat::Object {
 public:
  Macro(std::shared_ptr<const MacroDef> def, std::weak_ptr<RenderScope> scope,
        std::shared_ptr<Frame> closure)
      : def_(std::move(def)), scope_(std::move(scope)), closure_(std::move(closure)) {}
  std::string_view type_name() const override { return "Macro"; }
  std::optional<Value> get_attr(std::string_view name) const override;
  Value call(Args args, KwArgs kwargs) override;
  std::string repr() const override;

 private:
  std::shared_ptr<const MacroDef> def_;
  std::weak_ptr<RenderScope> scope_;
  std::shared_ptr<Frame> closure_;  // the enclosing non-root scopes, copied at definition
};

class Renderer;

class LoopContext final : public pycompat::Object {
 public:
  LoopContext(std::size_t length, int depth0) : length_(length), depth0_(depth0) {}
  std::string_view type_name() const override { return "LoopContext"; }
  std::optional<Value> get_attr(std::string_view name) const override;
  Value call_method(std::string_view name, Args args, KwArgs kwargs) override;
  Value call(Args args, KwArgs kwargs) override;
  std::string repr() const override;

  std::size_t index0 = 0;
  const std::vector<Value>* items = nullptr;
  // Set while the loop runs, for `loop(...)` in a recursive loop.
  Renderer* renderer = nullptr;
  const ForStmt* stmt = nullptr;
  Frame* frame = nullptr;

 private:
  std::size_t length_;
  int depth0_;
  std::optional<Value> last_changed_;
};

class Namespace final : public pycompat::Object {
 public:
  Namespace() : attrs_(Value::dict()) {}
  std::string_view type_name() const override { return "Namespace"; }
  std::optional<Value> get_attr(std::string_view name) const override;
  std::string repr() const override { return "<Namespace " + attrs_.repr() + ">"; }
  void set(const Value& name, Value value) { attrs_.as_dict().set(name, std::move(value)); }
  Value deep_copy() const override;

 private:
  Value attrs_;
};

// The lazy sequences that some filters return (map, select, unique, batch, ...):
// iterable once, always true, without a length, as the generators they stand for.
class Generator final : public pycompat::Object {
 public:
  Generator(std::string type, std::string origin, std::vector<Value> items)
      : type_(std::move(type)), origin_(std::move(origin)), items_(std::move(items)) {}
  std::string_view type_name() const override { return type_; }
  std::optional<Value> iterate() const override {
    if (consumed_) return Value::list();
    consumed_ = true;
    return Value::list(items_);
  }
  std::string repr() const override { return "<" + type_ + " object " + origin_ + ">"; }

 private:
  std::string type_;
  std::string origin_;
  std::vector<Value> items_;
  mutable bool consumed_ = false;
};

// The elements `for` visits: an undefined value gives none.
std::vector<Value> iterate_items(const Value& v);

// `value[start:stop:step]` for a range object; nullopt for anything else.
std::optional<Value> slice_range(const Value& value, const Value& start, const Value& stop,
                                 const Value& step);

// The standard globals: range, dict, namespace, cycler, joiner.
void install_globals(Environment& env);
void install_filters(Environment& env);
void install_tests(Environment& env);

// The evaluated arguments of one call (see CallValues).
using CallArgValues = CallValues<Value, 4>;
// A call gives few keywords, when any: two are kept in place.
using CallKwargValues = CallValues<pycompat::KwArg, 2>;

// Renders one template tree. One Renderer per render (and per macro call).
class Renderer {
 public:
  Renderer(std::shared_ptr<RenderScope> scope, std::string& out);

  void render_body(const Body& body, Frame& frame);
  // Runs the body of a loop (used by recursive loops).
  void run_for(const ForStmt& s, const Value& iterable, Frame& frame, int depth0);
  Value eval(const Expr& e, const Frame& frame);
  std::string& out() { return *out_; }
  void set_out(std::string& out) { out_ = &out; }

 private:
  void exec(const Stmt& s, Frame& frame);
  // exec of the kinds that exec does not write itself.
  void exec_compound(const Stmt& s, Frame& frame);
  void assign(const Target& t, const Value& v, Frame& frame);
  Value lookup(std::string_view name, const Frame& frame) const;
  Value lookup(const NameExpr& name, const Frame& frame) const;
  // `name` in vars, base or the globals, in that order, or an undefined value.
  Value lookup_values(const NameExpr& name) const;
  // The value given at the query position of `name` (a render with values by position), or
  // null.
  const Value* find_by_position(std::string_view name) const;
  const Value* at_position(int position) const;
  // The value given by position for a name that no scope can hold, in place; null where the
  // name is read otherwise (see lookup).
  const Value* given_in_place(const NameExpr& name) const;
  // eval of the kinds that eval does not dispatch itself.
  Value eval_compound(const Expr& e, const Frame& frame);
  // The value a call's callee names: in place when it is a name given by position, else
  // evaluated into `held`.
  const Value* callee_of(const CallExpr& c, const Frame& frame, Value& held);
  Value eval_call(const CallExpr& c, const Frame& frame);
  // Prints a call of the Print statement, whose callee may write its text into the output
  // itself (take_print_output).
  void print_call(const CallExpr& c, const Frame& frame);
  void print_value(const Value& v);
  Value eval_filter(const FilterExpr& f, const Frame& frame, const Value* block_input);
  void eval_args(const CallArgs& a, const Frame& frame, CallArgValues& args,
                 CallKwargValues& kwargs);
  Value eval_compare(const CompareExpr& c, const Frame& frame);
  Value make_macro(const std::shared_ptr<MacroDef>& def, const Frame& frame);
  std::string capture(const Body& body, Frame& parent);

  std::shared_ptr<RenderScope> scope_;
  std::string* out_;
  Context ctx_;
};

// Guards the depth of nested renders (macro calls, recursive loops).
struct DepthGuard {
  DepthGuard();
  ~DepthGuard();
};

}  // namespace jinja::detail
