// The lowering of one interaction of the plan: the vertex kind, backend, tensors and kernel that
// evaluate it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

// Ten required fields; none accepts null.
struct GenericLoweringManifest {
  std::int32_t kind = 0;
  std::string backend;
  std::vector<std::string> tensor_names;
  std::string expression_head;
  bool full_tensor_network_ready = false;
  std::string description;
  std::string kernel;
  std::vector<std::string> input_roles;
  std::string output_role;
  std::string coupling_mode;

  bool operator==(const GenericLoweringManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericLoweringManifest*);

}  // namespace trindle
