// The recurrence process: a builder input read and validated in a fixed order, together with its
// summary (ID, strategy, counts, selection modes, semantic-template references, semantic digests
// and the fermion-pairing summary). Recurrence construction reads the input's rows by ID.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {

// The kind of a semantic template, by its number: "parameter", "current-state", "source",
// "quantum-flow", "transition", "propagator", "closure", "color-contraction", "symmetry-proof".
enum class SemanticTemplateKind : std::uint8_t {
  Parameter = 0,
  CurrentState = 1,
  Source = 2,
  QuantumFlow = 3,
  Transition = 4,
  Propagator = 5,
  Closure = 6,
  ColorContraction = 7,
  SymmetryProof = 8,
};

std::string_view semantic_template_kind_text(SemanticTemplateKind kind) noexcept;
// The kind of a text; InvalidArgument "unsupported process semantic-template kind {}" otherwise.
SemanticTemplateKind parse_semantic_template_kind(std::string_view text);

struct SemanticTemplateReference {
  SemanticTemplateKind kind = SemanticTemplateKind::Parameter;
  std::uint32_t template_id = 0;
  SemanticDigest semantic_digest;
  std::optional<std::uint32_t> prepared_kernel_id;
  friend bool operator==(const SemanticTemplateReference&, const SemanticTemplateReference&) = default;
};

// The sorted references (by kind number, then template ID) hold (kind, template ID).
bool has_semantic_template(std::span<const SemanticTemplateReference> sorted, SemanticTemplateKind kind,
                           std::uint32_t template_id) noexcept;

struct ProcessSemanticDigests {
  SemanticDigest input_digest;
  SemanticDigest process;
  SemanticDigest model_catalog;
  SemanticDigest prepared_catalog;
  SemanticDigest color_plan;
  // Every other header role, by its text in byte order.
  std::map<std::string, SemanticDigest, std::less<>> additional_roles;
  friend bool operator==(const ProcessSemanticDigests&, const ProcessSemanticDigests&) = default;
};

struct FermionPairingSummary {
  Sha256Digest fermion_pairing_digest{};
  SemanticDigest topology_digest;
  SemanticDigest semantic_digest;
  std::uint32_t source_count = 0;
  std::uint32_t endpoint_count = 0;
  std::uint32_t pairing_class_count = 0;
  std::uint32_t rule_count = 0;
  friend bool operator==(const FermionPairingSummary&, const FermionPairingSummary&) = default;
};

// Everything the reader derives from an input.
struct RecurrenceProcessSummary {
  std::string process_id;
  RecurrenceStrategy strategy = RecurrenceStrategy::TopologyReplay;
  std::uint32_t external_leg_count = 0;
  std::uint32_t source_state_count = 0;
  std::uint32_t physical_sector_count = 0;
  std::uint32_t public_flow_count = 0;
  std::uint32_t replay_partition_count = 0;
  std::uint32_t replay_target_count = 0;
  std::uint32_t semantic_template_reference_count = 0;
  bool selected_flow_mode = false;
  bool selected_source_mode = false;
  std::vector<SemanticTemplateReference> semantic_template_references;  // by kind number, then ID
  ProcessSemanticDigests semantic_digests;
  std::optional<FermionPairingSummary> fermion_pairing;
};

// The validated process; owns the input it was read from, unchanged.
struct RecurrenceProcess : RecurrenceProcessSummary {
  RecurrenceBuilderInput input;
};

// Reads and validates the whole input in its fixed order; the first failing check is the error.
// Kinds: InvalidArgument, except Compatibility for another input ABI, input schema or header ABI
// text, and for the pairing section's ABI, schema and proof-algorithm texts.
RecurrenceProcessSummary read_recurrence_builder_input(const RecurrenceBuilderInputView& input);

// The process owning `input`; on failure the input is released with the error.
RecurrenceProcess parse_recurrence_builder_input(RecurrenceBuilderInput input);

// 0 off, 1 on; else "header.selected_flow_mode must be zero or one, found {}" (and the same for
// the source mode).
bool parse_selected_flow_mode(const BuilderHeaderRow& header);
bool parse_selected_source_mode(const BuilderHeaderRow& header);

// The helicity proofs the process declares: its digest roles that begin "helicity-support:" or
// "helicity-equivalence:", in byte order.
std::vector<std::string_view> declared_helicity_proofs(const RecurrenceProcess& process);

// Whether construction authenticates the external-fermion ordering: exactly when the process
// carries fermion-pairing tables.
bool external_fermion_ordering_switch(const RecurrenceProcess& process) noexcept;

// n as u32; "{} length {} exceeds u32" above 4294967295.
std::uint32_t table_length_u32(std::string_view label, std::uint64_t n);

}  // namespace trindle
