// Dialect objects (renderings, type mapping, reading tables) and the registry that finds
// them by name.

#include <mutex>

#include "sqltree/ascii.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/dialects/common.hpp"
#include "sqltree/dialects_internal.hpp"

namespace sqltree {

using detail::lower_ascii;

namespace {

// One slot for each Type value. This holds because USERDEFINED is the last enumerator, so a type
// added after it would index past the end of the per-type tables.
constexpr std::size_t kTypeCount = static_cast<std::size_t>(Type::USERDEFINED) + 1;

// The mutex guards the map once it is filled. The keys are lower-case names, and std::less<> lets
// find take a string_view without building a std::string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Dialect>, std::less<>> dialects;
};

// The static is initialised once, on first use, and later callers see the map already filled, so
// filling it takes no lock. The object is never deleted and so stays usable while other statics
// are destroyed. The functions that build the built-in dialects must not look up a dialect by
// name, since that would re-enter this initialisation.
Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    for (auto& d : detail::builtin_dialects()) reg->dialects[lower_ascii(d->name())] = d;
    return reg;
  }();
  return *r;
}

// The registry key of a dialect name: lower case, "sql" for the generic dialect is "".
std::string_view dialect_key(std::string_view name, char (&buffer)[32], std::string& long_name) {
  std::string_view key;
  if (name.size() <= sizeof buffer) {
    for (std::size_t i = 0; i < name.size(); ++i) buffer[i] = detail::to_lower_ascii(name[i]);
    key = std::string_view(buffer, name.size());
  } else {
    long_name = lower_ascii(name);
    key = long_name;
  }
  // Compared after lower-casing, so "SQL" and "Sql" also reach the generic dialect.
  return key == "sql" ? std::string_view() : key;
}

}  // namespace

// ---- Dialect ------------------------------------------------------------------------------

Dialect::Dialect(std::string name, const Dialect* base) : name_(std::move(name)) {
  // The base is read only here and no pointer to it is kept: changing it later does not reach the
  // copy. Each new member of Dialect needs its line here, or derived dialects lose it silently.
  if (base) {
    base_name_ = base->name_;
    settings = base->settings;
    renderings_ = base->renderings_;
    writers_ = base->writers_;
    buffer_writers_ = base->buffer_writers_;
    plain_writers_ = base->plain_writers_;
    type_names_ = base->type_names_;
    refused_types_ = base->refused_types_;
    never_refusing_ = base->never_refusing_;
    readers_ = base->readers_;
    type_words_ = base->type_words_;
    tree_check_ = base->tree_check_;
    tree_rewrite_ = base->tree_rewrite_;
  } else {
    // Without a base, every table gets its full size at once, because the setters and getters
    // index by kind or type without a bounds check. The new entries are empty functions, null
    // pointers, absent names and zeros, which mean that nothing is set.
    renderings_.resize(kind_count());
    writers_.resize(kind_count());
    buffer_writers_.resize(kind_count());
    plain_writers_.resize(kind_count());
    type_names_.resize(kTypeCount);
    refused_types_.resize(kTypeCount);
    never_refusing_.resize(kind_count());
  }
}

// The result is not registered: the caller adjusts it, then passes it to register_dialect. An
// unknown base raises SqlTreeError from get_dialect.
std::shared_ptr<Dialect> Dialect::derive(std::string name, std::string_view base) {
  return std::make_shared<Dialect>(std::move(name), &get_dialect(base));
}

// Each setter starts here, so the forms kept for a kind all stem from the same call. A plain
// pointer left behind would win over a newer writer, since Generator::write tests it first.
void Dialect::clear_writers(std::size_t i) {
  never_refusing_[i] = 0;
  renderings_[i] = nullptr;
  writers_[i] = nullptr;
  buffer_writers_[i] = nullptr;
  plain_writers_[i] = nullptr;
}

void Dialect::set_rendering(Kind kind, Rendering rendering) {
  clear_writers(static_cast<std::size_t>(kind));
  renderings_[static_cast<std::size_t>(kind)] = std::move(rendering);
}

void Dialect::set_writer_function(Kind kind, Writer writer) {
  const std::size_t i = static_cast<std::size_t>(kind);
  clear_writers(i);
  // An empty writer just clears the kind. Wrapped in the lambdas below it would look set, and
  // would throw only when called.
  if (!writer) return;
  renderings_[i] = [writer](const Generator& g, const Node& n) {
    std::string out;
    writer(g, n, out);
    return out;
  };
  buffer_writers_[i] = [writer](const Generator& g, const Node& n, SqlBuffer& out) {
    std::string text;
    writer(g, n, text);
    out += text;
  };
  // Moved last, since both lambdas above copy `writer`.
  writers_[i] = std::move(writer);
}

