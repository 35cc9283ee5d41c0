/*
 * Turns a parsed query back into source text by building a tree of Doc pieces clause by clause and
 * pretty-printing it to a given width. format_omrel takes ready clause lists or groups the
 * features itself, while format_selection first works out which features a selection needs and
 * then calls it. build_feature_def writes one definition, and build_clause_items joins definitions
 * with commas, section headers and comments. Comments are looked up in each feature's meta, by
 * clause where one is given, and a thread-local set held during a format_omrel call can limit them
 * to the current statement.
 */
#include "lumora/_engine/components/translator/format/format_query.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "lumora/_engine/components/parser/comment_extraction.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/format/value_access.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::format {

using datamodel::Feature;
using detail::dict_get;
using detail::dict_truthy;
using detail::strings_of;
using pycompat::Value;
using shared::QueryClauseEnum;

namespace {

// The feature the request's text defines under `name`, read from the set as it is held: the
// formatter writes the text back and resolves no name, so a definition written through a USE
// alias (_n.v := 7), held under that name, is read as written. A name the set does not hold
// goes through the registry's lookup, which reports it.
const Feature& feature_of(std::string_view name, const LocalFeatures& local_features) {
  if (const Feature* held = local_features.get(name)) return *held;
  return registry::get_feature(name, local_features);
}
// A parameter of that feature; a missing one is reported by the registry's lookup.
const ExprPtr& param_of(const Feature& feature, std::string_view name, std::string_view param,
                        const LocalFeatures& local_features) {
  if (const ExprPtr* expr = feature.params.find(param)) return *expr;
  return registry::get_feature_param(name, param, local_features);
}

Names meta_strings(const Feature& f, const pycompat::StrKey& key) {
  return strings_of(dict_get(f.meta.get(), key));
}
// Looks two levels down in the meta: "comments_by_clause", then the clause's enum value. Null
// means that no comments are recorded for a reference in that clause, which callers tell apart
// from an entry whose lists are empty.
const Value* clause_entry(const Feature& f, QueryClauseEnum clause) {
  const Value* by_clause = dict_get(f.meta.get(), "comments_by_clause");
  if (by_clause == nullptr) return nullptr;
  return dict_get(*by_clause, pycompat::StrKey(shared::enum_value(clause)));
}
std::string join(const Names& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}
std::string lower_if(std::string_view s, bool lower) {
  return lower ? pycompat::lower(s) : std::string(s);
}
// False for an empty list, so a feature without anchors never gets a comma on this ground.
bool any_feature_level(const Names& anchors) {
  return std::any_of(anchors.begin(), anchors.end(),
                     [](const std::string& a) { return is_feature_level_trailing_anchor(a); });
}
// Drops the comments tagged as unrecognized, which collect_unrecognized gathers for the block at
// the end of the statement. Section headers stay in the list with their tag still on.
Names renderable(const Names& comments) {
  Names out;
  for (const std::string& c : comments)
    if (!is_unrecognized(c)) out.push_back(c);
  return out;
}

// The comments written in the statement being formatted, when it is one of a script's.
thread_local const std::set<std::string, std::less<>>* written_in_statement = nullptr;

// Those of the comments a feature keeps that are written in the statement being formatted:
// a script's statement that names a feature defined or commented in another statement (a
// reference in the same clause) prints none of that statement's comments.
Names written_in_this_statement(Names comments) {
  // A null set means no filter: all the comments pass.
  if (written_in_statement == nullptr) return comments;
  // Comments are matched by text, stripped of their tag and normalized, so the set has to hold its
  // entries in that same form or nothing matches.
  std::erase_if(comments, [](const std::string& c) {
    return !written_in_statement->contains(parser::comments::_normalize_comment_text(strip_tag(c)));
  });
  return comments;
}

// The one lookup behind both leading and trailing comments. An entry for the current clause wins;
// without one, the feature's own comments count only in the clause that defines it. A feature
// defined in FOR and merely listed in SELECT, with no SELECT entry, therefore yields nothing
// there. With no clause given, the feature's own comments are returned.
Names comments_for_clause(std::string_view fname, const LocalFeatures& lf,
                          OptionalClause current_clause, const pycompat::StrKey& key) {
  const Feature& f = feature_of(fname, lf);
  if (current_clause) {
    // An entry ends the search even if it lacks this key: a reference with only a leading comment
    // has no trailing one, and the definition's is not used in its place.
    if (const Value* entry = clause_entry(f, *current_clause))
      return written_in_this_statement(strings_of(dict_get(*entry, key)));
    if (f.query_clause != current_clause) return {};
  }
  return written_in_this_statement(meta_strings(f, key));
}

}  // namespace

bool is_bind_function(std::string_view function_name) noexcept {
  return std::find(std::begin(kBindFunctions), std::end(kBindFunctions), function_name) !=
         std::end(kBindFunctions);
}

// --- comment placement ---------------------------------------------------------------------

Names get_leading_comments(std::string_view fname, const LocalFeatures& local_features,
                           OptionalClause current_clause) {
  return comments_for_clause(fname, local_features, current_clause, "leading_comments");
}
Names get_trailing_comments(std::string_view fname, const LocalFeatures& local_features,
                            OptionalClause current_clause) {
  return comments_for_clause(fname, local_features, current_clause, "trailing_comments");
}
bool is_section_header(std::string_view comment) noexcept {
  return comment.starts_with(kSectionPrefix);
}
bool is_unrecognized(std::string_view comment) noexcept {
  return comment.starts_with(kUnrecognizedPrefix);
}
// Removes at most one tag, from the front. Text without a tag comes back unchanged, so callers may
// pass any comment.
std::string strip_tag(std::string_view comment) {
  if (comment.starts_with(kSectionPrefix))
    return std::string(comment.substr(kSectionPrefix.size()));
  if (comment.starts_with(kUnrecognizedPrefix))
    return std::string(comment.substr(kUnrecognizedPrefix.size()));
  return std::string(comment);
}

bool has_renderable_comments(std::string_view fname, const LocalFeatures& local_features,
                             OptionalClause current_clause) {
  if (!renderable(get_leading_comments(fname, local_features, current_clause)).empty()) return true;
  return !renderable(get_trailing_comments(fname, local_features, current_clause)).empty();
}

// Gives a name only when the whole expression is one identifier held in the set. Literals, calls
// and unknown names give nullopt, which the callers below take to mean that there are no comments
// to attach.
std::optional<std::string> feature_name_for_expr(const ExprPtr& expr,
                                                 const LocalFeatures& local_features) {
  if (!expr || expr->is_empty() || !expr->is_identifier()) return std::nullopt;
  std::string name = expr->get_value_identifier();
  if (!local_features.contains(name)) return std::nullopt;
  return name;
}

