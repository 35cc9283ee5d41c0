#pragma once
// What the evaluation kinds of a function's parameter positions accept: COMPILE_TIME and
// LITERAL positions only arguments that fold to a constant while compiling (reaching no
// named value, named constructor, input, binding, external or source feature, and no
// cycle), DYNAMIC_DIRECT_INPUT positions only a bare reference to an INPUT feature; and
// the label documentation gives each kind. The tests answer true or false and raise
// nothing of their own; a name the feature set lacks is an ordinary false.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

// "compile-time", "dynamic array", "direct input", or nothing for DYNAMIC_FULL.
std::optional<std::string_view> evaluation_kind_doc_label(shared::EvaluationKindEnum mode);

class FoldableWalk;

// The same tests, several over one feature set: a feature found foldable by one test is not
// walked again by the next (many elements of one array may read one long chain). The feature
// set must not change while the object is used.
class FoldableClosedTest {
 public:
  explicit FoldableClosedTest(const datamodel::LocalFeatures& local_features);
  ~FoldableClosedTest();
  FoldableClosedTest(const FoldableClosedTest&) = delete;
  FoldableClosedTest& operator=(const FoldableClosedTest&) = delete;
  bool feature(std::string_view feature_name);
  bool expr(const datamodel::ExprPtr& expr);

 private:
  std::unique_ptr<FoldableWalk> walk_;
};

bool feature_is_foldable_closed(std::string_view feature_name,
                                const datamodel::LocalFeatures& local_features);
bool expr_is_foldable_closed(const datamodel::ExprPtr& expr,
                             const datamodel::LocalFeatures& local_features);
// Whether an argument at a compile-time position folds to a constant: foldable closed, or
// reaching values the request named (`F := '%H:%M'`), which fold to their constants as an
// expression over literals does.
bool expr_is_compile_time_constant(const datamodel::ExprPtr& expr,
                                   const datamodel::LocalFeatures& local_features);
// The key sets of BIND_VALUES are tested as foldable closed.
inline bool feature_is_bind_keyset_foldable(std::string_view feature_name,
                                            const datamodel::LocalFeatures& local_features) {
  return feature_is_foldable_closed(feature_name, local_features);
}
inline bool expr_is_bind_keyset_foldable(const datamodel::ExprPtr& expr,
                                         const datamodel::LocalFeatures& local_features) {
  return expr_is_foldable_closed(expr, local_features);
}

// The value of a constant argument: its own when it is a literal, that of the literal a chain
// of named values, aliases and brackets (X := 'a', Y := (X)) ends in, NULL for a typed NULL, a
// text for a text cast to VARCHAR; none for anything else (a formula, an aggregate, an input).
std::optional<pycompat::Value> expr_named_literal(const datamodel::ExprPtr& expr,
                                                  const datamodel::LocalFeatures& local_features);

// The text of a chain of `||` over texts, written or named (`'|' || D || ...`), or none when
// any piece is not a non-NULL text literal. Each link of the chain is a feature of its own; the
// text of each is kept in `joined`, so a chain read twice is joined once.
std::optional<std::string> constant_text_chain(
    const datamodel::ExprPtr& expr, const datamodel::LocalFeatures& lf,
    std::unordered_map<std::string, std::optional<std::string>>& joined);

// The text of such a chain as one VARCHAR literal, or null when it has none. The literal
// holds the text as the request wrote it (a quote doubled), and is lowered as every literal
// is, so that its quotes are written once more in the SQL, not twice.
datamodel::ExprPtr constant_text_literal(
    const datamodel::ExprPtr& expr, const datamodel::LocalFeatures& lf,
    std::unordered_map<std::string, std::optional<std::string>>& joined);

bool feature_is_direct_input(std::string_view feature_name,
                             const datamodel::LocalFeatures& local_features);
bool expr_is_direct_input(const datamodel::ExprPtr& expr,
                          const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator
