// Parser of the Omrel query language.
//
// Entry rules: multiStatement and singleStatement for whole requests, expression for a single
// expression.
//
// The rule order fixes the rule indices, and the labels fix the context classes, their
// members and the listener methods; the indices leave the engine in exported parse trees and
// the rest of the engine reads the classes by name, so change neither.
//
// Where two alternatives of a decision read the same input, the one written first wins. Many
// choices rely on this; the comments at the rules say where it decides the tree.
//
// Layout: the tool names the implicit member of a labelled token set after the position of
// the set in this file (_tset363, _tset438, _tset606, _tset1682), and the engine refers to
// those names. Text added or removed before a labelled set shifts the numbers: keep them.
parser grammar OmrelParser;

options { tokenVocab = OmrelLexer; }

// Declared for the host side's vocabulary; no rule uses it.
tokens { DELIMITER }

// ---------------------------------------------------------------------------------------------
// Statements
//
// A request is one statement (singleStatement) or one or more statements separated by
// semicolons, with at most one more semicolon at the end (multiStatement). An empty statement
// is not accepted: a request that is empty, begins with a semicolon or has two semicolons in a
// row is a syntax error, and so is any text after the last statement. Only these two rules
// match EOF.

multiStatement
    : statement (SEMICOLON statement)* SEMICOLON? EOF
    ;

singleStatement
    : statement EOF
    ;

// Seventeen statement kinds. A statement that begins with CONST, DEFINE, WITH, SELECT, RETURN,
// LEFT_PAREN or a BIND_ keyword is a selection, and no other kind begins with these tokens.
//
// DROP FEATURE and ALTER FEATURE texts are also entity specifications, and dropFeatures and
// alterFeatures come first, so such statements come back as those two.
//
// EXPLAIN and FORMAT wrap the statement that follows them when there is one (any kind, EXPLAIN
// and FORMAT included). A parenthesised selection after them reads both as an option block and
// as a wrapped statement; it is the wrapped statement.
statement
    : query                                                        # select
    | USE namespace_used+=namespaceIdentifier (AS alias+=identifier)?
      (COMMA namespace_used+=namespaceIdentifier (AS alias+=identifier)?)*  # useNamespaceAsAlias
    | createMultiFeaturesStatement                                 # createFeatures
    | createSingleFeatureStatement                                 # createFeature
    | dropFeaturesStatement                                        # dropFeatures
    | dropFeatureStatement                                         # dropFeature
    | alterFeaturesStatement                                       # alterFeatures
    | alterFeatureStatement                                        # alterFeature
    | EXPLAIN metadataOptionBlock? statement                       # explainStatement
    | EXPLAIN metadataOptionBlock?                                 # explainMultiStatements
    | FORMAT metadataOptionBlock? statement                        # formatStatement
    | FORMAT metadataOptionBlock?                                  # formatMultiStatements
    | SHOW CREATE (FEATURE | FEATURES) metadataOptionBlock?
      features+=featureIdentifier (COMMA features+=featureIdentifier)*  # showCreateFeatures
    | (DESCRIBE | DESC) metadataOptionBlock? featureIdentifier (COMMA featureIdentifier)*  # describeFeatures
    | SHOW queryShowSpecification                                  # showEntities
    | START TRANSACTION                                            # startTransaction
    | COMMIT                                                       # commitTransaction
    ;

createMultiFeaturesStatement
    : CREATE modifiers+=(OR_REPLACE | TEMPORARY)* FEATURES IF_NOT_EXISTS?
      (IN namespace_in=namespaceIdentifier IF_EMPTY?)? AS createFeaturesAsBody
    ;

createFeaturesAsBody
    : LEFT_PAREN queryBody=query RIGHT_PAREN    #createFeaturesAsBodyParens
    | queryBody=query                           #createFeaturesAsBodyBareQuery
    | expressionBody=expression                 #createFeaturesAsBodyExpression
    ;

createSingleFeatureStatement
    : CREATE modifiers+=(OR_REPLACE | TEMPORARY)* FEATURE IF_NOT_EXISTS? featureName=featureIdentifier
      (IN namespace_in=namespaceIdentifier IF_EMPTY?)?
      AS (bodyQuery=query | expressionFeature=expression (FROM from+=relation (COMMA from+=relation)*)?)
    ;

dropFeatureStatement
    : DROP FEATURE if_options? featureName=featureIdentifier
    ;

alterFeatureStatement
    : ALTER FEATURE if_options? featureName=featureIdentifier action=(SET | ADD | REMOVE) propertyAssignments
    ;

dropFeaturesStatement
    : DROP queryShowSpecification
    ;

alterFeaturesStatement
    : ALTER queryShowSpecification action=(SET | ADD | REMOVE) propertyAssignments
    ;

refreshFeaturesStatement
    : REFRESH queryShowSpecification
    ;

// Entity specification of SHOW, DROP, ALTER and REFRESH; only the entity kind is required.
queryShowSpecification
    : qualifiers+=(ALL | MY | RECENT)* entity=allEntities if_options? metadataOptionBlock?
      (names+=featureIdentifier (COMMA names+=featureIdentifier)*)?
      (LIKE pattern=string)?
      (in_from=(IN | FROM) in=namespaceIdentifier (UP_TO_LEVEL level=INTEGER_VALUE)?)?
      (WHERE where=booleanExpression)?
      (ORDER BY sortItem (COMMA sortItem)*)?
      offsetLimit?
    ;

allEntities
    : (FEATURE | FEATURES | FUNCTION | FUNCTIONS | SIGNATURE | SIGNATURES | TEST | TESTS | DOC | DOCS
      | JOB | JOBS | JDBC_CATALOGS | JDBC_SCHEMAS | JDBC_TABLES | JDBC_COLUMNS)
    ;

// An option is a name alone, a name and one value, or a name directly followed by a
// parenthesised argument list; no value begins with LEFT_PAREN, so the parenthesis always
// starts an argument list.
metadataOption
    : identifier metadataOptionValue?
    | identifier LEFT_PAREN metadataOptionArg (COMMA metadataOptionArg)* COMMA? RIGHT_PAREN
    ;

metadataOptionValue
    : identifier
    | INTEGER_VALUE
    | STRING
    ;

// A name, IS and NULL (or DISTINCT FROM) is an expression with a predicate.
metadataOptionArg
    : expr=expression (AS asname=featureIdentifier)?           #metadataOptionArgExpr
    | asname=featureIdentifier nameFirstOp expr=expression     #metadataOptionArgAssign
    | asname=featureIdentifier IS expr=expression              #invalidIsMetadataBinding
    ;

