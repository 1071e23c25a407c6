/*
 * Defines the level's special members out of line, because destroying its unique_ptr members needs
 * complete types where the header has only forward declarations.
 */
#include "engine/compiled/lane/compiled_execution.hpp"

#include "engine/compiled/lane/helicity_direct_totals.hpp"
#include "engine/physics/lc_replay_selection.hpp"
#include "engine/physics/resolved_metadata.hpp"

namespace trindle {

CompiledExecution::CompiledExecution() = default;
CompiledExecution::~CompiledExecution() = default;
CompiledExecution::CompiledExecution(CompiledExecution&&) noexcept = default;
CompiledExecution& CompiledExecution::operator=(CompiledExecution&&) noexcept = default;

}  // namespace trindle
