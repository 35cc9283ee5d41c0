/*
 * Fills three slots of the shared source-services table: the delimited-text reader, the JSON
 * reader and the step that names select items. A slot is written when it is still empty, so a
 * service bound earlier stays in place and a repeated call changes nothing. The readers go in
 * through lambdas that adapt the table's signatures, while the naming step is stored as a plain
 * function pointer.
 */
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"

namespace lumora::translator::rewrites {

// Source query generation reads inline CSV, TSV and JSON data of BIND_COLUMNS through
// these services and names its select items with the bound features.
void install_inline_source_services() {
  // Held by reference, as the assignments below must reach the shared table and not a copy.
  SourceServices& services = source_services();
  if (!services.parse_dsv_to_source) {
    services.parse_dsv_to_source =
        [](std::string_view content, const std::vector<std::string>& columns,
           const std::vector<datamodel::TypePtr>& column_types, std::string_view feature_name,
           const pycompat::Value& location, shared::LanguageEnum language,
           std::string_view format_name, const datamodel::LocalFeatures& local_features) {
          // The reader takes a nullable pointer, but on this path it is non-null.
          return parse_dsv_to_source(content, columns, column_types, feature_name, location,
                                     language, format_name, &local_features);
        };
  }
  if (!services.parse_json_to_source) {
    // The format name argument is dropped, as the JSON reader has no parameter for it.
    services.parse_json_to_source =
        [](std::string_view content, const std::vector<std::string>& columns,
           const std::vector<datamodel::TypePtr>& column_types, std::string_view feature_name,
           const pycompat::Value& location, shared::LanguageEnum language, std::string_view,
           const datamodel::LocalFeatures& local_features) {
          return parse_json_to_source(content, columns, column_types, feature_name, location,
                                      language, &local_features);
        };
  }
  if (!services.apply_aliases_to_select_items) {
    services.apply_aliases_to_select_items = &apply_aliases_to_select_items;
  }
}

}  // namespace lumora::translator::rewrites