// Asks without a clause, so it sees the feature's own comments and not those filed under a
// reference.
bool expr_has_renderable_trailing(const ExprPtr& expr, const LocalFeatures& local_features) {
  const std::optional<std::string> name = feature_name_for_expr(expr, local_features);
  if (!name) return false;
  return !renderable(get_trailing_comments(*name, local_features)).empty();
}

// Returns an empty text when there is nothing to print, so callers can concatenate the result
// without testing it.
Doc trailing_doc_for_feature(const std::optional<std::string>& feature_name,
                             const LocalFeatures& local_features, OptionalClause current_clause) {
  if (!feature_name || !local_features.contains(*feature_name)) return text("");
  const Names comments =
      renderable(get_trailing_comments(*feature_name, local_features, current_clause));
  if (comments.empty()) return text("");
  // An expression written at several places is one unnamed feature: its comments are
  // written at the first place (a RECURSE body's item and its WHILE both printed them).
  if (is_unnamed_feature_name(*feature_name) && !first_writing_of_comments(*feature_name))
    return text("");
  return trailing_comments(comments);
}

// Splits at each newline and keeps empty lines: "a\n\nb" gives "a", "" and "b". Even an empty
// comment gives one empty line, so the result is never empty.
Names comment_text_lines(std::string_view comment) {
  Names out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = comment.find('\n', start);
    out.emplace_back(
        comment.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Returns the trailing comments that still have to be printed after the definition. An empty
// result means either that there are none or that the call writes them itself among its arguments,
// and the caller then has to place the list comma on its own.
Names clause_trailing_comments_for_feature(std::string_view fname,
                                           const LocalFeatures& local_features, const Feature& feat,
                                           OptionalClause current_clause) {
  const Names anchors = meta_strings(feat, "trailing_comment_anchors");
  Names trailing = renderable(get_trailing_comments(fname, local_features, current_clause));
  if (trailing.empty()) return {};
  const Value* positions = dict_get(feat.meta.get(), "param_positions");
  // The call takes over its comments only if every one is a line comment, the feature is written
  // as a function and no anchor is at feature level. A single block comment among them is enough
  // to skip this branch for the whole list.
  if (positions != nullptr && positions->truthy() &&
      std::all_of(trailing.begin(), trailing.end(),
                  [](const std::string& c) { return c.starts_with("--"); }) &&
      feat.stylistic_form == shared::StylisticFormEnum::FUNCTION && !any_feature_level(anchors)) {
    // The call writes the line comments it places after its parameters; the others (one
    // after its opening parenthesis, or after its closing one) trail it, or were lost.
    const ParamTrailingMap placed = build_param_trailing_from_meta(feat);
    Names rest;
    // Keeps what no parameter slot holds, compared by exact text: with "-- a" and "-- b" trailing
    // and only "-- a" in a slot, "-- b" is left to print after the call.
    for (const std::string& c : trailing) {
      if (std::none_of(placed.begin(), placed.end(),
                       [&c](const auto& slot) { return slot.second == c; }))
        rest.push_back(c);
    }
    return rest;
  }
  if (variadic_call_consumes_trailing_in_emission(feat)) return {};
  return trailing;
}

// Joins a definition, its list comma and its trailing comments in that order. The comma goes in
// here because a line comment runs to the end of its line, and a comma added after it would become
// part of the comment.
Doc wrap_feature_def_with_trailing(const Doc& doc, std::string_view fname,
                                   const LocalFeatures& local_features, const Feature& feat,
                                   OptionalClause current_clause, bool append_list_comma) {
  const Names trailing =
      clause_trailing_comments_for_feature(fname, local_features, feat, current_clause);
  // No comma is written on this path even when append_list_comma is set. build_clause_items
  // computes the same list, sees that it is empty and adds the comma itself.
  if (trailing.empty()) return doc;
  const Doc trailing_text = trailing_comments(trailing);
  // The anchors say where the definition's own comments stand. The comments written at a
  // reference in another clause have none: a definition's comment after its list comma put
  // a comma before the reference's comment, after the last item of a SELECT too.
  const bool site_comments = current_clause && clause_entry(feat, *current_clause) != nullptr;
  // A feature-level anchor brings a comma even after the last item, where append_list_comma is
  // false, unless the comments were written at a reference in this clause.
  const bool comma =
      append_list_comma ||
      (!site_comments && any_feature_level(meta_strings(feat, "trailing_comment_anchors")));
  const Doc comma_doc = comma ? COMMA() : EMPTY();
  // Only a definition that ends in a line comment puts its trailing comments on the next
  // line: one alone on a line after the last item is read back as a comment of no place.
  if (dict_truthy(feat.meta.get(), "inline_operand_comments") && ends_in_line_comment(doc))
    return group(concat(doc, hardline(), comma_doc, trailing_text));
  // Block comments that a part of the item prints last stand after the comma, before the
  // item's own: the next pass reads every block comment before the comma as the item's own
  // and prints it after the comma, so printed before it they moved at each pass.
  if (comma) {
    std::vector<Doc> comments;
    // Fills comments with the block comments taken off the end and returns the rest, so the two
    // must be used together: printing doc as well as comments would repeat them.
    const Doc item = without_last_block_comments(doc, comments);
    if (!comments.empty()) {
      std::vector<Doc> parts{item, comma_doc};
      parts.insert(parts.end(), comments.begin(), comments.end());
      parts.push_back(trailing_text);
      return group(concat(parts));
    }
  }
  return group(concat(doc, comma_doc, trailing_text));
}

// Gathers the comments left out by renderable, without their tags, leading before trailing for
// each name. The lookup passes no clause, so it reads the features' own comments.
Names collect_unrecognized(const Names& all_features, const LocalFeatures& local_features) {
  Names result;
  for (const std::string& name : all_features) {
    // Stars and undefined names carry no comments, and feature_of would hand them to the
    // registry's lookup, which reports them.
    if (!local_features.contains(name)) continue;
    for (const std::string& c : get_leading_comments(name, local_features))
      if (is_unrecognized(c)) result.push_back(strip_tag(c));
    for (const std::string& c : get_trailing_comments(name, local_features))
      if (is_unrecognized(c)) result.push_back(strip_tag(c));
  }
  return result;
}

// --- feature definitions -------------------------------------------------------------------

bool is_unnamed_feature(std::string_view name) noexcept { return is_unnamed_feature_name(name); }

// Writes one item in the first form that fits: a preserved value, "expression AS name", "bound
// names := formula", the bare formula of an unnamed feature, or "name := formula". The order
// matters, since a later form would also accept features meant for an earlier one.
Doc build_feature_def(const std::string& feature_name, const LocalFeatures& local_features,
                      const TplexprFn& tplexpr_fn, const FeatureDefFlags& flags) {
  const FormatOptions& settings = tplexpr_fn.options();
  // Lowercasing comes before quoting, so it reaches quoted names too: with the flag set, a quoted
  // Ab is written as a quoted ab.
  const auto name_rule = [&](std::string_view s, const Value& details) {
    std::string n = lower_if(s, flags.lowercase_identifiers);
    if (dict_truthy(details, "quoted")) return double_quoted_name(n);
    return n;
  };
  // Formats with this call's own lowercase flag and the remaining settings of tplexpr_fn. Only the
  // first part of the result, the Doc, is used.
  const auto format_node = [&](const ExprPtr& node, bool top_level) {
    return tplexpr_format_with_hoisted_comments(
               local_features, node,
               {.top_level = top_level,
                .lowercase_identifiers = flags.lowercase_identifiers,
                .format_width = settings.format_width,
                .fix_strict = settings.fix_strict,
                .where_display_keyword = settings.where_display_keyword})
        .first;
  };
  const Feature* feature = &feature_of(feature_name, local_features);
  // A WITH item prefers the definition kept for formatting over the current one. If that is a
  // VALUE, its value is written directly and the function ends here. Otherwise feature now points
  // to the kept definition for the tests and the style below, while the formula is still requested
  // by name.
  if (flags.prefer_preserved_with) {
    if (const datamodel::FeaturePtr* preserved =
            local_features.format_preserved_with().find(feature_name);
        preserved != nullptr && *preserved) {
      feature = preserved->get();
      if (feature->function == "VALUE") {
        const ExprPtr* value = feature->params.find("value");
        // Reported as a missing key, since a VALUE without its value leaves nothing to write after
        // ":=".
        if (value == nullptr) throw pycompat::KeyError("'value'");
        return concat(text(name_rule(feature_name, feature->stylistic_details)), text(" := "),
                      format_node(*value, true));
      }
    }
  }
  // The aliased operand is formatted as a nested expression and the name follows it, so no ":=" is
  // written. Without the flag an ALIAS goes on to the general "name := formula" form.
  if (flags.select_output_alias && feature->function == "ALIAS") {
    const ExprPtr& aliased = param_of(*feature, feature_name, "feature", local_features);
    return concat(format_node(aliased, false), text(" AS "),
                  text(name_rule(feature_name, feature->stylistic_details)));
  }
  // The identifier is formatted as a top-level node because its result becomes the right side of
  // ":=", or the whole item for an unnamed feature.
  const Doc formula = format_node(datamodel::Expression::Identifier(feature_name), true);
  // A binding is written under the names it binds, not under its own. This test comes before the
  // one for unnamed features, or an unnamed binding would lose its left side.
  if (is_bind_function(feature->function)) {
    const ExprPtr& list = param_of(*feature, feature_name, "features", local_features);
    std::vector<Doc> bound;
    for (const ExprPtr& e : registry::get_inner_exprs_universal(list, &local_features)) {
      const Value& v = e->get_value();
      // The value is read as a string just below, so any other kind of element stops the
      // formatting here.
      if (!v.is_str()) throw pycompat::TypeError("a bound name must be a string");
      // A bound feature written quoted is bound by its quoted name; a name that nothing
      // defines is quoted where it would not read back bare ("a b" or "o#q").
      const Feature* target = local_features.get(v.as_str());
      if (target == nullptr && !reads_back_bare(v.as_str())) {
        bound.push_back(
            text(double_quoted_name(lower_if(v.as_str(), flags.lowercase_identifiers))));
        continue;
      }
      // A comment written after a bound name is filed under the FOR clause on the feature
      // the name binds (defined in another clause) and stands after that name.
      const Doc comments = target != nullptr && target->query_clause != QueryClauseEnum::FOR
                               ? trailing_comments(renderable(get_trailing_comments(
                                     v.as_str(), local_features, QueryClauseEnum::FOR)))
                               : EMPTY();
      // A name with no target passes an empty Value for its style. It has already been found to
      // read back bare, so it needs no quotes.
      bound.push_back(concat(
          text(name_rule(v.as_str(), target != nullptr ? target->stylistic_details : Value())),
          comments));
    }
    // A binding that binds nothing (BIND_KEYSET(-1) AS r, which the compiler refuses) is
    // written under its own name: "() := ..." did not parse.
    if (!bound.empty()) {
      // One bound name stands alone, as in "a := ...", while two are put in parentheses, as in
      // "(a, b) := ...".
      const Doc lhs = bound.size() == 1
                          ? bound.front()
                          : concat(text("("), intersperse(text(", "), bound), text(")"));
      return concat(lhs, text(" := "), formula);
    }
  }
  if (is_unnamed_feature(feature_name)) return formula;
  return concat(text(name_rule(feature_name, feature->stylistic_details)), text(" := "), formula);
}

// Lays out the items of a clause, each on a line of its own below the keyword. features and defs
// are parallel: defs[i] is the finished text of features[i]. Each item is handled in the order
// leading comments, definition, comma, trailing comments, and exactly one place writes the comma
// between two items.
Doc build_clause_items(const Names& features, const std::vector<Doc>& defs,
                       const LocalFeatures& local_features, OptionalClause current_clause) {
  std::vector<Doc> parts;
  std::set<std::string> shown;
  const std::size_t n = std::min(features.size(), defs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = features[i];
    const bool last = i + 1 == defs.size();
    // A star item (*, ns.*) names no feature, nor does a reference to a feature the request
    // does not define: neither has comments of its own.
    if (name.starts_with('*') || !local_features.contains(name)) {
      parts.push_back(hardline());
      parts.push_back(defs[i]);
      if (!last) parts.push_back(COMMA());
      continue;
    }
    const Feature& feat = feature_of(name, local_features);
    bool show = true;
    // Within a clause, an item shows comments if the clause has its own entry with at least one
    // comment, or if the feature is defined there. A plain reference stays silent, so a
    // definition's comments do not appear again wherever its name is listed.
    if (current_clause) {
      show = false;
      if (const Value* entry = clause_entry(feat, *current_clause)) {
        show = !strings_of(dict_get(*entry, "leading_comments")).empty() ||
               !strings_of(dict_get(*entry, "trailing_comments")).empty();
      }
      if (feat.query_clause == current_clause) show = true;
    }
    // A feature listed twice (SELECT X /* c */, x) holds its comments once: they are printed
    // at its first place, where every later place would add a copy.
    if (!shown.insert(name).second) show = false;
    if (show) {
      // Leading comments are printed before the item's own line break, so each stands on a line
      // above the definition.
      for (const std::string& c : get_leading_comments(name, local_features, current_clause)) {
        if (is_unrecognized(c)) continue;
        if (is_section_header(c)) {
          parts.push_back(hardline());
          // The header is shown without its tag, while the second argument passes the comment as
          // it is stored, so the printed text still stands for that comment.
          parts.push_back(comment_text(strip_tag(c), c));
        } else {
          // The comment's lines, each on a line of its own: the first stands for the comment.
          const Names lines = comment_text_lines(c);
          for (std::size_t i = 0; i < lines.size(); ++i) {
            parts.push_back(hardline());
            parts.push_back(i == 0 ? comment_text(lines[i], c) : text(lines[i]));
          }
        }
      }
    }
    parts.push_back(hardline());
    // Computed here only to learn who writes the comma. wrap_feature_def_with_trailing builds the
    // same list from the same arguments, so the two decisions have to stay in step.
    const Names trailing =
        show ? clause_trailing_comments_for_feature(name, local_features, feat, current_clause)
             : Names{};
    if (show) {
      parts.push_back(wrap_feature_def_with_trailing(defs[i], name, local_features, feat,
                                                     current_clause, !last));
    } else {
      parts.push_back(defs[i]);
    }
    // With trailing comments, the wrapper has already put the comma before them, and adding one
    // here would double it. Without them the comma is still owed, except after the last item.
    if (trailing.empty() && !last) {
      // A comma on the same line as a closing line comment would be read as part of that comment,
      // so it moves to the next line.
      if (dict_truthy(feat.meta.get(), "inline_operand_comments") && ends_in_line_comment(defs[i]))
        parts.push_back(hardline());
      // Block comments that a part of the item prints last stand after its comma, where the
      // next pass, which reads them as the item's own, prints them.
      std::vector<Doc> comments;
      const Doc item = without_last_block_comments(parts.back(), comments);
      if (!comments.empty()) {
        // The item is replaced by its version without the block comments, which are then added
        // again after the comma.
        parts.back() = item;
        parts.push_back(COMMA());
        parts.insert(parts.end(), comments.begin(), comments.end());
        // The comma has been written above, so the one below must be skipped.
        continue;
      }
      parts.push_back(COMMA());
    }
  }
  return indent(concat(parts));
}

// Names listed in WITH or FOR have their definitions there, so SELECT has to write them as plain
// references. A name in both lists counts once.
std::set<std::string> compute_ref_only(const Names& with_features, const Names& for_features) {
  std::set<std::string> out(with_features.begin(), with_features.end());
  out.insert(for_features.begin(), for_features.end());
  return out;
}

// Anything other than a literal or an identifier gives an empty string, which
// build_order_by_clause reads as nothing to write.
std::string expr_to_str(const ExprPtr& expr) {
  if (!expr || expr->is_empty()) return "";
  if (expr->is_literal()) return expr->get_value_str();
  if (expr->is_identifier()) return expr->get_value_identifier();
  return "";
}

// --- SELECT and FROM -----------------------------------------------------------------------

Doc build_select_clause(const Names& features, const LocalFeatures& local_features,
                        const TplexprFn& tplexpr_fn, const SelectClauseOptions& options) {
  // Writes an item by name, with no definition: a star, a name defined in another clause, or a
  // name that the request does not define.
  const auto ref_text = [&](const std::string& f) {
    // A star is written back as the request wrote it: *(IN ns) is ns.* (or the star of the
    // one FROM table, which lists the same features), the star of several FROM tables, or
    // of a table written as no plain name (FROM (T1)), *: "(t1).*" would not read back.
    if (f.starts_with("*(IN ") && f.ends_with(')')) {
      // Cuts off the five characters of "*(IN " and the closing parenthesis. For "*(IN T1)", eight
      // characters long, it takes two from position 5, giving "T1" and so "T1.*". A comma, as in
      // "*(IN T1,T2)", means several tables and gives "*".
      const std::string table = f.substr(5, f.size() - 6);
      if (f.find(',') != std::string::npos || !reads_back_bare(table)) return text("*");
      return text(lower_if(table, options.lowercase_identifiers) + ".*");
    }
    const std::string written = lower_if(f, options.lowercase_identifiers);
    if (local_features.contains(f) && dict_truthy(local_features.at(f).stylistic_details, "quoted"))
      return text(double_quoted_name(written));
    // A name that no feature here defines (a field of a TRANSFORM body's rows) is quoted
    // where it would not read back bare ("s#t").
    if (!local_features.contains(f) && !reads_back_bare(f))
      return text(double_quoted_name(written));
    return text(written);
  };
  // Only a held feature that is not defined in another clause is written out in full. The first
  // test also keeps feature_of and at() away from names that the set does not hold.
  const auto select_def = [&](const std::string& f) {
    if (!local_features.contains(f) || options.ref_only.contains(f)) return ref_text(f);
    const Feature& feat = feature_of(f, local_features);
    FeatureDefFlags flags{.lowercase_identifiers = options.lowercase_identifiers};
    if (feat.function == "ALIAS") {
      const Value* placement = dict_get(feat.stylistic_details, "alias_placement");
      // The "expression AS name" form is used only if the request wrote it so and fix_strict is
      // off. Under fix_strict the same alias is written with ":=".
      flags.select_output_alias = !options.fix_strict && placement != nullptr &&
                                  placement->is_str() && placement->as_str() == "AS";
    }
    return build_feature_def(f, local_features, tplexpr_fn, flags);
  };
  std::vector<Doc> items;
  for (const std::string& f : features) items.push_back(select_def(f));
  bool commented = false;
  // One commented item is enough to put the whole clause into the form with one item a line, where
  // comments have room above and after each item.
  for (const std::string& f : features) {
    if (!local_features.contains(f)) continue;
    if (has_renderable_comments(f, local_features, QueryClauseEnum::SELECT)) {
      commented = true;
      break;
    }
  }
  // The short form needs exactly one item, no comments for SELECT and no request for the multiline
  // layout.
  if (!commented && !options.multiline_select_clause && items.size() == 1) {
    const Names trailing = local_features.contains(features.front())
                               ? renderable(get_trailing_comments(features.front(), local_features))
                               : Names{};
    if (!trailing.empty())
      return group(concat(text(options.keyword + " "), items.front(), trailing_comments(trailing)));
    return group(concat(text(options.keyword + " "), items.front()));
  }
  return group(concat(text(options.keyword), build_clause_items(features, items, local_features,
                                                                QueryClauseEnum::SELECT)));
}

// The alias list may be shorter than the table list: a missing, unset or empty alias leaves the
// table name alone. An index past the end of tables throws from at().
std::string from_clause_table_text(std::size_t i, const Names& tables,
                                   const std::vector<std::optional<std::string>>& safe_aliases) {
  const std::optional<std::string> alias =
      i < safe_aliases.size() ? safe_aliases[i] : std::optional<std::string>();
  // The parser holds a quoted table without its quotes ("t 1" as T 1): written so that it
  // reads back as held.
  const std::string table = written_held_name(tables.at(i));
  if (alias && !alias->empty()) return table + " AS " + *alias;
  return table;
}

// One table stays on the keyword's line. Two or more go on indented lines, with a comma after each
// but the last. Callers pass at least one table, since an empty list would still write the
// keyword.
Doc build_from_clause(const Names& tables,
                      const std::optional<std::vector<std::optional<std::string>>>& aliases) {
  const std::vector<std::optional<std::string>> safe =
      aliases && !aliases->empty() ? *aliases : std::vector<std::optional<std::string>>{};
  if (tables.size() == 1) return text("FROM " + from_clause_table_text(0, tables, safe));
  std::vector<Doc> parts;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    parts.push_back(concat(hardline(), text(from_clause_table_text(i, tables, safe)),
                           i + 1 < tables.size() ? COMMA() : text("")));
  }
  return group(concat(text("FROM"), indent(concat(parts))));
}

// --- USE, CONST, WITH, FOR -----------------------------------------------------------------

Doc build_use_clause(const std::vector<UseNamespace>& use_namespaces, bool lowercase_identifiers) {
  Names items;
  for (const UseNamespace& ns : use_namespaces) {
    std::string item = lower_if(ns.name, lowercase_identifiers);
    if (ns.alias && !ns.alias->empty()) item += " AS " + lower_if(*ns.alias, lowercase_identifiers);
    items.push_back(std::move(item));
  }
  return text("USE " + join(items, ", ") + ";");
}

namespace {
// A keyword with its items: "KEYWORD item" for one, else the keyword alone and one item a
// line below it.
Doc keyword_list(std::string_view keyword, const std::vector<Doc>& items) {
  if (items.size() == 1) return group(concat(text(std::string(keyword) + " "), items.front()));
  std::vector<Doc> parts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    parts.push_back(hardline());
    parts.push_back(items[i]);
    if (i + 1 < items.size()) parts.push_back(COMMA());
  }
  return group(concat(text(std::string(keyword)), indent(concat(parts))));
}
}  // namespace

