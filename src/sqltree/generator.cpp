// The generator machinery and the renderings of the generic base dialect. Dialects
// (dialects.cpp) start from these and override what their engine writes differently.

#include <algorithm>
#include <cctype>
#include <mutex>

#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/dialects_internal.hpp"

namespace sqltree {

namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Dialect>, std::less<>> dialects;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    for (auto& d : detail::builtin_dialects()) reg->dialects[lower_ascii(d->name())] = d;
    return reg;
  }();
  return *r;
}

}  // namespace

// ---- Dialect ------------------------------------------------------------------------------

Dialect::Dialect(std::string name, const Dialect* base) : name_(std::move(name)) {
  if (base) {
    base_name_ = base->name_;
    settings = base->settings;
    renderings_ = base->renderings_;
    type_names_ = base->type_names_;
    refused_types_ = base->refused_types_;
    readers_ = base->readers_;
    type_words_ = base->type_words_;
  } else {
    renderings_.resize(kind_count());
  }
}

std::shared_ptr<Dialect> Dialect::derive(std::string name, std::string_view base) {
  return std::make_shared<Dialect>(std::move(name), &get_dialect(base));
}

void Dialect::set_rendering(Kind kind, Rendering rendering) {
  renderings_[static_cast<std::size_t>(kind)] = std::move(rendering);
}

const Rendering& Dialect::rendering(Kind kind) const { return renderings_[static_cast<std::size_t>(kind)]; }

void Dialect::unsupported(Kind kind, std::string detail) {
  set_rendering(kind, [detail](const Generator& g, const Node& n) -> std::string { g.unsupported(n, detail); });
}

void Dialect::rename(Kind kind, std::string name) {
  set_rendering(kind, [name](const Generator& g, const Node& n) { return g.func(name, n.children()); });
}

void Dialect::set_type_name(Type type, std::string text) {
  refused_types_.erase(type);
  type_names_[type] = std::move(text);
}

void Dialect::unsupported_type(Type type) { refused_types_.insert(type); }

bool Dialect::type_supported(Type type) const { return !refused_types_.count(type); }

std::string Dialect::type_text(Type type) const {
  if (refused_types_.count(type))
    throw UnsupportedError("DataType", name_.empty() ? "generic" : name_,
                           "the data type " + std::string(type_name(type)) + " has no equivalent");
  auto it = type_names_.find(type);
  if (it != type_names_.end()) return it->second;
  return std::string(type_name(type));
}

void Dialect::add_function_reader(std::string upper_name, FunctionReader reader) {
  readers_[std::move(upper_name)] = std::move(reader);
}

const Dialect::FunctionReader* Dialect::function_reader(std::string_view upper_name) const {
  auto it = readers_.find(upper_name);
  return it == readers_.end() ? nullptr : &it->second;
}

void Dialect::add_type_word(std::string upper_word, Type type) { type_words_[std::move(upper_word)] = type; }

std::optional<Type> Dialect::type_word(std::string_view upper_word) const {
  auto it = type_words_.find(upper_word);
  if (it == type_words_.end()) return std::nullopt;
  return it->second;
}

void register_dialect(std::shared_ptr<const Dialect> dialect) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.dialects[lower_ascii(dialect->name())] = std::move(dialect);
}

const Dialect& get_dialect(std::string_view name) {
  auto& reg = registry();
  std::string key = lower_ascii(name);
  if (key == "sql") key.clear();
  std::lock_guard lock(reg.mutex);
  auto it = reg.dialects.find(key);
  if (it == reg.dialects.end()) throw SqlTreeError("Unknown SQL dialect '" + std::string(name) + "'");
  return *it->second;
}

bool has_dialect(std::string_view name) {
  auto& reg = registry();
  std::string key = lower_ascii(name);
  if (key == "sql") key.clear();
  std::lock_guard lock(reg.mutex);
  return reg.dialects.count(key) != 0;
}

std::vector<std::string> dialect_names() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<std::string> out;
  for (auto& [name, d] : reg.dialects) out.push_back(name);
  return out;
}

// ---- Generator ------------------------------------------------------------------------------

int precedence(const Node& node) {
  switch (node.kind()) {
    case Kind::Or:
      return 1;
    case Kind::And:
      return 2;
    case Kind::Not:
      return 3;
    case Kind::EQ:
    case Kind::NEQ:
    case Kind::GT:
    case Kind::GTE:
    case Kind::LT:
    case Kind::LTE:
    case Kind::NullSafeEQ:
    case Kind::NullSafeNEQ:
    case Kind::Is:
    case Kind::Like:
    case Kind::ILike:
    case Kind::Escape:
    case Kind::In:
    case Kind::Between:
      return 4;
    case Kind::BitwiseOr:
      return 5;
    case Kind::BitwiseXor:
      return 6;
    case Kind::BitwiseAnd:
      return 7;
    case Kind::BitwiseLeftShift:
    case Kind::BitwiseRightShift:
      return 8;
    case Kind::Add:
    case Kind::Sub:
    case Kind::DPipe:
      return 9;
    case Kind::Mul:
    case Kind::Div:
    case Kind::IntDiv:
    case Kind::Mod:
      return 10;
    case Kind::Neg:
    case Kind::BitwiseNot:
      return 11;
    case Kind::AtTimeZone:
      return 12;
    case Kind::PropertyEQ:
    case Kind::Kwarg:
    case Kind::Slice:
    case Kind::Lambda:
    case Kind::Alias:
      return 0;
    default:
      return 100;
  }
}

