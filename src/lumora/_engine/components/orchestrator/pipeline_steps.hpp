#pragma once
// The pipeline steps that the translator and the statement handlers provide, installed
// into the process's `PipelineHooks` once, before the first request.

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"

namespace lumora::orchestrator {

// Fills every hook of `hooks` that is still empty with the step this build provides;
// a hook set beforehand (by a test or a host) is kept.
void install_pipeline_steps(PipelineHooks& hooks);

}  // namespace lumora::orchestrator
