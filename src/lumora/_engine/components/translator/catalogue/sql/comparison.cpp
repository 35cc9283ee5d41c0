#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/array_sqlg.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

const std::string kFloatPrecisionCompareNotes =
    "- On FLOAT/DOUBLE, write `.N` (e.g. `>.2`, `=.4`, `BETWEEN.3`) for N digits of rounded "
    "precision via `DECIMAL(38, N)` staging\n"
    "- Any NaN operand makes the comparison NULL\n"
    "- Infinity, or any finite value too large for `DECIMAL(38, N)`, falls back to a raw float "
    "compare \xE2\x80\x94 `.N` rounding is not applied on that path";

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Lines of a template: indent and text, joined after a leading line break.
std::string join_lines(const std::vector<std::pair<int, std::string_view>>& lines,
                       std::string_view tail) {
  std::string out;
  for (const auto& [indent, text] : lines) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
  }
  out += tail;
  return out;
}

const std::string& ordering_template_text() {
  static const std::string text = join_lines(
      {
          {12, "{% if p('digits').is_empty() %}"},
          {16, "{% if gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}"},
          {16, "CASE"},
          {20,
           "WHEN ISNAN({{ tplexpr(p('expr1')) }}) OR ISNAN({{ tplexpr(p('expr2')) }}) THEN "
           "NULL::BOOLEAN"},
          {20,
           "WHEN ISINF({{ tplexpr(p('expr1')) }}) OR ISINF({{ tplexpr(p('expr2')) }}) THEN "
           "({{ tplexpr(p('expr1')) }} __OP__ {{ tplexpr(p('expr2')) }})"},
          {20,
           "WHEN TRY_CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__, __S__)) IS NULL OR "
           "TRY_CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__, __S__)) IS NULL THEN "
           "({{ tplexpr(p('expr1')) }} __OP__ {{ tplexpr(p('expr2')) }})"},
          {20,
           "ELSE (CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__, __S__)) __OP__ "
           "CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__, __S__)))"},
          {16, "END"},
          {16, "{% else %}"},
          {16,
           "{{ nested_null_guard('(' + tplexpr(p('expr1')) + ' __OP__ ' + tplexpr(p('expr2')) + "
           "')', tplexpr(p('expr1')), gto(p('expr1')), tplexpr(p('expr2')), gto(p('expr2'))) }}"},
          {16, "{% endif %}"},
          {12, "{% else %}"},
          {16, "CASE"},
          {20,
           "WHEN ISNAN({{ tplexpr(p('expr1')) }}) OR ISNAN({{ tplexpr(p('expr2')) }}) THEN "
           "NULL::BOOLEAN"},
          {20,
           "WHEN ISINF({{ tplexpr(p('expr1')) }}) OR ISINF({{ tplexpr(p('expr2')) }}) THEN "
           "({{ tplexpr(p('expr1')) }} __OP__ {{ tplexpr(p('expr2')) }})"},
          {20,
           "WHEN TRY_CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) "
           "}})) IS NULL OR TRY_CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__,{{ "
           "tplexpr(p('digits')) }})) IS NULL THEN ({{ tplexpr(p('expr1')) }} __OP__ {{ "
           "tplexpr(p('expr2')) }})"},
          {20,
           "ELSE (CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})) "
           "__OP__ CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) "
           "}})))"},
          {16, "END"},
          {12, "{% endif %}"},
      },
      "\n        ");
  return text;
}

const std::string& between_template_text() {
  static const std::string text = join_lines(
      {
          {12, "{% if p('digits').is_empty() %}"},
          {16,
           "{% if gto(p('expr')).is_xxxfloat() or gto(p('lower')).is_xxxfloat() or "
           "gto(p('upper')).is_xxxfloat() %}"},
          {16, "CASE"},
          {20,
           "WHEN ISNAN({{ tplexpr(p('expr')) }}) OR ISNAN({{ tplexpr(p('lower')) }}) OR ISNAN({{ "
           "tplexpr(p('upper')) }}) THEN NULL::BOOLEAN"},
          {20,
           "WHEN ISINF({{ tplexpr(p('expr')) }}) OR ISINF({{ tplexpr(p('lower')) }}) OR ISINF({{ "
           "tplexpr(p('upper')) }}) THEN ({{ tplexpr(p('expr')) }} __BW__ {{ tplexpr(p('lower')) "
           "}} AND {{ tplexpr(p('upper')) }})"},
          {20,
           "WHEN TRY_CAST({{ tplexpr(p('expr')) }} AS DECIMAL(__W__, __S__)) IS NULL OR "
           "TRY_CAST({{ tplexpr(p('lower')) }} AS DECIMAL(__W__, __S__)) IS NULL OR TRY_CAST({{ "
           "tplexpr(p('upper')) }} AS DECIMAL(__W__, __S__)) IS NULL THEN ({{ tplexpr(p('expr')) "
           "}} __BW__ {{ tplexpr(p('lower')) }} AND {{ tplexpr(p('upper')) }})"},
          {20,
           "ELSE (CAST({{ tplexpr(p('expr')) }} AS DECIMAL(__W__, __S__)) __BW__ CAST({{ "
           "tplexpr(p('lower')) }} AS DECIMAL(__W__, __S__)) AND CAST({{ tplexpr(p('upper')) }} AS "
           "DECIMAL(__W__, __S__)))"},
          {16, "END"},
          {16, "{% elif gto(p('expr')).is_array() or gto(p('expr')).is_row() %}"},
          {16,
           "(__NOT_OPEN__{{ nested_null_guard('(' + tplexpr(p('expr')) + ' >= ' + "
           "tplexpr(p('lower')) + ')', tplexpr(p('expr')), gto(p('expr')), tplexpr(p('lower')), "
           "gto(p('lower'))) }} AND "
           "{{ nested_null_guard('(' + tplexpr(p('expr')) + ' <= ' + tplexpr(p('upper')) + ')', "
           "tplexpr(p('expr')), gto(p('expr')), tplexpr(p('upper')), gto(p('upper'))) "
           "}}__NOT_CLOSE__)"},
          {16, "{% else %}"},
          {16,
           "({{ tplexpr(p('expr')) }} __BW__ {{ tplexpr(p('lower')) }} AND {{ tplexpr(p('upper')) "
           "}})"},
          {16, "{% endif %}"},
          {12, "{% else %}"},
          {16, "CASE"},
          {20,
           "WHEN ISNAN({{ tplexpr(p('expr')) }}) OR ISNAN({{ tplexpr(p('lower')) }}) OR ISNAN({{ "
           "tplexpr(p('upper')) }}) THEN NULL::BOOLEAN"},
          {20,
           "WHEN ISINF({{ tplexpr(p('expr')) }}) OR ISINF({{ tplexpr(p('lower')) }}) OR ISINF({{ "
           "tplexpr(p('upper')) }}) THEN ({{ tplexpr(p('expr')) }} __BW__ {{ tplexpr(p('lower')) "
           "}} AND {{ tplexpr(p('upper')) }})"},
          {20,
           "WHEN TRY_CAST({{ tplexpr(p('expr')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})) "
           "IS NULL OR TRY_CAST({{ tplexpr(p('lower')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) "
           "}})) IS NULL OR TRY_CAST({{ tplexpr(p('upper')) }} AS DECIMAL(__W__,{{ "
           "tplexpr(p('digits')) }})) IS NULL THEN ({{ tplexpr(p('expr')) }} __BW__ {{ "
           "tplexpr(p('lower')) }} AND {{ tplexpr(p('upper')) }})"},
          {20,
           "ELSE (CAST({{ tplexpr(p('expr')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})) "
           "__BW__ CAST({{ tplexpr(p('lower')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})) "
           "AND CAST({{ tplexpr(p('upper')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})))"},
          {16, "END"},
          {12, "{% endif %}"},
      },
      "\n        ");
  return text;
}

