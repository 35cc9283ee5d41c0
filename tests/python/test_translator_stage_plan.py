"""The flat CTE plan's naming and text helpers as the outer layer reaches them."""

from lumora._engine.components.translator import stage_plan
from lumora._engine.shared.enums import CteTypeEnum


def test_names_tokens_and_bodies_as_plain_values():
    assert stage_plan.compute_semantic_cte_name(CteTypeEnum.AGGREGATE, "CUSTOMER_SPEND") == "aggregate_customer_spend"
    assert stage_plan.compute_semantic_cte_name(CteTypeEnum.STANDARD, layer=3) == "step_3"
    assert stage_plan._sanitize_cte_name("2X") == "cte_2x"
    assert stage_plan._placeholder_to_legacy_cte_name("__CTEPH_T7NVXEEK_1_aggregation__") == "CTE_T7NVXEEK_1"
    assert stage_plan._placeholder_to_legacy_cte_name("CTE_T7NVXEEK_1") is None
    assert stage_plan._find_matching_sql_paren("(E'\\')')", 0) == 7
    assert stage_plan.extract_cte_body("WITH a AS (SELECT 1), b AS (SELECT 2)", target_name="b") == "SELECT 2"
