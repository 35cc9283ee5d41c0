// The generated Omrel parser: accepted and rejected input for each family of rules, with the
// tree each accepted input gives. Shapes are the fixture's compact rendering: Class(children),
// pass-through wrappers with one child left out, Class:n for the alternative n of a rule
// whose alternatives carry no label of their own.
#include "grammar_fixture.hpp"
#include "two_stage_road.hpp"
#include "lumora/_engine/native_parser/error_listener.hpp"

namespace {

using grammar_test::Entry;
using grammar_test::OmrelParser;
using grammar_test::Parse;

// One-letter names keep the table rows short. M and S parse a whole text up to EOF, which their
// trees show as a closing <EOF>. E parses one expression and stops after it, so it accepts "A B"
// and gives A. A row that must reject what follows a complete expression therefore puts the
// expression behind SELECT and uses S.
constexpr Entry M = Entry::Multi;
constexpr Entry S = Entry::Single;
constexpr Entry E = Entry::Expression;

// An aggregate that the tables brace-initialise in declaration order. A new field belongs at the
// end with a default value: put anywhere else, it would shift the strings of the existing rows
// into the wrong members, and since most members are strings the compiler would often accept that.
struct Accepted {
  Entry entry;
  std::string text;
  std::string shape;
  // Left empty, the comparison starts at the entry context, which is why S rows without it spell
  // out SingleStatement(... <EOF>). Naming a class lets a row check one construct and ignore the
  // statement around it.
  std::string within = "";  // render the first context of this class instead of the root
};

// Carries no expected message. A rejected row proves that the text is refused and that the ways of
// parsing it agree on the errors; the wording and position of errors are checked for selected
// texts in the budget and cap tests further down.
struct Rejected {
  Entry entry;
  std::string text;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to stay in the
// namespace of the two structs. With them a failing case is named by its input text; without them
// the framework would fall back to dumping the bytes of the struct.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.text; }
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.text; }

// Empty fixtures that only tie a row type to its tests. Two TEST_P bodies exist for each, so a new
// row in any table runs twice: once for its tree or its rejection, once for the comparison of the
// engine road. Tables for Accepts and Rejects may share a name such as Queries because the fixture
// is part of the suite name.
class Accepts : public testing::TestWithParam<Accepted> {};
class Rejects : public testing::TestWithParam<Rejected> {};

// Parses the text three times. The first parse follows the row and is held against the expected
// shape; the other two run the complete-text form with and without the two-stage way and are held
// against each other, so they need no second expected value.
TEST_P(Accepts, WithTree) {
  const Accepted& c = GetParam();
  Parse parse(c.text, c.entry);
  // The streamed operand is evaluated only when the assertion fails, so front() is not called on
  // the empty error list of an accepted text. ASSERT rather than EXPECT ends the test here,
  // because the shape of a broken tree would only add noise.
  ASSERT_TRUE(parse.ok()) << parse.errors.messages.front();
  // Where a class occurs at several depths, the search returns the outermost context. "EXPLAIN
  // EXPLAIN EXPLAIN" within ExplainStatement renders the whole nest, and "(SELECT A ORDER BY A
  // LIMIT 1) ORDER BY A LIMIT 2" within QueryNoWith renders the outer query with LIMIT 2, with the
  // inner one inside it.
  antlr4::ParserRuleContext* root = c.within.empty() ? parse.tree : parse.find(c.within);
  // Catches a class name that is misspelt or that does not occur in the tree, and prints the name,
  // before the rendering below would be handed a null pointer.
  ASSERT_NE(root, nullptr) << c.within;
  // A context asked for by class shows itself even where the compact form would skip it.
  EXPECT_EQ(c.within.empty() ? parse.shape(root) : parse.shape_of(root), c.shape);
  // The engine's two-stage parse gives the same tree (an expression as a select item, since
  // two stages need an entry rule that ends with EOF).
  const Entry entry = c.entry == E ? S : c.entry;
  // Turns an expression row into a full statement: "A + B" becomes "SELECT A + B". The first parse
  // cannot be reused for the comparison, since for such a row it ran another entry rule over
  // another text; hence the separate single-stage parse.
  const std::string text = c.entry == E ? "SELECT " + c.text : c.text;
  Parse two_stage(text, entry, true);
  Parse single_stage(text, entry);
  // Compares the two error lists instead of demanding that both are empty, because a row accepted
  // as an expression can be an error as a statement. "'A' UESCAPE" and "X::INT#A#B" are accepted
  // under E, where the rule stops early, and listed as rejected once SELECT stands in front and
  // EOF has to follow.
  EXPECT_EQ(two_stage.errors.messages, single_stage.errors.messages);
  EXPECT_EQ(two_stage.shape(), single_stage.shape());
}

// The checks use EXPECT, so a text that is accepted by mistake still goes through the two-stage
// comparison and the report shows both facts at once.
TEST_P(Rejects, WithSyntaxError) {
  Parse parse(GetParam().text, GetParam().entry);
  // On failure the tree is printed, which tells how the parser managed to read a text that it
  // should refuse.
  EXPECT_FALSE(parse.ok()) << parse.shape();
  // The two-stage parse falls back to the LL parse and reports the same errors.
  if (GetParam().entry != E) {
    // Shapes are compared as well as messages: error recovery leaves a partial tree, and the
    // fallback has to rebuild the same one. The row that uses E, "SUM(X) OVER (PARTITION A)",
    // skips this step but still goes through the engine road below.
    Parse two_stage(GetParam().text, GetParam().entry, true);
    EXPECT_EQ(two_stage.errors.messages, parse.errors.messages);
    EXPECT_EQ(two_stage.shape(), parse.shape());
  }
}

// The engine road gives the same node records, errors and listener actions with two-stage
// prediction as with full LL prediction (an expression as a select item, as above).
TEST_P(Accepts, SameRoadEitherPrediction) {
  // Runs the engine's own path, from text to node records, rather than the fixture's Parse. The
  // expected shape of the row plays no part here: the check is that two prediction modes agree,
  // whatever the tree looks like.
  const Accepted& c = GetParam();
  const std::string text = c.entry == E ? "SELECT " + c.text : c.text;
  // The engine takes its entry rule by name. Only M rows go through multiStatement; S rows, and E
  // rows after they are wrapped in SELECT, use singleStatement, so a wrapped row is held to one
  // statement without a trailing semicolon.
  grammar_test::expect_same_records_either_way(text,
                                               c.entry == M ? "multiStatement" : "singleStatement");
  // Takes the text alone, so the listener actions are compared the same way for a row whichever
  // entry letter it carries.
  grammar_test::expect_same_actions_either_way(text);
}

TEST_P(Rejects, SameRoadEitherPrediction) {
  // The same comparison serves for refused texts because the helpers look for agreement between
  // the modes, not for success. It covers what error recovery produces: the records and actions of
  // a partly understood text have to match too.
  const Rejected& c = GetParam();
  const std::string text = c.entry == E ? "SELECT " + c.text : c.text;
  grammar_test::expect_same_records_either_way(text,
                                               c.entry == M ? "multiStatement" : "singleStatement");
  grammar_test::expect_same_actions_either_way(text);
}

// Requests and statements.
INSTANTIATE_TEST_SUITE_P(
    Statements, Accepts,
    testing::Values(
        Accepted{M, "SELECT A; SELECT B",
                 "MultiStatement(Select(QuerySpecification(SELECT SelectSingleExpr(A))) ; "
                 "Select(QuerySpecification(SELECT SelectSingleExpr(B))) <EOF>)"},
        Accepted{M, "SELECT A; SELECT B;",
                 "MultiStatement(Select(QuerySpecification(SELECT SelectSingleExpr(A))) ; "
                 "Select(QuerySpecification(SELECT SelectSingleExpr(B))) ; <EOF>)"},
        Accepted{S, "USE A AS X, B, C AS Z",
                 "SingleStatement(UseNamespaceAsAlias(USE A AS X , B , C AS Z) <EOF>)"},
        Accepted{S, "EXPLAIN SELECT 1",
                 "SingleStatement(ExplainStatement(EXPLAIN Select(QuerySpecification(SELECT "
                 "SelectSingleExpr(1)))) <EOF>)"},
        Accepted{S, "EXPLAIN", "SingleStatement(ExplainMultiStatements(EXPLAIN) <EOF>)"},
        Accepted{
            S, "EXPLAIN (VERBOSE)",
            "ExplainMultiStatements(EXPLAIN MetadataOptionBlock(( MetadataOption:1(VERBOSE) )))",
            "ExplainMultiStatements"},
        Accepted{S, "EXPLAIN (VERBOSE) SELECT 1",
                 "ExplainStatement(EXPLAIN MetadataOptionBlock(( MetadataOption:1(VERBOSE) )) "
                 "Select(QuerySpecification(SELECT SelectSingleExpr(1))))",
                 "ExplainStatement"},
        // A parenthesised selection is the wrapped statement, not an option block.
        Accepted{S, "EXPLAIN (SELECT 1)",
                 "ExplainStatement(EXPLAIN Select(Subquery(( QuerySpecification(SELECT "
                 "SelectSingleExpr(1)) ))))",
                 "ExplainStatement"},
        Accepted{S, "EXPLAIN FORMAT SELECT 1",
                 "ExplainStatement(EXPLAIN FormatStatement(FORMAT Select(QuerySpecification("
                 "SELECT SelectSingleExpr(1)))))",
                 "ExplainStatement"},
        Accepted{M, "EXPLAIN; SELECT 1",
                 "MultiStatement(ExplainMultiStatements(EXPLAIN) ; Select(QuerySpecification("
                 "SELECT SelectSingleExpr(1))) <EOF>)"},
        Accepted{M, "FORMAT; FORMAT (X) SELECT 1;",
                 "MultiStatement(FormatMultiStatements(FORMAT) ; FormatStatement(FORMAT "
                 "MetadataOptionBlock(( MetadataOption:1(X) )) Select(QuerySpecification(SELECT "
                 "SelectSingleExpr(1)))) ; <EOF>)"},
        Accepted{S, "EXPLAIN EXPLAIN EXPLAIN",
                 "ExplainStatement(EXPLAIN ExplainStatement(EXPLAIN "
                 "ExplainMultiStatements(EXPLAIN)))",
                 "ExplainStatement"},
        Accepted{S, "SHOW CREATE FEATURE A, B", "ShowCreateFeatures(SHOW CREATE FEATURE A , B)",
                 "ShowCreateFeatures"},
        Accepted{S, "SHOW CREATE FEATURES A", "ShowCreateFeatures(SHOW CREATE FEATURES A)",
                 "ShowCreateFeatures"},
        Accepted{S, "DESC (VERBOSE) A",
                 "DescribeFeatures(DESC MetadataOptionBlock(( MetadataOption:1(VERBOSE) )) A)",
                 "DescribeFeatures"},
        Accepted{S, "DESCRIBE (VERBOSE) A, B",
                 "DescribeFeatures(DESCRIBE MetadataOptionBlock(( MetadataOption:1(VERBOSE) )) A "
                 ", B)",
                 "DescribeFeatures"},
        Accepted{S, "SHOW FEATURES",
                 "ShowEntities(SHOW QueryShowSpecification(AllEntities(FEATURES)))",
                 "ShowEntities"},
        Accepted{S, "SHOW ALL ALL FUNCTIONS",
                 "QueryShowSpecification(ALL ALL AllEntities(FUNCTIONS))",
                 "QueryShowSpecification"},
        Accepted{S, "SHOW FEATURES IN NS UP TO LEVEL 2",
                 "QueryShowSpecification(AllEntities(FEATURES) IN NS UP TO LEVEL 2)",
                 "QueryShowSpecification"},
        Accepted{
            S,
            "SHOW ALL FEATURES IF EXISTS (VERBOSE) A, B LIKE 'X' FROM NS UP TO LEVEL 3 "
            "WHERE C > 1 ORDER BY D, E LIMIT 5",
            "QueryShowSpecification(ALL AllEntities(FEATURES) If_options:1(If_exists_token(IF "
            "EXISTS)) MetadataOptionBlock(( MetadataOption:1(VERBOSE) )) A , B LIKE 'X' FROM "
            "NS UP TO LEVEL 3 WHERE Predicated(C ComparisonChained(ComparisonOperator:5(>) 1)) "
            "ORDER BY SortItem(D) , SortItem(E) OffsetLimit:1(LIMIT 5))",
            "QueryShowSpecification"},
        // DROP FEATURE and ALTER FEATURE come back as the forms over an entity specification.
        Accepted{S, "DROP FEATURE IF POSSIBLE A",
                 "DropFeatures(DropFeaturesStatement(DROP QueryShowSpecification(AllEntities("
                 "FEATURE) If_options:2(If_possible_token(IF POSSIBLE)) A)))",
                 "DropFeatures"},
        Accepted{S, "DROP FEATURES A, B",
                 "DropFeatures(DropFeaturesStatement(DROP QueryShowSpecification(AllEntities("
                 "FEATURES) A , B)))",
                 "DropFeatures"},
        Accepted{S, "ALTER FEATURE A SET X = 1",
                 "AlterFeatures(AlterFeaturesStatement(ALTER QueryShowSpecification(AllEntities("
                 "FEATURE) A) SET PropertyAssignments(Property_:1(X KeyValueOp(=) 1))))",
                 "AlterFeatures"},
        Accepted{S, "ALTER FUNCTIONS LIKE 'F' ADD X = 1",
                 "AlterFeaturesStatement(ALTER QueryShowSpecification(AllEntities(FUNCTIONS) LIKE "
                 "'F') ADD PropertyAssignments(Property_:1(X KeyValueOp(=) 1)))",
                 "AlterFeaturesStatement"},
        Accepted{S, "CREATE TEMPORARY TEMPORARY FEATURE A AS 1",
                 "CreateFeature(CreateSingleFeatureStatement(CREATE TEMPORARY TEMPORARY FEATURE A "
                 "AS 1))",
                 "CreateFeature"},
        Accepted{S, "CREATE FEATURE IF NOT EXISTS A IN NS IF EMPTY AS B FROM T, U",
                 "CreateSingleFeatureStatement(CREATE FEATURE IF NOT EXISTS A IN NS IF EMPTY AS B "
                 "FROM T , U)",
                 "CreateSingleFeatureStatement"},
        // A body that is both a query and an expression is the query.
        Accepted{S, "CREATE FEATURE A AS BIND_VALUE(1)",
                 "CreateSingleFeatureStatement(CREATE FEATURE A AS TableEquivalentQuery("
                 "SingleValueTable(BIND_VALUE ( 1 ))))",
                 "CreateSingleFeatureStatement"},
        Accepted{S, "CREATE FEATURES AS (SELECT 1)",
                 "CreateFeaturesAsBodyParens(( QuerySpecification(SELECT SelectSingleExpr(1)) ))",
                 "CreateFeaturesAsBodyParens"},
        Accepted{S, "CREATE FEATURES AS (SELECT 1) LIMIT 1",
                 "CreateFeaturesAsBodyBareQuery(QueryNoWith(Subquery(( QuerySpecification(SELECT "
                 "SelectSingleExpr(1)) )) OffsetLimit:1(LIMIT 1)))",
                 "CreateFeaturesAsBodyBareQuery"},
        Accepted{S, "CREATE FEATURES AS BIND_VALUE(1)",
                 "CreateFeaturesAsBodyBareQuery(TableEquivalentQuery(SingleValueTable(BIND_VALUE ( "
                 "1 ))))",
                 "CreateFeaturesAsBodyBareQuery"},
        Accepted{S, "CREATE FEATURES IF NOT EXISTS IN NS IF EMPTY AS 1 + 2",
                 "CreateMultiFeaturesStatement(CREATE FEATURES IF NOT EXISTS IN NS IF EMPTY AS "
                 "CreateFeaturesAsBodyExpression(ArithmeticBinary(1 + 2)))",
                 "CreateMultiFeaturesStatement"},
        Accepted{S, "EXPLAIN (VERBOSE, N 3, S 'X', F(A AS B, C := 1,),)",
                 "MetadataOptionBlock(( MetadataOption:1(VERBOSE) , MetadataOption:1(N "
                 "MetadataOptionValue:2(3)) , MetadataOption:1(S MetadataOptionValue:3('X')) , "
                 "MetadataOption:2(F ( MetadataOptionArgExpr(A AS B) , MetadataOptionArgAssign(C "
                 "NameFirstOp:1(:=) 1) , )) , ))",
                 "MetadataOptionBlock"},
        Accepted{
            S, "EXPLAIN (N X, F(A =: 1))",
            "MetadataOptionBlock(( MetadataOption:1(N MetadataOptionValue:1(X)) , "
            "MetadataOption:2(F ( MetadataOptionArgAssign(A NameFirstOp:2(InvalidNameFirstOp(=:)) "
            "1) )) ))",
            "MetadataOptionBlock"},
        // A name, IS and NULL is a predicate; IS with anything else is the IS binding.
        Accepted{S, "EXPLAIN (F(A IS 1, B IS NULL, C IS NOT DISTINCT FROM D))",
                 "MetadataOption:2(F ( InvalidIsMetadataBinding(A IS 1) , "
                 "MetadataOptionArgExpr(Predicated(B NullPredicate(IS NULL))) , "
                 "MetadataOptionArgExpr(Predicated(C DistinctFrom(IS NOT DISTINCT FROM D))) ))",
                 "MetadataOption"},
        Accepted{S, "START TRANSACTION",
                 "SingleStatement(StartTransaction(START TRANSACTION) <EOF>)"},
        Accepted{S, "COMMIT", "SingleStatement(CommitTransaction(COMMIT) <EOF>)"}));

// Many rows break one rule of an accepted neighbour. M allows a single semicolon between
// statements and one at the end, so ";;", a lone ";" and an empty text fail, while S allows none.
// An option takes one value: (N 3) is fine, (N 3 4) is not. In SHOW the clauses have a fixed
// order, with LIKE before IN and WHERE before LIMIT, and UP TO LEVEL needs the IN or FROM it
// refers to. USE and SHOW CREATE FEATURE take no trailing comma, though an option block does.
INSTANTIATE_TEST_SUITE_P(
    Statements, Rejects,
    testing::Values(Rejected{M, "SELECT A;;SELECT B"}, Rejected{M, ";"}, Rejected{M, ""},
                    Rejected{M, "SELECT A;;"}, Rejected{S, "SELECT A;"},
                    Rejected{S, "SELECT A; SELECT B"}, Rejected{S, "SELECT A )"},
                    Rejected{S, "SHOW CREATE FEATURE A,"}, Rejected{S, "EXPLAIN ()"},
                    Rejected{S, "EXPLAIN (N 3 4)"}, Rejected{S, "SHOW FEATURES UP TO LEVEL 2"},
                    Rejected{S, "SHOW FEATURES IN NS LIKE 'X'"},
                    Rejected{S, "SHOW FEATURES LIMIT 5 WHERE A"},
                    Rejected{S, "CREATE FEATURE A IF NOT EXISTS AS 1"}, Rejected{S, "START"},
                    Rejected{S, "USE A,"}, Rejected{S, "SHOW X"},
                    // No entry rule reaches refreshFeaturesStatement.
                    Rejected{S, "REFRESH FEATURES"}));

// Queries.
INSTANTIATE_TEST_SUITE_P(
    Queries, Accepts,
    testing::Values(
        Accepted{S, "CONST A := 1, B := 2, WITH C := A SELECT C",
                 "SelectQuery(ConstBlock(CONST ConstDefinition(A NameFirstOp:1(:=) 1) , "
                 "ConstDefinition(B NameFirstOp:1(:=) 2) ,) WithFeatureDefinition(WITH "
                 "SelectSingleAssign(C NameFirstOp:1(:=) A)) QuerySpecification(SELECT "
                 "SelectSingleExpr(C)))",
                 "SelectQuery"},
        Accepted{
            S, "CONST A =: 1 DEFINE B := 2 RETURN A",
            "SelectQuery(ConstBlock(CONST ConstDefinition(A NameFirstOp:2(InvalidNameFirstOp(=:)) "
            "1)) WithFeatureDefinition(DEFINE SelectSingleAssign(B NameFirstOp:1(:=) 2)) "
            "QuerySpecification(RETURN SelectSingleExpr(A)))",
            "SelectQuery"},
        // A modifier that could be the first item is the modifier when an item follows.
        Accepted{S, "SELECT DISTINCT TRACE DISTINCT A",
                 "QuerySpecification(SELECT DISTINCT TRACE DISTINCT SelectSingleExpr(A))",
                 "QuerySpecification"},
        Accepted{S, "SELECT DISTINCT FROM T",
                 "QuerySpecification(SELECT SelectSingleExpr(DISTINCT) FROM T)",
                 "QuerySpecification"},
        Accepted{S, "SELECT TRACE", "QuerySpecification(SELECT SelectSingleExpr(TRACE))",
                 "QuerySpecification"},
        Accepted{S, "SELECT A, B, FROM T",
                 "QuerySpecification(SELECT SelectSingleExpr(A) , SelectSingleExpr(B) , FROM T)",
                 "QuerySpecification"},
        Accepted{S, "SELECT A FROM T FOR CROSS X, NESTED Y, WHILE C",
                 "QuerySpecification(SELECT SelectSingleExpr(A) FROM T ForClause(FOR CROSS "
                 "ForItem(SelectSingleExpr(X)) , ForItem(NESTED SelectSingleExpr(Y)) ,) WHILE C)",
                 "QuerySpecification"},
        Accepted{S, "SELECT A FOR CROSS", "ForClause(FOR ForItem(SelectSingleExpr(CROSS)))",
                 "ForClause"},
        Accepted{S, "(SELECT A ORDER BY A LIMIT 1) ORDER BY A LIMIT 2",
                 "QueryNoWith(Subquery(( QueryNoWith(QuerySpecification(SELECT "
                 "SelectSingleExpr(A)) ORDER BY SortItem(A) OffsetLimit:1(LIMIT 1)) )) ORDER BY "
                 "SortItem(A) OffsetLimit:1(LIMIT 2))",
                 "QueryNoWith"},
        Accepted{
            S, "((SELECT A))",
            "Select(Subquery(( Subquery(( QuerySpecification(SELECT SelectSingleExpr(A)) )) )))",
            "Select"},
        Accepted{S, "SELECT A GROUP BY A, B HAVING C ORDER BY A",
                 "QueryNoWith(QuerySpecification(SELECT SelectSingleExpr(A)) "
                 "InvalidStatementGroupBy(GROUP BY A , B HAVING C) ORDER BY SortItem(A))",
                 "QueryNoWith"},
        Accepted{S, "SELECT A HAVING C", "InvalidStatementHaving(HAVING C)",
                 "InvalidStatementHaving"},
        Accepted{S, "SELECT A LIMIT 10", "OffsetLimit:1(LIMIT 10)", "OffsetLimit"},
        Accepted{S, "SELECT A LIMIT 5, 10", "OffsetLimit:2(LIMIT 5 , 10)", "OffsetLimit"},
        Accepted{S, "SELECT A LIMIT 10 OFFSET 5", "OffsetLimit:3(LIMIT 10 OFFSET 5)",
                 "OffsetLimit"},
        Accepted{S, "SELECT A OFFSET 5 ROWS LIMIT 10", "OffsetLimit:1(OFFSET 5 ROWS LIMIT 10)",
                 "OffsetLimit"},
        Accepted{S, "SELECT A OFFSET 5 ROW LIMIT 10", "OffsetLimit:1(OFFSET 5 ROW LIMIT 10)",
                 "OffsetLimit"},
        Accepted{S, "SELECT A ORDER BY A DESC NULLS LAST, B",
                 "QueryNoWith(QuerySpecification(SELECT SelectSingleExpr(A)) ORDER BY SortItem(A "
                 "DESC NULLS LAST) , SortItem(B))",
                 "QueryNoWith"},
        Accepted{S,
                 "ALTER FEATURE F SET A = 1, B := DEFAULT, POSITION FIRST, POSITION BEFORE G, "
                 "POSITION 3,",
                 "PropertyAssignments(Property_:1(A KeyValueOp(=) 1) , Property_:1(B "
                 "KeyValueOp(:=) DefaultPropertyValue(DEFAULT)) , Property_:2(POSITION FIRST) , "
                 "Property_:2(POSITION BEFORE G) , Property_:2(POSITION 3) ,)",
                 "PropertyAssignments"},
        Accepted{S, "ALTER FEATURE F SET POSITION = 2, A = DEFAULT + 1",
                 "PropertyAssignments(Property_:1(POSITION KeyValueOp(=) 2) , Property_:1(A "
                 "KeyValueOp(=) ArithmeticBinary(DEFAULT + 1)))",
                 "PropertyAssignments"},
        Accepted{E, "SUM(X) OVER ()", "Over(OVER ( ))", "Over"},
        Accepted{E,
                 "SUM(X) OVER (PARTITION BY A, B ORDER BY C ROWS BETWEEN UNBOUNDED PRECEDING AND "
                 "CURRENT ROW)",
                 "Over(OVER ( PARTITION BY A , B ORDER BY SortItem(C) WindowFrame:5(ROWS BETWEEN "
                 "UnboundedFrame:1(UNBOUNDED PRECEDING) AND CurrentRowBound(CURRENT ROW)) ))",
                 "Over"},
        Accepted{E, "SUM(X) OVER (RANGE 3 PRECEDING)",
                 "WindowFrame:1(RANGE BoundedFrame(3 PRECEDING))", "WindowFrame"},
        Accepted{E, "SUM(X) OVER (GROUPS UNBOUNDED FOLLOWING)",
                 "WindowFrame:3(GROUPS UnboundedFrame:2(UNBOUNDED FOLLOWING))", "WindowFrame"},
        // UNBOUNDED and CURRENT may begin the expression of a bounded frame.
        Accepted{E, "SUM(X) OVER (ROWS UNBOUNDED + 1 FOLLOWING)",
                 "WindowFrame:2(ROWS BoundedFrame(ArithmeticBinary(UNBOUNDED + 1) FOLLOWING))",
                 "WindowFrame"},
        Accepted{E, "SUM(X) OVER (RANGE BETWEEN CURRENT PRECEDING AND 2 FOLLOWING)",
                 "WindowFrame:4(RANGE BETWEEN BoundedFrame(CURRENT PRECEDING) AND BoundedFrame(2 "
                 "FOLLOWING))",
                 "WindowFrame"}));

// Order and trailing commas are the main themes. CONST comes before WITH, FROM before WHERE, GROUP
// BY before ORDER BY, and a parenthesised query takes no WITH. Select items and FOR items may end
// with a comma, relations and sort items may not. ROWS belongs to the form that starts with
// OFFSET, so "OFFSET 5 ROWS LIMIT 10" passes and "LIMIT 10 OFFSET 5 ROWS" fails; OFFSET alone
// fails too. LIMIT takes an integer, and POSITION without an operator takes FIRST, BEFORE with a
// name, or a number.
INSTANTIATE_TEST_SUITE_P(
    Queries, Rejects,
    testing::Values(Rejected{S, "WITH C := 1 CONST A := 1 SELECT C"},
                    Rejected{S, "SELECT A FROM T, U,"}, Rejected{S, "SELECT A WHERE C FROM T"},
                    Rejected{S, "(WITH C := 1 SELECT C)"},
                    Rejected{S, "SELECT A ORDER BY A GROUP BY A"},
                    Rejected{S, "SELECT A LIMIT 10 OFFSET 5 ROWS"},
                    Rejected{S, "SELECT A OFFSET 5"}, Rejected{S, "SELECT A LIMIT 1.5"},
                    Rejected{S, "SELECT A ORDER BY A,"},
                    Rejected{S, "ALTER FEATURE F SET POSITION X"},
                    Rejected{E, "SUM(X) OVER (PARTITION A)"}, Rejected{S, "SELECT"}));

// Select items, relations and binding sources.
INSTANTIATE_TEST_SUITE_P(
    SelectItems, Accepts,
    testing::Values(
        Accepted{S, "SELECT X := Y", "SelectSingleAssign(X NameFirstOp:1(:=) Y)",
                 "SelectSingleAssign"},
        Accepted{S, "SELECT X =: Y",
                 "SelectSingleAssign(X NameFirstOp:2(InvalidNameFirstOp(=:)) Y)",
                 "SelectSingleAssign"},
        Accepted{S, "SELECT (A, B) := BIND_COLUMNS(C, D FROM CSV(a,b))",
                 "SelectSingleTableAssign(( A , B ) NameFirstOp:1(:=) BindTable(BIND_COLUMNS ( C , "
                 "D FROM CsvSource(CSV UnparsedBlock(( a , b ))) )))",
                 "SelectSingleTableAssign"},
        Accepted{
            S, "SELECT (A) := BIND_SQL(x)",
            "SelectSingleTableAssign(( A ) NameFirstOp:1(:=) SqlTable(BIND_SQL UnparsedBlock(( "
            "x ))))",
            "SelectSingleTableAssign"},
        // A binding source that also reads as a call is a table binding.
        Accepted{S, "SELECT X := BIND_VALUE(1)",
                 "SelectSingleTableAssign(X NameFirstOp:1(:=) SingleValueTable(BIND_VALUE ( 1 )))",
                 "SelectSingleTableAssign"},
        Accepted{S, "SELECT X =: BIND_VALUE(1)",
                 "SelectSingleTableAssign(X NameFirstOp:2(InvalidNameFirstOp(=:)) "
                 "SingleValueTable(BIND_VALUE ( 1 )))",
                 "SelectSingleTableAssign"},
        Accepted{S, "SELECT BIND_VALUE(1) AS X",
                 "SelectSingleTableAs(SingleValueTable(BIND_VALUE ( 1 )) AS X)",
                 "SelectSingleTableAs"},
        Accepted{S, "SELECT BIND_VALUE(1)", "SelectSingleExpr(GenericFunction(BIND_VALUE ( 1 )))",
                 "SelectSingleExpr"},
        Accepted{S, "SELECT BIND_VALUES(X) WITH ORDINALITY AS (A, B)",
                 "SelectSingleTableAs(UnnestTable(BIND_VALUES ( X ) WITH ORDINALITY) AS ( A , B ))",
                 "SelectSingleTableAs"},
        // A name followed by IS NULL is a predicate, by IS and another value an IS binding.
        Accepted{S, "SELECT X IS NOT NULL::INT",
                 "SelectSingleExpr(Predicated(X NullPredicate(IS NOT NULL :: "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))))))",
                 "SelectSingleExpr"},
        Accepted{S, "SELECT X IS TRUE",
                 "InvalidIsSelectBinding(X IS BooleanLiteral(BooleanValue(TRUE)))",
                 "InvalidIsSelectBinding"},
        Accepted{S, "SELECT X IS BIND_VALUES(Y)",
                 "InvalidIsTableBinding(X IS UnnestTable(BIND_VALUES ( Y )))",
                 "InvalidIsTableBinding"},
        Accepted{S, "SELECT A + 1 AS X COMMENT 'C', B COMMENT 'D', C AS Y",
                 "QuerySpecification(SELECT SelectSingleExpr(ArithmeticBinary(A + 1) AS X COMMENT "
                 "'C') , SelectSingleExpr(B COMMENT 'D') , SelectSingleExpr(C AS Y))",
                 "QuerySpecification"},
        Accepted{S, "SELECT X := 1 COMMENT 'C'",
                 "SelectSingleAssign(X NameFirstOp:1(:=) 1 COMMENT 'C')", "SelectSingleAssign"},
        Accepted{S, "SELECT NS.*, NS:*, A.B.*, *",
                 "QuerySpecification(SELECT SelectAll(NS . *) , SelectAll(NS : *) , "
                 "SelectAll(QualifiedNameNoLog:1(A . B) . *) , SelectAllBare(*))",
                 "QuerySpecification"},
        Accepted{S, "SELECT *(FEATURES LIKE 'X')",
                 "SelectSome(* ( QueryShowSpecification(AllEntities(FEATURES) LIKE 'X') ))",
                 "SelectSome"},
        // Raw blocks balance parentheses on tokens: quoted and commented ones do not count.
        Accepted{S, "SELECT BIND_SQL(select ') ' /* ) */ -- )\n ((x)) @ `)` \"(\" ~) AS T",
                 "UnparsedBlock(( s e l e c t ') ' UnparsedBlock(( UnparsedBlock(( x )) )) @ `)` "
                 "\"(\" ~ ))",
                 "UnparsedBlock"},
        Accepted{
            S,
            "SELECT BIND_SQL_OR(QUERY(q) FOR TABLE T, QUERY(r) FOR TABLES (A, B), FOR KEYSET "
            "'K') AS X",
            "SqlOrTable(BIND_SQL_OR ( SqlOrQueryBlock:1(QUERY UnparsedBlock(( q )) FOR TABLE T) , "
            "SqlOrQueryBlock:2(QUERY UnparsedBlock(( r )) FOR TABLES ( A , B )) , FOR KEYSET 'K' "
            "))",
            "SqlOrTable"},
        // FOR KEYSET after a block belongs to BIND_SQL_OR.
        Accepted{
            S, "SELECT BIND_SQL_OR(QUERY(q) FOR KEYSET 'K') AS X",
            "SqlOrTable(BIND_SQL_OR ( SqlOrQueryBlock:1(QUERY UnparsedBlock(( q ))) FOR KEYSET "
            "'K' ))",
            "SqlOrTable"},
        Accepted{S, "SELECT BIND_SQL_OR(QUERY(q), QUERY(r),) AS X",
                 "SqlOrTable(BIND_SQL_OR ( SqlOrQueryBlock:1(QUERY UnparsedBlock(( q ))) , "
                 "SqlOrQueryBlock:1(QUERY UnparsedBlock(( r ))) , ))",
                 "SqlOrTable"},
        Accepted{S, "SELECT BIND_COLUMNS(A, B, FROM CSV(x)) AS T",
                 "BindTable(BIND_COLUMNS ( A , B , FROM CsvSource(CSV UnparsedBlock(( x ))) ))",
                 "BindTable"},
        Accepted{S, "SELECT BIND_COLUMNS(A, FROM FROM TSV(x)) AS T",
                 "BindTable(BIND_COLUMNS ( A , FROM FROM TsvSource(TSV UnparsedBlock(( x ))) ))",
                 "BindTable"},
        Accepted{S, "SELECT @BIND_KEYSET(F, 1) AS K", "BindKeysetMetaprog(@BIND_KEYSET ( F , 1 ))",
                 "BindKeysetMetaprog"},
        Accepted{S, "SELECT @bind_keyset(F) AS K", "BindKeysetMetaprog(@bind_keyset ( F ))",
                 "BindKeysetMetaprog"},
        Accepted{S, "SELECT A FROM BIND_VALUES, BIND_VALUES(X), (T AS A) AS B, T AS C",
                 "QuerySpecification(SELECT SelectSingleExpr(A) FROM BIND_VALUES , "
                 "TableEquivalentRelation(UnnestTable(BIND_VALUES ( X ))) , "
                 "AliasedRelation(ParenthesizedRelation(( AliasedRelation(T AS A) )) AS B) , "
                 "AliasedRelation(T AS C))",
                 "QuerySpecification"}));

