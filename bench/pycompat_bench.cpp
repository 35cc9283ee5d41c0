// Hot paths of pycompat: repr, json.dumps, str construction, dict lookup, case
// mapping, regex search with a cached pattern, difflib ratio.

#include <benchmark/benchmark.h>

#include "pycompat/difflib.hpp"
#include "pycompat/interned.hpp"
#include "pycompat/json.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"

using namespace pycompat;

static void BM_ReprShortStr(benchmark::State& state) {
  Value v("total_sales_amount");
  std::string out;
  for (auto _ : state) {
    out.clear();
    v.repr_to(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReprShortStr);

static void BM_ReprShortStrReturned(benchmark::State& state) {
  Value v("total_sales_amount");
  for (auto _ : state) benchmark::DoNotOptimize(v.repr());
}
BENCHMARK(BM_ReprShortStrReturned);

static void BM_ReprShortUnicodeStr(benchmark::State& state) {
  Value v("prix_unitaire_é\u2019");
  for (auto _ : state) benchmark::DoNotOptimize(v.repr());
}
BENCHMARK(BM_ReprShortUnicodeStr);

static void BM_ReprFloat(benchmark::State& state) {
  Value v(0.1 + 0.2);
  for (auto _ : state) benchmark::DoNotOptimize(v.repr());
}
BENCHMARK(BM_ReprFloat);

static Value small_dict() {
  return Value::dict({{"name", "amount"}, {"type", "DOUBLE"}, {"nullable", true}, {"index", 3}});
}

static void BM_DumpsSmallDict(benchmark::State& state) {
  Value d = small_dict();
  for (auto _ : state) benchmark::DoNotOptimize(dumps(d));
}
BENCHMARK(BM_DumpsSmallDict);

static void BM_DumpsSmallDictSorted(benchmark::State& state) {
  Value d = small_dict();
  DumpOptions o;
  o.sort_keys = true;
  for (auto _ : state) benchmark::DoNotOptimize(dumps(d, o));
}
BENCHMARK(BM_DumpsSmallDictSorted);

static void BM_ReprSmallDict(benchmark::State& state) {
  Value d = small_dict();
  for (auto _ : state) benchmark::DoNotOptimize(d.repr());
}
BENCHMARK(BM_ReprSmallDict);

static void BM_MakeShortStr(benchmark::State& state) {
  std::string_view s = "feature_name";
  for (auto _ : state) benchmark::DoNotOptimize(Value(s));
}
BENCHMARK(BM_MakeShortStr);

static void BM_DictFindStr(benchmark::State& state) {
  Value d = small_dict();
  for (auto _ : state) benchmark::DoNotOptimize(d.as_dict().find("nullable"));
}
BENCHMARK(BM_DictFindStr);

// A dictionary the size of a parser feature's record (twenty text keys, so it has an
// index): a lookup with a literal key, and the shallow copy extended by three entries that
// the translation makes of every record.
static Value record_dict() {
  Value d = Value::dict();
  for (int i = 0; i < 20; ++i) d.as_dict().set(Value("record_key_" + std::to_string(i)), i);
  return d;
}

static void BM_RecordFindLiteralKey(benchmark::State& state) {
  Value d = record_dict();
  for (auto _ : state) benchmark::DoNotOptimize(d.as_dict().find(StrKey("record_key_13")));
}
BENCHMARK(BM_RecordFindLiteralKey);

static void BM_RecordCopyAndExtend(benchmark::State& state) {
  Value d = record_dict();
  const Value keys[] = {Value("properties"), Value("query_num"), Value("to_select")};
  for (auto _ : state) {
    Value copy = d.shallow_copy();
    for (const Value& k : keys) copy.as_dict().set(k, Value(true));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RecordCopyAndExtend);

// A feature record's size (fifteen keys): copied with the room for three more, which are
// known to be new, as the translator extends every record it takes over.
static void BM_FeatureRecordCopyInsertNew(benchmark::State& state) {
  Value d = Value::dict_with_room(15);
  for (int i = 0; i < 15; ++i) d.as_dict().set(Value("record_key_" + std::to_string(i)), i);
  const Value keys[] = {Value("properties"), Value("query_num"), Value("to_select")};
  for (auto _ : state) {
    Value copy = Value::dict_copy(d.as_dict(), 3);
    for (const Value& k : keys) copy.as_dict().insert_new(k, Value(true));
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_FeatureRecordCopyInsertNew);

static void BM_BuildSmallDict(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(small_dict());
}
BENCHMARK(BM_BuildSmallDict);

// The parser's position record: six shared literal keys and int values, built and torn
// down; as the parser makes it (reserve after construction) and with the room given at
// construction (one allocation).
template <class Make>
static void position_records(benchmark::State& state, Make make) {
  using namespace pycompat::literals;
  int64_t n = 0;
  for (auto _ : state) {
    Value d = make();
    Dict& r = d.as_dict();
    r.set("start_line"_pv, Value(n));
    r.set("start_column"_pv, Value(n + 1));
    r.set("stop_line"_pv, Value(n + 2));
    r.set("stop_column"_pv, Value(n + 3));
    r.set("start_index"_pv, Value(n + 4));
    r.set("stop_index"_pv, Value(n + 5));
    benchmark::DoNotOptimize(d);
    ++n;
  }
}
static void BM_PositionRecordReserved(benchmark::State& state) {
  position_records(state, [] {
    Value d = Value::dict();
    d.as_dict().reserve(6);
    return d;
  });
}
BENCHMARK(BM_PositionRecordReserved);
static void BM_PositionRecordWithRoom(benchmark::State& state) {
  position_records(state, [] { return Value::dict_with_room(6); });
}
BENCHMARK(BM_PositionRecordWithRoom);

// A node record of fourteen text keys, reserved at once as the parser does, written, read
// back key by key twice (the translator's lookups), and released.
static void BM_Record14BuildAndRead(benchmark::State& state) {
  std::vector<Value> keys;
  for (int i = 0; i < 14; ++i) keys.emplace_back("record_key_" + std::to_string(i));
  for (auto _ : state) {
    Value d = Value::dict();
    Dict& r = d.as_dict();
    r.reserve(14);
    for (int i = 0; i < 14; ++i) r.set(keys[i], Value(i));
    int64_t sum = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (const Value& k : keys) sum += r.find(k)->as_int();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Record14BuildAndRead);

// A thousand small records alive at once, then released: the teardown the parse road pays
// for its actions (cache misses included).
static void BM_ThousandRecordsTeardown(benchmark::State& state) {
  using namespace pycompat::literals;
  for (auto _ : state) {
    Value all = Value::list();
    all.as_list().items().reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      Value d = Value::dict();
      d.as_dict().reserve(6);
      d.as_dict().set("function"_pv, "FEATURE_LITERAL"_pv);
      d.as_dict().set("name"_pv, Value("feature_" + std::to_string(i)));
      d.as_dict().set("start_line"_pv, Value(i));
      d.as_dict().set("stop_line"_pv, Value(i));
      d.as_dict().set("start_index"_pv, Value(i));
      d.as_dict().set("stop_index"_pv, Value(i));
      all.as_list().append(std::move(d));
    }
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ThousandRecordsTeardown);

// The release of a long result whose memory later work has pushed out of the caches: lists
// of feature-like records (fourteen entries copied from one shape, a str and a list among
// the values), made, then followed by other memory traffic, then released (only the release
// is timed). The parse road pays this for the actions of a long script.
static void BM_ColdRecordsRelease(benchmark::State& state) {
  using namespace pycompat::literals;
  const auto count = static_cast<std::size_t>(state.range(0));
  Value shape = Value::dict_with_room(14);
  for (int k = 0; k < 14; ++k)
    shape.as_dict().set(Value("record_key_" + std::to_string(k)), Value());
  std::vector<char> traffic(static_cast<std::size_t>(32) << 20);
  for (auto _ : state) {
    state.PauseTiming();
    Value all = Value::list();
    for (std::size_t list = 0; list < count / 64; ++list) {
      Value features = Value::list();
      for (std::size_t i = 0; i < 64; ++i) {
        Value d = Value::dict_copy(shape.as_dict(), 2);
        Dict& r = d.as_dict();
        for (std::size_t k = 0; k < 14; ++k) r.value_at(k) = Value(static_cast<int64_t>(i + k));
        r.value_at(1) = Value("feature_" + std::to_string(i));
        r.value_at(2) = Value::list({Value("param_" + std::to_string(i))});
        features.as_list().append(std::move(d));
      }
      all.as_list().append(std::move(features));
    }
    // Other work's memory traffic pushes the records out of the caches.
    for (std::size_t at = 0; at < traffic.size(); at += 64) traffic[at] = static_cast<char>(at);
    benchmark::ClobberMemory();
    state.ResumeTiming();
    all = Value();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ColdRecordsRelease)->Arg(1 << 14)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The stamped copy of an action: an empty dictionary with room, updated from the action,
// one key added.
static void BM_StampedCopy(benchmark::State& state) {
  using namespace pycompat::literals;
  Value action = small_dict();
  for (auto _ : state) {
    Value stamped = Value::dict();
    stamped.as_dict().reserve(action.as_dict().size() + 1);
    stamped.as_dict().update(action.as_dict());
    stamped.as_dict().set("query_num"_pv, Value(1));
    benchmark::DoNotOptimize(stamped);
  }
}
BENCHMARK(BM_StampedCopy);

static void BM_LowerAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lower("Total_Sales_Amount"));
}
BENCHMARK(BM_LowerAscii);

static void BM_UpperUnicode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(upper("straße_größe"));
}
BENCHMARK(BM_UpperUnicode);

static void BM_RegexSearchCached(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(re::search(R"(^[A-Za-z_][A-Za-z0-9_]*$)", "total_sales_amount"));
}
BENCHMARK(BM_RegexSearchCached);

static void BM_RegexFindall(benchmark::State& state) {
  re::PatternPtr p = re::compile(R"(\{(\w+)\})");
  for (auto _ : state) benchmark::DoNotOptimize(p->findall("select {a} from {b} where {c} = 1"));
}
BENCHMARK(BM_RegexFindall);

static void BM_DifflibRatio(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(difflib::ratio("total_sales_amount", "total_sale_amounts"));
}
BENCHMARK(BM_DifflibRatio);

static void BM_RegexMatchAnchored(benchmark::State& state) {
  re::PatternPtr p = re::compile(R"([A-Za-z_][A-Za-z0-9_]*)");
  for (auto _ : state) benchmark::DoNotOptimize(p->fullmatch("total_sales_amount"));
}
BENCHMARK(BM_RegexMatchAnchored);

static void BM_RegexSearchCompiled(benchmark::State& state) {
  re::PatternPtr p = re::compile(R"(^[A-Za-z_][A-Za-z0-9_]*$)");
  for (auto _ : state) benchmark::DoNotOptimize(p->search("total_sales_amount"));
}
BENCHMARK(BM_RegexSearchCompiled);
