// Python surface of the business chapters: the SQL text generators of the deterministic
// draws and the constants of the activity bitmap and the Poisson ladder.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "lumora/_engine/components/translator/catalogue/sql/business_simulations.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/business_sqlg.hpp"
#include "module_registry.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace biz = lumora::translator::functions::business;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// Binds the engine's SQL generators and numeric limits into three Python modules. The generators
// are bound by pointer and take the language first and the hashing key second, followed by the
// parameters of the distribution; they produce text, and no number is drawn here. The limits are
// copied at module setup.
LUMORA_PY_MODULE("components.translator.functions.business.simulations", m) {
  // Comes from kSimulationsMaxPoissonK, while the business_sqlg module fills the same Python name
  // from kMaxPoissonK. These are two constants, so changing one does not by itself change the
  // other.
  m.attr("MAX_POISSON_K") = biz::kSimulationsMaxPoissonK;
  m.def("hash01", &biz::hash01, py::arg("language"), py::arg("hashing_key"));
  m.def("generate_sql_uniform", &biz::generate_sql_uniform, py::arg("language"),
        py::arg("hashing_key"), py::arg("lower"), py::arg("upper"));
  // The bounds have no defaults, so a caller has to pass both explicitly, here as well as for the
  // uniform and lognormal generators.
  m.def("generate_sql_normal", &biz::generate_sql_normal, py::arg("language"),
        py::arg("hashing_key"), py::arg("mean"), py::arg("stdev"), py::arg("lower"),
        py::arg("upper"));
  m.def("generate_sql_exponential", &biz::generate_sql_exponential, py::arg("language"),
        py::arg("hashing_key"), py::arg("rate"));
  m.def("_horner_partial_sum", &biz::horner_partial_sum, py::arg("k"), py::arg("var"));
  m.def("generate_sql_poisson", &biz::generate_sql_poisson, py::arg("language"),
        py::arg("hashing_key"), py::arg("rate"));
  m.def("generate_sql_lognormal", &biz::generate_sql_lognormal, py::arg("language"),
        py::arg("hashing_key"), py::arg("meanlog"), py::arg("stdlog"), py::arg("lower"),
        py::arg("upper"));
  m.def("generate_sql_geometric", &biz::generate_sql_geometric, py::arg("language"),
        py::arg("hashing_key"), py::arg("probability"));
  m.def("generate_sql_weibull", &biz::generate_sql_weibull, py::arg("language"),
        py::arg("hashing_key"), py::arg("shape"), py::arg("scale"));
}

LUMORA_PY_MODULE("components.translator.functions.business.business_sqlg", m) {
  m.attr("ACTIVITY_BITS_MAX_DAYS") = biz::kActivityBitsMaxDays;
  m.attr("MAX_POISSON_K") = biz::kMaxPoissonK;
}

LUMORA_PY_MODULE("components.translator.functions.business.activity", m) {
  // Reads the same constant as business_sqlg, so both modules report the same limit.
  m.attr("ACTIVITY_BITS_MAX_DAYS") = biz::kActivityBitsMaxDays;
}
