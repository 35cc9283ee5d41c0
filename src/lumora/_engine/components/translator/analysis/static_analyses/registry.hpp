#pragma once
// The registries of the static checks, one per graph stage, in run order. The package's
// checks are listed here as they are written; both lists exist (possibly empty) before the
// first request.

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

namespace lumora::translator::static_analyses {

struct CheckRegistries {
  CheckRegistry parsed_checks;
  CheckRegistry base_checks;
};

// Built once, on first use.
const CheckRegistries& check_registries();

}  // namespace lumora::translator::static_analyses
