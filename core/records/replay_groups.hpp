// The groups of a sector topology replay: a representative sector whose evaluated amplitudes
// stand for the group, and how each covered sector is obtained from it by relabelling external
// legs.
//
// Reading checks shape and value types only; the runtime loader builds the replay contract and
// checks the values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "records/topology_replay_proof.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// One pair of a relabelling of one-based external-leg labels.
struct LcTopologyReplayLabelPermutationManifest {
  std::uint64_t representative_label = 0;  // size
  std::uint64_t sector_label = 0;          // size

  bool operator==(const LcTopologyReplayLabelPermutationManifest&) const = default;
};
const RecordSpec& json_record_spec(const LcTopologyReplayLabelPermutationManifest*);

// The replay of one sector. `factor` is kept as a list of any length; a replay of contract
// version 1 may leave it out, standing for (`sign` * `weight`, 0).
struct LcTopologyReplaySectorPermutationManifest {
  std::int64_t sector_id = 0;
  double weight = 1.0;                                                     // may be left off
  std::int8_t sign = 1;                                                    // may be left off
  std::optional<std::vector<double>> factor;                               // may be left off
  std::vector<LcTopologyReplayLabelPermutationManifest> label_permutation;  // may be left off

  bool operator==(const LcTopologyReplaySectorPermutationManifest&) const = default;
};
const RecordSpec& json_record_spec(const LcTopologyReplaySectorPermutationManifest*);

// One replay group.
struct LcTopologyReplayGroupManifest {
  std::int64_t representative_sector_id = 0;
  std::int64_t materialized_sector_id = 0;
  std::vector<std::int64_t> active_sector_ids;                                // may be left off
  std::optional<LcTopologyReplayProofManifest> proof;                         // may be left off
  std::vector<LcTopologyReplaySectorPermutationManifest> sector_permutations;  // may be left off

  bool operator==(const LcTopologyReplayGroupManifest&) const = default;
};
const RecordSpec& json_record_spec(const LcTopologyReplayGroupManifest*);

}  // namespace trindle