// A tuple of names needs at least one name, no trailing comma, and a table binding on the other
// side, so "A AS (X, Y)" fails where "BIND_VALUES(X) WITH ORDINALITY AS (A, B)" passes.
// BIND_VALUE(1) without an alias still reads as an ordinary call, but BIND_COLUMNS with its FROM
// part has no such second reading and needs AS or an assignment. In "BIND_SQL(a (b) AS T" the
// inner pair uses up the closing parenthesis and the block never ends. An aliased relation needs
// AS, and a bare star takes no alias.
INSTANTIATE_TEST_SUITE_P(
    SelectItems, Rejects,
    testing::Values(Rejected{S, "SELECT () := BIND_SQL(X)"}, Rejected{S, "SELECT A AS (X, Y)"},
                    Rejected{S, "SELECT BIND_COLUMNS(A, B, FROM CSV(x))"},
                    Rejected{S, "SELECT BIND_COLUMNS(FROM CSV(x)) AS T"},
                    Rejected{S, "SELECT BIND_SQL(a (b) AS T"},
                    Rejected{S, "SELECT @BIND_KEYSET(F,) AS K"}, Rejected{S, "SELECT A FROM T X"},
                    Rejected{S, "SELECT A FROM JSON(j) AS T"},
                    Rejected{S, "SELECT (A,) := BIND_SQL(x)"}, Rejected{S, "SELECT * AS X"}));

