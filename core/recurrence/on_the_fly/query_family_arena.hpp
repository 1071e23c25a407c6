// The query families an on-the-fly lane keeps. Each lane owns one arena: the families it has built
// and may reuse, at most one pending family (the family of the last cold preparation, retained only
// after it has executed once without error), the model-parameter values all its families share
// with the version that tells each family when to reload them, and its prepared executor pool,
// whose JIT row tables may refer to family workspaces and are therefore invalidated before any
// workspace is replaced or any family dropped. Families are addressed by handles carrying the
// arena generation; every commit and every clear starts a new generation.
//
// Every operation leaves the arena as it was when it fails, except where said otherwise. A failed
// invalidation never clears a row-tables mark. Messages read "on-the-fly recurrence: " followed by
// the texts quoted below; errors of the invalidation, the workspace builder, the executor binding
// walk and the stage and fanout builders pass unchanged.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/sha256.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "direct_arena/source_executors.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/direct_plan/interaction_stages.hpp"
#include "recurrence/direct_plan/singleton_fanout.hpp"
#include "recurrence/on_the_fly/constructed_query.hpp"
#include "recurrence/on_the_fly/family_binding_checks.hpp"
#include "recurrence/on_the_fly/query_family_executors.hpp"
#include "recurrence/on_the_fly/query_family_union.hpp"
#include "recurrence/on_the_fly/query_family_workspace.hpp"

namespace trindle {

struct QueryFamilyArena;

// The lane's prepared executor pool: the live table its families are bound against, the prepared
// catalog whose JIT executors build row tables over family workspaces, and the source-domain
// binding its source executors run on (none for a process without one).
struct QueryFamilyExecutorPool {
  std::shared_ptr<const PreparedDirectArenaCatalog> catalog;
  PreparedExecutorTable executors;
  std::shared_ptr<const OnTheFlySourceDomainBinding> source_binding;
};

// A retained family: the arena generation it was issued under and its slot index.
struct QueryFamilyHandle {
  std::uint64_t generation = 0;
  std::size_t index = 0;

  friend bool operator==(const QueryFamilyHandle&, const QueryFamilyHandle&) = default;
};

// One query of a batch family: its trace's source-frame, query and structural trace digests and
// its projection proof.
struct QueryFamilyQueryRecord {
  Sha256Digest source_frame_digest{};
  Sha256Digest query_digest{};
  Sha256Digest structural_trace_digest{};
  ProjectionProof projection_proof;

  friend bool operator==(const QueryFamilyQueryRecord&, const QueryFamilyQueryRecord&) = default;
};

// The identity of a batch family: the prepared catalog it was built under (its executor roles,
// catalog identity and ordered mapping table) and one record per query, in batch order.
struct QueryFamilyBatchIdentity {
  PreparedDirectTemplateMapping catalog;
  std::vector<QueryFamilyQueryRecord> queries;
};

// The identity of a streamed family, as its builder fills it; compared bytewise.
struct QueryFamilyDigestIdentity {
  std::array<Sha256Digest, 2> digests{};
  std::uint32_t count = 0;

  friend bool operator==(const QueryFamilyDigestIdentity&, const QueryFamilyDigestIdentity&) = default;
};

// Two identities are equal only in the same form with all parts equal; catalogs compare their
// identity bytewise, their mapping tables entry by entry (key, executor, parent order) and their
// role lists element by element.
using QueryFamilyIdentity = std::variant<QueryFamilyBatchIdentity, QueryFamilyDigestIdentity>;
bool same_query_family_identity(const QueryFamilyIdentity& a, const QueryFamilyIdentity& b) noexcept;
bool same_prepared_catalog(const PreparedDirectTemplateMapping& a, const PreparedDirectTemplateMapping& b) noexcept;

// A streamed family as its builder hands it over whole.
struct StreamedQueryFamilyConstruction {
  DenseQueryFamilyRecord record;
  QueryFamilyDigestIdentity identity;
};

// What a profiled execution counts: per role the groups walked (covered ones included) and their
// rows, and whether the family executed was a retained one.
struct QueryFamilyExecutionProfile {
  std::uint32_t source_calls = 0;
  std::uint32_t source_rows = 0;
  std::uint32_t contribution_calls = 0;
  std::uint32_t contribution_rows = 0;
  std::uint32_t finalization_calls = 0;
  std::uint32_t finalization_rows = 0;
  std::uint32_t closure_calls = 0;
  std::uint32_t closure_rows = 0;
  bool warm = false;

