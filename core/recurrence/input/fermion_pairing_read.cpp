// Reading the fermion-pairing section: announced by two header roles and carrying their digests,
// named for this process, checked table by table, and tied to the fermionic external legs and
// the ends of the LC open strings.
#include <algorithm>
#include <map>
#include <set>

#include "common/error.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/fermion_pairing.hpp"

namespace trindle {
namespace {

// These two names are the keys under which the caller's role map carries the expected digests; the
// read needs both or neither.
constexpr std::string_view kPairingTopologyRole = "fermion-pairing-topology";
constexpr std::string_view kPairingSemanticRole = "fermion-pairing-semantic";

// The header's digest as a semantic digest; "{what} is invalid: {}" around the refusal.
SemanticDigest pairing_header_digest(const Sha256Digest& bytes, std::string_view what) {
  // create may refuse the bytes by throwing. The error is raised again with the field's name in
  // front and always as InvalidArgument, whatever kind it had before.
  try {
    return SemanticDigest::create(bytes);
  } catch (const TrindleError& error) {
    fail(ErrorKind::InvalidArgument, "{} is invalid: {}", what, error.message());
  }
}

}  // namespace

// Returns nullopt only when the input has neither pairing tables nor pairing roles; every other
// mismatch between the two fails. With tables present, the checks run from the layout inward: ABI
// and header, strings, shape, table contents, digests, and last the ties to external legs and LC
// sectors. The later steps index by values that the earlier ones have bounded, so the order
// matters.
std::optional<FermionPairingSummary> read_fermion_pairing_tables(
    const RecurrenceBuilderInputView& input, std::string_view process_id,
    const std::map<std::string, SemanticDigest, std::less<>>& additional_roles) {
  const auto topology_role = additional_roles.find(kPairingTopologyRole);
  const auto semantic_role = additional_roles.find(kPairingSemanticRole);
  const bool has_topology_role = topology_role != additional_roles.end();
  const bool has_semantic_role = semantic_role != additional_roles.end();
  if (input.fermion_pairing == nullptr) {
    // A single claimed role is enough to refuse an input without tables, since its digest would
    // then have nothing to stand for.
    if (!has_topology_role && !has_semantic_role) return std::nullopt;
    fail(ErrorKind::InvalidArgument, "recurrence process claims fermion-pairing digests without pairing tables");
  }
  if (!has_topology_role) {
    fail(ErrorKind::InvalidArgument, "recurrence fermion-pairing tables lack their topology digest role");
  }
  if (!has_semantic_role) {
    fail(ErrorKind::InvalidArgument, "recurrence fermion-pairing tables lack their semantic digest role");
  }
  const FermionPairingTables& tables = *input.fermion_pairing;

  // The ABI is compared before any row is read, so tables of another layout are reported as a
  // compatibility problem and not as malformed data.
  if (tables.abi != kFermionPairingColumnarAbi) {
    fail(ErrorKind::Compatibility, "unsupported fermion-pairing columnar ABI {}; expected {}", tables.abi,
         kFermionPairingColumnarAbi);
  }
  if (tables.header.size() != 1) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing header must contain one row, found {}", tables.header.size());
  }
  if (tables.rules.empty()) fail(ErrorKind::InvalidArgument, "fermion-pairing catalog has no rules");
  // The entries are views into tables.string_bytes, not copies, and a string ID in the header or a
  // row is a position in this vector.
  const std::vector<std::string_view> strings = decode_pairing_strings(tables.string_ranges, tables.string_bytes);

