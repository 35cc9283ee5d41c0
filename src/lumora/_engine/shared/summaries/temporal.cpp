/*
 * Renders four logs of one namespace as Markdown: feature mutations, inference rounds, closure
 * steps and final-node calls. Each generator has start_log fetch its list and begin the page,
 * falls back to empty_log when there is nothing to show, and otherwise appends one section per
 * usable entry. write_temporal_summaries picks the generators by the keys the namespace holds and
 * writes their pages. The generators share no state and look up the namespace themselves, so each
 * can also be called alone.
 */
#include "lumora/_engine/shared/summaries/temporal.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/summaries/pipeline_render.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/text.hpp"

namespace lumora::shared {

using pycompat::Value;
namespace fs = std::filesystem;

namespace {

using Resolve = SummaryServices::ResolveName;

// The document's empty form, or its five header lines (title, blank, scope, count, blank).
struct LogStart {
  // Never empty once start_log has returned it, but its items may be of any type, so each
  // generator tests for a mapping before it reads one.
  Value entries;
  std::vector<std::string> lines;
  Resolve resolve;
};

// Gives nothing when the namespace or key is missing, has the wrong type or holds an empty list.
// Otherwise the count covers every entry, also those a generator later skips: three events of
// which one is malformed still start the page with "Events: 3".
std::optional<LogStart> start_log(const Value& output_dict, std::string_view namespace_,
                                  std::string_view key, std::string_view title,
                                  std::string_view count_label) {
  Value entries = temporal_artifact_list(temporal_namespace_outputs(output_dict, namespace_), key);
  if (entries.as_list().empty()) return std::nullopt;
  LogStart start{entries,
                 {std::string(title), "", "Scope: `" + std::string(namespace_) + "`",
                  std::string(count_label) + std::to_string(entries.as_list().size()), ""},
                 build_name_resolver(output_dict, namespace_)};
  return start;
}

// Unlike the pages begun by start_log, this one has no scope or count line.
std::string empty_log(std::string_view title, std::string_view sentence) {
  return std::string(title) + "\n\n" + std::string(sentence) + "\n";
}

std::string join_lines(const std::vector<std::string>& lines) {
  return pycompat::join("\n", lines);
}

// Needs a list, so callers test the type first. The names keep the order of the list and there is
// no limit on their number.
std::string resolved_names(const Value& names, const Resolve& resolve) {
  std::vector<std::string> parts;
  for (const Value& name : names.as_list()) parts.push_back(resolve(display(name)));
  return pycompat::join(", ", parts);
}

bool non_empty_list(const Value& v) { return v.is_list() && !v.as_list().empty(); }
bool non_empty_dict(const Value& v) { return v.is_dict() && !v.as_dict().empty(); }

}  // namespace

// Falls back to an empty mapping when the namespace is absent or not a mapping, so callers can use
// as_dict on the result without a test.
Value temporal_namespace_outputs(const Value& output_dict, std::string_view namespace_) {
  Value outputs = entry(output_dict, namespace_);
  return outputs.is_dict() ? outputs : Value::dict();
}

// Falls back to an empty list in the same way, which lets start_log treat absent, mistyped and
// empty artefacts alike.
Value temporal_artifact_list(const Value& outputs, std::string_view key) {
  Value list = entry(outputs, key);
  return list.is_list() ? list : Value::list();
}

std::string generate_mutation_log_md(const Value& output_dict, std::string_view namespace_) {
  std::optional<LogStart> log =
      start_log(output_dict, namespace_, "feature_mutations", "# Mutation log", "Events: ");
  if (!log) return empty_log("# Mutation log", "(no feature mutations recorded)");
  std::vector<std::string>& lines = log->lines;
  std::size_t number = 0;
  for (const Value& event : log->entries.as_list()) {
    // Counted before the entry is tested, so headings keep the position in the recorded list: if
    // the second of three events has no mutations, the page shows 1 and 3.
    ++number;
    if (!event.is_dict()) continue;
    const Value mutations = entry(event, "mutations");
    if (!non_empty_list(mutations)) continue;
    lines.push_back("## " + std::to_string(number) + ". `" +
                    display(entry(event, "caller", Value("?"))) + "`");
    for (const Value& mutation : mutations.as_list()) {
      if (!mutation.is_dict()) continue;
      const Value change = entry(mutation, "change", Value("?"));
      const std::string resolved = log->resolve(display(entry(mutation, "name", Value("?"))));
      // Only these two kinds have details of their own to print. Any other value, text or not,
      // falls to the last branch and is shown as its label with the name alone.
      if (change.is_str() && change.as_str() == "added") {
        lines.push_back("- **added** " + resolved + " (`" +
                        display(entry(mutation, "function", Value("?"))) + "`)");
      } else if (change.is_str() && change.as_str() == "function_changed") {
        lines.push_back("- **function changed** " + resolved + ": `" +
                        display(entry(mutation, "old", Value("?"))) + "` \u2192 `" +
                        display(entry(mutation, "new", Value("?"))) + "`");
      } else {
        lines.push_back("- **" + display(change) + "** " + resolved);
      }
    }
    // The empty item ends the section; as the last one it gives the joined text its closing line
    // feed.
    lines.emplace_back();
  }
  return join_lines(lines);
}

// Prints a line for each of the four tiers even when the snapshot lacks it. A snapshot with two
// seeds and nothing else, labelled "after", gives "after seeds: 2" and a count of 0 for the other
// three.
std::vector<std::string> format_tier_counts(const Value& label, const Value& snapshot) {
  std::vector<std::string> lines;
  for (std::string_view tier : {"seeds", "direct_deps", "indirect_deps", "unused"}) {
    const Value names = entry(snapshot, tier);
    const std::size_t count = names.is_list() ? names.as_list().size() : 0;
    lines.push_back("- " + display(label) + " " + std::string(tier) + ": " + std::to_string(count));
  }
  return lines;
}

std::string generate_inference_rounds_md(const Value& output_dict, std::string_view namespace_) {
  std::optional<LogStart> log =
      start_log(output_dict, namespace_, "inference_rounds", "# Inference rounds", "Rounds: ");
  if (!log) return empty_log("# Inference rounds", "(no inference rounds recorded)");
  std::vector<std::string>& lines = log->lines;
  const Resolve& resolve = log->resolve;
  std::size_t number = 0;
  for (const Value& round : log->entries.as_list()) {
    ++number;
    if (!round.is_dict()) continue;
    const Value phase = entry(round, "phase", Value("?"));
    lines.push_back("## Round " + std::to_string(number) + ": " + display(phase));
    // A view into phase, which therefore has to stay alive for the whole round. A phase that is
    // not a text becomes an empty name and matches no branch, so the round shows its heading only,
    // as does a phase with an unknown name.
    const std::string_view name = phase.is_str() ? phase.as_str() : std::string_view();
    if (name == "layering" || name == "infer_attributes") {
      lines.push_back("- follow_feature_literals: `" +
                      display(entry(round, "follow_feature_literals")) + "`");
    }
    if (name == "layering") {
      // A round without a recorded validity is shown as valid, while a missing layer count shows
      // as a question mark.
      lines.push_back("- layers: " + display(entry(round, "layer_count", Value("?"))) +
                      ", valid: `" + display(entry(round, "is_valid", Value(true))) + "`");
      if (Value errors = entry(round, "errors"); non_empty_list(errors)) {
        lines.emplace_back("- errors:");
        for (const Value& error : errors.as_list()) lines.push_back("  - " + display(error));
      }
      if (Value layers = entry(round, "features_per_layer_max"); non_empty_dict(layers)) {
        lines.emplace_back("- features per layer (max):");
        // Sorted by the integer value of the key, so layer 10 comes after layer 2, where text
        // order would put it first. The pointers refer to entries of layers, which the enclosing
        // if keeps alive until the loop is done.
        std::vector<std::pair<std::int64_t, const pycompat::DictEntry*>> ordered;
        for (const auto& item : layers.as_dict())
          ordered.emplace_back(pycompat::to_int(item.key).as_int(), &item);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [layer, item] : ordered) {
          // One layer with an unexpected value is left out without losing the others.
          if (!item->value.is_list()) continue;
          lines.push_back("  - layer " + display(item->key) + ": " +
                          resolved_names(item->value, resolve));
        }
      }
    } else if (name == "infer_attributes") {
      if (Value gained = entry(round, "types_gained"); non_empty_dict(gained)) {
        lines.emplace_back("- types gained:");
        std::vector<const pycompat::DictEntry*> ordered;
        for (const auto& item : gained.as_dict()) ordered.push_back(&item);
        // Ordered by the stored name, not by the resolved one that is printed, so the lines can
        // look unsorted to a reader of the page.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
          return display(a->key) < display(b->key);
        });
        for (const auto* item : ordered)
          lines.push_back("  - " + resolve(display(item->key)) + ": `" + display(item->value) +
                          "`");
      } else {
        lines.emplace_back("- types gained: (none)");
      }
      if (Value unknown = entry(round, "still_unknown"); non_empty_list(unknown)) {
        lines.push_back("- still unknown (" + std::to_string(unknown.as_list().size()) +
                        "): " + resolved_names(unknown, resolve));
      } else {
        lines.emplace_back("- still unknown: (none)");
      }
    } else if (name == "literal_statuses") {
      if (Value statuses = entry(round, "statuses"); non_empty_dict(statuses)) {
        // Turns the mapping of name to status round into status to names. With a and c classed as
        // x and b as y, the page shows x (2) with a and c, then y (1) with b.
        std::map<std::string, std::vector<std::string>> groups;  // sorted by label
        for (const auto& item : statuses.as_dict())
          groups[display(item.value)].push_back(display(item.key));
        lines.emplace_back("- classification:");
        for (auto& [label, names] : groups) {
          // Sorting comes before resolving, so here too the stored names decide the order.
          std::sort(names.begin(), names.end());
          std::vector<std::string> shown;
          for (const std::string& n : names) shown.push_back(resolve(n));
          lines.push_back("  - `" + label + "` (" + std::to_string(names.size()) +
                          "): " + pycompat::join(", ", shown));
        }
      } else {
        lines.emplace_back("- classification: (none)");
      }
    }
    lines.emplace_back();
  }
  return join_lines(lines);
}

