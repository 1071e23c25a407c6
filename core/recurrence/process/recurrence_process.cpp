/*
 * Turns a builder input into a validated process summary. The reader checks the ABI, decodes the
 * catalogs, then the header, and hands these to the section validators in a fixed order; the first
 * failure ends the run. Digest roles are passed along in one map from which named entries are
 * taken, and the remainder goes into the summary. Parsing an owned input runs the same reader over
 * a view and then moves the input in beside its summary.
 */
#include "recurrence/process/recurrence_process.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/error.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/external_legs.hpp"
#include "recurrence/input/fermion_pairing.hpp"
#include "recurrence/input/lc_sectors.hpp"
#include "recurrence/input/process_catalogs.hpp"
#include "recurrence/input/process_flows.hpp"
#include "recurrence/input/process_identity.hpp"
#include "recurrence/input/process_references.hpp"
#include "recurrence/manifest/manifest_ids.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

namespace {

// The position of each text is its enumerator's number, and both the lookup and the parser depend
// on that. A new kind must take the same place here and in SemanticTemplateKind.
constexpr std::array<std::string_view, 9> kSemanticTemplateKindTexts = {
    "parameter", "current-state", "source",  "quantum-flow",  "transition",
    "propagator", "closure",      "color-contraction", "symmetry-proof"};

// The actual size is narrowed first, so a table too long for u32 is reported as such and not as a
// mismatch. Four declared legs against five rows give "declares 4 external legs, found 5".
void check_declared_count(std::string_view label, std::uint32_t declared, std::size_t rows) {
  const std::uint32_t found = table_length_u32(label, rows);
  if (declared != found) {
    fail(ErrorKind::InvalidArgument, "recurrence process header declares {} {}, found {}", declared, label, found);
  }
}

struct ProcessHeader {
  // Borrowed from the string catalog, so it is valid only while the input's bytes are; the summary
  // later makes its own copy.
  std::string_view process_id;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  bool selected_flow_mode = false;
  bool selected_source_mode = false;
};

// Checks the single header row against the input. The row count comes first because the rest reads
// row 0, and the schema comes before the fields whose meaning depends on it. Catalogs must already
// be decoded, since the ABI text and process ID are string IDs.
ProcessHeader read_process_header(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs) {
  if (input.header.size() != 1) {
    fail(ErrorKind::InvalidArgument, "recurrence process header must contain one row, found {}", input.header.size());
  }
  const BuilderHeaderRow& row = input.header[0];
  if (row.schema_version != 1) {
    fail(ErrorKind::Compatibility, "unsupported recurrence process input schema {}; expected {}", row.schema_version, 1);
  }
  expect_catalog_string(catalogs.strings, row.abi_string_id, recurrence_ids::kBuilderInputAbi, "recurrence process ABI");
  ProcessHeader header;
  header.process_id = catalog_string(catalogs.strings, row.process_id_string_id, "recurrence process ID");
  header.strategy = decode_recurrence_strategy(row.layout);
  header.selected_flow_mode = parse_selected_flow_mode(row);
  header.selected_source_mode = parse_selected_source_mode(row);
  check_declared_count("external legs", row.external_leg_count, input.external_legs.size());
  check_declared_count("physical LC sectors", row.physical_sector_count, input.physical_lc_sectors.size());
  check_declared_count("public LC flows", row.public_flow_count, input.public_lc_flows.size());
  check_declared_count("replay partitions", row.replay_partition_count, input.replay_partitions.size());
  check_declared_count("coupling limits", row.coupling_limit_count, input.coupling_limits.size());
  check_declared_count("parameter projections", row.parameter_projection_count, input.parameter_projection.size());
  check_id_reference(row.process_support_mask_id, input.bitset_ranges.size(), "process support mask");
  // Equality is the failing case: mode on with no rows compares true with true, and mode off with
  // rows compares false with false. Only the two consistent combinations differ.
  if (header.selected_flow_mode == input.selected_public_flow_coverage.empty()) {
    fail(ErrorKind::InvalidArgument, "selected-flow header mode disagrees with process coverage rows");
  }
  if (header.selected_source_mode == input.selected_source_coverage.empty()) {
    fail(ErrorKind::InvalidArgument, "selected-source header mode disagrees with process coverage rows");
  }
  return header;
}

}  // namespace

