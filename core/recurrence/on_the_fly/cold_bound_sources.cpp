/*
 * Turns each selected source variant into a flat entry plus a run of complex factors, so that
 * evaluation needs no further lookup in the plan. For every slot the path goes from selection to
 * variant to source row, then to the runtime template found in the dispatcher, and last to the
 * variant's embeddings. Each index is checked before it is used, and the order of the checks
 * decides which error a bad input gives. The resolved table can be taken as it is or moved into an
 * evaluator that owns it.
 */
#include "recurrence/on_the_fly/cold_bound_sources.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "common/error.hpp"
#include "arena_plan/interaction_routines.hpp"
#include "arena_plan/cold_bound_union_source_error.hpp"

namespace trindle {
namespace {

// Destinations and embedding starts are kept as 32-bit numbers, so sums are formed in 64 bits and
// compared with this limit.
constexpr std::uint64_t kU32Limit = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void fail_cold_bound(std::string_view message) { throw err_cold_bound_union_source(message); }

// Exactly 1/1 + 0/1 i as stored, not merely equal to one.
bool is_stored_unit(const ExactComplexRational& factor) noexcept {
  // A factor stored as 2/2 + 0/1 i would be turned down, though its value is one.
  return factor.real.numerator == 1 && factor.real.denominator == 1 && factor.imag.numerator == 0 &&
         factor.imag.denominator == 1;
}

// Each part as its numerator over its denominator, both rounded to binary64 first.
std::complex<double> exact_factor_binary64(const ExactComplexRational& factor) {
  // With a numerator or denominator beyond 2^53 the result can differ in its last bits from the
  // nearest binary64 of the exact ratio, since both are rounded before the division. A zero
  // denominator would give an infinity or a NaN, which the check below turns into an error.
  const double real = static_cast<double>(factor.real.numerator) / static_cast<double>(factor.real.denominator);
  const double imag = static_cast<double>(factor.imag.numerator) / static_cast<double>(factor.imag.denominator);
  if (!std::isfinite(real) || !std::isfinite(imag)) fail_cold_bound("exact factor is not finite in binary64");
  return {real, imag};
}

// The caller passes the error text, so that a bad index is reported by the role of the factor:
// source row, crossing or embedding.
const ExactComplexRational& indexed_factor(std::span<const ExactComplexRational> factors, std::uint32_t index,
                                           std::string_view out_of_bounds) {
  if (index >= factors.size()) fail_cold_bound(out_of_bounds);
  return factors[index];
}

// The runtime source template of (source row, runtime variant) in its domain.
DirectSourceStateDescriptor find_runtime_template(const OnTheFlySourceDomainBinding& dispatcher, std::uint32_t domain,
                                                  const DirectSourceDispatchVariant& variant) {
  if (domain >= dispatcher.template_count()) fail_cold_bound("dispatch domain is out of bounds");
  const std::span<const DirectSourceStateRecord> entries = dispatcher.states(domain);
  // The key holds only the source row and the runtime variant; the domain has already narrowed the
  // search to its own list of states.
  const DirectSourceStateDescriptor found = find_source_state_descriptor(
      entries.data(), entries.size(), DirectSourceStateKey::runtime_variant(variant.source_row, variant.runtime_variant));
  if (!found.found()) fail_cold_bound("runtime source template is absent from its domain");
  // The tag is 0 or 1 from here on, which lets the caller treat 1 as the single case in which
  // `mass_parameter` is an index to check.
  TRINDLE_INVARIANT(found.mass_tag <= 1, "cold-bound union source template");
  return found;
}

}  // namespace

ColdBoundUnionSources resolve_cold_bound_union_sources(const OnTheFlySourceDomainBinding* source_dispatcher,
                                                       const ColdBoundUnionSourceInputs& inputs) {
  if (source_dispatcher == nullptr) {
    throw TrindleError::integrity("all-flow-union recurrence backend has no SourceIR dispatcher");
  }
  // Selections and source rows must be equally many, as every slot selects a variant of its own
  // row.
  if (inputs.source_rows.empty() || inputs.variants.empty() || inputs.embeddings.empty() ||
      inputs.selections.empty() || inputs.exact_factors.empty() || inputs.current_components == 0 ||
      inputs.momentum_forms == 0 || inputs.source_rows.size() != inputs.selections.size()) {
    fail_cold_bound("selected source tables or execution shape are empty or inconsistent");
  }

  ColdBoundUnionSources table;
  table.current_components = inputs.current_components;
  table.momentum_forms = inputs.momentum_forms;
  table.mass_parameters = inputs.mass_parameters;
  table.sources.reserve(inputs.selections.size());
  for (std::uint64_t slot = 0; slot < inputs.selections.size(); ++slot) {
    const DirectResolvedSourceSelection& selection = inputs.selections[slot];
    // The selection must carry its own position, so entry i of the finished table belongs to
    // source slot i and the slot need not be stored.
    if (selection.slot != slot) fail_cold_bound("source selections are not in canonical source-slot order");
    if (selection.variant >= inputs.variants.size()) fail_cold_bound("dispatch variant is out of bounds");
    const DirectSourceDispatchVariant& variant = inputs.variants[selection.variant];
    if (variant.source_row >= inputs.source_rows.size()) fail_cold_bound("source row is out of bounds");
    const DirectSourceRow& row = inputs.source_rows[variant.source_row];
    // The row was reached through the variant, so it has to point back: to this slot, and to the
    // domain the variant is dispatched in. Otherwise a selection could bind another slot's source.
    if (row.external_slot != slot || row.template_index != variant.domain ||
        row.momentum_form >= inputs.momentum_forms) {
      fail_cold_bound("source row, dispatch domain, or momentum form is inconsistent");
    }
    // The row's factor is not multiplied into the bound factors below, which hold crossing times
    // embedding only. A value other than one would be lost without notice, so it is refused.
    if (!is_stored_unit(indexed_factor(inputs.exact_factors, row.exact_factor, "source row factor is out of bounds"))) {
      fail_cold_bound("union source row has a non-unit structural factor");
    }
    const std::complex<double> crossing = exact_factor_binary64(
        indexed_factor(inputs.exact_factors, variant.crossing_factor, "crossing factor is out of bounds"));

    const DirectSourceStateDescriptor state = find_runtime_template(*source_dispatcher, row.template_index, variant);
    const std::uint32_t components = source_wavefunction_components(state.wavefunction_kind);
    // A component count of zero stands for an unknown wavefunction kind. The count must also equal
    // the variant's projection count, because embeddings are checked against it further down.
    if (state.crossed_spin_state != variant.crossed_spin_state || components == 0 ||
        components != variant.projection_count) {
      fail_cold_bound("runtime source template disagrees with its variant descriptor");
    }
    if (state.mass_tag == 1 && state.mass_parameter >= inputs.mass_parameters) {
      fail_cold_bound("runtime source mass parameter is out of bounds");
    }

    // The end of the range is formed with an overflow check and compared with the table before
    // `subspan` is called, which does no checking of its own.
    std::uint64_t embedding_end = 0;
    if (!checked_add(variant.embedding_start, variant.embedding_count, embedding_end)) {
      fail_cold_bound("embedding range overflows usize");
    }
    if (embedding_end > inputs.embeddings.size()) fail_cold_bound("embedding range is out of bounds");
    if (variant.embedding_count == 0) fail_cold_bound("embedding range is empty");
    // The sum is taken in 64 bits so that it cannot wrap: destination 4294967294 with 4 components
    // ends at 4294967298, which is above the limit of 4294967295 and refused, where a 32-bit sum
    // would give 2 and pass.
    const std::uint64_t destination_end = std::uint64_t{row.destination} + variant.embedding_count;
    if (destination_end > kU32Limit) fail_cold_bound("destination range overflows u32");
    if (destination_end > inputs.current_components) fail_cold_bound("destination range is outside the current arena");
    if (table.embeddings.size() > kU32Limit) fail_cold_bound("bound embedding start exceeds u32");
    // Taken before this source's embeddings are appended, so it marks where its run begins in the
    // list shared by all sources.
    const auto embedding_start = static_cast<std::uint32_t>(table.embeddings.size());

    const std::span<const DirectSourceEmbedding> embeddings =
        inputs.embeddings.subspan(variant.embedding_start, variant.embedding_count);
    for (std::uint64_t k = 0; k < embeddings.size(); ++k) {
      const DirectSourceEmbedding& embedding = embeddings[k];
      // Entry k must describe full component k, since the component number is not copied into the
      // bound entry and only the position in the run keeps it.
      if (embedding.full_component != k) fail_cold_bound("embedding components are not in canonical order");
      // The factor is looked up and converted even if the embedding has no source component, so a
      // bad index or a non-finite factor is an error in that case too.
      const std::complex<double> factor = exact_factor_binary64(
          indexed_factor(inputs.exact_factors, embedding.factor, "embedding factor is out of bounds"));
      ColdBoundSourceEmbedding bound;  // 0 without a source component
      if (embedding.source_component != kDirectRowAbsent) {
        if (embedding.source_component >= components) fail_cold_bound("embedding source component is out of bounds");
        // The complex product written out by parts: a crossing factor of i and an embedding factor
        // of 2 + 3i give 0*2 - 1*3 = -3 and 0*3 + 1*2 = 2, that is -3 + 2i.
        bound.factor = {crossing.real() * factor.real() - crossing.imag() * factor.imag(),
                        crossing.real() * factor.imag() + crossing.imag() * factor.real()};
        bound.source_component = embedding.source_component;
      }
      // Components without a source are appended as well, with factor 0; leaving them out would
      // shift every later component of the run.
      table.embeddings.push_back(bound);
    }

    table.sources.push_back(ColdBoundSourceEntry{
        .mass_tag = state.mass_tag,
        .mass_parameter = state.mass_parameter,
        .helicity = state.helicity,
        .chirality = state.chirality,
        .orientation = state.orientation,
        .wavefunction_kind = state.wavefunction_kind,
        .destination = row.destination,
        .momentum_plane = row.momentum_form,
        .embedding_start = embedding_start,
        .embedding_count = variant.embedding_count,
    });
  }
  table.sources.shrink_to_fit();
  table.embeddings.shrink_to_fit();
  return table;
}

ColdBoundUnionSourceEvaluator build_cold_bound_union_sources(const OnTheFlySourceDomainBinding* source_dispatcher,
                                                             const ColdBoundUnionSourceInputs& inputs) {
  // Either the whole table resolves or an exception leaves this function before an evaluator
  // exists.
  ColdBoundUnionSources table = resolve_cold_bound_union_sources(source_dispatcher, inputs);
  return ColdBoundUnionSourceEvaluator(table.current_components, table.momentum_forms, table.mass_parameters,
                                       std::move(table.sources), std::move(table.embeddings));
}

}  // namespace trindle
