// The schedule of an eager invocation arena: the rows of its plan that a set of active selector
// groups keeps, grouped into kernel calls with every operand resolved to a plane id of the arena
// and every factor collected in one table, and the call record of one kernel run with its row
// tables.
//
// Slots. Every quantity a kernel reads or writes is a slot of one 32-bit numbering cut into six
// ranges by seven bounds b0 <= ... <= b6: values [b0, b1), currents [b1, b2), momenta [b2, b3),
// coupling real parts [b3, b4), coupling imaginary parts [b4, b5) and model parameters [b5, b6).
// A row names a slot relative to its range. Current component c has its planes at 2c (real) and
// 2c + 1 (imaginary), amplitude component a at 2(C' + a) and 2(C' + a) + 1, C' being the layout's
// physical component count.
//
// Row tables (little-endian 32-bit words, row after row). An invocation row holds its input plane
// ids (two per input term, real then imaginary), its first attachment row and its attachment
// count; an attachment row holds its output plane ids (two per output component), its factor
// index and its accumulate flag (1 adds, 0 overwrites).
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "direct_arena/eager/eager_bookkeeping.hpp"
#include "direct_arena/eager/eager_table.hpp"
#include "direct_arena/tiling.hpp"
#include "eager/plan/direct_plan.hpp"

namespace trindle {

// The prepared callables of an arena by kernel id.
using EagerDirectCallableMap = std::map<std::uint32_t, std::shared_ptr<const EagerDirectCallable>>;

// The seven slot bounds b0 ... b6.
struct EagerDirectSlotBounds {
  std::uint32_t values = 0;  // b0, always 0
  std::uint32_t currents = 0;
  std::uint32_t momenta = 0;
  std::uint32_t coupling_real = 0;
  std::uint32_t coupling_imag = 0;
  std::uint32_t parameters = 0;
  std::uint32_t end = 0;  // b6

