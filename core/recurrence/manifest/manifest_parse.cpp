/*
 * Turns the text of a recurrence execution manifest into a typed record and returns it only after
 * its rules have passed. Parsing comes first, then identity against the outer process, then
 * capabilities, ABIs, digests and options, and last the plan, the metadata and the optional
 * companion. The checks stop at the first failure, so their order decides which error a caller
 * sees for a manifest with several faults. Later steps also lean on values that earlier ones have
 * matched or derived.
 */
#include <limits>

#include "artifact/manifest.hpp"  // ArtifactProcess
#include "common/error.hpp"
#include "common/text.hpp"
#include "json/record.hpp"
#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {

// The name is used only to label a parse failure; the identity that counts is that of the given
// process.
RecurrenceExecutionManifest parse_recurrence_execution_manifest(std::string_view text, std::string_view name,
                                                                const ArtifactProcess& process) {
  RecurrenceExecutionManifest manifest;
  // Only JsonReadError is recast as a Serialization error carrying the manifest name; other
  // exceptions pass through unchanged.
  try {
    manifest = read_json_document<RecurrenceExecutionManifest>(text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::Serialization, "could not parse bounded recurrence execution manifest {}: {}", quoted(name),
         error.message());
  }

  // Comes before the identity and digest rules, so a foreign kind or schema is reported as a
  // Compatibility error and not as a mismatch.
  if (manifest.schema_version != 3 || manifest.kind != recurrence_ids::kExecutionKind) {
    fail(ErrorKind::Compatibility, "unsupported recurrence execution kind {} schema {}; regenerate the artifact",
         trindle::quoted(manifest.kind), manifest.schema_version);
  }
  // From here on manifest.key equals the process id and both sides agree on colour accuracy, which
  // lets the code below use the manifest's copies for either.
  if (manifest.process != process.expression || manifest.key != process.id ||
      manifest.color_accuracy != process.color_accuracy || manifest.external_pdg_order != process.external_pdgs) {
    fail(ErrorKind::Integrity, "recurrence execution manifest does not match outer process {}", quoted(process.id));
  }

  // The symmetric-group FFT capability follows the colour reference's FFT provenance, which is
  // first required to go exactly with a symmetric-group Fourier factorization.
  const std::optional<RecurrenceColorContractionReference>& reference = manifest.runtime_metadata.color_contraction;
  if (reference) check_color_fft_provenance(*reference);
  // Short-circuiting keeps this valid for partial input: with no reference, or a reference without
  // provenance, the flag is false and nothing is dereferenced.
  const bool symmetric_group_fft = reference && reference->fft_provenance &&
                                   reference->fft_provenance->method == recurrence_ids::kSymmetricGroupFourier;
  const bool companion_present = manifest.helicity_selector_companion.has_value();
  check_recurrence_color_capabilities(manifest.required_runtime_capabilities, manifest.color_accuracy,
                                      symmetric_group_fft, companion_present, "recurrence execution manifest");
  // The outer process lists capabilities of its own, so they are held to the same derived flags;
  // the label tells the two failures apart.
  check_recurrence_color_capabilities(process.required_runtime_capabilities, manifest.color_accuracy,
                                      symmetric_group_fft, companion_present, "outer recurrence process");
  // The five texts share one type and are matched by position, so a swapped pair would compile and
  // be checked against the wrong identifier.
  check_recurrence_direct_arena_abis({manifest.builder_input_abi, manifest.recurrence_plan_abi,
                                      manifest.runtime_layout_abi, manifest.direct_template_abi,
                                      manifest.direct_backend_abi},
                                     "recurrence execution manifest");
  check_recurrence_sha256_text(manifest.compiled_model_digest, "recurrence compiled model");
  check_recurrence_sha256_text(manifest.recurrence_template_catalog_digest, "recurrence template catalog");
  check_recurrence_sha256_text(manifest.prepared_kernel_pack_digest, "recurrence prepared-kernel pack");
  check_recurrence_sha256_text(manifest.direct_template_catalog_digest, "recurrence direct-template catalog");
  if (manifest.kernel_pack.manifest_path != "model/eager-kernel-pack.json" ||
      manifest.kernel_pack.payload_root != "model/eager-kernels") {
    throw TrindleError::security("recurrence kernel-pack paths are not canonical");
  }
  // A count of 4294967295 still passes and 4294967296 fails.
  if (manifest.external_pdg_order.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::Artifact, "{} count exceeds the u32 identifier domain", "external PDG order");
  }
  if (manifest.external_pdg_order.empty()) {
    throw TrindleError::artifact("recurrence execution manifest has no external particles");
  }
  if (manifest.runtime_options.point_tile_size == 0) throw TrindleError::artifact("recurrence point_tile_size must be positive");
  if (manifest.runtime_options.workspace_mib == 0) throw TrindleError::artifact("recurrence workspace_mib must be positive");

  const RecurrencePlanSummary& plan = manifest.plan;
  // The final false marks this as the primary plan, not the companion's. The context only views
  // strings of the manifest, which outlives the call.
  check_recurrence_plan_summary(plan, {manifest.key, manifest.prepared_kernel_pack_digest,
                                       manifest.direct_template_catalog_digest, manifest.color_accuracy,
                                       symmetric_group_fft, companion_present, false});
  check_recurrence_summary_abis(manifest.recurrence_summary);
  const RecurrenceInspectionSummary& inspection = plan.inspection_summary;
  check_recurrence_runtime_metadata(manifest.runtime_metadata, manifest.external_pdg_order, manifest.color_accuracy,
                                    inspection);
  // Comparing the two flags demands both or neither: a digest without a companion fails just as a
  // companion without a digest does.
  if (manifest.process_digest.has_value() != companion_present) {
    throw TrindleError::integrity("recurrence process digest must appear exactly with its helicity-selector companion");
  }
  if (manifest.process_digest) {
    check_recurrence_sha256_text(*manifest.process_digest, "recurrence process");
    if (*manifest.process_digest != plan.process_binding.process_digest) {
      throw TrindleError::integrity("recurrence companion process digest disagrees with the primary process binding");
    }
  }
  // Runs after the primary plan and its process digest have been checked, since it receives the
  // whole manifest to compare with.
  if (companion_present) check_helicity_selector_companion(*manifest.helicity_selector_companion, manifest, symmetric_group_fft);

  const RecurrenceProcessRemap& remap = plan.process_binding.remap;
  // A contracted colour union skips the flow comparison, but the sector count is compared for
  // every layout. With 6 remapped flows and 5 public ones, TopologyReplay throws, while
  // ContractedColorUnion goes on to the sector test.
  if ((inspection.lc_flow_layout != RecurrenceLcFlowLayout::ContractedColorUnion &&
       remap.public_flow_ids.size() != manifest.runtime_metadata.public_color_flows.size()) ||
      remap.physical_sector_ids.size() != inspection.sector_count) {
    throw TrindleError::integrity("recurrence process binding domains disagree with runtime metadata");
  }
  const RecurrenceSummary& summary = manifest.recurrence_summary;
  // The layout and three counts are stored twice in the manifest; requiring them to be equal lets
  // callers read either copy.
  if (summary.lc_flow_layout != inspection.lc_flow_layout || summary.current_count != inspection.schedule.current_count ||
      summary.contribution_count != inspection.schedule.contribution_count ||
      summary.closure_term_count != inspection.schedule.closure_term_count) {
    throw TrindleError::integrity("recurrence inspection counts disagree with the recurrence summary");
  }
  return manifest;
}

}  // namespace trindle