// One or more options with an optional trailing comma; an empty pair of parentheses is no
// block.
metadataOptionBlock
    : LEFT_PAREN option+=metadataOption (COMMA option+=metadataOption)* COMMA? RIGHT_PAREN
    ;

// IF EXISTS and IF POSSIBLE are two tokens each; IF NOT EXISTS is the single token
// IF_NOT_EXISTS of the CREATE statements and no IF option.
if_exists_token
    : IF EXISTS
    ;

if_possible_token
    : IF POSSIBLE
    ;

if_options
    : if_exists_token
    | if_possible_token
    ;

// ---------------------------------------------------------------------------------------------
// Raw blocks, user-defined functions and external table sources

// Foreign text (SQL, CSV, TSV, JSON, table and view bodies, query blocks, UDF implementations):
// balanced parentheses around any tokens, not parsed further. Balance is counted on tokens, so
// a parenthesis inside a string, a quoted name or a comment does not count, and characters
// that start no token (UNRECOGNIZED) pass. The body as written is the text from the block's
// start token to its stop token.
unparsedBlock
    : LEFT_PAREN (unparsedBlock | ~(LEFT_PAREN | RIGHT_PAREN))* RIGHT_PAREN
    ;

// A signature has at least one parameter and no trailing comma; a parameter is a name directly
// followed by its type.
udfSignature
    : SIGNATURE LEFT_PAREN params+=udfParam (COMMA params+=udfParam)* RIGHT_PAREN RETURNS returnType=standaloneType
    ;

udfParam
    : name=identifier paramType=standaloneType
    ;

udfImplementation
    : DEFAULT? IMPLEMENTED AS dialect=identifier SQL sqlBody=unparsedBlock
    ;

externalTableSource
    : TABLE unparsedBlock    #tableSource
    | VIEW unparsedBlock     #viewSource
    | CSV unparsedBlock      #csvSource
    | TSV unparsedBlock      #tsvSource
    | JSON unparsedBlock     #jsonSource
    | SQL unparsedBlock      #sqlSource
    ;

// FOR TABLE binds only when TABLE follows, leaving FOR KEYSET to the enclosing BIND_SQL_OR.
sqlOrQueryBlock
    : QUERY sqlQuery=unparsedBlock (FOR TABLE tables+=namespaceIdentifier)?
    | QUERY sqlQuery=unparsedBlock FOR TABLES LEFT_PAREN tables+=namespaceIdentifier (COMMA tables+=namespaceIdentifier)* RIGHT_PAREN
    ;

// ---------------------------------------------------------------------------------------------
// Queries
//
// A query is, in this order: an optional CONST block, an optional WITH (or DEFINE) block and one
// queryNoWith. The blocks stand only at the start of a query, never inside a subquery. ORDER BY
// and LIMIT/OFFSET attach to the queryNoWith after its term, so a parenthesised subquery
// carries its own. Where a list allows a trailing comma, a comma continues the list when an
// element can follow it and is the trailing comma otherwise.

// Compile-time constants; the block comes before any WITH block.
constBlock
    : CONST constDefinition (COMMA constDefinition)* COMMA?
    ;

constDefinition
    : name=identifier nameFirstOp value=expression
    ;

// The reversed operator =: is accepted here so that later stages can report it.
nameFirstOp
    : ASSIGNMENT
    | invalidNameFirstOp
    ;

invalidNameFirstOp
    : REVERSE_ASSIGNMENT
    ;

keyValueOp
    : EQ | ASSIGNMENT
    ;

query
    : constBlock? withFeatureDefinition? queryNoWith    #selectQuery
    ;

// Local feature definitions, written like select items, with an optional trailing comma
// (before the selection that follows).
withFeatureDefinition
    : (WITH | DEFINE) selectItem (COMMA selectItem)* COMMA?
    ;

properties
    : LEFT_PAREN propertyAssignments RIGHT_PAREN
    ;

propertyAssignments
    : property_ (COMMA property_)* COMMA?
    ;

// POSITION followed by EQ or ASSIGNMENT is an ordinary property named POSITION.
property_
    : identifier keyValueOp propertyValue
    | POSITION (HIDE | FIRST | LAST | BEFORE featureIdentifier | AFTER featureIdentifier | position=INTEGER_VALUE)
    ;

// DEFAULT that is the whole value is the default; DEFAULT that begins a longer expression is
// part of it.
propertyValue
    : DEFAULT       #defaultPropertyValue
    | expression    #nonDefaultPropertyValue
    ;

// A bare LIMIT and a number fit all three shapes and take the first; the tree is the same in
// each. OFFSET without LIMIT is not accepted; counts are integer literals.
offsetLimit
    : (OFFSET offset=INTEGER_VALUE (ROW | ROWS)?)? LIMIT limit=INTEGER_VALUE
    | LIMIT (offset=INTEGER_VALUE COMMA)? limit=INTEGER_VALUE
    | LIMIT limit=INTEGER_VALUE (OFFSET offset=INTEGER_VALUE)?
    ;

queryNoWith
    : queryTerm invalidSqlPresentationClause? (ORDER BY sortItem (COMMA sortItem)*)? offsetLimit?
    ;

// SQL-style GROUP BY and HAVING after a query term, accepted so that they can be reported.
invalidSqlPresentationClause
    : GROUP BY expression (COMMA expression)* (HAVING booleanExpression)?    #invalidStatementGroupBy
    | HAVING booleanExpression                                              #invalidStatementHaving
    ;

queryTerm
    : queryPrimary    #queryTermDefault
    ;

// There is no set operator: a term is one primary, and a primary is a selection, a binding
// source or a parenthesised queryNoWith.
queryPrimary
    : querySpecification                  #queryPrimaryDefault
    | tableEquivalent                     #tableEquivalentQuery
    | LEFT_PAREN queryNoWith RIGHT_PAREN  #subquery
    ;

// CROSS is the modifier when a for item follows it, and the first item's name otherwise.
forClause
    : FOR CROSS? forItem (COMMA forItem)* COMMA?
    ;

forItem
    : NESTED? selectItem
    ;

// The direction and the NULLS ordering are optional and stay null when omitted.
sortItem
    : expression ordering=(ASC | DESC)? (NULLS nullOrdering=(FIRST | LAST))?
    ;

// A modifier that could also be the first select item is taken as the modifier.
querySpecification
    : (SELECT | RETURN) selectModifiers+=(TRACE | DISTINCT)* selectItem (COMMA selectItem)* COMMA?
      (FROM from+=relation (COMMA from+=relation)*)?
      forClause?
      ((WHERE | WHILE_KW) where=booleanExpression)?
    ;

over
    : OVER LEFT_PAREN
      (PARTITION BY partition+=expression (COMMA partition+=expression)*)?
      (ORDER BY sortItem (COMMA sortItem)*)?
      windowFrame?
      RIGHT_PAREN
    ;

