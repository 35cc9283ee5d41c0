// The fast parser against the generated parser over a corpus of texts (one JSON string per
// line): wherever the fast path builds a tree, it must be the generated parser's; wherever
// the generated parser finds an error, the fast path must have given up. Prints how many
// texts the fast path covers and the texts that differ; exits 1 when any does. With
// --refused, also prints each text that parses but that the fast path leaves to the generated
// parser (one JSON string per line, after "refused: ", or "refused, reported: " where the
// generated parser reports an ambiguity, which the fast path must leave), to find the forms
// it lacks.
//
//   fast_parser_corpus CORPUS.jsonl [--refused]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "pycompat/json.hpp"
#include "pycompat/value.hpp"
#include "tree_compare.hpp"

int main(int argc, char** argv) {
  const bool refused = argc == 3 && std::string(argv[2]) == "--refused";
  if (argc != 2 && !refused) {
    std::fprintf(stderr, "usage: fast_parser_corpus CORPUS.jsonl [--refused]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "fast_parser_corpus: cannot read %s\n", argv[1]);
    return 2;
  }
  size_t texts = 0;
  size_t parsed = 0;   // texts the generated parser parses without error
  size_t covered = 0;  // texts the fast path parses
  size_t differ = 0;
  std::string line;
  while (std::getline(in, line)) {
    const pycompat::Value value = pycompat::loads(line);
    const std::string text(value.as_str());
    ++texts;
    const lumora::native_parser::testing::Comparison result =
        lumora::native_parser::testing::compare_parsers(text);
    if (!result.generated.empty()) ++parsed;
    if (result.covered) ++covered;
    if (refused && !result.covered && !result.generated.empty()) {
      // A tree that comes with the runtime's reports is one the fast path must leave.
      const bool reports = result.generated.ends_with(" reports\n");
      std::cout << (reports ? "refused, reported: " : "refused: ") << pycompat::dumps(value)
                << "\n";
    }
    if (result.covered && result.fast != result.generated) {
      if (++differ <= 20) {
        std::cout << "differs: " << text.substr(0, 300) << "\n--- generated\n"
                  << result.generated << "--- fast\n"
                  << result.fast << "\n";
      }
    }
  }
  std::cout << texts << " texts, " << parsed << " parse, the fast path covers " << covered << "; "
            << differ << " differ\n";
  return differ == 0 ? 0 : 1;
}
