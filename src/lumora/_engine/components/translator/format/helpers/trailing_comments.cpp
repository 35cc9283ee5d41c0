// The line comments written after an argument of a call.
//
// A comment after a sub-expression ends up on the feature the parser generated for that
// sub-expression (a generated name). Only those features are looked at: a named feature's
// comments belong to its own definition. A feature that cannot be found has no comments
// here; formatting never stops for it.

#include <algorithm>
#include <exception>
#include <utility>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {

// The generated feature an argument names, or null.
const datamodel::Feature* argument_feature(const ExprPtr& expr,
                                           const LocalFeatures* local_features) {
  if (local_features == nullptr || !expr || !expr->is_identifier()) return nullptr;
  // The identifier's text is read in place; a name of another kind is written out.
  const pycompat::Value& value = expr->get_value();
  std::string written;
  if (!value.is_str()) written = value.str();
  const std::string_view name = value.is_str() ? value.as_str() : std::string_view(written);
  if (!is_unnamed_feature_name(name)) return nullptr;
  if (const datamodel::Feature* held = held_feature(name, *local_features)) return held;
  try {
    return &registry::get_feature(name, *local_features);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const pycompat::Value* meta_list(const datamodel::Feature& feature, std::string_view key) {
  if (!feature.meta.is_dict()) return nullptr;
  const pycompat::Value* found = feature.meta.as_dict().find(key);
  return found != nullptr && found->is_list() ? found : nullptr;
}

}  // namespace

std::vector<std::string> expr_trailing_line_comments(const ExprPtr& expr,
                                                     const LocalFeatures* local_features) {
  std::vector<std::string> comments;
  const datamodel::Feature* feature = argument_feature(expr, local_features);
  if (feature == nullptr) return comments;
  if (const pycompat::Value* trailing = meta_list(*feature, "trailing_comments")) {
    for (const pycompat::Value& comment : trailing->as_list()) {
      if (!comment.is_str()) continue;
      const std::string_view s = comment.as_str();
      if (s.starts_with("--") && !s.starts_with("[UNRECOGNIZED]")) comments.emplace_back(s);
    }
  }
  return comments;
}

std::vector<std::string> arg_trailing_line_comments(const ExprPtr& expr,
                                                    const LocalFeatures* local_features) {
  std::vector<std::string> comments = expr_trailing_line_comments(expr, local_features);
  if (comments.empty()) return comments;
  const datamodel::Feature* feature = argument_feature(expr, local_features);
  if (feature == nullptr) return comments;
  if (const pycompat::Value* anchors = meta_list(*feature, "trailing_comment_anchors")) {
    for (const pycompat::Value& anchor : anchors->as_list()) {
      if (anchor.is_str() && is_feature_level_trailing_anchor(anchor.as_str())) return {};
    }
  }
  return comments;
}

void append_comments(std::vector<std::string>& comments, std::vector<std::string> found,
                     bool dedupe) {
  for (std::string& c : found) {
    if (dedupe && std::find(comments.begin(), comments.end(), c) != comments.end()) continue;
    comments.push_back(std::move(c));
  }
}

}  // namespace lumora::format
