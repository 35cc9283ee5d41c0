/*
 * Turns template source into a tree of statements and expressions, then annotates that tree for
 * rendering. parse() tokenizes, runs Parser over the tokens, walks the finished tree with Checker,
 * and uses what Checker gathered to mark each name read. Expression methods start with the cursor
 * on the first token of their construct and leave it on the first token after. An unknown filter
 * or test is stored as a null `def` while parsing and judged by Checker, which knows whether the
 * code around it is conditional. A syntax failure leaves as a TemplateSyntaxError, so the caller
 * gets a whole tree or none.
 */
#include "jinja/parser.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "jinja/error.hpp"
#include "jinja/lexer.hpp"
#include "pycompat/ops.hpp"

namespace jinja::detail {

namespace {

using EndTokens = std::vector<std::string_view>;

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// Recursive descent without backtracking: each choice is made from cur() and at most look(), and
// the cursor moves in next() alone. One object parses one source.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Resolver& resolver)
      : tokens_(std::move(tokens)), resolver_(resolver) {
    // next() checks the token it moves to, so nothing else would check the first one.
    raise_if_error(tokens_[0]);
  }

  Body parse_template() {
    Body body = subparse(nullptr);
    return body;
  }

 private:
  // Not changed after construction, so references handed out by cur(), look() and next() stay
  // valid while the cursor moves on. It must hold at least one token; tokenize() ends its list
  // with Eof or Error.
  std::vector<Token> tokens_;
  std::size_t i_ = 0;
  // Held by reference, so the resolver has to outlive the parser.
  const Resolver& resolver_;
  // Names of the tags being parsed, outermost first. Read for error messages and not for parsing
  // decisions.
  std::vector<std::string> tag_stack_;
  // The end tags each open body waits for, outermost first. The pointers refer to the static lists
  // inside the statement methods, which is what keeps them valid.
  std::vector<const EndTokens*> end_stack_;
  int depth_ = 0;

