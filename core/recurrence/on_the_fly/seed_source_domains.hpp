// The source domains of an on-the-fly process seed: its source states filed by source template,
// and the source dispatch catalog every load of the seed binds, which the seed builders check on
// each seed they build so that they refuse what every load of it refuses, with its message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "arena_plan/source_catalog.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The source domains of an on-the-fly process seed over its authenticated templates: one domain
// per source template of `view`, each seed state filed under its source template with its fixed
// key (its spin state) and the semantics the seed records (source helicity, chirality, spin state,
// wavefunction family as spin class, orientation and prepared mass slot). Integrity "on-the-fly
// source seed does not belong to the authenticated recurrence templates" (the seed's compiled-model,
// template-catalog and prepared-pack digests against the template's), "on-the-fly source or
// mass-parameter slot is outside its authenticated template domain" (a source template or
// current-state template at or past the template's count, a mass slot at or past its prepared
// parameter count), "on-the-fly recurrence: source family, statistics, and component dimension
// disagree" (the width of the state's wavefunction family, which the source fill writes, against
// its current-state template's dimension, the width of its current); then the errors of
// `insert_source_domain_key` and `collect_source_domains`.
SourceDispatchCatalog check_on_the_fly_source_seed_templates(const OnTheFlyProcessSeed& seed,
                                                             const RecurrenceTemplateView& view);

// The source dispatch catalog an on-the-fly load binds for `seed` over its authenticated templates
// `view`, whose prepared Direct-Arena catalog holds executors of the roles `executor_roles` (by
// executor ID, as `PreparedDirectArenaCatalog::roles`): the seed's source domains
// (`check_on_the_fly_source_seed_templates`), each unused one given its inert entry
// (`with_inert_referenced_unused_domains`), then checked against the roles
// (`check_catalog_source_domains`): with a source executor, the canonical catalog of
// `check_direct_source_catalog`, which refuses the states no source fill takes (a scalar helicity
// other than 0, a vector helicity outside -1 to +1, a fermion helicity other than -1 and +1, a Weyl
// chirality other than -1 and +1, a self-conjugate fermion, ...). Errors unchanged. The load runs
// it once its catalog is built; the seed builders run it on each seed they build, so that they
// refuse what every load of the seed refuses, with its message.
std::optional<SourceDispatchCatalog> check_on_the_fly_seed_source_catalog(const OnTheFlyProcessSeed& seed,
                                                                          const RecurrenceTemplateView& view,
                                                                          std::span<const std::uint16_t> executor_roles);

}  // namespace trindle
