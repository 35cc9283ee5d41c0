#pragma once
// The answers of a test of function names that reads nothing but the catalogue's records (and
// the name itself), kept for the thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"

namespace lumora::translator::model {

// `Test(function)`, asked once per name for the thread while the functions a request can name
// are the catalogue's alone (functions_are_catalogue_alone): a loaded catalogue is closed and
// its records never change, so an answer for a name holds for every later request on the
// thread. A request with functions of its own is answered by the test itself. At most
// kMaxKeptAnswers names are kept, so that requests naming ever new unknown functions do not
// grow the table without end; names past that are asked each time.
inline constexpr std::size_t kMaxKeptAnswers = 4096;

// Kept out of line: its callers take its address, and its table stays out of their code.
template <auto Test>
[[gnu::noinline]] std::invoke_result_t<decltype(Test), std::string_view> catalogue_answer(
    std::string_view function) {
  using Answer = std::invoke_result_t<decltype(Test), std::string_view>;
  if (!functions_are_catalogue_alone()) return Test(function);
  thread_local datamodel::OrderedMap<Answer> kept;
  const std::size_t hash = datamodel::OrderedMap<Answer>::key_hash(function);
  if (const Answer* found = kept.find(function, hash)) return *found;
  Answer answer = Test(function);
  if (kept.size() < kMaxKeptAnswers) kept.append_new_hashed(function, hash, answer);
  return answer;
}

}  // namespace lumora::translator::model
