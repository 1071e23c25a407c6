// The reduction of an amplitude stage's output buffer to one real value per point: the colour-
// (and helicity-) summed squared amplitude, as a leading-colour diagonal sum of squared roots or of
// squared coherent group sums, or as a colour contraction over coherent group sums (expanded
// entries, or a repeated block, optionally through its Walsh factorization). A leading-colour
// diagonal stage can be restricted to a set of colour sectors; a contracted one refuses that.
// No normalization is applied here.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>

#include "records/topology_replay_contract.hpp"  // SectorIdSet
#include "evaluator/amplitude/amplitude_stage.hpp"

namespace trindle {

// InvalidArgument "generic amplitude output dimensions overflow".
[[noreturn]] void err_generic_amplitude_output_dimensions_overflow();

// Reduces the dense evaluator's amplitude outputs (P rows of the output count). InvalidArgument
// "generic amplitude output buffer has length {}, expected {}"; then as below.
void reduce_generic_amplitude_output(GenericAmplitudeStage& stage, std::uint64_t points, std::span<double> out,
                                     const std::optional<SectorIdSet>& selection);

// Reduces `amplitudes`, P rows of `row_stride` values, into `out` (P values, zeroed first).
// InvalidArgument "generic reduction output has length {}, expected {}", "LC color-sector runtime
// selection is only supported for leading-colour diagonal artifacts", "colour contraction group
// count does not match coherent groups"; a symmetric-group stage, which only the Direct-Arena route
// reduces, then fails with Compatibility "compiled symmetric-group FFT diagnostic contraction has no
// dense logical-entry view". Internal for a position outside the buffer, scratch or tables, and for
// a stage without a contraction to reduce.
void reduce_generic_amplitude_lc_sectors(GenericAmplitudeStage& stage, std::span<const std::complex<double>> amplitudes,
                                         std::uint64_t points, std::uint64_t row_stride, std::span<double> out,
                                         const std::optional<SectorIdSet>& selection);

}  // namespace trindle
