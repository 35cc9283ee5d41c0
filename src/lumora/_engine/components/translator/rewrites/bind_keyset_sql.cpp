// Reading keyset definitions and their SQL: VALUE and ALIAS chains, the query text, the
// tables a query reads, its `:name` placeholders and their substitution in the target
// dialect.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_keyset.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::rewrites {

using pycompat::Value;
using shared::LanguageEnum;
using shared::UserException;
using sqltree::Kind;
using sqltree::NodePtr;

namespace {

// Reads one SQL text in the dialect; a syntax error is the user error of `message`.
NodePtr parse_keyset_sql(std::string_view sql, const std::string& dialect,
                         std::string_view message) {
  // Only the parser's syntax error is translated; its own text travels in the `hint` entry, and
  // other exceptions pass through.
  try {
    return sqltree::parse_one_kept(sql, dialect);
  } catch (const sqltree::ParseError& error) {
    throw UserException("KEYSET-QUERY-SQL-PARSE-ERROR", std::string(message), Value(),
                        Value::dict({{Value("hint"), Value(error.what())}}));
  }
}

// A value that is not a dict counts as having no names, which matches a query without
// placeholders. The order has to agree with the sorted list _substitute compares it to.
std::vector<std::string> sorted_keys(const Value& values) {
  std::vector<std::string> keys;
  if (values.is_dict()) {
    for (const auto& entry : values.as_dict()) keys.push_back(entry.key.str());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The SQL node of one parameter value: text, numbers, booleans and None as literals,
// dates and time stamps as casts of their text, lists and tuples element by element.
NodePtr value_node(const Value& value, const std::string& dialect) {
  // The tests run from specific to general, and the first that holds decides the node.
  if (value.is_none()) return sqltree::null();
  if (value.is_bool()) return sqltree::boolean(value.truthy());
  if (value.is_int64()) return sqltree::number_literal(value.as_int());
  // A NaN or an infinity has no number literal (its text "nan" would read as a column): it is
  // the cast of its text to a double, as a literal of the request writes it.
  if (value.is_float() && !std::isfinite(value.as_float())) {
    return sqltree::cast(sqltree::string_literal(nonfinite_double_text(value.as_float())), "DOUBLE",
                         dialect);
  }
  // Takes the integers the 64-bit test did not, along with finite floats and decimals, and writes
  // them from their text without narrowing them to a machine integer.
  if (value.is_int() || value.is_float() || value.is_decimal()) {
    return sqltree::number_literal(value.str());
  }
  if (value.is_str()) return sqltree::string_literal(value.as_str());
  if (value.is_date()) return sqltree::cast(sqltree::string_literal(value.str()), "DATE", dialect);
  if (value.is_datetime()) {
    // Date, separator and time to the second take 10 + 1 + 8 = 19 characters. Searching from
    // position 19 therefore skips the hyphens inside the date, and a sign found from there on
    // belongs to the offset.
    const std::string text = value.str();
    // An aware time stamp prints its offset after the time ("+01:00", "-05:00").
    const bool aware = text.size() > 19 && (text.find('+', 19) != std::string::npos ||
                                            text.find('-', 19) != std::string::npos);
    return sqltree::cast(sqltree::string_literal(text), aware ? "TIMESTAMPTZ" : "TIMESTAMP",
                         dialect);
  }
  if (value.is_list() || value.is_tuple()) {
    sqltree::NodeList items;
    // Elements go through this same function, so nested lists work and a None inside becomes NULL.
    // One element without a literal form fails the whole list.
    for (const Value& item : value.items()) {
      items.push_back(value_node(item, dialect));
    }
    return value.is_list() ? sqltree::array(std::move(items)) : sqltree::tuple(std::move(items));
  }
  throw shared::ApplicationException(
      "BIND-KEYSET-PARAM-VALUE-NOT-SQL",
      "A keyset parameter value " + value.repr() + " has no SQL literal form.");
}

}  // namespace

// Follows VALUE features to the last expression it can reach and returns that, which may still be
// an identifier; callers must test what they got. With A as VALUE(B) and B as VALUE(5), A resolves
// to the literal 5. It loads nothing itself and gives null only for a null input.
ExprPtr _resolved_expr(const ExprPtr& expr, LocalFeatures& local_features) {
  std::set<std::string, std::less<>> visited;
  ExprPtr current = expr;
  while (current && current->is_identifier()) {
    const std::string name = current->get_value_identifier();
    // The visited set ends a cycle: if A and B point at each other, starting from A returns the
    // identifier A instead of looping.
    if (visited.contains(name) || !local_features.contains(name)) break;
    visited.insert(name);
    const Feature* feature = local_features.get(name);
    if (feature->function != "VALUE") break;
    ExprPtr value = feature->param("value");
    if (!value) break;
    current = std::move(value);
  }
  return current;
}

// Unlike _resolved_expr, this works on names and loads a feature that is not there yet, so the set
// of local features may grow during the call. A name that cannot be found is returned as it is,
// leaving the caller's own lookup to deal with it.
std::string _unaliased_name(const std::string& name, LocalFeatures& local_features) {
  std::set<std::string, std::less<>> visited;
  std::string current = name;
  while (!visited.contains(current)) {
    visited.insert(current);
    if (!local_features.contains(current)) {
      local_features.load_features({current});
      // Checked again because the load may not have brought the feature in; the lookup below needs
      // it present.
      if (!local_features.contains(current)) return current;
    }
    const Feature* feature = local_features.get(current);
    if (feature->function != "ALIAS") return current;
    const ExprPtr target = feature->param("feature");
    if (!target || !target->is_identifier()) return current;
    current = target->get_value_identifier();
  }
  // Reached only when the aliases form a cycle; the result is the first name met a second time.
  return current;
}

// Alternates two steps: follow the VALUE chain, then enter the only parameter of the feature it
// stopped at. If Q is VALUE(T) and T is a feature whose one parameter is the literal 'SELECT 1', Q
// first resolves to T, and the next round finds the text SELECT 1.
std::string _string_value(const ExprPtr& expr, LocalFeatures& local_features) {
  // Features of one parameter are followed while they are new: a chain that comes back to
  // a feature already passed has no text.
  std::set<std::string, std::less<>> passed;
  ExprPtr current = expr;
  while (true) {
    const ExprPtr resolved = _resolved_expr(current, local_features);
    if (resolved && resolved->is_literal())
      return undouble_single_quotes(resolved->get_value_str());
    if (resolved && resolved->is_identifier()) {
      const std::string name = resolved->get_value_identifier();
      // The null test below is needed because _resolved_expr also stops at names that are not
      // among the local features.
      const Feature* feature = local_features.get(name);
      if (feature != nullptr && feature->params.size() == 1 && !passed.contains(name)) {
        passed.insert(name);
        current = feature->params.entries().front().second;
        continue;
      }
    }
    // Reached for a null expression, one that is neither literal nor identifier, an unknown
    // feature, a feature with zero or several parameters, and a cycle.
    throw UserException(
        "KEYSET-QUERY-NOT-LITERAL",
        "KEYSET() requires its query to resolve to a VARCHAR literal; use a literal SQL query.");
  }
}

// Accepts a list given directly or through a feature: a name that leads to an ARRAY_CONSTRUCTOR
// gives that array's elements, any other expression its own inner expressions. A null expression
// gives an empty list.
std::vector<ExprPtr> _members(const ExprPtr& expr, LocalFeatures& local_features) {
  const ExprPtr resolved = _resolved_expr(expr, local_features);
  if (resolved && resolved->is_identifier()) {
    const std::string name = resolved->get_value_identifier();
    const Feature* feature = local_features.get(name);
    if (feature != nullptr && feature->function == "ARRAY_CONSTRUCTOR") {
      return model::inner_exprs(resolved, local_features);
    }
  }
  if (!resolved) return {};
  return resolved->get_inner_exprs(&local_features);
}

// Quote characters are dropped wherever they occur, then the ends are trimmed and the case
// lowered, so `"Main"."Orders"` becomes main.orders. Names can be compared only if both sides went
// through here.
std::string _normalize_source(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c != '"' && c != '`') text += c;
  }
  return pycompat::lower(pycompat::strip(text));
}

