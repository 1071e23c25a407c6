/*
 * Validates the summary of a color-contraction payload in a manifest without opening the payload
 * itself. The contract check covers what the summary can show alone: format, accuracy, storage,
 * factorization and digests. The reference check runs that first and then compares the counts with
 * the schedule of an inspection. For symmetric-group Fourier factorizations, the expected sizes
 * are recomputed from a few base numbers and must match exactly. Products and sums that do not fit
 * 64 bits raise Artifact errors, while contradictory values raise Integrity errors.
 */
#include <limits>

#include "common/error.hpp"
#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/manifest/manifest_ids.hpp"

namespace trindle {
namespace {

// A missing factorization counts as not Fourier, so callers can use the result without testing the
// optional first.
bool is_symmetric_group_fourier(const std::optional<RecurrenceColorFactorizationReference>& factorization) {
  return factorization && factorization->kind == recurrence_ids::kSymmetricGroupFourier;
}

// a × b, or the Artifact error `message` when it does not fit 64 bits.
std::uint64_t color_product(std::uint64_t a, std::uint64_t b, const char* message) {
  std::uint64_t product = 0;
  if (!checked_mul(a, b, product)) throw TrindleError::artifact(message);
  return product;
}

}  // namespace

// Checks run from the format inwards: an unknown ABI or path is reported as a compatibility
// problem before other fields are judged. The accuracy has to match the one the caller expects and
// also be nlc or full.
void check_recurrence_color_contraction_contract(const RecurrenceColorContractionReference& reference,
                                                 std::string_view color_accuracy) {
  if (reference.abi != recurrence_ids::kColorContractionAbi || reference.path != "recurrence-color.bin") {
    throw TrindleError::compatibility("unsupported recurrence color-contraction payload contract");
  }
  const std::string& storage = reference.storage;
  if (reference.color_accuracy != color_accuracy || (color_accuracy != "nlc" && color_accuracy != "full") ||
      (storage != "expanded" && storage != "repeated" && storage != "convolution-kernels")) {
    throw TrindleError::integrity("recurrence color-contraction summary has incompatible accuracy or storage");
  }
  if (!reference.includes_color_factor) {
    throw TrindleError::integrity("NLC/full recurrence color contraction must include the color factor");
  }
  // Having no factorization is valid. When one is present, its kind fixes the allowed ranks and
  // the storage: rank 2 belongs to klein-four-walsh, so elementary-abelian-walsh with rank 2
  // fails. Expanded storage matches none of the kinds and therefore appears only without a
  // factorization.
  if (const auto& factorization = reference.factorization) {
    const std::string& kind = factorization->kind;
    const std::uint32_t rank = factorization->rank;
    const bool consistent =
        factorization->coset_count >= 1 &&
        ((kind == "klein-four-walsh" && rank == 2 && storage == "repeated") ||
         (kind == "elementary-abelian-walsh" && rank >= 3 && rank <= 16 && storage == "repeated") ||
         (kind == recurrence_ids::kSymmetricGroupFourier && rank >= 2 && rank <= 10 && storage == "convolution-kernels"));
    if (!consistent) throw TrindleError::integrity("recurrence color factorization summary is inconsistent");
  }
  // The block above is skipped when there is no factorization, so this comparison is what rejects
  // convolution-kernels storage that comes without one.
  if ((storage == "convolution-kernels") != is_symmetric_group_fourier(reference.factorization)) {
    throw TrindleError::integrity("recurrence convolution-kernel storage requires symmetric-group Fourier factorization");
  }
  // Placed after the factorization checks, so that rank is already limited to 10 and the group
  // order computed there is at most 3628800.
  check_color_fft_provenance(reference);
  check_recurrence_sha256_text(reference.sha256, "recurrence color-contraction payload");
  check_recurrence_sha256_text(reference.semantic_digest, "recurrence color-contraction semantic payload");
}

void check_recurrence_color_contraction_reference(const RecurrenceColorContractionReference& reference,
                                                  std::string_view color_accuracy,
                                                  const RecurrenceInspectionSummary& inspection) {
  check_recurrence_color_contraction_contract(reference, color_accuracy);
  const RecurrenceScheduleSummary& schedule = inspection.schedule;
  // With replay targets, destinations are counted for the full grid of sectors and helicities: 6
  // sectors and 4 helicities give 24, whatever the schedule itself holds. Without replay, the
  // schedule's own count is used.
  const std::uint64_t destinations =
      schedule.replay_target_count != 0
          ? color_product(inspection.sector_count, schedule.resolved_helicity_count,
                          "recurrence replay color-contraction destination count overflows")
          : schedule.amplitude_destination_count;
  const auto fail_schedule = [] {
    throw TrindleError::integrity("recurrence color-contraction summary is inconsistent with the Direct-Arena schedule");
  };
  // The optional materialized count is tested only when present; it must equal the schedule's
  // amplitude count and not exceed the full destination count, as 8 out of 24 would under replay.
  // At least one sector must be active.
  if (reference.sha256 != reference.semantic_digest || reference.size_bytes == 0 ||
      reference.sector_count != inspection.sector_count ||
      reference.component_count != schedule.resolved_helicity_count || reference.destination_count != destinations ||
      (reference.materialized_destination_count &&
       (*reference.materialized_destination_count > reference.destination_count ||
        *reference.materialized_destination_count != schedule.amplitude_destination_count)) ||
      reference.active_sector_count == 0 || reference.active_sector_count > reference.sector_count) {
    fail_schedule();
  }
  // Groups range from one per active sector to one per active sector and component. For 3 active
  // sectors and 4 components, 3 to 12 groups are accepted.
  const std::uint64_t group_bound = color_product(reference.active_sector_count, reference.component_count,
                                                  "recurrence color-contraction active group bound overflows");
  if (reference.group_count < reference.active_sector_count || reference.group_count > group_bound ||
      reference.entry_count == 0 || reference.entry_count > reference.logical_entry_count) {
    fail_schedule();
  }
}

// Provenance and Fourier factorization must appear together or not at all. Both mismatches are
// rejected first, so the two optionals dereferenced in the last branch are known to hold values.
void check_color_fft_provenance(const RecurrenceColorContractionReference& reference) {
  const bool fourier = is_symmetric_group_fourier(reference.factorization);
  if (!fourier && reference.fft_provenance) {
    throw TrindleError::integrity("recurrence non-FFT color summary carries FFT provenance");
  }
  if (fourier && !reference.fft_provenance) {
    throw TrindleError::integrity("recurrence symmetric-group Fourier summary is missing FFT provenance");
  }
  if (fourier) {
    check_symmetric_group_fft_provenance(reference, reference.factorization->coset_count, reference.factorization->rank,
                                         *reference.fft_provenance);
  }
}

// Derives each expected number from coset count, rank, group count and component count, then
// compares them in one test at the end. Example: 2 cosets of rank 3 with 26 groups and 2
// components give order 6, 12 covered and 13 local groups, so 1 residual group; 91 - 78 = 13
// residual entries plus 3 * 6 = 18 kernel entries make 31 entries and 62 logical entries.
void check_symmetric_group_fft_provenance(const RecurrenceColorContractionReference& reference,
                                          std::uint64_t coset_count, std::uint32_t rank,
                                          const RecurrenceColorFftProvenance& provenance) {
  std::uint64_t order = 1;
  // Computes the factorial of rank; ranks 0 and 1 leave it at 1. The largest factorial that fits
  // 64 bits is that of 20, so rank 21 raises the overflow error.
  for (std::uint64_t k = 2; k <= rank; ++k) order = color_product(order, k, "recurrence symmetric-group order overflows u64");
  const std::uint64_t covered =
      color_product(coset_count, order, "recurrence FFT-covered local group count overflows u64");
  // The zero test must come first, as it keeps the remainder from dividing by zero. Each component
  // must own the same number of groups.
  if (reference.component_count == 0 || reference.group_count % reference.component_count != 0) {
    throw TrindleError::integrity("recurrence symmetric-group component map is not rectangular");
  }
  const std::uint64_t local = reference.group_count / reference.component_count;
  // Must come before the subtraction, which would wrap around to a huge unsigned value if covered
  // were larger.
  if (covered > local) throw TrindleError::integrity("recurrence FFT-covered groups exceed the local color domain");
  const std::uint64_t residual = local - covered;
  // n (n + 1) is even, so halving it is exact; n + 1 cannot wrap once n (n + 1) fits.
  const auto pairs = [](std::uint64_t n, const char* message) {
    // For the largest value, n + 1 would wrap to 0 and the product would look like a valid 0, so
    // this case is refused up front.
    if (n == std::numeric_limits<std::uint64_t>::max()) throw TrindleError::artifact(message);
    return color_product(n, n + 1, message) / 2;
  };
  const std::uint64_t local_pairs = pairs(local, "recurrence local color pair count overflows u64");
  const std::uint64_t covered_pairs = pairs(covered, "recurrence FFT-covered color pair count overflows u64");
  const std::uint64_t channel_pairs = pairs(coset_count, "recurrence FFT channel-pair count overflows u64");
  const std::uint64_t kernel_entries =
      color_product(channel_pairs, order, "recurrence FFT kernel entry count overflows u64");
  // The limit keeps 16 * kernel_entries below 2^64, so the unchecked byte products in the final
  // comparison cannot wrap.
  if (kernel_entries >= (std::uint64_t{1} << 60)) throw TrindleError::artifact("recurrence FFT kernel storage exceeds u64");
  // Cannot go below zero: covered is at most local, and the pair count grows with n.
  const std::uint64_t residual_entries = local_pairs - covered_pairs;
  std::uint64_t entries = 0;
  if (!checked_add(residual_entries, kernel_entries, entries)) {
    throw TrindleError::artifact("recurrence FFT entry count overflows u64");
  }
  const std::uint64_t logical_entries =
      color_product(entries, reference.component_count, "recurrence FFT logical entry count overflows u64");
  // Exact equality is required throughout. In the example above, 18 kernel entries demand 288 raw
  // and 144 transformed bytes.
  if (provenance.method != recurrence_ids::kSymmetricGroupFourier || provenance.degree != rank ||
      provenance.channel_count != coset_count || provenance.covered_local_group_count != covered ||
      provenance.residual_group_count != residual || provenance.residual_entry_count != residual_entries ||
      provenance.raw_kernel_bytes != 16 * kernel_entries || provenance.transformed_kernel_bytes != 8 * kernel_entries ||
      provenance.capability != "trindle.color-contraction.symmetric-group-fft.v1" ||
      reference.entry_count != entries || reference.logical_entry_count != logical_entries) {
    throw TrindleError::integrity("recurrence symmetric-group FFT provenance is inconsistent");
  }
}

}  // namespace trindle
