#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"

#include <array>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"

namespace lumora::translator {

namespace {

using datamodel::Expr;
using datamodel::Feature;
using datamodel::LocalFeatures;

constexpr std::array<std::string_view, 2> kNonFoldableRootFunctions = {"INPUT",
                                                                       "INPUT_TRANSFORM_L"};
constexpr std::array<std::string_view, 6> kWalkedContainerFunctions = {
    "ARRAY_CONSTRUCTOR", "ROW_CONSTRUCTOR", "NULL", "EMPTY",  // constructors
    "SEQUENCE",          "GENERATE_SERIES"};                  // key-set generators

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Whether the function's stage reads from outside the query.
bool is_external_or_source_stage(std::string_view function,
                                 const datamodel::FunctionConfig* record) {
  const std::string_view kind = model::stage_kind_of(function, record);
  return kind == "external" || kind == "source";
}

// Whether the function folds rows (an aggregate) or reads other rows (a window function):
// it reads no feature perhaps, yet its value is the database's to compute over the rows.
bool reads_rows(std::string_view function, const datamodel::FunctionConfig* record) {
  return function == "AGGREGATE" || registry::is_aggregate_function_record(record) ||
         registry::is_window_function_record(record);
}

}  // namespace

// One foldable-closed walk. Every level is an all-test, so the walk answers false as soon
// as anything it reaches is refused or lies on a cycle, and true when it runs out of work.
// A feature finished with true is not walked again, by this test or a later one of the same
// walk; a test that answers false leaves only those finished features behind.
class FoldableWalk {
 public:
  // `named_values_fold`: a VALUE feature folds to its constant whether it is named or not.
  explicit FoldableWalk(const LocalFeatures& local_features, bool named_values_fold = false)
      : local_features_(local_features), named_values_fold_(named_values_fold) {}

  bool feature(std::string_view name) { return settle(enter_feature(std::string(name)) && run()); }
  bool expr(const Expr& e) {
    if (e.is_empty() || e.is_literal()) return true;
    frames_.push_back({std::string(), {&e}});
    return settle(run());
  }

 private:
  bool settle(bool foldable) {
    frames_.clear();
    on_path_.clear();
    return foldable;
  }

  struct Frame {
    std::string feature;  // empty for the expression a walk starts from
    std::vector<const Expr*> pending;
  };

  // False when the feature is refused; otherwise its parameters are queued.
  bool enter_feature(const std::string& name) {
    if (on_path_.count(name) != 0) return false;
    if (finished_.count(name) != 0) return true;
    const Feature* f = local_features_.get(name);
    if (f == nullptr) return false;
    const std::string& fn = f->function;
    const datamodel::FunctionConfig* record = datamodel::find_function_record(fn);
    if (among(kNonFoldableRootFunctions, fn) || model::is_binding_function(record) ||
        is_external_or_source_stage(fn, record)) {
      return false;
    }
    // A constant of the query is one value written in its text, never a value over rows.
    if (named_values_fold_ && reads_rows(fn, record)) return false;
    const bool unnamed = is_unnamed_feature_name(name);
    if (fn == "VALUE") return unnamed || named_values_fold_;
    if ((fn == "ARRAY_CONSTRUCTOR" || fn == "ROW_CONSTRUCTOR") && !unnamed) return false;
    const bool skip_fields = among(kWalkedContainerFunctions, fn);
    Frame frame{name, {}};
    for (auto it = f->params.end(); it != f->params.begin();) {
      --it;
      if (skip_fields && it->first == "fields") continue;
      frame.pending.push_back(it->second.get());
    }
    on_path_.insert(name);
    frames_.push_back(std::move(frame));
    return true;
  }

  bool run() {
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.pending.empty()) {
        if (!top.feature.empty()) {
          on_path_.erase(top.feature);
          finished_.insert(top.feature);
        }
        frames_.pop_back();
        continue;
      }
      const Expr* e = top.pending.back();
      top.pending.pop_back();
      if (e->is_empty() || e->is_literal()) continue;
      if (e->is_array() || e->is_row()) {
        const auto& inner = e->get_inner_exprs(&local_features_);
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) top.pending.push_back(it->get());
        continue;
      }
      if (!e->is_identifier()) return false;
      if (!enter_feature(e->get_value_identifier())) return false;
    }
    return true;
  }

  const LocalFeatures& local_features_;
  const bool named_values_fold_;
  std::vector<Frame> frames_;
  std::unordered_set<std::string> on_path_, finished_;
};

FoldableClosedTest::FoldableClosedTest(const LocalFeatures& local_features)
    : walk_(std::make_unique<FoldableWalk>(local_features)) {}
FoldableClosedTest::~FoldableClosedTest() = default;

bool FoldableClosedTest::feature(std::string_view feature_name) {
  return walk_->feature(feature_name);
}
bool FoldableClosedTest::expr(const datamodel::ExprPtr& expr) { return walk_->expr(*expr); }

std::optional<std::string_view> evaluation_kind_doc_label(shared::EvaluationKindEnum mode) {
  using E = shared::EvaluationKindEnum;
  switch (mode) {
    case E::COMPILE_TIME:
    case E::LITERAL:
      return "compile-time";
    case E::DYNAMIC_ARRAY:
      return "dynamic array";
    case E::DYNAMIC_DIRECT_INPUT:
      return "direct input";
    default:
      return std::nullopt;
  }
}

