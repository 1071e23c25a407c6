// Whole "recurrence" artifacts of n-gluon processes (n = 4 to 8; "g g > g g ..."; legs 0 and 1
// incoming), written with the module's own encoders: artifact.json, the process's physics.json,
// its execution.json (the recurrence execution manifest, every summary derived from the plan as
// stored), its process binding, the recurrence runtime container of the plan, the model's kernel
// pack with its Direct-Arena template catalog, and for contracted colour the colour-contraction
// payload. Shared by the C++ tests (linked) and the Python tests (through the generator program
// built with the tests).
//
// The three strategies, each over every helicity (2^n) and every colour ordering (0, σ) of the legs
// ((n - 1)! orderings, `gluon_orderings`):
//   - topology replay ("lc"): one representative recursion per helicity, a replay target per
//     ordering; the public flows "lc-{o}" are the orderings in order;
//   - all-flow union ("lc"): every ordering's recursion over shared sources dispatched per helicity;
//   - contracted ("full"): one destination per (ordering, helicity), group o x H + h of the
//     colour-contraction payload, with expanded storage (an entry per pair of groups of one
//     helicity) or with a symmetric-group factorization (one channel over the orderings, kernel
//     row p holding C(identity, ordering p)); its one contracted colour component is "full". Up to
//     six gluons the plan computes every destination itself; from seven on it computes the
//     identity ordering's 2^n destinations and replays them onto every ordering (contracted replay
//     routes, in tiles of eight points), so that its plan stays the size of the topology-replay one.
// The colour matrix is the SU(3) one of `gluon_color_factor`, exact.
// Sizes: the union and contracted plans share every current between the recursions that compute
// it alike (eight gluons' union plan holds 275870 contribution rows, six gluons' contracted plan
// 71240). The workspace of each plan holds an eight-point tile of its arena. An expanded payload of
// eight gluons would exceed the payload format's 8 GiB and is refused; that of seven holds 33
// million entries (1.2 GB; some 10 s and 1.2 GB to write, 3 GB to load).
//
// Physics: helicity h (id "h{h}", h in 0 .. 2^n - 1) gives leg k the helicity +1 when bit k of h
// is set, else -1 (`gluon_helicity_states`), which is also the spin state of the leg's source. The
// plan crosses the incoming legs itself (their momenta enter negated) and the binding's remap is
// the identity, so the stored plan is the process's plan as the loaders return it. Every
// three-point and contact vertex scale is bound to the runtime parameter "G" (kind "coupling",
// default 1): each amplitude is proportional to G^(n-2). Normalization 1: the value of a point of
// an "lc" artifact is the sum over the selected helicities and orderings of |A|^2, with A the
// colour-ordered amplitude of the crossed legs (k = -p and the helicity flipped on legs 0 and 1):
// |A| = |<ab>|^4 / |<12><23>...<n1>| in the ordering's leg order, a and b the two negative legs, or
// the same with square brackets for two positive legs (`parke_taylor_square` with the labels of
// `parton_labels`), zero with fewer than two of either (helicities with three or more of each, from
// six gluons on, are beyond Parke-Taylor); that of a "full" artifact is the sum over the selected
// helicities of Σ_σ,τ conj(A_σ) C(σ, τ) A_τ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "artifact/manifest.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "support/json_edit.hpp"
#include "support/published_plan_packaging.hpp"
#include "support/recurrence_binding_writer.hpp"

namespace trindle {
struct LoweredHelicitySupport;
}

