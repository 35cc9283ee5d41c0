// The listener's handlers of the type stack; scalar types.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include "pycompat/interned.hpp"

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/parsed_type.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using datamodel::TypePtr;
using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// The width and scale of a DECIMAL written without them (DuckDB's DECIMAL default).
constexpr std::pair<std::int64_t, std::int64_t> kDecimalDefaultWidthAndScale = {18, 3};

Value make_type_value(std::string class_name, Value kwargs, TypePtr type) {
  return Value::make_object<ParsedType>(std::move(class_name), std::move(kwargs), std::move(type));
}

// A scalar of the type model; null for a name the model does not know. Types are immutable
// values: a scalar without options (no entity, width, scale, precision or time zone), as
// most written types are, is made once per name on a thread and shared by every type value
// that names it.
TypePtr model_scalar(std::string_view name, datamodel::ScalarTypeOptions options) {
  const shared::DataTypeEnum* member = shared::enum_find_name<shared::DataTypeEnum>(name);
  if (member == nullptr) return nullptr;
  if (options != datamodel::ScalarTypeOptions{})
    return datamodel::make_scalar(name, std::move(options));
  thread_local std::array<TypePtr, shared::enum_count<shared::DataTypeEnum>()> plain;
  TypePtr& kept =
      plain[static_cast<std::size_t>(member - shared::enum_members<shared::DataTypeEnum>().data())];
  if (kept == nullptr) kept = datamodel::make_scalar(name);
  return kept;
}

// The open stack (the list object held in the store) or "TYPE-STACK-MID-PARSE-MISSING".
pycompat::List& current_type_stack(CustomOmrelListener& self,
                                   const antlr4::ParserRuleContext* ctx) {
  Value stack = self.global_state.get_value(AntlrSetValueEnum::CURRENT_TYPE);
  if (!stack.is_list()) {
    raise_user_exception(ctx, "TYPE-STACK-MID-PARSE-MISSING",
                         "Type parsing requires an active type stack while processing " +
                             std::string(get_class_name(ctx)) + "; got fragment " +
                             value_quotes(text_or_empty(ctx)) + ".");
  }
  return stack.as_list();
}

Value pop_entry(pycompat::List& stack, const antlr4::ParserRuleContext* ctx) {
  if (stack.empty()) {
    throw shared::ApplicationException(
        "TYPE-STACK-UNDERFLOW",
        "The type stack holds too few entries for " + std::string(get_class_name(ctx)) + ".");
  }
  return stack.pop();
}

// A non-empty entity annotation is registered as a feature name.
std::optional<std::string> register_entity(CustomOmrelListener& self,
                                           OmrelParser::FeatureIdentifierContext* entity) {
  std::optional<std::string> text = get_text(entity);
  if (text && !text->empty()) self.global_state.get_hash_and_log(Value(*text), "FeatureLiteral");
  return text;
}

// Pushes the scalar `name` (the "name" of `kwargs`) onto the open type stack `stack`.
void push_scalar(pycompat::List& stack, std::string_view name, Value kwargs,
                 datamodel::ScalarTypeOptions options) {
  stack.append(
      make_type_value("ScalarType", std::move(kwargs), model_scalar(name, std::move(options))));
}

// The keyword arguments {"name": name, "entity": entity} of a scalar written by its name,
// copied from their shape and filled in place.
Value made_scalar_kwargs(const std::string& name, const std::optional<std::string>& entity) {
  static const Value shape = [] {
    Value made = Value::dict_with_room(2);
    for (const Value& key : {"name"_pv, "entity"_pv}) made.as_dict().insert_new(key, Value());
    return made;
  }();
  Value kwargs = Value::dict_from_shape(shape.as_dict());
  fill_slot(kwargs.as_dict().value_at(0), Value(name));
  fill_slot(kwargs.as_dict().value_at(1), text_value(entity));
  return kwargs;
}

