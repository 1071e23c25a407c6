// The source dispatch catalog of a direct recurrence plan: dispatch domains, each a set of keys
// that say which source state (spin kind, helicity, chirality, orientation) or which runtime
// variant a source row serves. Before a process's executors are bound to its plan the catalog is
// validated and put in canonical form, each domain's keys ascending.
#pragma once

#include <vector>

#include "arena_plan/interaction_routines.hpp"

namespace trindle {

// A dispatch key with the state it selects: key kind (0 spin state, 1 runtime variant) and values,
// helicity, chirality, orientation (2 self-conjugate) and spin kind (0 scalar, 1 Weyl fermion, 2
// fermion, 3 vector, 4 spin-2), in the record of the executors' state tables. Keys ascend in the
// tables' key order (spin states as signed values).
using SourceDispatchKey = DirectSourceStateRecord;
using SourceDispatchCatalog = std::vector<std::vector<SourceDispatchKey>>;

// The canonical catalog (the same domains in the same order, keys ascending). InvalidArgument,
// "{}" the domain's position: "direct recurrence source catalog must contain at least one dispatch
// domain", "direct recurrence source dispatch domain {} is empty", "direct recurrence scalar source
// helicity must be zero", "direct recurrence vector source helicity must be -1, 0, or +1", "direct
// recurrence spin-2 source helicity must be between -2 and +2", "direct recurrence massless spin-2
// source helicity must be -2 or +2" (a state of mass tag 0), "direct recurrence SourceIR fermion
// cannot use self-conjugate orientation", "direct recurrence fermion source helicity must be -1 or
// +1", "direct recurrence Weyl source chirality must be -1 or +1", "direct recurrence source
// dispatch domain {} mixes spin and runtime-variant keys", "direct recurrence source dispatch
// domain {} repeats a dispatch key".
SourceDispatchCatalog check_direct_source_catalog(SourceDispatchCatalog catalog);

// Integrity "process recurrence plan has no source rows" for a plan without source rows, then the
// check above.
SourceDispatchCatalog check_process_plan_source_catalog(bool plan_has_source_rows, SourceDispatchCatalog catalog);

}  // namespace trindle
