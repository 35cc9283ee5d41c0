"""The registry store from Python: a real SQLite file, plain values in and out."""

import importlib
import sqlite3

import pytest

from lumora._engine import ApplicationException, UserException
from lumora._engine.components.registry.sqlite_backend import SQLiteRegistryStore


def add_feature(path, name, dependencies="{}", position=None, datatype="BIGINT", function="ADD"):
    with sqlite3.connect(path) as db:
        db.execute(
            "INSERT INTO features (id, name, function, status, position) VALUES (?, ?, ?, 'DEV', ?)",
            (f"id:{name}", name, function, position),
        )
        db.execute(
            "INSERT INTO features_computed (id, datatype, dependencies) VALUES (?, ?, ?)",
            (f"id:{name}", datatype, dependencies),
        )


@pytest.fixture
def registry(tmp_path):
    path = tmp_path / "sub" / "registry.db"
    store = SQLiteRegistryStore(path)  # a path object is accepted
    yield store, str(path)
    store.close()


def test_file_is_created_in_wal_mode(registry):
    store, path = registry
    assert store.db_path == path
    with sqlite3.connect(path) as db:
        assert db.execute("PRAGMA journal_mode").fetchone()[0] == "wal"


def test_drop_and_alter_outcomes(registry):
    store, path = registry
    add_feature(path, "ns.a", position=3)
    add_feature(path, "ns.b", position=2)
    add_feature(path, "ns.c", dependencies='{"ns.a": 1}')
    with pytest.raises(UserException) as refused:
        store.drop_features({"ns.a": {}})
    assert refused.value.code == "DROP-FEATURE-DEPENDENCY"
    assert refused.value.message == "Drop all dependent feature ns.c before dropping this feature."

    moved = store.alter_features(
        {"ns.c": {"alterations": {"description": "'O''Brien'"}, "positions": [["ABSOLUTE", "1"]]}}
    )
    assert moved == {"ns.c": ("NEW_POSITION", "2.5")}
    store.commit()
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT description, position FROM features WHERE name = 'ns.c'").fetchone() == (
            "O'Brien",
            2.5,
        )

    assert store.drop_features({"ns.c": {}, "ns.x": {"if_exists": True}}) == {
        "ns.c": ("DELETED", "Feature successfully deleted"),
        "ns.x": ("SKIPPED", "Feature skipped as not exists"),
    }
    with pytest.raises(UserException) as missing:
        store.drop_features({"ns.y": {}})
    assert missing.value.code == "DROP-FEATURE-ERRORS"
    assert missing.value.extensions["causes"] == [{"feature_name": "ns.y", "message": "Feature not found"}]


def test_listing_and_walk(registry):
    store, path = registry
    add_feature(path, "e.u.id", datatype="BIGINT#USERS", function="INPUT")
    add_feature(path, "e.u.x", dependencies='{"e.u.id": 1}')
    assert store.get_entity_input_features() == {"USERS": ["e.u.id"]}
    assert store.get_downstream_of("e.u.id") == ["e.u.x"]
    assert store.get_downstream_of("e.u.id", max_depth=0) == []
    assert not store.is_feature("e.u.missing")


def test_a_file_that_is_no_registry(tmp_path):
    path = tmp_path / "other.db"
    path.write_bytes(b"\x07" * 2048)
    with pytest.raises(ApplicationException) as error:
        SQLiteRegistryStore(str(path))
    assert error.value.code == "REGISTRY-NOT-A-DATABASE"


def test_modules_are_importable():
    for name in ("components.registry.store_base", "datamodel.features.models"):
        importlib.import_module("lumora._engine." + name)
