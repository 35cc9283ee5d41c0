"""The RELATED rewrites' shared errors and tables from Python."""

import pytest

from lumora._engine.components.translator.rewrites import rewrite_features_related_batch as batch
from lumora._engine.components.translator.rewrites import rewrite_related as rr
from lumora._engine.shared.exceptions import UserException


def test_shared_errors_keep_code_message_and_location():
    location = [{"line": 2, "column": 5}]
    with pytest.raises(UserException) as caught:
        rr.raise_related_multiple_bind_to(location=location)
    assert caught.value.code == "RELATED-MULTIPLE-BIND-TO"
    assert caught.value.message == rr._RELATED_MULTIPLE_BIND_TO_MESSAGE
    assert caught.value.location == location
    with pytest.raises(UserException) as caught:
        rr.raise_related_feature_not_found("A", "B")
    assert caught.value.code == "RELATED-FEATURE-NOT-FOUND"
    assert caught.value.message == "RELATED(A VIA B) cannot be used because feature A is not defined."


def test_batchable_functions_in_pass_order():
    assert batch._BATCHABLE_RELATED_FUNCTIONS == ("RELATED_EXTEND", "RELATED")
