// The signature product of ARRAY_AGG that the aggregate chapter's record names (the records
// are data, catalogue/data/aggregate.json), computed from the type tables when the chapter
// loads.

#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"

namespace lumora::translator::functions {

namespace signatures {
datamodel::FunctionSignatures array_agg_signatures() { return functions::array_agg_signatures(); }
}  // namespace signatures

}  // namespace lumora::translator::functions
