#pragma once
// The DuckDB C API as a table of functions, loaded from the DuckDB library on first use.
// Parsing and compiling never need DuckDB, so the library (tens of megabytes, tens of
// milliseconds to map and relocate) is not linked: importing the engine or starting the
// program does not pay for it. The library is found as the dynamic loader finds any other
// (the engine's run path first).

#include <duckdb.h>

namespace lumora::db {

#define LUMORA_DUCKDB_FUNCTIONS(X)  \
  X(duckdb_array_type_array_size)   \
  X(duckdb_array_type_child_type)   \
  X(duckdb_array_vector_get_child)  \
  X(duckdb_bind_blob)               \
  X(duckdb_bind_boolean)            \
  X(duckdb_bind_double)             \
  X(duckdb_bind_int64)              \
  X(duckdb_bind_null)               \
  X(duckdb_bind_varchar_length)     \
  X(duckdb_close)                   \
  X(duckdb_column_count)            \
  X(duckdb_column_logical_type)     \
  X(duckdb_column_name)             \
  X(duckdb_connect)                 \
  X(duckdb_create_config)           \
  X(duckdb_data_chunk_get_size)     \
  X(duckdb_data_chunk_get_vector)   \
  X(duckdb_decimal_internal_type)   \
  X(duckdb_decimal_scale)           \
  X(duckdb_decimal_width)           \
  X(duckdb_destroy_config)          \
  X(duckdb_destroy_data_chunk)      \
  X(duckdb_destroy_logical_type)    \
  X(duckdb_destroy_prepare)         \
  X(duckdb_destroy_result)          \
  X(duckdb_disconnect)              \
  X(duckdb_enum_dictionary_size)    \
  X(duckdb_enum_dictionary_value)   \
  X(duckdb_enum_internal_type)      \
  X(duckdb_execute_prepared)        \
  X(duckdb_fetch_chunk)             \
  X(duckdb_free)                    \
  X(duckdb_from_time)               \
  X(duckdb_get_type_id)             \
  X(duckdb_interrupt)               \
  X(duckdb_list_type_child_type)    \
  X(duckdb_list_vector_get_child)   \
  X(duckdb_map_type_key_type)       \
  X(duckdb_map_type_value_type)     \
  X(duckdb_nparams)                 \
  X(duckdb_open_ext)                \
  X(duckdb_prepare)                 \
  X(duckdb_prepare_error)           \
  X(duckdb_query)                   \
  X(duckdb_result_error)            \
  X(duckdb_set_config)              \
  X(duckdb_struct_type_child_count) \
  X(duckdb_struct_type_child_name)  \
  X(duckdb_struct_type_child_type)  \
  X(duckdb_struct_vector_get_child) \
  X(duckdb_union_type_member_count) \
  X(duckdb_union_type_member_name)  \
  X(duckdb_union_type_member_type)  \
  X(duckdb_validity_row_is_valid)   \
  X(duckdb_vector_get_data)         \
  X(duckdb_vector_get_validity)

struct DuckDbApi {
#define LUMORA_DUCKDB_MEMBER(name) decltype(&::name) name = nullptr;
  LUMORA_DUCKDB_FUNCTIONS(LUMORA_DUCKDB_MEMBER)
#undef LUMORA_DUCKDB_MEMBER
};

// The table, loaded once per process; a library that cannot be loaded, or that lacks a
// function, raises DuckDBException on every call.
const DuckDbApi& duckdb_api();

}  // namespace lumora::db