// The type value of a scalar written by its name alone, without an entity: a function of the
// name, made once per type name of the type model on a thread and shared by every type literal
// that names it, as its keyword arguments and its model type already are (a type value hands
// out its parts and never changes, and type values compare by their parts). Null for a name
// the model does not know, whose type value is made for it.
const Value* plain_scalar_value(const std::string& name) {
  const shared::DataTypeEnum* member = shared::enum_find_name<shared::DataTypeEnum>(name);
  if (member == nullptr) return nullptr;
  thread_local std::array<Value, shared::enum_count<shared::DataTypeEnum>()> kept;
  Value& slot =
      kept[static_cast<std::size_t>(member - shared::enum_members<shared::DataTypeEnum>().data())];
  if (slot.is_none()) {
    slot = make_type_value("ScalarType", made_scalar_kwargs(name, std::nullopt),
                           model_scalar(name, datamodel::ScalarTypeOptions{}));
  }
  return &slot;
}

// Pushes the scalar `name` with its entity annotation, when written, onto the open type stack.
void push_named_scalar(pycompat::List& stack, const std::string& name,
                       const std::optional<std::string>& entity) {
  if (!entity) {
    if (const Value* kept = plain_scalar_value(name)) {
      stack.append(*kept);
      return;
    }
  }
  push_scalar(stack, name, made_scalar_kwargs(name, entity), {.entity = entity});
}

// Written types nest at most this many ARRAY, ROW and [] levels: the printed form and the
// hash of a type value recurse through every level, and no real type comes near it.
constexpr std::size_t kMaxTypeNesting = 100;

// A type level more than the limit ends the parse with a syntax error where it opens.
void enter_type_level(CustomOmrelListener& self, antlr4::ParserRuleContext* ctx) {
  if (++self.open_type_levels <= kMaxTypeNesting) return;
  const antlr4::Token* start = ctx->getStart();
  const auto line = static_cast<std::int64_t>(start->getLine());
  const auto column = static_cast<std::int64_t>(start->getCharPositionInLine());
  throw shared::UserException(
      "SYNTAX-ERROR",
      "Syntax error at line " + std::to_string(line) + ":" + std::to_string(column) +
          " - the type nests too deeply (more than " + std::to_string(kMaxTypeNesting) +
          " nested ARRAY, ROW or [] types)",
      Value::list({make_location(line, column)}));
}

OMREL_ENTER(RowType) { enter_type_level(self, ctx); }
OMREL_ENTER(ArrayType) { enter_type_level(self, ctx); }

OMREL_ENTER(StandaloneType) {
  (void)ctx;
  if (self.global_state.inside_sql_query()) return;
  self.global_state.set_value(AntlrSetValueEnum::CURRENT_TYPE, Value::list());
}

OMREL_EXIT(StandaloneType) {
  if (self.global_state.inside_sql_query()) return;
  Value stack = self.global_state.get_value(AntlrSetValueEnum::CURRENT_TYPE);
  if (!stack.is_list()) {
    raise_user_exception(
        ctx, "TYPE-STACK-STANDALONE-MISSING",
        "Standalone type parsing requires an active type stack; none was found (internal parser "
        "state is inconsistent).");
  }
  if (!stack.as_list().empty()) {
    Value record = token_record("TYPE_LITERAL"_pv, stack.as_list()[0], "TypeLiteral"_pv);
    self.global_state.set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record),
                                     hash_ref(ctx));
  }
  self.global_state.drop_value(AntlrSetValueEnum::CURRENT_TYPE);
  self.pending_type_stylistic_details = Value();
}

OMREL_EXIT(RowField) {
  if (self.global_state.inside_sql_query()) return;
  pycompat::List& stack = current_type_stack(self, ctx);
  if (stack.empty()) {
    raise_user_exception(
        ctx, "POP-EMPTY-LIST",
        "ROW type parsing expected a field type on the stack before this field name; the stack was "
        "empty.");
  }
  if (ctx->fieldIdentifier() == nullptr) {
    raise_user_exception(
        ctx, "ROW-FIELD-ERROR",
        "ROW<> fields must be written as name followed by type, for example ROW(x BIGINT, y "
        "VARCHAR); anonymous positional fields are not allowed.");
  }
  Value field_type = stack.pop();
  const std::string name = text_or_empty(ctx->fieldIdentifier());
  // A name written as "" names no field either, and no dialect reads such a field.
  if (name.empty()) {
    raise_user_exception(ctx, "ROW-FIELD-ERROR",
                         "ROW<> fields must be written as name followed by type, for example "
                         "ROW(x BIGINT, y VARCHAR); a field named \"\" is not allowed.");
  }
  stack.append(make_type_value(
      "RowField", Value::dict({{"name"_pv, Value(name)}, {"field_type"_pv, field_type}}), nullptr));
}