// The formatter's text for a constant is the whole item: no name or ":=" is added, unlike the
// clauses built with build_feature_def. The lowercase setting goes into a copy of the options, so
// the caller's formatter keeps its own.
Doc build_const_clause(const Names& features, const LocalFeatures& /*local_features*/,
                       const TplexprFn& tplexpr_fn, bool lowercase_identifiers) {
  FormatOptions options = tplexpr_fn.options();
  options.lowercase_identifiers = lowercase_identifiers;
  const TplexprFn fn = tplexpr_fn.with_options(std::move(options));
  std::vector<Doc> items;
  for (const std::string& name : features)
    items.push_back(fn(datamodel::Expression::Identifier(name), true));
  return keyword_list("CONST", items);
}

// The items come from the preserved definitions where there are any. This is the one clause that
// sets that flag.
Doc build_with_clause(const Names& features, const LocalFeatures& local_features,
                      const TplexprFn& tplexpr_fn, bool lowercase_identifiers) {
  std::vector<Doc> items;
  for (const std::string& name : features) {
    items.push_back(build_feature_def(
        name, local_features, tplexpr_fn,
        {.lowercase_identifiers = lowercase_identifiers, .prefer_preserved_with = true}));
  }
  return group(concat(text("WITH"),
                      build_clause_items(features, items, local_features, QueryClauseEnum::WITH)));
}

