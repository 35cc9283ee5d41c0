// Types, bare values and source footers as every hook prints them.
//
// A type prints from the type object in the style the user wrote it: the parser records
// the keyword (ARRAY or LIST, ROW or STRUCT), the brackets (angle, round, the [] suffix) and
// whether a TIMESTAMP or DECIMAL carried its parameters. The type model keeps none of this,
// so the written style travels beside the type as a small tree of plain values in the type
// literal's stylistic details (`type_written_form`), mirroring the type's shape.

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

using pycompat::Value;

namespace {

const Value& entry(const Value& written, std::string_view key) {
  static const Value none;
  if (!written.is_dict()) return none;
  const Value* found = written.as_dict().find(key);
  return found != nullptr ? *found : none;
}

std::string entry_text(const Value& written, std::string_view key, std::string_view fallback) {
  const Value& value = entry(written, key);
  if (value.is_none()) return std::string(fallback);
  return value.str();
}

const Value& field_written_form(const Value& written, std::size_t index) {
  static const Value none;
  const Value& fields = entry(written, "fields");
  if (!fields.is_list() || index >= fields.as_list().size()) return none;
  return fields.as_list()[index];
}

std::optional<std::string> text_or_none(const Value& value) {
  if (!value.is_str()) return std::nullopt;
  return std::string(value.as_str());
}

// Whether the entity name reads back after "#" as written: names of letters, digits and "_",
// each led by a letter or "_", joined by dots.
bool entity_reads_bare(std::string_view entity) {
  bool at_start = true;
  for (const char c : entity) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
    } else if (std::isalpha(u) != 0 || c == '_' || (!at_start && std::isdigit(u) != 0)) {
      at_start = false;
    } else {
      return false;
    }
  }
  return !at_start;
}

}  // namespace

std::string entity_type_suffix(const std::optional<std::string>& entity,
                               bool lowercase_identifiers) {
  if (!entity || entity->empty()) return {};
  const std::string name = lowercase_identifiers ? pycompat::lower(*entity) : *entity;
  return "#" + (entity_reads_bare(name) ? name : double_quoted_name(name));
}

Doc build_type_doc(const datamodel::Type& type, const Value& written, bool lowercase_identifiers) {
  const bool lc = lowercase_identifiers;
  if (const datamodel::ArrayType* array = datamodel::as_array(type)) {
    const Doc element = build_type_doc(*array->element_type(), entry(written, "element"), lc);
    const std::string keyword = entry_text(written, "type_keyword", "ARRAY");
    const std::string brackets = entry_text(written, "type_brackets", "ANGLE");
    if (brackets == "SUFFIX") return concat(element, text("[]"));
    const bool parens = brackets == "PARENS";
    return bracketed(keyword + (parens ? "(" : "<"), element, parens ? ")" : ">");
  }
  if (const datamodel::RowType* row = datamodel::as_row(type)) {
    std::vector<Doc> fields;
    fields.reserve(row->fields().size());
    for (std::size_t i = 0; i < row->fields().size(); ++i) {
      const datamodel::RowField& field = row->fields()[i];
      Doc field_type = build_type_doc(*field.field_type, field_written_form(written, i), lc);
      if (field.name.empty()) {
        fields.push_back(std::move(field_type));
      } else {
        fields.push_back(concat(
            text(written_name(lc ? pycompat::lower(field.name) : field.name) + " "), field_type));
      }
    }
    const std::string keyword = entry_text(written, "type_keyword", "ROW");
    const bool parens = entry_text(written, "type_brackets", "ANGLE") == "PARENS";
    const Doc doc = bracketed_list(keyword + (parens ? "(" : "<"), fields, parens ? ")" : ">");
    const std::string suffix = entity_type_suffix(text_or_none(entry(written, "entity")), lc);
    return suffix.empty() ? doc : concat(doc, text(suffix));
  }
  const datamodel::ScalarType* scalar = datamodel::as_scalar(type);
  if (scalar != nullptr && (scalar->name() == "TIMESTAMP" || scalar->name() == "DECIMAL")) {
    const Value& explicit_params = entry(written, "has_explicit_params");
    if (!explicit_params.is_none() && !explicit_params.truthy()) {
      return text(scalar->name() + entity_type_suffix(scalar->entity(), lc));
    }
  }
  std::string serialised = type.serialize(shared::LanguageEnum::OMREL);
  if (scalar != nullptr && scalar->entity() && !scalar->entity()->empty()) {
    // The serialised type ends in "#" and the entity as it is; written again in the form
    // that reads back (lower-cased, quoted where needed).
    const std::string tail = "#" + *scalar->entity();
    if (serialised.size() >= tail.size() &&
        serialised.compare(serialised.size() - tail.size(), tail.size(), tail) == 0) {
      serialised.resize(serialised.size() - tail.size());
      serialised += entity_type_suffix(scalar->entity(), lc);
    }
  }
  return text(std::move(serialised));
}

