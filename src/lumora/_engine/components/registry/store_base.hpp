#pragma once
// The registry store over an SQL session: persisted feature definitions in the tables
// `features` and `features_computed`. All the shared logic of reading, persisting,
// dropping and altering lives here; a concrete store supplies the session and three
// hooks (`get_downstream_of`, `_update_position`, `_check_session_integrity`), which
// fail in this class.
//
// Transactions belong to the caller: the writing operations work inside the session's
// transaction and never commit it. Each feature's writes run in a savepoint of their
// own, so a failure undoes exactly that feature's work: an outcome reported as done
// ("CREATED", "REPLACED", "DELETED", "ALTERED", "NEW_POSITION") always stays true until
// the caller ends the transaction.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <functional>
#include <map>

#include "lumora/_engine/components/registry/session.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/features/models.hpp"
#include "pycompat/value.hpp"

namespace lumora::registry {

// The outcome of one feature in a writing operation.
struct FeatureOutcome {
  std::string status;
  std::string message;
  friend bool operator==(const FeatureOutcome&, const FeatureOutcome&) = default;
};

// Feature name -> outcome, in the order names were first entered; entering a name again
// replaces its outcome in place.
class FeatureResults {
 public:
  void set(const std::string& name, std::string status, std::string message);
  const FeatureOutcome* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  // The names whose outcome has this status, in order.
  std::vector<std::string> names_with_status(std::string_view status) const;
  // {name: (status, message)}, in order.
  pycompat::Value to_value() const;

 private:
  std::vector<std::pair<std::string, FeatureOutcome>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Entity marker name -> names of the persisted input features of that entity, both in
// the order the rows were read.
using EntityInputFeatures = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The two rows of one persisted feature.
struct FeatureRows {
  datamodel::SQLMFeature feature;
  datamodel::SQLMFeatureComputed computed;
};

// One named persistent feature as the write step takes it: the two rows to write and the
// insert mode ("NORMAL", "IF_NOT_EXISTS", "OR_REPLACE"), or the "ERROR" message of a
// refusal decided before any row was built.
struct PersistItem {
  std::string feature_name;
  std::string insert_mode;
  std::optional<std::string> refusal;
  datamodel::SQLMFeature feature;
  datamodel::SQLMFeatureComputed computed;
};

class RegistryStore {
 public:
  // Keeps the session; runs no query.
  explicit RegistryStore(std::shared_ptr<RegistrySqlSession> session);
  virtual ~RegistryStore() = default;
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The persisted feature stored under exactly `name`, or null. Every answer, found or
  // not, is remembered per name until a writing operation empties the cache; a found
  // feature is the same object on every answer. Errors: those of find_feature_rows and
  // of the row converter.
  virtual datamodel::FeaturePtr get_feature(const std::string& name);
  bool is_feature(const std::string& name);
  // Empties the feature cache when another connection, of this process or another, committed
  // to the file since the last call: a store kept across requests answered the features as
  // it first read them, after another writer had replaced or dropped them.
  void forget_changes_of_other_writers();
  // Opens the read transaction in which one request reads the registry (none when a
  // transaction is open already: a nested request reads in its caller's), then forgets the
  // cached features when other writers committed before its snapshot. Answers whether it
  // opened one; end_request_reads() ends it.
  bool begin_request_reads();
  void end_request_reads();

  // Persists the named persistent features of a request with the unnamed features they
  // depend on (each named feature carries its unnamed dependencies' definitions).
  // Statuses "CREATED", "REPLACED", "SKIPPED"; failures are raised.
  FeatureResults persist_features(datamodel::LocalFeatures& features);

  // The rows stored under exactly `name` (no case folding), or nothing when there is no
  // `features` row or no `features_computed` row for it. Several rows are
  // "MULTIPLE-FEATURES-FOUND"; other database errors "SQL-ERROR". Uncached.
  std::optional<FeatureRows> find_feature_rows(const std::string& name);

  // Writes prepared features: the insert modes, the row-consistency check, the
  // gathered failures ("CREATE-FEATURES-ERRORS") and the read-back verification.
  FeatureResults persist_feature_rows(const std::vector<PersistItem>& items);

  // `features`: a dict from feature name to its options dict ("if_exists").
  FeatureResults drop_features(const pycompat::Value& features);
  // `features`: a dict from feature name to its details dict ("alterations",
  // "if_exists", "positions").
  FeatureResults alter_features(const pycompat::Value& features);
  EntityInputFeatures get_entity_input_features();

  // Writes `dependencies`, and `inputs` (the direct dependencies that are INPUT features), as
  // the stored records of the feature stored under `name`, in the open transaction; the
  // feature cache is emptied.
  void write_dependency_record(const std::string& name,
                               const datamodel::DependencyDepths& dependencies,
                               const std::vector<std::string>& inputs);

  // Writes `properties` as the computed properties of the feature stored under `name`, in
  // the open transaction; the feature cache is emptied.
  void write_computed_properties(const std::string& name, const pycompat::Value& properties);

  // The names of the persisted features that depend on `name`.
  virtual std::vector<std::string> get_downstream_of(const std::string& name, int max_depth = 99);
  // The readers of each of `names`, in their order, each list as `get_downstream_of` gives
  // it; a store may answer them all from one reading of its records.
  virtual std::vector<std::vector<std::string>> get_downstream_of_each(
      const std::vector<std::string>& names, int max_depth = 99);
  // Writes `new_position` (an int, a float or None) into the feature's row.
  virtual void _update_position(const std::string& feature_name,
                                const pycompat::Value& new_position);
  // Verifies the session before a feature is written; raises when the check fails.
  virtual void _check_session_integrity(const std::string& feature_name,
                                        int expected_identity_map_count);

  // Opens the write transaction, waiting for another writer's lock up to the busy timeout, and
  // empties the feature cache: what the caller reads next is the file as the last writer left
  // it, and no other writer changes it before the commit or the rollback.
  void begin();
  void flush();
  void commit();
  void rollback();

  RegistrySqlSession& session() { return *db_; }

 protected:
  void _clear_feature_cache();

 private:
  // The start of drop and alter: empties the cache, reads the requested names and their
  // details, and opens the write transaction when there is anything to do.
  std::vector<std::pair<std::string, pycompat::Value>> start_writing(
      const pycompat::Value& features);
  void alter_positions(const std::string& feature_name, const pycompat::Value& positions,
                       FeatureResults& feature_results);

  std::shared_ptr<RegistrySqlSession> db_;
  std::map<std::string, datamodel::FeaturePtr, std::less<>> feature_cache_;
  // The file's data version at the last call of forget_changes_of_other_writers.
  std::optional<std::int64_t> data_version_;
};

// The display texts of feature names in user messages: unnamed intermediaries by their
// formula. Filled by the translator layer, which owns the labels; until then the names
// are shown as they are.
using ReadableFeatureNames = std::function<std::vector<std::string>(
    const std::vector<std::string>& names, const datamodel::LocalFeatures& local_features)>;
ReadableFeatureNames& readable_feature_names_hook();

// The store base under the name its users know it by.
using SQLAlchemyRegistryStore = RegistryStore;

// Whether `feature` is a definition that a CREATE FEATURES (not TEMPORARY) stores.
bool is_persistent(const datamodel::Feature& feature);

}  // namespace lumora::registry
