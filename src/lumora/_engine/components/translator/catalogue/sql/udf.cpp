/*
 * Turns the declaration of a user-defined function into a catalogue record and, for each call,
 * into an SQL tree. Building the record checks parameters and signatures, then parses each body in
 * its dialect and binds parameter references to placeholders. That bound tree feeds two outputs:
 * template source written once per dialect, and a builder that fills a copy of the tree for each
 * call. Both outputs find parameters by the same trimmed, upper-cased key, so names must be
 * normalised before they are compared. The record reaches the registry through a hook that has to
 * be installed before declarations can be compiled here.
 */
#include "lumora/_engine/components/translator/catalogue/sql/udf.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "jinja/environment.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/dialect.hpp"
#include "sqltree/parser.hpp"

namespace lumora::translator::functions {

namespace dm = lumora::datamodel;
using pycompat::Value;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodePtr;

namespace {

std::string quoted(std::string_view s) { return pycompat::repr_str(s); }

// Attached to the errors raised while a declaration is compiled, when there is no feature being
// defined yet to locate them at; the UDF itself stands in as the feature.
Value udf_definition_extensions(const std::string& udf_name) {
  return Value::dict({{Value("feature_name"), Value(udf_name)},
                      {Value("feature_label"), Value("UDF " + udf_name)}});
}

// Never returns, and callers lean on that: after a refused null root or empty list the following
// code uses the value without a second check.
[[noreturn]] void refuse(const std::string& udf_name, std::string code, std::string message) {
  throw shared::UserException(std::move(code), std::move(message), Value(),
                              udf_definition_extensions(udf_name));
}

Value text_list(const std::vector<std::string>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (const std::string& item : items) values.emplace_back(item);
  return Value::list(std::move(values));
}

// A body may hold no statement, query, table reference or join anywhere; a VALUES list
// is a query too.
bool is_relational(const NodePtr& node) {
  // Built on the first call and shared afterwards. Names are looked up at run time, and one the
  // tree library does not know is left out instead of failing.
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> out;
    for (std::string_view name :
         {"Select", "Subquery", "With", "Union", "Intersect", "Except", "Insert", "Update",
          "Delete", "Create", "Drop", "Table", "Join", "From", "Values"}) {
      if (std::optional<Kind> kind = sqltree::kind_from_name(name)) out.push_back(*kind);
    }
    return out;
  }();
  // The flag catches query kinds that the list does not name; the list adds kinds such as Table,
  // Join or Drop, which matter even where they are not queries themselves.
  return sqltree::has_flag(node->kind(), sqltree::QUERY) ||
         std::find(kinds.begin(), kinds.end(), node->kind()) != kinds.end();
}

// Whether an unqualified column names a variable of a lambda around it.
bool is_lambda_variable(const sqltree::Node& column) {
  // A qualified name such as x.y is never taken for a lambda variable, even inside a lambda over
  // x, so it goes on to the parameter check.
  if (!column.text(sqltree::Key::table).empty()) return false;
  const std::string name = shared::text::upper(column.name());
  // Goes up through every enclosing lambda, not just the nearest, so an inner lambda may use the
  // variable of an outer one. Names are compared without regard to case.
  for (const sqltree::Node* up = column.parent(); up != nullptr; up = up->parent()) {
    if (!up->is(Kind::Lambda)) continue;
    for (const NodePtr& variable : up->expressions()) {
      if (shared::text::upper(variable->name()) == name) return true;
    }
  }
  return false;
}

// The argument key of a placeholder: its name upper-cased, NONE for an unnamed one.
std::string placeholder_key(const sqltree::Node& placeholder) {
  const std::string name = placeholder.text(sqltree::Key::this_);
  return name.empty() ? std::string("NONE") : shared::text::upper(name);
}

// A missing identifier counts as not quoted, so an unqualified column can pass its absent table
// part straight in.
bool is_quoted(const sqltree::Node* identifier) {
  return identifier != nullptr && identifier->is(Kind::Identifier) &&
         identifier->flag(sqltree::Key::quoted);
}

// Keeps the first occurrence and its place, so a name used five times in a body is reported once.
// The search is linear, which suits the short lists of one declaration.
void add_unique(std::vector<std::string>& items, std::string item) {
  if (!contains(items, item)) items.push_back(std::move(item));
}

const shared::TemplateCompiled& unknown_column_message() {
  static const shared::TemplateCompiled t(
      "UDF {{ udf_name|tojson }} SQL expression for dialect {{ dialect_name }} references {{ "
      "'column' if unknown_columns|length == 1 else 'columns' }} {{ "
      "unknown_columns|sort|join(', ') }} that {{ 'is' if unknown_columns|length == 1 else 'are' "
      "}} not declared parameters ({{ allowed_columns|sort|join(', ') }}).");
  return t;
}

// This template joins the implemented dialects in the order given, unlike the unknown-column
// message, which sorts for itself. Callers therefore have to pass a sorted list to get a stable
// text.
const shared::TemplateCompiled& not_supported_dialect_message() {
  static const shared::TemplateCompiled t(
      "UDF {{ udf_name|tojson }} has no IMPLEMENTED AS {{ target_dialect }} SQL (...) body "
      "(implemented: {{ implemented_dialects|join(', ') }}) when defining {{ "
      "defining_feature_label }}. Add IMPLEMENTED AS {{ target_dialect }} SQL (...) for this "
      "backend.");
  return t;
}

std::string not_supported_dialect_text(const std::string& udf_name, LanguageEnum dialect,
                                       const std::vector<std::string>& implemented,
                                       const std::string& feature_label) {
  return not_supported_dialect_message().render(
      {{"udf_name", Value(udf_name)},
       {"target_dialect", Value(std::string(shared::enum_name(dialect)))},
       {"implemented_dialects", text_list(implemented)},
       {"defining_feature_label", Value(feature_label)}});
}

// The template slot that renders the call's argument of a parameter.
std::string parameter_slot(const std::string& key) {
  // quote_as_source gives "{{ '<escaped>' }}"; its middle is a template string literal.
  const std::string source = jinja::quote_as_source(key);
  // Drops the three characters of "{{ " and of " }}" at the ends. For the key X the source "{{ 'X'
  // }}" has 9 characters, so 3 are kept from position 3, 'X' with its quotes, and the slot reads
  // {{ tplexpr(p('X')) }}.
  return "{{ tplexpr(p(" + source.substr(3, source.size() - 6) + ")) }}";
}

// Whether the argument in a placeholder's place needs parentheses of its own in text: as
// the operand of an operator, subscript, BETWEEN or IN (an argument such as a + b or -5
// must not merge with the body's operators), not as a call argument or a field receiver.
bool needs_parentheses(const sqltree::Node& placeholder) {
  const sqltree::Node* parent = placeholder.parent();
  // Without a parent the placeholder is the whole body, so there is no operator beside it that the
  // argument could merge with.
  if (parent == nullptr || parent->is(Kind::Dot)) return false;
  return sqltree::has_flag(parent->kind(), sqltree::UNARY | sqltree::BINARY) ||
         parent->is(Kind::Bracket) || parent->is(Kind::Between) || parent->is(Kind::In);
}

// The root has no parent to be replaced in, so the caller's own handle is changed instead. This
// case is met whenever a body is just one parameter, and the caller must go on using root, not an
// earlier copy of the pointer.
void replace_node(NodePtr& root, const NodePtr& node, NodePtr replacement) {
  if (node == root) {
    root = std::move(replacement);
  } else {
    node->replace(std::move(replacement));
  }
}

}  // namespace