Value type_written_form(const Value& parsed_type) {
  const parser::ParsedType* parsed = parser::as_parsed_type(parsed_type);
  if (parsed == nullptr) return Value();
  const std::string& kind = parsed->class_name();
  if (kind == "RowField") return type_written_form(parsed->kwarg("field_type"));
  Value written = Value::dict();
  if (const Value details = parsed->kwarg("stylistic_details"); details.is_dict()) {
    written.as_dict().update(details.as_dict());
  }
  if (kind == "ArrayType") {
    written.as_dict().set(Value("element"), type_written_form(parsed->kwarg("element_type")));
  } else if (kind == "RowType") {
    std::vector<Value> fields;
    if (const Value listed = parsed->kwarg("fields"); listed.is_list()) {
      for (const Value& field : listed.as_list()) fields.push_back(type_written_form(field));
    }
    written.as_dict().set(Value("fields"), Value::list(std::move(fields)));
    if (const Value entity = parsed->kwarg("entity"); entity.is_str()) {
      written.as_dict().set(Value("entity"), entity);
    }
  }
  return written;
}

Doc render_bare_type(const ExprPtr& expr, const Recurse* recurse) {
  const bool lc = recurse != nullptr && recurse->lowercase_identifiers();
  const datamodel::TypePtr& type = expr->get_value_type();
  if (!type) return text(expr->get_value_str());
  const Value& details = expr->stylistic_details();
  return build_type_doc(*type, entry(details, kTypeWrittenFormKey), lc);
}

std::string bare_value_text(const ExprPtr& expr) {
  const Value& value = expr->get_value();
  if (value.is_none()) return expr->get_value_str();
  return value.str();
}

namespace {

// The text render_bare_value prints.
std::string bare_shown(const ExprPtr& expr, const Recurse* recurse) {
  std::string shown = bare_value_text(expr);
  if (recurse != nullptr && recurse->lowercase_identifiers() && expr->is_literal()) {
    const datamodel::TypePtr type = expr->get_type();
    const datamodel::ScalarType* scalar = type ? datamodel::as_scalar(*type) : nullptr;
    if (scalar != nullptr && (scalar->name() == "SQLCOLUMN" || scalar->name() == "SQLTABLE" ||
                              scalar->name() == "FIELD")) {
      shown = pycompat::lower(shown);
    }
  }
  return shown;
}

}  // namespace

Doc render_bare_value(const ExprPtr& expr, const Recurse* recurse) {
  return text(bare_shown(expr, recurse));
}

namespace {

// The words the grammar reads as keywords and never as a name.
constexpr std::array<std::string_view, 88> kWordsThatAreNoName = {
    "AFTER",     "ALL",       "ALTER",        "AND",          "ANY",       "ARRAY",   "AS",
    "ASC",       "AT",        "BEFORE",       "BETWEEN",      "BY",        "CASE",    "CREATE",
    "CROSS",     "CURRENT",   "CURRENT_ROLE", "CURRENT_USER", "DELETE",    "DESC",    "DISTINCT",
    "ELSE",      "END",       "ESCAPE",       "EXCEPT",       "EXISTS",    "EXTRACT", "FALSE",
    "FILTER",    "FIRST",     "FOLLOW",       "FOLLOWING",    "FOR",       "FROM",    "GRANT",
    "GREATEST",  "GROUP",     "GROUPS",       "HAVING",       "IF",        "ILIKE",   "IN",
    "INSERT",    "INTERSECT", "INTO",         "IS",           "JOIN",      "LAST",    "LEAST",
    "LIKE",      "LIMIT",     "LIST",         "MAP",          "MAX_LEVEL", "NESTED",  "NONE",
    "NOT",       "NULL",      "NULLS",        "OFFSET",       "ON",        "OR",      "ORDER",
    "OVER",      "PARTITION", "PRECEDING",    "RANGE",        "REVOKE",    "ROW",     "ROWS",
    "SELECT",    "SET",       "STRUCT",       "THEN",         "TO",        "TRUE",    "UESCAPE",
    "UNBOUNDED", "UNION",     "UPDATE",       "USING",        "VALUES",    "WHEN",    "WHERE",
    "WHILE",     "WITH",      "WITHIN",       "WITHOUT"};

// Whether the name lexes as one name token: a letter or "_", then letters, digits, "@" and
// "_", and no keyword that cannot stand for a name.
bool reads_as_bare_name(std::string_view name) {
  const auto letter = [](unsigned char c) { return std::isalpha(c) != 0 || c == '_'; };
  if (name.empty() || !letter(static_cast<unsigned char>(name.front()))) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!letter(u) && std::isdigit(u) == 0 && c != '@') return false;
  }
  const std::string upper = pycompat::upper(name);
  return std::find(kWordsThatAreNoName.begin(), kWordsThatAreNoName.end(), upper) ==
         kWordsThatAreNoName.end();
}

}  // namespace

