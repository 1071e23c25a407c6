// Proof that a recurrence process and a recurrence template belong together before construction
// trusts the pairing: the process's catalog digests name the template, every semantic template
// the process references exists in the template with the same digest and prepared-kernel owner,
// and the external sources' fermionic markers and all-singlet closure anchors agree with the
// template's current-state statistics.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "common/sha256.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// "parameter", "current-state", ..., "symmetry-proof" (see TemplateRecordKind).
std::string_view template_record_kind_text(TemplateRecordKind kind) noexcept;
// The kind of a text; InvalidArgument "unsupported recurrence semantic-template kind {}" otherwise.
TemplateRecordKind parse_template_record_kind(std::string_view text);

// What the template says of one semantic template: the prepared kernel of the evaluator binding
// that evaluates it (none when no binding lists it) and its semantic digest.
struct TemplateSemanticEntry {
  std::optional<std::uint32_t> prepared_kernel;
  Sha256Digest semantic_digest{};
  friend bool operator==(const TemplateSemanticEntry&, const TemplateSemanticEntry&) = default;
};

// Every semantic template of a template, by (kind, template ID).
using TemplateSemanticIndex = std::map<std::pair<TemplateRecordKind, std::uint32_t>, TemplateSemanticEntry>;

// The index of the template's semantic records, kinds in number order and records in row order.
// InvalidArgument: "one semantic template has inconsistent prepared-kernel ownership" when two
// evaluator bindings listing one template string name different kernels (or one none);
// "semantic-template digest ID is out of range"; "duplicate {} recurrence template ID {}"; and
// the errors of template_sequence_get (label "evaluator semantic templates"), unchanged.
TemplateSemanticIndex collect_template_semantic_templates(const RecurrenceTemplateView& view);

// The process, unchanged, when it was built against this template (the view is only read);
// otherwise the process is released and the first mismatch is the error, InvalidArgument:
// the model-catalog and prepared-catalog digests, the errors of
// collect_template_semantic_templates, each semantic-template reference (absent, semantic digest,
// prepared kernel), each external leg's current-state templates (absent, mixed statistics,
// fermionic marker) and each all-singlet physical LC sector's closure anchor (the first fermionic
// source slot, or 0 when there is none).
RecurrenceProcess authenticate_recurrence_process_catalogs(RecurrenceProcess process, const RecurrenceTemplateView& view);

}  // namespace trindle