Doc build_for_clause(const Names& features, const LocalFeatures& local_features,
                     const TplexprFn& tplexpr_fn, bool is_cross, bool lowercase_identifiers) {
  std::vector<Doc> items;
  for (const std::string& name : features) {
    items.push_back(build_feature_def(name, local_features, tplexpr_fn,
                                      {.lowercase_identifiers = lowercase_identifiers}));
  }
  // NESTED is put before the finished definition, so it stands ahead of the bound names: "NESTED a
  // := ...". items was filled in the order of features, which is what makes the shared index
  // valid.
  for (std::size_t i = 0; i < features.size(); ++i)
    if (is_nested_bind(features[i], local_features)) items[i] = concat(text("NESTED "), items[i]);
  return group(concat(text(is_cross ? "FOR CROSS" : "FOR"),
                      build_clause_items(features, items, local_features, QueryClauseEnum::FOR)));
}

// Ordinary features are answered before "nested" is read, so only a binding has to carry that
// parameter. An empty one throws, and a value that is not a boolean counts as not nested.
bool is_nested_bind(std::string_view feature_name, const LocalFeatures& local_features) {
  const Feature& feat = feature_of(feature_name, local_features);
  if (!is_bind_function(feat.function)) return false;
  const ExprPtr& nested = param_of(feat, feature_name, "nested", local_features);
  if (nested->is_empty()) {
    throw shared::ApplicationException(
        "BIND-NESTED-EMPTY", "BIND feature '" + std::string(feature_name) +
                                 "' has an empty 'nested' parameter. Every BIND feature must "
                                 "have nested set to True or False.");
  }
  const Value& v = nested->get_value();
  return v.is_bool() && v.as_bool();
}