std::string_view semantic_template_kind_text(SemanticTemplateKind kind) noexcept {
  return kSemanticTemplateKindTexts[static_cast<std::size_t>(kind)];
}

// A linear search over nine texts, exact and case-sensitive: "source" gives Source, while "Source"
// is rejected.
SemanticTemplateKind parse_semantic_template_kind(std::string_view text) {
  for (std::size_t k = 0; k < kSemanticTemplateKindTexts.size(); ++k) {
    if (kSemanticTemplateKindTexts[k] == text) return static_cast<SemanticTemplateKind>(k);
  }
  fail(ErrorKind::InvalidArgument, "unsupported process semantic-template kind {}", text);
}

// Binary search on the pair (kind, template ID), so the references must already be sorted by that
// pair; on unsorted input an existing entry could be missed.
bool has_semantic_template(std::span<const SemanticTemplateReference> sorted, SemanticTemplateKind kind,
                           std::uint32_t template_id) noexcept {
  const auto key = std::pair(kind, template_id);
  const auto found = std::lower_bound(sorted.begin(), sorted.end(), key, [](const SemanticTemplateReference& r, const auto& k) {
    return std::pair(r.kind, r.template_id) < k;
  });
  // The search stops at the first entry not below the key, which may be another one. Among (2, 1)
  // and (2, 4), key (2, 3) lands on (2, 4) and is refused here; a key past the last entry lands on
  // the end.
  return found != sorted.end() && found->kind == kind && found->template_id == template_id;
}

std::uint32_t table_length_u32(std::string_view label, std::uint64_t n) {
  // Taken as 64 bits and compared before the cast, because narrowing 4294967296 would silently
  // give 0. The value 4294967295 itself still passes.
  if (n > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "{} length {} exceeds u32", label, n);
  return static_cast<std::uint32_t>(n);
}

// Rejects rather than treating each nonzero byte as on, so a damaged or newer header value is not
// mistaken for a selection.
bool parse_selected_flow_mode(const BuilderHeaderRow& header) {
  if (header.selected_flow_mode > 1) {
    fail(ErrorKind::InvalidArgument, "header.selected_flow_mode must be zero or one, found {}", header.selected_flow_mode);
  }
  return header.selected_flow_mode == 1;
}

bool parse_selected_source_mode(const BuilderHeaderRow& header) {
  if (header.selected_source_mode > 1) {
    fail(ErrorKind::InvalidArgument, "header.selected_source_mode must be zero or one, found {}",
         header.selected_source_mode);
  }
  return header.selected_source_mode == 1;
}

