"""One registry row per feature name: CREATE of a taken name, two writer processes on one
file, a writer killed at random moments, and files that older builds left with copies."""

import os
import random
import sqlite3
import subprocess
import time

import pytest

LUMORA = os.path.join(os.environ.get("LUMORA_BUILD_DIR", "build"), "bin", "lumora")
ALREADY = "CREATE-FEATURES-ERRORS"


def run(registry, query):
    return subprocess.run(
        [LUMORA, "--registry", str(registry), query], capture_output=True, text=True, timeout=60
    )


def start(registry, query):
    return subprocess.Popen(
        [LUMORA, "--registry", str(registry), query],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def create(names, value=1, mode=""):
    items = ", ".join(f"{name} := {value}" for name in names)
    return f"CREATE {mode}FEATURES AS SELECT {items}"


def rows(registry, sql="SELECT name, count(*) FROM features GROUP BY name ORDER BY name"):
    with sqlite3.connect(registry) as db:
        return db.execute(sql).fetchall()


def expect_sound(registry):
    """The file reads back whole: no name twice, and both tables hold the same ids."""
    with sqlite3.connect(registry) as db:
        assert db.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert db.execute("SELECT name FROM features GROUP BY name HAVING count(*) > 1").fetchall() == []
        orphans = db.execute(
            "SELECT count(*) FROM features f FULL JOIN features_computed c ON c.id = f.id "
            "WHERE f.id IS NULL OR c.id IS NULL"
        ).fetchone()
        assert orphans == (0,)


@pytest.mark.parametrize(
    "statement, code, status",
    [
        (create(["a.b.x"], 2), ALREADY, None),
        (create(["a.b.x", "a.b.fresh"], 2), ALREADY, None),
        (create(["a.b.x"], 2, "OR REPLACE "), None, "REPLACED"),
    ],
)
def test_create_of_a_taken_name(tmp_path, statement, code, status):
    registry = tmp_path / "r.db"
    assert run(registry, create(["a.b.x"])).returncode == 0
    out = run(registry, statement)
    if code:
        assert out.returncode == 1 and out.stderr.startswith(code), out.stderr
        # The whole statement is refused: the fresh name of the batch is not written.
        assert rows(registry) == [("A.B.X", 1)]
    else:
        assert out.returncode == 0, out.stderr
        assert f"'A.B.X', '{status}'" in out.stdout
        assert rows(registry) == [("A.B.X", 1)]
    formula = "2" if status == "REPLACED" else "1"
    assert rows(registry, "SELECT formula FROM features_computed") == [(formula,)]


def test_two_writer_processes_on_the_same_names(tmp_path):
    registry = tmp_path / "r.db"
    assert run(registry, "SHOW FEATURES").returncode == 0
    outcomes = {"created": 0, "refused": 0, "busy": 0}
    for round_number in range(12):
        names = [f"w.r{round_number}.f{i}" for i in range(15)]
        writers = [start(registry, create(names, value=w)) for w in (1, 2)]
        results = [(w.wait(timeout=60), w.stderr.read()) for w in writers]
        for writer in writers:
            writer.stdout.close()
            writer.stderr.close()
        created = [rc for rc, _ in results if rc == 0]
        assert len(created) == 1, results
        for rc, err in results:
            if rc != 0:
                assert err.startswith(ALREADY) or "REGISTRY-BUSY" in err, err
                outcomes["refused" if err.startswith(ALREADY) else "busy"] += 1
        outcomes["created"] += 1
        counts = dict(rows(registry))
        assert all(counts.get(name.upper()) == 1 for name in names), counts
    expect_sound(registry)
    assert outcomes["created"] == 12 and outcomes["refused"] + outcomes["busy"] == 12


def test_a_writer_killed_at_random_moments(tmp_path):
    registry = tmp_path / "r.db"
    assert run(registry, "SHOW FEATURES").returncode == 0
    rng = random.Random(55)
    batch = 25
    kept = 0
    for attempt in range(24):
        names = [f"k.t{attempt}.f{i}" for i in range(batch)]
        writer = start(registry, create(names))
        time.sleep(rng.uniform(0.03, 0.2))
        writer.kill()
        writer.wait(timeout=60)
        writer.stdout.close()
        writer.stderr.close()
        expect_sound(registry)
        written = rows(registry, f"SELECT count(*) FROM features WHERE name LIKE 'K.T{attempt}.%'")
        assert written[0][0] in (0, batch), written
        kept += written[0][0] == batch
        # The next writer works, and a retry of the same statement fills in or refuses.
        retry = run(registry, create(names))
        assert retry.returncode == (1 if written[0][0] else 0), retry.stderr
    expect_sound(registry)
    assert rows(registry, "SELECT count(*) FROM features") == [(24 * batch,)]


def with_legacy_copy(registry, name):
    """Turns the file into what the older build left: schema version 1, no unique index,
    and a second row of `name` with its own id."""
    with sqlite3.connect(registry) as db:
        db.executescript(
            "DROP INDEX ux_features_project_name;"
            "ALTER TABLE features DROP COLUMN duplicate_rank;"
            "PRAGMA user_version = 1;"
        )
        columns = [r[1] for r in db.execute("PRAGMA table_info(features)") if r[1] != "id"]
        computed = [r[1] for r in db.execute("PRAGMA table_info(features_computed)") if r[1] != "id"]
        db.execute(
            f"INSERT INTO features (id, {', '.join(columns)}) "
            f"SELECT 'copy', {', '.join(columns)} FROM features WHERE name = ?",
            (name,),
        )
        db.execute(
            f"INSERT INTO features_computed (id, {', '.join(computed)}) "
            f"SELECT 'copy', {', '.join(computed)} FROM features_computed "
            "WHERE id = (SELECT id FROM features WHERE name = ? AND id <> 'copy')",
            (name,),
        )


def test_a_registry_with_copies_opens_lists_and_drops_them(tmp_path):
    registry = tmp_path / "r.db"
    assert run(registry, create(["a.b.x", "a.b.y"])).returncode == 0
    with_legacy_copy(registry, "A.B.X")
    listing = run(registry, "SHOW FEATURES")
    assert listing.returncode == 0, listing.stderr
    assert listing.stdout.count("'A.B.X'") == 2 and listing.stdout.count("'A.B.Y'") == 1
    assert rows(registry, "PRAGMA user_version") == [(2,)]
    assert rows(registry, "SELECT id, duplicate_rank FROM features WHERE name = 'A.B.X' ORDER BY 2")[1] == (
        "copy",
        1,
    )
    # The name is ambiguous until one copy goes; the copy goes first.
    assert "MULTIPLE-FEATURES-FOUND" in run(registry, "SELECT a.b.x AS v").stderr
    assert run(registry, "DROP FEATURE a.b.x").returncode == 0
    assert rows(registry, "SELECT count(*) FROM features WHERE id = 'copy'") == [(0,)]
    assert run(registry, "SELECT a.b.x AS v").returncode == 0
    expect_sound(registry)
    # The unique index holds from now on.
    assert run(registry, create(["a.b.x"])).stderr.startswith(ALREADY)


def test_or_replace_keeps_one_row_of_a_copied_name(tmp_path):
    registry = tmp_path / "r.db"
    assert run(registry, create(["a.b.x"])).returncode == 0
    with_legacy_copy(registry, "A.B.X")
    out = run(registry, create(["a.b.x"], 5, "OR REPLACE "))
    assert out.returncode == 0, out.stderr
    assert rows(registry) == [("A.B.X", 1)]
    assert rows(registry, "SELECT formula FROM features_computed") == [("5",)]
    expect_sound(registry)


@pytest.mark.parametrize(
    "listing, listed",
    [
        ("SHOW FEATURES IN a.b_c", ["A.B_C.X"]),
        ("SHOW FEATURES FROM a.b_c", ["A.B_C.X", "A.B_C.D.X"]),
        ('SHOW FEATURES IN "a.b%c"', []),
        ("SHOW FEATURES FROM a", ["A.B_C.X", "A.BXC.X", "A.B_C.D.X"]),
    ],
)
def test_a_namespace_lists_only_its_own_features(tmp_path, listing, listed):
    # "_" and "%" in a namespace are letters of its name, not patterns.
    registry = tmp_path / "r.db"
    assert run(registry, create(["a.b_c.x", "a.bxc.x", "a.b_c.d.x"])).returncode == 0
    out = run(registry, listing)
    assert out.returncode == 0, out.stderr
    found = sorted(n for n in ["A.B_C.X", "A.BXC.X", "A.B_C.D.X"] if f"'{n}'" in out.stdout)
    assert found == sorted(listed)
