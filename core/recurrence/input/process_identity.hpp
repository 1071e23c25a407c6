// What a recurrence process is and which shared definitions it uses: the semantic digest roles of
// its header, its semantic-template references, the dense IDs of its row-numbered sections, its
// coupling limits, runtime parameter projections and normalization.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/input/process_catalogs.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle {

using SemanticDigestRoles = std::map<std::string, SemanticDigest, std::less<>>;

// The header roles by text, checked in strict byte order (at least four rows).
SemanticDigestRoles read_semantic_digest_roles(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs);

// The role's digest, removed from the map; "recurrence process header is missing semantic digest
// role {}" when absent.
SemanticDigest take_semantic_digest_role(SemanticDigestRoles& roles, std::string_view role);

// The references in input order (kind text, template ID), checked, returned sorted by kind number
// and template ID.
std::vector<SemanticTemplateReference> read_semantic_template_references(const RecurrenceBuilderInputView& input,
                                                                         const ProcessCatalogs& catalogs);

// Source slots, sector, flow and partition IDs and runtime slots equal their rows.
void check_dense_section_ids(const RecurrenceBuilderInputView& input);

void validate_coupling_and_parameter_sections(const RecurrenceBuilderInputView& input,
                                              std::span<const std::string_view> strings,
                                              std::span<const SemanticTemplateReference> references);

void validate_normalization(std::span<const BuilderNormalizationRow> rows, const ProcessCatalogs& catalogs);

}  // namespace trindle
