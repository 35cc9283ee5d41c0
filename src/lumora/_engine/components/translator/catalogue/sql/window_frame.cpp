// The name tables of the window chapter: the functions computed as aggregates over the
// window, the argument-less ranking functions, the regressions and the two-argument
// statistics. The chapter's records are data (catalogue/data/window.json).

#include <algorithm>
#include <array>
#include <string_view>

#include "lumora/_engine/components/translator/catalogue/sql/window.hpp"

namespace lumora::translator::functions {

namespace {

// Answers exact-name questions about window functions from fixed tables, with no state beyond
// those constants. Three of the lookups are membership tests that go through one shared array
// search, while the lookup for ranking functions without arguments also yields a syntax tree kind.
// The tables use two spellings: the aggregate list holds names with the WF_ prefix, the others
// hold bare SQL names, so a caller must pass the form its lookup expects. The statistics and
// regressions stand in both forms, so WF_CORR matches the aggregate list and CORR the two-argument
// list. A new one needs an entry in both.
constexpr std::array<std::string_view, 31> kWindowAggregateFunctions = {"WF_SUM",
                                                                        "WF_AVG",
                                                                        "WF_MIN",
                                                                        "WF_MAX",
                                                                        "WF_COUNT",
                                                                        "WF_ANY_VALUE",
                                                                        "WF_APPROX_DISTINCT",
                                                                        "WF_ARRAY_AGG",
                                                                        "WF_BOOL_AND",
                                                                        "WF_BOOL_OR",
                                                                        "WF_COUNT_IF",
                                                                        "WF_MIN_BY",
                                                                        "WF_MAX_BY",
                                                                        "WF_STDDEV_POP",
                                                                        "WF_STDDEV_SAMP",
                                                                        "WF_VAR_POP",
                                                                        "WF_VAR_SAMP",
                                                                        "WF_CORR",
                                                                        "WF_COVAR_POP",
                                                                        "WF_COVAR_SAMP",
                                                                        "WF_REGR_SLOPE",
                                                                        "WF_REGR_INTERCEPT",
                                                                        "WF_REGR_R2",
                                                                        "WF_PRODUCT",
                                                                        "WF_MEDIAN",
                                                                        "WF_QUANTILE_CONT",
                                                                        "WF_QUANTILE_DISC",
                                                                        "WF_BIT_AND",
                                                                        "WF_BIT_OR",
                                                                        "WF_BIT_XOR",
                                                                        "WF_STRING_AGG"};

// Pairs a bare SQL name with the tree kind that represents it, so one table row serves both the
// match and the result.
struct NullaryRow {
  // A view that owns no characters; the rows below point it at string literals, which live as long
  // as the program.
  std::string_view name;
  sqltree::Kind kind;
};
// NTILE is absent because it takes a bucket count, although it is documented beside these five.
// The spelling is that of the SQL call: DENSE_RANK matches, while RANK_DENSE, the stem of the
// catalogue name WF_RANK_DENSE, does not. The array has no written extent, so a new row needs no
// count changed.
constexpr NullaryRow kPureNullary[] = {{"RANK", sqltree::Kind::Rank},
                                       {"DENSE_RANK", sqltree::Kind::DenseRank},
                                       {"ROW_NUMBER", sqltree::Kind::RowNumber},
                                       {"PERCENT_RANK", sqltree::Kind::PercentRank},
                                       {"CUME_DIST", sqltree::Kind::CumeDist}};

// The extent must equal the number of names. Too many names fail to compile, but too few leave
// empty views at the end, and an empty name would then be found as a member. The same holds for
// the other std::array tables here.
constexpr std::array<std::string_view, 3> kRegressions = {"REGR_SLOPE", "REGR_INTERCEPT",
                                                          "REGR_R2"};
// Kept apart from the regressions, which also take two arguments, so that a caller can tell the
// two groups by name: CORR is found here and REGR_R2 is not.
constexpr std::array<std::string_view, 3> kTwoArgStatistics = {"CORR", "COVAR_POP", "COVAR_SAMP"};

// N is deduced from the argument, so the same search serves the table of 31 names and those of
// three. The ranking table holds name and kind pairs and therefore has its own loop.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  // A linear scan, so the tables need not be sorted. Views compare by length and bytes, which
  // makes the match case-sensitive: "corr" does not match "CORR".
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Expects the full catalogue name: WF_SUM gives true, whereas SUM gives false because nothing here
// adds or strips the prefix.
bool is_window_aggregate_function(std::string_view function) {
  return contains(kWindowAggregateFunctions, function);
}

// Takes the bare name, so RANK gives Kind::Rank while WF_RANK gives an empty optional. Callers
// must test the optional before reading the kind.
std::optional<sqltree::Kind> window_pure_nullary_kind(std::string_view base_function) {
  for (const NullaryRow& row : kPureNullary) {
    // The names in the table are distinct, so at most one row can match and the row order has no
    // effect on the result.
    if (row.name == base_function) return row.kind;
  }
  // Reached for an unknown name, an empty one, or a function that needs arguments, such as NTILE.
  // This is an ordinary answer and not an error.
  return std::nullopt;
}

// Takes the name without its prefix; REGR_SLOPE matches but WF_REGR_SLOPE does not, the reverse of
// the aggregate test above.
bool is_window_regression(std::string_view base_function) {
  return contains(kRegressions, base_function);
}

// A false result does not mean that the function takes one argument: REGR_SLOPE takes two and is
// answered by the regression test instead.
bool is_window_two_arg_statistic(std::string_view base_function) {
  return contains(kTwoArgStatistics, base_function);
}

}  // namespace lumora::translator::functions
