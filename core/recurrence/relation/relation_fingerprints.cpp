/*
 * Supplies the modular fingerprints and the SHA-256 digests that relation discovery works with.
 * Exact coefficients are mapped to residues modulo kRelationPrime, multiplied by hash-derived
 * values of their keys and summed once per probe; normalizing then removes a common factor, so
 * proportional term vectors agree. The digest functions serialize terms, proofs and refusals into
 * fixed byte layouts before hashing. Results depend only on the arguments, and a change to any
 * byte layout changes the fingerprints or digests built on it.
 */
#include "recurrence/relation/relation_fingerprints.hpp"

#include "artifact/text_rules.hpp"
#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "records/canonical_json.hpp"

namespace trindle {
namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ using Unsigned128 = unsigned __int128;

// Both arguments must already be below p. The two 61-bit parts then sum to less than 2p, so one
// subtraction is enough. For 2^60 times 4 the low part is 0 and the high part 2, which is the
// residue of 2^62.
std::uint64_t mod_mul(std::uint64_t a, std::uint64_t b) noexcept {
  const Unsigned128 product = static_cast<Unsigned128>(a) * b;
  // 2^61 = 1 (mod p): fold the high bits onto the low ones.
  const std::uint64_t low = static_cast<std::uint64_t>(product) & kRelationPrime;
  const std::uint64_t high = static_cast<std::uint64_t>(product >> 61);
  std::uint64_t sum = low + high;
  if (sum >= kRelationPrime) sum -= kRelationPrime;
  return sum;
}

std::uint64_t mod_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Two residues sum to less than 2^62, so the 64-bit addition cannot wrap.
  const std::uint64_t sum = a + b;
  return sum >= kRelationPrime ? sum - kRelationPrime : sum;
}

// Adds p before subtracting b, so the unsigned difference does not go below zero.
std::uint64_t mod_sub(std::uint64_t a, std::uint64_t b) noexcept { return a >= b ? a - b : a + kRelationPrime - b; }

// Square-and-multiply over the exponent's bits. With exponent p - 2 it yields the inverse of a
// nonzero residue, by Fermat's little theorem.
std::uint64_t mod_pow(std::uint64_t base, std::uint64_t exponent) noexcept {
  std::uint64_t result = 1;
  while (exponent != 0) {
    if ((exponent & 1) != 0) result = mod_mul(result, base);
    base = mod_mul(base, base);
    exponent >>= 1;
  }
  return result;
}

// The residue of an exact integer, a negative one counted from p.
std::uint64_t integer_residue(ExactInteger value) noexcept {
  const bool negative = value < 0;
  // Adding 1 before negating keeps the most negative value from overflowing: -5 becomes 4, and the
  // 1 added back gives 5.
  const Unsigned128 magnitude = negative ? static_cast<Unsigned128>(-(value + 1)) + 1 : static_cast<Unsigned128>(value);
  const auto remainder = static_cast<std::uint64_t>(magnitude % kRelationPrime);
  // A zero remainder must stay 0; p - 0 would be a second form of zero and break comparisons.
  return negative && remainder != 0 ? kRelationPrime - remainder : remainder;
}

ProjectedComplex complex_mul(const ProjectedComplex& a, const ProjectedComplex& b) noexcept {
  return {mod_sub(mod_mul(a.re, b.re), mod_mul(a.im, b.im)), mod_add(mod_mul(a.re, b.im), mod_mul(a.im, b.re))};
}