namespace {
bool associative(Kind kind) {
  switch (kind) {
    case Kind::And:
    case Kind::Or:
    case Kind::DPipe:
    case Kind::BitwiseAnd:
    case Kind::BitwiseOr:
    case Kind::BitwiseXor:
      return true;
    default:
      return false;
  }
}
}  // namespace

Generator::Generator(const Dialect& dialect, GenerateOptions options) : dialect_(dialect), options_(options) {}

std::string Generator::generate(const Node& node) const { return sql(node); }

std::string Generator::sql(const NodePtr& node) const { return node ? sql(*node) : std::string(); }

std::string Generator::sql(const Node& node) const {
  const Rendering& r = dialect_.rendering(node.kind());
  if (r) return r(*this, node);
  return base_sql(node);
}

std::string Generator::render_kind(const Node& node) const { return sql(node); }

std::string Generator::base_sql(const Node& node) const {
  const Rendering& r = detail::base_dialect().rendering(node.kind());
  if (r) return r(*this, node);
  const KindInfo& info = node.info();
  if (info.flags & FN) return func(info.sql_name, node.children());
  unsupported(node, "no rendering is defined");
}

std::string Generator::sql(const Node& node, std::string_view key) const {
  const ArgValue* v = node.arg(key);
  if (!v) return {};
  if (auto* n = std::get_if<NodePtr>(v)) return sql(*n);
  if (auto* l = std::get_if<NodeList>(v)) return expressions(*l);
  if (auto* s = std::get_if<std::string>(v)) return *s;
  if (auto* b = std::get_if<bool>(v)) return *b ? "TRUE" : "FALSE";
  if (auto* i = std::get_if<std::int64_t>(v)) return std::to_string(*i);
  return {};
}

void Generator::unsupported(const Node& node, std::string_view detail) const {
  throw UnsupportedError(std::string(node.kind_name()), dialect_.name().empty() ? "generic" : dialect_.name(),
                         std::string(detail));
}

std::string Generator::func_name(std::string_view name) const {
  return dialect_.settings.normalize_functions_upper ? upper_ascii(name) : std::string(name);
}

std::string Generator::func_texts(std::string_view name, const std::vector<std::string>& args) const {
  std::size_t total = 0;
  for (auto& a : args) total += a.size();
  std::string out = std::string(name) + "(";
  if (options_.pretty && total > options_.max_text_width) {
    std::string body;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) body += ",\n";
      body += args[i];
    }
    out += "\n" + indent(body) + "\n";
  } else {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i) out += ", ";
      out += args[i];
    }
  }
  return out + ")";
}

std::string Generator::func(std::string_view name, const NodeList& args) const {
  std::vector<std::string> texts;
  texts.reserve(args.size());
  for (auto& a : args)
    if (a) texts.push_back(sql(*a));
  return func_texts(func_name(name), texts);
}

std::string Generator::expressions(const NodeList& list, std::string_view sep) const {
  std::string out;
  bool first = true;
  for (auto& n : list) {
    if (!n) continue;
    if (!first) out += sep;
    first = false;
    out += sql(*n);
  }
  return out;
}

std::string Generator::operand(const Node& parent, const NodePtr& child, bool right) const {
  if (!child) return {};
  std::string text = sql(*child);
  int p = precedence(parent), c = precedence(*child);
  // x LIKE p ESCAPE e: the LIKE is the ESCAPE's own left side.
  if (parent.is(Kind::Escape) && !right && (child->is(Kind::Like) || child->is(Kind::ILike))) return text;
  bool wrap = c < p || (c == p && c < 100 && (p == 4 || (right && !associative(parent.kind()))));
  if (c == p && child->kind() != parent.kind() && associative(parent.kind()) && p != 9 && p != 10) wrap = true;
  return wrap ? "(" + text + ")" : text;
}

std::string Generator::binary(const Node& node, std::string_view op) const {
  return operand(node, node.this_()) + " " + std::string(op) + " " + operand(node, node.expression(), true);
}

std::string Generator::seg(std::string_view text) const {
  return (options_.pretty ? "\n" : " ") + std::string(text);
}

std::string Generator::indent(std::string_view text) const {
  std::string pad(static_cast<std::size_t>(options_.indent), ' ');
  std::string out = pad;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

std::string Generator::quote_identifier(std::string_view name) const {
  char open = dialect_.settings.identifier_start, close = dialect_.settings.identifier_end;
  std::string out(1, open);
  for (char c : name) {
    if (c == close) out += close;
    out += c;
  }
  out += close;
  return out;
}

std::string Generator::string_literal(std::string_view text) const {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += dialect_.settings.backslash_string_escapes ? "\\'" : "''";
    } else if (c == '\\' && dialect_.settings.backslash_string_escapes) {
      out += "\\\\";
    } else if (c == '\n' && dialect_.settings.backslash_string_escapes) {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Generator::clause_list(std::string_view keyword, const NodeList& items) const {
  if (options_.pretty) {
    std::string body;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) body += ",\n";
      body += sql(items[i]);
    }
    return seg(keyword) + "\n" + indent(body);
  }
  return seg(keyword) + " " + expressions(items);
}

