-- plain
WITH CTE_KEYS_AND_INPUTS AS (
  SELECT
    *
  FROM (
    VALUES (1, 'a', 10, 0), (2, 'a', 20, 0), (3, 'b', 30, 0), (4, 'b', 40, 0)
  ) AS t("ID", "GRP", "AMOUNT", "ROWS")
),
CTE_STANDARD AS (
  SELECT
    ("AMOUNT" > 15) AS "BIG",
    ("AMOUNT" * 2) AS "DOUBLED",
    "ID" AS "ID"
  FROM CTE_KEYS_AND_INPUTS
)
SELECT
  "ID" AS "ID",
  "DOUBLED" AS "DOUBLED"
FROM CTE_STANDARD
WHERE
  "BIG"
ORDER BY
  "ID" DESC
LIMIT 2
OFFSET 1

-- aggregate
WITH CTE_KEYS_AND_INPUTS AS (
  SELECT
    *
  FROM (
    VALUES (1, 'a', 10, 0), (2, 'a', 20, 0), (3, 'b', 30, 0), (4, 'b', 40, 0)
  ) AS t("ID", "GRP", "AMOUNT", "ROWS")
),
CTE_STANDARD AS (
  SELECT
    "AMOUNT" AS "AMOUNT",
    "GRP" AS "GRP"
  FROM CTE_KEYS_AND_INPUTS
),
CTE_2_aggregation AS (
  SELECT
    "GRP",
    SUM("AMOUNT") AS "TOTAL"
  FROM CTE_STANDARD
  GROUP BY
    "GRP"
),
CTE_2 AS (
  SELECT
    "GRP",
    "TOTAL"
  FROM CTE_2_aggregation
),
CTE_STANDARD_2 AS (
  SELECT
    ("TOTAL" * 2) AS "DOUBLE_TOTAL",
    "GRP",
    "TOTAL"
  FROM CTE_2
)
SELECT
  "GRP" AS "GRP",
  "DOUBLE_TOTAL" AS "DOUBLE_TOTAL"
FROM CTE_STANDARD_2
ORDER BY
  "GRP"

-- merge
WITH CTE_KEYS_AND_INPUTS AS (
  SELECT
    *
  FROM merge_rows
),
CTE_STANDARD AS (
  SELECT
    "ARR1" AS "ARR1",
    "ARR2" AS "ARR2",
    "K" AS "K"
  FROM CTE_KEYS_AND_INPUTS
),
CTE_2_unnested_0 AS (
  SELECT
    _prev."array_merge_key_0",
    "t"."id" AS "id",
    "t"."a" AS "a",
    t.array_merge_ord_0
  FROM (
    SELECT
      "K" AS "array_merge_key_0",
      ARBITRARY("ARR1") AS "array_merge_array_0"
    FROM CTE_STANDARD
    GROUP BY
      "K"
  ) AS _prev
  CROSS JOIN UNNEST(_prev."array_merge_array_0") WITH ORDINALITY AS "t"("id", "a", "array_merge_ord_0")
),
CTE_2_unnested_1 AS (
  SELECT
    _prev."array_merge_key_0",
    "t"."id" AS "id",
    "t"."b" AS "b",
    t.array_merge_ord_1
  FROM (
    SELECT
      "K" AS "array_merge_key_0",
      ARBITRARY("ARR2") AS "array_merge_array_1"
    FROM CTE_STANDARD
    GROUP BY
      "K"
  ) AS _prev
  CROSS JOIN UNNEST(_prev."array_merge_array_1") WITH ORDINALITY AS "t"("id", "b", "array_merge_ord_1")
),
CTE_2_joined AS (
  SELECT
    "u0"."id" AS "id",
    "u0"."a" AS "a",
    "u1"."b" AS "b",
    u0."array_merge_key_0" AS "array_merge_key_0",
    u0.array_merge_ord_0 AS array_merge_ord_0,
    u1.array_merge_ord_1 AS array_merge_ord_1
  FROM CTE_2_unnested_0 AS u0
  LEFT JOIN CTE_2_unnested_1 AS u1
    ON u0."array_merge_key_0" IS NOT DISTINCT FROM u1."array_merge_key_0"
    AND "u0"."id" = "u1"."id"
),
CTE_2_reaggregated AS (
  SELECT
    "array_merge_key_0",
    ARRAY_AGG(
      CAST(ROW("id", "a", "b") AS ROW(id BIGINT, a VARCHAR, b BIGINT)) ORDER BY "array_merge_ord_0", "array_merge_ord_1"
    ) AS "M"
  FROM CTE_2_joined
  GROUP BY
    "array_merge_key_0"
),
CTE_2 AS (
  SELECT
    s."K",
    s."ARR1",
    s."ARR2",
    CASE WHEN s."ARR1" IS NULL THEN NULL ELSE COALESCE(p."M", ARRAY[]) END AS "M"
  FROM CTE_STANDARD AS s
  LEFT JOIN CTE_2_reaggregated AS p
    ON p."array_merge_key_0" IS NOT DISTINCT FROM s."K"
)
SELECT
  "K" AS "K",
  "M" AS "M"
