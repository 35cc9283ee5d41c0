#pragma once

// Dialects: each is a table of per-kind renderings over a shared base, a type mapping,
// identifier quoting and a few settings, plus the names its parser knows. A dialect can
// be derived from another and override any of these; registered dialects are found by
// name (case-insensitive).
//
// Built in: "duckdb", "trino", "bigquery", "postgres", "snowflake", "sqlite" and the
// generic base "" (also "sql").

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sqltree/datatype.hpp"
#include "sqltree/node.hpp"
#include "sqltree/sql_buffer.hpp"

namespace sqltree {

class Generator;
// A rendering returns the text of a node; a writer appends it to the generator's output
// buffer `out` (the faster form: no string per node). A dialect may use either per kind.
// A writer may also append to a std::string (`Writer`): the generator then hands it one
// and copies what it wrote into its buffer.
using Rendering = std::function<std::string(const Generator&, const Node&)>;
using Writer = std::function<void(const Generator&, const Node&, std::string& out)>;
using BufferWriter = std::function<void(const Generator&, const Node&, SqlBuffer& out)>;
// A writer that is a plain function: the generator calls it directly.
using WriterFn = void (*)(const Generator&, const Node&, SqlBuffer& out);

struct DialectSettings {
  char identifier_start = '"';
  char identifier_end = '"';
  bool backslash_string_escapes = false;  // write ' inside strings as \' (else '')
  int index_offset = 0;                   // position of the first array element
  std::string struct_open = "<";          // brackets of nested type members
  std::string struct_close = ">";
  bool single_string_interval = false;    // INTERVAL '1 DAY' rather than INTERVAL '1' DAY
  bool normalize_functions_upper = true;  // function names written in upper case
  // Where the engine puts NULLs when ORDER BY says nothing: "nulls_are_small" (first when
  // ascending), "nulls_are_large" (last when ascending) or "nulls_are_last" (always last).
  std::string null_ordering = "nulls_are_small";
  // How array types are written: "angle" ARRAY<T>, "paren" ARRAY(T), "suffix" T[].
  std::string array_type_style = "angle";
  bool timestamp_precision = true;                    // TIMESTAMP(3) keeps its precision
  bool interval_type_qualifiers = false;              // INTERVAL DAY TO SECOND as a type
  std::set<std::string, std::less<>> reserved_words;  // unquoted words that get quoted

  // Reading.
  bool backtick_identifiers = false;    // `name` quotes identifiers
  bool double_quoted_strings = false;   // "text" is a string literal
  bool hash_comments = false;           // "#" opens a comment to the end of the line
  bool unicode_escape_strings = false;  // U&'\0041' (UESCAPE '!') is a string literal
  bool bracket_arrays = false;          // [a, b] is an array literal
  bool brace_structs = false;           // {'a': 1} is a struct literal
  bool double_colon_casts = false;      // x::T
  bool lambdas = true;                  // x -> body
  bool json_arrows = true;              // x -> path, x ->> path
};

class Dialect {
 public:
  Dialect(std::string name, const Dialect* base);

  // A new dialect named `name` that starts as a copy of the registered dialect `base`.
  static std::shared_ptr<Dialect> derive(std::string name, std::string_view base);

  const std::string& name() const { return name_; }
  const std::string& base_name() const { return base_name_; }
  DialectSettings settings;

