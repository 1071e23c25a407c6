// The global topology of an on-the-fly process: what every query of the process shares and no
// query decides. It is the on-the-fly template tables, decoded once from the template catalog and
// the compact process seed, and the resolved coupling policy, which fixes the largest order of
// each model coupling order that any amplitude of the process may carry. Built at most once,
// before the first query is constructed, and kept until the runtime is cleared.
//
// Under the `Minimal` policy the limits come from a global sweep: one class per source state,
// joined by support size through every transition template and LC transition witness that
// applies, closed through the closure templates and LC closure witnesses, with the coupling orders
// of every canonical complete amplitude collected; the amplitudes of least hierarchy-weighted
// degree fix the limits. The sweep's classes are scaffolding: only the limits and five counts
// survive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/on_the_fly/coupling_policy.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The digests of what the runtime loaded, which a seed must have been built against.
struct OnTheFlyRuntimeIdentity {
  Sha256Digest compiled_model_digest{};
  Sha256Digest template_catalog_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
};

// Builds the template tables of (template, decoded catalogs, seed).
using OnTheFlyTemplateTablesBuilder = std::function<OnTheFlyTemplateTables(
    const RecurrenceTemplateView&, const TemplateCatalogView&, const OnTheFlyProcessSeed&)>;

// The process-level preparation of an on-the-fly runtime. The topology is held as two slots, the
// template tables and the resolved coupling policy, that are set and cleared together; with them
// the elapsed time of the last successful build and the number of successful builds since the
// state was made or cleared.
struct OnTheFlyProcessPreparation {
  std::optional<OnTheFlyTemplateTables> template_tables;
  std::optional<ResolvedCouplingPolicy> resolved_coupling_policy;
  std::optional<std::chrono::nanoseconds> topology_build_time;  // on a monotonic clock
  std::uint64_t preparation_count = 0;
  OnTheFlyTemplateTablesBuilder build_template_tables = build_on_the_fly_template_tables;
};

// Builds the topology of `seed` over the loaded template catalog `template_catalog` unless it is
// present; stores it only when the whole build succeeds, counting the build and timing it.
// Failures, in the order checked: Internal "on-the-fly process preparation is only partially
// initialized" (one slot without the other); Integrity "compact seed belongs to a different
// model/template/prepared catalog" (a seed digest differs from `identity`); Integrity "compact
// coupling-limit dimension differs from the template catalog"; the table builder's error,
// unchanged; under `Minimal` the sweep's: Integrity "global source has no prepared source
// contract", "global topology result state is absent", InvalidArgument "{label} exceeds u64" for
// the counters "source topology count", "global transition witness-attempt count" and "global
// closure witness-attempt count", and the errors of the colour, lineage, contact-orbit,
// coupling-order and output-factor operations it applies; finally Internal "on-the-fly process
// preparation count exceeds u64". Sweep texts carry "on-the-fly recurrence: " first; the two
// Internal ones are whole messages.
void ensure_global_topology(OnTheFlyProcessPreparation& preparation, const RecurrenceTemplateView& template_catalog,
                            const OnTheFlyRuntimeIdentity& identity, const OnTheFlyProcessSeed& seed);

}  // namespace trindle