  // Bounds the nesting of expressions and blocks, so that a hostile source cannot
  // exhaust the stack of the recursive descent (or of the render that walks it).
  static constexpr int kMaxDepth = 200;
  // Takes one level for as long as the object lives, in the methods through which nesting recurs:
  // subparse, parse_condexpr, parse_not and parse_unary. A pair of parentheses costs three levels,
  // so 65 nested pairs in a top-level print statement reach 1 + 66 * 3 = 199 and pass, while 66
  // pairs go over 200 and fail.
  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail("template nesting is too deep (more than 200 levels)");
    }
    ~Nest() { --p.depth_; }
  };

  // ---- token stream ----
  static void raise_if_error(const Token& t) {
    if (t.type == Tok::Error) throw TemplateSyntaxError(t.text, t.line);
  }
  // Cannot be an Error token: the constructor and next() raise those as soon as the cursor lands
  // on them.
  const Token& cur() const { return tokens_[i_]; }
  const Token& look() const {
    // On the last token there is nothing ahead, so that token itself is returned. A lexing error
    // one token ahead is raised here, before the cursor gets there.
    const Token& t = tokens_[i_ + 1 < tokens_.size() ? i_ + 1 : i_];
    raise_if_error(t);
    return t;
  }
  // Returns the token left behind, not the new current one, which is why `next().line` gives the
  // line of the token just consumed. On the last token the cursor stays put, so repeated calls
  // keep yielding Eof. The call can throw, because the token moved to may be a lexing error.
  const Token& next() {
    const Token& t = tokens_[i_];
    if (i_ + 1 < tokens_.size()) {
      ++i_;
      raise_if_error(tokens_[i_]);
    }
    return t;
  }
  bool at(Tok type) const { return cur().type == type; }
  bool at_name(std::string_view n) const { return cur().is_name(n); }
  bool skip_if(Tok type) {
    if (!at(type)) return false;
    next();
    return true;
  }
  bool skip_name(std::string_view n) {
    if (!at_name(n)) return false;
    next();
    return true;
  }

  [[noreturn]] void fail(const std::string& message, int line) const {
    throw TemplateSyntaxError(message, line);
  }
  [[noreturn]] void fail(const std::string& message) const { fail(message, cur().line); }

  // Running out of source gets its own wording; otherwise the message names both the wanted and
  // the found token.
  [[noreturn]] void fail_expected(const std::string& expected) const {
    if (at(Tok::Eof)) fail("unexpected end of template, expected " + quoted(expected) + ".");
    fail("expected token " + quoted(expected) + ", got " + quoted(describe(cur())));
  }
  const Token& expect(Tok type) {
    if (!at(type)) fail_expected(describe(type));
    return next();
  }
  const Token& expect_name(std::string_view n) {
    if (!at_name(n)) fail_expected(std::string(n));
    return next();
  }

  // Reports an unknown tag, or the end of the source when `name` is null. For `{% for x in y %}{%
  // if x %}{% endfor %}` the stack holds the lists of `for` and `if`; `endfor` is in the outer
  // one, so the message speaks of a nesting mistake, lists 'elif' or 'else' or 'endif' as awaited,
  // and names 'if' as the innermost open block.
  [[noreturn]] void fail_unknown_or_eof(const std::string* name,
                                        const std::vector<const EndTokens*>& stack,
                                        int line) const {
    // The tags of all open levels, to tell a misplaced end tag from a word that no open block
    // knows.
    std::set<std::string_view> expected;
    for (const EndTokens* e : stack)
      for (std::string_view t : *e) expected.insert(t);
    std::string looking;
    if (!stack.empty()) {
      // Only the innermost level is listed, in the order of its EndTokens.
      for (std::string_view t : *stack.back()) {
        if (!looking.empty()) looking += " or ";
        looking += quoted(t);
      }
    }
    std::string message =
        name ? "Encountered unknown tag " + quoted(*name) + "." : "Unexpected end of template.";
    if (!looking.empty()) {
      if (name && expected.count(*name))
        message +=
            " You probably made a nesting mistake. Jinja is expecting this tag, but currently "
            "looking for " +
            looking + ".";
      else
        message += " Jinja was looking for the following tags: " + looking + ".";
    }
    if (!tag_stack_.empty())
      message +=
          " The innermost block that needs to be closed is " + quoted(tag_stack_.back()) + ".";
    fail(message, line);
  }

  // ---- statements ----
  bool at_end_token(const EndTokens& end) const {
    for (std::string_view t : end)
      if (at_name(t)) return true;
    return false;
  }

  // Reads statements up to Eof or, when `end` is given, up to one of its tags. In the second case
  // it returns with `{%` consumed and the cursor on the tag's name, so the caller can see which
  // tag ended the body. Eof is not an error here; parse_statements checks for it.
  Body subparse(const EndTokens* end) {
    Nest nest(*this);
    Body body;
    if (end) end_stack_.push_back(end);
    // Undoes the push on each way out: the return at an end tag, the return at Eof, and an
    // exception.
    struct Pop {
      std::vector<const EndTokens*>& s;
      bool on;
      ~Pop() {
        if (on) s.pop_back();
      }
    } pop{end_stack_, end != nullptr};
    while (!at(Tok::Eof)) {
      const Token& t = cur();
      if (t.type == Tok::Data) {
        body.push_back(std::make_unique<TextStmt>(t.line, t.text));
        next();
      } else if (t.type == Tok::VariableBegin) {
        next();
        // The line of the expression's first token, which can be below the one with the opening
        // braces.
        int line = cur().line;
        ExprPtr e = parse_tuple(false, true, false);
        body.push_back(std::make_unique<PrintStmt>(line, std::move(e)));
        expect(Tok::VariableEnd);
      } else if (t.type == Tok::BlockBegin) {
        next();
        // Has to come before parse_statement, which would report `endif` or `else` as an unknown
        // tag.
        if (end && at_end_token(*end)) return body;
        parse_statement(body);
        // Also closes the end tag of a nested block: its statement method stops behind `endfor` or
        // the like and leaves the `%}` to this line.
        expect(Tok::BlockEnd);
      } else {
        fail("internal parsing error");
      }
    }
    return body;
  }

  // Reads the rest of an opening tag, then the body up to a tag in `end`. With `drop_needle` the
  // end tag's name is consumed too; without it the cursor stays on the name, for callers such as
  // parse_if that branch on it. The closing `%}` is left in both cases.
  Body parse_statements(const EndTokens& end, bool drop_needle) {
    // An optional colon before the tag's end is accepted, as in `{% if x: %}`.
    skip_if(Tok::Colon);
    expect(Tok::BlockEnd);
    Body body = subparse(&end);
    if (at(Tok::Eof)) {
      // subparse has already popped `end` on its way out, so it is put back on a copy for the
      // message to list the tags of this body.
      std::vector<const EndTokens*> stack = end_stack_;
      stack.push_back(&end);
      fail_unknown_or_eof(nullptr, stack, cur().line);
    }
    if (drop_needle) next();
    return body;
  }

  // Dispatches on the tag name without consuming it; each handler does that itself. It takes the
  // body rather than returning a statement because a `print` tag can add none or several.
  void parse_statement(Body& out) {
    const Token& token = cur();
    if (token.type != Tok::Name) fail("tag name expected", token.line);
    std::string name = token.text;
    static const std::set<std::string_view> keywords = {
        "for",  "if",     "block", "extends", "print",      "macro", "include",
        "from", "import", "set",   "with",    "autoescape", "call",  "filter"};
    // End tags are not keywords, so a stray `endif` arrives here as well. The tag is not on
    // tag_stack_ yet, so the message names the block around it.
    if (!keywords.count(name)) fail_unknown_or_eof(&name, end_stack_, token.line);
    // Pushed before the handler runs, so that an error inside the tag's body names this tag as the
    // innermost open block.
    tag_stack_.push_back(name);
    if (name == "for")
      out.push_back(parse_for());
    else if (name == "if")
      out.push_back(parse_if());
    else if (name == "set")
      out.push_back(parse_set());
    else if (name == "macro")
      out.push_back(parse_macro());
    else if (name == "call")
      out.push_back(parse_call_block());
    else if (name == "filter")
      out.push_back(parse_filter_block());
    else if (name == "with")
      out.push_back(parse_with());
    else if (name == "block")
      out.push_back(parse_block());
    else if (name == "print")
      parse_print(out);
    else if (name == "autoescape")
      fail("autoescape blocks are not supported", token.line);
    else
      out.push_back(parse_load(name));
    tag_stack_.pop_back();
  }

  StmtPtr parse_for() {
    int line = expect_name("for").line;
    auto node = std::make_unique<ForStmt>(line);
    // The target is read with parse_primary, which stops before `in`. A full expression would take
    // `x in xs` as a comparison.
    node->target = parse_assign_target(true, false, false);
    expect_name("in");
    // Conditional expressions are off, so in `for x in xs if x` the `if` is left for the loop
    // filter on the next line.
    node->iter = parse_tuple(false, false, false);
    if (skip_name("if")) node->filter = parse_expression(true);
    node->recursive = skip_name("recursive");
    static const EndTokens body_end = {"endfor", "else"};
    node->body = parse_statements(body_end, false);
    // The body ended at `endfor` or `else`; either is consumed here. After `else` a second body
    // follows that only `endfor` can end.
    if (next().text != "endfor") {
      static const EndTokens else_end = {"endfor"};
      node->otherwise = parse_statements(else_end, true);
    }
    return node;
  }

  // Each round reads one test with its body and consumes the tag that ended it. `elif` starts
  // another round, `else` reads the last body, and `endif` leaves the loop, so all branches sit
  // flat in one IfStmt.
  StmtPtr parse_if() {
    int line = expect_name("if").line;
    auto node = std::make_unique<IfStmt>(line);
    static const EndTokens body_end = {"elif", "else", "endif"};
    while (true) {
      ExprPtr test = parse_tuple(false, false, false);
      Body body = parse_statements(body_end, false);
      node->branches.emplace_back(std::move(test), std::move(body));
      const Token& t = next();
      if (t.is_name("elif")) continue;
      if (t.is_name("else")) {
        static const EndTokens else_end = {"endif"};
        node->otherwise = parse_statements(else_end, true);
      }
      break;
    }
    return node;
  }

  // Covers both forms: with `=` it is an assignment, without it the rendered body up to `endset`
  // is the value. The third flag allows `ns.attr` as the target.
  StmtPtr parse_set() {
    int line = next().line;
    Target target = parse_assign_target(true, false, true);
    if (skip_if(Tok::Assign)) {
      auto node = std::make_unique<SetStmt>(line);
      node->target = std::move(target);
      node->value = parse_tuple(false, true, false);
      return node;
    }
    auto node = std::make_unique<SetBlockStmt>(line);
    node->target = std::move(target);
    // Null when no `|` follows the target. Otherwise a filter chain whose innermost operand is
    // null, as there is no expression to the left of the first filter.
    node->filter = parse_filter(nullptr, false);
    static const EndTokens end = {"endset"};
    node->body = parse_statements(end, true);
    return node;
  }

  // Defaults belong to the last parameters: `(a, b=1, c=2)` gives three params and two defaults,
  // and defaults[0] goes with params[1]. The check for a plain parameter after a default is what
  // keeps that pairing valid. A trailing comma is rejected, since a name must follow each comma.
  void parse_signature(MacroDef& def) {
    expect(Tok::LParen);
    while (!at(Tok::RParen)) {
      if (!def.params.empty()) expect(Tok::Comma);
      Target arg = parse_assign_target(false, true, false);
      if (skip_if(Tok::Assign)) {
        def.defaults.push_back(parse_expression(true));
      } else if (!def.defaults.empty()) {
        fail("non-default argument follows default argument");
      }
      def.params.push_back(arg.name);
    }
    expect(Tok::RParen);
  }

  StmtPtr parse_macro() {
    int line = next().line;
    auto node = std::make_unique<MacroStmt>(line);
    node->def->name = parse_assign_target(false, true, false).name;
    parse_signature(*node->def);
    static const EndTokens end = {"endmacro"};
    node->def->body = parse_statements(end, true);
    return node;
  }

  // The block's body becomes a macro named `caller`, with an optional parameter list straight
  // after the tag name, as in `{% call(item) show(items) %}`.
  StmtPtr parse_call_block() {
    int line = next().line;
    auto node = std::make_unique<CallBlockStmt>(line);
    node->caller->name = "caller";
    if (at(Tok::LParen)) parse_signature(*node->caller);
    ExprPtr call = parse_expression(true);
    // The outermost node has to be the call, so `show()|upper` is refused: its outermost node is a
    // filter.
    if (call->kind != ExprKind::Call) fail("expected call", line);
    node->call = std::move(call);
    static const EndTokens end = {"endcall"};
    node->caller->body = parse_statements(end, true);
    return node;
  }

  StmtPtr parse_filter_block() {
    int line = next().line;
    auto node = std::make_unique<FilterBlockStmt>(line);
    node->filter = parse_filter(nullptr, true);
    static const EndTokens end = {"endfilter"};
    node->body = parse_statements(end, true);
    return node;
  }

  // Values are read with parse_expression and not parse_tuple, so that a comma separates
  // assignments: `a = 1, b = 2` makes two, and a tuple value needs parentheses. An empty list is
  // accepted.
  StmtPtr parse_with() {
    int line = next().line;
    auto node = std::make_unique<WithStmt>(line);
    while (!at(Tok::BlockEnd)) {
      if (!node->assigns.empty()) expect(Tok::Comma);
      Target target = parse_assign_target(true, false, false);
      expect(Tok::Assign);
      node->assigns.emplace_back(std::move(target), parse_expression(true));
    }
    static const EndTokens end = {"endwith"};
    node->body = parse_statements(end, true);
    return node;
  }

  StmtPtr parse_block() {
    int line = next().line;
    auto node = std::make_unique<ScopeStmt>(line);
    std::string name = expect(Tok::Name).text;
    node->scoped = skip_name("scoped");
    // Accepted and dropped; the node keeps no record of it.
    skip_name("required");
    // A name with a hyphen arrives as a name followed by a minus sign, which is why the check
    // comes after the name.
    if (at(Tok::Sub))
      fail(
          "Block names in Jinja have to be valid Python identifiers and may not contain hyphens, "
          "use an underscore "
          "instead.");
    static const EndTokens end = {"endblock"};
    node->body = parse_statements(end, true);
    // The name may be repeated after `endblock`. A different name is left in place and fails when
    // the caller expects the `%}`.
    skip_name(name);
    return node;
  }

  // Adds one PrintStmt per expression: `{% print a, b %}` makes two, and `{% print %}` none.
  void parse_print(Body& out) {
    next();
    bool first = true;
    while (!at(Tok::BlockEnd)) {
      if (!first) expect(Tok::Comma);
      first = false;
      int line = cur().line;
      out.push_back(std::make_unique<PrintStmt>(line, parse_expression(true)));
    }
  }

  // Consumes `with context` or `without context` as a pair and keeps nothing of it. If the second
  // word is missing the cursor does not move.
  void skip_context_modifier() {
    if ((at_name("with") || at_name("without")) && look().is_name("context")) {
      next();
      next();
    }
  }

  // Serves `extends`, `include`, `import` and `from`. The node keeps the template expression and,
  // for `include`, the `ignore missing` flag; the names an import would bind are checked for
  // syntax and dropped.
  StmtPtr parse_load(const std::string& tag) {
    int line = next().line;
    auto node = std::make_unique<LoadStmt>(line);
    node->name = parse_expression(true);
    if (tag == "include") {
      if (at_name("ignore") && look().is_name("missing")) {
        node->ignore_missing = true;
        next();
        next();
      }
      skip_context_modifier();
    } else if (tag == "import") {
      expect_name("as");
      parse_assign_target(false, true, false);
      skip_context_modifier();
    } else if (tag == "from") {
      expect_name("import");
      bool any = false;
      while (true) {
        if (any) expect(Tok::Comma);
        if (at(Tok::Name)) {
          // Checked before reading a name, so that `with` counts as an import name unless
          // `context` follows it.
          if ((at_name("with") || at_name("without")) && look().is_name("context")) {
            skip_context_modifier();
            break;
          }
          Target t = parse_assign_target(false, true, false);
          // Raised directly instead of through fail(), because the error carries a kind of its
          // own.
          if (!t.name.empty() && t.name[0] == '_')
            throw TemplateSyntaxError("names starting with an underline can not be imported",
                                      t.line, "TemplateAssertionError");
          if (skip_name("as")) parse_assign_target(false, true, false);
          any = true;
          if ((at_name("with") || at_name("without")) && look().is_name("context")) {
            skip_context_modifier();
            break;
          }
          if (!at(Tok::Comma)) break;
        } else {
          // The current token is not a name here, so this call throws and the loop cannot spin.
          expect(Tok::Name);
        }
      }
    }
    return node;
  }

  // ---- assignment targets ----
  static bool can_assign(const Expr& e) {
    if (e.kind == ExprKind::Name) return true;
    if (e.kind != ExprKind::Tuple) return false;
    for (const ExprPtr& item : static_cast<const SeqExpr&>(e).items)
      if (!can_assign(*item)) return false;
    return true;
  }

  // Turns a parsed expression into a target, or reports what kind of expression stood there. A
  // tuple is checked as a whole first, so `a, b.c` is reported as 'tuple' and not as the getattr
  // inside it, and the recursion below meets just names and tuples.
  Target to_target(const Expr& e) {
    if (e.kind == ExprKind::Tuple && !can_assign(e)) fail("can't assign to 'tuple'", e.line);
    Target t;
    t.line = e.line;
    if (e.kind == ExprKind::Name) {
      t.kind = Target::Kind::Name;
      t.name = static_cast<const NameExpr&>(e).name;
      return t;
    }
    if (e.kind == ExprKind::Tuple) {
      t.kind = Target::Kind::Tuple;
      for (const ExprPtr& item : static_cast<const SeqExpr&>(e).items)
        t.items.push_back(to_target(*item));
      return t;
    }
    std::string what;
    switch (e.kind) {
      case ExprKind::Const:
        what = "const";
        break;
      case ExprKind::List:
        what = "list";
        break;
      case ExprKind::Dict:
        what = "dict";
        break;
      case ExprKind::Getattr:
        what = "getattr";
        break;
      case ExprKind::Getitem:
        what = "getitem";
        break;
      case ExprKind::Call:
        what = "call";
        break;
      case ExprKind::Filter:
        what = "filter";
        break;
      case ExprKind::Test:
        what = "test";
        break;
      case ExprKind::CondExpr:
        what = "condexpr";
        break;
      case ExprKind::Concat:
        what = "concat";
        break;
      case ExprKind::Compare:
        what = "compare";
        break;
      case ExprKind::Not:
        what = "not";
        break;
      case ExprKind::Neg:
        what = "neg";
        break;
      case ExprKind::Pos:
        what = "pos";
        break;
      case ExprKind::And:
        what = "and";
        break;
      case ExprKind::Or:
        what = "or";
        break;
      default:
        what = "expr";
        break;
    }
    fail("can't assign to " + quoted(what), e.line);
  }

  static bool reserved_name(std::string_view n) {
    return n == "true" || n == "false" || n == "none" || n == "True" || n == "False" || n == "None";
  }

  // Three ways to read a target: `ns.attr` when allowed and a dot follows, a single name, or an
  // expression that to_target converts. The namespace form takes one attribute, so a second dot is
  // left unread.
  Target parse_assign_target(bool with_tuple, bool name_only, bool with_namespace) {
    if (with_namespace && look().type == Tok::Dot) {
      const Token& ns = expect(Tok::Name);
      Target t;
      t.kind = Target::Kind::NamespaceAttr;
      t.line = ns.line;
      t.name = ns.text;
      next();
      t.attr = expect(Tok::Name).text;
      return t;
    }
    if (name_only) {
      const Token& tok = expect(Tok::Name);
      // Needed here because this path takes the raw token. On the other path `true` and the like
      // become constants, which to_target rejects.
      if (reserved_name(tok.text)) fail("can't assign to 'name'", tok.line);
      Target t;
      t.line = tok.line;
      t.name = tok.text;
      return t;
    }
    ExprPtr e = with_tuple ? parse_tuple(true, true, false) : parse_primary();
    return to_target(*e);
  }

  // ---- expressions ----
  // The reference engine passes its extra end rules (`in` after a for target,
  // `recursive` after its iterable) in a way that never matches, so only the closing
  // tokens end a tuple; `{% for in xs %}` reads `in` as the target. Kept for identical
  // error messages.
  bool is_tuple_end() const { return at(Tok::VariableEnd) || at(Tok::BlockEnd) || at(Tok::RParen); }

  // Reads one expression, or a tuple if a comma follows it: `a` stays itself, `a,` is a tuple of
  // one, `a, b` of two. No expression at all is an error unless `explicit_parens` is set, which
  // makes `()` the empty tuple. `simplified` limits items to primaries, for assignment targets.
  ExprPtr parse_tuple(bool simplified, bool with_condexpr, bool explicit_parens) {
    int line = cur().line;
    std::vector<ExprPtr> args;
    bool is_tuple = false;
    while (true) {
      if (!args.empty()) expect(Tok::Comma);
      // Allows a trailing comma before a closing token. In front of anything else, such as `=`,
      // another item has to follow.
      if (is_tuple_end()) break;
      args.push_back(simplified ? parse_primary() : parse_expression(with_condexpr));
      if (at(Tok::Comma)) {
        is_tuple = true;
      } else {
        break;
      }
      // The cursor is on a comma, so a tuple ends up with the line of its last comma.
      line = cur().line;
    }
    if (!is_tuple) {
      if (!args.empty()) return std::move(args[0]);
      if (!explicit_parens) fail("Expected an expression, got " + quoted(describe(cur())));
    }
    auto t = std::make_unique<SeqExpr>(ExprKind::Tuple, line);
    t->items = std::move(args);
    return t;
  }

  // From loosest to tightest the levels are: conditional, `or`, `and`, `not`, comparisons, `+ -`,
  // `~`, `* / // %`, `**`, sign, then primaries with their postfixes. Each method reads its
  // operands through the next one, and that call order is the precedence table.
  ExprPtr parse_expression(bool with_condexpr) {
    return with_condexpr ? parse_condexpr() : parse_or();
  }

  // The else part recurses, so `a if b else c if d else e` groups as `a if b else (c if d else
  // e)`. The loop serves conditions without `else`: `a if b if c` becomes `(a if b) if c`. A
  // missing else part stays null.
  ExprPtr parse_condexpr() {
    Nest nest(*this);
    int line = cur().line;
    ExprPtr expr1 = parse_or();
    while (skip_name("if")) {
      auto c = std::make_unique<CondExpr>(line);
      c->test = parse_or();
      if (skip_name("else")) c->otherwise = parse_condexpr();
      c->then = std::move(expr1);
      expr1 = std::move(c);
      line = cur().line;
    }
    return expr1;
  }

  // Groups from the left. The first node takes the line of its first token, each later one the
  // line of the operator that starts it; the other left-grouping levels below count lines the same
  // way.
  ExprPtr parse_or() {
    int line = cur().line;
    ExprPtr left = parse_and();
    while (skip_name("or")) {
      ExprPtr right = parse_and();
      // The kind tells what the node is; BinOp::Add stands for no addition here or in parse_and.
      left = std::make_unique<BinaryExpr>(ExprKind::Or, line, BinOp::Add, std::move(left),
                                          std::move(right));
      line = cur().line;
    }
    return left;
  }

  ExprPtr parse_and() {
    int line = cur().line;
    ExprPtr left = parse_not();
    while (skip_name("and")) {
      ExprPtr right = parse_not();
      left = std::make_unique<BinaryExpr>(ExprKind::And, line, BinOp::Add, std::move(left),
                                          std::move(right));
      line = cur().line;
    }
    return left;
  }

  // Calls itself directly, so it needs a Nest of its own. Its operand is a whole comparison: `not
  // a == b` is `not (a == b)`.
  ExprPtr parse_not() {
    Nest nest(*this);
    if (at_name("not")) {
      int line = next().line;
      return std::make_unique<UnaryExpr>(ExprKind::Not, line, parse_not());
    }
    return parse_compare();
  }

  // Collects a chain into one node: `a < b < c` becomes first = a with the pairs (Lt, b) and (Lt,
  // c), not a comparison of a comparison. The node's line is that of the token after the last
  // operand.
  ExprPtr parse_compare() {
    int line = cur().line;
    ExprPtr expr = parse_math1();
    std::vector<std::pair<CmpOp, ExprPtr>> ops;
    while (true) {
      CmpOp op;
      switch (cur().type) {
        case Tok::Eq:
          op = CmpOp::Eq;
          break;
        case Tok::Ne:
          op = CmpOp::Ne;
          break;
        case Tok::Lt:
          op = CmpOp::Lt;
          break;
        case Tok::LtEq:
          op = CmpOp::LtEq;
          break;
        case Tok::Gt:
          op = CmpOp::Gt;
          break;
        case Tok::GtEq:
          op = CmpOp::GtEq;
          break;
        default:
          if (at_name("in")) {
            op = CmpOp::In;
          } else if (at_name("not") && look().is_name("in")) {
            // Steps over `not`; the shared next() below then consumes `in`. look() has made sure
            // of both words, so a lone `not` ends the chain unread.
            next();
            op = CmpOp::NotIn;
          } else {
            // A break would leave just the switch; the jump leaves the loop too.
            goto done;
          }
      }
      next();
      ops.emplace_back(op, parse_math1());
      line = cur().line;
    }
  done:
    if (ops.empty()) return expr;
    auto c = std::make_unique<CompareExpr>(line, std::move(expr));
    c->ops = std::move(ops);
    return c;
  }

  // Operands come from parse_concat, so `~` binds tighter than plus and minus: `a + b ~ c` is `a +
  // (b ~ c)`. Grouping is from the left: `10 - 3 - 2` is `(10 - 3) - 2`, that is 5.
  ExprPtr parse_math1() {
    int line = cur().line;
    ExprPtr left = parse_concat();
    while (at(Tok::Add) || at(Tok::Sub)) {
      BinOp op = at(Tok::Add) ? BinOp::Add : BinOp::Sub;
      next();
      ExprPtr right = parse_concat();
      left = std::make_unique<BinaryExpr>(ExprKind::Binary, line, op, std::move(left),
                                          std::move(right));
      line = cur().line;
    }
    return left;
  }

  // Puts a whole run such as `a ~ b ~ c` into one flat node with three items. A single operand
  // passes through without a node.
  ExprPtr parse_concat() {
    int line = cur().line;
    ExprPtr first = parse_math2();
    if (!at(Tok::Tilde)) return first;
    auto c = std::make_unique<SeqExpr>(ExprKind::Concat, line);
    c->items.push_back(std::move(first));
    while (skip_if(Tok::Tilde)) c->items.push_back(parse_math2());
    return c;
  }

  ExprPtr parse_math2() {
    int line = cur().line;
    ExprPtr left = parse_pow();
    while (at(Tok::Mul) || at(Tok::Div) || at(Tok::FloorDiv) || at(Tok::Mod)) {
      BinOp op = at(Tok::Mul)        ? BinOp::Mul
                 : at(Tok::Div)      ? BinOp::Div
                 : at(Tok::FloorDiv) ? BinOp::FloorDiv
                                     : BinOp::Mod;
      next();
      ExprPtr right = parse_pow();
      left = std::make_unique<BinaryExpr>(ExprKind::Binary, line, op, std::move(left),
                                          std::move(right));
      line = cur().line;
    }
    return left;
  }

  // Groups from the left as well: `2 ** 3 ** 2` is read as `(2 ** 3) ** 2`. Its operands come with
  // their signs and filters, so in `2 ** x|f` the filter applies to `x` alone.
  ExprPtr parse_pow() {
    int line = cur().line;
    ExprPtr left = parse_unary(true);
    while (skip_if(Tok::Pow)) {
      ExprPtr right = parse_unary(true);
      left = std::make_unique<BinaryExpr>(ExprKind::Binary, line, BinOp::Pow, std::move(left),
                                          std::move(right));
      line = cur().line;
    }
    return left;
  }

  // Filters and tests wait for the outermost sign: the inner call passes false, so `-x|abs` is
  // `(-x)|abs`. Postfixes bind tighter than the sign, as the inner call has already read them:
  // `-x.y` negates `x.y`.
  ExprPtr parse_unary(bool with_filter) {
    Nest nest(*this);
    int line = cur().line;
    ExprPtr node;
    if (skip_if(Tok::Sub)) {
      ExprPtr operand = parse_unary(false);
      // A negated number literal is itself a literal, as in the reference engine (which
      // matters for `**`, see the evaluator).
      auto* c = operand->kind == ExprKind::Const ? static_cast<ConstExpr*>(operand.get()) : nullptr;
      // Works through repeated signs: for `--5` the inner call returns the constant -5, and this
      // turns it into 5.
      if (c && c->value.is_number())
        node = std::make_unique<ConstExpr>(line, pycompat::neg(c->value));
      else
        node = std::make_unique<UnaryExpr>(ExprKind::Neg, line, std::move(operand));
    } else if (skip_if(Tok::Add)) {
      node = std::make_unique<UnaryExpr>(ExprKind::Pos, line, parse_unary(false));
    } else {
      node = parse_primary();
    }
    node = parse_postfix(std::move(node));
    if (with_filter) node = parse_filter_expr(std::move(node));
    return node;
  }

  // Reads the smallest unit of an expression. Any name that is not one of the constants becomes a
  // variable, even a word like `in`; the methods above have to look for their keywords before they
  // get here.
  ExprPtr parse_primary() {
    const Token& t = cur();
    int line = t.line;
    switch (t.type) {
      case Tok::Name: {
        ExprPtr node;
        if (t.text == "true" || t.text == "True")
          node = std::make_unique<ConstExpr>(line, pycompat::Value(true));
        else if (t.text == "false" || t.text == "False")
          node = std::make_unique<ConstExpr>(line, pycompat::Value(false));
        else if (t.text == "none" || t.text == "None")
          node = std::make_unique<ConstExpr>(line, pycompat::Value());
        else
          node = std::make_unique<NameExpr>(line, t.text);
        next();
        return node;
      }
      case Tok::String: {
        // Neighbouring string literals join into one constant: `'a' 'b'` is `'ab'`.
        std::string text = next().text;
        while (at(Tok::String)) text += next().text;
        return std::make_unique<ConstExpr>(line, pycompat::Value(std::move(text)));
      }
      case Tok::Integer: {
        const Token& n = next();
        // The value does not fit `integer`, so it is built from the digits in `text`.
        if (n.big)
          return std::make_unique<ConstExpr>(
              line, pycompat::Value(pycompat::BigInt::parse(n.text, n.base)));
        return std::make_unique<ConstExpr>(line, pycompat::Value(n.integer));
      }
      case Tok::Float:
        return std::make_unique<ConstExpr>(line, pycompat::Value(next().real));
      case Tok::LParen: {
        next();
        // With `explicit_parens` set, `()` is an empty tuple, `(a)` is just `a`, and `(a,)` is a
        // tuple of one.
        ExprPtr node = parse_tuple(false, true, true);
        expect(Tok::RParen);
        return node;
      }
      case Tok::LBracket:
        return parse_list();
      case Tok::LBrace:
        return parse_dict();
      default:
        fail("unexpected " + quoted(describe(t)), line);
    }
  }

  ExprPtr parse_list() {
    int line = expect(Tok::LBracket).line;
    auto node = std::make_unique<SeqExpr>(ExprKind::List, line);
    while (!at(Tok::RBracket)) {
      if (!node->items.empty()) expect(Tok::Comma);
      // Lets a trailing comma pass: `[1, 2,]` has two items. `[,]` still fails, because a comma is
      // read only after an item. parse_dict works the same way.
      if (at(Tok::RBracket)) break;
      node->items.push_back(parse_expression(true));
    }
    expect(Tok::RBracket);
    return node;
  }

  ExprPtr parse_dict() {
    int line = expect(Tok::LBrace).line;
    auto node = std::make_unique<DictExpr>(line);
    while (!at(Tok::RBrace)) {
      if (!node->items.empty()) expect(Tok::Comma);
      if (at(Tok::RBrace)) break;
      ExprPtr key = parse_expression(true);
      expect(Tok::Colon);
      ExprPtr value = parse_expression(true);
      node->items.emplace_back(std::move(key), std::move(value));
    }
    expect(Tok::RBrace);
    return node;
  }

  // Applies attribute access, subscripts and calls from left to right, each result being the
  // object of the next: `a.b[0]()` calls item 0 of `a.b`.
  ExprPtr parse_postfix(ExprPtr node) {
    while (true) {
      if (at(Tok::Dot) || at(Tok::LBracket))
        node = parse_subscript(std::move(node));
      else if (at(Tok::LParen))
        node = parse_call(std::move(node));
      else
        return node;
    }
  }

  // After a filter or test, further filters, tests and calls may follow, but no subscript:
  // `(x|first)[0]` needs its parentheses. A dot there would already have been read as part of the
  // filter's name.
  ExprPtr parse_filter_expr(ExprPtr node) {
    while (true) {
      if (at(Tok::Pipe))
        node = parse_filter(std::move(node), false);
      else if (at_name("is"))
        node = parse_test(std::move(node));
      else if (at(Tok::LParen))
        node = parse_call(std::move(node));
      else
        return node;
    }
  }

  // `x.name` becomes a Getattr node and `x[...]` a Getitem node. `x.0` is a Getitem too, with the
  // integer as its key.
  ExprPtr parse_subscript(ExprPtr node) {
    const Token& token = next();
    int line = token.line;
    if (token.type == Tok::Dot) {
      const Token& attr = cur();
      next();
      if (attr.type == Tok::Name)
        return std::make_unique<GetattrExpr>(line, std::move(node), attr.text);
      if (attr.type != Tok::Integer) fail("expected name or number", attr.line);
      auto key = std::make_unique<ConstExpr>(
          attr.line, attr.big ? pycompat::Value(pycompat::BigInt::parse(attr.text, attr.base))
                              : pycompat::Value(attr.integer));
      return std::make_unique<GetitemExpr>(line, std::move(node), std::move(key));
    }
    std::vector<ExprPtr> args;
    while (!at(Tok::RBracket)) {
      if (!args.empty()) expect(Tok::Comma);
      args.push_back(parse_subscribed());
    }
    expect(Tok::RBracket);
    ExprPtr key;
    // One argument is the key itself. `x[1, 2]` gets a tuple as its key, and so does `x[]`, an
    // empty one.
    if (args.size() == 1) {
      key = std::move(args[0]);
    } else {
      auto t = std::make_unique<SeqExpr>(ExprKind::Tuple, line);
      t->items = std::move(args);
      key = std::move(t);
    }
    return std::make_unique<GetitemExpr>(line, std::move(node), std::move(key));
  }

  // Returns a plain expression unless a colon turns it into a slice; the prepared slice node is
  // then discarded. Parts left out stay null: `x[::2]` has just a step, because after the first
  // colon the second one is seen and the stop is skipped.
  ExprPtr parse_subscribed() {
    int line = cur().line;
    auto slice = std::make_unique<SliceExpr>(line);
    if (at(Tok::Colon)) {
      next();
    } else {
      ExprPtr node = parse_expression(true);
      if (!at(Tok::Colon)) return node;
      next();
      slice->start = std::move(node);
    }
    if (!at(Tok::Colon) && !at(Tok::RBracket) && !at(Tok::Comma))
      slice->stop = parse_expression(true);
    if (at(Tok::Colon)) {
      next();
      if (!at(Tok::RBracket) && !at(Tok::Comma)) slice->step = parse_expression(true);
    }
    return slice;
  }

  // Reads arguments with their parentheses. Plain arguments come first, nothing may follow `**`,
  // and `*` may appear once. Keywords may stand on either side of `*`, so `f(a=1, *b)` and `f(*b,
  // a=1)` both pass while `f(a=1, b)` fails. Errors carry the line of the opening parenthesis.
  CallArgs parse_call_args() {
    int line = expect(Tok::LParen).line;
    CallArgs out;
    auto ensure = [&](bool ok) {
      if (!ok) fail("invalid syntax for function call expression", line);
    };
    bool require_comma = false;
    while (!at(Tok::RParen)) {
      if (require_comma) {
        expect(Tok::Comma);
        // A trailing comma is allowed.
        if (at(Tok::RParen)) break;
      }
      if (at(Tok::Mul)) {
        ensure(!out.dyn_args && !out.dyn_kwargs);
        next();
        out.dyn_args = parse_expression(true);
      } else if (at(Tok::Pow)) {
        ensure(!out.dyn_kwargs);
        next();
        out.dyn_kwargs = parse_expression(true);
      } else if (at(Tok::Name) && look().type == Tok::Assign) {
        // look() has seen the `=`, so this is a keyword. `a == 1` lexes to a different token and
        // is read as a plain argument.
        ensure(!out.dyn_kwargs);
        std::string key = next().text;
        next();
        out.kwargs.emplace_back(std::move(key), parse_expression(true));
      } else {
        ensure(!out.dyn_args && !out.dyn_kwargs && out.kwargs.empty());
        out.args.push_back(parse_expression(true));
      }
      require_comma = true;
    }
    expect(Tok::RParen);
    return out;
  }

  ExprPtr parse_call(ExprPtr node) {
    int line = cur().line;
    auto call = std::make_unique<CallExpr>(line, std::move(node));
    call->args = parse_call_args();
    return call;
  }

  std::string parse_dotted_name() {
    std::string name = expect(Tok::Name).text;
    while (skip_if(Tok::Dot)) name += "." + expect(Tok::Name).text;
    return name;
  }

  // Wraps `node` in one filter after another: `x|a|b` has `b` outermost and `a(x)` as its operand.
  // With `start_inline` the first filter has no pipe before it, as in `{% filter upper|trim %}`.
  // `node` may be null, and without a pipe it is returned unchanged.
  ExprPtr parse_filter(ExprPtr node, bool start_inline) {
    while (at(Tok::Pipe) || start_inline) {
      if (!start_inline) next();
      int line = cur().line;
      std::string name = parse_dotted_name();
      auto f = std::make_unique<FilterExpr>(line, std::move(node), name);
      // A missing lookup function or an unknown name leaves null here. Failing now would be too
      // early: Checker accepts the null in conditional code.
      f->def = resolver_.filter ? resolver_.filter(name) : nullptr;
      if (at(Tok::LParen)) f->args = parse_call_args();
      node = std::move(f);
      start_inline = false;
    }
    return node;
  }

  // The argument may come without parentheses: `x is divisibleby 3` has one argument, a primary
  // with its postfixes. `not` wraps the finished test, so `x is not none` is a Not node around the
  // test `none`.
  ExprPtr parse_test(ExprPtr node) {
    int line = next().line;
    bool negated = skip_name("not");
    std::string name = parse_dotted_name();
    auto t = std::make_unique<TestExpr>(line, std::move(node), name);
    t->def = resolver_.test ? resolver_.test(name) : nullptr;
    if (at(Tok::LParen)) {
      t->args = parse_call_args();
    } else {
      Tok k = cur().type;
      bool arg_start = k == Tok::Name || k == Tok::String || k == Tok::Integer || k == Tok::Float ||
                       k == Tok::LParen || k == Tok::LBracket || k == Tok::LBrace;
      // These three words continue the expression around the test. Other names are taken as the
      // argument, except `is`, which gets its own error.
      if (arg_start && !at_name("else") && !at_name("or") && !at_name("and")) {
        if (at_name("is")) fail("You cannot chain multiple tests with is");
        t->args.args.push_back(parse_postfix(parse_primary()));
      }
    }
    if (negated) return std::make_unique<UnaryExpr>(ExprKind::Not, line, std::move(t));
    return t;
  }
};

