#pragma once

// The template engine's public surface: an Environment (globals, filters, tests) that
// compiles template sources into Templates, which render with named values.
//
//   jinja::Environment env;
//   env.add_global("answer", 42);
//   jinja::Template t = env.from_string("{{ name | upper }} = {{ answer }}");
//   std::string text = t.render({{"name", "x"}});      // "X = 42"
//
// Rendering follows the template language's default settings: no autoescaping, no
// trimming of blocks, an undefined name prints as empty text and iterates as empty,
// and one line break at the very end of a source is dropped. Values print with
// Python's str() (pycompat), and error kinds and messages are the reference engine's.
//
// Known differences from the reference engine, all outside what the system's templates
// use: there is no "safe markup" text type, so `escape`, `safe` and `tojson` return
// plain text (escaping twice escapes twice, and `+` does not escape its other operand);
// `pprint` prints repr(); the filters random, striptags, urlencode, urlize, wordwrap and
// xmlattr and the `{% autoescape %}` block are not provided; there are no complex
// numbers (a negative number to a fractional power is a ValueError); a macro defined
// inside a loop keeps the loop variables it saw.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jinja/error.hpp"
#include "pycompat/value.hpp"

namespace jinja {

using pycompat::Value;

class Environment;
class Context;

// A filter receives the value left of `|` and the call's arguments.
using FilterFunction = std::function<Value(Context& ctx, const Value& input, pycompat::Args args,
                                           pycompat::KwArgs kwargs)>;
// A test receives the value left of `is` and the test's arguments.
using TestFunction = std::function<bool(Context& ctx, const Value& input, pycompat::Args args,
                                        pycompat::KwArgs kwargs)>;

struct FilterDef {
  std::string name;
  FilterFunction fn;
};
struct TestDef {
  std::string name;
  TestFunction fn;
};

namespace detail {
struct TemplateTree;
struct RenderScope;
class Renderer;
// The globals at one time: by name in order, and the same entries as a dict, where a
// render finds a name by the hash its template made once.
struct GlobalTable {
  std::map<std::string, Value, std::less<>> by_name;
  Value dict = Value::dict();
};
}  // namespace detail

// What filters and tests see of the render in progress.
class Context {
 public:
  const Environment& environment() const { return *env_; }
  // The template language's attribute lookup (`x.name`): attribute first, then item;
  // an undefined value when neither exists.
  Value getattr(const Value& obj, std::string_view name) const;
  // The template language's item lookup (`x[key]`): item first, then attribute.
  Value getitem(const Value& obj, const Value& key) const;
  // Applies a filter or test of the environment by name (map, select and friends).
  Value call_filter(std::string_view name, const Value& input, pycompat::Args args,
                    pycompat::KwArgs kwargs);
  bool call_test(std::string_view name, const Value& input, pycompat::Args args,
                 pycompat::KwArgs kwargs);
  // The template line being rendered.
  int line() const { return line_; }

 private:
  friend class detail::Renderer;
  friend class Template;
  explicit Context(const Environment& env) : env_(&env) {}
  const Environment* env_;
  int line_ = 0;
};

// A fixed list of at most 64 names that a caller asks templates about at each render
// (Template::may_read_of). Made once (a static of the caller) and numbered: a template keeps
// its answer for each list it was asked about by that number.
class NameQuery {
 public:
  NameQuery(std::initializer_list<std::string_view> names);
  NameQuery(const NameQuery&) = delete;
  NameQuery& operator=(const NameQuery&) = delete;

  const std::vector<std::string>& names() const noexcept { return names_; }
  std::uint64_t number() const noexcept { return number_; }