  friend bool operator==(const QueryFamilyExecutionProfile&, const QueryFamilyExecutionProfile&) = default;
};

// When a pending family that ran a tile successfully becomes the arena's retained family: at once,
// or when its caller commits it (after every tile of a call of several tiles).
enum class QueryFamilyCommit : std::uint8_t { on_success, by_caller };

// What a tile of one point does at a row group, resolved when the family is built: run the
// interaction stage `index`, skip a group a stage covers, offer the group to its singleton fanout
// group, or call the executor of the group's binding on its rows.
struct OnePointGroupStep {
  enum class Kind : std::uint8_t { stage, skip, fanout, executor, source_run };
  Kind kind = Kind::executor;
  DirectExecutorRole role = DirectExecutorRole::Source;
  std::uint32_t executor = 0;
  std::uint64_t index = 0;  // the stage for `stage`, the group otherwise
  const void* rows = nullptr;
  std::uint64_t row_count = 0;
  // An executor step whose group's entry is a built-in executor: that entry, and its form that
  // takes the views by reference (called while the binding still holds that entry).
  DirectExecutorFn entry = nullptr;
  DirectExecutorByReference by_reference = nullptr;
  // A built-in contribution, propagator or closure executor's form for a point alone, and the
  // bound of the group's rows it takes (kept by the walk).
  DirectRowsAtOnePoint at_one_point = nullptr;
  const void* bound = nullptr;
  // A source run: the executor steps of `covered` consecutive source groups of the built-in
  // source executor and one binding (`context`) follow it; the run writes their rows at once,
  // resolved against that binding in the walk's own copy (`sources`).
  std::uint64_t covered = 0;
  void* context = nullptr;
  const OnePointSourceRows* sources = nullptr;
};

// The steps of a one-point tile over a family's groups in schedule order, so that such a tile
// walks no row table variant and looks up no plan entry. Empty when a group fails a check the walk
// makes (the tile then walks the groups themselves and meets the failure as it always does). The
// steps point into the family's row tables, whose storage moves with the family, and into the
// walk's own source runs and bounds: a walk is move-only, so that no copy outlives the rows it
// points at.
struct OnePointWalk {
  std::vector<OnePointGroupStep> steps;
  std::vector<OnePointSourceRows> source_runs;  // the rows of each source run
  std::vector<DirectContributionRow> contribution_bounds;   // the steps' largest rows
  std::vector<DirectFinalizationRow> finalization_bounds;
  std::vector<DirectClosureRowsBound> closure_bounds;

  OnePointWalk() = default;
  OnePointWalk(OnePointWalk&&) noexcept = default;
  OnePointWalk& operator=(OnePointWalk&&) noexcept = default;
  OnePointWalk(const OnePointWalk&) = delete;
  OnePointWalk& operator=(const OnePointWalk&) = delete;
};

// The walk of `groups` under `bindings`, the interaction plan `plan` and the fanout program.
OnePointWalk build_one_point_walk(const std::vector<QueryFamilyRowGroup>& groups,
                                  const std::vector<PreparedExecutorBinding>& bindings,
                                  const DirectInteractionStages& plan, const SingletonFanoutProgram& fanout);

// One executable family: its workspace, record, one binding per row group, the interaction plan
// and singleton fanout groups of one-point tiles, its identity, the parameter version its
// parameter planes hold (none: nothing loaded, which forces a reload), whether its one-point
// workspace may use a point pitch of 1, whether row tables may refer to its rows, and the walk of
// its one-point tiles.
struct QueryFamily {
  QueryFamilyWorkspace workspace;
  DenseQueryFamilyRecord record;
  std::vector<PreparedExecutorBinding> bindings;
  DirectInteractionStages interaction_plan;
  SingletonFanoutProgram fanout_groups;
  QueryFamilyIdentity identity;
  std::optional<std::uint64_t> bound_parameter_version;
  bool single_point_pitch = false;
  bool row_tables_touched = false;
  OnePointWalk one_point_walk;

