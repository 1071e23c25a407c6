// The proof that every node of an eager plan declares exactly the coherent groups that depend on
// it, walked from the amplitudes back to the first stage: a closure's domain is its own group; a
// finalization output's domain the union of the domains of the nodes that read the value slot it
// stores; an attachment's domain the union of the two output domains of its current's finalization
// in the same stage; an invocation's domain the union of its attachments' domains.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "common/error.hpp"
#include "eager/plan/direct_plan_phases.hpp"

namespace trindle::eager_direct {

namespace {

[[noreturn]] void fail_selector_mismatch(std::string_view subject) {
  fail(ErrorKind::Artifact, "{} selector domain does not match its dependency closure", subject);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The proof of one domain.

SelectorDomainProver::SelectorDomainProver(std::span<const std::vector<std::uint32_t>> domains,
                                           std::span<const std::uint32_t> coherent_group_ids)
    : domains_(domains), group_count_(coherent_group_ids.size()), marks_(coherent_group_ids.size(), 0) {
  for (std::uint64_t k = 0; k < coherent_group_ids.size() && dense_positions_; ++k) {
    dense_positions_ = coherent_group_ids[k] == k;
  }
  if (dense_positions_) return;
  sparse_positions_.reserve(coherent_group_ids.size());
  for (std::uint64_t k = 0; k < coherent_group_ids.size(); ++k) sparse_positions_.emplace(coherent_group_ids[k], k);
}

std::uint64_t SelectorDomainProver::position(std::uint32_t group) const noexcept {
  if (dense_positions_) return group < group_count_ ? group : kUnknownGroup;
  const auto found = sparse_positions_.find(group);
  return found == sparse_positions_.end() ? kUnknownGroup : found->second;
}

std::string SelectorProofSubject::text() const {
  if (staged) return fmt::format("eager stage {} {} {}", stage_index, kind, index);
  return fmt::format("eager {} {}", kind, index);
}

bool SelectorDomainProver::matches(std::uint32_t target, std::span<const std::uint32_t> sources) {
  if (target == kEagerMissingId) {
    fail(ErrorKind::Artifact, "eager selector proof target domain uses the reserved missing ID");
  }
  if (target >= domains_.size()) {
    fail(ErrorKind::Artifact, "eager selector proof target domain index {} is outside 0..{}", target, domains_.size());
  }

  // Within a proof a mark equal to the epoch is a target group not yet matched, the epoch plus one
  // a matched one; anything else is stale. The epoch stays even, so the last one before the marks
  // are cleared is 0xFFFFFFFE, whose matched mark is 0xFFFFFFFF.
  if (epoch_ > 0xFFFFFFFDu) {
    std::fill(marks_.begin(), marks_.end(), 0);
    epoch_ = 2;
  } else {
    epoch_ += 2;
  }
  const std::uint32_t unmatched = epoch_;
  const std::uint32_t matched_mark = epoch_ + 1;

  const std::vector<std::uint32_t>& members = domains_[target];
  for (const std::uint32_t group : members) {
    const std::uint64_t at = position(group);
    if (at == kUnknownGroup) fail(ErrorKind::Artifact, "eager selector proof references an unknown group");
    marks_[at] = unmatched;
  }

  // Every source is a closure domain or the target of an earlier proof, so its members are known.
  std::uint64_t matched = 0;
  for (const std::uint32_t source : sources) {
    TRINDLE_INVARIANT(source < domains_.size(), "SelectorDomainProver source domain");
    for (const std::uint32_t group : domains_[source]) {
      const std::uint64_t at = position(group);
      TRINDLE_INVARIANT(at != kUnknownGroup, "SelectorDomainProver source group");
      std::uint32_t& mark = marks_[at];
      if (mark == unmatched) {
        mark = matched_mark;
        ++matched;
      } else if (mark != matched_mark) {
        return false;
      }
    }
  }
  return matched == members.size();
}

void SelectorDomainProver::prove(std::uint32_t target, std::span<const std::uint32_t> sources,
                                 std::string_view subject) {
  if (!matches(target, sources)) fail_selector_mismatch(subject);
}

void SelectorDomainProver::prove(std::uint32_t target, std::span<const std::uint32_t> sources,
                                 const SelectorProofSubject& subject) {
  if (!matches(target, sources)) fail_selector_mismatch(subject.text());
}

// ---------------------------------------------------------------------------------------------
// The pass.

namespace {

constexpr std::uint64_t kNoAmplitudeOwner = std::uint64_t{1} << 32;

// For each value slot, the selector domains of the nodes that read it.
class SelectorValueConsumers {
 public:
  explicit SelectorValueConsumers(std::uint64_t value_count) : lists_(value_count) {}

  // Appends `domain` to the readers of `slot`, unless the last reader recorded has it already.
  void record_value_consumer(std::uint32_t slot, std::uint32_t domain, std::string_view label) {
    if (slot == kEagerMissingId) fail(ErrorKind::Artifact, "{} uses the reserved missing ID", label);
    if (slot >= lists_.size()) fail(ErrorKind::Artifact, "{} index {} is outside 0..{}", label, slot, lists_.size());
    std::vector<std::uint32_t>& list = lists_[slot];
    if (list.empty() || list.back() != domain) list.push_back(domain);
  }

  // The readers of a finalization output's slot: none when it stores nothing.
  std::span<const std::uint32_t> of_output(std::uint32_t slot, std::string_view label) const {
    if (slot == kEagerMissingId) return {};
    if (slot >= lists_.size()) fail(ErrorKind::Artifact, "{} index {} is outside 0..{}", label, slot, lists_.size());
    return lists_[slot];
  }

 private:
  std::vector<std::vector<std::uint32_t>> lists_;
};

// What a stage's finalization of a current declares; `stage` names the stage that set it (the row
// index plus one), so a new stage needs no reset.
struct SelectorFinalizedCurrent {
  std::uint64_t stage = 0;
  std::uint32_t unpropagated_domain = 0;
  std::uint32_t propagated_domain = 0;
};

std::uint32_t checked_selector_current(std::uint32_t current, std::uint64_t current_count, std::string_view label) {
  if (current == kEagerMissingId) fail(ErrorKind::Artifact, "{} uses the reserved missing ID", label);
  if (current >= current_count) {
    fail(ErrorKind::Artifact, "{} index {} is outside 0..{}", label, current, current_count);
  }
  return current;
}

}  // namespace

void prove_selector_domains(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                            std::span<const EagerDirectReductionGroup> reduction_groups) {
  const std::uint64_t amplitude_count = derivations.amplitude_count;
  const std::uint64_t domain_count = derivations.selector_domains.size();

  // Every amplitude has exactly one owner: the reduction groups were proved to cover each once.
  std::vector<std::uint64_t> owners(amplitude_count, kNoAmplitudeOwner);
  for (const EagerDirectReductionGroup& group : reduction_groups) {
    for (const std::uint32_t amplitude : group.amplitudes) {
      TRINDLE_INVARIANT(amplitude < amplitude_count && owners[amplitude] == kNoAmplitudeOwner,
                        "prove_selector_domains owners");
      owners[amplitude] = group.coherent_group_id;
    }
  }
  SelectorDomainProver prover(derivations.selector_domains, derivations.coherent_group_ids);
  SelectorValueConsumers consumers(plan.values.size());

  for (std::uint64_t i = 0; i < plan.closures.size(); ++i) {
    const EagerClosureRow& closure = plan.closures[i];
    const std::uint32_t amplitude = closure.amplitude_index;
    if (amplitude == kEagerMissingId) fail(ErrorKind::Artifact, "eager closure amplitude uses the reserved missing ID");
    if (amplitude >= amplitude_count) {
      fail(ErrorKind::Artifact, "eager closure amplitude index {} is outside 0..{}", amplitude, amplitude_count);
    }
    const std::uint64_t owner = owners[amplitude];
    TRINDLE_INVARIANT(owner != kNoAmplitudeOwner, "prove_selector_domains amplitude owner");
    if (closure.coherent_group_id != owner) {
      fail(ErrorKind::Artifact, "eager closure {} coherent group disagrees with reduction ownership", i);
    }
    const std::uint32_t domain = closure.selector_domain_id;
    if (domain == kEagerMissingId) {
      fail(ErrorKind::Artifact, "eager selector proof domain uses the reserved missing ID");
    }
    if (domain >= domain_count) {
      fail(ErrorKind::Artifact, "eager selector proof domain index {} is outside 0..{}", domain, domain_count);
    }
    const std::vector<std::uint32_t>& members = derivations.selector_domains[domain];
    if (members.size() != 1 || members.front() != owner) {
      fail_selector_mismatch(SelectorProofSubject{"closure", i}.text());
    }
    consumers.record_value_consumer(closure.left_value_slot_id, domain, "eager closure left value");
    consumers.record_value_consumer(closure.right_value_slot_id, domain, "eager closure right value");
  }

  // The attachments' domains side by side, so that an invocation's sources are one run of them.
  std::vector<std::uint32_t> attachment_domains;
  attachment_domains.reserve(plan.attachments.size());
  for (const EagerAttachmentRow& attachment : plan.attachments) {
    attachment_domains.push_back(attachment.selector_domain_id);
  }

  std::vector<SelectorFinalizedCurrent> finalized(plan.currents.size());
  for (std::uint64_t row = plan.stages.size(); row-- > 0;) {
    const EagerStageRow& stage = plan.stages[row];
    const std::uint32_t s = stage.stage_index;
    const std::uint64_t stamp = row + 1;
    const std::uint64_t invocation_end = checked_range_end(stage.invocation_start, stage.invocation_count,
                                                           plan.invocations.size(), "eager selector stage invocations");
    const std::uint64_t attachment_end = checked_range_end(stage.attachment_start, stage.attachment_count,
                                                           plan.attachments.size(), "eager selector stage attachments");
    const std::uint64_t finalization_end =
        checked_range_end(stage.finalization_start, stage.finalization_count, plan.finalizations.size(),
                          "eager selector stage finalizations");

    for (std::uint64_t p = stage.finalization_start; p < finalization_end; ++p) {
      const EagerFinalizationRow& finalization = plan.finalizations[p];
      const std::uint64_t j = p - stage.finalization_start;
      prover.prove(finalization.unpropagated_selector_domain_id,
                   consumers.of_output(finalization.unpropagated_value_slot_id,
                                       "eager unpropagated finalization value"),
                   SelectorProofSubject{"unpropagated finalization", j, true, s});
      prover.prove(finalization.propagated_selector_domain_id,
                   consumers.of_output(finalization.propagated_value_slot_id, "eager propagated finalization value"),
                   SelectorProofSubject{"propagated finalization", j, true, s});
      const std::uint32_t current = checked_selector_current(finalization.current_id, plan.currents.size(),
                                                             "eager selector finalization current");
      finalized[current] = {stamp, finalization.unpropagated_selector_domain_id,
                            finalization.propagated_selector_domain_id};
    }

    for (std::uint64_t p = stage.attachment_start; p < attachment_end; ++p) {
      const EagerAttachmentRow& attachment = plan.attachments[p];
      const std::uint64_t j = p - stage.attachment_start;
      const std::uint32_t current = checked_selector_current(attachment.result_current_id, plan.currents.size(),
                                                             "eager selector attachment current");
      const SelectorFinalizedCurrent& outputs = finalized[current];
      if (outputs.stage != stamp) {
        fail(ErrorKind::Artifact, "eager stage {} attachment {} has no finalized current", s, j);
      }
      const std::array<std::uint32_t, 2> sources{outputs.unpropagated_domain, outputs.propagated_domain};
      prover.prove(attachment.selector_domain_id, sources, SelectorProofSubject{"attachment", j, true, s});
    }

    for (std::uint64_t p = stage.invocation_start; p < invocation_end; ++p) {
      const EagerInvocationRow& invocation = plan.invocations[p];
      const std::uint64_t k = p - stage.invocation_start;
      if (invocation.attachment_start < stage.attachment_start) {
        fail(ErrorKind::Artifact, "eager invocation attachment precedes its stage");
      }
      const std::uint64_t relative_start = invocation.attachment_start - stage.attachment_start;
      std::uint64_t relative_end = 0;
      if (!checked_add(relative_start, invocation.attachment_count, relative_end)) {
        fail(ErrorKind::Artifact, "eager invocation attachment range overflows");
      }
      if (relative_end > stage.attachment_count) {
        fail(ErrorKind::Artifact, "eager invocation attachment range exceeds its stage");
      }
      const std::span<const std::uint32_t> sources =
          std::span<const std::uint32_t>(attachment_domains).subspan(invocation.attachment_start,
                                                                     invocation.attachment_count);
      prover.prove(invocation.selector_domain_id, sources, SelectorProofSubject{"invocation", k, true, s});
      consumers.record_value_consumer(invocation.left_value_slot_id, invocation.selector_domain_id,
                                      "eager invocation left value");
      consumers.record_value_consumer(invocation.right_value_slot_id, invocation.selector_domain_id,
                                      "eager invocation right value");
    }
  }
}

}  // namespace trindle::eager_direct
