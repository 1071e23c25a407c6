// The executors of a direct-template catalog that the query families of one process seed can bind.
// A family binds exactly the executors its traces' operation keys name, each key a template row
// of the recurrence template mapped by (role, evaluator binding) through the catalog; which rows a
// trace names follows from the current states its query can reach. Reaching those states once per
// seed gives every executor any family of the seed may bind, and the widths of the currents its
// operations hand each, without constructing a query: the seed builder refuses a seed, and the load
// its artifact, over what would bind an executor every evaluation then refuses, or hand an
// executor currents of another shape than its kernel reads and writes.
#pragma once

#include <cstdint>
#include <vector>

#include "direct_arena/intrinsic_shapes.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;

// A mask over the catalog's templates (by executor, the catalog's length) of the executors a
// family of `seed` over the validated template `view` can bind:
// - the states a query reaches: the current states of the seed's source states, then, to a
//   fixpoint, the result state of every transition all of whose input states are reached;
// - the keys those states admit: each seed source state's source row (role source); each such
//   transition (contribution); the propagator of each state a transition reaches, where the
//   propagator applies (finalization); each closure both of whose input states are reached
//   (closure);
// - a template is marked when its role and evaluator binding are one of those keys, and the
//   catalog's identity finalizer is always marked (a family key may name it generically).
// A query's currents hold only reached states, so no family binds an unmarked executor; rows a
// query never pairs (a coupling limit, a helicity, a colour witness, a support size) are marked
// all the same. Rows or bindings the template does not hold mark nothing: a family that names
// them fails before it binds. Linear in the template's rows and the catalog's templates.
std::vector<std::uint8_t> seed_bound_executors(const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view,
                                               const RecurrenceDirectTemplateCatalogManifest& catalog);

// What the operations of those families hand each executor of the catalog (by executor, the
// catalog's length): each distinct shape, its parents in the order the executor takes them (the
// order the operation hands them, then the binding's `contribution_parent_permutation`). A
// contribution hands the widths of its transition's input states in the order the sweep pairs
// them (the transition's canonical input order; with an input-exchange factor, either order) and
// writes its result state's; a propagator reads and writes its state's width. A key no template
// holds gives nothing; closures and sources take their widths from their rows and hand no shape.
std::vector<std::vector<DirectIntrinsicShape>> seed_bound_operation_shapes(
    const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view,
    const RecurrenceDirectTemplateCatalogManifest& catalog);

// What every load of the seed refuses of the executors `seed_bound_executors` marks, in order:
// the templates against their intrinsics' shapes (`check_bound_template_intrinsic_shapes`); what the operations hand each
// executor (`seed_bound_operation_shapes`) against the shape its kernel reads and writes, an
// intrinsic's or a prepared call's (`direct_executor_shape`), executors in index order; then the
// contribution executors (`check_bound_contribution_executors`, their scales against the template's
// prepared parameters, which every family plan prepares); their errors unchanged.
void check_seed_bound_executors(const OnTheFlyProcessSeed& seed, const RecurrenceTemplateView& view,
                                const RecurrenceDirectTemplateCatalogManifest& catalog);

}  // namespace trindle
