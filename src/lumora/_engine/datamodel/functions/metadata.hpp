#pragma once
// The documentation records of the function catalogue: a function's or an operator's
// description, display order, tags, documented signatures and notes.

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/shared/enum_base.hpp"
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

struct DocSignature {
  std::vector<DocParam> parameters;
  DocReturn return_type;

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

  pycompat::Value to_dict() const;

  friend bool operator==(const OperatorDoc&, const OperatorDoc&) = default;
};

}  // namespace lumora::datamodel
