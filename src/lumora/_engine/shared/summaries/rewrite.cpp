/*
 * Reconstructs how the local feature set of a namespace changed between recorded snapshots and
 * writes that history as Markdown, plain text and JSON. write_rewrite_summary drives the work:
 * process_local_features_for_summary orders the snapshots and turns them into step records, which
 * both generators then read. Those records are dicts, so their key names are the contract between
 * the producer and the generators. The first step lists its features as added; later steps carry a
 * diff and the feature set before it. Text rendering descends from the report to
 * format_feature_for_txt and on to the recursive format_expr_for_txt.
 */
#include "lumora/_engine/shared/summaries/rewrite.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/types.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/pipeline_render.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;
namespace fs = std::filesystem;

namespace {

// For keys a step record must have. Absence raises a KeyError naming the key, whereas optional
// keys are read through entry with a default. The returned reference points into the record, so
// the record must outlive it.
const Value& required(const Value& record, std::string_view key) {
  const Value* found = record.as_dict().find(key);
  if (found == nullptr) throw pycompat::KeyError(Value(std::string(key)).repr());
  return *found;
}

// Pads to at least three digits so that file names sort in numeric order: 7 becomes "007", while
// 1234 stays as it is.
std::string padded(std::int64_t n) {
  std::string text = std::to_string(n);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

// Replaces existing content, and binary mode keeps line ends as given. A failed open leaves the
// stream in a failed state, so the single test after the write reports that case too.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A recorded feature set: {"features": {name: feature}, "final_nodes": [...], ...}.
bool is_feature_set_snapshot(const Value& value) {
  // The features must be a dict because later code iterates over them as one, but final_nodes only
  // has to be present, whatever its value.
  return value.is_dict() && entry(value, "features").is_dict() &&
         value.as_dict().find("final_nodes") != nullptr;
}

std::vector<std::string> dict_keys(const Value& mapping) {
  std::vector<std::string> keys;
  for (const auto& item : mapping.as_dict()) keys.push_back(display(item.key));
  return keys;
}

}  // namespace

// --- snapshots -----------------------------------------------------------------------------

Value local_features_to_readable_format(const Value& snapshot) {
  // Keeps just the function, type and parameters of each feature. The comparison works on this
  // reduced form, so a change in another recorded field does not count as a modification.
  Value readable = Value::dict();
  for (const auto& feature : entry(snapshot, "features").as_dict()) {
    readable.as_dict().set(
        feature.key, Value::dict({{Value("function"), entry(feature.value, "function")},
                                  {Value("feature_type"), entry(feature.value, "feature_type")},
                                  {Value("params"), entry(feature.value, "params")}}));
  }
  return readable;
}

// Compares by key and then by value. Going from {a: 1, b: 2} to {b: 3, c: 4} gives added [c],
// removed [a] and modified [b]. Added and modified names follow the order of the later set,
// removed names that of the earlier one.
Value compare_local_features_readable(const Value& before, const Value& after) {
  Value added = Value::list(), removed = Value::list(), modified = Value::list();
  for (const auto& item : after.as_dict()) {
    const Value* old = before.as_dict().find(item.key);
    if (old == nullptr) {
      added.as_list().append(item.key);
    } else if (!(*old == item.value)) {
      modified.as_list().append(item.key);
    }
  }
  for (const auto& item : before.as_dict()) {
    if (after.as_dict().find(item.key) == nullptr) removed.as_list().append(item.key);
  }
  const bool changes =
      !added.as_list().empty() || !removed.as_list().empty() || !modified.as_list().empty();
  return Value::dict({{Value("has_changes"), Value(changes)},
                      {Value("added"), added},
                      {Value("removed"), removed},
                      {Value("modified"), modified}});
}

std::pair<std::vector<Value>, std::optional<std::int64_t>> process_local_features_for_summary(
    const Value& output_dict, std::string_view namespace_) {
  // An unknown namespace becomes an empty dict and ends in the same empty result as one with too
  // few snapshots; the test below covers outputs of another type.
  const Value outputs = entry(output_dict, namespace_, Value::dict());
  if (!outputs.is_dict()) return {{}, std::nullopt};
  struct Snapshot {
    std::int64_t order;
    std::string key;
    Value value;
  };
  std::vector<Snapshot> snapshots;
  for (const Value& meta : iter_artifact_meta(output_dict, std::string(namespace_))) {
    const DebugStage* stage = enum_find_value<DebugStage>(display(entry(meta, "stage")));
    // The stage text may match no known enum value, so the null test has to come before the
    // dereference.
    if (stage == nullptr || !is_rewrite_snapshot_stage(*stage)) continue;
    const std::string key = display(entry(meta, "key"));
    const Value* value = outputs.as_dict().find(std::string_view(key));
    // Metadata can name a key that the outputs do not hold, or one whose value is no feature set;
    // both are passed over.
    if (value == nullptr || !is_feature_set_snapshot(*value)) continue;
    snapshots.push_back({pycompat::to_int(entry(meta, "order", Value(0))).as_int(), key, *value});
  }
  // Used only when the metadata yields no snapshot at all. Outputs are then recognised by shape
  // alone and get order 0, so the stable sort keeps them in dict order and the returned last order
  // is 0.
  if (snapshots.empty()) {
    for (const auto& item : outputs.as_dict()) {
      if (is_feature_set_snapshot(item.value))
        snapshots.push_back({0, display(item.key), item.value});
    }
  }
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const Snapshot& a, const Snapshot& b) { return a.order < b.order; });
  // One snapshot has nothing to be compared with. The empty optional tells the writer that there
  // is no order number to use in file names.
  if (snapshots.size() < 2) return {{}, std::nullopt};
  std::vector<Value> steps;
  Value previous;
  std::int64_t last = 0;
  for (const Snapshot& snapshot : snapshots) {
    const Value current = local_features_to_readable_format(snapshot.value);
    Value record = Value::dict();
    auto& d = record.as_dict();
    d.set(Value("step_name"), Value(snapshot.key));
    // True only in the first round: previous starts as None and afterwards holds a dict, even if
    // that dict is empty.
    if (previous.is_none()) {
      std::vector<std::string> names = dict_keys(current);
      // The starting point has no diff to take an order from, so its names are sorted to make the
      // listing independent of the order in the snapshot.
      std::sort(names.begin(), names.end());
      Value added = Value::list();
      for (std::string& n : names) added.as_list().append(Value(std::move(n)));
      d.set(Value("has_changes"), Value(true));
      d.set(Value("added"), added);
      d.set(Value("removed"), Value::list());
      d.set(Value("modified"), Value::list());
      d.set(Value("final_features"), current);
    } else {
      const Value diff = compare_local_features_readable(previous, current);
      for (std::string_view key : {"has_changes", "added", "removed", "modified"})
        d.set(Value(std::string(key)), required(diff, key));
      d.set(Value("final_features"), current);
      // Kept so that the generators can show a modified feature as it was before the step; the
      // diff itself holds only names.
      d.set(Value("previous_features"), previous);
    }
    steps.push_back(record);
    previous = current;
    // Snapshots are sorted by now, so after the loop this is the highest order. It becomes the
    // number at the front of the raw file names.
    last = snapshot.order;
  }
  return {steps, last};
}