// ---- checks made on the finished tree ----

struct Checker {
  // Marks the names a macro body reads (caller, varargs, kwargs), reports unknown
  // filters and tests outside conditional code and assignments to `loop` in a for
  // target, and gathers the name reads and the names that a statement can bind.
  bool soft = false;
  // The innermost macro being walked, or null outside of one. A read of `caller` in a nested macro
  // therefore marks the nested one and not the macro around it.
  MacroDef* macro = nullptr;
  // Each name read, and whether a render may read it many times (in a loop's filter or
  // body).
  std::vector<std::pair<const NameExpr*, bool>> reads;
  // The number of loops around the current node. A plain flag would be cleared on leaving an inner
  // loop while the outer one still runs.
  int repeated = 0;
  // The names a render puts in a scope of its own: the targets, macros and parameters of
  // the tree, and those the engine binds itself (a loop's `loop`, a macro's `caller`,
  // `varargs` and `kwargs`).
  std::unordered_set<std::string> bound = {"loop", "caller", "varargs", "kwargs"};
  // Whether a statement at any depth defines a macro or a call block.
  bool makes_macros = false;

  // Collects names at any depth of a tuple. A namespace target adds nothing, as `ns.x = 1` sets an
  // attribute and makes no new name.
  void bind(const Target& t) {
    if (t.kind == Target::Kind::Name) bound.insert(t.name);
    for (const Target& item : t.items) bind(item);
  }
  void bind(const MacroDef& def) { bound.insert(def.params.begin(), def.params.end()); }

