// Catalogue entries of RELATED and RELATED_EXTEND: joins of a feature or an aggregation
// across entities through a key. Neither has an SQL template or an SQL-tree builder: the
// RELATED stage compilers and the RELATED_EXTEND rewrite compile them. The entries give
// the names, positions, signatures and documentation that the translation, the registry
// and the inference read.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;

namespace {

// Shared by both entries: RELATED passes it as it stands, RELATED_EXTEND appends a suffix. As a
// plain character pointer it has to be wrapped in std::string before + can join text to it.
constexpr const char* kRelatedDescription = "Joins a feature or an aggregation using a key as base";

// Both entries document the same three parameters. RELATED registers six positions, so its on,
// catalog and on_outer_keys have no parameter text here; a change to this list shows in the
// documentation of both functions.
dm::DocSignature related_doc_signature() {
  return dm::DocSignature{
      {{"base", "FEATURE", "Base feature to use for binding"},
       {"add", "FEATURE", "Feature to add"},
       {"binding_features", "FEATURE",
        "Optional outer feature for explicit join-key binding (`BIND TO`); omit when inference "
        "suffices",
        true}},
      {"T", "The joined feature value"}};
}

// The fields both entries share; `positions` all evaluated in full.
dm::FunctionConfig related_family_entry(std::string name,
                                        const std::vector<std::string>& positions) {
  // Signatures, doc and registration are left to the caller, because these differ between the two
  // entries.
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = shared::FunctionCategoryEnum::CORE_STRUCTURAL;
  fn.has_operator_form = true;
  // The pairs keep the order of the given names, so the caller's list decides the position order:
  // for RELATED_EXTEND it gives base, add, binding_features, each paired with DYNAMIC_FULL.
  catalogue::Positions kinds;
  for (const std::string& p : positions) kinds.emplace_back(p, EvaluationKindEnum::DYNAMIC_FULL);
  catalogue::set_positions(fn, kinds);
  // The SQL slot is set to the empty alternative, monostate, so it carries no template text.
  fn.templates.set(shared::LanguageEnum::SQL, std::monostate{});
  return fn;
}

}  // namespace

void load_row_related_extend() {
  dm::FunctionConfig fn =
      related_family_entry("RELATED_EXTEND", {"base", "add", "binding_features"});
  // The types follow the order of the position names: base and add are FEATURE, binding_features
  // is UNSPECIFIED. A position added above needs its type at the same place here.
  dm::add_signature(fn.signatures,
                    {DataTypeEnum::FEATURE, DataTypeEnum::FEATURE, DataTypeEnum::UNSPECIFIED});
  // Unlike RELATED, which passes no tags, this entry carries both skip tags. In the notes, a hex
  // escape swallows every hex digit that follows it, so the character right after \xA6 must not be
  // one; here it is a space or a backtick.
  fn.doc = catalogue::function_doc(
      std::string(kRelatedDescription) + " (EXTEND rewrite path)", std::nullopt,
      {dm::Tag::SKIP_HOMEPAGE, dm::Tag::SKIP_DOC_GENERATION}, related_doc_signature(),
      catalogue::note_lines(
          {"- RELATED_EXTEND is syntactic sugar for EXTEND with automatic wrap/unwrap",
           "- RELATED_EXTEND(joined_feature VIA base_feature) expands to:",
           "  EXTEND(joined_feature AS joined_field WITH ROW(base_feature AS "
           "field_name))[joined_field]",
           "- Optional `BIND TO binding_feature` pins the outer join key when entity annotations "
           "do not infer it unambiguously",
           "- At most one `BIND TO` expression; use EXTEND with `VIA \xE2\x80\xA6 BIND TO "
           "\xE2\x80\xA6` "
           "for field-level or multi-key binding",
           "- Rewritten to EXTEND during query processing; prefer RELATED for native SQL "
           "generation"},
          true));
  // The entry is moved away here, so every field must be set before this call.
  dm::register_function(std::move(fn));
}

void load_row_related() {
  dm::FunctionConfig fn = related_family_entry(
      "RELATED", {"base", "add", "binding_features", "on", "catalog", "on_outer_keys"});
  // Six types for six positions: on and on_outer_keys are ARRAYFEATURE and catalog is UNSPECIFIED.
  // Here binding_features is ARRAYFEATURE, not UNSPECIFIED as in RELATED_EXTEND, so the two
  // signatures are not interchangeable.
  dm::add_signature(fn.signatures, {DataTypeEnum::FEATURE, DataTypeEnum::FEATURE,
                                    DataTypeEnum::ARRAYFEATURE, DataTypeEnum::ARRAYFEATURE,
                                    DataTypeEnum::UNSPECIFIED, DataTypeEnum::ARRAYFEATURE});
  fn.doc = catalogue::function_doc(
      kRelatedDescription, std::nullopt, {}, related_doc_signature(),
      catalogue::note_lines(
          {"- RELATED(joined_feature VIA base_feature) joins across entities via a "
           "foreign-key-style binding",
           "- RELATED generates SQL directly via LEFT JOIN (lookup) or grouped subquery "
           "(aggregation)",
           "- Optional `BIND TO binding_feature` (standalone: after `VIA base`; chained: inside "
           "`.RELATED(...)`) pins the outer join key when entity annotations do not infer it "
           "unambiguously",
           "- At most one `BIND TO` expression; use EXTEND with `VIA \xE2\x80\xA6 BIND TO "
           "\xE2\x80\xA6` "
           "for field-level or multi-key binding",
           "- `RELATED(aggregate ON <predicate>)` is the non-equi form: the join is an arbitrary "
           "boolean predicate (range/theta/anti) over outer and inner columns instead of an equi "
           "key. `ON` replaces `VIA`/`BIND TO` (they are mutually exclusive), and `add` must be "
           "an aggregate since the predicate may match many inner rows"},
          true));
  fn.authored_slt_playgrounds = {
      {"related_simple", "Lookup across entities (VIA) \xE2\x80\x94 see 5-related.slt suite"}};
  dm::register_function(std::move(fn));
}

// Both loaders are listed under one chapter name and told apart by their row key. They are passed
// by address, so each must be declared above its line.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row",
                         "row_6_related_extend", &load_row_related_extend);
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.omrel.row",
                         "row_7_related", &load_row_related);

}  // namespace lumora::translator::functions
