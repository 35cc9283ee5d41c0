# Helpers shared by every target of the project.

# Warnings are errors in the project's own code. g++ 12 reports -Wrestrict and
# -Wstringop-overflow falsely inside std::string at -O3 (its bugs 105329 and 105651), so
# those two stay warnings.
function(lumora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-unused-parameter -Wno-missing-field-initializers
    -Wno-error=restrict -Wno-error=stringop-overflow)
endfunction()

# A library of the project: lumora_library(NAME SOURCES... [DEPS ...]).
# Its headers are included from src/ (for example "pycompat/value.hpp").
function(lumora_library name)
  cmake_parse_arguments(ARG "" "TYPE" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_TYPE)
    set(ARG_TYPE STATIC)
  endif()
  add_library(${name} ${ARG_TYPE} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  lumora_warnings(${name})
endfunction()

# A layer of the build: lumora_layer(TARGET PATHS path...) declares that the sources
# under the given paths (relative to src/, a folder or a file) belong to TARGET. The
# layers a layer may include are the layer targets it links (directly or through other
# layers); lumora_write_layers() writes that table for scripts/check_layers.py.
function(lumora_layer target)
  cmake_parse_arguments(ARG "" "" "PATHS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY LUMORA_LAYERS ${target})
  set_property(GLOBAL PROPERTY LUMORA_LAYER_PATHS_${target} ${ARG_PATHS})
endfunction()

# A folder of the engine as a library of its own:
#   lumora_engine_layer(TARGET PATHS path... [SOURCES ...] [DEPS ...] [TYPE OBJECT|STATIC])
# DEPS are the layers below it and the outside libraries it uses. An object library by
# default: its objects go into the one engine library, static initialisers and all.
function(lumora_engine_layer name)
  cmake_parse_arguments(ARG "" "TYPE" "PATHS;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TYPE)
    set(ARG_TYPE OBJECT)
  endif()
  lumora_library(${name} TYPE ${ARG_TYPE} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  lumora_layer(${name} PATHS ${ARG_PATHS})
endfunction()

# Writes ${CMAKE_BINARY_DIR}/layers.json: for every layer its paths and the layers it
# links directly. Called once, after every target is declared.
function(lumora_write_layers)
  get_property(layers GLOBAL PROPERTY LUMORA_LAYERS)
  set(entries)
  foreach(layer ${layers})
    get_property(paths GLOBAL PROPERTY LUMORA_LAYER_PATHS_${layer})
    get_target_property(links ${layer} LINK_LIBRARIES)
    set(deps)
    foreach(link ${links})
      if(link IN_LIST layers)
        list(APPEND deps "\"${link}\"")
      endif()
    endforeach()
    set(quoted)
    foreach(path ${paths})
      list(APPEND quoted "\"${path}\"")
    endforeach()
    list(JOIN quoted ", " paths_json)
    list(JOIN deps ", " deps_json)
    list(APPEND entries "  \"${layer}\": {\"paths\": [${paths_json}], \"deps\": [${deps_json}]}")
  endforeach()
  list(JOIN entries ",\n" body)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.json.tmp "{\n${body}\n}\n")
  configure_file(${CMAKE_BINARY_DIR}/layers.json.tmp ${CMAKE_BINARY_DIR}/layers.json COPYONLY)
endfunction()

# Makes a program allocate through mimalloc: linked ahead of the C library, whose malloc it
# replaces for the whole process (the engine, the ANTLR runtime and DuckDB alike). The
# parse road makes and frees many small objects, and the C library's allocator spent
# about a fifth of its instructions on them. A Python host keeps its own allocator: an
# extension module loaded into it cannot replace one.
function(lumora_fast_allocator target)
  if(TARGET mimalloc)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" mimalloc
                          "-Wl,--pop-state")
  endif()
endfunction()

# A GoogleTest program registered as one CTest test:
# lumora_test(NAME SOURCES... DEPS ... [LABELS ...]). Tests run from the source tree's
# root so that data files are found by relative path.
function(lumora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  lumora_fast_allocator(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  lumora_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  # The BigQuery and DataFusion texts a program records (tests/support/sql_guard.hpp) go to
  # the texts folder, which the fixture empties before and parses after the programs.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "LUMORA_BUILD_DIR=${CMAKE_BINARY_DIR};LUMORA_SQL_TEXTS_DIR=${LUMORA_SQL_TEXTS_DIR}"
    FIXTURES_REQUIRED dialect_texts)
  # Every GoogleTest program also carries the label cxx (the C++ tests, as `make tsan` runs them).
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS};cxx")
endfunction()

# A Google Benchmark program (not a test).
function(lumora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  lumora_fast_allocator(${name})
  lumora_warnings(${name})
endfunction()

# A pybind11 extension module placed in the build tree's Python package:
# lumora_python_module(TARGET NAME DIR SOURCES... DEPS ...), where DIR is relative to
# the package root (for example lumora/_engine).
function(lumora_python_module target)
  cmake_parse_arguments(ARG "" "NAME;DIR" "SOURCES;DEPS" ${ARGN})
  pybind11_add_module(${target} MODULE NO_EXTRAS ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${LUMORA_PYTHON_DIR}/${ARG_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/python)
  lumora_warnings(${target})
endfunction()
