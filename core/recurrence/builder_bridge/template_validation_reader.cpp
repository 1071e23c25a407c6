/*
 * Takes a recurrence template input from raw tables to a validated summary. The digest is
 * recomputed from the tables and compared with the declared ones before any row is decoded. The
 * decoded evaluator bindings then yield the set of prepared-kernel IDs in use, which is held
 * against the caller's inventory when one is given. Last, the decoded input goes through the
 * template gate, whose summary supplies the remaining results. The order matters because the
 * tables are moved into the decoder and the decoded input into the gate, so whatever is needed
 * from either is taken beforehand.
 */
#include "recurrence/builder_bridge/template_validation_reader.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/template_input_digest.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle::builder_bridge::template_validation {

// Hashes the tables as delivered, not the decoded records: each column contributes its name, dtype
// text, shape and raw bytes. Tables and columns are handed on in the order they arrive.
std::string recurrence_template_input_digest(const RecurrenceTemplateInputTables& tables) {
  std::vector<StreamedTable> streamed;
  streamed.reserve(tables.tables.size());
  for (const TemplateInputTable& table : tables.tables) {
    StreamedTable& out = streamed.emplace_back(StreamedTable{table.name, table.row_count, {}});
    out.columns.reserve(table.columns.size());
    for (const TemplateInputColumn& column : table.columns) {
      out.columns.push_back({column.name, column.dtype_text, column.shape, column.data.bytes()});
    }
  }
  Sha256 hash;
  // The head, made of the ABI and the envelope, must enter the hash before the table set; swapping
  // the two updates would change every digest.
  sha256_update_template_input_head(hash, tables.abi, template_input_envelope(tables));
  sha256_update_table_set(
      hash, streamed, {"recurrence template column count exceeds u32", "recurrence template column rank exceeds u8"});
  return digest_hex_string(hash.finish());
}

// The result is ascending and free of duplicates, which both the set difference in the inventory
// check and the later count comparison rely on. Bindings with IDs 7, missing, 3, 7 give {3, 7}. No
// bindings, or only missing IDs, give an empty list.
std::vector<std::uint32_t> referenced_prepared_kernel_ids(const RecurrenceTemplateInput& input) {
  std::vector<std::uint32_t> ids;
  ids.reserve(input.evaluator_bindings.size());
  for (const TemplateEvaluatorBindingRecord& binding : input.evaluator_bindings) {
    if (binding.prepared_kernel_id != kMissingPreparedKernelId) ids.push_back(binding.prepared_kernel_id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// `referenced` must already be sorted ascending; the inventory may come in any order because a
// copy is sorted here. Inventory IDs that no binding uses are accepted, but the inventory's own
// faults are reported even when nothing is referenced.
void authenticate_prepared_kernels(std::span<const std::uint32_t> referenced,
                                   std::span<const std::uint32_t> authenticated_ids) {
  std::vector<std::uint32_t> authenticated(authenticated_ids.begin(), authenticated_ids.end());
  std::sort(authenticated.begin(), authenticated.end());
  // Comparing neighbours finds every duplicate only because the copy has just been sorted.
  if (std::adjacent_find(authenticated.begin(), authenticated.end()) != authenticated.end()) {
    fail(ErrorKind::InvalidArgument, "authenticated prepared-kernel ID inventory contains duplicates");
  }
  if (std::binary_search(authenticated.begin(), authenticated.end(), kMissingPreparedKernelId)) {
    fail(ErrorKind::InvalidArgument, "authenticated prepared-kernel ID inventory contains the missing-ID sentinel");
  }
  std::vector<std::uint32_t> missing;
  // Keeps the referenced IDs that the inventory lacks, in ascending order, so the error lists them
  // all at once: {3, 7} against {3, 9} leaves {7}.
  std::set_difference(referenced.begin(), referenced.end(), authenticated.begin(), authenticated.end(),
                      std::back_inserter(missing));
  if (!missing.empty()) {
    fail(ErrorKind::InvalidArgument,
         "recurrence template references prepared-kernel IDs absent from the authenticated pack inventory: [{}]",
         fmt::join(missing, ", "));
  }
}

TemplateValidationSummary read_recurrence_template_input(
    RecurrenceTemplateInputTables tables, std::optional<std::vector<std::uint32_t>> authenticated_prepared_kernel_ids) {
  TemplateValidationSummary out;
  out.template_input_sha256 = recurrence_template_input_digest(tables);
  // The recomputed digest has to equal both declared values; one mismatch is enough to reject the
  // input.
  if (out.template_input_sha256 != tables.digest || out.template_input_sha256 != tables.canonical_digest) {
    fail(ErrorKind::InvalidArgument, "recurrence template input digest mismatch: declared {}, found {}", tables.digest,
         out.template_input_sha256);
  }

  RecurrenceTemplateInput input = read_template_tables(std::move(tables));

  const std::vector<std::uint32_t> referenced = referenced_prepared_kernel_ids(input);
  out.referenced_prepared_kernels = referenced.size();
  // Without an inventory the check is skipped and the two inventory fields keep their initial
  // values. An empty inventory is different: it is checked, and fails as soon as one kernel is
  // referenced.
  if (authenticated_prepared_kernel_ids) {
    authenticate_prepared_kernels(referenced, *authenticated_prepared_kernel_ids);
    out.prepared_kernel_inventory_verified = true;
    // Counts the whole inventory, including unreferenced IDs, and has to be read before the reset
    // below drops the list.
    out.prepared_kernel_inventory_count = authenticated_prepared_kernel_ids->size();
    authenticated_prepared_kernel_ids.reset();
  }

  const RecurrenceTemplateSummary summary = validate_recurrence_template_input(std::move(input)).summary();
  // The gate's own kernel count must agree with the distinct IDs collected above, so a difference
  // in how the two count kernels surfaces as an error.
  if (summary.prepared_kernel_count != out.referenced_prepared_kernels) {
    fail(ErrorKind::InvalidArgument, "core prepared-kernel count {} disagrees with decoded inventory count {}",
         summary.prepared_kernel_count, out.referenced_prepared_kernels);
  }
  out.catalog_digest = summary.catalog_digest;
  out.compiled_model_digest = summary.compiled_model_digest;
  out.prepared_kernel_pack_digest = summary.prepared_kernel_pack_digest;
  // Filled by position, so the order here must follow the order of the counts in the summary type.
  out.counts = {summary.parameter_count,
                summary.current_state_count,
                summary.source_count,
                summary.quantum_flow_count,
                summary.contact_orbit_certificate_count,
                summary.contact_orbit_step_count,
                summary.transition_count,
                summary.propagator_count,
                summary.closure_count,
                summary.color_contraction_count,
                summary.lc_color_transition_witness_count,
                summary.symmetry_proof_count,
                summary.runtime_helicity_contract_count,
                summary.evaluator_binding_count,
                summary.prepared_kernel_count};
  return out;
}

}  // namespace trindle::builder_bridge::template_validation
