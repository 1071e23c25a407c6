// The reference of a contracted-colour process to its colour-contraction payload: the payload's
// file, size and digests and the bounds of its contents, with the contraction's factorization
// and, for a symmetric-group Fourier factorization, the provenance of its FFT kernels. The
// runtime metadata of recurrence and of on-the-fly processes read it with these readers.
//
// Reading checks shape and value types only (family `kManifestRecords`). In the array form of
// the reference the last two elements may be left off, and `materialized_destination_count`,
// when written, is a plain u64 (null refused); absent or cut off it is none. The rules are
// `check_recurrence_color_contraction_reference`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

struct RecurrenceColorFactorizationReference {
  std::string kind;  // "klein-four-walsh", "elementary-abelian-walsh", "symmetric-group-fourier"
  std::uint32_t rank = 0;
  std::uint64_t coset_count = 0;

  bool operator==(const RecurrenceColorFactorizationReference&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceColorFactorizationReference*);

struct RecurrenceColorFftProvenance {
  std::string method;
  std::uint32_t degree = 0;
  std::uint64_t channel_count = 0;
  std::uint64_t covered_local_group_count = 0;
  std::uint64_t residual_group_count = 0;
  std::uint64_t residual_entry_count = 0;
  std::uint64_t raw_kernel_bytes = 0;
  std::uint64_t transformed_kernel_bytes = 0;
  std::string capability;

  bool operator==(const RecurrenceColorFftProvenance&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceColorFftProvenance*);

struct RecurrenceColorContractionReference {
  std::string abi;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string color_accuracy;
  std::string storage;  // "expanded", "repeated", "convolution-kernels"
  bool includes_color_factor = false;
  std::uint64_t group_count = 0;
  std::uint64_t sector_count = 0;
  std::uint64_t active_sector_count = 0;
  std::uint64_t component_count = 0;
  std::uint64_t destination_count = 0;
  std::optional<std::uint64_t> materialized_destination_count;
  std::uint64_t entry_count = 0;
  std::uint64_t logical_entry_count = 0;
  std::string semantic_digest;
  std::optional<RecurrenceColorFactorizationReference> factorization;
  std::optional<RecurrenceColorFftProvenance> fft_provenance;

  bool operator==(const RecurrenceColorContractionReference&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceColorContractionReference*);

}  // namespace trindle