// --- JSON ----------------------------------------------------------------------------------

Value generate_rewrite_summary_json(const std::vector<Value>& steps) {
  // Turns the name lists of the step records into full features, so the JSON can be read without
  // looking anything up. Removed features stay plain names.
  Value list = Value::list();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Value& record = steps[i];
    const Value final_features = entry(record, "final_features", Value::dict());
    const Value previous_features = entry(record, "previous_features", Value::dict());
    Value added = Value::dict();
    for (const Value& name : pycompat::iterate(required(record, "added"))) {
      // A name that the final features do not hold is left out instead of being stored with an
      // empty value.
      if (const Value* f = final_features.as_dict().find(name)) added.as_dict().set(name, *f);
    }
    Value modified = Value::dict();
    for (const Value& name : pycompat::iterate(entry(record, "modified", Value::list()))) {
      modified.as_dict().set(name,
                             Value::dict({{Value("before"), previous_features.as_dict().get(name)},
                                          {Value("after"), final_features.as_dict().get(name)}}));
    }
    Value summary = Value::dict({{Value("step_name"), required(record, "step_name")},
                                 {Value("has_changes"), required(record, "has_changes")},
                                 {Value("added"), added},
                                 {Value("removed"), required(record, "removed")},
                                 {Value("modified"), modified}});
    // The key is present only on the first step, where "added" means everything that existed at
    // the start and not the effect of a rewrite.
    if (i == 0) summary.as_dict().set(Value("is_starting_point"), Value(true));
    list.as_list().append(summary);
  }
  // Remains None when there are no steps or the last one holds no final features, so the
  // final_state key is in the result either way.
  Value final_state;
  if (!steps.empty()) {
    if (const Value* f = steps.back().as_dict().find("final_features")) {
      final_state = Value::dict(
          {{Value("feature_count"), Value(static_cast<std::int64_t>(pycompat::len(*f)))},
           {Value("features"), *f}});
    }
  }
  return Value::dict({{Value("steps"), list}, {Value("final_state"), final_state}});
}

