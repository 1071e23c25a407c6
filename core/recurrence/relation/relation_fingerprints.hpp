// The numbers and digests of relation discovery: exact values projected into the integers modulo
// the prime p = 2^61 - 1 extended by i, seeded fingerprints of term vectors and their
// normalisation, the term-vector and relation-proof digests, and the rejection chain. Equal inputs
// give equal results on every machine: certificates are compared by their texts.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

inline constexpr std::uint64_t kRelationPrime = (std::uint64_t{1} << 61) - 1;

// The algorithm of relation certificates, absorbed first by every proof digest.
inline constexpr std::string_view kRelationCertificateAlgorithm = "recurrence-exact-rational-row-vector-replay-v1";

// re + im i, both residues in 0 .. p-1.
struct ProjectedComplex {
  std::uint64_t re = 0;
  std::uint64_t im = 0;
  friend auto operator<=>(const ProjectedComplex&, const ProjectedComplex&) = default;
};

// The key of a term-vector entry, ordered by executor, then parent classes, then parent momenta
// (lists lexicographically, a proper prefix first).
struct RelationTermKey {
  std::uint32_t executor = 0;
  std::vector<std::uint32_t> parent_classes;
  std::vector<std::uint32_t> parent_momenta;
  friend auto operator<=>(const RelationTermKey&, const RelationTermKey&) = default;
};

// A current as a combination of terms over class representatives; coefficients never zero.
using RelationTermVector = std::map<RelationTermKey, ExactComplexRational>;

using RelationFingerprint = std::vector<ProjectedComplex>;

// "recurrence relation discovery: {message}", InvalidArgument.
TrindleError relation_discovery_error(std::string message);

// n/d as n × d^(p-2) modulo p; "an exact denominator is zero in the numerical projection field"
// when p divides d.
std::uint64_t project_exact_rational(const ExactRational& value);
// The real part, then the imaginary part.
ProjectedComplex project_exact_complex(const ExactComplexRational& value);

// The probe value of one key: the first 16 bytes of a SHA-256 over the probe tag, the seed, the
// probe index and the key, as two residues.
ProjectedComplex term_hash(std::uint64_t seed, std::uint32_t probe, const RelationTermKey& key);

// For every probe k < e the sum over the entries of coefficient × term_hash(seed, k, key).
RelationFingerprint relation_fingerprint(const RelationTermVector& terms, std::uint64_t seed, std::uint32_t probes);

// Divides every value by the first non-zero one; false (and nothing changed) when all are zero.
bool normalize_fingerprint(RelationFingerprint& fingerprint);

// Appends the exact factor text: for each of the four integers, its canonical decimal text's
// length (u64, little-endian) and the text.
void append_exact_factor_text(std::string& out, const ExactComplexRational& value);

// 64 lowercase hexadecimal characters.
std::string term_vector_digest(const RelationTermVector& terms);
std::string relation_proof_digest(std::uint32_t current, std::uint32_t representative, const ExactComplexRational& factor,
                                  std::string_view current_digest, std::string_view representative_digest);
// The digest of the canonical JSON of {"abi", "precision_digits", "probe_count", "seed"}.
std::string rejection_root(std::uint32_t precision_digits, std::uint32_t probe_count, std::uint64_t seed);
// SHA-256 over the 64 characters of `chain` and the message's bytes.
std::string fold_rejection(std::string_view chain, std::string_view message);

}  // namespace trindle