  [[noreturn]] static void assertion(const std::string& message, int line) {
    throw TemplateSyntaxError(message, line, "TemplateAssertionError");
  }

  void args(const CallArgs& a) {
    for (const ExprPtr& e : a.args) expr(e.get());
    for (const auto& kv : a.kwargs) expr(kv.second.get());
    expr(a.dyn_args.get());
    expr(a.dyn_kwargs.get());
  }

  void expr(const Expr* e) {
    // Lets callers pass optional parts unchecked: open slice ends, a missing else part, absent `*`
    // arguments, and the null operand of a block's filter.
    if (!e) return;
    switch (e->kind) {
      case ExprKind::Const:
        return;
      case ExprKind::Name: {
        reads.emplace_back(static_cast<const NameExpr*>(e), repeated > 0);
        if (macro) {
          const std::string& n = static_cast<const NameExpr*>(e)->name;
          if (n == "caller")
            macro->uses_caller = true;
          else if (n == "varargs")
            macro->uses_varargs = true;
          else if (n == "kwargs")
            macro->uses_kwargs = true;
        }
        return;
      }
      case ExprKind::Tuple:
      case ExprKind::List:
      case ExprKind::Concat:
        for (const ExprPtr& item : static_cast<const SeqExpr*>(e)->items) expr(item.get());
        return;
      case ExprKind::Dict:
        for (const auto& kv : static_cast<const DictExpr*>(e)->items) {
          expr(kv.first.get());
          expr(kv.second.get());
        }
        return;
      case ExprKind::Getattr:
        expr(static_cast<const GetattrExpr*>(e)->object.get());
        return;
      case ExprKind::Getitem: {
        auto* g = static_cast<const GetitemExpr*>(e);
        expr(g->object.get());
        expr(g->key.get());
        return;
      }
      case ExprKind::Slice: {
        auto* s = static_cast<const SliceExpr*>(e);
        expr(s->start.get());
        expr(s->stop.get());
        expr(s->step.get());
        return;
      }
      case ExprKind::Call: {
        auto* c = static_cast<const CallExpr*>(e);
        expr(c->callee.get());
        args(c->args);
        return;
      }
      case ExprKind::Filter: {
        auto* f = static_cast<const FilterExpr*>(e);
        // Tested before the operand is walked, so with two unknown filters in `x|a|b` the outer
        // one, `b`, is reported.
        if (!f->def && !soft) assertion("No filter named '" + f->name + "'.", f->line);
        expr(f->operand.get());
        args(f->args);
        return;
      }
      case ExprKind::Test: {
        auto* t = static_cast<const TestExpr*>(e);
        if (!t->def && !soft) assertion("No test named '" + t->name + "'.", t->line);
        expr(t->operand.get());
        args(t->args);
        return;
      }
      case ExprKind::CondExpr: {
        auto* c = static_cast<const CondExpr*>(e);
        // Restored rather than set to false, because the expression may itself lie in conditional
        // code.
        bool saved = soft;
        soft = true;
        expr(c->then.get());
        expr(c->test.get());
        expr(c->otherwise.get());
        soft = saved;
        return;
      }
      case ExprKind::Not:
      case ExprKind::Neg:
      case ExprKind::Pos:
        expr(static_cast<const UnaryExpr*>(e)->operand.get());
        return;
      case ExprKind::And:
      case ExprKind::Or:
      case ExprKind::Binary: {
        auto* b = static_cast<const BinaryExpr*>(e);
        expr(b->left.get());
        expr(b->right.get());
        return;
      }
      case ExprKind::Compare: {
        auto* c = static_cast<const CompareExpr*>(e);
        expr(c->first.get());
        for (const auto& op : c->ops) expr(op.second.get());
        return;
      }
    }
  }