// --- WHERE, ORDER BY, LIMIT, OFFSET ----------------------------------------------------------

namespace {
// Works on a copy of the options. The tail clauses append trailing comments through
// trailing_doc_for_feature, so the formatter is told to leave inline comments out, or the same
// comment could be written twice.
TplexprFn stripping(const TplexprFn& fn) {
  FormatOptions options = fn.options();
  options.strip_inline_comments = true;
  return fn.with_options(std::move(options));
}
// A null or empty expression stands for a list that was not written and gives no elements.
std::vector<ExprPtr> elements_or_none(const ExprPtr& e, const LocalFeatures& lf) {
  if (!e || e->is_empty()) return {};
  return registry::get_inner_exprs_universal(e, &lf);
}
}  // namespace

// Adds WHERE, ORDER BY, LIMIT and OFFSET in that order. Each starts with a line break and none
// ends with one, so the caller has to add the break before whatever follows. The attributes must
// not be null pointers: a clause that is absent is an empty expression.
void append_tail_clauses(std::vector<Doc>& parts, const QueryAttributes& query_attributes,
                         const LocalFeatures& local_features, const TplexprFn& tplexpr_fn,
                         std::string_view where_display_keyword) {
  const TplexprFn fn = stripping(tplexpr_fn);
  if (!query_attributes.where->is_empty()) {
    // Accepts "where" and "while" in any case and writes them in capitals. Any other keyword
    // becomes WHERE, so an unexpected setting cannot reach the output.
    const std::string upper = pycompat::upper(where_display_keyword);
    const std::string keyword = upper == "WHERE" || upper == "WHILE" ? upper : "WHERE";
    // The comments are looked up under WHERE even when the keyword shown is WHILE.
    const Doc predicate = concat(
        fn(query_attributes.where),
        trailing_doc_for_feature(feature_name_for_expr(query_attributes.where, local_features),
                                 local_features, QueryClauseEnum::WHERE));
    parts.push_back(hardline());
    parts.push_back(group(concat(text(keyword + " "), predicate)));
  }
  if (!query_attributes.order_by->is_empty()) {
    parts.push_back(hardline());
    // Gets the caller's formatter and not fn, because the function applies stripping itself. The
    // same holds for LIMIT and OFFSET.
    parts.push_back(build_order_by_clause(query_attributes, local_features, tplexpr_fn));
  }
  if (!query_attributes.limit->is_empty()) {
    parts.push_back(hardline());
    parts.push_back(
        build_tail_keyword_clause("LIMIT", query_attributes.limit, local_features, tplexpr_fn));
  }
  if (!query_attributes.offset->is_empty()) {
    parts.push_back(hardline());
    parts.push_back(
        build_tail_keyword_clause("OFFSET", query_attributes.offset, local_features, tplexpr_fn));
  }
}