// Operators, predicates and their binding strengths.
INSTANTIATE_TEST_SUITE_P(
    Expressions, Accepts,
    testing::Values(
        Accepted{
            E, "A < B < C",
            "Predicated(A ComparisonChained(ComparisonOperator:3(<) B ComparisonOperator:3(<) C))"},
        Accepted{E, "NOT A = B AND C",
                 "And(LogicalNot(NOT Predicated(A ComparisonChained(ComparisonOperator:1(=) B))) "
                 "AND C)"},
        Accepted{E, "NOT NOT A", "LogicalNot(NOT LogicalNot(NOT A))"},
        Accepted{E, "A OR B AND C", "Or(A OR And(B AND C))"},
        Accepted{E, "A AND B AND C OR D", "Or(And(And(A AND B) AND C) OR D)"},
        Accepted{E, "A BETWEEN 1 AND 2 AND B", "And(Predicated(A Between(BETWEEN 1 AND 2)) AND B)"},
        Accepted{E, "A + B * C - D",
                 "ArithmeticBinary(ArithmeticBinary(A + ArithmeticBinary(B * C)) - D)"},
        Accepted{E, "A / B // C % D",
                 "ArithmeticBinary(ArithmeticBinary(ArithmeticBinary(A / B) // C) % D)"},
        Accepted{E, "2 ** 3 ** 2", "ArithmeticBinary(ArithmeticBinary(2 ** 3) ** 2)"},
        Accepted{E, "A ^ B ** C * D",
                 "ArithmeticBinary(ArithmeticBinary(ArithmeticBinary(A ^ B) ** C) * D)"},
        Accepted{E, "-A ** 2", "ArithmeticBinary(ArithmeticUnary(- A) ** 2)"},
        Accepted{E, "-5", "IntegerLiteral(- 5)"}, Accepted{E, "- 5", "IntegerLiteral(- 5)"},
        Accepted{E, "-X", "ArithmeticUnary(- X)"}, Accepted{E, "+5", "ArithmeticUnary(+ 5)"},
        Accepted{E, "~-~A", "BitwiseNot(~ ArithmeticUnary(- BitwiseNot(~ A)))"},
        Accepted{E, "~A + B", "ArithmeticBinary(BitwiseNot(~ A) + B)"},
        Accepted{E, "A >> 1 << 2", "BitwiseShiftRight(A > > BitwiseBinary(1 << 2))"},
        Accepted{E, "A << 1 >> 2", "BitwiseShiftRight(BitwiseBinary(A << 1) > > 2)"},
        Accepted{E, "A > /* gap */ > B", "BitwiseShiftRight(A > > B)"},
        Accepted{E, "A >> B + C", "BitwiseShiftRight(A > > ArithmeticBinary(B + C))"},
        Accepted{E, "A | B & C", "BitwiseBinary(A | BitwiseBinary(B & C))"},
        Accepted{E, "A || B | C", "Concatenation(A || BitwiseBinary(B | C))"},
        Accepted{E, "A || B = C",
                 "Predicated(Concatenation(A || B) ComparisonChained(ComparisonOperator:1(=) C))"},
        Accepted{E, "A + B AT TIME ZONE 'UTC'",
                 "ArithmeticBinary(A + AtTimeZone(B AT TimeZoneString(TIME ZONE 'UTC')))"},
        Accepted{E, "-A AT TIME ZONE 'UTC'",
                 "ArithmeticUnary(- AtTimeZone(A AT TimeZoneString(TIME ZONE 'UTC')))"},
        Accepted{E, "A AT TIME ZONE 'X' AT TIME ZONE INTERVAL - '1'",
                 "AtTimeZone(AtTimeZone(A AT TimeZoneString(TIME ZONE 'X')) AT "
                 "TimeZoneInterval(TIME ZONE Interval(INTERVAL - '1')))"},
        Accepted{E, "-A::INT",
                 "ArithmeticUnary(- CastPg(A :: "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))))"},
        Accepted{E, "A::INT.F()",
                 "ChainableFunction(CastPg(A :: "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))) "
                 ". F ( ))"},
        Accepted{E, "A[1].F()[2]",
                 "AccessOperatorIndexes(ChainableFunction(AccessOperatorIndexes(A [ "
                 "ExtractIndexes(1) ]) "
                 ". F ( )) [ ExtractIndexes(2) ])"},
        Accepted{E, "X.F(1, 2)->G()|>H()",
                 "ChainableFunction(ChainableFunction(ChainableFunction(X . F ( 1 , 2 )) -> G ( )) "
                 "|> H ( ))"},
        // A chained keyword with plain arguments is a method call.
        Accepted{E, "X.CARRY(A)", "ChainableFunction(X . CARRY ( A ))"},
        Accepted{E, "X.EXTEND()", "ChainableFunction(X . EXTEND ( ))"},
        Accepted{E, "X.CARRY(A AS F)",
                 "ChainableFeatureExpression(X . ChainedCarryFunction(CARRY ( RowValueFieldExpr(A "
                 "AS F) )))"},
        Accepted{E, "X->CARRY(A := B)",
                 "ChainableFeatureExpression(X -> ChainedCarryFunction(CARRY ( "
                 "RowValueFieldAssign(A NameFirstOp:1(:=) B) )))"},
        Accepted{
            E, "X|>EXTEND(A VIA F, G BIND TO H ON C)",
            "ChainableFeatureExpression(X |> ChainedExtendFunction(EXTEND ( RowValueFieldExpr(A) "
            "VIA F , G BIND TO H ON C )))"},
        Accepted{E, "X.RELATED_EXTEND(A BIND TO B)",
                 "ChainableFeatureExpression(X . ChainedRelatedFunction(RELATED_EXTEND ( A BIND TO "
                 "B )))"},
        Accepted{E, "X.TRANSFORM(SELECT A) WITH (P = 1)",
                 "ChainableFeatureExpression(X . ChainedTransformCUAFunction(TRANSFORM ( "
                 "QuerySpecification(SELECT SelectSingleExpr(A)) ) WITH Properties(( "
                 "PropertyAssignments(Property_:1(P KeyValueOp(=) 1)) ))))"},
        Accepted{E, "X.RECURSE(SELECT A VIA F, G BIND TO B FOLLOW H MAX_LEVEL 3)",
                 "ChainableFeatureExpression(X . ChainedRecurseFunction(RECURSE ( "
                 "RecurseBody(QuerySpecification(SELECT SelectSingleExpr(A)) VIA F , G BIND TO B "
                 "FOLLOW H MAX_LEVEL 3) )))"},
        Accepted{
            E, "NOT (A) = B",
            "Predicated(GenericFunction(NOT ( A )) ComparisonChained(ComparisonOperator:1(=) B))"},
        Accepted{E, "NOT IS NULL", "Predicated(NOT NullPredicate(IS NULL))"},
        Accepted{E, "A LIKE ('X')", "Predicated(A LikeMulti(LIKE ( 'X' )))"},
        Accepted{E, "A LIKE 'X' ESCAPE 'E'", "Predicated(A Like(LIKE 'X' ESCAPE 'E'))"},
        Accepted{E, "A LIKE ('X') || 'Y'",
                 "Predicated(A Like(LIKE Concatenation(ParenthesizedExpression(( 'X' )) || 'Y')))"},
        Accepted{E, "A NOT ILIKE NONE ('X', 'Y') ESCAPE 'E'",
                 "Predicated(A LikeMulti(NOT ILIKE NONE ( 'X' , 'Y' ) ESCAPE 'E'))"},
        Accepted{E, "A LIKE ANY ('X', 'Y',)",
                 "Predicated(A Like(LIKE MultiBooleanFunction(ANY ( 'X' , 'Y' , ))))"},
        Accepted{E, "A NOT IN (1, 2,)", "Predicated(A InList(NOT IN ( 1 , 2 , )))"},
        Accepted{E, "A NOT BETWEEN.5 B AND C", "Predicated(A Between(NOT BETWEEN.5 B AND C))"},
        Accepted{E, "A IS NOT DISTINCT FROM B + 1",
                 "Predicated(A DistinctFrom(IS NOT DISTINCT FROM ArithmeticBinary(B + 1)))"},
        Accepted{E, "A NOT DISPLAYS AS B", "Predicated(A DisplaysAs(NOT DISPLAYS AS B))"},
        Accepted{
            E, "A = B <> C <=.5 D",
            "Predicated(A ComparisonChained(ComparisonOperator:1(=) B ComparisonOperator:2(<>) C "
            "ComparisonOperator:10(<=.5) D))"},
        Accepted{E, "A == B",
                 "Predicated(A "
                 "ComparisonChained(ComparisonOperator:13(InvalidComparisonOperator(==)) B))"},
        // The expression entry rule stops after the longest expression.
        Accepted{E, "A B", "A"}, Accepted{E, "A + B )", "ArithmeticBinary(A + B)"}));

