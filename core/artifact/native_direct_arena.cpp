/*
 * Turns a role, a kernel ID and an exported symbol name into a callable native executor. The
 * expected name is computed from role and ID, the record is checked against it, and only then is
 * the symbol looked up in the loaded library. The executor returned shares ownership of that
 * library.
 */
#include "artifact/native_direct_arena.hpp"

#include <cmath>
#include <utility>

#include <fmt/core.h>

#include "artifact/evaluator_payloads.hpp"
#include "common/c_identifier.hpp"
#include "common/error.hpp"

namespace trindle {
namespace {

// How messages name a role.
std::string_view direct_role_display_name(DirectExecutorRole role) {
  // There is no default case, so a compiler can warn when a new role lacks a name; a value outside
  // the enum ends in the invariant failure below.
  switch (role) {
    case DirectExecutorRole::Source:
      return "Source";
    case DirectExecutorRole::Contribution:
      return "Contribution";
    case DirectExecutorRole::Finalization:
      return "Finalization";
    case DirectExecutorRole::Closure:
      return "Closure";
  }
  fail_invariant("Direct-Arena executor role out of range");
}

}  // namespace

// The ID is written as eight lowercase hex digits, zero-padded: `Contribution` with ID 26 gives
// "velmorra_recurrence_direct_contribution_k0000001a_v1". `Source` has no such name and is
// refused.
std::string native_direct_arena_symbol_name(DirectExecutorRole role, std::uint32_t kernel_id) {
  std::string_view word;
  switch (role) {
    case DirectExecutorRole::Source:
      fail(ErrorKind::InvalidArgument,
           "native Direct-Arena symbol names are not defined for Trindle-owned source executors");
    case DirectExecutorRole::Contribution:
      word = "contribution";
      break;
    case DirectExecutorRole::Finalization:
      word = "finalization";
      break;
    case DirectExecutorRole::Closure:
      word = "closure";
      break;
    default:
      fail_invariant("Direct-Arena executor role out of range");
  }
  return fmt::format("velmorra_recurrence_direct_{}_k{:08x}_v1", word, kernel_id);
}

void check_native_direct_arena_record(DirectExecutorRole role, std::uint32_t kernel_id,
                                      std::string_view exported_symbol,
                                      const std::optional<std::complex<double>>& coupling) {
  if (exported_symbol.empty()) {
    fail(ErrorKind::InvalidArgument, "native Direct-Arena exported symbol must not be empty");
  }
  if (!is_portable_c_identifier(exported_symbol)) {
    fail(ErrorKind::InvalidArgument, "native Direct-Arena exported symbol {} is not a portable C identifier",
         exported_symbol);
  }
  // The sentinel would format into a well-formed name, so the comparison below could not catch it.
  if (kernel_id == kMissingPreparedKernelId) {
    fail(ErrorKind::InvalidArgument, "native Direct-Arena prepared-kernel ID must not be the missing-ID sentinel");
  }
  // This also rejects `Source`, since building its name fails.
  const std::string expected = native_direct_arena_symbol_name(role, kernel_id);
  if (exported_symbol != expected) {
    fail(ErrorKind::Integrity,
         "native Direct-Arena symbol {} does not authenticate role {} and prepared kernel {}; expected {}",
         exported_symbol, direct_role_display_name(role), kernel_id, expected);
  }
  // An absent coupling passes; NaN or infinity in either part does not.
  if (coupling && !(std::isfinite(coupling->real()) && std::isfinite(coupling->imag()))) {
    fail(ErrorKind::Integrity, "native Direct-Arena binding coupling must be finite");
  }
}

NativeDirectArenaExecutor resolve_native_direct_arena_executor(std::shared_ptr<const PinnedNativeLibrary> library,
                                                               DirectExecutorRole role, std::uint32_t kernel_id,
                                                               std::string_view exported_symbol,
                                                               std::optional<std::complex<double>> coupling) {
  TRINDLE_INVARIANT(library != nullptr, "native Direct-Arena executor without a library");
  // Checking first means a mismatched record fails before any symbol lookup.
  check_native_direct_arena_record(role, kernel_id, exported_symbol, coupling);
  void* address = load_native_direct_arena_symbol(library->handle(), library->display_name(), exported_symbol);
  // The function address is valid only while the library stays loaded, so the executor takes over
  // the shared pointer. The move comes after the last use of `library`.
  return NativeDirectArenaExecutor{role, reinterpret_cast<DirectExecutorFn>(address), std::move(library), coupling};
}

}  // namespace trindle
