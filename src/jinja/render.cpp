/*
 * Walks a template's statement tree and writes its text into an output string, evaluating
 * expressions against a chain of frames, then the values given to the render, then the globals.
 * Statement execution calls expression evaluation, and control comes back into a renderer when the
 * value being called is a macro or a recursive loop. The renderers of one render share a scope
 * that holds the root frame, the given values and a cache of names already looked up. Nesting
 * depth and the output offered to a printed call are kept per thread instead. Errors leave as
 * exceptions, and the innermost running statement list gives them a line.
 */
#include <algorithm>
#include <utility>

#include "jinja/runtime.hpp"
#include "pycompat/ops.hpp"

namespace jinja::detail {

namespace {

// Number of guarded calls now nested on this thread. DepthGuard and MacroCallDepth both count
// here, so they share one limit.
thread_local int render_depth = 0;

// The output of the render whose Print statement makes the call now running, with the
// arguments of that call (see take_print_output).
struct PrintTarget {
  // The string that the printing renderer writes to at the time of the call; it is borrowed, not
  // owned.
  std::string* out;
  // Address of the first argument, used as the identity of the printed call: a call with its
  // arguments stored elsewhere does not match.
  const Value* args;
  // Set when the callee accepts the output; print_call then leaves the returned value unprinted.
  bool taken = false;
};
// Points to a PrintTarget on the stack of the innermost print_call still running, or is null when
// no call is being printed.
thread_local PrintTarget* print_target = nullptr;
// The check is made before counting, so 200 nested guards are allowed and the 201st throws.
constexpr int kMaxRenderDepth = 200;

[[noreturn]] void runtime_error(std::string message) {
  throw RenderError("TemplateRuntimeError", std::move(message), 0);
}

// `a % b`. For `text % value` where the value is neither a tuple nor a dict but has
// item access (a list, an undefined value, a range), CPython treats the value as a mapping that
// the format may leave unused, while any other object is a single value to format;
// pycompat does not make these distinctions yet, so they are settled here (reported
// to pycompat).
Value modulo(const Value& left, const Value& right) {
  bool item_access = right.is_list() || is_undefined(right) ||
                     (right.is_object() && right.as_object().type_name() == "range");
  if (left.is_str() && item_access) {
    std::string_view fmt = left.as_str();
    // Looks for the first real conversion, stepping over each "%%" pair. With a list on the right,
    // "50%%" has none, so it formats with an empty tuple and the list goes unused; "%s" has one,
    // so the list is wrapped in a one-element tuple and is formatted as a single value.
    bool converts = false;
    for (std::size_t i = 0; i + 1 < fmt.size(); ++i) {
      if (fmt[i] != '%') continue;
      if (fmt[i + 1] == '%') {
        ++i;
        continue;
      }
      converts = true;
      break;
    }
    return Value(pycompat::percent_format(fmt, converts ? Value::tuple({right}) : Value::tuple()));
  }
  // Any other engine object is one value to format.
  if (left.is_str() && right.is_object())
    return Value(pycompat::percent_format(left.as_str(), Value::tuple({right})));
  // A text with a tuple or a dict on its right also ends here, since neither counts as a single
  // value.
  return pycompat::mod(left, right);
}

}  // namespace

// Throwing before the increment keeps the count right, because the destructor does not run for an
// object whose constructor threw.
DepthGuard::DepthGuard() {
  if (render_depth >= kMaxRenderDepth)
    throw RenderError("RecursionError", "maximum recursion depth exceeded", 0);
  ++render_depth;
}
DepthGuard::~DepthGuard() { --render_depth; }

// ---- object_type_repr and Undefined ----

std::string object_type_repr(const Value& v) {
  if (v.is_none()) return "None";
  if (v.is_object()) {
    const pycompat::Object& o = v.as_object();
    // The engine's own types are reported under their Python module names. Other objects fall
    // through to the plain type name.
    if (dynamic_cast<const Undefined*>(&o) || dynamic_cast<const LoopContext*>(&o) ||
        dynamic_cast<const Macro*>(&o))
      return "jinja2.runtime." + std::string(o.type_name()) + " object";
    if (dynamic_cast<const Namespace*>(&o)) return "jinja2.utils.Namespace object";
  }
  return std::string(v.type_name()) + " object";
}

// Leaves has_owner_ unset, which is how message() tells a missing variable from a missing member.
Value Undefined::name(std::string_view name) {
  auto* u = new Undefined();
  u->key_ = Value(name);
  return Value::object(u);
}

// Keeps the owner and the key themselves, so that the message is built only if the value is later
// used in a way that fails.
Value Undefined::member(const Value& owner, const Value& key) {
  auto* u = new Undefined();
  u->has_owner_ = true;
  u->owner_ = owner;
  u->key_ = key;
  return Value::object(u);
}

Value Undefined::hint(std::string message) {
  auto* u = new Undefined();
  u->hint_ = std::move(message);
  return Value::object(u);
}

// A hint wins over the built messages. Without one, the key decides the wording: key 5 on a list
// gives "list object has no element 5", while key 'x' on a dict gives "'dict object' has no
// attribute 'x'".
std::string Undefined::message() const {
  if (!hint_.empty()) return hint_;
  if (!has_owner_) return key_.repr() + " is undefined";
  if (!key_.is_str()) return object_type_repr(owner_) + " has no element " + key_.repr();
  return pycompat::repr_str(object_type_repr(owner_)) + " has no attribute " + key_.repr();
}

void Undefined::fail() const { throw UndefinedError(message(), 0); }

// ---- Macro ----

std::optional<Value> Macro::get_attr(std::string_view name) const {
  // A name not listed here returns nothing, which lets Context::getattr go on to item lookup and
  // then to an undefined value.
  if (name == "name") return Value(def_->name);
  if (name == "arguments") {
    std::vector<Value> names(def_->params.begin(), def_->params.end());
    return Value::tuple(std::move(names));
  }
  if (name == "catch_kwargs") return Value(def_->uses_kwargs);
  if (name == "catch_varargs") return Value(def_->uses_varargs);
  if (name == "caller") return Value(def_->uses_caller);
  return std::nullopt;
}

std::string Macro::repr() const { return "<Macro " + pycompat::repr_str(def_->name) + ">"; }

// Binds the arguments to the parameters in a new frame and renders the body with a renderer of its
// own. Keywords and argument counts are checked before the output is taken, so a call with wrong
// arguments fails without having written anything.
Value Macro::call(Args args, KwArgs kwargs) {
  // The macro refers to its render weakly. Locking keeps the scope alive for the whole call, and a
  // failed lock means that the render is over.
  std::shared_ptr<RenderScope> scope = scope_.lock();
  if (!scope)
    runtime_error("macro '" + def_->name + "' was called after its template finished rendering");
  DepthGuard guard;
  const MacroDef& d = *def_;
  const std::size_t n = d.params.size();
  // A copy of its own, from which each matched keyword is removed; what is left at the end belongs
  // to kwargs or is an error.
  std::vector<pycompat::KwArg> kw(kwargs.begin(), kwargs.end());
  // Removes and returns the first keyword of that name. A second one with the same name stays in
  // the list and is treated as left over.
  auto take_kw = [&](std::string_view name) -> std::optional<Value> {
    for (auto it = kw.begin(); it != kw.end(); ++it)
      if (it->name == name) {
        Value v = std::move(it->value);
        kw.erase(it);
        return v;
      }
    return std::nullopt;
  };

  // The parameters given by keyword, in their order after the positional ones (a macro has
  // few parameters: they are kept in place).
  const std::size_t npos = std::min(args.size(), n);
  // Entry k belongs to parameter npos + k: with three parameters and one positional argument,
  // entry 0 is the second parameter. An empty entry means that the parameter was not given.
  CallValues<std::optional<Value>, 4> by_keyword;
  // True when the signature itself has a parameter named caller; it is then bound like the other
  // parameters, and the special name is not set.
  bool found_caller = false;
  // When the positional arguments cover every parameter, no keyword is taken, so a keyword that
  // repeats a parameter's name is left over.
  if (npos != n) {
    by_keyword.reserve(n - npos);
    for (std::size_t i = npos; i < n; ++i) {
      by_keyword.push_back(take_kw(d.params[i]));
      if (d.params[i] == "caller") found_caller = true;
    }
  } else if (d.uses_caller) {
    // The loop above did not run in this case, so the signature is searched here.
    found_caller = std::find(d.params.begin(), d.params.end(), "caller") != d.params.end();
  }

  Frame frame;
  // Names that the body does not find locally go to the place of definition, by the closure or the
  // root frame, and not to the frames of the caller.
  frame.parent = closure_ ? closure_.get() : &scope->root;
  // Room for the parameters and the special names at once.
  frame.vars.reserve(n + (d.uses_caller ? 1 : 0) + (d.uses_kwargs ? 1 : 0) +
                     (d.uses_varargs ? 1 : 0));
  if (d.uses_caller && !found_caller) {
    std::optional<Value> caller = take_kw("caller");
    // Setting an undefined value here, rather than nothing, stops the lookup from going on to a
    // caller in an outer frame. A caller passed as None is treated as missing.
    frame.set("caller",
              caller && !caller->is_none() ? *caller : Undefined::hint("No caller defined"));
  }
  if (d.uses_kwargs) {
    Value rest = Value::dict();
    for (auto& k : kw) rest.as_dict().set(Value(k.name), k.value);
    frame.set("kwargs", rest);
  } else if (!kw.empty()) {
    // A leftover caller has its own message, so it is looked for before the first leftover keyword
    // is reported.
    for (auto& k : kw)
      if (k.name == "caller")
        throw pycompat::TypeError(
            "macro " + pycompat::repr_str(d.name) +
            " was invoked with two values for the special caller argument. This is most likely a "
            "bug.");
    throw pycompat::TypeError("macro " + pycompat::repr_str(d.name) +
                              " takes no keyword argument " + pycompat::repr_str(kw.front().name));
  }
  // Holds the arguments past the last parameter: two parameters and five arguments leave the last
  // three. Without varargs in the body, the same surplus is an error.
  if (d.uses_varargs) {
    std::vector<Value> rest;
    for (std::size_t i = n; i < args.size(); ++i) rest.push_back(args[i]);
    frame.set("varargs", Value::tuple(std::move(rest)));
  } else if (args.size() > n) {
    throw pycompat::TypeError("macro " + pycompat::repr_str(d.name) + " takes not more than " +
                              std::to_string(n) + " argument(s)");
  }

  // A printed call writes the macro's text into the render's output, where its value would
  // be printed: the text is not made a value and copied in (see take_print_output).
  std::string* printed = take_print_output(args);
  // Collects the text when the output was not offered to this call, and then becomes the returned
  // value.
  std::string own;
  // The renderer takes over the locked scope, which keeps the root frame alive while the body
  // runs; the local pointer is empty from here on.
  Renderer renderer(std::move(scope), printed != nullptr ? *printed : own);
  // Defaults belong to the last parameters. With three parameters and one default this is 2, so
  // the third parameter reads defaults[0].
  const std::size_t first_default = n - d.defaults.size();
  // Parameters are bound from left to right, so a default expression can read the parameters
  // before it, as well as the special names set above.
  for (std::size_t i = 0; i < n; ++i) {
    // Null for a parameter covered by a positional argument; otherwise it points to the entry that
    // may hold its keyword value.
    std::optional<Value>* given = i < npos ? nullptr : &by_keyword[i - npos];
    if (given == nullptr) {
      frame.set(d.params[i], args[i]);
    } else if (*given) {
      frame.set(d.params[i], std::move(**given));
    } else if (i >= first_default) {
      frame.set(d.params[i], renderer.eval(*d.defaults[i - first_default], frame));
    } else {
      frame.set(d.params[i], Undefined::hint("parameter " + pycompat::repr_str(d.params[i]) +
                                             " was not provided"));
    }
  }
  renderer.render_body(d.body, frame);
  // The text is already in the output, and print_call skips this None because the target is marked
  // as taken.
  if (printed != nullptr) return Value();
  return Value(std::move(own));
}

// ---- LoopContext ----

std::optional<Value> LoopContext::get_attr(std::string_view name) const {
  // The positions derive from index0 and the length. On the second of three passes index0 is 1, so
  // index is 2, revindex is 2, revindex0 is 1, and last is false.
  const std::size_t i = index0;
  if (name == "index") return Value(i + 1);
  if (name == "index0") return Value(i);
  if (name == "revindex") return Value(length_ - i);
  if (name == "revindex0") return Value(length_ - i - 1);
  if (name == "first") return Value(i == 0);
  if (name == "last") return Value(i + 1 == length_);
  if (name == "length") return Value(length_);
  if (name == "depth") return Value(depth0_ + 1);
  if (name == "depth0") return Value(depth0_);
  // The neighbours need the item list, which is detached when the loop ends; from then on both are
  // undefined, while the counters keep their last values.
  if (name == "previtem") {
    if (i == 0 || !items) return Undefined::hint("there is no previous item");
    return (*items)[i - 1];
  }
  if (name == "nextitem") {
    if (!items || i + 1 >= items->size()) return Undefined::hint("there is no next item");
    return (*items)[i + 1];
  }
  return std::nullopt;
}

Value LoopContext::call_method(std::string_view name, Args args, KwArgs kwargs) {
  if (name == "cycle") {
    if (args.empty()) throw pycompat::TypeError("no items for cycling given");
    // The pass number wraps around the arguments: with three of them, index0 4 picks args[1].
    return args[index0 % args.size()];
  }
  if (name == "changed") {
    Value current = Value::tuple(std::vector<Value>(args.begin(), args.end()));
    // The arguments are compared as one tuple with those of the previous call. The first call has
    // nothing to compare with and returns true. The memory belongs to the loop object, so separate
    // changed calls in one loop body share it.
    if (!last_changed_ || !(*last_changed_ == current)) {
      last_changed_ = current;
      return Value(true);
    }
    return Value(false);
  }
  return Object::call_method(name, args, kwargs);
}

// Renders the loop statement again over a new iterable and returns the text as a value, so the
// template decides where it is printed.
Value LoopContext::call(Args args, KwArgs kwargs) {
  if (!stmt || !stmt->recursive)
    throw pycompat::TypeError("The loop must be marked as 'recursive' to call it recursively.");
  // The statement pointer stays set after the loop ends, so it is the cleared renderer that shows
  // that the loop is over.
  if (!renderer) runtime_error("a loop was called after it ended");
  if (args.size() != 1 || !kwargs.empty())
    throw pycompat::TypeError("loop() takes exactly one argument (" + std::to_string(args.size()) +
                              " given)");
  DepthGuard guard;
  std::string out;
  // The renderer is shared with the loop still running around this call, so its output must be put
  // back on both the normal and the failing path; otherwise it would go on writing to a local
  // string that is gone.
  std::string& saved = renderer->out();
  renderer->set_out(out);
  try {
    // Runs in the frame around the loop, not in that of the current pass, so the names of this
    // pass are not seen by the nested loop. A call from depth0 0 runs at depth0 1.
    renderer->run_for(*stmt, args[0], *frame, depth0_ + 1);
  } catch (...) {
    renderer->set_out(saved);
    throw;
  }
  renderer->set_out(saved);
  return Value(std::move(out));
}

std::string LoopContext::repr() const {
  return "<LoopContext " + std::to_string(index0 + 1) + "/" + std::to_string(length_) + ">";
}

// ---- Namespace ----

std::optional<Value> Namespace::get_attr(std::string_view name) const {
  if (const Value* v = attrs_.as_dict().find(name)) return *v;
  return std::nullopt;
}

Value Namespace::deep_copy() const {
  auto* ns = new Namespace();
  // Copies the attributes too, so the new namespace has a dictionary of its own.
  ns->attrs_ = attrs_.deep_copy();
  return Value::object(ns);
}

}  // namespace jinja::detail

