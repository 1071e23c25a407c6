/*
 * Sums colour-weighted products of amplitude pairs for a tile of points and adds them to either
 * one total per point or one column per physical helicity. The contract_color_workspace overloads
 * build a short-lived ColorContraction, whose run picks a route from the contraction:
 * symmetric-group reduction, Walsh transform or a walk over the logical entries. In these routes a
 * public helicity is gated by the weight of its selected members, its destinations are checked
 * before they are read, and the result is scattered with the members' own factors. Output is
 * accumulated, so the sink must hold its starting values beforehand. The scratch spans, the
 * symmetric-group workspace and the kept one-point walk belong to the caller and are overwritten
 * here.
 */
#include "engine/recurrence/lane/color_workspace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <variant>

#include "common/error.hpp"
#include "engine/recurrence/lane/lane_selection.hpp"
#include "recurrence/color_contraction/contract_lane_kernels.hpp"
#include "recurrence/color_contraction/contraction_entries.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "arena_plan/lane_isa.hpp"

namespace trindle {
namespace {

constexpr std::string_view kColorWorkspaceInvariant = "recurrence color workspace";

// The binary search needs the selected ids in ascending string order. The selection is
// dereferenced without a test, so callers first check that one is present; an absent selection
// means that no id is filtered out.
bool color_selection_contains(const RecurrenceHelicitySelection& selection, const std::string& id) {
  return std::binary_search(selection->begin(), selection->end(), id);
}

// An h beyond the member table gives an empty span instead of an error: loops over it do nothing,
// and selected_represented_weight then yields a zero weight, which closes the gate.
std::span<const std::uint64_t> represented_helicities(const ResolvedPhysicsMetadata& metadata, std::uint64_t h) {
  if (h >= metadata.helicity_members.size()) return {};
  return metadata.helicity_members[h];
}

// Where the values of one physical helicity go: slot p at base[p × step].
struct ColorSinkRow {
  double* base = nullptr;
  std::size_t step = 1;
};

// The helicity id is ignored because the totals of a point share one slot: successive helicities
// add into the same range, start to start + points, whose end is checked for overflow and against
// the output size.
ColorSinkRow color_sink_row(const ColorTotalsSink& sink, std::size_t points, std::uint64_t) {
  std::uint64_t end = 0;
  TRINDLE_INVARIANT(checked_add(sink.start, points, end) && end <= sink.output.size(), kColorWorkspaceInvariant);
  return {sink.output.data() + sink.start, 1};
}

// The output is laid out by point, with stride columns for each. With start 2, stride 5, column 3
// and 4 points, the last index is (2 + 3) × 5 + 3 = 28; the returned base is at 13 with step 5, so
// the points land at 13, 18, 23 and 28. Checking the last index covers the earlier ones.
ColorSinkRow color_sink_row(const ColorResolvedSink& sink, std::size_t points, std::uint64_t id) {
  TRINDLE_INVARIANT(id < sink.columns.size() && sink.columns[id].has_value(), kColorWorkspaceInvariant);
  const std::uint64_t column = *sink.columns[id];
  TRINDLE_INVARIANT(column < sink.stride, kColorWorkspaceInvariant);
  // With no points, points - 1 would wrap around, so the range check is skipped; the returned base
  // is then not written through.
  if (points == 0) return {sink.output.data(), sink.stride};
  std::uint64_t last = 0;
  std::uint64_t row = 0;
  std::uint64_t index = 0;
  TRINDLE_INVARIANT(checked_add(sink.start, points - 1, last) && checked_mul(last, sink.stride, row) &&
                        checked_add(row, column, index) && index < sink.output.size(),
                    kColorWorkspaceInvariant);
  return {sink.output.data() + sink.start * sink.stride + column, sink.stride};
}

// These overloads give both source types one vocabulary, so that ColorContraction can be written
// once: points is how many values of a row are read, pitch is the distance between the starts of
// two rows.
std::size_t color_points(const AmplitudeDestinationPlanes& source) { return source.tile; }
std::size_t color_points(const ColorAmplitudeView& source) { return source.point_count; }
std::size_t color_pitch(const AmplitudeDestinationPlanes& source) { return source.stride; }
std::size_t color_pitch(const ColorAmplitudeView& source) { return source.pitch; }

// Plain planes carry no records or sector here, so their destination count is the remaining limit,
// tested by color_destination_readable.
bool color_destination_in_view(const AmplitudeDestinationPlanes&, std::uint64_t) { return true; }

// The size test comes first because records[d] is read for the sector comparison. A view without a
// sector accepts any recorded destination.
bool color_destination_in_view(const ColorAmplitudeView& view, std::uint64_t d) {
  if (d >= view.records.size()) return false;
  return !view.sector || view.records[d].sector == *view.sector;
}

// Whether row d of both planes can be read for the tile's points.
template <typename Source>
bool color_destination_readable(const Source& source, std::uint64_t d) {
  // For d = 3, pitch 8 and 5 points the row covers 24 to 29, end excluded, and both planes need at
  // least 29 values. The padding after the last row's points need not exist. The products are
  // overflow-checked, so a huge d is refused instead of wrapping to a low offset.
  if (d >= source.destination_count || !color_destination_in_view(source, d)) return false;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  return checked_mul(d, color_pitch(source), offset) && checked_add(offset, color_points(source), end) &&
         end <= source.real.size() && end <= source.imaginary.size();
}

AmplitudeDestinationPlanes color_reduce_planes(const AmplitudeDestinationPlanes& source) { return source; }

// The reducer gets planes without records or sector, so it cannot filter by itself; a destination
// has to be checked before this conversion is used for it.
AmplitudeDestinationPlanes color_reduce_planes(const ColorAmplitudeView& source) {
  // Every destination the reducer reads was checked against the records and the sector filter.
  return {source.real, source.imaginary, color_points(source), color_pitch(source), source.destination_count};
}

// One contraction of one source into one sink. It keeps references to its arguments and owns no
// buffers, so source, inputs and sink must outlive it; the callers below use it as a temporary
// within one statement.
template <typename Source, typename Sink>
class ColorContraction {
 public:
  ColorContraction(const Source& source, const ColorWorkspaceInputs& inputs, const Sink& sink)
      : source_(source), inputs_(inputs), sink_(sink), records_(inputs.metadata.physics.helicities) {}

