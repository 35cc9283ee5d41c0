// The simulation chapter: deterministic draws for a hashing key (a user or session
// identifier) from the MD5 fraction of the key: the fraction itself, uniform, Gaussian,
// Boolean, exponential, Poisson, log-normal, geometric and Weibull draws, a weighted pick
// among values and a gradual rollout over time. No random source and no state: the same
// key gives the same draw in every query.

#include "lumora/_engine/components/translator/catalogue/sql/business_simulations.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/business_records.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/business_sqlg.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/errors.hpp"

namespace lumora::translator::functions::business {

namespace dm = lumora::datamodel;
using arith::Examples;
using pycompat::Args;
using pycompat::KwArgs;
using pycompat::Value;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

// A numeric argument: SQL text or a number, written as its plain decimal text.
const Value& numeric(const Value& v, const char* name) {
  if (v.is_str() || v.is_int() || v.is_float()) return v;
  throw pycompat::TypeError(std::string(name) + " must be SQL text or a number");
}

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
  std::vector<Value> out;
  std::size_t i = 0;
  for (const char* name : names) {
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
  return [function, names = std::move(names), generate](Args args, KwArgs kwargs) {
    return generate_from(generate, arguments(args, kwargs, names, function),
                         std::index_sequence_for<Numbers...>{});
  };
}

Value uniform_global() {
  static const Value fn = Value::function(
      "generate_sql_uniform",
      key_global("generate_sql_uniform", {"language", "hashing_key", "lower", "upper"},
                 &generate_sql_uniform));
  return fn;
}

void install_first_globals() {
  static std::once_flag once;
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
  switch (language) {
    case LanguageEnum::DUCKDB: {
      static const shared::TemplateCompiled text(
          "CAST(CAST(('0x' || substring(MD5({{ hashing_key }}), 1, 15)) AS BIGINT) AS DOUBLE) / "
          "POW(2, 60)");
      t = &text;
    } break;
    case LanguageEnum::TRINO: {
      static const shared::TemplateCompiled text(
          "CAST(CAST(FROM_BASE(SUBSTRING(CAST(TO_HEX(MD5(CAST({{ hashing_key }} AS VARBINARY))) AS "
          "VARCHAR), 1, "
          "15), 16) AS BIGINT) AS DOUBLE) / POW(2, 60)");
      t = &text;
    } break;
    case LanguageEnum::BIGQUERY: {
      static const shared::TemplateCompiled text(
          "CAST(CAST(CONCAT('0x', SUBSTR(TO_HEX(MD5({{ hashing_key }})), 1, 15)) AS INT64) AS "
          "FLOAT64) / POW(2, 60)");
      t = &text;
    } break;
    case LanguageEnum::DATAFUSION: {
      static const shared::TemplateCompiled text("hash01({{ hashing_key }})");
      t = &text;
    } break;
    default:
      throw shared::ApplicationException(
          "HASH01-LANGUAGE-NON-SUPPORTED",
          "Unsupported language: " + shared::enum_qualified(language));
  }
  return t->render({{"hashing_key", Value(std::string(hashing_key))}});
}

std::string generate_sql_uniform(LanguageEnum language, std::string_view hashing_key,
                                 const Value& lower, const Value& upper) {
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
  static const shared::TemplateCompiled text("(-LN({{ u }}) / {{ rate }})");
  return text.render(
      {{"u", Value(hash01(language, hashing_key))}, {"rate", numeric(rate, "rate")}});
}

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
  const std::string scaled = "(" + hash01(language, hashing_key) + ") * EXP(" + r + ")";
  std::string out = "CASE";
  for (std::int64_t k = 0; k < kSimulationsMaxPoissonK; ++k)
    out += "\nWHEN " + scaled + " < " + horner_partial_sum(k, "(" + r + ")") + " THEN " +
           std::to_string(k);
  out += "\nELSE " + std::to_string(kSimulationsMaxPoissonK) + "\nEND";
  return out;
}

std::string generate_sql_lognormal(LanguageEnum language, std::string_view hashing_key,
                                   const Value& meanlog, const Value& stdlog, const Value& lower,
                                   const Value& upper) {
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
  static const shared::TemplateCompiled text(
      "CAST(CEIL(LN(GREATEST({{ u }}, 1e-15)) / LN(1.0 - {{ probability }})) AS BIGINT)");
  return text.render({{"u", Value(hash01(language, hashing_key))},
                      {"probability", numeric(probability, "probability")}});
}

