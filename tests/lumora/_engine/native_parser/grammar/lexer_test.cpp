// The generated Omrel lexer: token streams of its edge cases, and its vocabulary.
#include "grammar_fixture.hpp"

namespace {

using grammar_test::data_lines;
using grammar_test::lex;
using grammar_test::OmrelLexer;
using grammar_test::OmrelParser;

// One input and the entries `lex` must return for it, in order. An entry is the token's type name,
// a colon and the matched text, with "~" in front when the token is on the hidden channel: "NULL
// NULLS" gives "NULL_:NULL", "~WS: ", "NULLS:NULLS". The end of input has no entry, so the empty
// text expects an empty list.
struct LexCase {
  std::string text;
  std::vector<std::string> tokens;
};

// One entry per char, all of the same type: many("UNRECOGNIZED", "ab") gives "UNRECOGNIZED:a",
// "UNRECOGNIZED:b". It walks bytes, not code points, so `characters` must be ASCII; a multi-byte
// character would be split into several entries.
std::vector<std::string> many(const std::string& type, const std::string& characters) {
  std::vector<std::string> out;
  for (char c : characters) out.push_back(type + ":" + std::string(1, c));
  return out;
}

// The tables below all run through the one Stream body, so a new case needs only a new LexCase
// row. The plain TESTs that share this suite name do not use the class and have no GetParam.
class LexerTokens : public testing::TestWithParam<LexCase> {};

// Compares the whole list, so a missing, extra or reordered token fails as well as a wrong one.
// The text is streamed because the generated case names are only indices.
TEST_P(LexerTokens, Stream) {
  EXPECT_EQ(lex(GetParam().text), GetParam().tokens) << GetParam().text;
}

// The longest match decides, with no check for a word boundary: in "BIND TOTAL" the seven
// characters of BIND TO beat the four of BIND, and TAL is left over as a name. When a longer
// keyword fails part way, the lexer returns to the last complete match: "IF NOT X" reads on in
// search of EXISTS, then yields IF alone and starts again at the space. An "@" can continue a name
// but not start one, hence SELECT@X against "@X".
INSTANTIATE_TEST_SUITE_P(
    Keywords, LexerTokens,
    testing::Values(
        // Longest match; a keyword beats IDENTIFIER on equal text.
        LexCase{"SELECTED", {"SELECTED:SELECTED"}}, LexCase{"SELECT", {"SELECT:SELECT"}},
        LexCase{"SELECTS", {"IDENTIFIER:SELECTS"}}, LexCase{"SELECT@X", {"IDENTIFIER:SELECT@X"}},
        LexCase{"WHILE", {"WHILE_KW:WHILE"}}, LexCase{"STRING", {"STRING_TYPE:STRING"}},
        LexCase{"ARG_MAX ARG_MIN", {"ARGMAX_KW:ARG_MAX", "~WS: ", "ARGMIN_KW:ARG_MIN"}},
        LexCase{"NULL NULLS", {"NULL_:NULL", "~WS: ", "NULLS:NULLS"}},
        LexCase{"JDBC/CATALOGS", {"JDBC_CATALOGS:JDBC/CATALOGS"}},
        LexCase{"JDBC / CATALOGS",
                {"IDENTIFIER:JDBC", "~WS: ", "SLASH:/", "~WS: ", "IDENTIFIER:CATALOGS"}},
        // Multi-word keywords: any run of white space between the words, kept in the text.
        LexCase{"BIND TO", {"BIND_TO:BIND TO"}}, LexCase{"BIND\tTO", {"BIND_TO:BIND\tTO"}},
        LexCase{"BIND\r\n TO", {"BIND_TO:BIND\r\n TO"}},
        LexCase{"BIND /* c */ TO",
                {"IDENTIFIER:BIND", "~WS: ", "~BRACKETED_COMMENT:/* c */", "~WS: ", "TO:TO"}},
        LexCase{"BIND TOTAL", {"BIND_TO:BIND TO", "IDENTIFIER:TAL"}},
        LexCase{"OR REPLACEMENT", {"OR_REPLACE:OR REPLACE", "IDENTIFIER:MENT"}},
        LexCase{"A OR REPLACE(B)",
                {"IDENTIFIER:A", "~WS: ", "OR_REPLACE:OR REPLACE", "LEFT_PAREN:(", "IDENTIFIER:B",
                 "RIGHT_PAREN:)"}},
        LexCase{"IF NOT EXISTS", {"IF_NOT_EXISTS:IF NOT EXISTS"}},
        LexCase{"IF NOT X", {"IF:IF", "~WS: ", "NOT:NOT", "~WS: ", "IDENTIFIER:X"}},
        LexCase{"IF  EMPTY", {"IF_EMPTY:IF  EMPTY"}},
        LexCase{"UP TO LEVEL 2", {"UP_TO_LEVEL:UP TO LEVEL", "~WS: ", "INTEGER_VALUE:2"}},
        LexCase{"UP TO", {"IDENTIFIER:UP", "~WS: ", "TO:TO"}},
        LexCase{"WITH ORDINALITY", {"WITH_ORDINALITY:WITH ORDINALITY"}},
        // The two keywords with a lower-case spelling; mixed case is not one of them.
        LexCase{"@BIND_KEYSET @bind_keyset",
                {"BIND_KEYSET:@BIND_KEYSET", "~WS: ", "BIND_KEYSET:@bind_keyset"}},
        LexCase{"@EVAL_AS_LITERAL@eval_as_literal",
                {"EVAL_AS_LITERAL:@EVAL_AS_LITERAL", "EVAL_AS_LITERAL:@eval_as_literal"}},
        LexCase{"@Bind_K",
                {"UNRECOGNIZED:@", "IDENTIFIER:B", "UNRECOGNIZED:i", "UNRECOGNIZED:n",
                 "UNRECOGNIZED:d", "IDENTIFIER:_K"}},
        LexCase{"@X", {"UNRECOGNIZED:@", "IDENTIFIER:X"}}));

// Runs of operator characters are cut greedily from the left. "===!===>=<=" gives "===", then
// "!==", then "=>", then "=<", and one "=" remains. The digits forms need the dot right after the
// operator and a digit right after the dot, so a space ("= .5") or a letter ("=.X") splits them.
// In "==.5" the second "=" makes DOUBLE_EQ the match, and the dot and digit become tokens of their
// own. ">>" has no token and comes out as two GT.
INSTANTIATE_TEST_SUITE_P(
    Operators, LexerTokens,
    testing::Values(
        // A comparison operator directly followed by a dot and digits is one token.
        LexCase{"X<=.25", {"IDENTIFIER:X", "LTE_DIGITS:<=.25"}},
        LexCase{"=.5<>.5!=.5<.5>.5>=.5",
                {"EQ_DIGITS:=.5", "NEQ_DIGITS:<>.5", "NEQ_DIGITS:!=.5", "LT_DIGITS:<.5",
                 "GT_DIGITS:>.5", "GTE_DIGITS:>=.5"}},
        LexCase{"BETWEEN.5", {"BETWEEN_DIGITS:BETWEEN.5"}},
        LexCase{"==.5", {"DOUBLE_EQ:==", "DOT:.", "INTEGER_VALUE:5"}},
        LexCase{"= .5", {"EQ:=", "~WS: ", "DOT:.", "INTEGER_VALUE:5"}},
        LexCase{"=.X", {"EQ:=", "DOT:.", "IDENTIFIER:X"}}, LexCase{"<>!=", {"NEQ:<>", "NEQ:!="}},
        LexCase{"!", {"UNRECOGNIZED:!"}}, LexCase{"=:=", {"REVERSE_ASSIGNMENT:=:", "EQ:="}},
        LexCase{"===!===>=<=",
                {"TRIPLE_EQ:===", "NEQ_STRICT:!==", "FAT_ARROW:=>", "EQ_LT:=<", "EQ:="}},
        LexCase{"::=:", {"DOUBLE_COLON:::", "REVERSE_ASSIGNMENT:=:"}},
        LexCase{":=->|>|||",
                {"ASSIGNMENT::=", "ARROW:->", "PIPE_ARROW:|>", "DOUBLE_PIPE:||", "PIPE:|"}},
        LexCase{"***///<<>>",
                {"DOUBLE_ASTERISK:**", "ASTERISK:*", "DOUBLE_SLASH://", "SLASH:/", "DOUBLE_LT:<<",
                 "GT:>", "GT:>"}},
        LexCase{"#$?%^&~",
                {"HASH:#", "DOLLAR:$", "QUESTION_MARK:?", "PERCENT:%", "CARET:^", "AMPERSAND:&",
                 "TILDE:~"}},
        LexCase{",;()[]:",
                {"COMMA:,", "SEMICOLON:;", "LEFT_PAREN:(", "RIGHT_PAREN:)", "LEFT_BRACKET:[",
                 "RIGHT_BRACKET:]", "COLON::"}},
        // No token for braces, backslash or a lone backtick.
        LexCase{"{}\\", {"UNRECOGNIZED:{", "UNRECOGNIZED:}", "UNRECOGNIZED:\\"}}));

// A doubled quote belongs to the literal: 'IT' could end after four characters, but the match goes
// on to all seven of 'IT''S'. The token text keeps its quotes and doubling as written. In the
// fallback, the single and double quote have token types of their own while the backtick has none,
// so only the backtick comes out UNRECOGNIZED. The rest is then lexed afresh, which turns the 0F
// of an unclosed X'0F into a DIGIT_IDENTIFIER.
INSTANTIATE_TEST_SUITE_P(
    QuotedForms, LexerTokens,
    testing::Values(
        LexCase{"'IT''S'", {"STRING:'IT''S'"}}, LexCase{"''", {"STRING:''"}},
        LexCase{"'A\nB'", {"STRING:'A\nB'"}},
        // Unterminated forms fall back to their first character.
        LexCase{"'ABC", {"SINGLE_QUOTE:'", "IDENTIFIER:ABC"}},
        LexCase{"'abc", {"SINGLE_QUOTE:'", "UNRECOGNIZED:a", "UNRECOGNIZED:b", "UNRECOGNIZED:c"}},
        LexCase{"'A' 'B", {"STRING:'A'", "~WS: ", "SINGLE_QUOTE:'", "IDENTIFIER:B"}},
        LexCase{"`A``B`", {"BACKTICK_STRING:`A``B`"}},
        LexCase{"`AB", {"UNRECOGNIZED:`", "IDENTIFIER:AB"}},
        LexCase{"U&'A''B'", {"UNICODE_STRING:U&'A''B'"}},
        LexCase{"U&'A", {"IDENTIFIER:U", "AMPERSAND:&", "SINGLE_QUOTE:'", "IDENTIFIER:A"}},
        LexCase{"\"A\"\"B\"", {"QUOTED_IDENTIFIER:\"A\"\"B\""}},
        LexCase{"\"\"", {"QUOTED_IDENTIFIER:\"\""}},
        LexCase{"\"AB", {"DOUBLE_QUOTE:\"", "IDENTIFIER:AB"}},
        LexCase{"X'0F' X''", {"BINARY_LITERAL:X'0F'", "~WS: ", "BINARY_LITERAL:X''"}},
        LexCase{"X'0F", {"IDENTIFIER:X", "SINGLE_QUOTE:'", "DIGIT_IDENTIFIER:0F"}}));

// An exponent counts only with digits after it: "1E5" is a DOUBLE_VALUE, while "1E" is a
// DIGIT_IDENTIFIER, two characters beating the one of INTEGER_VALUE. After a dot that reading is
// gone, so "1.5E" splits into 1.5 and the name E. A number may end in a dot, which is why "1..2"
// gives "1.", "." and "2". A leading dot or minus stays a separate token.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndNames, LexerTokens,
    testing::Values(LexCase{"12", {"INTEGER_VALUE:12"}}, LexCase{"1.", {"DECIMAL_VALUE:1."}},
                    LexCase{"1.5", {"DECIMAL_VALUE:1.5"}},
                    LexCase{"1..2", {"DECIMAL_VALUE:1.", "DOT:.", "INTEGER_VALUE:2"}},
                    LexCase{".5", {"DOT:.", "INTEGER_VALUE:5"}},
                    LexCase{"1E5 1.E+5 2.5E-3",
                            {"DOUBLE_VALUE:1E5", "~WS: ", "DOUBLE_VALUE:1.E+5",
                             "~WS: ", "DOUBLE_VALUE:2.5E-3"}},
                    LexCase{"1E 12A 2024_01 1@",
                            {"DIGIT_IDENTIFIER:1E", "~WS: ", "DIGIT_IDENTIFIER:12A",
                             "~WS: ", "DIGIT_IDENTIFIER:2024_01", "~WS: ", "DIGIT_IDENTIFIER:1@"}},
                    LexCase{"1.5E", {"DECIMAL_VALUE:1.5", "IDENTIFIER:E"}},
                    LexCase{"_ A@B _1",
                            {"IDENTIFIER:_", "~WS: ", "IDENTIFIER:A@B", "~WS: ", "IDENTIFIER:_1"}},
                    LexCase{"-5", {"MINUS:-", "INTEGER_VALUE:5"}}));