  void run() {
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    // A runtime factorization takes precedence over the storage kind. The convolution-kernel
    // refusal is therefore reached just when no factorization is present, since such storage
    // cannot be walked entry by entry.
    if (contraction.runtime_factorization) {
      if (const auto* reduction = std::get_if<SymmetricGroupColorReduction>(&*contraction.runtime_factorization)) {
        run_symmetric_group(*reduction);
        return;
      }
      run_factorized(std::get<WalshColorReduction>(*contraction.runtime_factorization));
      return;
    }
    if (contraction.storage == ColorContractionStorage::convolution_kernels) {
      fail(ErrorKind::Internal, "convolution-kernel storage is not a dense logical color matrix; use its runtime reducer");
    }
    run_entries();
  }

 private:
  // Closed for a helicity that takes no part, and for one whose selected coefficients sum to
  // exactly zero, which includes the case where nothing is selected. The answer depends on the
  // inputs alone, so asking again within a run gives the same result; the one-point reduction
  // relies on that.
  bool gate(std::uint64_t h) const {
    const Helicity& record = records_[h];
    if (!recurrence_helicity_takes_part(record)) return false;
    return selected_represented_weight(inputs_.metadata, h, inputs_.selection) != 0.0;
  }

  // Adds (coefficient × g) × value(p) for every selected physical helicity that h represents.
  template <typename Value>
  void add(std::uint64_t h, Value&& value) {
    // The value is evaluated anew for each selected member, so the callable must give the same
    // result on repeated calls. If h represents two helicities with coefficients 1 and 2 and g is
    // 0.5, a value of 6 adds 3 for the first and 6 for the second.
    const std::size_t points = color_points(source_);
    for (const std::uint64_t id : represented_helicities(inputs_.metadata, h)) {
      TRINDLE_INVARIANT(id < records_.size(), kColorWorkspaceInvariant);
      const Helicity& record = records_[id];
      if (inputs_.selection && !color_selection_contains(inputs_.selection, record.id)) continue;
      const double factor = record.coefficient * inputs_.global_factor;
      const ColorSinkRow row = color_sink_row(sink_, points, id);
      // Totals have step 1 by construction, so this branch leaves the multiplication by step out
      // of the loop and writes contiguous doubles.
      if constexpr (std::is_same_v<Sink, ColorTotalsSink>) {
        double* out = row.base;
        for (std::size_t p = 0; p < points; ++p) out[p] += factor * value(p);
      } else {
        for (std::size_t p = 0; p < points; ++p) row.base[p * row.step] += factor * value(p);
      }
    }
  }

  // Plain pointer arithmetic without a check: d must have passed color_destination_readable, which
  // also rules out overflow of the product.
  const double* real_row(std::uint64_t d) const { return source_.real.data() + d * color_pitch(source_); }
  const double* imaginary_row(std::uint64_t d) const { return source_.imaginary.data() + d * color_pitch(source_); }

  // The selected physical helicities of public helicity h as output rows of the entry products:
  // their (coefficient × g) factors and sink rows in list order. Returns the count, which may
  // exceed the room of the arrays (only the first `room` are then written).
  std::size_t entry_output_rows(std::uint64_t h, double* factors, double** rows, std::size_t room,
                                std::size_t& step) const {
    // Counting goes on after the arrays are full, so a result above room tells the caller that
    // rows were left out. With room 1 and three selected members the return value is 3 and one row
    // is stored. When nothing is selected, step keeps the value the caller gave it.
    const std::size_t points = color_points(source_);
    std::size_t count = 0;
    for (const std::uint64_t id : represented_helicities(inputs_.metadata, h)) {
      TRINDLE_INVARIANT(id < records_.size(), kColorWorkspaceInvariant);
      const Helicity& record = records_[id];
      if (inputs_.selection && !color_selection_contains(inputs_.selection, record.id)) continue;
      const ColorSinkRow row = color_sink_row(sink_, points, id);
      // One step can stand for the whole list because the rows of a given sink share it: 1 for
      // totals, the sink's stride for resolved output.
      step = row.step;
      if (count < room) {
        factors[count] = record.coefficient * inputs_.global_factor;
        rows[count] = row.base;
      }
      ++count;
    }
    return count;
  }

