// The bitwise chapter: AND, OR, XOR, NOT and the shifts over bitstrings (DuckDB only), each
// an operator entry beside its function, and BIT_COUNT over integers.

#include <array>
#include <map>

#include "lumora/_engine/components/translator/functions/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/functions/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/sqlg/expr.hpp"
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;

namespace {

constexpr const char* kBitwiseModule = "lumora._engine.components.translator.functions.sql.bitwise";

// Trino writes the bitwise operations as functions, the others as operators.
SqlglotNode sqlg_bitwise_binary(const SqlgBuild& b, Kind kind, const char* left,
                                const char* right) {
  // The left and right parameters are position names, not SQL: "left" and "right" for the logical
  // operations, "expr" and "n" for the shifts. They must match the positions of the registered
  // entry.
  SqlglotNode l = b.recurse(b.p(left));
  SqlglotNode r = b.recurse(b.p(right));
  // DuckDB shifts a bitstring by a 32-bit count only; a literal count is read as one.
  if ((kind == Kind::BitwiseLeftShift || kind == Kind::BitwiseRightShift) &&
      !b.p(right)->is_literal())
    r = sqltree::cast(r, sqlg::dialect_data_type(b.ctx.base_language, "INT"));
  if (b.ctx.base_language == LanguageEnum::TRINO) {
    // Built on the first Trino call and then kept. at() throws std::out_of_range for a kind
    // without a row, so a new binary operation needs one here. A shift count that is not a literal
    // arrives already cast, because that step runs before this branch.
    static const std::map<Kind, const char*> trino = {
        {Kind::BitwiseAnd, "bitwise_and"},
        {Kind::BitwiseOr, "bitwise_or"},
        {Kind::BitwiseXor, "bitwise_xor"},
        {Kind::BitwiseLeftShift, "bitwise_left_shift"},
        {Kind::BitwiseRightShift, "bitwise_right_shift"}};
    return sqlg::sqlg_func(trino.at(kind), {l, r});
  }
  // The node kind passes straight through and the SQL spelling is left to the generator of the
  // dialect.
  return sqltree::Node::make(kind, {{"this", l}, {"expression", r}});
}

// The single position is "expr", the same name that the BITWISE_NOT record uses; no dialect gets a
// form of its own here.
SqlglotNode sqlg_bitwise_not(const SqlgBuild& b) {
  return sqltree::Node::make(Kind::BitwiseNot, {{"this", b.recurse(b.p("expr"))}});
}

// The value widened with its sign to 64 bits before counting: -1 counts 64 everywhere.
SqlglotNode sqlg_bit_count(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx.base_language;
  // Refused before any operand is translated. The denylist of the BIT_COUNT entry names the same
  // dialect, so the two should change together.
  if (language == LanguageEnum::DATAFUSION)
    b.raise_user_exception(
        "BIT-COUNT-NOT-SUPPORTED-DIALECT",
        "BIT_COUNT() is not available for SQL dialect DATAFUSION when defining " +
            b.defining_feature_label() + ".");
  const std::string dialect = sqlg::dialect_name(language);
  // BigQuery calls its 64-bit integer INT64; the others take BIGINT.
  const char* integer = language == LanguageEnum::BIGQUERY ? "INT64" : "BIGINT";
  SqlglotNode operand =
      sqltree::cast(b.recurse(b.p("value")), sqltree::DataType::build(integer, dialect));
  // BigQuery's BIT_COUNT already returns INT64, so it needs no outer cast. The other dialects go
  // on to the cast below, which makes the result BIGINT as the signatures promise.
  if (language == LanguageEnum::BIGQUERY) return sqlg::sqlg_func("BIT_COUNT", {operand});
  sqltree::NodeList args{operand};
  // Trino's bit_count takes the width in bits as a second argument. It has to agree with the
  // 64-bit cast above: -1 then counts 64, and 7 counts 3.
  if (language == LanguageEnum::TRINO) args.push_back(sqltree::number_literal(64));
  return sqltree::cast(sqlg::sqlg_func("bit_count", args),
                       sqltree::DataType::build("BIGINT", dialect));
}

// Writes one line per element, as kind("label"), in the order given. Labels go in unescaped, so a
// double quote inside one would end the quoted text early.
std::string diagram(const std::vector<std::pair<const char*, std::string>>& elements) {
  std::string out = "Diagram(\n  Sequence(\n";
  for (const auto& [kind, label] : elements)
    out += "    " + std::string(kind) + "(\"" + label + "\"),\n";
  return out + "  )\n)";
}
// For operators that stand between two operands: rr_infix("&") gives left, the terminal & and
// right. BITWISE_NOT and BITWISE_XOR have another shape and call diagram themselves.
std::string rr_infix(const std::string& op) {
  return diagram({{"NonTerminal", "left"}, {"Terminal", op}, {"NonTerminal", "right"}});
}

// One record describes an operation for both of its catalogue entries, the operator and the
// function. The records below are filled by position, so moving or inserting a field means
// changing every one of them.
struct Operation {
  // Also the stem of the operator entry's name: BITWISE_AND gives BITWISE_AND_OP.
  const char* function;
  const char* display_name;
  // Used for both entries. The operations take 100 to 600 in steps of 100, and BIT_COUNT follows
  // with 700.
  int display_order;
  const char* symbol;  // "" when the language has no operator for it
  // One or two names. A second name of "n" marks a shift and selects the shift wording in the
  // documentation.
  std::vector<std::string> positions;
  // Operand types in the order of positions, then the result type: a shift has BITSTRING, BIGINT,
  // BITSTRING.
  std::vector<DataTypeEnum> signature;
  // Written apart from the builder although both describe the same DuckDB SQL, so a change to one
  // needs the matching change in the other.
  std::string duckdb_template;
  dm::SqlglotBuilder builder;
  const char* description;
  // The views own no text, so what they point at must outlive the registration; the string
  // literals used below do.
  std::vector<std::string_view> notes;
  std::string text_diagram;
  std::string railroad;
  // (function-form call, operator-form call, result bitstring, note)
  std::vector<std::array<const char*, 4>> examples;
};

dm::DocParam bits(const char* name, const char* description) {
  return dm::DocParam{name, "BITSTRING", description};
}

// Registers the operator entry first and then the function entry from the same record.
// Description, notes and display order are shared, while the examples differ: the operator entry
// gets all of them, the function entry only the first.
void register_operation(const Operation& o) {
  const std::string notes = records::bullet_text(o.notes);
  // Puts the bits in single quotes to make the expected SQL text: 0101 becomes '0101'. Examples
  // cast their result to VARCHAR, which is why a string is compared.
  const auto literal = [](const char* bits) { return std::string("'") + bits + "'"; };
  Examples op_examples;
  // An empty symbol leaves out both labels and the second loop, so an operation without an
  // operator lists its function calls alone and the operator-form slot of its examples is never
  // read.
  if (*o.symbol) op_examples.label(std::string(o.function) + "(...)");
  for (const auto& e : o.examples)
    op_examples.ex(e[0], literal(e[2]), e[2], DataTypeEnum::VARCHAR, e[3]);
  if (*o.symbol) {
    op_examples.label(std::string("Operator ") + o.symbol);
    for (const auto& e : o.examples)
      op_examples.ex(e[1], literal(e[2]), e[2], DataTypeEnum::VARCHAR, e[3]);
  }
  // The notes are copied, not moved, since the function's documentation uses them again further
  // down.
  OperatorEntry op{std::string(o.function) + "_OP",
                   o.display_name,
                   o.function,
                   o.description,
                   o.display_order,
                   o.text_diagram,
                   notes,
                   o.railroad,
                   op_examples.take(),
                   FunctionCategoryEnum::BITWISE};
  register_operator_entry(std::move(op));

  dm::FunctionConfig fn = function_record(o.function, FunctionCategoryEnum::BITWISE, o.positions,
                                          InferenceModeEnum::STATIC);
  // Both the operator SQL and the bitstring type are offered for DuckDB alone, whatever other
  // branches the builder has.
  fn.allowlist = dm::DialectTokens{LanguageEnum::DUCKDB};
  fn.has_operator_form = true;
  // Builds the call from the position names, with a comma before each one but the first. For
  // BITWISE_AND that gives BITWISE_AND( followed by the placeholders for left and right; the
  // closing bracket is added when the template is set.
  std::string call = std::string(o.function) + "(";
  for (std::size_t i = 0; i < o.positions.size(); ++i)
    call += (i ? ", " : "") + std::string("{{ tplexpr(p('") + o.positions[i] + "')) }}";
  fn.templates.set(LanguageEnum::SQL, call + ")");
  fn.templates.set(LanguageEnum::DUCKDB, o.duckdb_template);
  fn.sqlglot_builder = o.builder;
  fn.signatures = signatures({o.signature});
  dm::FunctionDoc doc;
  doc.description = o.description;
  doc.display_order = o.display_order;
  dm::DocSignature sig;
  // The count is tested before the second name is read, so a one-operand record never reaches
  // positions[1]. Anything with two operands whose second is not "n" gets the left and right
  // wording.
  if (o.positions.size() == 1) {
    sig.parameters = {bits("expr", "Input bitstring")};
    sig.return_type =
        dm::DocReturn{"BITSTRING", "Bitwise complement, or NULL if the input is NULL"};
  } else if (o.positions[1] == "n") {
    sig.parameters = {bits("expr", "Input bitstring"),
                      dm::DocParam{"n", "BIGINT", "Number of bit positions to shift"}};
    sig.return_type =
        dm::DocReturn{"BITSTRING", "Shifted bitstring, or NULL if either operand is NULL"};
  } else {
    sig.parameters = {bits("left", "Left operand"), bits("right", "Right operand")};
    sig.return_type =
        dm::DocReturn{"BITSTRING", "Result bitstring, or NULL if either operand is NULL"};
  }
  doc.signatures = {std::move(sig)};
  doc.notes = {notes};
  fn.doc = std::move(doc);
  // Must be spelled exactly like the name given to the operator entry above, as this string is the
  // link between the two.
  fn.linked_operators = {std::string(o.function) + "_OP"};
  // front() needs at least one example; a record with an empty list would be undefined behaviour
  // here. The chosen one is shown in its function form.
  const auto& first = o.examples.front();
  fn.examples =
      Examples().ex(first[0], literal(first[2]), first[2], DataTypeEnum::VARCHAR, first[3]).take();
  dm::register_function(std::move(fn));
}

// Gives the template placeholder for one position: tp("left") yields {{ tplexpr(p('left')) }}. The
// call template in register_operation writes the same text, so both follow one format.
std::string tp(const char* name) { return std::string("{{ tplexpr(p('") + name + "')) }}"; }

// Fixes the kind and the position names in a closure that fits the builder field. The names are
// captured as bare pointers, not copied, so callers must pass strings that live as long as the
// entry, such as literals.
dm::SqlglotBuilder binary(Kind kind, const char* left, const char* right) {
  return
      [kind, left, right](const SqlgBuild& b) { return sqlg_bitwise_binary(b, kind, left, right); };
}

void load_bitwise() {
  constexpr auto BS = DataTypeEnum::BITSTRING;
  const char* same_length = "Both operands must have the same length";
  const char* null2 = "Returns NULL if either input is NULL";
  // A hex escape takes in every hex digit that follows it. The space after \xB7 ends it here; a
  // digit or a letter from a to f in that place would change the character.
  const char* sep = "  \xC2\xB7  ";
  // The outer brackets in the template keep the operation together when it lands inside a larger
  // expression, where the precedence of a neighbouring operator could regroup it. Worked bit by
  // bit, 10101 & 10001 keeps the first and last bit and gives 10001.
  register_operation(Operation{
      "BITWISE_AND",
      "Bitwise AND",
      100,
      "&",
      {"left", "right"},
      {BS, BS, BS},
      "(" + tp("left") + " & " + tp("right") + ")",
      binary(Kind::BitwiseAnd, "left", "right"),
      "Returns the bitwise AND of two bitstrings.",
      {same_length,
       "Each bit position is ANDed independently: 1 AND 1 = 1, all other combinations = 0", null2},
      std::string("left & right") + sep + "BITWISE_AND(left, right)",
      rr_infix("&"),
      {{{"BITWISE_AND('10101'::BITSTRING, '10001'::BITSTRING)::VARCHAR",
         "('10101'::BITSTRING & '10001'::BITSTRING)::VARCHAR", "10001",
         "AND preserves common 1-bits"}},
       {{"BITWISE_AND('1111'::BITSTRING, '1010'::BITSTRING)::VARCHAR",
         "('1111'::BITSTRING & '1010'::BITSTRING)::VARCHAR", "1010", "Masking with AND"}},
       {{"BITWISE_AND('1100'::BITSTRING, '0011'::BITSTRING)::VARCHAR",
         "('1100'::BITSTRING & '0011'::BITSTRING)::VARCHAR", "0000", "No common bits"}}}});
  register_operation(Operation{
      "BITWISE_OR",
      "Bitwise OR",
      200,
      "|",
      {"left", "right"},
      {BS, BS, BS},
      "(" + tp("left") + " | " + tp("right") + ")",
      binary(Kind::BitwiseOr, "left", "right"),
      "Returns the bitwise OR of two bitstrings.",
      {same_length,
       "Each bit position is ORed independently: 0 OR 0 = 0, all other combinations = 1", null2},
      std::string("left | right") + sep + "BITWISE_OR(left, right)",
      rr_infix("|"),
      {{{"BITWISE_OR('1010'::BITSTRING, '0101'::BITSTRING)::VARCHAR",
         "('1010'::BITSTRING | '0101'::BITSTRING)::VARCHAR", "1111",
         "Complementary bits produce all 1s"}},
       {{"BITWISE_OR('1100'::BITSTRING, '0011'::BITSTRING)::VARCHAR",
         "('1100'::BITSTRING | '0011'::BITSTRING)::VARCHAR", "1111", "Non-overlapping bits"}},
       {{"BITWISE_OR('1000'::BITSTRING, '0000'::BITSTRING)::VARCHAR",
         "('1000'::BITSTRING | '0000'::BITSTRING)::VARCHAR", "1000",
         "OR with zero preserves bits"}}}});
  // Has no operator, so the symbol is empty, the template is a call to xor and the diagram spells
  // out a function call. The second slot of each example is blank for the same reason. 1010 with
  // 0110 differs in the first two bits only, giving 1100.
  register_operation(Operation{
      "BITWISE_XOR",
      "Bitwise XOR",
      300,
      "",
      {"left", "right"},
      {BS, BS, BS},
      "xor(" + tp("left") + ", " + tp("right") + ")",
      binary(Kind::BitwiseXor, "left", "right"),
      "Returns the bitwise XOR (exclusive OR) of two bitstrings.",
      {same_length, "Each bit position is XORed independently: different bits = 1, same bits = 0",
       "XOR is its own inverse: BITWISE_XOR(BITWISE_XOR(a, b), b) = a for the same-length "
       "bitstrings a, b",
       null2,
       "The `^` token is numeric exponentiation in Omrel, not bitstring XOR\xE2\x80\x94use "
       "`BITWISE_XOR`"},
      "BITWISE_XOR(left, right)",
      diagram({{"Terminal", "BITWISE_XOR"},
               {"Terminal", "("},
               {"NonTerminal", "left"},
               {"Terminal", ","},
               {"NonTerminal", "right"},
               {"Terminal", ")"}}),
      {{{"BITWISE_XOR('1010'::BITSTRING, '0110'::BITSTRING)::VARCHAR", "", "1100",
         "Different bits become 1"}},
       {{"BITWISE_XOR('1111'::BITSTRING, '1111'::BITSTRING)::VARCHAR", "", "0000",
         "Same bits cancel out"}},
       {{"BITWISE_XOR('1010'::BITSTRING, '0000'::BITSTRING)::VARCHAR", "", "1010",
         "XOR with zero preserves bits"}}}});
  // The only record with one position, which selects the one-operand documentation. It passes its
  // builder directly, because binary always makes a closure for two operands.
  register_operation(Operation{
      "BITWISE_NOT",
      "Bitwise NOT",
      400,
      "~",
      {"expr"},
      {BS, BS},
      "(~" + tp("expr") + ")",
      &sqlg_bitwise_not,
      "Returns the bitwise NOT (complement) of a bitstring, flipping every bit.",
      {"Every 0 becomes 1 and every 1 becomes 0",
       "The length of the result is the same as the input", "Returns NULL if the input is NULL"},
      std::string("~expr") + sep + "BITWISE_NOT(expr)",
      diagram({{"Terminal", "~"}, {"NonTerminal", "expr"}}),
      {{{"BITWISE_NOT('1010'::BITSTRING)::VARCHAR", "(~'1010'::BITSTRING)::VARCHAR", "0101",
         "Flip all bits"}},
       {{"BITWISE_NOT('0000'::BITSTRING)::VARCHAR", "(~'0000'::BITSTRING)::VARCHAR", "1111",
         "All zeros become all ones"}},
       {{"BITWISE_NOT('1111'::BITSTRING)::VARCHAR", "(~'1111'::BITSTRING)::VARCHAR", "0000",
         "All ones become all zeros"}}}});
  const char* same_len = "The length of the result is the same as the input";
  // The template twin of the cast in sqlg_bitwise_binary: a literal count is written as it is, so
  // the SQL reads << 3, and any other count is wrapped in a cast to INTEGER. Both shift templates
  // use it.
  const std::string shift_count = "{% if p('n').is_literal() %}" + tp("n") + "{% else %}CAST(" +
                                  tp("n") + " AS INTEGER){% endif %}";
  // The count is declared BIGINT although DuckDB shifts by a 32-bit value; shift_count and the
  // builder bridge the gap. For 1001011 shifted by 3, the leading 100 drops out and 1011 is
  // followed by 000, so the length stays 7.
  register_operation(Operation{
      "BITWISE_SHIFT_LEFT",
      "Bitwise left shift",
      500,
      "<<",
      {"expr", "n"},
      {BS, DataTypeEnum::BIGINT, BS},
      "(" + tp("expr") + " << " + shift_count + ")",
      binary(Kind::BitwiseLeftShift, "expr", "n"),
      "Returns the bitstring shifted left by N positions, filling with zeros on the right.",
      {"Bits shifted beyond the left end are discarded",
       "New bits on the right are filled with zeros", same_len, null2},
      std::string("expr << n") + sep + "BITWISE_SHIFT_LEFT(expr, n)",
      rr_infix("<<"),
      {{{"BITWISE_SHIFT_LEFT('1001011'::BITSTRING, 3)::VARCHAR",
         "('1001011'::BITSTRING << 3)::VARCHAR", "1011000", "Shift left by 3"}},
       {{"BITWISE_SHIFT_LEFT('0001'::BITSTRING, 2)::VARCHAR", "('0001'::BITSTRING << 2)::VARCHAR",
         "0100", "Shift left by 2"}},
       {{"BITWISE_SHIFT_LEFT('1000'::BITSTRING, 1)::VARCHAR", "('1000'::BITSTRING << 1)::VARCHAR",
         "0000", "High bit shifted out"}}}});
  // Zeros come in on the left whatever the first bit is, so a leading 1 is not repeated as a sign:
  // 1001011 shifted by 3 loses 011 and becomes 0001001.
  register_operation(Operation{
      "BITWISE_SHIFT_RIGHT",
      "Bitwise right shift",
      600,
      ">>",
      {"expr", "n"},
      {BS, DataTypeEnum::BIGINT, BS},
      "(" + tp("expr") + " >> " + shift_count + ")",
      binary(Kind::BitwiseRightShift, "expr", "n"),
      "Returns the bitstring shifted right by N positions, filling with zeros on the left.",
      {"Bits shifted beyond the right end are discarded",
       "New bits on the left are filled with zeros", same_len, null2},
      std::string("expr >> n") + sep + "BITWISE_SHIFT_RIGHT(expr, n)",
      rr_infix(">>"),
      {{{"BITWISE_SHIFT_RIGHT('1001011'::BITSTRING, 3)::VARCHAR",
         "('1001011'::BITSTRING >> 3)::VARCHAR", "0001001", "Shift right by 3"}},
       {{"BITWISE_SHIFT_RIGHT('1000'::BITSTRING, 2)::VARCHAR", "('1000'::BITSTRING >> 2)::VARCHAR",
         "0010", "Shift right by 2"}},
       {{"BITWISE_SHIFT_RIGHT('0001'::BITSTRING, 1)::VARCHAR", "('0001'::BITSTRING >> 1)::VARCHAR",
         "0000", "Low bit shifted out"}}}});

  // Built by hand, not through register_operation, since it works on integers, has no operator
  // entry and is open to dialects other than DuckDB.
  dm::FunctionConfig count = function_record("BIT_COUNT", FunctionCategoryEnum::BITWISE, {"value"},
                                             InferenceModeEnum::STATIC);
  count.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  // These three templates repeat what sqlg_bit_count builds: the inner cast to 64 bits everywhere,
  // the width argument for Trino, and no outer cast for BigQuery. A change to the builder belongs
  // here as well.
  count.templates.set(LanguageEnum::SQL,
                      "CAST(bit_count(CAST(" + tp("value") + " AS BIGINT)) AS BIGINT)");
  count.templates.set(LanguageEnum::TRINO,
                      "CAST(bit_count(CAST(" + tp("value") + " AS BIGINT), 64) AS BIGINT)");
  count.templates.set(LanguageEnum::BIGQUERY, "BIT_COUNT(CAST(" + tp("value") + " AS INT64))");
  // One row per integer type, each with a BIGINT result, so narrow inputs are accepted as they are
  // and widened only in the generated SQL.
  std::vector<dm::SignatureKey> rows;
  for (DataTypeEnum t : integer_types()) rows.push_back({t, DataTypeEnum::BIGINT});
  count.signatures = signatures(rows);
  dm::FunctionDoc doc;
  doc.description =
      "Returns the number of 1-bits in the two\xE2\x80\x99s-complement binary representation of an "
      "integer.";
  doc.display_order = 700;
  dm::DocSignature sig;
  sig.label = "Integer popcount";
  sig.parameters = {dm::DocParam{"value", "T", "Integer to count set bits in"}};
  sig.return_type = dm::DocReturn{"BIGINT", "Number of bits set to 1"};
  // The documentation shows a single signature over T in place of the separate rows registered
  // above.
  sig.generics_types = {generic("T", dm::DocGenericTypeFamily::INTEGER)};
  sig.sig_notes =
      sig_notes({"- Returns NULL if the input is NULL",
                 "- Interprets the value as a signed integer in two\xE2\x80\x99s-complement "
                 "form"});
  // -1 gives 64 because the value is widened with its sign first; a narrower input column holding
  // -1 therefore counts 64 too, not its own width.
  sig.examples = Examples()
                     .ex("BIT_COUNT(0)", "0", "0", DataTypeEnum::BIGINT, "No bits set")
                     .ex("BIT_COUNT(7)", "3", "3", DataTypeEnum::BIGINT, "Binary 111")
                     .ex("BIT_COUNT(-1)", "64", "64", DataTypeEnum::BIGINT,
                         "All bits set in 64-bit representation")
                     .take();
  // sig is moved here and doc on the next step, so both have to be complete by this point.
  doc.signatures = {std::move(sig)};
  count.doc = std::move(doc);
  count.sqlglot_builder = &sqlg_bit_count;
  dm::register_function(std::move(count));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kBitwiseModule, "bitwise", &load_bitwise);

}  // namespace lumora::translator::functions
