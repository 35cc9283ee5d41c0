/*
 * Measures how alike two sequences are by finding their longest common runs, and picks the
 * candidates closest to a word. The second sequence is indexed by element, and each element of the
 * first stores a link into that index, so the search needs no further hashing. Replacing the
 * second sequence rebuilds index and links, replacing the first only the links, so a fixed
 * sequence compared with many others belongs second. Matching blocks are cached until either
 * sequence is replaced.
 */
#include "pycompat/difflib.hpp"

#include <algorithm>
#include <unordered_map>

#include "pycompat/errors.hpp"
#include "pycompat/internal.hpp"

namespace pycompat::difflib {

template <class T>
SequenceMatcher<T>::SequenceMatcher(std::vector<T> a, std::vector<T> b, bool autojunk)
    : a_(std::move(a)), b_(std::move(b)), autojunk_(autojunk) {
  // Also links a_ to the new index, so both sequences and the autojunk flag must be set before
  // this call.
  chain_b();
}

template <class T>
void SequenceMatcher<T>::set_seq1(std::vector<T> a) {
  a_ = std::move(a);
  have_blocks_ = false;
  index_a();
}

template <class T>
void SequenceMatcher<T>::set_seq2(std::vector<T> b) {
  b_ = std::move(b);
  chain_b();
}

template <class T>
void SequenceMatcher<T>::chain_b() {
  have_blocks_ = false;
  // Maps an element to its slot in b2j_entries_. Positions are appended in ascending order, which
  // lets find_longest_match stop at the first one past its range.
  std::unordered_map<T, size_t> where;
  b2j_entries_.clear();
  for (size_t j = 0; j < b_.size(); ++j) {
    auto [it, inserted] = where.try_emplace(b_[j], b2j_entries_.size());
    if (inserted) b2j_entries_.emplace_back(b_[j], std::vector<size_t>{});
    b2j_entries_[it->second].second.push_back(j);
  }
  // Autojunk: in sequences of 200 or more, elements that make up more than 1% + 1
  // of b are "popular" and do not start matches.
  size_t n = b_.size();
  if (autojunk_ && n >= 200) {
    // For n = 200 the limit is 3, so an element seen four times loses its positions. Its entry
    // stays, with an empty list, so slot numbers remain valid.
    size_t ntest = n / 100 + 1;
    for (auto& e : b2j_entries_)
      if (e.second.size() > ntest) e.second.clear();
  }
  index_a();
}

template <class T>
void SequenceMatcher<T>::index_a() {
  std::unordered_map<T, int64_t> where;
  for (size_t k = 0; k < b2j_entries_.size(); ++k)
    where.emplace(b2j_entries_[k].first, static_cast<int64_t>(k));
  // -1 marks an element of a that does not occur in b.
  a_index_.assign(a_.size(), -1);
  for (size_t i = 0; i < a_.size(); ++i)
    if (auto it = where.find(a_[i]); it != where.end()) a_index_[i] = it->second;
}

template <class T>
MatchBlock SequenceMatcher<T>::find_longest_match(size_t alo, size_t ahi, size_t blo,
                                                  size_t bhi) const {
  size_t besti = alo, bestj = blo, bestsize = 0;
  // j2len[j] = length of the longest match ending with a[i-1] and b[j]; kept as two
  // rows indexed by j + 1, reset through the list of touched positions.
  std::vector<size_t> prev(b_.size() + 1, 0), cur(b_.size() + 1, 0);
  std::vector<size_t> touched_prev, touched_cur;
  for (size_t i = alo; i < ahi; ++i) {
    touched_cur.clear();
    if (a_index_[i] >= 0) {
      for (size_t j : b2j_entries_[static_cast<size_t>(a_index_[i])].second) {
        if (j < blo) continue;
        if (j >= bhi) break;
        size_t k = prev[j] + 1;  // prev[j] holds j2len[j - 1]
        // Written to a separate row because prev must still describe the previous element of a. In
        // a run of equal elements of b, a shared row would count one element of a twice.
        cur[j + 1] = k;
        touched_cur.push_back(j + 1);
        // The strict comparison keeps the first of equally long matches, the one ending earliest
        // in a and then in b.
        if (k > bestsize) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestsize = k;
        }
      }
    }
    // The old entries must be cleared before the new ones are copied in, or positions present in
    // both lists would be lost. After the swap, touched_prev again lists the nonzero cells of
    // prev.
    for (size_t t : touched_prev) prev[t] = 0;
    for (size_t t : touched_cur) prev[t] = cur[t];
    for (size_t t : touched_cur) cur[t] = 0;
    std::swap(touched_prev, touched_cur);
  }
  // No junk function: extend the match with equal neighbours on both sides.
  while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
    --besti;
    --bestj;
    ++bestsize;
  }
  // These extensions bring in popular elements, which have no positions to search. If nothing was
  // found, the match still sits at alo and blo with size 0 and can grow from there.
  while (besti + bestsize < ahi && bestj + bestsize < bhi &&
         a_[besti + bestsize] == b_[bestj + bestsize])
    ++bestsize;
  return {besti, bestj, bestsize};
}