std::string written_name(std::string name) {
  if (reads_as_bare_name(name)) return name;
  return double_quoted_name(name);
}

namespace {

// The dotted name with each of its parts written as a name (quoted where it is no bare name).
std::string written_dotted_name(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    if (start > 0) out += '.';
    out += written_name(
        std::string(name.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Whether the name is held as written with quoted parts: every part between dots is a plain
// name or a name between double quotes (with its own quotes doubled), as the parser keeps a
// dotted name such as "A B".C. A name that begins and ends with a quote is not: the parser
// reads such a text as one quoted name and holds it without those quotes ("a" as A, "a"."b"
// as A"."B), so that a name held with them ("A", of """a""") was printed as it is held and
// read back without them.
bool holds_written_parts(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return false;
  std::size_t at = 0;
  while (true) {
    if (at < name.size() && name[at] == '"') {
      // A quoted part runs to its closing quote; a doubled quote is one of its characters.
      std::size_t close = at + 1;
      while (close < name.size() &&
             (name[close] != '"' || (close + 1 < name.size() && name[close + 1] == '"')))
        close += name[close] == '"' ? 2 : 1;
      if (close >= name.size()) return false;
      at = close + 1;
    } else {
      const std::size_t dot = std::min(name.find('.', at), name.size());
      const std::string_view part = name.substr(at, dot - at);
      if (part.empty() || part.find('"') != std::string_view::npos ||
          written_name(std::string(part)) != part)
        return false;
      at = dot;
    }
    if (at == name.size()) return true;
    if (name[at] != '.') return false;
    ++at;
  }
}

}  // namespace

// The text that reads back as the name a request holds for a FROM table or a name that no
// feature of the set defines: the held text itself where it is held with its quoted parts
// ("A B".C), each part quoted where it is no plain name (T 1 as "T 1"), and a name holding a
// quote that is no such part (T"Q, which the parser holds for "t""q") as one quoted name.
std::string written_held_name(std::string_view name) {
  if (name.find('"') == std::string_view::npos) return written_dotted_name(name);
  if (holds_written_parts(name)) return std::string(name);
  return double_quoted_name(name);
}

// Whether a name that no feature of the set defines reads back as itself when written bare.
bool reads_back_bare(std::string_view name) { return written_held_name(name) == name; }

Doc render_name_value(const ExprPtr& expr, const Recurse* recurse) {
  return text(written_name(bare_shown(expr, recurse)));
}

ExprPtr written_request_text(const ExprPtr& expr) {
  if (!expr || !expr->is_literal() || !expr->get_value().is_str()) return expr;
  return datamodel::LiteralExpr(
             expr->get_type(),
             pycompat::Value(shared::text::undouble_single_quotes(expr->get_value().as_str())))
      ->with_stylistic_details(expr->stylistic_details());
}

Doc render_source_footer(const ExprPtr& source_type, const ExprPtr& source_content,
                         const Recurse& recurse) {
  const std::string kind = bare_value_text(source_type);
  const Doc content = kind == "TABLE" || kind == "VIEW" || kind == "SQL"
                          ? render_bare_value(source_content, &recurse)
                          : recurse(source_content);
  return concat(hardline(), text("FROM "), render_bare_value(source_type, &recurse), text("("),
                content, text(")"));
}

}  // namespace lumora::format