std::string generate_closure_evolution_md(const Value& output_dict, std::string_view namespace_) {
  std::optional<LogStart> log =
      start_log(output_dict, namespace_, "closure_evolution", "# Closure evolution", "Steps: ");
  if (!log) return empty_log("# Closure evolution", "(no closure recomputations recorded)");
  std::vector<std::string>& lines = log->lines;
  const Resolve& resolve = log->resolve;
  std::size_t number = 0;
  for (const Value& step : log->entries.as_list()) {
    ++number;
    if (!step.is_dict()) continue;
    const Value kind = entry(step, "kind", Value("?"));
    lines.push_back("## Step " + std::to_string(number) + ": " + display(kind));
    lines.push_back("- trigger: `" + display(entry(step, "trigger", Value("?"))) + "`");
    // The first closure has nothing to be compared with, so its section shows the tier sizes from
    // "after" and skips the delta.
    if (kind.is_str() && kind.as_str() == "initial") {
      if (Value after = entry(step, "after"); after.is_dict()) {
        for (std::string& line : format_tier_counts(Value("after"), after))
          lines.push_back(std::move(line));
      }
      lines.emplace_back();
      continue;
    }
    const Value delta = entry(step, "delta");
    // Without a usable delta the section ends after the trigger. It does not claim that no tier
    // changed, since nothing is known about it.
    if (!delta.is_dict()) {
      lines.emplace_back();
      continue;
    }
    // Set by either kind of change below; only when both leave it false does the section say that
    // there were no tier changes.
    bool changed = false;
    if (Value tiers = entry(delta, "tier_changes"); tiers.is_dict()) {
      for (const auto& tier : tiers.as_dict()) {
        const Value added = entry(tier.value, "added");
        const Value removed = entry(tier.value, "removed");
        // Both lists are required, so a tier that records only one of them is left out. With one
        // name added and an empty "removed", the tier gets its heading and an "added (1)" line but
        // no line for removals.
        if (!tier.value.is_dict() || !added.is_list() || !removed.is_list()) continue;
        if (added.as_list().empty() && removed.as_list().empty()) continue;
        lines.push_back("- **" + display(tier.key) + "**");
        if (!added.as_list().empty())
          lines.push_back("  - added (" + std::to_string(added.as_list().size()) +
                          "): " + resolved_names(added, resolve));
        if (!removed.as_list().empty())
          lines.push_back("  - removed (" + std::to_string(removed.as_list().size()) +
                          "): " + resolved_names(removed, resolve));
        changed = true;
      }
    }
    // Moves set the flag as soon as the list is non-empty, even if none of its items is a mapping
    // that can be printed.
    if (Value moved = entry(delta, "moved"); non_empty_list(moved)) {
      changed = true;
      lines.emplace_back("- **tier moves**");
      for (const Value& move : moved.as_list()) {
        if (!move.is_dict()) continue;
        lines.push_back("  - " + resolve(display(entry(move, "name", Value("?")))) + ": `" +
                        display(entry(move, "from")) + "` \u2192 `" + display(entry(move, "to")) +
                        "`");
      }
    }
    if (!changed) lines.emplace_back("- (no tier changes)");
    lines.emplace_back();
  }
  return join_lines(lines);
}