  // Grows the workspace of the arena's active family to `capacity`: the pending family when there
  // is one (false), else the current retained family through `resize_slot` (true).
  // InvalidArgument "query-family resize requires a cold prepare" with neither.
  static bool resize(QueryFamilyArena& arena, std::uint32_t capacity);

  // Runs one tile of `points` points on the pending family (cold) or else the current retained
  // one (warm): `momenta` as the workspace's tile fill takes them (source, component, point),
  // `output` destination-major (destination d of point p at d x points + p). A tile of one point
  // runs an interaction stage at the first group it covers and skips the others, offers each
  // contribution group to its singleton fanout group, and runs every other group on its executor
  // with one point; a wider tile runs every group on its executor. The first success
  // of a pending family commits it. Any failure after the family was chosen discards a pending
  // family (after the usual invalidation, whose refusal is returned instead, the family kept);
  // a retained family is never dropped. InvalidArgument "query-family execute requires a cold
  // prepare"; Integrity "query-family row groups and bindings differ in length"; InvalidArgument
  // "query-family row-group count exceeds u32"; Integrity "query-family resolved handle differs
  // from its row storage"; the errors of the workspace, the stages, the fanout, the executors'
  // status and the commit.
  // With `QueryFamilyCommit::by_caller` a pending family stays pending after a successful tile,
  // for its caller to commit once every tile of a call has succeeded.
  static void execute(QueryFamilyArena& arena, std::span<const double> momenta, std::uint32_t points,
                      std::span<std::complex<double>> output,
                      QueryFamilyCommit commit = QueryFamilyCommit::on_success);
  // The same, counting each walked group under its role before it runs or is skipped.
  // InvalidArgument "executed {source, contribution, finalization, closure} {calls, rows} exceeds
  // u32".
  static QueryFamilyExecutionProfile execute_profiled(QueryFamilyArena& arena, std::span<const double> momenta,
                                                      std::uint32_t points, std::span<std::complex<double>> output);
};

// Whether a family's one-point workspace may use a point pitch of 1: both lists equally long and
// not empty, each binding on the single-point layout with its own group's executor and role.
bool single_point_pitch_allowed(std::span<const QueryFamilyRowGroup> groups,
                                std::span<const PreparedExecutorBinding> bindings) noexcept;

// One binding per row group, in order, by `next_group_prepared_executor` over the pool's table;
// the walk's error is returned.
std::vector<PreparedExecutorBinding> resolve_family_executor_bindings(const QueryFamilyExecutorPool& pool,
                                                                      std::span<const QueryFamilyRowGroup> groups);

// The direct-program rows of a family, one per group (its rows for contribution and closure
// groups, its binding's executor, the contribution executor's fused capability, its stage,
// executor and role), and the row total of its contribution groups. Integrity "query-family
// direct-program binding has the wrong group count"; InvalidArgument "query-family contribution
// count exceeds usize".
struct QueryFamilyDirectProgram {
  std::vector<DirectExecutorCapabilityRecord> rows;
  std::uint64_t contribution_total = 0;
};
QueryFamilyDirectProgram build_direct_program_rows(std::span<const QueryFamilyRowGroup> groups,
                                                   std::span<const PreparedExecutorBinding> bindings);

// The interaction plan of the rows under `strategy` (0 for batch families, 2 for streamed ones).
DirectInteractionStages build_family_interaction_stages(std::span<const QueryFamilyRowGroup> groups,
                                                        std::span<const PreparedExecutorBinding> bindings,
                                                        std::uint32_t strategy);

// The singleton fanout groups of the record's contribution groups. InvalidArgument "query-family
// momentum-form count exceeds u32", "query-family exact-factor count exceeds u32".
SingletonFanoutProgram build_family_fanout_groups(const DenseQueryFamilyRecord& record,
                                                  std::span<const PreparedExecutorBinding> bindings);

struct QueryFamilyArena {
  std::optional<std::size_t> current;  // the retained family the last preparation made active
  QueryFamilyExecutorPool executor_pool;
  std::vector<QueryFamily> slots;
  std::vector<std::complex<double>> parameters;
  std::optional<QueryFamily> pending;
  std::uint64_t parameter_version = 0;
  std::uint64_t generation = 0;
  // The semantic bindings of the family being built (open while it holds a set), and those of the
  // retained family.
  PreparedBindingTransaction binding_transaction;
  std::optional<PreparedBindingExtension> retained_bindings;

