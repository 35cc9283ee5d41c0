// EXTEND, RELATED, RELATED_EXTEND and the TRANSFORM family: the checks of the call, and
// the output types that come from a nested compilation of the inner query.

#include "lumora/_engine/components/translator/analysis/inference/rules/nested.hpp"

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/extend_on_validation.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

#include <algorithm>
#include <optional>
#include <exception>
#include <functional>
#include <string>
#include <vector>
#include <set>

namespace lumora::translator::inference::rules {

TypePtr nested_output_type(InferenceContext& ctx, const std::string& purpose) {
  // The inner query of a feature that reads itself (an EXTEND whose added value is the
  // EXTEND, say) holds that feature again, and typing it would start the same inner
  // compilation without end: a feature met again while its own inner query is being typed
  // is refused. A RECURSE reads its own steps by design and is left to its own checks.
  thread_local std::vector<std::string> typing;
  const bool guarded = ctx.function != "RECURSE";
  if (guarded && std::find(typing.begin(), typing.end(), ctx.feature_name) != typing.end()) {
    ctx.raise_user_exception("FEATURE-SELF-REFERENCE",
                             "A feature cannot reference itself when defining " +
                                 ctx.defining_feature_label() +
                                 ": its inner query reads the feature itself.");
  }
  if (guarded) typing.emplace_back(ctx.feature_name);
  struct Pop {
    std::vector<std::string>* stack;
    ~Pop() {
      if (stack != nullptr) stack->pop_back();
    }
  } pop{guarded ? &typing : nullptr};
  TypePtr type;
  if (const NestedCompileHook& hook = nested_compile_hook()) {
    try {
      type = hook(NestedCompileRequest{std::string(ctx.feature_name), ctx.function, purpose},
                  *ctx.local_features);
    } catch (shared::UserException& e) {
      // A fault of the user in the inner query (a call of no function, say) is told by the
      // request's entry from where the request writes that query (its body text, else the
      // feature), not at the places of the nested text.
      const auto body = [&] {
        return datamodel::locations_to_value(
            datamodel::param_name_to_location(ctx.feature_name, "raw_query", ctx.local_features));
      };
      if (e.code() == "INTERNAL-NESTED-QUERY-FAILED" && e.extensions().is_dict() &&
          e.extensions().as_dict().find(rewrites::kNestedTextKey) == nullptr &&
          e.extensions().as_dict().find(rewrites::kNestedPlaceKey) == nullptr)
        e.extensions().as_dict().set(pycompat::Value(rewrites::kNestedPlaceKey), body());
      // A call of no function in the inner query is looked for from where the request writes
      // that query.
      if (e.code() == "INTERNAL-NESTED-QUERY-FAILED" && e.extensions().is_dict()) {
        const datamodel::Feature* feature = ctx.local_features->get(ctx.feature_name);
        const datamodel::ExprPtr text = feature != nullptr ? feature->param("raw_query") : nullptr;
        if (text && text->is_literal() && text->get_value().is_str() &&
            !rewrites::nested_call_text_at_cause(e).empty())
          e.extensions().as_dict().set(pycompat::Value(rewrites::kNestedBodyKey),
                                       text->get_value());
      }
      // A call of a MACRO the request defines outside the body says why the body misses it.
      if (e.code() == "INTERNAL-NESTED-QUERY-FAILED" && e.extensions().is_dict()) {
        if (std::string note = rewrites::outer_macro_note(e, ctx.function, *ctx.local_features);
            !note.empty())
          e.extensions().as_dict().set(pycompat::Value(rewrites::kNestedNoteKey),
                                       pycompat::Value(std::move(note)));
        if (std::string reading =
                rewrites::superseded_chained_reading(e, ctx.function, *ctx.local_features);
            !reading.empty())
          e.extensions().as_dict().set(pycompat::Value(rewrites::kNestedNoteSupersedesKey),
                                       pycompat::Value(std::move(reading)));
      }
      // A refusal told in the request's words without a place (an outer feature the inner
      // query reads, a function the dialect does not have, which left its place in the
      // nested text behind) carries the text it is about: it is placed at the inner query,
      // from where the request's entry finds that text.
      if (e.code() != "INTERNAL-NESTED-QUERY-FAILED" && e.location().is_none() &&
          e.extensions().is_dict() &&
          (e.extensions().as_dict().find(rewrites::kNestedTextKey) != nullptr ||
           e.extensions().as_dict().find(rewrites::kNestedQueryKey) != nullptr))
        e.set_location(body());
      throw;
    }
    // The inner request may have registered functions of its own.
    forget_cached_function_facts();
  }
  if (type == nullptr) {
    ctx.raise_user_exception("NESTED-COMPILATION-NOT-AVAILABLE",
                             ctx.function +
                                 "() needs the compilation of its inner query to find its "
                                 "type, which this build does not offer yet, when defining " +
                                 ctx.defining_feature_label() + ".");
  }
  return type;
}

bool extend_on_is_active(std::string_view feature_name, const LocalFeatures& lf) {
  const Feature& f = model::get_feature(feature_name, lf);
  const ExprPtr* condition = f.params.find("on_condition");
  if (condition != nullptr && (*condition)->is_not_empty()) return true;
  const ExprPtr* fields = f.params.find("on_fields");
  return fields != nullptr && (*fields)->is_not_empty() && !(*fields)->get_inner_exprs(&lf).empty();
}

namespace {

// The features among which the checks below read the roles and the inner grains of the ON and
// WITH texts: the features as the request wrote them (with the EXTEND), when the features typed
// here are others that hold rewritten sources or inputs and the request's canonical features hold
// every feature the texts name. The rewrites for the query's bindings read an input from its
// binder's rows and a column source as an SQL source filtered by its key's value, neither of which
// holds an edge to the input; a source whose input is not read looks like a source of rows of its
// own, so a condition over the outer rows alone would read as one over an inner source.
std::optional<LocalFeatures> extend_on_features_as_written(InferenceContext& ctx) {
  LocalFeatures& lf = *ctx.local_features;
  const std::shared_ptr<LocalFeatures> base = shared::get_local_features_base();
  if (base == nullptr || base.get() == &lf || base->empty()) return std::nullopt;
  const bool rewritten =
      std::any_of(base->iter_all().begin(), base->iter_all().end(), [&](const auto& entry) {
        const std::string& function = entry.second->function;
        if (function != "EXTERNAL_COLUMNS" && function != "INLINE_COLUMNS" && function != "INPUT")
          return false;
        const Feature* current = lf.get(entry.first);
        return current != nullptr && current->function != function;
      });
  const std::vector<std::string> texts = extend_on_texts(*ctx.feature, lf);
  // A query that holds the EXTEND without a feature its texts name (a lookup's inner query
  // holds what the looked-up value reads, and the texts are no edge of the EXTEND's) reads
  // that feature's role among the request's features as well.
  // A stored EXTEND read by the request names stored features the request does not: those
  // the request's features lack are read as the registry holds them, beside the request's
  // bindings, so that they play the roles they would written in the request.
  std::vector<std::string> from_registry;
  bool lacks_a_named_feature = false;
  for (const std::string& opaque : texts) {
    const std::string text = _extend_on_unescape_opaque_text(opaque);
    const auto names = rewrites::_extract_identifiers_from_formula(text);
    if (!names) return std::nullopt;
    for (const std::string& name : *names) {
      if (pycompat::upper(name) == "BASE") continue;
      if (!base->contains(name) && name.find('.') != std::string::npos &&
          shared::get_registry_store()) {
        // The namespace of a stored MACRO called by its dotted name (LU.M of lu.m.mm(x, 1))
        // is read as the receiver of a chained call: it names no feature to load.
        if (receives_dotted_call(text, name) && !lf.contains(name)) continue;
        from_registry.push_back(name);
        continue;
      }
      if (lf.contains(name) && !base->contains(name)) return std::nullopt;
      lacks_a_named_feature = lacks_a_named_feature || (!lf.contains(name) && base->contains(name));
    }
  }
  if (!rewritten && !lacks_a_named_feature && from_registry.empty()) return std::nullopt;
  LocalFeatures written = base->clone_sharing_features();
  if (!from_registry.empty()) {
    written.load_features(from_registry);
    for (const std::string& name : from_registry) {
      if (!written.contains(name)) return std::nullopt;
    }
  }
  written.set(std::string(ctx.feature_name),
              std::make_shared<Feature>(ctx.feature->shallow_copy()));
  return written;
}

// The EXTEND as the request wrote it, with the features that hold it: the rewrite of EXTEND
// features for their stages defines each one under a generated name and reads the fields of
// the request's feature from it, so a refusal of the generated feature names and locates the
// request's feature (as its canonical features hold it) instead.
std::pair<std::string, LocalFeatures*> written_extend(const InferenceContext& ctx) {
  const std::shared_ptr<LocalFeatures> base = shared::get_local_features_base();
  if (base != nullptr && !base->contains(ctx.feature_name)) {
    for (const auto& [name, feature] : ctx.local_features->iter_all()) {
      if (feature->function != "EXTRACT") continue;
      const ExprPtr read = feature->param("base");
      if (!read || !read->is_identifier() || read->get_value_identifier() != ctx.feature_name)
        continue;
      const Feature* written = base->get(name);
      if (written != nullptr && written->function == "EXTEND") return {name, base.get()};
    }
  }
  return {std::string(ctx.feature_name), ctx.local_features};
}

// Refuses the EXTEND as the request wrote it at its ON condition: the message is `before`, the
// EXTEND's label and `after`.
[[noreturn]] void raise_for_written_extend(const InferenceContext& ctx, const std::string& code,
                                           const std::string& before, const std::string& after,
                                           const char* located_at = "on_condition") {
  const auto [name, holder] = written_extend(ctx);
  const std::string label = feature_label(name, holder);
  throw shared::UserException(
      code, before + label + after,
      datamodel::locations_to_value(datamodel::param_name_to_location(name, located_at, holder)),
      pycompat::Value::dict({{"feature_name", name}, {"feature_label", label}}));
}

// An EXTEND ... ON without an inner source whose texts reach an input bound without NESTED
// that its base does not read, read by a lookup's added feature: the lookup (with BIND TO, so
// that the FOR clause leaves no input unbound and its own check is not asked) reads the
// request's own rows inside itself, which is the lookup's fault and refused there, as it is
// without BIND TO. Asked only on the way to refusing the EXTEND.
void raise_if_lookup_reads_main_rows(const InferenceContext& ctx, LocalFeatures& read) {
  const auto [name, holder] = written_extend(ctx);
  const Feature* extend = holder->get(name);
  if (extend == nullptr) return;
  const ExprPtr base = extend->param("base");
  if (!base || !base->is_identifier()) return;
  const datamodel::OrderedMap<bool> nested = bound_input_nested_flags(read);
  const NameList base_inputs =
      get_input_features_from_dependencies(base->get_value_identifier(), read);
  const std::vector<std::string> texts = extend_on_texts(*ctx.feature, read);
  std::string main_input;
  for (const std::string& text : texts) {
    const auto roots =
        rewrites::_extract_identifiers_from_formula(_extend_on_unescape_opaque_text(text));
    if (!roots) continue;
    for (const std::string& root : *roots) {
      if (pycompat::upper(root) == "BASE" || !read.contains(root)) continue;
      for (const std::string& input : extend_on_root_input_features(root, read)) {
        const bool* is_nested = nested.find(input);
        if (is_nested == nullptr || *is_nested ||
            std::find(base_inputs.begin(), base_inputs.end(), input) != base_inputs.end())
          continue;
        main_input = input;
        break;
      }
      if (!main_input.empty()) break;
    }
    if (!main_input.empty()) break;
  }
  if (main_input.empty()) return;
  // The walks below may load features into the set: the lookups are listed first.
  std::vector<std::pair<std::string, std::string>> lookups;
  // An EXTEND ... VIA ... BIND TO (which a RELATED_EXTEND with BIND TO becomes) looks its
  // features up as a RELATED does.
  for (const auto& [lookup, feature] : holder->iter_all()) {
    if (feature->function == "EXTEND") {
      const ExprPtr bound = feature->param("binding_features");
      const ExprPtr features = feature->param("features");
      if (!bound || !bound->is_not_empty() || !features || !features->is_not_empty()) continue;
      for (const ExprPtr& item : features->get_inner_exprs(holder))
        if (item && item->is_identifier())
          lookups.emplace_back(lookup, item->get_value_identifier());
      continue;
    }
    if (feature->function != "RELATED" && feature->function != "RELATED_EXTEND") continue;
    const ExprPtr add = feature->param("add");
    if (add && add->is_identifier()) lookups.emplace_back(lookup, add->get_value_identifier());
  }
  // The EXTEND a RELATED_EXTEND became is named after it by the hash of its name.
  const auto written_lookup = [&holder](const std::string& lookup) {
    if (!lookup.starts_with(rewrites::kRelatedExtendPrefix)) return lookup;
    for (const auto& [user, feature] : holder->iter_all())
      if (lookup == std::string(rewrites::kRelatedExtendPrefix) + shared::alphanum_hash(user))
        return user;
    return lookup;
  };
  for (const auto& [lookup, added] : lookups) {
    const NameList upstream = get_upstream_dependencies({added}, *holder, nullptr, true);
    if (added != name && std::find(upstream.begin(), upstream.end(), name) == upstream.end())
      continue;
    raise_lookup_reads_main_rows(written_lookup(lookup), added, name, main_input, *holder);
  }
}

// Whether the ON and WITH texts were read and name no feature that reads an input: none at
// all (COUNT(*) ON TRUE), or only constants of the request (COUNT(*) ON K = 1 with K := 1).
// They reference neither the inner source nor the base row, where no role found otherwise
// means the texts could not be read. Asked only when no role was found.
bool texts_name_no_feature(const InferenceContext& ctx, LocalFeatures& lf) {
  if (!has_formula_identifier_extractor()) return false;
  const std::vector<std::string> texts = extend_on_texts(*ctx.feature, lf);
  for (const std::string& text : texts) {
    const auto names =
        rewrites::_extract_identifiers_from_formula(_extend_on_unescape_opaque_text(text));
    if (!names) return false;
    for (const std::string& name : *names) {
      if (pycompat::upper(name) == "BASE" || !lf.contains(name) ||
          !extend_on_root_input_features(name, lf).empty() ||
          feature_depends_on_row_expanding_source(name, lf))
        return false;
    }
  }
  return !texts.empty();
}

// The checks of an EXTEND that joins an inner source with ON, before its inner query is
// compiled. The roles and grains come from the identifiers the ON and WITH texts name;
// when no role at all is found the texts could not be read (the formula analysis is not
// available), and the checks that need the roles are skipped rather than refusing a
// valid join.
void check_extend_on(InferenceContext& ctx) {
  LocalFeatures& lf = *ctx.local_features;
  std::optional<LocalFeatures> written = extend_on_features_as_written(ctx);
  LocalFeatures& read = written ? *written : lf;
  const auto [condition_roles, all_roles] = extend_on_reference_roles(ctx.feature_name, read);
  // The roles are those of the bindings: an input bound NESTED is the inner source, any other
  // the outer rows. The definitions a CREATE persists bind no input (a later selection binds
  // them), so their roles decide nothing.
  const bool roles_known = (!all_roles.empty() || texts_name_no_feature(ctx, read)) &&
                           !extend_on_is_unbound_definition(ctx.feature_name, lf);
  if (roles_known && all_roles.count("inner") == 0) {
    raise_if_lookup_reads_main_rows(ctx, read);
    raise_for_written_extend(ctx, "EXTEND-ON-INNER-SOURCE-REQUIRED",
                             "EXTEND() ON requires an inner source referenced by a WITH aggregate "
                             "or the ON predicate; none was found when defining ",
                             ". Use a nested source feature in WITH or ON, or use IF() for "
                             "base-only logic.");
  }
  const std::set<std::string> grains = extend_on_inner_grains(ctx.feature_name, read);
  if (grains.size() >= 2) {
    const std::string listed =
        pycompat::join(", ", std::vector<std::string>(grains.begin(), grains.end()));
    raise_for_written_extend(ctx, "EXTEND-ON-INNER-GRAIN-COUNT",
                             "EXTEND() ON requires one logical inner grain; got " +
                                 std::to_string(grains.size()) + " (" + listed + ") when defining ",
                             ". Aggregate each inner grain separately, then combine the results.");
  }
  // A feature of the outer row read inside a WITH aggregate, beside the inner rows: no key
  // joins the inner query to that row, so it would be read for every value bound.
  if (roles_known) {
    if (const NameList outer = extend_on_outer_inputs_in_fields(ctx.feature_name, read);
        !outer.empty()) {
      raise_for_written_extend(ctx, "EXTEND-ON-NO-OUTER-KEY",
                               "EXTEND() ON reads " + pycompat::join(", ", outer) +
                                   " of the outer row inside its WITH aggregates, where no outer "
                                   "grain key joins the inner rows to that row, when defining ",
                               "; compare the outer feature in the ON condition, or combine it "
                               "with the added field outside the EXTEND.",
                               "on_fields");
    }
    // A window or aggregate over the outer rows, read in the texts: the inner query recomputes
    // it from the outer keys, grouped by them, so it would see the rows of one key alone, and
    // a COUNT(*) that reads no input would count the inner source's rows.
    if (const NameList over_outer = extend_on_outer_row_set_features(ctx.feature_name, read);
        !over_outer.empty()) {
      raise_for_written_extend(ctx, "EXTEND-ON-OUTER-WINDOW-OR-AGGREGATE",
                               "EXTEND() ON reads " + pycompat::join(", ", over_outer) +
                                   ", a window or aggregate over the outer rows, where its inner "
                                   "query would compute it over other rows (those of each outer "
                                   "key alone, or the inner source's), when defining ",
                               "; put it in the base row and read it as BASE[...].");
    }
  }
  validate_extend_on_entity_families(std::string(ctx.feature_name), lf);
  const std::set<std::string> inner_only{"inner"};
  const std::set<std::string> outer_only{"outer"};
  if (!roles_known) return;
  if (condition_roles == inner_only) {
    ctx.add_inference_warning(
        "EXTEND-ON-INNER-ONLY",
        "An EXTEND() ON predicate that references only the inner source produces the same "
        "aggregate for every base row; add a BASE[...] or outer-grain condition if row-specific "
        "matching is intended when defining " +
            ctx.defining_feature_label() + ".",
        "on_condition");
  } else if (condition_roles == outer_only) {
    ctx.add_inference_warning(
        "EXTEND-ON-OUTER-ONLY",
        "An EXTEND() ON predicate that references only the base row gates the entire inner "
        "source for each base row; add an inner-source condition if row-to-inner matching is "
        "intended when defining " +
            ctx.defining_feature_label() + ".",
        "on_condition");
  }
}

// Whether an error nested inside `error` (at any depth) carries the code, or the code with
// a numbered suffix.
bool nested_cause_has_code(const std::exception& error, std::string_view code) {
  try {
    std::rethrow_if_nested(error);
  } catch (const shared::LumoraError& cause) {
    // Codes of one refusal differ by a numbered suffix ("..._1", "..._2").
    const std::string_view own = cause.code();
    if (own.starts_with(code) && (own.size() == code.size() || own[code.size()] == '_'))
      return true;
    return nested_cause_has_code(cause, code);
  } catch (const std::exception& cause) {
    return nested_cause_has_code(cause, code);
  } catch (...) {
  }
  return false;
}

// Throws the error nested inside `error` (at any depth) that carries the code, if any.
void rethrow_nested_cause(const std::exception& error, std::string_view code) {
  try {
    std::rethrow_if_nested(error);
  } catch (const shared::UserException& cause) {
    if (cause.code() == code) throw;
    rethrow_nested_cause(cause, code);
  } catch (const std::exception& cause) {
    rethrow_nested_cause(cause, code);
  } catch (...) {
  }
}

void place_in_extend_texts(const InferenceContext& ctx, const std::exception& error,
                           pycompat::Value& extensions);

// A refusal of the WITH and ON texts, with its code and message, the note that the inner query
// compiled from them refused it and the place of the EXTEND that wrote them; `place` sets
// where in the texts the refused part is written, from where the request's entry moves it.
[[noreturn]] void raise_refusal_of_texts(const InferenceContext& ctx, const std::string& code,
                                         std::string_view message,
                                         const std::function<void(pycompat::Value&)>& place) {
  const auto [name, holder] = written_extend(ctx);
  const std::string label = feature_label(name, holder);
  pycompat::Value extensions =
      pycompat::Value::dict({{"feature_name", name}, {"feature_label", label}});
  place(extensions);
  throw shared::UserException(
      code,
      std::string(pycompat::rstrip(message)) +
          " The inner query compiled from the WITH and ON texts of EXTEND() ON refused it "
          "when defining " +
          label + ".",
      datamodel::locations_to_value(datamodel::feature_name_to_location(name, holder)), extensions);
}

// The inner query holds the WITH and ON texts as the request wrote them: a user error of that
// query (a comparison of two types, an aggregate without GROUP BY beside the grouped ones) is
// one of the texts, raised with its own code and message and located at the EXTEND in the
// request, not as a failure of the nested request that shows the generated query. An internal
// cause stays the nested failure.
void raise_inner_query_refusal(const InferenceContext& ctx, const shared::UserException& error) {
  if (!error.extensions().is_dict()) return;
  const pycompat::Value* code = error.extensions().as_dict().find("cause_code");
  const pycompat::Value* message = error.extensions().as_dict().find("cause_message");
  if (code == nullptr || !code->is_str() || message == nullptr || !message->is_str()) return;
  // A call of no function is told at the call by the request's entry.
  if (code->as_str().starts_with("INTERNAL-") || code->as_str() == "MACRO-NOT-FOUND") return;
  raise_refusal_of_texts(
      ctx, std::string(code->as_str()), message->as_str(),
      [&](pycompat::Value& extensions) { place_in_extend_texts(ctx, error, extensions); });
}

// Where the WITH and ON texts write the part of the inner query that `error` refused, found
// from the EXTEND on by the request's entry: set under kNestedTextKey and, where the text that
// holds it is known, kNestedWholeTextKey and kNestedWholeOffsetKey of `extensions`.
void place_in_extend_texts(const InferenceContext& ctx, const std::exception& error,
                           pycompat::Value& extensions) {
  if (std::string at = rewrites::nested_text_at_cause(error); !at.empty())
    extensions.as_dict().set(pycompat::Value(rewrites::kNestedTextKey),
                             pycompat::Value(std::move(at)));
  // The ON or WITH text the inner query writes the refused part in, found by the place of the
  // refusal in the inner query, and how far into that text the part begins: the request writes
  // the whole text once, where a part of it may be written again (in a comment, another text).
  // A WITH text with its own condition is written in its pieces around that condition (the
  // text before it, the condition, the text after it), each whole.
  if (const auto inner = rewrites::nested_text_and_offset_at_cause(error)) {
    const auto& [query, at] = *inner;
    const auto written_chars = [](std::string_view text) {
      std::int64_t count = 0;
      for (const char c : text) count += c != ' ' && !(c >= '\t' && c <= '\r');
      return count;
    };
    for (const std::string& written : extend_on_texts(*ctx.feature, *ctx.local_features)) {
      const std::string whole = _extend_on_unescape_opaque_text(written);
      if (whole.empty()) continue;
      // Where the inner query writes the piece that holds the refusal, and where the piece
      // begins in the whole text.
      std::optional<std::pair<std::size_t, std::size_t>> piece;
      if (std::size_t from = query.rfind(whole, at);
          from != std::string::npos && at < from + whole.size()) {
        piece.emplace(from, 0);
      } else if (const rewrites::FormulaAnalysisPtr analysis = rewrites::_analyze_formula(whole);
                 analysis != nullptr &&
                 (analysis->aggregate_filter || !analysis->aggregate_calls.empty())) {
        std::vector<std::string_view> pieces;
        if (analysis->aggregate_filter) {
          pieces.assign(analysis->aggregate_filter->begin(), analysis->aggregate_filter->end());
        } else {
          for (const auto& call : analysis->aggregate_calls)
            pieces.insert(pieces.end(), call.begin(), call.end());
          pieces.push_back(analysis->after_aggregate_calls);
        }
        std::size_t offset = 0;
        for (const std::string_view text : pieces) {
          const std::size_t from = text.empty() ? std::string::npos : query.rfind(text, at);
          if (from != std::string::npos && at < from + text.size() &&
              (!piece || from > piece->first))
            piece.emplace(from, offset);
          offset += text.size();
        }
        if (offset != whole.size()) piece.reset();
      }
      if (!piece) continue;
      const std::int64_t before =
          written_chars(std::string_view(whole).substr(0, piece->second)) +
          written_chars(std::string_view(query).substr(piece->first, at - piece->first));
      extensions.as_dict().set(pycompat::Value(rewrites::kNestedWholeTextKey),
                               pycompat::Value(whole));
      extensions.as_dict().set(pycompat::Value(rewrites::kNestedWholeOffsetKey),
                               pycompat::Value(before));
      break;
    }
  }
}

// Named and located as the request wrote the EXTEND: the refusal of the inner query comes
// while the generated feature that holds it is typed.
[[noreturn]] void raise_extend_on_not_boolean(InferenceContext& ctx) {
  raise_for_written_extend(ctx, "EXTEND-ON-NOT-BOOLEAN",
                           "EXTEND() ON requires a BOOLEAN expression; the predicate is not "
                           "BOOLEAN when defining ",
                           ". Add a comparison such as =, <, <=, >, or >=.");
}

}  // namespace

namespace {
RuleResult infer_extend_on(InferenceContext& ctx);
}  // namespace

RuleResult _infer_extend(InferenceContext& ctx) {
  if (!extend_on_is_active(ctx.feature_name, *ctx.local_features)) {
    return ctx.r(nested_output_type(ctx, "extend"));
  }
  // An ON predicate given as an expression of its own (not as formula text) must be
  // BOOLEAN; a predicate written as text is typed by the inner compilation.
  const ExprPtr* condition = ctx.feature->params.find("on_condition");
  if (condition != nullptr && (*condition)->is_not_empty() &&
      !((*condition)->is_literal() && (*condition)->get_value().is_str())) {
    const TypePtr t = get_expr_type(*condition, *ctx.local_features);
    if (!t->is_boolean() && !t->is_unknown()) raise_extend_on_not_boolean(ctx);
  }
  try {
    validate_extend_on(std::string(ctx.feature_name), *ctx.local_features);
    check_extend_on(ctx);
    return infer_extend_on(ctx);
  } catch (const shared::UserException& e) {
    // A name of the texts refused before the inner query is compiled (one written with a
    // leading "_") carries the text it is written as, by which it is placed there.
    const pycompat::Value* written =
        e.extensions().is_dict() ? e.extensions().as_dict().find(rewrites::kExtendTextNameKey)
                                 : nullptr;
    if (written == nullptr) throw;
    raise_refusal_of_texts(ctx, e.code(), e.message(), [&](pycompat::Value& extensions) {
      extensions.as_dict().set(pycompat::Value(rewrites::kNestedTextKey), *written);
    });
  }
}

namespace {

RuleResult infer_extend_on(InferenceContext& ctx) {
  try {
    return ctx.r(nested_output_type(ctx, "extend_on"));
  } catch (const shared::UserException& e) {
    // The inner query filters its aggregates with the ON predicate: a predicate that is not
    // BOOLEAN fails there as "AGGREGATE-WHERE-NOT-BOOLEAN", carried as the cause of the
    // nested failure.
    if (e.code() == "INTERNAL-NESTED-QUERY-FAILED" &&
        nested_cause_has_code(e, "AGGREGATE-WHERE-NOT-BOOLEAN")) {
      raise_extend_on_not_boolean(ctx);
    }
    // A constant read as a feature by the WITH or ON texts, or by a feature they name, is
    // refused as it is outside the EXTEND, located in the request where it is read.
    if (e.code() == "INTERNAL-NESTED-QUERY-FAILED") {
      rethrow_nested_cause(e, "CONST-USED-AS-FEATURE");
      raise_inner_query_refusal(ctx, e);
    }
    // A function the dialect does not have comes out of the inner query as it is, without
    // the place it had in the inner query's text: it is located at the EXTEND that wrote the
    // texts, from where the request's entry finds the refused part in them.
    if (e.code().starts_with("FUNCTION-NOT-AVAILABLE") ||
        e.code().ends_with("-NOT-SUPPORTED-DIALECT")) {
      const auto [name, holder] = written_extend(ctx);
      pycompat::Value extensions =
          e.extensions().is_dict() ? e.extensions().shallow_copy() : pycompat::Value::dict();
      extensions.as_dict().erase(pycompat::Value(rewrites::kNestedQueryKey));
      extensions.as_dict().erase(pycompat::Value(rewrites::kNestedTextKey));
      place_in_extend_texts(ctx, e, extensions);
      throw shared::UserException(
          e.code(), e.message(),
          datamodel::locations_to_value(datamodel::feature_name_to_location(name, holder)),
          extensions);
    }
    throw;
  }
}

}  // namespace

RuleResult _infer_related_extend(InferenceContext& ctx) {
  const ExprPtr& add = ctx.param("add");
  if (add->is_identifier()) {
    return ctx.r(get_feature_type(add->get_value_identifier(), *ctx.local_features));
  }
  return ctx.r(add->get_type(ctx.local_features));
}

RuleResult _infer_related(InferenceContext& ctx) {
  const ExprPtr& on = ctx.param("on");
  if (on->is_empty())
    return ctx.r(compute_related_output_type(std::string(ctx.feature_name), *ctx.local_features));
  const DefiningLabel label(ctx);
  if (ctx.param("base")->is_not_empty()) {
    ctx.raise_user_exception("RELATED-ON-WITH-VIA",
                             "RELATED() accepts one join specification: use ON for a match "
                             "predicate or VIA for an equi key, not both, when defining " +
                                 label + ".",
                             "on");
  }
  const TypePtr predicate =
      compute_on_predicate_type(std::string(ctx.feature_name), *ctx.local_features);
  if (predicate != nullptr && !predicate->is_boolean() && !predicate->is_unknown()) {
    ctx.raise_user_exception("RELATED-ON-NOT-BOOLEAN",
                             "RELATED() ON only accepts a boolean match predicate; got " +
                                 type_text(predicate) + " when defining " + label + ".",
                             "on");
  }
  if (!has_aggregation_in_add(std::string(ctx.feature_name), *ctx.local_features)) {
    ctx.raise_user_exception("RELATED-ON-REQUIRES-AGGREGATION",
                             "RELATED() with ON requires an aggregate in add= because the match "
                             "predicate may match multiple inner rows; wrap add in an aggregate "
                             "such as MAX_BY, COUNT, or SUM when defining " +
                                 label + ".",
                             "add");
  }
  return ctx.r(compute_related_output_type(std::string(ctx.feature_name), *ctx.local_features));
}

RuleResult _infer_transforms(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const LocalFeatures& lf = *ctx.local_features;
  if (f != "RECURSE") {
    const DefiningLabel label(ctx);
    const TypePtr from = ctx.param_type("from");
    if (!from->is_array_of_rows()) {
      ctx.raise_user_exception(
          from->is_array() ? "TRANSFORM-WRONG-TYPE-ARRAY" : "TRANSFORM-WRONG-TYPE",
          "TRANSFORM() requires ARRAY(ROW(...)) when defining " + label + "; got " +
              type_text(from) +
              (from->is_array() ? ". Use ZIP() to build an array of rows from parallel arrays."
                                : "."));
    }
  }
  if (f == "TRANSFORM_L") {
    datamodel::OrderedMap<datamodel::FeaturePtr> inner_map;
    for (const ExprPtr& e : ctx.param("fields")->get_inner_exprs(&lf)) {
      if (datamodel::ConstFeaturePtr inner = e->get_value_feature(&lf)) {
        inner_map.set(inner->name, std::make_shared<Feature>(inner->shallow_copy()));
      }
    }
    const LocalFeatures inner(std::move(inner_map));
    const std::vector<ExprPtr>& selected = ctx.param("select")->get_inner_exprs(&lf);
    const std::vector<ExprPtr>& aliases = ctx.param("select_alias")->get_inner_exprs(&lf);
    std::vector<datamodel::RowField> fields;
    for (std::size_t i = 0; i < selected.size() && i < aliases.size(); ++i) {
      const std::string name = selected[i]->get_value_str();
      const std::string alias = aliases[i]->get_value_str();
      const std::string output = alias.empty() ? name : alias;
      // The field takes the type of the selected inner feature; the alias only names it.
      fields.emplace_back(datamodel::create_field_name(output, static_cast<std::int64_t>(i + 1)),
                          get_feature_type(name, inner));
    }
    return ctx.r(datamodel::make_array(datamodel::make_row(std::move(fields))));
  }
  if (f == "TRANSFORM_A" || f == "TRANSFORM_C") {
    // The correlated form has no tree form, nor a Trino text on the template road (its
    // packing is DuckDB's ARRAY_SLICE over STRUCT_PACK rows).
    const bool sqlglot_c = f == "TRANSFORM_C" &&
                           (lf.is_sqlglot_emitter() || ctx.language == shared::LanguageEnum::TRINO);
    const bool refused_dialect = ctx.language == shared::LanguageEnum::DATAFUSION ||
                                 ctx.language == shared::LanguageEnum::BIGQUERY;
    if (sqlglot_c || refused_dialect) {
      const std::string dialect(shared::enum_name(ctx.language));
      ctx.raise_user_exception(
          "TRANSFORM-NOT-IMPLEMENTED",
          sqlglot_c ? "TRANSFORM() with METHOD := 'CORRELATED' is not available for SQL dialect " +
                          dialect + " when defining " + ctx.defining_feature_label() + "."
                    : f + "() is not implemented for SQL dialect " + dialect + " when defining " +
                          ctx.defining_feature_label() + ".");
    }
  }
  return ctx.r(nested_output_type(ctx, f == "RECURSE" ? "recurse" : "transform"));
}

}  // namespace lumora::translator::inference::rules
