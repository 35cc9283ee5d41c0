// The hand-written lexer gives the generated lexer's token stream, field for field, on the
// test corpora, on tricky spellings and on random and mutated texts.
#include "grammar_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "lumora/_engine/native_parser/direct_lexer.hpp"

namespace {

using grammar_test::OmrelLexer;
using lumora::native_parser::DirectOmrelLexer;

// Every field of every token and its string, EOF included, and the lexer's line and column
// at the end; read through the runtime's token stream or through the road's, which takes the
// hand-written lexer's tokens in batches.
template <class Lexer, class Stream = antlr4::CommonTokenStream>
std::vector<std::string> tokens_of(antlr4::CharStream& input, bool* by_hand = nullptr) {
  Lexer lexer(&input);
  lexer.removeErrorListeners();
  Stream tokens(&lexer);
  tokens.fill();
  if constexpr (std::is_same_v<Lexer, DirectOmrelLexer>) {
    if (by_hand != nullptr) *by_hand = lexer.lexesByHand();
  }
  std::vector<std::string> out;
  for (antlr4::Token* token : tokens.getTokens()) {
    out.push_back(grammar_test::token_fields(*token) + " " + token->toString());
  }
  out.push_back("end " + std::to_string(lexer.getLine()) + ":" +
                std::to_string(lexer.getCharPositionInLine()) + " at " +
                std::to_string(input.index()));
  return out;
}

template <class Lexer, class Stream = antlr4::CommonTokenStream>
std::vector<std::string> tokens_of(const std::string& text, bool* by_hand = nullptr) {
  antlr4::ANTLRInputStream input(text);
  return tokens_of<Lexer, Stream>(input, by_hand);
}

// Compares both lexers on `text`, through both streams; the hand-written one must not fall
// back.
void expect_same_tokens(const std::string& text) {
  bool by_hand = false;
  const std::vector<std::string> direct = tokens_of<DirectOmrelLexer>(text, &by_hand);
  EXPECT_TRUE(by_hand);
  const std::vector<std::string> reference = tokens_of<OmrelLexer>(text);
  ASSERT_EQ(direct, reference) << text;
  ASSERT_EQ((tokens_of<DirectOmrelLexer, lumora::native_parser::NumberingTokenStream>(text)),
            reference)
      << text;
}

// Tokens as "SYMBOL:text", hidden ones marked with ~, EOF left out.
std::string summary(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  DirectOmrelLexer lexer(&input);
  const antlr4::dfa::Vocabulary& vocabulary = lexer.getVocabulary();
  std::string out;
  for (auto token = lexer.nextToken(); token->getType() != antlr4::Token::EOF;
       token = lexer.nextToken()) {
    if (!out.empty()) out += " ";
    if (token->getChannel() == antlr4::Token::HIDDEN_CHANNEL) out += "~";
    out += vocabulary.getSymbolicName(token->getType()) + ":" + token->getText();
  }
  return out;
}

// The spellings where the longest match, the rule order or a read-ahead that fails decides.
TEST(DirectLexer, TrickySpellings) {
  const struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      // Keywords and names: equal text is the keyword, a longer name wins.
      {"SELECT SELECTED SELECTX _SELECT",
       "SELECT:SELECT ~WS:  SELECTED:SELECTED ~WS:  "
       "IDENTIFIER:SELECTX ~WS:  IDENTIFIER:_SELECT"},
      {"INT8 INT8X A@B_1 select",
       "INT8:INT8 ~WS:  IDENTIFIER:INT8X ~WS:  IDENTIFIER:A@B_1 ~WS:  "
       "UNRECOGNIZED:s UNRECOGNIZED:e UNRECOGNIZED:l UNRECOGNIZED:e "
       "UNRECOGNIZED:c UNRECOGNIZED:t"},
      {"NULL NULLS", "NULL_:NULL ~WS:  NULLS:NULLS"},
      // Multi-word keywords keep their white space; a failed one is its first word.
      {"UP \t TO\r\nLEVELS", "UP_TO_LEVEL:UP \t TO\r\nLEVEL IDENTIFIER:S"},
      {"UP TO LEVE", "IDENTIFIER:UP ~WS:  TO:TO ~WS:  IDENTIFIER:LEVE"},
      {"BIND TOP", "BIND_TO:BIND TO IDENTIFIER:P"},
      {"IF NOT EXISTS IF NOT  X IF EMPTY IFNOT",
       "IF_NOT_EXISTS:IF NOT EXISTS ~WS:  IF:IF ~WS:  "
       "NOT:NOT ~WS:   IDENTIFIER:X ~WS:  "
       "IF_EMPTY:IF EMPTY ~WS:  IDENTIFIER:IFNOT"},
      {"OR\nREPLACE WITH ORDINALITY WITH/**/ORDINALITY",
       "OR_REPLACE:OR\nREPLACE ~WS:  WITH_ORDINALITY:WITH ORDINALITY ~WS:  WITH:WITH "
       "~BRACKETED_COMMENT:/**/ IDENTIFIER:ORDINALITY"},
      {"JDBC/TABLES JDBC/TABLE XJDBC/SCHEMAS",
       "JDBC_TABLES:JDBC/TABLES ~WS:  IDENTIFIER:JDBC "
       "SLASH:/ TABLE:TABLE ~WS:  IDENTIFIER:XJDBC SLASH:/ "
       "IDENTIFIER:SCHEMAS"},
      {"@BIND_KEYSET @bind_keyset @Bind_keyset @EVAL_AS_LITERALX",
       "BIND_KEYSET:@BIND_KEYSET ~WS:  BIND_KEYSET:@bind_keyset ~WS:  UNRECOGNIZED:@ "
       "IDENTIFIER:B UNRECOGNIZED:i UNRECOGNIZED:n UNRECOGNIZED:d IDENTIFIER:_ UNRECOGNIZED:k "
       "UNRECOGNIZED:e UNRECOGNIZED:y UNRECOGNIZED:s UNRECOGNIZED:e UNRECOGNIZED:t ~WS:  "
       "EVAL_AS_LITERAL:@EVAL_AS_LITERAL IDENTIFIER:X"},
      // Numbers: the longest form, the earlier rule on equal length.
      {"12 1E5 1E5X 1E+5X 1E+ 1.5E3 1.E3 1. 1.5E 12AB 1_2",
       "INTEGER_VALUE:12 ~WS:  DOUBLE_VALUE:1E5 ~WS:  DIGIT_IDENTIFIER:1E5X ~WS:  "
       "DOUBLE_VALUE:1E+5 IDENTIFIER:X ~WS:  DIGIT_IDENTIFIER:1E PLUS:+ ~WS:  "
       "DOUBLE_VALUE:1.5E3 ~WS:  DOUBLE_VALUE:1.E3 ~WS:  DECIMAL_VALUE:1. ~WS:  "
       "DECIMAL_VALUE:1.5 IDENTIFIER:E ~WS:  DIGIT_IDENTIFIER:12AB ~WS:  DIGIT_IDENTIFIER:1_2"},
      {"1.5.6 .5 1E5.5",
       "DECIMAL_VALUE:1.5 DOT:. INTEGER_VALUE:6 ~WS:  DOT:. INTEGER_VALUE:5 ~WS:  "
       "DOUBLE_VALUE:1E5 DOT:. INTEGER_VALUE:5"},
      // Comparisons with a decimal fraction, and the invalid spellings.
      {"=.5 <>.25 !=.1 <=.5 >=.5 <.5 >.5 BETWEEN.5 BETWEEN.",
       "EQ_DIGITS:=.5 ~WS:  NEQ_DIGITS:<>.25 ~WS:  NEQ_DIGITS:!=.1 ~WS:  LTE_DIGITS:<=.5 ~WS:  "
       "GTE_DIGITS:>=.5 ~WS:  LT_DIGITS:<.5 ~WS:  GT_DIGITS:>.5 ~WS:  BETWEEN_DIGITS:BETWEEN.5 "
       "~WS:  BETWEEN:BETWEEN DOT:."},
      {"=== !== == => =< =: := :: =. ! <<",
       "TRIPLE_EQ:=== ~WS:  NEQ_STRICT:!== ~WS:  DOUBLE_EQ:== "
       "~WS:  FAT_ARROW:=> ~WS:  EQ_LT:=< ~WS:  "
       "REVERSE_ASSIGNMENT:=: ~WS:  ASSIGNMENT::= ~WS:  "
       "DOUBLE_COLON::: ~WS:  EQ:= DOT:. ~WS:  UNRECOGNIZED:! "
       "~WS:  DOUBLE_LT:<<"},
      {"-> --> |> || ** // ?", "ARROW:-> ~WS:  ~SIMPLE_COMMENT:--> |> || ** // ?"},
      // Quoted forms: doubled quotes stay inside; an unclosed form is its first character.
      {"'a''b' 'c'''", "STRING:'a''b' ~WS:  STRING:'c'''"},
      {"'a'''", "STRING:'a'''"},
      {"'a''", "STRING:'a' SINGLE_QUOTE:'"},
      {"\"A\"\"B\" `x``y` \"open",
       "QUOTED_IDENTIFIER:\"A\"\"B\" ~WS:  BACKTICK_STRING:`x``y` ~WS:  "
       "DOUBLE_QUOTE:\" UNRECOGNIZED:o UNRECOGNIZED:p UNRECOGNIZED:e "
       "UNRECOGNIZED:n"},
      {"`", "UNRECOGNIZED:`"},
      {"U&'\\00E9' U&'x''y' U&'z",
       "UNICODE_STRING:U&'\\00E9' ~WS:  UNICODE_STRING:U&'x''y' ~WS:  "
       "IDENTIFIER:U AMPERSAND:& SINGLE_QUOTE:' UNRECOGNIZED:z"},
      {"X'0F' X'ab''c'", "BINARY_LITERAL:X'0F' ~WS:  BINARY_LITERAL:X'ab' STRING:'c'"},
      // Comments: line ends stay with a simple comment; a bracketed one ends at the first */.
      {"--a\r\nB --c\rD --e",
       "~SIMPLE_COMMENT:--a\r\n IDENTIFIER:B ~WS:  ~SIMPLE_COMMENT:--c\r "
       "IDENTIFIER:D ~WS:  ~SIMPLE_COMMENT:--e"},
      {"/* a */ */ /*/ /**/",
       "~BRACKETED_COMMENT:/* a */ ~WS:  ASTERISK:* SLASH:/ ~WS:  "
       "~BRACKETED_COMMENT:/*/ /**/"},
      {"/* open",
       "SLASH:/ ASTERISK:* ~WS:  UNRECOGNIZED:o UNRECOGNIZED:p UNRECOGNIZED:e "
       "UNRECOGNIZED:n"},
      // Characters outside ASCII and white space other than the grammar's are one token each.
      {"\xc3\xa9\xf0\x9f\x98\x80\f\xc2\xa0",
       "UNRECOGNIZED:\xc3\xa9 UNRECOGNIZED:\xf0\x9f\x98\x80 "
       "UNRECOGNIZED:\f UNRECOGNIZED:\xc2\xa0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(summary(c.text), c.tokens);
    expect_same_tokens(c.text);
  }
}

// The body of a CSV or TSV call is data: an apostrophe that no other closes on its line is
// that character alone, where the generated lexer reads a string from it up to the next
// apostrophe of the text (past the body). A value in single quotes closed on its line is a
// string there too (also when the closing apostrophe lies past the body, which the query
// cleaning then does not end either). Elsewhere, and in
// other calls, the tokens are the generated lexer's.
TEST(DirectLexer, AnApostropheInInlineDataIsACharacter) {
  const struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"CSV(a\nit's\n) 'x'",
       "CSV:CSV LEFT_PAREN:( UNRECOGNIZED:a ~WS:\n UNRECOGNIZED:i UNRECOGNIZED:t SINGLE_QUOTE:' "
       "UNRECOGNIZED:s ~WS:\n RIGHT_PAREN:) ~WS:  STRING:'x'"},
      {"TSV ('a)b' O'K\n) 'x'",
       "TSV:TSV ~WS:  LEFT_PAREN:( STRING:'a)b' ~WS:  IDENTIFIER:O SINGLE_QUOTE:' IDENTIFIER:K "
       "~WS:\n RIGHT_PAREN:) ~WS:  STRING:'x'"},
      // On the apostrophe's own line, a later one closes it, as the query cleaning reads it.
      {"CSV(it's) 'x'",
       "CSV:CSV LEFT_PAREN:( UNRECOGNIZED:i UNRECOGNIZED:t STRING:'s) ' "
       "UNRECOGNIZED:x SINGLE_QUOTE:'"},
      {"SQL(it's) 'x'",
       "SQL:SQL LEFT_PAREN:( UNRECOGNIZED:i UNRECOGNIZED:t STRING:'s) ' "
       "UNRECOGNIZED:x SINGLE_QUOTE:'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(summary(c.text), c.tokens);
  }
  expect_same_tokens("SQL(it's) 'x' CSV(a,b\n1,'c') 'y'");
}