// Shifts give the same bytes on hosts of either byte order. The width follows the argument's type,
// which is why sizes are cast to 64 bits by the callers.
template <typename Integer>
void append_le(std::string& out, Integer value) {
  for (std::size_t i = 0; i < sizeof(Integer); ++i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// The hashed bytes of a key after the probe tag's prefix: executor, class count, classes, momenta.
void append_key(std::string& out, const RelationTermKey& key) {
  append_le(out, key.executor);
  // The count marks where classes end and momenta begin. The momenta have no count of their own,
  // since relation_term_vector admits only terms with one momentum per parent.
  append_le(out, static_cast<std::uint64_t>(key.parent_classes.size()));
  for (const std::uint32_t parent : key.parent_classes) append_le(out, parent);
  for (const std::uint32_t momentum : key.parent_momenta) append_le(out, momentum);
}

std::uint64_t read_le64(const std::uint8_t* bytes) noexcept {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

TrindleError relation_discovery_error(std::string message) {
  return TrindleError::invalid_argument("recurrence relation discovery: " + message);
}

std::uint64_t project_exact_rational(const ExactRational& value) {
  const std::uint64_t numerator = integer_residue(value.numerator);
  // Integers skip the costly inversion.
  if (value.denominator == 1) return numerator;
  const std::uint64_t denominator = integer_residue(value.denominator);
  // A denominator divisible by p has no inverse, so the value cannot be projected at all.
  if (denominator == 0) throw relation_discovery_error("an exact denominator is zero in the numerical projection field");
  return mod_mul(numerator, mod_pow(denominator, kRelationPrime - 2));
}

ProjectedComplex project_exact_complex(const ExactComplexRational& value) {
  const std::uint64_t re = project_exact_rational(value.real);
  return {re, project_exact_rational(value.imag)};
}

// The probe values of keys under one seed: the hashed bytes are the tag and seed (written once),
// the probe index, then the key's bytes (written once per key).
class ProbeHasher {
 public:
  explicit ProbeHasher(std::uint64_t seed) : bytes_(schema::kRelationProbeTag) {
    append_le(bytes_, seed);
    prefix_ = bytes_.size();
    // Reserves the four bytes that each call overwrites with its probe index.
    append_le(bytes_, std::uint32_t{0});
  }

  void set_key(const RelationTermKey& key) {
    // Cuts off the previous key but keeps tag, seed and probe slot, so a hasher can serve many
    // keys.
    bytes_.resize(prefix_ + sizeof(std::uint32_t));
    append_key(bytes_, key);
  }

  ProjectedComplex operator()(std::uint32_t probe) {
    // Rewrites the probe index in place, least significant byte first. A key must have been set
    // before, or the hash covers none.
    for (std::size_t i = 0; i < sizeof probe; ++i) bytes_[prefix_ + i] = static_cast<char>(probe >> (8 * i));
    const Sha256Digest digest = sha256(bytes_);
    // The first 16 digest bytes supply the two parts, 8 bytes each.
    return {read_le64(digest.data()) % kRelationPrime, read_le64(digest.data() + 8) % kRelationPrime};
  }

 private:
  std::string bytes_;
  // Offset of the probe index in bytes_, just after tag and seed.
  std::size_t prefix_ = 0;
};

ProjectedComplex term_hash(std::uint64_t seed, std::uint32_t probe, const RelationTermKey& key) {
  ProbeHasher hasher(seed);
  hasher.set_key(key);
  return hasher(probe);
}

RelationFingerprint relation_fingerprint(const RelationTermVector& terms, std::uint64_t seed, std::uint32_t probes) {
  // Each coefficient is projected once, before any probe: a failure is the first entry's in key
  // order, as on the first probe. The sums run entry by entry; the field's sums do not depend on
  // their order.
  std::vector<ProjectedComplex> coefficients;
  coefficients.reserve(terms.size());
  for (const auto& entry : terms) coefficients.push_back(project_exact_complex(entry.second));
  ProbeHasher hasher(seed);
  RelationFingerprint fingerprint(probes);
  std::size_t index = 0;
  for (const auto& entry : terms) {
    hasher.set_key(entry.first);
    const ProjectedComplex& coefficient = coefficients[index++];
    for (std::uint32_t k = 0; k < probes; ++k) {
      // Each sum is linear in the coefficients, so multiplying a whole term vector by a factor
      // multiplies every fingerprint entry by that factor's residue.
      const ProjectedComplex value = complex_mul(coefficient, hasher(k));
      fingerprint[k] = {mod_add(fingerprint[k].re, value.re), mod_add(fingerprint[k].im, value.im)};
    }
  }
  return fingerprint;
}

// Divides all entries by the first nonzero one, which becomes 1: both 0, 2, 4 and 0, 3, 6 turn
// into 0, 1, 2. An all-zero fingerprint is left as it is and gives false.
bool normalize_fingerprint(RelationFingerprint& fingerprint) {
  const ProjectedComplex* first = nullptr;
  for (const ProjectedComplex& value : fingerprint) {
    if (value.re != 0 || value.im != 0) {
      first = &value;
      break;
    }
  }
  if (first == nullptr) return false;
  // p leaves 3 when divided by 4, so -1 has no square root modulo p and the norm of a nonzero
  // entry is never zero.
  const std::uint64_t norm = mod_add(mod_mul(first->re, first->re), mod_mul(first->im, first->im));
  const std::uint64_t inverse_norm = mod_pow(norm, kRelationPrime - 2);
  // The inverse is the conjugate over the norm. It is computed in full before the loop, which
  // overwrites the entry that first points to.
  const ProjectedComplex inverse{mod_mul(first->re, inverse_norm), mod_sub(0, mod_mul(first->im, inverse_norm))};
  for (ProjectedComplex& value : fingerprint) value = complex_mul(value, inverse);
  return true;
}

void append_exact_factor_text(std::string& out, const ExactComplexRational& value) {
  for (const ExactInteger part : {value.real.numerator, value.real.denominator, value.imag.numerator, value.imag.denominator}) {
    const std::string text = exact_integer_decimal_text(part);
    // The length prefix separates neighbouring numbers: without it 1, 23 and 12, 3 would give the
    // same bytes.
    append_le(out, static_cast<std::uint64_t>(text.size()));
    out += text;
  }
}

std::string term_vector_digest(const RelationTermVector& terms) {
  std::string bytes(schema::kRelationRowVectorTag);
  append_le(bytes, static_cast<std::uint64_t>(terms.size()));
  // The vector iterates in key order, so the digest does not depend on the order in which terms
  // were added.
  for (const auto& [key, coefficient] : terms) {
    append_key(bytes, key);
    append_exact_factor_text(bytes, coefficient);
  }
  return digest_to_text(sha256(bytes));
}

std::string relation_proof_digest(std::uint32_t current, std::uint32_t representative, const ExactComplexRational& factor,
                                  std::string_view current_digest, std::string_view representative_digest) {
  std::string bytes(kRelationCertificateAlgorithm);
  append_le(bytes, current);
  append_le(bytes, representative);
  append_exact_factor_text(bytes, factor);
  // Digest texts have a fixed length, so they are joined without length prefixes.
  bytes += current_digest;
  bytes += representative_digest;
  return digest_to_text(sha256(bytes));
}

// Binds the chain to the discovery parameters, so equal refusals under another seed, precision or
// probe count end in another chain.
std::string rejection_root(std::uint32_t precision_digits, std::uint32_t probe_count, std::uint64_t seed) {
  JsonObject members;
  members.emplace_back("abi", JsonValue(std::string(schema::kRelationRejectedDecisionChainAbi)));
  members.emplace_back("precision_digits", JsonValue(static_cast<std::uint64_t>(precision_digits)));
  members.emplace_back("probe_count", JsonValue(static_cast<std::uint64_t>(probe_count)));
  members.emplace_back("seed", JsonValue(seed));
  std::string text;
  try {
    write_canonical_json(JsonValue(std::move(members)), text);
  } catch (const TrindleError& error) {
    throw relation_discovery_error("could not encode rejection root: " + error.message());
  }
  return digest_to_text(sha256(text));
}

std::string fold_rejection(std::string_view chain, std::string_view message) {
  // Each link hashes the previous link's text followed by the message, so the final value depends
  // on every refusal and on their order.
  std::string bytes(chain);
  bytes += message;
  return digest_to_text(sha256(bytes));
}

}  // namespace trindle
