// The semantic bindings of a streamed family: every operation of every trace of a construction
// chunk bound to a loaded prepared executor of the lane's pack, each binding key resolved once per
// transaction and reused by later traces and chunks, the bindings kept in the arena's open
// transaction and made available to the family's executor pool.
#pragma once

#include <span>

#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// What a binding key is resolved against: the catalog-template mapping and the recurrence
// template its rows belong to.
struct TemplateBindingContext {
  const PreparedDirectTemplateMapping& mapping;
  const RecurrenceTemplateView& recurrence_template;
};

// The template binding of `key`: the executor the mapping expects for the template row the key
// names, with the order it takes its parents in. In order: Integrity "on-the-fly recurrence:
// operation key belongs to a different direct-template catalog"; a generic identity-finalizer key
// gives the mapping's identity finalizer in the identity order (InvalidArgument "recurrence direct
// lowering: prepared direct-template catalog has no generic identity-finalizer binding" without
// one); Integrity "on-the-fly recurrence: identity finalizer is not a prepared-operation key" for a
// row kind above 3; "{label} operation row is absent", "{label} operation catalog or executor role
// is not canonical", "{label} evaluator binding is absent", "{label} operation key disagrees with
// authenticated template semantics" (labels "source", "transition", "propagator", "closure"), the
// digest lookups' ("{label} semantic", "{label} evaluator semantic"); the mapping lookups'.
ResolvedPreparedOperation resolve_identity_finalizer_binding(const TemplateBindingContext& context,
                                                             const PreparedOperationKey& key);

// Extends the arena's pending semantic-binding set with the traced queries of one chunk, in
// order: per trace the seed and the arena's prepared catalog must agree on their four catalog
// identities and the trace must be the seed's (Integrity "on-the-fly compact process identity does
// not match the loaded prepared pack"); every operation is bound (`bind_prepared_operation`, keys
// resolved with `resolve_identity_finalizer_binding`, executors over the pool's source-domain
// binding) and the trace's contributions take the parent order of their executors
// (`bind_prepared_parent_order`). The set is taken out of the arena for the work (Internal
// "on-the-fly streamed binding extension has no pending transaction" when there is none) and put
// back only on success, its new bindings then also entered into the executor pool's table; a
// failure leaves the arena without a pending set. Integrity "on-the-fly trace-family count exceeds
// u32"; the errors of the binding steps unchanged.
void extend_pending_semantic_bindings(QueryFamilyArena& arena, const TemplateBindingContext& context,
                                      const OnTheFlyProcessSeed& seed, std::span<ConstructedQuery> chunk);

}  // namespace trindle