// The order of calls decides which error a faulty input reports, so moving a check changes visible
// behaviour. It also follows data: catalogs feed the header, and the header's strategy and source
// mode feed later validators.
RecurrenceProcessSummary read_recurrence_builder_input(const RecurrenceBuilderInputView& input) {
  if (input.abi != recurrence_ids::kBuilderInputAbi) {
    fail(ErrorKind::Compatibility, "unsupported recurrence process input ABI {}; expected {}", input.abi, recurrence_ids::kBuilderInputAbi);
  }
  const ProcessCatalogs catalogs = read_process_catalogs(input);
  const ProcessHeader header = read_process_header(input, catalogs);
  SemanticDigestRoles roles = read_semantic_digest_roles(input, catalogs);
  // These four roles are taken out of the map by name. What stays in it is available to the
  // pairing reader and ends up as additional roles, so taking one later would change what both
  // see.
  SemanticDigest process = take_semantic_digest_role(roles, "process");
  SemanticDigest model_catalog = take_semantic_digest_role(roles, "model-catalog");
  SemanticDigest prepared_catalog = take_semantic_digest_role(roles, "prepared-catalog");
  SemanticDigest color_plan = take_semantic_digest_role(roles, "color-plan");
  // Read before the validators below because legs, couplings and parameters are checked against
  // these references.
  std::vector<SemanticTemplateReference> references = read_semantic_template_references(input, catalogs);
  check_dense_section_ids(input);
  check_process_references(input, catalogs);
  validate_external_legs(input, catalogs.bitsets(), references);
  validate_physical_lc_sectors(input, catalogs);
  validate_public_lc_flows(input, catalogs.strings);
  validate_replay_partitions(input, header.strategy);
  check_selected_coverage(input, header.selected_source_mode);
  validate_coupling_and_parameter_sections(input, catalogs.strings, references);
  validate_normalization(input.normalization, catalogs);
  // Comes last as it needs the process ID from the header and the roles left after the four above;
  // it yields no summary when the input has no pairing section.
  std::optional<FermionPairingSummary> fermion_pairing = read_fermion_pairing_tables(input, header.process_id, roles);

  // Built only after each check has passed. Roles and references are moved in, so nothing below
  // may use the locals again, and the process ID is copied because the local is a view.
  return RecurrenceProcessSummary{
      .process_id = std::string(header.process_id),
      .strategy = header.strategy,
      .external_leg_count = table_length_u32("process external legs", input.external_legs.size()),
      .source_state_count = table_length_u32("process source states", input.source_states.size()),
      .physical_sector_count = table_length_u32("physical LC sectors", input.physical_lc_sectors.size()),
      .public_flow_count = table_length_u32("public LC flows", input.public_lc_flows.size()),
      .replay_partition_count = table_length_u32("replay partitions", input.replay_partitions.size()),
      .replay_target_count = table_length_u32("replay targets", input.replay_targets.size()),
      .semantic_template_reference_count =
          table_length_u32("semantic-template references", input.semantic_template_references.size()),
      .selected_flow_mode = header.selected_flow_mode,
      .selected_source_mode = header.selected_source_mode,
      .semantic_template_references = std::move(references),
      .semantic_digests =
          ProcessSemanticDigests{
              .input_digest = SemanticDigest::create(input.input_digest),
              .process = process,
              .model_catalog = model_catalog,
              .prepared_catalog = prepared_catalog,
              .color_plan = color_plan,
              .additional_roles = std::move(roles),
          },
      .fermion_pairing = std::move(fermion_pairing),
  };
}

RecurrenceProcess parse_recurrence_builder_input(RecurrenceBuilderInput input) {
  // The summary is finished in its own statement before the input is moved, since the view points
  // into that input. The summary owns its strings and vectors and so does not depend on where the
  // input ends up.
  RecurrenceProcessSummary summary = read_recurrence_builder_input(make_builder_input_view(input));
  return RecurrenceProcess{std::move(summary), std::move(input)};
}

// Filters the map in its own key order, so no sort is needed. The returned views point at the
// map's keys: the process must outlive them, and passing a temporary would leave them dangling.
std::vector<std::string_view> declared_helicity_proofs(const RecurrenceProcess& process) {
  std::vector<std::string_view> names;
  for (const auto& [role, digest] : process.semantic_digests.additional_roles) {
    const std::string_view name = role;
    if (name.starts_with("helicity-support:") || name.starts_with("helicity-equivalence:")) names.push_back(name);
  }
  return names;
}

// Tests for the section itself and not for its contents, so a pairing section with no rules would
// still switch the ordering on.
bool external_fermion_ordering_switch(const RecurrenceProcess& process) noexcept {
  return process.input.fermion_pairing.has_value();
}

}  // namespace trindle
