// Angle conversion (RADIANS, DEGREES), the trigonometric functions with ATAN2, and the
// hyperbolic functions: one-argument records over a node class each.

#include "lumora/_engine/components/translator/catalogue/sql/math_records.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

void load_angle_conversion() {
  std::vector<UnaryMath> radians;
  radians.push_back(
      {"RADIANS", Kind::Radians,
       MathDoc{"Converts an angle from degrees to radians.",
               200,
               "Degrees to radians",
               {dm::DocParam{"degrees", "T", "Angle in degrees"}},
               dm::DocReturn{"DOUBLE", "Angle in radians"},
               {generic("T", dm::DocGenericTypeFamily::NUMERIC)},
               sig_notes({"- Conversion formula: `radians = degrees \xC3\x97 (\xCF\x80 / 180)`",
                          "- Integer input is supported (e.g. `RADIANS(45)`)",
                          "- Returns NULL if the input is NULL", "- Inverse of DEGREES"}),
               Examples()
                   .fp("RADIANS(0)", "0.0E0", "0.0", "Zero degrees")
                   .fp("RADIANS(45)", "0.7853981633974483E0", "0.7853981633974483",
                       "45 degrees in radians")
                   .fp("RADIANS(90)", "1.5707963267948966E0", "1.5707963267948966",
                       "90 degrees = \xCF\x80/2")
                   .fp("RADIANS(180)", "3.141592653589793E0", "3.141592653589793",
                       "180 degrees = \xCF\x80")
                   .take()}});
  register_unary_family(radians, FunctionCategoryEnum::MATH_ANGLE_CONVERSION, numeric_types());
  std::vector<UnaryMath> degrees;
  degrees.push_back(
      {"DEGREES", Kind::Degrees,
       MathDoc{"Converts an angle from radians to degrees.",
               100,
               "Radians to degrees",
               {dm::DocParam{"radians", "T", "Angle in radians"}},
               dm::DocReturn{"DOUBLE", "Angle in degrees"},
               {floating_t()},
               sig_notes({"- Conversion formula: `degrees = radians \xC3\x97 (180 / \xCF\x80)`",
                          "- Returns NULL if the input is NULL", "- Inverse of RADIANS"}),
               Examples()
                   .fp("DEGREES(0.0E0)", "0.0E0", "0.0", "Zero radians")
                   .fp("DEGREES(1.5707963267948966E0)", "90.0E0", "90.0",
                       "\xCF\x80/2 radians = 90 degrees")
                   .fp("DEGREES(3.141592653589793E0)", "180.0E0", "180.0",
                       "\xCF\x80 radians = 180 degrees")
                   .fp("DEGREES(6.283185307179586E0)", "360.0E0", "360.0",
                       "2\xCF\x80 radians = 360 degrees")
                   .take()}});
  register_unary_family(degrees, FunctionCategoryEnum::MATH_ANGLE_CONVERSION, floating_types());
}

// A trigonometric entry's documentation: one parameter of type T, a DOUBLE result.
MathDoc trig_doc(std::string description, int order, std::string label, std::string param,
                 std::string param_desc, std::string result_desc, std::string notes,
                 dm::ExampleList examples) {
  return MathDoc{std::move(description),
                 order,
                 std::move(label),
                 {dm::DocParam{std::move(param), "T", std::move(param_desc)}},
                 dm::DocReturn{"DOUBLE", std::move(result_desc)},
                 {floating_t()},
                 std::move(notes),
                 std::move(examples)};
}

