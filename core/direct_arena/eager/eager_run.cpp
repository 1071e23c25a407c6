// Running an eager schedule over the active tile. The kernel calls are eager_calls.cpp's; the
// copies, the clears of unattached currents and the contractions are done here, one component row
// at a time over the tile's contiguous points, after checking once per record what the schedule
// guarantees about it.
#include "direct_arena/eager/eager_run.hpp"

#include <algorithm>
#include <cstring>

#include "common/error.hpp"
#include "direct_arena/eager/eager_calls.hpp"
#include "direct_arena/profile.hpp"

namespace trindle {
namespace {

using EagerRunClock = std::chrono::steady_clock;

// Whether components [first, first + width) lie within `components`.
bool eager_run_rows_within(std::uint32_t first, std::uint32_t width, std::uint32_t components) noexcept {
  // The sum is taken in 64 bits because it could wrap in 32: first 4294967295 with width 1 gives
  // 4294967296 and is refused, where a wrapped 0 would pass.
  return std::uint64_t{first} + width <= components;
}

// v = accumulator element p; writes form(v) into the amplitude rows, storing or adding.
template <typename Form>
void eager_run_close(const double* sum_real, const double* sum_imag, double* amplitude_real, double* amplitude_imag,
                     std::uint32_t points, bool overwrite, Form form) {
  // The choice is made once, outside the loops. Storing ignores what the rows held, so the first
  // writer of an amplitude does not depend on a clear; adding needs an earlier writer or zeros
  // there.
  if (overwrite) {
    for (std::size_t p = 0; p < points; ++p) {
      const auto [re, im] = form(sum_real[p], sum_imag[p]);
      amplitude_real[p] = re;
      amplitude_imag[p] = im;
    }
  } else {
    for (std::size_t p = 0; p < points; ++p) {
      const auto [re, im] = form(sum_real[p], sum_imag[p]);
      amplitude_real[p] += re;
      amplitude_imag[p] += im;
    }
  }
}

// A plain aggregate, so that each form returns both parts together and the loops above unpack them
// with a structured binding.
struct EagerRunPair {
  double re;
  double im;
};

// Writes each point's sum times the factor of `kind` (with its values a and b).
void eager_run_close_kind(CompactComplexFactor::Kind kind, double a, double b, const double* sum_real,
                          const double* sum_imag, double* out_re, double* out_im, std::uint32_t points,
                          bool overwrite) {
  using Kind = CompactComplexFactor::Kind;
  // Deciding the kind here gives each form its own loop, with no test per point. The four unit
  // kinds ignore a and b, Real and Imaginary use a alone, and only Complex uses both.
  switch (kind) {
    case Kind::One:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [](double re, double im) { return EagerRunPair{re, im}; });
      break;
    case Kind::MinusOne:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [](double re, double im) { return EagerRunPair{-re, -im}; });
      break;
    // Multiplying by i swaps the parts and negates the new real one: 2 + 3i becomes -3 + 2i.
    case Kind::PlusI:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [](double re, double im) { return EagerRunPair{-im, re}; });
      break;
    case Kind::MinusI:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [](double re, double im) { return EagerRunPair{im, -re}; });
      break;
    case Kind::Real:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [a](double re, double im) { return EagerRunPair{a * re, a * im}; });
      break;
    // Here a is the imaginary part of the factor, whose real part is zero: with a = 2 the sum 3 +
    // 4i becomes -8 + 6i.
    case Kind::Imaginary:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [a](double re, double im) { return EagerRunPair{-(a * im), a * re}; });
      break;
    // With a = 1 and b = 2 the sum 3 + 4i becomes (3 - 8) + (4 + 6)i = -5 + 10i.
    case Kind::Complex:
      eager_run_close(sum_real, sum_imag, out_re, out_im, points, overwrite,
                      [a, b](double re, double im) { return EagerRunPair{a * re - b * im, a * im + b * re}; });
      break;
    default:
      fail_invariant("eager contraction factor kind");
  }
}

