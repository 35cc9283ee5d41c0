// Python surface of the layering routines and the evaluation-kind labels: dependency maps,
// layer maps and layer plans travel as dictionaries and lists.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "lumora/_engine/components/translator/model/dag/cycles.hpp"
#include "lumora/_engine/components/translator/model/dag/layers.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "module_registry.hpp"
#include "pycompat/errors.hpp"
#include "shared_pybridge.hpp"

namespace py = pybind11;
namespace dag = lumora::translator::dag;
using pycompat::Value;

namespace {

// Carries dependency maps, layer maps and layer plans between Python values and the engine's dag
// types. The helpers ending in _of check the container kind and build native objects, those ending
// in _value build new dictionaries and lists, and the module lambdas chain them: convert, call the
// engine, convert back. No state is kept between calls. A wrong outer container throws a TypeError
// before the engine function runs.
std::vector<std::string> names_of(const Value& list) {
  if (!list.is_list() && !list.is_tuple()) throw pycompat::TypeError("a list of names is expected");
  std::vector<std::string> out;
  for (const Value& v : list.items()) {
    out.push_back(v.str());
  }
  return out;
}

// Every value must itself be a list or tuple, because names_of checks it: {"b": ["a"]} gives the
// entry b with the single name a, while {"b": "a"} throws instead of being read as a sequence of
// characters.
dag::DependencyMap deps_of(const Value& mapping) {
  if (!mapping.is_dict()) throw pycompat::TypeError("a dependency mapping is expected");
  dag::DependencyMap out;
  for (const auto& e : mapping.as_dict()) out.set(e.key.str(), names_of(e.value));
  return out;
}

// Only the outer container is checked here; each layer number is read through as_int, so the
// handling of a non-integer value rests with Value.
dag::LayerMap layers_of(const Value& mapping) {
  if (!mapping.is_dict()) throw pycompat::TypeError("a layer mapping is expected");
  dag::LayerMap out;
  for (const auto& e : mapping.as_dict()) out.set(e.key.str(), e.value.as_int());
  return out;
}

// Inverse of plan_value, but more lenient: a missing "computed" or "reported" key leaves that
// member at its default, and other keys are ignored. For example {0: {"computed": ["a"]}} gives
// layer 0 with computed holding a and reported untouched.
dag::LayerPlan plan_of(const Value& mapping) {
  if (!mapping.is_dict()) throw pycompat::TypeError("a layer plan is expected");
  dag::LayerPlan out;
  for (const auto& e : mapping.as_dict()) {
    // Declared inside the loop so that a layer lacking one of the keys cannot inherit the names of
    // the layer before it.
    dag::LayerEntry entry;
    if (const Value* c = e.value.as_dict().find("computed")) entry.computed = names_of(*c);
    if (const Value* r = e.value.as_dict().find("reported")) entry.reported = names_of(*r);
    out[e.key.as_int()] = std::move(entry);
  }
  return out;
}

// Keeps order and duplicates; an empty vector becomes an empty list, not None.
Value names_value(const std::vector<std::string>& names) {
  Value list = Value::list();
  for (const auto& n : names) list.as_list().append(Value(n));
  return list;
}

Value deps_value(const dag::DependencyMap& m) {
  Value d = Value::dict();
  for (const auto& [k, v] : m) d.as_dict().set(Value(k), names_value(v));
  return d;
}

Value layers_value(const dag::LayerMap& m) {
  Value d = Value::dict();
  for (const auto& [k, v] : m) d.as_dict().set(Value(k), Value(v));
  return d;
}

// Writes both keys for every layer, even when a list is empty, so Python code can index them
// without testing. The layer number stays the key, which lets plan_of read the result back.
Value plan_value(const dag::LayerPlan& plan) {
  Value d = Value::dict();
  for (const auto& [layer, entry] : plan) {
    Value e = Value::dict();
    e.as_dict().set(Value("computed"), names_value(entry.computed));
    e.as_dict().set(Value("reported"), names_value(entry.reported));
    d.as_dict().set(Value(layer), e);
  }
  return d;
}

}  // namespace

