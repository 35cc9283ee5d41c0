#pragma once
// Features made straight into their shared handles, without moving the whole record from a
// temporary into the handle's block.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::datamodel {

// The deep copy of a feature, for the feature set's copies: the same copy as
// Feature::deep_copy.
FeaturePtr deep_copy_shared(const Feature& feature);

// The deep copies of the features of a set, made for a copy of the set: each the same copy as
// deep_copy_shared makes, but made in a block that holds up to kBlock copies, so that the
// copies of a set take one allocation per block rather than one each (and free as few). A
// copy's handle shares the ownership of its block: the block, and every copy in it, lives
// until the last handle into it is dropped. The handle's use_count counts the handles into
// the whole block.
class FeatureCopies {
 public:
  // Room for `count` copies in all (the blocks are sized to them; more may still be made).
  explicit FeatureCopies(std::size_t count) noexcept : remaining_(count) {}
  FeaturePtr copy(const Feature& feature);

  static constexpr std::size_t kBlock = 32;

 private:
  // Room for `room` features, of which the first `made` are made (and destroyed with it).
  struct Block {
    explicit Block(std::size_t room_for)
        : features(std::allocator<Feature>().allocate(room_for)), room(room_for) {}
    ~Block() {
      for (std::size_t i = 0; i < made; ++i) features[i].~Feature();
      std::allocator<Feature>().deallocate(features, room);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Feature* features;
    std::size_t room;
    std::size_t made = 0;
  };
  std::shared_ptr<Block> block_;
  std::size_t remaining_;
};

// The feature of a name, a function and parameters known to be valid (neither text empty,
// every parameter named and set, the names distinct), as the rewrites make them: what
// create_feature_or_raise makes of them (the type unknown when none is given, every other
// field as a feature starts), without its checks.
FeaturePtr shared_feature_of(FeatureName name, std::string function, Params params,
                             TypePtr type = nullptr);
FeaturePtr shared_feature_of(FeatureName name, std::string function,
                             std::initializer_list<std::pair<std::string_view, ExprPtr>> params);

}  // namespace lumora::datamodel
