// Program assembly, the last phase of recurrence construction: the pending currents, the merged
// closure map and the pending reflection certificates become the validated recurrence program,
// with its dense current, contribution, finalization, destination and closure-term tables, its
// closure proof rows and certificates, and (topology replay) its colour-projection body.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/reflection_certificates.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct ProgramAssemblyInputs {
  RecurrenceStrategy layout = RecurrenceStrategy::TopologyReplay;
  const RecurrenceProcess* process = nullptr;
  const RecurrenceTemplateView* template_view = nullptr;
  std::vector<LCColorState> color_states;  // the interner's states, kept by the program
  std::span<const PendingCurrent> currents;
  PendingClosureMap closures;  // merged over the lanes
  std::set<std::uint32_t> visited_sectors;
  std::map<std::uint32_t, std::uint32_t> sector_owners;
  std::vector<RecurrenceReplayTarget> replay_targets;
  std::uint64_t retained_public_helicity_count = 0;
  bool helicity_support = false;  // the proofs still to apply (cleared when lanes replayed them)
  bool global_flip = false;
  std::vector<PendingReflectionCertificate> reflection_certificates;
};

// The program, or the first failure of its steps: the pending certificate checks, the flip replay,
// the resolved helicities, the live or projected tables, the three-line numbering ("three-line
// certificate count exceeds u32"), the candidate and target domains, the ordered emission, the
// certificate bundle, "physical sector count exceeds u32", the program's own validation and the
// certificate attachments.
RecurrenceProgram construct_reflection_certificates(ProgramAssemblyInputs inputs);

}  // namespace trindle