windowFrame
    : frameType=RANGE begin=frameBound
    | frameType=ROWS begin=frameBound
    | frameType=GROUPS begin=frameBound
    | frameType=RANGE BETWEEN begin=frameBound AND end=frameBound
    | frameType=ROWS BETWEEN begin=frameBound AND end=frameBound
    | frameType=GROUPS BETWEEN begin=frameBound AND end=frameBound
    ;

frameBound
    : UNBOUNDED boundType=PRECEDING                #unboundedFrame
    | UNBOUNDED boundType=FOLLOWING                #unboundedFrame
    | CURRENT ROW                                  #currentRowBound
    | expression boundType=(PRECEDING | FOLLOWING) #boundedFrame
    ;

// ---------------------------------------------------------------------------------------------
// Select items, relations and binding sources

// A binding source that also reads as a function call is a table binding; a name followed by
// IS NULL is an expression with a predicate, not an IS binding.
selectItem
    : tableEquivalent AS (asnames+=featureIdentifier
                         | LEFT_PAREN asnames+=featureIdentifier (COMMA asnames+=featureIdentifier)* RIGHT_PAREN)
                                                                                #selectSingleTableAs
    | (asnames+=featureIdentifier
      | LEFT_PAREN asnames+=featureIdentifier (COMMA asnames+=featureIdentifier)* RIGHT_PAREN)
      (nameFirstOp | invalidNameFirstOp) tableEquivalent                        #selectSingleTableAssign
    | (asnames+=featureIdentifier
      | LEFT_PAREN asnames+=featureIdentifier (COMMA asnames+=featureIdentifier)* RIGHT_PAREN)
      IS tableEquivalent                                                        #invalidIsTableBinding
    | expression (AS asname=featureIdentifier)? (COMMENT comment=string)?       #selectSingleExpr
    | asname=featureIdentifier nameFirstOp expression (COMMENT comment=string)? #selectSingleAssign
    | asname=featureIdentifier IS expression (COMMENT comment=string)?          #invalidIsSelectBinding
    | namespaceIdentifier (DOT | COLON) ASTERISK                                #selectAll
    | ASTERISK LEFT_PAREN queryShowSpecification RIGHT_PAREN                    #selectSome
    | ASTERISK                                                                  #selectAllBare
    ;

relation
    : aliasedRelation    #relationDefault
    ;

aliasedRelation
    : table=relationPrimary (AS alias=identifier)?
    ;

// Referred to by no rule.
columnAliases
    : LEFT_PAREN features+=featureIdentifier (COMMA features+=featureIdentifier)* RIGHT_PAREN
    ;

tableEquivalent
    : BIND_VALUES LEFT_PAREN expr=expression RIGHT_PAREN WITH_ORDINALITY?    #unnestTable
    | BIND_VALUE LEFT_PAREN expr=expression RIGHT_PAREN                      #singleValueTable
    | BIND_COLUMNS LEFT_PAREN columns+=identifier (COMMA columns+=identifier)* COMMA?
      FROM tableSource=externalTableSource RIGHT_PAREN                       #bindTable
    | BIND_SQL unparsedBlock                                                 #sqlTable
    | BIND_SQL_OR LEFT_PAREN queryBlocks+=sqlOrQueryBlock (COMMA queryBlocks+=sqlOrQueryBlock)* COMMA?
      (FOR KEYSET keysetName=string)? RIGHT_PAREN                            #sqlOrTable
    | BIND_KEYSET LEFT_PAREN feature=featureIdentifier (COMMA params=expression)? RIGHT_PAREN  #bindKeysetMetaprog
    ;

relationPrimary
    : namespaceIdentifier                  #tableName
    | tableEquivalent                      #tableEquivalentRelation
    | LEFT_PAREN relation RIGHT_PAREN      #parenthesizedRelation
    ;

// ---------------------------------------------------------------------------------------------
// Expressions. Earlier operator alternatives bind tighter; every binary operator is
// left-associative.

expression
    : booleanExpression
    ;

booleanExpression
    : leftExpr=valueExpression predicateExpr?    #predicated
    | NOT booleanExpression                      #logicalNot
    | booleanExpression AND booleanExpression    #and
    | booleanExpression OR booleanExpression     #or
    ;

// A MINUS before a number belongs to the number (ValueExpressionDefault comes first). Shift
// right is two GT tokens, since the lexer has no token for >>.
valueExpression
    : chainableExpression                                                                #valueExpressionDefault
    | valueExpression AT timeZoneSpecifier                                               #atTimeZone
    | operator_=(MINUS | PLUS) valueExpression                                           #arithmeticUnary
    | TILDE valueExpression                                                              #bitwiseNot
    | left=valueExpression operator_=(CARET | DOUBLE_ASTERISK) right=valueExpression     #arithmeticBinary
    | left=valueExpression operator_=(ASTERISK | SLASH | DOUBLE_SLASH | PERCENT) right=valueExpression  #arithmeticBinary
    | left=valueExpression operator_=(PLUS | MINUS) right=valueExpression                #arithmeticBinary
    | left=valueExpression operator_=DOUBLE_LT right=valueExpression                     #bitwiseBinary
    | left=valueExpression GT GT right=valueExpression                                   #bitwiseShiftRight
    | left=valueExpression operator_=AMPERSAND right=valueExpression                     #bitwiseBinary
    | left=valueExpression operator_=PIPE right=valueExpression                          #bitwiseBinary
    | left=valueExpression DOUBLE_PIPE right=valueExpression                             #concatenation
    ;

// The postfix chain, applied left to right. A chained keyword with a plain argument list is
// a method call (chainableFunction comes before chainableFeatureExpression).
chainableExpression
    : chainableExpression DOUBLE_COLON standaloneType    #castPg
    | chainableExpression (ARROW | PIPE_ARROW | DOT) function=functionIdentifier
      LEFT_PAREN (expression (COMMA expression)*)? RIGHT_PAREN    #chainableFunction
    | chainableExpression (ARROW | PIPE_ARROW | DOT) chainedFeatureExpression    #chainableFeatureExpression
    | chainableExpression LEFT_BRACKET extractSpec=extractRange RIGHT_BRACKET      #accessOperatorRange
    | chainableExpression LEFT_BRACKET extractSpec=extractIndexes RIGHT_BRACKET    #accessOperatorIndexes
    | chainableExpression LEFT_BRACKET extractSpec=extractFields RIGHT_BRACKET     #accessOperatorFields
    | primaryExpression                                                            #chainablePrimaryExpr
    ;