std::string generate_final_nodes_log_md(const Value& output_dict, std::string_view namespace_) {
  std::optional<LogStart> log =
      start_log(output_dict, namespace_, "final_nodes_changes", "# Final nodes log", "Calls: ");
  if (!log) return empty_log("# Final nodes log", "(no set_final_nodes() calls recorded)");
  std::vector<std::string>& lines = log->lines;
  const Resolve& resolve = log->resolve;
  lines.emplace_back(
      "Each entry is one `LocalFeatures.set_final_nodes()` \u2014 closure seeds (SELECT + "
      "`select_hidden`).");
  lines.emplace_back();
  std::size_t number = 0;
  for (const Value& call : log->entries.as_list()) {
    ++number;
    if (!call.is_dict()) continue;
    lines.push_back("## Call " + std::to_string(number));
    lines.push_back("- caller: `" + display(entry(call, "caller", Value("?"))) + "`");
    if (Value reference = entry(call, "reference"); reference.truthy())
      lines.push_back("- reference: `" + display(reference) + "`");
    // An absent flag counts as changed, assuming nothing more than that entry yields a false value
    // for it.
    const bool unchanged = entry(call, "unchanged").truthy();
    if (unchanged) lines.emplace_back("- unchanged: `true`");
    // A key that is missing or not a list prints nothing. allow_empty decides about an empty list:
    // "final_nodes" then still shows as "final_nodes (0)", which tells that the call set no nodes,
    // while the other lists are dropped.
    auto list_line = [&](std::string_view key, bool allow_empty) {
      const Value names = entry(call, key);
      if (!names.is_list() || (!allow_empty && names.as_list().empty())) return;
      lines.push_back("- " + std::string(key) + " (" + std::to_string(names.as_list().size()) +
                      "): " + resolved_names(names, resolve));
    };
    list_line("final_nodes", true);
    // Left out for an unchanged call, where the earlier list would only repeat the one above.
    if (!unchanged) list_line("previous_final_nodes", false);
    list_line("added", false);
    list_line("removed", false);
    lines.emplace_back();
  }
  return join_lines(lines);
}