// Items, directions and null placements are three lists matched by index. The last two may be
// shorter or empty, so each is checked against its own size before use.
Doc build_order_by_clause(const QueryAttributes& query_attributes,
                          const LocalFeatures& local_features, const TplexprFn& tplexpr_fn) {
  const TplexprFn fn = stripping(tplexpr_fn);
  const std::vector<ExprPtr> items = elements_or_none(query_attributes.order_by, local_features);
  const std::vector<ExprPtr> directions =
      elements_or_none(query_attributes.order_by_asc_desc, local_features);
  const std::vector<ExprPtr> nulls =
      elements_or_none(query_attributes.order_by_nulls, local_features);
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::vector<Doc> parts{fn(items[i])};
    if (i < directions.size() && !directions[i]->is_empty()) {
      // An ascending direction is left out and anything else is written in capitals: "desc"
      // becomes " DESC", while "asc" adds nothing.
      const std::string d = pycompat::upper(expr_to_str(directions[i]));
      if (!d.empty() && d != "ASC") parts.push_back(text(" " + d));
    }
    if (i < nulls.size() && !nulls[i]->is_empty()) {
      const std::string n = pycompat::upper(expr_to_str(nulls[i]));
      if (!n.empty()) parts.push_back(text(" NULLS " + n));
    }
    // The comment has to follow the direction and the null placement. Before them, a line comment
    // would swallow the rest of the item.
    parts.push_back(trailing_doc_for_feature(feature_name_for_expr(items[i], local_features),
                                             local_features, QueryClauseEnum::ORDER_BY));
    docs.push_back(concat(parts));
  }
  if (docs.size() == 1) return group(concat(text("ORDER BY "), docs.front()));
  std::vector<Doc> parts;
  for (std::size_t i = 0; i < docs.size(); ++i)
    parts.push_back(concat(hardline(), docs[i], i + 1 < docs.size() ? COMMA() : text("")));
  return group(concat(text("ORDER BY"), indent(concat(parts))));
}

// Writes LIMIT or OFFSET with its value. The comment lookup passes no clause, so it finds the
// comments kept on the feature itself.
Doc build_tail_keyword_clause(std::string_view keyword, const ExprPtr& expr,
                              const LocalFeatures& local_features, const TplexprFn& tplexpr_fn) {
  const TplexprFn fn = stripping(tplexpr_fn);
  const Doc value =
      concat(fn(expr),
             trailing_doc_for_feature(feature_name_for_expr(expr, local_features), local_features));
  // A value with a trailing comment goes on its own line below the keyword, set in by four spaces
  // written as text. Without a comment it stays on the keyword's line.
  if (expr_has_renderable_trailing(expr, local_features))
    return concat(text(std::string(keyword)), hardline(), text("    "), value);
  return group(concat(text(std::string(keyword) + " "), value));
}

// --- the entry -----------------------------------------------------------------------------