  bool operator==(const EagerDirectSlotBounds&) const = default;
};

// The six slot ranges, in slot order.
enum class EagerSlotRange : std::uint8_t { Value, Current, Momentum, CouplingReal, CouplingImag, Parameter };

// "value", "current", "momentum", "coupling-real", "coupling-imag" or "parameter".
std::string_view eager_slot_range_name(EagerSlotRange range) noexcept;

// The absolute slot of relative id `id` of `range`: InvalidArgument "eager direct {} id {} is out of
// bounds" (the range name, the relative id) when lo + id wraps 32 bits or is not below hi.
std::uint32_t eager_direct_slot(const EagerDirectSlotBounds& bounds, EagerSlotRange range, std::uint32_t id);

// A finalization copy: `width` current components from `source` to `destination` (the first
// component of a value slot).
struct EagerDirectCurrentCopy {
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::uint32_t width = 0;
  bool operator==(const EagerDirectCurrentCopy&) const = default;
};

// Components [first, first + width) that the stage zeroes when it starts: a finalized current
// that no attachment of the stage writes.
struct EagerDirectZeroedCurrent {
  std::uint32_t first = 0;
  std::uint32_t width = 0;
  bool operator==(const EagerDirectZeroedCurrent&) const = default;
};

struct EagerDirectStageSchedule {
  std::vector<EagerDirectCall> invocation_calls;  // role Vertex
  std::vector<EagerDirectCurrentCopy> current_copies;
  std::vector<EagerDirectCall> finalization_calls;  // role Finalization
  std::vector<EagerDirectZeroedCurrent> zeroed_currents;
  std::uint32_t stage_tag = 0;  // carried, not used by execution
};

enum class EagerDirectFactorKind : std::uint32_t { Constant = 0, Coupling = 1 };

// A factor of the schedule: the coefficient, times (kind Coupling) the part of the coupling that
// the output-factor source names (0 one, 1 the real part, 2 the imaginary part). A finalization's
// factor is the constant 1.
struct EagerDirectFactorSpec {
  EagerDirectFactorKind kind = EagerDirectFactorKind::Constant;
  std::uint32_t coupling = 0;  // relative to the coupling ranges; kind Coupling
  double coefficient_real = 0.0;
  double coefficient_imag = 0.0;
  std::uint32_t output_factor_source = 0;  // kind Coupling
  bool operator==(const EagerDirectFactorSpec&) const = default;
};

// The factor of an in-process closure, classified by exact comparison.
struct CompactComplexFactor {
  enum class Kind : std::uint8_t { One = 0, MinusOne = 1, PlusI = 2, MinusI = 3, Real = 4, Imaginary = 5, Complex = 6 };
  Kind kind = Kind::One;
  double a = 0.0;  // s of Real and Imaginary, the real part of Complex
  double b = 0.0;  // the imaginary part of Complex
  bool operator==(const CompactComplexFactor&) const = default;
};

// One of 1, -1, i, -i (exact comparisons, in that order), then real s, imaginary i s or complex.
CompactComplexFactor classify_compact_complex_factor(std::complex<double> factor) noexcept;

// A direct closure, evaluated in process: the factor times the sum over terms k of coefficient k
// times left component k times right component k, into an amplitude component.
struct EagerDirectContraction {
  CompactComplexFactor factor;
  std::vector<std::complex<double>> coefficients;  // one per term
  std::uint32_t left = 0;                          // first current component of the left value
  std::uint32_t right = 0;
  std::uint32_t width = 0;  // terms
  std::uint32_t amplitude = 0;
  std::uint8_t overwrite = 0;  // 1 for the first write of that amplitude in the schedule
};

struct EagerDirectSchedule {
  std::vector<EagerDirectStageSchedule> stages;  // one per plan stage, empty ones included
  std::vector<EagerDirectCall> closure_calls;    // role Closure
  std::vector<EagerDirectContraction> contractions;
  std::vector<EagerDirectFactorSpec> factors;
  std::vector<std::uint64_t> amplitude_members;    // ascending, no repeats
  std::vector<std::uint64_t> selected_groups;      // reduction-group indices, ascending
  std::vector<std::uint64_t> selected_pairs;       // colour-contraction indices, ascending
  std::vector<std::uint32_t> selected_group_ids;   // coherent group ids of `selected_groups`
};

// What a schedule is built from: the arena's plan, slot bounds, value layout, callables and
// zero-plane fields.
struct EagerDirectScheduleSource {
  const EagerDirectPlan& plan;
  const EagerDirectSlotBounds& bounds;
  const DirectArenaValueLayout& layout;
  const EagerDirectCallableMap& callables;
  std::uint32_t zero_plane_enabled = 0;
  std::uint32_t zero_plane_id = 0;
};

// Whether a row of domain `domain` (kEagerMissingId for none) runs under `active` (no list: every
// row). Integrity "eager direct selector row has no selector-domain plan", "eager direct row
// references an unknown selector domain".
bool eager_direct_row_selected(const EagerDirectPlan& plan, std::uint32_t domain,
                               const std::optional<std::span<const std::uint32_t>>& active);

// The schedule of the rows `active` selects (no list: all rows), after the active groups are checked
// against the plan's coherent group ids (`check_eager_selector_specialization`). Errors as documented with each
// step in the implementation; the first in table order wins and nothing is returned.
EagerDirectSchedule build_eager_direct_schedule(const EagerDirectScheduleSource& source,
                                                const std::optional<std::span<const std::uint32_t>>& active);

// The call of kernel `kernel_id` over the two tables, which it takes over: Compatibility "eager
// direct execution has no prepared table callable for kernel {}"; Integrity "eager Direct-Arena {}
// table has {} bytes, not a whole number of {}-byte rows", "eager Direct-Arena {} row count
// exceeds u32", "eager Direct-Arena invocation table must not be empty", "eager invocation
// attachment range overflows", "eager invocation {} attachment range {}..{} exceeds {}" and the row
// field reader's errors.
EagerDirectCall build_eager_direct_call(const EagerDirectCallableMap& callables, std::uint32_t kernel_id,
                                        std::vector<std::uint8_t> invocation_table,
                                        std::vector<std::uint8_t> attachment_table);

}  // namespace trindle