// These rows use S because E would stop before the bad part and accept the rest. A comparison
// cannot be followed by IS NULL. "< <" fails although "> >" passes, since the left shift is a
// single token and the right shift two. A trailing comma is allowed in F(1, 2,) and in IN (1, 2,),
// but not in a chained call such as X.F(1,) nor in the parenthesised list after a plain LIKE. A
// chained RECURSE needs more than VIA and MAX_LEVEL around its query.
INSTANTIATE_TEST_SUITE_P(
    Expressions, Rejects,
    testing::Values(Rejected{S, "SELECT A = B IS NULL"}, Rejected{S, "SELECT A < < B"},
                    Rejected{S, "SELECT A IN ()"}, Rejected{S, "SELECT X.F(1,)"},
                    Rejected{S, "SELECT X.RELATED(A, B ON C)"},
                    Rejected{S, "SELECT X.RECURSE(SELECT A)"},
                    Rejected{S, "SELECT X.RECURSE(SELECT A VIA F MAX_LEVEL 3)"},
                    Rejected{S, "SELECT X.CARRY(A AS F,)"}, Rejected{S, "SELECT A LIKE ('X',)"},
                    Rejected{S, "SELECT A NOT"}, Rejected{S, "SELECT A +"},
                    Rejected{S, "SELECT A AND"}));

// Literals, constructors and other operands.
INSTANTIATE_TEST_SUITE_P(
    Primaries, Accepts,
    testing::Values(
        Accepted{E, "NULL", "NullLiteral(NULL)"},
        Accepted{E, "NULL(INT)",
                 "NullFunction(NULL ( StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) ))"},
        Accepted{E, "TRUE", "BooleanLiteral(BooleanValue(TRUE))"},
        Accepted{E, "DATE '2020-01-01'", "TypeConstructor(DATE '2020-01-01')"},
        Accepted{E, "INTERVAL - '1'", "TypeConstructor(INTERVAL - '1')"},
        Accepted{E, "FEATURE `A` + FIELD 'B'",
                 "ArithmeticBinary(TypeConstructor(FEATURE BacktickStringLiteral(`A`)) + "
                 "TypeConstructor(FIELD 'B'))"},
        Accepted{E, "TYPE + 'A'", "TypeConstructor(TYPE + 'A')"}, Accepted{E, "DATE", "DATE"},
        Accepted{E, "DATE + 1", "ArithmeticBinary(DATE + 1)"},
        Accepted{E, "ARRAY[1, 2,]", "ArrayConstructor(ARRAY [ 1 , 2 , ])"},
        Accepted{E, "ARRAY()", "ArrayConstructor(ARRAY ( ))"},
        Accepted{E, "ARRAY(,)", "ArrayConstructor(ARRAY ( , ))"},
        Accepted{E, "LIST(1]", "ArrayConstructor(LIST ( 1 ])"},
        Accepted{E, "STRUCT[A := 1, 2 AS B)",
                 "RowConstructor(STRUCT [ RowValueFieldAssign(A NameFirstOp:1(:=) 1) , "
                 "RowValueFieldExpr(2 AS B) ))"},
        Accepted{E, "ROW(1,)", "RowConstructor(ROW ( RowValueFieldExpr(1) , ))"},
        Accepted{E, "(SELECT 1)",
                 "SubqueryExpression(( QuerySpecification(SELECT SelectSingleExpr(1)) ))"},
        Accepted{E, "(A)", "ParenthesizedExpression(( A ))"},
        Accepted{
            E, "((SELECT 1))",
            "SubqueryExpression(( Subquery(( QuerySpecification(SELECT SelectSingleExpr(1)) )) ))"},
        Accepted{
            E, "(BIND_VALUE(1))",
            "SubqueryExpression(( TableEquivalentQuery(SingleValueTable(BIND_VALUE ( 1 ))) ))"},
        Accepted{E, "F(1, 2,)", "GenericFunction(F ( 1 , 2 , ))"},
        Accepted{E, "F(,)", "GenericFunction(F ( , ))"},
        Accepted{E, "\"F\"()", "GenericFunction(QuotedFunctionIdentifier(\"F\") ( ))"},
        Accepted{E, "? + $3", "ArithmeticBinary(Parameter(?) + Parameter($ 3))"},
        Accepted{E, "X'0F'", "BinaryLiteral(X'0F')"},
        Accepted{E, "@EVAL_AS_LITERAL(1)", "EvalAsLiteral(@EVAL_AS_LITERAL ( 1 ))"},
        Accepted{E, "A[1:]", "AccessOperatorRange(A [ ExtractRange(1 :) ])"},
        Accepted{E, "A[1: :3]", "AccessOperatorRange(A [ ExtractRange(1 : : 3) ])"},
        Accepted{E, "A[1:2:]", "AccessOperatorRange(A [ ExtractRange(1 : 2 :) ])"},
        Accepted{E, "A[-1:-2:-1]",
                 "AccessOperatorRange(A [ ExtractRange(IntegerLiteral(- 1) : IntegerLiteral(- 2) : "
                 "IntegerLiteral(- 1)) ])"},
        Accepted{E, "A[1, 2]", "AccessOperatorIndexes(A [ ExtractIndexes(1 , 2) ])"},
        Accepted{
            E, "A[B, C AS D]",
            "AccessOperatorFields(A [ ExtractFields(ExtractField(B) , ExtractField(C AS D)) ])"},
        Accepted{E, "U&'A' UESCAPE '!'", "UnicodeStringLiteral(U&'A' UESCAPE '!')"},
        Accepted{E, "'A' UESCAPE", "'A'"},
        // A keyword call that fits its special form is that form, else a generic call or a name.
        Accepted{E, "COUNT", "COUNT"}, Accepted{E, "CAST", "CAST"},
        Accepted{E, "COALESCE()", "GenericFunction(COALESCE ( ))"},
        Accepted{E, "RANK()", "GenericFunction(RANK ( ))"}));