  const FermionPairingHeaderRow& header = tables.header.front();
  if (header.schema_version != 1) {
    fail(ErrorKind::Compatibility, "unsupported fermion-pairing schema {}; expected {}", header.schema_version, 1);
  }
  // The ABI is stated twice, in tables.abi and as a string named by the header, and both have to
  // equal the same constant.
  expect_catalog_string(strings, header.abi_string_id, kFermionPairingColumnarAbi, "fermion-pairing ABI");
  expect_catalog_string(strings, header.proof_algorithm_string_id, kFermionPairingProofAlgorithm,
                        "fermion-pairing proof algorithm");
  const std::string_view process_key =
      catalog_string(strings, header.process_key_string_id, "fermion-pairing process key");
  if (process_key != process_id) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing process key {} does not match {}", process_key, process_id);
  }

  // Shape goes first because it ties the table sizes to the header counts and checks the range
  // columns before the other checks look at rows. The header's source_count is still only a claim
  // here; it is compared with the external legs further down.
  check_fermion_pairing_shape(tables, header);
  check_fermion_pairing_endpoints(tables, strings, header.source_count);
  check_fermion_pairing_classes(tables, strings, header.source_count);
  check_fermion_pairing_exact_integers(tables);
  check_fermion_pairing_rules(tables, strings, header.source_count);

  FermionPairingSummary summary{
      .fermion_pairing_digest = tables.fermion_pairing_digest,
      .topology_digest = pairing_header_digest(header.topology_digest, "fermion-pairing topology digest"),
      .semantic_digest = pairing_header_digest(header.semantic_digest, "fermion-pairing semantic digest"),
      .source_count = header.source_count,
      .endpoint_count = header.endpoint_count,
      .pairing_class_count = header.pairing_class_count,
      .rule_count = header.rule_count,
  };
  // Reading through the two role iterators is valid because a missing role has already failed
  // above.
  if (summary.topology_digest != topology_role->second) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing topology digest disagrees with the process semantic identity");
  }
  if (summary.semantic_digest != semantic_role->second) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing semantic digest disagrees with the process semantic identity");
  }
  // This equality is what lets the endpoint loop below use header.source_count as the bound for
  // indexing external_legs.
  if (summary.source_count != input.external_legs.size()) {
    fail(ErrorKind::InvalidArgument, "fermion-pairing source count does not match recurrence external legs");
  }

  // Source slot -> colour orientation (0 fundamental, 1 antifundamental) of the open-string ends.
  std::map<std::uint32_t, std::uint8_t> lc_orientations;
  // emplace keeps the first orientation of a slot, so several sectors may name the same slot as
  // long as they agree. Slot 2 entered as 0 twice passes; slot 2 entered as 0 and later as 1
  // fails.
  const auto enter_orientation = [&](std::uint32_t slot, std::uint8_t orientation) {
    const auto [entry, inserted] = lc_orientations.emplace(slot, orientation);
    if (!inserted && entry->second != orientation) {
      fail(ErrorKind::InvalidArgument, "LC sectors assign inconsistent orientations to one fermion endpoint");
    }
  };
  for (const BuilderLcOpenStringRow& open_string : input.lc_open_strings) {
    enter_orientation(open_string.fundamental_source_slot, 0);
    enter_orientation(open_string.antifundamental_source_slot, 1);
  }
  std::set<std::uint32_t> endpoint_slots;
  // The set and the map both iterate by ascending slot, so they can be compared in step. Comparing
  // the sizes first also keeps std::equal from running past the end of the map. Endpoint slots {0,
  // 3} match orientations keyed {0, 3}; {0, 2} do not. With no open strings, only an empty
  // endpoint table passes.
  for (const FermionEndpointRow& endpoint : tables.endpoints) endpoint_slots.insert(endpoint.source_slot);
  const bool covered = endpoint_slots.size() == lc_orientations.size() &&
                       std::equal(endpoint_slots.begin(), endpoint_slots.end(), lc_orientations.begin(),
                                  [](std::uint32_t slot, const auto& entry) { return slot == entry.first; });
  if (!covered) fail(ErrorKind::InvalidArgument, "fermion-pairing endpoints do not cover the LC open-line endpoints");

  for (const FermionEndpointRow& endpoint : tables.endpoints) {
    const std::size_t slot =
        check_id_reference(endpoint.source_slot, header.source_count, "fermion-pairing endpoint source");
    const BuilderExternalLegRow& leg = input.external_legs[slot];
    // The leg's raw flag goes through the parser instead of being used as a bool directly.
    if (!parse_external_leg_is_fermionic(leg.is_fermionic)) {
      fail(ErrorKind::InvalidArgument, "fermion-pairing endpoint references a non-fermionic source");
    }
    if (endpoint.public_label != leg.public_label) {
      fail(ErrorKind::InvalidArgument, "fermion-pairing endpoint public label disagrees with its source");
    }
    // After the coverage test each endpoint slot has an entry, so what this really decides is the
    // orientation: 0 for a fundamental end and 1 for an antifundamental one.
    const auto orientation = lc_orientations.find(endpoint.source_slot);
    if (orientation == lc_orientations.end() || orientation->second != endpoint.color_orientation) {
      fail(ErrorKind::InvalidArgument, "fermion-pairing endpoint orientation disagrees with LC sectors");
    }
  }
  return summary;
}

}  // namespace trindle