// The mirror of set_writer_function: here the buffer form is the original, and the rendering and
// the string writer are wrapped around it, each with a SqlBuffer of its own.
void Dialect::set_buffer_writer(Kind kind, BufferWriter writer) {
  const std::size_t i = static_cast<std::size_t>(kind);
  clear_writers(i);
  if (!writer) return;
  renderings_[i] = [writer](const Generator& g, const Node& n) {
    SqlBuffer out;
    writer(g, n, out);
    return out.take();
  };
  writers_[i] = [writer](const Generator& g, const Node& n, std::string& out) {
    SqlBuffer text;
    writer(g, n, text);
    out += text.view();
  };
  buffer_writers_[i] = std::move(writer);
}

// The same as set_buffer_writer, with the function itself kept as well, for the writer's
// direct call.
void Dialect::set_plain_writer(Kind kind, WriterFn writer) {
  set_buffer_writer(kind, writer ? BufferWriter(writer) : BufferWriter());
  // Stored after set_buffer_writer, which clears this slot. A null function leaves the kind with
  // no writer at all.
  plain_writers_[static_cast<std::size_t>(kind)] = writer;
}

const Rendering& Dialect::rendering(Kind kind) const {
  return renderings_[static_cast<std::size_t>(kind)];
}

const Writer& Dialect::writer(Kind kind) const { return writers_[static_cast<std::size_t>(kind)]; }

void Dialect::unsupported(Kind kind, std::string detail) {
  // Installed as a rendering, so the kind also loses its never-refusing mark and
  // writes_without_refusal turns false for trees that hold it. The lambda names its return type
  // because its body never returns.
  set_rendering(kind, [detail](const Generator& g, const Node& n) -> std::string {
    g.unsupported(n, detail);
  });
}

void Dialect::mark_never_refusing(std::initializer_list<Kind> kinds) {
  // Marks go on after the writers are set, since setting one resets the mark. A derived dialect
  // inherits them together with the writers.
  for (const Kind kind : kinds) never_refusing_[static_cast<std::size_t>(kind)] = 1;
}

namespace {

// Whether the node itself is of a kind marked in `marks` and, when it is a data type, of one
// `dialect` writes (write_type spells every type but a user-defined name through
// type_spelling, which refuses the others).
inline bool marked_node(const Dialect& dialect, const std::uint8_t* marks, const Node& node) {
  if (!marks[static_cast<std::size_t>(node.kind())]) return false;
  if (node.is(Kind::DataType)) {
    const Type type = DataType::type_of(node);
    if (type != Type::USERDEFINED && !dialect.type_supported(type)) return false;
  }
  return true;
}

// Declared ahead because marked_child and marked_below call each other down the tree.
bool marked_below(const Dialect& dialect, const std::uint8_t* marks, const Node& node);

// marked_node of a child and of every node below it. A child without node arguments (an
// identifier, a literal: much of a tree) is read here, without a call of its own.
inline bool marked_child(const Dialect& dialect, const std::uint8_t* marks, const Node& child) {
  if (!marked_node(dialect, marks, child)) return false;
  // The first argument that can hold nodes hands over to marked_below, which goes through all
  // arguments again from the start, so its answer covers the whole child.
  for (const Arg& a : child.args())
    if (std::holds_alternative<NodePtr>(a.value) || std::holds_alternative<NodeList>(a.value))
      return marked_below(dialect, marks, child);
  return true;
}

// Whether every node below `node` passes marked_node.
bool marked_below(const Dialect& dialect, const std::uint8_t* marks, const Node& node) {
  for (const Arg& a : node.args()) {
    if (const NodePtr* child = std::get_if<NodePtr>(&a.value)) {
      // Null children and null list items are passed over and do not make the answer false.
      if (*child && !marked_child(dialect, marks, **child)) return false;
    } else if (const NodeList* list = std::get_if<NodeList>(&a.value)) {
      for (const NodePtr& item : *list)
        if (item && !marked_child(dialect, marks, *item)) return false;
    }
  }
  return true;
}

// Whether every node of the subtree passes marked_node.
bool marked_subtree(const Dialect& dialect, const std::uint8_t* marks, const Node& node) {
  return marked_node(dialect, marks, node) && marked_below(dialect, marks, node);
}

}  // namespace

bool Dialect::writes_without_refusal(const Node& tree) const {
  // A check may raise, and a rewrite may put another tree in place of this one, so the marks of
  // the nodes given here would prove nothing.
  if (tree_check_ || tree_rewrite_) return false;
  return marked_subtree(*this, never_refusing_.data(), tree);
}

