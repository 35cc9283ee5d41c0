// Tables of template, values and expected text for the template engine; the expected
// texts are what the reference engine prints for the same input.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jinja/environment.hpp"
#include "pycompat/ops.hpp"

namespace {

using jinja::Value;

// One row of a table. The name becomes the last part of the gtest name through case_name(), so it
// must be unique within its table and hold only characters that gtest accepts, such as letters and
// digits. The pointers refer to string literals, which live as long as the program.
struct Case {
  const char* name;
  const char* source;
  const char* expected;
};

// Values every table renders with.
Value standard_values() {
  // Builds a new dict with new lists on each call, so a template that appends to a list, or a test
  // that sets a key, changes nothing for the next case. "words" holds both "A" and "a" to tell
  // apart sorting and uniqueness with and without regard to case, and "none" gives the templates a
  // none value by name.
  return Value::dict({
      {"n", 3},
      {"s", "Hello World"},
      {"xs", Value::list({1, 2, 3})},
      {"words", Value::list({"b", "A", "c", "a"})},
      {"d", Value::dict({{"a", 1}, {"b", Value::list({"x", "y"})}})},
      {"none", Value()},
      {"users", Value::list({Value::dict({{"name", "bob"}, {"age", 30}}),
                             Value::dict({{"name", "Al"}, {"age", 25}})})},
  });
}

// One fixture serves several tables: each INSTANTIATE_TEST_SUITE_P below feeds its own array to
// the single TEST_P, so a new row needs no new test body.
class RenderTable : public ::testing::TestWithParam<Case> {};

// Compiles and renders in one step. The default argument is evaluated at each call that omits it,
// so such calls get their own standard values.
std::string render(const jinja::Environment& env, const char* source,
                   const Value& values = standard_values()) {
  return env.from_string(source).render(values);
}

TEST_P(RenderTable, MatchesReference) {
  // The environment is built once, on the first case, and shared by the table cases run in the
  // same process. It is const, so a case cannot add globals or filters that later ones would see.
  static const jinja::Environment env;
  const Case& c = GetParam();
  EXPECT_EQ(render(env, c.source), c.expected) << c.source;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Without a dash a tag leaves its surrounding text alone: in the first row "a\n", "\nb\n" and
// "\nc" join to "a\n\nb\n\nc". A dash strips all whitespace on its side, line breaks included, up
// to the next other character. It works the same way on prints, comments and raw blocks, and the
// last row shows that non-ASCII spaces count as whitespace too.
const Case kWhitespace[] = {
    {"NoControlKeepsAll", "a\n{% if true %}\nb\n{% endif %}\nc", "a\n\nb\n\nc"},
    {"DashStripsBefore", "a  \n  {%- if true %}b{% endif %}", "ab"},
    {"DashStripsAfter", "{% if true -%}  \n  b{% endif %}", "b"},
    {"BothSides", "a \n {%- if true -%} \n b \n {%- endif -%} \n c", "abc"},
    {"PrintDash", "a  {{- 'x' -}}  b", "axb"},
    {"CommentDash", "a  {#- c -#}  b", "ab"},
    {"PlusIsNoOp", "a  {%+ if true %}b{% endif %}", "a  b"},
    {"RawKeepsText", "{% raw %}{{ x }}{% endraw %}", "{{ x }}"},
    {"RawDash", "a {%- raw -%}  {{ y }}  {%- endraw -%} b", "a{{ y }}b"},
    {"UnicodeSpaceStripped", "a\u00a0\u2003{{- 'b' }}", "ab"},
};
INSTANTIATE_TEST_SUITE_P(Whitespace, RenderTable, ::testing::ValuesIn(kWhitespace), case_name);

// Two steps act on the source before it is split into tags: "\r\n" and a lone "\r" become "\n",
// and one final line break is dropped. So "x\n\n" keeps one break. In the last row the source ends
// with a tag, so the break inside the string constant stays in the output.
const Case kNewlines[] = {
    {"OneTrailingDropped", "x\n", "x"},           {"OnlyOneDropped", "x\n\n", "x\n"},
    {"CrLfNormalised", "a\r\nb\r\n", "a\nb"},     {"LoneCrNormalised", "a\rb", "a\nb"},
    {"NewlineAfterTagDropped", "{{ n }}\n", "3"}, {"InsideTagNotDropped", "{{ 'a\n' }}", "a\n"},
};
INSTANTIATE_TEST_SUITE_P(Newlines, RenderTable, ::testing::ValuesIn(kNewlines), case_name);

// A missing name, key or index gives an undefined value that prints as nothing, iterates as empty,
// counts as false and has length 0. It equals another undefined value but not none. The last row
// needs a value that the standard ones lack, which is why this table has its own test loop instead
// of an instantiation.
const Case kUndefined[] = {
    {"PrintsEmpty", "[{{ missing }}]", "[]"},
    {"IteratesEmpty", "[{% for x in missing %}x{% endfor %}]", "[]"},
    {"IsFalse", "{{ 'y' if missing else 'n' }}", "n"},
    {"LengthZero", "{{ missing|length }}", "0"},
    {"Default", "{{ missing|default('z') }}", "z"},
    {"Defined", "{{ missing is defined }} {{ n is defined }} {{ missing is undefined }}",
     "False True True"},
    {"MissingKeyPrintsEmpty", "[{{ d.zz }}][{{ d['zz'] }}][{{ xs[10] }}]", "[][][]"},
    {"ConcatIsEmpty", "{{ 'a' ~ missing ~ 'b' }}", "ab"},
    {"EqualsOnlyUndefined", "{{ missing == missing }} {{ missing == none }}", "True False"},
    {"CondWithoutElse", "[{{ 'x' if false }}]", "[]"},
    {"RenderValueShadowsGlobal", "{{ range }}", "R"},
};

TEST(Undefined, Table) {
  jinja::Environment env;
  for (const Case& c : kUndefined) {
    Value values = standard_values();
    // Only this row replaces "range". The dict was built for this turn of the loop, so the other
    // rows still find the global function.
    if (std::string(c.name) == "RenderValueShadowsGlobal")
      values.as_dict().set(Value("range"), Value("R"));
    EXPECT_EQ(render(env, c.source, values), c.expected) << c.name;
  }
}

// With a filter in the loop head the counters cover only the items that pass: of 1, 2 and 3 with x
// != 2, the item 3 has index 2 of length 2. The else branch runs when nothing passes, even if the
// list has items. A set inside the body lasts for one turn, so x reads 1 at the start of every
// turn and after the loop, which gives "1112131"; a namespace attribute carries its value on, as
// in 1 + 2 + 3 = 6.
const Case kLoops[] = {
    {"Counters",
     "{% for x in xs %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }} {% "
     "endfor %}",
     "1032 2121 3210 "},
    {"FirstLast",
     "{% for x in xs %}{{ loop.first }}/{{ loop.last }}/{{ loop.length }} {% endfor %}",
     "True/False/3 False/False/3 False/True/3 "},
    {"Separator", "{% for x in xs %}{{ x }}{{ ', ' if not loop.last }}{% endfor %}", "1, 2, 3"},
    {"Filter", "{% for x in xs if x != 2 %}{{ x }}:{{ loop.index }}/{{ loop.length }} {% endfor %}",
     "1:1/2 3:2/2 "},
    {"Else", "{% for x in [] %}x{% else %}empty{% endfor %}", "empty"},
    {"ElseAfterFilter", "{% for x in xs if x > 5 %}x{% else %}none{% endfor %}", "none"},
    {"Unpack", "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}", "a=1;b=['x', 'y'];"},
    {"String", "{% for c in 'ab' %}[{{ c }}]{% endfor %}", "[a][b]"},
    {"DictKeys", "{% for k in d %}{{ k }}{% endfor %}", "ab"},
    {"Nested",
     "{% for a in [1, 2] %}{% for b in 'xy' %}{{ a }}{{ b }}{{ loop.index }} {% endfor %}{{ "
     "loop.index }}|{% endfor %}",
     "1x1 1y2 1|2x1 2y2 2|"},
    {"PrevNext", "{% for x in xs %}{{ loop.previtem }}<{{ x }}>{{ loop.nextitem }} {% endfor %}",
     "<1>2 1<2>3 2<3> "},
    {"ScopePerIteration",
     "{% set x = 1 %}{% for i in xs %}{{ x }}{% set x = i %}{{ x }}{% endfor %}{{ x }}", "1112131"},
    {"NamespaceCarries",
     "{% set ns = namespace(t=0) %}{% for i in xs %}{% set ns.t = ns.t + i %}{% endfor %}{{ ns.t "
     "}}",
     "6"},
    {"Range", "{% for i in range(1, 7, 2) %}{{ i }}{% endfor %} {{ range(3) }} {{ range(3)|list }}",
     "135 range(0, 3) [0, 1, 2]"},
    {"Cycle", "{% for x in xs %}{{ loop.cycle('a', 'b') }}{% endfor %}", "aba"},
    {"Recursive",
     "{% for x in [[1, [2]], 3] recursive %}{% if x is iterable %}({{ loop(x) }}){% else %}{{ x "
     "}}{{ loop.depth }}{% endif %}{% endfor %}",
     "(12(23))31"},
};
// The Recursive row traces as follows: [1, [2]] is iterable, so "(" is printed and loop() goes
// down a level, where 1 prints with depth 2 as "12" and [2] opens another level that prints "23".
// Back at the top, 3 prints with depth 1 as "31", for "(12(23))31" in all.
INSTANTIATE_TEST_SUITE_P(Loops, RenderTable, ::testing::ValuesIn(kLoops), case_name);

// Several rows pin rules that are easy to break. Sorting ignores case by default and is stable,
// also in reverse, so "A" stays before "a" as in the input. unique ignores case too and keeps the
// first spelling. default replaces only undefined values unless its boolean argument is true, when
// empty text and 0 are replaced as well. indent leaves the first line and blank lines alone unless
// told otherwise.
const Case kFilters[] = {
    {"Join", "{{ xs|join(', ') }}|{{ xs|join }}|{{ users|join('-', attribute='name') }}",
     "1, 2, 3|123|bob-Al"},
    {"Length", "{{ xs|length }} {{ s|count }} {{ d|length }}", "3 11 2"},
    {"Case", "{{ s|lower }} {{ s|upper }} {{ 'hi there'|capitalize }} {{ 'hi-there you'|title }}",
     "hello world HELLO WORLD Hi there Hi-There You"},
    {"Trim", "[{{ '  a  '|trim }}][{{ '--a--'|trim('-') }}]", "[a][a]"},
    {"String", "{{ 5|string ~ none|string }}", "5None"},
    {"Sum", "{{ xs|sum }} {{ users|sum(attribute='age') }} {{ xs|sum(start=10) }}", "6 55 16"},
    {"DefaultBoolean",
     "{{ ''|default('e') }}|{{ ''|default('e', true) }}|{{ 0|d('z', boolean=true) }}", "|e|z"},
    {"SortCaseInsensitive",
     "{{ words|sort }} {{ words|sort(case_sensitive=true) }} {{ words|sort(reverse=true) }}",
     "['A', 'a', 'b', 'c'] ['A', 'a', 'b', 'c'] ['c', 'b', 'A', 'a']"},
    {"SortAttribute", "{{ users|sort(attribute='name')|map(attribute='name')|join(',') }}",
     "Al,bob"},
    {"ToJson", "{{ d|tojson }} {{ \"<a&'b'>\"|tojson }} {{ [1.5, none, true]|tojson }}",
     "{\"a\": 1, \"b\": [\"x\", \"y\"]} \"\\u003ca\\u0026\\u0027b\\u0027\\u003e\" [1.5, null, "
     "true]"},
    {"FirstLast", "{{ xs|first }} {{ xs|last }} [{{ []|first }}]", "1 3 []"},
    {"List", "{{ 'ab'|list }} {{ d|list }}", "['a', 'b'] ['a', 'b']"},
    {"Replace", "{{ s|replace('o', '0') }} {{ 'aaa'|replace('a', 'b', 2) }}", "Hell0 W0rld bba"},
    {"IntFloat",
     "{{ '12'|int + 1 }} {{ '4.7'|int }} {{ 'x'|int(7) }} {{ '2.5'|float }} {{ 'x'|float }} {{ "
     "3|float }}",
     "13 4 7 2.5 0.0 3.0"},
    {"AbsRound",
     "{{ -2|abs }} {{ 2.675|round(2) }} {{ 2.5|round }} {{ 3.2|round(method='ceil') }} {{ 7|round "
     "}}",
     "2 2.67 2.0 4.0 7"},
    {"UniqueReverse", "{{ words|unique|list }} {{ xs|reverse|list }} {{ 'abc'|reverse }}",
     "['b', 'A', 'c'] [3, 2, 1] cba"},
    {"MapSelect",
     "{{ xs|map('string')|join }} {{ xs|select('odd')|list }} {{ xs|reject('odd')|list }}",
     "123 [1, 3] [2]"},
    {"SelectAttr",
     "{{ users|selectattr('age', '>', 26)|map(attribute='name')|list }} {{ users|rejectattr('age', "
     "'lt', 26)|list|length }}",
     "['bob'] 1"},
    {"Indent", "{{ 'a\nb\n\nc'|indent(2) }}|{{ 'a\nb'|indent(first=true) }}",
     "a\n  b\n\n  c|    a\n    b"},
    {"Format", "{{ '%s=%d'|format('x', 2) }} {{ '%(k)s'|format(k='v') }}", "x=2 v"},
    {"DictSortBatch", "{{ {'b': 1, 'A': 2}|dictsort }} {{ xs|batch(2)|list }}",
     "[('A', 2), ('b', 1)] [[1, 2], [3]]"},
    {"MinMaxGroupby",
     "{{ words|min }} {{ words|max }} {% for g in users|groupby('age') %}{{ g.grouper }}:{{ "
     "g.list|length }} {% endfor %}",
     "A c 25:1 30:1 "},
    {"Chained", "{{ s|lower|replace(' ', '_')|upper }}", "HELLO_WORLD"},
    {"MinusBindsBeforeFilter", "{{ -1|abs }}", "1"},
};
INSTANTIATE_TEST_SUITE_P(Filters, RenderTable, ::testing::ValuesIn(kFilters), case_name);

// As in Python, a boolean also counts as a number. sameas compares identity, not content: xs is
// the same object as itself, but two separate [1] literals are not. A test takes its argument with
// or without parentheses, as the two divisibleby forms show, and the filter and test checks look a
// name up by its text.
const Case kTests[] = {
    {"None", "{{ none is none }} {{ n is none }} {{ n is not none }}", "True False True"},
    {"Kinds",
     "{{ s is string }} {{ n is number }} {{ 1.5 is float }} {{ true is number }} {{ n is integer "
     "}} {{ true is boolean }}",
     "True True True True True True"},
    {"Containers",
     "{{ d is mapping }} {{ xs is mapping }} {{ xs is iterable }} {{ n is iterable }} {{ s is "
     "sequence }}",
     "True False True False True"},
    {"SameAs", "{{ none is sameas none }} {{ xs is sameas xs }} {{ [1] is sameas [1] }}",
     "True True False"},
    {"Numbers", "{{ n is odd }} {{ n is even }} {{ 9 is divisibleby 3 }} {{ 9 is divisibleby(2) }}",
     "True False True False"},
    {"Compare",
     "{{ 2 is gt 1 }} {{ 2 is le 1 }} {{ 'a' is eq 'a' }} {{ 1 is in xs }} {{ 5 is in xs }}",
     "True False True True False"},
    {"Case", "{{ 'abc' is lower }} {{ 'ABC' is upper }} {{ 'Abc' is lower }}", "True True False"},
    {"Callable", "{{ range is callable }} {{ n is callable }}", "True False"},
    {"FilterAndTest", "{{ 'join' is filter }} {{ 'nope' is filter }} {{ 'odd' is test }}",
     "True False True"},
};
INSTANTIATE_TEST_SUITE_P(Tests, RenderTable, ::testing::ValuesIn(kTests), case_name);

// Where the template language leaves Python, the reference output decides: a chain of ** runs from
// left to right, so 2 ** 3 ** 2 is 8 ** 2 = 64, not 512. Elsewhere Python's rules hold: -7 % 3 is
// 2, and/or return one of their operands, comparisons chain, and integers grow without overflow,
// so eighteen hex digits f give 2 to the power 72 minus 1. An unknown escape such as \q keeps its
// backslash.
const Case kExpressions[] = {
    {"Arithmetic",
     "{{ 1 + 2 * 3 }} {{ 7 // 2 }} {{ 7 / 2 }} {{ -7 % 3 }} {{ 2 ** 3 ** 2 }} {{ 'ab' * 2 }}",
     "7 3 3.5 2 64 abab"},
    {"Concat", "{{ 1 ~ 2 ~ none ~ true }}", "12NoneTrue"},
    {"Logic", "{{ 0 or 'x' }} {{ 1 and 'y' }} {{ not 0 }} {{ '' or [] }}", "x y True []"},
    {"Chain", "{{ 1 < 2 < 3 }} {{ 3 > 2 > 5 }} {{ 1 == 1.0 }} {{ 'a' != 'b' }}",
     "True False True True"},
    {"Membership", "{{ 'W' in s }} {{ 4 not in xs }} {{ 'a' in d }}", "True True True"},
    {"Literals", "{{ [1, 'a', none, true, (1,), (), {'k': 2}] }}",
     "[1, 'a', None, True, (1,), (), {'k': 2}]"},
    {"Numbers", "{{ 1_000 }} {{ 0x1f }} {{ 0o17 }} {{ 0b101 }} {{ 1.5e3 }} {{ 1e-5 }} {{ 10**20 }}",
     "1000 31 15 5 1500.0 1e-05 100000000000000000000"},
    {"BigLiterals", "{{ 123456789012345678901234567890 + 1 }} {{ 0xffffffffffffffffff }}",
     "123456789012345678901234567891 4722366482869645213695"},
    {"Strings", "{{ 'a\\tb' }}|{{ \"it's\" }}|{{ 'x' 'y' }}|{{ '\\u00e9\\x41' }}|{{ '\\q' }}",
     "a\tb|it's|xy|\u00e9A|\\q"},
    {"Subscripts",
     "{{ xs[0] }} {{ xs[-1] }} {{ xs[1:] }} {{ xs[::-1] }} {{ s[:5] }} {{ d['b'][1] }} {{ xs.1 }}",
     "1 3 [2, 3] [3, 2, 1] Hello y 2"},
    {"AttrThenItem", "{{ d.a }} {{ d.items()|list }} {{ d.get('zz', 'dflt') }}",
     "1 [('a', 1), ('b', ['x', 'y'])] dflt"},
    {"Methods",
     "{{ s.upper() }} {{ s.startswith('He') }} {{ s.split(' ') }} {{ s.replace('World', 'You') }}",
     "HELLO WORLD True ['Hello', 'World'] Hello You"},
    {"TupleOutput", "{{ 1, 2 }}", "(1, 2)"},
    {"InlineIf", "{{ 'a' if n > 2 else 'b' }}{{ 'c' if n < 2 else 'd' if n == 3 else 'e' }}", "ad"},
    {"DictGlobal", "{{ dict(a=1, b=2) }} {{ namespace(x=1) }}",
     "{'a': 1, 'b': 2} <Namespace {'x': 1}>"},
};
INSTANTIATE_TEST_SUITE_P(Expressions, RenderTable, ::testing::ValuesIn(kExpressions), case_name);

// A macro looks up free names when it is called, so one that reads y sees a y set after its
// definition. Its result is text that can be joined, measured or passed on: g() gives "[<1><2>!]",
// and f(g()) wraps that whole text in "<" and ">". Surplus arguments are accepted when the body
// reads varargs or kwargs. A with block drops its names at the end, so the final {{ a }} prints
// nothing.
const Case kStatements[] = {
    {"SetTuple", "{% set a, b = 1, 2 %}{{ a }}{{ b }}", "12"},
    {"SetBlockFilter", "{% set x | upper %}ab{{ n }}{% endset %}{{ x }}", "AB3"},
    {"Macro",
     "{% macro f(a, b='B', c=none) %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ f(1) }}|{{ f(1, 2) "
     "}}|{{ f(1, c=3) }}",
     "1BNone|12None|1B3"},
    {"MacroMissingArgument", "{% macro f(a) %}[{{ a }}]{% endmacro %}{{ f() }}", "[]"},
    {"MacroVarargsKwargs",
     "{% macro f(a) %}{{ a }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ f(1, 2, k=3) }}",
     "1(2,){'k': 3}"},
    {"MacroSeesLaterGlobals", "{% macro f() %}{{ y }}{% endmacro %}{% set y = 5 %}{{ f() }}", "5"},
    {"MacroResultIsText", "{% macro f() %}ab{% endmacro %}{{ f() + 'c' }} {{ f()|length }}",
     "abc 2"},
    {"MacroPrintedInMacroAndAsValue",
     "{% macro f(x) %}<{{ x }}>{% endmacro %}{% macro g() %}[{{ f(1) }}{{ f(2) ~ '!' }}]{% "
     "endmacro %}{{ g() }}{{ f(g()) }}{{ f(x=g()) }}",
     "[<1><2>!]<[<1><2>!]><[<1><2>!]>"},
    {"CallBlock", "{% macro w() %}<{{ caller() }}>{% endmacro %}{% call w() %}in{% endcall %}",
     "<in>"},
    {"CallBlockArgs",
     "{% macro w() %}{{ caller(1, 2) }}{% endmacro %}{% call(a, b) w() %}{{ a + b }}{% endcall %}",
     "3"},
    {"FilterBlock", "{% filter upper %}a{{ n }}b{% endfilter %}", "A3B"},
    {"With", "{% with a = 1, b = n %}{{ a + b }}{% endwith %}{{ a }}", "4"},
    {"IfElif", "{% if n == 1 %}one{% elif n == 3 %}three{% else %}other{% endif %}", "three"},
    {"AppendMutates", "{% set l = [] %}{{ l.append(1) }}{% set _ = l.append(2) %}{{ l }}",
     "None[1, 2]"},
    {"Block", "{% block b %}in block {{ n }}{% endblock %}", "in block 3"},
    {"Print", "{% print n, s %}", "3Hello World"},
    {"IgnoreMissingInclude", "a{% include 'x' ignore missing %}b", "ab"},
};
INSTANTIATE_TEST_SUITE_P(Statements, RenderTable, ::testing::ValuesIn(kStatements), case_name);

// One row of the error table. kind is compared with the name that the error reports about itself,
// which may be a Python exception name such as TypeError, and not with the C++ type that was
// thrown. line counts from 1.
struct ErrorCase {
  const char* source;
  const char* kind;
  const char* message;
  int line;
};

const ErrorCase kErrors[] = {
    {"{{ x", "TemplateSyntaxError",
     "unexpected end of template, expected 'end of print statement'.", 1},
    {"{{ }}", "TemplateSyntaxError", "Expected an expression, got 'end of print statement'", 1},
    {"a\n{{ 1 +* 2 }}", "TemplateSyntaxError", "unexpected '*'", 2},
    {"{{ a b }}", "TemplateSyntaxError", "expected token 'end of print statement', got 'b'", 1},
    {"{{ x $ y }}", "TemplateSyntaxError", "unexpected char '$' at 5", 1},
    {"{{ (1 }}", "TemplateSyntaxError", "unexpected '}', expected ')'", 1},
    {"{{ 'abc }}", "TemplateSyntaxError", "unexpected char \"'\" at 3", 1},
    {"{% if x %}\nabc", "TemplateSyntaxError",
     "Unexpected end of template. Jinja was looking for the following tags: 'elif' or 'else' or "
     "'endif'. The innermost "
     "block that needs to be closed is 'if'.",
     1},
    {"{% for x in y %}{% endif %}", "TemplateSyntaxError",
     "Encountered unknown tag 'endif'. Jinja was looking for the following tags: 'endfor' or "
     "'else'. The innermost "
     "block that needs to be closed is 'for'.",
     1},
    {"{% frobnicate %}", "TemplateSyntaxError", "Encountered unknown tag 'frobnicate'.", 1},
    {"{# open", "TemplateSyntaxError", "Missing end of comment tag", 1},
    {"{% set 1 = 2 %}", "TemplateSyntaxError", "can't assign to 'const'", 1},
    {"{% macro f(a=1, b) %}{% endmacro %}", "TemplateSyntaxError",
     "non-default argument follows default argument", 1},
    {"{{ x|nosuchfilter }}", "TemplateAssertionError", "No filter named 'nosuchfilter'.", 1},
    {"{{ x is nosuchtest }}", "TemplateAssertionError", "No test named 'nosuchtest'.", 1},
    {"{% for loop in xs %}{% endfor %}", "TemplateAssertionError",
     "Can't assign to special loop variable in for-loop target", 1},
    {"{% if true %}{{ x|nosuchfilter }}{% endif %}", "TemplateRuntimeError",
     "No filter named 'nosuchfilter' found.", 1},
    {"\n{{ missing.attr }}", "UndefinedError", "'missing' is undefined", 2},
    {"{{ missing() }}", "UndefinedError", "'missing' is undefined", 1},
    {"{{ d.zz.y }}", "UndefinedError", "'dict object' has no attribute 'zz'", 1},
    {"{{ xs[7].y }}", "UndefinedError", "list object has no element 7", 1},
    {"{% for x in xs %}{{ loop.parent.index }}{% endfor %}", "UndefinedError",
     "'jinja2.runtime.LoopContext object' has no attribute 'parent'", 1},
    {"{{ missing + 1 }}", "UndefinedError", "'missing' is undefined", 1},
    {"{{ (x if false).y }}", "UndefinedError",
     "the inline if-expression on line 1 evaluated to false and no else section was defined.", 1},
    {"a\nb\n{{ 1 / 0 }}", "ZeroDivisionError", "division by zero", 3},
    {"{{ 'a' + 1 }}", "TypeError", "can only concatenate str (not \"int\") to str", 1},
    {"{{ words|sort(attribute='x')|first }}{{ [1, 'a']|sort }}", "TypeError",
     "'<' not supported between instances of 'str' and 'int'", 1},
    {"{% macro f() %}{% endmacro %}{{ f(1) }}", "TypeError",
     "macro 'f' takes not more than 0 argument(s)", 1},
    {"{% set a, b = [1] %}", "ValueError", "not enough values to unpack (expected 2, got 1)", 1},
    {"{% include 'other.sql' %}", "TemplateNotFound", "other.sql", 1},
    {"{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "RecursionError",
     "maximum recursion depth exceeded", 1},
    {"{% set x = 1 %}{% set x.y = 2 %}", "TemplateRuntimeError",
     "cannot assign attribute on non-namespace object", 1},
};

TEST(Errors, Table) {
  jinja::Environment env;
  for (const ErrorCase& c : kErrors) {
    // Compiling and rendering are both inside the try, because some rows fail in the first and
    // others in the second. An exception of another type is not caught here: it leaves the test
    // body, and gtest reports a failure without running the remaining rows.
    try {
      std::string out = env.from_string(c.source).render(standard_values());
      // Reached only if the template rendered, so a row that stops failing is reported together
      // with its output.
      ADD_FAILURE() << c.source << " rendered " << out;
    } catch (const jinja::TemplateError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.source;
      EXPECT_EQ(e.message(), c.message) << c.source;
      EXPECT_EQ(e.line(), c.line) << c.source;
    }
  }
}

TEST(Environment, GlobalsAddedAfterCompileAreSeen) {
  jinja::Environment env;
  // The inline if keeps the first render from calling an undefined name: with neither global
  // present both prints are empty. After the two additions the same compiled template prints 42
  // and then 4 * 2 = 8, so compiling must not fix the answer that a global is missing.
  jinja::Template t = env.from_string("{{ answer }}{{ twice(4) if twice is defined }}");
  EXPECT_EQ(t.render(), "");
  env.add_global("answer", 42);
  env.add_function(
      "twice", [](pycompat::Args a, pycompat::KwArgs) { return pycompat::mul(a[0], Value(2)); });
  EXPECT_EQ(t.render(), "428");
}

// The slots by name number hold what global() finds by name, and follow the globals when one
// is added or replaced after they were first read.
TEST(Environment, GlobalSlotsFollowEachSnapshotOfTheGlobals) {
  jinja::Environment env;
  jinja::Template t = env.from_string("{{ b(a) }}{{ c }}");
  // name_number() gives a name that the template uses its index into global_slots(), and -1 for
  // one it does not use. The ASSERTs stop the test on a negative number, because the cast to
  // std::size_t in slot would turn it into a huge index.
  const std::ptrdiff_t a = t.name_number("a");
  const std::ptrdiff_t b = t.name_number("b");
  const std::ptrdiff_t c = t.name_number("c");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  EXPECT_EQ(t.name_number("d"), -1);
  EXPECT_EQ(t.name_number(""), -1);
  // Asks for global_slots() again on every use instead of keeping the result, so each check reads
  // the slots as they are after the latest add_global().
  const auto slot = [&](std::ptrdiff_t number) {
    return t.global_slots()[static_cast<std::size_t>(number)];
  };
  // A slot holds nullptr as long as no global has its name. Adding "a" fills only that slot, and
  // "c" stays null until it is added as well.
  EXPECT_EQ(slot(a), nullptr);
  env.add_global("a", 1);
  ASSERT_NE(slot(a), nullptr);
  EXPECT_EQ(slot(a)->as_int(), 1);
  EXPECT_EQ(slot(c), nullptr);
  // Replacing a global must show through the same number: the slot gave 1 before and has to give 2
  // now, so slots read once may not be kept past a change.
  env.add_global("a", 2);
  env.add_global("c", "x");
  EXPECT_EQ(slot(a)->as_int(), 2);
  EXPECT_EQ(slot(c)->as_str(), "x");
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(slot(t.name_number(name)), t.global(name, Value(name).hash())) << name;
}

TEST(Environment, HostFunctionReceivesKeywordsInOrder) {
  jinja::Environment env;
  // The result spells out what the function received: the count covers the positional arguments
  // only, and the keywords follow in the order written. For f(1, 2, b=3, a=4) that is "2,b=3,a=4";
  // sorting the names would put a first.
  env.add_function("f", [](pycompat::Args a, pycompat::KwArgs k) {
    std::string s = std::to_string(a.size());
    for (const auto& kw : k) s += "," + kw.name + "=" + kw.value.str();
    return Value(s);
  });
  EXPECT_EQ(env.from_string("{{ f(1, 2, b=3, a=4) }}").render(), "2,b=3,a=4");
}

TEST(Environment, CustomFilterAndTest) {
  jinja::Environment env;
  // A filter gets the value on its left separately from the arguments in parentheses, so a is
  // empty for 'a'|wrap and the default quote is used. A test has the same parameters but returns a
  // bool.
  env.add_filter("wrap", [](jinja::Context&, const Value& v, pycompat::Args a, pycompat::KwArgs) {
    std::string q = a.empty() ? "\"" : a[0].str();
    return Value(q + v.str() + q);
  });
  env.add_test("short", [](jinja::Context&, const Value& v, pycompat::Args, pycompat::KwArgs) {
    return v.str().size() < 3;
  });
  EXPECT_EQ(env.from_string("{{ 'a'|wrap }} {{ 'b'|wrap('`') }} {{ 'ab' is short }}").render(),
            "\"a\" `b` True");
}

TEST(Environment, MutationsReachTheCaller) {
  jinja::Environment env;
  // The list is handed to the render by reference, not copied, so both appends, one in a set and
  // one in a print, show in the caller's own object afterwards.
  Value parts = Value::list();
  env.from_string("{% set _ = parts.append('x') %}{{ parts.append('y') }}")
      .render({{"parts", parts}});
  EXPECT_EQ(parts.repr(), "['x', 'y']");
}

TEST(Environment, LiteralTextIsNeverTemplateSource) {
  jinja::Environment env;
  const std::string hostile = "{{ 1 + 1 }}{% for x in y %}{# c #}\n";
  // literal() gives back its text unchanged, including the final line break that from_string()
  // would drop.
  EXPECT_EQ(env.literal(hostile).render(), hostile);
  // quote_as_source() goes the other way: it turns text into source that prints the same text. The
  // added quote, backslash and "\r" are hard cases, since a bare "\r" in a source would be read as
  // "\n". The brackets keep the text away from the end of the source, where a line break might be
  // dropped.
  std::string source = "[" + jinja::quote_as_source(hostile + "'\\\r") + "]";
  EXPECT_EQ(env.from_string(source).render(), "[" + hostile + "'\\\r]");
}

TEST(Environment, MacroOutlivingItsRenderFailsCleanly) {
  jinja::Environment env;
  // The list carries the macro out of the render that defined it. By the time of the call, that
  // render and the temporary template object are gone, so the macro must notice this and raise an
  // engine error instead of using state that no longer exists.
  Value box = Value::list();
  env.from_string("{% macro m() %}x{% endmacro %}{% set _ = box.append(m) %}")
      .render({{"box", box}});
  // Stops the test if the macro was not stored, since the next step reads element 0.
  ASSERT_EQ(box.as_list().size(), 1u);
  try {
    pycompat::call(box.as_list()[0]);
    ADD_FAILURE() << "expected an error";
  } catch (const jinja::TemplateError& e) {
    EXPECT_EQ(e.kind(), "TemplateRuntimeError");
  }
}

TEST(Environment, TemplatesShareNothingBetweenRenders) {
  jinja::Environment env;
  // The list literal must be built anew by each render. If it were made once at compile time and
  // shared, the second render would append to the first one's list and print "[1, 2]". The source
  // must read back unchanged as well.
  jinja::Template t = env.from_string("{% set l = [] %}{% set _ = l.append(n) %}{{ l }}");
  EXPECT_EQ(t.render({{"n", 1}}), "[1]");
  EXPECT_EQ(t.render({{"n", 2}}), "[2]");
  EXPECT_EQ(t.source(), "{% set l = [] %}{% set _ = l.append(n) %}{{ l }}");
}

TEST(Environment, ValuesOverABase) {
  // A render over a base reads as the render of the base updated with the values.
  jinja::Environment env;
  env.add_global("g", "global");
  // "a" is in both dicts, "b" only in the base and "c" only in the render's own values, so the
  // first case shows each source of a name. "g" is in the base and also a global, and the base
  // must win.
  const Value base = Value::dict({{Value("a"), Value("base-a")},
                                  {Value("b"), Value("base-b")},
                                  {Value("g"), Value("base-g")}});
  const Value own = Value::dict({{Value("a"), Value("own-a")}, {Value("c"), Value("own-c")}});
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"{{ a }} {{ b }} {{ c }}", "own-a base-b own-c"},
      {"{{ g }} {{ missing }}|", "base-g |"},
      {"{% set b = 'set' %}{{ b }}", "set"},
      {"{% macro m() %}{{ a }}{{ b }}{% endmacro %}{{ m() }}", "own-abase-b"},
      {"{% for a in [1] %}{{ a }}{% endfor %}{{ a }}", "1own-a"},
  };
  for (const Case& c : cases) {
    jinja::Template t = env.from_string(c.source);
    // The copy matters because a dict value is shared by its handles: setting keys through merged
    // without it would write into base. Each template then runs twice, once with the two dicts and
    // once with the merged one, and both must print the same text.
    const Value merged = base.shallow_copy();
    for (const pycompat::DictEntry& e : own.as_dict()) merged.as_dict().set(e.key, e.value);
    EXPECT_EQ(t.render(own, base), c.expected) << c.source;
    EXPECT_EQ(t.render(merged), c.expected) << c.source;
  }
  // Neither the renders nor the merging may have changed the base, not even the case that sets b.
  // The last check passes none as the base, which counts as having no base, so the global is
  // found.
  EXPECT_EQ(base.repr(), "{'a': 'base-a', 'b': 'base-b', 'g': 'base-g'}");
  EXPECT_EQ(env.from_string("{{ g }}").render(Value::dict(), Value()), "global");
}

