#include "direct_arena/intrinsic_shapes.hpp"

#include <fmt/format.h>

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

constexpr DirectIntrinsicShape unary_shape(std::uint32_t width) { return {{width, 0}, 1, width}; }

struct NamedIntrinsicShape {
  DirectExecutorRole role;
  std::string_view identifier;
  DirectIntrinsicShape shape;
};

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

std::optional<DirectIntrinsicShape> direct_intrinsic_shape(DirectExecutorRole role,
                                                           std::string_view runtime_template) noexcept {
  for (const NamedIntrinsicShape& known : kIntrinsicShapes) {
    if (known.role == role && known.identifier == runtime_template) return known.shape;
  }
  return std::nullopt;
}

std::string direct_shape_text(std::span<const std::uint32_t> parents, std::uint32_t destination) {
  return fmt::format("[{}] -> {}", fmt::join(parents, ", "), destination);
}

void check_direct_intrinsic_shape(std::uint32_t executor, DirectExecutorRole role, std::string_view runtime_template,
                                  std::span<const std::uint32_t> parents, std::uint32_t destination) {
  const std::optional<DirectIntrinsicShape> shape = direct_intrinsic_shape(role, runtime_template);
  if (!shape) return;
  const std::span<const std::uint32_t> expected(shape->parents.data(), shape->parent_count);
  if (std::equal(parents.begin(), parents.end(), expected.begin(), expected.end()) &&
      destination == shape->destination) {
    return;
  }
  fail(ErrorKind::Integrity, "Direct-Arena template {} has shape {} in its binding's parent order, but its intrinsic {} "
       "has shape {}", executor, direct_shape_text(parents, destination), runtime_template,
       direct_shape_text(expected, shape->destination));
}

void put_in_binding_parent_order(const RecurrenceDirectTemplateManifest& entry, DirectExecutorRole role,
                                 std::span<std::uint32_t> parents) noexcept {
  const auto& order = entry.payload_binding.contribution_parent_permutation;
  if (role == DirectExecutorRole::Contribution && parents.size() == 2 && order.size() == 2 && order[0] == 1 &&
      order[1] == 0) {
    std::swap(parents[0], parents[1]);
  }
}

void check_template_intrinsic_shape(const RecurrenceDirectTemplateManifest& entry) {
  const RecurrenceDirectPayloadBindingManifest& binding = entry.payload_binding;
  if (binding.kind != kIntrinsicPayloadKind || !binding.runtime_template) return;
  const DirectExecutorRole role = parse_direct_arena_role(entry.role);
  std::vector<std::uint32_t> parents = entry.parent_component_counts;
  put_in_binding_parent_order(entry, role, parents);
  check_direct_intrinsic_shape(entry.direct_executor_id, role, *binding.runtime_template, parents,
                               entry.destination_component_count);
}

void check_bound_template_intrinsic_shapes(const RecurrenceDirectTemplateCatalogManifest& catalog,
                                           std::span<const std::uint8_t> bound) {
  const std::size_t count = std::min(bound.size(), catalog.templates.size());
  for (std::size_t j = 0; j < count; ++j) {
    if (bound[j] != 0) check_template_intrinsic_shape(catalog.templates[j]);
  }
}

}  // namespace trindle
