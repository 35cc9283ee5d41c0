// The handlers of literals, input parameters, typed literals, type expressions and the ROW
// and ARRAY constructors.
//
// Plain literals become literal tokens; a typed literal is checked, validated and stored
// with its canonical type; a type expression is built bottom-up on a type stack that lives
// while its standalone type is walked, and the finished type becomes a TYPE_LITERAL token;
// constructors become ARRAY_CONSTRUCTOR and ROW_CONSTRUCTOR features.
#include <array>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/listener_handlers_calls.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_stmt.hpp"
#include "lumora/_engine/components/parser/antlr/listener_handlers_types.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using datamodel::TypePtr;
using omrel::OmrelParser;
using pycompat::Value;
using shared::StylisticFormEnum;

// --- plain literals and parameters -----------------------------------------------------------

OMREL_EXIT(NullLiteral) { self.register_literal(ctx); }
OMREL_EXIT(IntegerLiteral) { self.register_literal(ctx); }
OMREL_EXIT(DecimalLiteral) { self.register_literal(ctx); }
OMREL_EXIT(DoubleLiteral) { self.register_literal(ctx); }
OMREL_EXIT(BooleanLiteral) { self.register_literal(ctx); }

// The string's content reaches the token the same way for either quoting. A text whose raw form
// starts with a backtick also carries quote_style BACKTICK, so the written form is not lost. Other
// strings get no stylistic details at all.
OMREL_EXIT(StringLiteral) {
  if (raw_text(ctx).starts_with('`')) {
    self.register_literal(
        ctx, Value::dict({{Value("stylistic_details"),
                           Value::dict({{Value("quote_style"), Value("BACKTICK")}})}}));
    return;
  }
  self.register_literal(ctx);
}

// Validation runs on the text as written and normalisation follows, so a malformed literal is
// reported to the user and never becomes a token.
OMREL_EXIT(BinaryLiteral) {
  const std::string text = text_or_empty(ctx);
  if (std::optional<std::string> message = validate_binary_literal_string(text)) {
    raise_user_exception(ctx, "LITERAL-BINARY-INVALID-FORMAT", *message);
  }
  // The override dict replaces the raw text by the normalised hex digits and names the token type
  // explicitly. The empty fallback applies when normalize_binary_literal_hex yields no value.
  self.register_literal(
      ctx, Value::dict({{Value("value"), Value(normalize_binary_literal_hex(text).value_or(""))},
                        {Value("type"), Value("BinaryLiteral")}}));
}

