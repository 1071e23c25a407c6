// The shapes of the in-process intrinsics: how many components each kernel reads of each parent,
// in the order the kernel takes its parents, and how many it writes. An executor binds an
// intrinsic only to currents of exactly that shape: a kernel given other widths reads and writes
// past or short of its currents and computes silently wrong values.
//
//   intrinsic                                  parents    destination
//   contribution color-ordered-three-vector    4, 4       4
//   contribution antisymmetric-tensor-vector   6, 4       4
//   contribution vector-wedge-vector           4, 4       6
//   contribution weyl-vector-to-weyl-a, -b     2, 4       2
//   finalization vector-propagator-feynman     4          4
//   finalization weyl-propagator-a, -b         2          2
//
// The identity finalizer, the closure reduction and the source fills take their widths from their
// rows or templates: they have no fixed shape and bind any. A prepared call of a contribution or a
// finalization reads and writes exactly the counts its template declares: its shape is that.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena_plan/abi.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;
struct RecurrenceDirectTemplateManifest;

struct DirectIntrinsicShape {
  std::array<std::uint32_t, 2> parents{};
  std::uint8_t parent_count = 0;
  std::uint32_t destination = 0;

  friend bool operator==(const DirectIntrinsicShape&, const DirectIntrinsicShape&) = default;
};

// "[6, 4] -> 4": the parents' component counts, then the destination's.
std::string direct_shape_text(std::span<const std::uint32_t> parents, std::uint32_t destination);

// The shape an executor's kernel reads and writes, parents in the order the kernel takes them, and
// the kernel's name in messages ("intrinsic {identifier}", "prepared kernel {ID}").
struct DirectExecutorShape {
  std::vector<std::uint32_t> parents;
  std::uint32_t destination = 0;
  std::string kernel;
};

// The fixed shape of the intrinsic `runtime_template` of an executor of `role`, named as above, or
// none (no fixed shape, or an identifier the intrinsic's own readers refuse).
std::optional<DirectExecutorShape> direct_intrinsic_executor_shape(DirectExecutorRole role,
                                                                   std::string_view runtime_template);

// The shape of the executor of a catalog template, where its kernel fixes one: a contribution's or
// finalization's intrinsic of a fixed shape, or a contribution's or finalization's prepared call,
// whose kernel reads and writes the template's declared counts (its parents taken in its binding's
// order). None for every other template.
std::optional<DirectExecutorShape> direct_executor_shape(const RecurrenceDirectTemplateManifest& entry);

// Nothing when `parents` (in the order the kernel takes them) and `destination` are `expected`;
// else Integrity "Direct-Arena template {executor} has shape {} in its binding's parent order, but
// its {kernel} has shape {}".
void check_direct_executor_shape(std::uint32_t executor, const DirectExecutorShape& expected,
                                 std::span<const std::uint32_t> parents, std::uint32_t destination);

// `parents`, in the order a row or an operation hands them to the executor of `entry` (of `role`),
// put in the order the executor takes them: a contribution's `contribution_parent_permutation`
// [1, 0] swaps the two.
void put_in_binding_parent_order(const RecurrenceDirectTemplateManifest& entry, DirectExecutorRole role,
                                 std::span<std::uint32_t> parents) noexcept;

// The intrinsic check of one catalog template: for an intrinsic payload, its parent component
// counts taken in its binding's parent order (a contribution's `contribution_parent_permutation`)
// and its destination count against the intrinsic's shape. Any other payload passes (a prepared
// call's shape is its template's).
void check_template_intrinsic_shape(const RecurrenceDirectTemplateManifest& entry);

// `check_template_intrinsic_shape` for every template whose entry of `bound` is set, in executor
// order. Templates nothing binds are not looked at: a catalog may carry stand-ins for executors
// no plan of it calls.
void check_bound_template_intrinsic_shapes(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                           std::span<const std::uint8_t> bound);

}  // namespace trindle
