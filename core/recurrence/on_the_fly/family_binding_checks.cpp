/*
 * Resolves the prepared operation keys named by query traces to loaded executors and reorders
 * contribution parents to suit them. A transaction is opened once the seed side, the direct
 * templates and the pack agree on their digests; its extension then acts as a cache shared by the
 * families of one run. For each family the operations are bound first, which yields a map of
 * parent orders, and the trace is then rewritten from that map. The extension goes back into the
 * transaction after the last family succeeds.
 */
#include "recurrence/on_the_fly/family_binding_checks.hpp"

#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "direct_arena/source_executors.hpp"
#include "recurrence/on_the_fly/prepared_executor_checks.hpp"
#include "arena_plan/executor_status.hpp"

namespace trindle {
namespace family_binding_check_rules {

[[noreturn]] void inconsistent(std::string_view text) { throw TrindleError(ErrorKind::Integrity, std::string(text)); }
// Unlike inconsistent, this adds the "on-the-fly recurrence: " prefix, so callers pass the bare
// text.
[[noreturn]] void parent_order_refused(std::string_view text) {
  fail(ErrorKind::Integrity, "on-the-fly recurrence: {}", text);
}

// Works for any alternative that has an executor_key member. The returned reference points into
// the operation and lasts no longer than it does.
const PreparedOperationKey& operation_key(const TraceOperation& operation) noexcept {
  return std::visit([](const auto& op) -> const PreparedOperationKey& { return op.executor_key; }, operation);
}

}  // namespace family_binding_check_rules

bool PreparedBindingKeyLess::operator()(const PreparedOperationKey& a, const PreparedOperationKey& b) const noexcept {
  if (a.catalog_digest != b.catalog_digest) return a.catalog_digest < b.catalog_digest;
  const auto role_a = static_cast<std::uint16_t>(a.role);
  const auto role_b = static_cast<std::uint16_t>(b.role);
  if (role_a != role_b) return role_a < role_b;
  // The roles are equal by now, so testing a alone is enough. Returning false in both directions
  // makes the two keys equivalent, whatever their remaining fields hold, so a map keeps one
  // finalizer entry per catalog digest.
  if (is_generic_identity_finalizer(a)) return false;  // both generic: one key
  if (a.operation != b.operation) return a.operation < b.operation;
  if (a.template_id != b.template_id) return a.template_id < b.template_id;
  if (a.template_digest != b.template_digest) return a.template_digest < b.template_digest;
  if (a.evaluator_binding != b.evaluator_binding) return a.evaluator_binding < b.evaluator_binding;
  return a.evaluator_digest < b.evaluator_digest;
}

ResolvedPreparedExecutor resolve_prepared_recurrence_executor(const PreparedDirectArenaCatalog& catalog,
                                                              const OnTheFlySourceDomainBinding* source_binding,
                                                              DirectExecutorRole role, std::uint32_t binding) {
  const auto found = catalog.semantic_bindings.find({role, binding});
  if (found == catalog.semantic_bindings.end()) {
    fail(ErrorKind::Integrity, "prepared recurrence catalog has no {} semantic binding {}",
         direct_executor_role_name(role), binding);
  }
  const CatalogSemanticBinding& semantic = found->second;
  ResolvedPreparedExecutor resolved;
  resolved.executor = semantic.executor;
  resolved.parent_order = {semantic.parent_permutation[0], semantic.parent_permutation[1]};
  // A source returns before the handle table is consulted: its entry is the in-process function
  // and its context is the caller's binding, which must outlive the resolved executor. The
  // executor index still comes from the semantic binding.
  if (role == DirectExecutorRole::Source) {
    if (source_binding == nullptr) fail(ErrorKind::Integrity, "on-the-fly source-domain binding is absent");
    // The source executor only reads its binding.
    resolved.loaded = {DirectExecutorRole::Source, const_cast<OnTheFlySourceDomainBinding*>(source_binding),
                       execute_source_rows};
    return resolved;
  }
  const std::uint32_t index = semantic.executor;
  // The bound is tested first so that the later operands can index the table; the role must hold a
  // value before it is dereferenced below.
  if (index >= catalog.handles.size() || !catalog.handles[index].role || catalog.handles[index].entry == nullptr) {
    fail(ErrorKind::Integrity, "prepared recurrence executor {} is not loaded", index);
  }
  const DirectKernelHandle& handle = catalog.handles[index];
  if (*handle.role != role) {
    fail(ErrorKind::Integrity, "prepared recurrence executor {} has role {}, expected {}", index,
         direct_executor_role_name(*handle.role), direct_executor_role_name(role));
  }
  resolved.loaded = handle;
  return resolved;
}

ParentOrder bind_prepared_operation(PreparedBindingExtension& extension, const PreparedPackBindingContext& context,
                                    const PreparedOperationKey& key) {
  // An entry is added only after its checks have passed, so a key that is found needs no second
  // check.
  if (const auto found = extension.find(key); found != extension.end()) return found->second.parent_order;
  using namespace family_binding_check_rules;
  const PreparedDirectArenaCatalog& catalog = context.catalog;
  const ResolvedPreparedOperation expected = context.template_binding(key);
  PreparedExecutorBinding binding;
  DirectExecutorRole role = key.role;
  if (!is_generic_identity_finalizer(key)) {
    const ResolvedPreparedExecutor resolved =
        resolve_prepared_recurrence_executor(catalog, context.source_binding, key.role, key.evaluator_binding);
    // The executor and order found through the catalog are compared with those the template
    // binding expects for the same key; a difference in either is refused.
    if (resolved.executor != expected.executor || resolved.parent_order != expected.parent_order) {
      inconsistent("prepared pool and authenticated direct-template mapping disagree");
    }
    binding.entry = resolved.loaded.entry;
    binding.context = resolved.loaded.context;
    binding.executor = resolved.executor;
    binding.parent_order = resolved.parent_order;
  } else {
    if (catalog.identity_finalizer_present == 0) inconsistent("prepared recurrence catalog has no identity finalizer");
    const std::uint32_t executor = catalog.identity_finalizer;
    if (executor >= catalog.handles.size() || !catalog.handles[executor].role ||
        catalog.handles[executor].entry == nullptr) {
      inconsistent("identity finalizer is not loaded");
    }
    // The finalizer has no semantic binding to supply an order, so the expected order must be the
    // identity, and binding.parent_order keeps its default.
    if (executor != expected.executor || !expected.parent_order.is_identity()) {
      inconsistent("prepared pool and authenticated direct-template mapping disagree");
    }
    const DirectKernelHandle& handle = catalog.handles[executor];
    // The key carries just the generic finalizer marker, so the concrete role is taken from the
    // loaded handle for the role check and capability lookup below.
    role = *handle.role;
    binding.entry = handle.entry;
    binding.context = handle.context;
    binding.executor = executor;
  }
  binding.role = role;
  binding.single_point =
      check_prepared_executor_role(catalog, role, binding.executor, context.source_binding != nullptr) != 0;
  if (contribution_direct_interaction_capability(catalog, binding.executor, role)) {
    // This points into the catalog, so the catalog must outlive the extension that holds the
    // binding.
    binding.fused = &catalog.fused_descriptors[binding.executor];
  }
  // Inserting last means that a failure above leaves the extension without this key.
  extension.emplace(key, binding);
  return binding.parent_order;
}

void bind_prepared_parent_order(PreparedTraceBinding& binding, const PreparedParentOrderMap& orders) {
  using namespace family_binding_check_rules;
  // A second pass would exchange the parents back, so a bound trace is refused.
  if (binding.parent_order_bound) parent_order_refused("prepared executor parent order is already bound into the trace");
  std::vector<TraceOperation>& operations = binding.trace->operations;
  if (!operations.empty() && orders.empty()) {
    parent_order_refused("trace operation has no authenticated prepared parent order");
  }
  // The first loop only validates and notes which operations to exchange; the trace is changed
  // after every operation has passed, so a refusal halfway leaves it as it was.
  std::vector<std::size_t> swapped;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const auto found = orders.find(operation_key(operations[i]));
    if (found == orders.end()) parent_order_refused("trace operation has no authenticated prepared parent order");
    const ParentOrder order = found->second;
    if (std::holds_alternative<TransitionOperation>(operations[i])) {
      if (!order.is_identity() && !order.is_swapped()) {
        parent_order_refused("prepared contribution executor has a non-binary parent order");
      }
      if (order.is_swapped()) swapped.push_back(i);
    } else if (!order.is_identity()) {
      parent_order_refused("non-contribution executor unexpectedly permutes parent rows");
    }
  }
  for (const std::size_t i : swapped) {
    auto& contribution = std::get<TransitionOperation>(operations[i]);
    // With order (1, 0), parents (7, 3) become (3, 7). The momenta move with them, so each parent
    // keeps its own momentum.
    std::swap(contribution.parent_0, contribution.parent_1);
    std::swap(contribution.momentum_0, contribution.momentum_1);
  }
  binding.parent_order_bound = true;
}