  static bool assigns_loop(const Target& t) {
    if (t.kind == Target::Kind::Name) return t.name == "loop";
    for (const Target& item : t.items)
      if (assigns_loop(item)) return true;
    return false;
  }

  // Sets strictness for this body alone, whatever surrounds it. An unknown filter directly in an
  // `if` body passes, but inside a `for` within that `if` it is reported, since the loop's body is
  // walked with false.
  void body(const Body& b, bool soft_body) {
    bool saved = soft;
    soft = soft_body;
    for (const StmtPtr& s : b) stmt(*s);
    soft = saved;
  }

  void macro_body(MacroDef& def) {
    MacroDef* saved = macro;
    macro = &def;
    // Walked with `macro` already set, so a default value that reads `caller` marks the macro as
    // well.
    for (const ExprPtr& d : def.defaults) expr(d.get());
    body(def.body, false);
    macro = saved;
  }

  void stmt(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Text:
        return;
      case StmtKind::Print:
        expr(static_cast<const PrintStmt&>(s).expr.get());
        return;
      case StmtKind::If: {
        auto& n = static_cast<const IfStmt&>(s);
        bool saved = soft;
        // Tests count as conditional along with the bodies, the first test included.
        soft = true;
        for (const auto& br : n.branches) {
          expr(br.first.get());
          body(br.second, true);
        }
        body(n.otherwise, true);
        soft = saved;
        return;
      }
      case StmtKind::For: {
        auto& n = static_cast<const ForStmt&>(s);
        if (assigns_loop(n.target))
          assertion("Can't assign to special loop variable in for-loop target", n.target.line);
        bind(n.target);
        // Walked before the counter goes up, because the iterable is evaluated once per loop. The
        // else body is left out of the count for the same reason; an outer loop still counts for
        // both.
        expr(n.iter.get());
        bool saved = soft;
        soft = false;
        ++repeated;
        expr(n.filter.get());
        soft = saved;
        body(n.body, false);
        --repeated;
        body(n.otherwise, false);
        return;
      }
      case StmtKind::Set:
        bind(static_cast<const SetStmt&>(s).target);
        expr(static_cast<const SetStmt&>(s).value.get());
        return;
      case StmtKind::SetBlock: {
        auto& n = static_cast<const SetBlockStmt&>(s);
        bind(n.target);
        // The body goes first, so an unknown filter inside it is reported ahead of one on the tag.
        body(n.body, false);
        expr(n.filter.get());
        return;
      }
      case StmtKind::Macro: {
        makes_macros = true;
        // The statement is const but the macro it points to is not, which is how the walk can set
        // the uses_ flags.
        MacroDef& def = *static_cast<const MacroStmt&>(s).def;
        bound.insert(def.name);
        bind(def);
        macro_body(def);
        return;
      }
      case StmtKind::CallBlock: {
        makes_macros = true;
        auto& n = static_cast<const CallBlockStmt&>(s);
        bind(*n.caller);
        // Walked before macro_body takes over, so names in the call expression count for the
        // enclosing macro and not for this block's `caller`.
        expr(n.call.get());
        macro_body(*n.caller);
        return;
      }
      case StmtKind::FilterBlock: {
        auto& n = static_cast<const FilterBlockStmt&>(s);
        expr(n.filter.get());
        body(n.body, false);
        return;
      }
      case StmtKind::With: {
        auto& n = static_cast<const WithStmt&>(s);
        for (const auto& a : n.assigns) {
          bind(a.first);
          expr(a.second.get());
        }
        body(n.body, false);
        return;
      }
      case StmtKind::Scope:
        body(static_cast<const ScopeStmt&>(s).body, false);
        return;
      case StmtKind::Load:
        expr(static_cast<const LoadStmt&>(s).name.get());
        return;
    }
  }
};

}  // namespace