// Used for parameter names and for type labels alike, so " amount " and "Amount" both become
// AMOUNT. Applying it twice changes nothing, which lets callers pass names that are already
// normalised.
std::string normalize_udf_param_name(std::string_view name) {
  return shared::text::upper(shared::text::strip(name));
}

// Works in stages: parse, refuse anything relational, then replace parameter references in place.
// In the tree it returns, the only Column nodes left are lambda variables, and each placeholder
// has a key from param_names; the per-call builder counts on the latter.
NodePtr parse_and_bind_udf_expression(const std::string& sql, LanguageEnum dialect,
                                      const std::vector<std::string>& param_names,
                                      const std::string& udf_name) {
  const std::string dialect_label(shared::enum_name(dialect));
  const std::string_view trimmed = shared::text::strip(sql);
  if (trimmed.empty()) {
    refuse(udf_name, "UDF-EMPTY-EXPRESSION",
           "UDF " + quoted(udf_name) + " requires a non-empty SQL expression for dialect " +
               dialect_label + ".");
  }
  sqlg::ensure_sqlg_dialects();
  NodePtr root;
  try {
    root = sqltree::parse_one(trimmed, sqlg::dialect_name(dialect));
  } catch (const sqltree::ParseError& e) {
    refuse(udf_name, "UDF-EXPRESSION-PARSE-ERROR",
           "UDF " + quoted(udf_name) + " SQL expression for dialect " + dialect_label +
               " failed to parse: " + e.what() + ".");
  }
  if (!root) {
    refuse(udf_name, "UDF-EXPRESSION-PARSE-ERROR",
           "UDF " + quoted(udf_name) + " SQL expression for dialect " + dialect_label +
               " failed to parse: no expression.");
  }
  // The flag is only ever raised, so one relational node at any depth is enough to refuse the
  // body, for example a subquery inside a function argument.
  bool relational = false;
  root->walk([&](const NodePtr& node) {
    if (is_relational(node)) relational = true;
    return !relational;
  });
  if (relational) {
    refuse(udf_name, "UDF-EXPRESSION-NOT-SCALAR",
           "UDF " + quoted(udf_name) + " only accepts a scalar SQL expression for dialect " +
               dialect_label + "; statements, subqueries, and table references are not supported.");
  }

  // Parameters are held in normalised form because the column and table names below are
  // upper-cased before the lookup.
  std::vector<std::string> allowed;
  for (const std::string& name : param_names) allowed.push_back(normalize_udf_param_name(name));
  std::vector<std::string> unknown;
  // Placeholders written in the body stand for parameters too; one that names none is an
  // unknown reference.
  for (const NodePtr& placeholder : root->find_all(Kind::Placeholder)) {
    if (!contains(allowed, placeholder_key(*placeholder)))
      add_unique(unknown, placeholder->sql(sqlg::dialect_name(dialect)));
  }
  for (const NodePtr& column : root->find_all(Kind::Column)) {
    // Tested before the parameters, so a lambda variable hides a parameter of the same name: with
    // a parameter X, the x in x -> x + 1 stays a column and is not bound.
    if (is_lambda_variable(*column)) continue;
    const std::string table = column->text(sqltree::Key::table);
    const std::string name = column->name();
    // Only a plain word names a parameter: a quoted name is never bound.
    const bool bindable = !is_quoted(column->get_raw(sqltree::Key::table)) &&
                          (!table.empty() || !is_quoted(column->get_raw(sqltree::Key::this_)));
    const std::string column_key = shared::text::upper(name);
    const std::string table_key = shared::text::upper(table);
    // An unqualified name is looked up as a parameter; a qualified one is looked up by its
    // qualifier in the next branch. With a parameter AMOUNT, amount is bound but t.amount is not,
    // because there the qualifier T is what has to match.
    if (bindable && table.empty() && contains(allowed, column_key)) {
      replace_node(root, column, sqltree::placeholder(column_key));
    } else if (bindable && !table.empty() && contains(allowed, table_key)) {
      // The field keeps its identifier as written, quoting included.
      NodePtr field = column->get(sqltree::Key::this_);
      // The identifier still hangs in the column that is about to be replaced, so the new field
      // access gets its own copy. With a parameter P, p.Name becomes a dot of the placeholder P
      // and Name.
      field = field ? field->copy() : sqltree::to_identifier(name, false);
      replace_node(root, column, sqltree::dot(sqltree::placeholder(table_key), std::move(field)));
    } else if (!bindable) {
      // A quoted reference is reported as generated SQL so that its quotes show; otherwise the
      // message could name a word that looks just like a declared parameter.
      add_unique(unknown, column->sql(sqlg::dialect_name(dialect)));
    } else {
      add_unique(unknown, table.empty() ? name : table + "." + name);
    }
  }
  // Refusal waits until both loops are done, so that one error names all the unknown references of
  // the body at once.
  if (!unknown.empty()) {
    refuse(udf_name, "UDF-UNKNOWN-COLUMN",
           unknown_column_message().render({{"udf_name", Value(udf_name)},
                                            {"dialect_name", Value(dialect_label)},
                                            {"unknown_columns", text_list(unknown)},
                                            {"allowed_columns", text_list(allowed)}}));
  }
  return root;
}

