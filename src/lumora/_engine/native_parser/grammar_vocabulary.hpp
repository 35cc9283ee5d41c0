#pragma once
// The token vocabulary of the Omrel grammar as the engine reports it.
//
// The generated recognizers carry their own vocabulary, which differs from the language's
// in two entries that the C++ target of the ANTLR tool cannot spell: the token NULL is
// generated as NULL_ (NULL is a macro of the C++ library, so the grammar names the token
// NULL_ and the constant and accessors are OmrelParser::NULL_ and NULL_()), and the literal
// name of QUESTION_MARK is kept in its escaped form, '\u003F', which the tool writes as a C++
// escape that the compiler turns into '?'. This vocabulary has both entries as the language
// defines them and is otherwise the generated one.

#include "antlr4-runtime.h"

namespace lumora::native_parser {

// Literal, symbolic and display names of the token types 0 to 437 (DELIMITER).
const antlr4::dfa::Vocabulary& omrel_vocabulary();

}  // namespace lumora::native_parser
