// The growing union of a query family under construction. The traced queries of the family are
// absorbed one at a time: each trace is checked on its own and against those absorbed before it,
// every current it holds becomes the union current of its compact process and recurrence key
// (equal currents of different queries are one, and must be defined alike), its closure becomes a
// closure row of the query's family destination, and the family census counts it all. Once every
// query is in, the union census counts what the union keeps and groups its rows by executor.
//
// The family digest identifies a streamed family: SHA-256 over the streamed-family domain tag, the
// catalog-template mapping's digest, per absorbed query in absorption order its trace's
// compact-process, query and trace digests, its proof's marker byte, its outcome code and its
// proof's six counts (u32 little-endian, before then after), and last the query count (u32).
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"

namespace trindle {

// Adds `amount` to a census counter: InvalidArgument "{label} exceeds u32" when the sum leaves the
// u32 range, the counter unchanged.
void add_query_family_census_count(std::uint32_t& counter, std::uint64_t amount, std::string_view label);

class QueryFamilyDigest {
 public:
  // Started with the domain tag and `mapping_digest`.
  explicit QueryFamilyDigest(const Sha256Digest& mapping_digest);

  void absorb(const QueryLocalTrace& trace, const ProjectionProof& proof, ConstructedQueryOutcome outcome);
  // The digest after the final query count; InvalidArgument "semantic digest must not be all zero"
  // (no prefix) for 32 zero bytes. The digest must not be used afterwards.
  Sha256Digest finish(std::uint32_t query_count);

 private:
  Sha256 hash_;
};

// (compact-process digest, stage, executor): an executor group of one role.
using QueryFamilyExecutorGroup = std::tuple<Sha256Digest, std::uint32_t, std::uint32_t>;

// The union's currents found by hash: an open-addressed table of (keyed hash of the key fields
// that tell a family's currents apart, the current's entry in the ordered table, whose entries
// never move). The ordered table numbers and orders the currents; the index only finds them.
class UnionCurrentIndex {
 public:
  UnionCurrentIndex() = default;
  // The slots point into one table: a copy would point into the original's.
  UnionCurrentIndex(const UnionCurrentIndex&) = delete;
  UnionCurrentIndex& operator=(const UnionCurrentIndex&) = delete;
  UnionCurrentIndex(UnionCurrentIndex&&) = default;
  UnionCurrentIndex& operator=(UnionCurrentIndex&&) = default;

  // The entry of the current `probe` names, if the index holds it.
  std::optional<UnionCurrentTable::iterator> find(const UnionCurrentProbe& probe, std::uint64_t hash) const noexcept;
  // Adds `entry` under `hash` (not yet held).
  void add(std::uint64_t hash, UnionCurrentTable::iterator entry);
  std::uint64_t hash(const UnionCurrentProbe& probe) const noexcept;
  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    UnionCurrentTable::iterator entry{};
    bool used = false;
  };
  ConstructionHashKeys keys_ = ConstructionHashKeys::draw();
  std::vector<Slot> slots_;  // a power of two long, at most half used
  std::size_t size_ = 0;
};

// How one live current of the query being absorbed is taken in: built afresh, or, when its union
// current already has a definition of the same shape, compared row by row with that definition
// (nothing copied); `matched` holds one flag per stored contribution, from `first_match` on.
struct AbsorbedCurrentCheck {
  bool against_stored = false;
  bool source_seen = false;
  bool finalization_seen = false;
  std::uint32_t matched_contributions = 0;
  std::size_t first_match = 0;
};

// Per-query working lists, kept between absorptions so that their room is reused.
struct TraceAbsorptionScratch {
  std::vector<std::uint32_t> union_ids;
  std::vector<UnionCurrentTable::iterator> entries;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;  // (component base, position), sorted
  std::vector<AbsorbedCurrentCheck> checks;
  std::vector<std::uint8_t> matched;
};

// Everything a family construction keeps between absorptions.
struct QueryFamilyConstructionState {
  std::optional<QueryFamilyDigest> digest;  // streamed constructions only
  // The batch family counts a query as projected when its proof's marker is nonzero; a streamed
  // one when its outcome says so.
  bool projection_by_marker = false;
  QueryFamilyCensus census;
  std::set<Sha256Digest> process_digests;
  std::set<Sha256Digest> query_digests;
  std::optional<SourceFrameWorkspaceShape> shape;  // of the first absorbed trace
  UnionCurrentTable currents;
  std::vector<UnionClosure> closures;
  std::array<std::set<QueryFamilyExecutorGroup>, 4> executor_groups;  // by role
  DynamicLcColorStateInterner colors;
  UnionCurrentIndex current_index;  // over `currents`
  TraceAbsorptionScratch scratch;
};

// Absorbs traced `query` (its trace and proof present): the query's family destination is the
// query count before it. Failures, the first ending the absorption (nothing is rolled back):
//   Integrity "query-family traces do not share one source-frame workspace shape"; InvalidArgument
//   "query-family repeats a selected query"; Integrity "query-local trace does not expose exactly
//   one amplitude destination", "query-local projection proof does not describe its retained
//   trace", "query-local current identity columns have inconsistent lengths"; InvalidArgument
//   "query-family current map allocation failed: {}", "query-family current key allocation
//   failed: {}"; Integrity "query-local current component ranges are empty or ambiguous"; the
//   colour-state interning's and key derivation's; per row (Integrity) "{label} current component
//   base is absent", "{label} momentum form is absent", "{label} exact factor is absent",
//   "query-local current repeats its source row", "query-local contribution has no cold semantic
//   identity", "query-local contribution row disagrees with its cold identity", "query-local
//   contribution physical row is not its semantic binary row", the contribution builder's,
//   "query-local current repeats an exact contribution row", "query-local current has an invalid
//   finalization row", "query-local closure does not target its sole amplitude", "closure
//   component-factor span is absent", "query-family current has empty source support"
//   (InvalidArgument "query-family current stage exceeds u32"), the executor-key check's; then
//   "query-local cold contribution identities outnumber direct rows", "query-family non-source
//   current has no contribution definition", "query-family source current has a non-source
//   definition", "query-family normalized current changed its union identity", "query-family
//   semantic current {} has conflicting definitions"; InvalidArgument "{label} exceeds u32" for
//   every counter.
void absorb_query_trace(QueryFamilyConstructionState& state, const ConstructedQuery& query,
                        const PreparedDirectTemplateMapping& mapping);

// Walks the union currents in key order, counting components, source, contribution and
// finalization rows into counters 20 to 23 and filing each row's executor group. Integrity
// "query-family union current has no semantic definition", "query-family current has empty source
// support"; InvalidArgument "query-family current stage exceeds u32", "{label} exceeds u32"; the
// executor-key check's.
void finish_union_census(QueryFamilyConstructionState& state, const PreparedDirectTemplateMapping& mapping);

// The census of a construction whose queries are all absorbed, before its union is built: the
// source-frame partition count; the closures checked to hold one distinct destination 0 .. n - 1
// per absorbed query digest (Integrity "query-family closures do not retain one distinct
// destination per requested query"); the union census; the union current and executor-group
// counts narrowed ("union current count", "union source executor groups", "union contribution
// executor groups", "union finalization executor groups", "union closure executor groups");
// counter 24; the consistency of the union with the local sums (Integrity "query-family union
// census is inconsistent with its local traces"); counters 11 to 14 copied into 15 to 18.
void close_query_family_census(QueryFamilyConstructionState& state, const PreparedDirectTemplateMapping& mapping);

}  // namespace trindle