TEST(Environment, ValuesByPositionReadAsTheDictsTheyStandFor) {
  // A render given its values by the positions of a query's names reads what a render with
  // dicts of the same entries reads: own over base over the globals, scopes first (here own
  // holds "a" and "c", packed, and base "a", "b" and "ns" at their positions).
  jinja::Environment env;
  env.add_global("g", "global");
  const jinja::NameQuery query{"a", "b", "c", "ns", "unused"};
  // Own values are packed: only the given ones are stored, in the order of their bits. In 0b00101
  // bit 0 stands for "a" and bit 2 for "c", so "a" reads own[0] and "c" reads own[1], not own[2].
  // A base value stands instead at the index of its name in the query.
  const std::vector<Value> own = {Value("own-a"), Value("own-c")};
  const std::uint64_t own_given = 0b00101;
  const std::vector<Value> base = {Value("base-a"), Value("base-b"), Value("not-given"), Value(),
                                   Value("not-given")};
  const std::uint64_t base_given = 0b01011;
  const Value own_dict = Value::dict({{Value("a"), own[0]}, {Value("c"), own[1]}});
  const Value base_dict =
      Value::dict({{Value("a"), base[0]}, {Value("b"), base[1]}, {Value("ns"), base[2]}});
  const char* const sources[] = {
      "{{ a }} {{ b }} {{ c }} {{ g }} {{ unused }}|{{ missing }}|",
      "{% for x in [1, 2] %}{{ a }}{{ b }}{{ c }}{{ g }}{% endfor %}",
      "{% set b = 'set' %}{{ b }}{% for c in [1] %}{{ c }}{% endfor %}{{ c }}",
      "{% macro m() %}{{ a }}{{ b }}{% endmacro %}{{ m() }}",
      "{{ ns is none }}{% set ns = namespace(n=1) %}{% set ns.n = a %}{{ ns.n }}",
  };
  for (const char* source : sources) {
    const jinja::Template t = env.from_string(source);
    // The render with dicts serves as the expected text, so this test needs no table of outputs
    // and checks only that the two ways of passing values agree.
    const std::string expected = t.render(own_dict, base_dict);
    EXPECT_EQ(t.render(query, own, own_given, base, base_given), expected) << source;
  }
  // A namespace attribute set on a value that is no namespace fails as with dicts.
  const jinja::Template set_attr = env.from_string("{% set b.n = 1 %}");
  EXPECT_THROW(set_attr.render(query, own, own_given, base, base_given), jinja::TemplateError);
  // Own holds a value for each bit of its mask, base one for each name of the query.
  EXPECT_THROW(env.from_string("{{ a }}").render(query, own, 0b1, base, base_given),
               std::invalid_argument);
  EXPECT_THROW(env.from_string("{{ a }}").render(query, own, own_given, own, base_given),
               std::invalid_argument);
}

