#include "jinja/environment.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "jinja/parser.hpp"
#include "jinja/runtime.hpp"

namespace jinja {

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

Environment::Environment() : globals_(std::make_shared<const detail::GlobalTable>()) {
  detail::install_globals(*this);
  detail::install_filters(*this);
  detail::install_tests(*this);
}

Template Environment::from_string(std::string_view source) const {
  detail::Resolver resolver{[this](std::string_view n) { return find_filter(n); },
                            [this](std::string_view n) { return find_test(n); }};
  auto tree = std::make_shared<detail::TemplateTree>();
  tree->source = std::string(source);
  tree->body = detail::parse(source, resolver, &tree->names, &tree->slot_count);
  tree->name_set.insert(tree->names.begin(), tree->names.end());
  return Template(this, std::move(tree));
}

Template Environment::literal(std::string_view text) const {
  auto tree = std::make_shared<detail::TemplateTree>();
  tree->source = std::string(text);
  tree->body.push_back(std::make_unique<detail::TextStmt>(1, std::string(text)));
  return Template(this, std::move(tree));
}

void Environment::add_global(std::string name, Value value) {
  std::lock_guard<std::mutex> lock(globals_mutex_);
  auto next = std::make_shared<detail::GlobalTable>();
  next->by_name = globals_->by_name;
  next->by_name[std::move(name)] = std::move(value);
  // The dict holds the entries in the map's order, as a copy made from the map would.
  Value dict = Value::dict_with_room(next->by_name.size());
  for (const auto& [key, held] : next->by_name) dict.as_dict().insert_new(Value(key), held);
  next->dict = std::move(dict);
  globals_ = std::move(next);
}

void Environment::add_function(std::string name, pycompat::NativeFunction fn) {
  Value f = Value::function(name, std::move(fn));
  add_global(std::move(name), std::move(f));
}

void Environment::add_filter(std::string name, FilterFunction fn) {
  auto it = filters_.find(name);
  if (it != filters_.end()) {
    it->second.fn = std::move(fn);
    return;
  }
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
  return {table, &table->by_name};
}

std::shared_ptr<const detail::GlobalTable> Environment::global_table() const {
  std::lock_guard<std::mutex> lock(globals_mutex_);
  return globals_;
}

const FilterDef* Environment::find_filter(std::string_view name) const {
  auto it = filters_.find(name);
  return it == filters_.end() ? nullptr : &it->second;
}

const TestDef* Environment::find_test(std::string_view name) const {
  auto it = tests_.find(name);
  return it == tests_.end() ? nullptr : &it->second;
}

const std::string& Template::source() const { return tree_->source; }

bool Template::may_read(std::string_view name) const { return tree_->name_set.contains(name); }

namespace {
std::atomic<std::uint64_t> next_query_number{0};
}  // namespace

NameQuery::NameQuery(std::initializer_list<std::string_view> names)
    : names_(names.begin(), names.end()), number_(next_query_number.fetch_add(1)) {
  if (names_.size() > 64) throw std::invalid_argument("a NameQuery holds at most 64 names");
}

std::uint64_t Template::may_read_of(const NameQuery& query) const {
  const detail::TemplateTree& tree = *tree_;
  std::lock_guard<std::mutex> lock(tree.query_mutex);
  for (const auto& [number, bits] : tree.query_answers)
    if (number == query.number()) return bits;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < query.names().size(); ++i)
    if (tree.name_set.contains(query.names()[i])) bits |= std::uint64_t{1} << i;
  tree.query_answers.emplace_back(query.number(), bits);
  return bits;
}

std::string Template::render(const Value& vars) const { return render(vars, Value()); }

std::string Template::render(const Value& vars, const Value& base) const {
  auto scope = std::make_shared<detail::RenderScope>();
  scope->env = env_;
  scope->tree = tree_;
  scope->vars = vars.is_dict() ? vars : Value::dict();
  if (base.is_dict()) scope->base = base;
  scope->globals = env_->global_table();
  std::string out;
  detail::Renderer renderer(scope, out);
  renderer.render_body(tree_->body, scope->root);
  return out;
}

std::string Template::render(std::initializer_list<std::pair<std::string_view, Value>> vars) const {
  Value d = Value::dict();
  for (const auto& [k, v] : vars) d.as_dict().set(Value(k), v);
  return render(d);
}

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