// The three output pointers may be null. If the source does not parse, `names` has already been
// replaced, while `slot_count` and `makes_macros` are left untouched.
Body parse(std::string_view source, const Resolver& resolver, std::vector<std::string>* names,
           std::uint32_t* slot_count, bool* makes_macros) {
  std::vector<Token> tokens = tokenize(source);
  std::vector<std::string> own_names;
  if (names == nullptr) names = &own_names;
  names->clear();
  // Has to run before the tokens move into the parser. It takes every name token, so tag words,
  // attributes and filter names are in the list too.
  for (const Token& t : tokens)
    if (t.type == Tok::Name) names->push_back(t.text);
  std::sort(names->begin(), names->end());
  names->erase(std::unique(names->begin(), names->end()), names->end());
  Parser parser(std::move(tokens), resolver);
  Body body = parser.parse_template();
  Checker checker;
  // Starts strict: outside conditional code an unknown filter or test is an error. The loop below
  // needs this walk complete, because a name bound near the end of the template also affects reads
  // near its start.
  checker.body(body, false);
  // A name that no scope of a render of this tree can hold is read from the render's
  // values at once; one that a render may read many times also gets a slot, where the
  // render keeps what it found. The tree is this parse's own and not yet shared.
  std::unordered_map<std::string_view, std::uint32_t> slots;
  for (const auto& [read, repeated] : checker.reads) {
    // Checker keeps const pointers, but the nodes belong to `body` above and are not const
    // themselves.
    auto* name = const_cast<NameExpr*>(read);
    // Works because the list was sorted above. The index has a meaning only together with this
    // same list.
    const auto at = std::lower_bound(names->begin(), names->end(), name->name);
    if (at != names->end() && *at == name->name)
      name->name_index = static_cast<std::uint32_t>(at - names->begin());
    name->may_be_local = checker.bound.contains(name->name);
    if (name->may_be_local || !repeated) continue;
    // The size is taken before the insertion, and emplace keeps an entry that exists. Loop reads
    // of `a`, `b`, `a` therefore get slots 0, 1, 0, and the count is 2. A read of `a` outside the
    // loop keeps no slot even though the name has one.
    name->slot = slots.emplace(name->name, static_cast<std::uint32_t>(slots.size())).first->second;
  }
  if (slot_count != nullptr) *slot_count = static_cast<std::uint32_t>(slots.size());
  if (makes_macros != nullptr) *makes_macros = checker.makes_macros;
  return body;
}

}  // namespace jinja::detail
