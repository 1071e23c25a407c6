// The source fill of the generic execution plan: the number of external sources and their
// source records.
#pragma once

#include <cstdint>
#include <vector>

#include "records/plan_source_records.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

struct GenericSourceFillManifest {
  std::uint64_t source_count = 0;  // size
  std::vector<GenericSourceRecordManifest> sources;

  bool operator==(const GenericSourceFillManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericSourceFillManifest*);

}  // namespace trindle