 private:
  std::vector<std::string> names_;
  std::uint64_t number_;
};

// The index, in values packed by the positions of their set bits in `given`, of the value at
// `position` (whose bit is set): the number of set bits below it, which are few. A mask of
// every position from the first (a base of values for every name of a query) packs each
// value at its own position.
inline std::size_t packed_index(std::uint64_t given, unsigned position) noexcept {
  if ((given & (given + 1)) == 0) return position;
  std::size_t index = 0;
  for (std::uint64_t below = given & ((std::uint64_t{1} << position) - 1); below != 0;
       below &= below - 1)
    ++index;
  return index;
}

// A compiled template. Cheap to copy (the tree is shared); immutable; renders may run
// on several threads at once.
class Template {
 public:
  // Renders with named values (`vars` is a dict whose keys are texts).
  std::string render(const Value& vars) const;
  // Renders with `vars` over `base` (both dicts whose keys are texts): a name that both
  // hold is read from `vars`, as from a copy of `base` updated with `vars`, which the
  // caller need not make for each render.
  std::string render(const Value& vars, const Value& base) const;
  std::string render(std::initializer_list<std::pair<std::string_view, Value>> vars) const;
  std::string render() const { return render(Value::dict()); }
  // Renders with values given by the positions of `query`'s names, `own` over `base`: bit i
  // of `own_given` tells that own holds the value named by the query's name i, and own holds
  // the values of its set bits packed in the order of their positions (as many values as
  // bits: the few values of one render); `base` holds a value at each position of the query
  // (a table made once), read where `base_given` has its bit. A name is read from own, else
  // from base, else from the globals: the same render as render(vars, base) with dicts that
  // hold those entries, without a dict to build or a name to look up by its text (the
  // template finds each name's position once for each query it is rendered with).
  std::string render(const NameQuery& query, std::span<const Value> own, std::uint64_t own_given,
                     std::span<const Value> base, std::uint64_t base_given) const;
  // The same render appended to `out` (the caller's text, which the render extends in place
  // of a text of its own that the caller would copy).
  void render_to(std::string& out, const NameQuery& query, std::span<const Value> own,
                 std::uint64_t own_given, std::span<const Value> base,
                 std::uint64_t base_given) const;
  // The source exactly as given.
  const std::string& source() const;
  // False when no render can read a value named `name`: no name in the source is `name`.
  // A caller may then leave that value out of the render's values.
  bool may_read(std::string_view name) const;
  // may_read of each name of `query`, as bit i for the query's name i: worked out at the
  // first ask and kept with the compiled tree.
  std::uint64_t may_read_of(const NameQuery& query) const;

  // An expression of a flat body (see flat_pieces): a name, a constant, a call of a name with
  // positional arguments of these kinds, a method of one of these called without any, or an
  // `and`, `or`, `not` or `+` of these.
  struct FlatExpr {
    enum class Kind : std::uint8_t { Name, Const, Call, Method, And, Or, Not, Add };
    Kind kind = Kind::Const;
    std::string name;            // a Name, the callee of a Call, the method of a Method
    std::int64_t hash = 0;       // of a Name's or callee's name, as the globals hash it
    Value value;                 // a Const
    std::vector<FlatExpr> args;  // a Call's; a Method's object; the operands of the others
  };
  // One statement of a flat body on `line`: a text written as it is, a print of `expr`, or an
  // if whose branches are tested in order (each test a Call or Method, or an And, Or or Not
  // of such tests) and whose bodies are flat too.
  struct FlatPiece {
    enum class Kind : std::uint8_t { Text, Print, If };
    Kind kind = Kind::Text;
    std::string text;
    FlatExpr expr;
    int line = 0;
    std::vector<std::pair<FlatExpr, std::vector<FlatPiece>>> branches;
    std::vector<FlatPiece> otherwise;
  };
  // The statements of a body made of texts, prints and ifs alone, each expression a FlatExpr
  // whose calls are on the line of its statement, in order; none for any other body. A render
  // of such a body writes each text, prints the value of each print as `{{ }}` prints it (a
  // name read from the render's values, else from the globals) and runs the body of the first
  // branch whose test is true (else the other one).
  std::optional<std::vector<FlatPiece>> flat_pieces() const;
  // The method `name` of `object` called without arguments as a render calls it: the
  // object's method, else its attribute (of the template language's lookup) called.
  Value call_method(const Value& object, std::string_view name) const;
  // `left + right` as a render evaluates it.
  static Value add(const Value& left, const Value& right);
  // The global `name` (of hash `hash`) that a render starting now reads, else null.
  const Value* global(std::string_view name, std::int64_t hash) const;
  // The number of `name` among the names the source holds (a name token of it), else -1:
  // where global_slots() holds its global.
  std::ptrdiff_t name_number(std::string_view name) const;
  // The global that a render starting now reads under each name of the source, by the name's
  // number (null where there is none): global(name, hash) of every name, found once for each
  // snapshot of the globals and kept with the compiled tree, as a render finds its globals.
  std::span<const Value* const> global_slots() const;

