/*
 * Turns query lifecycle events into structured log records. emit_event checks the log level first,
 * then std::visit hands the event to the Emitter overload for its type, which starts from the
 * fields common to all events, appends its own and passes the record to the logger. Query and SQL
 * texts go through redact_secrets on the way, and the SQL payloads are then flattened to one line.
 */
#include "lumora/_engine/shared/events.hpp"

#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/redaction.hpp"
#include "pycompat/errors.hpp"

namespace lumora::shared {

// Each escape turns one character into two, so a three-character text with a line feed in the
// middle comes out with four. Other characters, backslashes included, pass through unchanged.
std::string sanitize_sql_for_logging(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  for (char c : sql) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

LogRecord base_record(LogLevel level, std::string_view event, const QueryEvent& e) {
  return LogRecord{level,
                   std::string(event),
                   {{"user_id", e.user_id},
                    {"project_id", e.project_id},
                    {"query", redact_secrets(e.query)},
                    {"language", enum_value(e.language)}},
                   {}};
}

// Names are quoted but not escaped: a and b give ['a', 'b'], and an empty list gives [].
std::string list_text(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

// Redaction runs first, so it sees the SQL with its real line breaks rather than the escaped ones.
std::string logged_sql(std::string_view sql) {
  return sanitize_sql_for_logging(redact_secrets(sql));
}

struct Emitter {
  const Logger& logger;

  void operator()(const QueryEvent& e) const {
    LogRecord r = base_record(LogLevel::Warning, "Unknown event", e);
    r.fields.emplace_back("event_type", "QueryEvent");
    logger.log(std::move(r));
  }
  void operator()(const QueryReceived& e) const {
    LogRecord r = base_record(LogLevel::Info, "Query received", e.base);
    r.fields.emplace_back("user_agent", e.user_agent);
    logger.log(std::move(r));
  }
  void operator()(const QueryParsed& e) const {
    LogRecord r = base_record(LogLevel::Info, "Query parsed", e.base);
    r.fields.emplace_back("action_count", e.actions.size());
    logger.log(std::move(r));
  }
  void operator()(const EchoQueryDetected& e) const {
    logger.log(base_record(LogLevel::Info, "Echo query detected", e.base));
  }
  void operator()(const FeaturesPersisted& e) const {
    LogRecord r = base_record(LogLevel::Info, "Features persisted", e.base);
    r.fields.emplace_back("feature_names", list_text(e.feature_names));
    r.fields.emplace_back("feature_count", e.feature_names.size());
    logger.log(std::move(r));
  }
  void operator()(const QueryTranspiled& e) const {
    transpiled("Query transpiled", e.base, e.transpiled_sql);
  }
  void operator()(const HybridQueryTranspiled& e) const {
    transpiled("Hybrid query transpiled", e.base, e.transpiled_sql);
  }
  void operator()(const JDBCQueryTranspiled& e) const {
    transpiled("JDBC query transpiled", e.base, e.transpiled_sql);
  }
  void operator()(const SQLPassedThrough& e) const {
    LogRecord r = base_record(LogLevel::Info, "SQL passed through", e.base);
    r.fields.emplace_back("sql", logged_sql(e.sql));
    logger.log(std::move(r));
  }

  void transpiled(std::string_view event, const QueryEvent& base, const std::string& sql) const {
    LogRecord r = base_record(LogLevel::Info, event, base);
    r.fields.emplace_back("transpiled_sql", logged_sql(sql));
    logger.log(std::move(r));
  }
};

}  // namespace

std::size_t ParseResultRef::size() const {
  // A missing result reads as one whose actions were never set.
  if (ops_ == nullptr) {
    throw pycompat::AttributeError("'AntlrActions' object has no attribute 'actions'");
  }
  // The converting constructor sets ops_ and held_ together, so the stored function casts the
  // pointer back to the type it was made from.
  return ops_->size(held_.get());
}

void emit_event(const AnyQueryEvent& event) {
  const Logger& logger = get_logger();
  // Build the record only when someone will read it.
  LogLevel level = std::holds_alternative<QueryEvent>(event) ? LogLevel::Warning : LogLevel::Info;
  // The level tested here has to agree with the one Emitter gives the record: Warning for a bare
  // QueryEvent, Info for the others.
  if (!logger.enabled(level)) {
    // The parser result's length is still checked, as the record would read it.
    if (const auto* parsed = std::get_if<QueryParsed>(&event)) (void)parsed->actions.size();
    return;
  }
  // Each alternative of AnyQueryEvent needs an overload in Emitter, or this call does not compile.
  std::visit(Emitter{logger}, event);
}

}  // namespace lumora::shared