  // Adds the products of one entry for every selected physical helicity of h, in list order, in
  // chunks of the arrays' room (each chunk recomputes the same products).
  void add_entry_over_many_rows(const ContractLaneKernels& kernels, const ColorEntryRows& entry, std::uint64_t h,
                                std::size_t step) const {
    // With 19 selected rows the kernel is called for 8, 8 and 3 rows. The ids are not
    // range-checked again here, because entry_output_rows has already gone through the same list
    // for this h.
    constexpr std::size_t kChunk = 8;
    double factors[kChunk];
    double* rows[kChunk];
    std::size_t chunk = 0;
    const std::size_t points = color_points(source_);
    for (const std::uint64_t id : represented_helicities(inputs_.metadata, h)) {
      const Helicity& record = records_[id];
      if (inputs_.selection && !color_selection_contains(inputs_.selection, record.id)) continue;
      factors[chunk] = record.coefficient * inputs_.global_factor;
      rows[chunk] = color_sink_row(sink_, points, id).base;
      if (++chunk == kChunk) {
        kernels.entry_products(&entry, 1, points, factors, rows, chunk, step);
        chunk = 0;
      }
    }
    if (chunk != 0) kernels.entry_products(&entry, 1, points, factors, rows, chunk, step);
  }

  // The dense entry walk. Entries of one public helicity usually follow each other: its gate and
  // output rows are worked out once per run of such entries, and the run's entries go to the
  // instruction set's entry products in batches.
  void run_entries() {
    // run_kept_walk reads the records and the sector of a view, so the compile-time test keeps it
    // from being instantiated for plain planes. A false result means nothing was added yet, which
    // makes falling through to the checked walk correct.
    if constexpr (std::is_same_v<Source, ColorAmplitudeView>) {
      if (inputs_.one_point_walk != nullptr && color_points(source_) == 1 && run_kept_walk(*inputs_.one_point_walk)) {
        return;
      }
    }
    run_checked_entries();
  }

  // The kept walk of a point alone, (re)built when the layout it was built for changed: false,
  // having written nothing, when it cannot serve the call (an entry its build refused, a sector
  // filter, a public helicity read into more than one output row), which the checked walk then
  // serves. Each run of entries goes to the single-point entry products with the additions of the
  // checked walk.
  bool run_kept_walk(ColorOnePointWalk& walk) {
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    // The key is made of addresses and sizes, not of contents. The contraction, the helicity map
    // and the records behind it must therefore stay unchanged for as long as a walk is kept under
    // the same key.
    const ColorOnePointWalk::Key key{&inputs_.contraction,   map.data(),        map.size(),
                                     source_.records.data(), source_.records.size(), color_pitch(source_),
                                     source_.destination_count, source_.real.size(), source_.imaginary.size(),
                                     records_.size()};
    // The sector is not part of the key, so a filtered call neither uses nor rebuilds the walk
    // kept for unfiltered calls.
    if (source_.sector) return false;
    // A refused build still stores its key, so later calls with that key go straight to the
    // checked walk instead of trying the build again.
    if (!(walk.key == key)) build_kept_walk(walk, key);
    if (!walk.usable) return false;
    // Outputs and factors are resolved for the whole walk before the first kernel call. Returning
    // false from inside this loop thus leaves the sink untouched; doing it after some additions
    // would make the checked walk count those entries twice. They are worked out on each call
    // because the selection, global factor and sink are not in the key.
    std::size_t step = 1;
    for (std::size_t r = 0; r < walk.runs.size(); ++r) {
      // The array lives on between calls, so a pointer from an earlier sink has to be cleared
      // before the gate can skip this run.
      walk.outputs[r] = nullptr;
      const std::uint64_t h = walk.runs[r].helicity;
      if (!gate(h)) continue;
      // No row (nothing selected among what h represents) leaves the run's output null.
      if (entry_output_rows(h, &walk.factors[r], &walk.outputs[r], 1, step) > 1 || step != 1) return false;
    }
    const ContractLaneKernels& kernels = contract_lane_kernels(active_lane_isa());
    for (std::size_t r = 0; r < walk.runs.size();) {
      const ColorOnePointWalk::Run& run = walk.runs[r];
      const std::size_t count = run.end - run.begin;
      if (walk.side_by_side[r] != 0) {
        // A run without an output (gated off, nothing selected) has its terms computed and unused.
        const std::span<double* const> outputs(walk.outputs.data() + r, kSideBySideRuns);
        // One open output is enough to compute the terms of the group. If the whole group is
        // closed, the kernel call is skipped.
        if (std::ranges::any_of(outputs, [](const double* output) { return output != nullptr; })) {
          kernels.entry_terms_side_by_side(walk.entries.data() + run.begin, count, source_.real.data(),
                                           source_.imaginary.data(), walk.factors.data() + r, walk.terms.data());
          for (std::size_t k = 0; k < kSideBySideRuns; ++k) {
            if (outputs[k] == nullptr) continue;
            // The runs of a group may share an output, as they do with a totals sink. Each sum is
            // therefore loaded after the previous run has stored its own, and terms are added one
            // at a time in entry order: ((s + t0) + t1) and not s + (t0 + t1), which can round
            // differently. Reading the outputs up front would lose additions.
            double sum = *outputs[k];
            for (std::size_t e = 0; e < count; ++e) sum += walk.terms[e * kSideBySideRuns + k];
            *outputs[k] = sum;
          }
        }
        // The group's runs are finished together, so r jumps over them; this matches the way
        // build_kept_walk advances when it marks a group.
        r += kSideBySideRuns;
        continue;
      }
      if (walk.outputs[r] != nullptr) {
        kernels.entry_products_one_point(walk.entries.data() + run.begin, count, source_.real.data(),
                                         source_.imaginary.data(), walk.factors[r], walk.outputs[r]);
      }
      ++r;
    }
    return true;
  }

