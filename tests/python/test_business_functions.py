"""The draw generators of the business chapters as Python sees them."""

import pytest

from lumora._engine.components.translator.functions.business import simulations
from lumora._engine.shared.enums import LanguageEnum


def test_generators_take_the_language_member_and_sql_text_or_numbers():
    assert simulations.hash01(LanguageEnum.DATAFUSION, "'k'") == "hash01('k')"
    text = simulations.generate_sql_uniform(language=LanguageEnum.DATAFUSION, hashing_key="'k'", lower=0, upper=0.5)
    assert text == "(0 + (0.5 - 0) * hash01('k'))"
    assert len(simulations.generate_sql_poisson(LanguageEnum.DUCKDB, "'k'", "5E0").splitlines()) == 43
    assert simulations.MAX_POISSON_K == 40


def test_a_language_without_a_hash_form_is_refused():
    with pytest.raises(Exception) as raised:
        simulations.hash01(LanguageEnum.SNOWFLAKE, "'k'")
    assert raised.value.code == "HASH01-LANGUAGE-NON-SUPPORTED"
