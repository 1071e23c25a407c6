/*
 * Gathers source states into one table per dispatch domain and checks those tables. Rows go first
 * into one map per domain, which collapses agreeing repeats and refuses conflicting ones; the maps
 * then become a catalog whose position is the domain ID. The check refuses empty domains, so a
 * catalog with unused domains has to be filled by `with_inert_referenced_unused_domains` before
 * it. The checked result is sorted in the key order that `find_source_state_descriptor` needs for
 * its binary search.
 */
#include "arena_plan/source_catalog.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {
namespace {

// `reserved` takes part, so two states that differ only there count as a conflict.
bool same_semantics(const DirectSourceStateDescriptor& a, const DirectSourceStateDescriptor& b) noexcept {
  return a.mass_tag == b.mass_tag && a.mass_parameter == b.mass_parameter &&
         a.crossed_spin_state == b.crossed_spin_state && a.helicity == b.helicity && a.chirality == b.chirality &&
         a.orientation == b.orientation && a.wavefunction_kind == b.wavefunction_kind && a.reserved == b.reserved;
}

}  // namespace

SourceDispatchCatalog check_direct_source_catalog(SourceDispatchCatalog catalog) {
  if (catalog.empty()) {
    fail(ErrorKind::InvalidArgument, "direct recurrence source catalog must contain at least one dispatch domain");
  }
  for (std::size_t domain = 0; domain < catalog.size(); ++domain) {
    std::vector<SourceDispatchKey>& keys = catalog[domain];
    if (keys.empty()) fail(ErrorKind::InvalidArgument, "direct recurrence source dispatch domain {} is empty", domain);
    // Sorting comes first because the repeat check below compares neighbours only. It also means
    // that the first bad state reported is the first in key order, not in input order.
    std::stable_sort(keys.begin(), keys.end(), [](const SourceDispatchKey& a, const SourceDispatchKey& b) {
      return source_state_key_less(a.key, b.key);
    });
    for (const SourceDispatchKey& key : keys) {
      const DirectSourceStateDescriptor& state = key.descriptor;
      const std::int32_t helicity = state.helicity;
      switch (state.wavefunction_kind) {
        case 0:
          if (helicity != 0) fail(ErrorKind::InvalidArgument, "direct recurrence scalar source helicity must be zero");
          break;
        case 3:
          if (helicity < -1 || helicity > 1) {
            fail(ErrorKind::InvalidArgument, "direct recurrence vector source helicity must be -1, 0, or +1");
          }
          break;
        case 4:
          if (helicity < -2 || helicity > 2) {
            fail(ErrorKind::InvalidArgument, "direct recurrence spin-2 source helicity must be between -2 and +2");
          }
          // A state without a mass parameter is massless at every point: its tensor has the
          // helicities -2 and +2 alone.
          if (state.mass_tag != 1 && helicity != -2 && helicity != 2) {
            fail(ErrorKind::InvalidArgument, "direct recurrence massless spin-2 source helicity must be -2 or +2");
          }
          break;
        default:
          if (state.orientation == 2) {
            fail(ErrorKind::InvalidArgument, "direct recurrence SourceIR fermion cannot use self-conjugate orientation");
          }
          if (helicity != -1 && helicity != 1) {
            fail(ErrorKind::InvalidArgument, "direct recurrence fermion source helicity must be -1 or +1");
          }
          // Kind 2, the Dirac spinor, may carry any chirality; kind 1 must have -1 or +1.
          if (state.wavefunction_kind != 2 && state.chirality != -1 && state.chirality != 1) {
            fail(ErrorKind::InvalidArgument, "direct recurrence Weyl source chirality must be -1 or +1");
          }
          break;
      }
    }
    // Only the low byte counts, as in the key order, so differences in the higher bits of
    // `variant` do not make a domain mixed.
    const std::uint32_t kind = keys.front().key.variant & 0xFF;
    for (const SourceDispatchKey& key : keys) {
      if ((key.key.variant & 0xFF) != kind) {
        fail(ErrorKind::InvalidArgument, "direct recurrence source dispatch domain {} mixes spin and runtime-variant keys",
             domain);
      }
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
      // In a sorted list a neighbour that is not strictly less is equal: spin states -1, +1, +1
      // fail at i = 2.
      if (!source_state_key_less(keys[i - 1].key, keys[i].key)) {
        fail(ErrorKind::InvalidArgument, "direct recurrence source dispatch domain {} repeats a dispatch key", domain);
      }
    }
  }
  return catalog;
}

SourceDispatchCatalog check_process_plan_source_catalog(bool plan_has_source_rows, SourceDispatchCatalog catalog) {
  // Tested before the catalog, so a plan without source rows gives Integrity even if the catalog
  // is invalid too.
  if (!plan_has_source_rows) fail(ErrorKind::Integrity, "process recurrence plan has no source rows");
  return check_direct_source_catalog(std::move(catalog));
}

SourceDispatchCatalog with_inert_referenced_unused_domains(SourceDispatchCatalog domains) {
  const auto used = std::find_if(domains.begin(), domains.end(),
                                 [](const std::vector<DirectSourceStateRecord>& d) { return !d.empty(); });
  // With every domain empty there is nothing to copy; the catalog goes back unchanged, and the
  // check would refuse it.
  if (used == domains.end()) return domains;
  const DirectSourceStateRecord inert = used->front();
  for (std::vector<DirectSourceStateRecord>& domain : domains) {
    // Domain sizes 0, 2, 0 become 1, 2, 1. The borrowed record brings a key and state that pass
    // the check whenever its own domain does, and the domain IDs do not move.
    if (domain.empty()) domain.push_back(inert);
  }
  return domains;
}

void insert_source_domain_key(std::span<SourceDomainKeyMap> domains, std::uint32_t domain,
                              const DirectSourceStateKey& key, const DirectSourceStateDescriptor& semantics) {
  if (domain >= domains.size()) throw TrindleError::integrity("recurrence direct source-domain ID is out of bounds");
  // On a repeated key `emplace` leaves the stored state alone, so many rows may share one key
  // provided they agree on its semantics.
  const auto [entry, inserted] = domains[domain].emplace(key, semantics);
  if (!inserted && !same_semantics(entry->second, semantics)) {
    throw TrindleError::integrity("recurrence source domain maps one dispatch key to different SourceIR semantics");
  }
}

SourceDispatchCatalog collect_source_domains(std::span<const SourceDomainKeyMap> domains) {
  // An empty span also gives false here and so ends in the same error.
  const bool any = std::any_of(domains.begin(), domains.end(), [](const SourceDomainKeyMap& d) { return !d.empty(); });
  if (!any) throw TrindleError::integrity("recurrence direct plan has no source rows");
  // One slot per domain, empty ones included, so a domain ID still indexes the result.
  SourceDispatchCatalog out(domains.size());
  for (std::size_t d = 0; d < domains.size(); ++d) {
    out[d].reserve(domains[d].size());
    for (const auto& [key, semantics] : domains[d]) out[d].push_back({key, semantics});
  }
  return out;
}

}  // namespace trindle
