// The prepared kernel pack an eager plan-v3 process names in its execution manifest: the pack's
// manifest and the directory of its kernels' payloads, both relative to the artifact root.
#pragma once

#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

struct EagerV3KernelPackReference {
  std::string manifest_path;
  std::string payload_root;

  bool operator==(const EagerV3KernelPackReference&) const = default;
};
const RecordSpec& json_record_spec(const EagerV3KernelPackReference*);

}  // namespace trindle
