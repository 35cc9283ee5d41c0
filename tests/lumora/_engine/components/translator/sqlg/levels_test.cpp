/*
 * Follows an optimisation level from its written name to its effect on a tree: text becomes a
 * level, the level travels as an "optimize:" entry in a list of options, and the level picks the
 * named steps that rewrite the tree. Injecting an entry and parsing it back must agree, so both
 * are tested on the same prefix rules. The last tests run the steps themselves, once on a borrowed
 * tree that must stay unchanged and once on a tree handed over for rewriting.
 */
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"

#include <gtest/gtest.h>

#include "pycompat/errors.hpp"
#include "sqltree/parser.hpp"

using namespace lumora::sqlg;
using Level = SqlgOptimizationLevel;
using Options = std::optional<std::vector<std::string>>;

// Outer blanks, letter case and hyphen against underscore make no difference: " Flat-Collapsed "
// reads as flat_collapsed. "off" is a second name for none, and "default" for flat.
TEST(SqlgLevels, NormalisesNames) {
  const std::vector<std::pair<const char*, Level>> cases = {
      {" Flat-Collapsed ", Level::FLAT_COLLAPSED},
      {"OFF", Level::NONE},
      {"Default", Level::FLAT},
      {"flat_collapsed_opt", Level::FLAT_COLLAPSED_OPT},
      {"none", Level::NONE},
      {"flat-collapsed-pruned", Level::FLAT_COLLAPSED_PRUNED},
  };
  for (const auto& [text, level] : cases)
    EXPECT_EQ(normalize_sqlg_optimization_level(text), level) << text;
}

