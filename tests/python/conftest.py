"""Fixtures shared by the Python tests."""

import pytest

from lumora._engine.shared import context_vars, user_context_vars


@pytest.fixture
def local_caller():
    """A fresh request state for a local caller, reset again after the test."""
    context_vars.reset_context_vars()
    user_context_vars.set_user_context({"id": "tester", "project_id": "local"})
    yield
    context_vars.reset_context_vars()
