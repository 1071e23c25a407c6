/*
 * Maps the kernel-pack reference to its two JSON keys; `parse_eager_v3_execution_manifest` later
 * requires both paths to equal fixed texts.
 */
#include "engine/eager/manifest/kernel_pack_reference.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const EagerV3KernelPackReference*) {
  using R = EagerV3KernelPackReference;
  static const RecordSpec spec = make_record_spec<R>("EagerV3KernelPackReference", kManifestRecords, {
      field<&R::manifest_path>("manifest_path"),
      field<&R::payload_root>("payload_root"),
  });
  return spec;
}

}  // namespace trindle
