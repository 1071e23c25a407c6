/*
 * Default helicity-schedule methods for engines that have none: binding and running both refuse,
 * so an engine with such schedules must override both.
 */
#include "direct_arena/compiled_engine.hpp"

#include "common/error.hpp"

namespace trindle {

void CompiledDirectArenaEngine::bind_cold_helicity_schedule(std::uint64_t, std::span<const std::vector<std::uint64_t>>,
                                                            std::span<const std::uint64_t>) {
  throw TrindleError::internal("compiled Direct-Arena engine has no cold-bound helicity schedules");
}

// The point count is ignored; the error names only the requested domain.
void CompiledDirectArenaEngine::run_cold_helicity_schedule(std::uint64_t selector_domain, std::uint64_t) {
  fail(ErrorKind::Integrity, "compiled Direct-Arena has no cold-bound helicity schedule for selector domain {}", selector_domain);
}

}  // namespace trindle