void Dialect::rename(Kind kind, std::string name) {
  // The lambda captures `name`, so it cannot become a plain function pointer and is kept as a
  // buffer writer. The name is written first, in the generator's spelling; Call then gets an empty
  // name so that it is not written twice.
  set_writer(kind, [name](const Generator& g, const Node& n, SqlBuffer& out) {
    g.write_func_name(out, name);
    Generator::Call call(g, out, "", false);
    n.for_each_child([&](const NodePtr& child) { call.arg(*child); });
    call.finish();
  });
}

void Dialect::set_type_name(Type type, std::string text) {
  // Giving a type a text also lifts a refusal, for instance one inherited from the base.
  refused_types_[static_cast<std::size_t>(type)] = false;
  type_names_[static_cast<std::size_t>(type)] = std::move(text);
}

// Only the flag changes: a text set earlier stays stored and is used again after allow_type.
void Dialect::unsupported_type(Type type) { refused_types_[static_cast<std::size_t>(type)] = true; }

void Dialect::allow_type(Type type) { refused_types_[static_cast<std::size_t>(type)] = false; }

bool Dialect::type_supported(Type type) const {
  return !refused_types_[static_cast<std::size_t>(type)];
}

// The refusal is tested first, then the dialect's own text, then the kind name: with nothing set,
// BIGINT gives "BIGINT" and NULL_ gives "NULL". The view of a dialect's own text holds until that
// text is set again or the dialect is destroyed.
std::string_view Dialect::type_spelling(Type type) const {
  if (refused_types_[static_cast<std::size_t>(type)])
    throw UnsupportedError("DataType", name_.empty() ? "generic" : name_,
                           "the data type " + std::string(type_name(type)) + " has no equivalent");
  const auto& text = type_names_[static_cast<std::size_t>(type)];
  if (text) return *text;
  return type_name(type);
}

std::string Dialect::type_text(Type type) const { return std::string(type_spelling(type)); }

void Dialect::add_function_reader(std::string upper_name, FunctionReader reader) {
  // The name is stored as given, with no case folding, so it must already be in upper case to
  // match the look-up. A reader of the same name, inherited ones included, is replaced.
  readers_[std::move(upper_name)] = std::move(reader);
}

const Dialect::FunctionReader* Dialect::function_reader(std::string_view upper_name) const {
  if (readers_.empty()) return nullptr;
  auto it = readers_.find(upper_name);
  // The pointer refers to the map's own entry, which stays in place when readers of other names
  // are added.
  return it == readers_.end() ? nullptr : &it->second;
}

void Dialect::add_type_word(std::string upper_word, Type type) {
  type_words_[std::move(upper_word)] = type;
}

std::optional<Type> Dialect::type_word(std::string_view upper_word) const {
  if (type_words_.empty()) return std::nullopt;
  auto it = type_words_.find(upper_word);
  if (it == type_words_.end()) return std::nullopt;
  return it->second;
}

void register_dialect(std::shared_ptr<const Dialect> dialect) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // std::move only casts here; the pointer is emptied by the assignment itself, after
  // dialect->name() has been read for the key.
  reg.dialects[lower_ascii(dialect->name())] = std::move(dialect);
}

const Dialect& get_dialect(std::string_view name) {
  auto& reg = registry();
  char buffer[32];
  std::string long_name;
  std::string_view key = dialect_key(name, buffer, long_name);
  // The key is made before the lock is taken, so the lock covers only the search and the return.
  std::lock_guard lock(reg.mutex);
  auto it = reg.dialects.find(key);
  if (it == reg.dialects.end())
    throw SqlTreeError("Unknown SQL dialect '" + std::string(name) + "'");
  return *it->second;
}

bool has_dialect(std::string_view name) {
  auto& reg = registry();
  char buffer[32];
  std::string long_name;
  // The key is made as in get_dialect, so both accept the same spellings of a name.
  std::string_view key = dialect_key(name, buffer, long_name);
  std::lock_guard lock(reg.mutex);
  return reg.dialects.find(key) != reg.dialects.end();
}

std::vector<std::string> dialect_names() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<std::string> out;
  // The names are the lower-case keys, in the sorted order of the map.
  for (auto& [name, d] : reg.dialects) out.push_back(name);
  return out;
}

namespace detail {

std::vector<std::shared_ptr<const Dialect>> builtin_dialects() {
  // base_dialect() hands out a reference to an object that this pointer does not own, so the
  // deleter does nothing; the default one would call delete on it.
  std::shared_ptr<const Dialect> base(&base_dialect(), [](const Dialect*) {});
  return {
      base,         make_duckdb(), make_trino(), make_bigquery(), make_postgres(), make_snowflake(),
      make_sqlite()};
}

}  // namespace detail

}  // namespace sqltree
