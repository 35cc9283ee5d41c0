#pragma once

// Golden renderings: one tree per case, its text in each dialect, and the value DuckDB
// gives for the DuckDB text (as VARCHAR). "!" marks a rendering the dialect refuses.

#include <functional>
#include <string>
#include <vector>

#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace sqltree_test {

struct Golden {
  const char* name;
  std::function<sqltree::NodePtr()> build;
  const char* duckdb;
  const char* trino;
  const char* bigquery;
  const char* postgres;
  const char* value;  // DuckDB's result as text; nullptr: not executed
};

const std::vector<Golden>& golden_cases();

}  // namespace sqltree_test
