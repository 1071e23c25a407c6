// The read-only view of a recurrence program that the all-flow helicity support reads, with the
// per-row view records it points into.
#pragma once

#include <optional>
#include <vector>

#include "recurrence/helicity_support/all_flow_helicity_support.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// Holds the view and what it borrows besides the program, which must outlive it. Not copyable: the
// view points into its own vectors.
class ProgramSupportView {
 public:
  explicit ProgramSupportView(const RecurrenceProgram& program);
  ProgramSupportView(const ProgramSupportView&) = delete;
  ProgramSupportView& operator=(const ProgramSupportView&) = delete;

  const AllFlowProgramView& view() const noexcept { return view_; }

 private:
  std::vector<std::optional<std::uint32_t>> destination_helicities_;
  std::vector<RuntimeSourceChoiceView> choices_;
  std::vector<SupportCurrentView> currents_;
  std::vector<SupportContributionView> contributions_;
  std::vector<SupportFinalizationView> finalizations_;
  std::vector<SupportClosureView> closures_;
  std::vector<SupportProofGroupView> groups_;
  std::vector<SupportProofContributionView> proof_contributions_;
  AllFlowProgramView view_;
};

}  // namespace trindle
