// A writer of recurrence builder inputs for tests: a process is described with texts, sequences,
// bitsets, digests and exact factors given by value; `finish()` turns the description into the
// one canonical encoding the reader accepts (catalogs interned and sorted, every ID remapped, dense
// IDs, counts, sorted identity sections, closure-proof digests and the fermion-pairing section).
//
// The `draft()` rows may also be filled by hand: their catalog IDs are the draft IDs returned by
// `string`, `sequence`, `bitset`, `digest` and `factor`, remapped by `finish()` like the others.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle::test {

inline constexpr std::string_view kBuilderInputAbi = "velmorra-recurrence-builder-input-v2";
inline constexpr std::string_view kClosureAnchorV2 = "canonical-lc-closure-anchor-v2";
inline constexpr std::string_view kClosureAnchorV3 = "canonical-lc-closure-anchor-v3";
inline constexpr std::string_view kClosureAnchorV4 = "canonical-lc-closure-anchor-v4";
inline constexpr std::uint32_t kNoPreparedKernel = 0xFFFFFFFF;

// Sector kinds.
inline constexpr std::uint8_t kSingletSector = 0;
inline constexpr std::uint8_t kOpenLinesSector = 1;
inline constexpr std::uint8_t kSingleTraceSector = 2;

ExactComplexRational exact_factor(std::int64_t real_numerator, std::int64_t real_denominator = 1,
                                  std::int64_t imag_numerator = 0, std::int64_t imag_denominator = 1);

struct SourceStateSpec {
  std::int32_t public_helicity = 0;
  std::int32_t chirality = 0;
  std::int32_t spin_state = 0;
  std::uint32_t current_state_template_id = 0;
  std::uint32_t source_template_id = 0;
  std::int32_t momentum_sign = 1;
  ExactComplexRational crossing_phase = exact_factor(1);
};

// The momentum mask is the leg's own slot; the support mask defaults to it as well.
struct ExternalLegSpec {
  std::uint32_t public_label = 0;
  std::int32_t physical_pdg = 0;
  std::int32_t outgoing_pdg = 0;
  bool is_initial = false;
  bool is_fermionic = false;
  std::vector<SourceStateSpec> states{};
  std::optional<std::vector<std::uint32_t>> support_bits{};
};

struct OpenStringSpec {
  std::uint32_t fundamental = 0;
  std::vector<std::uint32_t> adjoints{};
  std::uint32_t antifundamental = 0;
  std::vector<std::uint32_t> singlets{};
};

// The closure slot defaults to the anchor the algorithm derives (v2: the word's last slot, v4: its
// minimum, v3: the end of the block rotation); a v3 sector gets its proof digest computed, the
// others one shared placeholder digest. The support mask defaults to the word and the singlets.
struct SectorSpec {
  std::string public_id{};
  std::uint8_t kind = kSingleTraceSector;
  std::string algorithm = std::string(kClosureAnchorV2);
  std::optional<std::uint32_t> closure_source_slot{};
  std::vector<OpenStringSpec> open_strings{};
  std::vector<std::uint32_t> trace{};
  std::vector<std::uint32_t> singlets{};
  std::vector<std::uint32_t> word{};
  std::optional<std::vector<std::uint32_t>> support_bits{};
};

struct ReplayTargetSpec {
  std::uint32_t sector = 0;
  std::vector<std::uint32_t> permutation{};  // both the external and the source permutation
  ExactComplexRational amplitude_phase = exact_factor(1);
  std::int32_t fermion_sign = 1;
};

struct ReplayPartitionSpec {
  std::uint32_t representative = 0;
  std::uint32_t materialized = 0;
  std::vector<ReplayTargetSpec> targets{};
  std::string proof_algorithm = "canonical-topology-replay-v1";
  std::optional<Sha256Digest> proof_digest{};  // default: one derived from the partition
};

// One pairing class of the fermion-pairing section: its species and its endpoint slots.
struct PairingClassSpec {
  std::string species{};
  std::vector<std::uint32_t> fundamentals{};
  std::vector<std::uint32_t> antifundamentals{};
};

class BuilderInputWriter {
 public:
  BuilderInputWriter(std::string process_id, RecurrenceStrategy strategy);

