#pragma once
// Query lifecycle events: one immutable record per moment of a request worth a log line,
// and `emit_event`, which writes a record as one structured log record. The request
// entry emits QueryParsed; the other records are for the outer application layer.
//
// Query text and SQL pass through `redact_secrets` before they are logged, so that
// credentials written in a query never reach the log in the clear.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::shared {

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
  parser::AntlrActions actions;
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