namespace {

// The setting is either a switch or the text of the line itself. An empty string counts as off, so
// no blank line is written for it.
bool create_truthy(const std::variant<bool, std::string>& is_create) {
  if (const bool* b = std::get_if<bool>(&is_create)) return *b;
  return !std::get<std::string>(is_create).empty();
}
// Used after create_truthy has said yes: given text is written as it is, and a plain true gives
// the default line.
std::string create_line(const std::variant<bool, std::string>& is_create) {
  if (const std::string* s = std::get_if<std::string>(&is_create)) return *s;
  return "CREATE FEATURES AS";
}
Names or_empty(const std::optional<Names>& names) { return names ? *names : Names{}; }

// Writes the statement from clause lists the caller has already sorted, keeping the order within
// each. Blocks ahead of SELECT end with a line break and those behind it start with one, so SELECT
// adds neither and leaving out an optional block leaves no blank line.
std::string format_with_clause_lists(const QueryAttributes& query_attributes,
                                     const LocalFeatures& lf, const FormatOmrelArgs& args) {
  const Names const_features = or_empty(args.const_features);
  const Names with_features = or_empty(args.with_features);
  const Names select_features = or_empty(args.select_features);
  const Names for_features = or_empty(args.for_features);
  const TplexprFn fn = tplexpr_format_factory(lf, args.lowercase_identifiers, args.width, 0,
                                              args.fix_strict, args.where_display_keyword);
  // Names defined outside this statement are added to those of WITH and FOR, so SELECT writes them
  // as references as well.
  std::set<std::string> ref_only = compute_ref_only(with_features, for_features);
  ref_only.insert(args.defined_elsewhere.begin(), args.defined_elsewhere.end());
  // Used only to collect the unrecognized comments, in the order CONST, WITH, SELECT, FOR.
  Names all = const_features;
  all.insert(all.end(), with_features.begin(), with_features.end());
  all.insert(all.end(), select_features.begin(), select_features.end());
  all.insert(all.end(), for_features.begin(), for_features.end());
  std::vector<Doc> parts;
  if (args.use_namespaces && !args.use_namespaces->empty()) {
    parts.push_back(build_use_clause(*args.use_namespaces, args.lowercase_identifiers));
    parts.push_back(hardline());
  }
  if (create_truthy(args.is_create)) {
    parts.push_back(text(create_line(args.is_create)));
    parts.push_back(hardline());
  }
  if (!const_features.empty()) {
    parts.push_back(build_const_clause(const_features, lf, fn, args.lowercase_identifiers));
    parts.push_back(hardline());
  }
  if (!with_features.empty()) {
    parts.push_back(build_with_clause(with_features, lf, fn, args.lowercase_identifiers));
    parts.push_back(hardline());
  }
  if (!select_features.empty()) {
    parts.push_back(build_select_clause(select_features, lf, fn,
                                        {.keyword = args.has_trace ? "SELECT TRACE" : "SELECT",
                                         .ref_only = ref_only,
                                         .lowercase_identifiers = args.lowercase_identifiers,
                                         .multiline_select_clause = args.multiline_select_clause,
                                         .fix_strict = args.fix_strict}));
  }
  if (args.from_tables && !args.from_tables->empty()) {
    parts.push_back(hardline());
    parts.push_back(build_from_clause(*args.from_tables, args.from_aliases));
  }
  if (!for_features.empty()) {
    parts.push_back(hardline());
    parts.push_back(
        build_for_clause(for_features, lf, fn, args.has_for_cross, args.lowercase_identifiers));
  }
  append_tail_clauses(parts, query_attributes, lf, fn, args.where_display_keyword);
  Names unrecognized = collect_unrecognized(all, lf);
  // Comments that the caller reports as lost join the same block, after those found on the
  // features.
  unrecognized.insert(unrecognized.end(), args.lost_comments.begin(), args.lost_comments.end());
  if (!unrecognized.empty()) {
    // Formatting its own output gives that output again: comments on lines of their own
    // that the parser read as one comment are printed one per line, and the block's header,
    // read back as the first line of such a comment with the block's comments under it, is
    // not printed a second time. The same text anywhere else is the request's own comment.
    std::vector<Doc> lines;
    // The first line printed of a comment stands for the comment.
    std::string_view recorded;
    // recorded holds the whole comment until its first line is printed and is then cleared. The
    // first line is tied to the comment through comment_text, and later lines are plain text, so a
    // comment of three lines counts once.
    const auto print = [&lines, &recorded](std::string_view one) {
      lines.push_back(hardline());
      lines.push_back(recorded.empty() ? text(std::string(one))
                                       : comment_text(std::string(one), recorded));
      recorded = {};
    };
    for (const std::string& c : unrecognized) {
      recorded = c;
      const std::string_view all(c);
      std::size_t start = 0;
      // The search gives npos for a comment of blanks only. The bound turns that into the end of
      // the text, where substr is still valid.
      const std::size_t lead = std::min(all.find_first_not_of(" \t"), all.size());
      if (all.substr(lead).starts_with(kUnrecognisedCommentsLine)) {
        const std::size_t after = lead + kUnrecognisedCommentsLine.size();
        // The header is skipped only when a newline and then some text follow it. A comment that
        // is nothing but the header line is kept and printed.
        if (after < all.size() && all[after] == '\n' &&
            all.find_first_not_of(" \t\n", after) != std::string_view::npos)
          start = after + 1;
      }
      // Walks the comment line by line without leading blanks. For "a\n  b" it prints "a" from 0
      // to 1, restarts at 2, skips to 4, prints "b" and stops at 6, past the size of 5. The test
      // allows start to equal the size so that an empty comment gets one pass.
      while (start <= all.size()) {
        start = std::min(all.find_first_not_of(" \t", start), all.size());
        std::size_t end = std::min(all.find('\n', start), all.size());
        // A block comment runs over its lines, kept as written, to its close.
        if (all.substr(start).starts_with("/*")) {
          const std::size_t close = all.find("*/", start + 2);
          if (close != std::string_view::npos) end = std::min(all.find('\n', close), all.size());
        }
        // Blank lines inside a comment are dropped, while a comment that is entirely empty still
        // prints one empty line.
        if (end > start || all.empty()) print(all.substr(start, end - start));
        start = end + 1;
      }
    }
    // Comments made of blanks alone print no lines, and the header is then left out too.
    if (!lines.empty()) {
      std::vector<Doc> block{hardline(), text(std::string(kUnrecognisedCommentsLine))};
      block.insert(block.end(), lines.begin(), lines.end());
      parts.push_back(indent(concat(block)));
    }
  }
  // The semicolon gets a line of its own: the text before it may end in a line comment, which
  // would otherwise swallow it.
  parts.push_back(hardline());
  parts.push_back(text(";"));
  const Doc doc = concat(parts);
  // Read from the tree, since the pretty-printed string no longer tells which text stands for
  // which comment. The pointer may be null when the caller does not want the list.
  if (args.printed_comments != nullptr) *args.printed_comments = printed_comments(doc);
  return pretty_print(doc, args.width);
}

// Gives the position of a clause in the written statement, used as the first sort key. A feature
// without a clause ranks with SELECT, and clauses not named here go last.
int clause_rank(OptionalClause clause) {
  if (!clause) return 1;
  switch (*clause) {
    case QueryClauseEnum::WITH:
      return 0;
    case QueryClauseEnum::SELECT:
      return 1;
    case QueryClauseEnum::FROM:
      return 2;
    case QueryClauseEnum::FOR:
      return 3;
    case QueryClauseEnum::WHERE:
      return 4;
    case QueryClauseEnum::ORDER_BY:
      return 5;
    case QueryClauseEnum::LIMIT:
      return 6;
    case QueryClauseEnum::OFFSET:
      return 7;
    default:
      return 99;
  }
}

// Used when the caller gives no clause lists: it sorts features_to_format and groups them by the
// clause each one records. Lowercasing is off, and no ref_only set is passed, so every held
// feature in the SELECT group is written with its definition.
std::string format_legacy(const QueryAttributes& query_attributes, const LocalFeatures& lf,
                          const FormatOmrelArgs& args) {
  const TplexprFn fn =
      tplexpr_format_factory(lf, false, args.width, 0, args.fix_strict, args.where_display_keyword);
  struct Keyed {
    int rank;
    long long order;
    std::string name;
    OptionalClause clause;
  };
  std::vector<Keyed> keyed;
  for (const std::string& name : or_empty(args.features_to_format)) {
    const Feature& f = feature_of(name, lf);
    // A feature without a declaration order gets 999999, which places it after those of its clause
    // that have a smaller one.
    keyed.push_back(
        {clause_rank(f.query_clause), f.declaration_order.value_or(999999), name, f.query_clause});
  }
  // Sorts by clause, then declaration order, then name. (1, 4, b), (0, 9, x) and (1, 4, a) come
  // out as x, a, b: the clause outweighs the order, and the name settles a tie, so the output does
  // not depend on the order of the input.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.rank, a.order, a.name) < std::tie(b.rank, b.order, b.name);
  });
  Names with_group, select_group, for_group;
  for (const Keyed& k : keyed) {
    // The default matches clause_rank, which also counts a feature without a clause as SELECT.
    const QueryClauseEnum clause = k.clause.value_or(QueryClauseEnum::SELECT);
    if (clause == QueryClauseEnum::WITH) with_group.push_back(k.name);
    if (clause == QueryClauseEnum::SELECT) select_group.push_back(k.name);
    if (clause == QueryClauseEnum::FOR) for_group.push_back(k.name);
  }
  std::vector<Doc> parts;
  if (create_truthy(args.is_create)) {
    parts.push_back(text(create_line(args.is_create)));
    parts.push_back(hardline());
  }
  if (!with_group.empty()) {
    parts.push_back(build_with_clause(with_group, lf, fn));
    parts.push_back(hardline());
  }
  if (!select_group.empty()) {
    parts.push_back(build_select_clause(select_group, lf, fn,
                                        {.keyword = args.has_trace ? "SELECT TRACE" : "SELECT",
                                         .multiline_select_clause = args.multiline_select_clause,
                                         .fix_strict = args.fix_strict}));
  }
  if (!for_group.empty()) {
    parts.push_back(hardline());
    parts.push_back(build_for_clause(for_group, lf, fn, args.has_for_cross));
  }
  append_tail_clauses(parts, query_attributes, lf, fn, args.where_display_keyword);
  parts.push_back(hardline());
  parts.push_back(text(";"));
  return pretty_print(concat(parts), args.width);
}

}  // namespace

