#pragma once
// Helpers the rewrite modules share.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// Whether a feature of the set has one of the functions. A rewrite that acts only on
// features of some functions asks this first: the closures list features of the set only,
// so without one of them the rewrite has nothing to do and lists no closure.
bool holds_function(const datamodel::LocalFeatures& local_features,
                    std::span<const std::string_view> functions);
inline bool holds_function(const datamodel::LocalFeatures& local_features,
                           std::initializer_list<std::string_view> functions) {
  return holds_function(local_features, std::span(functions.begin(), functions.size()));
}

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