// --- text report ---------------------------------------------------------------------------

std::string format_expr_for_txt(const Value& expr, int indent) {
  // Two spaces per level. The test keeps a zero or negative indent from being cast to a huge
  // unsigned length.
  const std::string prefix(indent > 0 ? static_cast<std::size_t>(2 * indent) : 0, ' ');
  // Shared layout for lists, arrays and rows: opener, one item per line, closer. Each item is
  // rendered one level deeper, trimmed of its own leading spaces and set four columns in, so a
  // literal 1 of type INT in a top-level list prints as "    LITERAL[1, INT],".
  auto block = [&](std::string_view opener, std::string_view closer,
                   const std::vector<Value>& items) {
    std::vector<std::string> lines{prefix + std::string(opener)};
    for (const Value& item : items)
      lines.push_back(prefix + "    " + trimmed(format_expr_for_txt(item, indent + 1)) + ",");
    lines.push_back(prefix + std::string(closer));
    return pycompat::join("\n", lines);
  };
  if (expr.is_none()) return prefix + "None";
  if (expr.is_str()) return prefix + std::string(expr.as_str());
  if (expr.is_list()) {
    if (expr.as_list().empty()) return prefix + "[]";
    return block("[", "]", pycompat::iterate(expr));
  }
  if (!expr.is_dict()) return prefix + display(expr);
  const Value kind = entry(expr, "kind", Value("?"));
  const Value value = entry(expr, "value");
  const Value type = entry(expr, "type", Value(""));
  // A kind that is not a text is replaced by a marker that equals none of the names tested below,
  // so it falls through to the generic form in the last line, which still displays the original
  // kind.
  const std::string_view k = kind.is_str() ? kind.as_str() : std::string_view("\x01");
  if (k == "EMPTY") return prefix + "EMPTY";
  if (k == "IDENTIFIER")
    return prefix + "IDENTIFIER[" + display(value) + ", " + display(type) + "]";
  if (k == "LITERAL") {
    const std::string text = display(value);
    // A literal stays on one line only if it has no line break and at most 80 characters.
    if (text.find('\n') == std::string::npos && pycompat::length(text) <= 80)
      return prefix + "LITERAL[" + text + ", " + display(type) + "]";
    std::vector<std::string> pieces;
    // Text with line breaks is split at those breaks alone, so a piece may be longer than 80.
    // Other long text is cut by width: 200 characters give pieces of 80, 80 and 40.
    if (text.find('\n') != std::string::npos) {
      for (std::string_view piece : pycompat::split(text, "\n")) pieces.emplace_back(piece);
    } else {
      const auto n = static_cast<std::int64_t>(pycompat::length(text));
      for (std::int64_t at = 0; at < n; at += 80)
        pieces.push_back(pycompat::substr(text, at, at + 80));
    }
    std::vector<std::string> lines{prefix + "LITERAL["};
    for (const std::string& piece : pieces) lines.push_back(prefix + "    " + piece);
    lines.push_back(prefix + ", " + display(type) + "]");
    return pycompat::join("\n", lines);
  }
  if (k == "ARRAY" || k == "ROW") {
    const std::vector<Value> items =
        value.is_none() ? std::vector<Value>{} : pycompat::iterate(value);
    // Empty containers show their element type, since there are no items to reveal it:
    // ARRAY<INT>[] or ROW<INT>(). Filled ones leave the type out.
    if (items.empty())
      return prefix + std::string(k) + "<" + display(type) + (k == "ARRAY" ? ">[]" : ">()");
    return k == "ARRAY" ? block("ARRAY[", "]", items) : block("ROW(", ")", items);
  }
  return prefix + display(kind) + "[" + display(value) + "]";
}