  // Renderings.
  void set_rendering(Kind kind, Rendering rendering);
  const Rendering& rendering(Kind kind) const;  // the current one (may be empty)
  // Sets a writer; `rendering(kind)` then returns a rendering that calls it. A function
  // or a lambda without captures is kept as a plain function pointer as well, which the
  // generator calls without going through std::function.
  template <class F>
  void set_writer(Kind kind, F&& writer) {
    if constexpr (std::is_convertible_v<F&&, WriterFn> &&
                  !std::is_same_v<std::remove_cvref_t<F>, BufferWriter>)
      set_plain_writer(kind, static_cast<WriterFn>(writer));
    else if constexpr (std::is_invocable_v<F&, const Generator&, const Node&, SqlBuffer&>)
      set_buffer_writer(kind, BufferWriter(std::forward<F>(writer)));
    else
      set_writer_function(kind, Writer(std::forward<F>(writer)));
  }
  // Empty when the kind has a rendering or nothing. A writer of the buffer is given here as
  // a writer of a std::string.
  const Writer& writer(Kind kind) const;
  // The writer of a kind when it is a plain function, else null.
  WriterFn plain_writer(Kind kind) const { return plain_writers_[static_cast<std::size_t>(kind)]; }
  // A kind this dialect cannot express: rendering it raises UnsupportedError.
  void unsupported(Kind kind, std::string detail = {});
  // Renders a function kind as a call of `name` with its arguments in order.
  void rename(Kind kind, std::string name);
  // Marks kinds whose writer here never refuses a node and writes no node but the node's
  // own children (the writer may write a child inline rather than by the child's writer).
  // Setting a writer or a rendering of a kind drops its mark: a new writer is marked on its
  // own, once it is known to keep to that.
  void mark_never_refusing(std::initializer_list<Kind> kinds);
  bool never_refuses(Kind kind) const { return never_refusing_[static_cast<std::size_t>(kind)]; }
  // Whether writing `tree` surely raises no UnsupportedError: every node is of a marked kind
  // and every data type one this dialect has, and no check or rewrite of whole trees runs.
  // False says nothing: only writing the tree tells then.
  bool writes_without_refusal(const Node& tree) const;

  // Type mapping: the text a type kind is written as (default: its kind name).
  void set_type_name(Type type, std::string text);
  void unsupported_type(Type type);
  void allow_type(Type type);              // undoes unsupported_type (for a derived dialect)
  std::string type_text(Type type) const;  // raises UnsupportedError for refused types
  std::string_view type_spelling(Type type) const;  // the same as a view of the dialect's text
  bool type_supported(Type type) const;

  // A check of the whole tree before it is rendered (raises to refuse the tree).
  using TreeCheck = std::function<void(const Node&)>;
  void set_tree_check(TreeCheck check) { tree_check_ = std::move(check); }
  const TreeCheck& tree_check() const { return tree_check_; }
  // A rewrite of the whole tree before it is rendered: the tree to write instead, or none
  // to write the tree as it is.
  using TreeRewrite = std::function<NodePtr(const Node&)>;
  void set_tree_rewrite(TreeRewrite rewrite) { tree_rewrite_ = std::move(rewrite); }
  const TreeRewrite& tree_rewrite() const { return tree_rewrite_; }

  // Reading: function names and type names specific to this dialect.
  using FunctionReader = std::function<NodePtr(NodeList)>;
  void add_function_reader(std::string upper_name, FunctionReader reader);
  const FunctionReader* function_reader(std::string_view upper_name) const;
  void add_type_word(std::string upper_word, Type type);
  std::optional<Type> type_word(std::string_view upper_word) const;

 private:
  std::string name_;
  std::string base_name_;
  friend class Generator;
  void set_plain_writer(Kind kind, WriterFn writer);
  // Drops every form of the writer of kind `i` and its never-refusing mark.
  void clear_writers(std::size_t i);
  void set_buffer_writer(Kind kind, BufferWriter writer);
  void set_writer_function(Kind kind, Writer writer);
  std::vector<Rendering> renderings_;
  std::vector<Writer> writers_;
  std::vector<BufferWriter> buffer_writers_;  // by kind: every writer, as the generator calls it
  std::vector<WriterFn> plain_writers_;       // by kind: the writer when it is a plain function
  std::vector<std::optional<std::string>> type_names_;  // by type; empty: the kind name
  std::vector<bool> refused_types_;
  std::vector<std::uint8_t> never_refusing_;  // by kind: 1 when marked
  std::map<std::string, FunctionReader, std::less<>> readers_;
  std::map<std::string, Type, std::less<>> type_words_;
  TreeCheck tree_check_;
  TreeRewrite tree_rewrite_;
};

// Trino's cast type for `value`: every INTERVAL of `type` that types a month-counting part
// of the value (as far as the value's own tree tells) written INTERVAL YEAR TO MONTH; the
// type itself when nothing changes. The Trino dialect applies it to every cast it writes.
NodePtr trino_interval_cast_type(const NodePtr& type, const Node& value);
// The type of a column of Trino's query `query` (by name, letter case ignored) where the
// query's tree tells that the column holds month-counting intervals (INTERVAL YEAR TO
// MONTH, or an ARRAY or ROW type over one); none otherwise.
NodePtr trino_month_interval_column_type(const Node& query, std::string_view column);

// Registered dialects. Registering replaces a dialect of the same name.
void register_dialect(std::shared_ptr<const Dialect> dialect);
const Dialect& get_dialect(std::string_view name);  // raises SqlTreeError for unknown names
bool has_dialect(std::string_view name);
std::vector<std::string> dialect_names();

struct GenerateOptions {
  bool pretty = false;
  bool identify = false;  // quote every identifier
  int indent = 2;
  std::size_t max_text_width = 80;
};

// Renders trees in one dialect. Renderings receive the generator and call back into it
// for the parts. The `write_...` forms append to an output buffer; the others return text.
class Generator {
 public:
  explicit Generator(const Dialect& dialect, GenerateOptions options = {});

