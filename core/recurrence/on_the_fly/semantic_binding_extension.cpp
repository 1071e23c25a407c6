/*
 * Resolves prepared-operation keys to executors and extends a pending set of bindings with the
 * operations of newly traced queries. The resolver uses a key to find its template row, then
 * compares the key's other fields with that row and its evaluator binding before it asks the
 * mapping for an executor. The extension moves the pending set out of the arena, passes the
 * resolver to the binding step as a callback and walks the chunk trace by trace. Executors enter
 * the pool's table only after the whole chunk has bound.
 */
#include "recurrence/on_the_fly/semantic_binding_extension.hpp"

#include <limits>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/on_the_fly/family_binding_checks.hpp"
#include "recurrence/on_the_fly/on_the_fly_errors.hpp"

namespace trindle {
namespace semantic_binding_extension_rules {

// The template row a key names: its ID, evaluator binding and semantic digest.
struct TemplateOperationRow {
  std::uint32_t id = 0;
  std::uint32_t evaluator_binding = 0;
  // An ID in the digest catalog, not the digest itself; the resolver looks it up before comparing
  // it with the key.
  std::uint32_t semantic_digest = 0;
};

// Copies out the three fields that the four record types share by name, so that the checks after
// the resolver's switch are written once. The row's own ID is returned uncompared; the caller
// matches it with the key.
template <typename Record>
TemplateOperationRow operation_row(std::span<const Record> rows, std::uint32_t index, std::string_view label) {
  if (index >= rows.size()) fail(ErrorKind::Integrity, "on-the-fly recurrence: {} operation row is absent", label);
  const Record& row = rows[index];
  return {row.id, row.evaluator_binding_id, row.semantic_digest_id};
}

[[noreturn]] void disagrees(std::string_view label) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {} operation key disagrees with authenticated template semantics",
       label);
}

// Every alternative of the variant needs an `executor_key` member for the visit to compile. The
// result refers into `operation` and is valid only as long as it is.
const PreparedOperationKey& operation_key(const TraceOperation& operation) noexcept {
  return std::visit([](const auto& op) -> const PreparedOperationKey& { return op.executor_key; }, operation);
}

}  // namespace semantic_binding_extension_rules

ResolvedPreparedOperation resolve_identity_finalizer_binding(const TemplateBindingContext& context,
                                                             const PreparedOperationKey& key) {
  using namespace semantic_binding_extension_rules;
  const PreparedDirectTemplateMapping& mapping = context.mapping;
  const RecurrenceTemplateView& view = context.recurrence_template;
  // Comes first because the key's template ID and evaluator binding are positions, which mean
  // nothing outside the catalog they were made for.
  if (key.catalog_digest != mapping.catalog_digest) {
    throw err_on_the_fly_integrity("operation key belongs to a different direct-template catalog");
  }
  // A generic identity finalizer has no template row, so it must leave before the switch; any
  // other key with a kind above 3 ends in the default case.
  if (is_generic_identity_finalizer(key)) return {generic_identity_finalizer_executor(mapping), ParentOrder{}};

  std::string_view label;
  TemplateOperationRow row;
  switch (key.operation) {
    case 0:
      label = "source";
      row = operation_row(view.source_records, key.template_id, label);
      break;
    case 1:
      label = "transition";
      row = operation_row(view.transition_records, key.template_id, label);
      break;
    case 2:
      label = "propagator";
      row = operation_row(view.propagator_records, key.template_id, label);
      break;
    case 3:
      label = "closure";
      row = operation_row(view.closure_records, key.template_id, label);
      break;
    default:
      throw err_on_the_fly_integrity("identity finalizer is not a prepared-operation key");
  }
  // Source rows run as sources, transitions as contributions, propagators as finalizations and
  // closures as closures: the row kind's code is its executor role's.
  const auto role = static_cast<DirectExecutorRole>(key.operation);
  if (key.role != role || row.id != key.template_id) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} operation catalog or executor role is not canonical", label);
  }
  if (row.evaluator_binding >= view.evaluator_binding_records.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} evaluator binding is absent", label);
  }
  const TemplateEvaluatorBindingRecord& binding = view.evaluator_binding_records[row.evaluator_binding];
  if (binding.id != row.evaluator_binding) disagrees(label);
  // The indices alone could still be in range for a key made from other template contents, so the
  // digests of the row and of its evaluator are compared as well.
  if (digest_catalog_get(view.digests, fmt::format("{} semantic", label), row.semantic_digest) != key.template_digest) {
    disagrees(label);
  }
  if (key.evaluator_binding != row.evaluator_binding) disagrees(label);
  if (digest_catalog_get(view.digests, fmt::format("{} evaluator semantic", label), binding.semantic_digest_id) !=
      key.evaluator_digest) {
    disagrees(label);
  }
  if (role == DirectExecutorRole::Contribution) {
    const auto [executor, order] = err_no_contribution_mapping_for_binding(mapping, row.evaluator_binding);
    return {executor, ParentOrder{order[0], order[1]}};
  }
  return {prepared_template_mapping_for_binding(mapping, role, row.evaluator_binding), ParentOrder{}};
}

