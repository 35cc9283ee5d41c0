/*
 * Keeps the registry of globals, filters and tests, compiles sources into shared trees, and starts
 * renders of those trees. Globals are copy-on-write: an addition builds a new table and publishes
 * its pointer, so a running render keeps the table it began with. A render fills a RenderScope
 * with its values, takes the current globals and hands both to a Renderer that appends to a
 * string. What a tree works out about a query or a globals table is cached in the tree, through
 * atomics on the quick path and under its query_mutex otherwise. A body of plain texts, prints and
 * ifs can also be exported as flat pieces, for a caller that evaluates it without a Renderer.
 */
#include "jinja/environment.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <stdexcept>

#include "jinja/parser.hpp"
#include "jinja/runtime.hpp"
#include "pycompat/ops.hpp"

namespace jinja {

// line_ starts at 0 so that set_line_if_unknown accepts the given line. A line of 0 or less leaves
// it at 0, and what_ is then the message without a suffix.
TemplateError::TemplateError(std::string kind, std::string message, int line)
    : kind_(std::move(kind)), message_(std::move(message)), line_(0) {
  set_line_if_unknown(line);
  if (line_ == 0) what_ = message_;
}

void TemplateError::set_line_if_unknown(int line) {
  if (line_ != 0 || line <= 0) return;
  line_ = line;
  what_ = message_ + " (line " + std::to_string(line_) + ")";
}

Environment::Environment() {
  // An empty table has to exist before install_globals runs, because add_global copies the last
  // table and current_globals dereferences the pointer without a null check.
  global_tables_.push_back(std::make_shared<const detail::GlobalTable>());
  current_globals_.store(global_tables_.back().get(), std::memory_order_release);
  detail::install_globals(*this);
  detail::install_filters(*this);
  detail::install_tests(*this);
}

Template Environment::from_string(std::string_view source) const {
  // The resolver captures this and looks names up while parsing, so the tree ends up with pointers
  // to the definitions registered at that moment.
  detail::Resolver resolver{[this](std::string_view n) { return find_filter(n); },
                            [this](std::string_view n) { return find_test(n); }};
  auto tree = std::make_shared<detail::TemplateTree>();
  tree->source = std::string(source);
  tree->body =
      detail::parse(source, resolver, &tree->names, &tree->slot_count, &tree->makes_macros);
  // The set answers may_read, while the vector gives each name its number. name_number searches
  // the vector by halves, so parse must deliver it sorted.
  tree->name_set.insert(tree->names.begin(), tree->names.end());
  return Template(this, std::move(tree));
}

// The parser is bypassed, so template syntax in the text stays plain text. The tree's names stay
// empty, which makes may_read false for any name, and makes_macros is false so that a render by
// positions can keep its scope on the stack.
Template Environment::literal(std::string_view text) const {
  auto tree = std::make_shared<detail::TemplateTree>();
  tree->source = std::string(text);
  tree->body.push_back(std::make_unique<detail::TextStmt>(1, std::string(text)));
  tree->makes_macros = false;
  return Template(this, std::move(tree));
}

// Copies the whole current table, changes the copy and publishes it; a name already present gets
// the new value. The lock is held from the copy to the publication, as two additions starting from
// the same table would otherwise lose one entry.
void Environment::add_global(std::string name, Value value) {
  std::lock_guard<std::mutex> lock(globals_mutex_);
  auto next = std::make_shared<detail::GlobalTable>();
  next->by_name = global_tables_.back()->by_name;
  next->by_name[std::move(name)] = std::move(value);
  // The dict holds the entries in the map's order, as a copy made from the map would.
  Value dict = Value::dict_with_room(next->by_name.size());
  for (const auto& [key, held] : next->by_name) dict.as_dict().insert_new(Value(key), held);
  next->dict = std::move(dict);
  // The vector takes ownership before the pointer is published. The release store comes last, so a
  // reader that loads the pointer with acquire sees a finished table.
  global_tables_.push_back(std::move(next));
  current_globals_.store(global_tables_.back().get(), std::memory_order_release);
}

void Environment::add_function(std::string name, pycompat::NativeFunction fn) {
  // The name is passed whole here and moved only in the next statement; joining the two calls
  // could read a moved-from name.
  Value f = Value::function(name, std::move(fn));
  add_global(std::move(name), std::move(f));
}

// A known name gets its function replaced inside the existing map entry. Pointers handed out by
// find_filter stay valid, and templates compiled earlier run the new function.
void Environment::add_filter(std::string name, FilterFunction fn) {
  auto it = filters_.find(name);
  if (it != filters_.end()) {
    it->second.fn = std::move(fn);
    return;
  }
  // The definition takes its own copy of the name before the name is moved into the map as the
  // key.
  FilterDef def{name, std::move(fn)};
  filters_.emplace(std::move(name), std::move(def));
}

void Environment::add_test(std::string name, TestFunction fn) {
  auto it = tests_.find(name);
  if (it != tests_.end()) {
    it->second.fn = std::move(fn);
    return;
  }
  TestDef def{name, std::move(fn)};
  tests_.emplace(std::move(name), std::move(def));
}

std::shared_ptr<const std::map<std::string, Value, std::less<>>> Environment::globals() const {
  std::shared_ptr<const detail::GlobalTable> table = global_table();
  // The returned pointer aims at the map but shares ownership of the whole table, so the map lives
  // as long as the caller holds it.
  return {table, &table->by_name};
}

std::shared_ptr<const detail::GlobalTable> Environment::global_table() const {
  // The lock is needed because add_global may be growing the vector, which moves its elements.
  std::lock_guard<std::mutex> lock(globals_mutex_);
  return global_tables_.back();
}

const FilterDef* Environment::find_filter(std::string_view name) const {
  auto it = filters_.find(name);
  // The address is that of a map node, so it survives later insertions. An unknown name gives
  // null, and the parser or the caller decides whether that is an error.
  return it == filters_.end() ? nullptr : &it->second;
}

const TestDef* Environment::find_test(std::string_view name) const {
  auto it = tests_.find(name);
  return it == tests_.end() ? nullptr : &it->second;
}

const std::string& Template::source() const { return tree_->source; }

bool Template::may_read(std::string_view name) const { return tree_->name_set.contains(name); }

namespace {
// Numbers are shared by the whole process and start at 0. The lowest ones double as indexes into
// the fast arrays of each tree, so queries made early get the lock-free path.
std::atomic<std::uint64_t> next_query_number{0};

// Renders the tree of `scope`, whose values are set, with the environment's globals as they
// are now, after the text `out` holds. The renderer takes the render's own reference to the
// scope.
void render_scope_to(std::string& out, std::shared_ptr<detail::RenderScope> scope) {
  // Read once per render: a global added while the render runs is not seen by it.
  scope->globals = &scope->env->current_globals();
  // The output is about as long as the source in most renders: room for it at once saves the
  // copies of an output grown piece by piece.
  out.reserve(out.size() + scope->tree->source.size());
  // The reference is taken before the pointer is moved into the renderer, which keeps the scope
  // for the rest of this function.
  detail::RenderScope& held = *scope;
  detail::Renderer renderer(std::move(scope), out);
  renderer.render_body(held.tree->body, held.root);
}

std::string render_scope(std::shared_ptr<detail::RenderScope> scope) {
  std::string out;
  render_scope_to(out, std::move(scope));
  return out;
}
}  // namespace

namespace detail {

// Maps each name of the template to its position in the query, or -1. Names a, b, c with a query
// of c, a give 1, -1, 0. The result is referenced through a unique_ptr, so it stays put when
// query_positions grows.
const TemplateTree::Positions& TemplateTree::positions_of(const NameQuery& query) const {
  const std::uint64_t number = query.number();
  const bool fast = number < kFastQueries;
  if (fast)
    if (const Positions* known = fast_positions[number].load(std::memory_order_acquire))
      return *known;
  // Threads that miss the fast entry together queue here; the later ones find the first one's
  // result in the list and do not build a second.
  std::lock_guard<std::mutex> lock(query_mutex);
  for (const auto& [known, positions] : query_positions)
    if (known == number) return *positions;
  // A signed byte is enough, since a NameQuery has at most 64 names and positions end at 63.
  auto made = std::make_unique<Positions>(names.size(), std::int8_t{-1});
  const std::vector<std::string>& asked = query.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto at = std::find(asked.begin(), asked.end(), names[i]);
    if (at != asked.end()) (*made)[i] = static_cast<std::int8_t>(at - asked.begin());
  }
  const Positions* positions = made.get();
  query_positions.emplace_back(number, std::move(made));
  // Published only once filled, with release to match the acquire load above, so that no thread
  // reads a half-made table.
  if (fast) fast_positions[number].store(positions, std::memory_order_release);
  return *positions;
}

// Keyed by the address of the globals table. That works because the environment keeps each table
// for its life, so an address is not reused for different globals.
const TemplateTree::GlobalSlots& TemplateTree::global_slots_of(const GlobalTable& table) const {
  if (const GlobalSlots* last = last_global_slots.load(std::memory_order_acquire);
      last != nullptr && last->table == &table)
    return *last;
  std::lock_guard<std::mutex> lock(query_mutex);
  const GlobalSlots* found = nullptr;
  for (const std::unique_ptr<const GlobalSlots>& made : global_slots)
    if (made->table == &table) found = made.get();
  if (found == nullptr) {
    // One entry per template name, in the order of names, with null for a name that is no global.
    // The index is therefore the one name_number returns.
    auto made = std::make_unique<GlobalSlots>();
    made->table = &table;
    made->by_name.reserve(names.size());
    // The snapshot's dict is never changed, so its entries stay where they are.
    for (const std::string& name : names)
      made->by_name.push_back(table.dict.as_dict().find(std::string_view(name)));
    found = made.get();
    global_slots.push_back(std::move(made));
  }
  // A thread still holding an older table may set this back to the older slots. That costs the
  // next reader a search under the lock but no wrong answer, as the table is compared before use.
  last_global_slots.store(found, std::memory_order_release);
  return *found;
}

}  // namespace detail

