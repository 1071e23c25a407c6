// The members of the eager runtime container that describe the plan rather than hold it:
// "metadata/core.bin" (the declared size of every catalog and of most tables), "inspection/
// summary.bin" (the row count of each of the twenty plan tables) and the identity catalog
// "metadata/identity" (the seven texts that tie the container to its lowering input, its ABIs and
// its process). The decode reads the first two before anything else, checks the identity catalog
// against the execution manifest as soon as it has it, and, once every table is decoded, holds
// the tables, both declaring members and the manifest's inspection summary to one another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "eager/container/format.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

class KolvexContainer;
struct EagerV3ExecutionManifest;

// The record of "metadata/core.bin" once decoded: its fixed head (serialization version and
// schema, the identity mapping 0..6 and the identity entry count 7, all checked) and the 21
// declared counts at bytes 40 + 8k, in stored order.
using EagerMetadataCore = EagerPlanMetadata;

// The number of plan tables that "inspection/summary.bin" counts; its field i is the "inspection
// field" i of messages.
inline constexpr std::size_t kEagerInspectionFieldCount = 20;

// Row counts of the twenty plan tables in inspection order: currents, values, momenta, sources,
// parameters, stages, couplings, invocations, attachments, finalizations, closures, direct
// coefficients, selector domains, selector memberships, helicity selectors, colour selectors,
// reduction groups, reduction entries, exact factors, retained tables.
using EagerInspectionRowCounts = std::array<std::uint64_t, kEagerInspectionFieldCount>;

// "metadata/core.bin" (Metadata, 224 bytes a record), refusing in this order: a row count other
// than 1 (Integrity "{} has {} records, expected {}", "eager metadata"), a version or schema other
// than 1 (Compatibility "unsupported eager plan-v3 serialization schema"), nonzero bytes 6..8
// (Integrity "metadata reserved bytes must be zero"), an identity mapping other than 0..6 or an
// entry count other than 7 (Integrity "eager metadata identity catalog mapping is not canonical"),
// nonzero bytes 208..224 (Integrity "metadata trailing reserved bytes must be zero"). The
// member's lookup, header and shape errors pass on.
EagerMetadataCore decode_eager_metadata_core(const KolvexContainer& container);

// "inspection/summary.bin" (InspectionSummary, 160 bytes a record): the twenty u64 counts, after
// refusing a row count other than 1 (Integrity "{} has {} records, expected {}", "eager inspection
// summary"). The member's lookup, header and shape errors pass on.
EagerInspectionCounts decode_eager_inspection_counts(const KolvexContainer& container);

// The counts as inspection fields 0 to 19.
EagerInspectionRowCounts eager_inspection_fields(const EagerInspectionCounts& counts) noexcept;

// The row counts of the plan's twenty tables in inspection order.
EagerInspectionRowCounts eager_inspection_row_counts(const EagerPlanV3& plan) noexcept;

// The identity catalog must hold exactly seven entries (Integrity "eager identity catalog must
// contain exactly seven entries"): the lowering-input ABI, the plan ABI, the runtime-layout ABI,
// the runtime-layout route, the container kind, the manifest's `key` and its plan inspection
// summary's `model_name`, each equal byte for byte (Integrity "eager identity entry {} does not
// match its manifest contract", the first entry that differs).
void check_eager_identity_catalog(std::span<const std::string> identity, const EagerV3ExecutionManifest& manifest);

// Holds the decoded tables' row counts (`table_rows`, in inspection order) to what the container
// and the manifest declare, in four groups, the first failure thrown:
// 1. every table against its inspection field (Integrity "inspection field {i} count {rows} does
//    not match declared count {declared}");
// 2. currents, values, momenta, sources, stages, invocations, closures, direct coefficients,
//    helicity selectors, colour selectors and exact factors against the metadata's counts
//    (Integrity "metadata currents count {} does not match declared count {}", ...);
// 3. the fifteen table counts of the manifest's plan inspection summary against inspection fields
//    0 to 10, 12, 16, 17 and 19 (Integrity "execution-manifest inspection count disagrees with
//    KOLVEX field {field}");
// 4. the manifest's three component counts against the metadata's (Integrity "execution-manifest
//    component counts disagree with KOLVEX metadata").
void check_eager_declared_counts(const EagerV3ExecutionManifest& manifest, const EagerMetadataCore& metadata,
                                 const EagerInspectionCounts& inspection, const EagerInspectionRowCounts& table_rows);

}  // namespace trindle
