#pragma once
// The example list of a documented function or operator: `Example` records (one runnable
// call with its expected result) grouped under `ExamplesLabel` headings, built by the
// factories `example` and `examples_label` when the catalogue builds its configurations.
// Records never change after they are built.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

// The expected output of an example: the value as text, its data type and an optional
// precision.
struct ExampleOut {
  std::string value;
  std::optional<shared::DataTypeEnum> dtype;
  std::optional<std::int64_t> precision;

  friend bool operator==(const ExampleOut&, const ExampleOut&) = default;
};

struct Example {
  std::string call;
  std::string orl;
  ExampleOut out;
  std::string note;
  std::vector<std::string> onlyif;
  std::vector<std::string> skipif;
  std::optional<std::string> slt_schema_type;

  friend bool operator==(const Example&, const Example&) = default;
};

struct ExamplesLabel {
  std::string name;

  friend bool operator==(const ExamplesLabel&, const ExamplesLabel&) = default;
};

// One entry of an example list.
using ExampleEntry = std::variant<ExamplesLabel, Example>;
using ExampleList = std::vector<ExampleEntry>;

// One element of an `out` tuple as the catalogue writes it: a value (None, a number, a
// text, ...), a data type member or, for the precision, an integer.
class ExampleOutItem {
 public:
  ExampleOutItem(pycompat::Value value) : item_(std::move(value)) {}  // NOLINT: implicit by design
  ExampleOutItem(const char* text) : item_(pycompat::Value(text)) {}  // NOLINT
  ExampleOutItem(std::string text) : item_(pycompat::Value(std::move(text))) {}  // NOLINT
  ExampleOutItem(std::nullptr_t) : item_(pycompat::Value()) {}                   // NOLINT
  ExampleOutItem(shared::DataTypeEnum dtype) : item_(dtype) {}                   // NOLINT

  const pycompat::Value* value() const noexcept { return std::get_if<pycompat::Value>(&item_); }
  const shared::DataTypeEnum* dtype() const noexcept {
    return std::get_if<shared::DataTypeEnum>(&item_);
  }

 private:
  std::variant<pycompat::Value, shared::DataTypeEnum> item_;
};

// `out` as given to the factory: plain text, or a tuple of (value, data type) or
// (value, data type, precision).
class ExampleOutSpec {
 public:
  ExampleOutSpec(std::string text) : spec_(std::move(text)) {}    // NOLINT: implicit by design
  ExampleOutSpec(const char* text) : spec_(std::string(text)) {}  // NOLINT
  ExampleOutSpec(std::initializer_list<ExampleOutItem> tuple)
      : spec_(std::vector<ExampleOutItem>(tuple)) {}
  static ExampleOutSpec tuple(std::vector<ExampleOutItem> items) {
    return ExampleOutSpec(std::move(items), 0);
  }

  const std::string* text() const noexcept { return std::get_if<std::string>(&spec_); }
  const std::vector<ExampleOutItem>* items() const noexcept {
    return std::get_if<std::vector<ExampleOutItem>>(&spec_);
  }

 private:
  ExampleOutSpec(std::vector<ExampleOutItem> items, int) : spec_(std::move(items)) {}
  std::variant<std::string, std::vector<ExampleOutItem>> spec_;
};

struct ExampleOptions {
  std::optional<std::vector<std::string>> onlyif;
  std::optional<std::vector<std::string>> skipif;
  std::optional<std::string> slt_schema_type;
};

// Builds one example. A tuple `out` of a length other than 2 or 3 fails with
// "INVALID-OUT-TUPLE-LENGTH"; its value becomes "NULL" for None and its text form
// otherwise; a data type element that is no member, or a precision that is no integer,
// is a TypeError. A non-blank `slt_schema_type` must equal the display name of the data
// type ("SLT-SCHEMA-DTYPE-MISMATCH" otherwise). Both codes are application errors.
Example example(std::string call, std::string orl, const ExampleOutSpec& out, std::string note,
                ExampleOptions options = {});

ExamplesLabel examples_label(std::string name = "");

// The check behind `slt_schema_type`; raises "SLT-SCHEMA-DTYPE-MISMATCH".
void validate_slt_schema_type_matches_out_dtype(const std::optional<std::string>& slt_schema_type,
                                                std::optional<shared::DataTypeEnum> dtype);

// The examples of a list, labels skipped.
std::vector<const Example*> examples_only(const ExampleList& list);

}  // namespace lumora::datamodel
