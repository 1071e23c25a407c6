// The selector schedules of a materialized helicity recurrence, and the check that a set of active
// evaluator chunks can run in stage order.
#include <algorithm>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "common/error.hpp"
#include "records/helicity_recurrence.hpp"
#include "engine/compiled/load/helicity_materialization_load.hpp"
#include "engine/compiled/load/helicity_schema.hpp"

namespace trindle {
namespace {

// The ids of `ids` (ascending) that are not in `set` (ascending).
IdList ids_outside(std::span<const std::uint64_t> ids, std::span<const std::uint64_t> set) {
  // set_difference walks both ranges once and needs them sorted. Ids 2, 5, 7 against the set 2, 7,
  // 9 give 5.
  IdList outside;
  std::set_difference(ids.begin(), ids.end(), set.begin(), set.end(), std::back_inserter(outside));
  return outside;
}

// The chunk activation check, with the availability marks kept between calls: a current is
// available while its mark equals the current round, so a round starts without clearing them.
class ChunkActivationCheck {
 public:
  ChunkActivationCheck(const CompiledChunkPlan& plan, std::size_t current_count)
      : plan_(plan), marks_(current_count, 0) {}

  // The context is a callable so that the failure branches build its text only when they need it.
  // Null restrictions mean that currents or roots are not limited to a selector domain.
  template <typename Context>
  void run(const Context& context, std::span<const std::uint8_t> available, std::span<const IdList> stage_chunks,
           std::span<const std::uint64_t> amplitude_chunks, const IdList* allowed_currents, const IdList* allowed_roots) {
    if (stage_chunks.size() != plan_.stages.size()) {
      fail(ErrorKind::Artifact, "{} has {} stage schedules, expected {}", context(), stage_chunks.size(),
           plan_.stages.size());
    }
    start_round();
    // With a restriction, only currents that are both allowed and available start out marked. An
    // available source outside the domain stays unmarked, so a chunk that depends on it fails as
    // missing an ancestor.
    if (allowed_currents != nullptr) {
      for (const std::uint64_t c : *allowed_currents) {
        if (c < available.size() && available[c] != 0) mark(c);
      }
    } else {
      for (std::size_t c = 0; c < available.size(); ++c) {
        if (available[c] != 0) mark(c);
      }
    }
    for (std::size_t s = 0; s < stage_chunks.size(); ++s) {
      const CompiledStageChunks& stage = plan_.stages[s];
      const IdList& chunks = stage_chunks[s];
      // Comes before the loops, which use the chunk ids as subscripts into the stage's outputs and
      // ancestors without testing them again.
      check_ordered_ids(chunks, stage.chunk_outputs.size(),
                        [&context, s] { return fmt::format("{} stage {} active chunks", context(), s); });
      for (const std::uint64_t c : chunks) {
        if (allowed_currents != nullptr) {
          // A chunk produces all its outputs together, so each of them must be allowed, not only
          // the one for which the chunk was chosen. A chunk with outputs 4 and 5 is refused when
          // only 4 is allowed.
          const IdList outside = ids_outside(stage.chunk_outputs[c], *allowed_currents);
          if (!outside.empty()) {
            fail(ErrorKind::Artifact, "{} stage {} evaluator chunk {} crosses selector domains through currents {}",
                 context(), s, c, id_list_text(outside));
          }
        }
        const IdList missing = unavailable(stage.chunk_ancestors[c]);
        if (!missing.empty()) {
          fail(ErrorKind::Artifact, "{} stage {} evaluator chunk {} is missing compiled ancestors {}", context(), s, c,
               id_list_text(missing));
        }
      }
      // Marking waits until all chunks of the stage have been checked, so a chunk can depend on
      // sources and earlier stages but not on a neighbour in its own stage. If chunk 0 makes
      // current 6 and chunk 1 of the same stage needs it, chunk 1 fails; marking inside the first
      // loop would let it through.
      for (const std::uint64_t c : chunks) {
        for (const std::uint64_t current : stage.chunk_outputs[c]) mark(current);
      }
    }
    check_ordered_ids(amplitude_chunks, plan_.amplitude_chunk_roots.size(),
                      [&context] { return fmt::format("{} active amplitude chunks", context()); });
    // By now the marks hold the initial currents plus the outputs of all active stage chunks,
    // which is what an amplitude chunk may depend on.
    for (const std::uint64_t c : amplitude_chunks) {
      if (allowed_roots != nullptr) {
        const IdList outside = ids_outside(plan_.amplitude_chunk_roots[c], *allowed_roots);
        if (!outside.empty()) {
          fail(ErrorKind::Artifact, "{} amplitude evaluator chunk {} crosses selector domains through roots {}", context(),
               c, id_list_text(outside));
        }
      }
      const IdList missing = unavailable(plan_.amplitude_chunk_ancestors[c]);
      if (!missing.empty()) {
        fail(ErrorKind::Artifact, "{} amplitude evaluator chunk {} is missing compiled ancestors {}", context(), c,
             id_list_text(missing));
      }
    }
  }