std::string Generator::type_sql(const Node& node) const {
  if (!node.is(Kind::DataType)) return sql(node);
  Type type = DataType::type_of(node);
  const auto& s = dialect_.settings;
  const NodeList& inner = node.expressions();
  if (type == Type::USERDEFINED) return node.text("this");
  if (type == Type::ARRAY) {
    std::string word = dialect_.type_text(Type::ARRAY);
    if (inner.empty()) return word;
    std::string elem = type_sql(*inner[0]);
    if (s.array_type_style == "suffix") return elem + "[]";
    if (s.array_type_style == "paren") return word + "(" + elem + ")";
    return word + "<" + elem + ">";
  }
  std::string word = dialect_.type_text(type);
  if (type == Type::STRUCT || type == Type::MAP) {
    if (inner.empty() && !node.flag("nested")) return word;
    std::vector<std::string> parts;
    for (auto& e : inner) parts.push_back(e->is(Kind::DataType) ? type_sql(*e) : sql(*e));
    std::string open = type == Type::MAP && s.struct_open == "<" ? "<" : s.struct_open;
    std::string close = type == Type::MAP && s.struct_open == "<" ? ">" : s.struct_close;
    std::string out = word + open;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + close;
  }
  if (type == Type::INTERVAL && node.has("kind") && s.interval_type_qualifiers)
    return "INTERVAL " + node.text("kind");
  bool is_timestamp = type == Type::TIMESTAMP || type == Type::TIMESTAMPTZ || type == Type::TIME ||
                      type == Type::TIMETZ || type == Type::DATETIME;
  if (!inner.empty() && !(is_timestamp && !s.timestamp_precision)) {
    std::string params = "(";
    for (std::size_t i = 0; i < inner.size(); ++i) params += (i ? ", " : "") + sql(*inner[i]);
    params += ")";
    // TIMESTAMP(3) WITH TIME ZONE: the precision goes after the first word.
    std::size_t with = word.find(" WITH");
    if (with != std::string::npos) return word.substr(0, with) + params + word.substr(with);
    return word + params;
  }
  return word;
}

std::string generate(const Node& node, std::string_view dialect, bool pretty) {
  GenerateOptions options;
  options.pretty = pretty;
  return Generator(get_dialect(dialect), options).generate(node);
}

std::string Node::sql(std::string_view dialect, bool pretty) const { return generate(*this, dialect, pretty); }

// ---- Base renderings ------------------------------------------------------------------------

namespace detail {

namespace {

std::string wrap_query(const Generator& g, const NodePtr& body) {
  std::string inner = g.sql(body);
  if (g.pretty()) return "(\n" + g.indent(inner) + "\n)";
  return "(" + inner + ")";
}

std::string with_prefix(const Generator& g, const Node& n, std::string body) {
  NodePtr w = n.get("with_");
  if (!w) return body;
  return g.sql(*w) + (g.pretty() ? "\n" : " ") + body;
}

std::string condition_clause(const Generator& g, std::string_view keyword, const NodePtr& clause) {
  if (!clause) return {};
  std::string cond = g.sql(clause->this_());
  if (g.pretty()) return g.seg(keyword) + "\n" + g.indent(cond);
  return g.seg(keyword) + " " + cond;
}

std::string items_clause(const Generator& g, std::string_view keyword, const NodeList& items) {
  if (items.empty()) return {};
  if (g.pretty()) {
    std::string body;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) body += ",\n";
      body += g.sql(items[i]);
    }
    return g.seg(keyword) + "\n" + g.indent(body);
  }
  return g.seg(keyword) + " " + g.expressions(items);
}

}  // namespace

std::string query_modifiers(const Generator& g, const Node& n) {
  std::string out;
  for (auto& j : n.list("joins")) out += g.sql(j);
  out += condition_clause(g, "WHERE", n.get("where"));
  if (auto group = n.get("group")) {
    if (group->flag("all"))
      out += g.seg("GROUP BY ALL");
    else
      out += items_clause(g, "GROUP BY", group->expressions());
  }
  out += condition_clause(g, "HAVING", n.get("having"));
  if (!n.list("windows").empty()) {
    std::vector<std::string> parts;
    for (auto& w : n.list("windows")) parts.push_back(w->alias() + " AS " + g.sql(w));
    out += g.seg("WINDOW") + " ";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  }
  out += condition_clause(g, "QUALIFY", n.get("qualify"));
  if (auto order = n.get("order")) out += items_clause(g, "ORDER BY", order->expressions());
  if (auto limit = n.get("limit")) out += g.seg("LIMIT") + " " + g.sql(limit->expression() ? limit->expression() : limit->this_());
  if (auto offset = n.get("offset"))
    out += g.seg("OFFSET") + " " + g.sql(offset->expression() ? offset->expression() : offset->this_());
  return out;
}

std::string select_sql(const Generator& g, const Node& n) {
  std::string out = "SELECT";
  if (auto d = n.get("distinct")) {
    out += " DISTINCT";
    if (auto on = d->get("on")) out += " ON " + g.sql(on);
  }
  if (n.text("kind") == "STRUCT") out += " AS STRUCT";
  const NodeList& items = n.expressions();
  if (!items.empty()) {
    if (g.pretty()) {
      std::string body;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) body += ",\n";
        body += g.sql(items[i]);
      }
      out += "\n" + g.indent(body);
    } else {
      out += " " + g.expressions(items);
    }
  }
  if (auto from = n.get("from_")) out += g.seg("FROM") + " " + g.sql(from->this_());
  for (auto& l : n.list("laterals")) out += g.sql(l);
  out += query_modifiers(g, n);
  return with_prefix(g, n, out);
}