OMREL_EXIT(Parameter) {
  // `?` carries no position: the translation could not tell the parameters apart.
  if (ctx->position == nullptr) {
    raise_user_exception(ctx, "INPUT-PARAMETER-POSITION-MISSING",
                         "Input parameters must be numbered: write $1, $2, ... instead of ?.");
  }
  // The position is logged as an integer literal of its own, and the hash that comes back is the
  // feature's single argument. For $2 the INPUT_PARAMETER feature therefore refers to the literal
  // 2 by hash and does not hold the number itself.
  const std::string position =
      self.global_state.get_hash_and_log(terminal_of(ctx, ctx->position), "IntegerLiteral");
  // This must stay below the null check, since the position token has been read by now.
  self.register_feature(ctx, "INPUT_PARAMETER", Value::list({Value(position)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

// --- typed literals ------------------------------------------------------------------------

constexpr std::array<std::string_view, 40> kTypedLiteralTypes = {"TINYINT",
                                                                 "SMALLINT",
                                                                 "INT",
                                                                 "BIGINT",
                                                                 "FLOAT",
                                                                 "DOUBLE",
                                                                 "DECIMAL",
                                                                 "VARCHAR",
                                                                 "BOOLEAN",
                                                                 "DATE",
                                                                 "TIMESTAMP",
                                                                 "TIMESTAMPTZ",
                                                                 "INTERVAL",
                                                                 "JSON",
                                                                 "BITSTRING",
                                                                 "BINARY",
                                                                 "GEOM_POINT",
                                                                 "GEOM_LINESTRING",
                                                                 "GEOM_POLYGON",
                                                                 "GEOM_MULTIPOINT",
                                                                 "GEOM_MULTILINESTRING",
                                                                 "GEOM_MULTIPOLYGON",
                                                                 "GEOM_MULTIANY",
                                                                 "GEOG_POINT",
                                                                 "GEOG_LINESTRING",
                                                                 "GEOG_POLYGON",
                                                                 "GEOG_MULTIPOINT",
                                                                 "GEOG_MULTILINESTRING",
                                                                 "GEOG_MULTIPOLYGON",
                                                                 "GEOG_MULTIANY",
                                                                 "TYPE",
                                                                 "FEATURE",
                                                                 "FIELD",
                                                                 "INT8",
                                                                 "INT16",
                                                                 "INT32",
                                                                 "INT64",
                                                                 "INTEGER",
                                                                 "FLOAT32",
                                                                 "FLOAT64"};

// Handles a type name followed by a quoted value. The order of steps matters: refused types first,
// then the list of allowed names, then validation of the text, and last the rewriting of the text
// into its stored form. Nothing is registered until all the checks have passed.
OMREL_EXIT(TypeConstructor) {
  const std::string written = text_or_empty(ctx->datatype);
  const std::string canonical = get_canonical_type(written);
  // A literal met while a nested query is named becomes a FIELD_LITERAL, otherwise a
  // FEATURE_LITERAL. The flag is read here and used for the record further down.
  const bool nested = !self.global_state.nested_query_name().is_none();
  // The written and the canonical name are both tested, here and on the next line, so the refusal
  // holds whether or not get_canonical_type maps the name to something else. Both tests precede
  // the list lookup, which would otherwise answer with the general message about unsupported
  // types.
  if (canonical == "HUGEINT" || written == "HUGEINT") reject_hugeint_type(ctx);
  if (written == "INT128" || canonical == "INT128") reject_int128_type(ctx);
  // The lookup uses the canonical name, so an alias passes when its canonical form is in the list.
  if (!contains(kTypedLiteralTypes, canonical)) {
    raise_user_exception(ctx, "LITERAL-TYPE-NON-SUPPORTED",
                         "Typed literals only support the built-in scalar and meta type names; " +
                             value_quotes(canonical) + " is not allowed here.");
  }
  // A sign before an INTERVAL text negates the whole interval: the text is validated
  // without it (the interval forms have no room for a detached sign) and stored with it.
  std::string text = text_or_empty(ctx->value);
  // The validator sees the text before the sign is added and before binary digits are normalised.
  // Moving either step above this call would change what is validated.
  validate_typed_literal_string(canonical, text, get_error_locations(ctx));
  // For a minus sign and the text '1 day' the validator has seen "1 day", while the stored text
  // becomes "- 1 day". A sign before a literal of another type is not added to the text.
  if (canonical == "INTERVAL" && ctx->sign != nullptr) text = text_or_empty(ctx->sign) + " " + text;
  // When normalisation yields nothing, the text stays as written.
  if (canonical == "BINARY") text = normalize_binary_literal_hex(text).value_or(text);

  // The record is built by hand, not through register_literal, so position, declaration order,
  // stylistic form and query clause have to be filled in below before it is stored.
  Value record =
      Value::dict({{Value("function"), Value(nested ? "FIELD_LITERAL" : "FEATURE_LITERAL")},
                   {Value("value"), Value(text)},
                   {Value("type"), Value(canonical)}});
  // The position entries are merged into the same dict. A key they shared with the record would
  // replace the value set above.
  record.as_dict().update(get_position_info(ctx).as_dict());
  // The counter belongs to the listener and advances by one for each typed literal stored here. An
  // input refused earlier in this handler does not use up a number.
  record.as_dict().set(Value("declaration_order"), Value(self.declaration_counter++));
  record.as_dict().set(Value("stylistic_form"), Value("LITERAL"));
  // The query_clause key is left out altogether when no clause is current, so a reader of the
  // record must allow for its absence.
  if (self.current_query_clause) {
    record.as_dict().set(Value("query_clause"),
                         Value(shared::enum_value(*self.current_query_clause)));
  }
  // The token is filed under the hash of the context, and the record is moved from, so it must not
  // be read after this call.
  self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record), get_hash(ctx));
}

// --- the type stack ----------------------------------------------------------------------------

// The width and scale of a DECIMAL written without them (DuckDB's DECIMAL default).
constexpr std::pair<std::int64_t, std::int64_t> kDecimalDefaultWidthAndScale = {18, 3};

// Wraps one stack entry: the class name and kwargs describe the type as it was written, and the
// TypePtr is its counterpart in the type model. The pointer may be null, and code that combines
// entries has to test it.
Value make_type_value(std::string class_name, Value kwargs, TypePtr type) {
  return Value::make_object<ParsedType>(std::move(class_name), std::move(kwargs), std::move(type));
}

// A scalar of the type model; null for a name the model does not know.
TypePtr model_scalar(std::string_view name, datamodel::ScalarTypeOptions options) {
  // The lookup guards make_scalar, so an unknown name gives a null type here and the entry is
  // still pushed. The row and array handlers pass such a null upwards.
  if (shared::enum_find_name<shared::DataTypeEnum>(name) == nullptr) return nullptr;
  return datamodel::make_scalar(name, std::move(options));
}

// The open stack (the list object held in the store) or "TYPE-STACK-MID-PARSE-MISSING".
pycompat::List& current_type_stack(CustomOmrelListener& self,
                                   const antlr4::ParserRuleContext* ctx) {
  // The local Value is a handle to the list in the store, which is why a reference to the list can
  // be returned after the handle is gone. That reference is good only until exit of the standalone
  // type drops CURRENT_TYPE, so it must not be kept between handlers.
  Value stack = self.global_state.get_value(AntlrSetValueEnum::CURRENT_TYPE);
  if (!stack.is_list()) {
    // This call has to leave the function, because the return below treats the value as a list.
    raise_user_exception(ctx, "TYPE-STACK-MID-PARSE-MISSING",
                         "Type parsing requires an active type stack while processing " +
                             std::string(get_class_name(ctx)) + "; got fragment " +
                             value_quotes(text_or_empty(ctx)) + ".");
  }
  return stack.as_list();
}

// An empty stack here means that the walk pushed fewer entries than the parent type expects. That
// is a broken internal rule and not a mistake in the query, hence an ApplicationException without
// a query position.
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
  // The text is returned even when it is empty or absent. The caller can then store it, while the
  // log receives non-empty names only.
  std::optional<std::string> text = get_text(entity);
  if (text && !text->empty()) self.global_state.get_hash_and_log(Value(*text), "FeatureLiteral");
  return text;
}

// Shared last step of the scalar handlers. The kwargs must contain "name", since the model type is
// looked up from it, and the options must describe the same width, precision and entity as the
// kwargs.
void push_scalar(CustomOmrelListener& self, const antlr4::ParserRuleContext* ctx, Value kwargs,
                 datamodel::ScalarTypeOptions options) {
  pycompat::List& stack = current_type_stack(self, ctx);
  // The name is copied into its own string first because the kwargs are moved away in the next
  // statement.
  const std::string name(kwargs.as_dict().get(Value("name")).as_str());
  stack.append(
      make_type_value("ScalarType", std::move(kwargs), model_scalar(name, std::move(options))));
}

// Opens an empty stack before any part of the type is walked. Inside an SQL query no stack is
// opened, and the exit handlers of the type parts return early on the same test, so the two
// conditions must stay alike.
OMREL_ENTER(StandaloneType) {
  (void)ctx;
  if (self.global_state.inside_sql_query()) return;
  self.global_state.set_value(AntlrSetValueEnum::CURRENT_TYPE, Value::list());
}

// By now the parts have exited from the inside out and folded their entries into one. For
// ARRAY<ROW<x BIGINT>> the stack held BIGINT, then the field x, then the ROW, and now holds the
// ARRAY.
OMREL_EXIT(StandaloneType) {
  if (self.global_state.inside_sql_query()) return;
  Value stack = self.global_state.get_value(AntlrSetValueEnum::CURRENT_TYPE);
  if (!stack.is_list()) {
    raise_user_exception(
        ctx, "TYPE-STACK-STANDALONE-MISSING",
        "Standalone type parsing requires an active type stack; none was found (internal parser "
        "state is inconsistent).");
  }
  // The bottom entry is the finished type. An empty stack registers no token, but the clean-up
  // below still runs.
  if (!stack.as_list().empty()) {
    self.global_state.set_value(AntlrSetValueEnum::REGISTER_TOKEN,
                                Value::dict({{Value("function"), Value("TYPE_LITERAL")},
                                             {Value("value"), stack.as_list()[0]},
                                             {Value("type"), Value("TypeLiteral")}}),
                                get_hash(ctx));
  }
  // Dropping the stack makes a type handler that runs outside a standalone type fail with
  // TYPE-STACK-MID-PARSE-MISSING instead of adding to an old list.
  self.global_state.drop_value(AntlrSetValueEnum::CURRENT_TYPE);
  // Cleared together with the stack so that an alias noted in this type is not carried over to the
  // next one.
  self.pending_type_stylistic_details = Value();
}

// Replaces the field's type on top of the stack by a RowField entry that pairs it with the name.
// The depth does not change: for x BIGINT the top goes from BIGINT to the field x. The RowType
// handler relies on finding exactly one entry per field.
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
  // The pop comes after both checks, so a refused field leaves the stack as it was.
  Value field_type = stack.pop();
  const std::string name = text_or_empty(ctx->fieldIdentifier());
  // A field is not a type by itself, so its model pointer is null. The real type stays reachable
  // through the field_type kwarg, which is where the RowType handler looks for it.
  stack.append(make_type_value(
      "RowField", Value::dict({{Value("name"), Value(name)}, {Value("field_type"), field_type}}),
      nullptr));
}

