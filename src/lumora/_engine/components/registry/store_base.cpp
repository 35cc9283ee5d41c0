/*
 * Reads and writes feature definitions in SQLite, where a feature is a row in features plus a row
 * of the same id in features_computed. Persisting, dropping and altering clear the name cache,
 * work in the session's transaction with one savepoint per feature, and collect outcomes in a
 * FeatureResults. They do not commit: the caller ends the transaction with commit() or rollback().
 * persist_features turns a local closure into PersistItems, which persist_feature_rows writes and
 * reads back. Lookups go through get_feature and its cache, which also remembers names that were
 * not found. Downstream search, the position write and the session check are left to a subclass.
 */
#include "lumora/_engine/components/registry/store_base.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <set>

#include "lumora/_engine/datamodel/features/converters.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/errors.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/text.hpp"

namespace lumora::registry {

using datamodel::SQLMFeature;
using datamodel::SQLMFeatureComputed;
using pycompat::Value;
using shared::ApplicationException;
using shared::UserException;

// --- FeatureResults ------------------------------------------------------------------

void FeatureResults::set(const std::string& name, std::string status, std::string message) {
  // The first outcome of a name fixes its place in entries_; a later one for the same name
  // overwrites the outcome and leaves the place alone. After set a, set b, set a the order is
  // still a, b, with the second outcome for a.
  auto [it, inserted] = index_.try_emplace(name, entries_.size());
  if (inserted) {
    entries_.emplace_back(name, FeatureOutcome{std::move(status), std::move(message)});
  } else {
    entries_[it->second].second = FeatureOutcome{std::move(status), std::move(message)};
  }
}

// Gives nullptr for a name without an outcome. The pointer aims into entries_, and a later set()
// may overwrite or move what it points to, so read it before recording more outcomes.
const FeatureOutcome* FeatureResults::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::vector<std::string> FeatureResults::names_with_status(std::string_view status) const {
  std::vector<std::string> out;
  for (const auto& [name, outcome] : entries_) {
    if (outcome.status == status) out.push_back(name);
  }
  return out;
}

// Builds a dict of name to a (status, message) tuple, in the order the names were first recorded.
Value FeatureResults::to_value() const {
  Value out = Value::dict();
  for (const auto& [name, outcome] : entries_) {
    out.as_dict().set(Value(name), Value::tuple({Value(outcome.status), Value(outcome.message)}));
  }
  return out;
}

namespace {

const shared::Logger& logger() { return shared::get_logger(); }

std::string exception_text(const std::exception& error) { return error.what(); }

// The text of the exception being handled, for error events.
std::string current_exception_text() {
  // The bare throw raises the current exception again so that its type can be inspected. It works
  // only while a handler is running; called outside a catch block it would end the process through
  // std::terminate.
  try {
    throw;
  } catch (const std::exception& error) {
    return exception_text(error);
  } catch (...) {
    return "unknown error";
  }
}

// The requested feature names of an operation's input, with their details, in order.
std::vector<std::pair<std::string, Value>> requested_features(const Value& features) {
  // Both the container and its keys are checked before a caller opens a transaction, so a
  // malformed request fails without touching the database.
  if (!features.is_dict()) {
    throw pycompat::TypeError("the features to handle must be a dict, not " +
                              std::string(features.type_name()));
  }
  std::vector<std::pair<std::string, Value>> out;
  for (const auto& entry : features.as_dict()) {
    if (!entry.key.is_str()) throw pycompat::TypeError("feature names must be str");
    out.emplace_back(std::string(entry.key.as_str()), entry.value);
  }
  return out;
}

// details.get(key, fallback), for a details value that must be a dict.
Value detail(const Value& details, std::string_view key, const Value& fallback) {
  // The fallback is for an absent key only. A key that is present with None gives None, so callers
  // that need a default for that case test the result themselves.
  if (!details.is_dict()) {
    throw pycompat::TypeError("feature details must be a dict, not " +
                              std::string(details.type_name()));
  }
  const Value* found = details.as_dict().find(key);
  return found ? *found : fallback;
}

// When a statement fails so badly that SQLite ends the whole transaction (a full disk, an
// I/O error), the work of the features handled before is gone too: their outcomes would
// be false, so the operation stops with an error instead of returning them.
void ensure_transaction_survived(RegistrySqlSession& db, bool had_transaction,
                                 const std::string& feature_name) {
  // The state before the work is compared with the state now, because a session that had no
  // transaction to begin with has lost nothing. Handlers call this before they record an outcome
  // or touch a savepoint, since a savepoint vanishes together with its transaction.
  if (had_transaction && !db.in_transaction()) {
    throw ApplicationException(
        "REGISTRY-TRANSACTION-ABORTED",
        "The database ended the transaction after a failure while handling feature '" +
            feature_name + "'; none of this request's changes were kept.");
  }
}

std::int64_t count_rows(RegistrySqlSession& db, std::string_view sql, const std::string& id) {
  // The statement is reset once the single count row has been read. A SELECT that has been stepped
  // but not reset stays active in SQLite and keeps its read open.
  db::Statement& count = db.statement(sql);
  count.bind(1, id);
  std::int64_t n = count.step() ? count.column_int(0) : 0;
  count.reset();
  return n;
}

std::string py_bool(bool value) { return value ? "True" : "False"; }

constexpr const char* kAlreadyExists = "Feature raised error as already exists";

// A stored row of a name: its id and whether its computed row is there.
struct StoredRow {
  std::string id;
  bool has_computed = false;
};

// The rows stored under the name in the project, the first written first.
std::vector<StoredRow> stored_rows_of_name(RegistrySqlSession& db, const std::string& project_id,
                                           const std::string& name) {
  // Both facts come from one SELECT, so the caller can compare the feature row with its computed
  // row without a second query. An empty result means that the name is free in this project.
  db::Statement& select = db.statement(
      "SELECT f.id, EXISTS (SELECT 1 FROM features_computed AS c WHERE c.id = f.id) "
      "FROM features AS f WHERE f.project_id = ? AND f.name = ? ORDER BY f.duplicate_rank");
  select.bind(1, project_id);
  select.bind(2, name);
  std::vector<StoredRow> rows;
  while (select.step()) rows.push_back({select.column_text(0), select.column_int(1) != 0});
  select.reset();
  return rows;
}

// Deletes both rows of one stored feature.
void delete_rows(RegistrySqlSession& db, const std::string& id) {
  // The two deletes are separate statements, so callers run this inside a savepoint; otherwise a
  // failure of the second would leave a feature row without its computed row. An id without rows
  // deletes nothing and raises no error.
  db::Statement& delete_computed = db.statement("DELETE FROM features_computed WHERE id = ?");
  delete_computed.bind(1, id);
  delete_computed.run();
  db::Statement& delete_feature = db.statement("DELETE FROM features WHERE id = ?");
  delete_feature.bind(1, id);
  delete_feature.run();
}

// --- numbers of the position step ----------------------------------------------------

// A stored position as a number (int or float); anything else is refused.
void require_number(const Value& value) {
  // Bool is let through because Python counts it as a number. None is refused, so callers replace
  // a missing position with or_else before doing arithmetic.
  if (!value.is_int64() && !value.is_float() && !value.is_bool()) {
    throw pycompat::TypeError("a position must be a number, not " + std::string(value.type_name()));
  }
}

double as_double(const Value& value) {
  require_number(value);
  if (value.is_float()) return value.as_float();
  if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
  return static_cast<double>(value.as_int());
}

// Two integers give an integer as long as the sum fits in 64 bits; otherwise both are added as
// doubles. So 3 + 1 is 4, 2.5 + 1 is 3.5, and the largest 64-bit integer plus 1 becomes a float
// instead of wrapping round.
Value add(const Value& a, const Value& b) {
  require_number(a);
  require_number(b);
  if (a.is_int64() && b.is_int64()) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a.as_int(), b.as_int(), &sum)) return Value(sum);
  }
  return Value(as_double(a) + as_double(b));
}

