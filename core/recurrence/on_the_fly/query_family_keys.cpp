/*
 * Orders prepared operation keys and resolves a key to an executor of one catalog. Ordering and
 * resolution both treat generic identity-finalizer keys apart and use nothing of them but the
 * catalog digest, so two generic keys that compare equivalent also resolve alike. Both resolvers
 * check the key's catalog before any lookup.
 */
#include "recurrence/on_the_fly/query_family_keys.hpp"

#include <string_view>

#include "common/error.hpp"

namespace trindle {
namespace query_family_keys_rules {

// Digests compare byte by byte as unsigned bytes.
std::strong_ordering digest_order(const Sha256Digest& a, const Sha256Digest& b) noexcept { return a <=> b; }

void check_catalog(const PreparedDirectTemplateMapping& catalog, const PreparedOperationKey& key) {
  if (digest_order(key.catalog_digest, catalog.catalog_digest) != 0) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {}",
         "query-family executor key belongs to a different prepared catalog");
  }
}

}  // namespace query_family_keys_rules

std::strong_ordering prepared_operation_key_order(const PreparedOperationKey& a,
                                                  const PreparedOperationKey& b) noexcept {
  using query_family_keys_rules::digest_order;
  const bool generic_a = is_generic_identity_finalizer(a);
  const bool generic_b = is_generic_identity_finalizer(b);
  // Decided before the digests: a generic key sorts after an ordinary one even when its catalog
  // digest is the smaller.
  if (generic_a != generic_b) return generic_a ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto c = digest_order(a.catalog_digest, b.catalog_digest); c != 0) return c;
  // Both keys are generic here. Stopping now makes keys with template ids 3 and 8 equivalent, so a
  // map under this order holds one generic entry per catalog.
  if (generic_a) return std::strong_ordering::equal;
  if (const auto c = static_cast<std::uint16_t>(a.role) <=> static_cast<std::uint16_t>(b.role); c != 0) return c;
  if (const auto c = a.operation <=> b.operation; c != 0) return c;
  if (const auto c = a.template_id <=> b.template_id; c != 0) return c;
  if (const auto c = digest_order(a.template_digest, b.template_digest); c != 0) return c;
  if (const auto c = a.evaluator_binding <=> b.evaluator_binding; c != 0) return c;
  return digest_order(a.evaluator_digest, b.evaluator_digest);
}

ResolvedPreparedOperation resolve_prepared_operation(const PreparedDirectTemplateMapping& catalog,
                                                     const PreparedOperationKey& key) {
  // Has to precede the generic branch, which reads only the catalog and would otherwise answer for
  // a key of another one.
  query_family_keys_rules::check_catalog(catalog, key);
  if (is_generic_identity_finalizer(key)) return {generic_identity_finalizer_executor(catalog), ParentOrder{}};
  if (key.role == DirectExecutorRole::Contribution) {
    // The pair's order carries over index by index: 1 and 0 give a ParentOrder whose is_swapped()
    // holds.
    const auto [executor, order] = err_no_contribution_mapping_for_binding(catalog, key.evaluator_binding);
    return {executor, ParentOrder{order[0], order[1]}};
  }
  return {prepared_template_mapping_for_binding(catalog, key.role, key.evaluator_binding), ParentOrder{}};
}

// The parent order is not reported, so a caller that must place a contribution's two parents needs
// resolve_prepared_operation instead.
std::uint32_t prepared_operation_executor(const PreparedDirectTemplateMapping& catalog,
                                          const PreparedOperationKey& key) {
  query_family_keys_rules::check_catalog(catalog, key);
  if (is_generic_identity_finalizer(key)) return generic_identity_finalizer_executor(catalog);
  return prepared_template_mapping_for_binding(catalog, key.role, key.evaluator_binding);
}

}  // namespace trindle