namespace trindle::test {

enum class GluonRecurrenceStrategy : std::uint8_t { TopologyReplay, AllFlowUnion, Contracted };
// The storage of a contracted fixture's colour-contraction payload.
enum class GluonColorPayload : std::uint8_t { Expanded, SymmetricGroup };
// Where the plan comes from: written by hand (support/gluon_direct_plan.hpp), lowered by the
// default lowering entry from the gluon recurrence program of the lowering tests
// (recurrence/direct_lowering/gluon_lowering_program.hpp), crossed as the hand-written plans are,
// or constructed by recurrence construction from the generated g g -> (n - 2) g builder input on
// the model template (support/constructed_gluon_program.hpp) and lowered by the default entry
// (topology replay and all-flow union; construction crosses the incoming legs itself). A
// constructed union's generated input has one sector per ordering up to reflection: its colour
// axis still lists every ordering, the flows of an ordering and its reflection both reading their
// sector's amplitude destination, so that it sums over all (n - 1)! orderings as the others do.
// `Published`: the plan a direct lowering published, packaged as it stands
// (support/published_plan_packaging.hpp); `gluons` and `strategy` are the plan's.
enum class GluonPlanSource : std::uint8_t { HandWritten, Lowered, Constructed, Published };

struct RecurrenceArtifactSpec {
  std::uint32_t gluons = 4;
  GluonRecurrenceStrategy strategy = GluonRecurrenceStrategy::TopologyReplay;
  GluonColorPayload color_payload = GluonColorPayload::Expanded;  // contracted only
  GluonPlanSource plan_source = GluonPlanSource::HandWritten;
  // Contracted colour with the symmetric-group payload only: a helicity-selector companion, the
  // all-flow union of the same process with its helicity dispatch (every row group for every
  // helicity), "helicity-selector-binding.bin" and the dispatch payload beside its container.
  bool helicity_selector_companion = false;
  // Default: "gg_" followed by n - 2 "g" ("gg_gg" for four gluons).
  std::optional<std::string> process_key;
  // `Published` only: the published plan and its catalog.
  std::shared_ptr<const PublishedRecurrencePlan> published;

  // Tampering, for the loaders' refusal tests. The edits change the bytes written; artifact.json
  // and the size and digest records of execution.json describe the bytes as written (so that a
  // read reaches their content; a dispatch payload's digest also enters the companion's schedule
  // digest), every other record describes the files as generated.
  // The hand-written plan's parts, before they are validated and encoded (the primary plan only).
  std::function<void(DirectRecurrencePlanParts&)> edit_plan;
  // The companion plan's parts, likewise; its dispatch is made of the plan as edited.
  std::function<void(DirectRecurrencePlanParts&)> edit_companion_plan;
  // The helicity support the companion's dispatch is lowered from (every row supporting every
  // resolved helicity), before it is lowered.
  std::function<void(LoweredHelicitySupport&)> edit_companion_support;
  std::function<void(std::vector<std::uint8_t>&)> edit_container;  // the runtime container's bytes
  std::function<void(BindingPayloadSpec&)> edit_binding;           // the process binding's spec
  std::function<void(std::vector<std::uint8_t>&)> edit_color_payload;
  std::function<void(std::vector<std::uint8_t>&)> edit_dispatch_payload;
  // Applied to execution.json as generated (then written and declared as edited).
  std::vector<JsonEdit> execution_edits;
  // Applied to the payload declarations just before artifact.json is written.
  std::function<void(std::vector<Payload>&)> edit_payloads;
};

struct GeneratedRecurrenceArtifact {
  std::filesystem::path root;               // the artifact directory (as given)
  std::string process_key;
  std::filesystem::path process_directory;  // root / "processes" / key
  std::string expression;                   // "g g > g g ..."
  std::uint32_t gluons = 0;
  GluonRecurrenceStrategy strategy = GluonRecurrenceStrategy::TopologyReplay;
  // The plan as stored in the runtime container (and as loaded: the remap is the identity).
  DirectRecurrencePlan plan;
  std::string execution_json;  // as written (after `execution_edits`)
  std::string physics_json;
  ArtifactProcess process;     // the artifact's entry of the process
};

// The key of the process `spec` writes: its own, else "gg_" followed by n - 2 "g".
std::string generated_process_key(const RecurrenceArtifactSpec& spec);

// Writes the artifact of `spec` under `root` (created when missing; a resolved path) and returns
// what it wrote; std::runtime_error, before anything is written, for a gluon count outside 4 .. 8,
// a companion without the symmetric-group payload or an expanded payload beyond the format's 8 GiB.
GeneratedRecurrenceArtifact write_recurrence_artifact(const std::filesystem::path& root,
                                                      const RecurrenceArtifactSpec& spec = {});

// The SU(3) colour factor of two orderings (words of legs) of the same gluons, exact: C(σ, τ) =
// Σ_a conj(Tr(T^aσ1 ... T^aσn)) Tr(T^aτ1 ... T^aτn) summed over the adjoint indices, Tr(T^a T^b) =
// δ^ab / 2, so that the colour sum of |M|^2 for M = Σ_σ Tr(T^aσ1 ... T^aσn) A_σ is
// Σ_σ,τ conj(A_σ) C(σ, τ) A_τ. Renaming the legs changes neither trace, so C(σ, τ) depends on
// σ^-1 τ alone.
ExactRational gluon_color_factor(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right);

}  // namespace trindle::test
