"""The data-model helpers as Python sees them: availability, display order, type names."""

import pytest

from lumora._engine.datamodel.functions import availability, ordering, registry
from lumora._engine.datamodel.types import definitions, Type
from lumora._engine.shared.enums import FunctionCategoryEnum, FunctionSubcategoryEnum, LanguageEnum


def test_availability_messages_and_lists():
    assert availability.normalize_availability_list([LanguageEnum.DUCKDB, "duckdb", " Trino "]) == [
        LanguageEnum.DUCKDB,
        LanguageEnum.TRINO,
    ]
    assert (
        availability.not_available_message(["G", "F", "G"], language=LanguageEnum.TRINO, allowlist=["DUCKDB"])
        == "F(), G() require one of these backends: DUCKDB, JJ_DUCKDB; got TRINO."
    )
    assert availability.not_available_message("F", allowlist=["TRINO"]) == "F() requires the TRINO backend."
    assert availability.availability_index_suffix(["BIGQUERY"], None) == "[none]"
    assert availability.availability_display_text(None, None) is None
    with pytest.raises(ValueError, match=r"Unknown dialect token 'foo'"):
        availability.normalize_dialect_token("foo")
    assert availability.is_available_for_language(["bogus"], None, LanguageEnum.SQL) is True


def test_display_order():
    assert len(ordering.get_display_order()) == 72
    assert ordering.get_member_display_order(FunctionCategoryEnum.JSON) == 43
    assert ordering.get_subcategory_display_order(FunctionCategoryEnum.MATH__ROUNDING, FunctionSubcategoryEnum.DEFAULT) == 11
    assert ordering.subcategory_display_title(FunctionCategoryEnum.STRING__SEARCH_STRING) == "Search String"


def test_type_names_and_catalogue_list():
    assert definitions.type_mappings["DUCKDB"]["INT"] == "INTEGER"
    assert len(definitions.type_templates) == 17
    assert Type.serialize_type_text("ARRAY<ROW<Id BIGINT>>", LanguageEnum.DUCKDB) == 'ROW("id" BIGINT)[]'
    assert len(registry.function_modules()) == 30
