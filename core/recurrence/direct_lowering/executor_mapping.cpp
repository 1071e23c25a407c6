/*
 * Checks that an executor mapping and a template's evaluator bindings agree in both directions:
 * each entry that names a binding must fit it, and each binding that can run rows must have a
 * route. The lowering runs both halves. The catalog check first turns the manifest's templates
 * into a mapping, then runs the entry half on it. Nothing is returned or changed; a mismatch ends
 * in a refusal.
 */
#include "recurrence/direct_lowering/executor_mapping.hpp"

#include <vector>

#include "arena_plan/executor_status.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/direct_lowering/lowering_checks.hpp"

namespace trindle {
namespace {

void check_prepared_mapping_entries(const RecurrenceTemplateView& view, const PreparedDirectTemplateMapping& mapping) {
  const auto bindings = view.evaluator_bindings;
  for (const auto& [key, entry] : mapping.entries) {
    // Entries without an evaluator binding have no contract to compare, and the missing marker
    // must not reach the range check below.
    if (key.identity_finalizer || entry.evaluator_binding == kMissingEvaluatorBinding) continue;
    const std::uint32_t binding = entry.evaluator_binding;
    if (binding >= bindings.size()) {
      fail_direct_lowering("prepared direct-template mapping references absent evaluator binding {}", binding);
    }
    const std::uint8_t kind = bindings[binding].contract_kind;
    // Contract kinds 0 to 3 share their numbers with the executor roles, so kind and role are
    // compared directly. These two refusals come first so that the cast of kind to a role below
    // sees only those four values.
    if (kind >= 5) fail_direct_lowering("unsupported evaluator contract kind {}", kind);
    if (kind == 4) fail_direct_lowering("model-parameter evaluator binding {} cannot be a direct row executor", binding);
    if (kind != entry.role) {
      fail_direct_lowering("prepared direct-template mapping for evaluator binding {} has role {}, expected {}", binding,
                           direct_executor_role_name(static_cast<DirectExecutorRole>(entry.role)),
                           direct_executor_role_name(static_cast<DirectExecutorRole>(kind)));
    }
  }
}

}  // namespace

void check_executor_mapping(const RecurrenceTemplateView& view, const PreparedDirectTemplateMapping& mapping) {
  check_prepared_mapping_entries(view, mapping);
  const auto bindings = view.evaluator_bindings;
  for (std::size_t binding = 0; binding < bindings.size(); ++binding) {
    const std::uint8_t kind = bindings[binding].contract_kind;
    // Kinds from 4 up have no row executor, so lacking a route is no error for them; an entry that
    // names one was already refused above.
    if (kind >= 4) continue;
    // The result is dropped: the lookup is made for its refusal when the binding has no usable
    // route.
    prepared_template_mapping_for_binding(mapping, static_cast<DirectExecutorRole>(kind),
                                          static_cast<std::uint32_t>(binding));
  }
}

void check_catalog_mapping_entries(const RecurrenceTemplateView& view,
                                   const RecurrenceDirectTemplateCatalogManifest& catalog) {
  std::vector<PreparedDirectTemplateEntry> entries;
  entries.reserve(catalog.templates.size());
  for (const RecurrenceDirectTemplateManifest& entry : catalog.templates) {
    const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
    PreparedDirectTemplateEntry route;
    route.executor = entry.direct_executor_id;
    route.role = static_cast<std::uint16_t>(parse_direct_arena_role(entry.role));
    // Both the payload kind and the template name must match. The binding ID is then not copied,
    // so whatever the manifest names there goes unchecked, while other intrinsics are routed as
    // evaluators.
    if (binding.kind == kIntrinsicPayloadKind && binding.runtime_template == kIdentityFinalizeIntrinsic) {
      route.kind = PreparedDirectTemplateEntry::kIdentityFinalizer;
    } else {
      route.kind = PreparedDirectTemplateEntry::kEvaluator;
      route.evaluator_binding = entry.evaluator_binding_id;
      const auto& order = binding.contribution_parent_permutation;
      // Only a two-parent order is copied; with any other length the route keeps its default
      // permutation.
      if (order.size() == 2) {
        route.parent_permutation[0] = static_cast<std::uint8_t>(order[0]);
        route.parent_permutation[1] = static_cast<std::uint8_t>(order[1]);
      }
    }
    entries.push_back(route);
  }
  // The catalog's digest is no part of what is checked.
  check_prepared_mapping_entries(view, build_prepared_direct_template_mapping(Sha256Digest{}, entries));
}

}  // namespace trindle