  // Draft catalog IDs, remapped by `finish()`.
  std::uint32_t string(std::string_view text);
  std::uint32_t sequence(std::span<const std::uint32_t> values);
  std::uint32_t bitset(std::span<const std::uint32_t> set_bits);
  std::uint32_t digest(const Sha256Digest& value);
  std::uint32_t factor(const ExactComplexRational& value);

  // The rows so far, with draft IDs.
  RecurrenceBuilderInput& draft() { return draft_; }

  void header_digest(std::string_view role, const Sha256Digest& value);
  void template_reference(std::string_view kind, std::uint32_t template_id, const Sha256Digest& value,
                          std::uint32_t prepared_kernel_id = kNoPreparedKernel);
  // The four required roles, the references (closure, 4), (parameter, 1) and (parameter, 2), two
  // parameter projections, two coupling limits and the normalization of a QCD process, all with
  // digests derived from `seed`.
  void standard_identity(std::string_view seed);

  std::uint32_t leg(const ExternalLegSpec& spec);  // its source slot
  std::uint32_t sector(const SectorSpec& spec);    // its sector ID
  std::uint32_t flow(std::string_view public_id, std::uint32_t sector, std::span<const std::uint32_t> word,
                     std::span<const std::uint32_t> permutation,
                     const ExactComplexRational& reduction_weight = exact_factor(1));
  std::uint32_t partition(const ReplayPartitionSpec& spec);
  void select_flow(std::uint32_t flow_id);
  void select_source(std::uint32_t source_slot, std::uint32_t state_index);
  void coupling_limit(std::string_view name, std::uint32_t minimum, std::uint32_t maximum);
  void parameter(std::string_view runtime_name, std::uint32_t parameter_template_id, std::uint32_t prepared_parameter_id,
                 std::uint32_t component);
  void normalization(const ExactComplexRational& factor, std::string_view convention, const Sha256Digest& value);
  // Default: every external source.
  void process_support(std::vector<std::uint32_t> set_bits) { process_support_ = std::move(set_bits); }
  // A fermion-pairing section over these classes (in class order), endpoints on their slots.
  void fermion_pairing(std::vector<PairingClassSpec> classes);

  // The canonical input; the writer is left empty.
  RecurrenceBuilderInput finish();

 private:
  struct SequenceHash {
    std::size_t operator()(const std::vector<std::uint32_t>& v) const noexcept;
  };
  struct WordsHash {
    std::size_t operator()(const std::vector<std::uint64_t>& v) const noexcept;
  };
  struct DigestHash {
    std::size_t operator()(const Sha256Digest& v) const noexcept;
  };
  struct V3Sector {
    std::uint32_t sector_id = 0;
    SectorSpec spec;
  };

  std::string process_id_;
  RecurrenceStrategy strategy_;
  RecurrenceBuilderInput draft_;
  std::vector<std::string> strings_;
  std::unordered_map<std::string, std::uint32_t> string_ids_;
  std::vector<std::vector<std::uint32_t>> sequences_;
  std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, SequenceHash> sequence_ids_;
  std::vector<std::vector<std::uint64_t>> bitsets_;
  std::unordered_map<std::vector<std::uint64_t>, std::uint32_t, WordsHash> bitset_ids_;
  std::vector<Sha256Digest> digests_;
  std::unordered_map<Sha256Digest, std::uint32_t, DigestHash> digest_ids_;
  std::vector<ExactComplexRational> factors_;
  std::map<ExactComplexRational, std::uint32_t, ExactComplexLess> factor_ids_;
  std::vector<V3Sector> v3_sectors_;
  std::optional<std::vector<std::uint32_t>> process_support_;
  std::optional<std::vector<PairingClassSpec>> pairing_classes_;
};

// The independent re-derivation of a v3 closure: the closure slot and the SHA-256 of the proof
// document over the given legs. Throws for a sector that is no exact open-line block traversal.
struct V3Closure {
  std::uint32_t closure_source_slot = 0;
  Sha256Digest proof_digest{};
};
V3Closure v3_closure(const SectorSpec& sector, std::uint32_t sector_id, std::span<const BuilderExternalLegRow> legs,
                     std::optional<std::uint32_t> closure_source_slot);

// Every row of every table as little-endian bytes, field by field, table after table (names in
// byte order, the pairing section last): what the input digest is taken over.
std::vector<std::uint8_t> builder_input_row_bytes(const RecurrenceBuilderInput& input);

}  // namespace trindle::test