// Every keyword of the vocabulary, and the words one edit away from it (a character more,
// the first one less, a middle one changed), lex as the generated lexer lexes them: the
// keyword table tells words apart by their length and ends first, and by their middles only
// where those agree.
TEST(DirectLexer, KeywordsAndNearWords) {
  antlr4::ANTLRInputStream none("");
  OmrelLexer generated(&none);
  const antlr4::dfa::Vocabulary& vocabulary = generated.getVocabulary();
  auto name_shaped = [](const std::string& word) {
    if (word.empty() || !((word[0] >= 'A' && word[0] <= 'Z') || word[0] == '_')) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@';
    });
  };
  std::string text;
  std::size_t keywords = 0;
  for (std::size_t type = 1; type <= vocabulary.getMaxTokenType(); ++type) {
    const std::string literal = vocabulary.getLiteralName(type);
    if (literal.size() < 3 || literal.front() != '\'' || literal.back() != '\'') continue;
    const std::string word = literal.substr(1, literal.size() - 2);
    if (!name_shaped(word)) continue;
    ++keywords;
    text += word + " " + word + "X " + word.substr(1) + " ";
    if (word.size() > 4) {
      std::string near = word;
      char& middle = near[word.size() / 2];
      middle = middle == 'Q' ? 'Z' : 'Q';
      text += near + " ";
    }
  }
  EXPECT_GT(keywords, 100u);
  expect_same_tokens(text);
}

