/*
 * Writes the SQL of source constructors in two forms that have to agree: a text template and a
 * tree builder, both giving a json_object that opens with the function name and goes on with a key
 * and value for each present argument. The connections and online views below bind a fixed name
 * and parameter list to that shared builder. The two reads instead build a direct function call
 * from the source's text value and their own arguments. Arguments are looked up by parameter name
 * in the build context, which also turns their expressions into nodes.
 */
#include "lumora/_engine/components/translator/catalogue/omrel/source.hpp"

#include <string>
#include <utility>
#include <vector>

#include "sqltree/builders.hpp"

namespace lumora::translator::functions::source {

namespace dm = lumora::datamodel;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

std::string display_source_sql(const std::string& function,
                               const std::vector<std::string>& params) {
  // The parameter names become a list literal inside the template: dsn and timeout give ['dsn',
  // 'timeout'].
  std::string list = "[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) list += ", ";
    list += "'" + params[i] + "'";
  }
  list += "]";
  const std::string indent8(8, ' ');
  const std::string indent12(12, ' ');
  // The loop is emitted as template text, so presence is tested at rendering, not here. The comma
  // sits inside the test, so an absent argument leaves no stray separator.
  return "\n" + indent8 + "json_object(\n" + indent12 + "'function', '" + function + "'\n" +
         indent12 + "{% for param in " + list + "%}\n" + indent12 +
         "{% if ne(p(param)) %}, '{{ param }}', {{ tplexpr(p(param)) }}{% endif %}\n" + indent12 +
         "{% endfor %}\n" + indent8 + ")";
}

dm::SqlglotBuilder sqlg_source_json_object(std::string function, std::vector<std::string> params) {
  // The lambda owns the name and the list, because it is called after this function has returned.
  return [function = std::move(function), params = std::move(params)](const sqlg::SqlgBuild& b) {
    NodeList args{sqltree::string_literal("function"), sqltree::string_literal(function)};
    for (const std::string& name : params) {
      const dm::ExprPtr expr = b.p(name);
      // Key and value are skipped together, which keeps the argument list alternating.
      if (!b.ne(expr)) continue;
      args.push_back(sqltree::string_literal(name));
      args.push_back(b.recurse(expr));
    }
    return Node::make(Kind::JSONObject, {{Key::expressions, std::move(args)}});
  };
}

}  // namespace lumora::translator::functions::source

// The tree builders named by the source records (catalogue/data/omrel_source.json).
namespace lumora::translator::functions::trees {

namespace {

using sqltree::NodeList;
using sqltree::NodePtr;

// The source argument of a read: its value as text, as a string literal.
NodePtr source_text(const sqlg::SqlgBuild& b) {
  return sqltree::string_literal(b.p("source")->get_value_str());
}

}  // namespace

// The connections and the online views: the source display (json_object of the present
// arguments) over the positions of the record.
NodePtr source_jdbc_tree(const sqlg::SqlgBuild& b) {
  // Made on the first call and reused afterwards; the builder holds no state from one build to the
  // next.
  static const datamodel::SqlglotBuilder build =
      source::sqlg_source_json_object("SOURCE_JDBC", {"dsn", "timeout", "tables"});
  return build(b);
}

NodePtr external_view_tree(const sqlg::SqlgBuild& b) {
  static const datamodel::SqlglotBuilder build =
      source::sqlg_source_json_object("EXTERNAL_VIEW", {"query", "on_condition", "type"});
  return build(b);
}

NodePtr external_view_query_tree(const sqlg::SqlgBuild& b) {
  static const datamodel::SqlglotBuilder build =
      source::sqlg_source_json_object("EXTERNAL_VIEW_QUERY", {"query", "on_condition"});
  return build(b);
}

NodePtr source_redis_tree(const sqlg::SqlgBuild& b) {
  static const datamodel::SqlglotBuilder build = source::sqlg_source_json_object(
      "SOURCE_REDIS", {"uri", "username", "password", "timeout", "key_patterns"});
  return build(b);
}

NodePtr source_http_tree(const sqlg::SqlgBuild& b) {
  static const datamodel::SqlglotBuilder build = source::sqlg_source_json_object(
      "SOURCE_HTTP", {"uri", "method", "path", "headers", "query_params", "body", "timeout"});
  return build(b);
}

NodePtr external_redis_tree(const sqlg::SqlgBuild& b) {
  NodeList args{source_text(b), b.recurse(b.p("key"))};
  if (b.ne(b.p("field"))) args.push_back(b.recurse(b.p("field")));
  return sqltree::func("EXTERNAL_REDIS", std::move(args));
}

NodePtr external_http_tree(const sqlg::SqlgBuild& b) {
  NodeList args{source_text(b)};
  NodeList pairs;
  for (const char* name : {"method", "path", "headers", "query_params", "body", "timeout"}) {
    const datamodel::ExprPtr expr = b.p(name);
    if (!b.ne(expr)) continue;
    pairs.push_back(sqltree::string_literal(name));
    pairs.push_back(b.recurse(expr));
  }
  // Without options the call keeps its single source argument instead of gaining an empty struct.
  if (!pairs.empty()) args.push_back(sqltree::func("NAMED_STRUCT", std::move(pairs)));
  return sqltree::func("EXTERNAL_HTTP", std::move(args));
}

}  // namespace lumora::translator::functions::trees
