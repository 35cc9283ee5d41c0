import pytest

import lumora._engine.components.translator.rewrites.rewrite_bind_keyset as ks
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import UserException


def test_keyset_sql_helpers():
    assert ks._normalize_source(' "Sales".`Orders` ') == "sales.orders"
    sql = "SELECT id FROM crm.people WHERE region = :Region AND tier = :tier"
    assert ks._sql_lineage(sql, LanguageEnum.DUCKDB) == ["crm.people"]
    assert ks._placeholder_names(sql, LanguageEnum.DUCKDB) == ["region", "tier"]
    assert (ks._substitute(sql, {"region": "O'Neil", "tier": 2}, LanguageEnum.DUCKDB, "KS")
            == "SELECT id FROM crm.people WHERE region = 'O''Neil' AND tier = 2")


def test_substitute_refuses_other_names():
    with pytest.raises(UserException) as raised:
        ks._substitute("SELECT :a", {"b": 1}, LanguageEnum.DUCKDB, "KS")
    assert raised.value.code == "BIND-KEYSET-PARAM-MISMATCH"