// DATE with a string is a typed literal, STRING and BOOL with one are not. DATE, COUNT and CAST
// may stand alone as names, ARRAY and MAP may not. ARRAY() is accepted empty but ROW() needs a
// field. A range needs its lower bound: A[1:] passes, A[:1] fails. Index and field lists take no
// trailing comma, unlike ARRAY[1, 2,]. A parenthesised pair such as (A, B) is not a row; that
// takes ROW or STRUCT.
INSTANTIATE_TEST_SUITE_P(Primaries, Rejects,
                         testing::Values(Rejected{S, "SELECT STRING 'A'"},
                                         Rejected{S, "SELECT BOOL 'A'"},
                                         Rejected{S, "SELECT ROW()"}, Rejected{S, "SELECT $"},
                                         Rejected{S, "SELECT A[:1]"},
                                         Rejected{S, "SELECT A[1, 2,]"},
                                         Rejected{S, "SELECT A[B,]"}, Rejected{S, "SELECT ARRAY"},
                                         Rejected{S, "SELECT 'A' UESCAPE"},
                                         Rejected{S, "SELECT MAP"}, Rejected{S, "SELECT (A, B)"}));

// Keyword-led call forms.
INSTANTIATE_TEST_SUITE_P(
    CallForms, Accepts,
    testing::Values(
        Accepted{E, "CASE X WHEN 1 THEN 2 END",
                 "CaseWhenValue(CASE X WhenThenClause(WHEN 1 THEN 2) END)"},
        Accepted{E, "CASE WHEN C THEN 1 WHEN D THEN 2 ELSE 3 END",
                 "CaseWhen(CASE WhenThenClause(WHEN C THEN 1) WhenThenClause(WHEN D THEN 2) ELSE 3 "
                 "END)"},
        Accepted{
            E, "SOURCE_JDBC(D WITH (P = 1))",
            "SourceFunction(SOURCE_JDBC ( D WITH Properties(( PropertyAssignments(Property_:1(P "
            "KeyValueOp(=) 1)) )) ))"},
        Accepted{E, "EXTERNAL_SQL('Q' ON C AS INT WITH (P = 1))",
                 "ExternalFunction:4(EXTERNAL_SQL ( 'Q' ON C AS "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) WITH Properties(( "
                 "PropertyAssignments(Property_:1(P KeyValueOp(=) 1)) )) ))"},
        Accepted{E, "EXTERNAL_SQL_QUERY(Q)", "ExternalFunction:5(EXTERNAL_SQL_QUERY ( Q ))"},
        Accepted{E, "EXTERNAL_SQL_EXTRACT(C FROM S AS INT)",
                 "ExternalFunction:6(EXTERNAL_SQL_EXTRACT ( C FROM S AS "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) ))"},
        Accepted{
            E, "EXTERNAL_COLUMNS(A INT, B AS C VARCHAR BIND TO F, FROM TABLE (t))",
            "ExternalFunction:7(EXTERNAL_COLUMNS ( ExternalTableColumn(A "
            "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))) , ExternalTableColumn(B "
            "AS C StandaloneType:1(ScalarType(TypeIdentifierScalar(VARCHAR))) BIND TO F) , FROM "
            "TableSource(TABLE UnparsedBlock(( t ))) ))"},
        Accepted{E, "EXTERNAL_REDIS(KEY K FIELD F FROM S)",
                 "ExternalFunction:8(EXTERNAL_REDIS ( KEY K FIELD F FROM S ))"},
        Accepted{E, "EXTERNAL_HTTP(FROM S)", "ExternalFunction:9(EXTERNAL_HTTP ( FROM S ))"},
        Accepted{E, "EXTERNAL_VIEW_UNIFIED(Q AS INT)",
                 "ExternalFunction:10(EXTERNAL_VIEW_UNIFIED ( Q AS "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) ))"},
        Accepted{E, "EXTERNAL_VIEW_QUERY(Q ON C)",
                 "ExternalFunction:11(EXTERNAL_VIEW_QUERY ( Q ON C ))"},
        Accepted{E, "EXTERNAL_VIEW_EXTRACT(C FROM S AS INT)",
                 "ExternalFunction:12(EXTERNAL_VIEW_EXTRACT ( C FROM S AS "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) ))"},
        Accepted{E, "VARIANT(E REPLACING F, G WITH X, Y)",
                 "VariantFunction(VARIANT ( E REPLACING F , G WITH X , Y ))"},
        Accepted{E, "MACRO(E USING A, B)", "MacroFunction(MACRO ( E USING A , B ))"},
        Accepted{E,
                 "UDF(SIGNATURE(A INT, B INT) RETURNS INT, IMPLEMENTED AS D SQL(a) DEFAULT "
                 "IMPLEMENTED AS T SQL(b))",
                 "UdfFunction(UDF ( UdfSignature(SIGNATURE ( UdfParam(A "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))) , UdfParam(B "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))) ) RETURNS "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))) , "
                 "UdfImplementation(IMPLEMENTED AS D SQL UnparsedBlock(( a ))) "
                 "UdfImplementation(DEFAULT IMPLEMENTED AS T SQL UnparsedBlock(( b ))) ))"},
        Accepted{E, "PREPARED_STATEMENT(P USING A, (B, C) WITH (X = 1))",
                 "PreparedStatementFunction(PREPARED_STATEMENT ( P USING "
                 "FeatureIdentifierOrTupleOf:1(A) , "
                 "FeatureIdentifierOrTupleOf:2(( B , C )) WITH Properties(( "
                 "PropertyAssignments(Property_:1(X KeyValueOp(=) 1)) )) ))"},
        Accepted{E, "TRANSFORM(E USING (SELECT A))",
                 "TransformCUAFunction(TRANSFORM ( E USING ( QuerySpecification(SELECT "
                 "SelectSingleExpr(A)) ) ))"},
        Accepted{E, "RECURSE(E USING (SELECT A MAX_LEVEL 2))",
                 "RecurseFunction(RECURSE ( E USING ( RecurseBody(QuerySpecification(SELECT "
                 "SelectSingleExpr(A)) MAX_LEVEL 2) ) ))"},
        Accepted{E, "RELATED(E VIA V BIND TO B ON C)",
                 "RelatedFunction(RELATED ( E VIA V BIND TO B ON C ))"},
        Accepted{E, "RELATED_EXTEND(E ON C)", "RelatedFunction(RELATED_EXTEND ( E ON C ))"},
        Accepted{
            E, "EXTEND(B WITH A AS X, Y VIA F BIND TO H, I ON C)",
            "ExtendFunction(EXTEND ( B WITH RowValueFieldExpr(A AS X) , RowValueFieldExpr(Y) VIA "
            "F BIND TO H , I ON C ))"},
        Accepted{
            E, "CARRY(A, B AS C INTO D)",
            "CarryFunction(CARRY ( RowValueFieldExpr(A) , RowValueFieldExpr(B AS C) INTO D ))"},
        Accepted{E, "COUNT(*)", "AggregateFunction(AggregationFunctions(COUNT) ( * ))"},
        Accepted{E, "COUNT(DISTINCT *)",
                 "AggregateFunction(AggregationFunctions(COUNT) ( DISTINCT * ))"},
        Accepted{E, "COUNT(DISTINCT)",
                 "AggregateFunction(AggregationFunctions(COUNT) ( DISTINCT ))"},
        Accepted{E, "SUM(X, Y ORDER BY Y, Z LIMIT 3)",
                 "AggregateFunction(AggregationFunctions(SUM) ( X , Y ORDER BY SortItem(Y) , "
                 "SortItem(Z) OffsetLimit:1(LIMIT 3) ))"},
        Accepted{
            E, "SUM(X) FILTER (WHERE Y) GROUP BY A",
            "AggregateFunction(AggregationFunctions(SUM) ( X ) FILTER ( WHERE Y ) GROUP BY A)"},
        Accepted{E, "SUM(X) WITHIN (WHERE Y) GROUP BY (A, B)",
                 "AggregateFunction(AggregationFunctions(SUM) ( X ) WITHIN ( WHERE Y ) GROUP BY ( "
                 "A , B ))"},
        Accepted{E, "ARG_MAX(X, Y) GROUP BY (A)",
                 "AggregateFunction(AggregationFunctions(ARG_MAX) ( X , Y ) GROUP BY ( A ))"},
        Accepted{
            E, "SUM(X) OVER ()",
            "WindowFunction(WindowFunctions:1(AggregationFunctions(SUM)) ( X ) Over(OVER ( )))"},
        Accepted{
            E, "COUNT(DISTINCT) FILTER (WHERE A) OVER ()",
            "WindowFunction(WindowFunctions:1(AggregationFunctions(COUNT)) ( DISTINCT ) FILTER ( "
            "WHERE A ) Over(OVER ( )))"},
        Accepted{
            E, "ROW_NUMBER() OVER ()",
            "WindowFunction(WindowFunctions:2(RankingFunctions(ROW_NUMBER)) ( ) Over(OVER ( )))"},
        Accepted{
            E, "LAG(X, 1 RESPECT NULLS) OVER ()",
            "WindowFunction(WindowFunctions:3(NavigationFunctions(LAG)) ( X , 1 RESPECT NULLS ) "
            "Over(OVER ( )))"},
        Accepted{E, "CAST(X AS (INT))",
                 "Cast(CAST ( X AS StandaloneType:2(( ScalarType(TypeIdentifierScalar(INT)) )) ))"},
        Accepted{E, "TRY_CAST_JSON(X AS INT8)",
                 "Cast(TRY_CAST_JSON ( X AS "
                 "StandaloneType:1(ScalarTypeAlias(TypeIdentifierAlias(INT8))) ))"},
        Accepted{E, "EVAL_CONST(1 + 2 AS INT)",
                 "EvalConst(EVAL_CONST ( ArithmeticBinary(1 + 2) AS "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) ))"},
        Accepted{E, "INDEX_MULTI(A BY B)", "IndexFunction(INDEX_MULTI ( A BY B ))"},
        Accepted{E, "EXTRACT(YEAR FROM D)", "ExtractDateFunction(EXTRACT ( YEAR FROM D ))"},
        Accepted{E, "POSITION(A IN B)", "PositionIn(POSITION ( A IN B ))"},
        Accepted{
            E, "INPUT(INT)",
            "InputFunction(INPUT ( StandaloneType:1(ScalarType(TypeIdentifierScalar(INT))) ))"},
        Accepted{E, "ARRAY_CONCAT(,)", "ArrayConcatFunction(ARRAY_CONCAT ( , ))"},
        Accepted{E, "ARRAY_CONCAT(A, B DEDUPLICATE ON K, L,)",
                 "ArrayConcatFunction(ARRAY_CONCAT ( A , B DEDUPLICATE ON K , L , ))"},
        Accepted{E, "ARRAY_MERGE(A, B VIA K ON C,)",
                 "ArrayMergeFunction(ARRAY_MERGE ( A , B VIA K ON C , ))"},
        Accepted{E, "ZIP(A, B AS C,)",
                 "ZipFunction(ZIP ( RowValueFieldExpr(A) , RowValueFieldExpr(B AS C) , ))"},
        Accepted{E, "ARRAY_BOOL_OR(A, B,)", "MultiBooleanFunction(ARRAY_BOOL_OR ( A , B , ))"},
        Accepted{E, "COALESCE(A, B,)", "CoalesceFunction(COALESCE ( A , B , ))"},
        Accepted{E, "MERGE(A)", "MergeFunction(MERGE ( A ))"},
        Accepted{E, "LEAST(A, B)", "LeastGreatestFunction(LEAST ( A , B ))"},
        Accepted{E, "CONCAT(,)", "ConcatsFunction(CONCAT ( , ))"},
        Accepted{E, "FORMAT(A, B)", "ConcatsFunction(FORMAT ( A , B ))"}));