// The initialisers are matched by position to members that share one digest type, so a changed
// order would still compile but compare the wrong digests.
CompactProcessIdentity compact_process_identity(const OnTheFlyProcessSeed& seed) {
  return {seed.process_digest,
          seed.compiled_model_digest,
          seed.recurrence_template_catalog_digest,
          seed.prepared_kernel_pack_digest,
          seed.recurrence_direct_template_catalog_digest,
          seed.semantic_digest};
}

void check_seed_template_identity(PreparedBindingTransaction& transaction, const OnTheFlyRuntimeIdentity& seed_side,
                                  const PreparedDirectTemplateMapping& direct_templates,
                                  const PreparedDirectArenaCatalog& pack) {
  using namespace family_binding_check_rules;
  // Dropping the old extension before the checks means that a mismatch leaves the transaction
  // closed, with no bindings from an earlier run.
  transaction.pending.reset();
  if (seed_side.compiled_model_digest != pack.compiled_model_digest ||
      seed_side.template_catalog_digest != pack.recurrence_template_catalog_digest ||
      seed_side.prepared_kernel_pack_digest != pack.prepared_kernel_pack_digest) {
    inconsistent("on-the-fly recurrence templates do not belong to the loaded prepared pack");
  }
  if (direct_templates.catalog_digest != pack.catalog_digest) {
    inconsistent("on-the-fly direct-template catalog does not match the loaded prepared pack");
  }
  // An engaged but empty map counts as open, which differs from no map at all.
  transaction.pending.emplace();
}

