#pragma once
// The exact schema of an eager plan: its runtime layout in the record forms of the generic
// execution plan, as one key-ordered JSON object of kind "velmorra-eager-exact-schema-v1".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "eager/plan/plan_v3.hpp"
#include "records/crossing_ir.hpp"
#include "records/particle_identity.hpp"
#include "records/replay_groups.hpp"
#include "json/json_value.hpp"

namespace trindle {

struct EagerPlanIdentity;

// The schema of `plan` from its resolved identity, with `amplitude_stage` copied in under
// "amplitude_stage". Artifact "eager exact current layout overflows" and "eager exact parameter
// layout overflows" are its only failures.
JsonValue eager_exact_schema_json(EagerPlanIdentity identity, const EagerPlanV3& plan, JsonValue amplitude_stage);

// The field writers of the schema's objects: each sets `key` of `object`, replacing an earlier
// value under that key. Objects become key-ordered when they are finished (`key_ordered_object`).
void json_object_put_string(JsonObject& object, std::string_view key, std::string value);
void json_object_put_optional_string(JsonObject& object, std::string_view key, const std::optional<std::string>& value);
void json_object_put_bool(JsonObject& object, std::string_view key, bool value);
void json_object_put_u64(JsonObject& object, std::string_view key, std::uint64_t value);
void json_object_put_i32(JsonObject& object, std::string_view key, std::int32_t value);
void json_object_put_i64(JsonObject& object, std::string_view key, std::int64_t value);
// A non-finite value is written as null.
void json_object_put_f64(JsonObject& object, std::string_view key, double value);
// Each element as a signed integer.
void json_object_put_u64_list(JsonObject& object, std::string_view key, std::span<const std::int64_t> values);
void json_object_put_physical_sector_count(JsonObject& object, const std::optional<std::uint64_t>& count);
void json_object_put_contract_version(JsonObject& object, const std::optional<std::uint32_t>& version);
void json_object_put_particle_orientation(JsonObject& object, std::string_view key, ParticleOrientation orientation);
void json_object_put_crossing_ir(JsonObject& object, std::string_view key, const GenericCrossingIrManifest& crossing);
void json_object_put_lc_topology_replay_groups(JsonObject& object, std::span<const LcTopologyReplayGroupManifest> groups);

}  // namespace trindle
