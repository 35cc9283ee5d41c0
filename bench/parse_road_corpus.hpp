#pragma once
// The texts of the parse-road benchmarks, shared by the timing benchmarks and the
// instruction counter. `variant` changes the names and numbers (not the shape), so that a
// benchmark can parse a new text on each iteration.

#include <string>

namespace lumora::bench {

// One statement of a dozen expressions with function calls, CASE, casts and comparisons
// (about 600 bytes).
inline std::string road_statement(int i) {
  const std::string n = std::to_string(i);
  return "SELECT ROUND(PRICE_" + n + " * 1.25, 2) AS GROSS_" + n +
         ",\n  CASE WHEN QTY > 10 THEN 'BULK' WHEN QTY > 1 THEN 'SOME' ELSE 'ONE' END AS SIZE_" +
         n + ",\n  CAST(CREATED_AT AS DATE) AS DAY_" + n + ",\n  COALESCE(DISCOUNT, 0) + TAX_" + n +
         " AS EXTRA_" + n + ",\n  UPPER(TRIM(NAME)) || '-' || CAST(ID AS VARCHAR) AS LABEL_" + n +
         ",\n  PRICE_" + n + " >= 100 AND QTY <> 0 AS BIG_" + n + ",\n  ABS(SCORE - " + n +
         ".5) / 3 AS DISTANCE_" + n + ",\n  LEAST(A, B, C) * GREATEST(D, E) AS SPREAD_" + n +
         ",\n  CASE STATUS WHEN 'OPEN' THEN 1 ELSE 0 END AS IS_OPEN_" + n +
         ",\n  REGION IN ('EU', 'US', 'APAC') AS KNOWN_REGION_" + n +
         ",\n  CAST(AMOUNT AS DECIMAL(10, 2)) - 7 AS NET_" + n +
         ",\n  LENGTH(NOTE) BETWEEN 1 AND 200 AS HAS_NOTE_" + n;
}

// `statements` statements; with `comments`, each gets a leading line comment and a trailing
// one on its first item.
inline std::string road_script(int statements, bool comments = false, int variant = 0) {
  std::string text;
  for (int i = 0; i < statements; ++i) {
    if (i > 0) text += ";\n";
    std::string one = road_statement(i + variant * statements);
    if (comments) {
      one = "-- statement " + std::to_string(i) + "\n" + one;
      one.insert(one.find(",\n") + 1, " -- gross price");
    }
    text += one;
  }
  return text;
}

// A SELECT of about 100 bytes.
inline std::string small_select(int variant = 0) {
  const std::string n = std::to_string(variant);
  return "SELECT ORDER_ID_" + n + " AS ID, AMOUNT * 2 AS DOUBLED, UPPER(NAME) AS LABEL FROM T" + n +
         " WHERE AMOUNT > 10";
}

// A selection of `items` items, each a small expression.
inline std::string wide_select(int items, int variant = 0) {
  std::string text = "SELECT ";
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i + variant * items);
    if (i > 0) text += ",\n  ";
    text += "PRICE_" + n + " * 2 + 1 AS ITEM_" + n;
  }
  return text;
}

}  // namespace lumora::bench