std::vector<std::string> get_param_order_for_function(const std::string& function_name,
                                                      const std::vector<std::string>& param_names) {
  // Name order is the fallback and also the order of the undeclared parameters, so it is computed
  // before anything can throw.
  std::vector<std::string> sorted = param_names;
  std::sort(sorted.begin(), sorted.end());
  try {
    const auto& positions_of = summary_services().function_positions;
    // The service is a callback that may not be set; calling an empty std::function would throw.
    if (!positions_of) return sorted;
    const std::vector<std::string> positions = positions_of(function_name);
    const std::set<std::string> declared(positions.begin(), positions.end());
    const std::set<std::string> held(param_names.begin(), param_names.end());
    std::vector<std::string> out;
    // Declared parameters come first in declared order, limited to those present, then the rest by
    // name. With positions [b, q] and parameters z, b and a, the result is b, a, z.
    for (const std::string& p : positions) {
      if (held.contains(p)) out.push_back(p);
    }
    for (const std::string& p : sorted) {
      if (!declared.contains(p)) out.push_back(p);
    }
    return out;
  } catch (...) {
    // A function the registry does not know prints its parameters in name order.
    return sorted;
  }
}

std::vector<std::string> format_feature_for_txt(std::string_view feature_name,
                                                const Value& feature_info,
                                                std::string_view prefix) {
  const std::string p(prefix);
  // Lays a feature out as "name : TYPE := function(", one line or block per parameter, and a
  // closing parenthesis on its own line. Missing or empty parameters leave just the opening and
  // closing lines.
  const Value function = entry(feature_info, "function", Value("?"));
  const Value params = entry(feature_info, "params", Value::dict());
  std::vector<std::string> lines{p + std::string(feature_name) + " : " +
                                 display(entry(feature_info, "feature_type", Value("UNKNOWN"))) +
                                 " := " + display(function) + "("};
  if (params.is_dict() && !params.as_dict().empty()) {
    for (const std::string& key :
         get_param_order_for_function(display(function), dict_keys(params))) {
      const std::string text = format_expr_for_txt(params.as_dict().at(Value(key)), 0);
      // A value that spans lines goes below its key, eight columns in. Prefixing each piece
      // separately moves the whole block while keeping the relative indentation inside it.
      if (text.find('\n') != std::string::npos) {
        lines.push_back(p + "    " + key + " =");
        const std::string body = trimmed(text);
        for (std::string_view piece : pycompat::split(body, "\n"))
          lines.push_back(p + "        " + std::string(piece));
      } else {
        lines.push_back(p + "    " + key + " = " + trimmed(text));
      }
    }
  }
  lines.push_back(p + ")");
  return lines;
}

