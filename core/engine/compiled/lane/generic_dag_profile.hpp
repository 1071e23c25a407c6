// How the profiled generic DAG runs record their stage evaluators and their dense amplitude
// evaluator into a `NativeProfile`.
#pragma once

#include "engine/native_profile/native_profile.hpp"
#include "evaluator/stage/stage_evaluator.hpp"

namespace trindle {

// One stage's timings appended to the per-stage lists, its counters added.
void add_stage_evaluation_profile(NativeProfile& profile, const StageEvaluationProfile& stage);

// The stage phases' totals from the per-stage lists (after the last stage).
void total_stage_evaluation_profiles(NativeProfile& profile);

// The dense amplitude evaluator's timings and counters.
void record_amplitude_evaluation_profile(NativeProfile& profile, const StageEvaluationProfile& dense);

}  // namespace trindle