// Renders the tree with numbered markers in place of the parameters, then cuts the text at the
// markers: text between them becomes quoted literals and each marker becomes a parameter slot.
// Keys and parenthesis flags are kept by marker number, so the order in which the generator writes
// the operands does not matter.
std::string udf_template_from_bound_body(const NodePtr& bound, LanguageEnum dialect,
                                         std::string_view sql) {
  // Each placeholder is rendered as a marker made of a run of \x01 bytes longer than any
  // run in the body, so that no text of the body can pass for one.
  std::size_t longest = 0;
  // Measures the longest run of \x01 in the body as written. A body with none gives 0 and a mark
  // of one byte; a body with a run of two gives a mark of three.
  for (std::size_t i = 0, run = 0; i < sql.size(); ++i) {
    run = sql[i] == '\x01' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string mark(longest + 1, '\x01');
  // Markers go into a copy, because the bound tree is kept afterwards for the tree builder and
  // must still hold its placeholders.
  NodePtr root = bound->copy();
  std::vector<std::string> keys;
  std::vector<bool> wrapped;
  for (const NodePtr& placeholder : root->find_all(Kind::Placeholder)) {
    keys.push_back(placeholder_key(*placeholder));
    // Has to be read before the replacement below, since the answer depends on the placeholder's
    // parent.
    wrapped.push_back(needs_parentheses(*placeholder));
    replace_node(root, placeholder,
                 sqltree::raw_sql(mark + std::to_string(keys.size() - 1) + mark));
  }
  // The call is one operand of whatever it stands in: a body that is an operation is
  // wrapped, so that `F(x) * 2` over `x + 1` keeps the addition first.
  std::string text = root->sql(sqlg::dialect_name(dialect));
  if (!sqltree::is_atom(*root)) text = "(" + text + ")";

  const std::string_view inner = shared::text::strip(sql);
  // The strip gives a view into sql, so the pointer difference is the amount of leading
  // whitespace. For "  x + 1" followed by a newline, lead is 2 and the tail starts at 2 + 5 = 7.
  // An all-blank text counts as leading whitespace entirely and leaves an empty tail.
  const std::size_t lead =
      inner.empty() ? sql.size() : static_cast<std::size_t>(inner.data() - sql.data());
  std::string out;
  std::string literal(sql.substr(0, lead));
  // Writes the collected text as one quoted template literal and starts afresh. Nothing is written
  // for empty text, so two adjacent slots have no empty literal between them.
  auto flush = [&] {
    if (!literal.empty()) out += jinja::quote_as_source(literal);
    literal.clear();
  };
  std::size_t pos = 0;
  // For the body x + 1 with parameter X the text is "(", marker 0, " + 1)". The loop collects
  // "((", writes the slot of X, then collects ") + 1)", so an argument a - b is rendered as ((a -
  // b) + 1).
  while (pos < text.size()) {
    const std::size_t start = text.find(mark, pos);
    if (start == std::string::npos) {
      literal.append(text, pos, std::string::npos);
      break;
    }
    literal.append(text, pos, start - pos);
    const std::size_t digits = start + mark.size();
    // Marks come in pairs around the decimal index, so the search for the closing mark starts just
    // after the opening one.
    const std::size_t end = text.find(mark, digits);
    const std::size_t index = std::stoul(text.substr(digits, end - digits));
    // The opening parenthesis must join the literal before the flush to land ahead of the slot;
    // the closing one starts the next literal.
    if (wrapped.at(index)) literal += '(';
    flush();
    out += parameter_slot(keys.at(index));
    if (wrapped.at(index)) literal += ')';
    pos = end + mark.size();
  }
  // The whitespace after the body goes back on the end, and the last flush writes whatever text
  // followed the final slot.
  literal.append(sql.substr(lead + inner.size()));
  flush();
  return out;
}

namespace {

// What a builder needs on each call. It is filled once and then shared as const, so no call may
// change the bodies; dialect_labels serves only the error for a dialect without a body.
struct UdfBuilderState {
  UdfBodies bodies;
  std::string udf_name;
  std::vector<std::string> params;
  std::vector<std::string> dialect_labels;
};

// Picks the body for the base language of the compilation, lowers the arguments and puts them in
// place of the placeholders of a fresh copy.
NodePtr build_udf_call(const UdfBuilderState& state, const sqlg::SqlgBuild& b) {
  const LanguageEnum dialect = b.ctx.base_language;
  auto body = state.bodies.find(dialect);
  // An entry with a null body is treated like a missing one, so the copy below always has a tree
  // to work on.
  if (body == state.bodies.end() || !body->second) {
    b.raise_user_exception("UDF-NOT-SUPPORTED-DIALECT",
                           not_supported_dialect_text(state.udf_name, dialect, state.dialect_labels,
                                                      b.defining_feature_label()));
  }
  NodePtr root = body->second->copy();
  std::vector<std::pair<std::string, NodePtr>> arguments;
  // Arguments are lowered before the body is looked at, in declared order. A parameter used three
  // times is thus still lowered once, and an unused one is lowered too.
  for (const std::string& name : state.params) arguments.emplace_back(name, b.recurse(b.p(name)));
  for (const NodePtr& placeholder : root->find_all(Kind::Placeholder)) {
    const std::string key = placeholder_key(*placeholder);
    auto argument = std::find_if(arguments.begin(), arguments.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    // Binding admits only declared parameters, so a placeholder without an argument means the body
    // and the parameter list do not belong together. That is why this is an application error and
    // not a user error.
    if (argument == arguments.end()) {
      throw shared::ApplicationException(
          "UDF-PLACEHOLDER-MISSING-ARGUMENT",
          "UDF " + quoted(state.udf_name) + " placeholder " + quoted(key) +
              " has no matching argument when defining " + quoted(b.identifier) + ".");
    }
    // Each placeholder gets its own copy because a node has a single parent: in x * x the same
    // argument node could not hang in both places.
    replace_node(root, placeholder, argument->second->copy());
  }
  return root;
}

}  // namespace

dm::SqlglotBuilder make_udf_sqlglot_builder(const std::vector<std::string>& param_names,
                                            UdfBodies implementation_asts,
                                            const std::string& udf_name) {
  auto state = std::make_shared<UdfBuilderState>();
  for (const std::string& name : param_names)
    state->params.push_back(normalize_udf_param_name(name));
  // The labels are read before the map is moved into the state below; afterwards the map can no
  // longer be relied on to hold the dialects.
  for (const auto& [dialect, body] : implementation_asts)
    state->dialect_labels.emplace_back(shared::enum_name(dialect));
  // The map is ordered by enum value, while the error text lists dialects by name.
  std::sort(state->dialect_labels.begin(), state->dialect_labels.end());
  state->bodies = std::move(implementation_asts);
  state->udf_name = udf_name;
  // The closure holds a shared pointer, so copying it shares one set of bodies instead of
  // duplicating the trees.
  std::shared_ptr<const UdfBuilderState> shared_state = std::move(state);
  return [shared_state](const sqlg::SqlgBuild& b) { return build_udf_call(*shared_state, b); };
}

// Checks the declaration from the outside in, parameters, signatures, then bodies, and stops at
// the first refusal. The record is assembled only after everything has passed, so a refused
// declaration leaves nothing half built.
dm::FunctionConfig build_udf_function_config(
    const std::string& name, const std::vector<std::string>& param_names,
    const std::vector<std::vector<std::string>>& signatures,
    const std::vector<dm::UdfBody>& implementations) {
  const std::string q = quoted(name);
  if (param_names.empty()) {
    refuse(name, "UDF-NO-PARAMETERS",
           "UDF " + q + " requires at least one named parameter in SIGNATURE.");
  }
  std::vector<std::string> positions;
  for (const std::string& param : param_names) {
    std::string normalized = normalize_udf_param_name(param);
    // Compared after normalising, so amount and Amount are duplicates; both would otherwise claim
    // the same placeholder key.
    if (contains(positions, normalized)) {
      refuse(name, "UDF-DUPLICATE-PARAMETER",
             "UDF " + q + " SIGNATURE parameter names must be unique.");
    }
    positions.push_back(std::move(normalized));
  }
  if (signatures.empty())
    refuse(name, "UDF-NO-SIGNATURES_2", "UDF " + q + " requires at least one SIGNATURE.");
  if (implementations.empty()) {
    refuse(name, "UDF-NO-IMPLEMENTATION_2",
           "UDF " + q + " requires at least one IMPLEMENTED AS <dialect> SQL (...) clause.");
  }
  dm::FunctionSignatures parsed_signatures;
  for (const std::vector<std::string>& signature : signatures) {
    // A signature carries one label per parameter and one for the return type: two parameters need
    // exactly three labels.
    if (signature.size() != positions.size() + 1) {
      refuse(name, "UDF-SIGNATURE-ARITY",
             "UDF " + q + " SIGNATURE must declare " + std::to_string(positions.size()) +
                 " parameter type(s) and one return type; got " + std::to_string(signature.size()) +
                 " type(s).");
    }
    dm::SignatureKey key;
    for (const std::string& label : signature) {
      // Type labels go through the same trimming and upper-casing as parameter names, so their
      // case and outer spaces do not matter.
      const std::string type_name = normalize_udf_param_name(label);
      const shared::DataTypeEnum* member = shared::enum_find_name<shared::DataTypeEnum>(type_name);
      if (member == nullptr) {
        refuse(name, "UDF-SIGNATURE-UNKNOWN-TYPE",
               "UDF " + q + " SIGNATURE contains unknown type " + quoted(type_name) + ".");
      }
      key.push_back(*member);
    }
    // The key includes the return type, so only signatures that agree in every label count as
    // repeated. A repeat is dropped silently, not refused.
    const bool repeated = std::any_of(parsed_signatures.begin(), parsed_signatures.end(),
                                      [&](const auto& entry) { return entry.first == key; });
    if (!repeated) dm::add_signature(parsed_signatures, std::move(key));
  }
  UdfBodies bodies;
  dm::FunctionTemplates templates;
  for (const dm::UdfBody& body : implementations) {
    // Tested before parsing, so a second body for a dialect is refused as a duplicate even if it
    // would not parse.
    if (bodies.count(body.dialect) != 0) {
      refuse(name, "UDF-DUPLICATE-DIALECT",
             "UDF " + q + " declares more than one implementation for dialect " +
                 std::string(shared::enum_name(body.dialect)) + ".");
    }
    NodePtr bound = parse_and_bind_udf_expression(body.sql, body.dialect, positions, name);
    try {
      templates.set(body.dialect, udf_template_from_bound_body(bound, body.dialect, body.sql));
    } catch (const sqltree::SqlTreeError& e) {
      // A body the dialect's parser reads but its generator cannot write back.
      refuse(name, "UDF-EXPRESSION-PARSE-ERROR",
             "UDF " + q + " SQL expression for dialect " +
                 std::string(shared::enum_name(body.dialect)) + " failed to parse: " + e.what() +
                 ".");
    }
    // The bound tree is moved away only after its template has been written from it.
    bodies.emplace(body.dialect, std::move(bound));
  }
  dm::FunctionConfig config;
  config.name = name;
  config.category = shared::FunctionCategoryEnum::UDF;
  config.signatures = std::move(parsed_signatures);
  config.templates = std::move(templates);
  config.inference_mode = shared::InferenceModeEnum::STATIC;
  // One entry per parameter, which is why positions must still be whole here; it is moved into the
  // record last, after the builder has taken its own copy of the names.
  config.evaluation_kind = std::vector<shared::EvaluationKindEnum>(
      positions.size(), shared::EvaluationKindEnum::DYNAMIC_FULL);
  config.sqlglot_builder = make_udf_sqlglot_builder(positions, std::move(bodies), name);
  config.positions = std::move(positions);
  return config;
}

void check_udf_dialect(const dm::FunctionConfig& config, LanguageEnum dialect,
                       std::string_view feature, const dm::LocalFeatures& local_features) {
  // A record holds a template for each dialect it has a body for, and no generic one.
  if (config.templates.contains(dialect)) return;
  // Sorted by name like the labels of the tree builder, so both roads give the same text for the
  // same UDF.
  std::vector<std::string> implemented;
  for (const auto& [language, slot] : config.templates.entries())
    implemented.emplace_back(shared::enum_name(language));
  std::sort(implemented.begin(), implemented.end());
  model::raise_feature_user_exception(
      feature, local_features, "UDF-NOT-SUPPORTED-DIALECT",
      not_supported_dialect_text(config.name, dialect, implemented,
                                 translator::feature_label(feature, &local_features)));
}

// Only stores a function pointer, so calling it again has no further effect.
void install_udf_compiler() { dm::udf_config_builder_hook() = &build_udf_function_config; }

}  // namespace lumora::translator::functions