// Lines, columns and indices over line ends inside tokens, CRLF and code points beyond one
// byte, and the EOF token of an empty text.
TEST(DirectLexer, PositionsAcrossLinesAndCodePoints) {
  for (const char* text : {"", "\n", "A\r\nB", "'a\nb' C", "/*\n\n*/X", "--x\n\xc3\xa9Y",
                           "\xf0\x9f\x98\x80 'A\xe2\x82\xac\n' IF\n\nNOT\tEXISTS Z",
                           "SELECT 1\r\n\r\n", "BIND\nTO\nX", "\"a\r\nb\"\r\n`\n`"}) {
    SCOPED_TRACE(text);
    expect_same_tokens(text);
  }
}

// The texts the tests hold: the query files whole, and the sources of the parser and grammar
// tests whole and line by line (their string literals are queries of every kind).
TEST(DirectLexer, SameTokensOnTheTestCorpora) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* folder : {"tests", "examples"}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const fs::path& path = entry.path();
      const std::string name = path.string();
      const bool source = (path.extension() == ".cpp" || path.extension() == ".py") &&
                          (name.find("native_parser") != std::string::npos ||
                           name.find("components/parser") != std::string::npos);
      if (entry.is_regular_file() && (path.extension() == ".omrel" || source)) {
        files.push_back(path);
      }
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 30u);
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect_same_tokens(text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) expect_same_tokens(line);
  }
}

