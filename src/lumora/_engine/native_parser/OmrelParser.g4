// Placeholder rules that prove the grammar is generated and linked at build time.
parser grammar OmrelParser;

options { tokenVocab = OmrelLexer; }

statements: statement (SEMICOLON statement)* SEMICOLON? EOF;
statement: SELECT item (COMMA item)*;
item: IDENTIFIER | INTEGER_VALUE;