// Parses the query and returns each table once, in the order the tree search finds them. A syntax
// error leaves as a UserException, which _active_sources relies on to skip a query.
std::vector<std::string> _sql_lineage(std::string_view sql, LanguageEnum language) {
  const std::string dialect = dialect_name(language);
  const NodePtr tree = parse_keyset_sql(
      sql, dialect,
      "KEYSET() source alignment requires a parseable SQL query; correct the keyset SQL.");
  std::vector<std::string> lineage;
  for (const NodePtr& table : tree->find_all(Kind::Table)) {
    // Rendered in the same dialect it was parsed in, then normalized before the duplicate test, so
    // spellings that differ only in quotes or case count as one table.
    std::string name = _normalize_source(table->sql(dialect));
    if (std::find(lineage.begin(), lineage.end(), name) == lineage.end()) {
      lineage.push_back(std::move(name));
    }
  }
  return lineage;
}

// Repeats are kept, in the order the tree search finds them; callers sort and deduplicate.
// Lower-casing matches the lower-cased field names that _row_values uses as keys.
std::vector<std::string> _placeholder_names(std::string_view query, LanguageEnum language) {
  const NodePtr tree = parse_keyset_sql(
      query, dialect_name(language),
      "KEYSET() requires one parseable SQL query with :name placeholders; correct the query "
      "syntax.");
  std::vector<std::string> names;
  for (const NodePtr& placeholder : tree->find_all(Kind::Placeholder)) {
    names.push_back(pycompat::lower(placeholder->name()));
  }
  return names;
}