// The pieces that the forms above are made of, and characters that begin no form.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {"SELECT",
                                               "FROM",
                                               "A",
                                               "X",
                                               "U",
                                               "E",
                                               "_",
                                               "@",
                                               "1",
                                               "12",
                                               "0",
                                               ".",
                                               "E",
                                               "+",
                                               "-",
                                               "*",
                                               "/",
                                               "=",
                                               "!",
                                               "<",
                                               ">",
                                               ":",
                                               "|",
                                               "&",
                                               "'",
                                               "\"",
                                               "`",
                                               " ",
                                               "\t",
                                               "\r",
                                               "\n",
                                               "\r\n",
                                               "UP",
                                               "TO",
                                               "LEVEL",
                                               "BIND",
                                               "OR",
                                               "REPLACE",
                                               "IF",
                                               "NOT",
                                               "EXISTS",
                                               "EMPTY",
                                               "WITH",
                                               "ORDINALITY",
                                               "JDBC",
                                               "CATALOGS",
                                               "COLUMNS",
                                               "BETWEEN",
                                               "@BIND_KEYSET",
                                               "@bind_keyset",
                                               "@EVAL_AS_LITERAL",
                                               "bind",
                                               "a",
                                               "--",
                                               "/*",
                                               "*/",
                                               "#",
                                               "?",
                                               "$",
                                               "%",
                                               "^",
                                               "~",
                                               ",",
                                               ";",
                                               "(",
                                               ")",
                                               "[",
                                               "]",
                                               "\x01",
                                               "\f",
                                               "\xc3\xa9",
                                               "\xf0\x9f\x98\x80",
                                               "\xe2\x82\xac",
                                               "INT8",
                                               "NULL",
                                               "KEYSET",
                                               "1E5",
                                               "1.5",
                                               "U&'",
                                               "X'"};
  return all;
}

