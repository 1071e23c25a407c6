// The classes of a helicity recurrence: the selector domains (which helicity assignments a member
// stands for), the source-state mappings of source currents, and the current and amplitude
// replay classes with their members and proofs.
//
// Every field is required. Reading checks shape and value types only; runtime loading checks the
// identifier ranges, the coverage and the agreement of mappings with their classes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "records/helicity_proofs.hpp"
#include "records/selector_schedule_mode.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// The helicity a selector domain fixes for one external leg (labels 1..L).
struct HelicitySelectorSourceStateManifest {
  std::uint64_t external_label = 0;  // size
  std::int32_t helicity = 0;

  bool operator==(const HelicitySelectorSourceStateManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicitySelectorSourceStateManifest*);

// A selector domain; `complete` when it fixes every external leg. `id` is its position.
struct HelicitySelectorDomainManifest {
  std::uint64_t id = 0;  // size
  bool complete = false;
  std::vector<HelicitySelectorSourceStateManifest> source_states;

  bool operator==(const HelicitySelectorDomainManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicitySelectorDomainManifest*);

// A member current of a recurrence class; `factor` is [real, imaginary] relative to the
// representative.
struct HelicityCurrentReplayMemberManifest {
  std::uint64_t current_id = 0;          // size
  std::uint64_t selector_domain_id = 0;  // size
  std::array<double, 2> factor{};

  bool operator==(const HelicityCurrentReplayMemberManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityCurrentReplayMemberManifest*);

// Currents that differ only in the helicities of `external_labels`, replayed from one
// representative.
struct HelicityRecurrenceClassManifest {
  std::string class_id;  // "helicity-current-sha256:" + proof digest
  std::uint64_t representative_current_id = 0;  // size
  std::vector<std::uint64_t> external_labels;   // sizes
  bool source_class = false;
  std::vector<HelicityCurrentReplayMemberManifest> members;
  HelicityRecurrenceProofManifest proof;

  bool operator==(const HelicityRecurrenceClassManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityRecurrenceClassManifest*);

// The source state of one member current of a source class.
struct HelicitySourceStateMappingManifest {
  std::uint64_t current_id = 0;      // size
  std::uint64_t external_label = 0;  // size
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  GenericSourceSpinStateManifest spin_state;
  std::uint64_t declared_state_index = 0;       // size
  std::uint64_t selector_domain_id = 0;         // size
  std::string recurrence_class_id;
  std::uint64_t representative_current_id = 0;  // size
  std::string source_contract_digest;
  std::array<double, 2> factor{};

  bool operator==(const HelicitySourceStateMappingManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicitySourceStateMappingManifest*);

// A member root of an amplitude class and the complete selector domains it stands for.
struct HelicityAmplitudeReplayMemberManifest {
  std::uint64_t root_id = 0;                       // size
  std::vector<std::uint64_t> selector_domain_ids;  // sizes
  std::array<double, 2> factor{};

  bool operator==(const HelicityAmplitudeReplayMemberManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityAmplitudeReplayMemberManifest*);

struct HelicityAmplitudeReplayClassManifest {
  std::string class_id;  // "helicity-amplitude-sha256:" + proof digest
  std::uint64_t representative_root_id = 0;  // size
  std::vector<HelicityAmplitudeReplayMemberManifest> members;
  HelicityRecurrenceProofManifest proof;

  bool operator==(const HelicityAmplitudeReplayClassManifest&) const = default;
};
const RecordSpec& json_record_spec(const HelicityAmplitudeReplayClassManifest*);

}  // namespace trindle
