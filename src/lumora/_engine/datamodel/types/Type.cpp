#include "lumora/_engine/datamodel/types/Type.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/types/definitions.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

using shared::DataTypeEnum;
using shared::LanguageEnum;

namespace {

// Appends the decimal digits of `v` without a temporary string.
void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// The data type named `name`, or null: the enumeration's own table of names, made by the
// compiler, finds it from the name's length and a few of its bytes.
const DataTypeEnum* data_type_named(std::string_view name) {
  return shared::enum_find_name<DataTypeEnum>(name);
}

// The family of an array of elements of the family: the member "ARRAY" + its name, or
// ARRAY when there is none; one table for all families. An array of arrays of any element
// is ARRAYARRAYGENERIC (the signatures name arrays of arrays so), since the enumeration has
// no member for each element of the inner arrays (no ARRAYARRAYBIGINT): left as ARRAY, it
// fitted no signature, and ARRAY_LENGTH(ARRAY[ARRAY[1]]) was refused.
DataTypeEnum array_family_of(DataTypeEnum element) {
  static const std::vector<DataTypeEnum> families = [] {
    std::vector<DataTypeEnum> out;
    for (const DataTypeEnum& e : shared::enum_members<DataTypeEnum>()) {
      std::string name = "ARRAY";
      name += shared::enum_name(e);
      const DataTypeEnum* member = data_type_named(name);
      if (member != nullptr)
        out.push_back(*member);
      else if (shared::enum_name(e).starts_with("ARRAY"))
        out.push_back(DataTypeEnum::ARRAYARRAYGENERIC);
      else
        out.push_back(DataTypeEnum::ARRAY);
    }
    return out;
  }();
  return families[static_cast<std::size_t>(element)];
}

// A row field's name in the forms that write it bare: lower-cased, and quoted (with
// backticks for BigQuery) when it is no plain word (a blank, a quote, a reserved word).
std::string plain_field_name(const RowField& field, bool backticks) {
  std::string lowered = shared::text::lower(field.name);
  return shared::sql_identifier_needs_quotes(lowered)
             ? shared::sql_quoted_identifier(lowered, backticks)
             : lowered;
}

// Whether an index type is the type or one of its elements or fields.
bool holds_index(const Type& type) {
  return holds_type(type, [](const Type& t) { return as_index(t) != nullptr; });
}

}  // namespace

// --- Type ------------------------------------------------------------------------------

bool Type::is_xxxint() const noexcept {
  switch (get_family()) {
    case DataTypeEnum::TINYINT:
    case DataTypeEnum::SMALLINT:
    case DataTypeEnum::INT:
    case DataTypeEnum::BIGINT:
      return true;
    default:
      return false;
  }
}

bool Type::is_xxxfloat() const noexcept {
  DataTypeEnum f = get_family();
  return f == DataTypeEnum::FLOAT || f == DataTypeEnum::DOUBLE;
}