std::string random_text(std::mt19937& random, int max_pieces) {
  std::string text;
  const int count = static_cast<int>(random() % static_cast<unsigned>(max_pieces + 1));
  for (int i = 0; i < count; ++i) text += pieces()[random() % pieces().size()];
  return text;
}

// A few edits of `text`: a piece put in, a stretch taken out or repeated, a byte changed.
std::string mutate(std::mt19937& random, std::string text) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const std::size_t length =
        text.empty() ? 0 : random() % std::min<std::size_t>(8, text.size() - at + 1);
    switch (random() % 4) {
      case 0:
        text.insert(at, pieces()[random() % pieces().size()]);
        break;
      case 1:
        text.erase(at, length);
        break;
      case 2:
        text.insert(at, text.substr(at, length));
        break;
      default:
        if (at < text.size()) text[at] = static_cast<char>(' ' + random() % 95);
        break;
    }
  }
  // Cutting or changing a byte may split a UTF-8 sequence; the parse road refuses such text
  // before it lexes, so only valid text is compared.
  std::string valid;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t size = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 0;
    bool whole = size > 0 && i + size <= text.size();
    for (std::size_t k = 1; whole && k < size; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (whole) valid.append(text, i, size);
    i += whole ? size : 1;
  }
  return valid;
}

