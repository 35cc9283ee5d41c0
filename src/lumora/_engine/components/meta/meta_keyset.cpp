// @bind_keyset(name, entity, args...) tokens: expanded into BIND_SQL_OR calls over the
// KEYSET features of the registry, their "$n" placeholders filled from evaluated values.

#include <algorithm>

#include "lumora/_engine/components/meta/meta.hpp"
#include "lumora/_engine/components/registry/session.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/datamodel/features/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::meta {

using pycompat::Value;
using shared::ApplicationException;
using shared::UserException;
namespace re = pycompat::re;

namespace {

// Null stands for both a missing key and a value that is no dict, so callers can probe nested
// parameters level by level without checking types first.
const Value* find_key(const Value& dict, std::string_view key) {
  return dict.is_dict() ? dict.as_dict().find(Value(std::string(key))) : nullptr;
}
// The entry under `key`, or `fallback` when absent.
Value get_or(const Value& dict, std::string_view key, const Value& fallback) {
  // The fallback covers an absent key alone: a None or an empty value stored under `key` comes
  // back as stored, which is why callers still test the result with is_empty or is_dict.
  const Value* found = find_key(dict, key);
  return found != nullptr ? *found : fallback;
}
// Python truthiness: None, an empty string, an empty container and zero count as empty alike.
bool is_empty(const Value& value) { return !value.truthy(); }
std::string text_of(const Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.str();
}

// A "name" or "entity" parameter's value: the stored parameter's "value", or None.
Value param_value(const Value& params, std::string_view key) {
  // An absent parameter becomes an empty dict here, so it ends as None by the same route as a
  // stored parameter without a "value".
  const Value stored = get_or(params, key, Value::dict());
  return stored.is_dict() ? get_or(stored, "value", Value()) : Value();
}

// Reads the "tables" parameter in two shapes: an array held inline, or an identifier that names an
// ARRAY_CONSTRUCTOR entry among the unnamed dependencies, whose "expressions" parameter holds the
// array. Any other shape gives an empty list, which is no error: the keyset's QUERY block is then
// written without a FOR TABLE clause.
std::vector<std::string> table_names(const Value& params, const Value& unnamed_dependencies) {
  std::vector<std::string> names;
  const Value tables = get_or(params, "tables", Value::dict());
  if (!tables.is_dict()) return names;
  Value elements;
  const Value kind = get_or(tables, "kind", Value());
  // The registry writes expression kinds in upper case; the lower-case form is read too.
  if (kind.is_str() && (kind.as_str() == "ARRAY" || kind.as_str() == "array")) {
    elements = get_or(tables, "value", Value::list());
  } else if (kind.is_str() && kind.as_str() == "IDENTIFIER") {
    const Value reference = get_or(tables, "value", Value());
    if (!is_empty(reference) && !is_empty(unnamed_dependencies) && reference.is_str()) {
      // The identifier's text is the key of the dependency; a reference that resolves to nothing
      // yields an empty dict, fails the function check below and leaves the list empty.
      const Value unnamed = get_or(unnamed_dependencies, reference.as_str(), Value::dict());
      if (unnamed.is_dict() && get_or(unnamed, "function", Value()) == Value("ARRAY_CONSTRUCTOR")) {
        const Value expressions =
            get_or(get_or(unnamed, "params", Value::dict()), "expressions", Value::dict());
        if (expressions.is_dict() && get_or(expressions, "kind", Value()) == Value("ARRAY"))
          elements = get_or(expressions, "value", Value::list());
      }
    }
  }
  // `elements` is still None when no branch above recognised the shape.
  if (!elements.is_list()) return names;
  for (const Value& element : elements.as_list()) {
    // An element that is no dict, or has no "value", is skipped rather than reported.
    const Value* value = find_key(element, "value");
    if (value == nullptr) continue;
    // Surrounding quotes of either kind are dropped, so 'orders' is listed as orders.
    names.emplace_back(pycompat::strip(text_of(*value), "'\""));
  }
  return names;
}

}  // namespace

// --- tokens ------------------------------------------------------------------------------------

