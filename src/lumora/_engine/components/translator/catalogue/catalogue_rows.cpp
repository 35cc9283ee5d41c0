// Turns the constant rows of the data-written catalogue chapters into configurations.

#include "lumora/_engine/components/translator/catalogue/catalogue_rows.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::functions::rows {

namespace dm = lumora::datamodel;

namespace {

// A null pointer becomes an absent value, while an empty text "" stays present as an empty string.
// The test must come first, because building a std::string from a null pointer is undefined
// behaviour.
std::optional<std::string> optional_text(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// One bit for each dialect a record names in a text of names separated by blanks
// (1 << the LanguageEnum value), none for no text.
std::uint32_t dialect_bits(const std::optional<std::string>& names) {
  // Starts at zero, so an absent text and a text without names both give an empty mask.
  std::uint32_t bits = 0;
  if (names) {
    // Names are combined with OR, so their order and repeats do not matter: enum values 0 and 3
    // give 1 | 8 = 9, however often they are listed. The mask has 32 bits, so a dialect's enum
    // value must lie between 0 and 31 for the shift to be defined.
    for (const std::string_view dialect : pycompat::split(*names))
      bits |= std::uint32_t{1} << static_cast<int>(
                  shared::enum_from_name<shared::LanguageEnum>(dialect));
  }
  return bits;
}

// Copies the constant pointers into owned strings. There is no null test per entry as in
// optional_text, so a list must not hold null pointers; an empty list gives an empty vector.
std::vector<std::string> texts(Texts items) { return {items.begin(), items.end()}; }

template <class T>
std::vector<T> values(std::span<const T> items) {
  return {items.begin(), items.end()};
}

// Labels and examples share one list and keep the order of the rows, so a label stays in front of
// the examples that follow it.
dm::ExampleList example_list(Examples rows) {
  dm::ExampleList out;
  out.reserve(rows.size());
  for (const ExampleRow& row : rows) {
    // A set label decides the kind of the entry: the other members of such a row are not read.
    if (row.label) {
      out.emplace_back(dm::ExamplesLabel{row.label});
      continue;
    }
    out.emplace_back(dm::Example{
        row.call, row.orl, dm::ExampleOut{row.out.value, row.out.dtype, row.out.precision},
        row.note, texts(row.onlyif), texts(row.skipif), optional_text(row.slt_schema_type)});
  }
  return out;
}

// Copies a documentation row with its nested signatures, parameters, generic types and examples.
// Null descriptions, labels and notes of a signature become absent through optional_text, whereas
// parameter texts and return texts are passed on as they stand.
dm::FunctionDoc function_doc(const FunctionDocRow& row) {
  dm::FunctionDoc doc;
  doc.description = optional_text(row.description);
  doc.display_order = row.display_order;
  doc.tags = values(row.tags);
  doc.signatures.reserve(row.signatures.size());
  for (const DocSignatureRow& s : row.signatures) {
    // A fresh signature for each row, so nothing carries over from the one before and it can be
    // moved into the list at the end of the pass.
    dm::DocSignature sig;
    for (const ParamRow& p : s.parameters)
      sig.parameters.push_back(dm::DocParam{p.name, p.type, p.description, p.optional});
    sig.return_type = dm::DocReturn{s.return_type, s.return_description};
    sig.label = optional_text(s.label);
    sig.category = s.category;
    sig.display_order = s.display_order;
    sig.description = optional_text(s.description);
    for (const GenericRow& g : s.generics_types)
      sig.generics_types.push_back(
          dm::DocGenericType{g.letter, g.family, values(g.custom_types), g.description});
    sig.sig_notes = optional_text(s.sig_notes);
    sig.examples = example_list(s.examples);
    doc.signatures.push_back(std::move(sig));
  }
  doc.notes = texts(row.notes);
  return doc;
}

// The flag keeps two cases apart that an empty span alone could not: false gives no list at all,
// even if rows are given, and true with no rows gives a list that is present but empty.
std::optional<dm::DialectTokens> dialects(bool present, std::span<const DialectRow> rows) {
  if (!present) return std::nullopt;
  dm::DialectTokens out;
  out.reserve(rows.size());
  for (const DialectRow& row : rows)
    out.push_back(row.language ? dm::DialectToken(*row.language) : dm::DialectToken(row.text));
  return out;
}

}  // namespace

// Builds the configuration member by member. The order matters where two sources feed one member:
// a later source replaces or extends what an earlier one wrote, as with the documentation and the
// signatures.
dm::FunctionConfig function_config(const FunctionRow& row) {
  dm::FunctionConfig fn;
  fn.name = row.name;
  if (row.has_aliases) fn.aliases = texts(row.aliases);
  fn.category = row.category;
  fn.has_operator_form = row.has_operator_form;
  if (row.doc) fn.doc = function_doc(*row.doc);
  // Runs after the constant documentation, so the function's result replaces it if a row sets
  // both.
  if (row.doc_from) fn.doc = row.doc_from();
  // A row with a null text still sets its slot, to monostate, which differs from a language that
  // has no row and so sets no slot here.
  for (const TemplateRow& t : row.templates)
    fn.templates.set(t.language, t.text ? dm::TemplateSlot(std::string(t.text))
                                        : dm::TemplateSlot(std::monostate{}));
  fn.allowlist = dialects(row.has_allowlist, row.allowlist);
  fn.denylist = dialects(row.has_denylist, row.denylist);
  if (row.has_positions) fn.positions = texts(row.positions);
  if (row.has_evaluation_kind) fn.evaluation_kind = values(row.evaluation_kind);
  // The flag separates absent overrides from an empty list of them. Within one language the
  // positions and their kinds stay in row order.
  if (row.has_evaluation_kind_overrides) {
    dm::EvaluationKindOverrides overrides;
    for (const EvaluationOverrideRow& o : row.evaluation_kind_overrides) {
      std::vector<std::pair<std::string, shared::EvaluationKindEnum>> kinds;
      for (const EvaluationKindRow& k : o.kinds) kinds.emplace_back(k.position, k.kind);
      overrides.emplace_back(o.language, std::move(kinds));
    }
    fn.evaluation_kind_overrides = std::move(overrides);
  }
  fn.inference_mode = row.inference_mode;
  fn.signatures.reserve(row.signatures.size());
  // The generator refuses a signature listed twice, so the keys go in as they are.
  for (const SignatureRow& s : row.signatures)
    fn.signatures.emplace_back(values(s), pycompat::Value::dict());
  // This assignment replaces the whole set, so it has to stand before the products below are
  // added; placed after them, it would discard their signatures.
  if (row.signatures_from) fn.signatures = row.signatures_from();
  // Each place offers a choice of types and the last place is the result. With the places {A, B},
  // {C} and {D}, the product yields two signatures: A, C giving D, and B, C giving D.
  for (const SignatureProductRow& product : row.signature_products) {
    std::vector<std::vector<shared::DataTypeEnum>> places;
    places.reserve(product.size());
    // A named group takes precedence, and the types listed in the same place are then ignored.
    for (const TypeChoiceRow& place : product)
      places.push_back(place.group ? shared::subset(place.group) : values(place.types));
    dm::add_signatures(fn.signatures, generate_signatures(places));
  }
  fn.examples = example_list(row.examples);
  if (row.builder) fn.sqlglot_builder = row.builder;
  fn.linked_operators = texts(row.linked_operators);
  for (const PlaygroundRow& p : row.authored_slt_playgrounds)
    fn.authored_slt_playgrounds.push_back(dm::AuthoredSltPlayground{p.snippet_name, p.title});
  fn.result_rule = optional_text(row.result_rule);
  // Both bounds are converted from int to size_t, so they should not be negative: -1 would turn
  // into the largest size_t value.
  if (row.has_window_argument_counts) {
    fn.window_argument_counts =
        dm::ArgumentCounts{static_cast<std::size_t>(row.window_argument_low),
                           static_cast<std::size_t>(row.window_argument_high)};
  }
  for (const Int32ArgumentRow& a : row.int32_arguments)
    fn.int32_arguments.push_back(dm::Int32Argument{a.position, a.label, a.code});
  fn.operands_written_once = row.operands_written_once;
  fn.operands_written_repeatedly = row.operands_written_repeatedly;
  fn.float_operands_written_repeatedly = row.float_operands_written_repeatedly;
  fn.operands_written_repeatedly_on = optional_text(row.operands_written_repeatedly_on);
  // Derived from the member assigned just above, so that assignment must come first. The text and
  // its mask then agree, and an absent text gives 0. The three pairs below follow the same
  // pattern.
  fn.operands_written_repeatedly_dialects = dialect_bits(fn.operands_written_repeatedly_on);
  fn.float_operands_written_repeatedly_on = optional_text(row.float_operands_written_repeatedly_on);
  fn.float_operands_written_repeatedly_dialects =
      dialect_bits(fn.float_operands_written_repeatedly_on);
  fn.interval_operands_written_repeatedly_on =
      optional_text(row.interval_operands_written_repeatedly_on);
  fn.interval_operands_written_repeatedly_dialects =
      dialect_bits(fn.interval_operands_written_repeatedly_on);
  fn.computed_operands_written_repeatedly_on =
      optional_text(row.computed_operands_written_repeatedly_on);
  fn.computed_operands_written_repeatedly_dialects =
      dialect_bits(fn.computed_operands_written_repeatedly_on);
  fn.inference_rule = optional_text(row.inference_rule);
  fn.dependency_rule = optional_text(row.dependency_rule);
  fn.chained_display_name = optional_text(row.chained_display_name);
  fn.chained_spread = row.chained_spread;
  fn.binding = row.binding;
  fn.stage_kind = optional_text(row.stage_kind);
  fn.literal_edge = optional_text(row.literal_edge);
  fn.table_binding = row.table_binding;
  return fn;
}

// A row without documentation leaves the operator's doc member as it was constructed, instead of
// storing one with empty members.
dm::OperatorConfig operator_config(const OperatorRow& row) {
  dm::OperatorConfig op;
  op.name = row.name;
  op.display_name = optional_text(row.display_name);
  op.category = row.category;
  op.linked_functions = texts(row.linked_functions);
  if (row.doc) {
    dm::OperatorDoc doc;
    doc.description = optional_text(row.doc->description);
    doc.display_order = row.doc->display_order;
    doc.text_diagram = optional_text(row.doc->text_diagram);
    doc.notes = texts(row.doc->notes);
    doc.railroad_diagram = optional_text(row.doc->railroad_diagram);
    doc.see_also = texts(row.doc->see_also);
    op.doc = std::move(doc);
  }
  op.examples = example_list(row.examples);
  return op;
}

// Each configuration is built right before it is registered, and all functions of the chapter go
// in ahead of its operators. If building a row throws, the rows after it are not reached.
void register_rows(const ChapterRows& chapter) {
  for (const FunctionRow& row : chapter.functions) dm::register_function(function_config(row));
  for (const OperatorRow& row : chapter.operators) dm::register_operator(operator_config(row));
}

}  // namespace lumora::translator::functions::rows
