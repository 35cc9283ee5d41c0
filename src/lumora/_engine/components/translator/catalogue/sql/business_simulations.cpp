// The simulation chapter's generators, template globals and tree builders (the records
// are data: catalogue/data/simulations.json): deterministic draws for a hashing key (a
// user or session identifier) from the MD5 fraction of the key: the fraction itself,
// uniform, Gaussian, Boolean, exponential, Poisson, log-normal, geometric and Weibull
// draws, a weighted pick among values and a gradual rollout over time. No random source
// and no state: the same key gives the same draw in every query.

#include "lumora/_engine/components/translator/catalogue/sql/business_simulations.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/business_sqlg.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/errors.hpp"

namespace lumora::translator::functions::business {

namespace dm = lumora::datamodel;
using pycompat::Args;
using pycompat::KwArgs;
using pycompat::Value;
using shared::LanguageEnum;

namespace {

// A numeric argument: SQL text or a number, written as its plain decimal text.
const Value& numeric(const Value& v, const char* name) {
  // Returns the caller's own value, not a copy, so it must outlive the use of the result. Text is
  // accepted beside numbers because a parameter may be an SQL expression, such as a column.
  if (v.is_str() || v.is_int() || v.is_float()) return v;
  throw pycompat::TypeError(std::string(name) + " must be SQL text or a number");
}

// The language as template data: a template that calls a generator hands this text back, and
// language_argument turns it into the enum member again.
Value language_value(LanguageEnum language) {
  return Value(std::string(shared::enum_value(language)));
}

// --- the template globals: (language, hashing_key, numbers...) as the templates call them

LanguageEnum language_argument(const Value& v) {
  if (!v.is_str()) throw pycompat::TypeError("language must be a LanguageEnum member");
  return shared::enum_from_string<LanguageEnum>(v.as_str());
}

std::string key_argument(const Value& v) {
  if (!v.is_str()) throw pycompat::TypeError("hashing_key must be SQL text");
  return std::string(v.as_str());
}

// The positional and keyword arguments of a global, in the order of `names`.
std::vector<Value> arguments(Args args, KwArgs kwargs, const std::vector<const char*>& names,
                             const char* function) {
  // The result has one entry per name, in the order of `names`, which lets generate_from index it
  // directly. There are no defaults: a name given neither way raises TypeError.
  std::vector<Value> out;
  std::size_t i = 0;
  for (const char* name : names) {
    // A position wins over a keyword: the keyword is looked up only once the positional arguments
    // have run out.
    if (i < args.size()) {
      out.push_back(args[i]);
    } else if (const Value* v = pycompat::find_kwarg(kwargs, name)) {
      out.push_back(*v);
    } else {
      throw pycompat::TypeError(std::string(function) + "() missing argument '" + name + "'");
    }
    ++i;
  }
  return out;
}

// A generator taking a language, a key and zero or more numbers. The pack is deduced from the
// function's address, so hash01, which takes no numbers, fits with an empty pack.
template <typename... Numbers>
using KeyGenerator = std::string (*)(LanguageEnum, std::string_view, Numbers...);

template <typename... Numbers, std::size_t... I>
Value generate_from(KeyGenerator<Numbers...> generate, const std::vector<Value>& a,
                    std::index_sequence<I...>) {
  return Value(generate(language_argument(a[0]), key_argument(a[1]), a[I + 2]...));
}

// The template global `function`: (language, hashing_key, numbers...) by position or by
// the keywords `names`, handed to `generate`.
template <typename... Numbers>
pycompat::NativeFunction key_global(const char* function, std::vector<const char*> names,
                                    KeyGenerator<Numbers...> generate) {
  // The names are moved into the closure because it outlives this call. `function` is kept as a
  // bare pointer, so it must be a string literal or last as long.
  return [function, names = std::move(names), generate](Args args, KwArgs kwargs) {
    return generate_from(generate, arguments(args, kwargs, names, function),
                         std::index_sequence_for<Numbers...>{});
  };
}

Value uniform_global() {
  // One shared function value, used both as a global of the environment and as data in the render
  // of generate_sql_normal, which therefore does not depend on the globals being installed first.
  static const Value fn = Value::function(
      "generate_sql_uniform",
      key_global("generate_sql_uniform", {"language", "hashing_key", "lower", "upper"},
                 &generate_sql_uniform));
  return fn;
}

void install_first_globals() {
  static std::once_flag once;
  // Repeated calls add nothing, and a concurrent caller waits here until the globals are in place.
  std::call_once(once, [] {
    jinja::Environment& env = shared::jinja_env();
    env.add_global("generate_sql_uniform", uniform_global());
    env.add_function("generate_sql_normal",
                     key_global("generate_sql_normal",
                                {"language", "hashing_key", "mean", "stdev", "lower", "upper"},
                                &generate_sql_normal));
    env.add_function("hash01", key_global("hash01", {"language", "hashing_key"}, &hash01));
  });
}

void install_rate_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    jinja::Environment& env = shared::jinja_env();
    env.add_function("generate_sql_exponential",
                     key_global("generate_sql_exponential", {"language", "hashing_key", "rate"},
                                &generate_sql_exponential));
    env.add_function("generate_sql_poisson",
                     key_global("generate_sql_poisson", {"language", "hashing_key", "rate"},
                                &generate_sql_poisson));
  });
}