template <class T>
std::vector<MatchBlock> SequenceMatcher<T>::get_matching_blocks() const {
  if (have_blocks_) return blocks_;
  size_t la = a_.size(), lb = b_.size();
  struct Range {
    size_t alo, ahi, blo, bhi;
  };
  // An explicit stack replaces recursion, so long inputs do not deepen the call stack. Blocks are
  // found out of order, which is why they are sorted afterwards.
  std::vector<Range> queue{{0, la, 0, lb}};
  std::vector<MatchBlock> found;
  while (!queue.empty()) {
    Range r = queue.back();
    queue.pop_back();
    MatchBlock m = find_longest_match(r.alo, r.ahi, r.blo, r.bhi);
    if (m.size) {
      found.push_back(m);
      if (r.alo < m.a && r.blo < m.b) queue.push_back({r.alo, m.a, r.blo, m.b});
      if (m.a + m.size < r.ahi && m.b + m.size < r.bhi)
        queue.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
    }
  }
  std::sort(found.begin(), found.end(), [](const MatchBlock& x, const MatchBlock& y) {
    return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
  });
  std::vector<MatchBlock> out;
  size_t i1 = 0, j1 = 0, k1 = 0;
  for (const auto& m : found) {
    // Joins blocks that touch in both sequences: {0, 0, 2} followed by {2, 2, 3} becomes {0, 0,
    // 5}.
    if (i1 + k1 == m.a && j1 + k1 == m.b) {
      k1 += m.size;
    } else {
      if (k1) out.push_back({i1, j1, k1});
      i1 = m.a;
      j1 = m.b;
      k1 = m.size;
    }
  }
  if (k1) out.push_back({i1, j1, k1});
  // A closing block of size 0 at both ends means the list is never empty; it adds nothing to
  // ratio().
  out.push_back({la, lb, 0});
  blocks_ = out;
  have_blocks_ = true;
  return out;
}

namespace {
double calculate_ratio(size_t matches, size_t length) {
  // Twice the matches over the combined length: "abcd" and "bcde" share 3 elements, giving 6 / 8 =
  // 0.75. Two empty sequences count as identical.
  if (length) return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
  return 1.0;
}
}  // namespace

template <class T>
double SequenceMatcher<T>::ratio() const {
  size_t matches = 0;
  for (const auto& m : get_matching_blocks()) matches += m.size;
  return calculate_ratio(matches, a_.size() + b_.size());
}

// Counts common elements regardless of order, each usable as often as it occurs in b. This can
// only equal or exceed the matches ratio() finds, so it is an upper bound.
template <class T>
double SequenceMatcher<T>::quick_ratio() const {
  std::unordered_map<T, int64_t> full;
  for (const auto& x : b_) ++full[x];
  std::unordered_map<T, int64_t> avail;
  size_t matches = 0;
  for (const auto& x : a_) {
    auto it = avail.find(x);
    int64_t num = it != avail.end() ? it->second : (full.count(x) ? full[x] : 0);
    avail[x] = num - 1;
    if (num > 0) ++matches;
  }
  return calculate_ratio(matches, a_.size() + b_.size());
}

template <class T>
double SequenceMatcher<T>::real_quick_ratio() const {
  // A looser bound from the lengths alone, as no more elements can match than the shorter sequence
  // has.
  size_t la = a_.size(), lb = b_.size();
  return calculate_ratio(std::min(la, lb), la + lb);
}

// The template bodies are in this source file, so other element types need an instantiation here
// to link.
template class SequenceMatcher<char32_t>;
template class SequenceMatcher<std::string>;

namespace {
std::vector<char32_t> code_points(std::string_view s) {
  std::u32string u = pycompat::utf8::decode(pycompat::utf8::repair(s));
  return std::vector<char32_t>(u.begin(), u.end());
}
}  // namespace

double ratio(std::string_view a, std::string_view b, bool autojunk) {
  return SequenceMatcher<char32_t>(code_points(a), code_points(b), autojunk).ratio();
}

double ratio(const std::vector<std::string>& a, const std::vector<std::string>& b, bool autojunk) {
  return SequenceMatcher<std::string>(a, b, autojunk).ratio();
}

std::vector<std::string> get_close_matches(std::string_view word,
                                           const std::vector<std::string>& possibilities, size_t n,
                                           double cutoff) {
  if (n == 0) throw ValueError("n must be > 0: 0");
  // Written as a negated range test so that a NaN cutoff is rejected too.
  if (!(cutoff >= 0.0 && cutoff <= 1.0))
    throw ValueError("cutoff must be in [0.0, 1.0]: " + repr_float(cutoff));
  // The word goes in as b, so its index is built once and each candidate costs only a set_seq1.
  SequenceMatcher<char32_t> s({}, code_points(word));
  std::vector<std::pair<double, std::string>> result;
  for (const auto& x : possibilities) {
    s.set_seq1(code_points(x));
    // The cheap upper bounds run first, and a candidate failing either cannot reach the cutoff, so
    // the costly ratio() is skipped.
    if (s.real_quick_ratio() >= cutoff && s.quick_ratio() >= cutoff) {
      double r = s.ratio();
      if (r >= cutoff) result.emplace_back(r, x);
    }
  }
  std::stable_sort(result.begin(), result.end(), [](const auto& x, const auto& y) {
    // Best score first; equal scores are ordered by string, descending, so "b" comes before "a".
    if (x.first != y.first) return x.first > y.first;
    return x.second > y.second;
  });
  std::vector<std::string> out;
  for (size_t k = 0; k < result.size() && k < n; ++k) out.push_back(result[k].second);
  return out;
}

}  // namespace pycompat::difflib
