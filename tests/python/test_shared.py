"""The shared services, enumerations and errors as the outer layer reaches them."""

import pytest

import lumora._engine as engine
from lumora._engine.shared import backend_profile as bp
from lumora._engine.shared import context_vars as cv
from lumora._engine.shared import enums
from lumora._engine.shared import exceptions
from lumora._engine.shared import query_mode
from lumora._engine.shared import server_lifecycle
from lumora._engine.shared import utils
from lumora._engine.shared import warning_acknowledgements as wa
from lumora._engine.shared.debug import collect, params, types
from lumora._engine.shared.summaries import client_response


def test_user_exception_from_cpp_arrives_with_its_attributes():
    with pytest.raises(engine.UserException) as info:
        exceptions._raise_user_exception(
            "SOME-CODE", "It failed", [{"line": 1, "column": 2}], {"feature_name": "F"}
        )
    err = info.value
    assert isinstance(err, exceptions.UserException)
    assert (err.code, err.message, err.location) == ("SOME-CODE", "It failed", [{"line": 1, "column": 2}])
    extensions = dict(err.extensions)
    # The parsed feature graph an earlier request of this process left on the thread is
    # reported as well; it is no part of what this test checks.
    extensions.pop("feature_graph_context", None)
    assert extensions == {
        "stack": [],
        "segment_sizes": {},
        "feature_name": "F",
        "context": "This error occurred while defining feature 'F'",
    }


def test_error_classes_built_from_python():
    err = engine.UserException(exceptions.ErrorCode.INVALID_ARGUMENT_COUNT, "m", extensions={"feature_name": "X"})
    assert err.code == "INVALID-ARGUMENT-COUNT" and type(err.code) is str
    assert err.extensions["context"] == "This error occurred while defining feature 'X'"
    counted = exceptions.invalid_argument_count("ABS", 1, 2)
    assert isinstance(counted, engine.UserException)
    assert counted.message == "Function ABS() expects 1 argument but 2 were provided"
    op = engine.OperationException("OP", "bad")
    assert (op.http_code, op.extensions, str(op)) == (400, {}, "bad")
    assert engine.UnauthorizedError("no").code == "UNAUTHORIZED"
    with pytest.raises(engine.ApplicationException) as info:
        bp.resolve_backend_profile("datafusion")
    assert info.value.code == "BACKEND-NOT-SUPPORTED"


def test_enumerations_behave_as_text():
    assert enums.QueryModeEnum.SQL == enums.LanguageEnum.SQL == "SQL"
    assert {"APPEND": 1}[enums.AddOutputMode.APPEND] == 1
    assert enums.FeatureStatusEnum.from_string("<Other.DEV: 'x'>") is enums.FeatureStatusEnum.DEV
    with pytest.raises(KeyError):
        enums.FeatureStatusEnum.from_string("FeatureStatusEnum.dev")
    with pytest.raises(engine.ApplicationException):
        enums.FeatureStatusEnum.from_string("dev")
    assert enums.FeatureStatusEnum.has_value("DEV") and not enums.FeatureStatusEnum.has_value("dev")
    assert enums.DataTypeEnum.type_to_typelist(enums.DataTypeEnum.BIGINT) is enums.DataTypeEnum.ARRAYBIGINT
    assert list(enums.DataTypeEnum.all_types_to_typelists())[-1] is enums.DataTypeEnum.GEOG_MULTIANY
    with pytest.raises(KeyError):
        enums.DataTypeEnum.subset("Numeric")
    assert enums.FunctionCategoryEnum.ARRAY__SET_OPERATIONS.subcategory_name == "SET_OPERATIONS"
    assert enums.LanguageEnum.DATAFUSION.get_sqlglot_name() == "DataFusion"
    assert types.DebugLevel("info") is types.DebugLevel.INFO and types.DebugLevel.TRACE.includes("info")
    with pytest.raises(ValueError):
        types.DebugLevel("INFO")
    from lumora._engine.shared import debug_logger

    assert debug_logger.DebugStage is types.DebugStage
    assert types.DebugStage.REQUEST_OVERFLOW == "raw"