FROM CTE_2
ORDER BY
  "K"

-- merge_renamed
WITH CTE_KEYS_AND_INPUTS AS (
  SELECT
    *
  FROM merge_rows
),
CTE_STANDARD AS (
  SELECT
    "A" AS "A",
    "ARR1" AS "ARR1",
    "ARR2" AS "ARR2",
    "K" AS "K"
  FROM CTE_KEYS_AND_INPUTS
),
CTE_2_unnested_0 AS (
  SELECT
    _prev."array_merge_key_0",
    "t"."id" AS "id",
    "t"."a" AS "a",
    t.array_merge_ord_0
  FROM (
    SELECT
      "K" AS "array_merge_key_0",
      ARBITRARY("ARR1") AS "array_merge_array_0"
    FROM CTE_STANDARD
    GROUP BY
      "K"
  ) AS _prev
  CROSS JOIN UNNEST(_prev."array_merge_array_0") WITH ORDINALITY AS "t"("id", "a", "array_merge_ord_0")
),
CTE_2_unnested_1 AS (
  SELECT
    _prev."array_merge_key_0",
    "t"."id" AS "id",
    "t"."b" AS "b",
    t.array_merge_ord_1
  FROM (
    SELECT
      "K" AS "array_merge_key_0",
      ARBITRARY("ARR2") AS "array_merge_array_1"
    FROM CTE_STANDARD
    GROUP BY
      "K"
  ) AS _prev
  CROSS JOIN UNNEST(_prev."array_merge_array_1") WITH ORDINALITY AS "t"("id", "b", "array_merge_ord_1")
),
CTE_2_joined AS (
  SELECT
    "u0"."id" AS "id",
    "u0"."a" AS "a",
    "u1"."b" AS "b",
    u0."array_merge_key_0" AS "array_merge_key_0",
    u0.array_merge_ord_0 AS array_merge_ord_0,
    u1.array_merge_ord_1 AS array_merge_ord_1
  FROM CTE_2_unnested_0 AS u0
  LEFT JOIN CTE_2_unnested_1 AS u1
    ON u0."array_merge_key_0" IS NOT DISTINCT FROM u1."array_merge_key_0"
    AND "u0"."id" = "u1"."id"
),
CTE_2_reaggregated AS (
  SELECT
    "array_merge_key_0",
    ARRAY_AGG(
      CAST(ROW("id", "a", "b") AS ROW(id BIGINT, a VARCHAR, b BIGINT)) ORDER BY "array_merge_ord_0", "array_merge_ord_1"
    ) AS "M"
  FROM CTE_2_joined
  GROUP BY
    "array_merge_key_0"
),
CTE_2 AS (
  SELECT
    s."K",
    s."A",
    s."ARR1",
    s."ARR2",
    CASE WHEN s."ARR1" IS NULL THEN NULL ELSE COALESCE(p."M", ARRAY[]) END AS "M"
  FROM CTE_STANDARD AS s
  LEFT JOIN CTE_2_reaggregated AS p
    ON p."array_merge_key_0" IS NOT DISTINCT FROM s."K"
)
SELECT
  "K" AS "K",
  "A" AS "A",
  "M" AS "M"
