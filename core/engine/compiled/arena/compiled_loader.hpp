// The loader of the "compiled" kind: the compiled runtime load with the amplitude stages and the
// Direct-Arena sources as its stage-building services, each level's colour-sector schedules then
// handed to its Direct-Arena prototype.
#pragma once

#include "direct_arena/profile.hpp"

namespace trindle {

class CompiledDirectArenaPrototype;
class CompiledKindLoader;
struct CompiledExecution;

// The level's prototype, or null when it has none.
const CompiledDirectArenaPrototype* compiled_direct_arena_prototype(const CompiledExecution& execution);

// The production traffic check over an execution tree: every level's compiled Direct-Arena engine,
// then its nested levels in walk order, merged.
CompiledArenaProfileSummary check_production_profile_traffic(const CompiledExecution& execution);

// The cold-bound schedules of every level's materialized colour sectors (from its ownership checks),
// given to the level's prototype; levels without one are left alone.
void install_compiled_sector_schedules(CompiledExecution& execution);

// The loader of this build, shared by every load.
CompiledKindLoader& compiled_direct_arena_loader() noexcept;

}  // namespace trindle
