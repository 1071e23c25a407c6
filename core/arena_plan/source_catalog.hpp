// The source dispatch catalog of a direct recurrence plan: dispatch domains, each a set of keys
// that say which source state (spin kind, helicity, chirality, orientation) or which runtime
// variant a source row serves. Before a process's executors are bound to its plan the catalog is
// validated and put in canonical form, each domain's keys ascending.
#pragma once

#include <cstdint>
#include <map>
#include <span>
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

// Keys by domain while they are collected, in the key order of the executors' state tables.
struct SourceDomainKeyLess {
  bool operator()(const DirectSourceStateKey& a, const DirectSourceStateKey& b) const noexcept {
    return source_state_key_less(a, b);
  }
};
using SourceDomainKeyMap = std::map<DirectSourceStateKey, DirectSourceStateDescriptor, SourceDomainKeyLess>;

// Files `key` under `domain`; equal repeats are absorbed. Integrity "recurrence direct
// source-domain ID is out of bounds", "recurrence source domain maps one dispatch key to different
// SourceIR semantics".
void insert_source_domain_key(std::span<SourceDomainKeyMap> domains, std::uint32_t domain,
                              const DirectSourceStateKey& key, const DirectSourceStateDescriptor& semantics);

// Each domain as its ascending list (empty domains stay empty); Integrity "recurrence direct plan
// has no source rows" when no domain holds a key.
SourceDispatchCatalog collect_source_domains(std::span<const SourceDomainKeyMap> domains);

// A process rarely uses every source template of its model (a fixed-source plan has one domain per
// source template, external leg or not). No source row dispatches through an unused domain, but the
// dispatch catalog refuses an empty one, so each empty domain of `domains` takes one inert entry: a
// copy of the first key of the first used domain, a key in use with the same semantics, which is the
// form the process-ready check accepts for unused domains. All-empty domains are returned as they are.
SourceDispatchCatalog with_inert_referenced_unused_domains(SourceDispatchCatalog domains);

}  // namespace trindle