  // Whether runs r .. r + kSideBySideRuns - 1 have run r's entries, run r + k's amplitudes k places
  // after run r's and its weights the same bits.
  static bool runs_side_by_side(const ColorOnePointWalk& walk, std::size_t r) {
    // The caller guarantees that r + kSideBySideRuns does not exceed the number of runs. If run r
    // reads offsets 12 and 20 on the left, run r + 1 must read 13 and 21 there, with the right
    // side shifted likewise, so that one load at 12 supplies neighbouring runs.
    const ColorOnePointWalk::Run& first = walk.runs[r];
    const std::size_t count = first.end - first.begin;
    for (std::size_t k = 1; k < kSideBySideRuns; ++k) {
      const ColorOnePointWalk::Run& run = walk.runs[r + k];
      if (run.end - run.begin != count) return false;
      for (std::size_t e = 0; e < count; ++e) {
        const ColorEntryOffsets& x = walk.entries[first.begin + e];
        const ColorEntryOffsets& y = walk.entries[run.begin + e];
        // Offsets are widened so that adding k cannot wrap at 32 bits. Weights are compared by
        // bits because == would accept +0.0 for -0.0, whereas the group computes with the weights
        // of its first run.
        if (std::uint64_t{y.left} != std::uint64_t{x.left} + k || std::uint64_t{y.right} != std::uint64_t{x.right} + k ||
            std::bit_cast<std::uint64_t>(y.real_weight) != std::bit_cast<std::uint64_t>(x.real_weight) ||
            std::bit_cast<std::uint64_t>(y.imaginary_weight) != std::bit_cast<std::uint64_t>(x.imaginary_weight)) {
          return false;
        }
      }
    }
    return true;
  }

  // Every entry with the checks of the checked walk, gate aside; the first it refuses leaves the
  // walk unusable.
  void build_kept_walk(ColorOnePointWalk& walk, const ColorOnePointWalk::Key& key) const {
    // The walk is marked unusable first and usable on the last line, so an early return leaves a
    // remembered refusal and no half-built walk in use.
    walk.key = key;
    walk.usable = false;
    walk.entries.clear();
    walk.runs.clear();
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    const std::size_t pitch = color_pitch(source_);
    // Offsets are kept as 32-bit numbers to make entries small. A product above 4294967295 is
    // refused; for example d = 70000 with pitch 70000 gives 4900000000, so such a layout is left
    // to the checked walk.
    const auto offset = [pitch](std::uint64_t d, std::uint32_t& out) {
      std::uint64_t value = 0;
      if (!checked_mul(d, pitch, value) || value > std::numeric_limits<std::uint32_t>::max()) return false;
      out = static_cast<std::uint32_t>(value);
      return true;
    };
    RecurrenceColorContractionEntries entries(inputs_.contraction, 0, inputs_.contraction.logical_entry_count);
    while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
      const std::uint64_t left = entry->left_destination;
      const std::uint64_t right = entry->right_destination;
      // A refusal is not yet an error. The checked walk decides: it fails on a bad mapping, but
      // skips an unreadable destination if its helicity is gated off.
      if (left >= map.size() || right >= map.size() || map[left] != map[right] || map[left] >= records_.size() ||
          !color_destination_readable(source_, left) || !color_destination_readable(source_, right)) {
        return;
      }
      ColorEntryOffsets row{0, 0, entry->real_weight * entry->symmetry_factor,
                            -(entry->imaginary_weight * entry->symmetry_factor)};
      if (!offset(left, row.left) || !offset(right, row.right)) return;
      // A run is a stretch of consecutive entries, not the full set of a helicity: helicities 4,
      // 4, 7, 4 give three runs. Merging the two stretches of 4 would change the order of the
      // additions.
      if (walk.runs.empty() || walk.runs.back().helicity != map[left]) {
        walk.runs.push_back({map[left], walk.entries.size(), walk.entries.size()});
      }
      walk.entries.push_back(row);
      walk.runs.back().end = walk.entries.size();
    }
    walk.outputs.assign(walk.runs.size(), nullptr);
    walk.factors.assign(walk.runs.size(), 0.0);
    walk.side_by_side.assign(walk.runs.size(), 0);
    std::size_t longest = 0;
    // Groups do not overlap, and just the first run of a group is flagged. After a mismatch the
    // search moves on by one run, so a group may start at any position.
    for (std::size_t r = 0; r + kSideBySideRuns <= walk.runs.size();) {
      if (!runs_side_by_side(walk, r)) {
        ++r;
        continue;
      }
      walk.side_by_side[r] = 1;
      longest = std::max(longest, walk.runs[r].end - walk.runs[r].begin);
      r += kSideBySideRuns;
    }
    // Sized for the longest group, so that run_kept_walk can store a term for each entry and run
    // without allocating.
    walk.terms.assign(longest * kSideBySideRuns, 0.0);
    walk.usable = true;
  }

