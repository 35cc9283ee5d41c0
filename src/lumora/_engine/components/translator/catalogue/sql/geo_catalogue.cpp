// The geospatial catalogue chapter: builds the records of the family files and registers
// them in the order of the tree builders' table, each with its builder from that table.

#include <cctype>

#include "lumora/_engine/components/translator/catalogue/sql/geo_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/geospatial_sqlg.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::functions::geo {

// The result type goes in as a last one-element position, so two numeric groups and GEOM_POINT
// reach generate_signatures as three lists, the last being {GEOM_POINT}. The by-value parameter
// keeps the caller's list unchanged.
dm::FunctionSignatures generated(std::vector<std::vector<DataTypeEnum>> positions,
                                 DataTypeEnum result) {
  positions.push_back({result});
  return generate_signatures(positions);
}

dm::FunctionSignatures merged(std::initializer_list<dm::FunctionSignatures> parts) {
  dm::FunctionSignatures out;
  for (const dm::FunctionSignatures& part : parts) dm::add_signatures(out, part);
  return out;
}

// The key is a copy because the moved entry keeps its own name, which record() reads later.
void add_entry(GeoEntries& entries, GeoEntry entry) {
  std::string name = entry.name;
  entries.emplace(std::move(name), std::move(entry));
}

// Each WKT serves twice: POINT (1 2) becomes the quoted query text 'POINT (1 2)' and the bare
// expected value.
dm::ExampleList wkt_examples(std::initializer_list<std::array<std::string, 3>> rows) {
  Examples x;
  for (const auto& [call, wkt, note] : rows) x.ex(call, "'" + wkt + "'", wkt, T::VARCHAR, note);
  return x.take();
}

dm::ExampleList true_false(std::string yes, std::string yes_note, std::string no,
                           std::string no_note) {
  return Examples()
      .ex(std::move(yes), "TRUE", "true", T::BOOLEAN, std::move(yes_note))
      .ex(std::move(no), "FALSE", "false", T::BOOLEAN, std::move(no_note))
      .take();
}

// A name runs over letters, digits and underscores, so in ST_Point($lon, $lat) the comma ends the
// first one and the result is ST_Point({{ tplexpr(p('lon')) }}, {{ tplexpr(p('lat')) }}).
std::string expand_template(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    out += "{{ tplexpr(p('" + std::string(text.substr(i + 1, end - i - 1)) + "')) }}";
    // Stops one short of end because the loop's own increment then lands on the first character
    // after the name.
    i = end - 1;
  }
  return out;
}

namespace {

// The notes text of a documented signature: a line break, one "- " line per note, then
// the indentation of the closing line.
std::string notes_text(const std::vector<std::string_view>& notes) {
  std::string out = "\n";
  for (std::string_view note : notes) {
    out += "- ";
    out += note;
    out += '\n';
  }
  return out + std::string(20, ' ');
}

// Moves the signatures, parameters, result and both example lists out of the entry, so an entry
// can be recorded only once.
dm::FunctionConfig record(GeoEntry& e) {
  dm::FunctionConfig fn;
  fn.name = e.name;
  // The flag decides the allowlist alone; the template loop below still stores every template the
  // entry holds.
  fn.allowlist = e.trino ? dm::DialectTokens{LanguageEnum::DUCKDB, LanguageEnum::TRINO}
                         : dm::DialectTokens{LanguageEnum::DUCKDB};
  if (!e.aliases.empty()) fn.aliases = e.aliases;
  fn.sqlglot_builder = sqlg_builder(e.name);
  fn.category = e.category;
  for (const auto& [language, text] : e.templates)
    fn.templates.set(language, expand_template(text));
  // One evaluation kind per position, so lon and lat give two; both vectors must keep the same
  // length.
  fn.evaluation_kind = std::vector<shared::EvaluationKindEnum>(
      e.positions.size(), shared::EvaluationKindEnum::DYNAMIC_FULL);
  fn.positions = e.positions;
  fn.inference_mode = shared::InferenceModeEnum::STATIC;
  fn.signatures = std::move(e.signatures);
  dm::DocSignature sig;
  sig.label = e.label;
  sig.parameters = std::move(e.parameters);
  sig.return_type = std::move(e.result);
  if (e.generic)
    sig.generics_types = {dm::DocGenericType{"T", dm::DocGenericTypeFamily::CUSTOM, *e.generic}};
  sig.sig_notes = notes_text(e.notes);
  sig.examples = std::move(e.examples);
  dm::FunctionDoc doc;
  doc.description = e.description;
  doc.display_order = e.display_order;
  doc.signatures = {std::move(sig)};
  fn.doc = std::move(doc);
  fn.examples = std::move(e.record_examples);
  return fn;
}

// All families are collected before registering, because register_geo_entries compares the total
// number of entries with the table rows.
void load_geospatial() {
  GeoEntries entries;
  add_constructor_entries(entries);
  add_measurement_entries(entries);
  add_predicate_entries(entries);
  add_transformation_entries(entries);
  add_accessor_entries(entries);
  add_aggregate_entries(entries);
  register_geo_entries(entries);
}

}  // namespace

// The table row sets the order and its uppercased name is the lookup key, so entry names must be
// uppercase. A missing entry throws midway, after earlier rows have been registered.
void register_geo_entries(GeoEntries& entries) {
  std::size_t registered = 0;
  for (const auto& row : spatial()) {
    const std::string name = pycompat::upper(row.first);
    const auto found = entries.find(name);
    if (found == entries.end())
      throw shared::ApplicationException("GEOSPATIAL-ENTRY-MISSING",
                                         "No geospatial catalogue entry for " + name + ".");
    dm::register_function(record(found->second));
    ++registered;
  }
  // Finds entries that no row asked for: three entries with two matching rows leave registered at
  // 2. Comparing counts works only while the rows have distinct uppercased names.
  if (registered != entries.size())
    throw shared::ApplicationException("GEOSPATIAL-ENTRY-WITHOUT-BUILDER",
                                       "A geospatial catalogue entry has no tree builder.");
}

LUMORA_CATALOGUE_CHAPTER(kGeospatialModule, "geospatial", &load_geospatial);

}  // namespace lumora::translator::functions::geo