std::string set_operation_sql(const Generator& g, const Node& n, std::string_view op, bool distinct_word) {
  bool distinct = !n.has("distinct") || n.flag("distinct");
  std::string keyword(op);
  if (!distinct)
    keyword += " ALL";
  else if (distinct_word)
    keyword += " DISTINCT";
  if (n.flag("by_name")) keyword += " BY NAME";
  // An operand with its own ORDER BY, LIMIT or OFFSET is parenthesised so that those stay
  // its own.
  auto side = [&](const NodePtr& q) {
    if (q && q->is(Kind::Select) && (q->has("order") || q->has("limit") || q->has("offset")))
      return wrap_query(g, q);
    return g.sql(q);
  };
  std::string out = side(n.this_()) + g.seg(keyword) + (g.pretty() ? "\n" : " ") + side(n.expression());
  out += query_modifiers(g, n);
  return with_prefix(g, n, out);
}

std::string join_sql(const Generator& g, const Node& n) {
  std::string op;
  for (auto key : {"method", "side", "kind"}) {
    std::string t = n.text(key);
    if (!t.empty()) op += t + " ";
  }
  op += "JOIN";
  std::string out = g.seg(op) + " " + g.sql(n.this_());
  if (auto on = n.get("on")) {
    std::string cond = g.sql(on);
    out += g.pretty() ? "\n" + g.indent("ON " + cond) : " ON " + cond;
  }
  if (!n.list("using").empty()) out += " USING (" + g.expressions(n.list("using")) + ")";
  return out;
}

std::string ordered_sql(const Generator& g, const Node& n) {
  bool desc = n.flag("desc");
  bool explicit_asc = n.arg("desc") && !desc;
  bool nulls_first = n.flag("nulls_first");
  const std::string& ordering = g.dialect().settings.null_ordering;
  bool large = ordering == "nulls_are_large", small = ordering == "nulls_are_small",
       last = ordering == "nulls_are_last";
  std::string out = g.sql(n.this_());
  if (desc)
    out += " DESC";
  else if (explicit_asc)
    out += " ASC";
  if (n.arg("nulls_first")) {
    bool asc = !desc;
    if (nulls_first && ((asc && large) || (desc && small) || last))
      out += " NULLS FIRST";
    else if (!nulls_first && ((asc && small) || (desc && large)) && !last)
      out += " NULLS LAST";
  }
  return out;
}

std::string window_sql(const Generator& g, const Node& n) {
  std::string fn = g.sql(n.this_());
  std::string alias = n.text("alias");
  std::vector<std::string> parts;
  if (!n.list("partition_by").empty()) parts.push_back("PARTITION BY " + g.expressions(n.list("partition_by")));
  if (auto order = n.get("order")) parts.push_back("ORDER BY " + g.expressions(order->expressions()));
  if (auto spec = n.get("spec")) parts.push_back(g.sql(spec));
  if (fn.empty()) {  // a named window definition
    std::string out = "(";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out + ")";
  }
  if (parts.empty() && !alias.empty()) return fn + " OVER " + alias;
  std::string out = fn + " OVER (";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out + ")";
}

std::string frame_bound(const Generator& g, const Node& n, std::string_view value_key, std::string_view side_key) {
  std::string v;
  const ArgValue* value = n.arg(value_key);
  if (value) {
    if (auto* s = std::get_if<std::string>(value))
      v = *s;
    else
      v = g.sql(n, value_key);
  }
  std::string side = n.text(side_key);
  return side.empty() ? v : v + " " + side;
}

std::string interval_sql(const Generator& g, const Node& n) {
  std::string unit = g.sql(n, "unit");
  NodePtr value = n.this_();
  if (g.dialect().settings.single_string_interval && value && value->is(Kind::Literal)) {
    return "INTERVAL " + g.string_literal(value->name() + (unit.empty() ? "" : " " + unit));
  }
  std::string v = g.sql(value);
  bool bare = value && (value->is(Kind::Literal) || value->is(Kind::Column) || value->is(Kind::Neg) ||
                        value->is(Kind::Paren));
  std::string out = "INTERVAL";
  if (!v.empty()) out += bare ? " " + v : " (" + v + ")";
  if (!unit.empty()) out += " " + unit;
  return out;
}

std::string case_sql(const Generator& g, const Node& n) {
  std::vector<std::string> parts;
  parts.push_back(n.this_() ? "CASE " + g.sql(n.this_()) : "CASE");
  for (auto& branch : n.list("ifs"))
    parts.push_back("WHEN " + g.sql(branch->this_()) + " THEN " + g.sql(branch->get("true")));
  if (auto d = n.get("default")) parts.push_back("ELSE " + g.sql(d));
  parts.push_back("END");
  std::size_t total = 0;
  for (auto& p : parts) total += p.size();
  std::string out;
  if (g.pretty() && total > g.options().max_text_width) {
    out = parts[0];
    std::string body;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) body += (i > 1 ? "\n" : "") + parts[i];
    return out + "\n" + g.indent(body) + "\nEND";
  }
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

std::string if_as_case(const Generator& g, const Node& n) {
  NodePtr c = Node::make(Kind::Case);
  NodePtr branch = Node::make(Kind::If);
  branch->set("this", n.this_());
  branch->set("true", n.get("true"));
  c->append("ifs", branch);
  c->set("default", n.get("false"));
  return g.sql(*c);
}