// Writes a page for each key the namespace holds, replacing an earlier file of the same name. A
// namespace that is absent yields no page, though the directory is still created.
void write_temporal_summaries(const Value& output_dict, std::string_view namespace_,
                              const std::string& summary_dir) {
  // Stands outside the try below, so a failure to create the directory reaches the caller, unlike
  // a failure in a single page.
  fs::create_directories(summary_dir);
  const Value outputs = temporal_namespace_outputs(output_dict, namespace_);
  using Generator = std::string (*)(const Value&, std::string_view);
  // Tied to kFiles by name only: a generator named there but absent here makes at() throw inside
  // the try, which shows as a warning and a page not written, not as a build error.
  static const std::map<std::string_view, Generator> kGenerators{
      {"generate_mutation_log_md", generate_mutation_log_md},
      {"generate_inference_rounds_md", generate_inference_rounds_md},
      {"generate_closure_evolution_md", generate_closure_evolution_md},
      {"generate_final_nodes_log_md", generate_final_nodes_log_md}};
  static constexpr std::array<std::array<std::string_view, 3>, 4> kFiles{{
      {"feature_mutations", "_mutation_log.md", "generate_mutation_log_md"},
      {"inference_rounds", "_inference_rounds.md", "generate_inference_rounds_md"},
      {"closure_evolution", "_closure_evolution.md", "generate_closure_evolution_md"},
      {"final_nodes_changes", "_final_nodes_log.md", "generate_final_nodes_log_md"},
  }};
  for (const auto& [key, file, generator] : kFiles) {
    // Tests for the key, not for content, so a recorded but empty list still gets a page with the
    // sentence from empty_log.
    if (!outputs.as_dict().find(key)) continue;
    // One try per page, so an error in one generator or file is logged with its name and the loop
    // goes on to the next.
    try {
      const std::string text = kGenerators.at(generator)(output_dict, namespace_);
      std::ofstream out(fs::path(summary_dir) / file, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + (fs::path(summary_dir) / file).string());
    } catch (const std::exception& e) {
      get_logger().warning("Failed to generate temporal summary",
                           {{"namespace", std::string(namespace_)},
                            {"summary", std::string(file)},
                            {"error", std::string(e.what())}});
    }
  }
}

}  // namespace lumora::shared
