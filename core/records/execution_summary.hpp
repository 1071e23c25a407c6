// The entries of an execution-set manifest and the summary of a process's evaluation graph.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"

namespace trindle {

// One process of an execution set and the path of its own execution manifest.
struct ExecutionSetEntry {
  std::string process_id;
  std::string manifest_path;
  std::vector<std::string> required_runtime_capabilities;  // may be left off

  bool operator==(const ExecutionSetEntry&) const = default;
};
const RecordSpec& json_record_spec(const ExecutionSetEntry*);

struct ExecutionSummary {
  std::uint64_t current_count = 0;                 // size
  std::uint64_t source_count = 0;                  // size
  std::uint64_t interaction_count = 0;             // size
  std::uint64_t interaction_evaluation_count = 0;  // size
  std::uint64_t amplitude_root_count = 0;          // size
  bool truncated = false;

  bool operator==(const ExecutionSummary&) const = default;
};
const RecordSpec& json_record_spec(const ExecutionSummary*);

}  // namespace trindle
