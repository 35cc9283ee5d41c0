#pragma once
// Shared by the translation tests: real parses as the request entry hands them on, and
// golden dumps over the parser's statement scripts plus scripts kept beside the dumps.
// LUMORA_UPDATE_GOLDEN=1 rewrites the expected dumps (review the diff).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "pycompat/value.hpp"

namespace lumora::testing {

inline parser::AntlrActions parse_actions(const std::string& text) {
  parser::ParseQueryOutput out = parser::parse_query(text);
  parser::AntlrActions actions;
  actions.actions.emplace();
  for (const pycompat::Value& a : out.actions.as_list().items()) {
    actions.actions->push_back(parser::AntlrAction::from_dict(a));
  }
  actions.comment_attachments = out.comment_attachments;
  return actions;
}

// The merged properties of the USE statements, as the request entry reads them.
inline pycompat::Value global_properties(const parser::AntlrActions& actions) {
  pycompat::Value out = pycompat::Value::dict();
  for (const auto& a : actions.list()) {
    if (a.get("action_type") != pycompat::Value("USE_GLOBAL_PROPERTIES")) continue;
    const pycompat::Value props = a.get("properties", pycompat::Value::dict());
    for (const auto& e : props.as_dict()) out.as_dict().set(e.key, e.value);
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script names (file stems of ".omrel" files) of the parser's corpus and of the
// dump folder, sorted.
inline std::vector<std::string> corpus_scripts(const std::filesystem::path& corpus,
                                               const std::filesystem::path& dumps) {
  std::vector<std::string> names;
  for (const std::filesystem::path& dir : {corpus, dumps}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".omrel") names.push_back(e.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Dumps the script `name` (a script beside the dumps wins over the corpus's) and compares
// with, or with LUMORA_UPDATE_GOLDEN=1 rewrites, its ".txt" dump.
inline void expect_golden_dump(const std::filesystem::path& corpus,
                               const std::filesystem::path& dumps, const std::string& name,
                               const std::function<std::string(const std::string&)>& dump) {
  const std::filesystem::path own = dumps / (name + ".omrel");
  const std::string actual =
      dump(read_file(std::filesystem::exists(own) ? own : corpus / (name + ".omrel")));
  const std::filesystem::path expected = dumps / (name + ".txt");
  if (const char* update = std::getenv("LUMORA_UPDATE_GOLDEN");
      update != nullptr && std::string(update) == "1") {
    std::ofstream(expected, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
  EXPECT_EQ(actual, read_file(expected));
}

}  // namespace lumora::testing
