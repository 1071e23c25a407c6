#include "recurrence/construct/on_the_fly_template_tables.hpp"

#include "engine/loading/kind_loaders.hpp"

namespace trindle {

bool operator==(const CompactSourceContract& a, const CompactSourceContract& b) {
  const LcColorSourceSeed& x = a.lc_color_seed;
  const LcColorSourceSeed& y = b.lc_color_seed;
  return a.current_state == b.current_state && a.source_semantic_digest == b.source_semantic_digest &&
         a.binding_semantic_digest == b.binding_semantic_digest && a.source_template_id == b.source_template_id &&
         a.evaluator_binding_id == b.evaluator_binding_id && x.proof_digest == y.proof_digest &&
         x.shape_kind == y.shape_kind && x.component_kind == y.component_kind &&
         x.component_role == y.component_role && x.operation == y.operation;
}

OnTheFlyTemplateTables build_on_the_fly_template_tables(const RecurrenceTemplateView&, const TemplateCatalogView&,
                                                        const OnTheFlyProcessSeed&) {
  refuse_unbuilt_kind(ExecutionKind::OnTheFly);
}

}  // namespace trindle
