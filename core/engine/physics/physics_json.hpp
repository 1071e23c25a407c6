// The two JSON documents the runtime hands to Python: the process physics record and the runtime
// metadata record, as compact text.
//
// Writing rules shared by both: no whitespace between tokens; every key written, in a fixed
// order, an absent optional value as null; strings with \" \\ \b \t \n \f \r, other control
// characters as \u00xx, every other byte (non-ASCII UTF-8 and U+007F included) copied; integers
// in plain decimal; reals as the shortest round-trip digits, positional for decimal exponents
// -5 to 15 (keeping ".0": 1.0, 0.00001, 1000000000000000.0), scientific otherwise (1e+16,
// 2.5e-7), non-finite values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/process_physics.hpp"

namespace trindle {

class ProcessPhysicsCell;

// ---------------------------------------------------------------------------------------------
// Value and entry writers.

// A JSON string literal of `text`.
void json_write_string(std::string& out, std::string_view text);
// A 64-bit real by the layout above.
void json_write_real(std::string& out, double value);
// A held JSON value (extension values): objects with their entries in ascending byte order of
// the keys, numbers by their class (reals by the layout above).
void json_write_value(std::string& out, const JsonValue& value);

// The entries of one JSON object being written into `out`; the caller writes "{" and "}".
class JsonEntryWriter {
 public:
  explicit JsonEntryWriter(std::string& out) noexcept : out_(out) {}

  // Writes "," unless this is the object's first entry, then the key and ":"; the caller then
  // writes the value into the returned buffer.
  std::string& key(std::string_view key);

 private:
  std::string& out_;
  bool first_ = true;
};

void json_write_entry_string(JsonEntryWriter& writer, std::string_view key, std::string_view value);
void json_write_entry_optional_string(JsonEntryWriter& writer, std::string_view key,
                                      const std::optional<std::string>& value);
void json_write_entry_optional_u64(JsonEntryWriter& writer, std::string_view key, std::optional<std::uint64_t> value);
// An array of unsigned integers (also the `word` of an LC flow).
void json_write_entry_id_list(JsonEntryWriter& writer, std::string_view key, std::span<const std::uint64_t> ids);

// ---------------------------------------------------------------------------------------------
// The physics document.

// Entries 9 to 13 of the physics object: "color_components", "reduction", "model_parameters",
// "selectors", "extensions".
void write_physics_color_components_json(JsonEntryWriter& writer, const ProcessPhysics& physics);
void write_physics_reduction_json(JsonEntryWriter& writer, const ProcessPhysics& physics);
void write_physics_model_parameters_json(JsonEntryWriter& writer, const ProcessPhysics& physics);
void write_physics_selectors_json(JsonEntryWriter& writer, const ProcessPhysics& physics);
void write_physics_extensions_json(JsonEntryWriter& writer, const ProcessPhysics& physics);

// The thirteen fields of the record in declaration order, with the field names, variant tags and
// enumeration strings its reader accepts, so that reading the text back gives an equal record.
std::string write_physics_json(const ProcessPhysics& physics);

// The body of the runtime's `physics_json`: resolves the cell if it has not been resolved yet and
// writes its record; a failed resolution is rethrown, the same kind and message on every call.
std::string process_physics_json(const ProcessPhysicsCell& cell);

// ---------------------------------------------------------------------------------------------
// The metadata document.

// The runtime metadata record, filled by the runtime (`runtime_metadata`); the field names are the
// document's keys.
struct RuntimeMetadata {
  std::uint32_t abi_version = 0;
  std::uint32_t schema_version = 0;
  std::string execution_mode;  // "compiled", "eager", "recurrence" or "on-the-fly"
  std::optional<std::string> prepared_backend;
  std::optional<std::uint64_t> eager_effective_point_tile_size;
  std::optional<std::uint64_t> eager_workspace_bytes;
  std::optional<std::uint64_t> on_the_fly_requested_query_construction_threads;
  std::optional<std::uint64_t> on_the_fly_effective_query_construction_threads;
  std::optional<std::uint64_t> compiled_direct_minimum_effective_tile_capacity;
  std::optional<std::uint64_t> compiled_direct_maximum_physical_scalar_values_per_point;
  std::optional<std::uint64_t> compiled_direct_maximum_hot_scalar_values_per_point;
  std::optional<std::uint64_t> compiled_direct_maximum_source_scalar_values_per_point;
  std::optional<std::uint64_t> compiled_direct_maximum_reduction_scalar_values_per_point;
  std::string process;
  std::string process_key;
  std::string representative_process;
  std::string representative_process_key;
  std::vector<std::uint64_t> external_permutation;
  std::optional<std::string> permutation_alias_of;
  std::optional<std::string> final_state_permutation_alias_of;
  std::string color_accuracy;
  std::vector<std::int32_t> external_pdg_order;
  std::uint64_t external_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t interaction_count = 0;
  std::uint64_t stage_count = 0;
  std::uint64_t amplitude_output_count = 0;
};

// The 28 entries of the record, in the order of its fields.
std::string write_runtime_metadata_json(const RuntimeMetadata& metadata);

}  // namespace trindle