void install_shape_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    jinja::Environment& env = shared::jinja_env();
    env.add_function("generate_sql_lognormal",
                     key_global("generate_sql_lognormal",
                                {"language", "hashing_key", "meanlog", "stdlog", "lower", "upper"},
                                &generate_sql_lognormal));
    env.add_function(
        "generate_sql_geometric",
        key_global("generate_sql_geometric", {"language", "hashing_key", "probability"},
                   &generate_sql_geometric));
    env.add_function(
        "generate_sql_weibull",
        key_global("generate_sql_weibull", {"language", "hashing_key", "shape", "scale"},
                   &generate_sql_weibull));
  });
}

}  // namespace

// --- generators -------------------------------------------------------------------------

std::string hash01(LanguageEnum language, std::string_view hashing_key) {
  // Each text is compiled once, on its first use.
  const shared::TemplateCompiled* t = nullptr;
  // Fifteen hex digits are 60 bits, so the number fits a signed 64-bit integer, which sixteen
  // digits could overflow. Dividing by 2^60 scales it to the range from 0 to 1: the digits 8
  // followed by fourteen zeros are 2^59 and give 0.5. The branches differ only in how the language
  // hashes and reads hex.
  switch (language) {
    // The '0x' prefix makes the cast to BIGINT read the digits as hexadecimal.
    case LanguageEnum::DUCKDB: {
      static const shared::TemplateCompiled text(
          "CAST(CAST(('0x' || substring(MD5({{ hashing_key }}), 1, 15)) AS BIGINT) AS DOUBLE) / "
          "POW(2, 60)");
      t = &text;
    } break;
    // MD5 takes and returns VARBINARY here, hence the cast of the key and the TO_HEX; FROM_BASE is
    // told the base, so no prefix is needed.
    case LanguageEnum::TRINO: {
      static const shared::TemplateCompiled text(
          "CAST(CAST(FROM_BASE(SUBSTRING(CAST(TO_HEX(MD5(CAST({{ hashing_key }} AS VARBINARY))) AS "
          "VARCHAR), 1, "
          "15), 16) AS BIGINT) AS DOUBLE) / POW(2, 60)");
      t = &text;
    } break;
    // MD5 returns bytes here, so TO_HEX comes before the substring.
    case LanguageEnum::BIGQUERY: {
      static const shared::TemplateCompiled text(
          "CAST(CAST(CONCAT('0x', SUBSTR(TO_HEX(MD5({{ hashing_key }})), 1, 15)) AS INT64) AS "
          "FLOAT64) / POW(2, 60)");
      t = &text;
    } break;
    case LanguageEnum::DATAFUSION: {
      // The text is only a call, so the engine that runs the query must provide a function named
      // hash01.
      static const shared::TemplateCompiled text("hash01({{ hashing_key }})");
      t = &text;
    } break;
    // Leaving by exception here means `t` is set whenever the render below is reached.
    default:
      throw shared::ApplicationException(
          "HASH01-LANGUAGE-NON-SUPPORTED",
          "Unsupported language: " + shared::enum_qualified(language));
  }
  // The key goes in as SQL text, unquoted: a column name is hashed by its value in each row, and a
  // constant must bring its own quotes.
  return t->render({{"hashing_key", Value(std::string(hashing_key))}});
}

