// The context classes, labels, members and accessors that the tool generates from the parser
// grammar, read from the generated headers and compared with the lists the rest of the
// engine is written against.
#include "grammar_fixture.hpp"

#include <map>
#include <regex>

namespace {

using grammar_test::data_lines;
using grammar_test::OmrelParser;

// One context class as either side describes it, so that the two can be compared field by field.
// In `base` and `label`, "-" means that there is none. `rule_index` is spelled differently on the
// two sides: the expected list holds a number, the generated side the name after `Rule` in the
// parser's constant.
struct ContextClass {
  std::string rule_index;
  std::string base;
  std::string label;
  std::vector<std::string> members;
  std::vector<std::string> accessors;  // "*" marks the list form
};

// Runs of white space count as one separator and empty text gives an empty list, so a blank field
// of the class list equals a class without members or accessors.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The check does not stop the test: an unreadable file gives an empty text, and the comparisons
// then fail on what was not found in it.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each line has the form `name index base label|members|accessors`. The map is keyed by the name,
// so a name listed twice would leave one entry.
std::map<std::string, ContextClass> expected_classes() {
  std::map<std::string, ContextClass> classes;
  for (const std::string& line : data_lines("contexts.txt")) {
    const size_t bar1 = line.find('|');
    const size_t bar2 = line.find('|', bar1 + 1);
    std::vector<std::string> head = words(line.substr(0, bar1));
    EXPECT_EQ(head.size(), 4u) << line;
    ContextClass& entry = classes[head[0]];
    entry.rule_index = head[1];
    entry.base = head[2];
    entry.label = head[3];
    // Takes what lies between the bars, without them: in `X 5 - X|a b|C *d` the bars are at 7 and
    // 11, so 3 characters from position 8 give `a b`.
    entry.members = words(line.substr(bar1 + 1, bar2 - bar1 - 1));
    entry.accessors = words(line.substr(bar2 + 1));
  }
  return classes;
}

// The context classes as the generated OmrelParser.h declares them.
std::map<std::string, ContextClass> generated_classes() {
  const std::string dir = OMREL_GENERATED_DIR;
  const std::string header = read_file(dir + "/OmrelParser.h");
  const std::string listener = read_file(dir + "/OmrelParserListener.h");
  const std::string source = read_file(dir + "/OmrelParser.cpp");

  // From class name to listener label, both without their `Context` or `enter`. A class that no
  // enter method takes has no entry here.
  std::map<std::string, std::string> labels;
  const std::regex enter(R"(virtual void enter(\w+)\(OmrelParser::(\w+)Context \*ctx\))");
  for (std::sregex_iterator it(listener.begin(), listener.end(), enter), end; it != end; ++it) {
    labels[(*it)[2]] = (*it)[1];
  }
  // From class name to rule constant, read from the definitions in the source file, since the
  // header does not show which constant is returned.
  std::map<std::string, std::string> rule_indices;
  const std::regex index(
      R"(size_t OmrelParser::(\w+)Context::getRuleIndex\(\) const \{\s*return OmrelParser::Rule(\w+);)");
  for (std::sregex_iterator it(source.begin(), source.end(), index), end; it != end; ++it) {
    rule_indices[(*it)[1]] = (*it)[2];
  }

  std::map<std::string, ContextClass> classes;
  const std::regex klass(R"(class  (\w+)Context : public (\S+) \{)");
  // A single label is a pointer set to nullptr (group 1), a list label a vector (group 2); just
  // one of the groups matches.
  const std::regex member(
      R"(^\s*(?:antlr4::Token|OmrelParser::\w+Context) \*(\w+) = nullptr;|^\s*std::vector<(?:antlr4::Token|\w+Context) \*> (\w+);)");
  // The empty parentheses leave out the overload that takes an index, so a repeated child is
  // recorded once, by its list form.
  const std::regex accessor(
      R"(^\s*(std::vector<)?(?:antlr4::tree::TerminalNode|\w+Context) ?\*>? ?(\w+)\(\);)");
  for (std::sregex_iterator it(header.begin(), header.end(), klass), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const size_t body_start = it->position() + it->length();
    // The body ends at the first closing brace indented by two spaces, which keeps the next
    // class's lines out of this entry.
    const size_t body_end = header.find("\n  };", body_start);
    std::istringstream body(header.substr(body_start, body_end - body_start));
    ContextClass& entry = classes[name];
    const std::string base = (*it)[2];
    // Drops the 7 letters of `Context`: `TypeContext` becomes `Type`, the form used for the map's
    // keys.
    entry.base = base == "antlr4::ParserRuleContext" ? "-" : base.substr(0, base.size() - 7);
    entry.label = labels.count(name) != 0 ? labels[name] : "-";
    // Alternative contexts inherit getRuleIndex from their rule context.
    entry.rule_index =
        rule_indices.count(name) != 0 ? rule_indices[name] : rule_indices[entry.base];
    // Going line by line keeps the order of declaration, which the comparison of members and
    // accessors relies on.
    for (std::string line; std::getline(body, line);) {
      std::smatch found;
      if (std::regex_search(line, found, member)) {
        entry.members.push_back(found[1].matched ? found[1] : found[2]);
      } else if (std::regex_search(line, found, accessor)) {
        entry.accessors.push_back((found[1].matched ? "*" : "") + found[2].str());
      }
    }
  }
  return classes;
}

// Works on its own copy, so the const lists of the caller keep their order.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

TEST(ContextClasses, MatchTheClassList) {
  const std::map<std::string, ContextClass> expected = expected_classes();
  const std::map<std::string, ContextClass> generated = generated_classes();
  // Fails when a line is lost from the list or a repeated name collapses in the map.
  ASSERT_EQ(expected.size(), 267u);
  std::vector<std::string> expected_names, generated_names;
  for (const auto& [name, entry] : expected) expected_names.push_back(name);
  for (const auto& [name, entry] : generated) generated_names.push_back(name);
  // Fatal, so that `generated.at(name)` below finds every name. Both maps iterate by name, so the
  // order of the classes in the header plays no part.
  ASSERT_EQ(generated_names, expected_names);

  const std::vector<std::string> rule_names = data_lines("rule_names.txt");
  for (const auto& [name, want] : expected) {
    const ContextClass& got = generated.at(name);
    const std::string& rule = rule_names.at(std::stoul(want.rule_index));
    // Bridges the two spellings: the number picks the rule's name, whose first letter is raised as
    // in the constants, so `valueExpression` is compared as `ValueExpression`.
    EXPECT_EQ(got.rule_index,
              std::string(1, static_cast<char>(std::toupper(rule[0]))) + rule.substr(1))
        << name;
    EXPECT_EQ(got.base, want.base) << name;
    EXPECT_EQ(got.label, want.label) << name;
    EXPECT_EQ(got.members, want.members) << name;
    if (name == "ExternalFunction") {
      // The one class whose accessors the 4.7.2 tool declares in another order (KEY before
      // EXTERNAL_REDIS); the set of accessors is the same.
      EXPECT_EQ(sorted(got.accessors), sorted(want.accessors)) << name;
    } else {
      EXPECT_EQ(got.accessors, want.accessors) << name;
    }
  }
}

TEST(ContextClasses, ListenerDeclaresTheLabelsInOrder) {
  const std::string listener =
      read_file(std::string(OMREL_GENERATED_DIR) + "/OmrelParserListener.h");
  // Kept apart because one pass over the header meets both kinds; each list must then equal the
  // labels in file order, not merely as a set.
  std::vector<std::string> enters, exits;
  const std::regex method(
      R"(virtual void (enter|exit)(\w+)\(OmrelParser::\w+Context \*ctx\) = 0;)");
  for (std::sregex_iterator it(listener.begin(), listener.end(), method), end; it != end; ++it) {
    ((*it)[1] == "enter" ? enters : exits).push_back((*it)[2]);
  }
  const std::vector<std::string> labels = data_lines("listener_labels.txt");
  EXPECT_EQ(labels.size(), 235u);
  EXPECT_EQ(enters, labels);
  EXPECT_EQ(exits, labels);
}

// Nothing is parsed; the empty input only serves to construct a parser whose tables can be read. A
// name's place in the list is the index that the class list refers to, and the constants below pin
// three of them.
TEST(ContextClasses, RuleNamesAndIndices) {
  antlr4::ANTLRInputStream input;
  grammar_test::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  OmrelParser parser(&tokens);
  EXPECT_EQ(parser.getRuleNames(), data_lines("rule_names.txt"));
  EXPECT_EQ(parser.getGrammarFileName(), "OmrelParser.g4");
  EXPECT_EQ(OmrelParser::RuleExpression, 55u);
  EXPECT_EQ(OmrelParser::RuleType, 84u);
  EXPECT_EQ(OmrelParser::RuleReservedIdentifierKeywords, 100u);
}

// The left-recursive rules evaluate exactly their precedence predicates; every other rule
// and predicate index is true.
TEST(ContextClasses, PrecedencePredicates) {
  antlr4::ANTLRInputStream input;
  grammar_test::OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  OmrelParser parser(&tokens);
  // With precedence 6 on the stack, precpred(_ctx, n) holds exactly for n >= 6.
  antlr4::ParserRuleContext context;
  parser.enterRecursionRule(&context, 0, OmrelParser::RuleValueExpression, 6);
  // Rule, predicate index and expected answer. True means that the predicate's precedence is at
  // least 6, false that it is lower, so neighbours such as 4 and 5 of rule 57 show where the
  // answer changes. The last two pairs name no predicate and take the default.
  const std::vector<std::tuple<size_t, size_t, bool>> cases = {
      {56, 0, false},  {56, 1, false},  {57, 2, true},   {57, 3, true},  {57, 4, true},
      {57, 5, false},  {57, 9, false},  {57, 10, true},  {58, 11, true}, {58, 12, true},
      {58, 13, false}, {58, 16, false}, {84, 17, false}, {0, 0, true},   {57, 99, true}};
  for (const auto& [rule, predicate, result] : cases) {
    EXPECT_EQ(parser.sempred(&context, rule, predicate), result) << rule << " " << predicate;
  }
  // Pops the 6 again and sets the parser's current context to null; `context` is destroyed before
  // the parser, which would otherwise still point to it.
  parser.unrollRecursionContexts(nullptr);
}

}  // namespace
