/*
 * Builds literal nodes, tells geometry types by enum name and writes names as identifiers of a
 * language, keeping no state between calls. Quoting is decided in one place:
 * identifier_for_language returns a name that passes is_plain_identifier as it is and quotes any
 * other.
 */
#include "lumora/_engine/components/translator/model_access.hpp"

#include "lumora/_engine/components/translator/literal_tokens.hpp"

namespace lumora::translator::model {

using datamodel::ExprPtr;
using datamodel::TypePtr;
using pycompat::Value;
using shared::DataTypeEnum;
using shared::LanguageEnum;

std::string literal_item_token(const Value& item, LanguageEnum language,
                               bool lowercase_identifiers) {
  if (const ExprPtr* node = literal_in_value(item)) {
    return display_literal_token(**node, language, lowercase_identifiers);
  }
  return display_literal_token(item, language, lowercase_identifiers);
}

const ExprPtr* literal_in_value(const Value& value) {
  (void)value;
  return nullptr;
}

std::optional<std::string> binary_literal_text(const datamodel::Expr& node) {
  (void)node;
  return std::nullopt;
}

ExprPtr null_literal(const TypePtr& type) { return datamodel::LiteralExpr(type, Value()); }

ExprPtr container_literal(const TypePtr& type, std::vector<ExprPtr> elements) {
  // The value is an empty list whatever the number of elements; the elements themselves are handed
  // over as nodes beside it.
  return datamodel::make_expr(shared::ExpressionTypeEnum::LITERAL, type, Value::list(),
                              std::move(elements));
}

bool is_geospatial(const datamodel::Type& type) {
  // The answer rests on the spelling of the enumerator, so renaming a family can change it.
  const std::string_view name = shared::enum_name(type.get_family());
  return name.starts_with("GEOM_") || name.starts_with("GEOG_");
}

namespace {

bool is_plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name.front());
  if (first >= '0' && first <= '9') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of a multi-byte character are 128 or more and fail here, so a name with an accented
    // letter gets quoted.
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string identifier_for_language(std::string_view name, LanguageEnum language) {
  if (is_plain_identifier(name)) return std::string(name);
  std::string out;
  if (language == LanguageEnum::BIGQUERY) {
    // BigQuery reads backslash escapes inside backticks.
    out += '`';
    for (const char c : name) {
      // Without its own escape, a backslash at the end of a name would swallow the closing
      // backtick.
      if (c == '`' || c == '\\') out += '\\';
      out += c;
    }
    out += '`';
    return out;
  }
  const char q = language == LanguageEnum::OMREL ? '`' : '"';
  out += q;
  for (const char c : name) {
    // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

}  // namespace lumora::translator::model
