#include "lumora/_engine/components/translator/translation/antlr_literals.hpp"

#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/components/translator/translation/construction/parser_feature.hpp"
#include "lumora/_engine/components/translator/translation/construction/text_table.hpp"
#include "lumora/_engine/components/translator/format/helpers/type_written_form.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/kept_by_words.hpp"
#include "lumora/_engine/shared/type_names.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/bigint.hpp"
#include "pycompat/interned.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

using pycompat::Value;
using namespace pycompat::literals;
using shared::DataTypeEnum;

namespace {

constexpr DataTypeEnum kGeospatial[] = {
    DataTypeEnum::GEOM_POINT,           DataTypeEnum::GEOM_LINESTRING,
    DataTypeEnum::GEOM_POLYGON,         DataTypeEnum::GEOM_MULTIPOINT,
    DataTypeEnum::GEOM_MULTILINESTRING, DataTypeEnum::GEOM_MULTIPOLYGON,
    DataTypeEnum::GEOM_MULTIANY,        DataTypeEnum::GEOG_POINT,
    DataTypeEnum::GEOG_LINESTRING,      DataTypeEnum::GEOG_POLYGON,
    DataTypeEnum::GEOG_MULTIPOINT,      DataTypeEnum::GEOG_MULTILINESTRING,
    DataTypeEnum::GEOG_MULTIPOLYGON,    DataTypeEnum::GEOG_MULTIANY};

bool is_geospatial(DataTypeEnum t) {
  for (const DataTypeEnum g : kGeospatial) {
    if (g == t) return true;
  }
  return false;
}

std::string text_of(const Value& v) { return v.is_str() ? std::string(v.as_str()) : v.str(); }

}  // namespace

const std::map<std::string, DataTypeEnum, std::less<>>& LITERAL_EQUIVALENTS() {
  static const auto table = [] {
    std::map<std::string, DataTypeEnum, std::less<>> m = {
        {"IntegerLiteral", DataTypeEnum::BIGINT},
        {"CustomIntegerLiteral", DataTypeEnum::BIGINT},
        {"LimitRowCount", DataTypeEnum::BIGINT},
        {"DecimalLiteral", DataTypeEnum::DECIMAL},
        {"DoubleLiteral", DataTypeEnum::DOUBLE},
        {"StringLiteral", DataTypeEnum::VARCHAR},
        {"CustomStringLiteral", DataTypeEnum::VARCHAR},
        {"CustomLog", DataTypeEnum::VARCHAR},
        {"DateTimeLiteral", DataTypeEnum::TIMESTAMP},
        {"QueryLiteral", DataTypeEnum::QUERY},
        {"BooleanLiteral", DataTypeEnum::BOOLEAN},
        {"NullLiteral", DataTypeEnum::UNSPECIFIED},
        {"Feature", DataTypeEnum::FEATURE},
        {"FeatureLiteral", DataTypeEnum::FEATURE},
        {"FieldLiteral", DataTypeEnum::FIELD},
        {"TypeLiteral", DataTypeEnum::TYPE},
        {"KeywordLiteral", DataTypeEnum::KEYWORD},
        {"BatchColumnLiteral", DataTypeEnum::SQLCOLUMN},
        {"BatchTableLiteral", DataTypeEnum::SQLTABLE},
        {"ArrayConstructor", DataTypeEnum::ARRAYBIGINT},
        {"BinaryLiteral", DataTypeEnum::BINARY},
        {"TIMESTAMPTZ", DataTypeEnum::TIMESTAMP},
    };
    for (const DataTypeEnum t :
         {DataTypeEnum::TINYINT, DataTypeEnum::SMALLINT, DataTypeEnum::INT, DataTypeEnum::BIGINT,
          DataTypeEnum::FLOAT, DataTypeEnum::DOUBLE, DataTypeEnum::DECIMAL, DataTypeEnum::DATE,
          DataTypeEnum::TIMESTAMP, DataTypeEnum::JSON, DataTypeEnum::INTERVAL,
          DataTypeEnum::BITSTRING, DataTypeEnum::BINARY, DataTypeEnum::TYPE, DataTypeEnum::FEATURE,
          DataTypeEnum::FIELD}) {
      m.emplace(std::string(shared::enum_name(t)), t);
    }
    for (const DataTypeEnum g : kGeospatial) m.emplace(std::string(shared::enum_name(g)), g);
    return m;
  }();
  return table;
}

const std::map<DataTypeEnum, std::string>& data_type_enum_to_literal_type() {
  static const auto table = [] {
    std::map<DataTypeEnum, std::string> m;
    for (const DataTypeEnum t :
         {DataTypeEnum::TINYINT, DataTypeEnum::SMALLINT, DataTypeEnum::INT, DataTypeEnum::BIGINT,
          DataTypeEnum::FLOAT, DataTypeEnum::DOUBLE, DataTypeEnum::DECIMAL, DataTypeEnum::JSON,
          DataTypeEnum::INTERVAL, DataTypeEnum::DATE, DataTypeEnum::TIMESTAMP,
          DataTypeEnum::BITSTRING, DataTypeEnum::BINARY}) {
      m.emplace(t, std::string(shared::enum_name(t)));
    }
    for (const DataTypeEnum g : kGeospatial) m.emplace(g, std::string(shared::enum_name(g)));
    return m;
  }();
  return table;
}

