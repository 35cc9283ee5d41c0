/* START_OF_QUERY reference: q */

WITH
keys_rows AS (
(SELECT * FROM (VALUES (1, 'a', 10, 0), (2, 'a', 20, 0), (3, 'b', 30, 0), (4, 'b', 40, 0)) AS t("ID", "GRP", "AMOUNT", "ROWS"))
),
step_amount AS (
SELECT

	"AMOUNT" AS "AMOUNT", 


	"GRP" AS "GRP"

FROM keys_rows

),
aggregate_total AS (
SELECT
    
    "GRP", 
    
        SUM("AMOUNT")
     AS "TOTAL"
FROM step_amount

GROUP BY
    
    "GRP"

),
aggregate_total_2 AS (
SELECT
    
    "GRP", "TOTAL"
FROM aggregate_total
)


/*
reference = q [final layer=3]
CteTypeEnum.FINAL
*/

SELECT
    "GRP" AS "GRP", "TOTAL" AS "TOTAL"
FROM aggregate_total_2

ORDER BY
    
    "GRP"
    
    
    
    

LIMIT 5
OFFSET 1


/* END_OF_QUERY reference: q */
