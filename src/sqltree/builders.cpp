#include "sqltree/builders.hpp"

#include <cctype>
#include <cstdio>
#include <map>

#include "sqltree/datatype.hpp"
#include "sqltree/parser.hpp"

namespace sqltree {

namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

NodePtr wrap_connector(NodePtr n) {
  if (n && has_flag(n->kind(), CONNECTOR)) return paren(n);
  return n;
}

NodePtr combine(Kind kind, NodeList conditions) {
  NodePtr acc;
  std::size_t count = 0;
  for (auto& c : conditions)
    if (c) ++count;
  for (auto& c : conditions) {
    if (!c) continue;
    NodePtr operand = count > 1 ? wrap_connector(c) : c;
    acc = acc ? binary(kind, acc, operand) : operand;
  }
  return acc;
}

// Spellings that name a kind besides its default SQL name.
const std::map<std::string, Kind, std::less<>>& function_names() {
  static const std::map<std::string, Kind, std::less<>> names = [] {
    std::map<std::string, Kind, std::less<>> m;
    for (std::size_t i = 0; i < kind_count(); ++i) {
      const KindInfo& info = kind_info(static_cast<Kind>(i));
      if ((info.flags & FN) && !info.sql_name.empty() && info.kind != Kind::Anonymous)
        m.emplace(std::string(info.sql_name), info.kind);
    }
    const std::pair<const char*, Kind> aliases[] = {
        {"ARRAY_SIZE", Kind::ArraySize},       {"CARDINALITY", Kind::ArraySize},
        {"LEN", Kind::ArraySize},              {"ARRAY_LENGTH", Kind::ArraySize},
        {"LIST_CONTAINS", Kind::ArrayContains}, {"ARRAY_HAS", Kind::ArrayContains},
        {"CONTAINS", Kind::ArrayContains},     {"ARRAY_CAT", Kind::ArrayConcat},
        {"LIST_CONCAT", Kind::ArrayConcat},    {"LIST_DISTINCT", Kind::ArrayDistinct},
        {"LIST_FILTER", Kind::ArrayFilter},    {"ARRAY_FILTER", Kind::ArrayFilter},
        {"LIST_TRANSFORM", Kind::Transform},   {"ARRAY_TRANSFORM", Kind::Transform},
        {"LIST_SLICE", Kind::ArraySlice},      {"LIST_SORT", Kind::SortArray},
        {"SORT_ARRAY", Kind::SortArray},       {"LIST_REVERSE", Kind::ArrayReverse},
        {"ARRAY_JOIN", Kind::ArrayToString},   {"LIST_SUM", Kind::ArraySum},
        {"LIST_MIN", Kind::ArrayMin},          {"LIST_MAX", Kind::ArrayMax},
        {"LIST_POSITION", Kind::ArrayPosition}, {"SEQUENCE", Kind::GenerateSeries},
        {"GENERATE_ARRAY", Kind::GenerateSeries}, {"POW", Kind::Pow},
        {"CEILING", Kind::Ceil},               {"SUBSTR", Kind::Substring},
        {"STRPOS", Kind::StrPosition},         {"CHAR_LENGTH", Kind::Length},
        {"CHARACTER_LENGTH", Kind::Length},    {"REGEXP_MATCHES", Kind::RegexpLike},
        {"REGEXP_CONTAINS", Kind::RegexpLike}, {"STR_SPLIT", Kind::Split},
        {"STRING_SPLIT", Kind::Split},         {"STRING_TO_ARRAY", Kind::Split},
        {"STRING_SPLIT_REGEX", Kind::RegexpSplit}, {"LEVENSHTEIN_DISTANCE", Kind::Levenshtein},
        {"EDIT_DISTANCE", Kind::Levenshtein},  {"IS_NAN", Kind::IsNan},
        {"IS_INF", Kind::IsInf},               {"IS_INFINITE", Kind::IsInf},
        {"ARBITRARY", Kind::AnyValue},         {"LISTAGG", Kind::GroupConcat},
        {"GROUP_CONCAT", Kind::GroupConcat},   {"LOGICAL_AND", Kind::LogicalAnd},
        {"LOGICAL_OR", Kind::LogicalOr},       {"VAR_SAMP", Kind::Variance},
        {"VARIANCE_SAMP", Kind::Variance},     {"VARIANCE_POP", Kind::VariancePop},
        {"APPROX_COUNT_DISTINCT", Kind::ApproxDistinct}, {"APPROX_PERCENTILE", Kind::ApproxQuantile},
        {"QUANTILE_CONT", Kind::PercentileCont}, {"QUANTILE_DISC", Kind::PercentileDisc},
        {"MAX_BY", Kind::ArgMax},              {"MIN_BY", Kind::ArgMin},
        {"ARGMAX", Kind::ArgMax},              {"ARGMIN", Kind::ArgMin},
        {"BITWISE_AND_AGG", Kind::BitwiseAndAgg}, {"BITWISE_OR_AGG", Kind::BitwiseOrAgg},
        {"BITWISE_XOR_AGG", Kind::BitwiseXorAgg}, {"COUNTIF", Kind::CountIf},
        {"JSON_PARSE", Kind::ParseJSON},       {"STDDEV_SAMP", Kind::StddevSamp},
        {"DATEDIFF", Kind::DateDiff},          {"DATEADD", Kind::DateAdd},
        {"NOW", Kind::CurrentTimestamp},       {"EPOCH", Kind::TimeToUnix},
        {"TO_UNIXTIME", Kind::TimeToUnix},     {"FROM_UNIXTIME", Kind::UnixToTime},
        {"TIMESTAMP_SECONDS", Kind::UnixToTime}, {"STRFTIME", Kind::TimeToStr},
        {"DATE_FORMAT", Kind::TimeToStr},      {"STRPTIME", Kind::StrToTime},
        {"DATE_PARSE", Kind::StrToTime},       {"MAKE_DATE", Kind::DateFromParts},
        {"STRUCT_PACK", Kind::Struct},         {"LIST_VALUE", Kind::Array},
        {"ISNAN", Kind::IsNan},                {"ISINF", Kind::IsInf},
        {"TRY", Kind::Try},                    {"IFF", Kind::If},
        {"IIF", Kind::If},                     {"ANY_MATCH", Kind::ArrayAny},
    };
    for (auto& [name, kind] : aliases) m[name] = kind;
    return m;
  }();
  return names;
}

}  // namespace