// The schedule's steps in order; with a profile, each phase's time and calls are added to it once
// the phase has succeeded.
void eager_run_schedule(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                        std::span<std::complex<double>> group_scratch, std::uint32_t points,
                        EagerDirectProfile* profile) {
  // Without a profile the clock is not read; the default time points returned instead are used
  // nowhere, since each use below is behind the same null test.
  const auto now = [profile] { return profile != nullptr ? EagerRunClock::now() : EagerRunClock::time_point{}; };
  // Stages run strictly in order, since a stage's invocations may read value slots that the copies
  // and finalizations of earlier stages wrote.
  for (const EagerDirectStageSchedule& stage : schedule.stages) {
    const EagerRunClock::time_point start = now();
    // No attachment of this stage writes these currents, so without the clear a copy or
    // finalization would read whatever the rows held before. The clear is timed as part of the
    // invocations.
    zero_eager_direct_currents(stage.zeroed_currents, table.workspace, points);
    run_eager_direct_calls(stage.invocation_calls, table, points);
    const EagerRunClock::time_point invoked = now();
    if (profile != nullptr) {
      profile->invocations.add(start, invoked);
      add_saturating(profile->kernel_calls, stage.invocation_calls.size());
    }
    // Copies and finalizations both read the currents that the invocation calls accumulate, so
    // neither may move ahead of those calls. The time point taken after one phase also starts the
    // next.
    apply_eager_direct_copies(stage.current_copies, table.workspace, points);
    const EagerRunClock::time_point copied = now();
    if (profile != nullptr) profile->finalization_copies.add(invoked, copied);
    run_eager_direct_calls(stage.finalization_calls, table, points);
    if (profile != nullptr) {
      profile->finalizations.add(copied, now());
      add_saturating(profile->kernel_calls, stage.finalization_calls.size());
    }
  }
  const EagerRunClock::time_point start = now();
  run_eager_direct_calls(schedule.closure_calls, table, points);
  // The contractions must follow the closure calls: the builder marks amplitudes as written in
  // that order, and a contraction whose amplitude a call has already written is told to add. Run
  // first, it would add to a stale row and then be overwritten by the call that stores.
  run_eager_direct_contractions(schedule.contractions, table.workspace, group_scratch, points);
  if (profile != nullptr) {
    // The closure time covers the kernel calls and the contractions together, but only the former
    // count as kernel calls.
    profile->closures.add(start, now());
    add_saturating(profile->kernel_calls, schedule.closure_calls.size());
  }
}

}  // namespace

void EagerDirectDuration::add(std::chrono::steady_clock::time_point start,
                              std::chrono::steady_clock::time_point end) noexcept {
  // Leaving here also keeps a negative difference from turning into a huge unsigned count in the
  // cast below.
  if (end <= start) return;
  constexpr std::uint64_t kBillion = 1'000'000'000;
  const auto elapsed =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  // Both terms are below 10^9, so at most one second carries over. Adding 1.5 s to 1 s and
  // 700000000 ns gives 1200000000 here, hence 3 s and 200000000 ns.
  const std::uint64_t nanos = nanoseconds + elapsed % kBillion;
  seconds += elapsed / kBillion + nanos / kBillion;
  nanoseconds = static_cast<std::uint32_t>(nanos % kBillion);
}

void run_eager_direct_schedule(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                               std::span<std::complex<double>> group_scratch, std::uint32_t points) {
  eager_run_schedule(schedule, table, group_scratch, points, nullptr);
}

// The counts and times are added to what the profile already holds, so one record can gather
// several runs.
void run_eager_direct_schedule_profiled(const EagerDirectSchedule& schedule, EagerDirectTableWorkspace& table,
                                        std::span<std::complex<double>> group_scratch, std::uint32_t points,
                                        EagerDirectProfile& profile) {
  eager_run_schedule(schedule, table, group_scratch, points, &profile);
}

void apply_eager_direct_copies(std::span<const EagerDirectCurrentCopy> copies, DirectArenaWorkspace& workspace,
                               std::uint32_t points) {
  if (copies.empty()) return;
  const std::uint64_t pitch = workspace.point_pitch();
  // Rows lie one pitch apart, so more points than the pitch would spill into the next component's
  // row.
  TRINDLE_INVARIANT(points <= pitch, "eager copy point count");
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  const std::uint32_t components = workspace.current_component_count();
  for (const EagerDirectCurrentCopy& copy : copies) {
    // The whole record is checked before its first row moves; this also means the 32-bit row sums
    // in the loop cannot wrap.
    TRINDLE_INVARIANT(eager_run_rows_within(copy.source, copy.width, components) &&
                          eager_run_rows_within(copy.destination, copy.width, components),
                      "eager copy current components");
    // Row by row in component order, as the copy is defined when its ranges overlap.
    for (std::uint32_t k = 0; k < copy.width; ++k) {
      // With source 2, destination 3 and width 2, row 2 goes to row 3 and then the new row 3 to
      // row 4, so both end up holding the old row 2.
      const std::uint64_t from = (copy.source + k) * pitch;
      const std::uint64_t to = (copy.destination + k) * pitch;
      // Two rows are either the same or disjoint; memmove also permits the same row, which memcpy
      // does not.
      std::memmove(planes.current_real.data() + to, planes.current_real.data() + from, points * sizeof(double));
      std::memmove(planes.current_imag.data() + to, planes.current_imag.data() + from, points * sizeof(double));
    }
  }
}