// Folds the entries of all fields into one RowType entry. The entity and the wording are dealt
// with before the stack is touched.
OMREL_EXIT(RowType) {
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
  // Keeps the keyword and brackets as they were written, for the case in which
  // raise_syntax_infringement returns and the walk goes on.
  Value details = Value::dict({{Value("type_keyword"), Value(used_struct ? "STRUCT" : "ROW")},
                               {Value("type_brackets"), Value(used_parens ? "PARENS" : "ANGLE")}});
  pycompat::List& stack = current_type_stack(self, ctx);
  // The vector is sized from the parse tree, not from the stack, so entries that belong to an
  // enclosing type stay where they are.
  std::vector<Value> fields(ctx->rowField().size());
  // The last field lies on top, so the vector is filled from its end. For ROW<a INT, b DATE> the
  // first pop gives b and goes to index 1, the second gives a and goes to index 0, which restores
  // the written order.
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) *it = pop_entry(stack, ctx);

  std::vector<datamodel::RowField> model_fields;
  // One field without a model type makes the whole row's model type null, because a row with a
  // field left out would be a different type. The written fields are kept in the kwargs in either
  // case.
  bool complete = true;
  for (const Value& field : fields) {
    const ParsedType* parsed = as_parsed_type(field);
    const ParsedType* field_type =
        parsed != nullptr ? as_parsed_type(parsed->kwarg("field_type")) : nullptr;
    if (field_type == nullptr || field_type->type() == nullptr) {
      complete = false;
      continue;
    }
    // The parsed pointer cannot be null here, as a null one would have given a null field_type
    // above.
    model_fields.emplace_back(std::string(parsed->kwarg("name").as_str()), field_type->type());
  }
  TypePtr type = complete ? datamodel::make_row(std::move(model_fields)) : nullptr;
  // The fields are moved into the entry only now, after the loop has finished reading them.
  stack.append(make_type_value("RowType",
                               Value::dict({{Value("fields"), Value::list(std::move(fields))},
                                            {Value("entity"), text_value(entity)},
                                            {Value("stylistic_details"), std::move(details)}}),
                               std::move(type)));
}

