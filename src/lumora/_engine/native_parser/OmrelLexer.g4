// Placeholder vocabulary that proves the grammar is generated and linked at build time.
lexer grammar OmrelLexer;

SELECT: [Ss][Ee][Ll][Ee][Cc][Tt];
COMMA: ',';
SEMICOLON: ';';
IDENTIFIER: [A-Za-z_][A-Za-z_0-9]*;
INTEGER_VALUE: [0-9]+;
WS: [ \t\r\n]+ -> channel(HIDDEN);
UNRECOGNIZED: .;
