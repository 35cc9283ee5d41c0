// LIKE and NOT LIKE: case-sensitive pattern matching with "%" and "_", and an escape
// character (a backslash unless one is given) that makes them literal. NOT LIKE is the
// negation of LIKE with the same escape, on both lowerings.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

sqltree::NodePtr sqlg_like_escape(sqltree::NodePtr like, const ComparisonBuild& b) {
  const dm::ExprPtr escape = b.p("escape");
  sqltree::NodePtr character = b.ne(escape) ? b.recurse(escape) : sqltree::string_literal("\\");
  return sqltree::Node::make(sqltree::Kind::Escape,
                             {{"this", std::move(like)}, {"expression", std::move(character)}});
}

std::string like_escape_clause(LanguageEnum language) {
  if (language == LanguageEnum::BIGQUERY) {
    return "{% if ne(p('escape')) %} ESCAPE {{ tplexpr(p('escape')) }}{% endif %}";
  }
  return " ESCAPE {% if ne(p('escape')) %}{{ tplexpr(p('escape')) }}{% else %}'\\'{% endif %}";
}

dm::FunctionSignatures like_signatures(DataTypeEnum patterns) {
  return generate_signatures({{DataTypeEnum::VARCHAR},
                              {patterns},
                              {DataTypeEnum::VARCHAR, DataTypeEnum::EMPTY},
                              {DataTypeEnum::BOOLEAN}});
}

dm::ExampleList like_call_examples(const std::string& name, const std::string& text,
                                   const std::string& argument, const std::string& keyword_sql,
                                   const std::string& parameter, const std::string& keyword_form,
                                   const std::string& receiver_note) {
  return Examples()
      .label(name + " \xE2\x80\x94 functional call")
      .ex(name + "(" + text + ", " + argument + ")", keyword_sql, "true", DataTypeEnum::BOOLEAN,
          "`" + name + "(expr, " + parameter + ")` matches keyword `" + keyword_form + "`")
      .label(name + " \xE2\x80\x94 chained")
      .ex("(" + text + ")." + name + "(" + argument + ")", keyword_sql, "true",
          DataTypeEnum::BOOLEAN, receiver_note)
      .take();
}

namespace {

constexpr const char* kReceiverNote = "Receiver is the string; argument is the pattern";

std::string rr_like(bool not_like) {
  return std::string("Diagram(\n  Sequence(\n    NonTerminal(\"expr1\"),\n    Terminal(\"") +
         (not_like ? "NOT LIKE" : "LIKE") + "\"),\n    NonTerminal(\"expr2\"),\n  )\n)";
}

std::string like_template(const char* keyword, LanguageEnum language = LanguageEnum::SQL) {
  return std::string("({{ tplexpr(p('expr1')) }} ") + keyword + " {{ tplexpr(p('expr2')) }}" +
         like_escape_clause(language) + ")";
}

dm::FunctionDoc fn_doc_like(std::string description, int display_order, std::string notes) {
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  doc.signatures = {dm::DocSignature{
      {dm::DocParam{"expr1", "VARCHAR", "String to match"},
       dm::DocParam{"expr2", "VARCHAR", "Pattern (`%` and `_` wildcards)"},
       dm::DocParam{"escape", "VARCHAR", "Escape character for wildcards", true}},
      dm::DocReturn{"BOOLEAN",
                    "TRUE if the string matches, FALSE if not, NULL if an input is NULL"}}};
  doc.notes = {std::move(notes)};
  return doc;
}

dm::FunctionConfig like_record(std::string name, const char* keyword, dm::FunctionDoc doc,
                               std::string linked_operator, dm::ExampleList examples) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.has_operator_form = true;
  fn.category = FunctionCategoryEnum::COMPARISON_PATTERN_MATCHING;
  fn.templates.set(LanguageEnum::SQL, like_template(keyword));
  // BigQuery's LIKE takes no ESCAPE clause and escapes with a backslash.
  fn.templates.set(LanguageEnum::BIGQUERY, like_template(keyword, LanguageEnum::BIGQUERY));
  fn.positions = std::vector<std::string>{"expr1", "expr2", "escape"};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>(3, EvaluationKindEnum::DYNAMIC_FULL);
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.signatures = like_signatures(DataTypeEnum::VARCHAR);
  fn.doc = std::move(doc);
  fn.linked_operators = {std::move(linked_operator)};
  fn.examples = std::move(examples);
  return fn;
}

}  // namespace

sqltree::NodePtr sqlg_like(const ComparisonBuild& b, bool not_like, bool ilike) {
  sqltree::NodePtr left = b.recurse(b.p("expr1"));
  sqltree::NodePtr right = b.recurse(b.p("expr2"));
  sqltree::NodePtr like = sqltree::Node::make(ilike ? sqltree::Kind::ILike : sqltree::Kind::Like,
                                              {{"this", left}, {"expression", right}});
  if (b.base_language() == LanguageEnum::BIGQUERY) {
    // BigQuery's LIKE has no ESCAPE clause; its escape character is the backslash.
    if (b.ne(b.p("escape"))) {
      const std::string name = std::string(not_like ? "NOT_" : "") + (ilike ? "ILIKE" : "LIKE");
      b.raise_user_exception(name + "-ESCAPE-NOT-SUPPORTED-DIALECT",
                             name +
                                 "() with an escape character is not available for SQL dialect "
                                 "BIGQUERY when defining " +
                                 b.defining_feature_label() + ".");
    }
  } else {
    like = sqlg_like_escape(std::move(like), b);
  }
  return not_like ? sqltree::not_(std::move(like)) : like;
}