// Replaces the element type on top of the stack by an ARRAY of it. Nested arrays need no special
// care: the inner one exits first and is then the element of the outer one.
OMREL_EXIT(ArrayType) {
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
  // A left bracket without the ARRAY or LIST keyword marks the suffix form. With a keyword present
  // the bracket does not count as a suffix.
  const bool suffix = ctx->LEFT_BRACKET() != nullptr && ctx->ARRAY() == nullptr && !used_list;
  if (used_list) raise_syntax_infringement(ctx, "USE-ARRAY", "Use type ARRAY instead of type LIST");
  if (used_parens) {
    raise_syntax_infringement(ctx, "USE-ANGLE-BRACKETS-ARRAY",
                              "Use ARRAY<...> instead of ARRAY(...) for type syntax");
  }
  Value details = Value::dict({{Value("type_keyword"), Value(used_list ? "LIST" : "ARRAY")},
                               {Value("type_brackets"), Value(used_parens ? "PARENS"
                                                              : suffix    ? "SUFFIX"
                                                                          : "ANGLE")}});
  pycompat::List& stack = current_type_stack(self, ctx);
  Value element = pop_entry(stack, ctx);
  const ParsedType* parsed = as_parsed_type(element);
  // An element without a model type gives an array without one, and the written element is still
  // stored below.
  TypePtr type = parsed != nullptr && parsed->type() != nullptr
                     ? datamodel::make_array(parsed->type())
                     : nullptr;
  stack.append(make_type_value("ArrayType",
                               Value::dict({{Value("element_type"), element},
                                            {Value("stylistic_details"), std::move(details)}}),
                               std::move(type)));
}

