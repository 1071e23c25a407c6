// How a query family names its executors: the order of prepared operation keys within a family,
// the parent order an executor takes its two parents in, and the resolution of a key to an
// executor of the lane's prepared direct-template catalog.
//
// Messages read "on-the-fly recurrence: " followed by the texts quoted below, except where the
// catalog's own lookups report them (prefix "recurrence direct lowering: ").
#pragma once

#include <compare>
#include <cstdint>

#include "arena_plan/abi.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"

namespace trindle {

// The role of a key that names the catalog's generic identity finalizer rather than an evaluator
// binding.
inline constexpr DirectExecutorRole kGenericIdentityFinalizerRole = static_cast<DirectExecutorRole>(0xFFFF);

inline bool is_generic_identity_finalizer(const PreparedOperationKey& key) noexcept {
  return key.role == kGenericIdentityFinalizerRole;
}

// The indices of the parent an executor takes first and of the one it takes second. (0, 1) is the
// identity; (1, 0) is the only other valid order. Ordered by the first index, then the second.
struct ParentOrder {
  std::uint8_t first = 0;
  std::uint8_t second = 1;

  bool is_identity() const noexcept { return first == 0 && second == 1; }
  bool is_swapped() const noexcept { return first == 1 && second == 0; }

  friend std::strong_ordering operator<=>(const ParentOrder&, const ParentOrder&) = default;
  friend bool operator==(const ParentOrder&, const ParentOrder&) = default;
};

// The order of keys within a family, field by field, never by memory: every generic
// identity-finalizer key after every other key; two generic keys by catalog identity alone (so
// they are equivalent whatever their other fields); other keys by catalog identity, role,
// operation kind, template ordinal, template digest, evaluator binding and binding digest.
std::strong_ordering prepared_operation_key_order(const PreparedOperationKey& a,
                                                  const PreparedOperationKey& b) noexcept;

struct PreparedOperationKeyLess {
  bool operator()(const PreparedOperationKey& a, const PreparedOperationKey& b) const noexcept {
    return prepared_operation_key_order(a, b) < 0;
  }
};

struct ResolvedPreparedOperation {
  std::uint32_t executor = 0;
  ParentOrder parent_order;

  friend bool operator==(const ResolvedPreparedOperation&, const ResolvedPreparedOperation&) = default;
};

// The executor of `key` in `catalog` with the order it takes its parents in. A key of another
// catalog fails first with Integrity "query-family executor key belongs to a different prepared
// catalog", before any mapping is searched. A contribution key takes the catalog's contribution
// mapping of its evaluator binding with that mapping's parent order; any other role the mapping
// of (role, evaluator binding) with the identity order; a generic identity-finalizer key the
// catalog's generic identity finalizer (the catalog keeps at most one, the first in mapping
// order) with the identity order. The catalog's lookup failures pass unchanged, among them
// InvalidArgument "recurrence direct lowering: prepared direct-template catalog has no generic
// identity-finalizer binding".
ResolvedPreparedOperation resolve_prepared_operation(const PreparedDirectTemplateMapping& catalog,
                                                     const PreparedOperationKey& key);

// The executor of `key` alone, as `resolve_prepared_operation` finds it, except that every role,
// contributions included, is looked up by its (role, evaluator binding) mapping.
std::uint32_t prepared_operation_executor(const PreparedDirectTemplateMapping& catalog,
                                          const PreparedOperationKey& key);

}  // namespace trindle