std::string generate_sql_uniform(LanguageEnum language, std::string_view hashing_key,
                                 const Value& lower, const Value& upper) {
  // With bounds 10 and 20 and a fraction of 0.25 the result is 10 + 10 * 0.25 = 12.5. The outer
  // parentheses let the text be placed inside a larger expression.
  static const shared::TemplateCompiled text(
      "({{ lower }} + ({{ upper }} - {{ lower }}) * {{ num_0_1 }})");
  return text.render({{"lower", numeric(lower, "lower")},
                      {"upper", numeric(upper, "upper")},
                      {"num_0_1", Value(hash01(language, hashing_key))}});
}

std::string generate_sql_normal(LanguageEnum language, std::string_view hashing_key,
                                const Value& mean, const Value& stdev, const Value& lower,
                                const Value& upper) {
  const std::string key(hashing_key);
  // The Box-Muller transform: one uniform draw sets the radius, the other the angle. With draws of
  // 0.6065 and 0.25 the root and the sine are both about 1, so mean 100 and stdev 15 give 115. A
  // value outside the bounds is moved to the nearest bound, not drawn again; if the bounds are
  // crossed, `lower` wins.
  static const shared::TemplateCompiled text(
      "(GREATEST({{ lower }}, LEAST({{ upper }}, {{ mean }} + ( {{ stdev }} * SQRT(-2 * "
      "LN({{ "
      "generate_sql_uniform(language, hashing_key_X, 0, 1) }})) * SIN(2 * PI() * {{ "
      "generate_sql_uniform(language, hashing_key_Y, 0, 1) }}) ) )))");
  return text.render({{"language", language_value(language)},
                      {"hashing_key_X", Value("CONCAT('X_', " + key + ")")},
                      {"hashing_key_Y", Value("CONCAT('Y_', " + key + ")")},
                      {"generate_sql_uniform", uniform_global()},
                      {"mean", numeric(mean, "mean")},
                      {"stdev", numeric(stdev, "stdev")},
                      {"lower", numeric(lower, "lower")},
                      {"upper", numeric(upper, "upper")}});
}

std::string generate_sql_exponential(LanguageEnum language, std::string_view hashing_key,
                                     const Value& rate) {
  // Inverts the exponential distribution: a fraction of 0.5 at rate 2 gives 0.693 / 2, about
  // 0.347. Larger fractions give smaller draws.
  static const shared::TemplateCompiled text("(-LN({{ u }}) / {{ rate }})");
  return text.render(
      {{"u", Value(hash01(language, hashing_key))}, {"rate", numeric(rate, "rate")}});
}

// Writes the sum of var^i / i! for i from 0 to k in nested form, which needs no powers or
// factorials. For k = 2 it is 1 + var * (1 + var / 2), so var = 2 gives 5. The text is built from
// the innermost factor outwards, hence the loop counting down; k = 0 leaves just the first term,
// 1.
std::string horner_partial_sum(std::int64_t k, std::string_view var) {
  if (k <= 0) return "1";
  std::string t = "1";
  for (std::int64_t i = k; i >= 2; --i)
    t = "(1 + " + std::string(var) + " / " + std::to_string(i) + " * (" + t + "))";
  return "(1 + " + std::string(var) + " * (" + t + "))";
}

