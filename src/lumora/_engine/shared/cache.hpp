#pragma once
// A process-wide memo cache: a decorated function returns its stored result for a call
// made with the same arguments within `ttl_seconds` of the computation, instead of
// computing it again. One table serves every decorated function; a miss sweeps out every
// entry older than the missing call's lifetime. The table is guarded by one mutex, never
// held while the function runs.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::shared {

// The wrapper of `func` under `name` (the name is part of every key):
//   auto listing = cached_function("generate_dict_for_show_functions", build_listing, 300);
pycompat::NativeFunction cached_function(std::string name, pycompat::NativeFunction func,
                                         std::int64_t ttl_seconds = 300);

// One call through the cache: the key is `name`, "_" and a 64-bit hash of the text of the
// positional arguments and the keyword arguments sorted by name.
pycompat::Value cached_call(std::string_view name, std::int64_t ttl_seconds,
                            const pycompat::NativeFunction& func, pycompat::Args args,
                            pycompat::KwArgs kwargs);

// The key of a call, as stored.
std::string memo_cache_key(std::string_view name, pycompat::Args args, pycompat::KwArgs kwargs);
// Number of entries in the table; and a way for tests to start from an empty table and
// to set the clock (seconds since the epoch; nullptr restores the wall clock).
std::size_t memo_cache_size();
void memo_cache_clear();
void set_memo_cache_clock(std::function<double()> clock);

}  // namespace lumora::shared