 private:
  friend class Environment;
  Template(const Environment* env, std::shared_ptr<const detail::TemplateTree> tree)
      : env_(env), tree_(std::move(tree)) {}
  const Environment* env_;
  std::shared_ptr<const detail::TemplateTree> tree_;
};

// Globals, filters and tests, and the compiler of template sources. An Environment
// must outlive the Templates it makes. Globals may be added at any time, also after
// templates were compiled (a render sees the globals present when it starts); filters
// and tests are resolved when a template is compiled.
class Environment {
 public:
  // With the standard filters, tests and globals (range, dict, namespace, cycler,
  // joiner).
  Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Compiles a template source. Throws TemplateSyntaxError.
  Template from_string(std::string_view source) const;
  // A template that renders `text` verbatim, whatever it contains: the way to put
  // outside text into output without it ever being read as template source.
  Template literal(std::string_view text) const;

  void add_global(std::string name, Value value);
  // A native function global: `fn(args, kwargs)`.
  void add_function(std::string name, pycompat::NativeFunction fn);
  void add_filter(std::string name, FilterFunction fn);
  void add_test(std::string name, TestFunction fn);

  // The globals as they are now (each render takes this snapshot when it starts).
  std::shared_ptr<const std::map<std::string, Value, std::less<>>> globals() const;
  // The same snapshot with its dict of the globals.
  std::shared_ptr<const detail::GlobalTable> global_table() const;
  // The snapshot as it is now, read without a lock: what a render reads. It stays valid for
  // the environment's life.
  const detail::GlobalTable& current_globals() const noexcept {
    return *current_globals_.load(std::memory_order_acquire);
  }
  // The filter or test of that name, or nullptr.
  const FilterDef* find_filter(std::string_view name) const;
  const TestDef* find_test(std::string_view name) const;

 private:
  mutable std::mutex globals_mutex_;
  // Every snapshot made so far, the last one current: each is kept for the environment's
  // life, so that a render reads the current one through a plain pointer, without a lock or
  // a count (globals are added while the host starts, a few dozen at most).
  std::vector<std::shared_ptr<const detail::GlobalTable>> global_tables_;
  std::atomic<const detail::GlobalTable*> current_globals_{nullptr};
  std::map<std::string, FilterDef, std::less<>> filters_;
  std::map<std::string, TestDef, std::less<>> tests_;
};

// One macro call counted as a render counts it, for a caller that writes the text of a macro
// of its own template itself: past the depth of nested macro calls that a render allows it
// refuses the call with the render's error (a RecursionError of no known line), and it holds
// one level of that depth for its life, as the macro's render would.
class MacroCallDepth {
 public:
  MacroCallDepth();
  ~MacroCallDepth();
  MacroCallDepth(const MacroCallDepth&) = delete;
  MacroCallDepth& operator=(const MacroCallDepth&) = delete;
};

// The output of the render that prints the call being made now with `args`, for a callee
// that writes its text there itself: when a template prints a call of a name (`{{ f(x) }}`),
// f, called with that call's arguments, may take the render's output once and append its
// text to it; the render then prints nothing of what f returns. Null for any other call (one
// whose value the template reads, one made by a callee of its own, or a second ask), which
// returns its text as usual.
std::string* take_print_output(pycompat::Args args) noexcept;

// A template source fragment that renders exactly `text` (as one string literal
// output), for building a template around outside text without letting it act as
// template syntax.
std::string quote_as_source(std::string_view text);

// Python builtins that hosts commonly expose to templates as globals: "abs", "all",
// "any", "bool", "enumerate", "float", "int", "len", "list", "max", "min", "repr",
// "sorted", "str", "sum", "tuple", "zip". Returns None for any other name.
Value python_builtin(std::string_view name);

}  // namespace jinja
