/*
 * Builds the records of an example list and picks the examples back out of it. The factory
 * `example` turns the loosely typed `out` into text, data type and precision, rejecting malformed
 * tuples on the way, and then has the schema check compare the declared type text with the data
 * type it found. Failures leave as exceptions, so no partly filled record is ever returned.
 */
#include "lumora/_engine/datamodel/functions/example.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/errors.hpp"

namespace lumora::datamodel {

using shared::DataTypeEnum;

// An absent or blank text passes whatever the data type is. Otherwise the trimmed text must equal
// the display name exactly, so a difference in letter case alone is refused.
void validate_slt_schema_type_matches_out_dtype(const std::optional<std::string>& slt_schema_type,
                                                std::optional<DataTypeEnum> dtype) {
  if (!slt_schema_type) return;
  std::string_view trimmed = shared::text::strip(*slt_schema_type);
  if (trimmed.empty()) return;
  if (!dtype) {
    throw shared::ApplicationException(
        "SLT-SCHEMA-DTYPE-MISMATCH",
        "slt_schema_type is set but `out` has no DataTypeEnum \u2014 use a typed (value, "
        "DataTypeEnum) or "
        "(value, DataTypeEnum, precision) tuple, or omit slt_schema_type.");
  }
  std::string display = shared::display_name(*dtype);
  if (trimmed == display) return;
  throw shared::ApplicationException("SLT-SCHEMA-DTYPE-MISMATCH",
                                     "slt_schema_type " + pycompat::repr_str(trimmed) +
                                         " does not match `out` type DataTypeEnum." +
                                         std::string(shared::enum_name(*dtype)) + ": expected " +
                                         pycompat::repr_str(display) + " (dtype.display_name).");
}

Example example(std::string call, std::string orl, const ExampleOutSpec& out, std::string note,
                ExampleOptions options) {
  // An empty list given by the caller is replaced by a new one; in C++ both are values.
  std::vector<std::string> onlyif = options.onlyif.value_or(std::vector<std::string>{});
  std::vector<std::string> skipif = options.skipif.value_or(std::vector<std::string>{});
  ExampleOut result;
  if (const std::vector<ExampleOutItem>* items = out.items()) {
    // Checked before any indexing: elements 0 and 1 exist below, and an empty tuple fails here
    // with length 0.
    if (items->size() != 2 && items->size() != 3) {
      throw shared::ApplicationException(
          "INVALID-OUT-TUPLE-LENGTH",
          "Invalid out tuple length: " + std::to_string(items->size()) + ", expected 2 or 3");
    }
    const ExampleOutItem& value = (*items)[0];
    if (const pycompat::Value* v = value.value()) {
      result.value = v->is_none() ? std::string("NULL") : v->str();
    } else {
      // An item holds either a value or a data type, so `dtype()` is not null once `value()` was.
      result.value = std::string(shared::enum_name(*value.dtype()));
    }
    const ExampleOutItem& dtype = (*items)[1];
    if (const DataTypeEnum* d = dtype.dtype()) {
      result.dtype = *d;
    } else if (!dtype.value()->is_none()) {
      throw pycompat::TypeError("out data type must be a DataTypeEnum or None, not " +
                                std::string(dtype.value()->type_name()));
    }
    if (items->size() == 3) {
      const ExampleOutItem& precision = (*items)[2];
      const pycompat::Value* p = precision.value();
      // A null `p` means that a data type stands in the precision place. Booleans are excluded
      // explicitly, so True cannot pass as precision 1.
      if (p == nullptr || !(p->is_none() || (p->is_int() && !p->is_bool()))) {
        throw pycompat::TypeError("out precision must be an int or None");
      }
      if (!p->is_none()) result.precision = p->as_int();
    }
  } else {
    // Plain text leaves the data type unset, so a non-blank `slt_schema_type` beside it fails in
    // the check below.
    result.value = *out.text();
  }
  // Has to run before the return statement, which moves `slt_schema_type` and `result` away.
  validate_slt_schema_type_matches_out_dtype(options.slt_schema_type, result.dtype);
  return Example{std::move(call),
                 std::move(orl),
                 std::move(result),
                 std::move(note),
                 std::move(onlyif),
                 std::move(skipif),
                 std::move(options.slt_schema_type)};
}

ExamplesLabel examples_label(std::string name) { return ExamplesLabel{std::move(name)}; }

std::vector<const Example*> examples_only(const ExampleList& list) {
  std::vector<const Example*> out;
  for (const ExampleEntry& entry : list) {
    // The pointers refer to entries inside `list`, so they dangle once the list is destroyed or
    // its storage is reallocated.
    if (const Example* e = std::get_if<Example>(&entry)) out.push_back(e);
  }
  return out;
}

}  // namespace lumora::datamodel