OMREL_EXIT(RowType) {
  --self.open_type_levels;
  if (self.global_state.inside_sql_query()) return;
  const std::optional<std::string> entity =
      ctx->entity != nullptr ? register_entity(self, ctx->entity) : std::nullopt;
  const bool used_struct = ctx->STRUCT() != nullptr;
  const bool used_parens = ctx->LEFT_PAREN() != nullptr;
  if (used_struct) raise_syntax_infringement(ctx, "USE-ROW", "Use type ROW instead of type STRUCT");
  if (used_parens) {
    raise_syntax_infringement(ctx, "USE-ANGLE-BRACKETS-ROW",
                              "Use ROW<...> instead of ROW(...) for type syntax");
  }
  Value details = Value::dict({{"type_keyword"_pv, Value(used_struct ? "STRUCT" : "ROW")},
                               {"type_brackets"_pv, Value(used_parens ? "PARENS" : "ANGLE")}});
  pycompat::List& stack = current_type_stack(self, ctx);
  std::vector<Value> fields(ctx->rowField().size());
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) *it = pop_entry(stack, ctx);

  std::vector<datamodel::RowField> model_fields;
  bool complete = true;
  for (const Value& field : fields) {
    const ParsedType* parsed = as_parsed_type(field);
    const ParsedType* field_type =
        parsed != nullptr ? as_parsed_type(parsed->kwarg("field_type")) : nullptr;
    if (field_type == nullptr || field_type->type() == nullptr) {
      complete = false;
      continue;
    }
    model_fields.emplace_back(std::string(parsed->kwarg("name").as_str()), field_type->type());
  }
  TypePtr type = complete ? datamodel::make_row(std::move(model_fields)) : nullptr;
  stack.append(make_type_value("RowType",
                               Value::dict({{"fields"_pv, Value::list(std::move(fields))},
                                            {"entity"_pv, text_value(entity)},
                                            {"stylistic_details"_pv, std::move(details)}}),
                               std::move(type)));
}

OMREL_EXIT(ArrayType) {
  --self.open_type_levels;
  if (self.global_state.inside_sql_query()) return;
  if (ctx->entity != nullptr) {
    raise_user_exception(
        ctx, "ENTITY-ANNOTATION-NOT-SUPPORTED-ARRAY-TYPE",
        "ARRAY type syntax does not support a trailing entity annotation (#" +
            text_or_empty(ctx->entity) +
            "); annotate the element type instead (for example ARRAY<BIGINT#ORDERS>).");
  }
  const bool used_list = ctx->LIST() != nullptr;
  const bool used_parens = ctx->LEFT_PAREN() != nullptr;
  const bool suffix = ctx->LEFT_BRACKET() != nullptr && ctx->ARRAY() == nullptr && !used_list;
  if (used_list) raise_syntax_infringement(ctx, "USE-ARRAY", "Use type ARRAY instead of type LIST");
  if (used_parens) {
    raise_syntax_infringement(ctx, "USE-ANGLE-BRACKETS-ARRAY",
                              "Use ARRAY<...> instead of ARRAY(...) for type syntax");
  }
  Value details = Value::dict({{"type_keyword"_pv, Value(used_list ? "LIST" : "ARRAY")},
                               {"type_brackets"_pv, Value(used_parens ? "PARENS"
                                                          : suffix    ? "SUFFIX"
                                                                      : "ANGLE")}});
  pycompat::List& stack = current_type_stack(self, ctx);
  Value element = pop_entry(stack, ctx);
  const ParsedType* parsed = as_parsed_type(element);
  TypePtr type = parsed != nullptr && parsed->type() != nullptr
                     ? datamodel::make_array(parsed->type())
                     : nullptr;
  stack.append(make_type_value(
      "ArrayType",
      Value::dict({{"element_type"_pv, element}, {"stylistic_details"_pv, std::move(details)}}),
      std::move(type)));
}

