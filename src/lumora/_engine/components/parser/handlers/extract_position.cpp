// The listener's handlers of EXTRACT of a date part and POSITION IN.

#include <string>
#include "pycompat/interned.hpp"
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::StylisticFormEnum;

// Turns a written date part into one canonical unit and registers the EXTRACT and POSITION
// operators as features. The table maps each accepted spelling to the canonical text that goes
// into the DATE_PART arguments, and its canonical column also supplies the list shown when a unit
// is refused. Both handlers run on leaving their node and build references to the operands before
// registering.
struct DateUnit {
  std::string_view canonical;
  std::array<std::string_view, 3> names;  // empty texts pad the shorter lists
};
constexpr std::array<DateUnit, 14> kDateUnits = {{
    {"YEAR", {"YEAR", "YEARS", ""}},
    {"MONTH", {"MONTH", "MONTHS", ""}},
    {"DAY", {"DAY", "DAYS", ""}},
    {"HOUR", {"HOUR", "HOURS", ""}},
    {"MINUTE", {"MINUTE", "MINUTES", ""}},
    {"SECOND", {"SECOND", "SECONDS", ""}},
    {"MILLISECOND", {"MILLISECOND", "MILLISECONDS", ""}},
    {"MICROSECOND", {"MICROSECOND", "MICROSECONDS", ""}},
    {"NANOSECOND", {"NANOSECOND", "NANOSECONDS", ""}},
    {"QUARTER", {"QUARTER", "QUARTERS", ""}},
    {"WEEK", {"WEEK", "WEEKS", ""}},
    {"DOW", {"DAYOFWEEK", "DAY_OF_WEEK", "DOW"}},
    {"DOY", {"DAYOFYEAR", "DAY_OF_YEAR", "DOY"}},
    {"YOW", {"YEAROFWEEK", "YEAR_OF_WEEK", "YOW"}},
}};

// Compares exactly, so the caller must pass upper case: "DAY_OF_WEEK" gives "DOW", while
// "day_of_week" gives nothing. The empty name is turned away first because it would equal the
// padding text of the YEAR row and come back as "YEAR".
std::optional<std::string_view> canonical_date_unit(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const DateUnit& unit : kDateUnits) {
    for (std::string_view accepted : unit.names) {
      if (accepted == name) return unit.canonical;
    }
  }
  return std::nullopt;
}

OMREL_EXIT(ExtractDateFunction) {
  if (ctx->unit == nullptr) {
    raise_user_exception(
        ctx, "DATE-UNIT-IS-MISSING",
        "INTERVAL or date extraction requires a unit keyword (for example DAY, HOUR, MINUTE); none "
        "was found.");
  }
  // A unit node without text becomes the empty text, which the lookup rejects, so it ends in the
  // same refusal as an unknown word.
  const std::string written = get_text(ctx->unit).value_or(std::string());
  const std::string upper = pycompat::upper(written);
  const std::optional<std::string_view> canonical = canonical_date_unit(upper);
  if (!canonical) {
    // The refusal must leave the handler, since the code after it dereferences the optional.
    std::string units;
    for (const DateUnit& unit : kDateUnits) {
      if (!units.empty()) units += ", ";
      units += unit.canonical;
    }
    raise_user_exception(ctx, "DATE-UNIT-NOT-RECOGNIZED",
                         "Date or interval unit " + pycompat::repr_str(upper) +
                             " is not recognized; use a supported unit keyword among: " + units +
                             ".");
  }
  Value base = ref_of(self, ctx->base);
  Value unit(self.global_state.hash_value_and_log(Value(*canonical), "CustomStringLiteral"));
  // The argument holds the canonical unit, while the details keep the user's spelling with outer
  // blanks stripped: for "days" the argument is "DAY" and the detail is "days".
  self.register_feature(ctx, "DATE_PART", list_of({std::move(base), std::move(unit)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR,
                         .stylistic_details = Value::dict(
                             {{"extract_date_unit_text"_pv, Value(pycompat::strip(written))}})});
}

OMREL_EXIT(PositionIn) {
  self.register_feature(ctx, "POSITION",
                        list_of({ref_of(self, ctx->expr), ref_of(self, ctx->search)}),
                        {.stylistic_form = StylisticFormEnum::OPERATOR});
}

}  // namespace
}  // namespace lumora::parser
