/*
 * Loads an execution tree and prepares its arena prototypes. The shared loader runs the runtime
 * load with its own services, then walks the tree from the top and copies each level's checked
 * sector schedules into that level's prototype. The traffic check walks a tree of the same kind
 * through a small read-only node, which yields a level's engine profile or null.
 */
#include "engine/compiled/arena/compiled_loader.hpp"

#include "common/error.hpp"
#include "engine/compiled/arena/sources.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/load/compiled_runtime.hpp"
#include "evaluator/amplitude/compiled_amplitude_services.hpp"

namespace trindle {

const CompiledDirectArenaPrototype* compiled_direct_arena_prototype(const CompiledExecution& execution) {
  return dynamic_cast<const CompiledDirectArenaPrototype*>(execution.direct_arena_sources.get());
}

void install_compiled_sector_schedules(CompiledExecution& execution) {
  if (auto* prototype = dynamic_cast<CompiledDirectArenaPrototype*>(execution.direct_arena_sources.get())) {
    for (const auto& [sector, ownership] : execution.source_ownership) {
      // The ownership check in the arena services creates this type; another one trips the
      // invariant.
      const auto* checked = dynamic_cast<const CompiledSectorOwnership*>(ownership.get());
      TRINDLE_INVARIANT(checked != nullptr, "compiled Direct-Arena sector ownership");
      // Replaces an existing entry, so installing twice leaves the latest schedule.
      prototype->sector_schedules.insert_or_assign(sector, checked->schedule);
    }
  }
  // Outside the prototype test, so nested levels are reached even below a level that has none.
  for_each_nested_execution(execution, [](CompiledExecution& nested) { install_compiled_sector_schedules(nested); });
}

namespace {

// An execution level as the profile walk sees it: its compiled Direct-Arena engine, whatever builds it.
struct ArenaProfileNode {
  const CompiledExecution& execution;

  const DirectArenaProfile* engine_profile() const {
    // The cast gives null both for absent sources and for sources of another type.
    const auto* engine = dynamic_cast<const CompiledDirectArenaEngine*>(execution.direct_arena_sources.get());
    return engine == nullptr ? nullptr : &engine->production_profile();
  }
  template <typename Visit>
  void for_each_nested(Visit&& visit) const {
    for_each_nested_execution(execution, [&](const CompiledExecution& nested) { visit(ArenaProfileNode{nested}); });
  }
};

}  // namespace

CompiledArenaProfileSummary check_production_profile_traffic(const CompiledExecution& execution) {
  return check_production_profile_traffic(ArenaProfileNode{execution});
}

namespace {

class CompiledDirectArenaLoader final : public CompiledKindLoader {
 public:
  std::unique_ptr<CompiledExecution> load(std::unique_ptr<ExecutionManifest> manifest, EvaluatorPayloadRoot payload_root,
                                          std::shared_ptr<const ResolvedPhysicsMetadata> physics) override {
    std::unique_ptr<CompiledExecution> execution = load_compiled_runtime(
        std::move(manifest), payload_root, std::move(physics), kTopLevelCompiledLoadContext, services_);
    install_compiled_sector_schedules(*execution);
    return execution;
  }

 private:
  // Must stay declared before services_, whose initializer uses it; members are initialized in
  // declaration order.
  CompiledDirectArenaServices direct_arena_;
  AmplitudeStageServices services_{direct_arena_};
};

}  // namespace

CompiledKindLoader& compiled_direct_arena_loader() noexcept {
  static CompiledDirectArenaLoader loader;
  return loader;
}

}  // namespace trindle