TEST(Environment, EveryBindingShadowsTheValues) {
  // A name that some statement binds is read from its scope before the values; a name that
  // none binds goes to the values at once. Each value below has a name that a statement of
  // the template binds as well.
  jinja::Environment env;
  // The standard names inside loops and macros, such as loop, caller, kwargs and varargs, are
  // given plain values here. Outside the statement that binds them they must read as these values,
  // and inside as the engine's own.
  const Value values = Value::dict({{Value("n"), Value(3)},
                                    {Value("loop"), Value("L")},
                                    {Value("caller"), Value("C")},
                                    {Value("kwargs"), Value("K")},
                                    {Value("varargs"), Value("V")},
                                    {Value("m"), Value("M")}});
  struct Case {
    const char* source;
    const char* expected;
  };
  // Many rows read a name both within and outside its binding. In "{{ n }}{% set n = 7 %}{{ n }}"
  // the first read comes before the set and goes to the values, so the output is "37". In the with
  // row the scope ends before the last read, which gives "93". The final row sets an attribute
  // named n, which does not bind the name n, so n still reads 3.
  const Case cases[] = {
      {"{% set n = 7 %}{{ n }}", "7"},
      {"{{ n }}{% set n = 7 %}{{ n }}", "37"},
      {"{% for n in [1, 2] %}{{ n }}{% endfor %}{{ n }}", "123"},
      {"{% for a, n in [(1, 5)] %}{{ n }}{% endfor %}", "5"},
      {"{% for x in [1] %}{% set n = 5 %}{{ n }}{% endfor %}{{ n }}", "53"},
      {"{% set n %}b{% endset %}{{ n }}", "b"},
      {"{% with n = 9 %}{{ n }}{% endwith %}{{ n }}", "93"},
      {"{% macro f(n) %}{{ n }}{% endmacro %}{{ f(8) }}{{ n }}", "83"},
      {"{% macro f(n=6) %}{{ n }}{% endmacro %}{{ f() }}", "6"},
      {"{{ m }}{% macro m() %}x{% endmacro %}{{ m() }}", "Mx"},
      {"{% macro f() %}{{ caller(4) }}{% endmacro %}{% call(n) f() %}{{ n }}{% endcall %}", "4"},
      {"{{ loop }}{% for x in [1] %}{{ loop.index }}{% endfor %}", "L1"},
      {"{% macro f() %}{{ caller() }}{% endmacro %}{% call f() %}in{% endcall %}{{ caller }}",
       "inC"},
      {"{% macro f() %}{{ kwargs.a }}{% endmacro %}{{ f(a=1) }}{{ kwargs }}", "1K"},
      {"{% macro f() %}{{ varargs[0] }}{% endmacro %}{{ f(2) }}{{ varargs }}", "2V"},
      {"{% set ns = namespace(n=1) %}{% set ns.n = 2 %}{{ ns.n }}{{ n }}", "23"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(env.from_string(c.source).render(values), c.expected) << c.source;
}

TEST(Environment, ValuesReadInALoopAreTheSameAtEachRead) {
  // A name of the values read at each turn of a loop is found once per render: it still
  // names the same object (a list changed in the loop is seen changed), a missing name
  // stays undefined, a loop variable or a set name of the same name wins, and a new render
  // reads its own values.
  jinja::Environment env;
  struct Case {
    const char* source;
    const char* expected;
  };
  // In the first row the list grows on each turn, so its length reads 1 and then 2; keeping a copy
  // from the first read would print "11". In the third row n is 3 in the outer loop and 7 in the
  // inner one, and must be 3 again on the next turn: "3737". In the fourth, the set lasts for one
  // turn, which gives 3, 1, 3, 2.
  const Case cases[] = {
      {"{% for x in [1, 2] %}{% set _ = l.append(x) %}{{ l|length }}{% endfor %}", "12"},
      {"{% for x in [1, 2] %}{{ missing is defined }}{{ missing }}{% endfor %}", "FalseFalse"},
      {"{% for x in [1, 2] %}{{ n }}{% for n in [7] %}{{ n }}{% endfor %}{% endfor %}", "3737"},
      {"{% for x in [1, 2] %}{{ n }}{% set n = x %}{{ n }}{% endfor %}", "3132"},
      {"{% for x in [1, 2] %}{{ range(n)|list|length }}{% endfor %}", "33"},
  };
  for (const Case& c : cases) {
    const jinja::Template t = env.from_string(c.source);
    // The values are built inside the loop, so the list "l" starts empty for every case.
    EXPECT_EQ(t.render(Value::dict({{Value("n"), Value(3)}, {Value("l"), Value::list()}})),
              c.expected)
        << c.source;
  }
  // One compiled template renders twice with different values. If what the first render found
  // stayed with the template, the second would print "11" again.
  const jinja::Template t = env.from_string("{% for x in [1, 2] %}{{ n }}{% endfor %}");
  EXPECT_EQ(t.render({{"n", 1}}), "11");
  EXPECT_EQ(t.render({{"n", 2}}), "22");
}

TEST(Environment, MayReadEveryNameARenderReads) {
  // A caller leaves out the values a template cannot read: every name that a render may
  // look up must count, a text that only spells the name must not.
  jinja::Environment env;
  struct Case {
    const char* source;
    const char* name;
    bool may_read;
  };
  // The true rows place a name where a scan of plain prints would miss it: as a callee, in a
  // loop's filter condition, in a macro body, as a filter argument, or as the target of an
  // attribute set, which has to read the namespace first. The false rows show that a string
  // constant, plain text or a longer name containing the spelling does not count.
  const Case cases[] = {
      {"{{ f(x) }}", "f", true},
      {"{{ f(x) }}", "x", true},
      {"{{ obj.attr }}", "obj", true},
      {"{% for a in items if keep(a) %}{% endfor %}", "keep", true},
      {"{% set ns.count = 1 %}", "ns", true},
      {"{% macro m() %}{{ inner }}{% endmacro %}", "inner", true},
      {"{{ x|default(fallback) }}", "fallback", true},
      {"{{ 'tree_sql' }}tree_sql", "tree_sql", false},
      {"{{ tree_sql_other }}", "tree_sql", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(env.from_string(c.source).may_read(c.name), c.may_read) << c.source << " " << c.name;
}

// A body of texts, prints of names, constants, calls of names and methods and their ands, ors,
// nots and sums, and ifs tested by calls and their ands, ors and nots is given as its statements,
// with the texts the engine writes (the source's last line break dropped); any other body, or a
// call on another line than its statement, is not.
TEST(Environment, FlatPiecesOfTextsPrintsAndIfs) {
  jinja::Environment env;
  using Expr = jinja::Template::FlatExpr;
  using Piece = jinja::Template::FlatPiece;
  // Writes an expression as text with explicit parentheses, so the expected strings show how
  // operators group. It is a std::function because a lambda held in auto could not call itself by
  // name. Names print bare and constants by their repr, which keeps the name x apart from the text
  // 'x'.
  const std::function<std::string(const Expr&)> expr = [&expr](const Expr& e) -> std::string {
    if (e.kind == Expr::Kind::Const) return e.value.repr();
    if (e.kind == Expr::Kind::Name) return e.name;
    if (e.kind == Expr::Kind::Method) return expr(e.args.front()) + "." + e.name + "()";
    if (e.kind == Expr::Kind::Not) return "(not " + expr(e.args.front()) + ")";
    // These kinds take their operands from the first and last argument, so each node stands for
    // two operands and a longer chain appears as nested pairs: '(' + g(x) + ')' gives (('(' +
    // g(x)) + ')').
    if (e.kind == Expr::Kind::And || e.kind == Expr::Kind::Or || e.kind == Expr::Kind::Add)
      return "(" + expr(e.args.front()) +
             (e.kind == Expr::Kind::And  ? " and "
              : e.kind == Expr::Kind::Or ? " or "
                                         : " + ") +
             expr(e.args.back()) + ")";
    std::string out = e.name + "(";
    for (std::size_t i = 0; i < e.args.size(); ++i) out += (i ? "," : "") + expr(e.args[i]);
    return out + ")";
  };
  // Writes a list of pieces: text in square brackets, a print in braces with its line after @, and
  // an if with its test and body for each branch, then the else body, which is empty when the
  // source has none. It calls itself for the bodies.
  const std::function<std::string(const std::vector<Piece>&)> body =
      [&](const std::vector<Piece>& pieces) {
        std::string out;
        for (const Piece& piece : pieces) {
          if (piece.kind == Piece::Kind::Text) {
            out += "[" + piece.text + "]";
          } else if (piece.kind == Piece::Kind::Print) {
            out += "{" + expr(piece.expr) + "@" + std::to_string(piece.line) + "}";
          } else {
            out += "<if@" + std::to_string(piece.line);
            for (const auto& [test, branch] : piece.branches)
              out += " " + expr(test) + ":" + body(branch);
            out += " else:" + body(piece.otherwise) + ">";
          }
        }
        return out;
      };
  // Gives "none" when flat_pieces() returns no value, so one table can hold both the bodies that
  // qualify and those that do not.
  const auto described = [&](const char* source) -> std::string {
    const std::optional<std::vector<Piece>> pieces = env.from_string(source).flat_pieces();
    return pieces ? body(*pieces) : "none";
  };
  const std::pair<const char*, const char*> cases[] = {
      {"CAST({{ f(g(x), 'a', 1) }} AS {{ t }})\n", "[CAST(]{f(g(x),'a',1)@1}[ AS ]{t@1}[)]"},
      {"a\n{{ f() }}{{ 'k' }}{{ p('x').get_value() }}",
       "[a\n]{f()@2}{'k'@2}{p('x').get_value()@2}"},
      {"plain", "[plain]"},
      {"{% if ne(x) %}a{{ y }}{% elif o.m() %}b{% else %}c{% endif %}",
       "<if@1 ne(x):[a]{y@1} o.m():[b] else:[c]>"},
      {"{% if x %}a{% endif %}", "none"},
      {"{% if f(x) and not g(x) or o.m() %}a{% endif %}",
       "<if@1 ((f(x) and (not g(x))) or o.m()):[a] else:>"},
      {"{{ x and 'k' }}{{ not x or f() }}", "{(x and 'k')@1}{((not x) or f())@1}"},
      {"{{ f('(' + g(x) + ')') }}", "{f((('(' + g(x)) + ')'))@1}"},
      {"{{ x - 1 }}", "none"},
      {"{{ x ~ 1 }}", "none"},
      {"{% if f(x) and x %}a{% endif %}", "none"},
      {"{% if not x %}a{% endif %}", "none"},
      {"{{ f(x) and x|upper }}", "none"},
      {"{% if f(x) and\ng(x) %}a{% endif %}", "none"},
      {"{% for x in xs %}{% endfor %}", "none"},
      {"{{ x|upper }}", "none"},
      {"{{ f(k=1) }}", "none"},
      {"{{ f(*xs) }}", "none"},
      {"{{ o.m(1) }}", "none"},
      {"{{ o.attr }}", "none"},
      {"{{ f(x + 1) }}", "{f((x + 1))@1}"},
      {"{{ f(\ng(x)) }}", "none"},
  };
  // Compares text with text, so a mismatch shows the whole structure and not only that two lists
  // differ.
  for (const auto& [source, expected] : cases) EXPECT_EQ(described(source), expected) << source;
}

TEST(Environment, MayReadOfKeepsOneAnswerForEachQuery) {
  // A template asked about two lists answers each with its own bits, also when asked
  // again, and a copy of the template shares the answers.
  jinja::Environment env;
  // Bit i of an answer belongs to name i of the query. For the first list, f and x are read and
  // "absent" is not, which gives 0b011. The second has the same names f and "absent" at other
  // places, so its answer is 0b110, and a result kept for one list would be wrong for the other.
  const jinja::NameQuery first{"f", "x", "absent"};
  const jinja::NameQuery second{"absent", "obj", "f"};
  const jinja::Template t = env.from_string("{{ f(x) }}{{ obj.attr }}");
  const jinja::Template copy = t;
  // The second round asks again once both answers exist. The two queries alternate, so a template
  // that kept only the latest answer without checking which query it belonged to would fail here.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(t.may_read_of(first), 0b011U);
    EXPECT_EQ(copy.may_read_of(second), 0b110U);
  }
  EXPECT_EQ(env.from_string("{{ other }}").may_read_of(first), 0U);
}

TEST(Environment, RendersConcurrently) {
  jinja::Environment env;
  jinja::Template t =
      env.from_string("{% for x in xs %}{{ x * n }}{{ ',' if not loop.last }}{% endfor %}");
  // Sized before the threads start, so the vector does not grow while they run. Each thread writes
  // only the element with its own index, and the results need no lock.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run. The
    // template is captured by reference: all four threads render one shared object, 200 times
    // each, with values of their own.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k)
        results[i] = t.render({{"xs", Value::list({1, 2, 3})}, {"n", i}});
    });
  }
  // The results may be read only after every join. Thread i multiplies 1, 2 and 3 by i, so thread
  // 2 must leave "2,4,6"; a value taken from another thread's render would change the numbers.
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(results[i],
              std::to_string(i) + "," + std::to_string(2 * i) + "," + std::to_string(3 * i));
}

}  // namespace