namespace jinja {

// Counts in the same variable as DepthGuard, so nesting that mixes the two still meets the one
// limit.
MacroCallDepth::MacroCallDepth() {
  if (detail::render_depth >= detail::kMaxRenderDepth)
    throw RenderError("RecursionError", "maximum recursion depth exceeded", 0);
  ++detail::render_depth;
}
MacroCallDepth::~MacroCallDepth() { --detail::render_depth; }

// Gives the output to one taker per printed call. The address check keeps out nested calls: if a
// printed helper calls a macro with its own arguments, the macro gets null and returns its text.
// Whoever takes the output must write the full text there, as the returned value is then dropped.
std::string* take_print_output(pycompat::Args args) noexcept {
  detail::PrintTarget* target = detail::print_target;
  if (target == nullptr || target->taken || target->args != args.data()) return nullptr;
  target->taken = true;
  return target->out;
}

}  // namespace jinja

// ---- Context ----

namespace jinja {

using detail::Undefined;

// Tries attributes before items, the reverse of getitem. A missing member gives an undefined value
// and not an error.
Value Context::getattr(const Value& obj, std::string_view name) const {
  // The first missing step in a chain is tolerated but not the next: if a has no b, a.b is
  // undefined and a.b.c fails here.
  detail::require_defined(obj);
  if (obj.is_object()) {
    pycompat::Object& o = obj.as_object();
    if (std::optional<Value> a = o.get_attr(name)) return std::move(*a);
    Value key(name);
    if (std::optional<Value> it = o.get_item(key)) return std::move(*it);
    return Undefined::member(obj, key);
  }
  if (obj.is_dict()) {
    // A dict's methods shadow its keys, as attribute lookup comes first.
    if (std::optional<Value> a = pycompat::try_getattr(obj, name)) return std::move(*a);
    if (const Value* v = obj.as_dict().find(name)) return *v;
    return Undefined::member(obj, Value(name));
  }
  if (std::optional<Value> a = pycompat::try_getattr(obj, name)) return std::move(*a);
  return Undefined::member(obj, Value(name));
}

// Tries items first and attributes second, the latter for text keys alone, and ends in an
// undefined value when both fail.
Value Context::getitem(const Value& obj, const Value& key) const {
  detail::require_defined(obj);
  switch (obj.kind()) {
    case pycompat::Kind::Dict:
      if (key.is_str()) {
        if (const Value* v = obj.as_dict().find(key.as_str())) return *v;
      } else {
        try {
          if (const Value* v = obj.as_dict().find(key)) return *v;
        } catch (const pycompat::TypeError&) {
          // A key that the dict cannot look up, such as a list, counts as missing instead of
          // failing the render.
          return Undefined::member(obj, key);
        }
      }
      break;
    case pycompat::Kind::List:
    case pycompat::Kind::Tuple:
      // A bool works as an index as in Python, so true reads element 1.
      if (key.is_int64() || key.is_bool()) {
        auto items = obj.items();
        std::int64_t i = key.as_int();
        std::int64_t n = static_cast<std::int64_t>(items.size());
        // Negative indexes count from the end: with three items, -1 becomes 2, while -4 becomes -1
        // and falls outside the range.
        if (i < 0) i += n;
        if (i >= 0 && i < n) return items[static_cast<std::size_t>(i)];
        return Undefined::member(obj, key);
      }
      break;
    case pycompat::Kind::Object:
      if (std::optional<Value> it = obj.as_object().get_item(key)) return std::move(*it);
      break;
    default:
      // For the remaining kinds, these three errors mean that the item is missing; other
      // exceptions pass through.
      try {
        return pycompat::getitem(obj, key);
      } catch (const pycompat::LookupError&) {
      } catch (const pycompat::TypeError&) {
      } catch (const pycompat::AttributeError&) {
      }
      break;
  }
  if (key.is_str()) {
    if (obj.is_object()) {
      if (std::optional<Value> a = obj.as_object().get_attr(key.as_str())) return std::move(*a);
    } else if (std::optional<Value> a = pycompat::try_getattr(obj, key.as_str())) {
      return std::move(*a);
    }
  }
  return Undefined::member(obj, key);
}

// Finds the filter in the environment at each call, whereas eval_filter uses the definition
// already held by the tree. The error carries the line now recorded in the context.
Value Context::call_filter(std::string_view name, const Value& input, pycompat::Args args,
                           pycompat::KwArgs kwargs) {
  const FilterDef* f = env_->find_filter(name);
  if (!f)
    throw RenderError("TemplateRuntimeError", "No filter named '" + std::string(name) + "'.",
                      line_);
  return f->fn(*this, input, args, kwargs);
}

// Works as call_filter does, with the lookup made by name at the time of the call.
bool Context::call_test(std::string_view name, const Value& input, pycompat::Args args,
                        pycompat::KwArgs kwargs) {
  const TestDef* t = env_->find_test(name);
  if (!t)
    throw RenderError("TemplateRuntimeError", "No test named '" + std::string(name) + "'.", line_);
  return t->fn(*this, input, args, kwargs);
}

}  // namespace jinja

