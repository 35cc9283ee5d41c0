/*
 * Exercises the engine's shared services through their public functions: backend lookup, event
 * logging, the memo cache, identifier handling, server reload data, format settings and the debug
 * parameter. Some of these keep process-wide state, namely the memo cache with its clock, the
 * identifier suffix switch and settings().is_dev. The tests that change that state clear it or
 * switch it off in their last lines, so new checks belong before those lines. Log output is read
 * back through a LogCapture created ahead of the emitted events.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/cache.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/params.hpp"
#include "lumora/_engine/shared/events.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/format_settings.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/server_lifecycle.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"

using namespace lumora::shared;
using pycompat::Value;

TEST(BackendProfiles, Resolution) {
  // Surrounding blanks and letter case are ignored. The profile shares its language with DUCKDB
  // and differs by the emitter, JINJA instead of SQLGLOT.
  const BackendProfile& jj = resolve_backend_profile(std::string_view(" jj_duckdb "));
  EXPECT_EQ(jj.backend, BackendEnum::JJ_DUCKDB);
  EXPECT_EQ(jj.compilation_language(), LanguageEnum::DUCKDB);
  EXPECT_EQ(jj.compilation_emitter(), SqlEmitter::JINJA);
  EXPECT_EQ(jj.harness_label(), "jj_duckdb");
  const BackendProfile& def = resolve_backend_profile();
  EXPECT_EQ(def.compilation, (CompilationTarget{LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT}));
  EXPECT_EQ(resolve_backend_profile(BackendEnum::SERVING).compilation_language(),
            LanguageEnum::DATAFUSION);
  EXPECT_EQ(resolve_backend_profile(BackendEnum::SERVING).harness_label(), "serving");
  // "datafusion" is the language SERVING compiles to, yet it is not a backend name. An empty name
  // is rejected too, unlike the call without an argument, and a dash does not stand for an
  // underscore.
  for (const char* bad : {"datafusion", "", "jj-duckdb"}) {
    try {
      resolve_backend_profile(std::string_view(bad));
      FAIL() << bad;
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code(), "BACKEND-NOT-SUPPORTED");
      EXPECT_EQ(e.message(),
                "Unsupported backend: " + std::string(bad) +
                    ". Expected one of ['BIGQUERY', 'DUCKDB', 'JJ_DUCKDB', 'SERVING', 'TRINO'].");
    }
  }
  EXPECT_EQ(language_to_backend(LanguageEnum::TRINO, SqlEmitter::JINJA), BackendEnum::TRINO);
  // The emitter decides between the two DuckDB backends, while TRINO stays TRINO even with JINJA.
  // A language without a backend gives nullopt, not an error.
  EXPECT_EQ(language_to_backend(LanguageEnum::DUCKDB, SqlEmitter::JINJA), BackendEnum::JJ_DUCKDB);
  EXPECT_EQ(language_to_backend(LanguageEnum::DUCKDB), BackendEnum::DUCKDB);
  EXPECT_EQ(language_to_backend(LanguageEnum::POSTGRES), std::nullopt);
  // One language can yield several backends and a repeated language adds nothing: DUCKDB twice
  // plus DATAFUSION gives three distinct entries.
  EXPECT_EQ(
      backends_for_dialects({LanguageEnum::DUCKDB, LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION}),
      (std::vector<BackendEnum>{BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB,
                                BackendEnum::SERVING}));
  EXPECT_TRUE(backends_for_dialects({LanguageEnum::POSTGRES}).empty());
}

TEST(Events, RecordsAndRedaction) {
  LogCapture capture;
  QueryEvent base{"u1", "p1", "SELECT 1\nFROM t -- password='pw'", LanguageEnum::DUCKDB};
  emit_event(QueryTranspiled{base, "SELECT 1\n\tFROM t\r"});
  emit_event(FeaturesPersisted{base, {}});
  emit_event(base);
  lumora::parser::AntlrActions actions;
  // emplace() makes the action list present but empty, which counts as 0. Left unset, the same
  // event throws, as the last check of this test shows.
  actions.actions.emplace();
  emit_event(QueryParsed{base, actions});

  auto transpiled = capture.find("Query transpiled");
  ASSERT_EQ(transpiled.size(), 1u);
  // The two SQL fields are treated differently: transpiled_sql has its line breaks and tabs turned
  // into visible escapes, while query keeps its real newline and has the password value masked.
  EXPECT_EQ(*log_field(transpiled[0], "transpiled_sql"), "SELECT 1\\n\\tFROM t\\r");
  EXPECT_EQ(*log_field(transpiled[0], "query"), "SELECT 1\nFROM t -- password='***'");
  EXPECT_EQ(*log_field(transpiled[0], "language"), "DUCKDB");
  auto persisted = capture.find("Features persisted");
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(*log_field(persisted[0], "feature_names"), "[]");
  EXPECT_EQ(*log_field(persisted[0], "feature_count"), "0");
  auto unknown = capture.find("Unknown event");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].level, LogLevel::Warning);
  EXPECT_EQ(*log_field(unknown[0], "event_type"), "QueryEvent");
  EXPECT_EQ(*log_field(capture.find("Query parsed")[0], "action_count"), "0");

  EXPECT_EQ(sanitize_sql_for_logging("a\r\nb"), "a\\r\\nb");
  // A backslash followed by n passes through unchanged, so the backslash itself is not escaped.
  EXPECT_EQ(sanitize_sql_for_logging("a\\nb"), "a\\nb");
  EXPECT_FALSE(AnyQueryEvent(QueryTranspiled{base, "x"}) ==
               AnyQueryEvent(HybridQueryTranspiled{base, "x"}));
  // A parser result without actions fails like a missing attribute.
  EXPECT_THROW(emit_event(QueryParsed{base, {}}), pycompat::AttributeError);
}

TEST(MemoCache, LifetimeAndSweep) {
  memo_cache_clear();
  double clock = 1000.0;
  // The lambda refers to the local variable clock, so it must be uninstalled before this test
  // returns; set_memo_cache_clock(nullptr) near the end does that.
  set_memo_cache_clock([&clock] { return clock; });
  int calls = 0;
  auto fn = cached_function(
      "listing",
      [&calls](pycompat::Args, pycompat::KwArgs) {
        ++calls;
        return Value::list({calls});
      },
      300);
  Value first = fn({}, {});
  // The entry is now 299.5 seconds old, just inside its lifetime of 300.
  clock += 299.5;
  EXPECT_TRUE(fn({}, {}).is(first));  // the very same stored object
  EXPECT_EQ(calls, 1);
  clock = 1300.0;  // age equals the lifetime: computed again
  EXPECT_FALSE(fn({}, {}).is(first));
  EXPECT_EQ(calls, 2);

  auto short_lived = cached_function(
      "other", [](pycompat::Args, pycompat::KwArgs) { return Value(1); }, 10);
  // The listing entry was stored again at 1300 and is now 11 seconds old. The sweep measures it
  // against the 10 seconds of the function being called, not its own 300, so one entry remains.
  clock = 1311.0;
  short_lived({}, {});  // its sweep drops the 300-second entry older than 10 seconds
  EXPECT_EQ(memo_cache_size(), 1u);
  // With a lifetime of -1 even an entry of age 0 is too old, so the sweep empties the cache.
  auto negative = cached_function(
      "neg", [](pycompat::Args, pycompat::KwArgs) { return Value(1); }, -1);
  negative({}, {});
  EXPECT_EQ(memo_cache_size(), 0u);  // its own entry goes too

  // Keyword order does not change the key, but passing 1 by position and passing it as a=1 give
  // different keys.
  std::vector<pycompat::KwArg> ab = {{"a", 1}, {"b", 2}};
  std::vector<pycompat::KwArg> ba = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(memo_cache_key("f", {}, ab), memo_cache_key("f", {}, ba));
  std::vector<Value> positional = {1};
  std::vector<pycompat::KwArg> keyword = {{"a", 1}};
  EXPECT_NE(memo_cache_key("f", positional, {}), memo_cache_key("f", {}, keyword));
  set_memo_cache_clock(nullptr);
  memo_cache_clear();
}

TEST(Canary, SuffixSwitch) {
  EXPECT_EQ(duckdb_row_type_field_name("Amount"), "amount");
  EXPECT_EQ(strip_debug_identifier_suffix("amount__x"), "amount__x");
  // The function returns a reference to the shared switch, so this assignment affects later calls
  // until it is set back to false.
  debug_identifier_suffix_enabled() = true;
  EXPECT_EQ(duckdb_row_type_field_name("Amount"), "amount__x");
  EXPECT_EQ(strip_debug_identifier_suffix("amount__x"), "amount");
  EXPECT_EQ(strip_debug_identifier_suffix("amount"), "amount");
  // The suffix is matched by exact case, and a name that is nothing but the suffix becomes empty.
  EXPECT_EQ(strip_debug_identifier_suffix("__x"), "");
  EXPECT_EQ(strip_debug_identifier_suffix("AMOUNT__X"), "AMOUNT__X");
  debug_identifier_suffix_enabled() = false;
}

// A plain name that one of the dialects reads as a keyword is quoted, in any letter case: as a
// bare column it is a syntax error there (SKIP and LISTAGG on Trino, SHOW and QUALIFY on DuckDB).
TEST(Canary, NamesThatNeedQuotes) {
  const struct {
    const char* name;
    bool quoted;
  } cases[] = {
      {"skip", true},
      {"Listagg", true},
      {"JSON_TABLE", true},
      {"show", true},
      {"qualify", true},
      {"asof", true},
      {"pivot_wider", true},
      {"order", true},
      {"assert_rows_modified", true},
      {"we ird", true},
      {"1st", true},
      {"skipped", false},
      {"amount", false},
      {"assert_rows_modifiedx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_identifier_needs_quotes(c.name), c.quoted) << c.name;
}

TEST(ServerLifecycle, ReloadInfoAndVersionRow) {
  EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(1.9), "1970-01-01T00:00:01Z");
  EXPECT_EQ(sql_string_literal("1.0'beta"), "'1.0''beta'");
  // Outside dev mode the reload time is reported as null, although mark_application_ready() has
  // just run.
  settings().is_dev = false;
  mark_application_ready();
  EXPECT_EQ(registry_version_row_sql("1.2.3"),
            "CAST(ROW('1.2.3', NULL) AS ROW(version VARCHAR, reloaded_at VARCHAR))");
  Value info = get_server_reload_info();
  EXPECT_EQ(info.as_dict().size(), 7u);
  EXPECT_TRUE(info.as_dict().find("application_ready_at")->is_none());
  double uptime = info.as_dict().find("uptime_seconds")->as_float();
  // The uptime is rounded to whole milliseconds, so rounding it once more must not change it.
  EXPECT_DOUBLE_EQ(uptime, std::nearbyint(uptime * 1000) / 1000);
  settings().is_dev = true;
  Value dev = get_server_reload_info();
  EXPECT_TRUE(dev.as_dict().find("application_ready_at")->is_str());
  // In dev mode the second ROW field is a quoted literal instead of NULL, which puts the text ', '
  // between the two values.
  EXPECT_NE(registry_version_row_sql("1").find("', '"), std::string::npos);
  settings().is_dev = false;
}

TEST(FormatSettings, Defaults) {
  EXPECT_EQ(FormatBeforeExecSettings{}, format_before_exec());
  FormatBeforeExecSettings wide{.width = 120};
  EXPECT_FALSE(wide.enabled || wide.escaped || wide.logging || wide.fix);
}

TEST(DebugParameter, ParseAndWire) {
  for (std::optional<std::string_view> off :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
        std::optional<std::string_view>{"off"}, std::optional<std::string_view>{" Off "}}) {
    // A disabled setting still carries the level "debug", so both fields are compared.
    EXPECT_EQ(parse_debug(off), (DebugSetting{false, "debug"}));
  }
  EXPECT_EQ(parse_debug("Info"), (DebugSetting{true, "info"}));
  EXPECT_EQ(parse_debug("  TRACE "), (DebugSetting{true, "trace"}));
  try {
    parse_debug("verbose");
    FAIL();
  } catch (const pycompat::ValueError& e) {
    EXPECT_EQ(e.message(),
              "Unknown debug level 'verbose'; expected one of: off, info, debug, trace.");
  }
  // Blanks alone are an error, whereas an empty string means off.
  EXPECT_THROW(parse_debug("   "), pycompat::ValueError);
  RequestContext ctx;
  // The scope makes ctx the current request context, so the later changes to ctx.debug_level reach
  // debug_wire_from_bool().
  RequestContextScope scope(ctx);
  EXPECT_EQ(debug_wire_from_bool(false), "off");
  EXPECT_EQ(debug_wire_from_bool(true), "debug");
  ctx.debug_level = "trace";
  EXPECT_EQ(debug_wire_from_bool(true), "trace");
  // A level that is not known falls back to "debug" instead of being passed on.
  ctx.debug_level = "weird";
  EXPECT_EQ(debug_wire_from_bool(true), "debug");
}
