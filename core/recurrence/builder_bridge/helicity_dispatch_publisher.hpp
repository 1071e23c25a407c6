// Publication of a helicity dispatch table as its standalone "KOLRHDS1" payload file, beside the
// recurrence runtime container: streamed through a 1 MiB buffer and hashed in the same pass into a
// temporary file, flushed to storage and moved to the destination in one step that never replaces
// anything already there.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/sha256.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"

namespace trindle::builder_bridge {

// The published payload's length and SHA-256, computed while it was written.
struct HelicityDispatchPublication {
  std::uint64_t length = 0;
  Sha256Digest sha256{};

  friend bool operator==(const HelicityDispatchPublication&, const HelicityDispatchPublication&) = default;
};

// Publishes `dispatch` (validated by its builder) at `destination`; its directory is the
// destination's parent, "." for a bare file name. In order, the first failure ending the call:
//   - InvalidArgument "recurrence helicity dispatch: destination directory does not exist: {}"
//     (nothing is created);
//   - the temporary file (kolvex_create_temp_file);
//   - the stream (HelicityDispatchStream::write_all's errors);
//   - Artifact "could not flush recurrence helicity dispatch {}: {}", "could not set recurrence
//     helicity dispatch permissions {}: {}" (bits 0644), "could not sync recurrence helicity
//     dispatch {}: {}" (the temporary path);
//   - the no-replace rename: InvalidArgument "recurrence helicity-dispatch destination already
//     exists: {}" when anything is at the destination, else Artifact "could not atomically publish
//     recurrence helicity dispatch {}: {}";
//   - the directory flush: Artifact "could not sync directory {}: {}" (the file is then in place).
// No temporary file survives the call; before the rename the destination is never touched.
HelicityDispatchPublication publish_helicity_dispatch_payload(const std::filesystem::path& destination,
                                                              const RecurrenceHelicityDispatch& dispatch);

}  // namespace trindle::builder_bridge
