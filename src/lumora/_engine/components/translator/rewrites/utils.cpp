#include "lumora/_engine/components/translator/rewrites/utils.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::rewrites {

datamodel::LocalFeatures merge_feature_rewrites(
    const datamodel::LocalFeatures& local_features,
    const datamodel::LocalFeatures& local_features_overwrite) {
  // The union keeps the base's order and puts names new in the overrides after it; the
  // override of a name always wins.
  const datamodel::LocalFeatures merged = local_features | local_features_overwrite;
  datamodel::OrderedMap<datamodel::FeaturePtr> kept;
  for (const datamodel::LocalFeatures::Entry& entry : merged.iter_all()) {
    datamodel::FeaturePtr chosen = local_features_overwrite.get_ptr(entry.first);
    if (chosen == nullptr) chosen = entry.second;
    if (chosen->is_empty()) continue;
    kept.set(entry.first, std::move(chosen));
  }
  return datamodel::LocalFeatures(std::move(kept));
}

pycompat::Value position_meta(const datamodel::Feature* feature) {
  if (feature == nullptr || !feature->meta.is_dict()) return {};
  const pycompat::Value* position = feature->meta.as_dict().find("position_info");
  return position == nullptr ? pycompat::Value()
                             : pycompat::Value::dict({{"position_info", *position}});
}

std::shared_ptr<const datamodel::Expr> feature_literal_of(
    const datamodel::Feature& feature, std::shared_ptr<const datamodel::Type> type) {
  return std::make_shared<const datamodel::Expr>(
      std::make_shared<const datamodel::Feature>(feature), std::move(type));
}

namespace {

// One bit per length of a function name; the lengths from 63 on share the last bit.
std::uint64_t length_bit(std::size_t length) {
  return std::uint64_t{1} << std::min<std::size_t>(length, 63);
}

// The innermost list open on the thread.
thread_local HeldFunctions* open_held_functions = nullptr;

}  // namespace

HeldFunctions::HeldFunctions(const datamodel::LocalFeatures& local_features)
    : set_(local_features), outer_(open_held_functions) {
  open_held_functions = this;
}

HeldFunctions::~HeldFunctions() { open_held_functions = outer_; }

HeldFunctions* HeldFunctions::open_for(const datamodel::LocalFeatures& local_features) {
  HeldFunctions* held = open_held_functions;
  return held != nullptr && &held->set_ == &local_features ? held : nullptr;
}

void HeldFunctions::list() {
  listed_revision_ = set_.features_revision();
  count_ = 0;
  lengths_ = 0;
  overflow_ = false;
  std::string_view last;
  for (const datamodel::LocalFeatures::Entry& entry : set_.iter_all()) {
    const std::string_view function = entry.second->function;
    // Features of one function mostly come one after another.
    if (last.data() != nullptr && last == function) continue;
    last = function;
    const auto listed = functions_.begin() + static_cast<std::ptrdiff_t>(count_);
    if ((lengths_ & length_bit(function.size())) != 0 &&
        std::find(functions_.begin(), listed, function) != listed)
      continue;
    if (count_ == kKept) {
      overflow_ = true;
      return;
    }
    functions_[count_++] = function;
    lengths_ |= length_bit(function.size());
  }
}

std::optional<bool> HeldFunctions::holds(std::span<const std::string_view> functions) {
  if (listed_revision_ != set_.features_revision()) list();
  if (overflow_) return std::nullopt;
  const auto listed = functions_.begin() + static_cast<std::ptrdiff_t>(count_);
  for (std::string_view function : functions) {
    // A function of a length no held function has is passed over with one test.
    if ((lengths_ & length_bit(function.size())) != 0 &&
        std::find(functions_.begin(), listed, function) != listed)
      return true;
  }
  return false;
}

bool HeldFunctions::loaded_in_this_state() const {
  return loaded_revision_ == set_.features_revision();
}

void HeldFunctions::mark_loaded() { loaded_revision_ = set_.features_revision(); }

void load_unnamed_features_once(datamodel::LocalFeatures& local_features, std::string_view caller) {
  HeldFunctions* held = HeldFunctions::open_for(local_features);
  if (held != nullptr && held->loaded_in_this_state()) return;
  local_features.load_unnamed_features(caller);
  if (held != nullptr) held->mark_loaded();
}

bool holds_function(const datamodel::LocalFeatures& local_features,
                    std::span<const std::string_view> functions) {
  if (HeldFunctions* held = HeldFunctions::open_for(local_features)) {
    if (const std::optional<bool> answer = held->holds(functions)) return *answer;
  }
  // A feature whose function has none of the lengths asked for is passed over with one
  // test: most features of a set have functions the rewrite does not look for.
  std::uint64_t lengths = 0;
  for (std::string_view function : functions) lengths |= length_bit(function.size());
  for (const datamodel::LocalFeatures::Entry& entry : local_features.iter_all()) {
    const std::string_view held = entry.second->function;
    if ((lengths & length_bit(held.size())) == 0) continue;
    // The first bytes are compared before the whole names: functions of one length mostly
    // differ there already.
    for (std::string_view function : functions) {
      if (held.size() == function.size() && !held.empty() && held.front() == function.front() &&
          held == function)
        return true;
    }
  }
  return false;
}

}  // namespace lumora::translator::rewrites