INSTANTIATE_TEST_SUITE_P(
    HiddenAndUnrecognized, LexerTokens,
    testing::Values(LexCase{"-->", {"~SIMPLE_COMMENT:-->"}},
                    LexCase{"-- C\r\nX", {"~SIMPLE_COMMENT:-- C\r\n", "IDENTIFIER:X"}},
                    LexCase{"-- C\rX", {"~SIMPLE_COMMENT:-- C\r", "IDENTIFIER:X"}},
                    LexCase{"/* a /* b */ C */",
                            {"~BRACKETED_COMMENT:/* a /* b */", "~WS: ", "IDENTIFIER:C",
                             "~WS: ", "ASTERISK:*", "SLASH:/"}},
                    LexCase{"/**/", {"~BRACKETED_COMMENT:/**/"}},
                    LexCase{"/* A", {"SLASH:/", "ASTERISK:*", "~WS: ", "IDENTIFIER:A"}},
                    LexCase{" \t\r\n", {"~WS: \t\r\n"}},
                    // Other white space is no white space to the lexer.
                    LexCase{"\f\v\xC2\xA0",
                            {"UNRECOGNIZED:\f", "UNRECOGNIZED:\v", "UNRECOGNIZED:\xC2\xA0"}},
                    LexCase{"", {}}));

