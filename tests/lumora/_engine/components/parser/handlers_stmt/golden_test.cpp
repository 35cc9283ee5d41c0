// Golden action records: every golden/<name>.omrel script is parsed and its actions (and
// strict-syntax infringements) must equal golden/<name>.json. Set LUMORA_UPDATE_GOLDEN=1 to
// rewrite the expected files after a deliberate change, and review the diff.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "walk_support.hpp"

namespace lumora::parser::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = LUMORA_HANDLERS_STMT_GOLDEN_DIR;

std::vector<std::string> golden_names() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kGoldenDir)) {
    // Only scripts make a test; a .json file without its .omrel is ignored.
    if (entry.path().extension() == ".omrel") names.push_back(entry.path().stem().string());
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests the same on
  // every machine.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  // Binary mode here and in the update branch keeps line endings untranslated, so the comparison
  // is byte for byte. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, ActionsMatchTheRecordedOnes) {
  const fs::path script = kGoldenDir / (GetParam() + ".omrel");
  const fs::path expected_path = kGoldenDir / (GetParam() + ".json");
  const ParseOutcome outcome = parse(read_file(script));
  // Comes before the update branch, so a script that fails to parse never overwrites its expected
  // file.
  ASSERT_FALSE(outcome.error) << outcome.error->code() << ": " << outcome.error->message();
  const std::string actual = golden_text(outcome);
  if (const char* update = std::getenv("LUMORA_UPDATE_GOLDEN");
      update != nullptr && std::string(update) == "1") {
    std::ofstream(expected_path, std::ios::binary) << actual;
    // An updating run compares nothing and passes.
    return;
  }
  ASSERT_TRUE(fs::exists(expected_path)) << "no golden file " << expected_path;
  EXPECT_EQ(actual, read_file(expected_path));
}

INSTANTIATE_TEST_SUITE_P(Corpus, Golden, ::testing::ValuesIn(golden_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The script's name becomes part of the test name, so it may hold only
                           // letters, digits and underscores.
                           return info.param;
                         });

}  // namespace
}  // namespace lumora::parser::testing