// Exact (fractional) halving.
Value half(const Value& a) { return Value(as_double(a) / 2.0); }

// `value or fallback`.
Value or_else(const Value& value, const Value& fallback) {
  // Uses Python truthiness, so a position of 0 is replaced by the fallback just as None is.
  return value.truthy() ? value : fallback;
}

// int(parameter) with Python's rules for int, bool, float and text; None is 0.
std::int64_t to_integer(const Value& parameter) {
  // The type tests run from the special cases to text, and a type that matches none of them is a
  // TypeError. None counts as 0, which is what an action without a parameter passes in.
  if (parameter.is_none()) return 0;
  if (parameter.is_bool()) return parameter.as_bool() ? 1 : 0;
  if (parameter.is_int64()) return parameter.as_int();
  if (parameter.is_float()) {
    double f = parameter.as_float();
    if (!std::isfinite(f)) throw pycompat::ValueError("cannot convert float to integer");
    // Cuts toward zero as Python does: 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<std::int64_t>(std::trunc(f));
  }
  if (parameter.is_str()) {
    std::string_view text = parameter.as_str();
    const std::string_view blanks = " \t\n\r\f\v";
    std::size_t start = text.find_first_not_of(blanks);
    std::size_t stop = text.find_last_not_of(blanks);
    // Text made up of blanks alone gives an empty body, which the check after the sign refuses.
    // For " -12 " the body is "-12", the sign moves i to 1, the loop builds 1 and then 12, and the
    // result is -12.
    std::string_view body =
        start == std::string_view::npos ? std::string_view() : text.substr(start, stop - start + 1);
    std::size_t i = 0;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      i = 1;
    }
    if (i >= body.size()) {
      throw pycompat::ValueError("invalid literal for int() with base 10: " + parameter.repr());
    }
    std::int64_t out = 0;
    for (; i < body.size(); ++i) {
      char c = body[i];
      // The checked arithmetic comes last in the condition, so out changes only for a real digit.
      // Digits that no longer fit in 64 bits are refused with the same error as a wrong character.
      if (c < '0' || c > '9' || __builtin_mul_overflow(out, 10, &out) ||
          __builtin_add_overflow(out, c - '0', &out)) {
        throw pycompat::ValueError("invalid literal for int() with base 10: " + parameter.repr());
      }
    }
    return negative ? -out : out;
  }
  throw pycompat::TypeError("int() argument must be a string or a real number, not '" +
                            std::string(parameter.type_name()) + "'");
}

// list[index] with Python's negative indexes.
const Value& py_index(const std::vector<Value>& list, std::int64_t index) {
  // Index -1 is the last element: with three elements it becomes 2. Index -4 becomes -1 and is out
  // of range, as is every index into an empty list.
  std::int64_t size = static_cast<std::int64_t>(list.size());
  std::int64_t at = index < 0 ? index + size : index;
  if (at < 0 || at >= size) throw pycompat::IndexError("list index out of range");
  return list[static_cast<std::size_t>(at)];
}

// The rows of a feature's namespace: the features whose name starts with the text before
// the feature's last "." followed by "."; for a name without "." the names without ".".
// The prefix is compared as exact text, so no character of a namespace acts as a pattern.
struct NamespaceFilter {
  // For "a.b.c" the prefix is "a.b.", with the dot included, so "a.bc.d" does not match. Deeper
  // names such as "a.b.x.y" do match, since only the start of the name is compared. Without a
  // value the feature is at the top level.
  std::optional<std::string> prefix;

  explicit NamespaceFilter(const std::string& feature_name) {
    std::size_t dot = feature_name.rfind('.');
    if (dot != std::string::npos) prefix = feature_name.substr(0, dot + 1);
  }
  std::string sql() const {
    // The prefix appears twice in the text under one parameter name, which SQLite treats as a
    // single parameter, so bind() sets it once. The sql() text and bind() must stay in step: a
    // filter without a prefix has no parameter to bind.
    return prefix ? "substr(name, 1, length(:prefix)) = :prefix" : "instr(name, '.') = 0";
  }
  void bind(db::Statement& statement) const {
    if (prefix) statement.bind(statement.parameter_index(":prefix"), *prefix);
  }
};

// The position values of a read: "SELECT position FROM features WHERE <namespace>
// <condition> <order>", with `pos` bound to :pos and `name` to :name when given.
std::vector<Value> read_positions(RegistrySqlSession& db, const NamespaceFilter& filter,
                                  std::string_view condition, std::string_view order,
                                  const Value* pos, const std::string* name, std::int64_t limit) {
  // Conditions and orders are fixed text from the callers, while names and positions travel as
  // bound parameters. A condition that mentions :pos or :name needs the matching pointer, and a
  // pointer must not be given without its parameter in the text.
  std::string sql = "SELECT position FROM features WHERE " + filter.sql();
  sql += condition;
  sql += order;
  sql += " LIMIT :limit";
  db::Statement& select = db.statement(sql);
  filter.bind(select);
  if (pos) datamodel::bind_value(select, select.parameter_index(":pos"), *pos);
  if (name) select.bind(select.parameter_index(":name"), *name);
  // SQLite takes a negative LIMIT as no limit at all, so a caller that computes the limit has to
  // keep it at zero or above.
  select.bind(select.parameter_index(":limit"), limit);
  std::vector<Value> out;
  while (select.step()) out.push_back(datamodel::sqlite_to_value(select.column(0)));
  select.reset();
  return out;
}

// None stands both for no matching row and for a row whose position is NULL. Callers treat the two
// alike and fall back to a default through or_else.
Value first_position(RegistrySqlSession& db, const NamespaceFilter& filter,
                     std::string_view condition, std::string_view order, const Value* pos) {
  std::vector<Value> values = read_positions(db, filter, condition, order, pos, nullptr, 1);
  return values.empty() ? Value() : values.front();
}

}  // namespace

// --- construction and small operations ------------------------------------------------

RegistryStore::RegistryStore(std::shared_ptr<RegistrySqlSession> session)
    : db_(std::move(session)) {
  // The other methods use db_ without a null check and rely on this one.
  if (!db_)
    throw ApplicationException("REGISTRY-SESSION-REQUIRED", "A registry store needs a session");
}

void RegistryStore::_clear_feature_cache() { feature_cache_.clear(); }

// The order matters: the cache is cleared, the request is checked, and only then is a transaction
// opened. An empty request opens none, so it does not wait for the write lock.
std::vector<std::pair<std::string, Value>> RegistryStore::start_writing(const Value& features) {
  _clear_feature_cache();
  std::vector<std::pair<std::string, Value>> requested = requested_features(features);
  if (!requested.empty()) db_->begin();
  return requested;
}

void RegistryStore::begin() {
  _clear_feature_cache();
  db_->begin();
}

void RegistryStore::flush() { db_->flush(); }
void RegistryStore::commit() { db_->commit(); }
// What was read inside the transaction may be rows it wrote: the cache forgets them.
void RegistryStore::rollback() {
  db_->rollback();
  _clear_feature_cache();
}

std::vector<std::string> RegistryStore::get_downstream_of(const std::string&, int) {
  throw pycompat::NotImplementedError("Subclasses must implement get_downstream_of()");
}

std::vector<std::vector<std::string>> RegistryStore::get_downstream_of_each(
    const std::vector<std::string>& names, int max_depth) {
  // Answer i belongs to names[i], and drop_features pairs the two by index. An override that reads
  // its records once for all names must keep this order and return an entry, possibly empty, for
  // each name.
  std::vector<std::vector<std::string>> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(get_downstream_of(name, max_depth));
  return out;
}