chainedFeatureExpression
    : function=TRANSFORM LEFT_PAREN query RIGHT_PAREN (WITH attributes=properties)?    #chainedTransformCUAFunction
    | function=CARRY LEFT_PAREN feature+=rowValueField (COMMA feature+=rowValueField)* RIGHT_PAREN    #chainedCarryFunction
    | function=EXTEND LEFT_PAREN feature+=rowValueField (COMMA feature+=rowValueField)*
      (VIA binding_fields+=fieldIdentifier (COMMA binding_fields+=fieldIdentifier)*)?
      (BIND_TO binding_features+=expression (COMMA binding_features+=expression)*)?
      (ON on=booleanExpression)? RIGHT_PAREN    #chainedExtendFunction
    | function=(RELATED | RELATED_EXTEND) LEFT_PAREN add+=expression (BIND_TO binding_feature=expression)?
      (ON on=booleanExpression)? RIGHT_PAREN    #chainedRelatedFunction
    | function=RECURSE LEFT_PAREN recurseBody RIGHT_PAREN    #chainedRecurseFunction
    ;

recurseBody
    : query
      (VIA via_fields+=fieldIdentifier (COMMA via_fields+=fieldIdentifier)*
       (BIND_TO bind_features+=expression (COMMA bind_features+=expression)*)?
       FOLLOW follow_features+=featureIdentifier (COMMA follow_features+=featureIdentifier)*)?
      MAX_LEVEL max_level=expression
    ;

// At most one predicate follows a value. LIKE with a parenthesised list is likeMulti whenever
// it can be.
predicateExpr
    : operators+=comparisonOperator rights+=valueExpression (operators+=comparisonOperator rights+=valueExpression)*  #comparisonChained
    | NOT? operator_=(BETWEEN | BETWEEN_DIGITS) lower=valueExpression AND upper=valueExpression    #between
    | NOT? IN LEFT_PAREN expression (COMMA expression)* COMMA? RIGHT_PAREN    #inList
    | NOT? operator_=(LIKE | ILIKE) (ALL | ANY | NONE)? LEFT_PAREN patterns+=valueExpression (COMMA patterns+=valueExpression)*
      RIGHT_PAREN (ESCAPE escape=valueExpression)?    #likeMulti
    | NOT? operator_=(LIKE | ILIKE) pattern=valueExpression (ESCAPE escape=valueExpression)?    #like
    | IS NOT? NULL_ (DOUBLE_COLON standaloneType)?    #nullPredicate
    | IS NOT? DISTINCT FROM right=valueExpression     #distinctFrom
    | NOT? DISPLAYS AS right=valueExpression          #displaysAs
    ;

// ---------------------------------------------------------------------------------------------
// Operands, literals and special call forms

rowValueField
    : expr=expression (AS as_fieldname=fieldIdentifier)?          #rowValueFieldExpr
    | as_fieldname=fieldIdentifier nameFirstOp expr=expression    #rowValueFieldAssign
    ;

extractRange
    : begin=number COLON (end=number)? (COLON (step=number)?)?
    ;

extractIndexes
    : elements+=number (COMMA elements+=number)*
    ;

extractField
    : fieldname=fieldIdentifier (AS as_fieldname=fieldIdentifier)?
    ;

extractFields
    : elements+=extractField (COMMA elements+=extractField)*
    ;

featureIdentifierOrTupleOf
    : name+=featureIdentifier
    | LEFT_PAREN name+=featureIdentifier (COMMA name+=featureIdentifier)+ RIGHT_PAREN
    ;