std::string cast_sql(const Generator& g, const Node& n, std::string_view prefix) {
  std::string out = std::string(prefix) + "CAST(" + g.sql(n.this_()) + " AS " + g.sql(n.get("to"));
  if (auto f = n.get("format")) out += " FORMAT " + g.sql(f);
  return out + ")";
}

std::string struct_base(const Generator& g, const Node& n) {
  std::vector<std::string> parts;
  for (auto& e : n.expressions()) {
    if (e->is(Kind::PropertyEQ))
      parts.push_back(g.sql(e->expression()) + " AS " + g.sql(e->this_()));
    else
      parts.push_back(g.sql(e));
  }
  return g.func_texts(g.func_name("STRUCT"), parts);
}

std::string column_parts(const Generator& g, const Node& n) {
  std::string out;
  for (auto key : {"catalog", "db", "table"}) {
    std::string part = g.sql(n, key);
    if (!part.empty()) out += part + ".";
  }
  return out + g.sql(n, "this");
}

std::string star_sql(const Generator& g, const Node& n) {
  std::string out = "*";
  if (!n.list("except").empty()) out += " EXCEPT (" + g.expressions(n.list("except")) + ")";
  if (!n.list("replace").empty()) out += " REPLACE (" + g.expressions(n.list("replace")) + ")";
  return out;
}

std::string identifier_sql(const Generator& g, const Node& n) {
  std::string text = n.text("this");
  bool quote = n.flag("quoted") || g.options().identify;
  if (!quote) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) quote = true;
    const auto& reserved = g.dialect().settings.reserved_words;
    if (!quote && !reserved.empty()) {
      std::string up;
      for (char c : text) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      quote = reserved.count(up) != 0;
    }
  }
  return quote ? g.quote_identifier(text) : text;
}

std::string unnest_sql(const Generator& g, const Node& n) {
  std::string out = g.func("UNNEST", n.expressions());
  NodePtr alias = n.get("alias");
  if (n.has("offset")) {
    NodePtr off = n.get("offset");
    out += " WITH ORDINALITY";
    (void)off;
  }
  if (alias) out += " AS " + g.sql(alias);
  return out;
}

std::string values_sql(const Generator& g, const Node& n) {
  std::vector<std::string> rows;
  for (auto& row : n.expressions()) rows.push_back(g.sql(row));
  std::string body = "VALUES ";
  for (std::size_t i = 0; i < rows.size(); ++i) body += (i ? ", " : "") + rows[i];
  NodePtr alias = n.get("alias");
  bool in_source = n.parent() && (n.parent()->is(Kind::From) || n.parent()->is(Kind::Join));
  if (alias || in_source) return "(" + body + ")" + (alias ? " AS " + g.sql(alias) : "");
  return body;
}

std::string bracket_sql(const Generator& g, const Node& n) {
  // Positions are written in the dialect's own offset: an integer position of a node made
  // for another offset (`offset`, 0 when absent) is shifted; other positions stay as they are.
  std::int64_t from = n.integer("offset").value_or(0);
  std::int64_t shift = g.dialect().settings.index_offset - from;
  std::vector<std::string> idx;
  for (auto& e : n.expressions()) {
    if (shift != 0 && e->is_number()) {
      try {
        idx.push_back(std::to_string(std::stoll(e->name()) + shift));
        continue;
      } catch (...) {
      }
    }
    idx.push_back(g.sql(e));
  }
  std::string out = g.operand(n, n.this_()) + "[";
  for (std::size_t i = 0; i < idx.size(); ++i) out += (i ? ", " : "") + idx[i];
  return out + "]";
}

std::string lambda_sql(const Generator& g, const Node& n) {
  const NodeList& params = n.expressions();
  std::string args = g.expressions(params);
  if (params.size() != 1) args = "(" + args + ")";
  return args + " -> " + g.sql(n.this_());
}

