#pragma once
// A hand-written recursive-descent parser for the statements users write most, which builds
// exactly the tree that the generated Omrel parser builds for them: the same generated
// context classes (labelled alternatives included), the same children in the same order, the
// same start and stop tokens, the same label members and the same nesting of the
// left-recursive rules. Everything that reads the tree then runs unchanged.
//
// It covers a part of the grammar only. On any token or construct outside that part, on a
// syntax error, on a choice between alternatives that it cannot settle with certainty, where
// the generated parser would report an ambiguity or fall back to its second stage (whose
// reports become warnings), and when the input nests deeper than it follows, it gives up and
// returns null; the caller then runs the generated parser over the whole text, which gives
// the errors, reports and trees of every other text as before. A parse that gives up leaves
// nothing in the tree: the nodes it made stay with the parser (freed with it) and reach no
// tree.
//
// The nodes of a tree it returns belong to the parser, as the generated parser's would, so
// that they live as long as the parser (until its reset or end): in the node arena of a
// GuardedOmrelParser, else with the parser's tree tracker.

#include <string_view>

namespace antlr4 {
class CommonTokenStream;
class Parser;
class ParserRuleContext;
}  // namespace antlr4

namespace lumora::native_parser {

// Parses the whole token stream from the start rule `rule` ("multiStatement" or
// "singleStatement"; any other rule gives null) with `parser`, an Omrel parser over `tokens`
// that has not parsed yet. Returns the root context, or null when the fast path gives up.
// Reads the tokens through the stream's public interface and leaves it positioned at the end
// of file, where the generated parser leaves it.
antlr4::ParserRuleContext* fast_parse(std::string_view rule, antlr4::Parser& parser,
                                      antlr4::CommonTokenStream& tokens);

}  // namespace lumora::native_parser
