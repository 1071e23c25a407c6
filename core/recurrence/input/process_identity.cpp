/*
 * Turns the header digest rows and template reference rows of a builder input into typed values,
 * and checks the neighbouring sections in place. Rows are resolved through the process catalogs,
 * with an ID tested before it is used as an index, and a violated rule ends in an InvalidArgument
 * failure. The digest map is shared state between two functions: one fills it, the other removes a
 * role each time it hands out a digest. The coupling and parameter check takes a list of template
 * references, so that list has to be read first.
 */
#include "recurrence/input/process_identity.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "recurrence/input/catalog_lookup.hpp"

namespace trindle {

// Works in one pass over the header rows, comparing each role text with the one before. The
// minimum of four counts rows, and since the order is strict, it also guarantees at least four
// different roles.
SemanticDigestRoles read_semantic_digest_roles(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs) {
  if (input.header_digests.size() < 4) {
    fail(ErrorKind::InvalidArgument, "recurrence process header has too few semantic digest roles");
  }
  SemanticDigestRoles roles;
  std::string_view previous;
  for (std::size_t i = 0; i < input.header_digests.size(); ++i) {
    const BuilderHeaderDigestRow& row = input.header_digests[i];
    const std::string_view role = catalog_string(catalogs.strings, row.role_string_id, "process semantic digest role");
    // A strict comparison rejects duplicates as well as disorder: roles a, b, b fail at row 2. The
    // emplace below would otherwise silently keep the first digest of a repeated role.
    if (i > 0 && !(previous < role)) {
      fail(ErrorKind::InvalidArgument, "process semantic digest roles are not in strict canonical order at row {}", i);
    }
    previous = role;
    check_id_reference(row.digest_id, catalogs.digests.size(), "process semantic digest");
    roles.emplace(std::string(role), catalogs.digests[row.digest_id]);
  }
  return roles;
}

// Removal makes each role single use: asking twice for the same role fails the second time as
// missing. Whatever remains in the map after a series of calls is what nobody claimed.
SemanticDigest take_semantic_digest_role(SemanticDigestRoles& roles, std::string_view role) {
  const auto found = roles.find(role);
  if (found == roles.end()) fail(ErrorKind::InvalidArgument, "recurrence process header is missing semantic digest role {}", role);
  // The copy has to come before the erase, which destroys the map node that holds the digest.
  SemanticDigest digest = found->second;
  roles.erase(found);
  return digest;
}

// Two orders are involved. Input rows must ascend by kind text and then template ID, while the
// result is ordered by the enumeration value of the kind, which need not follow the alphabet. An
// empty section gives an empty list.
std::vector<SemanticTemplateReference> read_semantic_template_references(const RecurrenceBuilderInputView& input,
                                                                         const ProcessCatalogs& catalogs) {
  std::vector<SemanticTemplateReference> references;
  references.reserve(input.semantic_template_references.size());
  std::set<Sha256Digest> used;
  std::string_view previous_kind;
  for (std::size_t i = 0; i < input.semantic_template_references.size(); ++i) {
    const BuilderTemplateReferenceRow& row = input.semantic_template_references[i];
    const std::string_view kind_text = catalog_string(catalogs.strings, row.kind_string_id, "process semantic-template kind");
    if (i > 0) {
      const std::uint32_t previous_id = input.semantic_template_references[i - 1].template_id;
      // Pairs compare by kind text first, so template IDs may restart when the kind changes.
      // Within one kind, ID 7 followed by 3 or by another 7 fails.
      if (!(std::pair(previous_kind, previous_id) < std::pair(kind_text, row.template_id))) {
        fail(ErrorKind::InvalidArgument, "process semantic-template references are not in strict canonical order at row {}",
             i);
      }
    }
    previous_kind = kind_text;
    const SemanticTemplateKind kind = parse_semantic_template_kind(kind_text);
    check_id_reference(row.semantic_digest_id, catalogs.digests.size(), "semantic-template digest");
    const SemanticDigest& digest = catalogs.digests[row.semantic_digest_id];
    // The set spans all kinds, so two references may not share a digest even when their kinds or
    // template IDs differ.
    if (!used.insert(digest.bytes()).second) {
      fail(ErrorKind::InvalidArgument, "process semantic-template reference row {} reuses semantic digest {}", i,
           digest_to_text(digest.bytes()));
    }
    SemanticTemplateReference reference{kind, row.template_id, digest, std::nullopt};
    // The all-ones value marks a row without a prepared kernel; the optional then stays empty
    // instead of carrying that number as an ID.
    if (row.prepared_kernel_id != 0xFFFFFFFF) reference.prepared_kernel_id = row.prepared_kernel_id;
    references.push_back(std::move(reference));
  }
  std::sort(references.begin(), references.end(), [](const SemanticTemplateReference& a, const SemanticTemplateReference& b) {
    return std::pair(a.kind, a.template_id) < std::pair(b.kind, b.template_id);
  });
  return references;
}

// Each row must carry its own position as its ID, so slots 0, 2, 1 are rejected. Other code
// depends on this when it uses an ID directly as a row index, as the selected source coverage
// check does with external legs.
void check_dense_section_ids(const RecurrenceBuilderInputView& input) {
  check_dense_catalog_ids("external source slots", input.external_legs,
                          [](const BuilderExternalLegRow& row) { return row.source_slot; });
  check_dense_catalog_ids("physical LC sector IDs", input.physical_lc_sectors,
                          [](const BuilderPhysicalSectorRow& row) { return row.sector_id; });
  check_dense_catalog_ids("public LC flow IDs", input.public_lc_flows,
                          [](const BuilderPublicFlowRow& row) { return row.flow_id; });
  check_dense_catalog_ids("replay partition IDs", input.replay_partitions,
                          [](const BuilderReplayPartitionRow& row) { return row.partition_id; });
  check_dense_catalog_ids("runtime parameter slots", input.parameter_projection,
                          [](const BuilderParameterProjectionRow& row) { return row.runtime_slot; });
}

// Both sections may be empty. The template references must already be read, because each parameter
// row is matched against them.
void validate_coupling_and_parameter_sections(const RecurrenceBuilderInputView& input,
                                              std::span<const std::string_view> strings,
                                              std::span<const SemanticTemplateReference> references) {
  std::string_view previous;
  for (std::size_t i = 0; i < input.coupling_limits.size(); ++i) {
    const BuilderCouplingLimitRow& row = input.coupling_limits[i];
    const std::string_view name = catalog_string(strings, row.name_string_id, "coupling-limit name");
    if (i > 0 && !(previous < name)) {
      fail(ErrorKind::InvalidArgument, "coupling limits are not in strict canonical name order at row {}", i);
    }
    previous = name;
    // Equal bounds are accepted, so minimum 2 with maximum 2 pins the value, while 3 with 2 fails.
    if (row.minimum > row.maximum) {
      fail(ErrorKind::InvalidArgument, "coupling limit {} minimum {} exceeds maximum {}", name, row.minimum, row.maximum);
    }
  }
  // Uniqueness is by name and component together: one name may fill several rows with components 0
  // and 1, but a second row with component 0 fails. The set holds views into the string catalog,
  // which must outlive this call.
  std::set<std::pair<std::string_view, std::uint32_t>> components;
  for (std::size_t i = 0; i < input.parameter_projection.size(); ++i) {
    const BuilderParameterProjectionRow& row = input.parameter_projection[i];
    const std::string_view name = catalog_string(strings, row.runtime_name_string_id, "runtime parameter name");
    if (!components.emplace(name, row.component).second) {
      fail(ErrorKind::InvalidArgument, "parameter projection row {} repeats runtime parameter component ({}, {})", i, name,
           row.component);
    }
    // The lookup includes the kind, so a template ID listed only under a different kind does not
    // satisfy the row.
    if (!has_semantic_template(references, SemanticTemplateKind::Parameter, row.parameter_template_id)) {
      fail(ErrorKind::InvalidArgument, "parameter projection row {} references absent semantic template ({}, {})", i,
           "parameter", row.parameter_template_id);
    }
  }
}

void validate_normalization(std::span<const BuilderNormalizationRow> rows, const ProcessCatalogs& catalogs) {
  // Zero rows fail as well as two, which is what makes the rows[0] accesses below valid.
  if (rows.size() != 1) {
    fail(ErrorKind::InvalidArgument, "recurrence process normalization must contain one row, found {}", rows.size());
  }
  check_id_reference(rows[0].factor_id, catalogs.factors.size(), "process normalization factor");
  check_id_reference(rows[0].convention_string_id, catalogs.strings.size(), "process normalization convention");
  check_id_reference(rows[0].semantic_digest_id, catalogs.digests.size(), "process normalization semantic digest");
}

}  // namespace trindle
