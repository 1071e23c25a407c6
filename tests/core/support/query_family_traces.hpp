// Query-local traces of the model tables fixture's processes, and their merge into the
// union current table, closure list, census and workspace shape that the union builder takes.
//
// A swept trace is one query swept over the fixture's tables: every source in the given state,
// closed at the anchor against every current over the other slots that a template closure accepts
// (coefficient 1, components 1, -1, -1, ...), one pairing owner per closure.
//
// The merge is the batch family's (`merge_batch_lc_queries`), each trace one traced query whose
// projection proof records its own live graph before and after: union currents numbered in order
// of first sight, closure k of the merge targeting trace k's destination, the census checked.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/compact_query_construction.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/coupling_policy.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle::test {

// The trace of `seed` with slot s in state `states[s]`, closed at `anchor`.
QueryLocalTrace swept_query_trace(const OnTheFlyTablesFixture& model, const OnTheFlyProcessSeed& seed,
                                  const std::vector<std::uint32_t>& states, std::uint32_t anchor);

struct MergedQueryFamily {
  QueryFamilyCensus census;
  SourceFrameWorkspaceShape shape;
  UnionCurrentTable table;
  std::vector<UnionClosure> closures;
};

MergedQueryFamily merge_query_family_traces(std::span<const QueryLocalTrace* const> traces,
                                            const PreparedDirectTemplateMapping& catalog);

// A small catalog made by hand, its digest all bytes 0xCA: source binding 10 on executor 0,
// contribution binding 20 on executor 1 (parents in order), contribution binding 21 on executor 2
// (parents swapped), finalization binding 30 on executor 3, closure binding 40 on executor 4, and
// with `identity_finalizer` the generic identity finalizer on executor 5.
PreparedDirectTemplateMapping hand_family_catalog(bool identity_finalizer = true);

// A key of that catalog: `role`, its operation code, `template_id`, `binding` and fixed digests.
PreparedOperationKey hand_family_key(DirectExecutorRole role, std::uint32_t binding, std::uint32_t template_id = 0);

// An LC process of the fixture. Its tables are the fixture's hand-built ones, or with `built_tables`
// the ones `build_on_the_fly_template_tables` makes.
class LcFamilyProcess {
 public:
  LcFamilyProcess(const OnTheFlyTablesFixture& model, OnTheFlyProcessSeed seed, bool built_tables = false);

  const OnTheFlyProcessSeed& seed() const noexcept { return seed_; }
  const OnTheFlySelectorDomain& domain() const noexcept { return domain_; }
  const PreparedDirectTemplateMapping& mapping() const noexcept { return mapping_; }
  const std::shared_ptr<const PreparedDirectArenaCatalog>& catalog() const noexcept { return catalog_; }
  const OnTheFlySourceDomainBinding* sources() const noexcept { return sources_.get(); }
  // What its queries are constructed with (no folding).
  CompactQueryContext context() const;

  // The construction of the canonical query of public selection (helicity, colour).
  ConstructedQuery construct(std::uint64_t helicity, std::uint64_t color) const;
  // Binds the traced queries of `batch` to the prepared pack (which swaps the parents of the
  // contributions whose executor takes them swapped) and returns the pool their bindings fill.
  QueryFamilyExecutorPool bind(std::vector<ConstructedQuery>& batch) const;
  // An arena over `bind(batch)` whose parameters are `parameters` zeros.
  std::unique_ptr<QueryFamilyArena> arena(std::vector<ConstructedQuery>& batch, std::uint32_t parameters) const;

  // The spin state of each slot under query `query`, by slot.
  std::vector<std::int32_t> spins(const DecodedQuery& query) const;

 private:
  const OnTheFlyTablesFixture& model_;
  OnTheFlyProcessSeed seed_;
  OnTheFlyTemplateTables tables_;
  ResolvedCouplingPolicy policy_;
  std::shared_ptr<const PreparedDirectArenaCatalog> catalog_;
  PreparedDirectTemplateMapping mapping_;
  OnTheFlySelectorDomain domain_;
  std::unique_ptr<OnTheFlySourceDomainBinding> sources_;
};

// The momenta of `points` as a family tile takes them: leg l, component c, point p at
// (l x 4 + c) x points + p.
std::vector<double> family_tile_momenta(const PartonPoints& points);

}  // namespace trindle::test
