// Native Direct-Arena executors: the functions of a prepared kernel pack's native library that
// the Direct-Arena runs as executors. Each is exported under a name derived from its role and its
// prepared-kernel ID, and that name is checked before the library is asked for it.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "arena_plan/abi.hpp"
#include "native/native_library.hpp"

namespace trindle {

// The prepared-kernel ID that marks a missing kernel.
inline constexpr std::uint32_t kMissingPreparedKernelId = 0xFFFFFFFF;

// A resolved executor: its role (never Source), its entry, the library that keeps the entry
// loaded, and the binding's coupling when it has one.
struct NativeDirectArenaExecutor {
  DirectExecutorRole role = DirectExecutorRole::Contribution;
  DirectExecutorFn entry = nullptr;
  std::shared_ptr<const PinnedNativeLibrary> library;
  std::optional<std::complex<double>> coupling;
};

// "velmorra_recurrence_direct_{role}_k{id}_v1": the role's symbol word ("contribution",
// "finalization", "closure") and the ID as eight lower-case hexadecimal digits. Source executors
// have no such name: InvalidArgument "native Direct-Arena symbol names are not defined for
// Trindle-owned source executors".
std::string native_direct_arena_symbol_name(DirectExecutorRole role, std::uint32_t kernel_id);

// What an executor's record alone refuses, with no library: `exported_symbol` (non-empty, a
// portable C identifier), the kernel ID (not the missing sentinel) and the role (not Source), all
// InvalidArgument; then that the symbol is the one the naming rule gives (Integrity "native
// Direct-Arena symbol {} does not authenticate role {} and prepared kernel {}; expected {}") and
// that a coupling is finite (Integrity "native Direct-Arena binding coupling must be finite").
void check_native_direct_arena_record(DirectExecutorRole role, std::uint32_t kernel_id,
                                      std::string_view exported_symbol,
                                      const std::optional<std::complex<double>>& coupling);

// `check_native_direct_arena_record`, and only then the symbol looked up in `library` with
// `load_native_direct_arena_symbol`.
NativeDirectArenaExecutor resolve_native_direct_arena_executor(std::shared_ptr<const PinnedNativeLibrary> library,
                                                               DirectExecutorRole role, std::uint32_t kernel_id,
                                                               std::string_view exported_symbol,
                                                               std::optional<std::complex<double>> coupling);

}  // namespace trindle