// The lexer does not fold case. Each letter is an error token of its own and neighbours are not
// merged, so "select a" gives six entries, the white space and one more.
TEST(LexerTokens, UncleanedTextIsOneUnrecognizedTokenPerLowerCaseLetter) {
  std::vector<std::string> expected = many("UNRECOGNIZED", "select");
  expected.push_back("~WS: ");
  expected.push_back("UNRECOGNIZED:a");
  EXPECT_EQ(lex("select a"), expected);
}

TEST(LexerTokens, PositionsCountLinesFromOneAndColumnsFromZero) {
  antlr4::ANTLRInputStream input("SELECT\n  A");
  OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  tokens.fill();
  const antlr4::Token* name = tokens.get(2);
  EXPECT_EQ(name->getType(), OmrelLexer::IDENTIFIER);
  EXPECT_EQ(name->getLine(), 2u);
  EXPECT_EQ(name->getCharPositionInLine(), 2u);
  EXPECT_EQ(name->getStartIndex(), 9u);
  EXPECT_EQ(tokens.get(3)->getType(), antlr4::Token::EOF);
}

// The generated vocabulary against the language's numbering. Two entries differ by
// construction (see grammar_vocabulary.hpp): the symbolic name of NULL and the literal name of
// QUESTION_MARK; the engine's own vocabulary restores both.
TEST(Vocabulary, GeneratedNamesFollowTheNumbering) {
  // Nothing is lexed here; the empty input only lets the lexer and parser be constructed so that
  // their name tables can be read.
  antlr4::ANTLRInputStream input;
  OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  OmrelParser parser(&tokens);
  const antlr4::dfa::Vocabulary& lexer_names = lexer.getVocabulary();
  const antlr4::dfa::Vocabulary& parser_names = parser.getVocabulary();
  // The parser knows one type more than the lexer: DELIMITER, 437, which no lexer rule produces.
  EXPECT_EQ(lexer_names.getMaxTokenType(), 436u);
  EXPECT_EQ(parser_names.getMaxTokenType(), 437u);
  size_t rows = 0;
  for (const std::string& line : data_lines("vocabulary.tsv")) {
    std::istringstream fields(line);
    // Declared inside the loop so that a row without a literal leaves `literal` empty, as
    // getLiteralName gives for such a type, and not with the value of the row before.
    std::string type_text, symbolic, literal;
    std::getline(fields, type_text, '\t');
    std::getline(fields, symbolic, '\t');
    std::getline(fields, literal);
    const size_t type = std::stoul(type_text);
    ++rows;
    if (type == OmrelParser::NULL_) symbolic = "NULL_";
    if (type == OmrelParser::QUESTION_MARK) literal = "'?'";
    EXPECT_EQ(parser_names.getSymbolicName(type), symbolic) << type;
    EXPECT_EQ(parser_names.getLiteralName(type), literal) << type;
    // Type 437 lies beyond the lexer's own numbering, so its row is compared with the parser's
    // names only.
    if (type <= 436) {
      EXPECT_EQ(lexer_names.getSymbolicName(type), symbolic) << type;
      EXPECT_EQ(lexer_names.getLiteralName(type), literal) << type;
    }
  }
  // Without this count an empty or cut-off data file would pass, since the loop would simply make
  // fewer comparisons.
  EXPECT_EQ(rows, 437u);
  EXPECT_EQ(OmrelParser::DELIMITER, 437u);
  EXPECT_EQ(parser_names.getSymbolicName(0), "");
  // The display name is the quoted literal where a type has one. BIND TO accepts varying white
  // space, has no fixed literal, and so shows its symbolic name.
  EXPECT_EQ(parser_names.getDisplayName(OmrelParser::SELECT), "'SELECT'");
  EXPECT_EQ(parser_names.getDisplayName(OmrelParser::BIND_TO), "BIND_TO");
}

