// What relation discovery reads and returns: one row per current of a lowered recurrence (its term
// vector and the contract two currents must share before their values may be related), and the
// certificates of the relations it proves (current = factor × representative), with its rejection
// records and counters. The direct lowering builds the rows and hands them to a discoverer; the
// discoverer itself is supplied by its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

enum class RelationDiscoveryMode : std::uint8_t { Off = 0, Diagnostic = 1, CertifiedReuse = 2 };

// "off", "diagnostic", "certified-reuse".
std::string_view relation_discovery_mode_name(RelationDiscoveryMode mode) noexcept;

struct RelationDiscoveryOptions {
  RelationDiscoveryMode mode = RelationDiscoveryMode::Off;
  std::uint32_t precision_digits = 0;
  std::uint32_t probe_count = 0;
  std::uint64_t seed = 0;
};

// One term of a current: `factor` times the executor applied to one or two parents.
struct RelationTerm {
  std::vector<std::uint32_t> parents;
  std::vector<std::uint32_t> parent_momenta;  // one momentum-form ID per parent
  ExactComplexRational factor;
  std::uint32_t executor = 0;
  friend bool operator==(const RelationTerm&, const RelationTerm&) = default;
};

// Everything besides the term vector that two related currents share. Without finalization the
// executor and momentum form are all ones and the factor is one.
struct RelationContract {
  std::uint16_t stage = 0;
  std::uint32_t state_template = 0;
  std::uint16_t component_count = 0;
  std::uint32_t momentum_form = 0;
  std::uint32_t selector_domain = 0;
  std::uint32_t finalization_executor = 0xFFFFFFFF;
  std::uint32_t finalization_momentum_form = 0xFFFFFFFF;
  ExactComplexRational finalization_factor{ExactRational(1, 1), ExactRational(0, 1)};
  friend bool operator==(const RelationContract&, const RelationContract&) = default;
};

// One current, in current-ID order; a source has no terms.
struct RelationCurrentRow {
  std::vector<RelationTerm> terms;
  RelationContract contract;
  std::uint32_t current_id = 0;
  bool is_source = false;
  friend bool operator==(const RelationCurrentRow&, const RelationCurrentRow&) = default;
};

// One accepted relation: current = factor × representative; the digest texts are 64 lowercase
// hexadecimal characters where the discoverer computed them.
struct RelationCertificate {
  ExactComplexRational factor;
  std::string current_term_vector_sha256;
  std::string representative_term_vector_sha256;
  std::string proof_sha256;
  std::uint32_t current_id = 0;
  std::uint32_t representative_id = 0;
  friend bool operator==(const RelationCertificate&, const RelationCertificate&) = default;
};

// What a discovery run returns.
struct RelationDiscoveryResults {
  std::vector<RelationCertificate> certificates;  // ascending current ID
  std::vector<std::string> retained_rejections;   // the first 16 rejection messages
  std::string rejection_chain;
  std::uint64_t tested_hypothesis_count = 0;
  std::uint64_t rejected_hypothesis_count = 0;
  std::uint64_t total_rejected_hypothesis_count = 0;
  std::uint32_t effective_projection_count = 0;
  friend bool operator==(const RelationDiscoveryResults&, const RelationDiscoveryResults&) = default;
};

// The signature of `discover_recurrence_relations`: the rows (read only) and the options, giving
// the results or a TrindleError.
using RecurrenceRelationDiscoverer =
    std::function<RelationDiscoveryResults(std::span<const RelationCurrentRow>, const RelationDiscoveryOptions&)>;

}  // namespace trindle