OMREL_EXIT(ScalarType) {
  if (self.global_state.inside_sql_query()) return;
  // The stack is the list the store holds under CURRENT_TYPE, which registering the entity
  // leaves in place.
  pycompat::List& stack = current_type_stack(self, ctx);
  const std::string name = get_canonical_type(text_or_empty(ctx->base));
  if (name == "HUGEINT") reject_hugeint_type(ctx);
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_named_scalar(stack, name, entity);
}

OMREL_EXIT(ScalarTypeAlias) {
  if (self.global_state.inside_sql_query()) return;
  pycompat::List& stack = current_type_stack(self, ctx);
  const std::string written = text_or_empty(ctx->base);
  if (written == "INT128") reject_int128_type(ctx);
  const std::string name = get_canonical_type(written);
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (written != name) {
    raise_syntax_infringement(ctx, "USE-CANONICAL-TYPE",
                              "Use canonical type " + name + " instead of alias " + written);
    self.pending_type_stylistic_details = Value::dict(
        {{"type_alias_original"_pv, Value(written)}, {"type_alias_canonical"_pv, Value(name)}});
  }
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_named_scalar(stack, name, entity);
}

// The digits of a type parameter; an integer too large for the type model is refused.
std::int64_t type_parameter(const antlr4::ParserRuleContext* ctx, const antlr4::Token* token) {
  const std::string digits = text_or_empty(token);
  const std::optional<std::int64_t> value = parse_whole_number(digits);
  if (!value) {
    raise_user_exception(
        ctx, "TYPE-PARAMETER-OUT-OF-RANGE",
        "Type parameter " + digits + " of " + text_or_empty(ctx) + " is too large.");
  }
  return *value;
}

OMREL_EXIT(DecimalType) {
  if (self.global_state.inside_sql_query()) return;
  pycompat::List& stack = current_type_stack(self, ctx);
  const auto [default_width, default_scale] = kDecimalDefaultWidthAndScale;
  const bool explicit_params = ctx->width != nullptr;
  const std::int64_t width = explicit_params ? type_parameter(ctx, ctx->width) : default_width;
  const std::int64_t scale =
      ctx->scale != nullptr ? type_parameter(ctx, ctx->scale) : default_scale;
  // A DECIMAL holds from 1 to 38 digits, of which its scale are after the point: any other
  // width or scale is a type no database makes.
  if (width < 1 || width > 38 || scale > width) [[unlikely]] {
    raise_user_exception(ctx, "TYPE-PARAMETER-OUT-OF-RANGE",
                         "A DECIMAL holds from 1 to 38 digits and a scale of at most its width; "
                         "got " +
                             text_or_empty(ctx) + ".");
  }
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_scalar(stack, "DECIMAL",
              Value::dict({{"name"_pv, "DECIMAL"_pv},
                           {"width"_pv, Value(width)},
                           {"scale"_pv, Value(scale)},
                           {"entity"_pv, text_value(entity)},
                           {"stylistic_details"_pv,
                            Value::dict({{"has_explicit_params"_pv, Value(explicit_params)}})}}),
              {.width = width, .scale = scale, .entity = entity});
}

OMREL_EXIT(TimestampType) {
  if (self.global_state.inside_sql_query()) return;
  pycompat::List& stack = current_type_stack(self, ctx);
  std::optional<std::int64_t> precision;
  if (ctx->precision != nullptr) precision = type_parameter(ctx, ctx->precision);
  const bool with_time_zone = pycompat::upper(text_or_empty(ctx->base)) == "TIMESTAMPTZ";
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_scalar(stack, "TIMESTAMP",
              Value::dict({{"name"_pv, "TIMESTAMP"_pv},
                           {"precision"_pv, precision ? Value(*precision) : Value()},
                           {"with_time_zone"_pv, Value(with_time_zone)},
                           {"entity"_pv, text_value(entity)},
                           {"stylistic_details"_pv,
                            Value::dict({{"has_explicit_params"_pv,
                                          Value(precision.has_value() || with_time_zone)}})}}),
              {.precision = precision, .with_time_zone = with_time_zone, .entity = entity});
}

}  // namespace
}  // namespace lumora::parser
