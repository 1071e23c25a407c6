// Test seams of the lowering report (test builds only): the report dictionaries built from a small
// made-up lowering, described by a dictionary of the few values a test sets (absent keys read 0),
// so that the Python tests see the report's arithmetic and bounds on values a real lowering does
// not reach.
#include <cstdint>
#include <string>
#include <utility>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/lowering_report.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle::py {
namespace lowering_report_seam {

// The u64 under `key`, 0 when absent; false with the Python exception pending.
bool read_u64(PyObject* description, const char* key, std::uint64_t& out) {
  PyObject* value = PyDict_GetItemString(description, key);
  out = 0;
  return value == nullptr || convert_u64(value, key, out);
}

bool check_dict(PyObject* description) {
  if (PyDict_Check(description)) return true;
  PyErr_SetString(PyExc_TypeError, "the description must be a dict");
  return false;
}

// A -3/4 + 0i certificate; without term-vector digests as certificates taken from evidence.
RelationCertificate certificate(std::uint32_t id, bool with_term_digests) {
  RelationCertificate c;
  c.current_id = id + 1;
  c.representative_id = id;
  c.factor = {ExactRational(-3, 4), ExactRational(0, 1)};
  if (with_term_digests) {
    c.current_term_vector_sha256 = std::string(64, 'a');
    c.representative_term_vector_sha256 = std::string(64, 'b');
  }
  c.proof_sha256 = std::string(64, 'c');
  return c;
}

}  // namespace lowering_report_seam

// `lowering_report(description)`: the report of a lowering with "strategy" (0, 1 or 2),
// "current_count", "contribution_count", "peak_current_count", "peak_contribution_count",
// "semantic_component_count", "current_arena_components" and "first_duration_ns" (the first
// construction duration).
PyObject* lowering_report_seam_entry(PyObject*, PyObject* description) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!lowering_report_seam::check_dict(description)) return nullptr;
    std::uint64_t strategy = 0;
    std::uint64_t arena = 0;
    builder_bridge::DirectLoweringOutcome o;
    builder_bridge::LoweringProgressPeaks& peaks = o.progress_peaks;
    using builder_bridge::LoweredPlanTable;
    if (!lowering_report_seam::read_u64(description, "strategy", strategy) ||
        !lowering_report_seam::read_u64(description, "current_count",
                                        o.table_sizes[static_cast<std::size_t>(LoweredPlanTable::Currents)]) ||
        !lowering_report_seam::read_u64(description, "contribution_count",
                                        o.table_sizes[static_cast<std::size_t>(LoweredPlanTable::Contributions)]) ||
        !lowering_report_seam::read_u64(description, "peak_current_count", peaks.peak_current_count) ||
        !lowering_report_seam::read_u64(description, "peak_contribution_count", peaks.peak_contribution_count) ||
        !lowering_report_seam::read_u64(description, "semantic_component_count", o.semantic_component_count) ||
        !lowering_report_seam::read_u64(description, "current_arena_components", arena) ||
        !lowering_report_seam::read_u64(description, "first_duration_ns", o.telemetry.slots[0])) {
      return nullptr;
    }
    if (strategy > 2 || arena > UINT32_MAX) {
      PyErr_SetString(PyExc_ValueError, "strategy or arena component count out of range");
      return nullptr;
    }
    o.strategy = static_cast<RecurrenceStrategy>(strategy);
    o.current_arena_components = static_cast<std::uint32_t>(arena);
    return build_recurrence_lowering_report(std::move(o));
  });
}

// `relation_discovery_report(description)`: the relation-discovery dictionary of "certificate_count"
// -3/4 certificates (the last without term-vector digests), "algorithm" (text, empty when absent)
// and the interaction evaluation counts "interaction_before" and "interaction_after".
PyObject* relation_discovery_report_seam_entry(PyObject*, PyObject* description) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (!lowering_report_seam::check_dict(description)) return nullptr;
    std::uint64_t count = 0;
    builder_bridge::RelationDiscoveryReportSummary s;
    if (!lowering_report_seam::read_u64(description, "certificate_count", count) ||
        !lowering_report_seam::read_u64(description, "interaction_before", s.interaction_evaluation_count_before) ||
        !lowering_report_seam::read_u64(description, "interaction_after", s.interaction_evaluation_count_after)) {
      return nullptr;
    }
    if (PyObject* algorithm = PyDict_GetItemString(description, "algorithm");
        algorithm != nullptr && !convert_str(algorithm, "algorithm", s.algorithm)) {
      return nullptr;
    }
    if (count > 1024) {
      PyErr_SetString(PyExc_ValueError, "at most 1024 certificates");
      return nullptr;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      s.certificates.push_back(lowering_report_seam::certificate(static_cast<std::uint32_t>(2 * i), i + 1 != count));
    }
    return build_relation_discovery_report(s);
  });
}

}  // namespace trindle::py