bool types_equal(const TypePtr& a, const TypePtr& b) noexcept {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

// --- ScalarType ------------------------------------------------------------------------

ScalarType::ScalarType(std::string_view name, ScalarTypeOptions options)
    : name_(name), family_(DataTypeEnum::UNKNOWN), options_(std::move(options)) {
  const DataTypeEnum* member = data_type_named(name);
  if (member == nullptr) {
    throw shared::ApplicationException("UNKNOWN-DATA-TYPE",
                                       "Unknown data type name " + pycompat::repr_str(name) + ".");
  }
  family_ = *member;
}

std::string ScalarType::serialize(LanguageEnum language) const {
  // BigQuery has one TIMESTAMP, of microseconds, and no TIMESTAMPTZ nor a precision of a
  // time stamp: TIMESTAMP(3) is refused there.
  if (language == LanguageEnum::BIGQUERY && is_timestamp()) return "TIMESTAMP";
  // "TimestampType": TIMESTAMPTZ with a time zone. Otherwise the name of the type in the
  // dialect (OMREL and languages without mapping: as is), found by the family, which is
  // the member that `name_` names.
  const bool zoned = is_timestamp() && options_.with_time_zone.value_or(false);
  // A DECIMAL without a width and a scale is a number the database computes in its own
  // floating-point type (TO_UNIXTIME's seconds are a DOUBLE on every database): written in SQL,
  // it is that type, since each database reads a bare DECIMAL with a width and a scale of its
  // own, and a cast to it dropped digits (DuckDB's DECIMAL(18, 3) kept the milliseconds only).
  const bool unsized_decimal = is_decimal() && !options_.width && !options_.scale;
  if (unsized_decimal && language != LanguageEnum::OMREL)
    return std::string(dialect_type_name(language, DataTypeEnum::DOUBLE));
  std::string out(zoned ? std::string_view("TIMESTAMPTZ") : dialect_type_name(language, family_));
  if (is_timestamp()) {
    // DuckDB's TIMESTAMP(p) is another type of its own (TIMESTAMP_MS for 3), not the
    // TIMESTAMP declared: DuckDB's time stamps are written without a precision, as the
    // SQL trees write them.
    if (options_.precision && language != LanguageEnum::DUCKDB) {
      // A precision in place of the one the dialect's name gives by default (Trino's).
      if (const std::size_t open = out.find('('); open != std::string::npos) out.resize(open);
      out += '(';
      append_int(out, *options_.precision);
      out += ')';
    }
  } else if (is_decimal() && (options_.width || options_.scale)) {
    // BigQuery's NUMERIC holds at most 9 digits after the point and 29 before it: a wider
    // decimal is its BIGNUMERIC, which holds every DECIMAL up to 38 digits.
    if (language == LanguageEnum::BIGQUERY) {
      const std::int64_t scale = options_.scale.value_or(0);
      if (scale > 9 || options_.width.value_or(0) - scale > 29) out = "BIGNUMERIC";
    }
    // "DecimalType": the parentheses and the comma always, an empty place for an unset
    // part. A decimal with neither part is written by its name alone.
    out += '(';
    if (options_.width) append_int(out, *options_.width);
    out += ',';
    if (options_.scale) append_int(out, *options_.scale);
    out += ')';
  }
  // "ScalarTypeOMREL": the query language keeps the entity after "#".
  if (language == LanguageEnum::OMREL && options_.entity) {
    out += '#';
    out += *options_.entity;
  }
  return out;
}

std::string ScalarType::repr() const {
  std::string out = "ScalarType(name=" + pycompat::repr_str(name_);
  auto add_int = [&](const char* key, const std::optional<std::int64_t>& v) {
    if (!v) return;
    out += ", ";
    out += key;
    out += '=';
    append_int(out, *v);
  };
  add_int("width", options_.width);
  add_int("scale", options_.scale);
  add_int("precision", options_.precision);
  if (options_.with_time_zone)
    out += *options_.with_time_zone ? ", with_time_zone=True" : ", with_time_zone=False";
  if (options_.entity) out += ", entity=" + pycompat::repr_str(*options_.entity);
  out += ')';
  return out;
}

bool ScalarType::equals(const Type& other) const noexcept {
  const ScalarType* o = as_scalar(other);
  return o != nullptr && o->name_ == name_ && o->options_ == options_;
}

// --- ArrayType -------------------------------------------------------------------------

ArrayType::ArrayType(TypePtr element_type)
    : element_type_(std::move(element_type)), family_(DataTypeEnum::ARRAY) {
  if (!element_type_) {
    throw shared::ApplicationException("ARRAY-TYPE-WITHOUT-ELEMENT",
                                       "An array type needs an element type.");
  }
  family_ = array_family_of(element_type_->get_family());
}

std::string ArrayType::serialize(LanguageEnum language) const {
  // Arrays of arrays are written in one pass: the innermost element once, with the
  // brackets of every level around it, instead of copying the text once per level.
  std::size_t depth = 1;
  const Type* inner = element_type_.get();
  while (const ArrayType* nested = as_array(*inner)) {
    ++depth;
    inner = nested->element_type_.get();
  }
  const std::string element = inner->serialize(language);
  std::string_view open;
  std::string_view close;
  switch (language) {
    case LanguageEnum::DUCKDB:
      close = "[]";
      break;
    case LanguageEnum::TRINO:
      open = "ARRAY(";
      close = ")";
      break;
    case LanguageEnum::DATAFUSION_ARROW:
      open = "List(";
      close = ")";
      break;
    default:
      open = "ARRAY<";
      close = ">";
      break;
  }
  std::string out;
  out.reserve(element.size() + depth * (open.size() + close.size()));
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += element;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

std::string ArrayType::repr() const {
  return "ArrayType(element_type=" + element_type_->repr() + ")";
}

bool ArrayType::equals(const Type& other) const noexcept {
  const ArrayType* o = as_array(other);
  return o != nullptr && types_equal(o->element_type_, element_type_);
}

// --- RowField / RowType ----------------------------------------------------------------

RowField::RowField(std::string name_, TypePtr field_type_)
    : name(std::move(name_)), field_type(std::move(field_type_)) {
  if (!field_type) {
    throw shared::ApplicationException("ROW-FIELD-WITHOUT-TYPE",
                                       "Row field " + pycompat::repr_str(name) + " needs a type.");
  }
}

std::string RowField::name_duckdb() const {
  // Lower case (with the debug identifier suffix when that is on), as the tree road names
  // DuckDB row fields: both emitters give a row the same field names.
  const std::string lowered = shared::duckdb_row_type_field_name(name);
  std::string out;
  out.reserve(lowered.size());
  for (char c : lowered) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

std::string RowField::repr() const {
  return "RowField(name=" + pycompat::repr_str(name) + ", field_type=" + field_type->repr() + ")";
}

bool same_field_name(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Names in ASCII (nearly all) are compared letter by letter without a copy; a name with
  // other characters is compared in its lower-case form.
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (!ascii(a) || !ascii(b)) return shared::text::lower(a) == shared::text::lower(b);
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

RowType::RowType(std::vector<RowField> fields) : fields_(std::move(fields)) {}

const RowField* RowType::find_field(std::string_view name) const noexcept {
  for (const RowField& f : fields_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string RowType::serialize(LanguageEnum language) const {
  std::string open = "ROW<";
  std::string close = ">";
  switch (language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::TRINO:
      open = "ROW(";
      close = ")";
      break;
    case LanguageEnum::BIGQUERY:
    case LanguageEnum::DATAFUSION:  // DataFusion's SQL parser reads no STRUCT(...) type
      open = "STRUCT<";
      break;
    case LanguageEnum::DATAFUSION_ARROW:
      open = "Struct(";
      close = ")";
      break;
    default:
      break;
  }
  std::string out = open;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const RowField& f = fields_[i];
    if (i > 0) out += ", ";
    if (language == LanguageEnum::DUCKDB) {
      out += '"';
      out += f.name_duckdb();
      out += "\" ";
    } else if (language == LanguageEnum::DATAFUSION_ARROW) {
      out += '"';
      out += shared::text::lower(f.name);
      out += "\": nullable ";
    } else {
      out += plain_field_name(f, language == LanguageEnum::BIGQUERY);
      out += ' ';
    }
    out += f.field_type->serialize(language);
  }
  out += close;
  return out;
}

std::string RowType::repr() const {
  std::string out = "RowType(fields=[";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ", ";
    out += fields_[i].repr();
  }
  out += "])";
  return out;
}

bool RowType::equals(const Type& other) const noexcept {
  const RowType* o = as_row(other);
  return o != nullptr && o->fields_ == fields_;
}

// --- IndexType -------------------------------------------------------------------------

IndexType::IndexType(TypePtr key_type, TypePtr element_type)
    : key_type_(std::move(key_type)), element_type_(std::move(element_type)) {
  if (!key_type_ || !element_type_) {
    throw shared::ApplicationException("INDEX-TYPE-INCOMPLETE",
                                       "An index type needs a key type and an element type.");
  }
}

std::string IndexType::serialize(LanguageEnum language) const {
  // DuckDB and Trino hold an index as a map from the key to the element, so that a value
  // that holds one (an array of indexes, a row with one) is cast to a type they know.
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO)
    return "MAP(" + key_type_->serialize(language) + ", " + element_type_->serialize(language) +
           ")";
  return "INDEX(" + key_type_->serialize(language) + ")";
}

std::string IndexType::repr() const {
  return "IndexType(key_type=" + key_type_->repr() + ", element_type=" + element_type_->repr() +
         ")";
}

bool IndexType::equals(const Type& other) const noexcept {
  const IndexType* o = as_index(other);
  return o != nullptr && types_equal(o->key_type_, key_type_) &&
         types_equal(o->element_type_, element_type_);
}

// --- the stored form -------------------------------------------------------------------

std::string serialize_stored(const Type& type) {
  if (!holds_index(type)) return type.serialize(LanguageEnum::OMREL);
  if (const IndexType* i = as_index(type)) {
    return "INDEX(" + serialize_stored(*i->key_type()) + ", " +
           serialize_stored(*i->element_type()) + ")";
  }
  if (const ArrayType* a = as_array(type)) {
    return "ARRAY<" + serialize_stored(*a->element_type()) + ">";
  }
  std::string out = "ROW<";
  const std::vector<RowField>& fields = as_row(type)->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += plain_field_name(fields[i], false);
    out += ' ';
    out += serialize_stored(*fields[i].field_type);
  }
  return out + ">";
}

// --- factories -------------------------------------------------------------------------

TypePtr make_scalar(std::string_view name, ScalarTypeOptions options) {
  const DataTypeEnum* member = options == ScalarTypeOptions{} ? data_type_named(name) : nullptr;
  if (member == nullptr) return std::make_shared<const ScalarType>(name, std::move(options));
  // A scalar without options is one value for its name, and types never change: each is
  // made once per thread and handed out again (a name names one member).
  thread_local std::array<TypePtr, shared::enum_members<DataTypeEnum>().size()> made;
  TypePtr& kept =
      made[static_cast<std::size_t>(member - shared::enum_members<DataTypeEnum>().data())];
  if (kept == nullptr) kept = std::make_shared<const ScalarType>(name);
  return kept;
}
TypePtr make_array(TypePtr element_type) {
  return std::make_shared<const ArrayType>(std::move(element_type));
}
TypePtr make_row(std::vector<RowField> fields) {
  return std::make_shared<const RowType>(std::move(fields));
}
TypePtr make_index(TypePtr key_type, TypePtr element_type) {
  return std::make_shared<const IndexType>(std::move(key_type), std::move(element_type));
}

// --- deserialize_type ------------------------------------------------------------------

namespace {

class TypeReader {
 public:
  explicit TypeReader(std::string_view text) : text_(text) {}

  TypePtr read_all() {
    TypePtr t = read_type(0);
    skip_blanks();
    if (pos_ != text_.size()) fail("unexpected text");
    return t;
  }

 private:
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void fail(std::string_view what) const {
    throw shared::UserException(
        "TYPE-PARSE-ERROR", "Cannot read the type " + pycompat::repr_str(text_) + ": " +
                                std::string(what) + " at position " + std::to_string(pos_) + ".");
  }

  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  static bool is_word(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  bool accept(char c) {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!accept(c)) fail(std::string("expected '") + c + "'");
  }

  // The members of ARRAY and ROW are written in angle brackets (as the writer spells them)
  // or in round ones (as queries spell them); the matching closer is returned.
  char open_bracket() {
    if (accept('<')) return '>';
    if (accept('(')) return ')';
    fail("expected '<' or '('");
  }

  std::string read_word() {
    skip_blanks();
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_word(text_[pos_])) ++pos_;
    if (pos_ == start) fail("expected a name");
    return std::string(text_.substr(start, pos_ - start));
  }

  // A field name: a word, or a double-quoted name with "" for a quote.
  std::string read_field_name() {
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      std::string out;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) fail("unterminated quoted name");
        char c = text_[pos_++];
        if (c == '"') {
          if (pos_ < text_.size() && text_[pos_] == '"') {
            out += '"';
            ++pos_;
            continue;
          }
          return out;
        }
        out += c;
      }
    }
    return read_word();
  }

  std::optional<std::int64_t> read_optional_int() {
    skip_blanks();
    std::size_t start = pos_;
    std::int64_t v = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (v > 1'000'000'000) fail("number too large");
      v = v * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return v;
  }

  TypePtr read_type(int depth) {
    if (depth > kMaxDepth) fail("type nested too deeply");
    std::string word = shared::text::upper(read_word());
    if (word == "ARRAY") {
      const char close = open_bracket();
      TypePtr element = read_type(depth + 1);
      expect(close);
      return make_array(std::move(element));
    }
    if (word == "ROW") {
      const char close = open_bracket();
      std::vector<RowField> fields;
      if (!accept(close)) {
        do {
          std::string name = read_field_name();
          TypePtr field_type = read_type(depth + 1);
          fields.emplace_back(std::move(name), std::move(field_type));
        } while (accept(','));
        expect(close);
      }
      return make_row(std::move(fields));
    }
    if (word == "INDEX" && accept('(')) {
      // The stored form: the key type, then the type each key maps to.
      TypePtr key = read_type(depth + 1);
      expect(',');
      TypePtr element = read_type(depth + 1);
      expect(')');
      return make_index(std::move(key), std::move(element));
    }
    ScalarTypeOptions options;
    if (word == "TIMESTAMPTZ") {
      word = "TIMESTAMP";
      options.with_time_zone = true;
    }
    if (shared::enum_find_name<DataTypeEnum>(word) == nullptr)
      fail("unknown type name " + pycompat::repr_str(word));
    if (accept('(')) {
      if (word == "DECIMAL") {
        options.width = read_optional_int();
        expect(',');
        options.scale = read_optional_int();
      } else if (word == "TIMESTAMP") {
        options.precision = read_optional_int();
        if (!options.precision) fail("expected a precision");
      } else {
        fail("type " + word + " takes no parameters");
      }
      expect(')');
    }
    if (accept('#')) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && (is_word(text_[pos_]) || text_[pos_] == '.')) ++pos_;
      if (pos_ == start) fail("expected an entity after '#'");
      options.entity = std::string(text_.substr(start, pos_ - start));
    }
    return make_scalar(word, std::move(options));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

