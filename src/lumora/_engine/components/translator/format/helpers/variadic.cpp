// Calls over one list of arguments (CONCAT in both forms, CONCAT_WS, FORMAT, GREATEST,
// COALESCE, MERGE and the others) and the array combinations with a trailing clause
// (ARRAY_CONCAT ... DEDUPLICATE ON, ZIP with AS names, ARRAY_MERGE ... VIA / ON).
//
// The elements of an array argument print as separate arguments. Only the variadic family
// keeps the line comments written after its arguments: a call with one prints one
// argument a line, each comment after its argument's comma.

#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

namespace {

// The predicate of an ARRAY_MERGE ... ON. Its parts are features of the merge's "fields"
// parameter; a merge read from the registry holds them there alone, not in the feature set,
// so they are written from there (else the predicate would be written as the name of its
// unnamed feature, which no request can read back).
Doc print_on(const HookCall& call, const ExprPtr& on) {
  const LocalFeatures* lf = call.local_features;
  const TplexprFn* formatter = call.recurse.formatter();
  if (!on->is_identifier() || lf == nullptr || formatter == nullptr ||
      lf->contains(on->get_value_identifier()))
    return call.print(on);
  const ExprPtr fields = call.present("fields");
  if (!fields || !fields->is_array()) return call.print(on);
  LocalFeatures held;
  for (const ExprPtr& field : fields->get_inner_exprs()) {
    if (const datamodel::ConstFeaturePtr& feature = field->held_feature())
      held.set(feature->name, std::make_shared<datamodel::Feature>(*feature));
  }
  if (!held.contains(on->get_value_identifier())) return call.print(on);
  const LocalFeatures scope = *lf | held;
  return TplexprFn(&scope, formatter->options())(on);
}

}  // namespace

Doc format_concat_fn(const HookCall& call) {
  const std::vector<ExprPtr> args = call.elements_or_self(call.param("exprs"));
  if (call.detail_text("concat_style") == "INFIX" && args.size() == 2) {
    return group(concat(call.print(args[0], {Prec::CONCAT, Side::LEFT}), line(), text("|| "),
                        call.print(args[1], {Prec::CONCAT, Side::RIGHT})));
  }
  return bracketed_list("CONCAT(", with_element_comments(call, call.print_all(args)));
}

// The comments after the leading operand and after each listed argument stand after it,
// where the next pass records them at the same place.
Doc format_concat_ws_fn(const HookCall& call) {
  std::vector<Doc> args =
      with_element_comments(call, call.print_all(call.elements_or_self(call.param("exprs"))));
  args.insert(args.begin(), call.print_commented_param("delimiter"));
  return bracketed_list("CONCAT_WS(", args);
}

Doc format_format_fn(const HookCall& call) {
  const std::string name = call.detail_text("original_function_name").value_or("FORMAT");
  std::vector<Doc> args =
      with_element_comments(call, call.print_all(call.elements_or_self(call.param("values"))));
  args.insert(args.begin(), call.print_commented_param("format_string"));
  return bracketed_list(name + "(", args);
}

FormattingHook format_variadic_op(std::string display_name, std::string param_name) {
  return make_hook(
      [display_name = std::move(display_name),
       param_name = std::move(param_name)](const HookCall& call) {
        const ExprPtr param = call.param(param_name);
        const bool listed = param && param->is_array();
        const std::vector<ExprPtr> args =
            listed ? call.elements(param) : std::vector<ExprPtr>{param};
        std::vector<Doc> docs;
        std::vector<std::vector<std::string>> comments;
        bool commented = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
          const std::string key = listed ? "__variadic_" + std::to_string(i) : param_name;
          std::vector<std::string> mine = call.recorded_comments(key);
          append_comments(mine, arg_trailing_line_comments(args[i], call.local_features), true);
          commented = commented || !mine.empty() ||
                      arg_has_trailing_line_comment(args[i], call.local_features);
          docs.push_back(call.print(args[i]));
          comments.push_back(std::move(mine));
        }
        const std::string name = call.detail_text("original_function_name").value_or(display_name);
        if (!commented) return bracketed_list(name + "(", docs);
        std::vector<Doc> body;
        for (std::size_t i = 0; i < docs.size(); ++i) {
          body.push_back(docs[i]);
          // A block comment stays before the comma, where the next pass gives it to the
          // argument again; a line comment follows the comma it would otherwise swallow.
          std::vector<std::string> block;
          std::vector<std::string> line_comments;
          for (std::string& c : comments[i])
            (c.starts_with("--") ? line_comments : block).push_back(std::move(c));
          if (!block.empty()) body.push_back(trailing_comments(block));
          const bool last = i + 1 == docs.size();
          if (!last) body.push_back(COMMA());
          if (!line_comments.empty()) body.push_back(trailing_comments(line_comments));
          if (!last) body.push_back(hardline());
        }
        return group(concat(text(name + "("), indent(concat(hardline(), concat(body))), hardline(),
                            text(")")));
      },
      true);
}

Doc format_array_concat_fn(const HookCall& call) {
  // The arrays and the DEDUPLICATE ON fields share the places of their comments: each stands
  // after the array of its place, before the fields.
  std::vector<Doc> arrays = with_element_comments(
      call, call.print_all(call.elements_or_self(call.param("list_of_exprs"))));
  const std::vector<Doc> fields = call.print_names_all(call.present_array("deduplicated_on"));
  if (!fields.empty() && !arrays.empty()) {
    arrays.back() = concat(arrays.back(), text(" DEDUPLICATE ON "), join_with_comma_line(fields));
  }
  return bracketed_list("ARRAY_CONCAT(", arrays);
}

Doc format_zip_fn(const HookCall& call) {
  const std::vector<ExprPtr> arrays = call.elements_or_self(call.param("arrays"));
  const std::vector<ExprPtr> names = call.present_array("fields");
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    Doc doc = call.print(arrays[i]);
    if (i < names.size() && !names[i]->is_empty()) {
      doc = concat(doc, text(" AS "), render_name_value(names[i], &call.recurse));
    }
    docs.push_back(std::move(doc));
  }
  // The comments written after the i-th array or its name follow the whole item.
  return commented_element_list(call, "ZIP(", docs);
}

Doc format_array_merge_join_fn(const HookCall& call) {
  // The arrays and the VIA fields share the places of their comments: each stands after the
  // array of its place.
  std::vector<Doc> body{join_with_comma_line(with_element_comments(
      call, call.print_all(call.elements_or_self(call.param("expressions")))))};
  const ExprPtr joined = call.param("joined");
  std::vector<Doc> via;
  if (call.ne(joined)) {
    if (joined->is_array()) {
      via = call.print_names_all(call.elements(joined));
    } else {
      via.push_back(render_name_value(joined, &call.recurse));
    }
  }
  if (!via.empty()) body.push_back(concat(hardline(), text("VIA "), join_with_comma_line(via)));
  if (const ExprPtr on = call.present("on")) {
    const std::optional<std::string> written = call.detail_text("on_text");
    body.push_back(concat(hardline(), text("ON "), written ? text(*written) : print_on(call, on)));
  }
  return bracketed("ARRAY_MERGE(", concat(body));
}

}  // namespace lumora::format
