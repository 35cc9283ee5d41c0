#pragma once

// The answers of one test of function names: remembered for the first few functions met in
// one walk (FunctionAnswers), or for the thread while they read only the catalogue
// (catalogue_answer, and in front of it the names a thread's passes of a kind met,
// PassFunctionAnswers).

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::model {

// Asks `test` once per function for the first `Kept` functions met, and directly for any
// function after them. The answer is whatever the test returns (a yes or no, or a small
// record of facts about the function). A feature set repeats few functions many times, and the few
// answers are searched in place, which costs less than hashing the name. Sound only while the
// test's answer for a name cannot change (no function registered while it is used). `Name` is
// how a name is kept: as a view (the default), sound while the names asked with stay alive, or
// as a copy (`std::string`), for a table asked with names that may go before it does (a
// rewrite that removes the feature naming a function, a text read into a scratch string).
template <typename Test, std::size_t Kept = 16, typename Name = std::string_view>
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
  std::array<Name, Kept> functions_;
  std::array<Answer, Kept> answers_{};
  std::size_t kept_ = 0;
};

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

// The answers of `Test` for one pass of a kind (a pass over a request's features that asks each
// feature's function), asked once per function for the pass as FunctionAnswers does, and
// found first among the names the thread's passes of the kind met while the catalogue alone
// defines functions: their answers are catalogue_answer's, which hold for the thread
// meanwhile. A request's passes of a kind, and the next request's, mostly meet the same few
// functions, and find them there instead of asking catalogue_answer's table for each again.
// Sound for a pass that registers no function between its first question and its end (none of
// the passes that use it does); a name met after a function was registered all the same is
// not added to the thread's names. `Name` is how the pass keeps a name it met first, as
// FunctionAnswers keeps it: as a view (the default), sound while the names given live until
// the pass ends, or as a copy (`std::string`), for a pass asked with texts that may go before
// it ends (the thread's copy is read where it holds the name).
//
// The thread keeps the first `Kept` names its passes meet. A pass that meets a name past them
// leaves the list empty when it ends (while no other pass of the kind is alive, which reads the
// names in place), so that the next pass keeps its own names: the list follows the requests the
// thread compiles.
template <auto Test, std::size_t Kept = 16, typename Name = std::string_view>
class PassFunctionAnswers {
  static constexpr bool kCopiesNames = std::is_same_v<Name, std::string>;
  static_assert(kCopiesNames || std::is_same_v<Name, std::string_view>);

 public:
  using Answer = std::invoke_result_t<decltype(Test), std::string_view>;

  PassFunctionAnswers() = default;
  ~PassFunctionAnswers() {
    if (met_ != nullptr && --met_->live == 0 && overflowed_) met_->count = 0;
  }
  PassFunctionAnswers(const PassFunctionAnswers&) = delete;
  PassFunctionAnswers& operator=(const PassFunctionAnswers&) = delete;

  Answer operator()(std::string_view function) {
    for (std::size_t i = 0; i < kept_; ++i) {
      if (pycompat::same_text(functions_[i], function)) return answers_[i];
    }
    return not_kept(function);
  }

 private:
  // The names the thread's passes of the kind met, with their answers, and the number of such
  // passes alive. A name before `count` is never changed while a pass is alive: the passes
  // hold views of them.
  struct Met {
    std::array<std::string, Kept> names;
    std::array<Answer, Kept> answers{};
    std::size_t count = 0;
    std::size_t live = 0;
  };
  static Met& thread_met() {
    thread_local Met met;
    return met;
  }

  // The pass's first question finds out whether the catalogue alone defines functions, and then
  // starts from the names the thread's passes met; a name found nowhere is asked. A later
  // name is added to the thread's names only while the catalogue still defines functions alone.
  [[gnu::noinline]] Answer not_kept(std::string_view function) {
    if (!asked_) {
      asked_ = true;
      if (functions_are_catalogue_alone()) {
        met_ = &thread_met();
        ++met_->live;
        adds_to_met_ = true;
        kept_ = met_->count;
        for (std::size_t i = 0; i < kept_; ++i) {
          functions_[i] = met_->names[i];
          answers_[i] = met_->answers[i];
        }
        for (std::size_t i = 0; i < kept_; ++i) {
          if (pycompat::same_text(functions_[i], function)) return answers_[i];
        }
      }
    } else if (adds_to_met_ && !functions_are_catalogue_alone()) {
      adds_to_met_ = false;
    }
    Answer answer = catalogue_answer<Test>(function);
    std::string_view kept_name = function;
    [[maybe_unused]] bool held_by_met = false;
    if (adds_to_met_) {
      if (met_->count < Kept) {
        std::string& name = met_->names[met_->count];
        name.assign(function.data(), function.size());
        met_->answers[met_->count++] = answer;
        kept_name = name;
        held_by_met = true;
      } else {
        overflowed_ = true;
      }
    }
    if (kept_ < Kept) {
      if constexpr (kCopiesNames) {
        if (!held_by_met) {
          if (copies_ == nullptr) copies_ = std::make_unique<std::array<std::string, Kept>>();
          std::string& copy = (*copies_)[kept_];
          copy.assign(function.data(), function.size());
          kept_name = copy;
        }
      }
      functions_[kept_] = kept_name;
      answers_[kept_++] = answer;
    }
    return answer;
  }

  struct NoCopies {};

  std::array<std::string_view, Kept> functions_;
  std::array<Answer, Kept> answers_{};
  std::size_t kept_ = 0;
  bool asked_ = false;
  bool adds_to_met_ = false;
  bool overflowed_ = false;
  Met* met_ = nullptr;
  // Copies of the names met first that the thread's names do not hold (by their place among
  // the pass's names), made when the first is needed.
  [[no_unique_address]] std::conditional_t<kCopiesNames,
                                           std::unique_ptr<std::array<std::string, Kept>>, NoCopies>
      copies_;
};

}  // namespace lumora::translator::model