bool is_safe_identifier(std::string_view name) {
  if (name.empty()) return false;
  unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (char ch : name.substr(1)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) continue;  // non-ASCII letters are word characters
    if (!(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

NodePtr to_identifier(std::string_view name, std::optional<bool> quoted) {
  NodePtr id = Node::make(Kind::Identifier);
  id->set("this", std::string(name));
  bool q = quoted.has_value() ? *quoted : !is_safe_identifier(name);
  id->set("quoted", q);
  return id;
}

NodePtr column(std::string_view name, std::string_view table, std::optional<bool> quoted) {
  NodePtr col = Node::make(Kind::Column);
  col->set("this", name == "*" ? star() : to_identifier(name, quoted));
  if (!table.empty()) col->set("table", to_identifier(table, quoted));
  return col;
}

NodePtr column(NodePtr identifier, NodePtr table) {
  NodePtr col = Node::make(Kind::Column);
  col->set("this", std::move(identifier));
  col->set("table", std::move(table));
  return col;
}

NodePtr star() { return Node::make(Kind::Star); }

NodePtr to_table(std::string_view name, std::optional<bool> quoted) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t dot = name.find('.', pos);
    parts.emplace_back(name.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  NodePtr t = Node::make(Kind::Table);
  t->set("this", to_identifier(parts.back(), quoted));
  if (parts.size() >= 2) t->set("db", to_identifier(parts[parts.size() - 2], quoted));
  if (parts.size() >= 3) t->set("catalog", to_identifier(parts[parts.size() - 3], quoted));
  return t;
}

NodePtr table(NodePtr identifier, std::string_view alias) {
  NodePtr t = Node::make(Kind::Table);
  t->set("this", std::move(identifier));
  if (!alias.empty()) t->set("alias", table_alias(alias));
  return t;
}

NodePtr table_alias(std::string_view name, std::vector<std::string> columns, std::optional<bool> quoted) {
  NodePtr a = Node::make(Kind::TableAlias);
  if (!name.empty()) a->set("this", to_identifier(name, quoted));
  NodeList cols;
  for (auto& c : columns) cols.push_back(to_identifier(c, quoted));
  a->set("columns", std::move(cols));
  return a;
}

NodePtr alias_(NodePtr expression, std::string_view alias, bool table, std::optional<bool> quoted) {
  if (table) {
    NodePtr a = table_alias(alias, {}, quoted);
    if (expression && (expression->is(Kind::Table) || expression->is(Kind::Subquery) ||
                       expression->is(Kind::Unnest) || expression->is(Kind::Values))) {
      expression->set("alias", a);
      return expression;
    }
    NodePtr out = Node::make(Kind::Alias);
    out->set("this", std::move(expression));
    out->set("alias", a);
    return out;
  }
  return alias_(std::move(expression), to_identifier(alias, quoted));
}

NodePtr alias_(NodePtr expression, NodePtr alias_identifier) {
  NodePtr out = Node::make(Kind::Alias);
  out->set("this", std::move(expression));
  out->set("alias", std::move(alias_identifier));
  return out;
}

NodePtr string_literal(std::string_view text) {
  NodePtr n = Node::make(Kind::Literal);
  n->set("this", std::string(text));
  n->set("is_string", true);
  return n;
}

NodePtr number_literal(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    NodePtr neg = Node::make(Kind::Neg);
    neg->set("this", number_literal(text.substr(1)));
    return neg;
  }
  NodePtr n = Node::make(Kind::Literal);
  n->set("this", std::string(text));
  n->set("is_string", false);
  return n;
}

NodePtr number_literal(std::int64_t value) { return number_literal(std::to_string(value)); }

NodePtr number_literal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  // Shortest text that reads back as the same number.
  for (int precision = 1; precision <= 17; ++precision) {
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%.*g", precision, value);
    if (std::strtod(tmp, nullptr) == value) {
      std::snprintf(buf, sizeof buf, "%s", tmp);
      break;
    }
  }
  return number_literal(std::string_view(buf));
}

NodePtr null() { return Node::make(Kind::Null); }
NodePtr boolean(bool value) {
  NodePtr n = Node::make(Kind::Boolean);
  n->set("this", value);
  return n;
}
NodePtr true_() { return boolean(true); }
NodePtr false_() { return boolean(false); }

NodePtr var(std::string_view text) {
  NodePtr n = Node::make(Kind::Var);
  n->set("this", std::string(text));
  return n;
}

NodePtr placeholder(std::string_view name) {
  NodePtr n = Node::make(Kind::Placeholder);
  if (!name.empty()) n->set("this", std::string(name));
  return n;
}

NodePtr raw_sql(std::string_view text) {
  NodePtr n = Node::make(Kind::RawSQL);
  n->set("this", std::string(text));
  return n;
}

NodePtr cast(NodePtr expression, NodePtr to) {
  if (expression && expression->is(Kind::Cast) && to) {
    NodePtr current = expression->get("to");
    if (current && current->equals(*to)) return expression;
  }
  NodePtr n = Node::make(Kind::Cast);
  n->set("this", std::move(expression));
  n->set("to", std::move(to));
  return n;
}

NodePtr cast(NodePtr expression, std::string_view to, std::string_view dialect) {
  return cast(std::move(expression), DataType::build(to, dialect));
}

NodePtr try_cast(NodePtr expression, NodePtr to) {
  NodePtr n = Node::make(Kind::TryCast);
  n->set("this", std::move(expression));
  n->set("to", std::move(to));
  return n;
}

NodePtr and_(NodeList conditions) { return combine(Kind::And, std::move(conditions)); }
NodePtr or_(NodeList conditions) { return combine(Kind::Or, std::move(conditions)); }

NodePtr not_(NodePtr condition) { return unary(Kind::Not, wrap_connector(std::move(condition))); }

NodePtr paren(NodePtr expression) {
  NodePtr n = Node::make(Kind::Paren);
  n->set("this", std::move(expression));
  return n;
}

NodePtr binary(Kind kind, NodePtr left, NodePtr right) {
  NodePtr n = Node::make(kind);
  n->set("this", std::move(left));
  n->set("expression", std::move(right));
  return n;
}

NodePtr unary(Kind kind, NodePtr operand) {
  NodePtr n = Node::make(kind);
  n->set("this", std::move(operand));
  return n;
}

NodePtr eq(NodePtr left, NodePtr right) { return binary(Kind::EQ, std::move(left), std::move(right)); }
NodePtr is_null(NodePtr operand) { return binary(Kind::Is, std::move(operand), null()); }

std::optional<Kind> function_kind(std::string_view name) {
  const auto& names = function_names();
  auto it = names.find(upper_ascii(name));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

NodePtr anonymous(std::string_view name, NodeList args) {
  NodePtr n = Node::make(Kind::Anonymous);
  n->set("this", std::string(name));
  n->set("expressions", std::move(args));
  return n;
}

NodePtr func(std::string_view name, NodeList args) {
  auto kind = function_kind(name);
  if (!kind) return anonymous(name, std::move(args));
  const KindInfo& info = kind_info(*kind);
  // More arguments than parameters (and no variadic tail): keep the call as written.
  if (!(info.flags & VAR) && args.size() > info.args.size() &&
      !(info.args.size() > 0 && info.list_args.back()))
    return anonymous(name, std::move(args));
  NodePtr n = Node::make(*kind);
  std::size_t i = 0;
  for (std::size_t p = 0; p < info.args.size() && i < args.size(); ++p) {
    bool last = p + 1 == info.args.size();
    if (info.list_args[p]) {
      if (last || (info.flags & VAR)) {
        NodeList rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        n->set(info.args[p], std::move(rest));
        i = args.size();
      } else {
        n->set(info.args[p], NodeList{args[i++]});
      }
    } else {
      n->set(info.args[p], args[i++]);
    }
  }
  return n;
}

NodePtr case_(std::vector<std::pair<NodePtr, NodePtr>> branches, NodePtr default_, NodePtr operand) {
  NodePtr n = Node::make(Kind::Case);
  n->set("this", std::move(operand));
  for (auto& [cond, result] : branches) {
    NodePtr branch = Node::make(Kind::If);
    branch->set("this", cond);
    branch->set("true", result);
    n->append("ifs", branch);
  }
  n->set("default", std::move(default_));
  return n;
}

NodePtr if_(NodePtr condition, NodePtr then, NodePtr otherwise) {
  NodePtr n = Node::make(Kind::If);
  n->set("this", std::move(condition));
  n->set("true", std::move(then));
  n->set("false", std::move(otherwise));
  return n;
}

NodePtr lambda(std::vector<std::string> parameters, NodePtr body) {
  NodePtr n = Node::make(Kind::Lambda);
  n->set("this", std::move(body));
  NodeList params;
  for (auto& p : parameters) params.push_back(to_identifier(p));
  n->set("expressions", std::move(params));
  return n;
}

NodePtr interval(NodePtr quantity, std::string_view unit) {
  NodePtr n = Node::make(Kind::Interval);
  n->set("this", std::move(quantity));
  if (!unit.empty()) n->set("unit", var(upper_ascii(unit)));
  return n;
}

NodePtr array(NodeList elements) {
  NodePtr n = Node::make(Kind::Array);
  n->set("expressions", std::move(elements));
  return n;
}

NodePtr tuple(NodeList elements) {
  NodePtr n = Node::make(Kind::Tuple);
  n->set("expressions", std::move(elements));
  return n;
}

NodePtr dot(NodePtr left, NodePtr right) { return binary(Kind::Dot, std::move(left), std::move(right)); }

NodePtr bracket(NodePtr value, NodeList index) {
  NodePtr n = Node::make(Kind::Bracket);
  n->set("this", std::move(value));
  n->set("expressions", std::move(index));
  return n;
}

NodePtr ordered(NodePtr expression, bool desc, std::optional<bool> nulls_first) {
  NodePtr n = Node::make(Kind::Ordered);
  n->set("this", std::move(expression));
  if (desc) n->set("desc", true);
  if (nulls_first) n->set("nulls_first", *nulls_first);
  return n;
}

NodePtr window(NodePtr function, NodeList partition_by, NodeList order_by, NodePtr spec) {
  NodePtr n = Node::make(Kind::Window);
  n->set("this", std::move(function));
  n->set("partition_by", std::move(partition_by));
  if (!order_by.empty()) {
    NodePtr order = Node::make(Kind::Order);
    order->set("expressions", std::move(order_by));
    n->set("order", order);
  }
  n->set("spec", std::move(spec));
  return n;
}

NodePtr select(NodeList items) {
  NodePtr n = Node::make(Kind::Select);
  n->set("expressions", std::move(items));
  return n;
}

NodePtr subquery(NodePtr query, std::string_view alias, bool quoted) {
  NodePtr n = Node::make(Kind::Subquery);
  n->set("this", std::move(query));
  if (!alias.empty()) n->set("alias", table_alias(alias, {}, quoted));
  return n;
}

namespace {
NodePtr set_operation(Kind kind, NodePtr left, NodePtr right, bool distinct) {
  NodePtr n = binary(kind, std::move(left), std::move(right));
  n->set("distinct", distinct);
  return n;
}
}  // namespace

NodePtr union_(NodePtr left, NodePtr right, bool distinct) {
  return set_operation(Kind::Union, std::move(left), std::move(right), distinct);
}
NodePtr except_(NodePtr left, NodePtr right, bool distinct) {
  return set_operation(Kind::Except, std::move(left), std::move(right), distinct);
}
NodePtr intersect_(NodePtr left, NodePtr right, bool distinct) {
  return set_operation(Kind::Intersect, std::move(left), std::move(right), distinct);
}

NodePtr cte(NodePtr query, std::string_view alias, bool quoted) {
  NodePtr n = Node::make(Kind::CTE);
  n->set("this", std::move(query));
  n->set("alias", table_alias(alias, {}, quoted));
  return n;
}

NodePtr values(std::vector<NodeList> rows, std::string_view alias, std::vector<std::string> columns) {
  NodePtr n = Node::make(Kind::Values);
  for (auto& row : rows) n->append("expressions", tuple(std::move(row)));
  if (!alias.empty()) n->set("alias", table_alias(alias, std::move(columns)));
  return n;
}

NodePtr unnest(NodeList arrays, std::string_view alias, std::vector<std::string> columns, NodePtr offset) {
  NodePtr n = Node::make(Kind::Unnest);
  n->set("expressions", std::move(arrays));
  if (!alias.empty() || !columns.empty()) n->set("alias", table_alias(alias, std::move(columns)));
  n->set("offset", std::move(offset));
  return n;
}

NodePtr replace_placeholders(const NodePtr& tree, const std::map<std::string, NodePtr, std::less<>>& named,
                             const NodeList& positional) {
  std::size_t next = 0;
  return tree->transform([&](const NodePtr& node) -> NodePtr {
    if (!node->is(Kind::Placeholder)) return node;
    std::string name = node->text("this");
    if (name.empty()) {
      if (next < positional.size()) return positional[next++]->copy();
      return node;
    }
    auto it = named.find(name);
    if (it != named.end() && it->second) return it->second->copy();
    return node;
  });
}

// ---- Query builders of Node ---------------------------------------------------------------

NodePtr Node::select(NodeList items, bool append_items) {
  if (!append_items) unset("expressions");
  for (auto& item : items) append("expressions", item);
  return self();
}

NodePtr Node::from_(NodePtr source) {
  NodePtr from = Node::make(Kind::From);
  from->set("this", std::move(source));
  return set("from_", from);
}

NodePtr Node::from_(std::string_view table_name) { return from_(to_table(table_name)); }

namespace {
NodePtr condition_clause(Node& node, Kind clause, std::string_view key, NodePtr condition, bool append) {
  if (!condition) return node.self();
  NodePtr existing = node.get(key);
  if (append && existing && existing->this_()) condition = and_({existing->this_(), condition});
  NodePtr c = Node::make(clause);
  c->set("this", condition);
  return node.set(key, c);
}
}  // namespace

NodePtr Node::where(NodePtr condition, bool append) {
  return condition_clause(*this, Kind::Where, "where", std::move(condition), append);
}
NodePtr Node::having(NodePtr condition, bool append) {
  return condition_clause(*this, Kind::Having, "having", std::move(condition), append);
}
NodePtr Node::qualify(NodePtr condition, bool append) {
  return condition_clause(*this, Kind::Qualify, "qualify", std::move(condition), append);
}

NodePtr Node::group_by(NodeList items, bool append_items) {
  NodePtr group = append_items ? get("group") : nullptr;
  if (!group) {
    group = Node::make(Kind::Group);
    set("group", group);
    group = get("group");
  }
  for (auto& item : items) group->append("expressions", item);
  return self();
}

NodePtr Node::order_by(NodeList items, bool append_items) {
  NodePtr order = append_items ? get("order") : nullptr;
  if (!order) {
    set("order", Node::make(Kind::Order));
    order = get("order");
  }
  for (auto& item : items) order->append("expressions", item && item->is(Kind::Ordered) ? item : ordered(item));
  return self();
}

NodePtr Node::limit(NodePtr count) {
  NodePtr l = Node::make(Kind::Limit);
  l->set("expression", std::move(count));
  return set("limit", l);
}

NodePtr Node::limit(std::int64_t count) { return limit(number_literal(count)); }

NodePtr Node::offset(std::int64_t count) {
  NodePtr o = Node::make(Kind::Offset);
  o->set("expression", number_literal(count));
  return set("offset", o);
}

NodePtr Node::distinct(bool on) { return on ? set("distinct", Node::make(Kind::Distinct)) : unset("distinct"); }

NodePtr Node::join(NodePtr source, NodePtr on, std::string_view kind) {
  NodePtr j = Node::make(Kind::Join);
  j->set("this", std::move(source));
  j->set("on", std::move(on));
  std::string k = upper_ascii(kind);
  std::string side, join_kind;
  for (auto word : {"LEFT", "RIGHT", "FULL"})
    if (k.rfind(word, 0) == 0) side = word;
  if (!side.empty()) {
    join_kind = k.size() > side.size() ? k.substr(side.size() + 1) : "";
  } else {
    join_kind = k;
  }
  if (!side.empty()) j->set("side", side);
  if (!join_kind.empty()) j->set("kind", join_kind);
  return append("joins", j);
}

NodePtr Node::join_using(NodePtr source, std::vector<std::string> columns, std::string_view kind) {
  join(std::move(source), nullptr, kind);
  NodePtr j = list("joins").back();
  NodeList ids;
  for (auto& c : columns) ids.push_back(to_identifier(c));
  j->set("using", std::move(ids));
  return self();
}

NodePtr Node::with_(std::string_view alias, NodePtr query, bool recursive, bool quoted) {
  NodePtr w = get("with_");
  if (!w) {
    set("with_", Node::make(Kind::With));
    w = get("with_");
  }
  if (recursive) w->set("recursive", true);
  w->append("expressions", cte(std::move(query), alias, quoted));
  return self();
}

NodePtr Node::subquery(std::string_view alias, bool quoted) { return sqltree::subquery(self(), alias, quoted); }

NodePtr Node::as_(std::string_view alias, bool quoted) { return alias_(self(), alias, false, quoted); }

const NodeList& Node::selects() const {
  if (kind_ == Kind::Union || kind_ == Kind::Except || kind_ == Kind::Intersect) {
    NodePtr left = this_();
    if (left) return left->selects();
  }
  if (kind_ == Kind::Subquery && this_()) return this_()->selects();
  return expressions();
}

std::vector<std::string> Node::named_selects() const {
  std::vector<std::string> out;
  for (auto& s : selects()) out.push_back(s->output_name());
  return out;
}

const NodeList& Node::ctes() const {
  NodePtr w = get("with_");
  if (!w) return list("__none__");
  return w->expressions();
}

}  // namespace sqltree
