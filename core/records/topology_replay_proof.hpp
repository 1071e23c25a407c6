// The proof certificate of one topology replay group. A header of its own: the replay group
// records hold it, and the replay contracts (topology_replay.hpp) hold the groups.
#pragma once

#include <optional>
#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// Every field may be left out: `status` is then empty, `algorithm` and `digest` absent (null is
// absent too). What a proof must hold is decided by runtime loading.
struct LcTopologyReplayProofManifest {
  std::string status;
  std::optional<std::string> algorithm;
  std::optional<std::string> digest;

  bool operator==(const LcTopologyReplayProofManifest&) const = default;

  // The value at the reader's position: null is absent.
  static std::optional<LcTopologyReplayProofManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const LcTopologyReplayProofManifest*);

}  // namespace trindle