// CASE needs at least one WHEN. A star argument takes no ORDER BY, and the treatment of nulls
// belongs inside the parentheses: LAG(X, 1 RESPECT NULLS) passes, LAG(X) IGNORE NULLS fails. A UDF
// signature needs a parameter and no trailing comma, and further implementations follow without a
// comma between them. PREPARED_STATEMENT takes a bare name or a tuple of two, so (B) fails.
// TRANSFORM and RECURSE want their query in closed parentheses, VIA comes before ON, and a cast
// type may stand in one pair of parentheses, not two.
INSTANTIATE_TEST_SUITE_P(
    CallForms, Rejects,
    testing::Values(Rejected{S, "SELECT CASE END"}, Rejected{S, "SELECT SUM(* ORDER BY Y)"},
                    Rejected{S, "SELECT LAG(X) IGNORE NULLS OVER ()"},
                    Rejected{S, "SELECT ARRAY_CONCAT(A, B, DEDUPLICATE ON K)"},
                    Rejected{S, "SELECT VARIANT(E REPLACING F, G WITH X, Y,)"},
                    Rejected{S, "SELECT MACRO(E USING A,)"},
                    Rejected{S, "SELECT UDF(SIGNATURE() RETURNS INT IMPLEMENTED AS D SQL(a))"},
                    Rejected{S,
                             "SELECT UDF(SIGNATURE(A INT,) RETURNS INT IMPLEMENTED AS D SQL(a))"},
                    Rejected{S, "SELECT UDF(SIGNATURE(A INT) RETURNS INT SQL(a))"},
                    Rejected{S,
                             "SELECT UDF(SIGNATURE(A INT) RETURNS INT IMPLEMENTED AS D SQL(a), "
                             "IMPLEMENTED AS E SQL(b))"},
                    Rejected{S, "SELECT PREPARED_STATEMENT(P USING (B))"},
                    Rejected{S, "SELECT TRANSFORM(E USING SELECT A)"},
                    Rejected{S, "SELECT RECURSE(E USING (SELECT A MAX_LEVEL 2)"},
                    Rejected{S, "SELECT RELATED(E ON C VIA V)"},
                    Rejected{S, "SELECT EXTERNAL_REDIS(K FROM S)"},
                    Rejected{S, "SELECT CAST(X AS ((INT)))"}));

// Types, names and numbers.
INSTANTIATE_TEST_SUITE_P(
    Types, Accepts,
    testing::Values(
        Accepted{E, "X::ARRAY<INT>", "ArrayType(ARRAY < ScalarType(TypeIdentifierScalar(INT)) >)",
                 "ArrayType"},
        Accepted{E, "X::ARRAY(INT)", "ArrayType(ARRAY ( ScalarType(TypeIdentifierScalar(INT)) ))",
                 "ArrayType"},
        Accepted{E, "X::LIST<INT)", "ArrayType(LIST < ScalarType(TypeIdentifierScalar(INT)) ))",
                 "ArrayType"},
        Accepted{E, "X::STRUCT(A INT>",
                 "RowType(STRUCT ( RowField:1(A ScalarType(TypeIdentifierScalar(INT))) >)",
                 "RowType"},
        Accepted{E, "X::INT[][]",
                 "ArrayType(ArrayType(ScalarType(TypeIdentifierScalar(INT)) [ ]) [ ])",
                 "ArrayType"},
        Accepted{E, "X::INT#A[]#B.C",
                 "ArrayType(ScalarType(TypeIdentifierScalar(INT) # A) [ ] # QualifiedNameNoLog:1(B "
                 ". C))",
                 "ArrayType"},
        Accepted{E, "X::DECIMAL", "DecimalType(DECIMAL)", "DecimalType"},
        Accepted{E, "X::DECIMAL(10, 2)#E", "DecimalType(DECIMAL ( 10 , 2 ) # E)", "DecimalType"},
        Accepted{E, "X::TIMESTAMP", "TimestampType(TIMESTAMP)", "TimestampType"},
        Accepted{E, "X::TIMESTAMPTZ(3)", "TimestampType(TIMESTAMPTZ ( 3 ))", "TimestampType"},
        Accepted{E, "X::ROW<INT, VARCHAR>",
                 "RowType(ROW < RowField:2(ScalarType(TypeIdentifierScalar(INT))) , "
                 "RowField:2(ScalarType(TypeIdentifierScalar(VARCHAR))) >)",
                 "RowType"},
        Accepted{E, "X::ROW<INT INT>",
                 "RowType(ROW < RowField:1(INT ScalarType(TypeIdentifierScalar(INT))) >)",
                 "RowType"},
        Accepted{E, "X::ROW<A ARRAY<INT>>",
                 "RowType(ROW < RowField:1(A ArrayType(ARRAY < "
                 "ScalarType(TypeIdentifierScalar(INT)) >)) >)",
                 "RowType"},
        Accepted{E, "X::(INT)", "StandaloneType:2(( ScalarType(TypeIdentifierScalar(INT)) ))",
                 "StandaloneType"},
        Accepted{E, "X::STRING", "ScalarTypeAlias(TypeIdentifierAlias(STRING))", "ScalarTypeAlias"},
        // A bracket that is not an empty pair ends the type.
        Accepted{E, "X::INT[1]",
                 "AccessOperatorIndexes(CastPg(X :: "
                 "StandaloneType:1(ScalarType(TypeIdentifierScalar(INT)))) [ "
                 "ExtractIndexes(1) ])"},
        Accepted{E, "X::INT#A#B", "ScalarType(TypeIdentifierScalar(INT) # A)", "ScalarType"}));

// DECIMAL takes two sizes or none and TIMESTAMP at most one, both as unsigned integers, so
// DECIMAL(10) and DECIMAL(-1, 2) fail. ARRAY needs its element type, and ROW needs a field and no
// trailing comma. A scalar takes one # annotation: the second in INT#A#B is left unread under E
// but fails here because EOF has to follow. FOO shows that type names are a closed set. Brackets
// that do not match, as in LIST<INT), are accepted by the grammar and therefore do not appear
// here.
INSTANTIATE_TEST_SUITE_P(
    Types, Rejects,
    testing::Values(Rejected{S, "SELECT X::DECIMAL(10)"}, Rejected{S, "SELECT X::TIMESTAMP(3, 2)"},
                    Rejected{S, "SELECT X::ROW()"}, Rejected{S, "SELECT X::ROW<INT,>"},
                    Rejected{S, "SELECT X::((INT))"}, Rejected{S, "SELECT X::INT#A#B"},
                    Rejected{S, "SELECT X::DECIMAL(-1, 2)"}, Rejected{S, "SELECT X::ARRAY"},
                    Rejected{S, "SELECT X::FOO"}));

// Names keep their keyword class in the tree.
INSTANTIATE_TEST_SUITE_P(
    Names, Accepts,
    testing::Values(
        Accepted{E, "A.B:C", "QualifiedNameNoLog:1(A . B : C)"},
        Accepted{E, "12A.3B", "QualifiedNameNoLog:1(DigitIdentifier(12A) . DigitIdentifier(3B))"},
        Accepted{E, "SELECT", "ReservedKeywordIdentifier(SELECT)", "ReservedKeywordIdentifier"},
        Accepted{E, "COUNT + INT", "ArithmeticBinary(COUNT + INT)"},
        Accepted{E, "\"WHERE\"", "QuotedIdentifier(\"WHERE\")", "QuotedIdentifier"},
        Accepted{E, "MAP(1)", "ReservedKeywordFunctionIdentifier(MAP)",
                 "ReservedKeywordFunctionIdentifier"},
        Accepted{E, "CURRENT_USER()", "KeywordFunctionIdentifier(CURRENT_USER)",
                 "KeywordFunctionIdentifier"},
        Accepted{E, "INT + 1.5", "DecimalLiteral(1.5)", "DecimalLiteral"},
        Accepted{E, "INT + 1E5", "DoubleLiteral(1E5)", "DoubleLiteral"},
        Accepted{E, "INT + 15", "IntegerLiteral(15)", "IntegerLiteral"},
        Accepted{E, "INT + 15", "KeywordIdentifier(INT)", "KeywordIdentifier"},
        Accepted{E, "-1.5E3", "DoubleLiteral(- 1.5E3)", "DoubleLiteral"}));

// Some keywords cannot stand as a bare select item or alias, though "WHERE" in double quotes is a
// name. A name part may start with digits, as in 12A.3B, but cannot be digits alone (A.1) and
// cannot name a function (12A(1)). Lower-case select is neither keyword nor name: outside a raw
// block nothing accepts it, and inside BIND_SQL it shows up as six single-character tokens. An
// alias is not a star path, so X.Y.* fails after AS.
INSTANTIATE_TEST_SUITE_P(Names, Rejects,
                         testing::Values(Rejected{S, "SELECT WHERE"}, Rejected{S, "SELECT AFTER"},
                                         Rejected{S, "SELECT A..B"}, Rejected{S, "SELECT 12A(1)"},
                                         Rejected{S, "SELECT A.1"}, Rejected{S, "SELECT select"},
                                         Rejected{S, "SELECT ARRAY + 1"},
                                         Rejected{S, "SELECT A AS ROW"},
                                         Rejected{S, "SELECT A AS X.Y.*"}));

// Members, accessors and implicit list members of the contexts.

TEST(Contexts, MultiStatementAccessors) {
  // Ends with a semicolon on purpose: two statements then come with two separators, so the counts
  // below tell whether the trailing one is collected with the one between.
  Parse parse("SELECT A; SELECT B;", M);
  // The fixture holds the root as the general rule context; the cast gives access to the generated
  // members and fails with null if another entry rule was run.
  auto* root = dynamic_cast<OmrelParser::MultiStatementContext*>(parse.tree);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->statement().size(), 2u);
  EXPECT_NE(root->statement(1), nullptr);
  // An indexed accessor answers null past the last child instead of throwing, so callers can probe
  // for an optional child. Valid indexes for the two statements here are 0 and 1.
  EXPECT_EQ(root->statement(2), nullptr);
  EXPECT_EQ(root->SEMICOLON().size(), 2u);
  EXPECT_NE(root->EOF(), nullptr);
  // A labelled alternative has its own class but keeps the rule index of the rule it belongs to.
  // Code that switches on the index sees RuleStatement for a SelectContext and needs the class to
  // tell the alternatives apart.
  EXPECT_EQ(root->statement(0)->getRuleIndex(), OmrelParser::RuleStatement);
  EXPECT_NE(dynamic_cast<OmrelParser::SelectContext*>(root->statement(0)), nullptr);
}

TEST(Contexts, UseCollectsNamespacesAndAliases) {
  // B has no alias on purpose. The two lists are filled independently, so they do not line up by
  // position: three namespaces, two aliases, and alias[1] is Z, which belongs to
  // namespace_used[2].
  Parse parse("USE A AS X, B, C AS Z");
  auto* use = parse.find<OmrelParser::UseNamespaceAsAliasContext>();
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->namespace_used.size(), 3u);
  ASSERT_EQ(use->alias.size(), 2u);
  EXPECT_EQ(use->alias[1]->getText(), "Z");
  // For a list label the generated context also keeps the most recently matched element in a field
  // named after the rule. After the parse that field points at the last one, here Z, and says
  // nothing about the earlier elements.
  EXPECT_EQ(use->identifierContext, use->alias[1]);
  EXPECT_EQ(use->namespaceIdentifierContext, use->namespace_used[2]);
  EXPECT_EQ(use->AS().size(), 2u);
  EXPECT_EQ(use->COMMA().size(), 2u);
}

TEST(Contexts, CreateModifierSet) {
  // Covers a repeated choice among tokens collected into a list. The words OR REPLACE arrive as
  // one token, so the list has two entries for the three modifier words.
  Parse parse("CREATE OR REPLACE TEMPORARY FEATURE A AS 1");
  auto* create = parse.find<OmrelParser::CreateSingleFeatureStatementContext>();
  ASSERT_NE(create, nullptr);
  ASSERT_EQ(create->modifiers.size(), 2u);
  EXPECT_EQ(create->modifiers[0]->getType(), OmrelParser::OR_REPLACE);
  // The generated field for the token set is overwritten at each round and ends at the last
  // modifier, TEMPORARY. The number in its name comes from the generator and differs from rule to
  // rule (363, 438, 606 and 1682 in these tests), so a changed grammar can rename it.
  EXPECT_EQ(create->_tset438, create->modifiers[1]);
  EXPECT_EQ(create->_tset438->getType(), OmrelParser::TEMPORARY);
  // The fields for the individual tokens stay null even though both tokens were read, because
  // matching through the set assigns only the set's field. To find a given modifier, look in the
  // list or use an accessor such as OR_REPLACE().
  EXPECT_EQ(create->or_replaceToken, nullptr);
  EXPECT_EQ(create->temporaryToken, nullptr);
  EXPECT_EQ(create->OR_REPLACE().size(), 1u);
  // A body fills one of two members. The literal 1 is an expression, so the query member is null;
  // the SELECT body further down gives the opposite result.
  EXPECT_NE(create->expressionFeature, nullptr);
  EXPECT_EQ(create->bodyQuery, nullptr);

  Parse multi("CREATE TEMPORARY FEATURES AS 1");
  auto* features = multi.find<OmrelParser::CreateMultiFeaturesStatementContext>();
  ASSERT_NE(features, nullptr);
  // Uses at() so that an empty list raises an exception that the framework reports, where
  // operator[] would read past the end.
  EXPECT_EQ(features->_tset363, features->modifiers.at(0));
  EXPECT_EQ(features->namespace_in, nullptr);

  Parse plain("CREATE FEATURE A AS SELECT 1");
  auto* bare = plain.find<OmrelParser::CreateSingleFeatureStatementContext>();
  ASSERT_NE(bare, nullptr);
  // With no modifier the list is empty and the set's field is null, so code that reads the field
  // has to check it first. The same split holds for FROM: a null terminal and an empty list of
  // relations.
  EXPECT_TRUE(bare->modifiers.empty());
  EXPECT_EQ(bare->_tset438, nullptr);
  EXPECT_NE(bare->bodyQuery, nullptr);
  EXPECT_EQ(bare->FROM(), nullptr);
  EXPECT_TRUE(bare->from.empty());
}

