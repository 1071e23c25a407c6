// The report `_lower_recurrence_direct_v2` returns: what was lowered and published, the
// inspection summary of the lowered plan (with its relation-discovery record) and the generation
// profile, as plain Python values in fixed key order.
#pragma once

#include "lib/python.hpp"
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"
#include "recurrence/builder_bridge/relation_discovery_report.hpp"

namespace trindle::py {

// Consumes the driver's outcome and returns the 20-key report; nullptr with the Python exception
// pending on failure. Holds the interpreter lock.
PyObject* build_recurrence_lowering_report(builder_bridge::DirectLoweringOutcome outcome);

// The 25-key "relation_discovery" dictionary of the inspection summary; nullptr with the Python
// exception pending (ValueError for the report's own refusals).
PyObject* build_relation_discovery_report(const builder_bridge::RelationDiscoveryReportSummary& summary);

}  // namespace trindle::py
