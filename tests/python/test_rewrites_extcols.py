import importlib


def test_positional_row_detection_ignores_letter_case():
    mod = importlib.import_module(
        "lumora._engine.components.translator.rewrites.rewrite_function_external")
    assert mod._datafusion_external_sql_has_positional_row("select row(1, 2)")
    assert not mod._datafusion_external_sql_has_positional_row("SELECT ROW (1, 2)")