void load_trigonometric() {
  const char* in_radians = "- Input must be in radians; use RADIANS() to convert from degrees";
  const char* null_in = "- Returns NULL if the input is NULL";
  std::vector<UnaryMath> entries;
  entries.push_back(
      {"COS", Kind::Cos,
       trig_doc("Returns the cosine of an angle in radians.", 100, "Cosine", "radians",
                "Angle in radians", "Cosine value in [-1, 1]",
                sig_notes({in_radians, "- Period of 2\xCF\x80; even function: `COS(-x) = COS(x)`",
                           null_in}),
                Examples()
                    .fp("COS(0E0)", "1E0", "1.0", "cos(0) = 1")
                    .fp("COS(3.141592653589793E0)", "-1E0", "-1.0", "cos(\xCF\x80) = -1")
                    .fp("COS(1.5707963267948966E0)", "6.123233995736766e-17",
                        "0.00000000000000006123233995736766", "cos(\xCF\x80/2) \xE2\x89\x88 0")
                    .fp("COS(6.283185307179586E0)", "1E0", "1.0", "cos(2\xCF\x80) = 1")
                    .take())});
  entries.push_back(
      {"SIN", Kind::Sin,
       trig_doc("Returns the sine of an angle in radians.", 200, "Sine", "radians",
                "Angle in radians", "Sine value in [-1, 1]",
                sig_notes({in_radians, "- Period of 2\xCF\x80; odd function: `SIN(-x) = -SIN(x)`",
                           null_in}),
                Examples()
                    .fp("SIN(0E0)", "0E0", "0.0", "sin(0) = 0")
                    .fp("SIN(1.5707963267948966E0)", "1E0", "1.0", "sin(\xCF\x80/2) = 1")
                    .fp("SIN(0.7853981633974483E0)", "0.7071067811865476E0", "0.7071067811865475",
                        "sin(\xCF\x80/4) = \xE2\x88\x9A"
                        "2/2")
                    .fp("SIN(0.5235987755982988E0)", "0.49999999999999994E0", "0.49999999999999994",
                        "sin(\xCF\x80/6) \xE2\x89\x88 0.5")
                    .take())});
  entries.push_back(
      {"TAN", Kind::Tan,
       trig_doc("Returns the tangent of an angle in radians.", 300, "Tangent", "radians",
                "Angle in radians", "Tangent value",
                sig_notes({in_radians,
                           "- Undefined at odd multiples of \xCF\x80/2; engines typically return "
                           "very large values",
                           "- Period of \xCF\x80; odd function: `TAN(-x) = -TAN(x)`", null_in}),
                Examples()
                    .fp("TAN(0E0)", "0E0", "0.0", "tan(0) = 0")
                    .fp("TAN(0.7853981633974483E0)", "0.9999999999999999E0", "0.9999999999999999",
                        "tan(\xCF\x80/4) \xE2\x89\x88 1")
                    .fp("TAN(0.5235987755982988E0)", "0.5773502691896256E0", "0.5773502691896256",
                        "tan(\xCF\x80/6)")
                    .fp("TAN(-0.7853981633974483E0)", "-0.9999999999999999E0",
                        "-0.9999999999999999", "Odd function")
                    .take())});
  entries.push_back(
      {"ACOS", Kind::Acos,
       trig_doc("Returns the arccosine (inverse cosine) of a number, in radians.", 400, "Arccosine",
                "number", "A number in [-1, 1]", "Angle in radians, in [0, \xCF\x80]",
                sig_notes({"- Input must be in [-1, 1]",
                           "- `ACOS(1.0) = 0`, `ACOS(-1.0) = \xCF\x80`, `ACOS(0.0) = \xCF\x80/2`",
                           "- Returns NaN for inputs outside [-1, 1]", null_in}),
                Examples()
                    .fp("ACOS(1.0E0)", "0.0E0", "0.0", "acos(1) = 0")
                    .fp("ACOS(0.5E0)", "1.0471975511965976E0", "1.0471975511965976",
                        "acos(0.5) = \xCF\x80/3")
                    .fp("ACOS(0.0E0)", "1.5707963267948966E0", "1.5707963267948966",
                        "acos(0) = \xCF\x80/2")
                    .fp("ACOS(-1.0E0)", "3.141592653589793E0", "3.141592653589793",
                        "acos(-1) = \xCF\x80")
                    .take())});
  entries.push_back(
      {"ASIN", Kind::Asin,
       trig_doc(
           "Returns the arcsine (inverse sine) of a number, in radians.", 500, "Arcsine", "number",
           "A number in [-1, 1]", "Angle in radians, in [-\xCF\x80/2, \xCF\x80/2]",
           sig_notes({"- Input must be in [-1, 1]",
                      "- `ASIN(0.0) = 0`, `ASIN(1.0) = \xCF\x80/2`, `ASIN(-1.0) = -\xCF\x80/2`",
                      "- Returns NaN for inputs outside [-1, 1]", null_in}),
           Examples()
               .fp("ASIN(1.0E0)", "1.5707963267948966E0", "1.5707963267948966",
                   "asin(1) = \xCF\x80/2")
               .fp("ASIN(0.5E0)", "0.5235987755982988E0", "0.5235987755982988",
                   "asin(0.5) = \xCF\x80/6")
               .fp("ASIN(0.0E0)", "0.0E0", "0.0", "asin(0) = 0")
               .fp("ASIN(-0.5E0)", "-0.5235987755982988E0", "-0.5235987755982988",
                   "asin(-0.5) = -\xCF\x80/6")
               .take())});
  entries.push_back(
      {"ATAN", Kind::Atan,
       trig_doc(
           "Returns the arctangent (inverse tangent) of a number, in radians.", 600, "Arctangent",
           "number", "Any floating-point number", "Angle in radians, in (-\xCF\x80/2, \xCF\x80/2)",
           sig_notes({"- Accepts any real number",
                      "- `ATAN(0.0) = 0`, `ATAN(1.0) = \xCF\x80/4`, `ATAN(-1.0) = -\xCF\x80/4`",
                      "- As the input approaches \xC2\xB1\xE2\x88\x9E, the result approaches "
                      "\xC2\xB1\xCF\x80/2",
                      null_in}),
           Examples()
               .fp("ATAN(0.0E0)", "0.0E0", "0.0", "atan(0) = 0")
               .fp("ATAN(1.0E0)", "0.7853981633974483E0", "0.7853981633974483",
                   "atan(1) = \xCF\x80/4")
               .fp("ATAN(-1.0E0)", "-0.7853981633974483E0", "-0.7853981633974483",
                   "atan(-1) = -\xCF\x80/4")
               .fp("ATAN(1.732050808E0)", "1.0471975511965976E0", "1.0471975513043785",
                   "atan(\xE2\x88\x9A"
                   "3) = \xCF\x80/3")
               .take())});
  register_unary_family(entries, FunctionCategoryEnum::MATH_TRIGONOMETRIC, floating_types());

  // ATAN2(y, x): y first in the template, the tree and every dialect.
  dm::FunctionConfig atan2 = function_record("ATAN2", FunctionCategoryEnum::MATH_TRIGONOMETRIC,
                                             {"y", "x"}, InferenceModeEnum::STATIC);
  atan2.templates.set(LanguageEnum::SQL, "ATAN2({{ tplexpr(p('y')) }}, {{ tplexpr(p('x')) }})");
  atan2.sqlglot_builder = [](const SqlgBuild& b) {
    SqlglotNode y = b.recurse(b.p("y"));
    SqlglotNode x = b.recurse(b.p("x"));
    return sqltree::Node::make(Kind::Atan2, {{"this", y}, {"expression", x}});
  };
  atan2.signatures = pair_signatures(numeric_types(), numeric_types(), DataTypeEnum::DOUBLE);
  atan2.doc = math_doc(
      MathDoc{"Returns the arctangent of y/x, using the signs of both arguments to determine the "
              "quadrant.",
              700,
              "Two argument arctangent",
              {dm::DocParam{"y", "T", "y coordinate"}, dm::DocParam{"x", "U", "x coordinate"}},
              dm::DocReturn{"DOUBLE", "Angle in radians, in (-\xCF\x80, \xCF\x80]"},
              {generic("T", dm::DocGenericTypeFamily::NUMERIC),
               generic("U", dm::DocGenericTypeFamily::NUMERIC)},
              sig_notes({"- Accepts any numeric type for both arguments, including integers",
                         "- Returns the angle from the positive x-axis to the point (x, y)",
                         "- More accurate than `ATAN(y/x)` for points near the axes",
                         "- Returns NULL if either input is NULL"}),
              Examples()
                  .fp("ATAN2(1.0E0, 1.0E0)", "0.7853981633974483E0", "0.7853981633974483",
                      "First quadrant, 45\xC2\xB0")
                  .fp("ATAN2(1.0E0, -1.0E0)", "2.356194490192345E0", "2.356194490192345",
                      "Second quadrant, 135\xC2\xB0")
                  .fp("ATAN2(-1.0E0, -1.0E0)", "-2.356194490192345E0", "-2.356194490192345",
                      "Third quadrant, -135\xC2\xB0")
                  .fp("ATAN2(-1.0E0, 1.0E0)", "-0.7853981633974483E0", "-0.7853981633974483",
                      "Fourth quadrant, -45\xC2\xB0")
                  .take()});
  dm::register_function(std::move(atan2));
}

