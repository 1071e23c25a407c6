/*
 * Decides whether a persisted helicity-selector companion may be used beside its primary
 * recurrence plan. The companion check goes from identity to process digest, then the selector
 * plan's own summary, then its shape and helicity domain, and last its agreement with the primary
 * plan. It ends in the colour-view check, which confirms that the primary's colour reducer fits
 * the selector's destinations. Nothing is modified, and the first failing rule throws.
 */
#include "common/error.hpp"
#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {

void check_helicity_selector_companion(const RecurrenceHelicitySelectorCompanionManifest& companion,
                                       const RecurrenceExecutionManifest& manifest, bool symmetric_group_fft) {
  // Identity comes first, so a companion of another format is reported as incompatible rather than
  // as a damaged one.
  if (companion.schema_version != 2 || companion.kind != "velmorra-recurrence-helicity-selector-companion-v2") {
    throw TrindleError::compatibility(
        "unsupported persisted recurrence helicity-selector companion; regenerate the artifact");
  }
  if (manifest.color_accuracy != "nlc" && manifest.color_accuracy != "full") {
    throw TrindleError::integrity("only contracted recurrence may carry a persisted helicity-selector companion");
  }
  check_recurrence_sha256_text(companion.process_digest, "recurrence helicity-selector process");
  const RecurrencePlanSummary& primary = manifest.plan;
  const RecurrencePlanSummary& selector = companion.plan;
  // The digest is optional in the manifest, so its presence is tested before it is dereferenced; a
  // manifest without one cannot carry a companion. The same text must then appear in four places:
  // manifest, companion and both plans' process bindings.
  if (!manifest.process_digest || *manifest.process_digest != companion.process_digest ||
      primary.process_binding.process_digest != companion.process_digest ||
      selector.process_binding.process_digest != companion.process_digest) {
    throw TrindleError::integrity("recurrence helicity-selector companion disagrees with the primary process digest");
  }
  check_recurrence_sha256_text(manifest.compiled_model_digest, "primary recurrence compiled model");
  check_recurrence_sha256_text(manifest.recurrence_template_catalog_digest, "primary recurrence template catalog");
  // The selector plan is held to the primary manifest's key, kernel pack, template catalog and
  // accuracy, so it cannot have been generated from other inputs. Its summary is checked before
  // the rules below compare its counts.
  check_recurrence_plan_summary(selector, {manifest.key, manifest.prepared_kernel_pack_digest,
                                           manifest.direct_template_catalog_digest, manifest.color_accuracy,
                                           symmetric_group_fft, true, true});

  const RecurrenceInspectionSummary& inspection = selector.inspection_summary;
  const RecurrenceScheduleSummary& schedule = inspection.schedule;
  const std::uint64_t destinations = schedule.amplitude_destination_count;
  // One destination per physical sector, with nothing replayed: 6 destinations need 6 sectors and
  // 6 remap entries. The count must be nonzero because it becomes the local group count in the
  // colour-view check.
  if (inspection.lc_flow_layout != RecurrenceLcFlowLayout::AllFlowUnion || destinations == 0 ||
      schedule.replay_target_count != 0 || inspection.sector_count != destinations ||
      selector.process_binding.remap.physical_sector_ids.size() != destinations) {
    throw TrindleError::integrity("recurrence helicity-selector plan is not a dense physical all-flow union");
  }
  const RecurrenceInspectionSummary& primary_inspection = primary.inspection_summary;
  // Resolved must equal retained here, where the general summary check only asks for no more than
  // retained. If the primary retains 8 helicities, a selector with 8 of 8 passes, while 6 of 8 or
  // 6 of 6 fails.
  if (schedule.resolved_helicity_count == 0 || schedule.resolved_helicity_count != schedule.retained_helicity_count ||
      schedule.resolved_helicity_count != primary_inspection.schedule.retained_helicity_count) {
    throw TrindleError::integrity("recurrence helicity-selector plan does not retain its full resolved-helicity domain");
  }
  if (inspection.prepared_kernel_count != primary_inspection.prepared_kernel_count ||
      inspection.direct_executor_count != primary_inspection.direct_executor_count ||
      selector.process_binding.process_support_words != primary.process_binding.process_support_words) {
    throw TrindleError::integrity("recurrence helicity-selector model identities disagree with the primary recurrence plan");
  }
  // The companion holds no reducer of its own, only a view of the primary's, so the reference must
  // exist before it is dereferenced below.
  const std::optional<RecurrenceColorContractionReference>& reference = manifest.runtime_metadata.color_contraction;
  if (!reference) throw TrindleError::integrity("persisted recurrence helicity selection requires a primary color reducer");
  check_primary_local_color_view(companion.color_contraction, *reference, manifest.color_accuracy, destinations);
}

void check_primary_local_color_view(const RecurrenceHelicitySelectorColorView& view,
                                    const RecurrenceColorContractionReference& reference,
                                    std::string_view color_accuracy, std::uint64_t local_group_count) {
  if (view.source != "primary" || view.view != "primary-local-color-view-v1") {
    throw TrindleError::compatibility("unsupported recurrence helicity-selector color view");
  }
  if (reference.color_accuracy != color_accuracy || (color_accuracy != "nlc" && color_accuracy != "full") ||
      reference.abi != recurrence_ids::kColorContractionAbi) {
    throw TrindleError::integrity("recurrence helicity-selector primary color view has the wrong owner");
  }
  // A null pointer stands for a reference without factorization. It points into the reference, so
  // it is valid only as long as that is.
  const std::string* kind = reference.factorization ? &reference.factorization->kind : nullptr;
  const std::uint64_t components = reference.component_count;
  bool reducer = false;
  // Expanded storage takes one component and no factorization, repeated storage takes none or one
  // of the Walsh kinds, and convolution kernels need the symmetric-group Fourier kind. Any other
  // storage text leaves the flag false and is refused.
  if (reference.storage == "expanded") {
    reducer = kind == nullptr && components == 1;
  } else if (reference.storage == "repeated") {
    reducer = (kind == nullptr || *kind == "klein-four-walsh" || *kind == "elementary-abelian-walsh") && components >= 1;
  } else if (reference.storage == "convolution-kernels") {
    reducer = kind != nullptr && *kind == recurrence_ids::kSymmetricGroupFourier && components >= 1;
  }
  // A true flag implies at least one component, so the short-circuit also keeps the division from
  // a zero divisor. With 24 groups in 4 components the local count must be 6; 26 groups would also
  // divide down to 6, which is why the remainder is tested.
  if (!reducer || reference.group_count % components != 0 || reference.group_count / components != local_group_count) {
    throw TrindleError::integrity(
        "recurrence helicity-selector primary local-color group shape or reducer mode is incompatible");
  }
}

}  // namespace trindle