// --- scalar types ------------------------------------------------------------------------------

OMREL_EXIT(ScalarType) {
  if (self.global_state.inside_sql_query()) return;
  // Called for its check alone: a missing stack is reported before an entity is logged or a type
  // is refused. The other scalar handlers do the same.
  current_type_stack(self, ctx);
  const std::string name = get_canonical_type(text_or_empty(ctx->base));
  if (name == "HUGEINT") reject_hugeint_type(ctx);
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  // The entity goes in twice, as a kwarg for the written form and as an option for the model type.
  // Both must come from the same text.
  push_scalar(self, ctx,
              Value::dict({{Value("name"), Value(name)}, {Value("entity"), text_value(entity)}}),
              {.entity = entity});
}

OMREL_EXIT(ScalarTypeAlias) {
  if (self.global_state.inside_sql_query()) return;
  current_type_stack(self, ctx);
  const std::string written = text_or_empty(ctx->base);
  // Tested on the written name, before the alias is resolved, so the refusal does not depend on
  // what INT128 maps to.
  if (written == "INT128") reject_int128_type(ctx);
  const std::string name = get_canonical_type(written);
  const std::optional<std::string> entity = get_text(ctx->entity);
  // A name that is already canonical passes without a notice and leaves the pending details
  // untouched.
  if (written != name) {
    raise_syntax_infringement(ctx, "USE-CANONICAL-TYPE",
                              "Use canonical type " + name + " instead of alias " + written);
    // There is one slot for the whole standalone type, so a second alias inside the same type, as
    // in a ROW with two aliased fields, replaces the first.
    self.pending_type_stylistic_details =
        Value::dict({{Value("type_alias_original"), Value(written)},
                     {Value("type_alias_canonical"), Value(name)}});
  }
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_scalar(self, ctx,
              Value::dict({{Value("name"), Value(name)}, {Value("entity"), text_value(entity)}}),
              {.entity = entity});
}

// The digits of a type parameter; an integer too large for the type model is refused.
std::int64_t type_parameter(const antlr4::ParserRuleContext* ctx, const antlr4::Token* token) {
  // The digits are kept as text so that the message can quote a number that does not fit into the
  // integer.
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
  current_type_stack(self, ctx);
  const auto [default_width, default_scale] = kDecimalDefaultWidthAndScale;
  // Records whether the user wrote parameters. A bare DECIMAL and a written DECIMAL(18, 3) both
  // end up with width 18 and scale 3, and this flag is what tells them apart.
  const bool explicit_params = ctx->width != nullptr;
  const std::int64_t width = explicit_params ? type_parameter(ctx, ctx->width) : default_width;
  const std::int64_t scale =
      ctx->scale != nullptr ? type_parameter(ctx, ctx->scale) : default_scale;
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_scalar(
      self, ctx,
      Value::dict({{Value("name"), Value("DECIMAL")},
                   {Value("width"), Value(width)},
                   {Value("scale"), Value(scale)},
                   {Value("entity"), text_value(entity)},
                   {Value("stylistic_details"),
                    Value::dict({{Value("has_explicit_params"), Value(explicit_params)}})}}),
      {.width = width, .scale = scale, .entity = entity});
}

// TIMESTAMP and TIMESTAMPTZ share one entry under the name TIMESTAMP, and the time zone is a flag
// on it. TIMESTAMPTZ without a precision gives a null precision, with_time_zone true and
// has_explicit_params true.
OMREL_EXIT(TimestampType) {
  if (self.global_state.inside_sql_query()) return;
  current_type_stack(self, ctx);
  std::optional<std::int64_t> precision;
  if (ctx->precision != nullptr) precision = type_parameter(ctx, ctx->precision);
  // The base is upper-cased first, so the spelling tztimestamp aside, any letter case of
  // TIMESTAMPTZ sets the flag.
  const bool with_time_zone = pycompat::upper(text_or_empty(ctx->base)) == "TIMESTAMPTZ";
  const std::optional<std::string> entity = get_text(ctx->entity);
  if (entity && !entity->empty()) register_entity(self, ctx->entity);
  push_scalar(self, ctx,
              Value::dict({{Value("name"), Value("TIMESTAMP")},
                           {Value("precision"), precision ? Value(*precision) : Value()},
                           {Value("with_time_zone"), Value(with_time_zone)},
                           {Value("entity"), text_value(entity)},
                           {Value("stylistic_details"),
                            Value::dict({{Value("has_explicit_params"),
                                          Value(precision.has_value() || with_time_zone)}})}}),
              {.precision = precision, .with_time_zone = with_time_zone, .entity = entity});
}

