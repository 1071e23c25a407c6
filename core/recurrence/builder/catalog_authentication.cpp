/*
 * Checks run from a process to the template it claims and stop at the first mismatch, since each
 * failure raises an error. Template records are first joined with the evaluator bindings through
 * their string IDs to form an index keyed by kind and template ID, and the process's references
 * are looked up in it. The external legs are then walked once, which both checks their fermionic
 * markers and yields the anchor slot that the all-singlet sectors are compared with. Nothing is
 * kept between calls, and the process is handed back unmodified.
 */
#include "recurrence/builder/catalog_authentication.hpp"

#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/process_catalogs.hpp"

namespace trindle {

namespace {

// Position is the enumerator's number, and both text conversions rely on that, so the order here
// must follow TemplateRecordKind. Swapping two entries would still compile but would look
// references up under the wrong kind.
constexpr std::array<std::string_view, kTemplateRecordKindCount> kTemplateRecordKindTexts{
    "parameter",  "current-state", "source",  "quantum-flow",      "contact-orbit-certificate", "contact-orbit-step",
    "transition", "propagator",    "closure", "color-contraction", "symmetry-proof",
};

// The prepared kernel (kTemplateNone for none) of the binding that evaluates each template string.
std::unordered_map<std::uint32_t, std::uint32_t> prepared_kernel_owners(const RecurrenceTemplateView& view) {
  std::unordered_map<std::uint32_t, std::uint32_t> owners;
  for (const TemplateEvaluatorBindingView& binding : view.evaluator_bindings) {
    for (const std::uint32_t string_id :
         template_sequence_get(view, binding.semantic_template_sequence, "evaluator semantic templates")) {
      // emplace leaves an existing entry alone, so owner points at the kernel recorded by the
      // first binding that listed this string. A repeat with the same kernel is accepted: kernels
      // 4 and 4 pass, 4 and 7 fail.
      const auto [owner, inserted] = owners.emplace(string_id, binding.prepared_kernel);
      if (!inserted && owner->second != binding.prepared_kernel) {
        fail(ErrorKind::InvalidArgument, "one semantic template has inconsistent prepared-kernel ownership");
      }
    }
  }
  return owners;
}

void authenticate_semantic_template_references(const RecurrenceProcess& process, const TemplateSemanticIndex& index) {
  for (const SemanticTemplateReference& reference : process.semantic_template_references) {
    const std::string_view kind = semantic_template_kind_text(reference.kind);
    // The kind goes through its text, so one missing from the table above fails in the parser
    // before the lookup. The kind has to be part of the key because a template ID is unique only
    // within its kind.
    const auto entry = index.find({parse_template_record_kind(kind), reference.template_id});
    if (entry == index.end()) {
      fail(ErrorKind::InvalidArgument, "recurrence process references absent prepared {} template {}", kind,
           reference.template_id);
    }
    const TemplateSemanticEntry& record = entry->second;
    if (reference.semantic_digest.bytes() != record.semantic_digest) {
      fail(ErrorKind::InvalidArgument, "recurrence process {} template {} has semantic digest {}, expected {}", kind,
           reference.template_id, digest_to_text(reference.semantic_digest.bytes()), digest_to_text(record.semantic_digest));
    }
    // Both sides are optional: two empty values agree, while an empty value against any kernel
    // number is a mismatch, kernel 0 included.
    if (reference.prepared_kernel_id != record.prepared_kernel) {
      fail(ErrorKind::InvalidArgument, "recurrence process {} template {} has prepared kernel {}, expected {}", kind,
           reference.template_id, optional_number_text(reference.prepared_kernel_id),
           optional_number_text(record.prepared_kernel));
    }
  }
}

// The closure anchor every all-singlet sector must use: the first fermionic source slot, or 0.
std::uint32_t authenticate_source_statistics(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view) {
  // Holds a slot number, not a leg's position. It is optional so that a fermion in slot 0 still
  // counts as found and a later one cannot replace it.
  std::optional<std::uint32_t> first_fermionic;
  for (const BuilderExternalLegRow& leg : input.external_legs) {
    const TableRange range = checked_table_range(leg.source_state_start, leg.source_state_count, input.source_states.size(),
                                                 "external source states during closure-anchor authentication");
    // The first state of the leg sets the code and the rest must repeat it, so codes 1, 1 pass and
    // 1, 0 fail. It starts afresh for each leg, as different legs may differ.
    std::optional<std::uint8_t> statistics;
    for (std::uint64_t g = range.start; g < range.end; ++g) {
      const std::uint32_t state_template = input.source_states[g].current_state_template_id;
      // This bound must be checked before the ID is used as an index into state_templates just
      // below.
      if (state_template >= view.state_templates.size()) {
        fail(ErrorKind::InvalidArgument, "source slot {} references absent current-state template {}", leg.source_slot,
             state_template);
      }
      const std::uint8_t code = view.state_templates[state_template].statistics;
      if (!statistics) {
        statistics = code;
      } else if (*statistics != code) {
        fail(ErrorKind::InvalidArgument, "source slot {} mixes particle statistics {} and {}", leg.source_slot,
             *statistics, code);
      }
    }
    // Code 1 is the fermionic one. A leg with an empty state range leaves the optional empty,
    // which compares unequal to 1, so that leg counts as not fermionic and a marker of 1 on it is
    // rejected.
    const bool fermionic = statistics == std::uint8_t{1};
    if ((leg.is_fermionic == 1) != fermionic) {
      fail(ErrorKind::InvalidArgument,
           "source slot {} fermionic marker does not match its authenticated current-state templates", leg.source_slot);
    }
    // First means first in the order of external_legs. With slots 0, 1, 2 in that order and codes
    // 0, 1, 1, the result is 1.
    if (fermionic && !first_fermionic) first_fermionic = leg.source_slot;
  }
  return first_fermionic.value_or(0);
}

void authenticate_singlet_closure_anchors(const RecurrenceBuilderInput& input, std::uint32_t expected_anchor) {
  const RecurrenceBuilderInputView view = make_builder_input_view(input);
  for (const BuilderPhysicalSectorRow& sector : input.physical_lc_sectors) {
    const auto word = process_u32_sequence(view, sector.word_sequence_id,
                                           "physical LC color word during closure-anchor authentication");
    // An empty colour word is what identifies an all-singlet sector. Sectors with a non-empty word
    // pass whatever their closure slot is.
    if (word.empty() && sector.closure_source_slot != expected_anchor) {
      fail(ErrorKind::InvalidArgument,
           "all-singlet LC sector {} uses closure source slot {}, expected first fermionic source slot (or first "
           "source) {}",
           sector.sector_id, sector.closure_source_slot, expected_anchor);
    }
  }
}

}  // namespace

// Indexes the table without a bounds check, so the kind must be one of the named enumerators.
std::string_view template_record_kind_text(TemplateRecordKind kind) noexcept {
  return kTemplateRecordKindTexts[static_cast<std::size_t>(kind)];
}

// Inverse of template_record_kind_text: a linear scan for an exact, case-sensitive match whose
// position becomes the kind.
TemplateRecordKind parse_template_record_kind(std::string_view text) {
  for (std::size_t k = 0; k < kTemplateRecordKindTexts.size(); ++k) {
    if (kTemplateRecordKindTexts[k] == text) return static_cast<TemplateRecordKind>(k);
  }
  fail(ErrorKind::InvalidArgument, "unsupported recurrence semantic-template kind {}", text);
}

TemplateSemanticIndex collect_template_semantic_templates(const RecurrenceTemplateView& view) {
  const std::unordered_map<std::uint32_t, std::uint32_t> owners = prepared_kernel_owners(view);
  TemplateSemanticIndex index;
  for (std::size_t k = 0; k < kTemplateRecordKindCount; ++k) {
    const auto kind = static_cast<TemplateRecordKind>(k);
    for (const TemplateSemanticRecordView& record : view.semantic_records[k]) {
      if (record.semantic_digest_id >= view.digests.size()) {
        fail(ErrorKind::InvalidArgument, "semantic-template digest ID is out of range");
      }
      TemplateSemanticEntry entry;
      // Bindings know templates by string ID while the index is keyed by template ID, and the
      // record carries both. The kernel stays empty when no binding lists the string and also when
      // the binding holds kTemplateNone, so the sentinel never reaches the comparison with a
      // process's optional kernel.
      const auto owner = owners.find(record.template_string_id);
      if (owner != owners.end() && owner->second != kTemplateNone) entry.prepared_kernel = owner->second;
      entry.semantic_digest = view.digests[record.semantic_digest_id];
      // emplace refuses a key that is already there, so a repeated ID within one kind is an error
      // instead of a silent loss of the later record.
      if (!index.emplace(std::pair(kind, record.template_id), entry).second) {
        fail(ErrorKind::InvalidArgument, "duplicate {} recurrence template ID {}", template_record_kind_text(kind),
             record.template_id);
      }
    }
  }
  return index;
}

RecurrenceProcess authenticate_recurrence_process_catalogs(RecurrenceProcess process, const RecurrenceTemplateView& view) {
  const Sha256Digest& model_catalog = process.semantic_digests.model_catalog.bytes();
  if (model_catalog != view.compiled_model_digest) {
    fail(ErrorKind::InvalidArgument, "recurrence process model-catalog digest {} does not match prepared model {}",
         digest_to_text(model_catalog), digest_to_text(view.compiled_model_digest));
  }
  const Sha256Digest& prepared_catalog = process.semantic_digests.prepared_catalog.bytes();
  if (prepared_catalog != view.catalog_digest) {
    fail(ErrorKind::InvalidArgument, "recurrence process prepared-catalog digest {} does not match template catalog {}",
         digest_to_text(prepared_catalog), digest_to_text(view.catalog_digest));
  }
  authenticate_semantic_template_references(process, collect_template_semantic_templates(view));
  // The inner call finishes first, so markers and statistics are already checked when its anchor
  // is compared with the sectors.
  authenticate_singlet_closure_anchors(process.input, authenticate_source_statistics(process.input, view));
  return process;
}

}  // namespace trindle