void extend_pending_semantic_bindings(QueryFamilyArena& arena, const TemplateBindingContext& context,
                                      const OnTheFlyProcessSeed& seed, std::span<ConstructedQuery> chunk) {
  using namespace semantic_binding_extension_rules;
  if (!arena.binding_transaction.pending) {
    throw TrindleError(ErrorKind::Internal, "on-the-fly streamed binding extension has no pending transaction");
  }
  PreparedBindingExtension bindings = std::move(*arena.binding_transaction.pending);
  // Moving out of an optional leaves it engaged, so without the reset a failed call would leave an
  // emptied set that the next call takes for a pending one.
  arena.binding_transaction.pending.reset();

  TRINDLE_INVARIANT(arena.executor_pool.catalog != nullptr, "on-the-fly arena without prepared catalog");
  const PreparedDirectArenaCatalog& catalog = *arena.executor_pool.catalog;
  // The callback holds `context` by reference, so this object must not outlive the call.
  const PreparedPackBindingContext binding_context{
      catalog,
      arena.executor_pool.source_binding.get(),
      context.mapping,
      {seed.compiled_model_digest, seed.recurrence_template_catalog_digest, seed.prepared_kernel_pack_digest},
      compact_process_identity(seed),
      [&context](const PreparedOperationKey& key) { return resolve_identity_finalizer_binding(context, key); }};
  const bool same_pack = seed.compiled_model_digest == catalog.compiled_model_digest &&
                         seed.recurrence_template_catalog_digest == catalog.recurrence_template_catalog_digest &&
                         seed.prepared_kernel_pack_digest == catalog.prepared_kernel_pack_digest &&
                         seed.recurrence_direct_template_catalog_digest == catalog.catalog_digest;

  std::uint64_t count = 0;
  for (ConstructedQuery& query : chunk) {
    // Tested before the increment: 4294967295 queries are accepted and the next one throws.
    if (count == std::numeric_limits<std::uint32_t>::max()) throw err_trace_family_count_exceeds_u32();
    ++count;
    TRINDLE_INVARIANT(query.trace.has_value(), "bound query without trace");
    QueryLocalTrace& trace = *query.trace;
    if (!same_pack || trace.seed_digest != seed.semantic_digest) {
      throw TrindleError(ErrorKind::Integrity,
                         "on-the-fly compact process identity does not match the loaded prepared pack");
    }
    PreparedParentOrderMap orders;
    const PreparedOperationKey* last = nullptr;  // runs of rows share their key
    for (const TraceOperation& operation : trace.operations) {
      const PreparedOperationKey& key = operation_key(operation);
      // Only neighbouring repeats are skipped. For keys A, A, B, A the second A is passed over,
      // while the last A goes through binding again and leaves its first entry in `orders`
      // unchanged, since emplace does not overwrite.
      if (last != nullptr && key == *last) continue;
      orders.emplace(key, bind_prepared_operation(bindings, binding_context, key));
      last = &key;
    }
    PreparedTraceBinding binding{&trace, false};
    bind_prepared_parent_order(binding, orders);
  }

  // The set also holds bindings from earlier chunks; try_emplace leaves executors already in the
  // table as they are. This has to run before the set is moved back into the arena, or the loop
  // would see a moved-from set.
  for (const auto& [key, binding] : bindings) arena.executor_pool.executors.try_emplace(key, binding);
  arena.binding_transaction.pending = std::move(bindings);
}

}  // namespace trindle
