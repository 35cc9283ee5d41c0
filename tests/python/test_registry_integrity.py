"""One registry row per feature name: CREATE of a taken name, two writer processes on one
file, a writer killed at random moments, and files that older builds left with copies."""

import json
import os
import random
import sqlite3
import subprocess
import sys
import threading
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


def test_two_processes_persisting_inputs_of_one_entity(tmp_path):
    # Each entity may have one persisted INPUT: of two processes that persist one for the same
    # entity at the same moment, one is refused. Both passed the check on the registry as it
    # was before either wrote, and both inputs were stored.
    registry = tmp_path / "r.db"
    rounds = 8
    entities = ", ".join(f"lu.u.e{r} := ENTITY()" for r in range(rounds))
    assert run(registry, f"CREATE FEATURES AS SELECT {entities}").returncode == 0
    for r in range(rounds):
        writers = [
            start(registry, f"CREATE FEATURES AS SELECT lu.u.{w}{r} := INPUT(BIGINT#LU.U.E{r})")
            for w in ("a", "b")
        ]
        results = [(w.wait(timeout=60), w.stderr.read()) for w in writers]
        for writer in writers:
            writer.stdout.close()
            writer.stderr.close()
        assert sorted(rc for rc, _ in results) == [0, 1], results
        refused = next(err for rc, err in results if rc != 0)
        assert refused.startswith("PERSIST-ENTITY-INPUT-ALREADY-EXISTS") or "REGISTRY-BUSY" in refused
    stored = rows(
        registry,
        "SELECT c.datatype, count(*) FROM features f JOIN features_computed c ON c.id = f.id "
        "WHERE f.function = 'INPUT' GROUP BY c.datatype ORDER BY c.datatype",
    )
    assert stored == [(f"BIGINT#LU.U.E{r}", 1) for r in sorted(range(rounds), key=str)]
    expect_sound(registry)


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


# A writer through the Python entry: runs each statement of its argument list in turn on the
# registry file and prints one line per statement, "ok" or the error's code.
PY_WRITER = r"""
import sys
from lumora._engine.components import orchestrator
from lumora._engine.components.registry.sqlite_backend import SQLiteRegistryStore
from lumora._engine.shared import context_vars, user_context_vars
from lumora._engine.shared.backend_profile import SqlEmitter
from lumora._engine.shared.enums import LanguageEnum
from lumora._engine.shared.exceptions import ApplicationException, UserException

store = SQLiteRegistryStore(sys.argv[1])
for statement in sys.argv[2:]:
    context_vars.reset_context_vars()
    user_context_vars.set_user_context({"id": "py", "project_id": "local"})
    try:
        with context_vars.registry_store_scope(store):
            orchestrator.query_lu_helper(
                statement, LanguageEnum.DUCKDB, SqlEmitter.JINJA, reference="default"
            )
        print("ok", flush=True)
    except (UserException, ApplicationException) as error:
        print(error.code, flush=True)
"""

# What a statement that loses a race may answer: the name is taken or gone, a reader still
# depends on it, or the lock was held past the busy timeout.
RACE_CODES = {
    "CREATE-FEATURES-ERRORS",
    "DROP-FEATURE-ERRORS",
    "DROP-FEATURES-EXPRESSION-EMPTY",
    "DROP-FEATURE-DEPENDENCY",
    "REGISTRY-FEATURE-NOT-FOUND",
    "REGISTRY-BUSY",
}


