/*
 * Converts an `OnTheFlyProcessSeed` to a little-endian byte payload and back. Decoding moves one
 * `SeedReader` cursor forward through bounds-checked reads and hands the parts to
 * `assemble_process_seed`; encoding first adds up the exact length, reserves it, writes the fields
 * and compares the two counts. The layout has no field tags, so `decode_on_the_fly_process_seed`,
 * `encode_on_the_fly_process_seed` and `encoded_process_seed_length` must agree on order and
 * widths. The reader also refuses noncanonical forms, such as unreduced fractions, keys out of
 * order and trailing bytes.
 */
#include "recurrence/on_the_fly/seed_codec.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/seed_writer.hpp"

namespace trindle {
namespace {

constexpr std::string_view kSeedCodecPrefix = "on-the-fly process-seed codec: ";

template <typename... Args>
[[noreturn]] void fail_seed_codec(fmt::format_string<Args...> format, Args&&... args) {
  throw err_seed_codec(fmt::format(format, std::forward<Args>(args)...));
}

// The smallest rows that can pass the seed's rules: a state with one flavour and no mass slot, an
// anchor with one such state, a pairing class with a one-byte species and one endpoint a side, an
// endpoint, a u32 entry. A coupling policy row counts one byte.
constexpr std::uint64_t kMinStateBytes = 211;
// The 20 bytes are slot 4, label 4, three one-byte fields, the contract's presence byte and the
// state count of 8. The 211 of a state are 168 up to and including the flavour count, 4 for one
// flavour, 38 for flow ID, proof digest, family and orientation, and 1 for an absent mass slot.
constexpr std::uint64_t kMinAnchorBytes = 20 + kMinStateBytes;
// Species length 8 and one byte of text, digest 32, and twice an endpoint count of 8 with one
// endpoint of 36: 41 + 88 = 129.
constexpr std::uint64_t kMinPairingClassBytes = 129;
// A u32 slot and a 32-byte digest. The length plan multiplies by this too, so it is an exact size
// and not just a lower bound.
constexpr std::uint64_t kEndpointBytes = 36;
constexpr std::uint64_t kU32EntryBytes = 4;
// A written row takes 5 bytes without a limit and 9 with one, so this bound is loose; the field
// reads still stop at the end of the payload.
constexpr std::uint64_t kMinCouplingRowBytes = 1;

// Room for `count` rows, reserved at once after the count was checked against the payload.
template <typename Row>
void reserve_seed_rows(std::vector<Row>& rows, std::uint64_t count, std::string_view label) {
  // The size test comes before the cast, which could cut a u64 count short where `std::size_t` is
  // narrower. Its throw happens inside the callable, so it is reported like a failed allocation.
  const std::string_view failure = allocation_failure([&] {
    if (count > rows.max_size()) throw std::length_error("row count");
    rows.reserve(static_cast<std::size_t>(count));
  });
  if (!failure.empty()) fail_seed_codec("could not reserve {} rows for {}: {}", count, label, failure);
}

std::uint64_t read_seed_u64(SeedReader& reader, SeedLabel label) { return load_u64_le(reader.read_bytes(8, label).data()); }

// Sixteen bytes, the width `SeedFieldWriter::exact` writes for a numerator or a denominator.
ExactInteger read_seed_i128(SeedReader& reader, SeedLabel label) {
  return load_le<ExactInteger>(reader.read_bytes(16, label).data());
}

// `codes` is the number of valid values, counted from 0, so with 4 codes the bytes 0 to 3 pass and
// 4 is refused. The test precedes the cast because the cast itself checks nothing.
template <typename Enum>
Enum read_seed_enum(SeedReader& reader, std::string_view label, std::uint8_t codes, std::string_view what) {
  const std::uint8_t byte = read_seed_u8(reader, label);
  if (byte >= codes) fail_seed_codec("malformed {} discriminant {}", what, byte);
  return static_cast<Enum>(byte);
}

// Reads the fields in the order `write_source_state` puts them; a field added to one has to go at
// the same place in the other and into the length plan.
SourceState read_source_state(SeedReader& reader) {
  SourceState state;
  state.state_index = read_seed_u32(reader, "source state index");
  state.public_helicity = read_seed_i32(reader, "source state public helicity");
  state.source_helicity = read_seed_i32(reader, "source state source helicity");
  state.source_template_id = read_seed_u32(reader, "source state source-template ID");
  state.current_state_template_id = read_seed_u32(reader, "source state current-template ID");
  state.source_semantic_digest = read_seed_digest(reader, "source state source semantic digest");
  state.current_semantic_digest = read_seed_digest(reader, "source state current semantic digest");
  state.momentum_sign = read_seed_i32(reader, "source state momentum sign");
  state.crossing_phase = read_seed_exact_complex(reader, "source state crossing phase");
  state.spin_state = read_seed_i32(reader, "source state spin state");
  state.chirality = read_seed_i32(reader, "source state chirality");
  // The count is checked against the remaining bytes before room is reserved: 100 entries need 400
  // bytes, so with 399 left the read fails without an allocation.
  const std::uint64_t flavours = read_seed_count(reader, kU32EntryBytes, "source flavour flow");
  reserve_seed_rows(state.flavour_flow, flavours, "source flavour flow");
  for (std::uint64_t i = 0; i < flavours; ++i) {
    state.flavour_flow.push_back(read_seed_u32(reader, "source flavour-flow entry"));
  }
  state.quantum_number_flow_id = read_seed_u32(reader, "source state quantum-number flow ID");
  state.color_seed_proof_digest = read_seed_digest(reader, "source state color-seed proof digest");
  state.wavefunction_family = read_seed_wavefunction_family(reader, "source wavefunction family");
  state.orientation = read_seed_source_orientation(reader, "source orientation");
  state.prepared_mass_parameter_slot = read_seed_optional_u32(reader, "source state prepared-mass parameter slot");
  return new_source_state(std::move(state));
}

// `index` is the anchor's position in the payload, and the stored slot must equal it: the third
// anchor has slot 2. Slots can thus have no gap and no repeat.
SourceAnchor read_source_anchor(SeedReader& reader, std::uint64_t index) {
  // A slot is a u32, so an anchor beyond that range could not state its own position.
  if (index > std::numeric_limits<std::uint32_t>::max()) {
    fail_seed_codec("source anchor index exceeds its u32 semantic domain");
  }
  const std::uint32_t slot = read_seed_u32(reader, "source anchor slot");
  if (slot != index) fail_seed_codec("source anchor keys are not in canonical dense order");
  const std::uint32_t public_label = read_seed_u32(reader, "source anchor external label");
  const bool is_initial = read_seed_bool(reader, "source anchor initial-state flag");
  const SourceColorRole color_role = read_seed_color_role(reader, "source anchor color role");
  const bool is_fermion = read_seed_bool(reader, "source anchor fermion flag");
  std::optional<Sha256Digest> contract = read_seed_optional_digest(reader, "source anchor pairing-source contract digest");
  const std::uint64_t count = read_seed_count(reader, kMinStateBytes, "source states");
  std::vector<SourceState> states;
  reserve_seed_rows(states, count, "source states");
  for (std::uint64_t i = 0; i < count; ++i) {
    SourceState state = read_source_state(reader);
    // Strictly ascending but not dense, unlike the slots: state indices 0, 2, 5 pass, and 0, 2, 2
    // fail at the third state. Comparing with the last state is enough to rule out duplicates.
    if (!states.empty() && state.state_index <= states.back().state_index) {
      fail_seed_codec("source state keys are not in canonical strict order");
    }
    states.push_back(std::move(state));
  }
  return new_source_anchor(slot, public_label, is_initial, color_role, is_fermion, contract, std::move(states));
}

// Serves both sides of a pairing class. `label` names the side and is combined with a suffix per
// field, so the messages tell the sides apart.
std::vector<PairingEndpoint> read_pairing_endpoints(SeedReader& reader, std::string_view label) {
  const std::uint64_t count = read_seed_count(reader, kEndpointBytes, label);
  std::vector<PairingEndpoint> endpoints;
  reserve_seed_rows(endpoints, count, label);
  for (std::uint64_t i = 0; i < count; ++i) {
    PairingEndpoint endpoint;
    endpoint.source_slot = read_seed_u32(reader, SeedLabel(label, " source slot"));
    // Compared before the digest is read, so a slot out of order is reported even when the payload
    // ends right after it.
    if (!endpoints.empty() && endpoint.source_slot <= endpoints.back().source_slot) {
      fail_seed_codec("{} keys are not in canonical strict order", label);
    }
    endpoint.contract_digest = read_seed_digest(reader, SeedLabel(label, " source-contract digest"));
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

// The payload length, added up with overflow refused.
class SeedLengthPlan {
 public:
  // A sum that leaves u64 is refused instead of wrapping, since a wrapped total would reserve too
  // little and then fail the comparison at the end of the encoder.
  void add(std::uint64_t bytes) {
    if (!checked_add(total_, bytes, total_)) overflow();
  }
  void add_rows(std::uint64_t rows, std::uint64_t row_bytes) {
    std::uint64_t bytes = 0;
    if (!checked_mul(rows, row_bytes, bytes)) overflow();
    add(bytes);
  }
  // An optional costs its presence byte in both cases: with a 4-byte value, 5 when present and 1
  // when absent.
  void add_optional(bool present, std::uint64_t value_bytes) { add(present ? 1 + value_bytes : 1); }
  std::uint64_t total() const noexcept { return total_; }

 private:
  [[noreturn]] static void overflow() { fail_seed_codec("payload byte accounting overflows u64"); }
  std::uint64_t total_ = 0;
};

// Magic 8, schema version 4, hash revision 4 and six digests of 32: 208 bytes.
constexpr std::uint64_t kSeedHeadBytes = 8 + 4 + 4 + 6 * 32;

// Fields go to the writer as raw bytes, texts with their length, optional u32 with presence.
class SeedFieldWriter {
 public:
  // Keeps a reference, so the `SeedWriter` must outlive this object.
  explicit SeedFieldWriter(SeedWriter& writer) noexcept : writer_(writer) {}

  // The width on the wire is the size of the argument's type, so changing the type of a seed field
  // changes the layout. The encoder's final comparison notices a changed width, as the plan's
  // widths are written out as numbers.
  template <typename T>
  void scalar(T value) {
    std::uint8_t raw[sizeof(T)];
    store_le(raw, value);
    writer_.put_bytes(raw);
  }
  void u8(std::uint8_t value) { writer_.put_bytes(std::span(&value, 1)); }
  void boolean(bool value) { u8(value ? 1 : 0); }
  void digest(const Sha256Digest& value) { writer_.put_bytes(value); }
  // Widened explicitly, so a count takes 8 bytes whatever the size of `std::size_t`.
  void count(std::size_t value) { scalar<std::uint64_t>(value); }
  // Two 16-byte integers, numerator first; the real and imaginary parts of a phase thus take 64
  // bytes.
  void exact(const ExactRational& value) {
    scalar<ExactInteger>(value.numerator);
    scalar<ExactInteger>(value.denominator);
  }
  void text(std::string_view value) { writer_.put_len_prefixed_bytes(value); }
  void optional_u32(std::optional<std::uint32_t> value) { writer_.put_optional_u32(value); }
  void optional_digest(const std::optional<Sha256Digest>& value) {
    boolean(value.has_value());
    if (value) digest(*value);
  }
  void endpoints(const std::vector<PairingEndpoint>& list) {
    count(list.size());
    for (const PairingEndpoint& endpoint : list) {
      scalar(endpoint.source_slot);
      digest(endpoint.contract_digest);
    }
  }

 private:
  SeedWriter& writer_;
};

void write_source_state(SeedFieldWriter& out, const SourceState& state) {
  out.scalar(state.state_index);
  out.scalar(state.public_helicity);
  out.scalar(state.source_helicity);
  out.scalar(state.source_template_id);
  out.scalar(state.current_state_template_id);
  out.digest(state.source_semantic_digest);
  out.digest(state.current_semantic_digest);
  out.scalar(state.momentum_sign);
  out.exact(state.crossing_phase.real);
  out.exact(state.crossing_phase.imag);
  out.scalar(state.spin_state);
  out.scalar(state.chirality);
  // The count goes ahead of the entries because the reader needs it to know where the flavours end
  // and the flow ID begins.
  out.count(state.flavour_flow.size());
  for (const std::uint32_t flavour : state.flavour_flow) out.scalar(flavour);
  out.scalar(state.quantum_number_flow_id);
  out.digest(state.color_seed_proof_digest);
  out.u8(static_cast<std::uint8_t>(state.wavefunction_family));
  out.u8(static_cast<std::uint8_t>(state.orientation));
  out.optional_u32(state.prepared_mass_parameter_slot);
}

}  // namespace

TrindleError err_seed_codec(std::string_view text) {
  std::string message;
  message.reserve(kSeedCodecPrefix.size() + text.size());
  message.append(kSeedCodecPrefix).append(text);
  return TrindleError(ErrorKind::InvalidArgument, std::move(message));
}

// The pieces are joined here and not earlier. In this file that happens on failing branches, so a
// successful read builds no label string.
std::string SeedLabel::render() const {
  std::string text;
  text.reserve(base.size() + suffix.size() + suffix2.size());
  text.append(base).append(suffix).append(suffix2);
  return text;
}

// The cursor moves only when the whole range fits; on failure it stays where it was. With position
// 10 and limit 16, a request for 8 gives end 18 and is refused, while a request for 6 ends exactly
// at the limit and passes. The returned span points into the payload, so it is valid only as long
// as those bytes are.
std::span<const std::uint8_t> SeedReader::read_bytes(std::uint64_t count, SeedLabel label) {
  std::uint64_t end = 0;
  // Without this test a huge count could wrap `end` to a small number and pass the limit test.
  if (!checked_add(position, count, end)) fail_seed_codec("{} byte range overflows u64", label.render());
  if (end > limit) {
    fail_seed_codec("truncated {} at byte {}: need {}, have {}", label.render(), position, count, remaining());
  }
  const std::span<const std::uint8_t> out(bytes + position, static_cast<std::size_t>(count));
  position = static_cast<std::size_t>(end);
  return out;
}

std::uint8_t read_seed_u8(SeedReader& reader, SeedLabel label) { return reader.read_bytes(1, label)[0]; }

std::uint32_t read_seed_u32(SeedReader& reader, SeedLabel label) {
  return load_u32_le(reader.read_bytes(4, label).data());
}

// The four bytes are taken as two's complement: FF FF FF FF gives -1.
std::int32_t read_seed_i32(SeedReader& reader, SeedLabel label) {
  return static_cast<std::int32_t>(read_seed_u32(reader, label));
}

bool read_seed_bool(SeedReader& reader, SeedLabel label) {
  const std::uint8_t byte = read_seed_u8(reader, label);
  // Nonzero is not enough for true: a 2 is refused, so a flag has one encoding per value.
  if (byte > 1) fail_seed_codec("{} has malformed boolean discriminant {}", label.render(), byte);
  return byte == 1;
}

namespace {

// A missing presence byte is reported with the suffix, a value other than 0 or 1 under the field's
// plain label.
bool read_seed_presence(SeedReader& reader, std::string_view label) {
  const std::uint8_t byte = read_seed_u8(reader, SeedLabel(label, " presence"));
  if (byte > 1) fail_seed_codec("{} has malformed optional discriminant {}", label, byte);
  return byte == 1;
}

}  // namespace

// An absent value occupies the presence byte alone, so nothing more is read for it.
std::optional<std::uint32_t> read_seed_optional_u32(SeedReader& reader, std::string_view label) {
  if (!read_seed_presence(reader, label)) return std::nullopt;
  return read_seed_u32(reader, label);
}

std::optional<Sha256Digest> read_seed_optional_digest(SeedReader& reader, std::string_view label) {
  if (!read_seed_presence(reader, label)) return std::nullopt;
  return read_seed_digest(reader, label);
}

Sha256Digest read_seed_digest(SeedReader& reader, SeedLabel label) {
  const std::span<const std::uint8_t> bytes = reader.read_bytes(32, label);
  // Applies to whichever digest field is being read, so a seed with a zeroed digest does not
  // decode.
  if (all_zero(bytes)) fail_seed_codec("semantic digest must not be all zero");
  Sha256Digest digest;
  std::memcpy(digest.data(), bytes.data(), digest.size());
  return digest;
}

std::string read_seed_text(SeedReader& reader, std::string_view label) {
  const std::uint64_t size = read_seed_u64(reader, SeedLabel(label, " byte count"));
  // The bytes are bounds-checked before anything is reserved, so that a damaged length fails at
  // once instead of asking the allocator for it.
  const std::string_view bytes = as_text(reader.read_bytes(size, label));
  std::string problem;
  // `bytes` still views the payload here; the copy into a string is made after the UTF-8 test.
  if (!utf8_text_or_problem(bytes, problem)) fail_seed_codec("{} is not UTF-8: {}", label, problem);
  std::string text;
  const std::string_view failure = allocation_failure([&] { text.reserve(bytes.size()); });
  if (!failure.empty()) fail_seed_codec("could not reserve {} bytes for {}: {}", size, label, failure);
  text.append(bytes);
  return text;
}

// Bounds what a caller reserves by what the payload can hold. Ten states need at least 2110 bytes,
// so a count of 10 with 2000 left fails here before a row is read. `minimum_row_bytes` must not
// exceed the smallest valid row, or valid payloads would be refused.
std::uint64_t read_seed_count(SeedReader& reader, std::uint64_t minimum_row_bytes, std::string_view label) {
  const std::uint64_t count = read_seed_u64(reader, SeedLabel(label, " count"));
  std::uint64_t minimum = 0;
  if (!checked_mul(count, minimum_row_bytes, minimum)) fail_seed_codec("{} minimum byte length overflows u64", label);
  if (minimum > reader.remaining()) fail_seed_codec("{} count cannot fit in the remaining payload", label);
  return count;
}

ExactRational read_seed_exact_rational(SeedReader& reader, SeedLabel label) {
  const ExactInteger numerator = read_seed_i128(reader, SeedLabel(label.base, label.suffix, " numerator"));
  const ExactInteger denominator = read_seed_i128(reader, SeedLabel(label.base, label.suffix, " denominator"));
  // The sign lives in the numerator, so 1/-2 is refused rather than turned into -1/2. A zero
  // denominator fails here as well, before the rational is constructed.
  if (denominator < 1) fail_seed_codec("exact rational denominator must be positive");
  // The lowest i128 has no positive counterpart, so negating it would overflow.
  if (numerator == std::numeric_limits<ExactInteger>::min()) {
    fail_seed_codec("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  }
  const ExactRational reduced(numerator, denominator);
  // The stored pair must already be in lowest terms: 2/4 reduces to 1/2, differs from what was
  // read, and is refused.
  if (reduced.numerator != numerator || reduced.denominator != denominator) {
    fail_seed_codec("{} is not canonically reduced", label.render());
  }
  return reduced;
}

ExactComplexRational read_seed_exact_complex(SeedReader& reader, std::string_view label) {
  ExactComplexRational value;
  value.real = read_seed_exact_rational(reader, SeedLabel(label, " real"));
  value.imag = read_seed_exact_rational(reader, SeedLabel(label, " imaginary"));
  return value;
}

// The number of codes must grow with the enumeration; a new enumerator left out here could be
// written but not read back. The same holds for the three readers below.
SourceColorRole read_seed_color_role(SeedReader& reader, std::string_view label) {
  return read_seed_enum<SourceColorRole>(reader, label, 4, "source anchor color-role");
}

SourceWavefunctionFamily read_seed_wavefunction_family(SeedReader& reader, std::string_view label) {
  return read_seed_enum<SourceWavefunctionFamily>(reader, label, 5, "source wavefunction-family");
}

SourceOrientation read_seed_source_orientation(SeedReader& reader, std::string_view label) {
  return read_seed_enum<SourceOrientation>(reader, label, 3, "source-orientation");
}

CouplingOrderPolicy read_seed_coupling_order_policy(SeedReader& reader, std::string_view label) {
  return read_seed_enum<CouplingOrderPolicy>(reader, label, 2, "coupling-order policy");
}

void check_seed_no_trailing_bytes(const SeedReader& reader) {
  if (reader.remaining() != 0) fail_seed_codec("payload contains {} trailing bytes", reader.remaining());
}

OnTheFlyProcessSeed decode_on_the_fly_process_seed(std::span<const std::uint8_t> payload) {
  SeedReader reader(payload);
  // Magic, version and revision are tested before the rest is read, since the field order below
  // holds for this one layout.
  if (as_text(reader.read_bytes(8, "magic")) != kOnTheFlyProcessSeedMagic) {
    fail_seed_codec("unsupported payload magic; expected on-the-fly process-seed schema v1");
  }
  const std::uint32_t version = read_seed_u32(reader, "schema version");
  // The expected numbers in this message and the next are literals and have to be kept in step
  // with the constants.
  if (version != kOnTheFlyProcessSeedSchemaVersion) {
    fail_seed_codec("unsupported on-the-fly process-seed schema version {}; expected 1", version);
  }
  const std::uint32_t revision = read_seed_u32(reader, "semantic hash revision");
  if (revision != kOnTheFlyProcessSeedHashRevision) {
    fail_seed_codec("unsupported on-the-fly process-seed semantic hash revision {}; expected 2", revision);
  }
  ProcessSeedDigests digests;
  digests.process_digest = read_seed_digest(reader, "process digest");
  digests.compiled_model_digest = read_seed_digest(reader, "model digest");
  digests.recurrence_template_catalog_digest = read_seed_digest(reader, "template-catalog digest");
  digests.prepared_kernel_pack_digest = read_seed_digest(reader, "prepared-pack digest");
  digests.recurrence_direct_template_catalog_digest = read_seed_digest(reader, "direct-catalog digest");
  digests.normalization_semantic_digest = read_seed_digest(reader, "normalization semantic digest");
  std::string convention = read_seed_text(reader, "normalization convention");

  const std::uint64_t anchor_count = read_seed_count(reader, kMinAnchorBytes, "source anchors");
  std::vector<SourceAnchor> anchors;
  reserve_seed_rows(anchors, anchor_count, "source anchors");
  for (std::uint64_t i = 0; i < anchor_count; ++i) anchors.push_back(read_source_anchor(reader, i));

  const std::uint64_t permutation_count = read_seed_count(reader, kU32EntryBytes, "external gather permutation");
  std::vector<std::uint32_t> permutation;
  reserve_seed_rows(permutation, permutation_count, "external gather permutation");
  for (std::uint64_t i = 0; i < permutation_count; ++i) {
    permutation.push_back(read_seed_u32(reader, "external gather-permutation slot"));
  }

  const CouplingOrderPolicy policy = read_seed_coupling_order_policy(reader, "coupling-order policy");
  const std::uint64_t row_count = read_seed_count(reader, kMinCouplingRowBytes, "coupling policy rows");
  // One row holds a weight and its optional limit, so the two lists come out equally long and
  // index i means the same coupling order in both.
  std::vector<std::uint32_t> hierarchies;
  std::vector<std::optional<std::uint32_t>> limits;
  reserve_seed_rows(hierarchies, row_count, "coupling hierarchies");
  reserve_seed_rows(limits, row_count, "coupling limits");
  for (std::uint64_t i = 0; i < row_count; ++i) {
    hierarchies.push_back(read_seed_u32(reader, "coupling hierarchy"));
    limits.push_back(read_seed_optional_u32(reader, "explicit coupling limit"));
  }

  const std::uint64_t class_count = read_seed_count(reader, kMinPairingClassBytes, "pairing classes");
  std::vector<PairingClass> classes;
  reserve_seed_rows(classes, class_count, "pairing classes");
  for (std::uint64_t i = 0; i < class_count; ++i) {
    std::string species = read_seed_text(reader, "pairing species");
    // Species ascend strictly in byte order, so a repeated species is refused too. The first class
    // has nothing to compare with.
    if (!classes.empty() && species <= classes.back().species) {
      fail_seed_codec("pairing class species keys are not in canonical strict order");
    }
    const Sha256Digest species_digest = read_seed_digest(reader, "pairing species semantic digest");
    std::vector<PairingEndpoint> fundamental = read_pairing_endpoints(reader, "fundamental pairing endpoints");
    std::vector<PairingEndpoint> antifundamental = read_pairing_endpoints(reader, "antifundamental pairing endpoints");
    classes.push_back(
        new_pairing_class(std::move(species), species_digest, std::move(fundamental), std::move(antifundamental)));
  }
  check_seed_no_trailing_bytes(reader);

  // The payload stores the convention and the normalization digest but no factor, so one is passed
  // in its place.
  return assemble_process_seed(digests, std::move(convention), ExactComplexRational::one(), std::move(anchors),
                               std::move(permutation), policy, std::move(hierarchies), std::move(limits),
                               std::move(classes));
}

// Walks the seed in the encoder's order and adds sizes without writing. An anchor without a
// contract and with one smallest state adds 11 + 1 + 8 + 211 = 231, which is `kMinAnchorBytes`.
// The bare 8s are u64 counts or text lengths.
std::uint64_t encoded_process_seed_length(const OnTheFlyProcessSeed& seed) {
  SeedLengthPlan plan;
  plan.add(kSeedHeadBytes);
  plan.add(8);
  plan.add(seed.normalization_convention.size());
  plan.add(8);
  for (const SourceAnchor& anchor : seed.source_anchors) {
    plan.add(4 + 4 + 1 + 1 + 1);
    plan.add_optional(anchor.pairing_contract_digest.has_value(), 32);
    plan.add(8);
    for (const SourceState& state : anchor.states) {
      // Five u32, two digests, the sign, the phase, spin and chirality, the flavour count.
      plan.add(5 * 4 + 2 * 32 + 4 + 64 + 2 * 4 + 8);
      plan.add_rows(state.flavour_flow.size(), 4);
      // The flow ID, the colour-seed proof digest, family and orientation.
      plan.add(4 + 32 + 1 + 1);
      plan.add_optional(state.prepared_mass_parameter_slot.has_value(), 4);
    }
  }
  plan.add(8);
  plan.add_rows(seed.external_permutation.size(), 4);
  plan.add(1);
  plan.add(8);
  // Has to be the same row count the encoder uses, or the final comparison fails.
  const std::size_t rows = std::min(seed.coupling_hierarchies.size(), seed.coupling_limits.size());
  for (std::size_t i = 0; i < rows; ++i) {
    plan.add(4);
    plan.add_optional(seed.coupling_limits[i].has_value(), 4);
  }
  plan.add(8);
  for (const PairingClass& pairing_class : seed.pairing_classes) {
    plan.add(8);
    plan.add(pairing_class.species.size());
    plan.add(32 + 8);
    plan.add_rows(pairing_class.fundamental_endpoints.size(), kEndpointBytes);
    plan.add(8);
    plan.add_rows(pairing_class.antifundamental_endpoints.size(), kEndpointBytes);
  }
  return plan.total();
}

std::vector<std::uint8_t> encode_on_the_fly_process_seed(const OnTheFlyProcessSeed& seed) {
  const std::uint64_t planned = encoded_process_seed_length(seed);
  std::vector<std::uint8_t> payload;
  // Reserving the planned length up front keeps the payload from being reallocated step by step
  // while the fields are written.
  const std::string_view failure = allocation_failure([&] {
    if (planned > payload.max_size()) throw std::length_error("payload length");
    payload.reserve(static_cast<std::size_t>(planned));
  });
  if (!failure.empty()) fail_seed_codec("could not reserve {} bytes for encoded payload: {}", planned, failure);

  SeedWriter writer(payload);
  SeedFieldWriter out(writer);
  writer.put_bytes(as_bytes(kOnTheFlyProcessSeedMagic));
  out.scalar(kOnTheFlyProcessSeedSchemaVersion);
  out.scalar(kOnTheFlyProcessSeedHashRevision);
  out.digest(seed.process_digest);
  out.digest(seed.compiled_model_digest);
  out.digest(seed.recurrence_template_catalog_digest);
  out.digest(seed.prepared_kernel_pack_digest);
  out.digest(seed.recurrence_direct_template_catalog_digest);
  out.digest(seed.normalization_semantic_digest);
  out.text(seed.normalization_convention);

  out.count(seed.source_anchors.size());
  for (const SourceAnchor& anchor : seed.source_anchors) {
    out.scalar(anchor.source_slot);
    out.scalar(anchor.public_label);
    out.boolean(anchor.is_initial);
    out.u8(static_cast<std::uint8_t>(anchor.color_role));
    out.boolean(anchor.is_fermion);
    out.optional_digest(anchor.pairing_contract_digest);
    out.count(anchor.states.size());
    for (const SourceState& state : anchor.states) write_source_state(out, state);
  }
  out.count(seed.external_permutation.size());
  for (const std::uint32_t slot : seed.external_permutation) out.scalar(slot);
  out.u8(static_cast<std::uint8_t>(seed.coupling_order_policy));
  // The rows of the policy: the two lists have one common length in an assembled seed.
  const std::size_t rows = std::min(seed.coupling_hierarchies.size(), seed.coupling_limits.size());
  out.count(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    out.scalar(seed.coupling_hierarchies[i]);
    out.optional_u32(seed.coupling_limits[i]);
  }
  out.count(seed.pairing_classes.size());
  for (const PairingClass& pairing_class : seed.pairing_classes) {
    out.text(pairing_class.species);
    out.digest(pairing_class.species_digest);
    out.endpoints(pairing_class.fundamental_endpoints);
    out.endpoints(pairing_class.antifundamental_endpoints);
  }

  // Compares what was written with the plan. A mismatch means that the two disagree about a field,
  // which is an error of this code and not of the seed, hence `Internal` where `fail_seed_codec`
  // gives InvalidArgument.
  if (writer.count() != planned || payload.size() != planned) {
    fail(ErrorKind::Internal, "on-the-fly process-seed encoder produced an inconsistent byte count");
  }
  return payload;
}

}  // namespace trindle
