// Topology replay contracts of the compiled route (leading colour and contracted colour) and the
// amplitude-level replay gather of the execution plan's amplitude stage.
//
// Read by shape only: what a contract or a gather must satisfy is checked when a process is
// opened (runtime loading, amplitude assembly). Each record is optional where it stands: null and
// a left-out member are absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/contraction_records.hpp"
#include "records/replay_groups.hpp"
#include "records/topology_replay_proof.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;

// The replay contract over leading-colour sectors. Every field has a default, so any shorter
// array reads.
struct LcTopologyReplayManifest {
  bool enabled = false;
  std::string mode;
  std::optional<std::uint32_t> contract_version;
  std::optional<std::uint64_t> physical_sector_count;
  std::uint64_t replayed_sector_count = 0;
  std::vector<std::int64_t> materialized_sector_ids;
  std::vector<std::int64_t> residual_sector_ids;
  std::vector<LcTopologyReplayGroupManifest> groups;

  bool operator==(const LcTopologyReplayManifest&) const = default;

  static std::optional<LcTopologyReplayManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const LcTopologyReplayManifest*);

// The same contract for contracted colour ("nlc", "full"), bound to a colour accuracy.
struct ColorTopologyReplayManifest {
  bool enabled = false;
  std::string mode;
  std::optional<std::uint32_t> contract_version;
  std::string color_accuracy;
  std::optional<std::uint64_t> physical_sector_count;
  std::uint64_t replayed_sector_count = 0;
  std::vector<std::int64_t> materialized_sector_ids;
  std::vector<std::int64_t> residual_sector_ids;
  std::vector<LcTopologyReplayGroupManifest> groups;

  bool operator==(const ColorTopologyReplayManifest&) const = default;

  static std::optional<ColorTopologyReplayManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const ColorTopologyReplayManifest*);

// How the physical coherent amplitude groups are built from replayed representative rows.
// Every field is required.
struct GenericColorTopologyReplayAmplitudeManifest {
  std::uint32_t contract_version = 0;
  std::uint64_t physical_group_count = 0;
  std::vector<GenericColorTopologyReplayPhysicalGroupManifest> physical_groups;
  std::vector<GenericColorTopologyReplayMappingManifest> mappings;

  bool operator==(const GenericColorTopologyReplayAmplitudeManifest&) const = default;

  static std::optional<GenericColorTopologyReplayAmplitudeManifest> deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const GenericColorTopologyReplayAmplitudeManifest*);

}  // namespace trindle
