// A generated eager lowering input for the benchmarks: many interactions over three source
// currents, in evaluation groups of four, with roots spread over the coherent groups and the
// reduction members spread over the selectors.
#pragma once

#include <cstdint>

#include "support/eager_lowering_input_builder.hpp"

namespace trindle::bench {

// The size of a generated input.
struct GeneratedEagerShape {
  std::uint32_t interactions = 0;
  std::uint32_t coherent_groups = 0;
  std::uint32_t helicity_selectors = 0;
  std::uint32_t color_selectors = 0;
  std::uint32_t members_per_group = 0;  // reduction members of each coherent group
  bool direct_roots = false;            // roots without kernel, which a loaded plan accepts
};

test::EagerLoweringInputBuilder generated_eager_input(const GeneratedEagerShape& shape);

}  // namespace trindle::bench