std::string generate_sql_weibull(LanguageEnum language, std::string_view hashing_key,
                                 const Value& shape, const Value& scale) {
  static const shared::TemplateCompiled text(
      "({{ scale }} * POW(-LN(GREATEST({{ u }}, 1e-15)), 1.0 / {{ shape }}))");
  return text.render({{"u", Value(hash01(language, hashing_key))},
                      {"scale", numeric(scale, "scale")},
                      {"shape", numeric(shape, "shape")}});
}

// --- entries -------------------------------------------------------------------------------

namespace {

constexpr const char* kSimulationsModule =
    "lumora._engine.components.translator.functions.business.simulations";

const dm::DocParam kKeyParam{"hashing_key", "VARCHAR",
                             "String value to hash (typically user ID or session ID)"};

struct Entry {
  const char* name;
  FunctionCategoryEnum category;
  const char* sql;  // the one template
  LanguageEnum template_key = LanguageEnum::SQL;
  std::vector<std::string> positions;
  dm::FunctionSignatures signatures;
  dm::SqlglotBuilder builder;
  int display_order;
  const char* description;
  std::vector<dm::DocParam> params;  // after hashing_key
  dm::DocReturn returns;
  std::vector<std::string_view> notes;
  dm::ExampleList examples;
  std::vector<EvaluationKindEnum> evaluation_kind = {};
  bool deny_datafusion = false;
};

void register_entry(Entry e) {
  dm::FunctionConfig fn =
      arith::function_record(e.name, e.category, std::move(e.positions), InferenceModeEnum::STATIC);
  if (!e.evaluation_kind.empty()) fn.evaluation_kind = std::move(e.evaluation_kind);
  if (e.deny_datafusion) fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates = dm::FunctionTemplates{{e.template_key, std::string(e.sql)}};
  fn.signatures = std::move(e.signatures);
  fn.sqlglot_builder = std::move(e.builder);
  e.params.insert(e.params.begin(), kKeyParam);
  register_documented(std::move(fn), e.description, e.display_order,
                      dm::DocSignature{std::move(e.params), std::move(e.returns)}, e.notes,
                      std::move(e.examples));
}

dm::DocParam dbl(const char* name, const char* description) {
  return dm::DocParam{name, "DOUBLE", description};
}

constexpr auto V = DataTypeEnum::VARCHAR;
constexpr auto D = DataTypeEnum::DOUBLE;

dm::FunctionSignatures one_signature(dm::SignatureKey key) {
  return arith::signatures({std::move(key)});
}

dm::FunctionSignatures sample_value_signatures() {
  dm::FunctionSignatures out;
  for (DataTypeEnum s : shared::subset("scalar"))
    for (DataTypeEnum w :
         {DataTypeEnum::ARRAYDOUBLE, DataTypeEnum::ARRAYFLOAT, DataTypeEnum::ARRAYBIGINT})
      dm::add_signature(out, {V, shared::type_to_typelist(s), w, s});
  return out;
}

void load_simulations() {
  install_first_globals();
  const std::string_view deterministic = "Deterministic - same key always produces same value";

  Entry value{
      "SAMPLE_VALUE",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      // Literal proportions are summed here; any other proportion (a feature, an
      // expression) is summed in SQL, the total and each running bound written out.
      "{% if p('proportions').get_inner_values(local_features=local_features)|reject('number')|"
      "list %}{% set proportions = p('proportions').get_inner_exprs(local_features=local_features) "
      "%}{% set total = [] %}{% for q in proportions %}{{- total.append('(' ~ tplexpr(q) ~ ')') or "
      "'' -}}{% endfor %}{% set bound = [] %} CASE {% for proportion, value in zip(proportions, "
      "p('values').get_inner_exprs(local_features=local_features)) %}{{- bound.append('(' ~ "
      "tplexpr(proportion) ~ ')') or '' -}} WHEN {{ generate_sql_uniform(language, "
      "tplexpr(p('hashing_key')), 0, 1) }}*({{ total|join(' + ') }}) < ({{ bound|join(' + ') }}) "
      "THEN {{ tplexpr(value) }} {% endfor %} END{% else %}"
      "{% set sum_proportions = "
      "p('proportions').get_inner_values(local_features=local_features)|sum %} {% set "
      "cumul_proportions = [] %} CASE {% for proportion, value in "
      "zip(p('proportions').get_inner_values(local_features=local_features), "
      "p('values').get_inner_exprs(local_features=local_features)) %} {{- "
      "cumul_proportions.append(proportion) "
      "or '' -}} WHEN {{ generate_sql_uniform(language, tplexpr(p('hashing_key')), 0, 1) }}*{{ "
      "sum_proportions "
      "}} < {{ cumul_proportions|sum() }} THEN {{ tplexpr(value) }} {% endfor %} END{% endif %}",
      LanguageEnum::SQL,
      {"hashing_key", "values", "proportions"},
      sample_value_signatures(),
      &sqlg_sample_value,
      300,
      "Returns a value from the given array of values and proportions based on the given hashing "
      "key.",
      {dm::DocParam{"values", "ARRAY<T>", "Array of possible values to select from"},
       dm::DocParam{"proportions", "ARRAY<NUMERIC>", "Array of relative weights for each value"}},
      dm::DocReturn{"T", "Deterministic value selected based on proportions"},
      {deterministic, "Selects value based on weighted proportions",
       "Proportions are relative weights (don't need to sum to 1)",
       "Values and proportions arrays must have same length",
       "Uses HASH01 internally for stable assignment",
       "Useful for weighted A/B/C testing, variant assignment",
       "Common for multi-armed bandit experiments"},
      Examples()
          .ex("SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[1E0, 2E0])", "'b'", "b", V,
              "Deterministic pick from weighted values for a fixed key")
          .take(),
      {EvaluationKindEnum::DYNAMIC_FULL, EvaluationKindEnum::DYNAMIC_ARRAY,
       EvaluationKindEnum::DYNAMIC_ARRAY}};
  register_entry(std::move(value));

  register_entry(Entry{
      "HASH01",
      FunctionCategoryEnum::BUSINESS_EXPERIMENTATION,
      "{{ hash01(language, tplexpr(p('hashing_key'))) }}",
      LanguageEnum::SQL,
      {"hashing_key"},
      one_signature({V, D}),
      &sqlg_hash01_fn,
      100,
      "Returns a value between 0 and 1 based on the given hashing key.",
      {},
      dm::DocReturn{"DOUBLE", "Deterministic value in range [0.0, 1.0)"},
      {"Deterministic hash - same key always produces same value", "Uses MD5 hashing internally",
       "Uniformly distributed across [0.0, 1.0) range",
       "Useful for A/B testing, sampling, and rollouts", "Each unique key maps to a stable value",
       "Foundation for other simulation functions (SAMPLE_UNIFORM, SAMPLE_BOOL)"},
      Examples()
          .ex("HASH01('k')", "0.5503645788728219E0", "0.5503645788728219", D,
              "Stable fraction in [0, 1) for a fixed string key", 9)
          .take()});

  register_entry(Entry{
      "SAMPLE_UNIFORM",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_uniform(language, tplexpr(p('hashing_key')), tplexpr(p('lower')), "
      "tplexpr(p('upper'))) }}",
      LanguageEnum::SQL,
      {"hashing_key", "lower", "upper"},
      one_signature({V, D, D, D}),
      &sqlg_sample_uniform,
      100,
      "Returns a value uniformly chosen between two bounds based on the given hashing key.",
      {dbl("lower", "Lower bound of uniform distribution (inclusive)"),
       dbl("upper", "Upper bound of uniform distribution (inclusive)")},
      dm::DocReturn{"DOUBLE", "Deterministic value uniformly distributed in [lower, upper]"},
      {deterministic, "Uses HASH01 internally scaled to [lower, upper] range",
       "Uniformly distributed between bounds", "Useful for A/B testing with continuous values",
       "Each unique key maps to stable value in range",
       "Common for price experiments, discount simulations"},
      Examples()
          .ex("SAMPLE_UNIFORM('k', 5E0, 15E0)", "10.503645788728218E0", "10.503645788728218", D,
              "Uniform draw between bounds for a fixed key", 9)
          .take()});

  register_entry(Entry{
      "SAMPLE_GAUSSIAN",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_normal(language, tplexpr(p('hashing_key')), tplexpr(p('mean')), "
      "tplexpr(p('stdev')), "
      "tplexpr(p('lower')), tplexpr(p('upper'))) }}",
      LanguageEnum::SQL,
      {"hashing_key", "mean", "stdev", "lower", "upper"},
      one_signature({V, D, D, D, D, D}),
      &sqlg_sample_gaussian,
      200,
      "Returns a value chosen from a normal distribution between two bounds based on the given "
      "hashing key.",
      {dbl("mean", "Mean of the normal distribution"),
       dbl("stdev", "Standard deviation of the distribution"),
       dbl("lower", "Lower bound (values clamped to this minimum)"),
       dbl("upper", "Upper bound (values clamped to this maximum)")},
      dm::DocReturn{"DOUBLE",
                    "Deterministic value from normal distribution, clamped to [lower, upper]"},
      {deterministic, "Uses Box-Muller transform to generate normal distribution",
       "Values follow Gaussian/bell curve centered at mean",
       "Results clamped to [lower, upper] bounds",
       "Useful for realistic simulations with natural variation",
       "Common for modeling human behavior, response times, usage patterns"},
      Examples()
          .ex("ROUND(SAMPLE_GAUSSIAN('k', 10E0, 2E0, 5E0, 15E0), 4)", "10.7825E0", "10.7825", D,
              "Clamped Gaussian draw, rounded for a stable doc value", 4)
          .take()});

  dm::FunctionSignatures bool_signatures;
  for (DataTypeEnum t : {D, DataTypeEnum::FLOAT, DataTypeEnum::DECIMAL})
    dm::add_signature(bool_signatures, {V, t, DataTypeEnum::BOOLEAN});
  register_entry(
      Entry{"SAMPLE_BOOL",
            FunctionCategoryEnum::BUSINESS_SIMULATIONS,
            "{{ generate_sql_uniform(language, tplexpr(p('hashing_key')), 0, 1) }} < {{ "
            "tplexpr(p('probability')) }}",
            LanguageEnum::SQL,
            {"hashing_key", "probability"},
            std::move(bool_signatures),
            &sqlg_sample_bool,
            400,
            "Returns the discrete event (true or false) with the given probability based on the "
            "given hashing key.",
            {dbl("probability", "Probability of TRUE result (between 0.0 and 1.0)")},
            dm::DocReturn{"BOOLEAN", "Deterministic TRUE/FALSE based on probability threshold"},
            {"Deterministic - same key always produces same result",
             "Returns TRUE with given probability, FALSE otherwise",
             "Uses HASH01 internally compared against probability threshold",
             "Probability should be between 0.0 (never) and 1.0 (always)",
             "Useful for A/B testing, feature flags, random sampling",
             "Common for conversion simulations, user assignments"},
            Examples()
                .ex("SAMPLE_BOOL('k', 0.5E0)", "FALSE", "false", DataTypeEnum::BOOLEAN,
                    "Deterministic boolean at a 50% threshold for a fixed key")
                .take()});

  dm::DocParam power{"power", "DOUBLE", "Optional power curve exponent (default 1.0 = linear)"};
  power.optional = true;
  dm::DocParam chunks{"chunks", "BIGINT",
                      "Optional number of discrete rollout chunks (default 10)"};
  chunks.optional = true;
  const auto ts = DataTypeEnum::TIMESTAMP;
  register_entry(Entry{
      "GRADUAL_ROLLOUT",
      FunctionCategoryEnum::BUSINESS_EXPERIMENTATION,
      "{{ hash01(language, tplexpr(p('hashing_key'))) }} < (FLOOR(POW( CASE WHEN {{ "
      "tplexpr(p('time_ref')) }} <= "
      "{{ tplexpr(p('time_0pc')) }} THEN 0 WHEN {{ tplexpr(p('time_ref')) }} >= {{ "
      "tplexpr(p('time_100pc')) }} THEN "
      "1 ELSE (EXTRACT(EPOCH FROM ({{ tplexpr(p('time_ref')) }} - {{ tplexpr(p('time_0pc')) }})) / "
      "EXTRACT(EPOCH "
      "FROM ({{ tplexpr(p('time_100pc')) }} - {{ tplexpr(p('time_0pc')) }}))) END , {{ "
      "tplexpr(p('power')) if "
      "ne(p('power')) else 1 }}) * {{ tplexpr(p('chunks')) if ne(p('chunks')) else 10 }}) + CASE "
      "WHEN {{ "
      "tplexpr(p('time_ref')) }} >= {{ tplexpr(p('time_0pc')) }} THEN 1 ELSE 0 END) / ({{ "
      "tplexpr(p('chunks')) if "
      "ne(p('chunks')) else 10 }} + 1)",
      LanguageEnum::DUCKDB,
      {"hashing_key", "time_ref", "time_0pc", "time_100pc", "power", "chunks"},
      generate_signatures({{V},
                           {ts},
                           {ts},
                           {ts},
                           {D, DataTypeEnum::EMPTY},
                           {DataTypeEnum::BIGINT, DataTypeEnum::EMPTY},
                           {DataTypeEnum::BOOLEAN}}),
      &sqlg_gradual_rollout,
      200,
      "Returns the exposure to a new version based on the given hashing key and rollout "
      "parameters.",
      {dm::DocParam{"time_ref", "TIMESTAMP", "Reference timestamp to evaluate rollout at"},
       dm::DocParam{"time_0pc", "TIMESTAMP", "Start time of rollout (0% exposure)"},
       dm::DocParam{"time_100pc", "TIMESTAMP", "End time of rollout (100% exposure)"}, power,
       chunks},
      dm::DocReturn{"BOOLEAN", "TRUE if user should see new version at given time"},
      {"Deterministic - same key and time always produce same result",
       "Gradually increases exposure from 0% to 100% over time period",
       "Before time_0pc: 0% exposure (Returns FALSE)",
       "After time_100pc: 100% exposure (Returns TRUE)",
       "Between times: gradual rollout based on user hash",
       "Power parameter controls rollout curve (>1 = slow start, <1 = fast start)",
       "Chunks parameter creates discrete rollout steps",
       "Useful for controlled feature releases, phased migrations"},
      Examples()
          .ex("GRADUAL_ROLLOUT('salt', TIMESTAMP '2025-04-20 14:00:00', TIMESTAMP '2025-04-20 "
              "10:00:00', TIMESTAMP "
              "'2025-04-20 18:00:00', 1E0, 8)",
              "FALSE", "false", DataTypeEnum::BOOLEAN,
              "Mid-rollout hour with linear curve and eight chunks (example key not yet exposed)")
          .take()});

  install_rate_globals();
  register_entry(Entry{
      "SAMPLE_EXPONENTIAL",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_exponential(language, tplexpr(p('hashing_key')), tplexpr(p('rate'))) }}",
      LanguageEnum::SQL,
      {"hashing_key", "rate"},
      one_signature({V, D, D}),
      &sqlg_sample_exponential,
      500,
      "Returns a value drawn from an exponential distribution with the given rate, based on the "
      "given hashing key.",
      {dbl("rate", "Rate parameter λ (> 0). Mean of the distribution is 1/λ.")},
      dm::DocReturn{"DOUBLE", "Deterministic value from exponential distribution (>= 0)"},
      {deterministic, "Uses inverse CDF transform: -ln(HASH01(key)) / rate",
       "Mean of distribution is 1/rate, variance is 1/rate^2",
       "Models inter-arrival times in Poisson processes",
       "Common for queue simulation, time-between-events modeling",
       "Rate must be strictly positive"},
      Examples()
          .ex("ROUND(SAMPLE_EXPONENTIAL('k', 0.5E0), 4)", "1.1943E0", "1.1943", D,
              "Exponential draw with rate 0.5 (mean 2.0) for a fixed key", 4)
          .take()});

  Entry poisson{
      "SAMPLE_POISSON",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_poisson(language, tplexpr(p('hashing_key')), tplexpr(p('rate'))) }}",
      LanguageEnum::SQL,
      {"hashing_key", "rate"},
      one_signature({V, D, DataTypeEnum::BIGINT}),
      &sqlg_sample_poisson,
      600,
      "Returns an integer drawn from a Poisson distribution with the given rate, based on the "
      "given hashing key.",
      {dbl("rate", "Rate parameter λ (> 0). Also the mean and variance of the distribution.")},
      dm::DocReturn{"BIGINT", "Deterministic non-negative integer from Poisson distribution"},
      {deterministic, "Uses inverse CDF method with Horner-form polynomial evaluation",
       "Output is a non-negative integer (count of events)",
       "Accurate for rate up to ~20 (covers 99.999%+ of probability mass)",
       "For rate > 20, output is capped at 40 (tail truncation)",
       "Models event counts per interval (arrivals, defects, requests)",
       "Common for demand forecasting, queue depth simulation", "Rate must be strictly positive"},
      Examples()
          .ex("SAMPLE_POISSON('k', 5E0)", "5", "5", DataTypeEnum::BIGINT,
              "Poisson draw with rate 5 for a fixed key")
          .take()};
  poisson.deny_datafusion = true;
  register_entry(std::move(poisson));

  install_shape_globals();
  register_entry(Entry{
      "SAMPLE_LOGNORMAL",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_lognormal(language, tplexpr(p('hashing_key')), tplexpr(p('meanlog')), "
      "tplexpr(p('stdlog')), "
      "tplexpr(p('lower')), tplexpr(p('upper'))) }}",
      LanguageEnum::SQL,
      {"hashing_key", "meanlog", "stdlog", "lower", "upper"},
      one_signature({V, D, D, D, D, D}),
      &sqlg_sample_lognormal,
      700,
      "Returns a value drawn from a log-normal distribution, clamped to [lower, upper], based on "
      "the given hashing "
      "key.",
      {dbl("meanlog", "Mean of the underlying normal distribution (log scale)"),
       dbl("stdlog", "Standard deviation of the underlying normal distribution (log scale, > 0)"),
       dbl("lower", "Lower bound (values clamped to this minimum)"),
       dbl("upper", "Upper bound (values clamped to this maximum)")},
      dm::DocReturn{"DOUBLE",
                    "Deterministic value from log-normal distribution, clamped to [lower, upper]"},
      {deterministic, "Uses EXP(SAMPLE_GAUSSIAN) internally",
       "Parameters are on the LOG scale (meanlog, stdlog), not the output scale",
       "Actual mean of distribution is exp(meanlog + stdlog^2/2)",
       "Output is always positive, right-skewed", "Results clamped to [lower, upper] bounds",
       "Common for modeling prices, durations, income, claim sizes",
       "stdlog must be strictly positive"},
      Examples()
          .ex("ROUND(SAMPLE_LOGNORMAL('k', 0E0, 1E0, 0E0, 100E0), 4)", "1.4788E0", "1.4788", D,
              "Standard log-normal draw clamped to [0, 100] for a fixed key", 4)
          .take()});

  register_entry(Entry{
      "SAMPLE_GEOMETRIC",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_geometric(language, tplexpr(p('hashing_key')), tplexpr(p('probability'))) "
      "}}",
      LanguageEnum::SQL,
      {"hashing_key", "probability"},
      one_signature({V, D, DataTypeEnum::BIGINT}),
      &sqlg_sample_geometric,
      800,
      "Returns the number of trials until first success, drawn from a geometric distribution, "
      "based on the given "
      "hashing key.",
      {dbl("probability", "Probability of success on each trial (0 < p <= 1)")},
      dm::DocReturn{"BIGINT", "Deterministic positive integer (>= 1) representing trial count"},
      {deterministic, "Returns the number of trials until first success (1-indexed, minimum is 1)",
       "Uses inverse CDF: CEIL(LN(U) / LN(1-p))", "Mean of distribution is 1/p",
       "Models retry counts, attempts before conversion, time to first event",
       "Common for customer acquisition modeling, reliability testing",
       "Probability must be in (0, 1]"},
      Examples()
          .ex("SAMPLE_GEOMETRIC('k', 0.3E0)", "2", "2", DataTypeEnum::BIGINT,
              "Geometric draw with p=0.3 (mean ~3.3 trials) for a fixed key")
          .take()});

  register_entry(Entry{
      "SAMPLE_WEIBULL",
      FunctionCategoryEnum::BUSINESS_SIMULATIONS,
      "{{ generate_sql_weibull(language, tplexpr(p('hashing_key')), tplexpr(p('shape')), "
      "tplexpr(p('scale'))) }}",
      LanguageEnum::SQL,
      {"hashing_key", "shape", "scale"},
      one_signature({V, D, D, D}),
      &sqlg_sample_weibull,
      900,
      "Returns a value drawn from a Weibull distribution based on the given hashing key.",
      {dbl("shape",
           "Shape parameter k (> 0). k<1: decreasing failure rate, k=1: exponential, k>1: "
           "increasing "
           "failure rate"),
       dbl("scale", "Scale parameter λ (> 0). Related to the characteristic life of the process")},
      dm::DocReturn{"DOUBLE", "Deterministic non-negative value from Weibull distribution"},
      {deterministic, "Uses inverse CDF: scale * (-LN(U))^(1/shape)",
       "Generalizes exponential distribution (shape=1 gives exponential with rate=1/scale)",
       "shape < 1: decreasing hazard (infant mortality)",
       "shape = 1: constant hazard (exponential)", "shape > 1: increasing hazard (wear-out, aging)",
       "Common for reliability engineering, survival analysis, churn modeling",
       "Both parameters must be strictly positive"},
      Examples()
          .ex("ROUND(SAMPLE_WEIBULL('k', 2E0, 10E0), 4)", "7.7277E0", "7.7277", D,
              "Weibull draw with shape=2, scale=10 for a fixed key", 4)
          .take()});
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kSimulationsModule, "simulations", &load_simulations);

}  // namespace lumora::translator::functions::business
