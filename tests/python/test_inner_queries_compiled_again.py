"""A RELATED lookup or an EXTEND ... VIA compiled again in one process: each request answers
with its own rows.

Both roads keep the inner query of a lookup or an EXTEND ... VIA for a request compiled again;
these requests follow one another in one process and differ in one thing the inner query is
compiled from each, so that a kept query taken for the wrong request shows as wrong rows.
"""

from decimal import Decimal

import pytest

import lumora._engine.components.orchestrator as orch
from lumora._engine.components.actions import utils as action_utils
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum


pytestmark = pytest.mark.usefixtures("local_caller")


def lookup_request(customers="1,north\n2,south", region_type="VARCHAR", extra="", where=""):
    return (
        "WITH CUSTOMER_ID := INPUT(BIGINT), CUSTOMERS := INLINE_COLUMNS(id BIGINT BIND TO "
        f"CUSTOMER_ID, region {region_type} FROM CSV(id,region\n{customers})), "
        "CUSTOMER_REGION := CUSTOMERS[region], ORDER_ID := INPUT(BIGINT), "
        "ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, customer BIGINT, amount DOUBLE "
        "FROM CSV(id,customer,amount\n10,1,5\n11,2,7\n12,1,9)), ORDER_CUSTOMER := ORDERS[customer], "
        "AMOUNT := ORDERS[amount], REGION := RELATED(CUSTOMER_REGION VIA ORDER_CUSTOMER) "
        f"SELECT ORDER_ID, REGION{extra} FOR ORDER_ID := BIND_VALUES(ARRAY(10, 11, 12)) "
        f"{where}ORDER BY ORDER_ID"
    )


# Each request after the first differs from the one before it in what the lookup's inner query
# is compiled from: the looked-up rows, a column's type, the outer columns carried through the
# lookup, the outer rows, the query's reference. Some changes keep the request's length, so
# that the places of the features in its text, which the inner query's key holds too, stay
# the same and only the changed value itself tells the requests apart.
REQUESTS = [
    (lookup_request(), "default", [(10, "north"), (11, "south"), (12, "north")]),
    (lookup_request(), "default", [(10, "north"), (11, "south"), (12, "north")]),
    (lookup_request("1,south\n2,north"), "default", [(10, "south"), (11, "north"), (12, "south")]),
    (lookup_request("1,east\n2,west"), "default", [(10, "east"), (11, "west"), (12, "east")]),
    (lookup_request("1,7\n2,8", "BIGINT"), "default", [(10, 7), (11, 8), (12, 7)]),
    (lookup_request("1,7\n2,8", "VARCHAR"), "default", [(10, "7"), (11, "8"), (12, "7")]),
    (lookup_request("1,7\n2,8", "INTEGER"), "default", [(10, 7), (11, 8), (12, 7)]),
    # A type's options alone: the scale of a DECIMAL.
    (
        lookup_request("1,7.24\n2,8.56", "DECIMAL(10,2)"),
        "default",
        [(10, Decimal("7.24")), (11, Decimal("8.56")), (12, Decimal("7.24"))],
    ),
    (
        lookup_request("1,7.24\n2,8.56", "DECIMAL(10,1)"),
        "default",
        [(10, Decimal("7.2")), (11, Decimal("8.6")), (12, Decimal("7.2"))],
    ),
    (
        lookup_request(extra=", AMOUNT"),
        "default",
        [(10, "north", 5.0), (11, "south", 7.0), (12, "north", 9.0)],
    ),
    (lookup_request(where="WHERE AMOUNT > 6.0::DOUBLE "), "default", [(11, "south"), (12, "north")]),
    (lookup_request(), "other", [(10, "north"), (11, "south"), (12, "north")]),
    (lookup_request("1,east\n2,west"), "other", [(10, "east"), (11, "west"), (12, "east")]),
]


def extend_request(prices="1,10\n2,20", price_type="BIGINT", extra="", where=""):
    return (
        "WITH PID := INPUT(BIGINT), P := INLINE_COLUMNS(id BIGINT BIND TO PID, price "
        f"{price_type} FROM CSV(id,price\n{prices})), PR := P[price], LID := INPUT(BIGINT), "
        "LR := ROW(LID AS id, LID + 0 AS product), W := EXTEND(LR WITH PR AS price VIA product "
        f"BIND TO PID), AMT := W[price] SELECT LID, AMT{extra} FOR LID := "
        f"BIND_VALUES(ARRAY(1, 2, 3)) {where}ORDER BY LID"
    )


# The same changes for the inner query of an EXTEND ... VIA; a selected alias names a layer of
# the outer query and one of the inner query alike.
EXTEND_REQUESTS = [
    (extend_request(), "default", [(1, 10), (2, 20), (3, None)]),
    (extend_request(), "default", [(1, 10), (2, 20), (3, None)]),
    (extend_request("1,20\n2,10"), "default", [(1, 20), (2, 10), (3, None)]),
    (extend_request("1,10\n2,20", "VARCHAR"), "default", [(1, "10"), (2, "20"), (3, None)]),
    (extend_request(extra=", LID AS AB"), "default", [(1, 10, 1), (2, 20, 2), (3, None, 3)]),
    (extend_request(where="WHERE LID > 1 "), "default", [(2, 20), (3, None)]),
    (extend_request(), "other", [(1, 10), (2, 20), (3, None)]),
    (extend_request("1,20\n2,10"), "other", [(1, 20), (2, 10), (3, None)]),
]


@pytest.mark.parametrize("emitter", [SqlEmitter.SQLGLOT, SqlEmitter.JINJA])
@pytest.mark.parametrize("requests", [REQUESTS, EXTEND_REQUESTS], ids=["lookup", "extend_via"])
def test_requests_compiled_one_after_another_answer_their_own_rows(emitter, requests):
    texts = {}
    for query, reference, expected in requests:
        response = orch.query_lu_helper(
            query=query, language=LanguageEnum.DUCKDB, emitter=emitter, reference=reference
        )
        sql = response["data"]["default"]["query_sql"]
        rows = action_utils.query_duckdb_local(sql)
        assert [tuple(row.values()) for row in rows] == expected, query
        # The same request gives the same text, byte for byte, when it is compiled again.
        assert texts.setdefault((query, reference), sql) == sql
