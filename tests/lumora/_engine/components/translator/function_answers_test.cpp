// The per-walk table of answers about function names.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/model/function_answers.hpp"

namespace lumora::translator {
namespace {

// Counts the test's calls: an answer given from the table makes none.
struct CountingTest {
  std::vector<std::string>* asked;
  std::size_t operator()(std::string_view function) const {
    asked->emplace_back(function);
    return function.size();
  }
};

TEST(FunctionAnswers, CopiedNamesOutliveTheTextsTheyWereAskedWith) {
  std::vector<std::string> asked;
  model::FunctionAnswers<CountingTest, 2, std::string> answers(CountingTest{&asked});
  {
    // Long enough to live on the heap: the table must not read it once it is gone.
    std::string scratch = "APPROX_COUNT_DISTINCT_OF_ROWS";
    EXPECT_EQ(answers(scratch), scratch.size());
    scratch.assign(scratch.size(), 'x');
    // The text now reads otherwise: it is a new name, asked of the test.
    EXPECT_EQ(answers(scratch), scratch.size());
  }
  EXPECT_EQ(answers("APPROX_COUNT_DISTINCT_OF_ROWS"), 29u);
  EXPECT_EQ(asked.size(), 2u);
  // Past the kept names, every question goes to the test.
  EXPECT_EQ(answers("SUM"), 3u);
  EXPECT_EQ(answers("SUM"), 3u);
  EXPECT_EQ(asked, (std::vector<std::string>{"APPROX_COUNT_DISTINCT_OF_ROWS", std::string(29, 'x'),
                                             "SUM", "SUM"}));
}

}  // namespace
}  // namespace lumora::translator
