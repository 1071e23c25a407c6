#include "records/contraction_ir.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const GenericContractionIrManifest*) {
  using R = GenericContractionIrManifest;
  static const RecordSpec spec = make_record_spec<R>("GenericContractionIrManifest", kManifestRecords, {
      field<&R::name>("name"),
      field<&R::left_basis>("left_basis"),
      field<&R::right_basis>("right_basis"),
      field<&R::coefficients>("coefficients"),
      field<&R::chirality_relation>("chirality_relation"),
      field<&R::metric_signature, NullableText>("metric_signature"),
  });
  return spec;
}

}  // namespace trindle