 private:
  void start_round() {
    // Round 0 is skipped because cleared marks hold 0, and under that number all of them would
    // read as available.
    if (++round_ == 0) {  // wrapped: forget every mark
      std::fill(marks_.begin(), marks_.end(), 0);
      round_ = 1;
    }
  }
  void mark(std::uint64_t current) {
    // An id beyond the marks is dropped here and then reported by unavailable(), so it surfaces as
    // a missing ancestor and not as an out-of-range access.
    if (current < marks_.size()) marks_[current] = round_;
  }
  IdList unavailable(std::span<const std::uint64_t> currents) const {
    IdList missing;
    for (const std::uint64_t current : currents) {
      if (current >= marks_.size() || marks_[current] != round_) missing.push_back(current);
    }
    return missing;
  }

  // Held by reference, so the plan must outlive the check.
  const CompiledChunkPlan& plan_;
  std::vector<std::uint32_t> marks_;
  std::uint32_t round_ = 0;
};

// Where each id occurs in a family of chunk sets: for id x, the (set, chunk) pairs whose set holds
// x, in set then chunk order.
struct ChunkOccurrence {
  std::uint32_t set = 0;
  std::uint64_t chunk = 0;
};
// Inverts the chunk sets so that a lookup by id replaces a scan of all chunks. One family with
// chunks {1, 3} and {3} gives id 3 the pairs (0, 0) and (0, 1). Ids at or above id_count are left
// out, and an id in no chunk keeps an empty list.
std::vector<std::vector<ChunkOccurrence>> occurrences_by_id(std::span<const std::vector<IdList>* const> families,
                                                            std::size_t id_count) {
  std::vector<std::vector<ChunkOccurrence>> by_id(id_count);
  for (std::uint32_t s = 0; s < families.size(); ++s) {
    const std::vector<IdList>& chunks = *families[s];
    for (std::uint64_t k = 0; k < chunks.size(); ++k) {
      for (const std::uint64_t id : chunks[k]) {
        if (id < id_count) by_id[id].push_back({s, k});
      }
    }
  }
  return by_id;
}

}  // namespace

void validate_chunk_activation(std::string_view context, std::span<const std::uint8_t> available,
                               const CompiledChunkPlan& plan, std::span<const IdList> stage_chunks,
                               std::span<const std::uint64_t> amplitude_chunks,
                               const std::optional<IdList>& allowed_currents, const std::optional<IdList>& allowed_roots) {
  // The marks are sized by `available`, so a current past its end cannot become available, and a
  // chunk that needs one is refused. Each call builds fresh marks; the schedule loader below
  // reuses one check instead.
  ChunkActivationCheck check(plan, available.size());
  check.run([&] { return std::string(context); }, available, stage_chunks, amplitude_chunks,
            allowed_currents ? &*allowed_currents : nullptr, allowed_roots ? &*allowed_roots : nullptr);
}

std::vector<HelicityMaterializedSelectorSchedule> load_materialized_selector_schedules(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& in) {
  const auto& schedules = manifest.selector_schedules;
  const IdList& complete = in.domains.complete_ids;
  // Comparing the sizes first keeps complete[i] in range, and the loop stops at the first id that
  // differs.
  bool in_order = schedules.size() == complete.size();
  for (std::size_t i = 0; in_order && i < schedules.size(); ++i) in_order = schedules[i].selector_domain_id == complete[i];
  if (!in_order) throw TrindleError::artifact("helicity materialized selector schedules must cover complete domains in order");
  if (!in.schema.chunk_plan) {
    throw TrindleError::artifact("helicity materialized selector schedules require serialized stage evaluators");
  }
  const CompiledChunkPlan& plan = *in.schema.chunk_plan;
  const HelicityFinalRuntimeSchema& schema = in.schema;
  const std::size_t current_count = schema.current_slots.size();
  const std::size_t root_count = schema.amplitude_roots.size();

  // Built once, so that each schedule costs what it names: the routes' roots by domain, the stage
  // chunks producing each current and the amplitude chunks computing each root.
  std::vector<IdList> roots_by_domain(in.domains.complete.size());
  for (const HelicityMaterializedAmplitudeRouteManifest& route : manifest.amplitude_routes) {
    for (const std::uint64_t d : route.selector_domain_ids) {
      if (d < roots_by_domain.size()) roots_by_domain[d].push_back(route.materialized_root_id);
    }
  }
  // Routes can name the roots of a domain in any order and more than once. The lists are
  // normalized because each is later compared as a whole with a schedule's active roots.
  for (IdList& roots : roots_by_domain) normalize_id_list(roots);
  IdList labels;  // reused by every schedule
  std::vector<const std::vector<IdList>*> stage_outputs;
  for (const CompiledStageChunks& stage : plan.stages) stage_outputs.push_back(&stage.chunk_outputs);
  const auto producers = occurrences_by_id(stage_outputs, current_count);
  const std::vector<IdList>* amplitude_roots = &plan.amplitude_chunk_roots;
  // The amplitude chunks form a family of one, so `set` is 0 in these entries and only `chunk` is
  // used.
  const auto root_chunks = occurrences_by_id(std::span(&amplitude_roots, 1), root_count);
  // Sources need no producing chunk, so they are the currents available before the first stage
  // runs.
  std::vector<std::uint8_t> sources(current_count, 0);
  for (std::size_t c = 0; c < current_count; ++c) sources[c] = schema.current_slots[c].is_source ? 1 : 0;
  // Shared by all schedules: each run starts a new round instead of clearing one mark per current.
  ChunkActivationCheck activation(plan, current_count);

  std::vector<HelicityMaterializedSelectorSchedule> loaded;
  loaded.reserve(schedules.size());
  for (const HelicityMaterializedSelectorScheduleManifest& schedule : schedules) {
    const std::uint64_t d = schedule.selector_domain_id;
    const IdList& active = schedule.active_current_ids;
    const IdList& roots = schedule.active_root_ids;
    // Both id lists are checked before anything else because the code below uses them as
    // subscripts and runs binary searches on `active`.
    check_ordered_ids(active, current_count, [d] { return fmt::format("helicity selector schedule {} active current ids", d); });
    check_ordered_ids(roots, root_count, [d] { return fmt::format("helicity selector schedule {} active root ids", d); });
    const bool structural_zero = in.domains.structural_zero[d] != 0;
    // In a structurally zero domain the schedule must say so and list neither currents nor roots;
    // in another domain it must not claim to be zero.
    if (structural_zero ? !schedule.structural_zero || !active.empty() || !roots.empty() : schedule.structural_zero) {
      fail(ErrorKind::Artifact, "helicity selector schedule {} disagrees with structural-zero proof coverage", d);
    }
    // Equality works both ways: a root that a route needs but the schedule omits fails, and so
    // does a scheduled root that no route uses.
    if (roots_by_domain[d] != roots) fail(ErrorKind::Artifact, "helicity selector schedule {} active roots disagree with amplitude routes", d);
    if (!structural_zero && roots.empty()) fail(ErrorKind::Artifact, "helicity selector schedule {} has no active amplitude roots", d);
    for (const std::uint64_t r : roots) {
      const HelicityAmplitudeRoot& root = schema.amplitude_roots[r];
      if (!std::binary_search(active.begin(), active.end(), root.left_current_id) ||
          !std::binary_search(active.begin(), active.end(), root.right_current_id)) {
        fail(ErrorKind::Artifact, "helicity selector schedule {} omits a parent of active root {}", d, r);
      }
    }
    // A structurally zero schedule has no active currents at this point, so there are no source
    // labels to compare with the domain.
    if (!structural_zero) {
      labels.clear();
      for (const std::uint64_t c : active) {
        if (!schema.current_slots[c].is_source) continue;
        const auto source = schema.source_metadata.find(c);
        if (source == schema.source_metadata.end()) {
          fail(ErrorKind::Artifact, "helicity selector schedule {} references source current {} without source metadata", d, c);
        }
        labels.push_back(source->second.leg_label);
      }
      normalize_id_list(labels);
      // The domain's labels are strictly increasing (checked with the recurrence).
      const auto& states = in.recurrence.selector_domains[d].source_states;
      // The comparison also covers length: active sources with labels 1, 2, 4 do not match a
      // domain with labels 1, 2, 3, 4.
      if (!std::ranges::equal(labels, states, [](std::uint64_t label, const auto& state) { return label == state.external_label; })) {
        fail(ErrorKind::Artifact, "helicity selector schedule {} source-label coverage disagrees with its complete domain", d);
      }
    }

    HelicityMaterializedSelectorSchedule out;
    out.stage_chunks.resize(plan.stages.size());
    // Uncovered currents are gathered over the whole loop, so the error names all of them at once.
    // Where several chunks produce a current, all of them are scheduled.
    IdList uncovered;
    for (const std::uint64_t c : active) {
      for (const ChunkOccurrence& o : producers[c]) out.stage_chunks[o.set].push_back(o.chunk);
      if (!schema.current_slots[c].is_source && producers[c].empty()) uncovered.push_back(c);
    }
    if (!uncovered.empty()) {
      fail(ErrorKind::Artifact,
           "helicity selector schedule {} has active non-source currents without compiled stage output coverage: {}", d,
           id_list_text(uncovered));
    }
    // A chunk is added once for each active current it produces, so a chunk with active outputs 4
    // and 5 appears twice before this step. The activation check needs ordered chunk ids.
    for (IdList& chunks : out.stage_chunks) normalize_id_list(chunks);
    for (const std::uint64_t r : roots) {
      if (root_chunks[r].empty()) {
        fail(ErrorKind::Artifact, "helicity selector schedule {} has active roots without compiled amplitude output coverage", d);
      }
      for (const ChunkOccurrence& o : root_chunks[r]) out.amplitude_chunks.push_back(o.chunk);
    }
    normalize_id_list(out.amplitude_chunks);
    // The schedule's own currents and roots serve as the limits. Chunks were chosen because they
    // produce something active, and this is where one that also produces something inactive is
    // refused, along with chunks whose ancestors the schedule does not provide.
    activation.run([d] { return fmt::format("helicity selector schedule {}", d); }, sources, out.stage_chunks,
                   out.amplitude_chunks, &active, &roots);
    out.active_current_ids = active;
    out.active_root_ids = roots;
    out.selector_domain_id = d;
    out.structural_zero = schedule.structural_zero;
    loaded.push_back(std::move(out));
  }
  return loaded;
}

}  // namespace trindle