// ---- Renderer ----

namespace jinja::detail {

// The context is built from the member, because the parameter has been moved from.
Renderer::Renderer(std::shared_ptr<RenderScope> scope, std::string& out)
    : scope_(std::move(scope)), out_(&out), ctx_(*scope_->env) {}

// Values given to the render hide base values at the same position. Each mask tells which
// positions hold a value, and its bit is tested before packed_index is used on the packed array. A
// negative position stands for a name without one. The shift needs a position below the width of
// the masks.
const Value* Renderer::at_position(int position) const {
  if (position < 0) return nullptr;
  const RenderScope& s = *scope_;
  const auto at = static_cast<unsigned>(position);
  if (((s.given >> at) & 1U) != 0) return &s.by_position[packed_index(s.given, at)];
  if (((s.base_given >> at) & 1U) != 0) return &s.base_by_position[packed_index(s.base_given, at)];
  return nullptr;
}

// Searches the query's names one by one, for names that carry no number. It needs a query, so
// callers check for one first.
const Value* Renderer::find_by_position(std::string_view name) const {
  const std::vector<std::string>& names = scope_->query->names();
  const auto at = std::find(names.begin(), names.end(), name);
  return at == names.end() ? nullptr : at_position(static_cast<int>(at - names.begin()));
}

// Returns a pointer to the value itself, saving a copy. Null does not mean that the name is
// undefined, just that it must be evaluated in the ordinary way.
const Value* Renderer::given_in_place(const NameExpr& e) const {
  if (e.may_be_local || e.slot != NameExpr::kNoSlot || scope_->query == nullptr ||
      e.name_index == NameExpr::kNoSlot)
    return nullptr;
  return at_position(scope_->positions[e.name_index]);
}

// Looks a plain text name up from the innermost source outwards: frames, values by position, vars,
// base and globals. The first hit wins.
Value Renderer::lookup(std::string_view name, const Frame& frame) const {
  if (const Value* v = frame.find(name)) return *v;
  if (scope_->query != nullptr)
    if (const Value* v = find_by_position(name)) return *v;
  if (scope_->vars.is_dict())
    if (const Value* v = scope_->vars.as_dict().find(name)) return *v;
  if (scope_->base.is_dict())
    if (const Value* v = scope_->base.as_dict().find(name)) return *v;
  if (const Value* v = scope_->globals->dict.as_dict().find(name)) return *v;
  return Undefined::name(name);
}

Value Renderer::lookup(const NameExpr& e, const Frame& frame) const {
  // A name that a frame may hold is searched for at each read and is not cached, since its value
  // can differ between frames and statements.
  if (e.may_be_local) {
    if (const Value* v = frame.find(e.name)) return *v;
    return lookup_values(e);
  }
  if (e.slot == NameExpr::kNoSlot) return lookup_values(e);
  std::vector<std::optional<Value>>& found = scope_->found;
  // The cache is sized on the first read that needs it. Slots are numbered for the whole tree and
  // the cache lives in the scope, so macro renderers share it.
  if (found.empty()) found.resize(scope_->tree->slot_count);
  std::optional<Value>& known = found[e.slot];
  if (known) return *known;
  Value v = lookup_values(e);
  // A missing name gives a new undefined value at each read.
  if (!is_undefined(v)) known = v;
  return v;
}

// Skips the frames: given values come first, then globals. Callers must already have dealt with
// names that may be local.
Value Renderer::lookup_values(const NameExpr& e) const {
  if (scope_->query != nullptr) {
    const Value* v = e.name_index != NameExpr::kNoSlot
                         ? at_position(scope_->positions[e.name_index])
                         : find_by_position(e.name);
    if (v != nullptr) return *v;
  } else {
    // Carries the hash stored in the expression, so that the lookups in both dicts can use it.
    const pycompat::StrKey key(e.name, e.hash);
    if (scope_->vars.is_dict())
      if (const Value* v = scope_->vars.as_dict().find(key)) return *v;
    if (scope_->base.is_dict())
      if (const Value* v = scope_->base.as_dict().find(key)) return *v;
  }
  // A numbered name reads its global by its number.
  if (e.name_index != NameExpr::kNoSlot) {
    const TemplateTree::GlobalSlots*& slots = scope_->global_slots;
    // The table that maps name numbers to globals is fetched once per scope and kept. A null entry
    // means that there is no such global.
    if (slots == nullptr) slots = &scope_->tree->global_slots_of(*scope_->globals);
    if (const Value* v = slots->by_name[e.name_index]) return *v;
    return Undefined::name(e.name);
  }
  if (const Value* v = scope_->globals->dict.as_dict().find(pycompat::StrKey(e.name, e.hash)))
    return *v;
  return Undefined::name(e.name);
}

void Renderer::render_body(const Body& body, Frame& frame) {
  for (const StmtPtr& s : body) {
    try {
      exec(*s, frame);
    } catch (TemplateError& e) {
      // The innermost statement is the first to offer its line, and the enclosing bodies leave a
      // known line as it is.
      e.set_line_if_unknown(s->line);
      throw;
    } catch (const pycompat::Error& e) {
      // These errors carry no line. The context's line is preferred because calls, filters and
      // tests update it, which makes it closer to the failure than the start of the statement.
      throw RenderError(e.type_name(), e.message(), ctx_.line_ ? ctx_.line_ : s->line);
    }
  }
}

// Redirects the output to a local buffer while the body runs. The body gets a child frame, so
// names set inside it are gone afterwards.
std::string Renderer::capture(const Body& body, Frame& parent) {
  std::string buffer;
  std::string* saved = out_;
  out_ = &buffer;
  Frame frame;
  frame.parent = &parent;
  try {
    render_body(body, frame);
  } catch (...) {
    // out_ points to a local buffer here, so it must be restored before the exception leaves.
    out_ = saved;
    throw;
  }
  out_ = saved;
  return buffer;
}

void Renderer::assign(const Target& t, const Value& v, Frame& frame) {
  switch (t.kind) {
    case Target::Kind::Name:
      frame.set(t.name, v);
      return;
    case Target::Kind::Tuple: {
      std::vector<Value> items;
      try {
        // All items are gathered, and their number is compared with the targets, before the first
        // target is set. A mismatch therefore assigns nothing at this level.
        items = iterate_items(v);
      } catch (const pycompat::TypeError&) {
        throw pycompat::TypeError("cannot unpack non-iterable " + std::string(v.type_name()) +
                                  " object");
      }
      if (items.size() < t.items.size())
        throw pycompat::ValueError("not enough values to unpack (expected " +
                                   std::to_string(t.items.size()) + ", got " +
                                   std::to_string(items.size()) + ")");
      if (items.size() > t.items.size())
        throw pycompat::ValueError("too many values to unpack (expected " +
                                   std::to_string(t.items.size()) + ")");
      // Each target may itself be a tuple, so nested patterns unpack by recursion.
      for (std::size_t i = 0; i < items.size(); ++i) assign(t.items[i], items[i], frame);
      return;
    }
    case Target::Kind::NamespaceAttr: {
      // The namespace is found by ordinary name lookup, so a loop body can change one made outside
      // it; a plain name would be set in the loop's own frame.
      Value ns = lookup(t.name, frame);
      Namespace* n = ns.object_as<Namespace>();
      if (!n) runtime_error("cannot assign attribute on non-namespace object");
      n->set(Value(t.attr), v);
      return;
    }
  }
}

Value Renderer::make_macro(const std::shared_ptr<MacroDef>& def, const Frame& frame) {
  std::shared_ptr<Frame> closure;
  // At the root no closure is made, so the macro reads root names as they are when it is called.
  // Elsewhere the frames may end before the macro does, so their names are copied as they stand
  // now.
  if (&frame != &scope_->root) {
    closure = std::make_shared<Frame>();
    // Goes from the inner frame outwards, and from the last entry to the first, keeping the first
    // value met for each name. With x = 1 outside and x = 2 inside, the closure holds 2. The
    // reverse order matters because run_for adds loop without checking for an earlier entry of
    // that name.
    for (const Frame* f = &frame; f && f != &scope_->root; f = f->parent)
      for (auto it = f->vars.rbegin(); it != f->vars.rend(); ++it)
        if (!closure->find_local(it->first)) closure->vars.push_back(*it);
    closure->parent = &scope_->root;
  }
  // The macro may be stored in a frame of this very scope; an owning pointer would make a cycle
  // that keeps both alive.
  return Value::make_object<Macro>(def, std::weak_ptr<RenderScope>(scope_), std::move(closure));
}

void Renderer::run_for(const ForStmt& s, const Value& iterable, Frame& frame, int depth0) {
  std::vector<Value> items;
  // An undefined iterable counts as empty, so the else branch runs. Items are collected in full
  // first, which lets the loop report its length and next item.
  if (!is_undefined(iterable)) items = pycompat::iterate(iterable);
  // Filtering comes before the loop object is made, so its counters cover the kept items alone: if
  // two of five pass, length is 2. Each test has its own frame with the targets set, and this
  // loop's own loop object does not exist yet.
  if (s.filter) {
    std::vector<Value> kept;
    for (Value& item : items) {
      Frame f;
      f.parent = &frame;
      assign(s.target, item, f);
      if (eval(*s.filter, f).truthy()) kept.push_back(std::move(item));
    }
    items = std::move(kept);
  }
  // loop_value owns the object, and the raw pointer is for access while that value lives.
  auto* loop = new LoopContext(items.size(), depth0);
  Value loop_value = Value::object(loop);
  loop->items = &items;
  loop->renderer = this;
  loop->stmt = &s;
  loop->frame = &frame;
  // The template can keep the loop object past the loop, for example in a namespace. These
  // pointers lead to this call's stack or to its renderer, so they are cleared on every exit,
  // exceptions included.
  struct Deactivate {
    LoopContext* l;
    ~Deactivate() {
      l->items = nullptr;
      l->renderer = nullptr;
      l->frame = nullptr;
    }
  } deactivate{loop};
  // Each pass starts from an empty frame; one frame serves them all, so that its list of
  // names is made once.
  Frame f;
  f.parent = &frame;
  for (std::size_t i = 0; i < items.size(); ++i) {
    loop->index0 = i;
    // Names set in one pass are dropped before the next; a value that must last across passes
    // needs a namespace.
    f.vars.clear();
    assign(s.target, items[i], f);
    f.vars.emplace_back("loop", loop_value);
    render_body(s.body, f);
  }
  // Also true when the filter rejected every item.
  if (items.empty() && !s.otherwise.empty()) {
    Frame f;
    f.parent = &frame;
    render_body(s.otherwise, f);
  }
}

void Renderer::exec(const Stmt& s, Frame& frame) {
  // Recorded before the statement runs, so that an error without a line can be traced to it.
  ctx_.line_ = s.line;
  // Text, the statement met most, is written here, without the frame that the other kinds
  // need.
  if (s.kind == StmtKind::Text) {
    out_->append(static_cast<const TextStmt&>(s).text);
    return;
  }
  exec_compound(s, frame);
}

void Renderer::exec_compound(const Stmt& s, Frame& frame) {
  switch (s.kind) {
    case StmtKind::Text:
      out_->append(static_cast<const TextStmt&>(s).text);
      return;
    case StmtKind::Print: {
      const Expr& e = *static_cast<const PrintStmt&>(s).expr;
      // Only a call that is the whole printed expression may write straight to the output. A call
      // inside a filter, for instance, must first produce a value.
      if (e.kind == ExprKind::Call) {
        print_call(static_cast<const CallExpr&>(e), frame);
        return;
      }
      print_value(eval(e, frame));
      return;
    }
    case StmtKind::If: {
      auto& n = static_cast<const IfStmt&>(s);
      for (const auto& branch : n.branches) {
        // The first true condition wins and later ones are not evaluated. The branch runs in the
        // surrounding frame, so names set in it stay visible after the if.
        if (eval(*branch.first, frame).truthy()) {
          render_body(branch.second, frame);
          return;
        }
      }
      render_body(n.otherwise, frame);
      return;
    }
    case StmtKind::For: {
      auto& n = static_cast<const ForStmt&>(s);
      run_for(n, eval(*n.iter, frame), frame, 0);
      return;
    }
    case StmtKind::Set: {
      auto& n = static_cast<const SetStmt&>(s);
      // A namespace target is checked before the value is computed.
      if (n.target.kind == Target::Kind::NamespaceAttr &&
          !lookup(n.target.name, frame).object_as<Namespace>())
        runtime_error("cannot assign attribute on non-namespace object");
      assign(n.target, eval(*n.value, frame), frame);
      return;
    }
    case StmtKind::SetBlock: {
      auto& n = static_cast<const SetBlockStmt&>(s);
      Value text(capture(n.body, frame));
      // The captured text enters at the innermost filter of the chain, and the target receives the
      // filtered value.
      if (n.filter) text = eval_filter(static_cast<const FilterExpr&>(*n.filter), frame, &text);
      assign(n.target, text, frame);
      return;
    }
    case StmtKind::Macro: {
      auto& n = static_cast<const MacroStmt&>(s);
      frame.set(n.def->name, make_macro(n.def, frame));
      return;
    }
    case StmtKind::CallBlock: {
      auto& n = static_cast<const CallBlockStmt&>(s);
      // Made in the current frame, so the block's body sees the names around the call and not
      // those inside the called macro.
      Value caller = make_macro(n.caller, frame);
      auto& call = static_cast<const CallExpr&>(*n.call);
      CallArgValues args;
      CallKwargValues kwargs;
      eval_args(call.args, frame, args, kwargs);
      // Added after the written keywords; Macro::call picks it out by name.
      kwargs.push_back(pycompat::KwArg{"caller", caller});
      Value callee = eval(*call.callee, frame);
      require_defined(callee);
      Value v = pycompat::call(callee, args.span(), kwargs.span());
      v.str_to(*out_);
      return;
    }
    case StmtKind::FilterBlock: {
      auto& n = static_cast<const FilterBlockStmt&>(s);
      Value text(capture(n.body, frame));
      Value v = eval_filter(static_cast<const FilterExpr&>(*n.filter), frame, &text);
      // The block's result joins the output as it is, and output must be text (the
      // reference engine fails when it joins its output; the item number it names
      // counts its own output pieces, which this engine does not reproduce).
      if (!v.is_str())
        throw pycompat::TypeError("sequence item " + std::to_string(out_->empty() ? 0 : 1) +
                                  ": expected str instance, " + std::string(v.type_name()) +
                                  " found");
      out_->append(v.as_str());
      return;
    }
    case StmtKind::With: {
      auto& n = static_cast<const WithStmt&>(s);
      Frame f;
      f.parent = &frame;
      // Values are evaluated in the outer frame while the targets go into the new one, so in `with
      // a = 1, b = a` the second value reads the a from outside.
      for (const auto& a : n.assigns) assign(a.first, eval(*a.second, frame), f);
      render_body(n.body, f);
      return;
    }
    case StmtKind::Scope: {
      auto& n = static_cast<const ScopeStmt&>(s);
      Frame f;
      // A block that is not scoped sees the root names but not those of a loop or with around it.
      f.parent = n.scoped ? &frame : &scope_->root;
      render_body(n.body, f);
      return;
    }
    case StmtKind::Load: {
      auto& n = static_cast<const LoadStmt&>(s);
      // Evaluated before ignore_missing is consulted, so an error in the name expression still
      // surfaces.
      Value name = eval(*n.name, frame);
      if (n.ignore_missing) return;
      throw RenderError("TemplateNotFound", name.str(), s.line);
    }
  }
}

// Evaluates in a fixed order: positional arguments, the * value, keywords, then the ** value.
// Results are appended, and repeated keywords are not merged here but left to the callee.
void Renderer::eval_args(const CallArgs& a, const Frame& frame, CallArgValues& args,
                         CallKwargValues& kwargs) {
  args.reserve(a.args.size());
  for (const ExprPtr& e : a.args) {
    // A name given by position is read at once (see given_in_place).
    const Value* given =
        e->kind == ExprKind::Name ? given_in_place(static_cast<const NameExpr&>(*e)) : nullptr;
    args.push_back(given != nullptr ? *given : eval(*e, frame));
  }
  if (a.dyn_args) {
    Value extra = eval(*a.dyn_args, frame);
    // An undefined value after * adds no arguments, whereas one after ** is an error.
    if (!is_undefined(extra)) {
      std::vector<Value> items;
      try {
        items = pycompat::iterate(extra);
      } catch (const pycompat::TypeError&) {
        throw pycompat::TypeError(
            "jinja2.runtime.Context.call() argument after * must be an iterable, not " +
            std::string(extra.type_name()));
      }
      for (Value& v : items) args.push_back(std::move(v));
    }
  }
  kwargs.reserve(a.kwargs.size());
  for (const auto& kv : a.kwargs)
    kwargs.push_back(pycompat::KwArg{kv.first, eval(*kv.second, frame)});
  if (a.dyn_kwargs) {
    Value extra = eval(*a.dyn_kwargs, frame);
    if (extra.is_dict()) {
      for (const pycompat::DictEntry& e : extra.as_dict()) {
        if (!e.key.is_str()) throw pycompat::TypeError("keywords must be strings");
        kwargs.push_back(pycompat::KwArg{std::string(e.key.as_str()), e.value});
      }
    } else {
      // Comes first so that an undefined value reports its own message rather than the one about
      // mappings.
      require_defined(extra);
      throw pycompat::TypeError(
          "jinja2.runtime.Context.call() argument after ** must be a mapping, not " +
          std::string(extra.type_name()));
    }
  }
}

// The result points either to a value of the render or to held, so held must outlive each use of
// the pointer.
[[gnu::always_inline]] inline const Value* Renderer::callee_of(const CallExpr& c,
                                                               const Frame& frame, Value& held) {
  // A helper given by position is called in place: the call needs no copy of it (the values
  // given to a render stay as they are while it runs).
  if (c.callee->kind == ExprKind::Name) {
    if (const Value* given = given_in_place(static_cast<const NameExpr&>(*c.callee))) return given;
  }
  held = eval(*c.callee, frame);
  return &held;
}

// For a method call the object must be defined before the arguments are evaluated. For other calls
// the callee is checked after them, so an error in an argument is reported before an undefined
// callee.
Value Renderer::eval_call(const CallExpr& c, const Frame& frame) {
  CallArgValues args;
  CallKwargValues kwargs;
  if (c.callee->kind == ExprKind::Getattr) {
    auto& g = static_cast<const GetattrExpr&>(*c.callee);
    Value obj = eval(*g.object, frame);
    require_defined(obj);
    eval_args(c.args, frame, args, kwargs);
    // Set after the arguments, because evaluating them may have moved the line to that of a nested
    // call.
    ctx_.line_ = c.line;
    // Methods are called directly, without making a bound method first.
    try {
      if (obj.is_object()) return obj.as_object().call_method(g.attr, args.span(), kwargs.span());
      return pycompat::call_method(obj, g.attr, args.span(), kwargs.span());
    } catch (const pycompat::AttributeError&) {
      // Not a method: fall back to the attribute, then item, lookup below.
    }
    // Reached for a callable stored as data, such as d.f(1) where f is a key of the dict d. The
    // arguments evaluated above are used again, not evaluated twice.
    Value callee = ctx_.getattr(obj, g.attr);
    require_defined(callee);
    return pycompat::call(callee, args.span(), kwargs.span());
  }
  Value held;
  const Value* callee = callee_of(c, frame, held);
  eval_args(c.args, frame, args, kwargs);
  require_defined(*callee);
  ctx_.line_ = c.line;
  return pycompat::call(*callee, args.span(), kwargs.span());
}

void Renderer::print_value(const Value& v) {
  if (v.is_str())
    out_->append(v.as_str());
  else
    v.str_to(*out_);
}

void Renderer::print_call(const CallExpr& c, const Frame& frame) {
  // A method call is printed from its value.
  if (c.callee->kind == ExprKind::Getattr) {
    print_value(eval_call(c, frame));
    return;
  }
  // As eval_call, with the output offered to the callee for the length of the call.
  Value held;
  const Value* callee = callee_of(c, frame, held);
  CallArgValues args;
  CallKwargValues kwargs;
  eval_args(c.args, frame, args, kwargs);
  require_defined(*callee);
  ctx_.line_ = c.line;
  // The address of these arguments identifies the call, so the list must not change, and this same
  // span must be passed to the callee.
  const std::span<const Value> given = args.span();
  PrintTarget target{out_, given.data()};
  // Puts the outer target back even when the call throws; print_target would otherwise point to a
  // stack object that no longer exists.
  struct Restore {
    PrintTarget* previous;
    ~Restore() { print_target = previous; }
  } const restore{std::exchange(print_target, &target)};
  Value v = pycompat::call(*callee, given, kwargs.span());
  if (!target.taken) print_value(v);
}

// Filters nest with the last one outermost. For a filter block with `upper|trim`, trim's operand
// is upper and upper has no operand: the recursion goes down to upper, which takes block_input,
// and trim gets its result. Outside a block block_input is null, so the chain must have an
// operand.
Value Renderer::eval_filter(const FilterExpr& f, const Frame& frame, const Value* block_input) {
  Value input;
  if (!f.operand)
    input = *block_input;
  else if (block_input && f.operand->kind == ExprKind::Filter)
    input = eval_filter(static_cast<const FilterExpr&>(*f.operand), frame, block_input);
  else
    input = eval(*f.operand, frame);
  // The parser accepts an unknown filter in conditional code, so the error is raised here, when
  // the filter is reached and its input has been evaluated.
  if (!f.def)
    throw RenderError("TemplateRuntimeError", "No filter named '" + f.name + "' found.", f.line);
  CallArgValues args;
  CallKwargValues kwargs;
  eval_args(f.args, frame, args, kwargs);
  ctx_.line_ = f.line;
  return f.def->fn(ctx_, input, args.span(), kwargs.span());
}

// Handles chains such as 1 < 3 < 2: the first comparison holds, 3 becomes the left side, and 3 < 2
// gives false. Each operand is evaluated at most once, and the ones after a failed comparison not
// at all.
Value Renderer::eval_compare(const CompareExpr& c, const Frame& frame) {
  Value left = eval(*c.first, frame);
  for (const auto& [op, expr] : c.ops) {
    Value right = eval(*expr, frame);
    bool ok = false;
    switch (op) {
      case CmpOp::Eq:
        ok = left == right;
        break;
      case CmpOp::Ne:
        ok = left != right;
        break;
      case CmpOp::Lt:
      case CmpOp::LtEq:
      case CmpOp::Gt:
      case CmpOp::GtEq:
        // Ordering needs two defined values, while equality accepts undefined ones.
        require_defined(left);
        require_defined(right);
        ok = op == CmpOp::Lt     ? pycompat::lt(left, right)
             : op == CmpOp::LtEq ? pycompat::le(left, right)
             : op == CmpOp::Gt   ? pycompat::gt(left, right)
                                 : pycompat::ge(left, right);
        break;
      case CmpOp::In:
      case CmpOp::NotIn:
        // An undefined container holds nothing, so `in` gives false and `not in` gives true
        // without an error.
        ok = !is_undefined(right) && pycompat::contains(right, left);
        if (op == CmpOp::NotIn) ok = !ok;
        break;
    }
    if (!ok) return Value(false);
    left = std::move(right);
  }
  return Value(true);
}

Value Renderer::eval(const Expr& e, const Frame& frame) {
  // The kinds met most are dispatched here, without the frame that the other kinds need.
  switch (e.kind) {
    case ExprKind::Call:
      return eval_call(static_cast<const CallExpr&>(e), frame);
    case ExprKind::Name:
      return lookup(static_cast<const NameExpr&>(e), frame);
    case ExprKind::Const:
      return static_cast<const ConstExpr&>(e).value;
    default:
      return eval_compound(e, frame);
  }
}

Value Renderer::eval_compound(const Expr& e, const Frame& frame) {
  switch (e.kind) {
    case ExprKind::Const:
      return static_cast<const ConstExpr&>(e).value;
    case ExprKind::Name:
      return lookup(static_cast<const NameExpr&>(e), frame);
    case ExprKind::Tuple:
    case ExprKind::List: {
      auto& s = static_cast<const SeqExpr&>(e);
      std::vector<Value> items;
      items.reserve(s.items.size());
      for (const ExprPtr& item : s.items) items.push_back(eval(*item, frame));
      return e.kind == ExprKind::Tuple ? Value::tuple(std::move(items))
                                       : Value::list(std::move(items));
    }
    case ExprKind::Concat: {
      std::string text;
      for (const ExprPtr& item : static_cast<const SeqExpr&>(e).items) {
        Value v = eval(*item, frame);
        if (v.is_str())
          text.append(v.as_str());
        else
          v.str_to(text);
      }
      return Value(std::move(text));
    }
    case ExprKind::Dict: {
      auto& d = static_cast<const DictExpr&>(e);
      Value out = Value::dict();
      for (const auto& [k, v] : d.items) {
        // Held in a variable so that the key is evaluated before its value.
        Value key = eval(*k, frame);
        out.as_dict().set(std::move(key), eval(*v, frame));
      }
      return out;
    }
    case ExprKind::Getattr: {
      auto& g = static_cast<const GetattrExpr&>(e);
      return ctx_.getattr(eval(*g.object, frame), g.attr);
    }
    case ExprKind::Getitem: {
      auto& g = static_cast<const GetitemExpr&>(e);
      Value obj = eval(*g.object, frame);
      if (g.key->kind == ExprKind::Slice) {
        auto& s = static_cast<const SliceExpr&>(*g.key);
        // An omitted part becomes None, which the type check below accepts.
        Value start = s.start ? eval(*s.start, frame) : Value();
        Value stop = s.stop ? eval(*s.stop, frame) : Value();
        Value step = s.step ? eval(*s.step, frame) : Value();
        // Slicing is the value's own operation: unlike item lookup, its errors propagate.
        require_defined(obj);
        // An empty result means that the value is not one slice_range handles, and the general
        // path goes on.
        if (std::optional<Value> r = slice_range(obj, start, stop, step)) return *r;
        // Subscripting a dict is a key lookup, and a slice cannot be hashed as a key.
        if (obj.is_dict()) throw pycompat::TypeError("unhashable type: 'slice'");
        if (!obj.is_str() && !obj.is_list() && !obj.is_tuple() && !obj.is_bytes())
          throw pycompat::TypeError("'" + std::string(obj.type_name()) +
                                    "' object is not subscriptable");
        for (const Value* part : {&start, &stop, &step})
          if (!part->is_none() && !part->is_int() && !part->is_bool())
            throw pycompat::TypeError(
                "slice indices must be integers or None or have an __index__ method");
        return pycompat::slice(obj, start, stop, step);
      }
      Value key = eval(*g.key, frame);
      return ctx_.getitem(obj, key);
    }
    case ExprKind::Slice:
      return Value();  // only reached inside a subscript
    case ExprKind::Call:
      return eval_call(static_cast<const CallExpr&>(e), frame);
    case ExprKind::Filter:
      return eval_filter(static_cast<const FilterExpr&>(e), frame, nullptr);
    case ExprKind::Test: {
      auto& t = static_cast<const TestExpr&>(e);
      Value input = eval(*t.operand, frame);
      // As with filters, an unknown test fails when it is reached, after its operand has been
      // evaluated.
      if (!t.def)
        throw RenderError("TemplateRuntimeError", "No test named '" + t.name + "' found.", t.line);
      CallArgValues args;
      CallKwargValues kwargs;
      eval_args(t.args, frame, args, kwargs);
      ctx_.line_ = t.line;
      return Value(t.def->fn(ctx_, input, args.span(), kwargs.span()));
    }
    case ExprKind::CondExpr: {
      auto& c = static_cast<const CondExpr&>(e);
      // Just the chosen side is evaluated, so the other may contain names or filters that would
      // fail.
      if (eval(*c.test, frame).truthy()) return eval(*c.then, frame);
      if (c.otherwise) return eval(*c.otherwise, frame);
      return Undefined::hint("the inline if-expression on line " + std::to_string(c.line) +
                             " evaluated to false and no else section was defined.");
    }
    case ExprKind::And: {
      auto& b = static_cast<const BinaryExpr&>(e);
      // The result is an operand and not a bool: `0 and x` gives 0 without evaluating x, and `0 or
      // 5` gives 5.
      Value left = eval(*b.left, frame);
      if (!left.truthy()) return left;
      return eval(*b.right, frame);
    }
    case ExprKind::Or: {
      auto& b = static_cast<const BinaryExpr&>(e);
      Value left = eval(*b.left, frame);
      if (left.truthy()) return left;
      return eval(*b.right, frame);
    }
    case ExprKind::Not:
      return Value(!eval(*static_cast<const UnaryExpr&>(e).operand, frame).truthy());
    case ExprKind::Neg:
    case ExprKind::Pos: {
      Value v = eval(*static_cast<const UnaryExpr&>(e).operand, frame);
      // An undefined operand fails with its own message instead of a type error from the operator.
      require_defined(v);
      return e.kind == ExprKind::Neg ? pycompat::neg(v) : pycompat::pos(v);
    }
    case ExprKind::Binary: {
      auto& b = static_cast<const BinaryExpr&>(e);
      // Both sides are evaluated before either is checked, and the left one is then reported first
      // if both are undefined.
      Value left = eval(*b.left, frame);
      Value right = eval(*b.right, frame);
      require_defined(left);
      // `text % value` formats with the value whatever it is, as str's own operator
      // comes before the undefined value's.
      if (!(b.op == BinOp::Mod && left.is_str())) require_defined(right);
      switch (b.op) {
        case BinOp::Add:
          return pycompat::add(left, right);
        case BinOp::Sub:
          return pycompat::sub(left, right);
        case BinOp::Mul:
          return pycompat::mul(left, right);
        case BinOp::Div:
          return pycompat::truediv(left, right);
        case BinOp::FloorDiv:
          return pycompat::floordiv(left, right);
        case BinOp::Mod:
          return modulo(left, right);
        // With n = 2, `-2 ** n` takes the negated path: 2 ** 2 is 4, and the result is -4. With
        // the literal exponent in `-2 ** 2` the base stays negative, and the result is 4.
        case BinOp::Pow:
          // The reference engine writes a negative literal base without parentheses in
          // the code it generates, so `-2 ** x` is -(2 ** x) unless the exponent is a
          // literal too.
          if (b.left->kind == ExprKind::Const && b.right->kind != ExprKind::Const &&
              left.is_number() && pycompat::lt(left, Value(0)))
            return pycompat::neg(pycompat::pow(pycompat::neg(left), right));
          return pycompat::pow(left, right);
      }
      return Value();
    }
    case ExprKind::Compare:
      return eval_compare(static_cast<const CompareExpr&>(e), frame);
  }
  return Value();
}

}  // namespace jinja::detail