  // Up to 32 entries wait in batch and share one set of factors, rows and step, so entries of
  // different helicities must not be mixed in a batch. Entries that were batched before a failure
  // may already have been added to the sink when fail is called.
  void run_checked_entries() {
    constexpr std::size_t kEntryBatch = 32;
    constexpr std::size_t kEntryRows = 8;
    const ContractLaneKernels& kernels = contract_lane_kernels(active_lane_isa());
    const std::size_t points = color_points(source_);
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    ColorEntryRows batch[kEntryBatch];
    std::size_t batched = 0;
    double factors[kEntryRows];
    double* rows[kEntryRows];
    std::size_t row_count = 0;
    std::size_t step = 1;
    std::optional<std::uint64_t> current;  // the public helicity the gate and rows belong to
    bool open = false;
    const auto flush = [&] {
      if (batched != 0) kernels.entry_products(batch, batched, points, factors, rows, row_count, step);
      batched = 0;
    };
    RecurrenceColorContractionEntries entries(inputs_.contraction, 0, inputs_.contraction.logical_entry_count);
    while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
      const std::uint64_t left = entry->left_destination;
      const std::uint64_t right = entry->right_destination;
      // The mapping is checked before the gate, so a malformed entry fails even if its helicity is
      // not selected. Whether amplitudes are present is checked after the gate, since a helicity
      // left out may lack them.
      if (left >= map.size()) fail(ErrorKind::Integrity, "contracted left destination has no public helicity mapping");
      if (right >= map.size()) {
        fail(ErrorKind::Integrity, "contracted right destination has no public helicity mapping");
      }
      if (map[left] != map[right]) fail(ErrorKind::Integrity, "contracted color entry mixes public helicities");
      const std::uint64_t h = map[left];
      if (h >= records_.size()) {
        fail(ErrorKind::Integrity, "contracted color entry references an absent public helicity");
      }
      if (current != h) {
        // The waiting entries use factors and rows, which entry_output_rows overwrites below;
        // flushing later would add them to the next helicity's output.
        flush();
        current = h;
        open = gate(h);
        if (open) row_count = entry_output_rows(h, factors, rows, kEntryRows, step);
      }
      if (!open) continue;
      if (!color_destination_readable(source_, left)) {
        fail(ErrorKind::Integrity, "contracted left amplitude destination is absent");
      }
      if (!color_destination_readable(source_, right)) {
        fail(ErrorKind::Integrity, "contracted right amplitude destination is absent");
      }
      // Written in place: a copy of the whole record would stall on its freshly stored halves.
      ColorEntryRows& slot = batch[batched];
      slot.left_real = real_row(left);
      slot.left_imaginary = imaginary_row(left);
      slot.right_real = real_row(right);
      slot.right_imaginary = imaginary_row(right);
      slot.real_weight = entry->real_weight * entry->symmetry_factor;
      slot.imaginary_weight = -(entry->imaginary_weight * entry->symmetry_factor);
      // Beyond 8 output rows the entry is sent at once, and batched is not raised, so the slot is
      // reused by the next entry. The flush at the start of the run left the batch empty, which
      // keeps the additions in entry order.
      if (row_count > kEntryRows) {
        add_entry_over_many_rows(kernels, slot, h, step);
        continue;
      }
      if (++batched == kEntryBatch) flush();
    }
    // Sends the last partial batch: with 70 entries of one open helicity, 64 went out in two full
    // batches and 6 remain.
    flush();
  }

  void run_symmetric_group(const SymmetricGroupColorReduction& reduction) {
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    if (inputs_.workspace == nullptr) fail(ErrorKind::Integrity, "symmetric-group recurrence color workspace is absent");
    if (reduction.local_group_count != contraction.local_group_count) {
      fail(ErrorKind::Integrity, "symmetric-group recurrence reducer has the wrong local-group domain");
    }
    const std::uint64_t components = contraction.component_count;
    // The lane path needs one point, at least two components and room for the full component
    // count, even if some turn out to be gated off. The size_t limit is tested before the cast, so
    // the capacity is asked for the true number.
    if (color_points(source_) == 1 && components > 1 && components <= std::numeric_limits<std::size_t>::max() &&
        symmetric_group_lane_capacity(reduction, static_cast<std::size_t>(components)) >= components) {
      run_symmetric_group_point_alone(reduction);
      return;
    }
    for (std::uint64_t k = 0; k < components; ++k) {
      const std::uint64_t h = symmetric_group_component_helicity(k);
      if (!gate(h)) continue;
      // This must come before the reduction, because the planes passed on no longer show which
      // destinations are absent or filtered by sector.
      check_symmetric_group_locals(k, h);
      const AmplitudeDestinationPlanes planes = color_reduce_planes(source_);
      symmetric_group_color_reduce(reduction, *inputs_.workspace, color_points(source_),
                                   {contraction, static_cast<std::uint32_t>(k), planes});
      // The reduced values live in the shared workspace and are read straight from it, so they
      // have to be added before the next component reuses the workspace.
      const std::span<const double> reduced = inputs_.workspace->reduced_lane_view(color_points(source_));
      const double* values = reduced.data();
      add(h, [values](std::size_t p) { return values[p]; });
    }
  }

