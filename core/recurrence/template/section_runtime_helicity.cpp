// The runtime-helicity contracts with their variants, embeddings and projections: how the
// components of a full current state are assembled from the narrower states of the source
// templates chosen at run time.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

// Used for the section-order check and for both register claims, so those messages name the
// contract table. The variant, embedding and projection checks pass labels of their own.
constexpr std::string_view kRuntimeHelicityContractLabel = "runtime-helicity contract";

// The variant's embedding rows (one per full component, in order) and projection rows (one per
// source component, in order, each the inverse of its embedding).
void check_runtime_helicity_variant_components(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                                               const TemplateRuntimeHelicityVariantRecord& variant,
                                               std::uint32_t full_dimension, std::uint32_t source_dimension) {
  // Both ranges are resolved against their tables before a subspan is taken, because subspan
  // itself does not check its bounds.
  const TableRange embedding_range = checked_table_range(variant.embedding_offset, variant.embedding_count,
                                                         input.runtime_helicity_embeddings.size(),
                                                         "runtime-helicity embedding");
  const TableRange projection_range = checked_table_range(variant.projection_offset, variant.projection_count,
                                                          input.runtime_helicity_projections.size(),
                                                          "runtime-helicity projection");
  // Exact counts are what let the loops below use a row's position as its component number. A
  // variant from a 2-component source into a 4-component full state needs 4 embedding rows and 2
  // projection rows.
  if (embedding_range.size() != full_dimension || projection_range.size() != source_dimension) {
    fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} dimensions do not match its current states",
         variant.id);
  }
  const std::span<const TemplateRuntimeHelicityEmbeddingRecord> embeddings =
      std::span<const TemplateRuntimeHelicityEmbeddingRecord>(input.runtime_helicity_embeddings)
          .subspan(embedding_range.start, embedding_range.size());
  const std::span<const TemplateRuntimeHelicityProjectionRecord> projections =
      std::span<const TemplateRuntimeHelicityProjectionRecord>(input.runtime_helicity_projections)
          .subspan(projection_range.start, projection_range.size());

  for (std::size_t j = 0; j < embeddings.size(); ++j) {
    const TemplateRuntimeHelicityEmbeddingRecord& embedding = embeddings[j];
    // The row must name this variant and sit at its own full component. After this loop
    // embeddings[c] is the row of component c, which the projection check relies on.
    if (embedding.variant_id != variant.id || embedding.full_component != j) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} has noncanonical embedding rows", variant.id);
    }
    // The factor is looked up before the absent case is separated, so a row without a source
    // component still needs a valid factor id.
    const ExactComplexRational& factor =
        template_factor_get(catalogs.exact_factors, embedding.factor_id, "runtime-helicity embedding factor");
    // kTemplateNone marks a full component that the source does not supply, and its factor must
    // then be exactly zero. The marker is handled before the range test because it is not a
    // component number.
    if (embedding.source_component == kTemplateNone) {
      if (!factor.is_zero()) {
        throw TrindleError::invalid_argument("an absent runtime-helicity source component has nonzero factor");
      }
    } else if (embedding.source_component >= source_dimension || factor.is_zero()) {
      // A supplied component needs a nonzero factor. Together with the branch above, a zero factor
      // and an absent source component imply one another.
      throw TrindleError::invalid_argument("a runtime-helicity source embedding is out of range or zero");
    }
  }
  for (std::size_t i = 0; i < projections.size(); ++i) {
    const TemplateRuntimeHelicityProjectionRecord& projection = projections[i];
    // The bound on full_component has to hold before it is used as an index into embeddings just
    // below.
    if (projection.variant_id != variant.id || projection.source_component != i ||
        projection.full_component >= full_dimension) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} has invalid projection rows", variant.id);
    }
    // Going from source to full and back must return to the same component. With embedding sources
    // {none, 0, 1, none} the projections must be {1, 2}; a projection of component 0 to 2 fails,
    // as row 2 holds source 1. Where several full components name one source component, the
    // projection may point to any of them.
    if (embeddings[projection.full_component].source_component != i) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} embedding and projection disagree", variant.id);
    }
  }
}

}  // namespace