// Seeded random texts and mutations of the corpus's statements. LUMORA_LEXER_ROUNDS sets
// how many of each (for a long run by hand); the default keeps the test quick.
TEST(DirectLexer, SameTokensOnRandomAndMutatedTexts) {
  const char* rounds_env = std::getenv("LUMORA_LEXER_ROUNDS");
  const int rounds = rounds_env != nullptr ? std::atoi(rounds_env) : 3000;
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("tests")) {
    if (entry.path().extension() != ".omrel") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  std::mt19937 random(20261227);
  for (int round = 0; round < rounds; ++round) {
    expect_same_tokens(random_text(random, 24));
    const std::string& seed = seeds[random() % seeds.size()];
    // A stretch of a statement file, so that the edits fall everywhere in short texts.
    const std::size_t from = random() % (seed.size() + 1);
    expect_same_tokens(mutate(random, seed.substr(from, 200)));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The trace's token line is the runtime's CommonToken::toString() to the byte, for the
// hand-written lexer's tokens and the generated lexer's alike: numbered and hidden tokens,
// escaped line breaks and tabs, code points beyond one byte and the EOF token.
TEST(DirectLexer, TokenStringsAreTheRuntimes) {
  std::vector<std::string> texts = {"", "\tA\r\n'x\ty' /* \n */ --c\n", "\xc3\xa9 \"q\"\n1.5E3",
                                    "SELECT `a\tb` FROM T WHERE X <> 'y';"};
  std::mt19937 random(20261228);
  for (int round = 0; round < 300; ++round) texts.push_back(random_text(random, 16));
  auto check = [](auto* lexer_type, const std::string& text) {
    using Lexer = std::remove_pointer_t<decltype(lexer_type)>;
    antlr4::ANTLRInputStream input(text);
    Lexer lexer(&input);
    lexer.removeErrorListeners();
    lumora::native_parser::NumberingTokenStream tokens(&lexer);
    tokens.fill();
    for (antlr4::Token* token : tokens.getTokens()) {
      // After other text, as in the trace.
      std::string line = "consume ";
      lumora::native_parser::append_token_string(line, *token);
      std::string expected = "consume ";
      expected += token->toString();
      ASSERT_EQ(line, expected) << text;
    }
  };
  for (const std::string& text : texts) {
    check(static_cast<DirectOmrelLexer*>(nullptr), text);
    check(static_cast<OmrelLexer*>(nullptr), text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The road's stream, fetching in batches of a given size (as the parser's look-ahead and
// fill() ask for them).
struct BatchFetchingStream : lumora::native_parser::NumberingTokenStream {
  using NumberingTokenStream::NumberingTokenStream;
  std::size_t fetch_batch(std::size_t n) { return fetch(n); }
};

// The road's stream lists the default channel's tokens with their types, and counts its
// blank hidden ones, whatever the batches that fetch them, also where a text has more tokens,
// or more of them visible, than its lists had room for at first.
TEST(DirectLexer, VisibleTokensFollowTheBatches) {
  std::string dense;  // one visible token per code point
  for (int i = 0; i < 1500; ++i) dense += "1+";
  std::string spaced;  // blanks first, then visible tokens only
  for (int i = 0; i < 300; ++i) spaced += " A";
  spaced += dense;
  const std::string texts[] = {"", "A", dense, spaced, "SELECT A, B -- c\n FROM T /* d */ ;"};
  for (const std::string& text : texts) {
    for (const std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
      antlr4::ANTLRInputStream input(text);
      DirectOmrelLexer lexer(&input);
      BatchFetchingStream tokens(&lexer);
      while (tokens.fetch_batch(batch) == batch) {
      }
      std::vector<antlr4::Token*> shown;
      std::vector<std::size_t> types;
      std::size_t blank = 0;
      for (antlr4::Token* token : tokens.getTokens()) {
        if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL) {
          shown.push_back(token);
          types.push_back(token->getType());
        } else if (token->getType() == lexer.blankType()) {
          ++blank;
        }
      }
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.back()->getType(), antlr4::Token::EOF) << text;
      EXPECT_EQ(tokens.visible().tokens, shown) << text << " in batches of " << batch;
      EXPECT_EQ(tokens.visible().types, types) << text << " in batches of " << batch;
      EXPECT_EQ(tokens.visible().blank_hidden, blank) << text << " in batches of " << batch;
    }
  }
}

// A character stream of another class over an ANTLRInputStream.
class ForwardingStream : public antlr4::CharStream {
 public:
  explicit ForwardingStream(const std::string& text) : inner_(text) {}
  void consume() override { inner_.consume(); }
  size_t LA(ssize_t i) override { return inner_.LA(i); }
  ssize_t mark() override { return inner_.mark(); }
  void release(ssize_t marker) override { inner_.release(marker); }
  size_t index() override { return inner_.index(); }
  void seek(size_t index) override { inner_.seek(index); }
  size_t size() override { return inner_.size(); }
  std::string getSourceName() const override { return inner_.getSourceName(); }
  std::string getText(const antlr4::misc::Interval& interval) override {
    return inner_.getText(interval);
  }
  std::string toString() const override { return inner_.toString(); }

 private:
  antlr4::ANTLRInputStream inner_;
};

// A stream that the lexer cannot read directly is lexed by the generated lexer. A lexer reset
// or given a new text starts over.
TEST(DirectLexer, OtherStreamsAndRestarts) {
  const std::string text = "SELECT 'a' /* b */ FROM\nT";
  {
    ForwardingStream other(text);
    bool by_hand = true;
    const std::vector<std::string> direct = tokens_of<DirectOmrelLexer>(other, &by_hand);
    EXPECT_FALSE(by_hand);
    ForwardingStream reference(text);
    EXPECT_EQ(direct, tokens_of<OmrelLexer>(reference));
  }
  antlr4::ANTLRInputStream first("A /* x */");
  antlr4::ANTLRInputStream second("B\n/* y");
  DirectOmrelLexer lexer(&first);
  EXPECT_EQ(lexer.nextToken()->getType(), OmrelLexer::IDENTIFIER);
  EXPECT_TRUE(lexer.lexesByHand());
  lexer.setInputStream(&second);
  EXPECT_EQ(lexer.nextToken()->getText(), "B");
  EXPECT_EQ(lexer.nextToken()->getType(), OmrelLexer::WS);
  const auto slash = lexer.nextToken();
  EXPECT_EQ(slash->getType(), OmrelLexer::SLASH);
  EXPECT_EQ(slash->getLine(), 2u);
  lexer.reset();
  EXPECT_EQ(lexer.nextToken()->getText(), "B");
  while (lexer.nextToken()->getType() != antlr4::Token::EOF) {
  }
  // The end of the input answers EOF again, at the same place.
  const auto eof = lexer.nextToken();
  EXPECT_EQ(eof->getType(), antlr4::Token::EOF);
  EXPECT_EQ(eof->getStartIndex(), 6u);
  EXPECT_EQ(eof->getLine(), 2u);
  EXPECT_EQ(eof->getCharPositionInLine(), 4u);
}

// A deleted token's memory serves the next token: a reader that drops each token before it
// reads the next keeps the lexer's memory at one token, and tokens kept alive among dropped
// ones keep their own memory and fields.
TEST(DirectLexer, DeletedTokensGiveTheirMemoryBack) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "SELECT " + std::to_string(i) + " AS A;\n";
  const std::vector<std::string> reference = tokens_of<OmrelLexer>(text);

  antlr4::ANTLRInputStream input(text);
  DirectOmrelLexer lexer(&input);
  std::vector<std::unique_ptr<antlr4::Token>> kept;
  std::set<const void*> addresses;
  std::size_t read = 0;
  for (;;) {
    std::unique_ptr<antlr4::Token> token = lexer.nextToken();
    const bool eof = token->getType() == antlr4::Token::EOF;
    if (read++ % 3 == 0 || eof) {
      EXPECT_TRUE(addresses.insert(token.get()).second) << "a live token's memory handed out";
      kept.push_back(std::move(token));
    }
    if (eof) break;
  }
  ASSERT_TRUE(lexer.lexesByHand());
  // Two of every three tokens were dropped, and their memory served the next ones.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const antlr4::Token& token = *kept[i];
    const std::size_t index = i == kept.size() - 1 ? read - 1 : 3 * i;
    // The fields without the token string after them.
    const std::string expected = reference[index].substr(0, reference[index].rfind(" [@"));
    const std::string fields =
        std::to_string(token.getType()) + "/" + std::to_string(token.getChannel()) + " " +
        std::to_string(token.getLine()) + ":" + std::to_string(token.getCharPositionInLine()) +
        " [" + std::to_string(token.getStartIndex()) + "," + std::to_string(token.getStopIndex()) +
        "]";
    EXPECT_EQ(expected.substr(0, fields.size()), fields) << "token " << index;
    EXPECT_EQ(token.getText(), expected.substr(expected.find(' ', expected.find('#')) + 1));
  }
  kept.clear();

  // Read and dropped one at a time, every token takes the memory of the one before.
  lexer.reset();
  std::set<const void*> one_by_one;
  for (auto token = lexer.nextToken(); token->getType() != antlr4::Token::EOF;) {
    one_by_one.insert(token.get());
    token.reset();
    token = lexer.nextToken();
  }
  EXPECT_EQ(one_by_one.size(), 1u);
}

// A stream lets go of its tokens at once only where they are all plain tokens of the lexer
// named, which frees them with itself: not for another source, nor once a token of the lexer
// holds a text of its own (that token must be deleted).
// Tokens made in batches take the slots that deleted tokens gave back before fresh ones, and
// never a live token's slot, however the batches and the deletions interleave.
TEST(DirectLexer, BatchesTakeGivenBackSlotsFirst) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "SELECT " + std::to_string(i) + " AS A;\n";
  const std::vector<std::string> reference = tokens_of<OmrelLexer>(text);
  antlr4::ANTLRInputStream input(text);
  DirectOmrelLexer lexer(&input);
  std::vector<std::unique_ptr<antlr4::Token>> live;
  std::vector<std::string> fields;
  for (std::size_t batch = 1;; batch = batch % 13 + 1) {
    std::vector<std::unique_ptr<antlr4::Token>> made;
    ASSERT_TRUE(lexer.takeTokens(made, batch).has_value());
    for (std::unique_ptr<antlr4::Token>& token : made) {
      // The fields but the index: tokens taken so are not numbered.
      const std::string all = grammar_test::token_fields(*token);
      fields.push_back(all.substr(0, all.find(" #")));
      live.push_back(std::move(token));
    }
    std::set<const void*> addresses;
    for (const std::unique_ptr<antlr4::Token>& token : live)
      ASSERT_TRUE(addresses.insert(token.get()).second) << "a live token's slot handed out";
    if (live.back()->getType() == antlr4::Token::EOF) break;
    // Every other batch, all but the last token go, so that the next batch meets given-back
    // slots and then fresh ones.
    if (batch % 2 == 0) live.erase(live.begin(), live.end() - 1);
  }
  ASSERT_EQ(fields.size(), reference.size() - 1);  // the reference ends with the lexer's place
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(reference[i].substr(0, fields[i].size()), fields[i]) << "token " << i;
  }
}

TEST(DirectLexer, StreamsLetGoOfPlainTokensOnlyForTheirLexer) {
  struct Case {
    const char* name;
    bool own_text;
    bool other_source;
    bool released;
  };
  const Case cases[] = {
      {"plain tokens of the lexer", false, false, true},
      {"a token with a text of its own", true, false, false},
      {"another source named", false, true, false},
  };
  for (const Case& c : cases) {
    antlr4::ANTLRInputStream input("SELECT A + 1 AS B");
    DirectOmrelLexer lexer(&input);
    antlr4::ANTLRInputStream other_input("X");
    DirectOmrelLexer other(&other_input);
    lumora::native_parser::NumberingTokenStream tokens(&lexer);
    tokens.fill();
    ASSERT_TRUE(lexer.lexesByHand());
    const std::size_t count = tokens.size();
    ASSERT_GT(count, 1u);
    if (c.own_text) static_cast<antlr4::WritableToken*>(tokens.get(2))->setText("Z");
    tokens.release_tokens_of(c.other_source ? static_cast<antlr4::TokenSource*>(&other) : &lexer);
    EXPECT_EQ(tokens.size(), c.released ? 0u : count) << c.name;
  }
}

}  // namespace