void zero_eager_direct_currents(std::span<const EagerDirectZeroedCurrent> currents, DirectArenaWorkspace& workspace,
                                std::uint32_t points) {
  if (currents.empty()) return;
  const std::uint64_t pitch = workspace.point_pitch();
  TRINDLE_INVARIANT(points <= pitch, "eager zeroed current point count");
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  const std::uint32_t components = workspace.current_component_count();
  for (const EagerDirectZeroedCurrent& current : currents) {
    TRINDLE_INVARIANT(eager_run_rows_within(current.first, current.width, components),
                      "eager zeroed current components");
    for (std::uint32_t k = 0; k < current.width; ++k) {
      const std::uint64_t row = (current.first + k) * pitch;
      // Only the active slots are cleared; those from `points` up to the pitch keep their
      // contents.
      std::fill_n(planes.current_real.data() + row, points, 0.0);
      std::fill_n(planes.current_imag.data() + row, points, 0.0);
    }
  }
}

// Computes, per point, the sum over k of coefficient k times left component k times right
// component k, without conjugation, multiplies it by the factor and stores or adds it in one
// amplitude row. The checks come first, so a bad record writes nothing.
void eager_run_contraction(const EagerDirectContraction& contraction, DirectArenaWorkspace& workspace,
                           std::span<std::complex<double>> group_scratch, std::uint32_t points) {
  const std::uint32_t components = workspace.current_component_count();
  // The term loop indexes the coefficients up to the width, so a shorter list would be read past
  // its end.
  TRINDLE_INVARIANT(contraction.coefficients.size() == contraction.width, "eager contraction width");
  TRINDLE_INVARIANT(eager_run_rows_within(contraction.left, contraction.width, components) &&
                        eager_run_rows_within(contraction.right, contraction.width, components),
                    "eager contraction current components");
  TRINDLE_INVARIANT(contraction.amplitude < workspace.amplitude_component_count(),
                    "eager contraction amplitude component");
  TRINDLE_INVARIANT(group_scratch.size() >= points, "eager contraction group scratch");

  const std::uint64_t pitch = workspace.point_pitch();
  const DirectArenaWorkspace::Planes planes = workspace.planes_mut();
  // The sums of a chunk of points, split into real and imaginary parts so that the term loops
  // vectorise; each point's sum is taken term by term as the contraction defines it.
  constexpr std::uint32_t kChunk = 64;
  alignas(64) double sum_real[kChunk];
  alignas(64) double sum_imag[kChunk];
  const bool overwrite = contraction.overwrite != 0;
  const double a = contraction.factor.a;
  const double b = contraction.factor.b;
  for (std::uint32_t start = 0; start < points; start += kChunk) {
    // The last chunk may be short: 150 points run as 64, 64 and 22.
    const std::uint32_t n = std::min(kChunk, points - start);
    // The arrays start uninitialised and are reused by each chunk, so the n entries in use are
    // cleared every time. With width 0 the sum stays zero.
    std::fill_n(sum_real, n, 0.0);
    std::fill_n(sum_imag, n, 0.0);
    for (std::uint32_t k = 0; k < contraction.width; ++k) {
      const double cr = contraction.coefficients[k].real();
      const double ci = contraction.coefficients[k].imag();
      // Adding `start` lets p count from 0 within the chunk, matching the index of the sums.
      const double* const lr = planes.current_real.data() + (contraction.left + k) * pitch + start;
      const double* const li = planes.current_imag.data() + (contraction.left + k) * pitch + start;
      const double* const rr = planes.current_real.data() + (contraction.right + k) * pitch + start;
      const double* const ri = planes.current_imag.data() + (contraction.right + k) * pitch + start;
      for (std::uint32_t p = 0; p < n; ++p) {
        // (c x L) x R, each product complex.
        const double tr = cr * lr[p] - ci * li[p];
        const double ti = cr * li[p] + ci * lr[p];
        // For c = i, L = 1 + 2i and R = 3 + i, the first product is -2 + i and the term added is
        // -7 + i.
        sum_real[p] += tr * rr[p] - ti * ri[p];
        sum_imag[p] += tr * ri[p] + ti * rr[p];
      }
    }
    double* const out_re = planes.amplitude_real.data() + contraction.amplitude * pitch + start;
    double* const out_im = planes.amplitude_imag.data() + contraction.amplitude * pitch + start;
    // The same `overwrite` serves every chunk, because chunks cover separate points and so never
    // replace each other's results.
    eager_run_close_kind(contraction.factor.kind, a, b, sum_real, sum_imag, out_re, out_im, n, overwrite);
  }
}

void run_eager_direct_contractions(std::span<const EagerDirectContraction> contractions,
                                   DirectArenaWorkspace& workspace, std::span<std::complex<double>> group_scratch,
                                   std::uint32_t points) {
  // With no points the records are not even checked.
  if (points == 0) return;
  TRINDLE_INVARIANT(contractions.empty() || points <= workspace.point_pitch(), "eager contraction point count");
  // List order matters when contractions share an amplitude: the first may store, and the later
  // ones add to it.
  for (const EagerDirectContraction& contraction : contractions) {
    eager_run_contraction(contraction, workspace, group_scratch, points);
  }
}

}  // namespace trindle
