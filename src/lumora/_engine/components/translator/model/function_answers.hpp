#pragma once

// The answers of one test of function names, remembered for the first few functions met.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pycompat/value.hpp"

namespace lumora::translator::model {

// Asks `test` once per function for the first `Kept` functions met, and directly for any
// function after them. The answer is whatever the test returns (a yes or no, or a small
// record of facts about the function). A feature set repeats few functions many times, and the few
// answers are searched in place, which costs less than hashing the name. Sound only while the
// test's answer for a name cannot change (no function registered while it is used) and while the
// names asked with stay alive (they are kept as views).
template <typename Test, std::size_t Kept = 16>
class FunctionAnswers {
 public:
  using Answer = std::invoke_result_t<Test&, std::string_view>;

  explicit FunctionAnswers(Test test) : test_(std::move(test)) {}

  Answer operator()(std::string_view function) {
    for (std::size_t i = 0; i < kept_; ++i) {
      if (pycompat::same_text(functions_[i], function)) return answers_[i];
    }
    Answer answer = test_(function);
    if (kept_ < Kept) {
      functions_[kept_] = function;
      answers_[kept_++] = answer;
    }
    return answer;
  }

 private:
  Test test_;
  std::array<std::string_view, Kept> functions_;
  std::array<Answer, Kept> answers_{};
  std::size_t kept_ = 0;
};

}  // namespace lumora::translator::model