NameQuery::NameQuery(std::initializer_list<std::string_view> names)
    : names_(names.begin(), names.end()), number_(next_query_number.fetch_add(1)) {
  // The limit comes from the answers and the given masks, which use one bit of a 64-bit integer
  // per name.
  if (names_.size() > 64) throw std::invalid_argument("a NameQuery holds at most 64 names");
}

// For a query of x, y, z and a template naming x and z, bits 0 and 2 are set and the answer is 5.
std::uint64_t Template::may_read_of(const NameQuery& query) const {
  const detail::TemplateTree& tree = *tree_;
  const std::uint64_t number = query.number();
  const bool fast = number < detail::TemplateTree::kFastQueries;
  if (fast && tree.fast_answer_known[number].load(std::memory_order_acquire))
    return tree.fast_answer_bits[number].load(std::memory_order_relaxed);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < query.names().size(); ++i)
    if (tree.name_set.contains(query.names()[i])) bits |= std::uint64_t{1} << i;
  if (fast) {
    // Two threads may both work the answer out; they store the same bits.
    tree.fast_answer_bits[number].store(bits, std::memory_order_relaxed);
    // The flag is stored after the bits, with release. A reader that sees it true therefore also
    // sees the bits, which is why loading those can be relaxed.
    tree.fast_answer_known[number].store(true, std::memory_order_release);
    return bits;
  }
  std::lock_guard<std::mutex> lock(tree.query_mutex);
  // Another thread may have added the answer since this one began, so the list is searched under
  // the lock before adding to it.
  for (const auto& [known, answer] : tree.query_answers)
    if (known == number) return answer;
  tree.query_answers.emplace_back(number, bits);
  return bits;
}