TEST(Contexts, EntitySpecificationMembers) {
  // Fills most optional parts of one entity specification and leaves out LIKE and WHERE, so the
  // test sees both set and null members in a single context.
  Parse parse("SHOW MY RECENT FEATURES A, B FROM NS UP TO LEVEL 2 ORDER BY A, B");
  auto* spec = parse.find<OmrelParser::QueryShowSpecificationContext>();
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->qualifiers.size(), 2u);
  EXPECT_EQ(spec->_tset606, spec->qualifiers[1]);
  EXPECT_EQ(spec->_tset606->getType(), OmrelParser::RECENT);
  // MY was read, yet its own token field is null, for the same reason as with the CREATE
  // modifiers: the qualifier list and the set's field carry it.
  EXPECT_EQ(spec->myToken, nullptr);
  EXPECT_EQ(spec->names.size(), 2u);
  // The last feature name is B from the name list. The sort items also mention A and B, but they
  // are matched by another rule inside their own contexts and leave this field alone.
  EXPECT_EQ(spec->featureIdentifierContext, spec->names[1]);
  // One label covers either keyword, so its token type is what separates SHOW ... IN from SHOW ...
  // FROM; the accessor of the keyword that was not written is null.
  EXPECT_EQ(spec->in_from->getType(), OmrelParser::FROM);
  EXPECT_EQ(spec->IN(), nullptr);
  EXPECT_EQ(spec->level->getText(), "2");
  // The accessor gives a terminal node and the label gives the token. Both lead to the same token
  // object, so the comparison is on identity, not on the text "2".
  EXPECT_EQ(spec->INTEGER_VALUE()->getSymbol(), spec->level);
  EXPECT_EQ(spec->COMMA().size(), 2u);  // between the names and between the sort items
  EXPECT_EQ(spec->pattern, nullptr);
  EXPECT_EQ(spec->where, nullptr);
}

TEST(Contexts, SelectModifierSetAndFromList) {
  // Repeats a modifier to show that the set does not drop duplicates: the list holds two TRACE
  // tokens and A is left as the select item.
  Parse parse("SELECT TRACE TRACE A FROM T, U");
  auto* select = parse.find<OmrelParser::QuerySpecificationContext>();
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(select->selectModifiers.size(), 2u);
  EXPECT_EQ(select->_tset1682, select->selectModifiers[1]);
  EXPECT_EQ(select->traceToken, nullptr);
  // Since the modifier can occur more than once, its accessor takes an index. Indexes 0 and 1 are
  // the two modifiers, and 2 is past the end and gives null.
  EXPECT_NE(select->TRACE(1), nullptr);
  EXPECT_EQ(select->TRACE(2), nullptr);
  EXPECT_EQ(select->from.size(), 2u);
  // As with other list labels, the field named after the rule stays on the last relation, U.
  EXPECT_EQ(select->relationContext, select->from[1]);
}

TEST(Contexts, OperatorLabels) {
  // One text with three operators of different strength. AND binds least, so the subtraction and
  // the LIKE become its two operands and each context can be found on its own.
  Parse parse("A - B AND C LIKE ('X', 'Y') ESCAPE 'Z'", E);
  auto* minus = parse.find<OmrelParser::ArithmeticBinaryContext>();
  ASSERT_NE(minus, nullptr);
  // The label carries an underscore because operator is a reserved word in C++. The context class
  // serves for the arithmetic operators alike, so this token tells which one was written.
  EXPECT_EQ(minus->operator_->getType(), OmrelParser::MINUS);
  // The labels and the indexed accessor lead to the same child nodes: left is operand 0 and right
  // is operand 1.
  EXPECT_EQ(minus->left, minus->valueExpression(0));
  EXPECT_EQ(minus->right, minus->valueExpression(1));
  EXPECT_EQ(minus->PLUS(), nullptr);
  auto* both = parse.find<OmrelParser::AndContext>();
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->booleanExpression().size(), 2u);
  // The rule index names the boolean expression rule, while the class alone says that this is an
  // AND.
  EXPECT_EQ(both->getRuleIndex(), OmrelParser::RuleBooleanExpression);
  auto* like = parse.find<OmrelParser::LikeMultiContext>();
  ASSERT_NE(like, nullptr);
  EXPECT_EQ(like->patterns.size(), 2u);
  // Three value expressions: the patterns 'X' and 'Y' plus the escape 'Z'. The operand C is not
  // among them, because it belongs to the predicate context around this one. Taking all value
  // expressions as patterns would therefore count one too many when ESCAPE is present.
  EXPECT_EQ(like->valueExpression().size(), 3u);
  // Still the second pattern although the escape was matched after it. A child with a label of its
  // own is stored under that label and does not move the field kept for the list.
  EXPECT_EQ(like->valueExpressionContext, like->patterns[1]);
  EXPECT_NE(like->escape, nullptr);

  // The right shift is read as two separate > tokens. That is also what lets ROW<A ARRAY<INT>>
  // close two types in a row, where a joined token would have to be split.
  Parse shift("A >> B", E);
  auto* right = shift.find<OmrelParser::BitwiseShiftRightContext>();
  ASSERT_NE(right, nullptr);
  // Two signs at indexes 0 and 1; asking for a third gives null.
  EXPECT_EQ(right->GT().size(), 2u);
  EXPECT_EQ(right->GT(2), nullptr);
}

TEST(Contexts, NullAccessorsAndTypeMembers) {
  // The predicate applies to the result of the cast, so both the null test and the decimal type
  // are found in one tree.
  Parse parse("CAST(X AS DECIMAL(10, 2)) IS NULL", E);
  auto* null = parse.find<OmrelParser::NullPredicateContext>();
  ASSERT_NE(null, nullptr);
  // The generated accessor ends in an underscore because NULL is a macro in C++ and could not be
  // used as a method name.
  EXPECT_NE(null->NULL_(), nullptr);
  auto* decimal = parse.find<OmrelParser::DecimalTypeContext>();
  ASSERT_NE(decimal, nullptr);
  // Both sizes are integer tokens of the same type, so only the labels tell them apart: the first
  // is the width and the second the scale. The accessor returns them in source order.
  EXPECT_EQ(decimal->width->getText(), "10");
  EXPECT_EQ(decimal->scale->getText(), "2");
  EXPECT_EQ(decimal->INTEGER_VALUE().size(), 2u);
  EXPECT_EQ(decimal->INTEGER_VALUE(2), nullptr);
  // No # annotation follows the type, so the member is null; DECIMAL(10, 2)#E would set it.
  EXPECT_EQ(decimal->entity, nullptr);
}

TEST(Contexts, OffsetLimitAndFrameMembers) {
  // The form with a comma puts the offset first: "LIMIT 5, 10" means limit 10 and offset 5, the
  // same as "LIMIT 10 OFFSET 5". Reading the two numbers by position would swap them for one of
  // the spellings, so the labels have to be used.
  Parse parse("SELECT A LIMIT 5, 10");
  auto* limit = parse.find<OmrelParser::OffsetLimitContext>();
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->offset->getText(), "5");
  EXPECT_EQ(limit->limit->getText(), "10");

  // Both bounds are of the unbounded kind, so the test depends on begin and end being kept apart
  // by position and not by class.
  Parse frame("SUM(X) OVER (ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)", E);
  auto* window = frame.find<OmrelParser::WindowFrameContext>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->frameType->getType(), OmrelParser::ROWS);
  EXPECT_EQ(window->begin, window->frameBound(0));
  EXPECT_EQ(window->end, window->frameBound(1));
  // The member has the type of the general bound; the cast checks which labelled alternative it is
  // before its own fields are read.
  auto* end = dynamic_cast<OmrelParser::UnboundedFrameContext*>(window->end);
  ASSERT_NE(end, nullptr);
  // The direction is what separates the two bounds: this one is FOLLOWING, so its accessor for
  // PRECEDING gives null.
  EXPECT_EQ(end->boundType->getType(), OmrelParser::FOLLOWING);
  EXPECT_EQ(end->PRECEDING(), nullptr);
}

// A rule with labelled alternatives that can choose none leaves its bare rule context, which
// carries the error and dispatches to no listener.
TEST(Contexts, FailedChoiceLeavesTheRuleContext) {
  // X is not something SHOW can list, so no statement alternative is chosen. A successful parse
  // would put a labelled class such as Select in this place, and a search by the plain rule name
  // would come back empty.
  Parse parse("SHOW X");
  auto* statement = parse.find("Statement");
  ASSERT_NE(statement, nullptr);
  // The recorded exception is how a tree walker can recognise such a context, since its class says
  // nothing about which alternative was meant.
  EXPECT_NE(statement->exception, nullptr);

  // The same at a deeper rule: the empty tuple fits no kind of select item, and the error is
  // recorded on the item's context instead of on the statement.
  Parse item("SELECT () := BIND_SQL(X)");
  auto* select_item = item.find("SelectItem");
  ASSERT_NE(select_item, nullptr);
  EXPECT_NE(select_item->exception, nullptr);
}

// Both errors of a text are reported with the default strategy; the bail-out strategy stops
// at the first and leaves the entry rule with a cancellation.
TEST(ErrorStrategies, DefaultRecoversBailOutStops) {
  // Each statement ends in FROM without a relation. After the first error the default strategy
  // picks up again and reads the second statement, so one parse reports two errors.
  Parse parse("SELECT A FROM; SELECT B FROM", M);
  EXPECT_EQ(parse.errors.messages.size(), 2u);

  // The lexer, token stream and parser are built by hand here so that the error strategy can be
  // replaced. Each one keeps a pointer to the one before it, so they have to be declared in this
  // order and outlive the parse.
  antlr4::ANTLRInputStream input("SELECT A FROM; SELECT B FROM");
  grammar_test::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  OmrelParser parser(&tokens);
  // Drops the runtime's default listener, which would otherwise print errors to the console.
  parser.removeErrorListeners();
  parser.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
  // The strategy throws instead of repairing, so the exception leaves the entry rule itself and
  // there is no tree to look at.
  EXPECT_THROW(parser.multiStatement(), antlr4::ParseCancellationException);
}

// A second parser builds nothing anew and predicts from the caches the first one filled.
TEST(ErrorStrategies, RepeatedParsesAgree) {
  // Touches arithmetic, an alias, IN, ORDER BY and LIMIT, so that decisions at many levels of the
  // grammar are predicted again from cached states.
  const std::string text = "SELECT A + B * C AS X FROM T WHERE D IN (1, 2) ORDER BY X LIMIT 3";
  const std::string first = Parse(text).shape();
  // Each round makes a new Parse, so only state that outlives a parser could make a later tree
  // differ from the first one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Parse(text).shape(), first);
}

}  // namespace

// Full-context prediction over deeply nested input would cost the square of its size: past
// a budget linear in the input its reports end with one note and the text is parsed the
// two-stage way, which gives the same records.
TEST(FullContextBudget, NestedInputEndsTheReportsAndKeepsTheRecords) {
  using lumora::native_parser::Prediction;
  // Each THEN holds the next CASE: with two levels the text would read CASE WHEN B > 0 THEN CASE
  // WHEN B > 1 THEN 1 ELSE 0 END ELSE 0 END. At the real depth of 60 the input is correct, so any
  // errors would come from the budget handling.
  std::string text = "SELECT ";
  for (int i = 0; i < 60; ++i) text += "CASE WHEN B > " + std::to_string(i) + " THEN ";
  text += "1";
  for (int i = 0; i < 60; ++i) text += " ELSE 0 END";
  text += " AS X";
  lumora::native_parser::ASTBuilder builder;
  const auto full = builder.parse(text, "multiStatement", false, true, Prediction::FullLL);
  // Has to stop the test when it fails, because back() on an empty list is undefined.
  ASSERT_FALSE(full.warnings.empty());
  // The note has to be the last warning: reports collected before the budget ran out stay in front
  // of it, and none may follow.
  EXPECT_EQ(full.warnings.back().code, "FULL_CONTEXT_BUDGET");
  // Passing the budget is told as a warning. The text itself is valid, so the error list stays
  // empty.
  EXPECT_TRUE(full.errors.empty());
  grammar_test::expect_same_records_either_way(text, "multiStatement");

  // An ordinary statement keeps all its reports.
  const auto small = builder.parse("SELECT CASE WHEN B > 1 THEN 1 ELSE 0 END AS X",
                                   "multiStatement", false, true, Prediction::FullLL);
  // Other warnings are allowed here; what must not appear is the budget note, since a caller would
  // read it as the sign that the list of reports was cut short.
  for (const auto& warning : small.warnings) EXPECT_NE(warning.code, "FULL_CONTEXT_BUDGET");
}

