#pragma once
// The documentation records of the function catalogue: a function's or an operator's
// description, display order, tags, documented signatures and notes.

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/functions/example.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

// Documentation tags. SKIP_DOC_GENERATION keeps a function out of the public listings.
LUMORA_STRING_ENUM(Tag, SKIP_DOC_GENERATION, SKIP_HOMEPAGE, NO_EXAMPLES)

struct DocParam {
  std::string name;
  std::string type;
  std::string description;
  bool optional = false;

  friend bool operator==(const DocParam&, const DocParam&) = default;
};

struct DocReturn {
  std::string type;
  std::string description;

  friend bool operator==(const DocReturn&, const DocReturn&) = default;
};

// The family a generic type letter of a documented signature stands for; CUSTOM lists
// its members.
LUMORA_STRING_ENUM(DocGenericTypeFamily, NUMERIC, INTEGER, FLOATING_POINT, CUSTOM)

struct DocGenericType {
  std::string letter;
  DocGenericTypeFamily family = DocGenericTypeFamily::NUMERIC;
  std::vector<shared::DataTypeEnum> custom_types;
  // What the letter stands for, in words (empty when the family says enough).
  std::string description;

  friend bool operator==(const DocGenericType&, const DocGenericType&) = default;
};

// One documented signature. Beyond parameters and result it may carry a label, a category
// and display order of its own (when it is also listed under another category), a
// description, its generic type letters, notes and examples.
struct DocSignature {
  std::vector<DocParam> parameters;
  DocReturn return_type;
  std::optional<std::string> label;
  std::optional<shared::FunctionCategoryEnum> category;
  std::optional<int> display_order;
  std::optional<std::string> description;
  std::vector<DocGenericType> generics_types;
  std::optional<std::string> sig_notes;
  ExampleList examples;

  friend bool operator==(const DocSignature&, const DocSignature&) = default;
};

struct FunctionDoc {
  std::optional<std::string> description;
  std::optional<int> display_order;
  // Distinct tags in the order given.
  std::vector<Tag> tags;
  std::vector<DocSignature> signatures;
  std::vector<std::string> notes;

  bool has_tag(Tag tag) const noexcept;
  pycompat::Value to_dict() const;

  friend bool operator==(const FunctionDoc&, const FunctionDoc&) = default;
};

struct OperatorDoc {
  std::optional<std::string> description;
  std::optional<int> display_order;
  std::optional<std::string> text_diagram;
  std::vector<std::string> notes;
  std::optional<std::string> railroad_diagram;
  // Links to related pages, in order (left out of `to_dict` when empty).
  std::vector<std::string> see_also;

  pycompat::Value to_dict() const;

  friend bool operator==(const OperatorDoc&, const OperatorDoc&) = default;
};

}  // namespace lumora::datamodel
