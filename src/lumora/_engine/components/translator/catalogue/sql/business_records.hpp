#pragma once
// The registration step the business chapters share: a record's documentation (one
// signature, notes as "- " lines) and examples, then the record joins the catalogue.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/core_records.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::functions::business {

inline void register_documented(datamodel::FunctionConfig fn, std::string description,
                                int display_order, datamodel::DocSignature signature,
                                const std::vector<std::string_view>& notes,
                                datamodel::ExampleList examples) {
  datamodel::FunctionDoc doc;
  doc.description = std::move(description);
  doc.display_order = display_order;
  doc.signatures = {std::move(signature)};
  doc.notes = {records::bullet_text(notes)};
  fn.doc = std::move(doc);
  fn.examples = std::move(examples);
  datamodel::register_function(std::move(fn));
}

}  // namespace lumora::translator::functions::business