def test_outer_layer_services():
    assert query_mode.infer_query_mode("-- sql\nSELECT 1") is enums.QueryModeEnum.SQL
    assert query_mode.check_keyword_in_comments("/* non-strict */ SELECT 1", "NON-STRICT")
    rewriter = query_mode.HybridSQLRewriter()
    assert rewriter.rewrite("SELECT * FROM OMREL(a OMREL(b))", lambda body, n: f"{n}:{body}") == "SELECT * FROM (2:a (1:b))"
    assert rewriter.is_hybrid("OMREL(x)") and not rewriter.is_hybrid("'OMREL(x)'")

    profile = bp.resolve_backend_profile(" jj_duckdb ")
    assert profile.compilation_language() is enums.LanguageEnum.DUCKDB
    assert profile.compilation_emitter() is bp.SqlEmitter.JINJA
    assert profile.harness_label == "jj_duckdb"
    assert bp.resolve_backend_profile(None) == bp.BACKEND_PROFILES[bp.BackendEnum.DUCKDB]
    assert bp.backends_for_dialects([enums.LanguageEnum.DUCKDB, enums.LanguageEnum.DATAFUSION]) == [
        bp.BackendEnum.DUCKDB,
        bp.BackendEnum.JJ_DUCKDB,
        bp.BackendEnum.SERVING,
    ]
    assert bp.language_to_backend(enums.LanguageEnum.POSTGRES) is None

    info = server_lifecycle.get_server_reload_info()
    assert list(info) == [
        "version", "pid", "process_started_at_unix", "process_started_at",
        "application_ready_at_unix", "application_ready_at", "uptime_seconds",
    ]
    assert info["version"] == engine.__version__
    server_lifecycle.mark_application_ready()
    assert server_lifecycle.registry_version_row_sql("1.0'b") == (
        "CAST(ROW('1.0''b', NULL) AS ROW(version VARCHAR, reloaded_at VARCHAR))"
    )
    assert params.parse_debug(" TRACE ") == (True, "trace") and params.parse_debug(None) == (False, "debug")
    with pytest.raises(ValueError, match="Unknown debug level 'verbose'"):
        params.parse_debug("verbose")
    assert utils.is_valid_name("a.b/c:d#e") and not utils.is_valid_name("a-b")
    assert utils.deduplicate_preserve_order([1, 1.0, True, "a"]) == [1, "a"]


def test_request_state_warnings_and_response():
    cv.reset_context_vars()
    cv.set_output_data_stack("req")
    cv.add_output_warning({"code": "abc", "message": "abc"})
    cv.add_output_warning({"code": "W", "message": "kept"})
    wa.finalize_output_warnings("SELECT 1 -- ACK-6VEX")
    response = client_response.build_client_response(collect.get_output_data(), debug_mode=False)
    assert response["warnings"] == [
        {"code": "W", "message": f"kept (acknowledge with {wa.warning_ack_id('W', 'kept')})",
         "ack": wa.warning_ack_id("W", "kept")}
    ]
    assert response["query_sql"] == "SELECT 'EMPTY QUERY WITH WARNINGS' as results"
    assert cv.get_computations_tokens() == 1
    with cv.skip_function_availability():
        assert cv.get_skip_function_availability()
    assert not cv.get_skip_function_availability()
    with pytest.raises(TypeError):
        client_response.build_client_response({}, False)
    cv.reset_context_vars()
    assert collect.get_output_data() == {} and cv.get_output_data_stack() == []


def self_containing_list():
    items = [1]
    items.append(items)
    return items


def self_containing_dict():
    record = {"a": 1}
    record["self"] = record
    return record


def test_values_that_contain_themselves_are_cut_in_logs_and_refused_by_pprint():
    assert utils.serialize_object_for_logging(self_containing_list()) == [
        "<class 'int'>1",
        "<circular_ref>",
    ]
    record = self_containing_dict()
    cut = {"a": "<class 'int'>1", "self": "<circular_ref>"}
    assert utils.serialize_object_for_logging(record) == cut
    # Met twice on different branches, a value is written twice.
    assert utils.serialize_object_for_logging([record, record]) == [cut, cut]
    for value in (self_containing_list(), self_containing_dict()):
        with pytest.raises(ValueError, match="Circular reference detected"):
            utils.pprint(value, as_string=True)


def test_a_frozen_set_stays_a_frozen_set():
    assert utils.pprint(frozenset({1, 2}), as_string=True) == '"frozenset"'
    assert utils.pprint({1, 2}, as_string=True) == "[\n    1,\n    2\n]"
    assert utils.serialize_object_for_logging(frozenset({1})) == "<class 'frozenset'>frozenset({1})"


def test_values_nested_too_deeply_are_refused():
    nested = []
    for _ in range(5000):
        nested = [nested]
    with pytest.raises(RecursionError):
        utils.pprint(nested, as_string=True)
