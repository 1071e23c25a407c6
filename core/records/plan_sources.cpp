/*
 * Ties a declared source count to the list of source records; the spec itself does not compare the
 * two.
 */
#include "records/plan_sources.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericSourceFillManifest*) {
  using R = GenericSourceFillManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericSourceFillManifest", kManifestRecords, {
      field<&R::source_count, Usize>("source_count"),
      field<&R::sources>("sources"),
  });
  return spec;
}

}  // namespace trindle