// --- constructors ------------------------------------------------------------------------------

void raise_delimiter_mismatch_if_needed(const antlr4::ParserRuleContext* ctx,
                                        const antlr4::Token* open, const antlr4::Token* close,
                                        std::string_view constructor_label) {
  // If either token is missing there is no pair to compare, and the check is skipped.
  if (open == nullptr || close == nullptr) return;
  const std::string opened = open->getText();
  const std::string closed = close->getText();
  // Accepts () and []. An opening "(" with a closing "]" falls through to the error, which names
  // both characters.
  if ((opened == "(" && closed == ")") || (opened == "[" && closed == "]")) return;
  raise_user_exception(ctx, "PARSER-DELIMITER-MISMATCH",
                       std::string(constructor_label) + " constructor opened with '" + opened +
                           "' but closed with '" + closed + "'.");
}

// The delimiters are compared first, so a mixed pair is reported as such before any notice about
// wording.
OMREL_EXIT(ArrayConstructor) {
  raise_delimiter_mismatch_if_needed(ctx, ctx->open, ctx->close, "Array");
  const bool used_list = ctx->LIST() != nullptr;
  const bool used_brackets = ctx->LEFT_BRACKET() != nullptr;
  if (used_list) raise_syntax_infringement(ctx, "USE-ARRAY", "Use ARRAY() instead of LIST()");
  if (used_brackets) {
    raise_syntax_infringement(ctx, "USE-PARENS-ARRAY",
                              "Use ARRAY(...) instead of ARRAY[...] for array constructor syntax");
  }
  // The feature has one argument, which is the list of element references: an array of three
  // expressions gives one list of three, not three arguments.
  self.register_feature(
      ctx, "ARRAY_CONSTRUCTOR", Value::list({refs_of(self, ctx->expression())}),
      {.stylistic_form = StylisticFormEnum::OPERATOR,
       .stylistic_details = Value::dict(
           {{Value("constructor_keyword"), Value(used_list ? "LIST" : "ARRAY")},
            {Value("constructor_brackets"), Value(used_brackets ? "BRACKETS" : "PARENS")}})});
}

// Builds two parallel lists, values and names, in which the same index means the same field. Both
// loops must therefore walk the fields in the same order and add one entry for each.
OMREL_EXIT(RowConstructor) {
  raise_delimiter_mismatch_if_needed(ctx, ctx->open, ctx->close, "Row");
  const bool used_struct = ctx->STRUCT() != nullptr;
  const bool used_brackets = ctx->LEFT_BRACKET() != nullptr;
  if (used_struct) raise_syntax_infringement(ctx, "USE-ROW", "Use ROW() instead of STRUCT()");
  if (used_brackets) {
    raise_syntax_infringement(ctx, "USE-PARENS-ROW",
                              "Use ROW(...) instead of ROW[...] for row constructor syntax");
  }
  Value values = Value::list();
  Value names = Value::list();
  for (OmrelParser::RowValueFieldContext* field : ctx->rowValueField()) {
    values.as_list().append(ref_of(self, row_field_expr(field)));
  }
  // A second pass, so the references of all values are taken before the first field name is
  // logged.
  for (OmrelParser::RowValueFieldContext* field : ctx->rowValueField()) {
    names.as_list().append(
        Value(self.global_state.get_hash_and_log(row_field_name(field), "FieldLiteral", true)));
  }
  // With fields x and y the arguments are two lists of two: the references of both values, then
  // the hashes of the names x and y.
  self.register_feature(
      ctx, "ROW_CONSTRUCTOR", Value::list({std::move(values), std::move(names)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR,
       .stylistic_details = Value::dict(
           {{Value("constructor_keyword"), Value(used_struct ? "STRUCT" : "ROW")},
            {Value("constructor_brackets"), Value(used_brackets ? "BRACKETS" : "PARENS")}})});
}

}  // namespace
}  // namespace lumora::parser