std::string format_omrel(const QueryAttributes& query_attributes,
                         const LocalFeatures& local_features, const FormatOmrelArgs& args) {
  const CommentsOnceScope once;
  // The caller's set is kept so that one format_omrel call running inside another hands the outer
  // filter back when it ends.
  const auto* const outer = written_in_statement;
  written_in_statement = args.written_in_statement;
  // Restoring in a destructor covers exceptions as well as both returns. Without it the thread
  // would keep a pointer to a set that may be gone, and later lookups would filter by it.
  const struct Restore {
    const std::set<std::string, std::less<>>* outer;
    ~Restore() { written_in_statement = outer; }
  } restore{outer};
  // What counts is whether one of these lists is given, not whether it has entries: an empty
  // with_features still selects the path with ready lists.
  if (args.with_features || args.select_features || args.for_features)
    return format_with_clause_lists(query_attributes, local_features, args);
  return format_legacy(query_attributes, local_features, args);
}

// Builds a complete statement from a selection: it finds the features that the selection depends
// on, sorts them into CONST, WITH and FOR lists, and passes these to format_omrel with the
// selected names.
std::string format_selection(const QueryAttributes& query_attributes,
                             const LocalFeatures& local_features, int width) {
  Names selected;
  for (const ExprPtr& e :
       registry::get_inner_exprs_universal(query_attributes.select, &local_features))
    if (e->is_identifier()) selected.push_back(e->get_value_identifier());
  // The features the selection and its tail clauses reach, depth first.
  std::set<std::string> reached;
  std::vector<std::string> stack;
  // Skips names already reached merely to keep the stack short. One name can still be pushed twice
  // before it is popped, and the check in the loop below deals with that.
  const auto push_names = [&](const ExprPtr& expr) {
    if (!expr) return;
    for (const std::string& n : datamodel::expr_to_feature_names(expr))
      if (local_features.contains(n) && !reached.contains(n)) stack.push_back(n);
  };
  for (const std::string& n : selected)
    if (local_features.contains(n)) stack.push_back(n);
  for (const ExprPtr& e : {query_attributes.where, query_attributes.order_by,
                           query_attributes.limit, query_attributes.offset})
    push_names(e);
  while (!stack.empty()) {
    const std::string name = stack.back();
    stack.pop_back();
    // A second visit ends here, which also makes the walk finish when features refer to each other
    // in a circle.
    if (!reached.insert(name).second) continue;
    // Only held names are ever pushed, so at() finds each of them. The expressions of all
    // parameters are followed.
    for (const auto& [param, expr] : local_features.at(name).params.entries()) push_names(expr);
  }
  // A binding belongs to the selection when it binds a reached feature.
  for (const auto& [name, feature] : local_features.iter_all()) {
    // The walk goes from a feature to its operands, but a binding points at the features it binds.
    // It can therefore go unnoticed above and is looked for from its own side here.
    if (!is_bind_function(feature->function) || reached.contains(name)) continue;
    const ExprPtr* bound = feature->params.find("features");
    if (bound == nullptr) continue;
    for (const std::string& n : datamodel::expr_to_feature_names(*bound)) {
      if (reached.contains(n)) {
        reached.insert(name);
        break;
      }
    }
  }
  using Keyed = std::vector<std::pair<long long, std::string>>;
  Keyed const_list, with_list, for_list;
  const std::set<std::string> selected_set(selected.begin(), selected.end());
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!reached.contains(name)) continue;
    const bool bind = is_bind_function(feature->function);
    // An unnamed feature has no name to define it under and appears inside the expressions that
    // use it. Bindings are exempt because they are written under the names they bind.
    if (is_unnamed_feature_name(name) && !bind) continue;
    // A selected feature is defined in its own WITH or FOR clause and selected by name.
    if (selected_set.contains(name) && feature->query_clause != QueryClauseEnum::WITH &&
        feature->query_clause != QueryClauseEnum::FOR)
      continue;
    const long long order = feature->declaration_order.value_or(999999);
    // The test for a binding comes first, so a binding goes to FOR whatever clause it records.
    // CONST needs both its clause and its function to match, and everything else goes to WITH. For
    // example, if y is selected and uses an unselected x from the SELECT clause, x becomes a WITH
    // item.
    if (bind || feature->query_clause == QueryClauseEnum::FOR) {
      for_list.emplace_back(order, name);
    } else if (feature->query_clause == QueryClauseEnum::CONST &&
               feature->function == "CONST_DEFINITION") {
      const_list.emplace_back(order, name);
    } else {
      with_list.emplace_back(order, name);
    }
  }
  // Pairs compare by order and then by name. The list is taken by value, so its names can be moved
  // out without touching the caller's.
  const auto names_sorted = [](Keyed list) {
    std::stable_sort(list.begin(), list.end());
    Names out;
    for (auto& [order, name] : list) out.push_back(std::move(name));
    return out;
  };
  FormatOmrelArgs args;
  args.const_features = names_sorted(const_list);
  args.with_features = names_sorted(with_list);
  // The selected names keep the order of the request, while the other lists are sorted. Those also
  // present in WITH or FOR are written as references, through the ref_only set built from these
  // lists.
  args.select_features = selected;
  args.for_features = names_sorted(for_list);
  args.width = width;
  return format_omrel(query_attributes, local_features, args);
}

}  // namespace lumora::format
