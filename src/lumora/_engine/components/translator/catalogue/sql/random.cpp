/*
 * Builds one catalogue record in a local value, fills in its names, template, signature,
 * documentation and examples, and moves it into the function registry when the chapter's loader
 * runs.
 */
#include "lumora/_engine/components/translator/catalogue/sql/random.hpp"

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;

namespace {
const char* const kMetaprogSeeAlso =
    "[Metaprogramming functions](/docs/omrel/syntax_reference/all_functions/metaprogramming)";
}  // namespace

void load_constant_random() {
  dm::FunctionConfig fn;
  fn.name = "RANDOM";
  fn.category = shared::FunctionCategoryEnum::METAPROGRAMMING_NON_DETERMINISTIC;
  fn.aliases = std::vector<std::string>{"RAND"};
  // The template is fixed text with no placeholder, since there is no argument to render into it.
  fn.templates.set(shared::LanguageEnum::SQL, std::string("RANDOM()"));
  fn.positions = std::vector<std::string>{};
  fn.evaluation_kind = std::vector<shared::EvaluationKindEnum>{};
  fn.inference_mode = shared::InferenceModeEnum::STATIC;
  // A signature key lists the argument types and then the result, so a function without arguments
  // has a key of one type. A new argument would need its name in positions and its type ahead of
  // DOUBLE here.
  dm::add_signature(fn.signatures, {DataTypeEnum::DOUBLE});
  fn.doc = catalogue::function_doc(
      "Returns a random number in the range 0.0 <= x < 1.0", 100, {},
      dm::DocSignature{{}, {"DOUBLE", "Random number in range [0.0, 1.0)"}},
      catalogue::note_lines(
          {"- Non-deterministic: each evaluation may draw a new value",
           "- Returns uniformly distributed random numbers in [0.0, 1.0) \xE2\x80\x94 includes 0.0 "
           "but excludes 1.0",
           "- Useful for sampling, simulations, and randomization", "- Can be aliased as RAND()",
           "- Re-running the same query text can yield different values"}));
  // A draw has no predictable value, so the examples check only what holds for each draw: 0.25 and
  // 0.75 alike are non-NULL and of type DOUBLE.
  fn.examples = catalogue::example_list({
      catalogue::label("Compile-time draw with @eval_as_literal"),
      {"(@eval_as_literal(RANDOM()) IS NULL::DOUBLE) = FALSE",
       "TRUE",
       {"true", DataTypeEnum::BOOLEAN},
       "A folded draw is a concrete DOUBLE literal (never NULL)"},
      {"TYPEOF(@eval_as_literal(RANDOM()))",
       "'DOUBLE'",
       {"DOUBLE", DataTypeEnum::VARCHAR},
       "Folded value is typed as DOUBLE; use @eval_as_literal so RANDOM() can appear in normal "
       "SELECT features (also available as RAND())"},
  });
  // Registration comes last because the move gives up the record's contents; a field set
  // afterwards would not reach the registry.
  dm::register_function(std::move(fn));
}

LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.constant", "1_random",
                         &load_constant_random);

}  // namespace lumora::translator::functions
