/*
 * Serves repeated calls from one table of results. A wrapper made by cached_function passes its
 * calls to cached_call, which builds the key, reads the clock, looks the key up under the mutex
 * and, on a miss, runs the function unlocked before storing and sweeping. The wrappers share the
 * table and its replaceable clock, so clearing the one or changing the other affects them
 * together.
 */
#include "lumora/_engine/shared/cache.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace lumora::shared {

using pycompat::Value;

namespace {

struct Entry {
  Value result;
  // The clock reading taken before the function ran, so time spent computing counts towards the
  // entry's age.
  double started;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> entries;
  std::function<double()> clock;
};

Table& table() {
  static Table t;
  return t;
}

double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double now() {
  Table& t = table();
  // The clock is copied under the lock and called after its release; a clock that used the cache
  // itself would otherwise block on this non-recursive mutex.
  std::function<double()> clock;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    clock = t.clock;
  }
  return clock ? clock() : wall_clock();
}

// FNV-1a over the text: stable for the life of the process (and beyond).
std::int64_t hash64(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return static_cast<std::int64_t>(h);
}

}  // namespace

std::string memo_cache_key(std::string_view name, pycompat::Args args, pycompat::KwArgs kwargs) {
  std::string text = Value::tuple(std::vector<Value>(args.begin(), args.end())).repr();
  std::vector<const pycompat::KwArg*> sorted;
  for (const pycompat::KwArg& kw : kwargs) sorted.push_back(&kw);
  // Sorting by name gives f(a=1, b=2) and f(b=2, a=1) the same key. Pointers are sorted, so the
  // caller's arguments stay in place.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const pycompat::KwArg* a, const pycompat::KwArg* b) { return a->name < b->name; });
  std::vector<Value> pairs;
  for (const pycompat::KwArg* kw : sorted)
    pairs.push_back(Value::tuple({Value(kw->name), kw->value}));
  text += Value::list(std::move(pairs)).repr();
  return std::string(name) + "_" + std::to_string(hash64(text));
}

Value cached_call(std::string_view name, std::int64_t ttl_seconds,
                  const pycompat::NativeFunction& func, pycompat::Args args,
                  pycompat::KwArgs kwargs) {
  const std::string key = memo_cache_key(name, args, kwargs);
  const double t = now();
  Table& tab = table();
  {
    std::lock_guard<std::mutex> lock(tab.mutex);
    auto it = tab.entries.find(key);
    // With a lifetime of 300, an entry started at 1000 is served at 1299 and recomputed at 1300.
    if (it != tab.entries.end() && t - it->second.started < static_cast<double>(ttl_seconds)) {
      return it->second.result;
    }
  }
  // Two threads that miss on the same key both compute, and the later store replaces the earlier.
  // If the function throws, nothing is stored.
  Value result = func(args, kwargs);  // outside the lock
  std::lock_guard<std::mutex> lock(tab.mutex);
  tab.entries.insert_or_assign(key, Entry{result, t});
  for (auto it = tab.entries.begin(); it != tab.entries.end();) {
    // The age limit is this call's lifetime, also for entries that other functions stored.
    if (t - it->second.started > static_cast<double>(ttl_seconds)) {
      it = tab.entries.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

pycompat::NativeFunction cached_function(std::string name, pycompat::NativeFunction func,
                                         std::int64_t ttl_seconds) {
  return [name = std::move(name), func = std::move(func), ttl_seconds](pycompat::Args args,
                                                                       pycompat::KwArgs kwargs) {
    return cached_call(name, ttl_seconds, func, args, kwargs);
  };
}

// Expired entries count too until a later miss sweeps them.
std::size_t memo_cache_size() {
  std::lock_guard<std::mutex> lock(table().mutex);
  return table().entries.size();
}

void memo_cache_clear() {
  std::lock_guard<std::mutex> lock(table().mutex);
  table().entries.clear();
}

void set_memo_cache_clock(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(table().mutex);
  table().clock = std::move(clock);
}

}  // namespace lumora::shared
