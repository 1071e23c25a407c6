// The identity of an on-the-fly process seed: the readable summary the artifact writer stores
// next to each seed it publishes, and that the runtime loader compares with the seed it decodes.
// It names the identity ABI, the six SHA-256 digests the seed was built against, the external
// gather permutation, and per external source its slot, public label, initial-state flag and the
// public helicity and prepared mass-parameter slot of each state.
//
// The three records are read strictly (json/record.hpp, family `kArtifactRecords`): the object
// form with every key once and no other, or the array form with exactly the fields in declared
// order. Only `prepared_mass_parameter_slot` may be null, and in the object form also left out;
// both mean none. Reading checks form and type only: the ABI text, the digest form, the
// permutation and the order of sources and states are the loader's to judge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;
class JsonValue;

inline constexpr std::string_view kOnTheFlyProcessSeedIdentityAbi = "velmorra-on-the-fly-process-seed-identity-v1";

struct OnTheFlyProcessSeedStateIdentityV1 {
  std::uint32_t state_index = 0;
  std::int32_t public_helicity = 0;
  std::optional<std::uint32_t> prepared_mass_parameter_slot;

  bool operator==(const OnTheFlyProcessSeedStateIdentityV1&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedStateIdentityV1*);

// `states` in increasing `state_index`, as the seed holds them.
struct OnTheFlyProcessSeedSourceIdentityV1 {
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  bool is_initial = false;
  std::vector<OnTheFlyProcessSeedStateIdentityV1> states;

  bool operator==(const OnTheFlyProcessSeedSourceIdentityV1&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedSourceIdentityV1*);

// Digests are texts of 64 lowercase hexadecimal characters (two per digest byte, in byte order)
// when derived from a seed; as read, they are whatever the document holds. Entry s of
// `external_permutation` is the zero-based public slot of source slot s; `external_sources` holds
// one entry per source, in slot order.
//
// Equal when every member is: texts byte for byte, lists element by element, sources with their
// states, and mass-parameter slots both none or both the same.
struct OnTheFlyProcessSeedIdentityV1 {
  std::string abi;
  std::string process_digest;
  std::string compiled_model_digest;
  std::string recurrence_template_catalog_digest;
  std::string prepared_kernel_pack_digest;
  std::string recurrence_direct_template_catalog_digest;
  std::string semantic_digest;
  std::vector<std::uint32_t> external_permutation;
  std::vector<OnTheFlyProcessSeedSourceIdentityV1> external_sources;

  bool operator==(const OnTheFlyProcessSeedIdentityV1&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedIdentityV1*);

// The strict readers, from the reader's position: the record, or the reader's `JsonReadError`.
OnTheFlyProcessSeedStateIdentityV1 read_on_the_fly_process_seed_state_identity(JsonTextReader& reader);
OnTheFlyProcessSeedSourceIdentityV1 read_on_the_fly_process_seed_source_identity(JsonTextReader& reader);
OnTheFlyProcessSeedIdentityV1 read_on_the_fly_process_seed_identity(JsonTextReader& reader);

// The inspection form: one object with the nine members in declared order, each source an object
// with its four members in order, each state one with its three, a state without mass-parameter
// slot holding null there. The text is compact (no blanks).
JsonValue on_the_fly_process_seed_identity_json(const OnTheFlyProcessSeedIdentityV1& identity);
std::string on_the_fly_process_seed_identity_json_text(const OnTheFlyProcessSeedIdentityV1& identity);

}  // namespace trindle