LUMORA_PY_MODULE("components.translator.dag.cycles", m) {
  // No py::arg is given here or for tarjan_scc, so the graph has to be passed by position. The
  // result is a list of name lists, in the order the engine returns them.
  m.def("find_clean_cycles", [](const Value& graph) {
    Value out = Value::list();
    for (const auto& c : dag::find_clean_cycles(deps_of(graph)))
      out.as_list().append(names_value(c));
    return out;
  });
  m.def("tarjan_scc", [](const Value& graph) {
    Value out = Value::list();
    for (const auto& c : dag::tarjan_scc(deps_of(graph))) out.as_list().append(names_value(c));
    return out;
  });
}

LUMORA_PY_MODULE("components.translator.dag.layers", m) {
  m.def(
      "get_topological_layers",
      [](const Value& d) { return layers_value(dag::get_topological_layers(deps_of(d))); },
      py::arg("node_deps"));
  m.def(
      "filter_dag_preserve_dependencies",
      [](const Value& d, const Value& e) {
        return deps_value(dag::filter_dag_preserve_dependencies(deps_of(d), names_of(e)));
      },
      py::arg("dag"), py::arg("explicit_nodes"));
  m.def(
      "compute_total_deps",
      [](const Value& d, const Value& a) {
        return deps_value(dag::compute_total_deps(deps_of(d), deps_of(a)));
      },
      py::arg("node_deps"), py::arg("artificial_deps"));
  m.def(
      "add_isolation_constraints",
      [](const Value& d, const Value& i) {
        return deps_value(dag::add_isolation_constraints(deps_of(d), names_of(i)));
      },
      py::arg("node_deps"), py::arg("isolated_nodes"));
  m.def(
      "compute_layer_bounds",
      [](const Value& d, const Value& f, const Value& i) {
        // Kept in a local because the same map is needed twice: to compute the bounds and to
        // expand the artificial dependencies in the result.
        const dag::DependencyMap deps = deps_of(d);
        const auto b = dag::compute_layer_bounds(
            deps, names_of(f), i.is_none() ? std::vector<std::string>{} : names_of(i));
        // Callers unpack by position: minimum layers, natural maximum, final maximum, artificial
        // dependencies. The first three match the parameter order of create_layer_plan, and the
        // fourth has the mapping form that artificial_deps takes in compute_total_deps and
        // validate_layer_plan.
        return Value::tuple({layers_value(b.min_layers), layers_value(b.max_layers_natural),
                             layers_value(b.max_layers_final),
                             deps_value(b.artificial.expand(deps))});
      },
      py::arg("node_deps"), py::arg("final_nodes"), py::arg("isolated_nodes") = Value());
  m.def(
      "create_layer_plan",
      [](const Value& lo, const Value& nat, const Value& fin) {
        return plan_value(dag::create_layer_plan(layers_of(lo), layers_of(nat), layers_of(fin)));
      },
      py::arg("min_layers"), py::arg("max_layers_natural"), py::arg("max_layers_final"));
  m.def(
      "validate_layer_plan",
      [](const Value& plan, const Value& d, const Value& f, const Value& a) {
        // None and an empty dictionary differ for the engine: None is passed as a null pointer, {}
        // as a pointer to an empty map. The map is a named local because its address must stay
        // valid during the call.
        const dag::DependencyMap artificial = a.is_none() ? dag::DependencyMap{} : deps_of(a);
        const auto check = dag::validate_layer_plan(plan_of(plan), deps_of(d), names_of(f),
                                                    a.is_none() ? nullptr : &artificial);
        // Problems the engine finds in the plan come back as a flag and a list of messages,
        // whereas an argument of the wrong container kind throws during conversion.
        return Value::tuple({Value(check.is_valid), names_value(check.errors)});
      },
      py::arg("plan"), py::arg("node_deps"), py::arg("final_nodes"),
      py::arg("artificial_deps") = Value());
  m.def("non_trivial_test", &dag::non_trivial_test);
}

LUMORA_PY_MODULE("components.translator.evaluation_kind", m) {
  m.def(
      "evaluation_kind_doc_label",
      [](lumora::shared::EvaluationKindEnum mode) -> std::optional<std::string> {
        // A mode without a label becomes None in Python, not an empty string. The label is copied
        // into an owned string before it is returned.
        if (auto label = lumora::translator::evaluation_kind_doc_label(mode))
          return std::string(*label);
        return std::nullopt;
      },
      py::arg("mode"));
}
