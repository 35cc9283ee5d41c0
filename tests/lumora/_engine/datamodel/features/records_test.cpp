// The stored expression dictionary (a persisted format) and the permission record.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/features/converters.hpp"
#include "lumora/_engine/datamodel/permissions/Permission.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;

// Compares printed text and not dictionaries, so the order of the keys and the Python spelling of
// values (False, not false) are pinned too. A change that fails here changes what is persisted.
TEST(ExpressionDictionary, WritesTheStoredForm) {
  struct Case {
    ExprPtr expr;
    std::string stored;  // the dictionary's printed form: keys in their stored order
  };
  // False, the empty text and 0 are real values and are written out. Only a literal holding no
  // value at all drops the 'value' key. A type literal is stored as text under the type name TYPE,
  // so an array of decimals of width 10 and scale 2 becomes 'ARRAY<DECIMAL(10,2)>'.
  const std::vector<Case> cases = {
      {LiteralExpr(make_scalar("BIGINT"), Value(42)),
       "{'kind': 'LITERAL', 'type': 'BIGINT', 'value': 42}"},
      {LiteralExpr(make_scalar("BOOLEAN"), Value(false)),
       "{'kind': 'LITERAL', 'type': 'BOOLEAN', 'value': False}"},
      {LiteralExpr(make_scalar("VARCHAR"), Value("")),
       "{'kind': 'LITERAL', 'type': 'VARCHAR', 'value': ''}"},
      {LiteralExpr(make_scalar("INT"), Value(0)), "{'kind': 'LITERAL', 'type': 'INT', 'value': 0}"},
      {LiteralExpr(make_scalar("VARCHAR"), Value()), "{'kind': 'LITERAL', 'type': 'VARCHAR'}"},
      {TypeLiteralExpr(make_array(make_scalar("DECIMAL", {.width = 10, .scale = 2}))),
       "{'kind': 'LITERAL', 'type': 'TYPE', 'value': 'ARRAY<DECIMAL(10,2)>'}"},
      {Expression::Identifier("ns.revenue"), "{'kind': 'IDENTIFIER', 'value': 'ns.revenue'}"},
      {Expression::Empty(), "{'kind': 'EMPTY'}"},
      {Expression::Empty(make_scalar("INT")), "{'kind': 'EMPTY', 'type': 'INT'}"},
      {ArrayExpr(
           {ArrayExpr({Expression::Identifier("a")}), LiteralExpr(make_scalar("INT"), Value(1))}),
       "{'kind': 'ARRAY', 'value': [{'kind': 'ARRAY', 'value': [{'kind': 'IDENTIFIER', 'value': "
       "'a'}]}, "
       "{'kind': 'LITERAL', 'type': 'INT', 'value': 1}]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(expr_to_dict(c.expr).repr(), c.stored);
}

// Checks the round trip in both directions: the expression read back equals the first one, and
// writing it again gives the same text. A literal without a value is not among the samples,
// because reading it back is refused.
TEST(ExpressionDictionary, ReadsBackWhatItWrote) {
  const std::vector<ExprPtr> exprs = {
      LiteralExpr(make_scalar("BIGINT"), Value(42)),
      LiteralExpr(make_scalar("VARCHAR", {.entity = "customer"}), Value("c-1")),
      LiteralExpr(make_scalar("DOUBLE"), Value(0.5)),
      TypeLiteralExpr(make_row({RowField("id", make_scalar("BIGINT")),
                                RowField("tags", make_array(make_scalar("VARCHAR")))})),
      Expression::Identifier("revenue"),
      Expression::Empty(),
      ArrayExpr(
          {ArrayExpr({LiteralExpr(make_scalar("INT"), Value(1))}), Expression::Identifier("b")}),
  };
  for (const ExprPtr& e : exprs) {
    Value stored = expr_to_dict(e);
    // Both sides are dereferenced so that the expressions are compared and not their pointers.
    EXPECT_EQ(*dict_to_expr(stored), *e) << stored.repr();
    EXPECT_EQ(expr_to_dict(dict_to_expr(stored)).repr(), stored.repr());
  }
  // Any dictionary of kind EMPTY reads as the empty expression, whatever else it holds.
  EXPECT_TRUE(
      dict_to_expr(Value::dict({{"kind", "EMPTY"}, {"value", 3}, {"type", "junk"}}))->is_empty());
  // A non-TYPE literal keeps its stored value as it is.
  EXPECT_EQ(dict_to_expr(Value::dict({{"kind", "LITERAL"}, {"type", "VARCHAR"}, {"value", "TYPE"}}))
                ->get_value(),
            Value("TYPE"));

  // Parameters are a sequence of name and expression pairs whose order must survive storage: x is
  // written first and is expected at index 0 again.
  ParamExprs params = {{"x", Expression::Identifier("a")},
                       {"n", LiteralExpr(make_scalar("INT"), Value(3))}};
  Value stored = params_expr_to_params_dict(params);
  EXPECT_EQ(stored.repr(),
            "{'x': {'kind': 'IDENTIFIER', 'value': 'a'}, 'n': {'kind': 'LITERAL', 'type': 'INT', "
            "'value': 3}}");
  ParamExprs back = params_dict_to_params_expr(stored);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].first, "x");
  EXPECT_EQ(*back[1].second, *params[1].second);
  // Reading accepts None as no parameters, while writing no parameters gives an empty dictionary
  // and not None.
  EXPECT_TRUE(params_dict_to_params_expr(Value()).empty());
  EXPECT_EQ(params_expr_to_params_dict({}).repr(), "{}");
}