def python_writer(registry, statements):
    return subprocess.Popen(
        [sys.executable, "-c", PY_WRITER, str(registry), *statements],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def test_the_python_entry_writes_through_a_bound_store(tmp_path):
    registry = tmp_path / "r.db"
    writer = python_writer(registry, [create(["p.q.x"], 5), "SHOW FEATURES", "DROP FEATURE p.q.gone"])
    out, err = writer.communicate(timeout=60)
    assert writer.returncode == 0, err
    assert out.split() == ["ok", "ok", "DROP-FEATURES-EXPRESSION-EMPTY"]
    assert rows(registry, "SELECT name, formula FROM features JOIN features_computed USING (id)") == [
        ("P.Q.X", "5")
    ]


def test_program_and_python_writers_create_replace_and_drop_at_once(tmp_path):
    """Two writers of each entry write one file at once. Each owns a namespace, which ends
    exactly as its statements say; all contend for shared names and readers of them, where a
    statement that loses answers with a code, and the file stays whole."""
    registry = tmp_path / "r.db"
    assert run(registry, "SHOW FEATURES").returncode == 0
    rounds = 8

    def statements(w):
        own = [f"o.w{w}.f{i}" for i in range(4)]
        out = []
        for r in range(rounds):
            out += [
                create(own, value=r, mode="OR REPLACE " if r else ""),
                create(["s.h.a", "s.h.b"], value=w),
                create(["s.h.a"], value=10 * w + r, mode="OR REPLACE "),
                f"CREATE FEATURES AS SELECT s.h.r{w} := s.h.a + s.h.b + {r}",
                f"DROP FEATURES s.h.r{w}",
                "DROP FEATURES s.h.b",
            ]
        out.append(f"DROP FEATURES {own[0]}")
        return out

    answers = {}

    def program_writer(w):
        got = []
        for statement in statements(w):
            out = run(registry, statement)
            # A refusal is a coded error on standard error, never a crash.
            got.append("ok" if out.returncode == 0 else out.stderr.split(":", 1)[0])
            if out.returncode not in (0, 1):
                got[-1] = f"exit {out.returncode}: {out.stderr}"
        answers[w] = got

    threads = [threading.Thread(target=program_writer, args=(w,)) for w in (0, 2)]
    writers = {w: python_writer(registry, statements(w)) for w in (1, 3)}
    for thread in threads:
        thread.start()
    for w, writer in writers.items():
        out, err = writer.communicate(timeout=300)
        assert writer.returncode == 0, err
        answers[w] = out.split()
    for thread in threads:
        thread.join(timeout=300)

    for w in range(4):
        assert len(answers[w]) == len(statements(w)), (w, answers[w])
        for statement, answer in zip(statements(w), answers[w]):
            assert answer == "ok" or answer in RACE_CODES, (w, statement, answer)
            if "S.H." not in statement.upper():
                # A statement on the writer's own names loses no race but to a held lock.
                assert answer in ("ok", "REGISTRY-BUSY"), (w, statement, answer)
    expect_sound(registry)
    # Every dependency left in the file names a feature the file holds.
    left = {name for (name,) in rows(registry, "SELECT name FROM features")}
    for (deps,) in rows(registry, "SELECT dependencies FROM features_computed"):
        assert set(json.loads(deps or "{}")) <= left, deps
    assert {"S.H.A"} <= left
    for w in range(4):
        own = rows(
            registry,
            "SELECT name, formula FROM features JOIN features_computed USING (id) "
            f"WHERE name LIKE 'O.W{w}.%' ORDER BY name",
        )
        if "REGISTRY-BUSY" not in answers[w]:
            assert own == [(f"O.W{w}.F{i}", str(rounds - 1)) for i in range(1, 4)], (w, own)


def test_a_store_kept_across_requests_reads_what_another_process_wrote(tmp_path):
    """A store bound to many requests answers the features the file holds now: it answered
    them as it first read them, after the program had replaced, dropped and created them."""
    from lumora._engine.components import orchestrator
    from lumora._engine.components.actions import utils as action_utils
    from lumora._engine.components.registry.sqlite_backend import SQLiteRegistryStore
    from lumora._engine.shared import context_vars, user_context_vars
    from lumora._engine.shared.backend_profile import SqlEmitter
    from lumora._engine.shared.enums import LanguageEnum
    from lumora._engine.shared.exceptions import UserException

    registry = tmp_path / "r.db"
    store = SQLiteRegistryStore(registry)

    def answer(statement):
        context_vars.reset_context_vars()
        user_context_vars.set_user_context({"id": "py", "project_id": "local"})
        with context_vars.registry_store_scope(store):
            response = orchestrator.query_lu_helper(
                statement, LanguageEnum.DUCKDB, SqlEmitter.JINJA, reference="default"
            )
        return action_utils.query_duckdb_local(response["data"]["default"]["query_sql"])

    try:
        answer("CREATE FEATURES IN lu.t AS SELECT x := 1, y := x + 1")
        assert answer("SELECT lu.t.y") == [{"LU.T.Y": 2}]
        for statement, rows_now in [
            ("CREATE OR REPLACE FEATURES IN lu.t AS SELECT x := 5", [{"LU.T.Y": 6}]),
            ("DROP FEATURE lu.t.y", None),
            ("CREATE FEATURES IN lu.t AS SELECT y := x * 100", [{"LU.T.Y": 500}]),
        ]:
            out = run(registry, statement)
            assert out.returncode == 0, out.stderr
            if rows_now is None:
                with pytest.raises(UserException) as refused:
                    answer("SELECT lu.t.y")
                assert refused.value.code == "REGISTRY-FEATURE-NOT-FOUND"
            else:
                assert answer("SELECT lu.t.y") == rows_now, statement
    finally:
        store.close()
