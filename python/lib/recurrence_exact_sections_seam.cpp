// Test seam of the recurrence exact-section dictionary (test builds only): the dictionary of a
// small record chosen by name, so that the Python tests see the conversions of every column.
#ifdef TRINDLE_PYTHON_TEST_SEAMS

#include <limits>
#include <string>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/recurrence_exact_sections_dict.hpp"

namespace trindle::py {
namespace {

constexpr std::uint64_t kFirstOutsideI64 = std::uint64_t{1} << 63;

// "empty": every table empty. "edges": one row per table at the ends of its columns' ranges.
// "embedding_offset" and "projection_offset": a dispatch variant whose named offset is 2^63 (the
// first with both offsets out of range).
RecurrenceExactSections seam_exact_sections(const std::string& name) {
  RecurrenceExactSections s;
  s.process_id = "p1";
  s.strategy = "all-flow-union";
  s.semantic_digest = std::string(64, 'a');
  s.runtime_layout_digest = std::string(64, 'b');
  s.counts = {1, 2, 3, std::numeric_limits<std::uint32_t>::max()};
  if (name == "empty") return s;
  DirectSourceDispatchVariant variant;
  variant.embedding_start = kFirstOutsideI64 - 1;
  variant.crossed_spin_state = -1;
  variant.projection_count = std::numeric_limits<std::uint32_t>::max();
  if (name == "embedding_offset") variant.embedding_start = variant.projection_start = kFirstOutsideI64;
  if (name == "projection_offset") variant.projection_start = kFirstOutsideI64;
  s.source_dispatch_variants = {variant};
  s.currents = {DirectCurrentRow{7, DirectNodeKind::Propagated, 2, 0, 4, 4, 1, 0, 1, 3, kDirectRowAbsent, 0}};
  s.sources = {DirectSourceRow{0, 1, 2, 3, -1, 0, 0}};
  s.row_groups = {DirectRowGroup{1, DirectExecutorRole::Closure, DirectDestinationOperation::ClosureAdd, 5,
                                 std::uint64_t{1} << 40, 9}};
  s.momentum_terms = {DirectMomentumTerm{2, -1}};
  s.source_permutations = {std::numeric_limits<std::uint32_t>::max()};
  s.replay_momentum_signs = {-1, 1};
  s.amplitude_destinations = {DirectAmplitudeDestination{0, 1, 0, 2, kDirectRowAbsent, 0}};
  s.public_helicities = {1, -1};
  s.exact_factors = {ExactComplexRational{ExactRational(-3, 4), ExactRational(1, 2)}};
  s.public_flow_ids = {0, 0};
  s.executors = {RecurrenceExactExecutor{0, "source", "initialize", {}, 4, 1, std::nullopt, std::nullopt},
                 RecurrenceExactExecutor{1, "closure", "closure-add", {4, 4}, 1, 0, 7, "trindle.closure-reduce.v1"}};
  return s;
}

}  // namespace

PyObject* recurrence_exact_sections_seam_entry(PyObject*, PyObject* name) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::string text;
    if (!convert_str(name, "name", text)) return nullptr;
    return recurrence_exact_sections_to_dict(seam_exact_sections(text));
  });
}

}  // namespace trindle::py

#endif
