// Documentation helpers of the arithmetic chapter: railroad diagrams of the infix
// operators and the documentation of ADD and SUBTRACT.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"

namespace lumora::translator::functions {

using namespace arith;

namespace {

// Builds the diagram source as plain text by concatenation: an outer Sequence with the operator as
// Terminal between two NonTerminal operands. For "left", "+", "right" the middle line reads
// Terminal("+"). The three views are copied into the result, so they need to live only for the
// call.
std::string infix_diagram(std::string_view left, std::string_view op, std::string_view right) {
  // The arguments go between double quotes without escaping, so a quote or a backslash in an
  // operator or operand name would change the diagram text itself.
  return "Diagram(\n  Sequence(\n    NonTerminal(\"" + std::string(left) + "\"),\n    Terminal(\"" +
         std::string(op) + "\"),\n    NonTerminal(\"" + std::string(right) + "\"),\n  )\n)";
}

// All three arguments are strings, so swapping two of them still compiles; the order is name,
// type, description.
dm::DocParam param(std::string name, std::string type, std::string description) {
  return dm::DocParam{std::move(name), std::move(type), std::move(description)};
}

// The temporal signature that ADD and SUBTRACT file under date and timestamp arithmetic.
dm::DocSignature temporal_signature(std::string label, int display_order, std::string description,
                                    std::vector<dm::DocParam> params, dm::DocReturn result,
                                    std::string notes) {
  dm::DocSignature sig;
  sig.label = std::move(label);
  // Category and display order are set per signature here, which lets the temporal form be filed
  // apart from the numeric form of the same function; numeric_signature leaves both at their
  // defaults.
  sig.category = FunctionCategoryEnum::DATE_AND_TIME_DATE_TIMESTAMP_ARITHMETIC;
  sig.display_order = display_order;
  sig.description = std::move(description);
  sig.parameters = std::move(params);
  sig.return_type = std::move(result);
  sig.sig_notes = std::move(notes);
  return sig;
}

dm::DocSignature numeric_signature(std::string label, std::vector<dm::DocParam> params,
                                   dm::DocReturn result, std::string notes) {
  dm::DocSignature sig;
  sig.label = std::move(label);
  sig.parameters = std::move(params);
  sig.return_type = std::move(result);
  // The name declared here has to match the "T" that callers write in the parameter and return
  // types, since those are plain strings and nothing in this helper ties them together.
  sig.generics_types = {generic("T", dm::DocGenericTypeFamily::NUMERIC)};
  sig.sig_notes = std::move(notes);
  return sig;
}

dm::FunctionDoc skip_homepage_doc(std::string description, int display_order,
                                  std::vector<dm::DocSignature> sigs) {
  dm::FunctionDoc doc;
  doc.description = std::move(description);
  // This is the order of the whole function, separate from the one a temporal signature carries
  // (100 for ADD, 110 for SUBTRACT).
  doc.display_order = display_order;
  doc.tags = {dm::Tag::SKIP_HOMEPAGE};
  doc.signatures = std::move(sigs);
  return doc;
}

}  // namespace

// Joins the notes into one block: a leading newline, each note ended by a newline, then a tail of
// blanks. Two notes "a" and "b" give "\na\nb\n" plus 20 spaces; an empty list gives just the
// newline and the spaces.
std::string sig_notes(std::initializer_list<std::string_view> note_lines) {
  std::string out = "\n";
  for (std::string_view line : note_lines) {
    out += line;
    out += '\n';
  }
  // The tail is part of the returned text, so the result ends in spaces and not in a newline.
  out.append(20, ' ');
  return out;
}

std::string rr_infix_arith(std::string_view op) { return infix_diagram("left", op, "right"); }

// Both spellings share one Terminal, so the diagram shows a single box and not two alternatives.
std::string rr_pow() { return infix_diagram("base", "^ or **", "exponent"); }

// The numeric signature comes first in the list and the temporal one second; the argument orders
// the function only, while the temporal signature keeps its fixed 100.
dm::FunctionDoc fn_doc_add(int display_order) {
  return skip_homepage_doc(
      "Returns the sum of two numbers, or adds an interval to a date/timestamp.", display_order,
      {numeric_signature("Numeric addition",
                         {param("number1", "T", "First number to add"),
                          param("number2", "T", "Second number to add")},
                         dm::DocReturn{"T", "Sum of the two numbers"},
                         sig_notes({"- Both arguments must be of the same numeric type",
                                    "- Returns NULL if either operand is NULL",
                                    "- Very large finite magnitudes can overflow when using "
                                    "floating-point types"})),
       temporal_signature("Temporal addition", 100,
                          "Returns the date/timestamp after adding an interval.",
                          {param("timestamp", "TIMESTAMP", "Timestamp to add to"),
                           param("interval", "INTERVAL", "Interval to add")},
                          dm::DocReturn{"TIMESTAMP", "Timestamp after adding the interval"},
                          sig_notes({"- Supports adding intervals to dates and timestamps",
                                     "- Returns NULL if either operand is NULL"}))});
}

// The notes hold non-ASCII characters as UTF-8 byte escapes. A hex escape takes in every hex digit
// that follows it, so the space after each sequence also ends the escape; a letter from a to f or
// a digit placed directly there would be read as part of it.
dm::FunctionDoc fn_doc_subtract(int display_order) {
  return skip_homepage_doc(
      "Returns the result of subtracting the second value from the first.", display_order,
      {numeric_signature(
           "Numeric subtraction",
           {param("number1", "T", "Number to subtract from"),
            param("number2", "T", "Number to subtract")},
           dm::DocReturn{"T", "Result of the subtraction"},
           sig_notes({"- Both arguments must be of the same numeric type",
                      "- Returns NULL if either operand is NULL",
                      "- Order matters: `SUBTRACT(a, b) \xE2\x89\xA0 SUBTRACT(b, a)`"})),
       temporal_signature(
           "Date and time subtraction", 110,
           "Subtracts an interval from a timestamp or date, or returns the interval between two "
           "timestamps or two dates.",
           {param("timestamp1", "TIMESTAMP or DATE", "Timestamp or date to subtract from"),
            param("timestamp2", "INTERVAL, TIMESTAMP, or DATE",
                  "Interval to subtract, or another timestamp/date whose difference is taken")},
           dm::DocReturn{"TIMESTAMP or INTERVAL",
                         "Timestamp after subtracting an interval, or the interval between two "
                         "datetimes"},
           sig_notes({"- `timestamp - interval` or `date - interval` \xE2\x86\x92 TIMESTAMP",
                      "- `timestamp1 - timestamp2` or `date1 - date2` \xE2\x86\x92 INTERVAL",
                      "- Returns NULL if either operand is NULL"}))});
}

}  // namespace lumora::translator::functions