void RegistryStore::_update_position(const std::string&, const Value&) {
  throw pycompat::NotImplementedError("Subclasses must implement _update_position()");
}

void RegistryStore::_check_session_integrity(const std::string&, int) {
  throw pycompat::NotImplementedError("Subclasses must implement _check_session_integrity()");
}

// --- lookup ---------------------------------------------------------------------------

datamodel::FeaturePtr RegistryStore::get_feature(const std::string& name) {
  // A cached null pointer is a hit as well: it means the name was looked up and not found. That is
  // why the test is on the map entry and not on the pointer, and why writers must clear the cache
  // before a new feature can be seen.
  if (auto cached = feature_cache_.find(name); cached != feature_cache_.end()) {
    return cached->second;
  }
  std::optional<FeatureRows> rows = find_feature_rows(name);
  datamodel::FeaturePtr feature;
  if (rows) {
    feature = std::make_shared<datamodel::Feature>(
        datamodel::SQLMFeature_to_Feature(rows->feature, rows->computed));
  }
  // Reached only when the lookup did not throw, so a duplicate name or a database error is not
  // remembered and the next call asks the database again.
  feature_cache_.emplace(name, feature);
  return feature;
}

// Shares the cache with get_feature and also its errors: a name stored twice raises here instead
// of answering true.
bool RegistryStore::is_feature(const std::string& name) { return get_feature(name) != nullptr; }

void RegistryStore::forget_changes_of_other_writers() {
  if (db_->closed()) return;
  // SQLite changes data_version on a connection when another connection has committed to the file,
  // not for the connection's own commits. The store's own writes therefore need their explicit
  // cache clearing. The first call only records the number; if a later call finds 4 where 3 was
  // recorded, the cache is emptied.
  db::Statement& version = db_->statement("PRAGMA data_version");
  const std::int64_t now = version.step() ? version.column_int(0) : 0;
  version.reset();
  if (data_version_ && *data_version_ != now) _clear_feature_cache();
  data_version_ = now;
}

bool RegistryStore::begin_request_reads() {
  if (db_->closed()) return false;
  // The read is opened before the version is looked at, so the cache is judged against the state
  // that the following reads will see. When begin_read opens nothing, the version check is left
  // out and false is returned.
  const bool opened = db_->begin_read();
  if (opened) forget_changes_of_other_writers();
  return opened;
}

void RegistryStore::end_request_reads() {
  if (!db_->closed()) db_->end_read();
}