TEST(Vocabulary, ChannelsModesAndLexerRules) {
  antlr4::ANTLRInputStream input;
  OmrelLexer lexer(&input);
  EXPECT_EQ(lexer.getChannelNames(), (std::vector<std::string>{"DEFAULT_TOKEN_CHANNEL", "HIDDEN"}));
  EXPECT_EQ(lexer.getModeNames(), std::vector<std::string>{"DEFAULT_MODE"});
  EXPECT_EQ(lexer.getGrammarFileName(), "OmrelLexer.g4");
  // The token rules in type order, with the fragments at their places.
  const std::vector<std::string>& rules = lexer.getRuleNames();
  // 436 token rules and 4 fragments. It is an ASSERT because the lines below index the list up to
  // 439.
  ASSERT_EQ(rules.size(), 440u);
  const antlr4::dfa::Vocabulary& names = lexer.getVocabulary();
  for (size_t type = 1; type <= 436; ++type) {
    // Types start at 1 and rule indices at 0, and each fragment passed shifts the rest by one.
    // Type 10 is at index 9; WSF takes index 10, so type 11 is at 11 and type 432 at 432; three
    // more fragments take 433 to 435, so type 433 is at 436 and type 436 at 439. A new rule or
    // fragment in the grammar moves these bounds.
    const size_t index = type <= 10 ? type - 1 : type <= 432 ? type : type + 3;
    EXPECT_EQ(rules[index], names.getSymbolicName(type)) << type;
  }
  EXPECT_EQ(rules[10], "WSF");
  EXPECT_EQ(rules[433], "EXPONENT");
  EXPECT_EQ(rules[434], "DIGIT");
  EXPECT_EQ(rules[435], "LETTER");
}

TEST(Vocabulary, CommentsAndWhiteSpaceAreHidden) {
  antlr4::ANTLRInputStream input("A -- c\n/* d */ B");
  OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  tokens.fill();
  std::vector<size_t> visible;
  // getTokens returns the buffered tokens of every channel, so the hidden ones can be checked here
  // too. EOF is on the default channel and counts as visible.
  for (antlr4::Token* token : tokens.getTokens()) {
    if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL)
      visible.push_back(token->getType());
    else
      EXPECT_EQ(token->getChannel(), antlr4::Token::HIDDEN_CHANNEL);
  }
  EXPECT_EQ(visible, (std::vector<size_t>{OmrelLexer::IDENTIFIER, OmrelLexer::IDENTIFIER,
                                          antlr4::Token::EOF}));
  EXPECT_EQ(tokens.getTokens().size(), 7u);
}

}  // namespace
