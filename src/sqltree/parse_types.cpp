// Reading data types: scalar type words per dialect, parameters and nested types.

#include "sqltree/ascii.hpp"
#include "sqltree/parser_internal.hpp"

namespace sqltree::detail {

// Reads one data type by recursive descent over the parser's token cursor. data_type takes the
// leading word, calls itself for the inner types of arrays, structs and maps, and hands other
// words to scalar_type, which asks the dialect before the generic table and then reads parameters
// and trailing words. Nested types written with angle brackets end in close_angle, which may
// rewrite the current token instead of moving past it. Bracket suffixes come last and wrap
// whatever type was read.
NodePtr Parser::data_type(bool allow_user_defined) {
  // Each nested type holds one level of depth_ until its call returns, so deeply nested text ends
  // in a parse error rather than stack exhaustion.
  DepthGuard guard(*this);
  const Token& t = peek();
  if (t.type != TokenType::Word && t.type != TokenType::QuotedId)
    error("Expected a data type" + found());
  // Matching uses this uppercase copy; t keeps the original spelling and offset, and stays valid
  // after advance() because only the cursor moves.
  std::string w = upper_ascii(t.text);
  advance();
  NodePtr result;
  if (w == "ARRAY" || w == "LIST") {
    if (match_op("<")) {
      NodePtr elem = data_type(allow_user_defined);
      close_angle();
      result = DataType::array_of(elem);
    } else if (check_op("(")) {
      advance();
      NodePtr elem = data_type(allow_user_defined);
      expect_op(")");
      result = DataType::array_of(elem);
    } else {
      // A bare ARRAY or LIST is accepted with no element type, whereas STRUCT and MAP insist on an
      // opening bracket.
      result = DataType::make(Type::ARRAY, {}, false);
    }
  } else if (w == "STRUCT" || w == "ROW" || w == "RECORD") {
    // Remembers which bracket opened the list, since the closing one must be of the same kind.
    bool angle = match_op("<");
    if (!angle) expect_op("(");
    NodeList fields;
    if (!(angle ? check_op(">") : check_op(")"))) {
      do {
        const Token& name = peek();
        NodePtr id;
        // A field is "name type"; Trino and BigQuery also allow an unnamed "type".
        bool named = (name.type == TokenType::Word || name.type == TokenType::QuotedId) &&
                     (peek(1).type == TokenType::Word || peek(1).type == TokenType::QuotedId);
        // Two adjacent words mean a named field: in STRUCT<a INT, b TEXT> each field has a name,
        // while in STRUCT<INT, TEXT> the word INT is followed by a comma and is read as a type.
        if (named) {
          advance();
          id = to_identifier(name.text, name.type == TokenType::QuotedId);
          match_op(":");
        }
        NodePtr ft = data_type(allow_user_defined);
        // Named fields become ColumnDef nodes and unnamed ones stay plain types, so code walking
        // the list must expect both.
        if (id) {
          NodePtr def = Node::make(Kind::ColumnDef);
          def->put(Key::this_, id);
          def->put(Key::kind, ft);
          fields.push_back(def);
        } else {
          fields.push_back(ft);
        }
      } while (match_op(","));
    }
    if (angle)
      close_angle();
    else
      expect_op(")");
    result = DataType::make(Type::STRUCT, fields, true);
  } else if (w == "MAP") {
    bool angle = match_op("<");
    if (!angle) expect_op("(");
    NodePtr k = data_type(allow_user_defined);
    expect_op(",");
    NodePtr v = data_type(allow_user_defined);
    if (angle)
      close_angle();
    else
      expect_op(")");
    result = DataType::map_of(k, v);
  } else {
    result = scalar_type(w, t, allow_user_defined);
  }
  // T[] and T[n] suffixes.
  while (check_op("[") &&
         (check_op("]", 1) || (peek(1).type == TokenType::Number && check_op("]", 2)))) {
    // The loop condition has already seen the closing bracket, so these advances need no checks.
    // The size is dropped, and each suffix wraps the previous result: INT[3][] becomes an array of
    // arrays of INT.
    advance();
    if (peek().type == TokenType::Number) advance();
    advance();
    result = DataType::array_of(result);
  }
  return result;
}

// Closes one level of angle brackets, or raises an error at the current token.
void Parser::close_angle() {
  if (match_op(">")) return;
  if (check_op(">>")) {  // ARRAY<ARRAY<INT>>: split the shift token
    // The cursor stays put, so the enclosing type finds the remaining half. In ARRAY<ARRAY<INT>>
    // the token at offset 15 becomes ">" at offset 16: the inner array ends here and the outer one
    // consumes it.
    tokens_[pos_].text = ">";
    tokens_[pos_].offset += 1;
    return;
  }
  error("Expected '>'" + found());
}

// Expects w in upper case and the cursor already past t, the token w came from.
NodePtr Parser::scalar_type(const std::string& w, const Token& t, bool allow_user_defined) {
  std::optional<Type> type = dialect_.type_word(w);
  if (!type) type = generic_type_word(w);
  // Multi-word types.
  if (w == "DOUBLE" && match_word("PRECISION"_kw)) type = Type::DOUBLE;
  // The second word has to be consumed before the parenthesis test below, or the length in
  // CHARACTER VARYING(20) would not be reached.
  if ((w == "CHARACTER" || w == "CHAR") && match_word("VARYING"_kw)) type = Type::VARCHAR;
  if (w == "BIT" && match_word("VARYING"_kw)) type = Type::BIT;
  if (!type) {
    // Reports at t's own offset, because error() would point at the token after the unknown name.
    if (!allow_user_defined || t.type == TokenType::QuotedId)
      fail_at(sql_, t.offset, "Unknown data type '" + t.text + "'");
    NodePtr udt = Node::make(Kind::DataType);
    udt->put(Key::this_, t.text);
    return udt;
  }
  NodeList params;
  if (check_op("(")) {
    advance();
    do {
      const Token& p = peek();
      // At least one parameter must follow an opening parenthesis, so DECIMAL(10, 2) yields two
      // nodes and DECIMAL() is an error.
      if (p.type == TokenType::Number || p.type == TokenType::Word) {
        advance();
        NodePtr param = Node::make(Kind::DataTypeParam);
        param->put(Key::this_, p.type == TokenType::Number
                                   ? number_literal(std::string_view(p.text))
                                   : var(p.text));
        params.push_back(param);
      } else {
        error("Expected a type parameter" + found());
      }
    } while (match_op(","));
    expect_op(")");
  }
  if (*type == Type::TIMESTAMP || *type == Type::TIME) {
    // match_words consumes all three words or none, so a WITH that starts something else is left
    // for the caller. The zone follows the precision, as in TIME(3) WITH TIME ZONE.
    if (match_words({"WITH"_kw, "TIME"_kw, "ZONE"_kw}))
      type = *type == Type::TIMESTAMP ? Type::TIMESTAMPTZ : Type::TIMETZ;
    else
      match_words({"WITHOUT"_kw, "TIME"_kw, "ZONE"_kw});
  }
  NodePtr node = DataType::make(*type, params, false);
  if (*type == Type::INTERVAL && peek().type == TokenType::Word) {
    static const std::set<std::string, std::less<>> units = {"YEAR", "MONTH",  "DAY",
                                                             "HOUR", "MINUTE", "SECOND"};
    std::string u = upper_ascii(peek().text);
    // A word that is not a unit stays unread for the caller. INTERVAL YEAR TO MONTH stores the
    // kind "YEAR TO MONTH".
    if (units.count(u)) {
      advance();
      std::string kind = u;
      if (match_word("TO"_kw)) kind += " TO " + upper_ascii(advance().text);
      node->put(Key::kind, kind);
    }
  }
  return node;
}

// The lookup is case-sensitive, so callers pass upper case; an unknown word gives nullopt, leaving
// scalar_type to choose between an error and a user-defined type.
std::optional<Type> Parser::generic_type_word(const std::string& w) {
  static const std::map<std::string, Type, std::less<>> words = {
      {"BIGINT", Type::BIGINT},
      {"INT8", Type::BIGINT},
      {"LONG", Type::BIGINT},
      {"INT64", Type::BIGINT},
      {"INTEGER", Type::INT},
      {"INT", Type::INT},
      {"INT4", Type::INT},
      {"SIGNED", Type::INT},
      {"SMALLINT", Type::SMALLINT},
      {"INT2", Type::SMALLINT},
      {"SHORT", Type::SMALLINT},
      {"TINYINT", Type::TINYINT},
      {"INT1", Type::TINYINT},
      {"HUGEINT", Type::INT128},
      {"INT128", Type::INT128},
      {"UHUGEINT", Type::UINT128},
      {"UBIGINT", Type::UBIGINT},
      {"UINTEGER", Type::UINT},
      {"UINT", Type::UINT},
      {"USMALLINT", Type::USMALLINT},
      {"UTINYINT", Type::UTINYINT},
      {"DOUBLE", Type::DOUBLE},
      {"FLOAT8", Type::DOUBLE},
      {"FLOAT64", Type::DOUBLE},
      {"FLOAT", Type::FLOAT},
      {"FLOAT4", Type::FLOAT},
      {"REAL", Type::FLOAT},
      {"DECIMAL", Type::DECIMAL},
      {"NUMERIC", Type::DECIMAL},
      {"DEC", Type::DECIMAL},
      {"BIGNUMERIC", Type::BIGDECIMAL},
      {"BIGDECIMAL", Type::BIGDECIMAL},
      {"BOOLEAN", Type::BOOLEAN},
      {"BOOL", Type::BOOLEAN},
      {"LOGICAL", Type::BOOLEAN},
      {"VARCHAR", Type::VARCHAR},
      {"NVARCHAR", Type::VARCHAR},
      {"CHAR", Type::CHAR},
      {"CHARACTER", Type::CHAR},
      {"BPCHAR", Type::CHAR},
      {"NCHAR", Type::CHAR},
      {"TEXT", Type::TEXT},
      {"STRING", Type::TEXT},
      {"BINARY", Type::BINARY},
      {"VARBINARY", Type::VARBINARY},
      {"BLOB", Type::VARBINARY},
      {"BYTEA", Type::VARBINARY},
      {"BYTES", Type::VARBINARY},
      {"DATE", Type::DATE},
      {"TIME", Type::TIME},
      {"TIMETZ", Type::TIMETZ},
      {"TIMESTAMP", Type::TIMESTAMP},
      {"TIMESTAMPTZ", Type::TIMESTAMPTZ},
      {"TIMESTAMP_S", Type::TIMESTAMP_S},
      {"TIMESTAMP_MS", Type::TIMESTAMP_MS},
      {"TIMESTAMP_NS", Type::TIMESTAMP_NS},
      {"DATETIME", Type::DATETIME},
      {"INTERVAL", Type::INTERVAL},
      {"JSON", Type::JSON},
      {"JSONB", Type::JSON},
      {"UUID", Type::UUID},
      {"BIT", Type::BIT},
      {"BITSTRING", Type::BIT},
      {"VARBIT", Type::BIT},
      {"GEOMETRY", Type::GEOMETRY},
      {"GEOGRAPHY", Type::GEOGRAPHY},
      {"VARIANT", Type::VARIANT},
      {"OBJECT", Type::OBJECT},
      {"NULL", Type::NULL_},
  };
  auto it = words.find(w);
  if (it == words.end()) return std::nullopt;
  return it->second;
}

}  // namespace sqltree::detail