void check_family_against_prepared_pack(PreparedBindingTransaction& transaction,
                                        const PreparedPackBindingContext& context,
                                        std::span<PreparedPackFamily> families) {
  using namespace family_binding_check_rules;
  check_seed_template_identity(transaction, context.seed_side, context.direct_templates, context.catalog);
  if (!transaction.pending) {
    throw TrindleError(ErrorKind::Internal, "on-the-fly streamed binding extension has no pending transaction");
  }
  PreparedBindingExtension extension = std::move(*transaction.pending);
  // Moving from an optional leaves it engaged, so the reset is what closes the transaction while
  // the work runs. If anything below throws, the local extension is destroyed and the transaction
  // stays closed.
  transaction.pending.reset();
  for (std::size_t ordinal = 0; ordinal < families.size(); ++ordinal) {
    // Ordinals must stay below 4294967295, so that is also the largest number of families
    // accepted.
    if (ordinal >= std::numeric_limits<std::uint32_t>::max()) inconsistent("on-the-fly trace-family count exceeds u32");
    PreparedPackFamily& family = families[ordinal];
    if (!(family.process == context.process)) {
      inconsistent("on-the-fly compact process identity does not match the loaded prepared pack");
    }
    // The orders are collected afresh for each family, while the extension carries over, so a key
    // met in an earlier family is reused.
    PreparedParentOrderMap orders;
    for (const TraceOperation& operation : family.trace.trace->operations) {
      const PreparedOperationKey& key = operation_key(operation);
      // A key repeated within a trace gets the same order from the extension, so it makes no
      // difference that emplace keeps the first entry.
      orders.emplace(key, bind_prepared_operation(extension, context, key));
    }
    // The trace is changed in place here. A later family's failure does not undo it: this trace
    // keeps its exchanged parents and its bound mark.
    bind_prepared_parent_order(family.trace, orders);
  }
  if (families.empty()) {
    throw TrindleError(ErrorKind::InvalidArgument, "on-the-fly prepared executor family is empty");
  }
  transaction.pending = std::move(extension);
}

}  // namespace trindle