  explicit QueryFamilyArena(QueryFamilyExecutorPool pool) : executor_pool(std::move(pool)) {}
  QueryFamilyArena(const QueryFamilyArena&) = delete;
  QueryFamilyArena& operator=(const QueryFamilyArena&) = delete;
  // Releases the families through `release_recurrence_lane_row_tables`.
  ~QueryFamilyArena();

  // Replaces the shared parameter values and counts the change; equal values (-0.0 equal to 0.0)
  // change nothing. InvalidArgument "query-family parameter value is not finite",
  // "query-family parameter-state allocation failed: {}", "query-family parameter version exceeds
  // u64" (the old values stay).
  void set_parameters(std::span<const std::complex<double>> values);
  // Drops every family and starts a new generation. InvalidArgument "query-family generation
  // exceeds u64".
  void clear();
  // `resize_slot` for a handle of this generation. Integrity "query-family handle belongs to a
  // replaced or cleared arena".
  bool activate_handle(const QueryFamilyHandle& handle, std::uint32_t capacity);
  // Makes slot `index` current, drops the pending family and grows the slot's workspace to
  // `capacity` when smaller. Returns true. Integrity "query-family handle index is absent".
  bool resize_slot(std::size_t index, std::uint32_t capacity);
  // Reuses the current or pending family of the construction's identity (true when the current
  // slot was activated), or stores the construction as the new pending family (false); a
  // non-matching pending family is dropped first and stays dropped when a later step fails.
  // InvalidArgument "executable query families currently require one compact source frame",
  // "query-family retained-family allocation failed: {}".
  bool retain_streamed_family(StreamedQueryFamilyConstruction construction, std::uint32_t capacity);
  // Makes the pending family the only retained one (slot 0, current) and starts a new generation.
  // InvalidArgument "query-family generation exceeds u64"; Integrity "query-family commit has no
  // pending candidate".
  void commit_pending();
  // Invalidates the row tables when some family carries the mark.
  void release_row_tables();

  // The steps the family builders share.
  //
  // Invalidates the pool's row tables when some slot or the pending family carries the mark, then
  // clears every mark.
  void invalidate_touched_row_tables();
  // Grows the pending family's workspace to `capacity` when it is smaller (the usual
  // invalidation first). Returns false.
  bool grow_pending(std::uint32_t capacity);
  // Drops the pending family after the usual invalidation.
  void discard_pending();
  // Binds `record` (one compact source frame), builds its workspace for `capacity`, its
  // interaction plan under `strategy` and its fanout groups, and stores it as the pending family
  // with `identity`. Returns false.
  bool retain_new_family(DenseQueryFamilyRecord record, QueryFamilyIdentity identity, std::uint32_t capacity,
                         std::uint32_t strategy);
};

}  // namespace trindle
