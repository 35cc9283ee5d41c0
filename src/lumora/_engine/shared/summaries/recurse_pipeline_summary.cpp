// The RECURSE pipeline summary: the artefacts the RECURSE stage compiler records per
// feature (entry, parse, traversal plan, the inner query and its nested compilation, the
// SQL transformations of the body, assembly of the recursive CTE and the final body).
// Markdown is the compact form: it leaves out two bulky artefacts, shows each SQL text once
// and shows the inner query of a nested request only by reference.

#include <set>

#include "lumora/_engine/shared/summaries/pipeline_summaries.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;

namespace {

// Both `kTransform` and `kSafeQuery` end in an underscore, so cutting them off leaves the bare
// stage name: "recurse_transform_step_features_fetch" becomes "step_features_fetch".
constexpr std::string_view kPrefix = "recurse_";
constexpr std::string_view kEntry = "recurse_pipeline_entry";
constexpr std::string_view kIndex = "recurse_pipeline_index";
constexpr std::string_view kTransform = "recurse_transform_";
constexpr std::string_view kSafeQuery = "recurse_safe_query_";

// The text items of a list joined with ", " (items must be texts).
std::string join_texts(const Value& items) {
  // An empty list gives the empty text. An item of another type throws instead of being printed,
  // so a malformed artefact does not pass for a list of names.
  std::vector<std::string> parts;
  for (const Value& item : pycompat::iterate(items)) {
    if (!item.is_str()) throw pycompat::TypeError("expected a text item, not " + item.repr());
    parts.emplace_back(item.as_str());
  }
  return pycompat::join(", ", parts);
}

// Strict counterpart of `printed_items`: the fragments are shown as SQL, so an item that is not a
// text throws.
std::vector<std::string> text_items(const Value& items) {
  std::vector<std::string> out;
  for (const Value& item : pycompat::iterate(items)) {
    if (!item.is_str()) throw pycompat::TypeError("expected a text fragment, not " + item.repr());
    out.emplace_back(item.as_str());
  }
  return out;
}

// Lenient counterpart of `text_items`, for artefacts whose item types are not known beforehand.
std::vector<std::string> printed_items(const Value& items) {
  std::vector<std::string> out;
  for (const Value& item : pycompat::iterate(items)) out.push_back(display(item));
  return out;
}

// The text of a value, the empty text when the value is empty.
std::string text_of(const Value& value) { return value.truthy() ? display(value) : std::string(); }

// The WHERE keyword is worked out from the same query that is being formatted, so callers need not
// know which spelling the query uses.
SummaryLines query_block(std::string_view query, SummaryRenderMode mode) {
  return format_query_block(query, mode, omrel_where_keyword(query));
}

// Checks only the length, not that the name really has this prefix and suffix; callers test both
// beforehand.
std::string middle_of(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // Prefix and suffix may share the underscore. "recurse_safe_query_response" has 27 characters
  // and passes both tests, yet the two parts add up to 19 + 9 = 28. Without this check the
  // unsigned subtraction would wrap round; with it the stage name is empty.
  if (name.size() < prefix.size() + suffix.size()) return {};
  return std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// Puts the feature's settings first, then the outer query if there is one, then the recurse body.
// The raw inner query has its heading even when its text is empty, while a blank outer query
// leaves no trace.
void render_entry(SummaryLines& out, const Value& value, SummaryRenderMode mode) {
  out.push_back(meta_line("Feature", entry(value, "feature_name", Value("?")), mode));
  out.push_back(meta_line("Mode", entry(value, "mode", Value("?")), mode));
  out.push_back(meta_line("Max level", entry(value, "max_level", Value("?")), mode));
  out.push_back(meta_line(
      "Seed fields", Value(join_texts(or_else(entry(value, "seed_fields"), Value::list()))), mode));
  // An absent or empty traversal is simply left out, but a non-empty value of another type throws
  // before any key is looked up in it.
  if (Value traversal = entry(value, "traversal"); traversal.truthy()) {
    if (!traversal.is_dict())
      throw pycompat::TypeError("traversal must be a mapping, not " + traversal.repr());
    for (const auto& [label, key] :
         {std::pair{"VIA", "via_fields"}, std::pair{"BIND", "bind_features"},
          std::pair{"FOLLOW", "follow_features"}}) {
      out.push_back(
          meta_line(label, Value(join_texts(or_else(entry(traversal, key), Value::list()))), mode));
    }
  }
  // Trimming comes before the emptiness test, so a query made only of white space counts as
  // absent.
  const std::string user_query = trimmed(text_of(entry(value, "user_query")));
  if (!user_query.empty()) {
    out.emplace_back();
    out.emplace_back("User query (outer RECURSE expression):");
    // Markdown fences the outer query as it was written, apart from the trimming; plain text sends
    // it through the query formatter.
    if (mode == SummaryRenderMode::FORMATTED_MD) {
      append(out, {"", "```omrel", user_query, "```"});
    } else {
      append(out, query_block(user_query, mode));
    }
  }
  const std::string raw = text_of(entry(value, "raw_query"));
  out.emplace_back();
  out.emplace_back("Raw inner query (recurse body only):");
  append(out, query_block(raw, mode));
}

void render_parse(SummaryLines& out, const Value& value, SummaryRenderMode mode) {
  out.push_back(
      meta_line("WHILE expression", or_else(entry(value, "while_text"), Value("(none)")), mode));
  for (const auto& [label, key] :
       {std::pair{"step[] refs", "step_refs"}, std::pair{"prev[] refs", "prev_refs"}}) {
    // The default is applied to the joined text as well as to the list, so an empty list of
    // references reads "(none)" and not as a blank after the label.
    const Value joined(join_texts(or_else(entry(value, key), Value::list())));
    out.push_back(meta_line(label, or_else(joined, Value("(none)")), mode));
  }
}

// Walks a fixed list of keys, which sets the order of the lines whatever order the artefact was
// recorded in. Other keys are not shown.
void render_traversal_plan(SummaryLines& out, const Value& value, SummaryRenderMode mode) {
  for (std::string_view key :
       {"via_field", "bind_feature", "follow_feature", "while_text", "step_referenced_features"}) {
    const Value* item = value.as_dict().find(key);
    // Tests for the key and not for a value: a key recorded with an empty value still gets its
    // line.
    if (item == nullptr) continue;
    out.push_back(meta_line(key, item->is_list() ? Value(joined_display(*item)) : *item, mode));
  }
}

void render_inner_query(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                        SummaryRenderContext& context) {
  out.push_back(meta_line("has_while", entry(value, "has_while"), mode));
  const std::string query = text_of(entry(value, "omrel_query"));
  if (query.empty()) return;
  // Registration must come before the nested request is rendered, because `render_nested_request`
  // asks the same context whether this text was shown. It also happens in plain text, where the
  // request prints its query in full anyway.
  context.register_omrel(query);
  out.emplace_back();
  out.emplace_back(context.compact() ? "Omrel sent to `safe_query_lu_helper`:"
                                     : "Omrel sent to safe_query_lu_helper:");
  append(out, query_block(query, mode));
}

// The compact form drops `extra` and never repeats the query text. It prints at most a reference
// to the inner query section, so what appears here depends on the sections rendered before.
void render_nested_request(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                           SummaryRenderContext& context) {
  out.push_back(meta_line("reference", entry(value, "reference"), mode));
  out.push_back(meta_line("language", entry(value, "language"), mode));
  out.push_back(meta_line("options", or_else(entry(value, "options"), Value::list()), mode));
  if (Value funcs = entry(value, "transform_funcs"); funcs.truthy())
    out.push_back(meta_line("transform_funcs", Value(join_texts(funcs)), mode));
  if (Value extra = entry(value, "extra"); extra.truthy() && !context.compact()) {
    out.emplace_back();
    out.emplace_back("extra:");
    for (const auto& item : extra.as_dict()) {
      out.push_back(meta_line(display(item.key),
                              item.value.is_list() ? Value(joined_display(item.value)) : item.value,
                              mode));
    }
  }
  const std::string query = text_of(entry(value, "omrel_query"));
  if (query.empty()) return;
  if (!context.compact()) {
    out.emplace_back();
    out.emplace_back("Omrel:");
    // If the query is not known to the context, the compact form adds no query line at all, since
    // this branch and the next are both passed over.
    append(out, query_block(query, mode));
  } else if (context.omrel_already_shown(query)) {
    out.emplace_back();
    out.emplace_back("Omrel: *(see INNER OMREL above)*");
  }
}

// `output_name` is needed for its stage part, which becomes part of the role the SQL is shown
// under. The outputs heading is always printed, the inputs heading only when there are inputs.
void render_nested_response(SummaryLines& out, std::string_view output_name, const Value& value,
                            SummaryRenderMode mode, SummaryRenderContext& context) {
  out.emplace_back("Outputs:");
  append(out, format_outputs(entry(value, "query_outputs"), mode));
  if (Value inputs = entry(value, "query_inputs"); inputs.truthy()) {
    out.emplace_back();
    out.emplace_back("Inputs:");
    append(out, format_outputs(inputs, mode));
  }
  const std::string sql = text_of(entry(value, "query_sql"));
  if (context.compact()) {
    // The role names this SQL text within the document. For
    // "recurse_safe_query_traversal_body_response" it is "body compile (traversal_body)".
    const std::string role =
        "body compile (" + middle_of(output_name, kSafeQuery, "_response") + ")";
    append(out, context.render_sql(role, sql, "Generated SQL:"));
  } else {
    append(out, {"", "Generated SQL:"});
    append(out, format_sql_block(sql, mode));
  }
}

// The step columns must be texts, or `join_texts` throws; a missing list gives an empty line
// value.
void render_step_fetch_context(SummaryLines& out, const Value& value, SummaryRenderMode mode) {
  out.push_back(meta_line(
      "Step columns", Value(join_texts(or_else(entry(value, "step_feature_names"), Value::list()))),
      mode));
  out.push_back(meta_line("local_features source", entry(value, "local_features_source"), mode));
  out.push_back(meta_line("feature count", entry(value, "feature_count"), mode));
}

void render_assembly(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                     SummaryRenderContext& context) {
  // Empty parameters skip the whole parameter part, heading included, but the assembled block
  // below is still rendered.
  const Value params = or_else(entry(value, "params"), Value::dict());
  if (params.truthy()) {
    out.emplace_back("Assembly params:");
    for (std::string_view key :
         {"seed_ref", "via_field", "bind_feature_upper", "follow_feature_upper", "max_level"})
      append(out, format_scalar_field(key, entry(params, key), mode));
    append(out, format_sql_field("while_condition_sql",
                                 text_of(entry(params, "while_condition_sql")), mode, &context));
    // These two are shown only when not empty, unlike the scalar parameters above, which each get
    // a field in any case.
    for (std::string_view key : {"null_casts", "user_select_parts"}) {
      if (Value parts = entry(params, key); parts.truthy())
        append(out, format_sql_fragments(key, text_items(parts), mode, &context));
    }
  }
  const std::string assembled = text_of(entry(value, "assembled_sql"));
  // The compact form goes through the context, which can shorten an SQL text seen earlier; the
  // plain form prints the block in full each time.
  if (context.compact()) {
    append(out, context.render_sql("__recurse_cte block", assembled, "__recurse_cte block:"));
  } else {
    append(out, {"", "__recurse_cte block:"});
    append(out, format_sql_block(assembled, mode));
  }
}

// The registered body may already have appeared under a transformation, so the compact form looks
// for it first and then answers with a one-line reference. Plain text leaves before that lookup.
void render_final(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                  SummaryRenderContext& context) {
  out.push_back(meta_line("Feature", entry(value, "feature_name"), mode));
  out.push_back(meta_line("Mode", entry(value, "mode"), mode));
  out.push_back(meta_line("Layer", entry(value, "layer"), mode));
  out.push_back(meta_line("CTE", entry(value, "cte_placeholder"), mode));
  const std::string main = text_of(entry(value, "main_body"));
  static constexpr std::string_view kHeading =
      "Registered main body (WITH RECURSIVE + ARRAY_AGG wrapper):";
  if (!context.compact()) {
    append(out, {"", std::string(kHeading)});
    append(out, format_sql_block(main, mode));
    return;
  }
  // An empty body is not looked up; it goes straight to `render_sql` below, as does a body the
  // context does not know.
  if (!main.empty()) {
    if (std::optional<std::string> role = context.sql_reference(main); role && !role->empty()) {
      out.push_back(meta_line("main_body", Value(same_sql_reference(*role)), mode));
      return;
    }
  }
  append(out, context.render_sql("final registered body", main, kHeading));
}

// Fallback for artefacts without a renderer of their own. It keeps the order of the mapping and
// picks a form for each item from its key and type, so a new artefact is shown without any change
// here. The order of the tests matters: the named fragment lists must be caught before the general
// list case.
void render_generic(SummaryLines& out, const Value& value, SummaryRenderMode mode,
                    SummaryRenderContext& context) {
  for (const auto& item : value.as_dict()) {
    if (!item.key.is_str())
      throw pycompat::TypeError("artefact keys must be texts, not " + item.key.repr());
    const std::string_view key = item.key.as_str();
    if (item.value.is_list() && (key == "null_casts" || key == "user_select_parts")) {
      append(out, format_sql_fragments(key, printed_items(item.value), mode, &context));
    } else if (is_multiline_text(item.value) &&
               pycompat::lower(key).find("sql") != std::string::npos) {
      // Both conditions are needed: a single-line SQL value stays a scalar field, and a multi-line
      // text whose key lacks "sql" in any letter case is not treated as SQL.
      append(out, format_sql_field(key, item.value.as_str(), mode, &context));
    } else if (item.value.is_list()) {
      const Value joined(joined_display(item.value));
      if (is_multiline_text(joined)) {
        // No context is passed, so these fragments neither consult nor add to what the document
        // has already shown. A list gets here when its joined text runs over several lines.
        append(out, format_sql_fragments(key, printed_items(item.value), mode, nullptr));
      } else {
        out.push_back(meta_line(key, joined, mode));
      }
    } else {
      append(out, format_scalar_field(key, item.value, mode));
    }
  }
}

// Lists and scalars of the given keys, in that order, when present.
void render_present_keys(SummaryLines& out, const Value& value,
                         std::initializer_list<std::string_view> keys, SummaryRenderMode mode) {
  // The caller's key order decides the order of the lines. Presence of the key is what counts, so
  // an empty value is shown too.
  for (std::string_view key : keys) {
    const Value* item = value.as_dict().find(key);
    if (item == nullptr) continue;
    if (item->is_list()) {
      out.push_back(meta_line(key, Value(joined_display(*item)), mode));
    } else {
      append(out, format_scalar_field(key, *item, mode));
    }
  }
}

// The SQL transformations of the recursion ("recurse_transform_<S>").
void render_transform(SummaryLines& out, std::string_view output_name, const Value& value,
                      SummaryRenderMode mode, SummaryRenderContext& context) {
  // Requires a name that starts with `kTransform`, which the dispatcher has checked. In compact
  // form four stages have their own layout and return early; the remaining stages, and every stage
  // in plain text, fall through to the before/after form or the key-by-key form at the end.
  const std::string stage(output_name.substr(kTransform.size()));
  const bool compact = context.compact();
  const Value* before = value.as_dict().find("before");
  const Value* after = value.as_dict().find("after");
  // Compares fingerprints, not raw texts. The test for a non-empty fingerprint keeps two missing
  // or empty texts from being reported as an unchanged wrapper strip; such a case goes on to the
  // branches below.
  if (compact && stage == "traversal_body_strip_wrapper") {
    const std::string fb = sql_fingerprint(text_of(before ? *before : Value()));
    const std::string fa = sql_fingerprint(text_of(after ? *after : Value()));
    if (!fb.empty() && fa == fb) {
      // `out` holds just the section title at this point, so assigning the title anew loses
      // nothing and leaves the title and the note as the whole section.
      out = subsection(recurse_stage_title(output_name), mode);
      out.emplace_back(
          "Wrapper strip left SQL unchanged *(omitted \u2014 see body compile SQL above)*.");
      return;
    }
  }
  if (compact && stage == "step_features_fetch") {
    if (Value outputs = entry(value, "outputs"); outputs.truthy())
      append(out, format_outputs(outputs, mode));
    append(out, context.render_sql("step `sf` subquery", text_of(entry(value, "query_sql")),
                                   "Step SQL:"));
    return;
  }
  // Only these two keys and the select parts below are shown for this stage in compact form; other
  // recorded keys are dropped.
  if (compact && stage == "traversal_body_extract_expressions") {
    for (std::string_view key : {"user_fields", "while_condition_sql"}) {
      const Value* item = value.as_dict().find(key);
      if (item == nullptr) continue;
      if (key == "while_condition_sql") {
        // `text_of` turns an empty condition into the empty text, so a recursion without a
        // condition does not show a printed null.
        append(out, format_sql_field(key, text_of(*item), mode, &context));
      } else if (item->is_list()) {
        out.push_back(meta_line(key, Value(joined_display(*item)), mode));
      } else {
        append(out, format_scalar_field(key, *item, mode));
      }
    }
    if (Value parts = entry(value, "user_select_parts"); parts.truthy())
      append(out, format_sql_fragments("user_select_parts", text_items(parts), mode, &context));
    return;
  }
  if (compact && stage == "traversal_outer_wrapper") {
    render_present_keys(out, value, {"template", "user_fields", "passthrough_sql"}, mode);
    const std::string block = text_of(entry(value, "recurse_cte_block"));
    if (!block.empty()) {
      // A block already shown, for instance by the assembly section, becomes a one-line reference.
      // Otherwise it is shown here and takes the role "outer wrapper recurse_cte".
      std::optional<std::string> role = context.sql_reference(block);
      if (role && !role->empty()) {
        append(out, {"", "recurse_cte_block: " + same_sql_reference(*role)});
      } else {
        append(out, context.render_sql("outer wrapper recurse_cte", block, "recurse_cte_block:"));
      }
    }
    // Uses the same role as `render_final`, so the body carries one name whichever of the two
    // sections comes first.
    append(out, context.render_sql("final registered body", text_of(entry(value, "main_body")),
                                   "main_body:"));
    return;
  }
  // Needs both keys; an artefact with only one of them is rendered key by key below.
  if (before != nullptr && after != nullptr) {
    if (compact) {
      // The compact form leaves out the text before the change and shows only the result, under a
      // role such as "step_rewrite (after)" for a stage named "step_rewrite".
      append(out, context.render_sql(stage + " (after)", display(*after), "After:"));
    } else {
      out.emplace_back("Before:");
      append(out, format_sql_block(display(*before), mode));
      append(out, {"", "After:"});
      append(out, format_sql_block(display(*after), mode));
    }
    return;
  }
  // Keys whose values are shown as SQL even when they fit on one line; other keys must hold a
  // multi-line text and have "sql" in their name.
  static const std::set<std::string, std::less<>> kSqlKeys{"assembled_sql",   "recurse_cte_block",
                                                           "step_source_sql", "query_sql",
                                                           "main_body",       "source_body_sql"};
  for (const auto& item : value.as_dict()) {
    if (!item.key.is_str())
      throw pycompat::TypeError("artefact keys must be texts, not " + item.key.repr());
    const std::string key(item.key.as_str());
    if (kSqlKeys.contains(key)) {
      // `as_str` needs a text, so any other type takes the branch below, where `display` can print
      // it, even in compact form.
      if (compact && item.value.is_str()) {
        std::optional<std::string> role = context.sql_reference(item.value.as_str());
        if (role && !role->empty()) {
          out.push_back(key + ": " + same_sql_reference(*role));
        } else {
          append(out, context.render_sql(key, item.value.as_str(), key + ":"));
        }
      } else {
        out.push_back(key + ":");
        append(out, format_sql_block(display(item.value), mode));
        out.emplace_back();
      }
    } else if (key == "user_select_parts" && item.value.truthy()) {
      // The fragments must be texts here, or `text_items` throws. An empty list falls to the next
      // branch and gets a plain line.
      append(out, format_sql_fragments(key, text_items(item.value), mode, &context));
    } else if (item.value.is_list()) {
      const Value joined(joined_display(item.value));
      if (is_multiline_text(joined)) {
        // Unlike the same case in `render_generic`, the context is passed, so these fragments can
        // take part in the document's record of shown SQL.
        append(out, format_sql_fragments(key, printed_items(item.value), mode, &context));
      } else {
        out.push_back(meta_line(key, joined, mode));
      }
    } else if (is_multiline_text(item.value) && key.find("sql") != std::string::npos) {
      append(out, format_sql_field(key, item.value.as_str(), mode, &context));
    } else {
      append(out, format_scalar_field(key, item.value, mode));
    }
  }
}

// Everything the shared document generator needs to know about RECURSE: which keys to look for,
// which namespaces count, how to label them and how to render a section. It is built once, on the
// first call, and handed out by constant reference to both generators.
const PipelineDocumentShape& recurse_shape() {
  static const PipelineDocumentShape shape{
      .kind = "RECURSE",
      .prefix = std::string(kPrefix),
      .entry_key = std::string(kEntry),
      .index_key = std::string(kIndex),
      .recurse_layout = true,
      .namespace_belongs =
          [](std::string_view name) {
            // The first two patterns match anywhere in the name, the last only at its end:
            // "default.rewrite_table" belongs, "default.rewrite_table.x" does not, unless another
            // pattern fits.
            return name.find("recurse") != std::string_view::npos ||
                   name.find("inference_for_") != std::string_view::npos ||
                   name.ends_with(".rewrite_table");
          },
      .classify_namespace = classify_recurse_debug_namespace,
      .render_section =
          [](std::string_view output_name, const Value& value, SummaryRenderMode mode,
             SummaryRenderContext& context, const std::string&) {
            // Passes on the document's own context, which is what links the sections to each
            // other. The last argument is ignored, as RECURSE titles do not depend on it.
            return render_recurse_output_section(output_name, value, mode, &context);
          },
  };
  return shape;
}

}  // namespace

// Looks only for the entry artefact, so a namespace holding later RECURSE artefacts without an
// entry does not count.
bool namespace_has_recurse_pipeline_entry(const Value& output_dict, std::string_view namespace_) {
  return namespace_has_pipeline_entry(output_dict, namespace_, kEntry);
}

std::optional<std::string> generate_recurse_pipeline_summary_txt(const Value& output_dict,
                                                                 const IndexMapping& index_mapping,
                                                                 std::string_view namespace_) {
  return generate_pipeline_summary(recurse_shape(), output_dict, index_mapping,
                                   SummaryRenderMode::PLAIN_TXT, namespace_);
}

std::optional<std::string> generate_recurse_pipeline_summary_formatted_md(
    const Value& output_dict, const IndexMapping& index_mapping, std::string_view namespace_) {
  return generate_pipeline_summary(recurse_shape(), output_dict, index_mapping,
                                   SummaryRenderMode::FORMATTED_MD, namespace_);
}

// Exact names are tried before prefixes, and a name that fits nothing is returned unchanged. That
// happens to "recurse_pipeline_index", which has no title in the table, and to a nested-query name
// that ends in neither "_request" nor "_response".
std::string recurse_stage_title(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kExact[] = {
      {"recurse_pipeline_entry", "ENTRY \u2014 RECURSE feature and raw inner query"},
      {"recurse_pipeline_parse", "PARSE \u2014 WHILE / step[] / prev[] extraction"},
      {"recurse_traversal_plan", "PLAN \u2014 traversal bind / follow / step columns"},
      {"recurse_step_fetch_context", "STEP FETCH \u2014 pre-rewrite local_features context"},
      {"recurse_assembly", "ASSEMBLY \u2014 __recurse_cte block"},
      {"recurse_pipeline_final", "FINAL \u2014 registered RECURSE CTE body"}};
  for (const auto& [key, title] : kExact) {
    if (name == key) return std::string(title);
  }
  if (name.starts_with("recurse_inner_omrel_"))
    return "INNER OMREL \u2014 " +
           std::string(name.substr(std::string_view("recurse_inner_omrel_").size()));
  // For "recurse_safe_query_body_request" the stage in the title is "body".
  if (name.starts_with(kSafeQuery) && name.ends_with("_request"))
    return "safe_query_lu_helper REQUEST \u2014 stage `" + middle_of(name, kSafeQuery, "_request") +
           "`";
  if (name.starts_with(kSafeQuery) && name.ends_with("_response"))
    return "safe_query_lu_helper RESPONSE \u2014 stage `" +
           middle_of(name, kSafeQuery, "_response") + "`";
  if (name.starts_with(kTransform))
    return "TRANSFORM \u2014 " + std::string(name.substr(kTransform.size()));
  return std::string(name);
}

// The first matching test wins, so the order carries meaning. A doubled suffix must be tested
// before the single one, which would match it too, and the broad ".recurse_" test comes near the
// end, after the specific forms.
std::string classify_recurse_debug_namespace(std::string_view ns) {
  if (ns.ends_with(".inference_for_RESULT.inference_for_RESULT"))
    return "stack duplicate (inner fetch during output-type inference)";
  if (ns.ends_with(".inference_for_RESULT"))
    return "output-type inference for RECURSE (orchestrator phase)";
  if (ns.find(".recurse_step_sql_") != std::string_view::npos) {
    // The last segment is compared with the one before it.
    // "default.recurse_step_sql_a.recurse_step_sql_a" is a stack duplicate, while
    // "default.recurse_step_sql_a" is the fetch itself. A dot is certain to exist, since the test
    // above has just found one.
    const std::string last(ns.substr(ns.rfind('.') + 1));
    if (ns.ends_with("." + last + "." + last))
      return "stack duplicate (inner fetch for step features `" + last + "`)";
    return "step `sf` subquery fetch (fetch_sql_query)";
  }
  if (ns.ends_with(".recurse_sql_RESULT.recurse_sql_RESULT"))
    return "stack duplicate (inner fetch for RECURSE body compile)";
  if (ns.ends_with(".recurse_sql_RESULT"))
    return "RECURSE body compile (single inner Omrel \u2192 SQL)";
  // Comes before the general ".recurse_" test, so "default.recurse_sql_RESULT.rewrite_table" is
  // labelled as the rewrite and not as a nested compile.
  if (ns.ends_with(".rewrite_table"))
    return "BIND_VALUES rewrite side-effect (not RECURSE-specific)";
  // These two are compared whole, so deeper namespaces that merely begin with "default" go on to
  // the last tests.
  if (ns == "default.default") return "outer SQL fetch (RECURSE pipeline logs live here)";
  if (ns == "default") return "top-level user query orchestrator";
  if (ns.find(".recurse_") != std::string_view::npos) return "nested RECURSE compile";
  return "other pipeline segment";
}

// Entry point for one artefact: it puts the title first and then hands the same line list to the
// renderer chosen by name, which appends to it.
SummaryLines render_recurse_output_section(std::string_view output_name, const Value& value,
                                           SummaryRenderMode mode, SummaryRenderContext* context) {
  SummaryRenderContext own(mode);
  // The private context is used only when the caller gives none. Whether to be compact is asked of
  // the context, while `mode` picks the markup, so a caller must pass a context made for the same
  // mode.
  SummaryRenderContext& ctx = context ? *context : own;
  // The two bulky artefacts are dropped before the title is made, so no empty heading stays
  // behind.
  if (ctx.compact() && (output_name == "recurse_fetch_step_features" ||
                        output_name == "recurse_transform_traversal_assembly_inputs")) {
    return {};
  }
  SummaryLines out = subsection(recurse_stage_title(output_name), mode);
  // Handled before the mapping test below, because the index may be recorded either as a mapping
  // with "stages_in_order" or as the bare list of stages.
  if (output_name == kIndex) {
    const Value stages = value.is_dict() ? entry(value, "stages_in_order", Value::list()) : value;
    out.emplace_back("Expected artifact order:");
    for (const Value& stage : pycompat::iterate(stages))
      out.push_back((mode == SummaryRenderMode::FORMATTED_MD ? "- " : "    - ") + display(stage));
    return out;
  }
  // The renderers below look up keys, so a value of any other type is printed as a single line
  // here and goes no further.
  if (!value.is_dict()) {
    out.push_back(display(value));
    return out;
  }
  if (output_name == kEntry) {
    render_entry(out, value, mode);
  } else if (output_name == "recurse_pipeline_parse") {
    render_parse(out, value, mode);
  } else if (output_name == "recurse_traversal_plan") {
    render_traversal_plan(out, value, mode);
  } else if (output_name.starts_with("recurse_inner_omrel_")) {
    render_inner_query(out, value, mode, ctx);
  } else if (output_name.starts_with(kSafeQuery) && output_name.ends_with("_request")) {
    render_nested_request(out, value, mode, ctx);
  } else if (output_name.starts_with(kSafeQuery) && output_name.ends_with("_response")) {
    render_nested_response(out, output_name, value, mode, ctx);
  } else if (output_name == "recurse_step_fetch_context") {
    render_step_fetch_context(out, value, mode);
  } else if (output_name == "recurse_assembly") {
    render_assembly(out, value, mode, ctx);
  } else if (output_name == "recurse_pipeline_final") {
    render_final(out, value, mode, ctx);
  } else if (output_name.starts_with(kTransform)) {
    render_transform(out, output_name, value, mode, ctx);
  } else {
    // Also reached by nested-query names with neither of the two suffixes, and by
    // "recurse_fetch_step_features" in plain text.
    render_generic(out, value, mode, ctx);
  }
  return out;
}

const std::vector<PipelineSummaryKind>& pipeline_summary_kinds() {
  // Each row must pair functions of one kind. All nine share the signatures in
  // `PipelineSummaryKind`, so the compiler would not notice a text and a Markdown generator
  // changing places.
  static const std::vector<PipelineSummaryKind> kinds{
      {"RECURSE", namespace_has_recurse_pipeline_entry, generate_recurse_pipeline_summary_txt,
       generate_recurse_pipeline_summary_formatted_md},
      {"RELATED", namespace_has_related_pipeline_entry, generate_related_pipeline_summary_txt,
       generate_related_pipeline_summary_formatted_md},
      {"EXTEND", namespace_has_extend_pipeline_entry, generate_extend_pipeline_summary_txt,
       generate_extend_pipeline_summary_formatted_md},
  };
  return kinds;
}

}  // namespace lumora::shared