// Keyword-led call forms. Every leading keyword is also a function name and an identifier, so
// what fits no form here is read by a later alternative of primaryExpression.
featureExpression
    : CASE base=expression whenThenClause+ (ELSE elseExpression=expression)? END    #caseWhenValue
    | CASE whenThenClause+ (ELSE elseExpression=expression)? END                    #caseWhen
    | function=(SOURCE_REDIS | SOURCE_JDBC | SOURCE_HTTP) LEFT_PAREN dsn=expression (WITH attributes=properties)? RIGHT_PAREN    #sourceFunction
    | function=(EXTERNAL_SQL_UNIFIED | EXTERNAL_SQL) LEFT_PAREN query_txt=expression (ON on_condition=expression)?
      AS standaloneType (WITH attributes=properties)? RIGHT_PAREN    #externalFunction
    | function=EXTERNAL_SQL_QUERY LEFT_PAREN query_txt=expression (ON on_condition=expression)? RIGHT_PAREN    #externalFunction
    | function=EXTERNAL_SQL_EXTRACT LEFT_PAREN column=identifier FROM source=expression AS standaloneType RIGHT_PAREN    #externalFunction
    | function=(EXTERNAL_COLUMNS | INLINE_COLUMNS) LEFT_PAREN columns+=externalTableColumn (COMMA columns+=externalTableColumn)* COMMA?
      FROM tableSource=externalTableSource RIGHT_PAREN    #externalFunction
    | function=EXTERNAL_REDIS LEFT_PAREN KEY key=expression (FIELD field=expression)? FROM source=expression
      (WITH attributes=properties)? RIGHT_PAREN    #externalFunction
    | function=EXTERNAL_HTTP LEFT_PAREN FROM source=expression (WITH attributes=properties)? RIGHT_PAREN    #externalFunction
    | function=(EXTERNAL_VIEW_UNIFIED | EXTERNAL_VIEW) LEFT_PAREN query_txt=expression (ON on_condition=expression)?
      AS standaloneType (WITH attributes=properties)? RIGHT_PAREN    #externalFunction
    | function=EXTERNAL_VIEW_QUERY LEFT_PAREN query_txt=expression (ON on_condition=expression)? RIGHT_PAREN    #externalFunction
    | function=EXTERNAL_VIEW_EXTRACT LEFT_PAREN column=identifier FROM source=expression AS standaloneType RIGHT_PAREN    #externalFunction
    | VARIANT LEFT_PAREN base=expression REPLACING origin+=featureIdentifier (COMMA origin+=featureIdentifier)*
      WITH replacement+=expression (COMMA replacement+=expression)* RIGHT_PAREN    #variantFunction
    | MACRO LEFT_PAREN base=expression USING input+=featureIdentifier (COMMA input+=featureIdentifier)* RIGHT_PAREN    #macroFunction
    | UDF LEFT_PAREN signatures+=udfSignature (COMMA signatures+=udfSignature)* COMMA?
      (implementations+=udfImplementation)+ RIGHT_PAREN    #udfFunction
    | PREPARED_STATEMENT LEFT_PAREN base=featureIdentifier USING input+=featureIdentifierOrTupleOf
      (COMMA input+=featureIdentifierOrTupleOf)* (WITH attributes=properties)? RIGHT_PAREN    #preparedStatementFunction
    | function=TRANSFORM LEFT_PAREN expr=expression USING LEFT_PAREN query RIGHT_PAREN
      (WITH attributes=properties)? RIGHT_PAREN    #transformCUAFunction
    | function=RECURSE LEFT_PAREN expr=expression USING LEFT_PAREN recurseBody RIGHT_PAREN RIGHT_PAREN    #recurseFunction
    | function=(RELATED | RELATED_EXTEND) LEFT_PAREN add+=expression (VIA base=expression)?
      (BIND_TO binding_feature=expression)? (ON on=booleanExpression)? RIGHT_PAREN    #relatedFunction
    | EXTEND LEFT_PAREN base=expression WITH add+=rowValueField (COMMA add+=rowValueField)*
      (VIA binding_fields+=fieldIdentifier (COMMA binding_fields+=fieldIdentifier)*)?
      (BIND_TO binding_features+=expression (COMMA binding_features+=expression)*)?
      (ON on=booleanExpression)? RIGHT_PAREN    #extendFunction
    | CARRY LEFT_PAREN add+=rowValueField (COMMA add+=rowValueField)* INTO base=expression RIGHT_PAREN    #carryFunction
    | function=aggregationFunctions LEFT_PAREN DISTINCT?
      (ASTERISK
      | expr+=expression (COMMA expr+=expression)* (ORDER BY orderby+=sortItem (COMMA orderby+=sortItem)*)? offsetLimit?)
      RIGHT_PAREN
      ((FILTER | WITHIN) LEFT_PAREN WHERE where=booleanExpression RIGHT_PAREN)?
      (GROUP BY (LEFT_PAREN groupby+=expression (COMMA groupby+=expression)* RIGHT_PAREN | groupby+=expression))?    #aggregateFunction
    | function=windowFunctions LEFT_PAREN DISTINCT? (ASTERISK | (expression (COMMA expression)*)?)
      (nullsHandling=(IGNORE | RESPECT) NULLS)? RIGHT_PAREN
      ((FILTER | WITHIN) LEFT_PAREN WHERE where=booleanExpression RIGHT_PAREN)?
      over    #windowFunction
    | function=(CAST | TRY_CAST | UNSAFE_CAST | CAST_JSON | TRY_CAST_JSON) LEFT_PAREN expression AS standaloneType RIGHT_PAREN    #cast
    | function=EVAL_CONST LEFT_PAREN expressionConst AS standaloneType RIGHT_PAREN    #evalConst
    | function=(INDEX_UNIQUE | INDEX_MULTI) LEFT_PAREN base=expression BY col=fieldIdentifier RIGHT_PAREN    #indexFunction
    | EXTRACT LEFT_PAREN unit=identifier FROM base=expression RIGHT_PAREN    #extractDateFunction
    | POSITION LEFT_PAREN search=expression IN expr=expression RIGHT_PAREN    #positionIn
    | function=INPUT LEFT_PAREN standaloneType RIGHT_PAREN    #inputFunction
    | function=NULL_ LEFT_PAREN standaloneType RIGHT_PAREN    #nullFunction
    | ARRAY_CONCAT LEFT_PAREN (expr+=expression (COMMA expr+=expression)*)?
      (DEDUPLICATE ON dedups+=fieldIdentifier (COMMA dedups+=fieldIdentifier)*)? COMMA? RIGHT_PAREN    #arrayConcatFunction
    | ARRAY_MERGE LEFT_PAREN expr+=expression (COMMA expr+=expression)* (VIA via=fieldIdentifier)?
      (ON on=booleanExpression)? COMMA? RIGHT_PAREN    #arrayMergeFunction
    | ZIP LEFT_PAREN array+=rowValueField (COMMA array+=rowValueField)* COMMA? RIGHT_PAREN    #zipFunction
    | function=(ALL | ANY | NONE | ARRAY_BOOL_AND | ARRAY_BOOL_OR) LEFT_PAREN expr+=expression (COMMA expr+=expression)* COMMA?
      RIGHT_PAREN    #multiBooleanFunction
    | COALESCE LEFT_PAREN expr+=expression (COMMA expr+=expression)* COMMA? RIGHT_PAREN    #coalesceFunction
    | MERGE LEFT_PAREN expr+=expression (COMMA expr+=expression)* COMMA? RIGHT_PAREN    #mergeFunction
    | function=(LEAST | GREATEST) LEFT_PAREN expr+=expression (COMMA expr+=expression)* COMMA? RIGHT_PAREN    #leastGreatestFunction
    | function=(CONCAT | CONCAT_WS | FORMAT | PRINTF) LEFT_PAREN (expression (COMMA expression)*)? COMMA? RIGHT_PAREN    #concatsFunction
    ;

expressionConst
    : expression
    ;

whenThenClause
    : WHEN when=expression THEN then=expression
    ;

externalTableColumn
    : sourceColumn=identifier (AS alias=fieldIdentifier)? standaloneType (BIND_TO feature=expression)?
    ;

aggregationFunctions
    : (ANY_VALUE | APPROX_DISTINCT | ARBITRARY | ARRAY_AGG | AVG | BIT_AND | BIT_OR | BIT_XOR |
       BOOL_AND | BOOL_OR | COUNT | COUNT_IF | MAX | MAX_BY | ARGMAX_KW | MIN | MIN_BY |
       ARGMIN_KW | MEDIAN | PRODUCT | QUANTILE_CONT | QUANTILE_DISC | STRING_AGG | SUM |
       STDDEV_POP | STDDEV_SAMP | VAR_POP | VAR_SAMP | CORR | COVAR_POP | COVAR_SAMP |
       REGR_SLOPE | REGR_INTERCEPT | REGR_R2 | APPROX_PERCENTILE)
    ;

rankingFunctions
    : (RANK | RANK_DENSE | DENSE_RANK | ROW_NUMBER | NTILE | PERCENT_RANK | CUME_DIST)
    ;

navigationFunctions
    : (LEAD | LAG | FIRST_VALUE | LAST_VALUE | NTH_VALUE)
    ;

windowFunctions
    : aggregationFunctions
    | rankingFunctions
    | navigationFunctions
    ;