TypePtr deserialize_type(std::string_view text) { return TypeReader(text).read_all(); }

}  // namespace lumora::datamodel

namespace lumora::datamodel {

// --- predicates and accessors shared by every type ---------------------------------------

bool Type::is_geospatial() const noexcept {
  std::string_view name = shared::enum_name(get_family());
  return name.starts_with("GEOG_") || name.starts_with("GEOM_");
}

bool Type::is_geography() const noexcept {
  return shared::enum_name(get_family()).starts_with("GEOG_");
}

bool Type::is_array_of_rows() const noexcept {
  const ArrayType* a = as_array(*this);
  return a != nullptr && a->element_type()->is_row();
}

bool Type::is_array_of_arrays() const noexcept {
  const ArrayType* a = as_array(*this);
  return a != nullptr && a->element_type()->is_array();
}

bool Type::is_index_unique() const noexcept {
  const IndexType* i = as_index(*this);
  return i != nullptr && i->element_type()->is_bigint();
}

bool Type::is_index_multi() const noexcept {
  const IndexType* i = as_index(*this);
  return i != nullptr && i->element_type()->is_array() &&
         i->element_type()->get_array_inner_type()->is_bigint();
}

std::optional<std::string> Type::get_entity() const {
  if (const ScalarType* s = as_scalar(*this)) return s->entity();
  if (const ArrayType* a = as_array(*this)) return a->element_type()->get_entity();
  return std::nullopt;
}

const std::vector<RowField>& Type::get_row_inner_type() const noexcept {
  static const std::vector<RowField> kNoFields;
  if (const RowType* r = as_row(*this)) return r->fields();
  return kNoFields;
}

TypePtr Type::get_array_inner_type_scalar(const TypePtr& self) const {
  TypePtr at = self;
  while (at && at->is_array()) at = at->get_array_inner_type();
  return at;
}

bool Type::equals_ignoring_entity(const Type& other) const {
  return with_entity(std::nullopt)->equals(*other.with_entity(std::nullopt));
}

TypePtr ScalarType::with_entity(std::optional<std::string> entity) const {
  ScalarTypeOptions options = options_;
  options.entity = std::move(entity);
  return std::make_shared<const ScalarType>(name_, std::move(options));
}

TypePtr ArrayType::with_entity(std::optional<std::string> entity) const {
  return std::make_shared<const ArrayType>(element_type_->with_entity(std::move(entity)));
}

TypePtr RowType::with_entity(std::optional<std::string> entity) const {
  // Rows carry no annotation of their own; the fields keep theirs, except when the
  // annotation is removed, where every field loses it too (for equals_ignoring_entity).
  if (entity) return std::make_shared<const RowType>(fields_);
  std::vector<RowField> fields;
  fields.reserve(fields_.size());
  for (const RowField& f : fields_)
    fields.emplace_back(f.name, f.field_type->with_entity(std::nullopt));
  return std::make_shared<const RowType>(std::move(fields));
}

TypePtr IndexType::with_entity(std::optional<std::string> entity) const {
  // An index carries no annotation of its own; removing annotations removes the key's and
  // the element's (for equals_ignoring_entity), setting one leaves the index as it is.
  if (entity) return std::make_shared<const IndexType>(key_type_, element_type_);
  return std::make_shared<const IndexType>(key_type_->with_entity(std::nullopt),
                                           element_type_->with_entity(std::nullopt));
}

TypePtr make_unknown() {
  static const TypePtr kUnknown = make_scalar("UNKNOWN");
  return kUnknown;
}

TypePtr make_empty_type() {
  static const TypePtr kEmpty = make_scalar("EMPTY");
  return kEmpty;
}

}  // namespace lumora::datamodel

