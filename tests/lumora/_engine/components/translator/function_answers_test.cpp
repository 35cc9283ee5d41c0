// The per-walk table of answers about function names.

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/model/function_availability.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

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

// What the tests below answer for a name: its length plus an offset they change, so that an
// answer kept from before the change tells itself apart from one asked afresh.
std::size_t answer_offset = 0;
std::size_t length_and_offset(std::string_view function) { return function.size() + answer_offset; }
// The first byte and the length: names of one length answer apart.
std::size_t first_byte_and_length(std::string_view function) {
  return function.empty() ? 0 : static_cast<unsigned char>(function[0]) * 1000 + function.size();
}

// A pass while the request has functions of its own asks the test itself, not the names the
// thread's passes met while the catalogue alone defined functions; a later pass while the
// catalogue alone defines functions finds them again.
TEST(PassFunctionAnswers, OwnFunctionsAreAskedAfresh) {
  datamodel::global_catalogue().registry();  // loaded: a request without functions reads it alone
  answer_offset = 0;
  {
    model::PassFunctionAnswers<&length_and_offset> pass;
    EXPECT_EQ(pass("MY_OWN_FN"), 9u);
  }
  answer_offset = 100;
  {
    datamodel::LocalFunctionRegistryScope request;
    auto config = std::make_shared<datamodel::FunctionConfig>();
    config->name = "MY_OWN_FN";
    request.registry()->add_function("MY_OWN_FN", config);
    model::PassFunctionAnswers<&length_and_offset> pass;
    EXPECT_EQ(pass("MY_OWN_FN"), 109u);
    EXPECT_EQ(pass("MY_OWN_FN"), 109u);
  }
  {
    model::PassFunctionAnswers<&length_and_offset> pass;
    EXPECT_EQ(pass("MY_OWN_FN"), 9u);  // the answer met while the catalogue alone defined it
  }
  answer_offset = 0;
}

// A function registered while a pass is alive keeps the names the pass meets after it out of
// the thread's names: their answers were asked with the request's functions.
TEST(PassFunctionAnswers, NamesMetAfterARegistrationAreNotKeptForTheThread) {
  datamodel::global_catalogue().registry();
  answer_offset = 0;
  {
    model::PassFunctionAnswers<&length_and_offset> pass;
    EXPECT_EQ(pass("FIRST_MET"), 9u);
    datamodel::LocalFunctionRegistryScope request;
    auto config = std::make_shared<datamodel::FunctionConfig>();
    config->name = "REGISTERED_FN";
    request.registry()->add_function("REGISTERED_FN", config);
    answer_offset = 100;
    EXPECT_EQ(pass("MET_AFTER"), 109u);
  }
  answer_offset = 0;
  model::PassFunctionAnswers<&length_and_offset> pass;
  EXPECT_EQ(pass("MET_AFTER"), 9u);
  EXPECT_EQ(pass("FIRST_MET"), 9u);
}

// A pass that copies names answers each by its own text after the text it was asked with
// reads otherwise: while the catalogue alone defines functions (the thread's copy holds it),
// and while the request has functions of its own (the pass's copy holds it).
TEST(PassFunctionAnswers, CopiedNamesOutliveTheTextsTheyWereAskedWith) {
  datamodel::global_catalogue().registry();
  using Pass = model::PassFunctionAnswers<&first_byte_and_length, 16, std::string>;
  const auto ask_through_scratch = [] {
    Pass pass;
    {
      // Long enough to live on the heap: the pass must not read it once it is gone.
      std::string scratch = "APPROX_COUNT_DISTINCT_OF_ROWS";
      EXPECT_EQ(pass(scratch), first_byte_and_length("APPROX_COUNT_DISTINCT_OF_ROWS"));
      scratch.assign(scratch.size(), 'x');
      EXPECT_EQ(pass(scratch), first_byte_and_length(scratch));
    }
    EXPECT_EQ(pass("APPROX_COUNT_DISTINCT_OF_ROWS"),
              first_byte_and_length("APPROX_COUNT_DISTINCT_OF_ROWS"));
    EXPECT_EQ(pass(std::string(29, 'x')), first_byte_and_length(std::string(29, 'x')));
  };
  ask_through_scratch();
  datamodel::LocalFunctionRegistryScope request;
  auto config = std::make_shared<datamodel::FunctionConfig>();
  config->name = "MY_OWN_FN";
  request.registry()->add_function("MY_OWN_FN", config);
  ask_through_scratch();
}

// Each name is answered as its own, by the pass that meets it and by later ones, past the
// names the thread keeps, and while passes of the kind nest: the names an outer pass started
// from stay as they were while it is alive, though an inner one meets more than are kept.
TEST(PassFunctionAnswers, EveryNameKeepsItsOwnAnswer) {
  datamodel::global_catalogue().registry();
  using Pass = model::PassFunctionAnswers<&first_byte_and_length, 2>;
  const auto expect_own = [](Pass& pass, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) EXPECT_EQ(pass(name), first_byte_and_length(name)) << name;
  };
  {
    Pass first;
    expect_own(first, {"A", "B", "B", "A"});
  }
  Pass outer;
  expect_own(outer, {"A", "B"});  // both from the names the first pass met
  {
    Pass inner;
    expect_own(inner, {"CCC", "A"});  // more names than are kept
  }
  {
    Pass inner;
    expect_own(inner, {"D", "EE"});
  }
  expect_own(outer, {"D", "A", "B", "EE", "CCC"});
}

// The availability of a catalogue function is answered per language from what earlier
// requests on the thread asked, and a request whose own function takes the catalogue's name
// is asked of its registry: the catalogue's array aggregate is refused on BIGQUERY only, the
// request's own one on DUCKDB only.
TEST(FunctionAvailabilityAcrossRequests, EachLanguageAndOwnFunctionsAreAskedApart) {
  using shared::LanguageEnum;
  datamodel::global_catalogue().registry();  // loaded: requests without functions read it alone
  auto refused = [](LanguageEnum language) {
    datamodel::Feature feature;
    feature.name = "A";
    feature.function = "AGG_ARRAY_AGG";
    datamodel::LocalFeatures lf;
    lf.set("A", std::make_shared<datamodel::Feature>(std::move(feature)));
    lf.set_compilation_target(language);
    try {
      raise_if_functions_unavailable(std::vector<datamodel::FeatureName>{"A"}, lf);
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), "FUNCTION-NOT-AVAILABLE_2");
      return true;
    }
    return false;
  };
  auto refused_with_own = [&refused](LanguageEnum language) {
    datamodel::LocalFunctionRegistryScope scope;
    auto config = std::make_shared<datamodel::FunctionConfig>();
    config->name = "AGG_ARRAY_AGG";
    config->denylist = datamodel::DialectTokens{LanguageEnum::DUCKDB};
    scope.registry()->add_function("AGG_ARRAY_AGG", config);
    return refused(language);
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(refused(LanguageEnum::DUCKDB)) << round;
    EXPECT_TRUE(refused(LanguageEnum::BIGQUERY)) << round;
    EXPECT_FALSE(refused(LanguageEnum::DUCKDB)) << round;
    EXPECT_TRUE(refused_with_own(LanguageEnum::DUCKDB)) << round;
    EXPECT_FALSE(refused_with_own(LanguageEnum::BIGQUERY)) << round;
    EXPECT_TRUE(refused(LanguageEnum::BIGQUERY)) << round;
  }
}

}  // namespace
}  // namespace lumora::translator
