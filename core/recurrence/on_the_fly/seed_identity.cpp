/*
 * Describes the identity of an on-the-fly process seed as three nested JSON records (seed,
 * external source, source state) and converts it in both directions. Reading goes through
 * `RecordCodec`, with a field table per record that ties each JSON key to a struct member. Writing
 * doesn't use those tables: it builds a `JsonValue` tree by hand, from states up through sources
 * to the seed, and the text form is rendered from that tree. The key names therefore stand in two
 * places, and a field added, renamed or dropped in a table needs the same change in the matching
 * writer.
 */
#include "recurrence/on_the_fly/seed_identity.hpp"

#include <utility>

#include "json/json_reader.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"

namespace trindle {

// The pointer parameter is unnamed and never read; its type alone selects the overload for a
// record, so a null pointer of that type is enough.
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedStateIdentityV1*) {
  using R = OnTheFlyProcessSeedStateIdentityV1;
  // A function-local static is built on the first call, under the language's thread-safe
  // initialisation, and lives until program exit, so the returned reference stays valid for
  // callers that keep it.
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyProcessSeedStateIdentityV1", kArtifactRecords, {
      field<&R::state_index>("state_index"),
      field<&R::public_helicity>("public_helicity"),
      field<&R::prepared_mass_parameter_slot>("prepared_mass_parameter_slot", Presence::Optional),
  });
  return spec;
}

// `states` holds the nested state records, whose own keys are declared in the overload above;
// `state_json` is the writing counterpart of that one, and `source_json` of this one.
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedSourceIdentityV1*) {
  using R = OnTheFlyProcessSeedSourceIdentityV1;
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyProcessSeedSourceIdentityV1", kArtifactRecords, {
      field<&R::source_slot>("source_slot"),
      field<&R::public_label>("public_label"),
      field<&R::is_initial>("is_initial"),
      field<&R::states>("states"),
  });
  return spec;
}

// The keys stand in the same order as in `on_the_fly_process_seed_identity_json`, which writes
// them by hand; keep the two lists in step.
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedIdentityV1*) {
  using R = OnTheFlyProcessSeedIdentityV1;
  static const RecordSpec spec = make_record_spec<R>("OnTheFlyProcessSeedIdentityV1", kArtifactRecords, {
      field<&R::abi>("abi"),
      field<&R::process_digest>("process_digest"),
      field<&R::compiled_model_digest>("compiled_model_digest"),
      field<&R::recurrence_template_catalog_digest>("recurrence_template_catalog_digest"),
      field<&R::prepared_kernel_pack_digest>("prepared_kernel_pack_digest"),
      field<&R::recurrence_direct_template_catalog_digest>("recurrence_direct_template_catalog_digest"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::external_permutation>("external_permutation"),
      field<&R::external_sources>("external_sources"),
  });
  return spec;
}

OnTheFlyProcessSeedStateIdentityV1 read_on_the_fly_process_seed_state_identity(JsonTextReader& reader) {
  OnTheFlyProcessSeedStateIdentityV1 state;
  RecordCodec<OnTheFlyProcessSeedStateIdentityV1>::read(reader, state);
  return state;
}

OnTheFlyProcessSeedSourceIdentityV1 read_on_the_fly_process_seed_source_identity(JsonTextReader& reader) {
  OnTheFlyProcessSeedSourceIdentityV1 source;
  RecordCodec<OnTheFlyProcessSeedSourceIdentityV1>::read(reader, source);
  return source;
}

OnTheFlyProcessSeedIdentityV1 read_on_the_fly_process_seed_identity(JsonTextReader& reader) {
  OnTheFlyProcessSeedIdentityV1 identity;
  RecordCodec<OnTheFlyProcessSeedIdentityV1>::read(reader, identity);
  return identity;
}

namespace seed_identity_json {

// Numbers take the lexical class a reader gives them back: a non-negative helicity is Unsigned.
JsonValue signed_number(std::int32_t value) {
  // The sign picks the type before any widening: -1 stays a signed 64-bit -1, while 0 and 1 become
  // unsigned. Casting -1 straight to `std::uint64_t` would instead wrap to 18446744073709551615.
  return value < 0 ? JsonValue(static_cast<std::int64_t>(value)) : JsonValue(static_cast<std::uint64_t>(value));
}

JsonValue unsigned_number(std::uint32_t value) { return JsonValue(static_cast<std::uint64_t>(value)); }

JsonValue state_json(const OnTheFlyProcessSeedStateIdentityV1& state) {
  // The test below asks whether a slot is present, not whether it is nonzero: slot 0 is written as
  // 0, and only an empty optional becomes null. The key is written in both cases.
  const auto& slot = state.prepared_mass_parameter_slot;
  return JsonValue(JsonObject{
      {"state_index", unsigned_number(state.state_index)},
      {"public_helicity", signed_number(state.public_helicity)},
      {"prepared_mass_parameter_slot", slot ? unsigned_number(*slot) : JsonValue(JsonNull{})},
  });
}

JsonValue source_json(const OnTheFlyProcessSeedSourceIdentityV1& source) {
  JsonArray states;
  states.reserve(source.states.size());
  // States are written in vector order, without sorting or dropping duplicates, and `state_index`
  // is copied from the record rather than derived from the position. A source without states gives
  // an empty array.
  for (const OnTheFlyProcessSeedStateIdentityV1& state : source.states) states.push_back(state_json(state));
  return JsonValue(JsonObject{
      {"source_slot", unsigned_number(source.source_slot)},
      {"public_label", unsigned_number(source.public_label)},
      {"is_initial", JsonValue(source.is_initial)},
      {"states", JsonValue(std::move(states))},
  });
}

}  // namespace seed_identity_json

// Converts without checking: digests and `abi` are copied as they stand, and sources keep their
// vector order. The source array is completed first because it is then moved into the object as
// its last member.
JsonValue on_the_fly_process_seed_identity_json(const OnTheFlyProcessSeedIdentityV1& identity) {
  JsonArray sources;
  sources.reserve(identity.external_sources.size());
  for (const OnTheFlyProcessSeedSourceIdentityV1& source : identity.external_sources) {
    sources.push_back(seed_identity_json::source_json(source));
  }
  // Members in declared order, not the key order of `key_ordered_object`.
  return JsonValue(JsonObject{
      {"abi", JsonValue(identity.abi)},
      {"process_digest", JsonValue(identity.process_digest)},
      {"compiled_model_digest", JsonValue(identity.compiled_model_digest)},
      {"recurrence_template_catalog_digest", JsonValue(identity.recurrence_template_catalog_digest)},
      {"prepared_kernel_pack_digest", JsonValue(identity.prepared_kernel_pack_digest)},
      {"recurrence_direct_template_catalog_digest", JsonValue(identity.recurrence_direct_template_catalog_digest)},
      {"semantic_digest", JsonValue(identity.semantic_digest)},
      {"external_permutation", json_u32_array(identity.external_permutation)},
      {"external_sources", JsonValue(std::move(sources))},
  });
}

std::string on_the_fly_process_seed_identity_json_text(const OnTheFlyProcessSeedIdentityV1& identity) {
  return to_json_text(on_the_fly_process_seed_identity_json(identity));
}

}  // namespace trindle