namespace {

// `e` as a flat expression whose calls are on `line`, else none.
std::optional<Template::FlatExpr> flat_expr(const detail::Expr& e, int line) {
  // The kind starts as Const, so the constant case below sets only the value.
  Template::FlatExpr out;
  if (e.kind == detail::ExprKind::Const) {
    out.value = static_cast<const detail::ConstExpr&>(e).value;
    return out;
  }
  if (e.kind == detail::ExprKind::Name) {
    const auto& name = static_cast<const detail::NameExpr&>(e);
    out.kind = Template::FlatExpr::Kind::Name;
    out.name = name.name;
    out.hash = name.hash;
    return out;
  }
  // Of the arithmetic operators only + is taken. Any other reaches the Call check further down and
  // gives none.
  if (e.kind == detail::ExprKind::And || e.kind == detail::ExprKind::Or ||
      (e.kind == detail::ExprKind::Binary &&
       static_cast<const detail::BinaryExpr&>(e).op == detail::BinOp::Add)) {
    const auto& both = static_cast<const detail::BinaryExpr&>(e);
    std::optional<Template::FlatExpr> left = flat_expr(*both.left, line);
    // The right side is tried only if the left one is flat, so testing right alone covers both.
    std::optional<Template::FlatExpr> right = left ? flat_expr(*both.right, line) : std::nullopt;
    if (!right) return std::nullopt;
    out.kind = e.kind == detail::ExprKind::And  ? Template::FlatExpr::Kind::And
               : e.kind == detail::ExprKind::Or ? Template::FlatExpr::Kind::Or
                                                : Template::FlatExpr::Kind::Add;
    out.args.push_back(std::move(*left));
    out.args.push_back(std::move(*right));
    return out;
  }
  if (e.kind == detail::ExprKind::Not) {
    std::optional<Template::FlatExpr> operand =
        flat_expr(*static_cast<const detail::UnaryExpr&>(e).operand, line);
    if (!operand) return std::nullopt;
    out.kind = Template::FlatExpr::Kind::Not;
    out.args.push_back(std::move(*operand));
    return out;
  }
  // A flat piece has a single line for all its calls, so a call on another line, as in a print
  // spread over several lines, cannot be represented and makes the expression not flat.
  if (e.kind != detail::ExprKind::Call || e.line != line) return std::nullopt;
  const auto& call = static_cast<const detail::CallExpr&>(e);
  const detail::CallArgs& args = call.args;
  if (!args.kwargs.empty() || args.dyn_args || args.dyn_kwargs) return std::nullopt;
  // A method call is flat only without arguments: x.strip() passes, x.split(',') does not. The
  // object becomes the single entry of args.
  if (call.callee->kind == detail::ExprKind::Getattr) {
    const auto& method = static_cast<const detail::GetattrExpr&>(*call.callee);
    std::optional<Template::FlatExpr> object = flat_expr(*method.object, line);
    if (!object || !args.args.empty()) return std::nullopt;
    out.kind = Template::FlatExpr::Kind::Method;
    out.name = method.attr;
    out.args.push_back(std::move(*object));
    return out;
  }
  if (call.callee->kind != detail::ExprKind::Name) return std::nullopt;
  const auto& callee = static_cast<const detail::NameExpr&>(*call.callee);
  out.kind = Template::FlatExpr::Kind::Call;
  out.name = callee.name;
  out.hash = callee.hash;
  for (const detail::ExprPtr& arg : args.args) {
    std::optional<Template::FlatExpr> flat = flat_expr(*arg, line);
    if (!flat) return std::nullopt;
    out.args.push_back(std::move(*flat));
  }
  return out;
}

// Whether `e` may be an if's test: a call or a method, or an and, or or not of such tests.
bool is_flat_test(const Template::FlatExpr& e) {
  using Kind = Template::FlatExpr::Kind;
  // A bare name or constant is refused, also as an operand: "not f(x)" passes, but "x" and "f(x)
  // and y" do not.
  if (e.kind == Kind::Call || e.kind == Kind::Method) return true;
  if (e.kind != Kind::And && e.kind != Kind::Or && e.kind != Kind::Not) return false;
  return std::all_of(e.args.begin(), e.args.end(), is_flat_test);
}

// All or nothing: one statement or expression that is not flat, at any depth, makes the whole
// result none, so a caller never gets part of a body.
std::optional<std::vector<Template::FlatPiece>> flat_body(const detail::Body& body) {
  using Kind = Template::FlatPiece::Kind;
  std::vector<Template::FlatPiece> pieces;
  for (const detail::StmtPtr& s : body) {
    Template::FlatPiece piece;
    piece.line = s->line;
    if (s->kind == detail::StmtKind::Text) {
      piece.text = static_cast<const detail::TextStmt&>(*s).text;
    } else if (s->kind == detail::StmtKind::Print) {
      std::optional<Template::FlatExpr> expr =
          flat_expr(*static_cast<const detail::PrintStmt&>(*s).expr, s->line);
      if (!expr) return std::nullopt;
      piece.kind = Kind::Print;
      piece.expr = std::move(*expr);
    } else if (s->kind == detail::StmtKind::If) {
      const auto& n = static_cast<const detail::IfStmt&>(*s);
      piece.kind = Kind::If;
      for (const auto& [test, branch] : n.branches) {
        // An elif test is held to the line of the if statement too, so an elif with a call on a
        // later line makes the body not flat.
        std::optional<Template::FlatExpr> flat = flat_expr(*test, s->line);
        if (!flat || !is_flat_test(*flat)) return std::nullopt;
        std::optional<std::vector<Template::FlatPiece>> inner = flat_body(branch);
        if (!inner) return std::nullopt;
        piece.branches.emplace_back(std::move(*flat), std::move(*inner));
      }
      // Without an else the body is empty, which gives an empty list and not none.
      std::optional<std::vector<Template::FlatPiece>> otherwise = flat_body(n.otherwise);
      if (!otherwise) return std::nullopt;
      piece.otherwise = std::move(*otherwise);
    } else {
      return std::nullopt;
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

std::optional<std::vector<Template::FlatPiece>> Template::flat_pieces() const {
  return flat_body(tree_->body);
}

Value Template::call_method(const Value& object, std::string_view name) const {
  // As a render evaluates `object.name()`.
  detail::require_defined(object);
  try {
    // Host objects dispatch the call themselves, while built-in values go through pycompat. Only
    // an AttributeError leads on to the lookup below; other exceptions reach the caller.
    if (object.is_object()) return object.as_object().call_method(name, {}, {});
    return pycompat::call_method(object, name, {}, {});
  } catch (const pycompat::AttributeError&) {
    // Not a method: the attribute, then item, lookup.
  }
  const Context context(*env_);
  Value callee = context.getattr(object, name);
  // getattr returns an undefined value when it finds neither attribute nor item, so the result is
  // checked before it is called.
  detail::require_defined(callee);
  return pycompat::call(callee, {}, {});
}

Value Template::add(const Value& left, const Value& right) {
  detail::require_defined(left);
  detail::require_defined(right);
  return pycompat::add(left, right);
}

// The hash must be the one made from this same name, as NameExpr does, because the lookup uses it
// as given. The result points into the current table and stays valid for the environment's life.
const Value* Template::global(std::string_view name, std::int64_t hash) const {
  return env_->current_globals().dict.as_dict().find(pycompat::StrKey(name, hash));
}

std::ptrdiff_t Template::name_number(std::string_view name) const {
  const std::vector<std::string>& names = tree_->names;
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  // lower_bound gives the first name not less than the one asked, so equality must be checked:
  // among a and c, asking for b lands on c and returns -1.
  if (at == names.end() || *at != name) return -1;
  return at - names.begin();
}

// The span refers to storage kept by the tree, so it must not outlive the last Template sharing
// that tree.
std::span<const Value* const> Template::global_slots() const {
  return tree_->global_slots_of(env_->current_globals()).by_name;
}

// The default Value is no dict, so the overload below leaves the base unset.
std::string Template::render(const Value& vars) const { return render(vars, Value()); }

std::string Template::render(const Value& vars, const Value& base) const {
  auto scope = std::make_shared<detail::RenderScope>();
  scope->env = env_;
  scope->tree = tree_;
  // Anything but a dict counts as no values at all, and no error is raised.
  scope->vars = vars.is_dict() ? vars : Value::dict();
  if (base.is_dict()) scope->base = base;
  return render_scope(std::move(scope));
}

std::string Template::render(const NameQuery& query, std::span<const Value> own,
                             std::uint64_t own_given, std::span<const Value> base,
                             std::uint64_t base_given) const {
  std::string out;
  render_to(out, query, own, own_given, base, base_given);
  return out;
}

void Template::render_to(std::string& out, const NameQuery& query, std::span<const Value> own,
                         std::uint64_t own_given, std::span<const Value> base,
                         std::uint64_t base_given) const {
  // An own_given of binary 101 needs two values, own[0] for position 0 and own[1] for position 2.
  // The base is not packed: once it gives anything, it needs a place for each name of the query.
  if (static_cast<std::size_t>(std::popcount(own_given)) != own.size() ||
      (base_given != 0 && base.size() != query.names().size()))
    throw std::invalid_argument(
        "a render by positions holds one value for each position it gives, and a base one for "
        "each position of its query");
  // Sets everything but the tree, which the two paths below hold in different ways.
  auto fill = [&](detail::RenderScope& scope) {
    scope.env = env_;
    scope.query = &query;
    scope.positions = tree_->positions_of(query).data();
    scope.by_position = own;
    scope.given = own_given;
    scope.base_by_position = base;
    scope.base_given = base_given;
  };
  if (!tree_->makes_macros) {
    // Nothing keeps the scope past the render: it lives here, held without a count, and so
    // does the tree, which this template holds for the render's length.
    detail::RenderScope scope;
    fill(scope);
    // A shared_ptr built from an empty one has no count and deletes nothing, so copies of it cost
    // no atomic operation. The same form below lets a stack object pass where a shared scope is
    // expected.
    scope.tree = std::shared_ptr<const detail::TemplateTree>(std::shared_ptr<void>(), tree_.get());
    render_scope_to(out, std::shared_ptr<detail::RenderScope>(std::shared_ptr<void>(), &scope));
    return;
  }
  // A macro made by the template may hold on to its scope, so here the scope is on the heap and
  // counted, and it shares ownership of the tree.
  auto scope = std::make_shared<detail::RenderScope>();
  fill(*scope);
  scope->tree = tree_;
  render_scope_to(out, std::move(scope));
}

std::string Template::render(std::initializer_list<std::pair<std::string_view, Value>> vars) const {
  Value d = Value::dict();
  for (const auto& [k, v] : vars) d.as_dict().set(Value(k), v);
  return render(d);
}

// The text it's becomes {{ 'it\'s' }}. Each character is handled once, so added backslashes are
// not escaped again. The text's own backslashes must be doubled, or a backslash followed by n in
// it would be read back as a line break.
std::string quote_as_source(std::string_view text) {
  std::string out = "{{ '";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  out += "' }}";
  return out;
}

}  // namespace jinja