// A syntax error below deep nesting (one END missing under 300 CASEs) sends the two-stage
// parse to its second stage, whose full-context prediction would read to the end of the
// nesting from every level (minutes of work); past the budget the text is parsed with SLL
// prediction, which reports the error where it is. Both prediction modes end the same way.
TEST(FullContextBudget, ErrorBelowDeepNestingIsReportedInLinearWork) {
  using lumora::native_parser::Prediction;
  // One depth shared by both loops. The first opens 300 CASEs and the second starts at 1 and so
  // writes 299 ENDs, which leaves the outermost CASE open when AS arrives.
  constexpr int kDepth = 300;
  std::string text = "SELECT ";
  for (int i = 0; i < kDepth; ++i) text += "CASE WHEN A THEN ";
  text += "1";
  for (int i = 1; i < kDepth; ++i) text += " END";
  // Taken before the tail is added. The next character is the space of " AS X", so AS starts at
  // size() + 1 with columns counted from 0. For a text of 8 characters such as "SELECT 1" that
  // gives 9.
  const std::size_t as_column = text.size() + 1;
  text += " AS X";
  for (const Prediction prediction : {Prediction::TwoStage, Prediction::FullLL}) {
    // Names the mode in any failure message of this round; the assertions are the same for both
    // and could not be told apart otherwise.
    SCOPED_TRACE(prediction == Prediction::TwoStage ? "two-stage" : "full LL");
    // A new builder for each mode, so neither warnings nor errors of the first round can reach the
    // second.
    lumora::native_parser::ASTBuilder builder;
    const auto result = builder.parse(text, "multiStatement", false, true, prediction);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings.back().code, "FULL_CONTEXT_BUDGET");
    // Exactly one error: the report must not be followed by further errors from the 299 ENDs or
    // the alias. It also guards the two reads of errors[0] below.
    ASSERT_EQ(result.errors.size(), 1U);
    EXPECT_EQ(result.errors[0].column, static_cast<int>(as_column));
    // Only part of the message is compared, since the rest lists the expected tokens and would
    // change with the grammar.
    EXPECT_NE(result.errors[0].message.find("extraneous input 'AS'"), std::string::npos)
        << result.errors[0].message;
  }
}

// Texts that the first stage refuses and whose full-context prediction costs far more than
// its tokens: one attempt per operator of a long chain behind a stray token, and look-ahead
// through deep nesting from every level. The second stage stops once its charge passes the
// budget, and the text is parsed with SLL prediction; the point where it stops depends on
// the text alone, so a second parse, from the runtime's warm caches, ends the same way.
TEST(FullContextBudget, CostlyPredictionLeavesTheSecondStageEarly) {
  using lumora::native_parser::Prediction;
  // Builds a product of the given number of operands: chain(3) is "; SELECT A * A * A AS M". The
  // leading semicolon is the stray token, as multiStatement does not accept a text that starts
  // with one, and so the first stage is bound to fail.
  auto chain = [](int terms) {
    std::string text = "; SELECT A";
    for (int i = 1; i < terms; ++i) text += " * A";
    return text + " AS M";
  };
  // Builds calls nested inside each other around a 1 and then adds the tail: nested(2, " X AS M")
  // is "SELECT COALESCE(COALESCE(1)) X AS M". The calls are closed properly; the error is the name
  // X after them.
  auto nested = [](int depth, const char* tail) {
    std::string text = "SELECT ";
    for (int i = 0; i < depth; ++i) text += "COALESCE(";
    text += "1";
    for (int i = 0; i < depth; ++i) text += ")";
    return text + tail;
  };
  struct Case {
    const char* name;
    std::string text;
    int column;  // of the first error
    // A fragment searched for within the first error, not the whole message.
    const char* message;
  };
  // The first error expected is the one about nesting, not the stray token. In the chain column 9
  // is the first operand, behind the nine characters of "; SELECT ". In the nested text the prefix
  // has 7 characters and each "COALESCE(" has 9, so column 3742 is 7 + 415 * 9, the start of the
  // 416th call. These numbers follow from the texts and from the engine's limits, and change with
  // either.
  const Case cases[] = {
      {"operator chain behind a stray token", chain(100000), 9, "nests 100016 levels"},
      {"nested calls before a stray name", nested(450, " X AS M"), 3742, "nests 2715 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the count of the first round for comparison with the second.
    std::size_t warnings = 0;
    // The builder is new in each round, but the runtime's prediction caches outlive it, so the
    // second round starts warm. Equal columns, messages and warning counts show that what was
    // learned before does not move the point where the second stage gives up.
    for (int round = 0; round < 2; ++round) {
      lumora::native_parser::ASTBuilder builder;
      const auto result =
          builder.parse(c.text, "multiStatement", false, true, Prediction::TwoStage);
      ASSERT_FALSE(result.warnings.empty());
      EXPECT_EQ(result.warnings.back().code, "FULL_CONTEXT_BUDGET");
      ASSERT_FALSE(result.errors.empty());
      EXPECT_EQ(result.errors[0].column, c.column);
      EXPECT_NE(result.errors[0].message.find(c.message), std::string::npos)
          << result.errors[0].message;
      // Only the first round stores the count, so the comparison after it is trivially true then
      // and does its work in the second round.
      if (round == 0) warnings = result.warnings.size();
      EXPECT_EQ(result.warnings.size(), warnings);
    }
  }
}

// SLL prediction reads to the end of a nesting from each of its levels: over terms nested
// hundreds of levels deep with a syntax error, which the first stage refuses only at the end,
// each SLL stage would read for seconds per hundred kilobytes. Past a budget linear in the
// text the parse is refused where it stood, with the limit in the message, on both roads
// and at the same point from cold and warm caches; one term less deep parses to its error.
TEST(SllReadAheadBudget, DeeplyNestedTermsWithAnErrorAreRefusedAtTheBudget) {
  using lumora::native_parser::Prediction;
  // A term is INTERVAL wrapped in the given number of COALESCE calls, and count terms are joined
  // by +. terms(1, 2) is "SELECT COALESCE(INTERVAL, 1) + COALESCE(INTERVAL, 1) 'x' AS a".
  // Everything up to the string 'x' is valid, so the error appears only after the prediction has
  // read through all the nesting.
  auto terms = [](int depth, int count) {
    std::string term;
    for (int i = 0; i < depth; ++i) term += "COALESCE(";
    term += "INTERVAL";
    for (int i = 0; i < depth; ++i) term += ", 1)";
    std::string text = "SELECT " + term;
    for (int i = 1; i < count; ++i) text += " + " + term;
    return text + " 'x' AS a";
  };
  // One term has 500 * 9 + 8 + 500 * 4 = 6508 characters; twenty of them with their plus signs,
  // the SELECT and the tail make 130233. The expected limit is therefore 4 * 130233 + 2097152 =
  // 2618084 tokens.
  const std::string deep = terms(500, 20);
  // Marks that no round has reported a column yet; real columns start at 0.
  int column = -1;
  // Two-stage prediction comes first and again last. The first round may meet cold caches, while
  // the last one repeats it after two parses of the same text have filled them.
  for (const Prediction prediction :
       {Prediction::TwoStage, Prediction::FullLL, Prediction::TwoStage}) {
    lumora::native_parser::ASTBuilder builder;
    const auto result = builder.parse(deep, "multiStatement", false, true, prediction);
    // A refused parse reports one error with its own code, so a caller can tell the limit from a
    // syntax error in the text.
    ASSERT_EQ(result.errors.size(), 1U);
    EXPECT_EQ(result.errors[0].code, "PARSE_EXCEPTION");
    // The limit is computed from the text in the same way as the message states it, so the check
    // covers the formula and not just the wording. The shift 1U << 21 is the 2097152 named in the
    // message.
    EXPECT_NE(result.errors[0].message.find("the query nests too deeply to parse: predicting its "
                                            "rules reads more than " +
                                            std::to_string(4 * deep.size() + (1U << 21)) +
                                            " tokens (4 per character of the text, plus 2097152)"),
              std::string::npos)
        << result.errors[0].message;
    // No partial records come with a refusal, so a caller cannot take half a tree for the whole
    // query.
    EXPECT_TRUE(result.nodes.empty());
    // The first round fixes the column and the later ones have to hit it. The test does not name
    // the position itself, only that the mode and the state of the caches do not change it.
    if (column < 0) column = result.errors[0].column;
    EXPECT_EQ(result.errors[0].column, column);
  }
  // Within the budget the stray literal is reported where it stands.
  const std::string shallow = terms(100, 2);
  lumora::native_parser::ASTBuilder builder;
  // Two terms of depth 100 make a text of 2635 characters. The prediction stays under the limit,
  // so the parse reaches the literal and reports an ordinary syntax error.
  const auto result = builder.parse(shallow, "multiStatement", false, true, Prediction::TwoStage);
  ASSERT_FALSE(result.errors.empty());
  EXPECT_EQ(result.errors[0].code, "SYNTAX_ERROR");
  // The tail " 'x' AS a" has 9 characters and begins with a space, so the opening quote stands 8
  // before the end: column 2627 for this text.
  EXPECT_EQ(result.errors[0].column, static_cast<int>(shallow.size() - 8));
}

// Error recovery meets an error at each stray token; past the cap the parse records one
// closing error and stops, so a broken text of a megabyte costs milliseconds, not gigabytes
// of expected-token lists. The first error, the one a caller reports, stays the same.
TEST(SyntaxErrorCap, RecordsAtMostTheCapAndKeepsTheFirstError) {
  using lumora::native_parser::kMaxSyntaxErrors;
  using lumora::native_parser::Prediction;
  // Puts a run of > signs behind the parameter $2: broken(3) is "SELECT 1 AS A, $2>>> AS P". The
  // lexer does not join the signs, so each is a token of its own and a long run gives recovery
  // many places to fail.
  auto broken = [](int strays) {
    std::string text = "SELECT 1 AS A, $2";
    for (int i = 0; i < strays; ++i) text += ">";
    return text + " AS P";
  };
  for (const Prediction prediction : {Prediction::TwoStage, Prediction::FullLL}) {
    lumora::native_parser::ASTBuilder builder;
    // The two texts are the same up to the run of signs and differ in its length alone, which
    // makes their first errors comparable.
    const auto few = builder.parse(broken(10), "multiStatement", false, true, prediction);
    const auto many = builder.parse(broken(2000), "multiStatement", false, true, prediction);
    ASSERT_FALSE(few.errors.empty());
    // Shows that the short text stays below the cap, so its list is complete and can serve as the
    // reference for the first error.
    ASSERT_LT(few.errors.size(), kMaxSyntaxErrors);
    // The extra entry is the closing error, which is added on top of the cap: with a cap of 100
    // the list has 101 entries. Code that sizes or counts the list has to allow for it.
    ASSERT_EQ(many.errors.size(), kMaxSyntaxErrors + 1);
    EXPECT_EQ(many.errors.front().message, few.errors.front().message);
    EXPECT_EQ(many.errors.front().column, few.errors.front().column);
    // Being last, the closing error tells a reader of the list that it was cut. The text is
    // compared in full and spells out the number 100, so it is tied to the value of the cap.
    EXPECT_EQ(many.errors.back().message,
              "more than 100 syntax errors; the rest of the text is not parsed");
  }
}

// The recognisers read their ATNs without verifying them at start-up: the check runs here,
// on the ATNs they hold, and fails on an inconsistent one.
TEST(GrammarTables, LexerAndParserAtnsVerify) {
  // No rule is run and no token is fetched in this test. The text only serves to build the
  // recognisers, whose tables exist as soon as they are constructed.
  antlr4::ANTLRInputStream input("SELECT 1 AS one");
  grammar_test::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  OmrelParser parser(&tokens);
  // Created only for its check: verifyATN examines a table that is already built and throws on an
  // inconsistent one, which the two expectations below turn into a test failure.
  antlr4::atn::ATNDeserializer verifier;
  EXPECT_NO_THROW(verifier.verifyATN(lexer.getATN()));
  EXPECT_NO_THROW(verifier.verifyATN(parser.getATN()));
  // Guards against a pass on nothing: a table without states would have no inconsistency to find,
  // so the size shows that the real grammar was examined.
  EXPECT_GT(parser.getATN().states.size(), 1000u);
}
