// The checks that bind the operations of query-local traces to the prepared Direct-Arena executors
// of the loaded prepared pack. A trace names each operation's executor only by its prepared
// operation key (role and evaluator binding); the checks resolve those names to loaded executors,
// refuse every disagreement between the traces and what the pack authenticates, collect the
// resolved executors in a binding extension keyed by operation key, and put each contribution's
// parents in the order its executor takes them.
//
// Binding keys are compared field by field in the order catalog identity, role, operation kind,
// template, template digest, evaluator binding, evaluator digest; two keys of the generic identity
// finalizer (role 0xFFFF) by their catalog identity alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "common/sha256.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_family_executors.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"

namespace trindle {

class OnTheFlySourceDomainBinding;

struct PreparedBindingKeyLess {
  bool operator()(const PreparedOperationKey& a, const PreparedOperationKey& b) const noexcept;
};

// The parent order of each operation of a trace, by its key.
using PreparedParentOrderMap = std::map<PreparedOperationKey, ParentOrder, PreparedBindingKeyLess>;
// The executors resolved for operation keys.
using PreparedBindingExtension = std::map<PreparedOperationKey, PreparedExecutorBinding, PreparedBindingKeyLess>;

// A binding transaction: open while it holds an extension.
struct PreparedBindingTransaction {
  std::optional<PreparedBindingExtension> pending;
};

// An executor resolved from a semantic binding: its loaded kernel (for a source the in-process
// source executor over the caller's source-domain binding), index and parent order.
struct ResolvedPreparedExecutor {
  DirectKernelHandle loaded;
  std::uint32_t executor = 0;
  ParentOrder parent_order;
};

// The executor of semantic binding (`role`, `binding`). Integrity "prepared recurrence catalog has
// no {role} semantic binding {binding}"; for a source "on-the-fly source-domain binding is absent"
// (the executor table is not read); otherwise "prepared recurrence executor {index} is not
// loaded", "prepared recurrence executor {index} has role {loaded}, expected {role}" (roles by
// name).
ResolvedPreparedExecutor resolve_prepared_recurrence_executor(const PreparedDirectArenaCatalog& catalog,
                                                              const OnTheFlySourceDomainBinding* source_binding,
                                                              DirectExecutorRole role, std::uint32_t binding);

// A trace to be bound with whether its parent order is bound already.
struct PreparedTraceBinding {
  QueryLocalTrace* trace = nullptr;
  bool parent_order_bound = false;
};

// Puts each contribution of the trace whose order in `orders` is (1, 0) in that order (its two
// parents and their momenta exchanged) and marks the trace bound; on any error the trace is left
// unchanged. Integrity, after "on-the-fly recurrence: ": "prepared executor parent order is already
// bound into the trace", "trace operation has no authenticated prepared parent order" (an empty
// map for a trace with operations, or an operation's key missing), "prepared contribution
// executor has a non-binary parent order", "non-contribution executor unexpectedly permutes
// parent rows".
void bind_prepared_parent_order(PreparedTraceBinding& trace, const PreparedParentOrderMap& orders);

// The six digests that identify a compact process: process, compiled model, template catalog,
// prepared kernel pack, direct-template catalog, and the seed's semantic digest.
struct CompactProcessIdentity {
  Sha256Digest process{};
  Sha256Digest compiled_model{};
  Sha256Digest template_catalog{};
  Sha256Digest prepared_kernel_pack{};
  Sha256Digest direct_template_catalog{};
  Sha256Digest semantic{};

  friend bool operator==(const CompactProcessIdentity&, const CompactProcessIdentity&) = default;
};
CompactProcessIdentity compact_process_identity(const OnTheFlyProcessSeed& seed);

// Drops any pending extension, checks the seed side's three template identity digests against the
// prepared pack's catalog (compiled model, template catalog, prepared kernel pack) and the
// direct-template catalog's digest against the pack's, then opens the transaction with an empty
// extension. Integrity "on-the-fly recurrence templates do not belong to the loaded prepared pack",
// "on-the-fly direct-template catalog does not match the loaded prepared pack".
void check_seed_template_identity(PreparedBindingTransaction& transaction, const OnTheFlyRuntimeIdentity& seed_side,
                                  const PreparedDirectTemplateMapping& direct_templates,
                                  const PreparedDirectArenaCatalog& pack);

// What the families are checked against: the pack's catalog and the lane's source-domain binding,
// the direct-template catalog with the seed side's template identity, the loaded process's
// identity, and the authenticated template binding of an operation key (its expected executor and
// parent order).
struct PreparedPackBindingContext {
  const PreparedDirectArenaCatalog& catalog;
  const OnTheFlySourceDomainBinding* source_binding = nullptr;
  const PreparedDirectTemplateMapping& direct_templates;
  OnTheFlyRuntimeIdentity seed_side;
  CompactProcessIdentity process;
  std::function<ResolvedPreparedOperation(const PreparedOperationKey&)> template_binding;
};

// The binding of `key` and the parent order its executor takes: the one in `extension` when the
// key was bound before, else the executor resolved (a semantic binding through
// `resolve_prepared_recurrence_executor`, the generic identity finalizer through the catalog's
// declaration; either must be the executor and parent order of the key's template binding), its
// role checked and its capability read, and added to `extension`. Integrity "prepared pool and
// authenticated direct-template mapping disagree", "prepared recurrence catalog has no identity
// finalizer", "identity finalizer is not loaded"; the errors of the template binding, the
// resolution, the role check and the capability lookup unchanged.
ParentOrder bind_prepared_operation(PreparedBindingExtension& extension, const PreparedPackBindingContext& context,
                                    const PreparedOperationKey& key);

// A family to check: its process identity and its trace.
struct PreparedPackFamily {
  CompactProcessIdentity process;
  PreparedTraceBinding trace;
};

// Opens the transaction (`check_seed_template_identity`), takes its extension and checks and binds
// every family in order: its process identity, then per operation the executor of its key (reused
// from the extension, else resolved: a semantic binding through
// `resolve_prepared_recurrence_executor`, the generic identity finalizer through the catalog's
// declaration; either must be the executor and parent order of the key's template binding; then
// the role check and the capability lookup), then its parent order. On success the extended
// extension is the transaction's pending one again; on any error it is discarded. Internal
// "on-the-fly streamed binding extension has no pending transaction"; Integrity "on-the-fly
// trace-family count exceeds u32", "on-the-fly compact process identity does not match the loaded
// prepared pack", "prepared pool and authenticated direct-template mapping disagree", "prepared
// recurrence catalog has no identity finalizer", "identity finalizer is not loaded";
// InvalidArgument "on-the-fly prepared executor family is empty"; the errors of the steps
// unchanged.
void check_family_against_prepared_pack(PreparedBindingTransaction& transaction,
                                        const PreparedPackBindingContext& context,
                                        std::span<PreparedPackFamily> families);

}  // namespace trindle