FROM CTE_2
ORDER BY
  "K"

-- merge_on
WITH CTE_KEYS_AND_INPUTS AS (
  SELECT
    *
  FROM merge_rows
),
CTE_STANDARD AS (
  SELECT
    "ARR1" AS "ARR1",
    "ARR3" AS "ARR3",
    "K" AS "K"
  FROM CTE_KEYS_AND_INPUTS
),
CTE_2_left_unnested AS (
  SELECT
    s."array_merge_key_0" AS "array_merge_key_0",
    s.array_merge_left_ord AS array_merge_left_ord,
    "s"."id" AS "id",
    "s"."a" AS "a"
  FROM (
    SELECT
      _prev."array_merge_key_0",
      "t"."id" AS "id",
      "t"."a" AS "a",
      t.array_merge_left_ord
    FROM (
      SELECT
        "K" AS "array_merge_key_0",
        ARBITRARY("ARR1") AS "array_merge_array_0"
      FROM CTE_STANDARD
      GROUP BY
        "K"
    ) AS _prev
    CROSS JOIN UNNEST(_prev."array_merge_array_0") WITH ORDINALITY AS "t"("id", "a", "array_merge_left_ord")
  ) AS s
),
CTE_2_right_unnested AS (
  SELECT
    s."array_merge_key_0" AS "array_merge_key_0",
    s.array_merge_right_ord AS array_merge_right_ord,
    "s"."rid" AS "rid",
    "s"."c" AS "c"
  FROM (
    SELECT
      _prev."array_merge_key_0",
      "t"."rid" AS "rid",
      "t"."c" AS "c",
      t.array_merge_right_ord
    FROM (
      SELECT
        "K" AS "array_merge_key_0",
        ARBITRARY("ARR3") AS "array_merge_array_1"
      FROM CTE_STANDARD
      GROUP BY
        "K"
    ) AS _prev
    CROSS JOIN UNNEST(_prev."array_merge_array_1") WITH ORDINALITY AS "t"("rid", "c", "array_merge_right_ord")
  ) AS s
),
CTE_2_joined AS (
  SELECT
    l."array_merge_key_0" AS "array_merge_key_0",
    l.array_merge_left_ord AS array_merge_left_ord,
    r.array_merge_right_ord AS array_merge_right_ord,
    "id" AS "id",
    "a" AS "a",
    "rid" AS "rid",
    "c" AS "c"
  FROM CTE_2_left_unnested AS l
  LEFT JOIN CTE_2_right_unnested AS r
    ON l."array_merge_key_0" IS NOT DISTINCT FROM r."array_merge_key_0" AND ("id" = "rid")
),
CTE_2_reaggregated AS (
  SELECT
    "array_merge_key_0",
    ARRAY_AGG(
      CAST(ROW("id", "a", "rid", "c") AS ROW(id BIGINT, a VARCHAR, rid BIGINT, c BIGINT)) ORDER BY "array_merge_left_ord", "array_merge_right_ord"
    ) AS "M_ON"
  FROM CTE_2_joined
  GROUP BY
    "array_merge_key_0"
),
CTE_2 AS (
  SELECT
    s."K",
    s."ARR1",
    s."ARR3",
    CASE WHEN s."ARR1" IS NULL THEN NULL ELSE COALESCE(p."M_ON", ARRAY[]) END AS "M_ON"
  FROM CTE_STANDARD AS s
  LEFT JOIN CTE_2_reaggregated AS p
    ON p."array_merge_key_0" IS NOT DISTINCT FROM s."K"
)
SELECT
  "K" AS "K",
  "M_ON" AS "M_ON"
FROM CTE_2
ORDER BY
  "K"