bool feature_is_foldable_closed(std::string_view feature_name,
                                const LocalFeatures& local_features) {
  return FoldableWalk(local_features).feature(feature_name);
}

bool expr_is_foldable_closed(const datamodel::ExprPtr& expr, const LocalFeatures& local_features) {
  // An empty or literal argument (a type name, a field list) reaches no feature: the walk
  // would answer true, so it is not set up.
  if (expr->is_empty() || expr->is_literal()) return true;
  return FoldableWalk(local_features).expr(*expr);
}

bool expr_is_compile_time_constant(const datamodel::ExprPtr& expr,
                                   const LocalFeatures& local_features) {
  if (expr->is_empty() || expr->is_literal()) return true;
  return FoldableWalk(local_features, true).expr(*expr);
}

std::optional<pycompat::Value> expr_named_literal(const datamodel::ExprPtr& expr,
                                                  const LocalFeatures& local_features) {
  const Expr* at = expr.get();
  // A chain (of VALUEs and ALIASes) longer than the features there are is a cycle.
  for (std::size_t hops = 0; at != nullptr && hops <= local_features.size(); ++hops) {
    // The bare NULL is a literal of no type.
    if (at->is_literal())
      return at->has_type() && at->get_type()->is_unspecified() ? pycompat::Value()
                                                                : at->get_value();
    if (!at->is_identifier()) return std::nullopt;
    const Feature* f = local_features.get(at->get_value_identifier());
    if (f == nullptr) return std::nullopt;
    // A typed NULL (NULL(VARCHAR), NULL::VARCHAR) is a feature of its own.
    if (f->function == "NULL") return pycompat::Value();
    if (f->function == "CAST" || f->function == "CAST_PG") {
      // A cast of a NULL is NULL whatever the types, and a text cast to VARCHAR is that
      // text; a cast of another value is refused, its text being the database's to write.
      const datamodel::ExprPtr* cast = f->params.find("expr");
      if (cast == nullptr) return std::nullopt;
      std::optional<pycompat::Value> inner = expr_named_literal(*cast, local_features);
      if (inner && inner->is_none()) return inner;
      const datamodel::ExprPtr* as_type = f->params.find("as_type");
      if (inner && inner->is_str() && as_type != nullptr && (*as_type)->get_value_type() &&
          (*as_type)->get_value_type()->is_varchar())
        return inner;
      return std::nullopt;
    }
    const char* next = f->function == "VALUE"           ? "value"
                       : f->function == "ALIAS"         ? "feature"
                       : f->function == "PARENTHESIZED" ? "expr"
                                                        : nullptr;
    if (next == nullptr) return std::nullopt;
    const datamodel::ExprPtr* value = f->params.find(next);
    at = value != nullptr ? value->get() : nullptr;
  }
  return std::nullopt;
}

bool feature_is_direct_input(std::string_view feature_name, const LocalFeatures& local_features) {
  const Feature* f = local_features.get(feature_name);
  return f != nullptr && f->function == "INPUT";
}

bool expr_is_direct_input(const datamodel::ExprPtr& expr, const LocalFeatures& local_features) {
  if (expr->is_empty()) return true;
  if (!expr->is_identifier()) return false;
  return feature_is_direct_input(expr->get_value_identifier(), local_features);
}

std::optional<std::string> constant_text_chain(
    const datamodel::ExprPtr& expr, const LocalFeatures& lf,
    std::unordered_map<std::string, std::optional<std::string>>& joined) {
  if (!expr) return std::nullopt;
  if (expr->is_literal()) {
    const datamodel::TypePtr type = expr->get_type(&lf);
    if (expr->is_feature_literal() || expr->is_type_literal() || !expr->get_value().is_str() ||
        type == nullptr || !type->is_varchar())
      return std::nullopt;
    return std::string(expr->get_value().as_str());
  }
  if (!expr->is_identifier()) return std::nullopt;
  const std::string name = expr->get_value_identifier();
  if (const auto it = joined.find(name); it != joined.end()) return it->second;
  joined[name] = std::nullopt;  // a cycle, which the layering refuses, ends here
  const Feature* f = lf.get(name);
  std::optional<std::string> text;
  if (f != nullptr && std::string_view(f->function) != "CONCAT_FN") {
    // A text the request named (D := '-').
    if (const std::optional<pycompat::Value> named = expr_named_literal(expr, lf);
        named && named->is_str())
      text = std::string(named->as_str());
  } else if (f != nullptr && f->feature_type && f->feature_type->is_varchar()) {
    if (const datamodel::ExprPtr pieces = f->param("exprs"); pieces && pieces->is_array()) {
      const std::vector<datamodel::ExprPtr>& inner = pieces->get_inner_exprs(&lf);
      // One piece is joined to the empty text; none joins to the empty text.
      text = std::string();
      for (const datamodel::ExprPtr& piece : inner) {
        const std::optional<std::string> part = constant_text_chain(piece, lf, joined);
        if (!part) {
          text.reset();
          break;
        }
        *text += *part;
      }
    }
  }
  joined[name] = text;
  return text;
}

datamodel::ExprPtr constant_text_literal(
    const datamodel::ExprPtr& expr, const LocalFeatures& lf,
    std::unordered_map<std::string, std::optional<std::string>>& joined) {
  std::optional<std::string> text = constant_text_chain(expr, lf, joined);
  if (!text) return nullptr;
  return datamodel::Expression::LiteralVarchar(std::move(*text));
}

}  // namespace lumora::translator
