/*
 * Holds a constant table of the component counts that built-in kernels fix, and compares them with
 * the counts catalog templates declare. A check starts from a template, finds the expected shape
 * by role and identifier, puts the declared parents in the kernel's order and compares the two. A
 * template for which no shape is found passes unchecked. Prepared calls get their shape from the
 * template's own counts instead of the table. Nothing here keeps state between calls.
 */
#include "direct_arena/intrinsic_shapes.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "arena_plan/direct_template.hpp"
#include "common/error.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "direct_arena/template_catalog.hpp"

namespace trindle {
namespace {

constexpr DirectIntrinsicShape binary_shape(std::uint32_t first, std::uint32_t second, std::uint32_t destination) {
  return {{first, second}, 2, destination};
}

// The width serves as parent and destination alike. The 0 only fills the second array slot, and a
// parent count of 1 keeps it out of use.
constexpr DirectIntrinsicShape unary_shape(std::uint32_t width) { return {{width, 0}, 1, width}; }

struct NamedIntrinsicShape {
  DirectExecutorRole role;
  std::string_view identifier;
  DirectIntrinsicShape shape;
};

// Parents stand in the kernel's order, so {6, 4} and {4, 6} are different shapes. An intrinsic
// without a row here has no fixed shape, and its templates are not compared.
constexpr NamedIntrinsicShape kIntrinsicShapes[] = {
    {DirectExecutorRole::Contribution, kColorOrderedThreeVectorIntrinsic, binary_shape(4, 4, 4)},
    {DirectExecutorRole::Contribution, kAntisymmetricTensorVectorIntrinsic, binary_shape(6, 4, 4)},
    {DirectExecutorRole::Contribution, kVectorWedgeVectorIntrinsic, binary_shape(4, 4, 6)},
    {DirectExecutorRole::Contribution, kWeylVectorToWeylAIntrinsic, binary_shape(2, 4, 2)},
    {DirectExecutorRole::Contribution, kWeylVectorToWeylBIntrinsic, binary_shape(2, 4, 2)},
    {DirectExecutorRole::Finalization, kVectorPropagatorFeynmanIntrinsic, unary_shape(4)},
    {DirectExecutorRole::Finalization, kWeylPropagatorAIntrinsic, unary_shape(2)},
    {DirectExecutorRole::Finalization, kWeylPropagatorBIntrinsic, unary_shape(2)},
};

}  // namespace

std::string direct_shape_text(std::span<const std::uint32_t> parents, std::uint32_t destination) {
  return fmt::format("[{}] -> {}", fmt::join(parents, ", "), destination);
}

std::optional<DirectExecutorShape> direct_intrinsic_executor_shape(DirectExecutorRole role,
                                                                   std::string_view runtime_template) {
  for (const NamedIntrinsicShape& known : kIntrinsicShapes) {
    if (known.role != role || known.identifier != runtime_template) continue;
    const DirectIntrinsicShape& shape = known.shape;
    // Copying only parent_count entries turns the unary {4, 0} into {4}. With the filler 0 kept,
    // the lengths would differ and a correct one-parent template would be refused.
    return DirectExecutorShape{{shape.parents.begin(), shape.parents.begin() + shape.parent_count}, shape.destination,
                               fmt::format("intrinsic {}", runtime_template)};
  }
  return std::nullopt;
}

std::optional<DirectExecutorShape> direct_executor_shape(const RecurrenceDirectTemplateManifest& entry) {
  const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
  const DirectExecutorRole role = parse_direct_arena_role(entry.role);
  if (role != DirectExecutorRole::Contribution && role != DirectExecutorRole::Finalization) return std::nullopt;
  if (binding.kind == kIntrinsicPayloadKind) {
    if (!binding.runtime_template) return std::nullopt;
    return direct_intrinsic_executor_shape(role, *binding.runtime_template);
  }
  if (binding.kind != kPreparedCallPayloadKind) return std::nullopt;
  // The parents are a copy of the declared counts, so the reordering below leaves the template as
  // it is. Shapes from the table need no such step, being in kernel order already.
  DirectExecutorShape shape{entry.parent_component_counts, entry.destination_component_count,
                            binding.prepared_kernel_id ? fmt::format("prepared kernel {}", *binding.prepared_kernel_id)
                                                       : std::string("prepared call")};
  put_in_binding_parent_order(entry, role, shape.parents);
  return shape;
}

void check_direct_executor_shape(std::uint32_t executor, const DirectExecutorShape& expected,
                                 std::span<const std::uint32_t> parents, std::uint32_t destination) {
  // The comparison covers length as well as values, so a missing or extra parent is a mismatch
  // too.
  if (std::ranges::equal(parents, expected.parents) && destination == expected.destination) return;
  fail(ErrorKind::Integrity, "Direct-Arena template {} has shape {} in its binding's parent order, but its {} has "
       "shape {}", executor, direct_shape_text(parents, destination), expected.kernel,
       direct_shape_text(expected.parents, expected.destination));
}

void put_in_binding_parent_order(const RecurrenceDirectTemplateManifest& entry, DirectExecutorRole role,
                                 std::span<std::uint32_t> parents) noexcept {
  const auto& order = entry.payload_binding.contribution_parent_permutation;
  // Only the exact permutation [1, 0] on two parents swaps; an empty one, [0, 1] or any other
  // leaves the order alone. The size tests come first because they guard the indexing.
  if (role == DirectExecutorRole::Contribution && parents.size() == 2 && order.size() == 2 && order[0] == 1 &&
      order[1] == 0) {
    std::swap(parents[0], parents[1]);
  }
}

void check_template_intrinsic_shape(const RecurrenceDirectTemplateManifest& entry) {
  // A prepared call leaves here, since its expected shape would be built from the same counts it
  // is compared with.
  if (entry.payload_binding.kind != kIntrinsicPayloadKind || !entry.payload_binding.runtime_template) return;
  const std::optional<DirectExecutorShape> shape = direct_executor_shape(entry);
  if (!shape) return;
  // For example, counts [4, 6] with permutation [1, 0] become [6, 4] and match the antisymmetric
  // tensor-vector intrinsic; without the permutation they fail.
  std::vector<std::uint32_t> parents = entry.parent_component_counts;
  put_in_binding_parent_order(entry, parse_direct_arena_role(entry.role), parents);
  check_direct_executor_shape(entry.direct_executor_id, *shape, parents, entry.destination_component_count);
}

void check_bound_template_intrinsic_shapes(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                           std::span<const std::uint8_t> bound) {
  // The shorter length limits the loop: templates beyond the end of the flags count as unbound,
  // and surplus flags are ignored.
  const std::size_t count = std::min(bound.size(), catalog.templates.size());
  for (std::size_t j = 0; j < count; ++j) {
    if (bound[j] != 0) check_template_intrinsic_shape(catalog.templates[j]);
  }
}

}  // namespace trindle
