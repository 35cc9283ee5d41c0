#pragma once
// Helpers the rewrite modules share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pycompat/value.hpp"

namespace lumora::datamodel {
class Expr;
struct Feature;
class Type;
class LocalFeatures;
}  // namespace lumora::datamodel

namespace lumora::translator::rewrites {

// A new feature set: the features of `local_features` with those of
// `local_features_overwrite` in their place or added after them; an empty feature (function
// "EMPTY") in either set drops the name. Neither set is changed; the features are shared.
datamodel::LocalFeatures merge_feature_rewrites(
    const datamodel::LocalFeatures& local_features,
    const datamodel::LocalFeatures& local_features_overwrite);

// A feature-valued literal of type `type` holding a copy of `feature`, copied straight into
// its shared block (no temporary record is moved there). The literal owns its copy: a
// later change of `feature` in its set leaves the literal as it was made.
std::shared_ptr<const datamodel::Expr> feature_literal_of(
    const datamodel::Feature& feature, std::shared_ptr<const datamodel::Type> type = nullptr);

// The meta of a feature a rewrite generates in the stead of `feature`: the place of its
// definition as its meta holds it (none without one), so that a refusal of the generated
// feature is placed where `feature` is written.
pycompat::Value position_meta(const datamodel::Feature* feature);

// Whether a feature of the set has one of the functions. A rewrite that acts only on
// features of some functions asks this first: the closures list features of the set only,
// so without one of them the rewrite has nothing to do and lists no closure. While a
// HeldFunctions list of the set is open on the thread, the list answers.
bool holds_function(const datamodel::LocalFeatures& local_features,
                    std::span<const std::string_view> functions);
inline bool holds_function(const datamodel::LocalFeatures& local_features,
                           std::initializer_list<std::string_view> functions) {
  return holds_function(local_features, std::span(functions.begin(), functions.size()));
}

// The functions one set holds, listed once per state of the set for the length of a run of
// rewrites over it, in place of a walk of the set for each holds_function question about it;
// and its unnamed dependencies loaded once per state (load_unnamed_features_once). A state is
// the set's features_revision(): storing or removing a feature moves it, and the list is
// taken again. Sound only while nothing changes the function of a feature of the set in place
// (the rewrites store a new feature instead). Lists opened later on the thread, for other
// sets, hide this one until they close. A set of more distinct functions than a list keeps is
// walked as before.
class HeldFunctions {
 public:
  explicit HeldFunctions(const datamodel::LocalFeatures& local_features);
  ~HeldFunctions();
  HeldFunctions(const HeldFunctions&) = delete;
  HeldFunctions& operator=(const HeldFunctions&) = delete;

  // The list open on the thread for `local_features`, or null.
  static HeldFunctions* open_for(const datamodel::LocalFeatures& local_features);
  // Whether the set holds a feature of one of the functions; none when it holds more
  // distinct functions than a list keeps.
  std::optional<bool> holds(std::span<const std::string_view> functions);
  // Whether the set's unnamed dependencies were loaded in its present state.
  bool loaded_in_this_state() const;
  void mark_loaded();

 private:
  void list();
  static constexpr std::size_t kKept = 32;
  const datamodel::LocalFeatures& set_;
  HeldFunctions* outer_;
  std::optional<std::uint64_t> listed_revision_;
  std::optional<std::uint64_t> loaded_revision_;
  // The functions' texts are the features' own: while the revision stands, no feature of the
  // set was replaced or removed, so they stay alive.
  std::array<std::string_view, kKept> functions_;
  std::size_t count_ = 0;
  // One bit per length of a listed function (as holds_function tests them).
  std::uint64_t lengths_ = 0;
  bool overflow_ = false;
};

// LocalFeatures::load_unnamed_features, unless the set's open HeldFunctions list saw them
// loaded in the set's present state: every feature's unnamed dependencies are then held, and
// a second load would store and record nothing.
void load_unnamed_features_once(datamodel::LocalFeatures& local_features, std::string_view caller);

// A yes/no question about function names (a catalogue lookup), asked once per run of
// equal names: a walk over a set meets the features of one function one after another
// (derived features written together), and each question hashes and looks up the name.
// The answers are those of one walk; the catalogue does not change during it.
template <class Ask>
class FunctionQuestion {
 public:
  explicit FunctionQuestion(Ask ask) : ask_(std::move(ask)) {}
  bool operator()(std::string_view function) {
    if (!asked_ || function != last_) {
      last_.assign(function);
      answer_ = ask_(function);
      asked_ = true;
    }
    return answer_;
  }

 private:
  Ask ask_;
  std::string last_;
  bool answer_ = false;
  bool asked_ = false;
};

}  // namespace lumora::translator::rewrites
