/*
 * Maps the JSON form of the colour-contraction reference and its two nested records onto their
 * structs. The three overloads are told apart by the pointer type alone; the pointer has no name
 * and is never read, so a null one of the right type serves. The contraction's table names the
 * other two structs as member types, while those two stand alone.
 */
#include "recurrence/manifest/color_reference.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const RecurrenceColorFactorizationReference*) {
  using R = RecurrenceColorFactorizationReference;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. C++ makes this initialization happen once even when threads race to it.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceColorFactorizationReference", kManifestRecords, {
      field<&R::kind>("kind"),
      field<&R::rank>("rank"),
      field<&R::coset_count>("coset_count"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceColorFftProvenance*) {
  using R = RecurrenceColorFftProvenance;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceColorFftProvenance", kManifestRecords, {
      field<&R::method>("method"),
      field<&R::degree>("degree"),
      field<&R::channel_count>("channel_count"),
      field<&R::covered_local_group_count>("covered_local_group_count"),
      field<&R::residual_group_count>("residual_group_count"),
      field<&R::residual_entry_count>("residual_entry_count"),
      field<&R::raw_kernel_bytes>("raw_kernel_bytes"),
      field<&R::transformed_kernel_bytes>("transformed_kernel_bytes"),
      field<&R::capability>("capability"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceColorContractionReference*) {
  using R = RecurrenceColorContractionReference;
  // Array input is matched by position, so reordering these entries changes that format even
  // though the keyed form would still read. The two OptionalDefaulted entries must stay last for
  // the array to be cut short before them.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceColorContractionReference", kManifestRecords, {
      field<&R::abi>("abi"),
      field<&R::path>("path"),
      field<&R::size_bytes>("size_bytes"),
      field<&R::sha256>("sha256"),
      field<&R::color_accuracy>("color_accuracy"),
      field<&R::storage>("storage"),
      field<&R::includes_color_factor>("includes_color_factor"),
      field<&R::group_count>("group_count"),
      field<&R::sector_count>("sector_count"),
      field<&R::active_sector_count>("active_sector_count"),
      field<&R::component_count>("component_count"),
      field<&R::destination_count>("destination_count"),
      field<&R::materialized_destination_count, PresentOf<U64>>("materialized_destination_count", Presence::Defaulted),
      field<&R::entry_count>("entry_count"),
      field<&R::logical_entry_count>("logical_entry_count"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::factorization>("factorization", Presence::OptionalDefaulted),
      field<&R::fft_provenance>("fft_provenance", Presence::OptionalDefaulted),
  });
  return spec;
}

}  // namespace trindle