bool is_strict_true_false(const Value& value) {
  if (value.is_bool()) return value.as_bool();
  if (!value.is_str()) {
    throw shared::ApplicationException(
        "BOOLEAN-LITERAL-NOT-TEXT", "value=" + value.repr() + " is neither a text nor a boolean.");
  }
  const std::string lowered = pycompat::lower(value.as_str());
  if (lowered == "true") return true;
  if (lowered == "false") return false;
  throw shared::UserException(
      "INVALID-BOOLEAN-LITERAL",
      "Boolean literals only accept TRUE or FALSE; got " + quoted_name(lowered) + ".");
}

void _validate_data_type_enum_literal(const Value& value, DataTypeEnum type_) {
  const auto& table = data_type_enum_to_literal_type();
  if (const auto found = table.find(type_); found != table.end()) {
    parser::validate_typed_literal_string(found->second, text_of(value));
  }
}

TypedLiteralValue get_value_with_the_right_type(const datamodel::TypePtr& ready_type,
                                                DataTypeEnum type_) {
  if (type_ != DataTypeEnum::TYPE) {
    throw shared::UserException("INVALID-VALUE-FOR-LITERAL-TYPE",
                                "Invalid value '" + ready_type->repr() + "' for literal type " +
                                    std::string(shared::enum_name(type_)) + ".");
  }
  return {Value(), ready_type};
}

