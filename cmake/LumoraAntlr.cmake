# Generates the C++ lexer and parser from the Omrel grammar with the ANTLR tool, at
# build time, into the build tree; nothing generated is committed.
#   lumora_antlr_grammar(TARGET LEXER PARSER NAMESPACE)
# makes a static library TARGET of the generated code (compiled without the project's
# warning flags) whose include directory holds OmrelLexer.h, OmrelParser.h and the
# listener headers. No visitor is generated: the engine walks trees with listeners only.
function(lumora_antlr_grammar target)
  cmake_parse_arguments(ARG "" "LEXER;PARSER;NAMESPACE" "" ${ARGN})
  get_filename_component(lexer_name ${ARG_LEXER} NAME_WE)
  get_filename_component(parser_name ${ARG_PARSER} NAME_WE)
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  set(generated)
  foreach(stem ${lexer_name} ${parser_name} ${parser_name}Listener ${parser_name}BaseListener)
    list(APPEND generated ${out}/${stem}.cpp)
  endforeach()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${ANTLR4_TOOL} -Dlanguage=Cpp -listener -no-visitor -package ${ARG_NAMESPACE}
            -Xexact-output-dir -o ${out} -lib ${out} ${ARG_LEXER} ${ARG_PARSER}
    COMMAND ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/lazy_antlr_init.py
            ${out}/${lexer_name}.cpp ${out}/${parser_name}.cpp
    COMMAND ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/light_generated_parser.py
            ${out}/${parser_name}.cpp
    DEPENDS ${ARG_LEXER} ${ARG_PARSER} ${PROJECT_SOURCE_DIR}/scripts/lazy_antlr_init.py
            ${PROJECT_SOURCE_DIR}/scripts/light_generated_parser.py
    COMMENT "Generating the ${ARG_NAMESPACE} lexer and parser with ANTLR"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  target_include_directories(${target} SYSTEM PUBLIC ${out})
  target_link_libraries(${target} PUBLIC antlr4::runtime)
  # The generated code is not ours to keep warning-free.
  # The 4.7.2 tool writes u8"" literals into std::string initialisers, which C++20 types as
  # char8_t; compile them with the older meaning.
  target_compile_options(${target} PRIVATE -w -fno-char8_t)
endfunction()