void load_hyperbolic() {
  const char* null_in = "- Returns NULL if the input is NULL";
  std::vector<UnaryMath> entries;
  entries.push_back(
      {"COSH", Kind::Cosh,
       trig_doc("Returns the hyperbolic cosine of a number.", 100, "Hyperbolic cosine", "number",
                "Any floating-point number", "Hyperbolic cosine, always \xE2\x89\xA5 1",
                sig_notes({"- Definition: `COSH(x) = (e^x + e^(-x)) / 2`",
                           "- Always returns values \xE2\x89\xA5 1",
                           "- Even function: `COSH(-x) = COSH(x)`", null_in}),
                Examples()
                    .fp("COSH(0E0)", "1E0", "1.0", "cosh(0) = 1")
                    .fp("COSH(1E0)", "1.5430806348152437E0", "1.5430806348152437", "cosh(1)")
                    .fp("COSH(-1E0)", "1.5430806348152437E0", "1.5430806348152437", "Even function")
                    .fp("COSH(2E0)", "3.7621956910836314E0", "3.7621956910836314", "cosh(2)")
                    .take())});
  entries.push_back(
      {"SINH", Kind::Sinh,
       trig_doc(
           "Returns the hyperbolic sine of a number.", 200, "Hyperbolic sine", "number",
           "Any floating-point number", "Hyperbolic sine",
           sig_notes({"- Definition: `SINH(x) = (e^x - e^(-x)) / 2`",
                      "- Odd function: `SINH(-x) = -SINH(x)`", null_in}),
           Examples()
               .fp("SINH(0E0)", "0E0", "0.0", "sinh(0) = 0")
               .fp("SINH(1E0)", "1.1752011936438014E0", "1.1752011936438014", "sinh(1)")
               .fp("SINH(-1E0)", "-1.1752011936438014E0", "-1.1752011936438014", "Odd function")
               .fp("SINH(2E0)", "3.626860407847019E0", "3.6268604078470186", "sinh(2)")
               .take())});
  entries.push_back(
      {"TANH", Kind::Tanh,
       trig_doc(
           "Returns the hyperbolic tangent of a number.", 300, "Hyperbolic tangent", "number",
           "Any floating-point number", "Hyperbolic tangent, in (-1, 1)",
           sig_notes({"- Definition: `TANH(x) = SINH(x) / COSH(x)`", "- Returns values in (-1, 1)",
                      "- Odd function: `TANH(-x) = -TANH(x)`",
                      "- Approaches \xC2\xB1"
                      "1 as x approaches \xC2\xB1\xE2\x88\x9E",
                      null_in}),
           Examples()
               .fp("TANH(0E0)", "0E0", "0.0", "tanh(0) = 0")
               .fp("TANH(1E0)", "0.7615941559557649E0", "0.7615941559557649", "tanh(1)")
               .fp("TANH(-1E0)", "-0.7615941559557649E0", "-0.7615941559557649", "Odd function")
               .fp("TANH(5E0)", "0.9999092042625951E0", "0.9999092042625951",
                   "Approaches 1 for large x")
               .take())});
  register_unary_family(entries, FunctionCategoryEnum::MATH_HYPERBOLIC, floating_types());
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kMathModule, "10_angle_conversion", &load_angle_conversion);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "11_trigonometric", &load_trigonometric);
LUMORA_CATALOGUE_CHAPTER(kMathModule, "12_hyperbolic", &load_hyperbolic);

}  // namespace lumora::translator::functions