std::optional<FeatureRows> RegistryStore::find_feature_rows(const std::string& name) {
  RegistrySqlSession& db = *db_;
  try {
    // One statement reads both rows: a second row means a second `features` row of the
    // name or a second computed row of its id.
    static const std::string sql = [] {
      // Puts the table alias before each name of a comma-separated column list: "id, name" with
      // the prefix "f." gives "f.id, f.name". The text is built once, on the first call, and
      // reused.
      std::string columns;
      auto add = [&columns](std::string_view prefix, std::string_view list) {
        std::size_t start = 0;
        while (start < list.size()) {
          std::size_t comma = list.find(',', start);
          std::string_view column = list.substr(
              start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
          while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
          if (!columns.empty()) columns += ", ";
          columns += std::string(prefix) + std::string(column);
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      };
      add("f.", datamodel::kFeatureColumns);
      add("c.", datamodel::kFeatureComputedColumns);
      return "SELECT " + columns +
             " FROM features AS f LEFT JOIN features_computed AS c ON c.id = f.id "
             "WHERE f.name = ? LIMIT 2";
    }();
    // The ten columns of features come first in the result, so index 10 is the first column of the
    // computed row. Adding a column to kFeatureColumns shifts this number, and the numbered
    // parameters of the INSERT and UPDATE statements must follow too.
    constexpr int kComputedFirst = 10;
    db::Statement& select = db.statement(sql);
    select.bind(1, name);
    std::optional<FeatureRows> found;
    bool duplicate = false;
    if (select.step()) {
      // The LEFT JOIN fills the computed columns with NULL when that row is missing. Such a
      // feature is reported as not found, but the check for a second row still runs.
      if (!select.column_is_null(kComputedFirst)) {
        found.emplace();
        found->feature = datamodel::read_feature_row(select);
        found->computed = datamodel::read_feature_computed_row(select, kComputedFirst);
      }
      // Stepping again replaces the current row, so both records are read out before this. LIMIT 2
      // is enough, because one extra row already proves a duplicate.
      duplicate = select.step();
    }
    select.reset();
    // The main query stops at two rows, so the ids for the message are read separately and list
    // all rows of the name, not just the first two.
    if (duplicate) {
      db::Statement& ids = db.statement("SELECT id FROM features WHERE name = ?");
      ids.bind(1, name);
      std::string joined;
      while (ids.step()) {
        if (!joined.empty()) joined += ", ";
        joined += ids.column_text(0);
      }
      ids.reset();
      throw ApplicationException("MULTIPLE-FEATURES-FOUND",
                                 "Multiple features found with name " + name + ". IDs: " + joined);
    }
    return found;
  } catch (const db::SQLiteError& error) {
    throw ApplicationException("SQL-ERROR", std::string("SQLAlchemyError: ") + error.what());
  } catch (const pycompat::JSONDecodeError& error) {
    throw ApplicationException(
        "SQL-ERROR",
        std::string("SQLAlchemyError: a stored value is not valid JSON: ") + error.what());
  }
}

// --- persisting -----------------------------------------------------------------------

FeatureResults RegistryStore::persist_feature_rows(const std::vector<PersistItem>& items) {
  // Works through the items one by one and collects refusals, so the user learns about all of them
  // in one error instead of one per attempt. Nothing is committed here, and when the gathered
  // error is thrown the rows of the other features are still in the open transaction for the
  // caller to roll back.
  _clear_feature_cache();
  RegistrySqlSession& db = *db_;
  db.begin();
  FeatureResults feature_results;
  static constexpr std::string_view kCountFeatures = "SELECT count(*) FROM features WHERE id = ?";
  static constexpr std::string_view kCountComputed =
      "SELECT count(*) FROM features_computed WHERE id = ?";

  // The id each written feature's rows carry, for the read-back below.
  std::unordered_map<std::string, std::string> written_ids;
  for (const PersistItem& item : items) {
    const std::string& feature_name = item.feature_name;
    // A refused item carries no converted rows, so it must leave the loop before item.feature or
    // item.computed is used. Its ERROR still counts among the failures that stop the request at
    // the end.
    if (item.refusal) {
      feature_results.set(feature_name, "ERROR", *item.refusal);
      continue;
    }
    _check_session_integrity(feature_name, 0);
    // Existence is a property of the name in its project, read inside the write
    // transaction (BEGIN IMMEDIATE), so a writer that waited for another sees its rows.
    std::vector<StoredRow> stored =
        stored_rows_of_name(db, item.feature.project_id, item.feature.name);
    // For a stored name the state of its first row decides. For a free name the new id is looked
    // up in features_computed: a leftover computed row gives exists=False against exists=True and
    // stops the request, before the insert could collide with it.
    bool feature_exists = !stored.empty();
    bool feature_computed_exists = feature_exists
                                       ? stored.front().has_computed
                                       : count_rows(db, kCountComputed, item.feature.id) > 0;
    if (feature_exists != feature_computed_exists) {
      throw ApplicationException(
          "FEATURE-PERSIST-ROW-INCONSISTENT",
          "Persisted feature row is inconsistent for '" + feature_name +
              "': SQLMFeature exists=" + py_bool(feature_exists) +
              ", SQLMFeatureComputed exists=" + py_bool(feature_computed_exists) +
              ". Repair the registry database or contact support; this is not fixable from "
              "Omrel.");
    }
    bool replace = false;
    if (feature_exists) {
      // IF_NOT_EXISTS leaves the stored rows alone and is no failure. Any mode other than the two
      // tested here, including the empty text of a plain create, refuses an existing name.
      if (item.insert_mode == "IF_NOT_EXISTS") {
        feature_results.set(feature_name, "SKIPPED", "Feature skipped as already exists");
        continue;
      }
      if (item.insert_mode != "OR_REPLACE") {
        feature_results.set(feature_name, "ERROR", kAlreadyExists);
        continue;
      }
      db::Statement& read =
          db.statement("SELECT datatype FROM features_computed WHERE id = ? LIMIT 1");
      read.bind(1, stored.front().id);
      Value existing_datatype = read.step() ? datamodel::sqlite_to_value(read.column(0)) : Value();
      read.reset();
      const Value& new_datatype = item.computed.datatype;
      // A stored type of NULL is not compared, so the replacement may supply one. A mismatch
      // throws at once, unlike the refusals above, and ends the request without trying the
      // remaining items.
      if (!existing_datatype.is_none() && existing_datatype != new_datatype) {
        throw UserException("REPLACE-FEATURE-TYPE-MISMATCH",
                            "Cannot replace feature " + feature_name + ": type would change from " +
                                existing_datatype.str() + " to " + new_datatype.str() +
                                ". Drop the feature first if you want to change its type.",
                            Value(), Value::dict({{"feature", Value(feature_name)}}));
      }
      replace = true;
    }
    // A replaced feature keeps the id of its stored rows.
    const std::string& row_id = replace ? stored.front().id : item.feature.id;

    // The two rows are written in the feature's own savepoint: a failure undoes this
    // feature only.
    bool had_transaction = db.in_transaction();
    // The savepoint is a local of the try block, so it is destroyed before a handler below starts.
    // The handlers therefore see the transaction as it stands after the undo, and compare it with
    // the state noted just before.
    try {
      RegistrySqlSession::Savepoint savepoint(db);
      if (replace) {
        // The rows are copied because the item is const and the stored id has to take the place of
        // the new one, both in the WHERE clause and in the computed row.
        datamodel::SQLMFeature feature_row = item.feature;
        datamodel::SQLMFeatureComputed computed_row = item.computed;
        feature_row.id = row_id;
        computed_row.id = row_id;
        // The numbered parameters follow the same order as the INSERT, so one binding function
        // serves both statements. A NULL position keeps the stored one through coalesce: stored 4
        // with NULL stays 4, stored 4 with 6 becomes 6. Replacing a feature thus does not lose the
        // place it was given by ALTER.
        db::Statement& update = db.statement(
            "UPDATE features SET project_id = ?2, name = ?3, function = ?4, params = ?5, "
            "meta = ?6, status = ?7, description = ?8, unnamed_dependencies = ?9, "
            "position = coalesce(?10, position), "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1");
        datamodel::bind_feature_row(update, feature_row);
        update.run();
        db::Statement& update_computed = db.statement(
            "UPDATE features_computed SET project_id = ?2, datatype = ?3, signature = ?4, "
            "dependencies = ?5, restrictions = ?6, properties = ?7, inputs = ?8, formula = ?9 "
            "WHERE id = ?1");
        datamodel::bind_feature_computed_row(update_computed, computed_row);
        update_computed.run();
        // The name keeps one row: copies that an older build wrote go with the replace.
        for (std::size_t copy = 1; copy < stored.size(); ++copy) delete_rows(db, stored[copy].id);
      } else {
        static const std::string insert_sql = "INSERT INTO features (" +
                                              std::string(datamodel::kFeatureColumns) +
                                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
        db::Statement& insert = db.statement(insert_sql);
        datamodel::bind_feature_row(insert, item.feature);
        insert.run();
        static const std::string insert_computed_sql =
            "INSERT INTO features_computed (" + std::string(datamodel::kFeatureComputedColumns) +
            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
        db::Statement& insert_computed = db.statement(insert_computed_sql);
        datamodel::bind_feature_computed_row(insert_computed, item.computed);
        insert_computed.run();
      }
      // The outcome is recorded only after both rows are in and the savepoint is released. The id
      // is noted as well, because for a replaced feature it differs from item.feature.id and the
      // read-back has to look for the stored one.
      savepoint.release();
      written_ids[feature_name] = row_id;
      feature_results.set(feature_name, replace ? "REPLACED" : "CREATED",
                          replace ? "Feature was replaced" : "Feature created as not exists");
    } catch (const db::SQLiteError& error) {
      ensure_transaction_survived(db, had_transaction, feature_name);
      // SQLite's extended result codes keep the primary code in the low byte. A unique violation
      // is 2067, and 2067 & 0xff is 19, which is SQLITE_CONSTRAINT.
      int primary = error.code() & 0xff;
      if (primary == SQLITE_CONSTRAINT) {
        logger().error("IntegrityError while persisting feature",
                       {{"feature_name", feature_name}, {"error", error.what()}});
        // The unique name index speaks for a name that another row already holds.
        const bool name_taken = std::string_view(error.what()).find("features.duplicate_rank") !=
                                std::string_view::npos;
        // SQLite's text for a unique violation lists the columns of the index, which is how a
        // taken name is told from other broken constraints. Renaming duplicate_rank in the schema
        // requires the same change in the search text. The loop goes on, since only this feature's
        // savepoint was undone.
        feature_results.set(feature_name, "ERROR",
                            name_taken ? kAlreadyExists : "Database constraint violation occurred");
        continue;
      }
      // A busy database is reported as its own kind of error and must be tested before the general
      // cases, which would turn it into a persist failure.
      if (is_busy_error(error)) rethrow_registry_error(error);
      if (primary == SQLITE_ERROR) {
        logger().error("ProgrammingError while persisting feature",
                       {{"feature_name", feature_name}, {"error", error.what()}});
        throw ApplicationException("FEATURE-PERSIST-FAILED",
                                   "Failed to persist feature '" + feature_name +
                                       "' due to a database error: " + error.what());
      }
      logger().exception("Unexpected error while persisting feature",
                         {{"feature_name", feature_name}}, error.what());
      throw ApplicationException("FEATURE-PERSIST-FAILED",
                                 "Failed to persist feature '" + feature_name +
                                     "' due to an unexpected error: " + error.what());
    } catch (const shared::LumoraError&) {
      // The application's own errors keep their code and text; wrapping them would hide the code
      // from the caller.
      throw;
    } catch (const std::exception& error) {
      ensure_transaction_survived(db, had_transaction, feature_name);
      logger().exception("Unexpected error while persisting feature",
                         {{"feature_name", feature_name}}, error.what());
      throw ApplicationException("FEATURE-PERSIST-FAILED",
                                 "Failed to persist feature '" + feature_name +
                                     "' due to an unexpected error: " + error.what());
    }
  }

  // Gathered failures, ordered by name.
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& [name, outcome] : feature_results) {
    if (outcome.status == "ERROR" || outcome.status == "OTHER_ERROR") {
      failures.emplace_back(name, outcome.message);
    }
  }
  if (!failures.empty()) {
    // Sorting makes the list of causes independent of the order in which the items were written.
    std::sort(failures.begin(), failures.end());
    Value causes = Value::list();
    for (const auto& [name, message] : failures) {
      causes.as_list().append(Value::dict({{"feature_name", name}, {"message", message}}));
    }
    static const shared::TemplateCompiled message(
        "{{ n }} {{ 'feature' if n == 1 else 'features' }} failed to persist; see causes for "
        "details.");
    throw UserException("CREATE-FEATURES-ERRORS",
                        message.render({{"n", Value(static_cast<std::int64_t>(failures.size()))}}),
                        Value(), Value::dict({{"causes", causes}}));
  }

  // Read-back verification of what was reported written.
  std::vector<std::string> verification_failures;
  for (const PersistItem& item : items) {
    const FeatureOutcome* outcome = feature_results.find(item.feature_name);
    // Skipped features were not written in this call, so there is nothing to verify. Each name
    // that passes this test has an entry in written_ids, because the two are recorded together.
    if (!outcome || (outcome->status != "CREATED" && outcome->status != "REPLACED")) continue;
    const std::string& id = written_ids.at(item.feature_name);
    bool feature_exists = count_rows(db, kCountFeatures, id) > 0;
    bool feature_computed_exists = count_rows(db, kCountComputed, id) > 0;
    if (!feature_exists || !feature_computed_exists) {
      verification_failures.push_back(
          item.feature_name + ": reported as " + outcome->status +
          " but feature_exists=" + py_bool(feature_exists) +
          ", feature_computed_exists=" + py_bool(feature_computed_exists));
    }
  }
  if (!verification_failures.empty()) {
    // The rollback comes before the error is built, so none of the transaction's changes remain
    // when the exception reaches the caller. It also drops work done earlier in the same
    // transaction.
    db.rollback();
    Value lines = Value::list();
    for (const std::string& line : verification_failures) lines.as_list().append(Value(line));
    logger().error(
        "Feature persistence verification failed - this may indicate a session integrity issue",
        {{"failures", lines.repr()},
         {"feature_results", feature_results.to_value().repr()},
         {"identity_map_count", "N/A"}});
    throw ApplicationException(
        "FEATURE-PERSIST-VERIFICATION-FAILED",
        "Features were reported as persisted but verification failed: " + lines.repr());
  }
  return feature_results;
}

namespace {

// Writes one JSON column of the computed row of the feature stored under `name`.
void write_computed_column(RegistrySqlSession& db, std::string_view sql, const std::string& name,
                           const Value& value) {
  // The SQL passed in must use ?1 for the JSON value and ?2 for the feature name. A name without
  // stored rows matches nothing and is no error, so callers make sure beforehand that the feature
  // exists.
  try {
    db.begin();
    db::Statement& update = db.statement(sql);
    datamodel::bind_json(update, 1, value);
    update.bind(2, name);
    update.run();
  } catch (const db::SQLiteError& error) {
    if (is_busy_error(error)) rethrow_registry_error(error);
    throw ApplicationException("SQL-ERROR", std::string("SQLAlchemyError: ") + error.what());
  }
}

}  // namespace

void RegistryStore::write_dependency_record(const std::string& name,
                                            const datamodel::DependencyDepths& dependencies,
                                            const std::vector<std::string>& inputs) {
  // Writes the names with their depths into one column and the plain list of inputs into another.
  // Both replace what was stored, and the cached feature is dropped because it would still show
  // the old values.
  _clear_feature_cache();
  write_computed_column(*db_,
                        "UPDATE features_computed SET dependencies = ?1 "
                        "WHERE id IN (SELECT id FROM features WHERE name = ?2)",
                        name, datamodel::dependency_depths_to_value(dependencies));
  Value listed = Value::list();
  for (const std::string& input : inputs) listed.as_list().append(Value(input));
  write_computed_column(*db_,
                        "UPDATE features_computed SET inputs = ?1 "
                        "WHERE id IN (SELECT id FROM features WHERE name = ?2)",
                        name, listed);
}

// The given value replaces the whole properties column; nothing is merged, so the caller passes
// the complete set.
void RegistryStore::write_computed_properties(const std::string& name, const Value& properties) {
  _clear_feature_cache();
  write_computed_column(*db_,
                        "UPDATE features_computed SET properties = ?1 "
                        "WHERE id IN (SELECT id FROM features WHERE name = ?2)",
                        name, properties);
}

// The hook lives in a function-local static, so it exists from the first call on, whichever source
// file asks first. It is empty until someone assigns through the reference, and persist_features
// tests it before use.
ReadableFeatureNames& readable_feature_names_hook() {
  static ReadableFeatureNames hook;
  return hook;
}

namespace {

bool is_unnamed(std::string_view name) { return name.starts_with("UNNAMED"); }

// The statement property of a feature as text (empty when absent or not text).
std::string feature_property(const datamodel::Feature& feature, std::string_view key) {
  // Absent, non-text and empty values all come back as the empty text, so callers compare with the
  // words they know and treat the rest as not set.
  if (!feature.properties.is_dict()) return {};
  const Value* value = feature.properties.as_dict().find(key);
  return value && value->is_str() ? std::string(value->as_str()) : std::string();
}

}  // namespace

bool is_persistent(const datamodel::Feature& feature) {
  return feature_property(feature, "mode_temporary") == "PERSISTENT";
}

namespace {

std::vector<std::string> dependency_names(const datamodel::Feature& feature) {
  // The full dependency set is preferred because it can name unnamed features that are reached
  // indirectly. An empty full set counts as absent and gives way to the direct dependencies.
  const std::optional<datamodel::DependencyDepths>& chosen =
      feature.dependencies_full && !feature.dependencies_full->empty() ? feature.dependencies_full
                                                                       : feature.dependencies;
  return chosen ? chosen->keys() : std::vector<std::string>{};
}

Value names_list(const std::vector<std::string>& names) {
  Value out = Value::list();
  for (const std::string& name : names) out.as_list().append(Value(name));
  return out;
}

}  // namespace

// Works in two passes over the closure. The first sorts out which unnamed features are used by
// which named persistent ones, and refuses the request if one is used by none. The second converts
// each named persistent feature into a PersistItem, and persist_feature_rows then writes them all.
FeatureResults RegistryStore::persist_features(datamodel::LocalFeatures& features) {
  _clear_feature_cache();
  // Named persistent features and the names they depend on, in closure order.
  std::vector<std::pair<std::string, std::vector<std::string>>> named_features;
  std::vector<std::string> unnamed_features;
  std::set<std::string> unnamed_set;
  for (const auto& [name, feature] : features.iter_full_closure()) {
    if (!feature) continue;
    // The name is tested before persistence, so an unnamed feature is never stored under its own
    // name, even if its properties call it persistent.
    if (is_unnamed(name)) {
      unnamed_features.push_back(name);
      unnamed_set.insert(name);
    } else if (is_persistent(*feature)) {
      named_features.emplace_back(name, dependency_names(*feature));
    }
  }
  // Each named feature carries fresh definitions of the unnamed features it uses.
  std::map<std::string, datamodel::UnnamedDependencies> unnamed_dependencies;
  std::set<std::string> linked;
  for (const auto& [name, dependencies] : named_features) {
    datamodel::UnnamedDependencies current;
    for (const std::string& dependency : dependencies) {
      // Dependencies outside the local closure and named ones are passed over; only unnamed
      // features are embedded. The check with contains() also guards the at() call that follows.
      if (!features.contains(dependency) || !unnamed_set.contains(dependency)) continue;
      const datamodel::Feature& unnamed = features.at(dependency);
      // The copy is built from name, function and params alone, so whatever else was computed on
      // the local object does not reach the stored definition.
      datamodel::FeatureArgs args;
      args.name = unnamed.name;
      args.function = unnamed.function;
      args.params = unnamed.params;
      current.set(unnamed.name,
                  std::make_shared<datamodel::Feature>(datamodel::create_feature_or_raise(args)));
      linked.insert(dependency);
    }
    unnamed_dependencies.emplace(name, std::move(current));
  }
  // With unnamed U1 and U2 and a single named feature that uses U1, linked holds U1 and not_linked
  // becomes U2. Walking the ordered set gives the names in sorted order.
  std::vector<std::string> not_linked;
  for (const std::string& name : unnamed_set) {
    if (!linked.contains(name)) not_linked.push_back(name);
  }

  Value named = Value::dict();
  std::vector<std::string> named_sorted;
  for (const auto& entry : named_features) named_sorted.push_back(entry.first);
  std::sort(named_sorted.begin(), named_sorted.end());
  for (const std::string& name : named_sorted) {
    const datamodel::Feature& feature = features.at(name);
    named.as_dict().set(
        Value(name),
        Value::dict(
            {{"function", feature.function},
             {"dependencies", names_list(feature.dependencies ? feature.dependencies->keys()
                                                              : std::vector<std::string>{})},
             {"dependencies_full",
              names_list(feature.dependencies_full ? feature.dependencies_full->keys()
                                                   : std::vector<std::string>{})}}));
  }
  std::vector<std::string> unnamed_sorted = unnamed_features;
  std::sort(unnamed_sorted.begin(), unnamed_sorted.end());
  // Recorded before the check below, so the debug output is there for a request that the check
  // refuses.
  shared::add_output_data("persist_deps_full_check",
                          Value::dict({{"unnamed_features", names_list(unnamed_sorted)},
                                       {"not_linked", names_list(not_linked)},
                                       {"named", named}}),
                          shared::DebugStage::REWRITES, shared::DebugLevel::DEBUG);

  if (!not_linked.empty()) {
    logger().error("Attempting to persist unnamed features",
                   {{"unnamed_features", names_list(not_linked).repr()}});
    // The raw names are the fallback. With a hook installed the labels come from it, and singular
    // or plural is chosen by the number of labels.
    std::vector<std::string> labels = not_linked;
    if (readable_feature_names_hook()) labels = readable_feature_names_hook()(not_linked, features);
    static const shared::TemplateCompiled message(
        "Cannot persist unnamed {{ 'feature' if labels|length == 1 else 'features' }}. "
        "{{ labels|join(', ') }} must be {{ 'a dependency' if labels|length == 1 else "
        "'dependencies' }} of named features.");
    throw UserException("CANNOT-PERSIST-UNNAMED-FEATURE",
                        message.render({{"labels", names_list(labels)}}));
  }

  std::vector<PersistItem> items;
  for (const auto& [feature_name, pointer] : features.iter_full_closure()) {
    if (!pointer || unnamed_set.contains(feature_name) || !is_persistent(*pointer)) continue;
    datamodel::Feature& feature = *pointer;
    auto linked_here = unnamed_dependencies.find(feature_name);
    // Set on the feature itself and before the conversion below, which reads it. The local closure
    // therefore carries the embedded definitions after this call as well, replacing earlier ones.
    feature.unnamed_dependencies = linked_here != unnamed_dependencies.end()
                                       ? linked_here->second
                                       : datamodel::UnnamedDependencies{};
    PersistItem item;
    item.feature_name = feature_name;
    if ((feature.function == "UDF" || feature.function == "MACRO") &&
        datamodel::get_global_function_registry().get_function(feature_name, true, false)) {
      item.refusal =
          "Persist a UDF or a MACRO feature with the same name as global function is not allowed";
      items.push_back(std::move(item));
      continue;
    }
    // Counts the dots and adds one: "a.b.c" has three parts and passes, while "b.c" has two and is
    // refused with "1 is less than 2", the number of namespace parts before the name.
    std::size_t parts =
        static_cast<std::size_t>(std::count(feature.name.begin(), feature.name.end(), '.')) + 1;
    if (parts < 3) {
      item.refusal = "Feature " + feature.name + " cannot be stored in this namespace because " +
                     std::to_string(parts - 1) + " is less than 2";
      items.push_back(std::move(item));
      continue;
    }
    item.feature = datamodel::Feature_to_SQLMFeature(feature);
    item.computed = datamodel::Feature_to_SQLMFeatureComputed(feature, features);
    // Empty when the statement set no mode, which persist_feature_rows treats as a plain create.
    item.insert_mode = feature_property(feature, "mode_overwrite");
    items.push_back(std::move(item));
  }
  return persist_feature_rows(items);
}

// --- dropping -------------------------------------------------------------------------

FeatureResults RegistryStore::drop_features(const Value& features) {
  RegistrySqlSession& db = *db_;
  // Opening the write transaction comes first, so the dependency check and the deletes see the
  // same state and no other process can add a reader in between.
  std::vector<std::pair<std::string, Value>> requested = start_writing(features);
  FeatureResults feature_results;

  // Dependency check over the whole request, before any change: every persisted feature
  // that reads a requested one, directly or through other readers. The record of a feature
  // created by a request of its own names only what its definition reads, not what those
  // read in turn, so the readers found are asked for their readers, each name once.
  // Each reader found is kept with the requested name it was first reached from: a refusal
  // names that one, so that the request can place it where that name is dropped.
  std::map<std::string, std::string> downstream_dependencies;
  // Names already asked are left out of later rounds, so the search ends even if records refer to
  // each other in a circle. For a drop of A, with B reading A and C reading B: round one asks A
  // and finds B, round two asks B and finds C, round three asks C and finds nothing. Both readers
  // keep A as their root.
  std::set<std::string> asked;
  std::vector<std::pair<std::string, std::string>> frontier;
  for (const auto& entry : requested) frontier.emplace_back(entry.first, entry.first);
  // The names of one round are asked together: the store reads its records once per round,
  // not once per name.
  while (!frontier.empty()) {
    std::vector<std::string> asking;
    std::vector<std::string> roots;
    for (auto& [name, root] : frontier) {
      // insert() copies the name, so it can still be moved on the next line. The two vectors are
      // filled together because root i must belong to name i.
      if (asked.insert(name).second) {
        asking.push_back(std::move(name));
        roots.push_back(std::move(root));
      }
    }
    std::vector<std::pair<std::string, std::string>> next;
    std::vector<std::vector<std::string>> found = get_downstream_of_each(asking);
    for (std::size_t i = 0; i < found.size(); ++i) {
      for (std::string& dependent : found[i]) {
        // Only a reader that is new enters the next round, and its first root stays even if
        // another requested name reaches it later. emplace takes a copy of the name, which leaves
        // the original free to be moved.
        if (downstream_dependencies.emplace(dependent, roots[i]).second)
          next.emplace_back(std::move(dependent), roots[i]);
      }
    }
    frontier = std::move(next);
  }
  std::set<std::string> requested_names;
  for (const auto& entry : requested) requested_names.insert(entry.first);
  Value dependent_names = Value::list();
  const std::string* read = nullptr;
  for (const auto& [dependent, root] : downstream_dependencies) {
    // Features may be dropped together with their readers: a reader that is itself in the request
    // does not block it.
    if (requested_names.contains(dependent)) continue;
    dependent_names.as_list().append(Value(dependent));
    // The map is ordered by name, so the feature reported in the error is the root of the
    // alphabetically first blocking reader. The pointer refers into the map, which is not changed
    // after this.
    if (read == nullptr) read = &root;
  }
  if (read != nullptr) {
    static const shared::TemplateCompiled message(
        "Drop all dependent {{ 'feature' if names|length == 1 else 'features' }} "
        "{{ names|join(', ') }} before dropping this feature.");
    throw UserException("DROP-FEATURE-DEPENDENCY", message.render({{"names", dependent_names}}),
                        Value(), Value::dict({{"feature", Value(*read)}}));
  }

  for (const auto& [name, options] : requested) {
    bool had_transaction = db.in_transaction();
    try {
      RegistrySqlSession::Savepoint savepoint(db);
      // Where an older build left several rows of the name, the last written goes first:
      // the copy that its CREATE should have refused.
      db::Statement& select = db.statement(
          "SELECT id FROM features WHERE name = ? ORDER BY duplicate_rank DESC LIMIT 1");
      select.bind(1, name);
      std::optional<std::string> id;
      if (select.step()) id = select.column_text(0);
      select.reset();
      // The other two branches leave without a release; the savepoint's undo finds nothing to take
      // back there.
      if (id) {
        delete_rows(db, *id);
        savepoint.release();
        feature_results.set(name, "DELETED", "Feature successfully deleted");
      } else if (detail(options, "if_exists", Value(false)).truthy()) {
        feature_results.set(name, "SKIPPED", "Feature skipped as not exists");
      } else {
        feature_results.set(name, "NOT_FOUND", "Feature not found");
      }
    } catch (const std::exception&) {
      ensure_transaction_survived(db, had_transaction, name);
      logger().exception("Error while dropping feature", {{"feature_name", name}},
                         current_exception_text());
      // An unexpected failure of one feature is kept as an outcome and the loop continues. Unlike
      // NOT_FOUND below, it does not raise at the end, so the caller has to look at the returned
      // statuses.
      feature_results.set(name, "ERROR", "Failed to drop feature");
    }
  }

  // Raised only after all names were tried, so that the error lists each missing one. Deletes that
  // succeeded are still in the open transaction, and the caller decides their fate by rolling
  // back.
  std::vector<std::string> not_found = feature_results.names_with_status("NOT_FOUND");
  if (!not_found.empty()) {
    std::sort(not_found.begin(), not_found.end());
    Value causes = Value::list();
    for (const std::string& name : not_found) {
      causes.as_list().append(
          Value::dict({{"feature_name", name}, {"message", feature_results.find(name)->message}}));
    }
    static const shared::TemplateCompiled message(
        "{{ n }} {{ 'feature' if n == 1 else 'features' }} could not be dropped (not found); see "
        "causes for details.");
    throw UserException("DROP-FEATURE-ERRORS",
                        message.render({{"n", Value(static_cast<std::int64_t>(not_found.size()))}}),
                        Value(), Value::dict({{"causes", causes}}));
  }
  return feature_results;
}

// --- altering -------------------------------------------------------------------------

namespace {

// A property value as the statement wrote it: a quoted text loses its outer quotes and
// its doubled quotes become single ones ('O''Brien' is O'Brien); other text is kept as
// written, quotes included.
std::string property_text(const Value& value) {
  if (!value.is_str()) {
    throw pycompat::TypeError("a property value must be a str, not " +
                              std::string(value.type_name()));
  }
  std::string_view text = value.as_str();
  // A single quote character alone is shorter than two and stays as it is, since it cannot be both
  // opening and closing quote. The text '' loses both quotes and becomes empty.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::string(text);
  return shared::text::undouble_single_quotes(text.substr(1, text.size() - 2));
}

std::string valid_statuses() {
  std::string out;
  for (shared::FeatureStatusEnum status : shared::enum_members<shared::FeatureStatusEnum>()) {
    if (!out.empty()) out += ", ";
    out += shared::enum_value(status);
  }
  return out;
}

}  // namespace

// Handles each feature in two steps inside one savepoint: first description, status and
// position_info, then the list of position moves. Missing features are collected and raised
// together at the end, while a failed position step stops the request at once.
FeatureResults RegistryStore::alter_features(const Value& features) {
  RegistrySqlSession& db = *db_;
  std::vector<std::pair<std::string, Value>> requested = start_writing(features);
  FeatureResults feature_results;

  for (const auto& [name, details] : requested) {
    Value alterations = detail(details, "alterations", Value::dict());
    bool had_transaction = db.in_transaction();
    // One savepoint holds both steps of the feature: a failed property step undoes its
    // own changes only, a failed position step undoes the feature's whole work.
    RegistrySqlSession::Savepoint savepoint(db);
    bool skipped = false;
    bool found = false;
    try {
      static const std::string sql = "SELECT " + std::string(datamodel::kFeatureColumns) +
                                     " FROM features WHERE name = ? LIMIT 1";
      db::Statement& select = db.statement(sql);
      select.bind(1, name);
      std::optional<SQLMFeature> row;
      if (select.step()) row = datamodel::read_feature_row(select);
      select.reset();
      if (row) {
        // Set before the alterations are looked at, so that a later failure is not mistaken for a
        // missing feature.
        found = true;
        if (!alterations.is_dict()) {
          throw pycompat::AttributeError("'" + std::string(alterations.type_name()) +
                                         "' object has no attribute 'items'");
        }
        // The changes are gathered in the row in memory and written by a single UPDATE after the
        // loop, so one bad property keeps the valid ones before it from being stored. Names are
        // compared in lower case, and if two spellings of one property occur the later one wins.
        for (const auto& entry : alterations.as_dict()) {
          if (!entry.key.is_str()) throw pycompat::TypeError("property names must be str");
          std::string property_name = pycompat::lower(entry.key.as_str());
          if (property_name == "description" || property_name == "status") {
            std::string property_value = property_text(entry.value);
            if (property_name == "status" &&
                !shared::enum_has_value<shared::FeatureStatusEnum>(property_value)) {
              logger().error("Invalid status for ALTER FEATURE",
                             {{"status", property_value}, {"feature_name", name}});
              // Caught by the handler at the end of this try block, which logs the text and
              // records the outcome ERROR with a general message. The same holds for the other
              // errors thrown while the alterations are read.
              throw UserException(
                  "INVALID-FEATURE-STATUS",
                  "Status '" + property_value +
                      "' is not a feature status. Valid statuses are: " + valid_statuses() + ".");
            }
            if (property_name == "status") {
              row->status = std::move(property_value);
            } else {
              row->description = Value(std::move(property_value));
            }
          } else if (property_name == "position_info") {
            if (!row->meta.is_dict()) {
              throw pycompat::TypeError("the feature's meta must be a dict, not " +
                                        std::string(row->meta.type_name()));
            }
            // This property has no column of its own; it is stored as a key of the meta JSON, next
            // to whatever meta already holds.
            row->meta.as_dict().set(Value("position_info"), Value(property_text(entry.value)));
          } else {
            logger().error("Invalid property for ALTER FEATURE",
                           {{"property_name", property_name}, {"feature_name", name}});
            throw UserException("INVALID-FEATURE-PROPERTY",
                                "Property '" + property_name +
                                    "' cannot be altered. Valid properties are: description, "
                                    "status.");
          }
        }
        // Runs even when the alterations are empty, as for a statement that only moves the
        // feature, and then rewrites the stored values and renews updated_at.
        db::Statement& update = db.statement(
            "UPDATE features SET description = ?2, status = ?3, meta = ?4, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1");
        update.bind(1, row->id);
        datamodel::bind_value(update, 2, row->description);
        update.bind(3, row->status);
        datamodel::bind_json(update, 4, row->meta);
        update.run();
        feature_results.set(name, "ALTERED", "Feature successfully altered");
      } else if (detail(details, "if_exists", Value(false)).truthy()) {
        feature_results.set(name, "SKIPPED", "Feature skipped as not exists");
        skipped = true;
      } else {
        feature_results.set(name, "NOT_FOUND", "Feature not found");
      }
    } catch (const std::exception&) {
      // Must come before the savepoint rollback: if the database ended the transaction, the
      // savepoint is gone and there is nothing left to roll back to.
      ensure_transaction_survived(db, had_transaction, name);
      savepoint.rollback();
      logger().exception("Error while altering feature", {{"feature_name", name}},
                         current_exception_text());
      feature_results.set(name, "ERROR", "Failed to alter feature");
    }
    // An absent feature has no position to change, so the position step is left out and the unused
    // savepoint is closed.
    if (skipped || (!found && feature_results.find(name)->status == "NOT_FOUND")) {
      savepoint.release();
      continue;
    }
    Value positions = detail(details, "positions", Value::list());
    if (positions.truthy()) {
      try {
        alter_positions(name, positions, feature_results);
      } catch (...) {
        // Takes back the property changes of this feature as well, and the rethrow then ends the
        // request. Features handled earlier stay in the transaction until the caller rolls it
        // back.
        savepoint.rollback();
        throw;
      }
    }
    savepoint.release();
  }

  std::vector<std::string> feature_names = feature_results.names_with_status("NOT_FOUND");
  if (!feature_names.empty()) {
    std::string joined;
    Value names = Value::list();
    for (const std::string& name : feature_names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
      names.as_list().append(Value(name));
    }
    logger().error("ALTER FEATURE failed - features not found", {{"features", names.repr()}});
    throw UserException("ALTER-FEATURES-NOT-FOUND",
                        "Cannot alter features that do not exist: " + joined);
  }
  return feature_results;
}

// A higher position means nearer the front, and new positions are found between neighbours by
// halving, so no other row has to be renumbered. Entries are applied in order and each is stored
// before the next is read, so a later move sees the earlier ones. The outcome kept is that of the
// last entry.
void RegistryStore::alter_positions(const std::string& feature_name, const Value& positions,
                                    FeatureResults& feature_results) {
  RegistrySqlSession& db = *db_;
  const NamespaceFilter filter(feature_name);
  try {
    if (!positions.is_list() && !positions.is_tuple()) {
      throw pycompat::TypeError("positions must be a list, not " +
                                std::string(positions.type_name()));
    }
    for (const Value& entry : positions.items()) {
      if ((!entry.is_list() && !entry.is_tuple()) || entry.items().empty()) {
        throw pycompat::IndexError("a position entry must be a non-empty sequence, got " +
                                   entry.repr());
      }
      std::span<const Value> parts = entry.items();
      const Value& action = parts[0];
      Value parameter = parts.size() > 1 ? parts[1] : Value();
      Value new_position;
      if (action == Value("FIRST")) {
        // One more than the highest position of the namespace: a maximum of 5 gives 6, and with no
        // position stored the result is 1. SQLite sorts NULL below numbers, so rows without a
        // position come last in this descending order and do not hide the maximum.
        Value max_position = first_position(db, filter, "", " ORDER BY position DESC", nullptr);
        new_position = add(or_else(max_position, Value(0)), Value(1));
      } else if (action == Value("LAST")) {
        Value min_positive_position =
            first_position(db, filter, " AND position > 0", " ORDER BY position ASC", nullptr);
        // Half of the smallest positive position: 1 gives 0.5, which is below all others and still
        // above zero. Without a positive position the fallback 2 gives 1.0.
        new_position = half(or_else(min_positive_position, Value(2)));
      } else if (action == Value("AFTER") || action == Value("BEFORE")) {
        std::string ref_feature = parameter.str();
        // The reference is searched within the same namespace, so a feature of another namespace
        // counts as not found. Reading up to two rows is enough to tell exactly one from several.
        std::vector<Value> refs =
            read_positions(db, filter, " AND name = :name", "", nullptr, &ref_feature, 2);
        if (refs.empty()) throw pycompat::LookupError("No row was found when one was required");
        if (refs.size() > 1) {
          throw pycompat::LookupError("Multiple rows were found when exactly one was required");
        }
        const Value& ref_position = refs.front();
        if (ref_position.is_none()) {
          throw UserException("FEATURE-ALTER-POSITION-REF",
                              "Reference feature '" + ref_feature + "' has no position");
        }
        if (action == Value("AFTER")) {
          // After means just below the reference. With the reference at 3 and the next lower at 2
          // the result is 2.5; with nothing lower, 0 stands in and the result is 1.5. The strict
          // comparison leaves out the reference itself.
          Value next_lower = first_position(db, filter, " AND position < :pos",
                                            " ORDER BY position DESC", &ref_position);
          new_position = half(add(ref_position, or_else(next_lower, Value(0))));
        } else {
          // Before means just above the reference. With 3 and a next higher 4 the result is 3.5.
          // With nothing higher, twice the reference stands in: (3 + 6) / 2 is 4.5, which lies
          // above it.
          Value next_higher = first_position(db, filter, " AND position > :pos",
                                             " ORDER BY position ASC", &ref_position);
          new_position =
              half(add(ref_position, or_else(next_higher, add(ref_position, ref_position))));
        }
      } else if (action == Value("ABSOLUTE")) {
        std::int64_t abs_position = to_integer(parameter);
        // One row more than the requested place is read, because the new position lies between
        // that place and the one after it. A negative number is held at 0, since a negative LIMIT
        // would read everything; the list is then empty and the index below raises an error.
        std::int64_t limit = abs_position < 0 ? 0 : abs_position + 1;
        std::vector<Value> sorted_positions = read_positions(
            db, filter, " AND position > 0", " ORDER BY position DESC", nullptr, nullptr, limit);
        std::int64_t size = static_cast<std::int64_t>(sorted_positions.size());
        // A place beyond the end goes below the last positive position: for 5, 4, 2 and place 4
        // that is 1.0. A namespace without positive positions starts at 1.
        if (abs_position > size) {
          new_position = sorted_positions.empty() ? Value(1) : half(sorted_positions.back());
        } else {
          // Places count from 1, the list from 0. For 5, 4, 2 and place 2 the upper neighbour is 4
          // and the lower is 2, which gives 3.0. For place 3 the upper is 2 and no lower one
          // exists, so 0 is used and the result is 1.0.
          Value upper = py_index(sorted_positions, abs_position - 1);
          Value lower = abs_position < size ? py_index(sorted_positions, abs_position) : Value(0);
          new_position = half(add(upper, lower));
        }
      }
      // Recorded before the write, and replaced by ERROR in the handler below if the write fails.
      feature_results.set(feature_name, "NEW_POSITION", new_position.repr());
      _update_position(feature_name, new_position);
    }
  } catch (const std::exception&) {
    // The text is taken first, while the exception is at hand, and becomes the cause in the error
    // details. Errors thrown above with a code of their own, such as a reference without a
    // position, also reach the caller under this single code.
    std::string cause = current_exception_text();
    logger().exception("Error while altering feature position", {{"feature_name", feature_name}},
                       cause);
    feature_results.set(feature_name, "ERROR", "Failed to alter feature position");
    throw UserException("FEATURE-ALTER-POSITION-FAILED",
                        "Failed to alter feature '" + feature_name + "'.", Value(),
                        Value::dict({{"cause", cause}}));
  }
}

// --- entity inputs --------------------------------------------------------------------

EntityInputFeatures RegistryStore::get_entity_input_features() {
  RegistrySqlSession& db = *db_;
  db::Statement& select = db.statement(
      "SELECT f.name, c.datatype FROM features AS f JOIN features_computed AS c ON c.id = f.id "
      "WHERE f.function IN (?1, ?2)");
  select.bind(1, "INPUT");
  select.bind(2, "INPUT_TRANSFORM_L");
  // All rows are read and the statement is reset before the types are parsed, so an error during
  // parsing does not leave the query open.
  std::vector<std::pair<std::string, Value>> rows;
  while (select.step()) {
    rows.emplace_back(select.column_text(0), datamodel::sqlite_to_value(select.column(1)));
  }
  select.reset();
  EntityInputFeatures out;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& [name, datatype] : rows) {
    // A single feature without a text datatype stops the whole listing, rather than being left out
    // of it without notice.
    if (!datatype.is_str()) {
      throw ApplicationException(
          "SQLM-FEATURE-COMPUTED-DATATYPE-IS-NONE",
          "sqlm_feature_computed.datatype is None for sqlm_feature.name=" + Value(name).repr());
    }
    std::optional<std::string> entity =
        datamodel::deserialize_type(datatype.as_str())->get_entity();
    // An input whose type has no entity is not part of the result.
    if (!entity) continue;
    // Entities appear in the order they are first met, with index giving each one's place in out.
    // For x of user, y of item and z of user the result is user with x and z, then item with y.
    auto [it, inserted] = index.try_emplace(*entity, out.size());
    if (inserted) out.emplace_back(*entity, std::vector<std::string>{});
    out[it->second].second.push_back(name);
  }
  return out;
}

}  // namespace lumora::registry