// Special forms come first, so a keyword call that fits one is never a generic call; a
// parenthesised text that is both a query and an expression is a subquery.
primaryExpression
    : featureExpression    #featureExpressionDefault
    | number               #numericLiteral
    | booleanValue         #booleanLiteral
    | NULL_                #nullLiteral
    | string               #stringLiteral
    | datatype=(TINYINT | SMALLINT | INT | BIGINT | HUGEINT | FLOAT | DOUBLE | DECIMAL | VARCHAR |
       BOOLEAN | DATE | TIMESTAMP | TIMESTAMPTZ | INTERVAL | JSON | BITSTRING | BINARY |
       GEOG_POINT | GEOG_LINESTRING | GEOG_POLYGON | GEOG_MULTIPOINT | GEOG_MULTILINESTRING |
       GEOG_MULTIPOLYGON | GEOG_MULTIANY | GEOM_POINT | GEOM_LINESTRING | GEOM_POLYGON |
       GEOM_MULTIPOINT | GEOM_MULTILINESTRING | GEOM_MULTIPOLYGON | GEOM_MULTIANY | TYPE |
       FEATURE | FIELD | EMPTY | UNSPECIFIED | INT8 | INT16 | INT32 | INT64 | INT128 | INTEGER |
       FLOAT32 | FLOAT64)
      sign=(PLUS | MINUS)? value=string    #typeConstructor
    | BINARY_LITERAL       #binaryLiteral
    | (QUESTION_MARK | DOLLAR position=INTEGER_VALUE)    #parameter
    | (ARRAY | LIST) open=(LEFT_PAREN | LEFT_BRACKET) (expression (COMMA expression)*)? COMMA?
      close=(RIGHT_PAREN | RIGHT_BRACKET)    #arrayConstructor
    | (ROW | STRUCT) open=(LEFT_PAREN | LEFT_BRACKET) rowValueField (COMMA rowValueField)* COMMA?
      close=(RIGHT_PAREN | RIGHT_BRACKET)    #rowConstructor
    | LEFT_PAREN query RIGHT_PAREN         #subqueryExpression
    | LEFT_PAREN expression RIGHT_PAREN    #parenthesizedExpression
    | function=functionIdentifier LEFT_PAREN (expression (COMMA expression)*)? COMMA? RIGHT_PAREN    #genericFunction
    | EVAL_AS_LITERAL LEFT_PAREN expression RIGHT_PAREN    #evalAsLiteral
    | featureIdentifier    #columnReference
    ;

string
    : STRING                           #basicStringLiteral
    | BACKTICK_STRING                  #backtickStringLiteral
    | UNICODE_STRING (UESCAPE STRING)? #unicodeStringLiteral
    ;

timeZoneSpecifier
    : TIME ZONE interval    #timeZoneInterval
    | TIME ZONE string      #timeZoneString
    ;

comparisonOperator
    : EQ
    | NEQ
    | LT
    | LTE
    | GT
    | GTE
    | EQ_DIGITS
    | NEQ_DIGITS
    | LT_DIGITS
    | LTE_DIGITS
    | GT_DIGITS
    | GTE_DIGITS
    | invalidComparisonOperator
    ;

// Spellings of other languages, accepted so that later stages can report them.
invalidComparisonOperator
    : (DOUBLE_EQ | TRIPLE_EQ | NEQ_STRICT | FAT_ARROW | EQ_LT)
    ;

booleanValue
    : (TRUE | FALSE)
    ;

interval
    : INTERVAL sign=(PLUS | MINUS)? string
    ;

// ---------------------------------------------------------------------------------------------
// Types, names and numbers

standaloneType
    : type
    | LEFT_PAREN type RIGHT_PAREN
    ;

// DECIMAL, TIMESTAMP and TIMESTAMPTZ are also scalar type names; their own forms come first.
type
    : (ROW | STRUCT) (LT | LEFT_PAREN) rowField (COMMA rowField)* (GT | RIGHT_PAREN) (HASH entity=featureIdentifier)?    #rowType
    | (ARRAY | LIST) (LT | LEFT_PAREN) type (GT | RIGHT_PAREN) (HASH entity=featureIdentifier)?    #arrayType
    | type LEFT_BRACKET RIGHT_BRACKET (HASH entity=featureIdentifier)?    #arrayType
    | base=(TIMESTAMP | TIMESTAMPTZ) (LEFT_PAREN precision=INTEGER_VALUE RIGHT_PAREN)? (HASH entity=featureIdentifier)?    #timestampType
    | base=DECIMAL (LEFT_PAREN width=INTEGER_VALUE COMMA scale=INTEGER_VALUE RIGHT_PAREN)? (HASH entity=featureIdentifier)?    #decimalType
    | base=typeIdentifierScalar (HASH entity=featureIdentifier)?    #scalarType
    | base=typeIdentifierAlias (HASH entity=featureIdentifier)?     #scalarTypeAlias
    ;

typeIdentifierScalar
    : (TINYINT | SMALLINT | INT | BIGINT | HUGEINT | FLOAT | DOUBLE | VARCHAR | BOOLEAN | DATE |
       INTERVAL | JSON | BITSTRING | BINARY | DECIMAL | TIMESTAMP | TIMESTAMPTZ | GEOG_POINT |
       GEOG_LINESTRING | GEOG_POLYGON | GEOG_MULTIPOINT | GEOG_MULTILINESTRING |
       GEOG_MULTIPOLYGON | GEOG_MULTIANY | GEOM_POINT | GEOM_LINESTRING | GEOM_POLYGON |
       GEOM_MULTIPOINT | GEOM_MULTILINESTRING | GEOM_MULTIPOLYGON | GEOM_MULTIANY | EMPTY |
       UNSPECIFIED)
    ;

// Referred to by no rule.
typeIdentifierComplex
    : (ROW | STRUCT | ARRAY | LIST)
    ;

typeIdentifierAlias
    : (INT8 | INT16 | INT32 | INT64 | INT128 | INTEGER | FLOAT32 | FLOAT64 | STRING_TYPE | BOOL)
    ;

rowField
    : fieldIdentifier type
    | type
    ;

functionIdentifier
    : IDENTIFIER                  #unquotedFunctionIdentifier
    | QUOTED_IDENTIFIER           #quotedFunctionIdentifier
    | safeFunctionKeywords        #keywordFunctionIdentifier
    | reservedFunctionKeywords    #reservedKeywordFunctionIdentifier
    ;

featureIdentifier
    : qualifiedNameNoLog    #featureIdentifierDefault
    ;

fieldIdentifier
    : identifierNoLog    #fieldIdentifierDefault
    ;

namespaceIdentifier
    : qualifiedNameNoLog    #namespaceIdentifierDefault
    ;

// A separator joins the name only when a name part follows it.
qualifiedNameNoLog
    : identifierNoLog ((DOT | COLON) identifierNoLog)+
    | identifierNoLog
    ;

identifier
    : identifierNoLog    #identifierDefault
    ;

identifierNoLog
    : IDENTIFIER                    #unquotedIdentifier
    | QUOTED_IDENTIFIER             #quotedIdentifier
    | safeIdentifierKeywords        #keywordIdentifier
    | reservedIdentifierKeywords    #reservedKeywordIdentifier
    | DIGIT_IDENTIFIER              #digitIdentifier
    ;

