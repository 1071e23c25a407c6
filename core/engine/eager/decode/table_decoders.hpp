// The twelve plan tables of the eager runtime container, each read from its member into its rows
// in file order. A decoder checks only what one row shows on its own (reserved bytes, the value-slot
// kind); row positions, references between tables and catalog references are checked once the
// whole plan is decoded, and the row counts against the declared counts.
//
// Every decoder fails with the errors of `eager_container_section` (the member's lookup, header
// and shape, Compatibility "eager KOLVEX member {} has shape ({}, {}), expected ({}, {})"), Artifact
// "could not reserve {} ({} rows): {}" and Integrity "{} decoded row count changed unexpectedly"
// (the member's path), and with the row checks named at each. The first failing row ends the
// decode.
#pragma once

#include <vector>

#include "eager/plan/plan_v3.hpp"

namespace trindle {

class KolvexContainer;

// "tables/currents.bin" (CurrentLayout, 24 bytes); enumerated flags are kept as stored.
std::vector<EagerCurrentRow> decode_eager_currents(const KolvexContainer& container);

// "tables/values.bin" (ValueLayout, 24 bytes): Integrity "value row padding must be zero" for a
// nonzero byte 21..24, then Compatibility "unknown eager value-slot kind {}" for a kind byte other
// than 1, 2 or 3.
std::vector<EagerValueSlotRow> decode_eager_values(const KolvexContainer& container);

// "tables/momenta.bin" (MomentumLayout, 24 bytes): Integrity "momentum row padding must be zero"
// (bytes 20..24).
std::vector<EagerMomentumSlotRow> decode_eager_momenta(const KolvexContainer& container);

// "tables/sources.bin" (SourceFill, 40 bytes): Integrity "source row padding must be zero" (bytes
// 36..40).
std::vector<EagerSourceRow> decode_eager_source_rows(const KolvexContainer& container);

// "tables/parameters.bin" (ParameterLayout, 32 bytes): Integrity "parameter row padding must be
// zero" (bytes 28..32); component and flags are kept as stored.
std::vector<EagerParameterRow> decode_eager_parameters(const KolvexContainer& container);

// "tables/stages.bin" (Stages, 56 bytes).
std::vector<EagerStageRow> decode_eager_stages(const KolvexContainer& container);

// "tables/couplings.bin" (Couplings, 16 bytes).
std::vector<EagerCouplingRow> decode_eager_couplings(const KolvexContainer& container);

// "tables/invocations.bin" (Invocations, 56 bytes): Integrity "invocation row padding must be
// zero" (bytes 29..32, then 52..56); the output-factor source is kept as stored.
std::vector<EagerInvocationRow> decode_eager_invocations(const KolvexContainer& container);

// "tables/attachments.bin" (Attachments, 28 bytes); the first word is carried unchanged.
std::vector<EagerAttachmentRow> decode_eager_attachments(const KolvexContainer& container);

// "tables/finalizations.bin" (Finalizations, 28 bytes); the seven words are copied unchanged.
std::vector<EagerFinalizationRow> decode_eager_finalizations(const KolvexContainer& container);

// "tables/closures.bin" (Closures, 64 bytes): Integrity "closure row padding must be zero" (bytes
// 33..36); the output-factor source is kept as stored.
std::vector<EagerClosureRow> decode_eager_closures(const KolvexContainer& container);

// "tables/direct-coefficients.bin" (stored with the section kind Closures, 16 bytes): Integrity
// "direct coefficient row padding must be zero" (bytes 12..16).
std::vector<EagerDirectCoefficientRow> decode_eager_direct_coefficients(const KolvexContainer& container);

}  // namespace trindle
