// The string chapter's shared tree helpers and its registration.
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/string_records.hpp"
#include "lumora/_engine/shared/enum_base.hpp"

namespace lumora::translator::functions {

using namespace strings;  // NOLINT(google-build-using-namespace): the chapter's own helpers

const NodePtr& default_trim_chars() {
  static const NodePtr chars = sqltree::string_literal(" \t\n\r");
  return chars;
}

NodePtr sqlg_duckdb_int(NodePtr expr) {
  return sqltree::cast(std::move(expr), "INTEGER", "duckdb");
}

NodePtr sqlg_singleton_varchar_array(const sqlg::SqlgBuild& b, NodePtr element) {
  if (on(b, LanguageEnum::DATAFUSION))
    return sqltree::anonymous("make_array", {std::move(element)});
  return node(Kind::Array, {{sqltree::Key::expressions, sqltree::NodeList{std::move(element)}}});
}

namespace strings {

NodePtr df_int(const sqlg::SqlgBuild& b, NodePtr value) {
  return sqltree::cast(std::move(value), "INT", sqlg::dialect_name(b.ctx.base_language));
}

NodePtr df_array_slice(const sqlg::SqlgBuild& b, NodePtr array, NodePtr start, NodePtr end) {
  return node(Kind::ArraySlice, {{sqltree::Key::this_, std::move(array)},
                                 {sqltree::Key::start, df_int(b, std::move(start))},
                                 {sqltree::Key::end, df_int(b, std::move(end))}});
}

}  // namespace strings

void load_string() {
  using Fn = dm::FunctionConfig (*)();
  using Op = dm::OperatorConfig (*)();
  // The catalogue's order: an operator entry stands before the function it documents.
  const std::vector<std::variant<Fn, Op>> factories = {
      &chr_function,
      &codepoint_function,
      &concat_operator,
      &concat_pipe_operator,
      &concat_function,
      &concat_ws_operator,
      &concat_ws_function,
      &format_c_style_operator,
      &format_c_style_function,
      &hamming_distance_function,
      &length_function,
      &levenshtein_distance_function,
      &lower_function,
      &upper_function,
      &title_function,
      &lpad_function,
      &rpad_function,
      &trim_function,
      &ltrim_function,
      &rtrim_function,
      &lhun_check_function,
      &position_operator,
      &position_function,
      &replace_function,
      &reverse_function,
      &soundex_function,
      &split_function,
      &split_part_function,
      &strpos_function,
      &starts_with_function,
      &ends_with_function,
      &substr_function,
      &left_function,
      &right_function,
      &translate_function,
      &word_stem_function,
  };
  for (const auto& factory : factories) {
    if (const Fn* fn = std::get_if<Fn>(&factory)) {
      dm::register_function((*fn)());
    } else {
      dm::register_operator(std::get<Op>(factory)());
    }
  }
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.string", "string",
                         &load_string);

}  // namespace lumora::translator::functions