void load_comparison_like() {
  constexpr DataTypeEnum kBool = DataTypeEnum::BOOLEAN;
  const std::string like_description =
      "Returns TRUE if a string matches a specified pattern with wildcards.";
  const std::string like_notes = note_text(
      {"- Wildcard pattern matching", "- `%` matches zero or more characters",
       "- `_` matches exactly one character", "- Case-sensitive matching",
       "- NULL inputs return NULL",
       "- An escape character can treat `%` and `_` literally (default escape is backslash in "
       "the lowering template)"});
  register_operator_entry(OperatorEntry{
      "LIKE_OP", "LIKE : pattern match", "LIKE", like_description, 100, "string LIKE pattern",
      like_notes, rr_like(false),
      Examples()
          .label("Basic pattern matching")
          .ex("'hello' LIKE 'h%'", "TRUE", "true", kBool, "Starts with 'h'")
          .ex("'hello' LIKE '%o'", "TRUE", "true", kBool, "Ends with 'o'")
          .ex("'hello' LIKE '%ll%'", "TRUE", "true", kBool, "Contains 'll'")
          .ex("'hello' LIKE 'h_llo'", "TRUE", "true", kBool, "Single character wildcard")
          .ex("'hello' LIKE 'world'", "FALSE", "false", kBool, "No match")
          .ex("'hello' LIKE 'HELLO'", "FALSE", "false", kBool, "Case sensitive")
          .label("NULL handling")
          .ex("NULL::VARCHAR LIKE 'pattern'", "NULL::BOOLEAN", "NULL", kBool, "NULL string")
          .ex("'text' LIKE NULL::VARCHAR", "NULL::BOOLEAN", "NULL", kBool, "NULL pattern")
          .label("Advanced patterns")
          .ex("'file.txt' LIKE '%.txt'", "TRUE", "true", kBool, "File extension")
          .ex("'100%' LIKE '100\\%'", "TRUE", "true", kBool, "Escaped percent")
          .take(),
      FunctionCategoryEnum::COMPARISON_PATTERN_MATCHING});
  register_comparison_function(
      like_record("LIKE", "LIKE", fn_doc_like(like_description, 0, like_notes), "LIKE_OP",
                  like_call_examples("LIKE", "'ab'", "'a%'", "('ab' LIKE 'a%')", "pattern", "LIKE",
                                     kReceiverNote)));

  const std::string not_like_description =
      "Returns TRUE if a string does NOT match a specified pattern with wildcards.";
  const std::string not_like_notes =
      note_text({"- Opposite of LIKE", "- Wildcard pattern matching (`%`, `_`)",
                 "- Case-sensitive matching", "- NULL inputs return NULL"});
  register_operator_entry(OperatorEntry{
      "NOT_LIKE_OP", "NOT LIKE : pattern non-match", "NOT_LIKE", not_like_description, 200,
      "string NOT LIKE pattern", not_like_notes, rr_like(true),
      Examples()
          .label("Basic pattern matching")
          .ex("'hello' NOT LIKE 'world'", "TRUE", "true", kBool, "No match")
          .ex("'hello' NOT LIKE 'h%'", "FALSE", "false", kBool, "Does start with 'h'")
          .ex("'hello' NOT LIKE '%o'", "FALSE", "false", kBool, "Does end with 'o'")
          .ex("'hello' NOT LIKE '%ll%'", "FALSE", "false", kBool, "Does contain 'll'")
          .ex("'hello' NOT LIKE 'h_llo'", "FALSE", "false", kBool, "Does match pattern")
          .ex("'hello' NOT LIKE 'HELLO'", "TRUE", "true", kBool, "Case sensitive")
          .label("NULL handling")
          .ex("NULL::VARCHAR NOT LIKE 'pattern'", "NULL::BOOLEAN", "NULL", kBool, "NULL string")
          .ex("'text' NOT LIKE NULL::VARCHAR", "NULL::BOOLEAN", "NULL", kBool, "NULL pattern")
          .label("File extension filtering")
          .ex("'document.pdf' NOT LIKE '%.txt'", "TRUE", "true", kBool, "Not a text file")
          .ex("'data.csv' NOT LIKE '%.txt'", "TRUE", "true", kBool, "Not a text file")
          .take(),
      FunctionCategoryEnum::COMPARISON_PATTERN_MATCHING});
  register_comparison_function(like_record(
      "NOT_LIKE", "NOT LIKE", fn_doc_like(not_like_description, 0, not_like_notes), "NOT_LIKE_OP",
      like_call_examples("NOT_LIKE", "'hello'", "'world'", "('hello' NOT LIKE 'world')", "pattern",
                         "NOT LIKE", kReceiverNote)));
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.comparison", "7_like",
                         &load_comparison_like);

}  // namespace lumora::translator::functions
