#pragma once
// The string enumerations that most of the engine shares. Every member's value is its
// name; the generic services (lookup by name and value, `enum_has_value`,
// `enum_from_string`, the printed forms) come from enum_base.hpp.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/enum_base.hpp"

namespace lumora::shared {

// --- Feature statuses ------------------------------------------------------------------

LUMORA_STRING_ENUM(FeatureStatusEnum, TMP, DEV, BETA, ACTIVE, DEPRECATED, HARD_DEPRECATED)

// Ranks TMP < DEV < HARD_DEPRECATED < DEPRECATED < BETA < ACTIVE (not declaration order).
int feature_status_rank(FeatureStatusEnum status);
bool is_greater_than(FeatureStatusEnum status, FeatureStatusEnum other_status);
// TMP and DEV may still be changed.
bool is_mutable(FeatureStatusEnum status);
// Whether `status` may move to `new_status`. TMP and HARD_DEPRECATED have no row in the
// transition table: asking fails with EnumMemberNotFound naming the status.
bool is_transition_allowed(FeatureStatusEnum status, FeatureStatusEnum new_status);
// The descriptive fields a feature in this status must have (a new list per call).
std::vector<std::string> required_fields(FeatureStatusEnum status);

// --- Statements, plans and clauses -----------------------------------------------------

LUMORA_STRING_ENUM(OmrelActionType, CREATE_FEATURE, CREATE_FEATURES, ALTER_FEATURE, ALTER_FEATURES,
                   DROP_FEATURE, DROP_FEATURES, PREPARE_PREPARED_STATEMENT, USE_GLOBAL_PROPERTIES,
                   SELECT_FEATURES, SHOW_ENTITIES, DESCRIBE, SHOW_AVAILABLE_FEATURES,
                   SHOW_CREATE_FEATURES, RUN_ANALYTICS, SHOW_ANALYTICS, RUN_INFERENCE,
                   LOAD_SAMPLE_DATA, EXPLAIN, FORMAT, START_TRANSACTION, COMMIT_TRANSACTION)

// --- Function categories ---------------------------------------------------------------

LUMORA_STRING_ENUM(
    FunctionCategoryEnum, GROUP_BY, GROUP_BY__BOOLEAN, GROUP_BY__COLLECTION, GROUP_BY__COUNTING,
    GROUP_BY__NUMERIC, GROUP_BY__STATISTICAL, ARRAY__AGGREGATION_AND_STATISTICS,
    ARRAY__ARRAY_COMBINATION, ARRAY__ARRAY_GENERATION, ARRAY__BOOLEAN_OPERATIONS,
    ARRAY__ELEMENT_ACCESS, ARRAY__FILTERING_AND_TRANSFORMATION, ARRAY__SEARCH_AND_LOOKUP,
    ARRAY__SET_OPERATIONS, ARRAY__STRING_CONVERSION, ARRAY__VECTOR_OPERATIONS,
    ARRAY_OF_ROWS__INDEXING, BITWISE, ARRAY_OF_ROWS, BUSINESS__EXPERIMENTATION,
    BUSINESS__GROWTH_ACCOUNTING, BUSINESS__SIMULATIONS, BUSINESS__TIME_TRAVEL, COMPARISON__EQUALITY,
    COMPARISON__ORDERING, COMPARISON__PATTERN_MATCHING, COMPARISON__SET_OPERATIONS, CONDITIONAL,
    CORE__BIND, CORE__FUNCTIONS, CORE__SEMANTICS, CORE__STRUCTURAL, CORE__TYPES,
    DATE_AND_TIME__DATE_TIMESTAMP_ARITHMETIC, DATE_AND_TIME__CALENDAR_QUERIES,
    DATE_AND_TIME__SEQUENCE_GENERATION, DATE_AND_TIME__EXTRACTION,
    DATE_AND_TIME__TRUNCATION_AND_FORMATTING, DATE_AND_TIME__PARSING_AND_CONSTRUCTION,
    DATE_AND_TIME__UNIX_TIME_CONVERSION, DATE_AND_TIME__TIMEZONE_CONVERSION,
    DATE_AND_TIME__INTERVAL_OPERATIONS, GEOSPATIAL__ACCESSOR, GEOSPATIAL__CONSTRUCTOR,
    GEOSPATIAL__MEASUREMENT, GEOSPATIAL__PREDICATE, GEOSPATIAL__SERIALIZATION,
    GEOSPATIAL__TRANSFORMATION, GEOSPATIAL__AGGREGATION, GEOSPATIAL__CONVERSION,
    GEOSPATIAL__VALIDATION, INTERNAL, JSON, LOGICAL, MATH__ANGLE_CONVERSION, MATH__ARITHMETIC,
    MATH__BASE_CONVERSION, MATH__BUCKETING, MATH__CONSTANT, MATH__EXPONENTIAL, MATH__HYPERBOLIC,
    MATH__ROUNDING, MATH__SIGN_AND_ABSOLUTE, MATH__TRIGONOMETRIC, MATH__VALIDATION_MATH,
    METADATA__EXPLORATION, METADATA, METAPROGRAMMING__NON_DETERMINISTIC, METAPROGRAMMING,
    PERMISSION, ROW, SOURCE__CONNECTION, SOURCE__MAPPING, STRING__CASE_CONVERSION,
    STRING__CHARACTER, STRING__CONCATENATION, STRING__DISTANCE, STRING__EXTRACTION_STRING,
    STRING__PADDING_AND_TRIMMING, STRING__PHONETIC, STRING__SEARCH_STRING,
    STRING__TRANSFORMATION_STRING, STRING__HASH, STRING__REGEX, STRING__VALIDATION_STRING,
    WINDOW_FUNCTION, WINDOW_FUNCTION__COLLECTION, WINDOW_FUNCTION__COUNTING,
    WINDOW_FUNCTION__OFFSET, WINDOW_FUNCTION__NUMBERING, WINDOW_FUNCTION__BOOLEAN,
    WINDOW_FUNCTION__NUMERIC, WINDOW_FUNCTION__STATISTICAL, UDF)

// The area of a category: its name up to the first "__" (the whole name when bare).
std::string_view category_name(FunctionCategoryEnum category);
// The sub-area: the part after the first "__", or nothing for a bare area.
std::optional<std::string_view> subcategory_name(FunctionCategoryEnum category);

LUMORA_STRING_ENUM(FunctionSubcategoryEnum, DEFAULT)

// --- Modes, forms and tokens -----------------------------------------------------------

LUMORA_STRING_ENUM(InferenceModeEnum, STATIC, DYNAMIC, PARTIAL, UNSPECIFIED)

LUMORA_STRING_ENUM(CteTypeEnum, KEYS_AND_INPUTS, SOURCE, EXTEND_ROW, EXTEND_ARRAY_OF_ROWS,
                   AGGREGATE, AGGREGATE_ARRAY, UNNEST, TRANSFORM_L, TRANSFORM_U, RECURSE, STANDARD,
                   STANDARD_ARRAY, EMPTY, SOURCE_ARRAY, GENERIC, FINAL, FINAL_ARRAY,
                   ARRAY_MERGE_JOIN, RELATED_LOOKUP, RELATED_AGGREGATION)

LUMORA_STRING_ENUM(LiteralStatusEnum, LITERAL, LITERAL_COMPUTED, NOT_LITERAL)

LUMORA_STRING_ENUM(ExpressionTypeEnum, IDENTIFIER, LITERAL, EMPTY, CATALOG, ARRAY, ROW)

LUMORA_STRING_ENUM(QueryModeEnum, OMREL, SQL, JDBC)

LUMORA_STRING_ENUM(EvaluationKindEnum, COMPILE_TIME, LITERAL, DYNAMIC_ARRAY, DYNAMIC_DIRECT_INPUT,
                   DYNAMIC_FULL)

// --- Data types ------------------------------------------------------------------------

LUMORA_STRING_ENUM(DataTypeEnum, EXCEPTION, EMPTY, ENTITY, UNSPECIFIED, ARRAYUNSPECIFIED,
                   ARRAYARRAYUNSPECIFIED, UNKNOWN, SQLSOURCE, REDISSOURCE, HTTPSOURCE, MLSOURCE,
                   JDBCSOURCE, VIEWSOURCE, SQLCOLUMN, ARRAYSQLCOLUMN, SQLTABLE, ARRAYSQLTABLE,
                   STREAMCOLUMN, MLCOLUMN, TYPE, ARRAYTYPE, KEYWORD, FEATURE, ARRAYFEATURE, FIELD,
                   ARRAYFIELD, TABLE, QUERY, SCD, ARRAY, INDEX, PROJECT, USER, ARRAYUSER, NAMESPACE,
                   ARRAYNAMESPACE, PRIVILEGE, ARRAYPRIVILEGE, PERMISSION, ARRAYPERMISSION, TINYINT,
                   ARRAYTINYINT, SMALLINT, ARRAYSMALLINT, INT, ARRAYINT, BIGINT, ARRAYBIGINT, FLOAT,
                   ARRAYFLOAT, DOUBLE, ARRAYDOUBLE, DECIMAL, ARRAYDECIMAL, VARCHAR, ARRAYVARCHAR,
                   BOOLEAN, ARRAYBOOLEAN, TIMESTAMP, ARRAYTIMESTAMP, DATE, ARRAYDATE, INTERVAL,
                   ARRAYINTERVAL, JSON, ARRAYJSON, ROW, ARRAYROW, BITSTRING, ARRAYBITSTRING, BINARY,
                   ARRAYBINARY, GEOG_POINT, GEOG_LINESTRING, GEOG_POLYGON, GEOG_MULTIPOINT,
                   GEOG_MULTILINESTRING, GEOG_MULTIPOLYGON, GEOG_MULTIANY, GEOM_POINT,
                   GEOM_LINESTRING, GEOM_POLYGON, GEOM_MULTIPOINT, GEOM_MULTILINESTRING,
                   GEOM_MULTIPOLYGON, GEOM_MULTIANY, ARRAYGEOG_ANY, ARRAYGEOM_ANY, GENERIC,
                   ARRAYGENERIC, ARRAYARRAYGENERIC, VARIANT, PREPARED_STATEMENT, MACRO, UDF, GUESS)

// The spelling shown to users: each leading "ARRAY" becomes one level of angle brackets
// (ARRAYARRAYGENERIC is ARRAY<ARRAY<GENERIC>>, ARRAY alone is ARRAY<>).
std::string display_name(DataTypeEnum type);

// The named type group (a new list per call). An unknown name fails with
// EnumMemberNotFound-like lookup error `TypeGroupNotFound`, which carries the name.
std::vector<DataTypeEnum> subset(std::string_view name);

class TypeGroupNotFound : public std::out_of_range {
 public:
  explicit TypeGroupNotFound(std::string name) : std::out_of_range(name), name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// The 25 pairs of element type and array form, in table order (a new list per call).
std::vector<std::pair<DataTypeEnum, DataTypeEnum>> all_types_to_typelists();
// Element type to array form; fails with "TYPE-ALREADY-LIST-TYPE" for a member of the
// group "list" and with "TYPE-NOT-IN-SUBSET-LIST" otherwise.
DataTypeEnum type_to_typelist(DataTypeEnum type);
// Array form to element type; fails with "LIST-TYPE-NOT-IN-ALL-TYPES-TO-TYPELISTS".
DataTypeEnum typelist_to_type(DataTypeEnum type);

// --- Languages -------------------------------------------------------------------------

LUMORA_STRING_ENUM(LanguageEnum, OMREL, SQL, DUCKDB, TRINO, BIGQUERY, SNOWFLAKE, DATAFUSION,
                   DATAFUSION_ARROW, POSTGRES, SQLITE, QUERYPLAN)

// The SQL-tree dialect name of a language; fails with "LANGUAGE-NOT-AVAILABLE" for the
// languages that are no SQL dialect.
std::string_view get_sqlglot_name(LanguageEnum language);

// --- Output storage, call forms, quoting, tokens ---------------------------------------

LUMORA_STRING_ENUM(AddOutputMode, OVERWRITE, APPEND, CREATE)

LUMORA_STRING_ENUM(StylisticFormEnum, OPERATOR, FUNCTION, CHAINED_OPERATOR, CHAINED_FUNCTION,
                   KEYWORD, SPECIAL, LITERAL, IDENTIFIER)

LUMORA_STRING_ENUM(ChainingOperatorEnum, DOT, ARROW, PIPE)

LUMORA_STRING_ENUM(QueryClauseEnum, CONST, WITH, SELECT, FROM, FOR, WHERE, ORDER_BY, LIMIT, OFFSET)

LUMORA_STRING_ENUM(QuoteStyleEnum, DOUBLE_QUOTE, BACKTICK)

LUMORA_STRING_ENUM(TokenTypeEnum, USER_TOKEN, USER_PROJECT_TOKEN, SERVICE_ACCOUNT_TOKEN)

}  // namespace lumora::shared
