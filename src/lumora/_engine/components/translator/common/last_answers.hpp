#pragma once
// The last few answers to a question that a thread asks again and again (a request and the
// next one ask it with the same keys): up to N answers, each under the key it was made
// from; once N are kept a new answer takes the place of the oldest. A key must hold all
// that its answer was made from, so that an answer found under an equal key is the one
// that would be made again. Meant to be held thread_local by the one function that asks.

#include <array>
#include <cstddef>
#include <utility>

namespace lumora::translator {

template <typename Key, typename Value, std::size_t N>
class LastAnswers {
  static_assert(N > 0);

 public:
  // The answer kept under a key equal to `key`, or null.
  template <typename K>
  const Value* find(const K& key) const {
    return find_if([&key](const Key& kept) { return kept == key; });
  }
  // The answer kept under the first key that `same` accepts, or null.
  template <typename Same>
  const Value* find_if(const Same& same) const {
    for (std::size_t i = 0; i < filled_; ++i) {
      if (same(kept_[i].key)) return &kept_[i].value;
    }
    return nullptr;
  }
  // Keeps `value` under `key`, in the place of the oldest answer once N are kept. The caller
  // has found no answer under the key.
  const Value& keep(Key key, Value value) {
    Kept& slot = kept_[next_];
    slot.key = std::move(key);
    slot.value = std::move(value);
    next_ = next_ + 1 == N ? 0 : next_ + 1;
    if (filled_ < N) ++filled_;
    return slot.value;
  }

 private:
  struct Kept {
    Key key;
    Value value;
  };
  std::array<Kept, N> kept_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace lumora::translator