std::vector<std::string> parse_bind_keyset_args(std::string_view content) {
  // Splits at the commas outside parentheses: "ks, ent, f(1, 2)" gives ks, ent and f(1, 2). The
  // parentheses stay in the argument, and each argument is trimmed.
  std::vector<std::string> args;
  std::string buffer;
  int depth = 0;
  for (const char ch : content) {
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (ch == ',' && depth == 0) {
      args.emplace_back(pycompat::strip(buffer));
      buffer.clear();
      continue;
    }
    buffer += ch;
  }
  // The last argument has no comma after it, so it is flushed here. Empty content gives no
  // arguments, and a trailing comma adds none, while "a,,b" keeps an empty one in the middle.
  if (!buffer.empty()) args.emplace_back(pycompat::strip(buffer));
  return args;
}

// Returns the tokens in text order, with byte offsets into `text` that replace_bind_keyset_tokens
// cuts by.
std::vector<BindKeysetToken> extract_bind_keyset_tokens(std::string_view text) {
  // Two spellings match, all upper case and all lower case; a mixed one such as @Bind_Keyset is
  // left in the text as it is.
  static const re::PatternPtr pattern = re::compile(R"(@(BIND_KEYSET|bind_keyset)\s*\()");
  std::vector<BindKeysetToken> tokens;
  for (const re::Match& m : pattern->finditer(text)) {
    // The pattern ends with the parenthesis, so the last byte of the match is the "(" to balance.
    const std::size_t open = m.byte_span().second - 1;
    const std::int64_t close = find_matching_parentheses(text, static_cast<std::int64_t>(open));
    // A call whose parentheses never balance is no token and stays in the text.
    if (close < 0) continue;
    const std::string content(
        pycompat::strip(text.substr(open + 1, static_cast<std::size_t>(close) - open - 1)));
    std::vector<std::string> args = parse_bind_keyset_args(content);
    // Must come before args[0] and args[1] are read below.
    if (args.size() < 2) {
      throw UserException(
          "META-BIND-KEYSET-INVALID-FORMAT",
          "@bind_keyset expects at least 2 arguments (name, entity), got: " + content);
    }
    BindKeysetToken token;
    token.start_pos = m.byte_span().first;
    token.end_pos = static_cast<std::size_t>(close) + 1;
    // Name and entity may be written bare or quoted: 'ks', "ks" and ks all give ks.
    token.keyset_name = std::string(pycompat::strip(args[0], "'\""));
    token.entity_name = std::string(pycompat::strip(args[1], "'\""));
    // The extra arguments keep their quotes and spelling, because get_bind_keyset_arg_values
    // hashes this very text to find their values.
    token.extra_args.assign(args.begin() + 2, args.end());
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Writes one QUERY block per keyset. A query SELECT 1 with tables a and b under the name ks gives
// BIND_SQL_OR(QUERY (SELECT 1) FOR TABLES (a, b), FOR KEYSET 'ks'). The suffix opens with a comma,
// so it relies on at least one block standing before it; the registry lookup ensures that by
// raising when nothing matches.
std::string bind_sql_or_replacement_from_keysets(const std::vector<KeysetMatch>& processed_keysets,
                                                 std::string_view keyset_name) {
  std::vector<std::string> blocks;
  for (const KeysetMatch& keyset : processed_keysets) {
    std::string block = "QUERY (" + keyset.query + ")";
    if (keyset.tables.size() == 1)
      block += " FOR TABLE " + keyset.tables.front();
    else if (keyset.tables.size() > 1)
      block += " FOR TABLES (" + pycompat::join(", ", keyset.tables) + ")";
    blocks.push_back(std::move(block));
  }
  std::string suffix;
  // A quote inside the name is doubled to stay within the SQL literal: o'k is written 'o''k'.
  if (!keyset_name.empty())
    suffix = ", FOR KEYSET '" + pycompat::replace(keyset_name, "'", "''") + "'";
  return "BIND_SQL_OR(" + pycompat::join(", ", blocks) + suffix + ")";
}

std::string replace_bind_keyset_tokens(std::string_view text, const Value& const_values) {
  std::vector<BindKeysetToken> tokens = extract_bind_keyset_tokens(text);
  if (tokens.empty()) return std::string(text);
  // Works from the last token to the first. The offsets belong to the original text, and a
  // replacement usually changes the length: with tokens at 10 to 30 and 50 to 80, rewriting the
  // second first leaves 10 to 30 valid, while the other order would shift the second.
  std::sort(tokens.begin(), tokens.end(), [](const BindKeysetToken& a, const BindKeysetToken& b) {
    return a.start_pos > b.start_pos;
  });
  std::string out(text);
  for (const BindKeysetToken& token : tokens) {
    const std::vector<KeysetMatch> matching =
        lookup_all_keysets_from_registry(token.keyset_name, token.entity_name);
    std::vector<Value> evaluated;
    // Without extra arguments the list stays empty, and a "$1" in a matching query then raises in
    // substitute_placeholders.
    if (!token.extra_args.empty())
      evaluated = get_bind_keyset_arg_values(token.extra_args, const_values);
    std::vector<KeysetMatch> processed;
    // Every matching keyset is filled from the same argument values, so one whose placeholders go
    // beyond them fails the whole replacement.
    for (const KeysetMatch& keyset : matching) {
      processed.push_back(
          {substitute_placeholders(keyset.query, evaluated, token.keyset_name, token.entity_name),
           keyset.tables});
    }
    // Several matches are no error: they become several QUERY blocks of one BIND_SQL_OR call.
    if (processed.size() > 1) {
      shared::get_logger().debug("Multiple keysets found for @bind_keyset",
                                 {{"keyset_name", token.keyset_name},
                                  {"entity_name", token.entity_name},
                                  {"count", processed.size()}});
    }
    out = out.substr(0, token.start_pos) +
          bind_sql_or_replacement_from_keysets(processed, token.keyset_name) +
          out.substr(token.end_pos);
  }
  return out;
}

// --- the registry lookup -------------------------------------------------------------------

Value extract_string_value_from_param(const Value& param, const Value& unnamed_dependencies) {
  // Gives the parameter's own "value", or for an IDENTIFIER the value of the unnamed dependency it
  // names. A reference that cannot be resolved gives None, which the lookup treats as a keyset
  // without a query.
  if (!param.is_dict()) return Value();
  const Value kind_value = get_or(param, "kind", Value(""));
  const std::string kind = pycompat::upper(text_of(kind_value));
  Value result;
  if (kind == "IDENTIFIER") {
    const Value reference = get_or(param, "value", Value());
    if (!is_empty(reference) && !is_empty(unnamed_dependencies)) {
      const Value unnamed = get_or(unnamed_dependencies, text_of(reference), Value::dict());
      if (unnamed.is_dict()) {
        // A dependency holds its value either directly or one level down: {"value": "SELECT 1"}
        // and {"value": {"value": "SELECT 1"}} both give SELECT 1. "params" is consulted when the
        // entry has no "value" key at all.
        if (const Value* value = find_key(unnamed, "value")) {
          const Value* inner = find_key(*value, "value");
          result = inner != nullptr ? *inner : *value;
        } else if (const Value* params = find_key(unnamed, "params");
                   params != nullptr && params->is_dict()) {
          // The same two shapes occur under "params": a dict wrapping the value, or the bare
          // value.
          const Value stored = get_or(*params, "value", Value::dict());
          if (stored.is_dict())
            result = get_or(stored, "value", Value());
          else if (!is_empty(stored))
            result = stored;
        }
      }
    }
  } else {
    result = get_or(param, "value", Value());
  }
  // Undoes the quote doubling of a SQL literal, so a stored x = ''a'' becomes x = 'a'. Values
  // other than strings pass unchanged.
  if (result.is_str()) return Value(pycompat::replace(result.as_str(), "''", "'"));
  return result;
}

// Loads every KEYSET row and filters here, since name and entity sit inside the row's params. Both
// compare without regard to case. The result is never empty: no usable match raises
// META-BIND-KEYSET-NOT-FOUND.
std::vector<KeysetMatch> lookup_all_keysets_from_registry(std::string_view keyset_name,
                                                          std::string_view entity_name) {
  const shared::Logger& logger = shared::get_logger();
  logger.debug("Looking up all keysets from registry",
               {{"keyset_name", keyset_name}, {"entity_name", entity_name}});
  const std::shared_ptr<registry::RegistrySqlSession> session = shared::get_registry_sql_session();
  if (!session) {
    throw ApplicationException(
        "NO-REGISTRY-SQL-SESSION",
        "@bind_keyset registry lookup requires an active registry SQL session (set "
        "via registry_sql_session_scope).");
  }
  db::Statement& statement =
      session->statement("SELECT " + std::string(datamodel::kFeatureColumns) + " FROM " +
                         std::string(datamodel::kFeaturesTable) + " WHERE function = ?1");
  statement.bind(1, std::string_view("KEYSET"));
  std::vector<datamodel::SQLMFeature> records;
  while (statement.step()) records.push_back(datamodel::read_feature_row(statement));
  // The rows are already gathered in `records`; the statement is held by reference, so it is reset
  // to end the scan.
  statement.reset();

  const std::string wanted_name = pycompat::upper(keyset_name);
  const std::string wanted_entity = pycompat::upper(entity_name);
  std::vector<KeysetMatch> result;
  for (const datamodel::SQLMFeature& record : records) {
    if (!record.params.is_dict()) continue;
    const Value name = param_value(record.params, "name");
    const Value entity = param_value(record.params, "entity");
    const bool name_matches = !is_empty(name) && pycompat::upper(text_of(name)) == wanted_name;
    const std::string stored_entity =
        is_empty(entity) ? std::string() : pycompat::upper(text_of(entity));
    // The wanted entity may leave out leading qualifiers: orders matches a stored sales.orders as
    // well as orders. The dot in the comparison keeps it from matching myorders, and a wanted
    // sales.orders does not match a stored orders.
    const bool entity_matches =
        !is_empty(entity) &&
        (stored_entity == wanted_entity || (stored_entity.size() > wanted_entity.size() &&
                                            stored_entity.ends_with("." + wanted_entity)));
    if (!name_matches || !entity_matches) continue;
    const Value query_param = get_or(record.params, "query", Value::dict());
    const Value query = extract_string_value_from_param(query_param, record.unnamed_dependencies);
    // Serves the debug log below; the match does not depend on it.
    Value unnamed_debug;
    if (query_param.is_dict() &&
        pycompat::upper(text_of(get_or(query_param, "kind", Value("")))) == "IDENTIFIER" &&
        !is_empty(get_or(query_param, "value", Value())) &&
        !is_empty(record.unnamed_dependencies)) {
      unnamed_debug = get_or(record.unnamed_dependencies,
                             text_of(get_or(query_param, "value", Value())), Value());
    }
    logger.debug("Keyset query extraction", {{"feature_name", record.name},
                                             {"query_param", query_param.repr()},
                                             {"query_value", query.repr()},
                                             {"unnamed_feature_debug", unnamed_debug.repr()}});
    std::vector<std::string> tables = table_names(record.params, record.unnamed_dependencies);
    // A matching keyset without a query is logged and left out, so if no match has one, the lookup
    // ends in the not-found error below.
    if (!is_empty(query)) {
      logger.debug("Found keyset", {{"feature_name", record.name},
                                    {"keyset_name", keyset_name},
                                    {"entity_name", entity_name},
                                    {"stored_entity", text_of(entity)},
                                    {"query", text_of(query)},
                                    {"tables", pycompat::join(", ", tables)}});
      result.push_back({text_of(query), std::move(tables)});
    } else {
      logger.warning("Keyset has no query", {{"feature_name", record.name},
                                             {"keyset_name", keyset_name},
                                             {"entity_name", entity_name}});
    }
  }
  if (result.empty()) {
    throw UserException("META-BIND-KEYSET-NOT-FOUND",
                        "No keyset found with name='" + std::string(keyset_name) +
                            "' and entity='" + std::string(entity_name) + "' in the registry.");
  }
  logger.debug(
      "Found matching keysets",
      {{"keyset_name", keyset_name}, {"entity_name", entity_name}, {"count", result.size()}});
  return result;
}

// --- argument values and placeholders --------------------------------------------------------

std::vector<Value> get_bind_keyset_arg_values(const std::vector<std::string>& extra_args,
                                              const Value& const_values) {
  // Returns the values in argument order, which makes the first extra argument the value of "$1".
  std::vector<Value> values;
  // With no constants at hand the list comes back empty instead of raising; the error then arises
  // in substitute_placeholders, and only if a query uses a placeholder.
  if (extra_args.empty() || !const_values.is_dict() || const_values.as_dict().empty())
    return values;
  for (const std::string& arg : extra_args) {
    // The key derives from the trimmed argument text, so whoever fills `const_values` must hash
    // the same text, and two arguments written alike share one value.
    const std::string key = "BIND_KEYSET_ARG_" + shared::alphanum_hash(pycompat::strip(arg));
    const Value* found = const_values.as_dict().find(Value(key));
    if (found == nullptr) {
      throw UserException("META-BIND-KEYSET-ARG-NOT-EVALUATED",
                          "@bind_keyset argument '" + arg + "' was not evaluated. Key '" + key +
                              "' not found in const_values.");
    }
    values.push_back(*found);
  }
  return values;
}

std::string format_bind_keyset_placeholder_value(const Value& value) {
  // Date values and strings both go through the date payload helper; other values use their str()
  // text, so the number 5 fills a placeholder as 5.
  if (value.is_date() || value.is_datetime())
    return translator::date_literal_payload_for_omrel(value);
  if (value.is_str()) {
    std::string payload = translator::date_literal_payload_for_omrel(value);
    return payload != value.as_str() ? payload : std::string(value.as_str());
  }
  return value.str();
}

// Checks every placeholder before replacing any, so a bad index raises with the query untouched.
// "$1" is the first extra argument, the third argument of the token. Arguments that no placeholder
// uses are ignored.
std::string substitute_placeholders(std::string_view query,
                                    const std::vector<Value>& evaluated_args,
                                    std::string_view keyset_name, std::string_view entity_name) {
  static const re::PatternPtr placeholder = re::compile(R"(\$(\d+))");
  const std::vector<re::Match> found = placeholder->finditer(query);
  if (found.empty()) return std::string(query);
  const std::size_t k = evaluated_args.size();
  for (const re::Match& m : found) {
    const std::string digits(m.group_text(1));
    // A run of digits longer than any argument count is out of range whatever it says.
    const std::string significant(pycompat::lstrip(digits, "0"));
    const bool zero = significant.empty();
    // The length test comes first because std::stoull throws on overflow; 18 digits always fit in
    // 64 bits.
    const bool beyond = significant.size() > 18 || (!zero && std::stoull(significant) > k);
    if (zero) {
      throw UserException("META-BIND-KEYSET-INVALID-PLACEHOLDER",
                          "Invalid placeholder $" + digits + " in keyset '" +
                              std::string(keyset_name) + "': placeholder indices start at 1");
    }
    if (beyond) {
      // Counts as the token's writer does, with name and entity as arguments 1 and 2: "$3" with
      // one extra argument reports that argument 5 is required and 3 were provided.
      const std::string needed = significant.size() > 18
                                     ? significant + "+2"
                                     : std::to_string(std::stoull(significant) + 2);
      throw UserException("META-BIND-KEYSET-MISSING-ARG",
                          "Placeholder $" + digits + " in keyset '" + std::string(keyset_name) +
                              "' (entity: '" + std::string(entity_name) + "') requires argument " +
                              needed + " in @bind_keyset, but only " + std::to_string(k + 2) +
                              " arguments provided");
    }
  }
  std::string out(query);
  for (std::size_t i = 1; i <= k; ++i) {
    // The lookahead keeps "$1" from matching the start of "$12".
    const re::PatternPtr exact = re::compile("\\$" + std::to_string(i) + "(?!\\d)");
    const std::string replacement = format_bind_keyset_placeholder_value(evaluated_args[i - 1]);
    // A function supplies the replacement, so a backslash or group reference in the value is
    // inserted literally instead of being read as a template.
    out = exact->sub([&replacement](const re::Match&) { return replacement; }, out);
  }
  return out;
}

}  // namespace lumora::meta