number
    : MINUS? DECIMAL_VALUE    #decimalLiteral
    | MINUS? DOUBLE_VALUE     #doubleLiteral
    | MINUS? INTEGER_VALUE    #integerLiteral
    ;

// Keyword classes: which keywords may stand as function names and as names. The two function
// classes are disjoint, and so are the two identifier classes.

safeFunctionKeywords
    : (INPUT | INPUT_TRANSFORM_L | VARIANT | MACRO | UDF | PREPARED_STATEMENT | AND | OR | NOT |
       BETWEEN | GREATEST | LEAST | LIKE | ILIKE | ADD | CONCAT | CONCAT_WS | PRINTF | POSITION |
       REPLACE | SUBSTRING | EXTRACT | ARRAY_CONCAT | ARRAY_MERGE | ARRAY_BOOL_AND |
       ARRAY_BOOL_OR | ARRAY_FLATTEN | ZIP | ALL | ANY | NONE | FLATTEN | INDEX_UNIQUE |
       INDEX_MULTI | ANY_VALUE | ARBITRARY | ARRAY_AGG | AVG | BIT_AND | BIT_OR | BIT_XOR |
       BOOL_AND | BOOL_OR | COUNT | COUNT_IF | MAX | MIN | MAX_BY | MIN_BY | ARGMAX_KW |
       ARGMIN_KW | MEDIAN | PRODUCT | QUANTILE_CONT | QUANTILE_DISC | STRING_AGG | SUM |
       APPROX_DISTINCT | APPROX_PERCENTILE | STDDEV_POP | STDDEV_SAMP | VAR_POP | VAR_SAMP |
       CORR | COVAR_POP | COVAR_SAMP | REGR_SLOPE | REGR_INTERCEPT | REGR_R2 | LEAD | LAG | RANK |
       RANK_DENSE | DENSE_RANK | ROW_NUMBER | FIRST_VALUE | LAST_VALUE | NTILE | PERCENT_RANK |
       CUME_DIST | NTH_VALUE | CAST | CAST_JSON | TRY_CAST | TRY_CAST_JSON | UNSAFE_CAST | NULL_ |
       EVAL_CONST | IF | COALESCE | BIND_VALUE | BIND_VALUES | BIND_SQL | BIND_SQL_OR |
       BIND_COLUMNS | KEYSET | TRANSFORM | TRANSFORM_L | TRANSFORM_C | TRANSFORM_U | TRANSFORM_A |
       RECURSE | EXTEND | RELATED | CARRY | MERGE | RELATED_EXTEND | UNNEST | EXTERNAL_SQL |
       EXTERNAL_SQL_UNIFIED | EXTERNAL_SQL_EXTRACT | EXTERNAL_SQL_QUERY | EXTERNAL_VIEW |
       EXTERNAL_VIEW_UNIFIED | EXTERNAL_VIEW_EXTRACT | EXTERNAL_VIEW_QUERY | EXTERNAL_COLUMNS |
       INLINE_COLUMNS | SOURCE_JDBC | SOURCE_REDIS | SOURCE_HTTP | EXTERNAL_REDIS |
       EXTERNAL_HTTP | TABLE | TABLES | USER | ROLE | SELECTED | CREATED | UPDATED | DELETED |
       CSV | TSV | JSON | SQL | VIEW | CONST | PREDICT | BINDING | REPLACING | FEATURE |
       FEATURES | KEY | KEYS | FIELD | FIELDS | ADMIN | AFTER | APPLY | AVAILABLE | BEFORE | BY |
       CALL | CATALOG | COLUMNS | COMMENT | COMMIT | CROSS | CURRENT | CURRENT_ROLE |
       CURRENT_USER | DEALLOCATE | DEDUPLICATE | DEFAULT | DEFINE | DENY | DEPTH | DESCRIBE |
       DISPLAYS | DISTINCT | DISTRIBUTED | DOWNSTREAM | DOC | DOCS | DROP | ERROR | ESCAPE |
       EXECUTE | POSSIBLE | EXCLUDE | EXPLAIN | VERBOSE | FALSE | FIRST | FOLLOWING | FOR |
       FORCE | FORMAT | FUNCTION | FUNCTIONS | GRANTED | GRANTS | GRAPHVIZ | GROUPS | HIDE |
       HTML | IGNORE | RESPECT | IMPORTING | IMPORT | INCLUDING | INCLUDE | INFERENCE | INPUTS |
       IO | IS | JOB | JOBS | LATEST | LAST | LANGUAGE | LOGICAL | MATCH | MATCHES |
       MATCH_RECOGNIZE | METHOD | MY | NULLS | ON | OPTION | OUTPUT | OVER | OVERWRITE | PARAM |
       PARAMS | PARSING | PARTITION_DS | PARTITION | PERMUTE | PRECEDING | PREPARE | PRIMARY |
       PRIVILEGES | QUERY | RANGE | RECENT | REFRESH | REMOVE | RETURN | ROLES | ROLLBACK | ROWS |
       SAMPLE | SCHEMA | SET | SHOW | START | TEMPORARY | TEXT | TIME | TO | TRANSACTION | TRACE |
       TRUE | TYPE | UNBOUNDED | UPSTREAM | USE | USING | VALIDATE | VALUES | WINDOW | WITH |
       WITHIN | WITHOUT | WORK | VIA | FIX | ESCAPED | WIDTH | ZONE | SIGNATURE | SIGNATURES |
       TEST | TESTS | IMPLEMENTED | RETURNS | DATE | TIMESTAMP | TIMESTAMPTZ | INTERVAL |
       TINYINT | SMALLINT | INT | BIGINT | HUGEINT | DECIMAL | FLOAT | DOUBLE | VARCHAR |
       BOOLEAN | BITSTRING | BINARY | GEOG_POINT | GEOG_LINESTRING | GEOG_POLYGON |
       GEOG_MULTIPOINT | GEOG_MULTILINESTRING | GEOG_MULTIPOLYGON | GEOG_MULTIANY | GEOM_POINT |
       GEOM_LINESTRING | GEOM_POLYGON | GEOM_MULTIPOINT | GEOM_MULTILINESTRING |
       GEOM_MULTIPOLYGON | GEOM_MULTIANY | INT8 | INT16 | INT32 | INT64 | INT128 | INTEGER |
       FLOAT32 | FLOAT64 | STRING_TYPE | BOOL | EMPTY | UNSPECIFIED)
    ;