// The error type tells the cases apart. A bad kind or a missing value gives an
// ApplicationException, a malformed element or a missing type surfaces as a Python-style TypeError
// or KeyError, and an unparsable type name is a UserException.
TEST(ExpressionDictionary, RefusesWhatItCannotStoreOrRead) {
  EXPECT_ERROR(expr_to_dict(nullptr), "ApplicationException", "EXPR-MUST-BE-AN-EXPR",
               "None must be an Expr, not <class 'NoneType'>.");
  // ROW is a valid expression kind with no stored form, so it is refused here on writing and again
  // below on reading, under a different code.
  EXPECT_ERROR(expr_to_dict(make_expr(shared::ExpressionTypeEnum::ROW)), "ApplicationException",
               "EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
               "Expr = Expr(kind=ExpressionTypeEnum.ROW) not supported for serialization");
  // With no 'kind' key the code is EXPR-NOT-SUPPORTED. A kind that is present but cannot be read,
  // such as ROW or CATALOG, gives TYPE-NOT-SUPPORTED instead.
  EXPECT_ERROR(dict_to_expr(Value::dict({{"value", 1}})), "ApplicationException",
               "EXPR-NOT-SUPPORTED", "Expr = {'value': 1} not supported");
  // A literal written without a value cannot be read back.
  EXPECT_ERROR_CODE(dict_to_expr(expr_to_dict(LiteralExpr(make_scalar("VARCHAR"), Value()))),
                    "ApplicationException", "EXPR-NOT-SUPPORTED");
  EXPECT_ERROR(dict_to_expr(Value::dict({{"kind", "ROW"}, {"value", Value::list()}})),
               "ApplicationException", "TYPE-NOT-SUPPORTED",
               "Expr = {'kind': 'ROW', 'value': []} not supported");
  EXPECT_ERROR_CODE(dict_to_expr(Value::dict({{"kind", "CATALOG"}, {"value", "x"}})),
                    "ApplicationException", "TYPE-NOT-SUPPORTED");
  // The array's element is the bare number 1 where an expression dictionary is needed.
  EXPECT_ERROR_CODE(dict_to_expr(Value::dict({{"kind", "ARRAY"}, {"value", Value::list({1})}})),
                    "TypeError", "");
  // A literal lacking its type is a KeyError, unlike one lacking its value, which is reported as
  // EXPR-NOT-SUPPORTED.
  EXPECT_ERROR_CODE(dict_to_expr(Value::dict({{"kind", "LITERAL"}, {"value", 1}})), "KeyError", "");
  EXPECT_ERROR_CODE(
      dict_to_expr(Value::dict({{"kind", "LITERAL"}, {"type", "NOPE"}, {"value", 1}})),
      "UserException", "TYPE-PARSE-ERROR");
  // Deeply nested input ends with an error, not a crash.
  Value deep = Value::dict({{"kind", "EMPTY"}});
  // Wraps from the inside out: the innermost value is EMPTY, with 5000 arrays of one element
  // around it. Each level is well formed by itself, so the depth is the only ground for refusal.
  for (int i = 0; i < 5000; ++i)
    deep = Value::dict({{"kind", "ARRAY"}, {"value", Value::list({deep})}});
  EXPECT_ERROR_CODE(dict_to_expr(deep), "ApplicationException", "EXPR-NOT-SUPPORTED");
}

TEST(PermissionRecord, RequiredAndOptionalFields) {
  // The three fields left out here read as nullopt. to_dict still writes their keys, with None,
  // and from_dict must take that None as absent for the second round trip to give an equal record.
  Permission p = Permission::from_dict(Value::dict({{"permission_id", "p1"},
                                                    {"email", "a@b.c"},
                                                    {"privilege", "READ"},
                                                    {"namespace", "sales"},
                                                    {"allow_deny", "ALLOW"}}));
  EXPECT_EQ(p.user_group, std::nullopt);
  EXPECT_EQ(p.role, std::nullopt);
  EXPECT_EQ(p.namespace_group, std::nullopt);
  EXPECT_EQ(p.to_dict().repr(),
            "{'permission_id': 'p1', 'email': 'a@b.c', 'user_group': None, 'privilege': 'READ', "
            "'role': None, "
            "'namespace': 'sales', 'namespace_group': None, 'allow_deny': 'ALLOW'}");
  EXPECT_EQ(Permission::from_dict(p.to_dict()), p);
  // Several fields are missing here, and the message names email, not the optional user_group or
  // role.
  EXPECT_ERROR(Permission::from_dict(Value::dict({{"permission_id", "p1"}})),
               "ApplicationException", "PERMISSION-FIELD-REQUIRED",
               "Permission field 'email' is required and must be a text.");
}

}  // namespace
}  // namespace lumora::datamodel
