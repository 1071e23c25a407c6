#include "arena_plan/source_catalog.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace trindle {

SourceDispatchCatalog check_direct_source_catalog(SourceDispatchCatalog catalog) {
  if (catalog.empty()) {
    fail(ErrorKind::InvalidArgument, "direct recurrence source catalog must contain at least one dispatch domain");
  }
  for (std::size_t domain = 0; domain < catalog.size(); ++domain) {
    std::vector<SourceDispatchKey>& keys = catalog[domain];
    if (keys.empty()) fail(ErrorKind::InvalidArgument, "direct recurrence source dispatch domain {} is empty", domain);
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
          if (state.wavefunction_kind != 2 && state.chirality != -1 && state.chirality != 1) {
            fail(ErrorKind::InvalidArgument, "direct recurrence Weyl source chirality must be -1 or +1");
          }
          break;
      }
    }
    const std::uint32_t kind = keys.front().key.variant & 0xFF;
    for (const SourceDispatchKey& key : keys) {
      if ((key.key.variant & 0xFF) != kind) {
        fail(ErrorKind::InvalidArgument, "direct recurrence source dispatch domain {} mixes spin and runtime-variant keys",
             domain);
      }
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (!source_state_key_less(keys[i - 1].key, keys[i].key)) {
        fail(ErrorKind::InvalidArgument, "direct recurrence source dispatch domain {} repeats a dispatch key", domain);
      }
    }
  }
  return catalog;
}

SourceDispatchCatalog check_process_plan_source_catalog(bool plan_has_source_rows, SourceDispatchCatalog catalog) {
  if (!plan_has_source_rows) fail(ErrorKind::Integrity, "process recurrence plan has no source rows");
  return check_direct_source_catalog(std::move(catalog));
}

}  // namespace trindle
