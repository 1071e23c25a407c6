/*
 * Adds up profiling records, turns a profile into a report and checks that a report's phase times
 * fit inside its wall time. The accumulation and conversion bodies are generated from the shared
 * field list: each field's class selects a macro that adds, merges, copies or skips it. The two
 * traffic arrays, the report's wall time and the selector plan fall outside that scheme and are
 * handled by hand. Validation picks a phase list by execution kind and passes it to one common
 * check. Recurrence reports then get a second check of the kernel times nested in their schedule
 * time. A failed check raises an Internal error, and reports are never altered by validation.
 */
#include "engine/native_profile/native_profile.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/error.hpp"

namespace trindle {
namespace {

// Zero has to be tested on both sides, because a plain minimum would let an unset value win: 0
// with 8 gives 8, 8 with 0 stays 8, and 8 with 4 gives 4.
void add_min_tile(std::uint64_t& mine, std::uint64_t other) {
  if (mine == 0) {
    mine = other;
  } else if (other != 0) {
    mine = std::min(mine, other);
  }
}

// Growing first keeps the loop in bounds. The target never shrinks: {1, 2} plus {3, 4, 5} gives
// {4, 6, 5}, and {1, 2, 3} plus {4} gives {5, 2, 3}.
void add_stages(std::vector<double>& mine, const std::vector<double>& other) {
  if (mine.size() < other.size()) mine.resize(other.size(), 0.0);
  for (std::size_t i = 0; i < other.size(); ++i) mine[i] += other[i];
}

// The finiteness test rejects NaN and both infinities; -0.0 passes because it compares equal to
// 0.0.
bool valid_duration(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

// The absolute floor of 1e-9 s applies up to a reference of 1000 s; above that the relative part
// takes over, so 5000 s allows 5e-9 s.
double phase_tolerance(double reference) { return std::max(1e-12 * reference, 1e-9); }

}  // namespace

// Accumulation by class. A profile keeps its own wall time; a report sums it.
#define TRINDLE_PROFILE_ADD_wall(name)
// Each expansion carries its own semicolon, since the field list puts no separator between its
// entries.
#define TRINDLE_PROFILE_ADD_duration(name) name += other.name;
#define TRINDLE_PROFILE_ADD_entry_time(name) name += other.name;
#define TRINDLE_PROFILE_ADD_count(name) name += other.name;
#define TRINDLE_PROFILE_ADD_entry_count(name) name += other.name;
#define TRINDLE_PROFILE_ADD_min_tile(name) add_min_tile(name, other.name);
#define TRINDLE_PROFILE_ADD_max(name) name = std::max(name, other.name);
#define TRINDLE_PROFILE_ADD_stages(name) add_stages(name, other.name);
// The plan classes expand to nothing because their fields must be taken over together, which the
// report's accumulate does after the field list.
#define TRINDLE_PROFILE_ADD_plan_kind(name)
#define TRINDLE_PROFILE_ADD_plan_group_sizes(name)
#define TRINDLE_PROFILE_ADD_plan_count(name)
#define TRINDLE_PROFILE_ADD_plan_lane_width(name)
#define TRINDLE_PROFILE_ADD_plan_occupancy(name)
// Token pasting picks the macro for the class, so a new class needs an entry in every macro family
// here or the expansion will not compile.
#define TRINDLE_PROFILE_ADD(name, kind) TRINDLE_PROFILE_ADD_##kind(name)

// A profile has no members of the report-only classes, so these must stay empty: naming such a
// field would not compile.
#define TRINDLE_PROFILE_ADD_IN_PROFILE_entry_time(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_entry_count(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_wall(name) TRINDLE_PROFILE_ADD_wall(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_duration(name) TRINDLE_PROFILE_ADD_duration(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_count(name) TRINDLE_PROFILE_ADD_count(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_min_tile(name) TRINDLE_PROFILE_ADD_min_tile(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_max(name) TRINDLE_PROFILE_ADD_max(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_stages(name) TRINDLE_PROFILE_ADD_stages(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_plan_kind(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_plan_group_sizes(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_plan_count(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_plan_lane_width(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE_plan_occupancy(name)
#define TRINDLE_PROFILE_ADD_IN_PROFILE(name, kind) TRINDLE_PROFILE_ADD_IN_PROFILE_##kind(name)

// The fields a report copies from a profile.
#define TRINDLE_PROFILE_COPY_IN_PROFILE_wall(name) report.name = profile.name;
#define TRINDLE_PROFILE_COPY_IN_PROFILE_duration(name) report.name = profile.name;
// Left empty so that the report keeps its default member values for figures a profile does not
// hold.
#define TRINDLE_PROFILE_COPY_IN_PROFILE_entry_time(name)
#define TRINDLE_PROFILE_COPY_IN_PROFILE_count(name) report.name = profile.name;
#define TRINDLE_PROFILE_COPY_IN_PROFILE_entry_count(name)
#define TRINDLE_PROFILE_COPY_IN_PROFILE_min_tile(name) report.name = profile.name;
#define TRINDLE_PROFILE_COPY_IN_PROFILE_max(name) report.name = profile.name;
#define TRINDLE_PROFILE_COPY_IN_PROFILE_stages(name) report.name = profile.name;
#define TRINDLE_PROFILE_COPY_IN_PROFILE_plan_kind(name)
#define TRINDLE_PROFILE_COPY_IN_PROFILE_plan_group_sizes(name)
#define TRINDLE_PROFILE_COPY_IN_PROFILE_plan_count(name)
#define TRINDLE_PROFILE_COPY_IN_PROFILE_plan_lane_width(name)
#define TRINDLE_PROFILE_COPY_IN_PROFILE_plan_occupancy(name)
#define TRINDLE_PROFILE_COPY(name, kind) TRINDLE_PROFILE_COPY_IN_PROFILE_##kind(name)

void NativeProfile::accumulate(const NativeProfile& other) {
  TRINDLE_NATIVE_PROFILE_FIELDS(TRINDLE_PROFILE_ADD_IN_PROFILE)
  for (std::size_t i = 0; i < legacy_boundary_traffic_counts.size(); ++i) {
    // These arrays are not in the field list, so the macro expansion above does not reach them.
    legacy_boundary_traffic_counts[i] += other.legacy_boundary_traffic_counts[i];
  }
  for (std::size_t i = 0; i < forbidden_traffic_counts.size(); ++i) forbidden_traffic_counts[i] += other.forbidden_traffic_counts[i];
}

NativeProfileReport NativeProfileReport::from_profile(const NativeProfile& profile) {
  NativeProfileReport report;
  TRINDLE_NATIVE_PROFILE_FIELDS(TRINDLE_PROFILE_COPY)
  return report;
}

void NativeProfileReport::accumulate(const NativeProfileReport& other) {
  // Added by hand because the wall class expands to nothing in the shared macros, which is what
  // lets a profile keep its own value. Giving that macro a body would count the wall time twice
  // here.
  wall_time_s += other.wall_time_s;
  TRINDLE_NATIVE_PROFILE_FIELDS(TRINDLE_PROFILE_ADD)
  if (selector_plan_kind == "none" && other.selector_plan_kind != "none") {
    // All five plan fields move in one step so that sizes, count, lane width and occupancy
    // describe the same plan. Once a plan is held, later ones are ignored, even if they differ.
    selector_plan_kind = other.selector_plan_kind;
    selector_group_sizes = other.selector_group_sizes;
    selector_reordered_point_count = other.selector_reordered_point_count;
    selector_simd_lane_width = other.selector_simd_lane_width;
    selector_simd_occupancy = other.selector_simd_occupancy;
  }
}

// NaN and the infinities are handled before formatting to fix their spelling. A tiny negative
// value such as -1e-12 prints as "-0.000000000", so the sign still shows why it was refused.
std::string profile_duration_text(double seconds) {
  if (std::isnan(seconds)) return "NaN";
  if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
  return fmt::format("{:.9f}", seconds);
}

// The wall time is checked first because the later comparison relies on it: with a NaN wall time,
// "greater than" would be false and any sum would pass.
void check_phases_within_wall_time(const NativeProfileReport& report, const std::vector<ProfilePhase>& phases) {
  const double wall = report.wall_time_s;
  if (!valid_duration(wall)) fail(ErrorKind::Internal, "native profile has invalid wall time {}s", profile_duration_text(wall));
  // Negative zero is the exact identity of floating-point addition, so a list of -0.0 phases keeps
  // its sign; the comparison below is unaffected.
  double sum = -0.0;
  for (const ProfilePhase& phase : phases) {
    // Checking before adding keeps NaN out of the sum and names the first bad phase in list order.
    if (!valid_duration(phase.seconds)) {
      fail(ErrorKind::Internal, "native profile has invalid {} time {}s", phase.label, profile_duration_text(phase.seconds));
    }
    sum += phase.seconds;
  }
  // With a wall time of 2 s the limit is 2.000000001 s: phases totalling 2.0000000005 s pass, and
  // 2.000000002 s fails.
  if (sum > wall + phase_tolerance(wall)) {
    fail(ErrorKind::Internal, "native profile exclusive top-level phases account for {}s, exceeding wall time {}s",
         profile_duration_text(sum), profile_duration_text(wall));
  }
}

// Builds the list and checks it; nothing is returned. List order decides which invalid phase is
// reported first and the order of summation.
void native_profile_phase_table(const NativeProfileReport& r, bool eager) {
  std::vector<ProfilePhase> phases = {
      {"native input pack", r.native_input_pack_time_s},   {"native input crossing", r.native_input_crossing_time_s},
      {"runtime orchestration", r.orchestration_time_s},   {"state preparation", r.state_prepare_time_s},
      {"state clearing", r.state_clear_time_s},            {"source fill", r.source_fill_time_s},
      {"momentum input setup", r.momentum_input_setup_time_s}, {"model parameter setup", r.model_parameter_setup_time_s},
  };
  if (eager) {
    // One inclusive figure stands for the whole eager execution, so the separate packing,
    // assignment, amplitude and reduction times stay out of the sum.
    phases.push_back({"inclusive eager execution", r.stage_evaluator_call_time_s});
  } else {
    phases.insert(phases.end(), {{"stage input pack", r.stage_input_pack_time_s},
                                 {"stage evaluator calls", r.stage_evaluator_call_time_s},
                                 {"stage output assignment", r.output_assign_time_s},
                                 {"amplitude input pack", r.amplitude_input_pack_time_s},
                                 {"amplitude evaluator calls", r.amplitude_evaluator_call_time_s},
                                 {"reduction", r.reduction_time_s}});
  }
  // The selector times are zero in a report just converted from a profile, so they count only if
  // set before this check.
  phases.insert(phases.end(), {{"total materialization", r.total_materialization_time_s},
                               {"final output copy", r.final_output_copy_time_s},
                               {"selector planning", r.selector_planner_time_s},
                               {"selector gather", r.selector_gather_time_s},
                               {"selector scatter", r.selector_scatter_time_s}});
  check_phases_within_wall_time(r, phases);
}

// The kernel, finalization and closure times are absent from the first list because the inclusive
// schedule time is meant to cover them; listing them there would count them twice. They are
// compared with that schedule time afterwards.
void validate_native_profile_phases(const NativeProfileReport& r) {
  check_phases_within_wall_time(r, {{"native input pack", r.native_input_pack_time_s},
                                    {"native input crossing", r.native_input_crossing_time_s},
                                    {"runtime orchestration", r.orchestration_time_s},
                                    {"state preparation", r.state_prepare_time_s},
                                    {"state clearing", r.state_clear_time_s},
                                    {"source preparation", r.source_fill_time_s},
                                    {"external momentum flatten", r.momentum_input_setup_time_s},
                                    {"model parameter setup", r.model_parameter_setup_time_s},
                                    {"recurrence momentum-form fill", r.recurrence_momentum_fill_time_s},
                                    {"recurrence union source fill", r.recurrence_union_source_fill_time_s},
                                    {"inclusive recurrence schedule", r.recurrence_schedule_time_s},
                                    {"recurrence replay output mapping", r.recurrence_replay_output_mapping_time_s},
                                    {"reduction", r.reduction_time_s},
                                    {"total materialization", r.total_materialization_time_s},
                                    {"final output copy", r.final_output_copy_time_s},
                                    {"selector planning", r.selector_planner_time_s},
                                    {"selector gather", r.selector_gather_time_s},
                                    {"selector scatter", r.selector_scatter_time_s}});
  const ProfilePhase parts[] = {{"source kernels", r.recurrence_source_kernel_time_s},
                                {"contribution kernels", r.recurrence_contribution_kernel_time_s},
                                {"current finalization", r.recurrence_finalization_time_s},
                                {"amplitude closure", r.recurrence_closure_time_s}};
  for (const ProfilePhase& part : parts) {
    if (!valid_duration(part.seconds)) {
      fail(ErrorKind::Internal, "native recurrence profile has invalid {} time {}s", part.label,
           profile_duration_text(part.seconds));
    }
  }
  const double sum = ((parts[0].seconds + parts[1].seconds) + parts[2].seconds) + parts[3].seconds;
  // Already known to be a valid duration, as it was one of the phases checked above.
  const double schedule = r.recurrence_schedule_time_s;
  // A schedule of 0.5 s with parts of 0.2, 0.2, 0.05 and 0.05 s passes; raising one part by 0.01 s
  // fails.
  if (sum > schedule + phase_tolerance(schedule)) {
    fail(ErrorKind::Internal,
         "native recurrence schedule sub-attribution accounts for {}s, exceeding inclusive recurrence schedule time {}s",
         profile_duration_text(sum), profile_duration_text(schedule));
  }
}

void validate_native_profile_report(ExecutionKind kind, const NativeProfileReport& report) {
  switch (kind) {
    case ExecutionKind::Compiled: return native_profile_phase_table(report, false);
    case ExecutionKind::Eager: return native_profile_phase_table(report, true);
    case ExecutionKind::Recurrence:
    case ExecutionKind::OnTheFly: return validate_native_profile_phases(report);
  }
  // Reached only when the value matches none of the enumerators handled above, since every case
  // returns.
  fail_invariant("execution kind of a profile report");
}

}  // namespace trindle