const std::string& equals_trino_template_text() {
  static const std::string text = join_lines(
      {
          {0, "{% if p('digits').is_empty() %}"},
          {4, "{% if gto(p('expr1')).is_array() or gto(p('expr1')).is_row() %}"},
          {8,
           "{{ nested_null_guard('(' + tplexpr(p('expr1')) + ' = ' + tplexpr(p('expr2')) + ')', "
           "tplexpr(p('expr1')), gto(p('expr1')), tplexpr(p('expr2')), gto(p('expr2'))) }}"},
          {4, "{% elif gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}"},
          {4, "CASE"},
          {8,
           "WHEN is_nan({{ tplexpr(p('expr1')) }}) OR is_nan({{ tplexpr(p('expr2')) }}) THEN NULL"},
          {8,
           "WHEN is_infinite({{ tplexpr(p('expr1')) }}) OR is_infinite({{ tplexpr(p('expr2')) }}) "
           "THEN ({{ tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {8,
           "WHEN TRY_CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__, __S__)) IS NULL OR "
           "TRY_CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__, __S__)) IS NULL THEN ({{ "
           "tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {8,
           "ELSE (CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__, __S__)) = CAST({{ "
           "tplexpr(p('expr2')) }} AS DECIMAL(__W__, __S__)))"},
          {4, "END"},
          {4, "{% else %}"},
          {8, "({{ tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {4, "{% endif %}"},
          {0, "{% else %}"},
          {4, "CASE"},
          {8,
           "WHEN is_nan({{ tplexpr(p('expr1')) }}) OR is_nan({{ tplexpr(p('expr2')) }}) THEN NULL"},
          {8,
           "WHEN is_infinite({{ tplexpr(p('expr1')) }}) OR is_infinite({{ tplexpr(p('expr2')) }}) "
           "THEN ({{ tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {8,
           "WHEN TRY_CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})) "
           "IS NULL OR TRY_CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) "
           "}})) IS NULL THEN ({{ tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {8,
           "ELSE (CAST({{ tplexpr(p('expr1')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})) = "
           "CAST({{ tplexpr(p('expr2')) }} AS DECIMAL(__W__,{{ tplexpr(p('digits')) }})))"},
          {4, "END"},
          {0, "{% endif %}"},
      },
      "\n");
  return text;
}

const std::string& equals_bigquery_template_text() {
  static const std::string text = join_lines(
      {
          {0, "{% if p('digits').is_empty() %}"},
          {4, "{% if gto(p('expr1')).is_array() or gto(p('expr1')).is_row() %}"},
          {8,
           "{{ nested_null_guard('(TO_JSON_STRING(' + tplexpr(p('expr1')) + ') = TO_JSON_STRING(' "
           "+ tplexpr(p('expr2')) + '))', tplexpr(p('expr1')), gto(p('expr1')), "
           "tplexpr(p('expr2')), gto(p('expr2'))) }}"},
          {4, "{% elif gto(p('expr1')).is_xxxfloat() or gto(p('expr2')).is_xxxfloat() %}"},
          {4, "CASE"},
          {8,
           "WHEN IS_NAN({{ tplexpr(p('expr1')) }}) OR IS_NAN({{ tplexpr(p('expr2')) }}) THEN NULL"},
          {8,
           "WHEN IS_INF({{ tplexpr(p('expr1')) }}) OR IS_INF({{ tplexpr(p('expr2')) }}) THEN ({{ "
           "tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {8,
           "WHEN SAFE_CAST({{ tplexpr(p('expr1')) }} AS NUMERIC) IS NULL OR SAFE_CAST({{ "
           "tplexpr(p('expr2')) }} AS NUMERIC) IS NULL THEN ({{ tplexpr(p('expr1')) }} = {{ "
           "tplexpr(p('expr2')) }})"},
          {8,
           "ELSE (CAST({{ tplexpr(p('expr1')) }} AS NUMERIC) = CAST({{ tplexpr(p('expr2')) }} AS "
           "NUMERIC))"},
          {4, "END"},
          {4, "{% else %}"},
          {8, "({{ tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {4, "{% endif %}"},
          {0, "{% else %}"},
          {4, "CASE"},
          {8,
           "WHEN IS_NAN({{ tplexpr(p('expr1')) }}) OR IS_NAN({{ tplexpr(p('expr2')) }}) THEN NULL"},
          {8,
           "WHEN IS_INF({{ tplexpr(p('expr1')) }}) OR IS_INF({{ tplexpr(p('expr2')) }}) THEN ({{ "
           "tplexpr(p('expr1')) }} = {{ tplexpr(p('expr2')) }})"},
          {8,
           "WHEN SAFE_CAST({{ tplexpr(p('expr1')) }} AS NUMERIC) IS NULL OR SAFE_CAST({{ "
           "tplexpr(p('expr2')) }} AS NUMERIC) IS NULL THEN ({{ tplexpr(p('expr1')) }} = {{ "
           "tplexpr(p('expr2')) }})"},
          {8,
           "ELSE (CAST({{ tplexpr(p('expr1')) }} AS NUMERIC) = CAST({{ tplexpr(p('expr2')) }} AS "
           "NUMERIC))"},
          {4, "END"},
          {0, "{% endif %}"},
      },
      "\n");
  return text;
}

// The spellings that differ from the generic (DuckDB) text: the NaN and infinity tests,
// the NULL of the NaN branch, and on BigQuery the safe cast and its exact type (NUMERIC
// cannot hold 38 digits with 15 of scale; BIGNUMERIC can).
void apply_dialect_spelling(std::string& text, LanguageEnum language) {
  if (language == LanguageEnum::TRINO) {
    replace_all(text, "ISNAN(", "is_nan(");
    replace_all(text, "ISINF(", "is_infinite(");
    replace_all(text, "NULL::BOOLEAN", "CAST(NULL AS BOOLEAN)");
  } else if (language == LanguageEnum::BIGQUERY) {
    replace_all(text, "ISNAN(", "IS_NAN(");
    replace_all(text, "ISINF(", "IS_INF(");
    replace_all(text, "NULL::BOOLEAN", "CAST(NULL AS BOOL)");
    replace_all(text, "TRY_CAST(", "SAFE_CAST(");
    replace_all(text, "DECIMAL(", "BIGNUMERIC(");
  }
}

std::string fill_width_and_scale(std::string text) {
  replace_all(text, "__W__", std::to_string(kFloatCompareDecimalWidth));
  replace_all(text, "__S__", std::to_string(kFloatCompareDecimalScale));
  return text;
}

// --- records -----------------------------------------------------------------------------

struct Row {
  const char* call;
  const char* orl;
  const char* out;
  const char* note;
};
struct Group {
  const char* label;
  std::vector<Row> rows;
};

dm::ExampleList build_examples(const std::vector<Group>& groups) {
  dm::ExampleList list;
  for (const Group& g : groups) {
    list.emplace_back(dm::examples_label(g.label));
    for (const Row& r : g.rows) {
      list.emplace_back(dm::example(r.call, r.orl, {r.out, DataTypeEnum::BOOLEAN}, r.note));
    }
  }
  return list;
}

dm::DocParam digits_doc_param() {
  return dm::DocParam{"digits", "BIGINT",
                      "Digits of rounded FLOAT/DOUBLE precision (`.N`); not applied when Inf or "
                      "magnitude overflows DECIMAL(38, N) staging",
                      true};
}

// One operator entry: the surface form, documented, naming its function entry.
void add_operator_entry(std::string name, std::string display_name, FunctionCategoryEnum category,
                        std::string function, std::string description, int order,
                        std::string text_diagram, std::string notes, dm::ExampleList examples) {
  dm::OperatorConfig oper;
  oper.name = std::move(name);
  oper.display_name = std::move(display_name);
  oper.category = category;
  oper.linked_functions = {std::move(function)};
  dm::OperatorDoc doc;
  doc.description = std::move(description);
  doc.display_order = order;
  doc.text_diagram = std::move(text_diagram);
  doc.notes = {std::move(notes)};
  oper.doc = std::move(doc);
  oper.examples = std::move(examples);
  dm::register_operator(std::move(oper));
}

// The tree lowering's builder context seen through the interface of the builders here.
class LoweringBuild final : public ComparisonBuild {
 public:
  explicit LoweringBuild(const sqlg::SqlgBuild& b) : b_(b) {}
  LanguageEnum base_language() const override { return b_.ctx.base_language; }
  dm::ExprPtr p(std::string_view name) const override { return b_.p(name); }
  sqltree::NodePtr recurse(const dm::ExprPtr& expr) const override { return b_.recurse(expr); }
  dm::TypePtr gto(const dm::ExprPtr& expr) const override { return b_.gto(expr); }
  bool ne(const dm::ExprPtr& expr) const override { return b_.ne(expr); }
  std::vector<dm::ExprPtr> inner_exprs(const dm::ExprPtr& expr) const override {
    return b_.inner_exprs(expr);
  }
  std::string defining_feature_label() const override { return b_.defining_feature_label(); }
  [[noreturn]] void raise_user_exception(std::string code, std::string message) const override {
    b_.raise_user_exception(std::move(code), std::move(message));
  }

 private:
  const sqlg::SqlgBuild& b_;
};

// One function entry that has an operator form; its typing is dynamic.
void add_function_entry(std::string name, FunctionCategoryEnum category,
                        std::vector<std::string> positions, std::vector<EvaluationKindEnum> kinds,
                        dm::FunctionTemplates templates, dm::FunctionDoc doc,
                        dm::ExampleList examples) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  fn.has_operator_form = true;
  fn.positions = std::move(positions);
  fn.evaluation_kind = std::move(kinds);
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.templates = std::move(templates);
  fn.doc = std::move(doc);
  fn.examples = std::move(examples);
  register_comparison_function(std::move(fn));
}

}  // namespace

dm::SqlglotBuilder lowering_builder(ComparisonTreeBuilder builder) {
  return [builder = std::move(builder)](const sqlg::SqlgBuild& b) {
    return builder(LoweringBuild(b));
  };
}

void register_comparison_function(dm::FunctionConfig fn) {
  if (ComparisonTreeBuilder builder = comparison_tree_builder(fn.name)) {
    fn.sqlglot_builder = lowering_builder(std::move(builder));
  }
  dm::register_function(std::move(fn));
}