std::shared_ptr<Dialect> make_base() {
  auto d = std::make_shared<Dialect>("", nullptr);
  auto& S = *d;
  auto lit = [](std::string text) {
    return [text](const Generator&, const Node&) { return text; };
  };
  auto bin = [](std::string op) {
    return [op](const Generator& g, const Node& n) { return g.binary(n, op); };
  };
  S.set_rendering(Kind::Identifier, identifier_sql);
  S.set_rendering(Kind::Column, column_parts);
  S.set_rendering(Kind::Star, star_sql);
  S.set_rendering(Kind::Literal, [](const Generator& g, const Node& n) {
    return n.flag("is_string") ? g.string_literal(n.text("this")) : n.text("this");
  });
  S.set_rendering(Kind::Null, lit("NULL"));
  S.set_rendering(Kind::Boolean, [](const Generator&, const Node& n) { return n.flag("this") ? "TRUE" : "FALSE"; });
  S.set_rendering(Kind::Var, [](const Generator&, const Node& n) { return n.text("this"); });
  S.set_rendering(Kind::Placeholder, [](const Generator&, const Node& n) {
    std::string name = n.text("this");
    return name.empty() ? std::string("?") : ":" + name;
  });
  S.set_rendering(Kind::RawSQL, [](const Generator&, const Node& n) { return n.text("this"); });
  S.set_rendering(Kind::HexString, [](const Generator&, const Node& n) { return "X'" + n.text("this") + "'"; });
  S.set_rendering(Kind::JSON, [](const Generator& g, const Node& n) { return "JSON " + g.sql(n.this_()); });
  S.set_rendering(Kind::Table, [](const Generator& g, const Node& n) {
    std::string out;
    for (auto key : {"catalog", "db"}) {
      std::string part = g.sql(n, key);
      if (!part.empty()) out += part + ".";
    }
    out += g.sql(n, "this");
    if (auto a = n.get("alias")) out += " AS " + g.sql(a);
    for (auto& j : n.list("joins")) out += g.sql(j);
    return out;
  });
  S.set_rendering(Kind::TableAlias, [](const Generator& g, const Node& n) {
    std::string out = g.sql(n, "this");
    if (!n.list("columns").empty()) out += "(" + g.expressions(n.list("columns")) + ")";
    return out;
  });
  S.set_rendering(Kind::Alias, [](const Generator& g, const Node& n) {
    std::string a = g.sql(n, "alias");
    std::string v = g.sql(n.this_());
    return a.empty() ? v : v + " AS " + a;
  });
  S.set_rendering(Kind::DataType, [](const Generator& g, const Node& n) { return g.type_sql(n); });
  S.set_rendering(Kind::DataTypeParam, [](const Generator& g, const Node& n) {
    std::string out = g.sql(n.this_());
    if (auto e = n.expression()) out += " " + g.sql(e);
    return out;
  });
  S.set_rendering(Kind::ColumnDef, [](const Generator& g, const Node& n) {
    std::string out = g.sql(n.this_());
    if (auto k = n.get("kind")) out += " " + g.sql(k);
    return out;
  });
  S.set_rendering(Kind::Select, select_sql);
  S.set_rendering(Kind::Union, [](const Generator& g, const Node& n) { return set_operation_sql(g, n, "UNION", false); });
  S.set_rendering(Kind::Except, [](const Generator& g, const Node& n) { return set_operation_sql(g, n, "EXCEPT", false); });
  S.set_rendering(Kind::Intersect,
                  [](const Generator& g, const Node& n) { return set_operation_sql(g, n, "INTERSECT", false); });
  S.set_rendering(Kind::Subquery, [](const Generator& g, const Node& n) {
    std::string out = wrap_query(g, n.this_());
    if (auto a = n.get("alias")) out += " AS " + g.sql(a);
    out += query_modifiers(g, n);
    return with_prefix(g, n, out);
  });
  S.set_rendering(Kind::Values, values_sql);
  S.set_rendering(Kind::With, [](const Generator& g, const Node& n) {
    std::string out = n.flag("recursive") ? "WITH RECURSIVE " : "WITH ";
    return out + g.expressions(n.expressions(), g.pretty() ? ",\n" : ", ");
  });
  S.set_rendering(Kind::CTE, [](const Generator& g, const Node& n) {
    std::string out = g.sql(n, "alias") + " AS ";
    if (n.has("materialized")) out += n.flag("materialized") ? "MATERIALIZED " : "NOT MATERIALIZED ";
    return out + wrap_query(g, n.this_());
  });
  S.set_rendering(Kind::From, [](const Generator& g, const Node& n) { return "FROM " + g.sql(n.this_()); });
  S.set_rendering(Kind::Join, join_sql);
  S.set_rendering(Kind::Lateral, [](const Generator& g, const Node& n) {
    std::string out = g.seg(n.flag("cross_apply") ? "CROSS JOIN LATERAL" : "LATERAL") + " " + g.sql(n.this_());
    if (auto a = n.get("alias")) out += " AS " + g.sql(a);
    return out;
  });
  S.set_rendering(Kind::Where, [](const Generator& g, const Node& n) { return "WHERE " + g.sql(n.this_()); });
  S.set_rendering(Kind::Having, [](const Generator& g, const Node& n) { return "HAVING " + g.sql(n.this_()); });
  S.set_rendering(Kind::Qualify, [](const Generator& g, const Node& n) { return "QUALIFY " + g.sql(n.this_()); });
  S.set_rendering(Kind::Group, [](const Generator& g, const Node& n) {
    return n.flag("all") ? std::string("GROUP BY ALL") : "GROUP BY " + g.expressions(n.expressions());
  });
  S.set_rendering(Kind::Order, [](const Generator& g, const Node& n) { return "ORDER BY " + g.expressions(n.expressions()); });
  S.set_rendering(Kind::Ordered, ordered_sql);
  S.set_rendering(Kind::Limit, [](const Generator& g, const Node& n) {
    return "LIMIT " + g.sql(n.expression() ? n.expression() : n.this_());
  });
  S.set_rendering(Kind::Offset, [](const Generator& g, const Node& n) {
    return "OFFSET " + g.sql(n.expression() ? n.expression() : n.this_());
  });
  S.set_rendering(Kind::Distinct, [](const Generator& g, const Node& n) {
    std::string out = "DISTINCT";
    if (auto on = n.get("on")) out += " ON " + g.sql(on);
    if (!n.expressions().empty()) out += " " + g.expressions(n.expressions());
    return out;
  });
  S.set_rendering(Kind::Window, window_sql);
  S.set_rendering(Kind::WindowSpec, [](const Generator& g, const Node& n) {
    std::string out = n.text("kind");
    std::string start = frame_bound(g, n, "start", "start_side");
    std::string end = frame_bound(g, n, "end", "end_side");
    if (end.empty()) return out + " " + start;
    return out + " BETWEEN " + start + " AND " + end;
  });
  S.set_rendering(Kind::Unnest, unnest_sql);
  S.set_rendering(Kind::Tuple, [](const Generator& g, const Node& n) { return "(" + g.expressions(n.expressions()) + ")"; });
  S.set_rendering(Kind::Insert, [](const Generator& g, const Node& n) {
    return "INSERT INTO " + g.sql(n.this_()) + " " + g.sql(n.expression());
  });
  S.set_rendering(Kind::Update, [](const Generator& g, const Node& n) {
    std::string out = "UPDATE " + g.sql(n.this_()) + " SET " + g.expressions(n.expressions());
    if (auto f = n.get("from_")) out += " FROM " + g.sql(f->this_());
    if (auto w = n.get("where")) out += " WHERE " + g.sql(w->this_());
    return out;
  });
  S.set_rendering(Kind::Delete, [](const Generator& g, const Node& n) {
    std::string out = "DELETE FROM " + g.sql(n.this_());
    if (auto w = n.get("where")) out += " WHERE " + g.sql(w->this_());
    return out;
  });
  S.set_rendering(Kind::Create, [](const Generator& g, const Node& n) {
    std::string out = n.flag("replace") ? "CREATE OR REPLACE " : "CREATE ";
    out += n.text("kind").empty() ? std::string("TABLE") : n.text("kind");
    if (n.flag("exists")) out += " IF NOT EXISTS";
    out += " " + g.sql(n.this_());
    if (auto e = n.expression()) out += " AS " + g.sql(e);
    return out;
  });
  S.set_rendering(Kind::Drop, [](const Generator& g, const Node& n) {
    std::string out = "DROP " + (n.text("kind").empty() ? std::string("TABLE") : n.text("kind"));
    if (n.flag("exists")) out += " IF EXISTS";
    return out + " " + g.sql(n.this_());
  });

  // Operators.
  S.set_rendering(Kind::Paren, [](const Generator& g, const Node& n) { return "(" + g.sql(n.this_()) + ")"; });
  S.set_rendering(Kind::Neg, [](const Generator& g, const Node& n) {
    std::string v = g.operand(n, n.this_());
    return (!v.empty() && v[0] == '-') ? "- " + v : "-" + v;
  });
  S.set_rendering(Kind::Not, [](const Generator& g, const Node& n) { return "NOT " + g.operand(n, n.this_()); });
  S.set_rendering(Kind::BitwiseNot, [](const Generator& g, const Node& n) { return "~" + g.operand(n, n.this_()); });
  S.set_rendering(Kind::Add, bin("+"));
  S.set_rendering(Kind::Sub, bin("-"));
  S.set_rendering(Kind::Mul, bin("*"));
  S.set_rendering(Kind::Div, bin("/"));
  S.set_rendering(Kind::IntDiv, bin("DIV"));
  S.set_rendering(Kind::Mod, bin("%"));
  S.set_rendering(Kind::DPipe, bin("||"));
  S.set_rendering(Kind::EQ, bin("="));
  S.set_rendering(Kind::NEQ, bin("<>"));
  S.set_rendering(Kind::GT, bin(">"));
  S.set_rendering(Kind::GTE, bin(">="));
  S.set_rendering(Kind::LT, bin("<"));
  S.set_rendering(Kind::LTE, bin("<="));
  S.set_rendering(Kind::NullSafeEQ, bin("IS NOT DISTINCT FROM"));
  S.set_rendering(Kind::NullSafeNEQ, bin("IS DISTINCT FROM"));
  S.set_rendering(Kind::And, [](const Generator& g, const Node& n) {
    std::string l = g.operand(n, n.this_()), r = g.operand(n, n.expression(), true);
    if (g.pretty() && l.size() + r.size() > g.options().max_text_width) return l + "\nAND " + r;
    return l + " AND " + r;
  });
  S.set_rendering(Kind::Or, [](const Generator& g, const Node& n) {
    std::string l = g.operand(n, n.this_()), r = g.operand(n, n.expression(), true);
    if (g.pretty() && l.size() + r.size() > g.options().max_text_width) return l + "\nOR " + r;
    return l + " OR " + r;
  });
  S.set_rendering(Kind::Is, bin("IS"));
  S.set_rendering(Kind::Like, bin("LIKE"));
  S.set_rendering(Kind::ILike, bin("ILIKE"));
  S.set_rendering(Kind::Escape, bin("ESCAPE"));
  S.set_rendering(Kind::BitwiseAnd, bin("&"));
  S.set_rendering(Kind::BitwiseOr, bin("|"));
  S.set_rendering(Kind::BitwiseXor, bin("^"));
  S.set_rendering(Kind::BitwiseLeftShift, bin("<<"));
  S.set_rendering(Kind::BitwiseRightShift, bin(">>"));
  S.set_rendering(Kind::PropertyEQ, bin(":="));
  S.set_rendering(Kind::Kwarg, bin("=>"));
  S.set_rendering(Kind::Slice, [](const Generator& g, const Node& n) {
    std::string out = g.sql(n.this_()) + ":" + g.sql(n.expression());
    if (auto s = n.get("step")) out += ":" + g.sql(s);
    return out;
  });
  S.set_rendering(Kind::Dot, [](const Generator& g, const Node& n) {
    return g.operand(n, n.this_()) + "." + g.sql(n.expression());
  });
  S.set_rendering(Kind::Between, [](const Generator& g, const Node& n) {
    return g.operand(n, n.this_()) + " BETWEEN " + g.operand(n, n.get("low")) + " AND " + g.operand(n, n.get("high"));
  });
  S.set_rendering(Kind::In, [](const Generator& g, const Node& n) {
    std::string lhs = g.operand(n, n.this_());
    if (auto q = n.get("query")) return lhs + " IN " + (q->is(Kind::Subquery) ? g.sql(q) : "(" + g.sql(q) + ")");
    if (auto u = n.get("unnest")) return lhs + " IN " + g.sql(u);
    return lhs + " IN (" + g.expressions(n.expressions()) + ")";
  });
  S.set_rendering(Kind::Exists, [](const Generator& g, const Node& n) {
    NodePtr q = n.this_();
    if (q && q->is(Kind::Subquery)) return "EXISTS" + g.sql(q);
    return "EXISTS(" + g.sql(q) + ")";
  });
  S.set_rendering(Kind::Any, [](const Generator& g, const Node& n) {
    NodePtr q = n.this_();
    return "ANY " + (q && (q->is(Kind::Subquery) || q->is(Kind::Paren)) ? g.sql(q) : "(" + g.sql(q) + ")");
  });
  S.set_rendering(Kind::All, [](const Generator& g, const Node& n) {
    NodePtr q = n.this_();
    return "ALL " + (q && (q->is(Kind::Subquery) || q->is(Kind::Paren)) ? g.sql(q) : "(" + g.sql(q) + ")");
  });
  S.set_rendering(Kind::Lambda, lambda_sql);
  S.set_rendering(Kind::Bracket, bracket_sql);
  S.set_rendering(Kind::Case, case_sql);
  S.set_rendering(Kind::If, if_as_case);
  S.set_rendering(Kind::Cast, [](const Generator& g, const Node& n) { return cast_sql(g, n, ""); });
  S.set_rendering(Kind::TryCast, [](const Generator& g, const Node& n) { return cast_sql(g, n, "TRY_"); });
  S.set_rendering(Kind::Interval, interval_sql);
  S.set_rendering(Kind::Extract, [](const Generator& g, const Node& n) {
    return "EXTRACT(" + g.sql(n.this_()) + " FROM " + g.sql(n.expression()) + ")";
  });
  S.set_rendering(Kind::AtTimeZone, [](const Generator& g, const Node& n) {
    return g.operand(n, n.this_()) + " AT TIME ZONE " + g.operand(n, n.get("zone"), true);
  });
  S.set_rendering(Kind::Filter, [](const Generator& g, const Node& n) {
    NodePtr cond = n.expression();
    std::string c = cond && cond->is(Kind::Where) ? g.sql(cond->this_()) : g.sql(cond);
    return g.sql(n.this_()) + " FILTER(WHERE " + c + ")";
  });
  S.set_rendering(Kind::IgnoreNulls, [](const Generator& g, const Node& n) { return g.sql(n.this_()) + " IGNORE NULLS"; });
  S.set_rendering(Kind::RespectNulls, [](const Generator& g, const Node& n) { return g.sql(n.this_()) + " RESPECT NULLS"; });
  S.set_rendering(Kind::Comprehension, [](const Generator& g, const Node& n) -> std::string { g.unsupported(n); });
  S.set_rendering(Kind::Anonymous, [](const Generator& g, const Node& n) {
    std::vector<std::string> args;
    for (auto& a : n.expressions()) args.push_back(g.sql(a));
    return g.func_texts(n.text("this"), args);
  });
  S.set_rendering(Kind::Struct, struct_base);
  S.set_rendering(Kind::Array, [](const Generator& g, const Node& n) {
    return "ARRAY[" + g.expressions(n.expressions()) + "]";
  });
  S.set_rendering(Kind::Map, [](const Generator& g, const Node& n) { return g.func("MAP", n.children()); });
  S.set_rendering(Kind::CurrentTimestamp, lit("CURRENT_TIMESTAMP"));
  S.set_rendering(Kind::CurrentDate, lit("CURRENT_DATE"));
  S.set_rendering(Kind::Trim, [](const Generator& g, const Node& n) {
    std::string pos = n.text("position");
    NodePtr chars = n.expression();
    if (!chars && pos.empty()) return g.func("TRIM", {n.this_()});
    std::string out = g.func_name("TRIM") + "(";
    if (!pos.empty()) out += pos + " ";
    if (chars) out += g.sql(chars) + " ";
    return out + "FROM " + g.sql(n.this_()) + ")";
  });
  S.set_rendering(Kind::Pad, [](const Generator& g, const Node& n) {
    return g.func(n.flag("is_left") ? "LPAD" : "RPAD", {n.this_(), n.expression(), n.get("fill_pattern")});
  });
  S.set_rendering(Kind::Count, [](const Generator& g, const Node& n) {
    NodeList args;
    if (n.this_()) args.push_back(n.this_());
    for (auto& e : n.expressions()) args.push_back(e);
    if (args.empty()) return g.func_name("COUNT") + "(*)";
    return g.func("COUNT", args);
  });
  return d;
}

const Dialect& base_dialect() {
  static const std::shared_ptr<Dialect> base = make_base();
  return *base;
}

}  // namespace detail

}  // namespace sqltree
