/*
 * Turns each row group into one capability record, in group order, joining the group's rows with
 * the kernel handle bound to its executor and, for a fused contribution, the descriptor's widths
 * and kernel. A separate step flattens such a record into the singleton fanout form. Rows are
 * borrowed and not copied, so the input's row tables must outlive both kinds of record.
 */
#include "recurrence/direct_plan/capability_records.hpp"

#include "common/error.hpp"

namespace trindle {

std::optional<DirectFusedCapability> direct_fused_capability(const FusedContributionDescriptor& descriptor) {
  if (descriptor.kind == FusedContributionDescriptor::kNone) return std::nullopt;
  DirectFusedCapability capability;
  // The two structs name the same values differently: intrinsic becomes scale, secondary becomes
  // interaction_program, fused becomes kernel and variant becomes intrinsic_kind.
  capability.scale = descriptor.intrinsic;
  capability.left_width = descriptor.left_width;
  capability.right_width = descriptor.right_width;
  capability.interaction_program = descriptor.secondary;
  capability.kernel = descriptor.fused;
  capability.destination_components = descriptor.result_width;
  capability.parameter_reference = descriptor.parameter_slot;
  capability.intrinsic_kind = descriptor.variant;
  capability.reads_momenta = descriptor.kind == FusedContributionDescriptor::kColorOrdered;
  return capability;
}

std::vector<DirectExecutorCapabilityRecord> build_direct_capability_records(const DirectCapabilityRecordInput& input,
                                                                            const DirectExecutorBinding& binding) {
  std::vector<DirectExecutorCapabilityRecord> records;
  records.reserve(input.row_groups.size());
  for (const DirectRowGroup& group : input.row_groups) {
    DirectExecutorCapabilityRecord record;
    record.executor = group.executor;
    record.role = group.role;
    record.stage = group.stage;
    std::uint64_t end = 0;
    // A wrapped sum would be small and pass the table-size tests below, letting subspan reach
    // outside the table.
    if (__builtin_add_overflow(group.row_start, std::uint64_t{group.row_count}, &end)) {
      fail(ErrorKind::Integrity, "direct interaction row range overflows usize");
    }
    const DirectKernelHandle* handle = nullptr;
    if (group.role == DirectExecutorRole::Closure) {
      // An end equal to the table size is allowed: with 10 rows, start 8 and count 2 pass, while
      // count 3 gives 11 and fails.
      if (end > input.closures.size()) fail(ErrorKind::Integrity, "direct interaction closure rows are absent");
      record.closure_rows = input.closures.subspan(group.row_start, group.row_count);
      handle = &direct_executor_with_role(binding, group.executor, DirectExecutorRole::Closure);
    } else if (group.role == DirectExecutorRole::Contribution) {
      if (end > input.contributions.size()) {
        fail(ErrorKind::Integrity, "direct interaction contribution rows are absent");
      }
      record.contribution_rows = input.contributions.subspan(group.row_start, group.row_count);
      // A contribution group without an executor keeps its rows but gets no handle, and the fused
      // step below skips it.
      if (group.executor != kDirectRowAbsent) {
        handle = &direct_executor_with_role(binding, group.executor, DirectExecutorRole::Contribution);
      }
    } else if (group.executor != kDirectRowAbsent) {
      // Groups of the remaining roles get a handle but no rows, so both row spans keep their
      // defaults.
      handle = &direct_executor_with_role(binding, group.executor, group.role);
    }
    if (handle != nullptr) {
      record.handle_kind = group.role == DirectExecutorRole::Contribution ? SingletonHandleKind::Contribution
                                                                          : SingletonHandleKind::Other;
      // The handle's own role is kept beside the kind derived from the group's role, and the
      // fanout record later carries both.
      record.raw_role = handle->role;
      record.context = handle->context;
      record.entry = handle->entry;
    }

    // An executor index past the end of the descriptor table counts as not fused and is no error.
    if (group.role == DirectExecutorRole::Contribution && group.executor != kDirectRowAbsent &&
        group.executor < binding.fused_descriptors.size()) {
      const FusedContributionDescriptor& descriptor = binding.fused_descriptors[group.executor];
      if (descriptor.kind != FusedContributionDescriptor::kNone) {
        if (handle == nullptr || handle->entry == nullptr) {
          fail(ErrorKind::Integrity, "direct interaction capability has no contribution handle");
        }
        if (group.executor >= binding.contribution_metadata.size() ||
            binding.contribution_metadata[group.executor].kind == DirectContributionMetadata::kNone) {
          fail(ErrorKind::Integrity, "direct contribution executor {} has no authenticated execution metadata",
               group.executor);
        }
        if (handle->role != DirectExecutorRole::Contribution) {
          fail(ErrorKind::Integrity, "direct interaction capability is attached to a non-contribution executor");
        }
        const DirectContributionMetadata& metadata = binding.contribution_metadata[group.executor];
        // Both sources must agree on the output width: a descriptor of width 4 against metadata of
        // 2 components is refused.
        if (metadata.kind != 0 || metadata.destination_components != descriptor.result_width) {
          fail(ErrorKind::Integrity, "direct interaction capability conflicts with authenticated contribution metadata");
        }
        record.fused = direct_fused_capability(descriptor);
      }
    }
    records.push_back(record);
  }
  return records;
}

SingletonFanoutRecord singleton_fanout_record(const DirectExecutorCapabilityRecord& record) {
  SingletonFanoutRecord out;
  out.handle_kind = record.handle_kind;
  // For a record of another role the span is empty, so the row count is zero.
  out.rows = record.contribution_rows.data();
  out.row_count = record.contribution_rows.size();
  if (record.raw_role) {
    out.raw_handle_kind = *record.raw_role == DirectExecutorRole::Contribution ? SingletonHandleKind::Contribution
                                                                               : SingletonHandleKind::Other;
  }
  out.context = record.context;
  out.entry = record.entry;
  out.executor = record.executor;
  if (record.fused) {
    const DirectFusedCapability& fused = *record.fused;
    // Values are matched by position, so their order must follow the target's fields. The
    // interaction program and intrinsic kind are not carried over, and the final true is set only
    // when a fused capability exists.
    out.fused = {fused.scale,         fused.left_width,          fused.right_width,   fused.kernel,
                 fused.destination_components, fused.parameter_reference, fused.reads_momenta, true};
  }
  return out;
}

}  // namespace trindle