  // The public helicity of symmetric-group component k, checked.
  std::uint64_t symmetric_group_component_helicity(std::uint64_t k) const {
    // The first component_count places of ordered_destinations hold local group 0, so place k
    // names the component's helicity. check_symmetric_group_locals or
    // gather_symmetric_group_locals then holds the other local groups to that helicity.
    const std::span<const std::uint32_t> ordered = inputs_.contraction.ordered_destinations;
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    if (k >= ordered.size()) fail(ErrorKind::Integrity, "symmetric-group recurrence component has no amplitude destination");
    const std::uint64_t d = ordered[k];
    if (d >= map.size()) fail(ErrorKind::Integrity, "symmetric-group recurrence destination has no public helicity mapping");
    const std::uint64_t h = map[d];
    if (h >= records_.size()) fail(ErrorKind::Integrity, "symmetric-group recurrence component references an absent helicity");
    return h;
  }

  // Every local group of component k has a readable destination of public helicity h.
  void check_symmetric_group_locals(std::uint64_t k, std::uint64_t h) const {
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    const std::span<const std::uint32_t> ordered = contraction.ordered_destinations;
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    // Local group and component map to place local × component_count + k. With 3 components, local
    // group 2 of component 1 is at place 2 × 3 + 1 = 7.
    for (std::uint64_t local = 0; local < contraction.local_group_count; ++local) {
      std::uint64_t row = 0;
      std::uint64_t i = 0;
      if (!checked_mul(local, contraction.component_count, row) || !checked_add(row, k, i) || i >= ordered.size()) {
        fail(ErrorKind::Integrity, "symmetric-group recurrence local group has no amplitude destination");
      }
      const std::uint64_t local_destination = ordered[i];
      if (local_destination >= map.size() || map[local_destination] != h ||
          !color_destination_readable(source_, local_destination)) {
        fail(ErrorKind::Integrity, "symmetric-group recurrence local groups mix helicities or lack amplitudes");
      }
    }
  }

  // The checks of `check_symmetric_group_locals` local group by local group, each readable
  // destination's value at the point then stored at out[local x lanes]. (A destination those checks
  // pass holds the point in both planes.)
  void gather_symmetric_group_locals(std::uint64_t k, std::uint64_t h, const AmplitudeDestinationPlanes& planes,
                                     std::complex<double>* out, std::size_t lanes) const {
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    const std::span<const std::uint32_t> ordered = contraction.ordered_destinations;
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    const std::uint64_t step = contraction.component_count;
    // The place is advanced by addition instead of multiplied out: with 3 components and k = 1 it
    // takes the values 1, 4 and 7.
    std::uint64_t i = k;
    for (std::uint64_t local = 0; local < contraction.local_group_count; ++local) {
      if (i >= ordered.size()) fail(ErrorKind::Integrity, "symmetric-group recurrence local group has no amplitude destination");
      const std::uint64_t d = ordered[i];
      if (d >= map.size() || map[d] != h || !color_destination_readable(source_, d)) {
        fail(ErrorKind::Integrity, "symmetric-group recurrence local groups mix helicities or lack amplitudes");
      }
      const std::uint64_t base = d * planes.stride;
      // Lanes are interleaved within a local group. The caller passes gathered + lane, so with 3
      // lanes the value of lane 1 in local group 2 ends up at 1 + 2 × 3 = 7.
      out[local * lanes] = {planes.real[base], planes.imaginary[base]};
      // Past the destinations the next position is refused above; past 2^64 it fails here.
      if (!checked_add(i, step, i)) i = ordered.size();
    }
  }

  // A point alone: every component taking part is reduced as a tile of one point, and the sums are
  // added in component order. The components are gathered as the lanes of one tile, so that their
  // transforms run together; each lane keeps the bits it has as the only one.
  void run_symmetric_group_point_alone(const SymmetricGroupColorReduction& reduction) {
    namespace detail = symmetric_group_reduce_detail;
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    const std::uint64_t components = contraction.component_count;
    std::size_t lanes = 0;
    // The number of open components is needed first, as it is both the tile width given to
    // begin_reduction and the spacing of the gathered values. This pass also checks the first
    // destination of each component, gated off or not.
    for (std::uint64_t k = 0; k < components; ++k) lanes += gate(symmetric_group_component_helicity(k)) ? 1 : 0;
    if (lanes == 0) return;
    SymmetricGroupWorkspace& workspace = *inputs_.workspace;
    detail::begin_reduction(reduction, workspace, lanes);
    const AmplitudeDestinationPlanes planes = color_reduce_planes(source_);
    // Taken after begin_reduction, which receives the workspace to set it up for this many lanes;
    // an earlier pointer might refer to a replaced buffer.
    std::complex<double>* gathered = workspace.gathered.data();
    std::size_t lane = 0;
    for (std::uint64_t k = 0; k < components; ++k) {
      const std::uint64_t h = symmetric_group_component_helicity(k);
      if (!gate(h)) continue;
      gather_symmetric_group_locals(k, h, planes, gathered + lane, lanes);
      ++lane;
    }
    detail::finish_reduction_lanes_alone(reduction, workspace, lanes);
    const std::span<const double> reduced = workspace.reduced_lane_view(lanes);
    // Lanes are numbered over open components alone, in the order used for gathering. If component
    // 1 of 4 is closed, lanes 0, 1 and 2 belong to components 0, 2 and 3, so both loops have to
    // apply the same gate.
    lane = 0;
    for (std::uint64_t k = 0; k < components; ++k) {
      const std::uint64_t h = symmetric_group_component_helicity(k);
      if (!gate(h)) continue;
      const double value = reduced[lane++];
      add(h, [value](std::size_t) { return value; });
    }
  }

