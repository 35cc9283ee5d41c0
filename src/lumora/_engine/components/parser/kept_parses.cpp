#include "lumora/_engine/components/parser/kept_parses.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::parser {

using pycompat::Value;

namespace {

// A text met on the thread, with the BIND_SQL flag, the dialect of its own SQL and the log
// levels written (the listener logs some of its findings) it was parsed under, and from its
// second parse on the parse itself: the actions' dictionaries, then the comment attachment
// plan, in one list, so that one deep copy of it keeps a dictionary reached from two places
// one dictionary.
struct KeptParse {
  std::string text;
  bool user_wrote_bind_sql = false;
  std::uint8_t log_levels = 0;
  // The dialect of the request's own SQL, which decides where its literals end when the text
  // is cleaned for the parse.
  std::optional<shared::LanguageEnum> sql_body_dialect;
  std::optional<Value> parsed;
  // Where each statement of the text ends, as the parse recorded it.
  std::vector<std::int64_t> statement_stops;
  // The memo slot of the requests over `parsed` (made with it).
  std::shared_ptr<KeptParseMemoSlot> memo;
};

// One bit for each level the logger writes now.
std::uint8_t log_levels_written() {
  const shared::Logger& logger = shared::get_logger();
  std::uint8_t bits = 0;
  for (const shared::LogLevel level : {shared::LogLevel::Debug, shared::LogLevel::Info,
                                       shared::LogLevel::Warning, shared::LogLevel::Error}) {
    bits = static_cast<std::uint8_t>(bits << 1 | (logger.enabled(level) ? 1 : 0));
  }
  return bits;
}

// The dialect a text's parse depends on: the dialect of the request's own SQL where the text
// may hold some (every BIND_SQL, BIND_SQL_OR or SQL call spells "SQL"), none otherwise, so that
// a text without such a body is parsed once for every dialect.
std::optional<shared::LanguageEnum> sql_body_dialect_of(std::string_view text) {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if ((text[i] | 0x20) == 's' && (text[i + 1] | 0x20) == 'q' && (text[i + 2] | 0x20) == 'l')
      return shared::current_context().sql_body_dialect;
  }
  return std::nullopt;
}

class KeptParses {
 public:
  KeptParse* find(std::string_view text, bool user_wrote_bind_sql, std::uint8_t log_levels) {
    for (std::size_t i = 0; i < filled_; ++i) {
      KeptParse& kept = kept_[i];
      if (kept.user_wrote_bind_sql == user_wrote_bind_sql && kept.log_levels == log_levels &&
          kept.text == text && kept.sql_body_dialect == sql_body_dialect_of(text))
        return &kept;
    }
    return nullptr;
  }
  // Remembers the text in the place of the one met longest ago.
  void add(std::string_view text, bool user_wrote_bind_sql, std::uint8_t log_levels) {
    KeptParse& slot = kept_[next_];
    slot.text.assign(text);
    slot.user_wrote_bind_sql = user_wrote_bind_sql;
    slot.log_levels = log_levels;
    slot.sql_body_dialect = sql_body_dialect_of(text);
    slot.parsed.reset();
    slot.statement_stops.clear();
    slot.memo.reset();
    next_ = next_ + 1 == kKept ? 0 : next_ + 1;
    if (filled_ < kKept) ++filled_;
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::array<KeptParse, kKept> kept_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

KeptParses& kept_parses() {
  thread_local KeptParses kept;
  return kept;
}

Value packed(const AntlrActions& actions) {
  std::vector<Value> items;
  items.reserve(actions.size() + 1);
  for (const AntlrAction& action : actions) items.push_back(action.data);
  items.push_back(actions.comment_attachments);
  return Value::list(std::move(items));
}

// The features of an action for one request: a list of its own, in which each call's
// dictionary and "params" list are its own (the extraction of a call fills the list up to
// the function's parameters, which the function registry of the request decides), the
// other features shared.
Value own_call_params(const Value& features) {
  static constexpr pycompat::StrKey kParams("params");
  Value out = features.shallow_copy();
  for (Value& feature : out.as_list().items()) {
    if (!feature.is_dict()) continue;
    const Value* params = feature.as_dict().find(kParams);
    if (params == nullptr || !params->is_list()) continue;
    Value own = params->shallow_copy();
    feature = feature.shallow_copy();
    *feature.as_dict().find(kParams) = std::move(own);
  }
  return out;
}

// A request's own actions over a kept parse, sharing with it what no step writes: each
// action gets a dictionary of its own (the steps set entries of an action, a listing its
// filter) and its features as own_call_params gives them; the rest is read only.
AntlrActions unpacked(const KeptParse& kept) {
  static constexpr pycompat::StrKey kFeatures("features");
  const std::vector<Value>& items = kept.parsed->as_list().items();
  AntlrActions out;
  std::vector<AntlrAction> actions;
  actions.reserve(items.size() - 1);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    Value action = items[i].shallow_copy();
    if (Value* features = action.as_dict().find(kFeatures);
        features != nullptr && features->is_list())
      *features = own_call_params(*features);
    actions.push_back(AntlrAction{std::move(action)});
  }
  out.actions = std::move(actions);
  out.comment_attachments = items.back();
  out.statement_stops = kept.statement_stops;
  out.kept_memo = kept.memo;
  return out;
}

std::size_t strict_infringements() {
  const std::shared_ptr<StrictSyntaxCollector> collector = get_strict_syntax_collector();
  return collector ? collector->infringements.size() : 0;
}

}  // namespace

ParseActionsResult parse_request_actions(std::string_view query, const ParserOpts& opts) {
  // In debug mode, or while debug records are kept, the parse writes records of its own.
  const bool keepable = !opts.debug && !shared::debug_records_kept();
  if (!keepable) return parse_actions(query, opts);
  KeptParses& kept = kept_parses();
  const std::uint8_t log_levels = log_levels_written();
  // A text over the size limit is refused by the parse, as the limit stands now.
  if (query.size() <= shared::settings().max_request_bytes) {
    if (KeptParse* found = kept.find(query, opts.user_wrote_bind_sql, log_levels);
        found != nullptr && found->parsed) {
      try {
        return ParseActionsResult(unpacked(*found));
      } catch (const std::exception&) {
        // A copy that fails leaves the text to its parse.
      }
    }
  }
  shared::RequestContext& context = shared::current_context();
  const std::uint64_t writes_before = context.output_data_writes;
  const std::uint64_t logs_before = shared::log_records_made();
  const std::size_t infringements_before = strict_infringements();
  ParseActionsResult result = parse_actions(query, opts);
  if (!result.is_success() || context.output_data_writes != writes_before ||
      shared::log_records_made() != logs_before || strict_infringements() != infringements_before)
    return result;
  KeptParse* found = kept.find(query, opts.user_wrote_bind_sql, log_levels);
  if (found == nullptr) {
    kept.add(query, opts.user_wrote_bind_sql, log_levels);
    return result;
  }
  try {
    found->parsed = packed(result.unwrap()).deep_copy();
    found->statement_stops = result.unwrap().statement_stops;
    found->memo = std::make_shared<KeptParseMemoSlot>();
  } catch (const std::exception&) {
    found->parsed.reset();
    found->statement_stops.clear();
    found->memo.reset();
    return result;
  }
  // The request that keeps the parse reads a copy of the kept parse as the next ones do, so
  // that what the steps after the parse keep over it (its memo) is made by this request.
  try {
    return ParseActionsResult(unpacked(*found));
  } catch (const std::exception&) {
    return result;
  }
}

}  // namespace lumora::parser
