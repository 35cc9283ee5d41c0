#pragma once
// The stage templates whose text a stage compiler writes itself, as the template engine
// renders it, outside debug mode (whose trace records each render with its values): the
// render's frame around the writing, and the errors of its statements as the engine lets them
// out.

#include <exception>
#include <optional>
#include <string>

#include "jinja/error.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator {

// Runs `write`, a statement of a stage template on `line`, and lets its error out as a render
// lets an error out of that statement: an error of the template's values as a template error
// of that line, a template error of no known line with that line, any other as it is.
template <class Write>
void at_template_line(int line, Write&& write) {
  try {
    write();
  } catch (jinja::TemplateError& e) {
    e.set_line_if_unknown(line);
    throw;
  } catch (const pycompat::Error& e) {
    throw jinja::RenderError(e.type_name(), e.message(), line);
  }
}

// The text that `write` appends to the text it is given, for the stage of `params`, in place of
// a render of `compiled`: the texts that the stage's function templates expand are kept as
// render_stage_template keeps them (see KeptStageWrites), and an error that comes out is logged
// as a render of `compiled` logs it.
template <class Write>
std::string written_stage_template(const shared::TemplateCompiled& compiled,
                                   const StageParams& params, Write&& write) {
  std::optional<KeptStageWrites> kept;
  if (params.tplexpr) kept.emplace(*params.tplexpr);
  std::string out;
  out.reserve(compiled.source().size());
  try {
    write(out);
  } catch (const std::exception& e) {
    compiled.log_render_error(e);
    throw;
  }
  return out;
}

// The stage's renderer as its templates read it (`tplexpr`): the one among the fixed values of
// the stage, else one made from the stage's own.
inline pycompat::Value stage_renderer_value(const StageParams& params) {
  if (params.fixed_values)
    if (const pycompat::Value* fixed =
            params.fixed_values->as_dict().find(pycompat::StrKey("tplexpr")))
      return *fixed;
  return params.tplexpr->to_value();
}

// `value` appended to `out` as a template's print writes it.
inline void append_printed(const pycompat::Value& value, std::string& out) {
  if (value.is_str())
    out += value.as_str();
  else
    value.str_to(out);
}

}  // namespace lumora::translator
