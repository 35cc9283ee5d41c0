"""The layering routines and evaluation-kind labels as the outer layer reaches them."""

import pytest

from lumora._engine.components.translator import evaluation_kind
from lumora._engine.components.translator.dag import cycles, layers
from lumora._engine.shared.enums import EvaluationKindEnum


def test_layers_and_bounds_round_trip_as_plain_values():
    deps = {"a": [], "b": ["a"], "c": ["b"]}
    assert layers.get_topological_layers(deps) == {"a": 0, "b": 1, "c": 2}
    low, natural, final, artificial = layers.compute_layer_bounds(deps, ["c", "a"])
    assert final == {"a": 2, "b": 1, "c": 2}
    plan = layers.create_layer_plan(low, natural, final)
    assert plan[2] == {"computed": ["c"], "reported": ["a"]}
    assert layers.validate_layer_plan(plan, deps, ["c", "a"], artificial) == (True, [])


def test_cycle_report_is_a_user_error_with_its_code():
    with pytest.raises(Exception) as caught:
        layers.get_topological_layers({"x": ["y"], "y": ["x"], "a": ["b"], "b": ["c"], "c": ["a"]})
    assert type(caught.value).__name__ == "UserException"
    assert caught.value.code == "CYCLE-DETECTED"
    assert caught.value.message.endswith("['x, y', 'a, b, c']")
    assert cycles.find_clean_cycles({"a": ["b", "c"], "b": ["a"], "c": ["a"]}) == []


def test_evaluation_kind_labels():
    assert evaluation_kind.evaluation_kind_doc_label(EvaluationKindEnum.COMPILE_TIME) == "compile-time"
    assert evaluation_kind.evaluation_kind_doc_label(EvaluationKindEnum.DYNAMIC_FULL) is None
