#pragma once
// The checks of an EXTEND feature that its type rule makes before any stage is compiled:
// the base must be a ROW or an ARRAY(ROW), and the WITH and ON texts of EXTEND ... ON reach
// the base row only through BASE[field], with operands of one entity family. With the
// readings of an EXTEND feature's parameters they need, which the stage compilers share.

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::translator {

// The value texts of the elements of one parameter of a feature, in order.
std::vector<std::string> extend_param_texts(const std::string& feature_name, std::string_view param,
                                            const datamodel::LocalFeatures& local_features);

// The ON text, then the WITH texts, of an EXTEND ... ON as its parameters hold them (still
// escaped as literals); none for an EXTEND without ON (the parser sets both only with ON).
std::vector<std::string> extend_on_texts(const datamodel::Feature& feature,
                                         const datamodel::LocalFeatures& local_features);

// The fields of the base ROW (or of the element ROW of an ARRAY(ROW) base), each named by
// create_field_name of its declared name and 1-based position.
std::vector<datamodel::RowField> extract_base_fields_from_base_row_feature(
    std::string_view base, const datamodel::LocalFeatures& local_features);

// "EXTEND-BASE-TYPE-ERROR-ARRAY" for an array of non-rows, else "EXTEND-BASE-TYPE-ERROR".
[[noreturn]] void _raise_extend_base_must_be_row_or_array(const std::string& defining_feature_label,
                                                          const datamodel::Type& base_type);

// The text with every pair of consecutive single quotes made one.
std::string _extend_on_unescape_opaque_text(std::string_view text);

// Whether `text` writes `name` as the receiver of a call chained with a full stop
// (NAME.M(...), "NAME".M(...), NAME . "M"(...)), in any letter case, as the parser reads it.
bool receives_dotted_call(const std::string& text, const std::string& name);

// The WITH and ON texts of an EXTEND ... ON reach the base row through BASE[field] only:
// "EXTEND-ON-BARE-BASE-FIELD" for a bare base field no feature shadows (one that a feature
// shadows is the warning "EXTEND-ON-BASE-FIELD-SHADOWED"), "EXTEND-ON-BASE-FIELD-NOT-FOUND"
// for BASE[name] of no base field, "EXTEND-ON-REQUIRES-AGGREGATION" for a WITH expression
// that does not aggregate. Texts that do not parse are not checked.
void validate_extend_on(const std::string& feature_final,
                        const datamodel::LocalFeatures& local_features);
// "EXTEND-ON-ENTITY-FAMILY-MISMATCH" for the first comparison of the ON condition whose
// operands (a feature, BASE[field] or feature[field]) carry entities of two families.
void validate_extend_on_entity_families(const std::string& feature_final,
                                        const datamodel::LocalFeatures& local_features);

// "RELATED-ADD-READS-MAIN-ROWS" located at the lookup: its added feature reads, through the
// inner source of the EXTEND ... ON, the rows of an input bound at the top level of FOR, which
// are the request's own rows rather than a table of their own.
[[noreturn]] void raise_lookup_reads_main_rows(const std::string& lookup, const std::string& add,
                                               const std::string& extend, const std::string& input,
                                               const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator
