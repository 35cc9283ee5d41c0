#pragma once
// Query lifecycle events: one immutable record per moment of a request worth a log line,
// and `emit_event`, which writes a record as one structured log record. The request
// entry emits QueryParsed; the other records are for the outer application layer.
//
// Query text and SQL pass through `redact_secrets` before they are logged, so that
// credentials written in a query never reach the log in the clear.

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::shared {

// The parse result a QueryParsed event carries (the parser's AntlrActions), held without
// this layer knowing its type: any value with size() and == converts to it. The event
// reads only the number of actions.
class ParseResultRef {
 public:
  // No parse result: its size fails like a parse result without actions.
  ParseResultRef() = default;
  template <class Result>
  requires(!std::same_as<Result, ParseResultRef>) && requires(const Result& r) {
    { r.size() } -> std::convertible_to<std::size_t>;
    { r == r } -> std::convertible_to<bool>;
  }
  ParseResultRef(Result result)
      : held_(std::make_shared<const Result>(std::move(result))), ops_(&ops_of<Result>) {}

  // The number of actions; an AttributeError for a result without actions.
  std::size_t size() const;

  friend bool operator==(const ParseResultRef& a, const ParseResultRef& b) {
    if (a.ops_ != b.ops_) return false;
    return a.ops_ == nullptr || a.ops_->equal(a.held_.get(), b.held_.get());
  }

 private:
  struct Ops {
    std::size_t (*size)(const void*);
    bool (*equal)(const void*, const void*);
  };
  template <class Result>
  static constexpr Ops ops_of = {
      [](const void* r) -> std::size_t { return static_cast<const Result*>(r)->size(); },
      [](const void* a, const void* b) -> bool {
        return *static_cast<const Result*>(a) == *static_cast<const Result*>(b);
      }};

  std::shared_ptr<const void> held_;
  const Ops* ops_ = nullptr;
};

struct QueryEvent {
  std::string user_id;
  std::string project_id;
  std::string query;
  LanguageEnum language;

  friend bool operator==(const QueryEvent&, const QueryEvent&) = default;
};

struct QueryReceived {
  QueryEvent base;
  std::string user_agent;
  friend bool operator==(const QueryReceived&, const QueryReceived&) = default;
};
struct QueryParsed {
  QueryEvent base;
  ParseResultRef actions;
  friend bool operator==(const QueryParsed&, const QueryParsed&) = default;
};
struct EchoQueryDetected {
  QueryEvent base;
  friend bool operator==(const EchoQueryDetected&, const EchoQueryDetected&) = default;
};
struct FeaturesPersisted {
  QueryEvent base;
  std::vector<std::string> feature_names;
  friend bool operator==(const FeaturesPersisted&, const FeaturesPersisted&) = default;
};
struct QueryTranspiled {
  QueryEvent base;
  std::string transpiled_sql;
  friend bool operator==(const QueryTranspiled&, const QueryTranspiled&) = default;
};
struct HybridQueryTranspiled {
  QueryEvent base;
  std::string transpiled_sql;
  friend bool operator==(const HybridQueryTranspiled&, const HybridQueryTranspiled&) = default;
};
struct JDBCQueryTranspiled {
  QueryEvent base;
  std::string transpiled_sql;
  friend bool operator==(const JDBCQueryTranspiled&, const JDBCQueryTranspiled&) = default;
};
struct SQLPassedThrough {
  QueryEvent base;
  std::string sql;
  friend bool operator==(const SQLPassedThrough&, const SQLPassedThrough&) = default;
};

// The closed family of records (a bare QueryEvent logs as "Unknown event").
using AnyQueryEvent =
    std::variant<QueryEvent, QueryReceived, QueryParsed, EchoQueryDetected, FeaturesPersisted,
                 QueryTranspiled, HybridQueryTranspiled, JDBCQueryTranspiled, SQLPassedThrough>;

// Line feeds, tabs and carriage returns written as \n, \t and \r.
std::string sanitize_sql_for_logging(std::string_view sql);

void emit_event(const AnyQueryEvent& event);

}  // namespace lumora::shared