  void transform_coset(const std::vector<std::uint32_t>& coset, const WalshColorReduction& reduction,
                       std::span<double> scratch) {
    walsh_transform_coset(coset, reduction, inputs_.contraction.local_group_count, scratch.data(),
                          color_points(source_), "rank-two recurrence color factorization has a malformed coset");
  }

  // Handles one component at a time: copy its local groups into the scratch planes, transform the
  // cosets in place, then add one product per term. Scratch holds local group q at q × n, so each
  // plane needs local_group_count × n doubles, and nothing is enlarged here.
  void run_factorized(const WalshColorReduction& reduction) {
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    const std::uint64_t local_groups = contraction.local_group_count;
    const std::size_t n = color_points(source_);
    std::uint64_t scratch_length = 0;
    if (!checked_mul(local_groups, n, scratch_length)) {
      fail(ErrorKind::Integrity, "factorized recurrence color scratch length overflows");
    }
    if (inputs_.scratch_real.size() < scratch_length || inputs_.scratch_imaginary.size() < scratch_length) {
      fail(ErrorKind::Integrity, "factorized recurrence color workspace is smaller than the point tile");
    }
    const std::span<const std::uint32_t> ordered = contraction.ordered_destinations;
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    const std::uint64_t components = contraction.component_count;
    for (std::uint64_t k = 0; k < components; ++k) {
      if (k >= ordered.size()) fail(ErrorKind::Integrity, "factorized recurrence component has no amplitude destination");
      const std::uint64_t d = ordered[k];
      if (d >= map.size()) fail(ErrorKind::Integrity, "factorized recurrence destination has no public helicity mapping");
      const std::uint64_t h = map[d];
      if (h >= records_.size()) {
        fail(ErrorKind::Integrity, "factorized recurrence color component references an absent helicity");
      }
      if (!gate(h)) continue;
      // Fills the scratch afresh for each open component, because the transforms below overwrite
      // it.
      gather_factorized(k, h);
      // The transform has real coefficients, so real and imaginary parts can be transformed
      // independently. The cosets must be finished before the terms are read, as a term may pair
      // local groups of different cosets.
      for (const std::vector<std::uint32_t>& coset : reduction.cosets) {
        transform_coset(coset, reduction, inputs_.scratch_real);
        transform_coset(coset, reduction, inputs_.scratch_imaginary);
      }
      for (const WalshColorTerm& term : reduction.terms) {
        TRINDLE_INVARIANT(term.left_local_group < local_groups && term.right_local_group < local_groups,
                          kColorWorkspaceInvariant);
        const double* ar = inputs_.scratch_real.data() + term.left_local_group * n;
        const double* ai = inputs_.scratch_imaginary.data() + term.left_local_group * n;
        const double* br = inputs_.scratch_real.data() + term.right_local_group * n;
        const double* bi = inputs_.scratch_imaginary.data() + term.right_local_group * n;
        const double real_weight = term.weight.real();
        const double imaginary_weight = -term.weight.imag();
        // Real part of weight × a × conj(b). For a = 1 + 2i, b = 3 + 4i and weight 0.5 + 0.25i: t1
        // = 3 + 8 = 11, t2 = 6 - 4 = 2, and the result is 0.5 × 11 - 0.25 × 2 = 5. The sign of the
        // imaginary weight was already turned above. Regrouping the fused operations can change
        // the last bits.
        add(h, [&](std::size_t p) {
          const double t1 = std::fma(ar[p], br[p], ai[p] * bi[p]);
          const double t2 = std::fma(ai[p], br[p], (-ar[p]) * bi[p]);
          return std::fma(real_weight, t1, imaginary_weight * t2);
        });
      }
    }
  }

  // Copies the amplitudes because the transforms work in place and the source is read-only. The
  // scratch must already have been sized by run_factorized; the copies below do not check it
  // again.
  void gather_factorized(std::uint64_t k, std::uint64_t h) {
    const RecurrenceColorContraction& contraction = inputs_.contraction;
    const std::span<const std::uint32_t> ordered = contraction.ordered_destinations;
    const std::span<const std::uint64_t> map = inputs_.destination_helicities;
    const std::size_t n = color_points(source_);
    for (std::uint64_t local = 0; local < contraction.local_group_count; ++local) {
      std::uint64_t row = 0;
      std::uint64_t i = 0;
      if (!checked_mul(local, contraction.component_count, row) || !checked_add(row, k, i) || i >= ordered.size()) {
        fail(ErrorKind::Integrity, "factorized recurrence local group has no amplitude destination");
      }
      const std::uint64_t d = ordered[i];
      if (d >= map.size() || map[d] != h) {
        fail(ErrorKind::Integrity, "factorized recurrence local groups mix public helicities");
      }
      // One end serves both planes, since they share pitch and layout. It is compared with each
      // plane separately so that the message can tell which one is too short.
      std::uint64_t offset = 0;
      std::uint64_t end = 0;
      if (d >= source_.destination_count || !color_destination_in_view(source_, d) ||
          !checked_mul(d, color_pitch(source_), offset) || !checked_add(offset, n, end) || end > source_.real.size()) {
        fail(ErrorKind::Integrity, "factorized recurrence real amplitude destination is absent");
      }
      if (end > source_.imaginary.size()) {
        fail(ErrorKind::Integrity, "factorized recurrence imaginary amplitude destination is absent");
      }
      std::copy_n(source_.real.data() + offset, n, inputs_.scratch_real.data() + local * n);
      std::copy_n(source_.imaginary.data() + offset, n, inputs_.scratch_imaginary.data() + local * n);
    }
  }

