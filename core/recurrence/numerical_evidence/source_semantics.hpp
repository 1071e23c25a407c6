// The evidence's numerical current source semantics: which process, strategy, schedule and baseline
// layout its raw observations were taken under, and the observed currents with their contracts.
// Read once per evidence document, proved to be the object the evidence's digest names and to
// agree with what the direct lowering authenticated itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/evidence_context.hpp"

namespace trindle {

struct NumericalSourceCurrent {
  std::uint32_t current_id = 0;  // its position in the current list
  bool is_source = false;
  std::uint16_t dimension = 0;   // never zero
  std::uint32_t selector_domain = 0;
  std::string contract_canonical_json;  // the canonical bytes of the current's "contract" array
};

struct NumericalSourceSemantics {
  std::string process_id;                            // the context's
  std::vector<std::int32_t> physical_external_legs;  // the context's, PDG codes in leg order
  std::string strategy;  // "all-flow-union", "contracted-color-union" or "topology-replay"
  std::vector<NumericalSourceCurrent> currents;
  JsonValue document;           // the whole source-semantics object
  JsonValue selector_schedule;  // its "selector_schedule", unexamined here
};

// Reads the evidence's "source_semantics" value. Its canonical JSON digest must be
// `source_semantics_sha256` (Integrity "recurrence numerical source-semantics digest does not match
// its raw payload"); its schedule digest, baseline layout digest and process ID must be the given
// ones and the context's; the context must have physical external legs. InvalidArgument otherwise,
// from the field readers and the key-set check (labels "recurrence numerical source semantics",
// "recurrence numerical source currents", "recurrence numerical source current {i}") and:
// "authenticated recurrence process has no physical external particles", "raw recurrence source has
// an unsupported strategy", "{} has non-canonical current ID {}", "{} source flag is not boolean",
// "{} contract is not an array", "{} contract width is not nine", "{} dimension is not unsigned",
// "{} dimension exceeds u16", "{} dimension is zero", "{} selector domain is not u32".
NumericalSourceSemantics read_numerical_source_semantics(const JsonValue& value, std::string_view source_semantics_sha256,
                                                         std::string_view schedule_semantic_digest,
                                                         std::string_view baseline_runtime_layout_digest,
                                                         const NativeTemplateEvidenceContext& context);

}  // namespace trindle
