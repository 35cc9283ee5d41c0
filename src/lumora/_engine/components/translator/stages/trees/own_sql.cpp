#include "lumora/_engine/components/translator/stages/trees/own_sql.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodePtr;

bool is_enclosing_binding(const datamodel::Feature& feature, const datamodel::LocalFeatures& lf) {
  if (feature.name == translator::kInnerRowFeature) return true;
  const std::string_view function(feature.function);
  if (function == "BIND_SQL" &&
      (feature.name == "SQL_OVERWRITE" || feature.name == "SOURCE_IMPORT"))
    return true;
  if (function != "BIND_COLUMNS") return false;
  const std::vector<std::string> bound = translator::rewrites::binder_bound_names(feature, &lf);
  return std::find(bound.begin(), bound.end(), translator::kInnerRowFeature) != bound.end();
}

void add_own_sql_text(const datamodel::Feature& feature, const datamodel::LocalFeatures& lf,
                      std::vector<OwnSqlText>& out) {
  const auto text_of = [&feature](const char* param) {
    const datamodel::ExprPtr* expr = feature.params.find(param);
    if (expr == nullptr || *expr == nullptr || !(*expr)->is_literal()) return std::string();
    const pycompat::Value& value = (*expr)->get_value();
    return value.is_str() ? std::string(value.as_str()) : std::string();
  };
  const std::string_view function(feature.function);
  std::string text;
  if (function == "EXTERNAL_SQL_QUERY" || function == "EXTERNAL_VIEW_QUERY") {
    text = shared::text::undouble_single_quotes(text_of("query"));
  } else if (is_enclosing_binding(feature, lf)) {
    return;
  } else if (function == "BIND_COLUMNS" && text_of("source_type") == "SQL") {
    text = text_of("source_content");
  } else if (function == "BIND_SQL") {
    text = text_of("query");
  }
  if (text.empty() ||
      std::any_of(out.begin(), out.end(), [&text](const OwnSqlText& o) { return o.text == text; }))
    return;
  out.push_back({feature.name, feature.function, std::move(text)});
}

namespace {

// The text without its blanks, tabs and line ends, and the place in the text of each of its
// characters.
struct Unspaced {
  std::string text;
  std::vector<std::size_t> at;
  explicit Unspaced(std::string_view sql) {
    text.reserve(sql.size());
    at.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size(); ++i) {
      const char c = sql[i];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
      text += c;
      at.push_back(i);
    }
  }
};

// The prefix of the stand-ins' column names: one that `text` does not hold in any case, so
// that no column of the text is taken for a stand-in.
std::string stand_in_mark(const std::string& text) {
  const std::string lowered = pycompat::lower(text);
  std::string mark = "__lu_verbatim_";
  while (lowered.find(mark) != std::string::npos) mark.insert(mark.size() - 1, "x");
  return mark;
}

}  // namespace

NodePtr parse_around_own_sql(const std::string& text, const std::vector<std::string>& queries,
                             std::string_view dialect) {
  const std::string mark = stand_in_mark(text);
  std::string masked = text;
  std::size_t stood_aside = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const std::string query(pycompat::strip(queries[i]));
    const std::string found(Unspaced(query).text);
    if (found.empty()) continue;
    const std::string stand_in = "SELECT NULL AS " + mark + std::to_string(i);
    // Each place is looked for again in the text as it now stands, from the last one on.
    for (std::size_t from = 0;;) {
      const Unspaced now(masked);
      const std::size_t hit = now.text.find(found, from);
      if (hit == std::string::npos) break;
      const std::size_t begin = now.at[hit];
      const std::size_t end = now.at[hit + found.size() - 1] + 1;
      masked.replace(begin, end - begin, stand_in);
      ++stood_aside;
      from = hit + Unspaced(stand_in).text.size();
    }
  }
  if (stood_aside == 0) return nullptr;
  NodePtr tree = sqltree::parse_one(masked, dialect);
  std::size_t put_back = 0;
  for (const NodePtr& subquery : tree->find_all(Kind::Subquery)) {
    const Node* select = subquery->get_raw(Key::this_);
    if (select == nullptr || !select->is(Kind::Select) || select->expressions().size() != 1)
      continue;
    const std::string alias = select->expressions().front()->alias();
    if (alias.rfind(mark, 0) != 0) continue;
    const std::size_t index = std::stoul(alias.substr(mark.size()));
    if (index >= queries.size()) return nullptr;
    subquery->put(Key::this_, sqltree::raw_sql(pycompat::strip(queries[index])));
    ++put_back;
  }
  return put_back == stood_aside ? tree : nullptr;
}

}  // namespace lumora::sqlg