  std::string generate(const Node& node) const;
  std::string sql(const NodePtr& node) const;  // "" for null
  std::string sql(const Node& node) const;
  std::string sql(const Node& node, std::string_view key) const;  // an argument, "" if absent
  std::string sql(const Node& node, Key key) const;

  const Dialect& dialect() const { return dialect_; }
  const GenerateOptions& options() const { return options_; }
  bool pretty() const { return options_.pretty; }

  // Pieces for renderings.
  std::string func(std::string_view name, const NodeList& args) const;  // nulls skipped
  std::string func_texts(std::string_view name, const std::vector<std::string>& args) const;
  std::string func_name(std::string_view name) const;
  std::string expressions(const NodeList& list, std::string_view sep = ", ") const;
  std::string binary(const Node& node, std::string_view op) const;
  std::string seg(std::string_view text) const;  // a clause start: new line when pretty
  std::string indent(std::string_view text) const;
  std::string quote_identifier(std::string_view name) const;  // always quoted
  std::string string_literal(std::string_view text) const;
  std::string type_sql(const Node& data_type) const;
  // The rendering of the generic base dialect for the node (whatever this dialect says).
  std::string base_sql(const Node& node) const;
  // Renders a node with an explicit rendering, for renderings that delegate.
  std::string render_kind(const Node& node) const;
  [[noreturn]] void unsupported(const Node& node, std::string_view detail = {}) const;
  // An argument wrapped in parentheses when it binds more loosely than `parent`.
  std::string operand(const Node& parent, const NodePtr& child, bool right = false) const;

  // The same pieces, appending to `out`.
  // A node whose kind has a plain writer, the common case, is written by a direct call.
  [[gnu::always_inline]] void write(SqlBuffer& out, const Node& node) const {
    if (const WriterFn f = plain_writers_[static_cast<std::size_t>(node.kind())])
      return f(*this, node, out);
    write_by_table(out, node);
  }
  [[gnu::always_inline]] void write(SqlBuffer& out, const NodePtr& node) const {
    if (node) write(out, *node);
  }
  // An argument. A node argument, the common case, is written without a call of its own.
  void write(SqlBuffer& out, const Node& node, Key key) const {
    if (const ArgValue* value = node.arg(key)) write(out, *value);
  }
  // An argument's value, found by the caller.
  void write(SqlBuffer& out, const ArgValue& value) const {
    if (const NodePtr* child = std::get_if<NodePtr>(&value))
      write(out, *child);
    else
      write_value(out, value);
  }
  void write_base(SqlBuffer& out, const Node& node) const;
  // The same, for writers that append to a std::string.
  void write(std::string& out, const Node& node) const;
  void write(std::string& out, const Node& node, Key key) const;
  void write_base(std::string& out, const Node& node) const;
  void write_list(SqlBuffer& out, const NodeList& list, std::string_view sep = ", ") const;
  void write_func(SqlBuffer& out, std::string_view name, const NodeList& args) const;
  void write_func_name(SqlBuffer& out, std::string_view name) const;
  void write_binary(SqlBuffer& out, const Node& node, std::string_view op) const;
  void write_operand(SqlBuffer& out, const Node& parent, const Node* child,
                     bool right = false) const;
  void write_seg(SqlBuffer& out, std::string_view text) const;
  // Indents what was written to `out` from `start` on (as `indent` does).
  void indent_from(SqlBuffer& out, std::size_t start) const;
  // Takes back the wrapped layout of a construct written in it ahead, from `from` on: the
  // innermost block open is closed, each line feed at the positions `layout` (ascending, each
  // recorded) goes with its indentation and is replaced by a space (the first by nothing, when
  // `first_goes`), and each other line feed recorded from the index `first_feed` on loses the
  // pad of the block.
  void unwrap_block(SqlBuffer& out, std::size_t from, std::size_t first_feed,
                    const std::vector<std::size_t>& layout, bool first_goes) const;
  // Says that the text of `out` from `pos` on was moved or removed after it was written.
  void rewritten_from(const SqlBuffer& out, std::size_t pos) const;
  void write_quoted_identifier(SqlBuffer& out, std::string_view name) const;
  void write_string_literal(SqlBuffer& out, std::string_view text) const;
  void write_type(SqlBuffer& out, const Node& data_type) const;