reservedFunctionKeywords
    : (SELECT | FROM | GROUP | HAVING | ORDER | LIMIT | OFFSET | JOIN | UNION | INTERSECT |
       EXCEPT | INSERT | UPDATE | DELETE | CREATE | ALTER | INTO | ASC | DESC | WHEN | THEN |
       ELSE | END | AS | IN | GRANT | REVOKE | AT | CASE | EXISTS | FILTER | MAP)
    ;

safeIdentifierKeywords
    : (INPUT | INPUT_TRANSFORM_L | VARIANT | MACRO | UDF | PREPARED_STATEMENT | ADD | CONCAT |
       CONCAT_WS | PRINTF | POSITION | REPLACE | SUBSTRING | ARRAY_CONCAT | ARRAY_MERGE |
       ARRAY_BOOL_AND | ARRAY_BOOL_OR | ARRAY_FLATTEN | ZIP | FLATTEN | INDEX_UNIQUE |
       INDEX_MULTI | ANY_VALUE | ARBITRARY | ARRAY_AGG | AVG | BIT_AND | BIT_OR | BIT_XOR |
       BOOL_AND | BOOL_OR | COUNT | COUNT_IF | MAX | MIN | MAX_BY | MIN_BY | ARGMAX_KW |
       ARGMIN_KW | MEDIAN | PRODUCT | QUANTILE_CONT | QUANTILE_DISC | STRING_AGG | SUM |
       APPROX_DISTINCT | APPROX_PERCENTILE | STDDEV_POP | STDDEV_SAMP | VAR_POP | VAR_SAMP |
       CORR | COVAR_POP | COVAR_SAMP | REGR_SLOPE | REGR_INTERCEPT | REGR_R2 | LEAD | LAG | RANK |
       RANK_DENSE | DENSE_RANK | ROW_NUMBER | FIRST_VALUE | LAST_VALUE | NTILE | PERCENT_RANK |
       CUME_DIST | NTH_VALUE | CAST | CAST_JSON | TRY_CAST | TRY_CAST_JSON | UNSAFE_CAST |
       EVAL_CONST | COALESCE | BIND_VALUE | BIND_VALUES | BIND_SQL | BIND_SQL_OR | BIND_COLUMNS |
       KEYSET | TRANSFORM | TRANSFORM_L | TRANSFORM_C | TRANSFORM_U | TRANSFORM_A | RECURSE |
       EXTEND | RELATED | CARRY | MERGE | RELATED_EXTEND | UNNEST | EXTERNAL_SQL |
       EXTERNAL_SQL_UNIFIED | EXTERNAL_SQL_EXTRACT | EXTERNAL_SQL_QUERY | EXTERNAL_VIEW |
       EXTERNAL_VIEW_UNIFIED | EXTERNAL_VIEW_EXTRACT | EXTERNAL_VIEW_QUERY | EXTERNAL_COLUMNS |
       INLINE_COLUMNS | SOURCE_JDBC | SOURCE_REDIS | SOURCE_HTTP | EXTERNAL_REDIS |
       EXTERNAL_HTTP | TABLE | TABLES | USER | ROLE | SELECTED | CREATED | UPDATED | DELETED |
       CSV | TSV | JSON | SQL | VIEW | CONST | PREDICT | BINDING | REPLACING | FEATURE |
       FEATURES | KEY | KEYS | FIELD | FIELDS | ADMIN | APPLY | AVAILABLE | CALL | CATALOG |
       COLUMNS | COMMENT | COMMIT | DEALLOCATE | DEDUPLICATE | DEFAULT | DEFINE | DENY | DEPTH |
       DESCRIBE | DISPLAYS | DISTRIBUTED | DOWNSTREAM | DOC | DOCS | DROP | ERROR | EXECUTE |
       POSSIBLE | EXCLUDE | EXPLAIN | VERBOSE | FORCE | FORMAT | FUNCTION | FUNCTIONS | GRANTED |
       GRANTS | GRAPHVIZ | HIDE | HTML | IGNORE | RESPECT | IMPORTING | IMPORT | INCLUDING |
       INCLUDE | INFERENCE | INPUTS | IO | JOB | JOBS | LATEST | LANGUAGE | LOGICAL | MATCH |
       MATCHES | MATCH_RECOGNIZE | METHOD | MY | OPTION | OUTPUT | OVERWRITE | PARAM | PARAMS |
       PARSING | PARTITION_DS | PERMUTE | PREPARE | PRIMARY | PRIVILEGES | QUERY | RECENT |
       REFRESH | REMOVE | RETURN | ROLES | ROLLBACK | SAMPLE | SCHEMA | SHOW | START | TEMPORARY |
       TEXT | TIME | TRANSACTION | TRACE | TYPE | UPSTREAM | USE | VALIDATE | WINDOW | WORK |
       VIA | FIX | ESCAPED | WIDTH | ZONE | SIGNATURE | SIGNATURES | TEST | TESTS | IMPLEMENTED |
       RETURNS | DATE | TIMESTAMP | TIMESTAMPTZ | INTERVAL | TINYINT | SMALLINT | INT | BIGINT |
       HUGEINT | DECIMAL | FLOAT | DOUBLE | VARCHAR | BOOLEAN | BITSTRING | BINARY | GEOG_POINT |
       GEOG_LINESTRING | GEOG_POLYGON | GEOG_MULTIPOINT | GEOG_MULTILINESTRING |
       GEOG_MULTIPOLYGON | GEOG_MULTIANY | GEOM_POINT | GEOM_LINESTRING | GEOM_POLYGON |
       GEOM_MULTIPOINT | GEOM_MULTILINESTRING | GEOM_MULTIPOLYGON | GEOM_MULTIANY | INT8 | INT16 |
       INT32 | INT64 | INT128 | INTEGER | FLOAT32 | FLOAT64 | STRING_TYPE | BOOL | EMPTY |
       UNSPECIFIED)
    ;

reservedIdentifierKeywords
    : (AND | OR | NOT | BETWEEN | LIKE | ILIKE | ALL | ANY | NONE | DISTINCT | NULL_ | TRUE |
       FALSE | IF | AS | ON | IS | IN | BY | FOR | TO | SET | AT | SELECT | FROM | GROUP |
       HAVING | ORDER | LIMIT | OFFSET | JOIN | CROSS | UNION | INTERSECT | EXCEPT | INSERT |
       UPDATE | DELETE | CREATE | ALTER | INTO | USING | WITH | WITHIN | WITHOUT | ASC | DESC |
       CASE | WHEN | THEN | ELSE | END | GRANT | REVOKE | VALUES | OVER | PARTITION | ROWS |
       RANGE | GROUPS | PRECEDING | FOLLOWING | UNBOUNDED | CURRENT | FIRST | LAST | NULLS |
       EXISTS | EXTRACT | FILTER | ESCAPE | GREATEST | LEAST)
    ;