namespace lumora::datamodel {

TypePtr type_family_to_type(std::string_view family_name) {
  if (family_name == "ARRAY") return make_array(make_scalar("UNSPECIFIED"));
  if (family_name == "ROW") return make_row({});
  if (family_name.starts_with("ARRAY")) {
    std::string_view rest = family_name.substr(5);
    if (rest == "ROW" || rest.starts_with("ARRAY") ||
        shared::enum_find_name<DataTypeEnum>(rest) != nullptr) {
      return make_array(type_family_to_type(rest));
    }
  }
  return make_scalar(family_name);
}

bool holds_unspecified_type(const Type& type) {
  return holds_type(type, [](const Type& t) { return t.is_unspecified(); });
}

bool holds_type_value(const Type& type) {
  // Most types are scalars of another family: one look answers for them.
  if (type.is_scalar() && !type.is_type()) return false;
  return holds_type(type, [](const Type& t) { return t.is_type(); });
}

std::string create_field_name(const std::optional<std::string>& name, std::int64_t position,
                              const std::optional<std::string>& source_identifier) {
  if (name && !name->empty()) return *name;
  if (source_identifier && !source_identifier->empty()) {
    std::size_t dot = source_identifier->rfind('.');
    std::string last =
        dot == std::string::npos ? *source_identifier : source_identifier->substr(dot + 1);
    if (!last.empty()) return last;
  }
  return "field_" + std::to_string(position);
}

}  // namespace lumora::datamodel