  const Source& source_;
  const ColorWorkspaceInputs& inputs_;
  const Sink& sink_;
  const std::vector<Helicity>& records_;
};

}  // namespace

// Transforms the rows named by coset in place, point by point, where row q starts at base + q ×
// points. The coset's entries must be distinct, since a repeated row would be overwritten while
// still in use. The malformed text is the caller's message for an order-4 coset of the wrong size.
void walsh_transform_coset(std::span<const std::uint32_t> coset, const WalshColorReduction& reduction,
                           std::uint64_t local_groups, double* base, std::size_t points, std::string_view malformed) {
  constexpr std::string_view kWalshInvariant = "Walsh colour transform";
  const std::size_t n = points;
  if (reduction.order == 4) {
    if (coset.size() != 4) fail(ErrorKind::Integrity, "{}", malformed);
    for (const std::uint32_t q : coset) TRINDLE_INVARIANT(q < local_groups, kWalshInvariant);
    double* x0 = base + coset[0] * n;
    double* x1 = base + coset[1] * n;
    double* x2 = base + coset[2] * n;
    double* x3 = base + coset[3] * n;
    const double s = reduction.normalization;
    // Both butterfly stages are done in one pass, and the four intermediate values are taken
    // before a row is written. Inputs 1, 2, 3, 4 give a = 3, b = 7, c = -1, e = -1; with s = 0.5
    // the rows become 5, -1, -2 and 0.
    for (std::size_t p = 0; p < n; ++p) {
      const double a = x0[p] + x1[p];
      const double b = x2[p] + x3[p];
      const double c = x0[p] - x1[p];
      const double e = x2[p] - x3[p];
      x0[p] = (a + b) * s;
      x1[p] = (c + e) * s;
      x2[p] = (a - b) * s;
      x3[p] = (c - e) * s;
    }
    return;
  }
  const std::size_t order = reduction.order;
  if (order < 2) return;
  // Halving into pairs works for powers of two, which the bit test checks: 8 & 7 is 0, while 6 & 5
  // is 4. A coset longer than order is accepted, and its extra entries stay untouched.
  TRINDLE_INVARIANT(coset.size() >= order && (order & (order - 1)) == 0, kWalshInvariant);
  for (std::size_t j = 0; j < order; ++j) TRINDLE_INVARIANT(coset[j] < local_groups, kWalshInvariant);
  // For order 8 the passes have half = 1, 2 and 4. In the second pass the block at 4 combines
  // positions 4 with 6 and 5 with 7. Each pass needs the complete result of the one before.
  for (std::size_t half = 1; half < order; half *= 2) {
    for (std::size_t block = 0; block < order; block += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        double* u = base + coset[block + j] * n;
        double* w = base + coset[block + j + half] * n;
        for (std::size_t p = 0; p < n; ++p) {
          const double xu = u[p];
          const double xw = w[p];
          u[p] = xu + xw;
          w[p] = xu - xw;
        }
      }
    }
  }
}

// The four overloads pair the two source types with the two sinks and instantiate the template
// here, so its definition can stay private to this source file.
void contract_color_workspace(const AmplitudeDestinationPlanes& source, const ColorWorkspaceInputs& inputs,
                              const ColorTotalsSink& sink) {
  ColorContraction<AmplitudeDestinationPlanes, ColorTotalsSink>(source, inputs, sink).run();
}

void contract_color_workspace(const ColorAmplitudeView& source, const ColorWorkspaceInputs& inputs,
                              const ColorTotalsSink& sink) {
  ColorContraction<ColorAmplitudeView, ColorTotalsSink>(source, inputs, sink).run();
}

void contract_color_workspace(const AmplitudeDestinationPlanes& source, const ColorWorkspaceInputs& inputs,
                              const ColorResolvedSink& sink) {
  ColorContraction<AmplitudeDestinationPlanes, ColorResolvedSink>(source, inputs, sink).run();
}

void contract_color_workspace(const ColorAmplitudeView& source, const ColorWorkspaceInputs& inputs,
                              const ColorResolvedSink& sink) {
  ColorContraction<ColorAmplitudeView, ColorResolvedSink>(source, inputs, sink).run();
}

// Sum of the coefficients of the selected helicities that h represents, without the global factor.
// An absent selection counts each member: coefficients 0.5 and 2 give 2.5, and 2 alone if just the
// second is selected.
double selected_represented_weight(const ResolvedPhysicsMetadata& metadata, std::uint64_t h,
                                   RecurrenceHelicitySelection selection) {
  const std::vector<Helicity>& records = metadata.physics.helicities;
  // Negative zero is the neutral start for a floating-point sum: -0.0 + x keeps x in sign too,
  // whereas 0.0 + -0.0 would give +0.0. An empty sum returns -0.0, which still compares equal to
  // 0.0 in the gate.
  double weight = -0.0;
  for (const std::uint64_t id : represented_helicities(metadata, h)) {
    TRINDLE_INVARIANT(id < records.size(), kColorWorkspaceInvariant);
    if (selection && !color_selection_contains(selection, records[id].id)) continue;
    weight += records[id].coefficient;
  }
  return weight;
}

}  // namespace trindle