namespace {

// The documentation of a comparison function: one signature.
dm::FunctionDoc predicate_doc(std::string description, int order, std::vector<dm::DocParam> params,
                              dm::DocReturn result, std::string notes) {
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = order;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  doc.signatures = {dm::DocSignature{std::move(params), std::move(result)}};
  doc.notes = {std::move(notes)};
  return doc;
}

// The generic template and its Trino and BigQuery spellings.
dm::FunctionTemplates spelled_templates(const std::function<std::string(LanguageEnum)>& make) {
  dm::FunctionTemplates templates;
  for (LanguageEnum language : {LanguageEnum::SQL, LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    templates.set(language, make(language));
  }
  return templates;
}

std::vector<EvaluationKindEnum> dynamic_full(std::size_t count) {
  return std::vector<EvaluationKindEnum>(count, EvaluationKindEnum::DYNAMIC_FULL);
}

dm::FunctionDoc binary_cmp_predicate_doc(std::string description, int display_order,
                                         std::string notes) {
  return predicate_doc(
      std::move(description), display_order,
      {dm::DocParam{"expr1", "T", "First value to compare"},
       dm::DocParam{"expr2", "T", "Second value to compare"}, digits_doc_param()},
      dm::DocReturn{"BOOLEAN",
                    "TRUE or FALSE according to the comparison, or NULL if either operand is NULL"},
      std::move(notes));
}

// One ordering comparison: its function and operator records.
struct Ordering {
  const char* name;
  const char* op;
  const char* display_name;
  int display_order;
  const char* description;
  // Note lines of the function entry before the shared float passage.
  std::vector<const char*> function_notes;
  // Extra lines the operator entry carries before and after the shared passage.
  std::vector<const char*> operator_extra;
  std::vector<const char*> operator_tail;
  std::vector<Group> operator_examples;
  std::vector<Group> function_examples;
};

std::string note_lines(const std::vector<const char*>& lines) {
  std::string out;
  for (const char* line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

void register_ordering(const Ordering& o) {
  const std::string op_name = std::string(o.name) + "_OP";
  const std::string body = note_lines(o.function_notes) + kFloatPrecisionCompareNotes;

  add_operator_entry(op_name, o.display_name, FunctionCategoryEnum::COMPARISON_ORDERING, o.name,
                     o.description, o.display_order, std::string("expr1 ") + o.op + " expr2",
                     "\n" + note_lines(o.function_notes) + note_lines(o.operator_extra) +
                         kFloatPrecisionCompareNotes + "\n" + note_lines(o.operator_tail),
                     build_examples(o.operator_examples));
  add_function_entry(o.name, FunctionCategoryEnum::COMPARISON_ORDERING,
                     {"expr1", "expr2", "digits"}, dynamic_full(3),
                     spelled_templates([&](LanguageEnum language) {
                       return sql_template_ordering_cmp(o.op, language);
                     }),
                     binary_cmp_predicate_doc(o.description, o.display_order, body),
                     build_examples(o.function_examples));
}

constexpr const char* kN1 = "- Both values must be of comparable types";
constexpr const char* kN2 = "- NULL comparisons always return NULL (three-valued logic)";
constexpr const char* kN3 = "- For strings, uses lexicographic (dictionary) ordering";
constexpr const char* kN4 = "- For dates/timestamps, earlier dates are \"less than\" later dates";
constexpr const char* kN5 =
    "- For ARRAY and ROW, ordering is lexicographic / field-by-field when types align";
constexpr const char* kN6 =
    "- Nested NULL in either ARRAY/ROW operand makes the comparison NULL (no early-exit past a "
    "poisoned field/element)";
constexpr const char* kN7 =
    "- For dates/timestamps, later dates are \"greater than\" earlier dates";
constexpr const char* kN8 = "- Returns TRUE if values are equal OR first is less than second";
constexpr const char* kN9 = "- Returns TRUE if values are equal OR first is greater than second";
constexpr const char* kN10 = "- For dates/timestamps, compares chronologically";
constexpr const char* kN11 =
    "- `ORDER BY` uses a separate total sort order; do not assume it matches `<` when NULLs are "
    "present";

std::string dialect_key(LanguageEnum language) {
  std::string key(shared::get_sqlglot_name(language));
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// The staging type. BigQuery's NUMERIC holds at most 29 integer digits, too few for
// DECIMAL(38, scale); its BIGNUMERIC holds them.
sqltree::NodePtr decimal_type(LanguageEnum language, std::int64_t scale) {
  const char* name = language == LanguageEnum::BIGQUERY ? "BIGNUMERIC(" : "DECIMAL(";
  return sqltree::DataType::build(
      name + std::to_string(kFloatCompareDecimalWidth) + "," + std::to_string(scale) + ")",
      dialect_key(language));
}

sqltree::NodePtr or_preds(sqltree::NodeList preds) {
  return preds.size() == 1 ? preds.front() : sqltree::or_(std::move(preds));
}

sqltree::NodePtr null_bool(const ComparisonBuild& b) {
  return sqltree::cast(sqltree::null(),
                       sqltree::DataType::build("BOOLEAN", dialect_key(b.base_language())));
}

sqltree::NodePtr is_nan_pred(const ComparisonBuild& b, const sqltree::NodePtr& expr) {
  switch (b.base_language()) {
    case LanguageEnum::TRINO:
      return sqltree::func("is_nan", {expr});
    case LanguageEnum::BIGQUERY:
      return sqltree::func("IS_NAN", {expr});
    default:
      return sqltree::Node::make(sqltree::Kind::IsNan, {{"this", expr}});
  }
}

sqltree::NodePtr is_infinite_pred(const ComparisonBuild& b, const sqltree::NodePtr& expr) {
  switch (b.base_language()) {
    case LanguageEnum::TRINO:
      return sqltree::func("is_infinite", {expr});
    case LanguageEnum::BIGQUERY:
      return sqltree::func("IS_INF", {expr});
    default:
      return sqltree::Node::make(sqltree::Kind::IsInf, {{"this", expr}});
  }
}

sqltree::NodePtr row_field_access(const ComparisonBuild& b, const sqltree::NodePtr& row_expr,
                                  const std::string& field_name) {
  return sqlg_row_field(b.base_language(), row_expr, field_name);
}

// Whether a composite value holds a NULL at some depth.
sqltree::NodePtr composite_contains_null(const ComparisonBuild& b, const sqltree::NodePtr& node,
                                         const dm::TypePtr& typ) {
  const auto nested = [](const dm::TypePtr& t) { return t && (t->is_row() || t->is_array()); };
  if (typ->is_row()) {
    sqltree::NodeList preds;
    for (const dm::RowField& field : typ->get_row_inner_type()) {
      sqltree::NodePtr access = row_field_access(b, node, field.name);
      sqltree::NodePtr pred = sqltree::is_null(access);
      if (nested(field.field_type)) {
        pred = sqltree::or_({pred, composite_contains_null(b, row_field_access(b, node, field.name),
                                                           field.field_type)});
      }
      preds.push_back(std::move(pred));
    }
    if (preds.empty()) return sqltree::false_();
    return or_preds(std::move(preds));
  }
  if (typ->is_array()) {
    const dm::TypePtr element = typ->get_array_inner_type();
    const sqltree::NodePtr x = sqltree::to_identifier("x");
    sqltree::NodePtr pred = sqltree::is_null(x);
    if (nested(element)) {
      pred = sqltree::or_({pred, composite_contains_null(b, sqltree::to_identifier("x"), element)});
    }
    const sqltree::NodePtr filter = sqltree::Node::make(
        sqltree::Kind::ArrayFilter, {{"this", node}, {"expression", sqltree::lambda({"x"}, pred)}});
    return sqltree::binary(sqltree::Kind::GT,
                           sqltree::Node::make(sqltree::Kind::ArraySize, {{"this", filter}}),
                           sqltree::number_literal(0));
  }
  return sqltree::is_null(node);
}

// The staging type of a comparison of the named arguments: DECIMAL(38, digits) when
// `digits` is given (15 unless it is a literal), DECIMAL(38,15) when an operand is
// FLOAT/DOUBLE, else none.
sqltree::NodePtr compare_staging_type(const ComparisonBuild& b,
                                      const std::vector<std::string_view>& names) {
  const std::string key = dialect_key(b.base_language());
  const dm::ExprPtr digits = b.p("digits");
  if (b.ne(digits)) {
    std::int64_t scale = kFloatCompareDecimalScale;
    if (digits->is_literal()) scale = digits->get_value().as_int();
    return decimal_type(b.base_language(), scale);
  }
  // Without names the comparison is staged whatever its operand types.
  if (names.empty()) return decimal_type(b.base_language(), kFloatCompareDecimalScale);
  for (std::string_view name : names) {
    const dm::TypePtr t = b.gto(b.p(name));
    if (t && t->is_xxxfloat()) return decimal_type(b.base_language(), kFloatCompareDecimalScale);
  }
  return nullptr;
}

}  // namespace

sqltree::NodePtr sqlg_precision_staged_compare(const ComparisonBuild& b,
                                               const std::vector<sqltree::NodePtr>& raw_operands,
                                               const sqltree::NodePtr& float_comparison,
                                               const sqltree::NodePtr& decimal_comparison,
                                               const sqltree::NodePtr& staging_type) {
  if (raw_operands.empty()) return decimal_comparison;
  sqltree::NodeList nan, inf, overflow;
  for (const sqltree::NodePtr& operand : raw_operands) {
    nan.push_back(is_nan_pred(b, operand));
    inf.push_back(is_infinite_pred(b, operand));
    overflow.push_back(sqltree::is_null(sqltree::try_cast(operand, staging_type)));
  }
  return sqltree::case_({{or_preds(std::move(nan)), null_bool(b)},
                         {or_preds(std::move(inf)), float_comparison},
                         {or_preds(std::move(overflow)), float_comparison}},
                        decimal_comparison);
}

sqltree::NodePtr sqlg_wrap_nested_null_unknown(const ComparisonBuild& b,
                                               const std::vector<TypedNode>& typed_nodes,
                                               sqltree::NodePtr comparison) {
  sqltree::NodeList top, nested;
  for (const TypedNode& t : typed_nodes) {
    if (!t.type || !(t.type->is_array() || t.type->is_row())) continue;
    top.push_back(sqltree::is_null(t.node));
    nested.push_back(composite_contains_null(b, t.node, t.type));
  }
  if (top.empty()) return comparison;
  return sqltree::case_(
      {{or_preds(std::move(top)), null_bool(b)}, {or_preds(std::move(nested)), null_bool(b)}},
      std::move(comparison));
}

sqltree::NodePtr sqlg_binary_cmp(const ComparisonBuild& b, sqltree::Kind cmp_kind) {
  const dm::ExprPtr e1 = b.p("expr1");
  const dm::ExprPtr e2 = b.p("expr2");
  const dm::TypePtr t1 = b.gto(e1);
  const dm::TypePtr t2 = b.gto(e2);
  const sqltree::NodePtr r1 = b.recurse(e1);
  const sqltree::NodePtr r2 = b.recurse(e2);
  const sqltree::NodePtr staging = compare_staging_type(b, {"expr1", "expr2"});
  // The staged operands are lowered apart from the raw ones: no node is shared.
  sqltree::NodePtr s1 = b.recurse(e1);
  sqltree::NodePtr s2 = b.recurse(e2);
  if (staging) {
    s1 = sqltree::try_cast(s1, staging);
    s2 = sqltree::try_cast(s2, staging);
  }
  sqltree::NodePtr staged =
      sqlg_wrap_nested_null_unknown(b, {{s1, t1}, {s2, t2}}, sqltree::binary(cmp_kind, s1, s2));
  if (!staging) return staged;
  sqltree::NodePtr raw =
      sqlg_wrap_nested_null_unknown(b, {{r1, t1}, {r2, t2}}, sqltree::binary(cmp_kind, r1, r2));
  return sqlg_precision_staged_compare(b, {r1, r2}, raw, staged, staging);
}

sqltree::NodePtr sqlg_equals(const ComparisonBuild& b) {
  const dm::ExprPtr e1 = b.p("expr1");
  const dm::ExprPtr e2 = b.p("expr2");
  const auto nan_guarded = [&] {
    const sqltree::NodePtr l = b.recurse(e1);
    const sqltree::NodePtr r = b.recurse(e2);
    const sqltree::NodePtr staging = compare_staging_type(b, {});
    return sqlg_precision_staged_compare(
        b, {l, r}, sqltree::eq(l, r),
        sqltree::eq(sqltree::try_cast(l, staging), sqltree::try_cast(r, staging)), staging);
  };
  if (b.ne(b.p("digits"))) return nan_guarded();
  const dm::TypePtr t1 = b.gto(e1);
  const dm::TypePtr t2 = b.gto(e2);
  if (t1 && (t1->is_array() || t1->is_row())) {
    if (b.base_language() == LanguageEnum::BIGQUERY) {
      b.raise_user_exception("EQUALS-COMPOSITE-NOT-SUPPORTED-DIALECT",
                             "EQUALS() on composite types is not available for SQL dialect "
                             "BIGQUERY when defining " +
                                 b.defining_feature_label() + ".");
    }
    const sqltree::NodePtr l = b.recurse(e1);
    const sqltree::NodePtr r = b.recurse(e2);
    return sqlg_wrap_nested_null_unknown(b, {{l, t1}, {r, t2}}, sqltree::eq(l, r));
  }
  if ((t1 && t1->is_xxxfloat()) || (t2 && t2->is_xxxfloat())) return nan_guarded();
  return sqltree::eq(b.recurse(e1), b.recurse(e2));
}

sqltree::NodePtr sqlg_between_pair(const ComparisonBuild& b, const TypedNode& value,
                                   const TypedNode& lower, const TypedNode& upper,
                                   bool not_between) {
  sqltree::NodePtr low = sqlg_wrap_nested_null_unknown(
      b, {value, lower}, sqltree::binary(sqltree::Kind::GTE, value.node, lower.node));
  sqltree::NodePtr high = sqlg_wrap_nested_null_unknown(
      b, {value, upper}, sqltree::binary(sqltree::Kind::LTE, value.node, upper.node));
  sqltree::NodePtr both = sqltree::and_({std::move(low), std::move(high)});
  return not_between ? sqltree::not_(sqltree::paren(std::move(both))) : both;
}

sqltree::NodePtr sqlg_between(const ComparisonBuild& b, bool not_between) {
  static constexpr std::string_view kNames[] = {"expr", "lower", "upper"};
  std::vector<TypedNode> raw, staged;
  const sqltree::NodePtr staging = compare_staging_type(b, {kNames[0], kNames[1], kNames[2]});
  for (std::string_view name : kNames) {
    const dm::ExprPtr e = b.p(name);
    const dm::TypePtr t = b.gto(e);
    raw.push_back({b.recurse(e), t});
    sqltree::NodePtr s = b.recurse(e);
    staged.push_back({staging ? sqltree::try_cast(s, staging) : s, t});
  }
  sqltree::NodePtr decimal = sqlg_between_pair(b, staged[0], staged[1], staged[2], not_between);
  if (!staging) return decimal;
  return sqlg_precision_staged_compare(b, {raw[0].node, raw[1].node, raw[2].node},
                                       sqlg_between_pair(b, raw[0], raw[1], raw[2], not_between),
                                       decimal, staging);
}

sqltree::NodePtr sqlg_variadic_minmax(const ComparisonBuild& b, sqltree::Kind minmax_kind) {
  sqltree::NodeList values;
  for (const dm::ExprPtr& e : b.inner_exprs(b.p("exprs"))) values.push_back(b.recurse(e));
  const char* name = minmax_kind == sqltree::Kind::Greatest ? "Greatest" : "Least";
  if (values.empty()) {
    b.raise_user_exception("VARIADIC-MINMAX-EMPTY",
                           std::string(name) + "() requires at least one argument when defining " +
                               b.defining_feature_label() + ".");
  }
  sqltree::NodeList any_null;
  for (const sqltree::NodePtr& v : values) any_null.push_back(sqltree::is_null(v));
  const sqltree::NodeList rest(values.begin() + 1, values.end());
  sqltree::NodePtr call =
      sqltree::Node::make(minmax_kind, {{"this", values.front()}, {"expressions", rest}});
  return sqltree::case_({{or_preds(std::move(any_null)), sqltree::null()}}, std::move(call));
}

namespace {

// What the composite guard needs of a build when it wraps SQL text: the language and the
// spelling of row fields.
class TextBuild final : public ComparisonBuild {
 public:
  explicit TextBuild(LanguageEnum language) : language_(language) {}
  LanguageEnum base_language() const override { return language_; }
  dm::ExprPtr p(std::string_view) const override { unavailable(); }
  sqltree::NodePtr recurse(const dm::ExprPtr&) const override { unavailable(); }
  dm::TypePtr gto(const dm::ExprPtr&) const override { unavailable(); }
  bool ne(const dm::ExprPtr&) const override { unavailable(); }
  std::vector<dm::ExprPtr> inner_exprs(const dm::ExprPtr&) const override { unavailable(); }
  std::string defining_feature_label() const override { unavailable(); }
  [[noreturn]] void raise_user_exception(std::string, std::string) const override { unavailable(); }

 private:
  [[noreturn]] static void unavailable() {
    throw shared::ApplicationException("NESTED-NULL-GUARD-NO-CALL",
                                       "The nested-NULL guard of a template reads no call.");
  }
  LanguageEnum language_;
};

}  // namespace

pycompat::Value nested_null_guard_function(LanguageEnum language) {
  return pycompat::Value::function(
      "nested_null_guard", [language](pycompat::Args args, pycompat::KwArgs) {
        if (args.empty() || args.size() % 2 != 1 || !args[0].is_str()) {
          throw pycompat::TypeError(
              "nested_null_guard() takes the comparison text and (sql, type) pairs");
        }
        std::vector<TypedNode> typed;
        bool composite = false;
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
          const dm::TypePtr* type = translator::type_in_value(args[i + 1]);
          const dm::TypePtr t = type ? *type : nullptr;
          composite = composite || (t && (t->is_array() || t->is_row()));
          typed.push_back({sqltree::paren(sqltree::raw_sql(args[i].str())), t});
        }
        if (!composite) return args[0];
        const TextBuild b(language);
        return pycompat::Value(
            sqlg_wrap_nested_null_unknown(b, typed, sqltree::raw_sql(args[0].as_str()))
                ->sql(dialect_key(language)));
      });
}

std::string spell_comparison_template(std::string text, LanguageEnum language) {
  apply_dialect_spelling(text, language);
  return text;
}

ComparisonTreeBuilder comparison_tree_builder(std::string_view function_name) {
  if (function_name == "GREATEST_FN" || function_name == "LEAST_FN") {
    const sqltree::Kind kind =
        function_name == "GREATEST_FN" ? sqltree::Kind::Greatest : sqltree::Kind::Least;
    return [kind](const ComparisonBuild& b) { return sqlg_variadic_minmax(b, kind); };
  }
  if (function_name == "EQUALS") return &sqlg_equals;
  if (function_name == "LIKE" || function_name == "NOT_LIKE" || function_name == "ILIKE" ||
      function_name == "NOT_ILIKE") {
    const bool negated = function_name.starts_with("NOT_");
    const bool ilike = function_name.ends_with("ILIKE");
    return [negated, ilike](const ComparisonBuild& b) { return sqlg_like(b, negated, ilike); };
  }
  if (function_name == "IN_LIST" || function_name == "NOT_IN_LIST") {
    const bool negated = function_name == "NOT_IN_LIST";
    return [negated](const ComparisonBuild& b) { return sqlg_in_list(b, negated); };
  }
  if (function_name == "COMPARE_CHAIN") return &sqlg_compare_chain;
  // The null tests test the expression alone; the type argument never reaches SQL.
  // Null-safe (in)equality: one node for every dialect and every operand type.
  if (function_name == "DISPLAYS_AS" || function_name == "NOT_DISPLAYS_AS" ||
      function_name == "IS_NOT_DISTINCT_FROM" || function_name == "IS_DISTINCT_FROM") {
    const bool equal = function_name == "DISPLAYS_AS" || function_name == "IS_NOT_DISTINCT_FROM";
    const sqltree::Kind kind = equal ? sqltree::Kind::NullSafeEQ : sqltree::Kind::NullSafeNEQ;
    return [kind](const ComparisonBuild& b) {
      return sqltree::binary(kind, b.recurse(b.p("expr1")), b.recurse(b.p("expr2")));
    };
  }
  if (function_name == "IS_NULL") {
    return [](const ComparisonBuild& b) { return sqltree::is_null(b.recurse(b.p("expr"))); };
  }
  if (function_name == "IS_NOT_NULL") {
    return [](const ComparisonBuild& b) {
      return sqltree::not_(sqltree::is_null(b.recurse(b.p("expr"))));
    };
  }
  if (function_name == "BETWEEN") {
    return [](const ComparisonBuild& b) { return sqlg_between(b, false); };
  }
  if (function_name == "NOT_BETWEEN") {
    return [](const ComparisonBuild& b) { return sqlg_between(b, true); };
  }
  using sqltree::Kind;
  struct Entry {
    std::string_view name;
    Kind kind;
  };
  static constexpr Entry kBinary[] = {{"LESS_THAN", Kind::LT},
                                      {"GREATER_THAN", Kind::GT},
                                      {"LESS_THAN_OR_EQUALS", Kind::LTE},
                                      {"GREATER_THAN_OR_EQUALS", Kind::GTE},
                                      {"NOT_EQUALS", Kind::NEQ}};
  for (const Entry& e : kBinary) {
    if (e.name == function_name) {
      const Kind kind = e.kind;
      return [kind](const ComparisonBuild& b) { return sqlg_binary_cmp(b, kind); };
    }
  }
  return nullptr;
}

std::string sql_template_equals_nanaware(std::string_view isinf, std::string_view isnan,
                                         std::string_view null_cast) {
  // The ordering text with "=" is the NaN-aware equality in the DuckDB spelling.
  std::string text = ordering_template_text();
  replace_all(text, "__OP__", "=");
  replace_all(text, "ISNAN(", std::string(isnan) + "(");
  replace_all(text, "ISINF(", std::string(isinf) + "(");
  replace_all(text, "NULL::BOOLEAN", null_cast);
  return fill_width_and_scale(std::move(text));
}

std::string sql_template_between(bool not_between, LanguageEnum language) {
  std::string text = between_template_text();
  replace_all(text, "__BW__", not_between ? "NOT BETWEEN" : "BETWEEN");
  replace_all(text, "__NOT_OPEN__", not_between ? "NOT (" : "");
  replace_all(text, "__NOT_CLOSE__", not_between ? ")" : "");
  apply_dialect_spelling(text, language);
  return fill_width_and_scale(std::move(text));
}

std::string sql_template_equals_trino() {
  return fill_width_and_scale(equals_trino_template_text());
}

std::string sql_template_equals_bigquery() { return equals_bigquery_template_text(); }

std::string sql_template_ordering_cmp(std::string_view op, LanguageEnum language) {
  std::string text = ordering_template_text();
  replace_all(text, "__OP__", op);
  apply_dialect_spelling(text, language);
  return fill_width_and_scale(std::move(text));
}

void load_comparison_ordering() {
  std::vector<Ordering> orderings;
  orderings.push_back(Ordering{
      "LESS_THAN",
      "<",
      "< : less than",
      100,
      "Returns TRUE if the first value is strictly less than the second value",
      {kN1, kN2, kN3, kN4, kN5},
      {kN6},
      {kN11},
      {{"< \xE2\x80\x94 typical comparisons",
        {{"1 < 2", "TRUE", "true", "Numeric strict order"},
         {"'apple' < 'banana'", "TRUE", "true", "Lexicographic strings"},
         {"DATE '2024-01-01' < DATE '2024-06-01'", "TRUE", "true", "Dates"}}},
       {"< \xE2\x80\x94 arrays and rows",
        {{"ARRAY(1, 2, 3) < ARRAY(1., 2., 4.)", "TRUE", "true",
          "Lexicographic; first difference decides"},
         {"ARRAY(1, 2) < ARRAY(1., 2., 3.)", "TRUE", "true",
          "Shorter prefix can be less when shared elements match"},
         {"ROW(1 AS a) < ROW(2. AS a)", "TRUE", "true",
          "Row field-by-field; integer/decimal may align per field"}}},
       {"< \xE2\x80\x94 three-valued logic",
        {{"NULL::BIGINT < 1", "NULL::BOOLEAN", "NULL", "NULL on the left"},
         {"1 < NULL::BIGINT", "NULL::BOOLEAN", "NULL", "NULL on the right"},
         {"ROW(1::BIGINT, NULL::BIGINT) < ROW(2::BIGINT, 0::BIGINT)", "NULL::BOOLEAN", "NULL",
          "Nested NULL: no lexicographic early-exit"}}}},
      {{"LESS_THAN \xE2\x80\x94 functional call",
        {{"LESS_THAN(1, 2)", "(1 < 2)", "true", "`LESS_THAN(expr1, expr2)` matches infix `<`"},
         {"LESS_THAN(2, 1)", "(2 < 1)", "false", "False when the first value is not less"}}},
       {"LESS_THAN \xE2\x80\x94 chained",
        {{"(1).LESS_THAN(2)", "(1 < 2)", "true", "Dot form: receiver is the left-hand operand"},
         {"(2).LESS_THAN(1)", "(2 < 1)", "false", "Same semantics as the prefix call"}}}}});
  orderings.push_back(Ordering{
      "GREATER_THAN",
      ">",
      "> : greater than",
      300,
      "Returns TRUE if the first value is strictly greater than the second value",
      {kN1, kN2, kN3, kN7, kN5},
      {},
      {},
      {{"> \xE2\x80\x94 typical comparisons",
        {{"5 > 3", "TRUE", "true", "Numeric"}, {"'zebra' > 'apple'", "TRUE", "true", "Strings"}}},
       {"> \xE2\x80\x94 arrays and rows",
        {{"ARRAY(1, 2, 3, 1) > ARRAY(1, 2, 3)", "TRUE", "true",
          "Lexicographic; longer can exceed when the prefix is equal"},
         {"ARRAY(1, 2, 3) > ARRAY(1., 2., 4.)", "FALSE", "false",
          "Lexicographic; first difference decides"},
         {"ROW(2 AS a) > ROW(1. AS a)", "TRUE", "true",
          "Row field-by-field; integer/decimal may align per field"}}},
       {"> \xE2\x80\x94 three-valued logic",
        {{"NULL::BIGINT > 0", "NULL::BOOLEAN", "NULL", "NULL compared to value"}}}},
      {{"GREATER_THAN \xE2\x80\x94 functional call",
        {{"GREATER_THAN(5, 3)", "(5 > 3)", "true",
          "`GREATER_THAN(expr1, expr2)` matches infix `>`"},
         {"GREATER_THAN(1, 9)", "(1 > 9)", "false", "False when the first value is not greater"}}},
       {"GREATER_THAN \xE2\x80\x94 chained",
        {{"(5).GREATER_THAN(3)", "(5 > 3)", "true", "Dot form: receiver is the left-hand operand"},
         {"(1).GREATER_THAN(9)", "(1 > 9)", "false", "Same semantics as the prefix call"}}}}});
  orderings.push_back(Ordering{
      "LESS_THAN_OR_EQUALS",
      "<=",
      "<= : less than or equal",
      200,
      "Returns TRUE if the first value is less than or equal to the second value",
      {kN1, kN2, kN8, kN3, kN10, kN5},
      {},
      {},
      {{"<= \xE2\x80\x94 equality branch",
        {{"3 <= 3", "TRUE", "true", "Equal values count"},
         {"2 <= 3", "TRUE", "true", "Strictly less"},
         {"4 <= 3", "FALSE", "false", "Greater is false"}}},
       {"<= \xE2\x80\x94 arrays and rows",
        {{"ARRAY(1, 2, 3) <= ARRAY(1., 2., 3.)", "TRUE", "true", "Equal as lexicographic values"},
         {"ARRAY(1, 2) <= ARRAY(1., 2., 3.)", "TRUE", "true",
          "Shorter is less when the shared prefix is equal"},
         {"ROW(1 AS a) <= ROW(1. AS a)", "TRUE", "true", "Field-wise; integer/decimal may align"}}},
       {"<= \xE2\x80\x94 NULL", {{"NULL::BIGINT <= 1", "NULL::BOOLEAN", "NULL", "NULL input"}}}},
      {{"LESS_THAN_OR_EQUALS \xE2\x80\x94 functional call",
        {{"LESS_THAN_OR_EQUALS(3, 3)", "(3 <= 3)", "true", "Equality branch"},
         {"LESS_THAN_OR_EQUALS(4, 3)", "(4 <= 3)", "false", "Strictly greater is false"}}},
       {"LESS_THAN_OR_EQUALS \xE2\x80\x94 chained",
        {{"(3).LESS_THAN_OR_EQUALS(3)", "(3 <= 3)", "true",
          "Dot form: receiver is the left-hand operand"},
         {"(4).LESS_THAN_OR_EQUALS(3)", "(4 <= 3)", "false",
          "Same semantics as the prefix call"}}}}});
  orderings.push_back(Ordering{
      "GREATER_THAN_OR_EQUALS",
      ">=",
      ">= : greater than or equal",
      400,
      "Returns TRUE if the first value is greater than or equal to the second value",
      {kN1, kN2, kN9, kN3, kN10, kN5},
      {},
      {},
      {{">= \xE2\x80\x94 equality branch",
        {{"7 >= 7", "TRUE", "true", "Equal values count"},
         {"9 >= 5", "TRUE", "true", "Strictly greater"},
         {"1 >= 5", "FALSE", "false", "Less is false"}}},
       {">= \xE2\x80\x94 arrays and rows",
        {{"ARRAY(1, 2, 3) >= ARRAY(1., 2., 3.)", "TRUE", "true",
          "Equal counts as greater-or-equal"},
         {"ARRAY(1, 2, 3, 1) >= ARRAY(1, 2, 3)", "TRUE", "true",
          "Longer can exceed a matching prefix"},
         {"ROW(2 AS a) >= ROW(1. AS a)", "TRUE", "true",
          "Field-by-field; integer/decimal may align per field"}}},
       {">= \xE2\x80\x94 NULL", {{"NULL::BIGINT >= 0", "NULL::BOOLEAN", "NULL", "NULL input"}}}},
      {{"GREATER_THAN_OR_EQUALS \xE2\x80\x94 functional call",
        {{"GREATER_THAN_OR_EQUALS(7, 7)", "(7 >= 7)", "true", "Equality branch"},
         {"GREATER_THAN_OR_EQUALS(1, 5)", "(1 >= 5)", "false", "Strictly less is false"}}},
       {"GREATER_THAN_OR_EQUALS \xE2\x80\x94 chained",
        {{"(7).GREATER_THAN_OR_EQUALS(7)", "(7 >= 7)", "true",
          "Dot form: receiver is the left-hand operand"},
         {"(1).GREATER_THAN_OR_EQUALS(5)", "(1 >= 5)", "false",
          "Same semantics as the prefix call"}}}}});
  for (const Ordering& o : orderings) register_ordering(o);
}

void load_comparison_between() {
  const std::string fp = kFloatPrecisionCompareNotes;
  const char* b1 = "- All three values must be of comparable types\n";
  const char* b2 = "- The range is inclusive of both bounds\n";
  const char* b8 = "- For strings, uses lexicographic (dictionary) ordering\n";
  const char* b9 = "- For dates, compares chronologically\n";
  const std::string not_notes = std::string(
                                    "- Returns TRUE if expr < lower OR expr > upper\n"
                                    "- Range is inclusive of both bounds\n"
                                    "- NULL comparisons return NULL (three-valued logic)\n"
                                    "- Opposite of BETWEEN\n"
                                    "- All values must be of comparable types\n") +
                                b8 + b9 + "- For ARRAY and ROW, same ordering rules as BETWEEN\n" +
                                fp;
  struct Entry {
    const char* name;
    bool not_between;
    const char* display_name;
    const char* keyword;
    const char* description;
    int order;
    std::string operator_notes;
    std::string function_notes;
    std::vector<Group> operator_examples;
    std::vector<Group> function_examples;
  };
  const std::vector<Entry> entries = {
      {"BETWEEN",
       false,
       "BETWEEN : inclusive range",
       "BETWEEN",
       "Returns TRUE if a value is within a specified range (inclusive)",
       500,
       std::string("\n") + b1 + b2 +
           "- Equivalent to: value >= lower_bound AND value <= upper_bound (same three-valued AND "
           "as comparison chains)\n"
           "- A NULL (or nested-NULL composite) in the probe or a bound propagates through that "
           "conjunct; the other conjunct can still force FALSE\n"
           "- For ARRAY and ROW, uses the same ordering/`=` poisoning rules as `<` / `>=`\n" +
           fp + "\n",
       std::string(b1) + b2 + "- NULL comparisons always return NULL (three-valued logic)\n" +
           "- Equivalent to: value >= lower_bound AND value <= upper_bound\n" + b8 + b9 +
           "- For ARRAY and ROW, uses the same ordering as `<` / `>=`\n" + fp,
       {{"BETWEEN \xE2\x80\x94 inclusive bounds",
         {{"3 BETWEEN 1 AND 5", "TRUE", "true", "Inside range"},
          {"1 BETWEEN 1 AND 5", "TRUE", "true", "Lower bound inclusive"},
          {"5 BETWEEN 1 AND 5", "TRUE", "true", "Upper bound inclusive"},
          {"0 BETWEEN 1 AND 5", "FALSE", "false", "Below range"}}},
        {"BETWEEN \xE2\x80\x94 arrays and rows",
         {{"ARRAY(2, 3) BETWEEN ARRAY(1, 1) AND ARRAY(3, 3)", "TRUE", "true",
           "Value within lexicographic bounds"}}},
        {"BETWEEN \xE2\x80\x94 NULL propagation",
         {{"NULL::BIGINT BETWEEN 1 AND 10", "NULL::BOOLEAN", "NULL", "NULL value"},
          {"3 BETWEEN NULL::BIGINT AND 10", "NULL::BOOLEAN", "NULL", "NULL bound"},
          {"ROW(9::BIGINT, 9::BIGINT) BETWEEN ROW(0::BIGINT, NULL::BIGINT) AND ROW(2::BIGINT, "
           "2::BIGINT)",
           "FALSE", "false", "Bound poisoned; other conjunct FALSE \xE2\x86\x92 FALSE"},
          {"ROW(9::BIGINT, NULL::BIGINT) BETWEEN ROW(0::BIGINT, 0::BIGINT) AND ROW(2::BIGINT, "
           "2::BIGINT)",
           "NULL::BOOLEAN", "NULL", "Probe poisons both conjuncts \xE2\x86\x92 NULL"}}}},
       {{"BETWEEN \xE2\x80\x94 functional call",
         {{"BETWEEN(3, 1, 5)", "(3 BETWEEN 1 AND 5)", "true",
           "`BETWEEN(expr, lower, upper)` matches keyword `BETWEEN \xE2\x80\xA6 AND \xE2\x80\xA6`"},
          {"BETWEEN(0, 1, 5)", "(0 BETWEEN 1 AND 5)", "false", "Below the inclusive range"}}},
        {"BETWEEN \xE2\x80\x94 chained",
         {{"(3).BETWEEN(1, 5)", "(3 BETWEEN 1 AND 5)", "true",
           "Receiver is the value; arguments are lower and upper bounds"},
          {"(0).BETWEEN(1, 5)", "(0 BETWEEN 1 AND 5)", "false",
           "Same semantics as the prefix call"}}}}},
      {"NOT_BETWEEN",
       true,
       "NOT BETWEEN : outside range",
       "NOT BETWEEN",
       "Returns TRUE if a value is NOT within a specified range (inclusive).",
       600,
       not_notes,
       not_notes,
       {{"NOT BETWEEN \xE2\x80\x94 outside inclusive band",
         {{"0 NOT BETWEEN 1 AND 5", "TRUE", "true", "Below lower bound"},
          {"10 NOT BETWEEN 1 AND 5", "TRUE", "true", "Above upper bound"},
          {"3 NOT BETWEEN 1 AND 5", "FALSE", "false", "Inside range is false"}}},
        {"NOT BETWEEN \xE2\x80\x94 arrays and rows",
         {{"ARRAY(0, 0) NOT BETWEEN ARRAY(1, 1) AND ARRAY(3, 3)", "TRUE", "true",
           "Below the lower bound in lexicographic order"}}},
        {"NOT BETWEEN \xE2\x80\x94 NULL",
         {{"NULL::BIGINT NOT BETWEEN 1 AND 10", "NULL::BOOLEAN", "NULL", "NULL value"}}}},
       {{"NOT_BETWEEN \xE2\x80\x94 functional call",
         {{"NOT_BETWEEN(10, 1, 5)", "(10 NOT BETWEEN 1 AND 5)", "true",
           "`NOT_BETWEEN(expr, lower, upper)` matches keyword `NOT BETWEEN \xE2\x80\xA6 AND "
           "\xE2\x80\xA6`"},
          {"NOT_BETWEEN(3, 1, 5)", "(3 NOT BETWEEN 1 AND 5)", "false",
           "Inside the inclusive range"}}},
        {"NOT_BETWEEN \xE2\x80\x94 chained",
         {{"(10).NOT_BETWEEN(1, 5)", "(10 NOT BETWEEN 1 AND 5)", "true",
           "Receiver is the value; arguments are lower and upper bounds"},
          {"(3).NOT_BETWEEN(1, 5)", "(3 NOT BETWEEN 1 AND 5)", "false",
           "Same semantics as the prefix call"}}}}},
  };
  for (const Entry& e : entries) {
    add_operator_entry(std::string(e.name) + "_OP", e.display_name,
                       FunctionCategoryEnum::COMPARISON_ORDERING, e.name, e.description, e.order,
                       std::string("expr ") + e.keyword + " lower AND upper", e.operator_notes,
                       build_examples(e.operator_examples));
    add_function_entry(
        e.name, FunctionCategoryEnum::COMPARISON_ORDERING, {"expr", "lower", "upper", "digits"},
        dynamic_full(4), spelled_templates([&](LanguageEnum language) {
          return sql_template_between(e.not_between, language);
        }),
        predicate_doc(e.description, e.order,
                      {dm::DocParam{"expr", "T", "Value to test"},
                       dm::DocParam{"lower", "T", "Lower bound (inclusive)"},
                       dm::DocParam{"upper", "T", "Upper bound (inclusive)"}, digits_doc_param()},
                      dm::DocReturn{"BOOLEAN",
                                    "TRUE if expr lies in the inclusive range, or NULL if any "
                                    "argument is NULL"},
                      e.function_notes),
        build_examples(e.function_examples));
  }
}

void load_comparison_null_tests() {
  const std::string never = "- Never returns NULL itself - always Returns TRUE or FALSE";
  const std::string any_op =
      "- Works with any data type; optional `::T` after the keywords disambiguates the expression "
      "when its type would otherwise be unclear (for example `EMPTY` from an unmatched "
      "`RELATED`); when `::T` is present it must match the expression type";
  const std::string any_fn =
      "- Works with any data type (scalars, ARRAY, ROW, etc.); optional `::type` after the "
      "keyword must match the expression type when present\n";
  const std::string is_null_head =
      "- Only reliable way to test for NULL values\n"
      "- Using `= NULL` or `!= NULL` always returns NULL, not TRUE/FALSE\n";
  const std::string not_null_head =
      "- Opposite of IS NULL\n- Only reliable way to test for non-NULL values\n"
      "- Using `!= NULL` always returns NULL, not TRUE/FALSE\n";
  struct Entry {
    const char* name;
    const char* keyword;
    const char* display_name;
    const char* description;
    int order;
    std::string operator_notes;
    std::string function_notes;
    std::vector<Group> operator_examples;
    std::vector<Group> function_examples;
  };
  const std::vector<Entry> entries = {
      {"IS_NULL",
       "IS NULL",
       "IS NULL : null test",
       "Returns TRUE if the expression evaluates to NULL.",
       300,
       is_null_head + any_op + " (including ARRAY and ROW)\n" + never,
       is_null_head + any_fn + never,
       {{"IS NULL \xE2\x80\x94 detection",
         {{"NULL::BIGINT IS NULL::BIGINT", "TRUE", "true", "Typed NULL"},
          {"1 IS NULL::BIGINT", "FALSE", "false", "Non-NULL literal"}}},
        {"IS NULL \xE2\x80\x94 composite values",
         {{"NULL::ARRAY(BIGINT) IS NULL::ARRAY(BIGINT)", "TRUE", "true", "Typed NULL array"},
          {"ARRAY(1, 2) IS NULL::ARRAY(BIGINT)", "FALSE", "false", "Non-NULL array"}}},
        {"IS NULL \xE2\x80\x94 contrast with `=`",
         {{"NULL::BIGINT = NULL::BIGINT", "NULL::BOOLEAN", "NULL",
           "`=` cannot test NULL equality"}}}},
       {{"IS_NULL \xE2\x80\x94 functional call (second arg is `TYPE '\xE2\x80\xA6'`, not a bare "
         "type name)",
         {{"IS_NULL(NULL::BIGINT, TYPE 'BIGINT')", "(NULL::BIGINT IS NULL::BIGINT)", "true",
           "`TYPE 'T'` supplies the predicate type; it must match the expression type"},
          {"IS_NULL(1::BIGINT, TYPE 'BIGINT')", "(1 IS NULL::BIGINT)", "false", "Non-NULL value"}}},
        {"IS_NULL \xE2\x80\x94 chained",
         {{"(NULL::BIGINT).IS_NULL(TYPE 'BIGINT')", "(NULL::BIGINT IS NULL::BIGINT)", "true",
           "Dot form: receiver is the expression under test"},
          {"(1::BIGINT).IS_NULL(TYPE 'BIGINT')", "(1 IS NULL::BIGINT)", "false",
           "Same semantics as the prefix call"}}}}},
      {"IS_NOT_NULL",
       "IS NOT NULL",
       "IS NOT NULL : non-null test",
       "Returns TRUE if the expression does NOT evaluate to NULL.",
       400,
       not_null_head + any_op + "\n" + never,
       not_null_head + any_fn + never,
       {{"IS NOT NULL \xE2\x80\x94 detection",
         {{"'x' IS NOT NULL::VARCHAR", "TRUE", "true", "Non-NULL string"},
          {"NULL::VARCHAR IS NOT NULL::VARCHAR", "FALSE", "false", "NULL is not non-NULL"}}},
        {"IS NOT NULL \xE2\x80\x94 composite values",
         {{"ARRAY(1, 2) IS NOT NULL::ARRAY(BIGINT)", "TRUE", "true", "Non-NULL array"}}},
        {"IS NOT NULL \xE2\x80\x94 contrast with `!=`",
         {{"NULL::BIGINT != NULL::BIGINT", "NULL::BOOLEAN", "NULL",
           "`!=` does not behave like IS NOT NULL"}}}},
       {{"IS_NOT_NULL \xE2\x80\x94 functional call (second arg is `TYPE '\xE2\x80\xA6'`)",
         {{"IS_NOT_NULL('x', TYPE 'VARCHAR')", "('x' IS NOT NULL::VARCHAR)", "true",
           "Non-NULL string"},
          {"IS_NOT_NULL(NULL::BIGINT, TYPE 'BIGINT')", "(NULL::BIGINT IS NOT NULL::BIGINT)",
           "false", "NULL is not non-NULL"}}},
        {"IS_NOT_NULL \xE2\x80\x94 chained",
         {{"('x').IS_NOT_NULL(TYPE 'VARCHAR')", "('x' IS NOT NULL::VARCHAR)", "true",
           "Dot form: receiver is the expression under test"},
          {"(NULL::BIGINT).IS_NOT_NULL(TYPE 'BIGINT')", "(NULL::BIGINT IS NOT NULL::BIGINT)",
           "false", "Same semantics as the prefix call"}}}}},
  };
  for (const Entry& e : entries) {
    add_operator_entry(std::string(e.name) + "_OP", e.display_name,
                       FunctionCategoryEnum::COMPARISON_EQUALITY, e.name, e.description, e.order,
                       std::string("expr ") + e.keyword + " [:: type]", e.operator_notes,
                       build_examples(e.operator_examples));
    dm::FunctionTemplates templates;
    templates.set(LanguageEnum::SQL, std::string("({{ tplexpr(p('expr')) }} ") + e.keyword + ")");
    add_function_entry(
        e.name, FunctionCategoryEnum::COMPARISON_EQUALITY, {"expr", "type"},
        {EvaluationKindEnum::DYNAMIC_FULL, EvaluationKindEnum::COMPILE_TIME}, std::move(templates),
        predicate_doc(
            e.description, e.order, {dm::DocParam{"expr", "T", "Expression that may be NULL"}},
            dm::DocReturn{"BOOLEAN",
                          "TRUE or FALSE; these predicates do not return NULL themselves"},
            e.function_notes),
        build_examples(e.function_examples));
  }
}

void load_comparison_displays_as() {
  const std::string same =
      "- Unlike `=`, NULL is treated as comparable here (null-safe equality)\n"
      "- `NULL DISPLAYS AS NULL` is TRUE (they are the same)\n"
      "- `value DISPLAYS AS NULL` is FALSE when value is not NULL\n"
      "- Nested NULL inside ARRAY/ROW is compared null-safely at every nesting level\n";
  const std::string differ =
      "- Unlike `!=`, NULL is treated as comparable here (three-valued logic does not apply the "
      "same way)\n"
      "- `NULL NOT DISPLAYS AS NULL` is FALSE (they are not distinct)\n"
      "- `value NOT DISPLAYS AS NULL` is TRUE when value is not NULL\n"
      "- `NULL NOT DISPLAYS AS value` is TRUE when value is not NULL\n";
  struct Entry {
    const char* name;
    const char* keyword;
    // The SQL keyword of the template and the other spelling of the same test.
    const char* sql_keyword;
    const char* other_spelling;
    const char* display_name;
    const char* operator_description;
    const char* function_description;
    int operator_order;
    int function_order;
    std::string operator_notes;
    std::string function_notes;
    std::vector<Group> operator_examples;
    std::vector<Group> function_examples;
  };
  const std::vector<Entry> entries = {
      {"DISPLAYS_AS",
       "DISPLAYS AS",
       "IS NOT DISTINCT FROM",
       "IS NOT DISTINCT FROM",
       "DISPLAYS AS : not distinct (null-safe)",
       "Returns TRUE if two values are not distinct, treating NULL values as comparable.",
       "Returns TRUE if two values are not distinct, treating NULL values as comparable.",
       500,
       500,
       same + "- Both values must be of the same type (including matching ARRAY/ROW structure and "
              "field/element types)\n"
              "- Opposite of NOT DISPLAYS AS\n"
              "- SQL spelling `IS NOT DISTINCT FROM` is a separate operator/function pair (same "
              "semantics, preserves formatting)\n"
              "- Prefer this over `=` for null-safe joins and filters; `GROUP BY` already uses "
              "DISPLAYS AS equivalence",
       same + "- Both values must be of the same type (including ARRAY/ROW)\n"
              "- Opposite of NOT DISPLAYS AS\n"
              "- Omrel-native spelling; SQL `IS NOT DISTINCT FROM` is registered separately so "
              "format/querytools match the syntax you used",
       {{"DISPLAYS AS",
         {{"1 DISPLAYS AS 1", "TRUE", "true", "Same values"},
          {"1 DISPLAYS AS 2", "FALSE", "false", "Different values"}}},
        {"NULL handling",
         {{"NULL::BIGINT DISPLAYS AS NULL::BIGINT", "TRUE", "true", "Both NULL"},
          {"NULL::BIGINT DISPLAYS AS 1", "FALSE", "false", "NULL vs non-NULL"},
          {"1 DISPLAYS AS NULL::BIGINT", "FALSE", "false", "Non-NULL vs NULL"}}},
        {"Other types",
         {{"1E0 DISPLAYS AS 1E0", "TRUE", "true", "Same doubles"},
          {"NULL::DOUBLE DISPLAYS AS NULL::DOUBLE", "TRUE", "true", "Both NULL doubles"}}},
        {"DISPLAYS AS \xE2\x80\x94 arrays and rows",
         {{"ROW(1 AS a) DISPLAYS AS ROW(1 AS a)", "TRUE", "true", "Equal rows"},
          {"NULL::ARRAY(BIGINT) DISPLAYS AS NULL::ARRAY(BIGINT)", "TRUE", "true",
           "Both NULL arrays"},
          {"ROW(1::BIGINT, NULL::BIGINT) DISPLAYS AS ROW(1::BIGINT, NULL::BIGINT)", "TRUE", "true",
           "Nested NULL fields match (contrast with `=` \xE2\x86\x92 NULL)"}}}},
       {{"DISPLAYS_AS \xE2\x80\x94 functional call",
         {{"DISPLAYS_AS(1, 1)", "(1 DISPLAYS AS 1)", "true",
           "`DISPLAYS_AS(expr1, expr2)` matches keyword `DISPLAYS AS`"},
          {"DISPLAYS_AS(NULL::BIGINT, NULL::BIGINT)", "(NULL::BIGINT DISPLAYS AS NULL::BIGINT)",
           "true", "Both NULL: null-safe equality"},
          {"DISPLAYS_AS(ROW(1::BIGINT, NULL::BIGINT), ROW(1::BIGINT, NULL::BIGINT))",
           "(ROW(1::BIGINT, NULL::BIGINT) DISPLAYS AS ROW(1::BIGINT, NULL::BIGINT))", "true",
           "Nested NULL fields match"}}},
        {"DISPLAYS_AS \xE2\x80\x94 chained",
         {{"(1).DISPLAYS_AS(1)", "(1 DISPLAYS AS 1)", "true", "Receiver is the left-hand operand"},
          {"(NULL::BIGINT).DISPLAYS_AS(NULL::BIGINT)", "(NULL::BIGINT DISPLAYS AS NULL::BIGINT)",
           "true", "Same semantics as the prefix call"}}}}},
      {"NOT_DISPLAYS_AS",
       "NOT DISPLAYS AS",
       "IS DISTINCT FROM",
       "IS DISTINCT FROM",
       "NOT DISPLAYS AS : distinct (null-safe)",
       "Returns TRUE if two values are distinct, treating NULL values as comparable.",
       "Returns TRUE if two values are distinct, treating NULL values as comparable.",
       600,
       600,
       differ + "- Both values must be of the same type (including the same ARRAY/ROW shape and "
                "field/element types)\n"
                "- SQL spelling `IS DISTINCT FROM` is a separate operator/function pair (same "
                "semantics, preserves formatting)",
       differ +
           "- Both values must be of the same type (including ARRAY/ROW; element and field types "
           "must match)\n"
           "- Omrel-native spelling; SQL `IS DISTINCT FROM` is registered separately so "
           "format/querytools match the syntax you used",
       {{"NOT DISPLAYS AS",
         {{"1 NOT DISPLAYS AS 1", "FALSE", "false", "Same values"},
          {"1 NOT DISPLAYS AS 2", "TRUE", "true", "Different values"}}},
        {"NULL handling",
         {{"NULL::BIGINT NOT DISPLAYS AS NULL::BIGINT", "FALSE", "false", "Both NULL"},
          {"NULL::BIGINT NOT DISPLAYS AS 1", "TRUE", "true", "NULL vs non-NULL"},
          {"1 NOT DISPLAYS AS NULL::BIGINT", "TRUE", "true", "Non-NULL vs NULL"}}},
        {"Other types",
         {{"1E0 NOT DISPLAYS AS 1E0", "FALSE", "false", "Same doubles"},
          {"NULL::DOUBLE NOT DISPLAYS AS NULL::DOUBLE", "FALSE", "false", "Both NULL doubles"}}},
        {"NOT DISPLAYS AS \xE2\x80\x94 arrays and rows",
         {{"ARRAY(1, 2) NOT DISPLAYS AS ARRAY(1, 3)", "TRUE", "true", "Distinct arrays"},
          {"NULL::ARRAY(BIGINT) NOT DISPLAYS AS NULL::ARRAY(BIGINT)", "FALSE", "false",
           "Both NULL arrays"}}}},
       {{"NOT_DISPLAYS_AS \xE2\x80\x94 functional call",
         {{"NOT_DISPLAYS_AS(1, 2)", "(1 NOT DISPLAYS AS 2)", "true",
           "`NOT_DISPLAYS_AS(expr1, expr2)` matches keyword `NOT DISPLAYS AS`"},
          {"NOT_DISPLAYS_AS(NULL::BIGINT, NULL::BIGINT)",
           "(NULL::BIGINT NOT DISPLAYS AS NULL::BIGINT)", "false", "Both NULL: not distinct"}}},
        {"NOT_DISPLAYS_AS \xE2\x80\x94 chained",
         {{"(1).NOT_DISPLAYS_AS(2)", "(1 NOT DISPLAYS AS 2)", "true",
           "Receiver is the left-hand operand"},
          {"(NULL::BIGINT).NOT_DISPLAYS_AS(NULL::BIGINT)",
           "(NULL::BIGINT NOT DISPLAYS AS NULL::BIGINT)", "false",
           "Same semantics as the prefix call"}}}}},
      {"IS_DISTINCT_FROM",
       "IS DISTINCT FROM",
       "IS DISTINCT FROM",
       "NOT DISPLAYS AS",
       "IS DISTINCT FROM : null-safe inequality (SQL spelling)",
       "Returns TRUE if two values are distinct, treating NULL values as comparable (SQL-standard "
       "spelling).",
       "Returns TRUE if two values are distinct, treating NULL values as comparable (SQL "
       "spelling).",
       605,
       602,
       "- Semantics match **NOT DISPLAYS AS**; this entry exists so FORMAT preserves `IS DISTINCT "
       "FROM` when you wrote it that way\n"
       "- Unlike `!=`, NULL is treated as comparable here\n"
       "- `NULL IS DISTINCT FROM NULL` is FALSE\n"
       "- Operand types must match structurally (including ARRAY/ROW shape and field/element "
       "types)",
       "- Same semantics as **NOT DISPLAYS AS**; use this registry entry when the source uses `IS "
       "DISTINCT FROM` so FORMAT does not rewrite it\n"
       "- Unlike `!=`, NULL is treated as comparable here\n"
       "- `NULL IS DISTINCT FROM NULL` is FALSE\n"
       "- Operand types must match structurally (including ARRAY/ROW)",
       {{"IS DISTINCT FROM",
         {{"(1 IS DISTINCT FROM 1)", "FALSE", "false", "Same values"},
          {"(1 IS DISTINCT FROM 2)", "TRUE", "true", "Different values"},
          {"(NULL::BIGINT IS DISTINCT FROM NULL::BIGINT)", "FALSE", "false", "Both NULL"},
          {"(NULL::BIGINT IS DISTINCT FROM 1)", "TRUE", "true", "NULL vs non-NULL"},
          {"(1 IS DISTINCT FROM NULL::BIGINT)", "TRUE", "true", "Non-NULL vs NULL"}}},
        {"IS DISTINCT FROM \xE2\x80\x94 other types",
         {{"(1E0 IS DISTINCT FROM 1E0)", "FALSE", "false", "Same doubles"},
          {"(NULL::DOUBLE IS DISTINCT FROM NULL::DOUBLE)", "FALSE", "false", "Both NULL doubles"}}},
        {"IS DISTINCT FROM \xE2\x80\x94 arrays and rows",
         {{"(ARRAY(1, 2) IS DISTINCT FROM ARRAY(1, 3))", "TRUE", "true", "Distinct arrays"}}}},
       {{"IS_DISTINCT_FROM \xE2\x80\x94 functional call",
         {{"IS_DISTINCT_FROM(1, 2)", "(1 IS DISTINCT FROM 2)", "true",
           "`IS_DISTINCT_FROM(expr1, expr2)` matches SQL spelling"},
          {"IS_DISTINCT_FROM(1, 1)", "(1 IS DISTINCT FROM 1)", "false",
           "Same value is not distinct"}}},
        {"IS_DISTINCT_FROM \xE2\x80\x94 chained",
         {{"(1).IS_DISTINCT_FROM(2)", "(1 IS DISTINCT FROM 2)", "true",
           "Receiver is the left-hand operand"},
          {"(1).IS_DISTINCT_FROM(1)", "(1 IS DISTINCT FROM 1)", "false",
           "Same semantics as the prefix call"}}}}},
      {"IS_NOT_DISTINCT_FROM",
       "IS NOT DISTINCT FROM",
       "IS NOT DISTINCT FROM",
       "DISPLAYS AS",
       "IS NOT DISTINCT FROM : null-safe equality (SQL spelling)",
       "Returns TRUE if two values are not distinct, treating NULL values as comparable "
       "(SQL-standard spelling).",
       "Returns TRUE if two values are not distinct, treating NULL values as comparable (SQL "
       "spelling).",
       505,
       502,
       "- Semantics match **DISPLAYS AS**; this entry exists so FORMAT preserves `IS NOT DISTINCT "
       "FROM` when you wrote it that way\n"
       "- Unlike `=`, NULL is treated as comparable here\n"
       "- `NULL IS NOT DISTINCT FROM NULL` is TRUE\n"
       "- Operand types must match structurally (including ARRAY/ROW shape and field/element "
       "types)",
       "- Same semantics as **DISPLAYS AS**; use this registry entry when the source uses `IS NOT "
       "DISTINCT FROM` so FORMAT does not rewrite it\n"
       "- Unlike `=`, NULL is treated as comparable here\n"
       "- `NULL IS NOT DISTINCT FROM NULL` is TRUE\n"
       "- Operand types must match structurally (including ARRAY/ROW)",
       {{"IS NOT DISTINCT FROM",
         {{"(1 IS NOT DISTINCT FROM 1)", "TRUE", "true", "Same values"},
          {"(1 IS NOT DISTINCT FROM 2)", "FALSE", "false", "Different values"},
          {"(NULL::BIGINT IS NOT DISTINCT FROM NULL::BIGINT)", "TRUE", "true", "Both NULL"},
          {"(NULL::BIGINT IS NOT DISTINCT FROM 1)", "FALSE", "false", "NULL vs non-NULL"},
          {"(1 IS NOT DISTINCT FROM NULL::BIGINT)", "FALSE", "false", "Non-NULL vs NULL"}}},
        {"IS NOT DISTINCT FROM \xE2\x80\x94 other types",
         {{"(1E0 IS NOT DISTINCT FROM 1E0)", "TRUE", "true", "Same doubles"},
          {"(NULL::DOUBLE IS NOT DISTINCT FROM NULL::DOUBLE)", "TRUE", "true",
           "Both NULL doubles"}}},
        {"IS NOT DISTINCT FROM \xE2\x80\x94 arrays and rows",
         {{"(ARRAY(1, 2) IS NOT DISTINCT FROM ARRAY(1, 2))", "TRUE", "true", "Equal arrays"},
          {"(NULL::ARRAY(BIGINT) IS NOT DISTINCT FROM NULL::ARRAY(BIGINT))", "TRUE", "true",
           "Both NULL arrays"}}}},
       {{"IS_NOT_DISTINCT_FROM \xE2\x80\x94 functional call",
         {{"IS_NOT_DISTINCT_FROM(1, 1)", "(1 IS NOT DISTINCT FROM 1)", "true",
           "`IS_NOT_DISTINCT_FROM(expr1, expr2)` matches SQL spelling"},
          {"IS_NOT_DISTINCT_FROM(NULL::BIGINT, NULL::BIGINT)",
           "(NULL::BIGINT IS NOT DISTINCT FROM NULL::BIGINT)", "true",
           "Both NULL: null-safe equality"}}},
        {"IS_NOT_DISTINCT_FROM \xE2\x80\x94 chained",
         {{"(1).IS_NOT_DISTINCT_FROM(1)", "(1 IS NOT DISTINCT FROM 1)", "true",
           "Receiver is the left-hand operand"},
          {"(NULL::BIGINT).IS_NOT_DISTINCT_FROM(NULL::BIGINT)",
           "(NULL::BIGINT IS NOT DISTINCT FROM NULL::BIGINT)", "true",
           "Same semantics as the prefix call"}}}}},
  };
  for (const Entry& e : entries) {
    add_operator_entry(std::string(e.name) + "_OP", e.display_name,
                       FunctionCategoryEnum::COMPARISON_EQUALITY, e.name, e.operator_description,
                       e.operator_order,
                       std::string("expr1 ") + e.keyword + " expr2  \xC2\xB7  expr1 " +
                           e.other_spelling + " expr2",
                       e.operator_notes, build_examples(e.operator_examples));
    dm::FunctionTemplates templates;
    templates.set(LanguageEnum::SQL, std::string("({{ tplexpr(p('expr1')) }} ") + e.sql_keyword +
                                         " {{ tplexpr(p('expr2')) }})");
    add_function_entry(
        e.name, FunctionCategoryEnum::COMPARISON_EQUALITY, {"expr1", "expr2"}, dynamic_full(2),
        std::move(templates),
        predicate_doc(
            e.function_description, e.function_order,
            {dm::DocParam{"expr1", "T", "First value"}, dm::DocParam{"expr2", "T", "Second value"}},
            dm::DocReturn{"BOOLEAN", "Null-safe equality / inequality result"}, e.function_notes),
        build_examples(e.function_examples));
  }
}

void load_comparison_minmax() {
  struct Entry {
    const char* name;
    const char* display_name;
    const char* description;
    int order;
    const char* latest;
    const char* maximum;
    const char* opposite;
    const char* return_description;
    std::vector<std::tuple<const char*, const char*, const char*, DataTypeEnum, const char*>>
        operator_examples[3];
    const char* operator_labels[3];
    std::vector<std::tuple<const char*, const char*, const char*, DataTypeEnum, const char*>>
        function_examples[3];
  };
  using T = DataTypeEnum;
  const std::vector<Entry> entries = {
      {"GREATEST",
       "GREATEST : maximum of values",
       "Returns the greatest (maximum) value from a list of arguments.",
       800,
       "latest",
       "maximum",
       "LEAST",
       "Greatest of the arguments, or NULL if any argument is NULL",
       {{{"GREATEST(1, 5, 3)", "5", "5", T::BIGINT, "Numeric maximum"},
         {"GREATEST(1, 1, 1)", "1", "1", T::BIGINT, "All same values"},
         {"GREATEST(-5, -1, -10)", "-1", "-1", T::BIGINT, "Negative numbers"},
         {"GREATEST(NULL::BIGINT, 5, 3)", "NULL::BIGINT", "NULL", T::BIGINT, "NULL input"}},
        {{"GREATEST('apple', 'banana', 'cherry')", "'cherry'", "cherry", T::VARCHAR,
          "String maximum"},
         {"GREATEST('a', 'A')", "'a'", "a", T::VARCHAR, "Case sensitive"},
         {"GREATEST(1.5, 2.3, 1.1)", "2.3", "2.3", T::DECIMAL, "Decimal numbers"}},
        {{"GREATEST(ARRAY(1, 1), ARRAY(1, 2))", "ARRAY(1, 2)", "[1, 2]", T::ARRAYBIGINT,
          "Lexicographic max of two arrays"}}},
       {"Numeric values", "Other types", "Arrays and rows"},
       {{{"GREATEST_FN(ARRAY[1, 5, 3])", "GREATEST(1, 5, 3)", "5", T::BIGINT,
          "Same semantics as variadic `GREATEST`"},
         {"GREATEST_FN(ARRAY['a', 'z', 'm'])", "GREATEST('a', 'z', 'm')", "z", T::VARCHAR,
          "Lexicographic max via array encoding"}},
        {{"GREATEST_FN(ARRAY[NULL::BIGINT, 3])", "NULL::BIGINT", "NULL", T::BIGINT,
          "Any NULL in the list \xE2\x86\x92 NULL result"},
         {"GREATEST_FN(ARRAY[1, NULL::BIGINT, 3])", "NULL::BIGINT", "NULL", T::BIGINT,
          "NULL anywhere \xE2\x86\x92 NULL result"}},
        {{"GREATEST_FN(ARRAY[ARRAY(1, 1), ARRAY(1, 2)])", "GREATEST(ARRAY(1, 1), ARRAY(1, 2))",
          "[1, 2]", T::ARRAYBIGINT, "Lexicographic max of two array values"}}}},
      {"LEAST",
       "LEAST : minimum of values",
       "Returns the least (minimum) value from a list of arguments.",
       700,
       "earliest",
       "minimum",
       "GREATEST",
       "Least of the arguments, or NULL if any argument is NULL",
       {{{"LEAST(1, 5, 3)", "1", "1", T::BIGINT, "Numeric minimum"},
         {"LEAST(1, 1, 1)", "1", "1", T::BIGINT, "All same values"},
         {"LEAST(-5, -1, -10)", "-10", "-10", T::BIGINT, "Negative numbers"},
         {"LEAST(NULL::BIGINT, 5, 3)", "NULL::BIGINT", "NULL", T::BIGINT, "NULL input"}},
        {{"LEAST('apple', 'banana', 'cherry')", "'apple'", "apple", T::VARCHAR, "String minimum"},
         {"LEAST('a', 'A')", "'A'", "A", T::VARCHAR, "Case sensitive (A < a)"},
         {"LEAST(1.5, 2.3, 1.1)", "1.1", "1.1", T::DECIMAL, "Decimal numbers"}},
        {{"LEAST(ARRAY(1, 2), ARRAY(1, 0))", "ARRAY(1, 0)", "[1, 0]", T::ARRAYBIGINT,
          "Lexicographic min of two arrays"}}},
       {"Numeric values", "Other types", "Arrays and rows"},
       {{{"LEAST_FN(ARRAY[1, 5, 3])", "LEAST(1, 5, 3)", "1", T::BIGINT,
          "Same semantics as variadic `LEAST`"},
         {"LEAST_FN(ARRAY['a', 'z', 'm'])", "LEAST('a', 'z', 'm')", "a", T::VARCHAR,
          "Lexicographic min via array encoding"}},
        {{"LEAST_FN(ARRAY[NULL::BIGINT, 3])", "NULL::BIGINT", "NULL", T::BIGINT,
          "Any NULL in the list \xE2\x86\x92 NULL result"},
         {"LEAST_FN(ARRAY[1, NULL::BIGINT, 3])", "NULL::BIGINT", "NULL", T::BIGINT,
          "NULL anywhere \xE2\x86\x92 NULL result"}},
        {{"LEAST_FN(ARRAY[ARRAY(1, 2), ARRAY(1, 0)])", "LEAST(ARRAY(1, 2), ARRAY(1, 0))", "[1, 0]",
          T::ARRAYBIGINT, "Lexicographic min of two array values"}}}},
  };
  const std::string loop =
      "{% for expr in gie(p('exprs')) %}{{ tplexpr(expr) }}{{ ', ' if not loop.last }}{% endfor %}";
  for (const Entry& e : entries) {
    const std::string name(e.name);
    const auto notes = [&](const std::string& fifth) {
      return std::string(
                 "- All arguments must be of the same or compatible types\n"
                 "- If any argument is NULL, the result is NULL\n"
                 "- For strings, uses lexicographic (dictionary) ordering\n"
                 "- For dates/timestamps, returns the ") +
             e.latest + " date/time\n" + fifth +
             "\n- Can accept any number of arguments (not just two)\n"
             "- Equivalent to finding the " +
             e.maximum + " value across multiple columns\n- Opposite of " + e.opposite +
             " function";
    };
    const auto list = [](const auto& groups, const std::vector<std::string>& labels) {
      dm::ExampleList out;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        out.emplace_back(dm::examples_label(labels[i]));
        for (const auto& [call, orl, value, dtype, note] : groups[i]) {
          out.emplace_back(dm::example(call, orl, {value, dtype}, note));
        }
      }
      return out;
    };
    const std::string dash = " \xE2\x80\x94 ";

    add_operator_entry(
        name + "_OP", e.display_name, FunctionCategoryEnum::COMPARISON_ORDERING, name + "_FN",
        e.description, e.order, name + "(expr, expr, ...)",
        notes(name == "GREATEST" ? "- For ARRAY and ROW, uses the same ordering as `<` / `>` "
                                   "(lexicographic / field-by-field)"
                                 : "- For ARRAY and ROW, uses the same ordering as `<` / `>`"),
        list(e.operator_examples,
             {e.operator_labels[0], e.operator_labels[1], e.operator_labels[2]}));
    const std::string call = name + "(" + loop + ")";
    dm::FunctionTemplates templates;
    templates.set(LanguageEnum::SQL, call);
    templates.set(LanguageEnum::DUCKDB,
                  "\n            CASE\n                WHEN list_bool_or(list_apply(ARRAY[" + loop +
                      "], x -> x IS NULL)) THEN NULL\n                ELSE " + call +
                      "\n            END\n        ");
    templates.set(LanguageEnum::DATAFUSION,
                  "\n            CASE\n                WHEN {% for expr in gie(p('exprs')) %}{{ "
                  "tplexpr(expr) }} IS NULL{{ ' OR ' if not loop.last }}{% endfor %} THEN "
                  "NULL\n                ELSE " +
                      call + "\n            END\n        ");
    add_function_entry(
        name + "_FN", FunctionCategoryEnum::COMPARISON_ORDERING, {"exprs"}, dynamic_full(1),
        std::move(templates),
        predicate_doc(e.description, e.order,
                      {dm::DocParam{"exprs", "T, ...",
                                    "Variadic arguments in SQL (at least one; all mutually "
                                    "compatible)"}},
                      dm::DocReturn{"T", e.return_description},
                      notes("- For ARRAY and ROW, uses the same ordering as `<` / `>` (see "
                            "**Related operators** for variadic `" +
                            name + "(...)` examples)")),
        list(e.function_examples,
             {name + "_FN" + dash + "single-array encoding",
              name + "_FN" + dash + "NULL propagation", name + "_FN" + dash + "arrays of arrays"}));
  }
}

void load_comparison_equality() {
  const std::string head =
      "- Both values must be of the same or compatible types\n"
      "- NULL comparisons always return NULL (three-valued logic)\n";
  const auto op_record = [](const char* name, const char* display_name, const char* function,
                            const char* description, int order, const char* diagram,
                            std::string notes, const std::vector<Group>& examples) {
    add_operator_entry(name, display_name, FunctionCategoryEnum::COMPARISON_EQUALITY, function,
                       description, order, diagram, std::move(notes), build_examples(examples));
  };
  const auto fn_record = [](const char* name, const char* description, int order, std::string notes,
                            dm::FunctionTemplates templates, const std::vector<Group>& examples) {
    add_function_entry(name, FunctionCategoryEnum::COMPARISON_EQUALITY,
                       {"expr1", "expr2", "digits"}, dynamic_full(3), std::move(templates),
                       binary_cmp_predicate_doc(description, order, std::move(notes)),
                       build_examples(examples));
  };

  const char* eq_description = "Returns TRUE if the first value equals the second value";
  const std::string eq_head = head + "- For strings, performs case-sensitive exact match\n";
  op_record("EQUALS_OP", "= : equals", "EQUALS", eq_description, 100, "expr1 = expr2",
            "\n" + eq_head + kFloatPrecisionCompareNotes +
                "\n- For dates/timestamps, compares exact date and time values\n"
                "- For ARRAY and ROW, compares element- or field-by-element when types align\n"
                "- Nested NULL in either ARRAY/ROW operand makes `=` NULL (structural mismatch "
                "does not rescue a poisoned pair)\n"
                "- For null-safe equality, use DISPLAYS AS\n",
            {{"= \xE2\x80\x94 values and strings",
              {{"42 = 42", "TRUE", "true", "Numeric equality"},
               {"'hello' = 'hello'", "TRUE", "true", "Exact string match"},
               {"'Hello' = 'hello'", "FALSE", "false", "Case sensitive"}}},
             {"= \xE2\x80\x94 arrays and rows",
              {{"ARRAY(1, 2, 3) = ARRAY(1., 2., 3.)", "TRUE", "true",
                "Element-wise; integer/decimal may align per element"},
               {"ROW(1 AS a) = ROW(1. AS a)", "TRUE", "true",
                "Field-wise; same rules as scalars on each field"}}},
             {"= \xE2\x80\x94 three-valued logic",
              {{"NULL::BIGINT = NULL::BIGINT", "NULL::BOOLEAN", "NULL",
                "`=` never yields TRUE for NULL = NULL"},
               {"1 = NULL::BIGINT", "NULL::BOOLEAN", "NULL", "Non-NULL vs NULL"},
               {"ROW(1::BIGINT, NULL::BIGINT) = ROW(1::BIGINT, NULL::BIGINT)", "NULL::BOOLEAN",
                "NULL", "Nested NULL poisons `=` (use DISPLAYS AS for null-safe)"},
               {"ROW(1::BIGINT, NULL::BIGINT) = ROW(2::BIGINT, 2::BIGINT)", "NULL::BOOLEAN", "NULL",
                "Mismatch does not rescue a poisoned pair"}}}});
  dm::FunctionTemplates eq_templates;
  eq_templates.set(LanguageEnum::DUCKDB,
                   sql_template_equals_nanaware("ISINF", "ISNAN", "NULL::BOOLEAN"));
  eq_templates.set(LanguageEnum::TRINO, sql_template_equals_trino());
  eq_templates.set(LanguageEnum::BIGQUERY, sql_template_equals_bigquery());
  eq_templates.set(LanguageEnum::DATAFUSION,
                   sql_template_equals_nanaware("isinf", "isnan", "NULL"));
  fn_record(
      "EQUALS", eq_description, 100,
      eq_head + kFloatPrecisionCompareNotes +
          "\n- For dates/timestamps, compares exact date and time values\n"
          "- For ARRAY and ROW, compares element- or field-by-element when types align\n"
          "- Nested NULL in either ARRAY/ROW operand makes EQUALS NULL; use DISPLAYS_AS for "
          "null-safe equality",
      std::move(eq_templates),
      {{"EQUALS \xE2\x80\x94 functional call",
        {{"EQUALS(42, 42)", "(42 = 42)", "true", "`EQUALS(expr1, expr2)` matches infix `=`"},
         {"EQUALS(1, 2)", "(1 = 2)", "false", "Unequal scalars"},
         {"EQUALS(ROW(1::BIGINT, NULL::BIGINT), ROW(1::BIGINT, NULL::BIGINT))",
          "(ROW(1::BIGINT, NULL::BIGINT) = ROW(1::BIGINT, NULL::BIGINT))", "NULL",
          "Nested NULL poisons equality"}}},
       {"EQUALS \xE2\x80\x94 chained",
        {{"(42).EQUALS(42)", "(42 = 42)", "true", "Dot form: receiver is the left-hand operand"},
         {"(1).EQUALS(2)", "(1 = 2)", "false", "Same semantics as the prefix call"}}}});

  const char* neq_description = "Returns TRUE if the first value does not equal the second value";
  const std::string neq_head = head + "- For strings, performs case-sensitive comparison\n";
  const std::string neq_tail =
      "\n- For ARRAY and ROW, same structural rules as `=`\n- Opposite of equals (`=`)";
  op_record("NOT_EQUALS_OP", "!= : not equals", "NOT_EQUALS", neq_description, 200,
            "expr1 != expr2", "\n" + neq_head + kFloatPrecisionCompareNotes + neq_tail + "\n",
            {{"!= \xE2\x80\x94 inequality",
              {{"1 != 2", "TRUE", "true", "Different numbers"},
               {"'a' != 'b'", "TRUE", "true", "Different strings"},
               {"3 != 3", "FALSE", "false", "Same value"}}},
             {"!= \xE2\x80\x94 arrays and rows",
              {{"ARRAY(1, 2) != ARRAY(1., 2., 3.)", "TRUE", "true", "Different lengths / elements"},
               {"ARRAY(1, 2) != ARRAY(1., 2.)", "FALSE", "false", "Same values under alignment"}}},
             {"!= \xE2\x80\x94 three-valued logic",
              {{"NULL::BIGINT != 1", "NULL::BOOLEAN", "NULL", "NULL on the left"},
               {"NULL::BIGINT != NULL::BIGINT", "NULL::BOOLEAN", "NULL", "NULL vs NULL"}}}});
  dm::FunctionTemplates neq_templates = spelled_templates(
      [](LanguageEnum language) { return sql_template_ordering_cmp("!=", language); });
  fn_record(
      "NOT_EQUALS", neq_description, 200, neq_head + kFloatPrecisionCompareNotes + neq_tail,
      std::move(neq_templates),
      {{"NOT_EQUALS \xE2\x80\x94 functional call",
        {{"NOT_EQUALS(1, 2)", "(1 != 2)", "true", "`NOT_EQUALS(expr1, expr2)` matches infix `!=`"},
         {"NOT_EQUALS(3, 3)", "(3 != 3)", "false", "Same value"}}},
       {"NOT_EQUALS \xE2\x80\x94 chained",
        {{"(1).NOT_EQUALS(2)", "(1 != 2)", "true", "Dot form: receiver is the left-hand operand"},
         {"(3).NOT_EQUALS(3)", "(3 != 3)", "false", "Same semantics as the prefix call"}}}});
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "1_ordering", &load_comparison_ordering);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "2_equality", &load_comparison_equality);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "3_between", &load_comparison_between);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "4_null_tests", &load_comparison_null_tests);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "5_displays_as", &load_comparison_displays_as);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison",
                         "6_minmax", &load_comparison_minmax);

}  // namespace lumora::translator::functions