namespace {

// A plain run of at most eighteen digits without a leading zero: an int64 as it stands.
bool plain_digits(std::string_view digits) {
  return !digits.empty() && digits.size() <= 18 && (digits.size() == 1 || digits[0] != '0') &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t plain_digits_value(std::string_view digits) {
  std::int64_t n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

// The BIGINT literal expressions made on this thread, by their values. Such an expression
// is a function of its value alone (the plain BIGINT type and the number) and expressions
// are immutable, so the literals of one number, in this request or the next, share the
// expression made the first time instead of making and freeing one each: most requests are
// compiled again and again. An expression is found only under its own value. The table has
// a fixed size, made at its first use; once half of its slots are used it keeps what it
// holds and takes no more: a value it does not hold gets an expression of its own.
class KeptBigintLiterals {
 public:
  datamodel::ExprPtr literal_of(std::int64_t value) {
    const std::uint64_t key[1] = {static_cast<std::uint64_t>(value)};
    return table_.find_or_make(key, key[0], [value] {
      return datamodel::Expression::Literal(Value(value), DataTypeEnum::BIGINT);
    });
  }

 private:
  shared::KeptByWords<1, 11, datamodel::ExprPtr, 2> table_;
};

KeptBigintLiterals& kept_bigint_literals() {
  thread_local KeptBigintLiterals kept;
  return kept;
}

// The identifier expressions of the names made on this thread, by their texts. An identifier
// of a name is a function of the name's text alone (an IDENTIFIER without a type, valued by
// a str of the text) and expressions are immutable, so the identifiers of one name, in this
// request or the next, share the expression made the first time instead of making and
// freeing one each. An expression is found only under its own name's whole text. Once the
// table holds kMaxKept names it takes no more: a name it does not hold gets an identifier of
// its own.
class KeptIdentifiers {
 public:
  // The identifier of `name`, whose str hash is `hash`, valued by `str` when the caller has a
  // str of the name's text.
  datamodel::ExprPtr identifier_of(std::string_view name, std::uint32_t hash, const Value* str) {
    if (const datamodel::ExprPtr* kept = table_.find(name, hash)) return *kept;
    datamodel::ExprPtr made =
        str != nullptr ? datamodel::make_expr(shared::ExpressionTypeEnum::IDENTIFIER, nullptr, *str)
                       : datamodel::Expression::Identifier(name);
    if (table_.size() >= kMaxKept) return made;
    // The key views the text of the expression's own str, which the table holds with it.
    table_.try_emplace(made->get_value().as_str(), hash, made);
    return made;
  }

 private:
  static constexpr std::size_t kMaxKept = 2048;
  TextTable<datamodel::ExprPtr> table_{kMaxKept};
};

KeptIdentifiers& kept_identifiers() {
  thread_local KeptIdentifiers kept;
  return kept;
}

// The expressions of the type literals of a scalar written by its name alone made on this
// thread, by the scalar's name. Such a literal's expression is a function of that name alone
// (a scalar without options names no entity to resolve, and every such literal gets the same
// details, an empty written form) and expressions are immutable, so the literals of one type
// name, in this request or the next, share the expression made the first time. Null for a type
// that is not such a scalar: its literal's expression is made for it.
datamodel::ExprPtr* kept_plain_type_literal(const datamodel::TypePtr& type) {
  const datamodel::ScalarType* scalar = type != nullptr ? datamodel::as_scalar(*type) : nullptr;
  if (scalar == nullptr || !(scalar->options() == datamodel::ScalarTypeOptions{})) return nullptr;
  const DataTypeEnum* member = shared::enum_find_name<DataTypeEnum>(scalar->name());
  if (member == nullptr) return nullptr;
  thread_local std::array<datamodel::ExprPtr, shared::enum_count<DataTypeEnum>()> kept;
  return &kept[static_cast<std::size_t>(member - shared::enum_members<DataTypeEnum>().data())];
}

// The expressions of the literals written as short texts made on this thread, by their kind
// (its facts, one entry of the fixed table of kinds) and their text, for the kinds whose
// expression is a function of those two alone: a scalar value read from the text, typed by
// the kind (and a decimal by its written width and scale), with the details the kind gives
// the text. Expressions are immutable, so the literals of one kind and text, in this request
// or the next, share the expression made the first time. A literal is found only under its
// own kind and whole text; once half of the slots are used the table keeps what it holds, and
// a literal it does not hold gets an expression of its own.
class KeptTextLiterals {
 public:
  static constexpr std::size_t kMaxText = 16;
  using Key = std::uint64_t[4];

  // The key of a text of at most kMaxText bytes of the kind with facts `facts`.
  static void key_of(const void* facts, std::string_view text, Key& key) {
    key[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(facts));
    key[1] = text.size();
    key[2] = 0;
    key[3] = 0;
    std::memcpy(&key[2], text.data(), text.size());
  }
  const datamodel::ExprPtr* find(const Key& key) const { return table_.find(key, hash_of(key)); }
  void keep(const Key& key, datamodel::ExprPtr expr) {
    table_.keep(key, hash_of(key), std::move(expr));
  }

 private:
  static std::uint64_t hash_of(const Key& key) {
    std::uint64_t hash = 0;
    for (const std::uint64_t word : key) hash = (hash ^ word) * 0xC2B2AE3D27D4EB4FULL;
    return hash ^ (hash >> 29);
  }
  shared::KeptByWords<4, 11, datamodel::ExprPtr, 2> table_;
};

KeptTextLiterals& kept_text_literals() {
  thread_local KeptTextLiterals kept;
  return kept;
}

// Whether the literal kind's expression of a text is a function of the kind and the text
// alone: a value read from the text by the kind (no feature name to resolve, no type to read,
// no list of amounts), typed by the kind or the text.
bool text_literal_kind(DataTypeEnum type) {
  switch (type) {
    case DataTypeEnum::TINYINT:
    case DataTypeEnum::SMALLINT:
    case DataTypeEnum::INT:
    case DataTypeEnum::BIGINT:
    case DataTypeEnum::FLOAT:
    case DataTypeEnum::DOUBLE:
    case DataTypeEnum::DECIMAL:
    case DataTypeEnum::VARCHAR:
    case DataTypeEnum::BOOLEAN:
    case DataTypeEnum::DATE:
    case DataTypeEnum::TIMESTAMP:
    case DataTypeEnum::QUERY:
    case DataTypeEnum::FIELD:
    case DataTypeEnum::SQLCOLUMN:
    case DataTypeEnum::SQLTABLE:
      return true;
    default:
      return false;
  }
}

}  // namespace

TypedLiteralValue get_value_with_the_right_type(const Value& value, DataTypeEnum type_) {
  // Plain digits are a valid BIGINT text whose value is within range (at most eighteen
  // digits), so the text check could only pass: the value is read at once.
  if (type_ == DataTypeEnum::BIGINT && value.is_str() && plain_digits(value.as_str()))
    return {Value(plain_digits_value(value.as_str())), nullptr};
  _validate_data_type_enum_literal(value, type_);
  switch (type_) {
    case DataTypeEnum::BIGINT:
    case DataTypeEnum::TINYINT:
    case DataTypeEnum::SMALLINT:
    case DataTypeEnum::INT:
      if (value.is_int()) return {value, nullptr};
      // Plain digits are an int64 as they stand; other texts (signs, spaces, underscores,
      // leading zeros) go through the full parse. The range check above keeps the text
      // within 64 bits.
      if (const std::string_view digits = value.is_str() ? value.as_str() : std::string_view();
          plain_digits(digits)) {
        return {Value(plain_digits_value(digits)), nullptr};
      }
      return {Value(pycompat::BigInt::parse(pycompat::strip(text_of(value)))), nullptr};
    case DataTypeEnum::DOUBLE:
    case DataTypeEnum::FLOAT:
      if (value.is_float()) return {value, nullptr};
      if (value.is_int()) return {Value(static_cast<double>(value.as_int())), nullptr};
      return {Value(pycompat::parse_float(text_of(value))), nullptr};
    case DataTypeEnum::VARCHAR:
      return {Value(text_of(value)), nullptr};
    case DataTypeEnum::BOOLEAN:
      return {Value(is_strict_true_false(value)), nullptr};
    case DataTypeEnum::BINARY: {
      const std::optional<std::string> hex = parser::normalize_binary_literal_hex(text_of(value));
      if (!hex) {
        throw shared::UserException(
            "LITERAL-BINARY-INVALID-FORMAT",
            "BINARY literals require an even-length hex string (for example "
            "X'0102' or BINARY '0102'); got " +
                quoted_name(text_of(value)) + ".");
      }
      return {Value(*hex), nullptr};
    }
    case DataTypeEnum::INTERVAL: {
      if (!value.is_str()) {
        throw shared::ApplicationException("INTERVAL-LITERAL-NOT-TEXT",
                                           "value=" + value.repr() + " is not a text.");
      }
      const auto amounts = parser::parse_interval_string(value.as_str());
      return {amounts ? Value::list(*amounts) : Value(), nullptr};
    }
    case DataTypeEnum::JSON:
      // A JSON literal holds its text as it is, its quotes undoubled (the literal's renderings
      // escape it for each dialect): JSON '{"n": "O''Brien"}' holds O'Brien.
      if (value.is_str() && value.as_str().find("''") != std::string_view::npos)
        return {Value(shared::text::undouble_single_quotes(value.as_str())), nullptr};
      return {value, nullptr};
    case DataTypeEnum::TYPE:
      if (!value.is_str()) {
        throw shared::UserException(
            "INVALID-VALUE-FOR-LITERAL-TYPE",
            "Invalid value '" + text_of(value) + "' for literal type TYPE.");
      }
      return {Value(), datamodel::deserialize_type(value.as_str())};
    default:
      if (is_geospatial(type_)) return {Value(text_of(value)), nullptr};
      return {value, nullptr};
  }
}

namespace {

// Whether the type names an entity anywhere update_type_entities_with_resolved_names looks
// (a scalar's entity, inside row fields and array elements): only then does it read the
// mapping.
bool names_entity(const datamodel::TypePtr& type_obj) {
  if (!type_obj) return false;
  if (type_obj->is_row()) {
    for (const auto& f : type_obj->get_row_inner_type()) {
      if (names_entity(f.field_type)) return true;
    }
    return false;
  }
  if (const auto* scalar = datamodel::as_scalar(*type_obj); scalar != nullptr && scalar->entity())
    return true;
  if (const datamodel::TypePtr element = type_obj->get_array_inner_type())
    return names_entity(element);
  return false;
}

}  // namespace

datamodel::TypePtr update_type_entities_with_resolved_names(const datamodel::TypePtr& type_obj,
                                                            const EntityMapping& entity_mapping) {
  if (!type_obj) return nullptr;
  if (type_obj->is_row()) {
    std::vector<datamodel::RowField> fields;
    for (const auto& f : type_obj->get_row_inner_type()) {
      fields.emplace_back(f.name,
                          update_type_entities_with_resolved_names(f.field_type, entity_mapping));
    }
    return datamodel::make_row(std::move(fields));
  }
  datamodel::TypePtr out = type_obj;
  if (const auto* scalar = datamodel::as_scalar(*type_obj); scalar != nullptr && scalar->entity()) {
    if (const auto found = entity_mapping.find(pycompat::upper(*scalar->entity()));
        found != entity_mapping.end()) {
      out = type_obj->with_entity(found->second);
    }
  }
  if (const datamodel::TypePtr element = out->get_array_inner_type()) {
    out = datamodel::make_array(update_type_entities_with_resolved_names(element, entity_mapping));
  }
  return out;
}

std::string _get_absolute_name(const Value& antlr_feature, std::string_view key) {
  // Literal keys carry their hash from the compiler; the usual key is one of them.
  if (const Value* absolute =
          antlr_feature.as_dict().find(pycompat::StrKey("feature_absolute_name")))
    return text_of(*absolute);
  const pycompat::StrKey written_key =
      key == "feature_used" ? pycompat::StrKey("feature_used") : pycompat::StrKey(key);
  if (const Value* written = antlr_feature.as_dict().find(written_key)) return text_of(*written);
  return "UNKNOWN_ABSOLUTE_NAME_FOR_antlr_feature=" + antlr_feature.repr();
}

std::string absolute_name_of(const ParserFeature& antlr_feature) {
  if (ParserFeature::has(antlr_feature.feature_absolute_name))
    return text_of(*antlr_feature.feature_absolute_name);
  if (ParserFeature::has(antlr_feature.feature_used)) return text_of(*antlr_feature.feature_used);
  return "UNKNOWN_ABSOLUTE_NAME_FOR_antlr_feature=" + antlr_feature.repr();
}

namespace {

// absolute_name_text of a feature whose written name is no str: made into `scratch`.
[[gnu::noinline]] std::string_view made_absolute_name(const ParserFeature& antlr_feature,
                                                      std::string& scratch) {
  scratch = absolute_name_of(antlr_feature);
  return scratch;
}

}  // namespace

std::string_view absolute_name_text(const ParserFeature& antlr_feature, std::string& scratch) {
  const Value* written = ParserFeature::has(antlr_feature.feature_absolute_name)
                             ? antlr_feature.feature_absolute_name
                             : antlr_feature.feature_used;
  if (ParserFeature::has(written) && written->is_str()) return written->as_str();
  return made_absolute_name(antlr_feature, scratch);
}

namespace {

// absolute_name_of as a str value: the parser feature's own str when it has one (shared,
// not copied).
Value absolute_name_value(const ParserFeature& antlr_feature) {
  if (ParserFeature::has(antlr_feature.feature_absolute_name)) {
    if (antlr_feature.feature_absolute_name->is_str()) return *antlr_feature.feature_absolute_name;
  } else if (ParserFeature::has(antlr_feature.feature_used) &&
             antlr_feature.feature_used->is_str()) {
    return *antlr_feature.feature_used;
  }
  return Value(absolute_name_of(antlr_feature));
}

}  // namespace

const Value* absolute_name_str(const ParserFeature& antlr_feature) {
  if (ParserFeature::has(antlr_feature.feature_absolute_name))
    return antlr_feature.feature_absolute_name->is_str() ? antlr_feature.feature_absolute_name
                                                         : nullptr;
  if (ParserFeature::has(antlr_feature.feature_used) && antlr_feature.feature_used->is_str())
    return antlr_feature.feature_used;
  return nullptr;
}

namespace {

// What the identifier map reads of a literal kind: its data type and the tests of its text.
// A FEATURE literal names a feature as its identifier would at the same place: a name the
// request resolves into a namespace (FEATURE 'f' of a CREATE ... IN lu.m defining f) takes the
// absolute name, so that an IMPORT or KEY naming it finds it in this request and in every
// later one that reads it from the registry. A name no identifier of the request uses is a
// reference to the registry, which `registry` (when names are resolved) places in the
// statement's namespace, as FEATURE 'f' under USE lu.m names LU.M.F. A name outside every
// namespace is the name the unquoted identifier gives: the request text is upper-cased
// outside its literals, so FEATURE 'f' names F as f does, and every lookup compares exact
// text.
template <class Registry>
Value feature_literal_in_namespace(const Value& name, const EntityMapping& resolved,
                                   Registry registry) {
  std::string upper = pycompat::upper(name.as_str());
  const auto found = resolved.find(upper);
  if (found == resolved.end()) {
    std::optional<std::string> absolute = registry(upper);
    if (absolute) return Value(std::move(*absolute));
  } else {
    return Value(found->second);
  }
  if (upper == name.as_str()) return name;
  return Value(std::move(upper));
}

struct LiteralKindFacts {
  DataTypeEnum type = DataTypeEnum::UNSPECIFIED;
  bool is_text_kind = false;
  bool is_timestamptz = false;
  bool is_type = false;
  bool is_double = false;
  bool is_binary = false;
};

// The facts of every kind LITERAL_EQUIVALENTS knows, by the kind's text: made once from that
// fixed table (whose texts the keys view), so a request finds a kind in one lookup.
const TextTable<LiteralKindFacts>& literal_kind_facts() {
  static const TextTable<LiteralKindFacts> table = [] {
    // The numeric, interval and bit kinds, and every geometry and geography kind.
    std::set<std::string_view> text_kinds = {"TINYINT",   "SMALLINT", "INT",     "BIGINT",
                                             "FLOAT",     "DOUBLE",   "DECIMAL", "INTERVAL",
                                             "BITSTRING", "BINARY"};
    for (std::string_view geo : shared::geo_type_names()) text_kinds.insert(geo);
    const auto& equivalents = LITERAL_EQUIVALENTS();
    TextTable<LiteralKindFacts> out(equivalents.size());
    for (const auto& [kind, type] : equivalents) {
      out.try_emplace(kind, LiteralKindFacts{.type = type,
                                             .is_text_kind = text_kinds.contains(kind),
                                             .is_timestamptz = kind == "TIMESTAMPTZ",
                                             .is_type = kind == "TypeLiteral",
                                             .is_double = kind == "DoubleLiteral",
                                             .is_binary = kind == "BinaryLiteral"});
    }
    return out;
  }();
  return table;
}

// The stylistic details a literal keeps, or None (most keep none): a backtick quote, the
// written style of a written type (keyword, brackets, parameters) for the formatter, and the
// text of a double, binary or text literal. The keys are shared strs.
[[gnu::noinline]] Value literal_details(const ParserFeature& f, const LiteralKindFacts& kind_facts,
                                        std::string_view literal_kind, const Value& value) {
  static_assert(format::kTypeWrittenFormKey == "type_written_form");
  // The dictionary is made at the first entry.
  Value details;
  auto set_detail = [&details](const Value& key, Value detail_value) {
    if (details.is_none()) details = Value::dict();
    details.as_dict().set(key, std::move(detail_value));
  };
  if (const Value& quote = pf::get(*f.stylistic_details, "quote_style");
      quote.is_str() && quote.as_str() == "BACKTICK") {
    set_detail("quote_style"_pv, "BACKTICK"_pv);
  }
  if (kind_facts.is_type && parser::as_parsed_type(value) != nullptr) {
    set_detail(pycompat::interned<"type_written_form">(), format::type_written_form(value));
  }
  if (kind_facts.is_double) set_detail("literal_text"_pv, Value(text_of(value)));
  if (kind_facts.is_binary) {
    set_detail("literal_text"_pv, Value("X'" + text_of(value) + "'"));
  } else if (kind_facts.is_text_kind) {
    set_detail("literal_text"_pv, Value(std::string(literal_kind) + " '" + text_of(value) + "'"));
  }
  return details;
}

// Whether the type literal is a written scalar type without a written style of its own
// and without details of its own: literal_details gives every such literal the same
// details, an empty written form.
bool plain_scalar_type(const ParserFeature& f, const parser::ParsedType* parsed) {
  return parsed != nullptr && !f.stylistic_details->is_dict() &&
         parsed->class_name() == "ScalarType" && !parsed->kwarg("stylistic_details").is_dict();
}

}  // namespace

IdsToExprs build_ids_to_exprs(const Value& antlr_features,
                              const datamodel::OrderedMap<std::string>& ids_to_feature_names) {
  return build_ids_to_exprs(view_parser_features(antlr_features), ids_to_feature_names);
}

IdsToExprs build_ids_to_exprs(const std::vector<ParserFeature>& antlr_features,
                              const datamodel::OrderedMap<std::string>& ids_to_feature_names,
                              const std::size_t* name_places, const Value* const* name_strs,
                              bool resolve_feature_literals) {
  constexpr std::size_t kNone = datamodel::OrderedMap<std::string>::npos;
  // The place of each feature's id among the names: an id the names hold is stored (and
  // found again) by that place alone, so no id is searched for in the map made here.
  std::vector<std::size_t> looked_up;
  if (name_places == nullptr) {
    looked_up.reserve(antlr_features.size());
    for (const ParserFeature& f : antlr_features)
      looked_up.push_back(ids_to_feature_names.index_of(f.id, f.id_hash));
    name_places = looked_up.data();
  }
  const std::size_t* const places = name_places;
  // The features by place through these two: the vector's own size and start would be read
  // (and its size divided out) again after every call the walk makes.
  const ParserFeature* const all = antlr_features.data();
  const std::size_t count = antlr_features.size();
  // For each entry of the names, whether the map made here holds its id.
  std::vector<unsigned char> has_expr(ids_to_feature_names.size());
  auto is_identifier = [](KnownKind kind) {
    return kind == KnownKind::kFeatureIdentifier || kind == KnownKind::kNamespaceIdentifier ||
           kind == KnownKind::kOtherIdentifier;
  };
  auto is_literal = [](KnownKind kind) {
    switch (kind) {
      case KnownKind::kFeatureLiteral:
      case KnownKind::kFieldLiteral:
      case KnownKind::kTypeLiteral:
      case KnownKind::kKeywordLiteral:
      case KnownKind::kBatchColumnLiteral:
      case KnownKind::kBatchTableLiteral:
      case KnownKind::kOtherLiteral:
        return true;
      default:
        return false;
    }
  };
  auto detail = [](const ParserFeature& f, const pycompat::StrKey& key) -> const Value& {
    return pf::get(*f.stylistic_details, key);
  };

  // The resolved names of the identifiers, needed only by written types: made at the first.
  std::optional<EntityMapping> entity_mapping;
  auto entities = [&]() -> const EntityMapping& {
    if (entity_mapping) return *entity_mapping;
    entity_mapping.emplace();
    for (const ParserFeature& f : antlr_features) {
      if (f.known_kind != KnownKind::kFeatureIdentifier) continue;
      const Value& used = *f.feature_used;
      const Value& absolute = *f.feature_absolute_name;
      if (used.is_str() && !used.as_str().empty() && absolute.is_str() &&
          !absolute.as_str().empty()) {
        (*entity_mapping)[pycompat::upper(used.as_str())] = std::string(absolute.as_str());
      }
    }
    return *entity_mapping;
  };

  // The registry name of a FEATURE literal that no identifier resolves, under the statement's
  // namespaces, read at the first such literal; none where names are not resolved.
  std::optional<NamespaceContext> namespace_context;
  std::optional<RegistryReferences> registry_references;
  auto registry_reference = [&](const std::string& name) -> std::optional<std::string> {
    if (!resolve_feature_literals) return std::nullopt;
    if (!registry_references) {
      std::vector<const ParserFeature*> views;
      views.reserve(antlr_features.size());
      for (const ParserFeature& f : antlr_features) views.push_back(&f);
      namespace_context.emplace(create_namespace_context_from_antlr(namespace_bindings_of(views)));
      registry_references.emplace(*namespace_context);
    }
    return (*registry_references)(name);
  };

  IdsToExprs out;
  out.reserve(ids_to_feature_names.size());
  // Stores the expression of the feature at `i` under its id.
  auto store = [&](std::size_t i, datamodel::ExprPtr expr) {
    const ParserFeature& f = all[i];
    const std::size_t place = places[i];
    // An id that is no name's is stored by its text.
    if (place == kNone) {
      out.set_hashed(f.id, f.id_hash, std::move(expr));
      return;
    }
    // A repeated id (rare) replaces the expression stored under it.
    if (has_expr[place] != 0) {
      *out.find(f.id, f.id_hash) = std::move(expr);
      return;
    }
    has_expr[place] = 1;
    out.append_new_hashed(f.id, f.id_hash, std::move(expr));
  };
  // The kind of the literal before and its facts: a request writes most of its literals in
  // a few kinds, so the kind is mostly the one before. The kind views its parser feature's
  // str, which the features hold throughout.
  std::string_view last_kind;
  const LiteralKindFacts* last_facts = nullptr;
  // The details of the type literals written as a scalar without a written style, made at
  // the first (see plain_scalar_type) and shared by the others: expressions only read their
  // details.
  Value plain_type_details;
  // The unquoted identifiers of one name share one expression (expressions are immutable):
  // a request mostly refers to a few features many times. The keys view the strs the
  // parser features hold.
  TextTable<datamodel::ExprPtr> plain_identifiers;
  // This thread's kept BIGINT literals and identifiers of names, fetched at the first.
  KeptBigintLiterals* kept_bigints = nullptr;
  KeptIdentifiers* kept_names = nullptr;
  KeptTextLiterals* kept_texts = nullptr;
  std::size_t alias_items = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ParserFeature& f = all[i];
    if (f.is_as_name()) {
      ++alias_items;
      continue;
    }
    if (is_identifier(f.known_kind)) {
      if (const Value* held = absolute_name_str(f);
          held != nullptr && !detail(f, "quoted").truthy()) {
        datamodel::ExprPtr& one =
            *plain_identifiers
                 .try_emplace(held->as_str(), TextTable<datamodel::ExprPtr>::str_hash(*held),
                              nullptr)
                 .first;
        if (one == nullptr) {
          if (kept_names == nullptr) kept_names = &kept_identifiers();
          one = kept_names->identifier_of(held->as_str(),
                                          TextTable<datamodel::ExprPtr>::str_hash(*held), held);
        }
        store(i, one);
        continue;
      }
      datamodel::ExprPtr expr = datamodel::make_expr(shared::ExpressionTypeEnum::IDENTIFIER,
                                                     nullptr, absolute_name_value(f));
      if (detail(f, "quoted").truthy()) {
        expr = expr->with_stylistic_details(
            Value::dict({{Value("quote_style"), Value("DOUBLE_QUOTE")}}));
      }
      store(i, std::move(expr));
      continue;
    }
    if (!is_literal(f.known_kind)) continue;
    const Value* type = f.type;
    if (!ParserFeature::has(type)) {
      throw shared::ApplicationException("MISSING-KEY-TYPE",
                                         "Missing key 'type' in antlr_feature=" + f.repr());
    }
    const Value& value = *f.value;
    if (value.is_none()) {
      store(i, empty_expr());
      continue;
    }
    // A str kind is read in place; another value is written out as text.
    std::string kind_text;
    if (!type->is_str()) kind_text = text_of(*type);
    const std::string_view literal_kind = type->is_str() ? type->as_str() : kind_text;
    // The kind of the literal before is tried first.
    const LiteralKindFacts* facts = last_facts != nullptr && pf::same_text(last_kind, literal_kind)
                                        ? last_facts
                                        : literal_kind_facts().find(literal_kind);
    if (facts == nullptr) {
      throw shared::UserException(
          "LITERAL-NON-SUPPORTED",
          "Literal kind '" + std::string(literal_kind) + "' is not supported.");
    }
    // A kind written out as text lives only for this literal: it is not kept.
    if (type->is_str()) {
      last_kind = literal_kind;
      last_facts = facts;
    }
    const LiteralKindFacts& kind_facts = *facts;
    // A scalar type written by its name alone takes the thread's expression of its name.
    if (kind_facts.is_type && kind_facts.type == DataTypeEnum::TYPE) {
      if (const parser::ParsedType* plain = parser::as_parsed_type(value);
          plain != nullptr && plain_scalar_type(f, plain)) {
        if (datamodel::ExprPtr* kept = kept_plain_type_literal(plain->type())) {
          if (*kept == nullptr) {
            datamodel::ExprPtr made = datamodel::Expression::LiteralType(plain->type());
            if (Value details = literal_details(f, kind_facts, literal_kind, value);
                !details.is_none())
              made = made->with_stylistic_details(std::move(details));
            *kept = std::move(made);
          }
          store(i, *kept);
          continue;
        }
      }
    }
    // Whether the expression made below is kept for the thread under `text_key`.
    bool keeps_text = false;
    KeptTextLiterals::Key text_key;
    datamodel::ExprPtr expr;
    // A written type arrives as the parser's type value.
    const parser::ParsedType* parsed = nullptr;
    if (kind_facts.is_timestamptz) {
      expr = datamodel::Expression::LiteralTimestampTZ(text_of(value));
    } else {
      // The model type of a written type is used as it is.
      parsed = parser::as_parsed_type(value);
      // A BIGINT written as plain digits is its number (see get_value_with_the_right_type):
      // its expression is this thread's kept one of that number.
      const bool plain_bigint = parsed == nullptr && kind_facts.type == DataTypeEnum::BIGINT &&
                                value.is_str() && plain_digits(value.as_str());
      if (plain_bigint) {
        if (kept_bigints == nullptr) kept_bigints = &kept_bigint_literals();
        expr = kept_bigints->literal_of(plain_digits_value(value.as_str()));
      } else {
        // A short text of a kind that reads nothing else takes the thread's expression of its
        // kind and text; one written with details of its own (a backtick quote) is made for it.
        if (!kind_facts.is_type && value.is_str() &&
            value.as_str().size() <= KeptTextLiterals::kMaxText &&
            !f.stylistic_details->is_dict() && text_literal_kind(kind_facts.type)) {
          if (kept_texts == nullptr) kept_texts = &kept_text_literals();
          KeptTextLiterals::key_of(facts, value.as_str(), text_key);
          if (const datamodel::ExprPtr* kept = kept_texts->find(text_key)) {
            store(i, *kept);
            continue;
          }
          keeps_text = true;
        }
        TypedLiteralValue typed;
        try {
          typed = parsed != nullptr && parsed->type()
                      ? get_value_with_the_right_type(parsed->type(), kind_facts.type)
                      : get_value_with_the_right_type(value, kind_facts.type);
        } catch (shared::UserException& error) {
          // A literal its type refuses (an integer past BIGINT's range) is located where the
          // request writes it.
          if (error.location().is_none() && f.start_line->is_int() && f.start_column->is_int())
            error.set_location(datamodel::locations_to_value(
                {datamodel::Location{f.start_line->as_int(), f.start_column->as_int()}}));
          throw;
        }
        if (typed.type) {
          // A type without an entity reads no resolved name: the mapping is made only for
          // one that names an entity.
          if (kind_facts.is_type) {
            static const EntityMapping kNoEntities;
            typed.type = update_type_entities_with_resolved_names(
                typed.type, names_entity(typed.type) ? entities() : kNoEntities);
          }
          expr = datamodel::Expression::LiteralType(typed.type);
        } else if (kind_facts.type == DataTypeEnum::FEATURE && typed.value.is_str()) {
          expr = datamodel::Expression::Literal(
              feature_literal_in_namespace(typed.value, entities(), registry_reference),
              kind_facts.type);
        } else {
          expr = datamodel::Expression::Literal(typed.value, kind_facts.type);
        }
      }
    }
    // Only these kinds, and a literal with stylistic details, can keep details.
    if (kind_facts.is_type && plain_scalar_type(f, parsed)) {
      // Every such literal is given the same details: the first one's serve them all.
      if (plain_type_details.is_none())
        plain_type_details = literal_details(f, kind_facts, literal_kind, value);
      if (!plain_type_details.is_none()) expr = expr->with_stylistic_details(plain_type_details);
    } else if (kind_facts.is_type || kind_facts.is_double || kind_facts.is_binary ||
               kind_facts.is_text_kind || f.stylistic_details->is_dict()) {
      if (Value details = literal_details(f, kind_facts, literal_kind, value); !details.is_none())
        expr = expr->with_stylistic_details(std::move(details));
    }
    if (keeps_text) kept_texts->keep(text_key, expr);
    store(i, std::move(expr));
  }
  // Both maps hash keys alike: the hashes the name map keeps serve here.
  // The identifier of a name is made once: the ids named alike (an alias item and the call
  // it names) share it, as expressions are immutable. The keys view the map's names.
  const auto& names = ids_to_feature_names.entries();
  // An identifier of a name shares a str of a parser feature whose text the name is: the
  // str given for the name's entry, else that of an alias item (the alias's name is the
  // name of the ids it names); another name gets a str of its own.
  struct Identifier {
    const Value* str = nullptr;
    datamodel::ExprPtr expr;
  };
  // Sized for the names it mostly meets (it grows when it meets more): those of the alias
  // items, each also the name of an alias item's id and mostly of the call the item names
  // (none of which has an expression), and one for each other entry without an expression.
  const std::size_t unmapped = names.size() > out.size() ? names.size() - out.size() : 0;
  TextTable<Identifier> identifiers(alias_items +
                                    (unmapped > 2 * alias_items ? unmapped - 2 * alias_items : 0));
  // The alias items' names have their strs among those given.
  for (const ParserFeature& f : antlr_features) {
    if (name_strs != nullptr) break;
    if (!f.is_as_name()) continue;
    const Value* str = ParserFeature::has(f.feature_absolute_name) ? f.feature_absolute_name
                       : ParserFeature::has(f.feature_used)        ? f.feature_used
                                                                   : nullptr;
    if (str != nullptr && str->is_str())
      identifiers.try_emplace(str->as_str(), TextTable<Identifier>::str_hash(*str), {str, nullptr});
  }
  // The map made here holds a name's id exactly when an expression was stored at its place
  // (an id stored by its text is no name's): the others are appended without a search.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (has_expr[i] != 0) continue;
    const std::string& name = names[i].second;
    // A name that is a str's text is placed by the str's kept hash, and its identifier may
    // share that str.
    const Value* str = name_strs != nullptr ? name_strs[i] : nullptr;
    Identifier& held =
        str != nullptr
            ? *identifiers.try_emplace(name, TextTable<Identifier>::str_hash(*str), {str, nullptr})
                   .first
            : *identifiers.try_emplace(name, Identifier{}).first;
    if (held.expr == nullptr) {
      if (kept_names == nullptr) kept_names = &kept_identifiers();
      held.expr = kept_names->identifier_of(
          name,
          held.str != nullptr ? TextTable<Identifier>::str_hash(*held.str)
                              : static_cast<std::uint32_t>(pycompat::detail::text_hash(name)),
          held.str);
    }
    out.append_new_hashed(names[i].first, ids_to_feature_names.hash_at(i), held.expr);
  }
  return out;
}

}  // namespace lumora::translator