// Requires the names in `values` and in the query to be the same set before anything is replaced.
// For `:Day` and `:region` the expected list is day, region; values holding only region, or an
// additional key, raise the mismatch error with both lists.
std::string _substitute(std::string_view query, const Value& values, LanguageEnum language,
                        std::string_view keyset_name) {
  std::vector<std::string> expected = _placeholder_names(query, language);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  const std::vector<std::string> actual = sorted_keys(values);
  if (expected != actual) {
    // Compiled once, on the first mismatch, and reused. An empty list prints as 'none', so a query
    // without placeholders still gives a readable message.
    static const shared::TemplateCompiled message(
        "@BIND_KEYSET() parameters must exactly match the named placeholders for {{ keyset }}; "
        "expected {{ expected|join(', ') if expected else 'none' }}; got {{ actual|join(', ') "
        "if actual else 'none' }}. Add missing ROW fields and remove extra fields.");
    auto as_list = [](const std::vector<std::string>& names) {
      Value list = Value::list();
      for (const std::string& n : names) list.as_list().append(Value(n));
      return list;
    };
    throw UserException("BIND-KEYSET-PARAM-MISMATCH",
                        message.render({{"keyset", Value(std::string(keyset_name))},
                                        {"expected", as_list(expected)},
                                        {"actual", as_list(actual)}}));
  }
  const std::string dialect = dialect_name(language);
  // The kept parse hands out a tree of our own: its placeholders are replaced in place.
  const NodePtr tree = sqltree::parse_one_kept(query, dialect);
  // Values enter the tree as nodes rather than pasted text, so the dialect's renderer writes their
  // quoting and casts.
  const NodePtr substituted = tree->transform(
      [&](const NodePtr& node) -> NodePtr {
        if (!node->is(Kind::Placeholder)) return node;
        // The lookup result is used without a null test: the comparison above proved that every
        // lower-cased placeholder name is a key of `values`. Loosening that comparison would break
        // this line.
        return value_node(*values.as_dict().find(std::string_view(pycompat::lower(node->name()))),
                          dialect);
      },
      false);
  return substituted->sql(dialect);
}

// Gives the column names in select order, or no value when the text alone does not settle them.
// `SELECT a, b AS c FROM t` gives a, c. A syntax error leaves as the parser's own exception here,
// not as the user error of parse_keyset_sql.
std::optional<std::vector<std::string>> keyset_output_columns(std::string_view sql,
                                                              LanguageEnum language) {
  NodePtr node = sqltree::parse_one_kept(sql, dialect_name(language));
  // A set operation takes the columns of its first query.
  while (node && (node->is(Kind::Union) || node->is(Kind::Except) || node->is(Kind::Intersect) ||
                  node->is(Kind::Subquery)))
    node = node->this_();
  if (!node || !node->is(Kind::Select)) return std::nullopt;
  std::vector<std::string> names;
  for (const NodePtr& item : node->selects()) {
    std::string name = item->output_name();
    // One star or unnamed item voids the whole answer, since a list with a gap would no longer
    // line up with the query's columns by position.
    if (item->is_star() || name.empty() || name == "*") return std::nullopt;
    names.push_back(std::move(name));
  }
  return names;
}

// Goes through value_node, so a value is written just as _substitute writes it, and one without a
// literal form throws the same error.
std::string sql_literal_of(const Value& value, LanguageEnum language) {
  const std::string dialect = dialect_name(language);
  return value_node(value, dialect)->sql(dialect);
}

}  // namespace lumora::translator::rewrites
