// How the compiled generic plan lays out its memory, and what it materialises: the plan's current
// storage and parameter layout, and the execution manifest's materialization census.
//
// Shape only: counts, ranges and the census's agreement with the DAG are runtime loading's checks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records/plan_storage.hpp"  // GenericCurrentSlotManifest
#include "json/record_fwd.hpp"

namespace trindle {

// Four fields; `metadata_compacted` is false when absent. In the array form every element must
// be present all the same, since the required `current_slots` follows it.
struct GenericCurrentStorageManifest {
  std::uint64_t component_count = 0;
  std::string number_type;
  bool metadata_compacted = false;
  std::vector<GenericCurrentSlotManifest> current_slots;

  bool operator==(const GenericCurrentStorageManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericCurrentStorageManifest*);

// Eight fields; `model_parameter_count` is 0 when absent. The flattened parameter vector holds
// the source component parameters, then the momentum parameters, then the model parameters.
struct GenericParameterLayoutManifest {
  std::uint64_t source_component_parameter_count = 0;
  std::uint64_t momentum_parameter_count = 0;
  std::uint64_t model_parameter_count = 0;
  std::uint64_t parameter_count_if_flattened = 0;
  std::uint64_t value_component_count = 0;
  bool source_components_complex = false;
  bool momentum_components_real = false;
  std::vector<std::uint64_t> real_valued_inputs;

  bool operator==(const GenericParameterLayoutManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericParameterLayoutManifest*);

// Five required fields. `final` and `peak` map free count names to counts, ordered byte-wise by
// key; a key repeated in one object keeps its last value.
struct ExecutionMaterializationCensus {
  using Counts = std::map<std::string, std::uint64_t, std::less<>>;

  std::string abi;
  std::string basis;
  Counts final;
  Counts peak;
  bool final_equals_peak = false;

  bool operator==(const ExecutionMaterializationCensus&) const = default;
};
const RecordSpec& json_record_spec(const ExecutionMaterializationCensus*);

}  // namespace trindle