// Checks the table-wide rules first, then walks contracts and their variants. The rows stay in the
// input; what this leaves behind is the claims in the registers, shared with the other sections,
// so a failure part-way leaves earlier claims in place.
void read_runtime_helicity_contracts(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                                     TemplateRegisters& registers) {
  const std::span<const TemplateRuntimeHelicityContractRecord> contracts(input.runtime_helicity_contracts);
  const std::span<const TemplateRuntimeHelicityVariantRecord> variants(input.runtime_helicity_variants);
  const std::span<const std::string_view> strings(catalogs.strings);
  const std::span<const Sha256Digest> digests(catalogs.digests);

  check_record_section_order(kRuntimeHelicityContractLabel, contracts);
  // Variants get the dense-id rule without the identity-order rule that contracts have. It makes
  // the id equal to the row number, so the variant_id columns of embeddings and projections can be
  // compared with it directly.
  for (std::size_t v = 0; v < variants.size(); ++v) {
    if (variants[v].id != v) {
      fail(ErrorKind::InvalidArgument, "{} row {} has noncanonical id {}", "runtime-helicity variant", v,
           variants[v].id);
    }
  }
  // The tables nest: contracts hold ranges of variants, and variants hold ranges of embeddings and
  // of projections. Each level is checked for packing against the full size of the table below it.
  check_packed_ranges("runtime-helicity variants",
                      section_ranges(contracts, &TemplateRuntimeHelicityContractRecord::variant_offset,
                                              &TemplateRuntimeHelicityContractRecord::variant_count),
                      variants.size());
  check_packed_ranges("runtime-helicity embeddings",
                      section_ranges(variants, &TemplateRuntimeHelicityVariantRecord::embedding_offset,
                                              &TemplateRuntimeHelicityVariantRecord::embedding_count),
                      input.runtime_helicity_embeddings.size());
  check_packed_ranges("runtime-helicity projections",
                      section_ranges(variants, &TemplateRuntimeHelicityVariantRecord::projection_offset,
                                              &TemplateRuntimeHelicityVariantRecord::projection_count),
                      input.runtime_helicity_projections.size());

  // The sources already taken by a variant of any contract.
  std::vector<bool> claimed_sources(input.sources.size(), false);
  for (const TemplateRuntimeHelicityContractRecord& contract : contracts) {
    // The claims come before the bounds checks of the same ids, so a reused id is reported as
    // reused even when it lies past the catalog. The registers accept such ids for this reason.
    claim_template_string(registers, contract.template_string_id, TemplateStringOwner::RuntimeHelicity,
                          kRuntimeHelicityContractLabel);
    claim_semantic_digest(registers, contract.semantic_digest_id, kRuntimeHelicityContractLabel);
    // The results of these four lookups are dropped; they are called for their bounds checks.
    template_string_get(strings, contract.template_string_id, "runtime-helicity template");
    template_string_get(strings, contract.proof_algorithm_string_id, "runtime-helicity proof algorithm");
    template_digest_get(digests, contract.proof_digest_id, "runtime-helicity proof");
    template_digest_get(digests, contract.semantic_digest_id, "runtime-helicity semantic digest");
    // Read once per contract, since all its variants embed into the same full state.
    const std::uint32_t full_dimension =
        input.current_states[template_index_check(contract.full_state_template_id, input.current_states.size(),
                                                  "runtime-helicity full state")]
            .dimension;

    const TableRange variant_range = checked_table_range(contract.variant_offset, contract.variant_count,
                                                         variants.size(), "runtime-helicity variants");
    // With an empty range the loop below would run zero times and the contract would pass without
    // a single source, so it is refused here.
    if (variant_range.empty()) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity contract {} has no variants", contract.id);
    }
    for (std::uint64_t v = variant_range.start; v < variant_range.end; ++v) {
      const TemplateRuntimeHelicityVariantRecord& variant = variants[v];
      // The link is stored in both directions, as the contract's range and as the variant's
      // contract_id, and the two must agree.
      if (variant.contract_id != contract.id) {
        fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} names contract {}, expected {}", variant.id,
             variant.contract_id, contract.id);
      }
      const std::size_t source =
          template_index_check(variant.source_template_id, input.sources.size(), "runtime-helicity source");
      // The flags outlive the contract loop, so a source is refused on its second use within one
      // contract as well as across contracts. The index was checked above, as vector<bool>
      // subscripts are not.
      if (claimed_sources[source]) {
        fail(ErrorKind::InvalidArgument, "source template {} belongs to multiple runtime-helicity variants", source);
      }
      claimed_sources[source] = true;
      const std::size_t source_state = template_index_check(
          variant.source_state_template_id, input.current_states.size(), "runtime-helicity source state");
      // The variant repeats the state id of its source, and the copy must match. Because the
      // variant's id has already passed its bounds check, equality also proves the source's own id
      // in range, without relying on read_sources having run.
      if (source_state != input.sources[source].state_template_id) {
        fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} source-state contract is inconsistent",
             variant.id);
      }
      template_digest_get(digests, variant.proof_digest_id, "runtime-helicity variant proof");
      // Runs last because it needs both dimensions, and source_state is known to be a valid index
      // by now.
      check_runtime_helicity_variant_components(input, catalogs, variant, full_dimension,
                                                input.current_states[source_state].dimension);
    }
  }
}

}  // namespace trindle