std::string generate_sql_poisson(LanguageEnum language, std::string_view hashing_key,
                                 const Value& rate) {
  const std::string r = numeric(rate, "rate").str();
  // The Poisson test "fraction < EXP(-rate) * partial sum" with both sides multiplied by
  // EXP(rate), which leaves the plain sums on the right.
  const std::string scaled = "(" + hash01(language, hashing_key) + ") * EXP(" + r + ")";
  std::string out = "CASE";
  // The first true branch wins, so the counts must ascend. At rate 2 a fraction of 0.5 scales to
  // about 3.69; the sums for 0, 1 and 2 are 1, 3 and 5, so the draw is 2.
  for (std::int64_t k = 0; k < kSimulationsMaxPoissonK; ++k)
    out += "\nWHEN " + scaled + " < " + horner_partial_sum(k, "(" + r + ")") + " THEN " +
           std::to_string(k);
  // The remaining tail is gathered in the largest count, so no draw exceeds
  // kSimulationsMaxPoissonK.
  out += "\nELSE " + std::to_string(kSimulationsMaxPoissonK) + "\nEND";
  return out;
}

std::string generate_sql_lognormal(LanguageEnum language, std::string_view hashing_key,
                                   const Value& meanlog, const Value& stdlog, const Value& lower,
                                   const Value& upper) {
  // These wide bounds apply to the logarithm. The caller's bounds are on the scale of the final
  // value, so they are applied only after EXP.
  const std::string normal =
      generate_sql_normal(language, hashing_key, meanlog, stdlog, Value("-1e6"), Value("1e6"));
  static const shared::TemplateCompiled text(
      "GREATEST({{ lower }}, LEAST({{ upper }}, EXP({{ normal_expr }})))");
  return text.render({{"normal_expr", Value(normal)},
                      {"lower", numeric(lower, "lower")},
                      {"upper", numeric(upper, "upper")}});
}

std::string generate_sql_geometric(LanguageEnum language, std::string_view hashing_key,
                                   const Value& probability) {
  // Counts trials up to and including the first success: probability 0.5 and a fraction of 0.3
  // give 1.204 / 0.693 = 1.74, rounded up to 2. The floor of 1e-15 keeps LN away from zero and so
  // caps the draw, at 50 for probability 0.5. The probability must lie strictly between 0 and 1,
  // or the divisor is zero or undefined.
  static const shared::TemplateCompiled text(
      "CAST(CEIL(LN(GREATEST({{ u }}, 1e-15)) / LN(1.0 - {{ probability }})) AS BIGINT)");
  return text.render({{"u", Value(hash01(language, hashing_key))},
                      {"probability", numeric(probability, "probability")}});
}

std::string generate_sql_weibull(LanguageEnum language, std::string_view hashing_key,
                                 const Value& shape, const Value& scale) {
  // Inverts the Weibull distribution: shape 2, scale 10 and a fraction whose -LN is 4 give 10 * 2
  // = 20. Writing 1.0 matters for an integer shape, as 1 / 2 would be 0 in a language that divides
  // integers whole. The floor keeps LN away from zero.
  static const shared::TemplateCompiled text(
      "({{ scale }} * POW(-LN(GREATEST({{ u }}, 1e-15)), 1.0 / {{ shape }}))");
  return text.render({{"u", Value(hash01(language, hashing_key))},
                      {"scale", numeric(scale, "scale")},
                      {"shape", numeric(shape, "shape")}});
}

}  // namespace lumora::translator::functions::business

namespace lumora::translator::functions {

// Run by the chapter's loader before its records are registered: the generators that the
// records' templates call.
namespace prepare {
void install_simulation_globals() {
  // The three groups may be installed in any order, and running this again changes nothing, since
  // each has its own once-flag.
  business::install_first_globals();
  business::install_rate_globals();
  business::install_shape_globals();
}
}  // namespace prepare

}  // namespace lumora::translator::functions
