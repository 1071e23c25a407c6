// The query-local support-size sweep: the forward side of one on-the-fly query's recursion. From
// the query's source currents it builds, stage by stage in order of support size (2 to n - 1, n
// the process's source anchors), every composite current that two disjoint parents make through a
// transition of the template tables that accepts them, and records each result's key, pairing
// lineages and exact contributions. A current whose support holds the query's closure anchor never
// becomes a parent: the anchor is closed against the forward currents afterwards. After the pairs
// of each stage the stage passes run (contact-orbit owners, then reflection reconciliation).
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below; the errors of the
// operations the sweep applies pass through unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The support sizes of one sweep's currents, by current ID, and the currents that may be parents.
// Bucket k lists, ascending, the IDs of the forward currents (those without the closure anchor)
// of support size k; there are n buckets.
struct SupportSizeIndex {
  std::vector<std::uint64_t> sizes;
  std::vector<bool> forward;
  std::vector<std::vector<std::uint32_t>> buckets;

  explicit SupportSizeIndex(std::size_t source_count) : buckets(source_count) {}

  // Appends current `id` of support size `size`, filing it in its bucket when `forward_current`.
  // Integrity "query-local support-size index lost current-ID order" unless `id` is the number of
  // currents registered so far; "query-local current has invalid forward support size" unless
  // 1 <= `size` < n.
  void register_current(std::uint64_t id, std::uint64_t size, bool forward_current);
};

// What the sweep reads of the process's global topology: the template tables (transitions by
// input pair, transition reflection proofs, contact-orbit owner entries, fermion-ordering flags),
// the template's current states by template ID, and the optional tag the tables attach to a
// current-state template (an empty map attaches none).
struct QueryLocalSweepTables {
  const OnTheFlyTemplateTables& tables;
  std::span<const TemplateStateView> state_templates;
  const std::map<std::uint32_t, std::optional<std::uint32_t>>& template_tags;
};

// What one query asks of the sweep.
struct QueryLocalSweepQuery {
  std::uint32_t closure_anchor = 0;                                // a source slot
  std::span<const std::optional<std::uint32_t>> coupling_limits;  // per coupling order; none is unlimited
  bool reflection_mode = false;
};

// Counts a caller may ask for: the parent pairs the stages met (each unordered pair of forward
// currents whose support sizes add up to the stage's, met once) and those of them whose supports
// were disjoint.
struct QueryLocalSweepCounts {
  std::uint64_t parent_pairs = 0;
  std::uint64_t disjoint_parent_pairs = 0;
};

// Grows `currents` (on entry the query's source currents in ID order, each in `keys`) by every
// composite current of support sizes 2 to n - 1, interning colour states in `color_states`. Keys
// of composites carry the seed's semantic digest as their context. Contributions of equal keys are
// summed in place; a sum that cancels stays at zero. The coefficient of a contribution is the
// product, in this order, of the transition's exact factor, its output factor, the parent-order
// factor, the external-fermion ordering sign, the colour factor of reversed parents and the colour
// witness's coefficient (an overflow depends on this order).
//
// Failures, beyond those of `SupportSizeIndex::register_current` and the stage passes:
// InvalidArgument "query closure anchor is outside the forward source domain"; Integrity "initial
// forward domain contains a non-singleton closure-anchor current", "initial forward domain must
// contain exactly one singleton closure-anchor source", "query-local support-size schedule differs
// from its current prefix", "query-local right support-size bucket is absent", "left query-local
// color state disappeared", "right query-local color state disappeared", "pairing-lineage result
// state is absent", "query-local support-size index differs from the stage prefix", "query-local
// sweep produced a current in the wrong support-size stage", "query-local sweep produced a
// composite containing the closure anchor"; InvalidArgument "{} exceeds u32" for "query-local
// parent ID", "query-local current count" and "query-local current stage". On a failure the table
// and index are left as they were at that moment.
void sweep_query_local_currents(const OnTheFlyProcessSeed& seed, const QueryLocalSweepTables& topology,
                                const QueryLocalSweepQuery& query, DynamicLcColorStateInterner& color_states,
                                std::vector<QueryLocalCurrent>& currents, QueryLocalKeyIndex& keys,
                                QueryLocalSweepCounts* counts = nullptr);

}  // namespace trindle