  // Writes a call `NAME(a, b, ...)` one argument at a time: `next()` before each argument
  // is written, `finish()` at the end. Long argument lists are put on indented lines when
  // pretty, as `func_texts` does.
  class Call {
   public:
    // The name is written as given (normalise it first with write_func_name if wanted).
    Call(const Generator& g, SqlBuffer& out, std::string_view name, bool normalize = true);
    void next();
    void arg(const Node& node) {
      next();
      g_.write(out_, node);
    }
    void finish();

   private:
    // Opens the block of the arguments in the wrapped layout, when pretty and indented.
    void open_wrapped();
    // Takes back the wrapped layout written ahead for a call that fits on its line.
    void unwrap(std::size_t separators);

    const Generator& g_;
    SqlBuffer& out_;
    std::size_t start_;       // where the arguments begin
    std::size_t marks_base_;  // the separators' positions are in g_.marks_ from here on
    std::size_t count_ = 0;
    // Where the line feeds are recorded, the call is written on one line first (`flat_`, and
    // counted open in the record) or, inside as many of those as the record allows, in its
    // wrapped layout from the start (see the constructor): then the block of its arguments,
    // and the index in the record of the line feed after the opening parenthesis. npos when
    // it is written on one line.
    std::size_t block_ = std::string::npos;
    std::size_t first_feed_ = 0;
    bool flat_ = false;
  };

 private:
  std::string clause_list(std::string_view keyword, const NodeList& items) const;
  void write_value(SqlBuffer& out, const ArgValue& value) const;  // a list or a scalar
  // A node whose kind has no plain writer: a writer function, a rendering or the base's.
  void write_by_table(SqlBuffer& out, const Node& node) const;
  const Dialect& dialect_;
  GenerateOptions options_;
  // The dialect's tables by kind, read once here rather than through an accessor per node.
  const WriterFn* plain_writers_;
  const BufferWriter* writers_;
  const Rendering* renderings_;
  mutable std::vector<std::size_t> marks_;  // positions in the output, used as a stack
  // The indented blocks of the buffer of `generate` (`root_`), in the order written, none
  // inside another, and the line feeds that stand in code in them (see indent_from).
  struct IndentedBlock {
    std::size_t from, to;     // the block's text, indentation included
    std::size_t first_break;  // its line feeds are breaks_ from here to the next block's
    std::size_t open_at;      // where its last token begins when that runs past `to`, or npos
  };
  mutable const SqlBuffer* root_ = nullptr;
  mutable std::vector<IndentedBlock> blocks_;
  mutable std::vector<std::size_t> breaks_;
  friend class Call;
};

// Renders a tree in a dialect by name.
std::string generate(const Node& node, std::string_view dialect = "", bool pretty = false);

// Operator precedence used to decide parentheses (higher binds tighter).
int precedence(const Node& node);
// Whether no operator binds into the node: it stands as an operand anywhere unwrapped.
bool is_atom(const Node& node);

}  // namespace sqltree
