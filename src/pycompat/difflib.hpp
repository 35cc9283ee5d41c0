#pragma once

// difflib.SequenceMatcher (without an isjunk function, with the autojunk rule) and
// get_close_matches, giving the same blocks and ratios as CPython.

#include <string>
#include <string_view>
#include <vector>

namespace pycompat::difflib {

struct MatchBlock {
  size_t a, b, size;
  friend bool operator==(const MatchBlock&, const MatchBlock&) = default;
};

// Elements are code points for text, or whole strings for sequences of lines.
template <class T>
class SequenceMatcher {
 public:
  SequenceMatcher(std::vector<T> a, std::vector<T> b, bool autojunk = true);
  void set_seq1(std::vector<T> a);
  void set_seq2(std::vector<T> b);
  // find_longest_match(alo, ahi, blo, bhi)
  MatchBlock find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const;
  // Matching blocks in order, ending with the (len(a), len(b), 0) sentinel.
  std::vector<MatchBlock> get_matching_blocks() const;
  double ratio() const;
  double quick_ratio() const;
  double real_quick_ratio() const;

 private:
  void chain_b();
  std::vector<T> a_, b_;
  bool autojunk_;
  // Element of b -> its positions, in order (popular elements removed).
  std::vector<std::pair<T, std::vector<size_t>>> b2j_entries_;
  std::vector<int64_t> a_index_;  // a_[i] -> entry in b2j_entries_ or -1
  void index_a();
  mutable bool have_blocks_ = false;
  mutable std::vector<MatchBlock> blocks_;
};

extern template class SequenceMatcher<char32_t>;
extern template class SequenceMatcher<std::string>;

// SequenceMatcher(None, a, b, autojunk).ratio() over the code points of two texts.
double ratio(std::string_view a, std::string_view b, bool autojunk = true);
// The same over sequences of strings (for example lines).
double ratio(const std::vector<std::string>& a, const std::vector<std::string>& b,
             bool autojunk = true);
// difflib.get_close_matches(word, possibilities, n, cutoff): best first; equal scores
// put the greater string first, as heapq.nlargest does.
std::vector<std::string> get_close_matches(std::string_view word,
                                           const std::vector<std::string>& possibilities,
                                           size_t n = 3, double cutoff = 0.6);

}  // namespace pycompat::difflib