TEST(SqlgLevels, RefusesUnknownNamesQuotingTheRawText) {
  // A blank inside a name is not turned into an underscore, so "flat collapsed" fails. The message
  // keeps the caller's blanks and capitals, and text holding a single quote is put in double
  // quotes, as Python's repr does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"flat collapsed", "'flat collapsed'"},
      {"", "''"},
      {" Turbo ", "' Turbo '"},
      {"it's", "\"it's\""},
  };
  for (const auto& [raw, quoted] : cases) {
    try {
      normalize_sqlg_optimization_level(raw);
      // Reached only when nothing was thrown; without it an accepted bad name would pass
      // unnoticed.
      ADD_FAILURE() << raw;
    } catch (const pycompat::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("Unknown SQLG optimization level " + quoted +
                                           "; expected one of: default, none, flat, "
                                           "flat_collapsed, flat_collapsed_pruned, "
                                           "flat_collapsed_opt."),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(SqlgLevels, ReadsTheLevelFromOptions) {
  struct Case {
    Options options;
    std::optional<std::string> explicit_level;
    Level expected;
  };
  // An explicit level beats the options, but a blank one counts as absent, so "   " falls through
  // to optimize:none. Among the options the first entry with the prefix wins, and the prefix is
  // case-sensitive: "OPTIMIZE:none" is ignored and the result is the default, flat.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, Level::FLAT},
      {std::vector<std::string>{}, std::nullopt, Level::FLAT},
      {std::vector<std::string>{"x", "y"}, std::nullopt, Level::FLAT},
      {std::vector<std::string>{"other", "optimize:off"}, std::nullopt, Level::NONE},
      {std::vector<std::string>{"optimize:flat_collapsed", "optimize:none"}, std::nullopt,
       Level::FLAT_COLLAPSED},
      {std::vector<std::string>{"OPTIMIZE:none"}, std::nullopt, Level::FLAT},
      {std::vector<std::string>{"optimize:none"}, "flat-collapsed-opt", Level::FLAT_COLLAPSED_OPT},
      {std::vector<std::string>{"optimize:none"}, "   ", Level::NONE},
      {std::vector<std::string>{"optimize:default"}, std::nullopt, Level::FLAT},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_sqlg_optimization_level(c.options, c.explicit_level), c.expected);
  // A bad first entry throws; the valid one after it is no fallback.
  EXPECT_THROW(
      parse_sqlg_optimization_level(std::vector<std::string>{"optimize:turbo", "optimize:flat"}),
      pycompat::ValueError);
  // An empty name after the prefix is an error, unlike a blank explicit level.
  EXPECT_THROW(parse_sqlg_optimization_level(std::vector<std::string>{"optimize:"}),
               pycompat::ValueError);
}

TEST(SqlgLevels, InjectsOneLastOptionsEntry) {
  EXPECT_EQ(inject_optimize_option(std::nullopt, std::optional<std::string>()), std::nullopt);
  // The old entry is dropped by its prefix alone: "x" is no level, yet nothing throws.
  const std::vector<std::string> given = {"a", "optimize:x", "b"};
  EXPECT_EQ(inject_optimize_option(given, std::optional<std::string>("Flat-Collapsed")),
            (std::vector<std::string>{"a", "b", "optimize:flat_collapsed"}));
  EXPECT_EQ(given.size(), 3u);
  EXPECT_EQ(inject_optimize_option(std::nullopt, Level::FLAT_COLLAPSED_OPT),
            (std::vector<std::string>{"optimize:flat_collapsed_opt"}));
  // Only the lower-case prefix is replaced, matching what the parser reads. The alias is written
  // as "off", not as "none".
  EXPECT_EQ(inject_optimize_option(std::vector<std::string>{"optimize:a", "OPTIMIZE:b"},
                                   std::optional<std::string>("off")),
            (std::vector<std::string>{"OPTIMIZE:b", "optimize:off"}));
  // The request default reads back as flat, whose pipeline is the one flattening step.
  auto options = inject_optimize_option(std::nullopt, std::optional<std::string>("default"));
  EXPECT_EQ(parse_sqlg_optimization_level(options), Level::FLAT);
}

TEST(SqlgLevels, PipelinesHoldTheirStepsInOrder) {
  auto names = [](Level l) {
    std::vector<std::string> out;
    for (const auto& s : pipeline_for_level(l)) out.push_back(s.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(Level::NONE), V{});
  EXPECT_EQ(names(Level::FLAT), V{"cte_flatten"});
  V collapsed = {"uppercase_pass_struct_columns", "cte_flatten", "qualify_columns",
                 "fold_struct_fields"};
  EXPECT_EQ(names(Level::FLAT_COLLAPSED), collapsed);
  // Pruning adds a fifth step; the opt level then has sqlg_optimize in that place, so it runs no
  // column_pruning.
  collapsed.push_back("column_pruning");
  EXPECT_EQ(names(Level::FLAT_COLLAPSED_PRUNED), collapsed);
  collapsed.back() = "sqlg_optimize";
  EXPECT_EQ(names(Level::FLAT_COLLAPSED_OPT), collapsed);
  // Equal addresses show that both calls give the same stored steps rather than building them
  // anew.
  EXPECT_EQ(pipeline_for_level(Level::FLAT).data(), pipeline_for_level(Level::FLAT).data());
}

TEST(SqlgLevels, StepsPassTheDialectAndLeaveTheTree) {
  auto tree =
      sqltree::parse_one("WITH b AS (SELECT 1 AS x), a AS (SELECT x FROM b) SELECT * FROM a");
  std::string before = tree->sql("duckdb");
  auto out = pipeline_for_level(Level::FLAT)[0].fn(tree, "trino");
  EXPECT_EQ(tree->sql("duckdb"), before);
  EXPECT_EQ(out->sql("trino"),
            "WITH b__w0 AS (SELECT 1 AS x), a__w0 AS (SELECT x FROM b__w0) SELECT * FROM a__w0");
  // Compares pointers: with no steps to run, the very tree passed in comes back.
  EXPECT_EQ(run_pipeline(Level::NONE, tree, "duckdb"), tree);
}

// A tree handed over to the pipeline gives the same text as a borrowed one, on every level,
// and the steps up to pruning change the handed-over tree itself rather than a copy. The
// query has a CTE to rename, a struct field to fold, a column to qualify and one to prune.
TEST(SqlgLevels, OwnedPipelineMatchesTheCopyingOne) {
  // The inner b reads the outer b, so the two need different new names. The field to fold is
  // a.st.k, the bare x in c needs its table, and nothing reads unused.
  const char* text =
      "WITH b AS (SELECT 1 AS x, 2 AS unused), a AS (SELECT s.x, {'k': s.x} AS st FROM (WITH b "
      "AS (SELECT x FROM b) SELECT * FROM b) AS s), c AS (SELECT a.st.k AS k, x FROM a) "
      "SELECT k, {'k': c.x} AS st FROM c";
  for (Level level : lumora::shared::enum_members<Level>()) {
    auto borrowed = sqltree::parse_one(text, "duckdb");
    std::string expected = run_pipeline(level, borrowed, "duckdb")->sql("duckdb");
    auto owned = sqltree::parse_one(text, "duckdb");
    // Taken before the move, which leaves `owned` empty.
    const sqltree::Node* root = owned.get();
    auto out = run_pipeline_owned(level, std::move(owned), "duckdb");
    EXPECT_EQ(out->sql("duckdb"), expected) << lumora::shared::enum_value(level);
    // For this level only the text is compared, not which tree object comes back.
    if (level != Level::FLAT_COLLAPSED_OPT) {
      EXPECT_EQ(out.get(), root) << lumora::shared::enum_value(level);
    }
  }
}