std::string generate_rewrite_summary_txt(const std::vector<Value>& steps) {
  const std::string equals(80, '='), dashes(80, '-');
  std::vector<std::string> lines{equals, "LOCAL FEATURES REWRITE SUMMARY", equals, ""};
  // Appends to the report by moving the strings out of the temporary vector, which the range-for
  // keeps alive until the loop ends.
  auto block = [&](std::string_view name, const Value& info, std::string_view prefix) {
    for (std::string& line : format_feature_for_txt(name, info, prefix))
      lines.push_back(std::move(line));
  };
  // The block of each added name that the snapshot holds, each followed by an empty line.
  auto added_blocks = [&](const Value& added, const Value& features, std::string_view prefix) {
    for (const Value& name : pycompat::iterate(added)) {
      const Value* info = features.as_dict().find(name);
      if (info == nullptr) continue;
      block(display(name), *info, prefix);
      lines.emplace_back();
    }
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Value& record = steps[i];
    const std::string step_name = display(required(record, "step_name"));
    const Value final_features = entry(record, "final_features", Value::dict());
    // The first step prints only its features as a starting point. Its has_changes flag is true by
    // construction and would say nothing useful.
    if (i == 0) {
      const Value added = required(record, "added");
      lines.push_back("### STARTING POINT: " + step_name);
      lines.push_back("    Features (" + std::to_string(pycompat::len(added)) + "):");
      lines.emplace_back();
      added_blocks(added, final_features, "    ");
    } else {
      lines.push_back("### " + step_name);
      if (!required(record, "has_changes").truthy()) {
        lines.emplace_back("    No changes");
      } else {
        const Value added = required(record, "added");
        const Value removed = required(record, "removed");
        // Changes print as modified, added, then removed, and a group without names gets no
        // heading. Modified is optional here, while added and removed must exist in the record.
        if (Value modified = entry(record, "modified"); modified.truthy()) {
          const Value previous = entry(record, "previous_features", Value::dict());
          lines.push_back("    Modified (" + std::to_string(pycompat::len(modified)) + "):");
          lines.emplace_back();
          for (const Value& name : pycompat::iterate(modified)) {
            lines.push_back("      " + display(name) + ":");
            lines.emplace_back("        BEFORE:");
            // Both labels are printed even when the feature is found on one side only, so a gap
            // shows up as a label with nothing below it.
            if (const Value* info = previous.as_dict().find(name))
              block(display(name), *info, "          ");
            lines.emplace_back("        AFTER:");
            if (const Value* info = final_features.as_dict().find(name))
              block(display(name), *info, "          ");
            lines.emplace_back();
          }
        }
        if (added.truthy()) {
          lines.push_back("    Added (" + std::to_string(pycompat::len(added)) + "):");
          lines.emplace_back();
          added_blocks(added, final_features, "      ");
        }
        if (removed.truthy()) {
          lines.push_back("    Removed (" + std::to_string(pycompat::len(removed)) + "):");
          for (const Value& name : pycompat::iterate(removed))
            lines.push_back("      - " + display(name));
          lines.emplace_back();
        }
      }
    }
    lines.emplace_back();
  }
  lines.push_back(dashes);
  lines.emplace_back("FINAL STATE AFTER ALL REWRITES");
  lines.push_back(dashes);
  if (!steps.empty()) {
    if (const Value* f = steps.back().as_dict().find("final_features")) {
      lines.push_back("Total features: " + std::to_string(pycompat::len(*f)));
      lines.emplace_back();
      // Stores pointers to the features instead of copies. They point into the last step record,
      // which the caller's vector keeps alive for the whole function. Sorting by displayed name
      // makes the final listing independent of dict order.
      std::vector<std::pair<std::string, const Value*>> ordered;
      for (const auto& item : f->as_dict()) ordered.emplace_back(display(item.key), &item.value);
      std::stable_sort(ordered.begin(), ordered.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [name, info] : ordered) {
        block(name, *info, "");
        lines.emplace_back();
      }
    }
  }
  return pycompat::join("\n", lines);
}

// --- writer --------------------------------------------------------------------------------

void write_rewrite_summary(const Value& output_dict, std::string_view namespace_,
                           const std::string& summary_dir) {
  // The summary is an extra output, so a failure while building or writing it must not stop the
  // caller. Files written before the failure stay in place.
  try {
    const auto [steps, last] = process_local_features_for_summary(output_dict, namespace_);
    // Leaves before any directory is created, so a namespace with fewer than two snapshots leaves
    // no trace on disk.
    if (steps.empty() || !last) return;
    std::string text = generate_rewrite_summary_txt(steps);
    // Annotation happens before the first write, so the Markdown page and the raw text file carry
    // the same text. The JSON is built from the steps and is not annotated.
    if (const auto& annotate = summary_services().annotate_summary_text)
      text = annotate(output_dict, namespace_, text);
    fs::create_directories(summary_dir);
    write_file(fs::path(summary_dir) / "_summary.md", "# Rewrite summary \u2014 `" +
                                                          std::string(namespace_) +
                                                          "`\n\n```text\n" + text + "\n```\n");
    const fs::path raw_dir = fs::path(summary_dir) / "raw";
    fs::create_directories(raw_dir);
    // Both raw files share this number: a last order of 42 gives names that begin with "042.".
    const std::string index = padded(*last);
    write_file(raw_dir / (index + ".local_features rewrites summary.txt"), text);
    JsonOptions options;
    options.indent = 4;
    write_file(raw_dir / (index + ".local_features rewrites summary.json"),
               json_dumps(generate_rewrite_summary_json(steps), options));
  } catch (const std::exception& e) {
    get_logger().warning(
        "Failed to generate local_features summary",
        {{"error", std::string(e.what())}, {"namespace", std::string(namespace_)}});
  }
}

}  // namespace lumora::shared
