/*
 * Builds a complete recurrence artifact of a 4 to 8 gluon process on disk: configuration, kernel
 * pack, runtime plan, optional colour payload and companion plan, and the JSON documents that
 * describe them. Data flows one way, because each stage quotes digests of the one before: the pack
 * digest enters the template catalog, both enter the plan, the encoded plan enters the runtime
 * records, and the JSON texts come last. Plan parts are built all-outgoing or already crossed and
 * end with legs 0 and 1 incoming. The written payloads collect in one shared list, which
 * artifact.json records at the end. The spec's edit hooks run at fixed points between these
 * stages, so their place decides which digests cover an edit.
 */
#include "support/recurrence_artifact_generator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch_payload.hpp"
#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "recurrence/direct_lowering/gluon_lowering_program.hpp"
#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/manifest/manifest_checks.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "records/canonical_json.hpp"
#include "support/constructed_gluon_program.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

namespace fs = std::filesystem;

// The gluon plans' executors (gluon_direct_plan.hpp).
enum : std::uint32_t { kGenSource, kGenVertex, kGenWedge, kGenContact, kGenPropagator, kGenClosure };

// The first three texts are used only through their hash. The same hash has to appear in several
// documents, for instance the compiled model's in the catalog, the runtime options and
// artifact.json, so each text is kept once here.
constexpr std::string_view kGenCompiledModel = "compiled gluon model";
constexpr std::string_view kGenTemplateCatalog = "gluon recurrence template catalog";
constexpr std::string_view kGenPackIdentity = "gluon prepared kernel pack";
constexpr std::string_view kGenPackManifestPath = "model/eager-kernel-pack.json";
constexpr std::string_view kGenPayloadRoot = "model/eager-kernels";
constexpr std::uint32_t kGenColors = 3;  // N

std::string gen_digest_of(std::string_view text) { return digest_to_text(sha256(text)); }

// Compact JSON texts, written member by member.
class GeneratedJsonObject {
 public:
  // The text starts as a lone "{", so a length above 1 means that a member is already there and a
  // comma is due. The key is not escaped and `json` is copied as it stands, so callers pass plain
  // keys and valid JSON; text that needs quoting goes through `text`. A key given twice is written
  // twice.
  GeneratedJsonObject& raw(std::string_view key, std::string_view json) {
    text_ += text_.size() > 1 ? ",\"" : "\"";
    text_.append(key).append("\":").append(json);
    return *this;
  }
  GeneratedJsonObject& text(std::string_view key, std::string_view value) { return raw(key, json_string(value)); }
  template <typename T>
  GeneratedJsonObject& number(std::string_view key, T value) {
    return raw(key, fmt::format("{}", value));
  }
  GeneratedJsonObject& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  // Returns a closed copy and leaves `text_` open, so a builder can be handed on and extended
  // until someone calls this.
  std::string done() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

template <typename T>
std::string gen_numbers(const std::vector<T>& values) {
  // An empty vector gives "[]", which readers of the optional lists rely on being a list and not
  // null.
  return fmt::format("[{}]", fmt::join(values, ","));
}

std::string gen_texts(const std::vector<std::string>& values) {
  std::string out = "[";
  for (const std::string& value : values) {
    // The same length test as in the object builder: only the opening bracket is there before the
    // first element.
    if (out.size() > 1) out.push_back(',');
    out.append(json_string(value));
  }
  out.push_back(']');
  return out;
}


std::string gen_expression(std::uint32_t gluons) {
  // The two incoming gluons are spelled out and the loop starts at leg 2, so four gluons give "g g
  // > g g". The split has to agree with `gen_initial`.
  std::string out = "g g >";
  for (std::uint32_t k = 2; k < gluons; ++k) out += " g";
  return out;
}

// Legs 0 and 1 are the incoming ones. The crossing of momenta and spins, the leg metadata and the
// roles in physics.json all ask this function, so a different split has to change here and in
// `gen_expression` together.
bool gen_initial(std::uint32_t leg) { return leg < 2; }

// ---------------------------------------------------------------------------------------------
// The kernel pack's Direct-Arena template catalog: one intrinsic template per executor, the
// contribution scales bound to parameter 0 ("G").

struct GeneratedCatalog {
  std::string text;    // sealed
  std::string digest;  // its canonical digest
};

// `id` serves as executor id and as the seed of the derived names: id 2 gives "gluon-t2",
// evaluator binding 102 and the key "gluon-key-2". `parents` and `binding` are ready JSON, copied
// verbatim; the list in `parents` must have `arity` entries, since nothing here compares the two.
std::string gen_catalog_template(std::uint32_t id, const char* role, int arity, const char* parents,
                                 std::uint32_t destination, int momenta, const char* operation, bool aliasing,
                                 const std::string& binding) {
  return GeneratedJsonObject()
      .text("abi", "velmorra-recurrence-direct-template-v1")
      .text("template_id", fmt::format("gluon-t{}", id))
      .number("direct_executor_id", id)
      .number("evaluator_binding_id", 100 + id)
      .text("evaluator_resolver_key", fmt::format("gluon-key-{}", id))
      .text("role", role)
      .number("parent_arity", arity)
      .raw("parent_component_counts", parents)
      .number("destination_component_count", destination)
      .number("momentum_operand_count", momenta)
      .text("destination_operation", operation)
      .number("coupling_slot_count", 0)
      .number("parameter_slot_count", 0)
      .raw("semantic_template_ids", fmt::format("[\"gluon-s{0}\"]", id))
      .text("exact_expression_digest", gen_digest_of(fmt::format("gluon expression {}", id)))
      .raw("payload_binding", binding)
      .text("backend", "jit")
      .text("target_triple", "ostrel-storage-v3-portable")
      .flag("portable", true)
      .number("optimization_level", 2)
      .number("alignment_bytes", 64)
      .text("simd_axis", "points-contiguous")
      .flag("destination_aliasing", aliasing)
      .text("semantic_digest", gen_digest_of(fmt::format("gluon template {}", id)))
      .done();
}

// Returns the builder still open, so that the two binding writers below can append their own
// members to the common head. The payload digest hashes the intrinsic's name, as the binding lists
// no payload paths whose content could be hashed.
GeneratedJsonObject gen_intrinsic_binding(std::string_view runtime_template) {
  GeneratedJsonObject out;
  out.text("abi", "velmorra-recurrence-plane-binding-v2")
      .text("kind", "trindle-intrinsic")
      .text("payload_digest", gen_digest_of(runtime_template))
      .text("runtime_template", runtime_template)
      .raw("payload_paths", "[]");
  return out;
}

std::string gen_plain_binding(std::string_view runtime_template) {
  // The chain runs on the temporary builder, which lives until the end of the full expression;
  // `done` returns a string by value, so nothing refers to the temporary afterwards.
  return gen_intrinsic_binding(runtime_template)
      .raw("exact_factor_scalar_slots", "[]")
      .raw("state_plane_indices", "[]")
      .raw("parameter_bindings", "[]")
      .number("input_plane_count", 0)
      .number("scalar_input_count", 0)
      .raw("output_alias_inputs", "[]")
      .raw("contribution_parent_permutation", "[0,1]")
      .raw("input_plane_projections", "[]")
      .raw("scalar_projections", "[]")
      .done();
}

// An intrinsic contribution scaled by (real + i imaginary) x G.
std::string gen_contribution_binding(std::string_view runtime_template, double real, double imaginary) {
  // The scale travels as the integer bit patterns of its two doubles, so no decimal rounding can
  // come between the catalog and the executor records: 0.5 is written as 4602678819172646912 and
  // 1.0 as 4607182418800017408. The single scalar projection goes with the scalar input count of
  // 1, and its parameter index 0 is the parameter "G". The doubled braces are `fmt` escapes for
  // single ones.
  return gen_intrinsic_binding(runtime_template)
      .text("role", "contribution")
      .text("destination_operation", "add")
      .raw("exact_factor_scalar_slots", "[]")
      .raw("state_plane_indices", "[]")
      .raw("parameter_bindings", "[]")
      .number("input_plane_count", 0)
      .number("scalar_input_count", 1)
      .raw("output_alias_inputs", "[]")
      .raw("contribution_parent_permutation", "[0,1]")
      .raw("input_plane_projections", "[]")
      .raw("scalar_projections",
           fmt::format(R"([{{"kind":"intrinsic-scale-v1","constant_real_bits":{},"constant_imag_bits":{},)"
                       R"("parameter_index":0}}])",
                       std::bit_cast<std::uint64_t>(real), std::bit_cast<std::uint64_t>(imaginary)))
      .text("intrinsic_contract_digest", gen_digest_of(runtime_template))
      .done();
}

// The scales of the three contribution executors: the three-point vertex i/sqrt(2), the wedge 1
// and the contact vertex i/2, each times G.
struct GeneratedScale {
  // One row feeds both the catalog template and the executor record of a contribution, which keeps
  // scale, destination size and intrinsic name equal in the two places.
  std::string_view runtime_template;
  double real;
  double imaginary;
  std::uint32_t destination;
  // Ready JSON for the template's parent component counts, not a C++ list.
  const char* parents;
};
// Row k belongs to executor `kGenVertex + k`, so the order here must follow the enumerators:
// vertex 1, wedge 2, contact 3. The sizes chain as well: the wedge turns two 4-component parents
// into the 6 independent components of an antisymmetric tensor, and the contact row takes such a
// 6-component parent with a 4-component one back to 4.
const GeneratedScale kGenScales[] = {
    {kColorOrderedThreeVectorIntrinsic, 0.0, 0.70710678118654752440, 4, "[4,4]"},
    {kVectorWedgeVectorIntrinsic, 1.0, 0.0, 6, "[4,4]"},
    {kAntisymmetricTensorVectorIntrinsic, 0.0, 0.5, 4, "[6,4]"},
};
constexpr std::string_view kGenClosureTemplate = "trindle.closure-reduce.v1:sum";
constexpr std::string_view kGenSourceTemplate = "trindle.source-fill.vector";

// Templates are pushed in executor order, 0 to 5, so a template's place in the list equals its
// executor id. The pack digest is passed in because the catalog names the pack that carries it;
// the catalog's own digest therefore depends on it too.
GeneratedCatalog gen_catalog(std::string_view pack_digest) {
  std::vector<std::string> templates;
  templates.push_back(gen_catalog_template(kGenSource, "source", 1, "[4]", 4, 1, "initialize", false,
                                           gen_plain_binding(kGenSourceTemplate)));
  for (std::uint32_t k = 0; k < 3; ++k) {
    const GeneratedScale& s = kGenScales[k];
    templates.push_back(gen_catalog_template(kGenVertex + k, "contribution", 2, s.parents, s.destination, 2, "add",
                                             false, gen_contribution_binding(s.runtime_template, s.real, s.imaginary)));
  }
  // The finalization is the one template that declares aliasing, matching its "finalize-in-place"
  // operation: its destination is the current that it reads.
  templates.push_back(gen_catalog_template(kGenPropagator, "finalization", 1, "[4]", 4, 1, "finalize-in-place", true,
                                           gen_plain_binding(kVectorPropagatorFeynmanIntrinsic)));
  templates.push_back(gen_catalog_template(kGenClosure, "closure", 2, "[4,4]", 1, 2, "closure-add", false,
                                           gen_plain_binding(kGenClosureTemplate)));
  // A digest cannot cover itself, so the document is first built without its "catalog_digest"
  // member, hashed in parsed form, and only then given the digest. Any member added here changes
  // that digest, and with it the plan, the records and execution.json.
  const std::string unsealed =
      GeneratedJsonObject()
          .text("abi", "velmorra-recurrence-direct-template-v1")
          .text("backend_abi", "trindle.recurrence-direct-backend.v1")
          .text("canonicalization_abi", "velmorra-canonical-json-v1")
          .text("backend", "jit")
          .text("target_triple", "ostrel-storage-v3-portable")
          .flag("portable", true)
          .number("optimization_level", 2)
          .text("compiled_model_digest", gen_digest_of(kGenCompiledModel))
          .text("recurrence_template_catalog_digest", gen_digest_of(kGenTemplateCatalog))
          .text("prepared_kernel_pack_digest", pack_digest)
          .text("prepared_kernel_contract_digest", gen_digest_of("gluon kernel contract"))
          .text("prepared_kernel_payload_digest", gen_digest_of("gluon kernel payload"))
          .text("optimization_settings_digest", gen_digest_of("gluon optimization settings"))
          .raw("templates", fmt::format("[{}]", fmt::join(templates, ",")))
          .done();
  GeneratedCatalog catalog;
  catalog.digest = catalog_json_sha256_hex(parse_json_document(unsealed));
  catalog.text = json_with(unsealed, "catalog_digest", json_string(catalog.digest));
  return catalog;
}

// The model's kernel pack (one JIT current vertex, as the prepared-pack writer makes it) carrying
// the catalog, authenticated by its provenance.
PreparedPackFiles gen_kernel_pack(const GeneratedCatalog& catalog, std::string_view pack_digest) {
  // The catalog is attached to the parsed manifest, which is then written back as text; the pack's
  // payload files stay as the writer made them. The manifest text must be taken from `files` after
  // this step, otherwise it carries no catalog.
  PreparedPackFiles files = write_prepared_kernel_pack("jit", {current_vertex_spec(0, 2, 2)});
  JsonValue pack = parse_json_document(files.manifest_json);
  attach_direct_template_catalog(pack, catalog.text, catalog.digest, pack_digest);
  files.manifest_json = to_json_text(pack);
  return files;
}

// The process's executor records of the executors the plan's row groups run: the source fill
// (tag 0; an all-flow-union plan dispatches its sources itself), the three scaled contribution
// intrinsics, the Feynman-gauge propagator and the closure reduction.
std::vector<std::vector<std::uint8_t>> gen_executor_records(const DirectRecurrencePlan& plan) {
  constexpr std::uint8_t kIntrinsic = 1;
  std::vector<std::vector<std::uint8_t>> records;
  // Decided by the plan's row groups and not by its strategy. Without a source group the list
  // starts at executor 1, so a record's position in the list is not its executor id in general.
  const bool sources = std::any_of(plan.row_groups().begin(), plan.row_groups().end(),
                                   [](const DirectRowGroup& g) { return g.executor == kGenSource; });
  if (sources) {
    records.push_back(executor_record(kGenSource, static_cast<std::uint8_t>(DirectExecutorRole::Source), 0, 4, {},
                                      kSinglePointExecutor));
  }
  // Takes the same scale rows as the catalog, as the same bit patterns and with the same parameter
  // index 0. The propagator and the closure below are unscaled and pass zero for both scale words.
  for (std::uint32_t k = 0; k < 3; ++k) {
    const GeneratedScale& s = kGenScales[k];
    records.push_back(executor_record(
        kGenVertex + k, static_cast<std::uint8_t>(DirectExecutorRole::Contribution), kIntrinsic, s.destination,
        intrinsic_record_body(1, std::bit_cast<std::uint64_t>(s.real), std::bit_cast<std::uint64_t>(s.imaginary), 0,
                              std::string(s.runtime_template)),
        kSinglePointExecutor));
  }
  records.push_back(executor_record(kGenPropagator, static_cast<std::uint8_t>(DirectExecutorRole::Finalization),
                                    kIntrinsic, 4,
                                    intrinsic_record_body(0, 0, 0, 0xFFFFFFFF,
                                                          std::string(kVectorPropagatorFeynmanIntrinsic)),
                                    kSinglePointExecutor));
  records.push_back(executor_record(kGenClosure, static_cast<std::uint8_t>(DirectExecutorRole::Closure), kIntrinsic, 1,
                                    intrinsic_record_body(0, 0, 0, 0xFFFFFFFF, std::string(kGenClosureTemplate)),
                                    kSinglePointExecutor));
  return records;
}

// ---------------------------------------------------------------------------------------------
// The plan.

std::vector<std::uint32_t> gen_all_masks(std::uint32_t gluons) {
  // Every helicity configuration as a bit mask, mask m at index m: four gluons give the 16 masks 0
  // to 15.
  std::vector<std::uint32_t> masks(std::size_t{1} << gluons);
  for (std::uint32_t m = 0; m < masks.size(); ++m) masks[m] = m;
  return masks;
}

// Source templates: 0 of spin state +1, 1 of -1; crossing an incoming leg negates the spin.
std::uint32_t gen_crossed_template(std::uint32_t leg, std::int32_t spin) {
  // Asks which template yields `spin` once the leg is crossed. For leg 0 and spin +1 the negated
  // value is -1, so it takes template 1, whose crossed state is +1; for the outgoing leg 2 and
  // spin +1 it takes template 0 directly.
  return (gen_initial(leg) ? -spin : spin) > 0 ? 0U : 1U;
}

// Crosses the parts of an all-outgoing gluon plan: the incoming legs' momenta enter negated
// (replay signs, or the momentum terms of the legs), and every source uses the template whose
// crossed spin state is its own. A leg's spin state is its physical helicity, the public one.
void gen_cross_plan_parts(DirectRecurrencePlanParts& p) {
  // A replay plan carries its crossing in the signs beside the source permutations, and its
  // momentum terms stay all-outgoing; negating both would cancel. The sign at place j follows the
  // leg that the permutation puts there, not the slot j itself. `replay_momentum_signs` must
  // already be as long as `source_permutations`, since entries are overwritten, not appended.
  if (!p.replay_targets.empty()) {
    for (std::size_t j = 0; j < p.source_permutations.size(); ++j) {
      if (gen_initial(p.source_permutations[j])) p.replay_momentum_signs[j] = -1;
    }
  } else {
    // Without replay targets the crossing goes into the momentum forms themselves: each term that
    // belongs to leg 0 or 1 changes sign, so a coefficient of 1 becomes -1. Running this twice on
    // the same parts would undo it.
    for (DirectMomentumTerm& term : p.momentum_terms) {
      if (gen_initial(term.source)) term.coefficient = -term.coefficient;
    }
  }
  p.source_template_count = 2;
  // An all-flow union picks its source states through dispatch variants, so the templates are set
  // per variant, with a nonzero runtime variant meaning spin +1. For leg 1 and variant 1 this
  // gives template 1 and crossed spin +1. The other strategies have one fixed spin per source row
  // and set the row's template index instead.
  if (p.strategy == RecurrenceStrategy::AllFlowUnion) {
    for (DirectSourceDispatchVariant& variant : p.source_dispatch_variants) {
      const std::int32_t spin = variant.runtime_variant != 0 ? 1 : -1;
      variant.source_template = gen_crossed_template(p.sources[variant.source_row].external_slot, spin);
      variant.crossed_spin_state = spin;
    }
  } else {
    p.dispatch_domain_count = 2;
    for (DirectSourceRow& row : p.sources) row.template_index = gen_crossed_template(row.external_slot, row.spin_state);
  }
}

// The contracted plans of seven and eight gluons replay their representative ordering: computing
// each of the 92160 (1.3 million) (ordering, helicity) destinations in the plan would take 1.2
// million (21 million) contribution rows and a closure with its proof per destination.
constexpr std::uint32_t kGenReplayedContractedGluons = 7;

bool gen_replayed_contracted(const RecurrenceArtifactSpec& spec) {
  return spec.strategy == GluonRecurrenceStrategy::Contracted && spec.gluons >= kGenReplayedContractedGluons;
}

// The workspace of a plan: at least the plan's own, and room for an eight-point tile (the smallest
// aligned one) of its split-complex currents and amplitudes and its momentum planes, with an eighth
// more for the scratch rows a backend adds. A replayed contracted plan runs tiles of eight points:
// the lane keeps every (ordering, helicity) amplitude of a tile (some 160 MB at eight gluons).
void gen_fit_workspace(DirectRecurrencePlanParts& p) {
  // Must see the final strategy: callers that turn a replay plan into a contracted one change
  // `strategy` before they call this, or the tile would keep its former size.
  if (p.strategy == RecurrenceStrategy::ContractedColorUnion && !p.replay_targets.empty()) p.point_tile_size = 8;
  // Two doubles per complex current component and amplitude, and four per momentum form. The cast
  // of the first operand makes the sum 64 bits wide before anything is multiplied.
  const std::uint64_t scalars = 2 * (std::uint64_t{p.current_arena_components} + p.amplitude_destination_count) +
                                4 * std::uint64_t{p.momentum_forms.size()};
  // Eight points of 8 bytes each, plus an eighth: 72 bytes per scalar. With 20000 arena
  // components, 10000 destinations and 10000 forms there are 100000 scalars, 7200000 bytes, which
  // the next line rounds up to 7 MiB.
  const std::uint64_t bytes = 8 * 8 * scalars * 9 / 8;
  const std::uint64_t mib = (bytes + (std::uint64_t{1} << 20) - 1) >> 20;
  // Only ever raises the plan's own figure, so a plan that asked for more keeps it.
  p.workspace_mib = static_cast<std::uint32_t>(std::max<std::uint64_t>(p.workspace_mib, mib));
}

// The plan parts of `spec`, crossed.
DirectRecurrencePlanParts gen_plan_parts(const RecurrenceArtifactSpec& spec, const Sha256Digest& pack,
                                         const Sha256Digest& catalog) {
  const std::uint32_t n = spec.gluons;
  const std::vector<std::uint32_t> masks = gen_all_masks(n);
  DirectRecurrencePlanParts p;
  switch (spec.strategy) {
    // The strategies differ in what they are built for: replay and contracted plans get every
    // helicity mask, while the union is built without a mask list, as its source states are chosen
    // at run time through dispatch variants.
    case GluonRecurrenceStrategy::TopologyReplay: p = gluon_replay_plan_parts(n, masks); break;
    case GluonRecurrenceStrategy::AllFlowUnion: p = gluon_union_plan_parts(n); break;
    case GluonRecurrenceStrategy::Contracted:
      // A large contracted plan is a replay plan under another strategy name. Its replay targets
      // stay, so the crossing below takes the replay branch, and the renamed strategy makes the
      // workspace fit choose its small tile.
      if (gen_replayed_contracted(spec)) {
        p = gluon_replay_plan_parts(n, masks);
        p.strategy = RecurrenceStrategy::ContractedColorUnion;
      } else {
        p = gluon_contracted_plan_parts(n, masks);
      }
      break;
  }
  gen_cross_plan_parts(p);
  gen_fit_workspace(p);
  p.parameter_value_count = 1;
  // Derived from the gluon count and the strategy asked for alone. Plans of one size and strategy
  // share it even if an edit made them differ, while a replayed contracted plan still differs from
  // the plain replay plan of that size.
  p.semantic_digest = sha256(fmt::format("gluon recurrence plan {} {}", n, static_cast<int>(spec.strategy)));
  p.prepared_pack_digest = pack;
  p.direct_template_catalog_digest = catalog;
  // The hook comes last, so it sees finished, crossed parts and can override any of them, digests
  // and workspace included. Of the ways to obtain a plan, only this function applies it; the
  // lowered and constructed plans do not call it.
  if (spec.edit_plan) spec.edit_plan(p);
  return p;
}

// The gluon program of the lowering tests in the strategy of `spec`, lowered by the default entry
// against the generated pack, catalog and parameter "G", then crossed as the hand-written plans
// are. (The crossing follows the lowering: the lowering carries a replay's source states between
// slots by source template, which it can only do while the templates mean one spin on every leg.)
// A replayed contracted plan is the lowered topology-replay plan run under contracted colour.
DirectRecurrencePlan gen_lowered_plan(const RecurrenceArtifactSpec& spec, const Sha256Digest& pack,
                                      const Sha256Digest& catalog) {
  // Seven and eight gluon contracted specs are lowered as topology replay and renamed afterwards,
  // the same split that the hand-written parts use.
  const RecurrenceStrategy strategy =
      spec.strategy == GluonRecurrenceStrategy::TopologyReplay || gen_replayed_contracted(spec)
          ? RecurrenceStrategy::TopologyReplay
      : spec.strategy == GluonRecurrenceStrategy::AllFlowUnion ? RecurrenceStrategy::AllFlowUnion
                                                               : RecurrenceStrategy::ContractedColorUnion;
  GluonLoweringCase gluon = gluon_physics_lowering_case(spec.gluons, strategy);
  RecurrenceTemplateView view = gluon.in.view();
  // The pack and catalog digests have to agree in the view, the mapping and the arguments of the
  // lowering, so all three are set from the same two values before the call.
  view.prepared_pack_digest = pack;
  view.prepared_parameter_value_count = 1;
  gluon.in.mapping.catalog_digest = catalog;
  DirectRecurrencePlan lowered = lower_direct_plan_default(
      gluon.program, view, gluon.in.mapping, sha256(fmt::format("lowered gluon recurrence plan {} {}", spec.gluons, static_cast<int>(strategy))),
      pack, catalog, gluon.in.tile, gluon.in.workspace);
  DirectRecurrencePlanParts parts = std::move(lowered).into_parts();
  // Changes something only for the replayed case, where the lowered plan still says topology
  // replay; a smaller contracted plan has this strategy already. It has to precede the workspace
  // fit, which reads the strategy.
  if (spec.strategy == GluonRecurrenceStrategy::Contracted) parts.strategy = RecurrenceStrategy::ContractedColorUnion;
  gen_cross_plan_parts(parts);
  gen_fit_workspace(parts);
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// The colour orderings of the artifact's colour axis: every ordering (0, σ), or for a published plan
// the public flows of its builder input (each ordering and its reflection).
std::vector<std::vector<std::uint32_t>> gen_axis_orderings(const RecurrenceArtifactSpec& spec) {
  if (spec.published) return published_axis_words(spec.published->plan);
  return gluon_orderings(spec.gluons);
}

// The plan sector that each flow of `axis` reads, its "construction_sector_id". An all-flow union
// built from the generated builder input (constructed or published) computes an ordering and its
// reflection once, in the sector that input folds them into, so both flows read that sector's
// amplitude destination and both count; every other plan has a sector of its own per flow.
std::vector<std::uint32_t> gen_axis_sectors(const RecurrenceArtifactSpec& spec, const DirectRecurrencePlan& plan,
                                            const std::vector<std::vector<std::uint32_t>>& axis) {
  // Starts with a sector of its own for every flow, which is already the answer for most plans;
  // only the folded union goes on to replace entries.
  std::vector<std::uint32_t> sectors(axis.size());
  for (std::uint32_t o = 0; o < sectors.size(); ++o) sectors[o] = o;
  if (plan.strategy() != RecurrenceStrategy::AllFlowUnion ||
      (!spec.published && spec.plan_source != GluonPlanSource::Constructed)) {
    return sectors;
  }
  // Maps each word to its place on the axis, because the builder input lists its flows in an order
  // of its own.
  std::map<std::vector<std::uint32_t>, std::uint32_t> position;
  for (std::uint32_t o = 0; o < axis.size(); ++o) position.emplace(axis[o], o);
  // The builder input is generated anew from the number of external sources, so the folding read
  // here is that of the standard union input for this many gluons. For four gluons the words
  // (0,1,2,3) and (0,3,2,1) are reflections of each other and end up with the same sector number.
  const RecurrenceBuilderInput input =
      gluon_builder_input(plan.external_source_count(), RecurrenceStrategy::AllFlowUnion);
  for (const BuilderPublicFlowRow& flow : input.public_lc_flows) {
    // Words are stored back to back in one value column, each flow naming a start and a count. The
    // bounds-checked `at` covers the range lookup; the values themselves are read by iterator.
    const ColumnRange& range = input.u32_sequence_ranges.at(flow.word_sequence_id);
    const auto start = input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
    const std::vector<std::uint32_t> word(start, start + static_cast<std::ptrdiff_t>(range.count));
    const auto found = position.find(word);
    // Every flow of the input has to be on the axis. Skipping an unknown word would leave some
    // flow on its default sector, which would then be a wrong amplitude and not an error.
    if (found == position.end()) throw std::runtime_error("builder input public flow word is not on the colour axis");
    sectors[found->second] = flow.construction_sector_id;
  }
  return sectors;
}

// The constructed gluon program of `spec` lowered by the default entry against the generated
// pack and catalog. Its momenta are crossed by construction; its sources take the pack's two
// templates by crossed spin as the hand-written plans' do.
DirectRecurrencePlan gen_constructed_plan(const RecurrenceArtifactSpec& spec, const Sha256Digest& pack,
                                          const Sha256Digest& catalog) {
  // Refused here, before any construction, because only the two strategies below are mapped to a
  // builder input; a contracted request would otherwise be built as a replay plan.
  if (spec.strategy == GluonRecurrenceStrategy::Contracted) {
    throw std::runtime_error("constructed gluon plans are built in topology replay or the all-flow union");
  }
  const bool union_plan = spec.strategy == GluonRecurrenceStrategy::AllFlowUnion;
  const ConstructedGluonProgram constructed = construct_gluon_program(
      spec.gluons, union_plan ? RecurrenceStrategy::AllFlowUnion : RecurrenceStrategy::TopologyReplay);
  RecurrenceTemplateView view = constructed_gluon_model().view();
  view.prepared_pack_digest = pack;
  view.prepared_parameter_value_count = 1;
  const PreparedDirectTemplateMapping mapping = constructed_gluon_mapping(view, catalog);
  // The last two arguments are the tile size and the workspace, 4 points and 64 MiB, in the places
  // where the other lowering passes its case's own values. The workspace is raised afterwards if
  // the plan needs more.
  DirectRecurrencePlan lowered = lower_direct_plan_default(
      constructed.program, view, mapping, sha256(fmt::format("constructed gluon recurrence plan {}", spec.gluons)),
      pack, catalog, 4, 64);
  DirectRecurrencePlanParts parts = std::move(lowered).into_parts();
  // The artifact's colour axis lists the orderings (0, σ) in lexicographic order: each replay target
  // gives the flow of its builder flow's word.
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(spec.gluons);
  const RecurrenceBuilderInput& input = constructed.process->input;
  // A target arrives numbered by the builder's flow list and leaves numbered by the artifact's
  // axis, with the colour word as the link. For four gluons the word (0,2,1,3) follows (0,1,2,3)
  // and (0,1,3,2), so its target gets flow 2 whatever number the builder gave it. The builder's
  // number is read before it is overwritten, so each target can be converted only once.
  for (DirectReplayTarget& target : parts.replay_targets) {
    const ColumnRange& range = input.u32_sequence_ranges.at(input.public_lc_flows.at(target.public_flow).word_sequence_id);
    const auto start = input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
    const std::vector<std::uint32_t> word(start, start + static_cast<std::ptrdiff_t>(range.count));
    const auto ordering = std::find(orderings.begin(), orderings.end(), word);
    if (ordering == orderings.end()) throw std::runtime_error("constructed public flow word is not an ordering (0, σ)");
    target.public_flow = static_cast<std::uint32_t>(ordering - orderings.begin());
  }
  // Only the templates are set here. Calling `gen_cross_plan_parts` instead would negate the
  // incoming momenta a second time, as the construction has crossed them already.
  parts.source_template_count = 2;
  if (union_plan) {
    // The spin is taken from the variant as the lowering left it, unlike in the hand-written
    // plans, where it is derived from the runtime variant.
    for (DirectSourceDispatchVariant& variant : parts.source_dispatch_variants) {
      variant.source_template =
          gen_crossed_template(parts.sources[variant.source_row].external_slot, variant.crossed_spin_state);
    }
  } else {
    parts.dispatch_domain_count = 2;
    for (DirectSourceRow& row : parts.sources) row.template_index = gen_crossed_template(row.external_slot, row.spin_state);
  }
  gen_fit_workspace(parts);
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// ---------------------------------------------------------------------------------------------
// The colour matrix of the orderings.

// (2N)^n C(σ, τ) for two orderings of n gluons, C(σ, τ) = Σ_a Tr(T^aσn ... T^aσ1) Tr(T^aτ1 ... T^aτn).
// Each gluon's Fierz identity T^a_ij T^a_kl = (δ_il δ_kj - δ_ij δ_kl / N) / 2 has two terms: the first
// joins the index lines of its two places, the second drops it from both traces. Over the sets S of
// dropped gluons, (2N)^n C = Σ_S (-1)^|S| N^(n - |S|) N^lines(S), lines(S) being the number of closed
// index lines once the others are joined (two when none is left: two empty traces, each N).
// Integers throughout: each term is at most N^(3n), inside 64 bits for ten gluons.
std::int64_t gen_scaled_color_factor(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right) {
  const auto n = static_cast<std::uint32_t>(left.size());
  // Sums over all 2^n subsets of dropped gluons. For two gluons in the same order: none dropped
  // gives 9 x 9 = 81, each single drop gives -3 x 3 = -9, and both dropped gives 9, in total 72;
  // divided by (2N)^2 = 36 this is 2, the value of Tr(T^a T^b) Tr(T^b T^a) summed over colours.
  // The bits are gluon labels, so both words must be permutations of 0 .. n-1.
  std::int64_t total = 0;
  for (std::uint32_t dropped = 0; dropped < (1U << n); ++dropped) {
    // The kept gluons' places in each word; index line k of a word runs into its k-th kept place.
    std::array<std::uint32_t, 32> at_left{}, at_right{};
    // Places are counted among the kept gluons only. With the word (0,2,1,3) and gluon 2 dropped,
    // gluons 0, 1 and 3 get places 0, 1 and 2. Both counters end at the same value, since the two
    // words hold the same gluons; only `kept` is used afterwards.
    std::uint32_t kept = 0, kept_right = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      if (((dropped >> left[k]) & 1U) == 0) at_left[left[k]] = kept++;
      if (((dropped >> right[k]) & 1U) == 0) at_right[right[k]] = kept_right++;
    }
    // Builds (-1)^|S| N^(n - |S|) with integer loops, so no rounding enters.
    std::int64_t term = 1;
    for (std::uint32_t k = kept; k < n; ++k) term *= -1;
    for (std::uint32_t k = 0; k < kept; ++k) term *= kGenColors;
    // The value for no kept gluon, which is two empty traces. That case must skip the block below,
    // as the wrap-around there would take a remainder by zero.
    std::uint32_t lines = 2;
    if (kept > 0) {
      // Lines 0 .. kept-1 of the left trace, kept .. 2 kept - 1 of the right one. A gluon at place p
      // on the left (T_{i_p i_p+1}) and q on the right (conjugated: T_{j_q+1 j_q}) joins i_p with j_q
      // and i_p+1 with j_q+1.
      std::array<std::uint32_t, 64> parent{};
      for (std::uint32_t v = 0; v < 2 * kept; ++v) parent[v] = v;
      // Finds the representative of a joined set and halves the path on the way, pointing each
      // visited line at its grandparent.
      const auto root = [&](std::uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
      };
      // Starts with every line separate and goes down by one at each join that really merges two
      // sets, so the loops need not be counted afterwards. Joins between lines that are already
      // connected must leave the count alone: a single kept gluon asks for the same join twice and
      // ends with one line, not zero.
      lines = 2 * kept;
      const auto join = [&](std::uint32_t a, std::uint32_t b) {
        a = root(a), b = root(b);
        if (a != b) parent[a] = b, --lines;
      };
      for (std::uint32_t g = 0; g < n; ++g) {
        if (((dropped >> g) & 1U) != 0) continue;
        const std::uint32_t p = at_left[g], q = at_right[g];
        join(p, kept + q);
        join((p + 1) % kept, kept + (q + 1) % kept);
      }
    }
    for (std::uint32_t k = 0; k < lines; ++k) term *= kGenColors;
    // Ten gluons give at most 1024 terms of at most 3^30, about 2.1 x 10^14 each, so the sum stays
    // near 2.1 x 10^17, below the limit of a signed 64-bit integer.
    total += term;
  }
  return total;
}

// The lexicographic rank of ordering `order` (leg 0 first) among `gluon_orderings`.
std::uint32_t gen_ordering_rank(std::span<const std::uint32_t> order) {
  // Counts, for each place, the later entries that are smaller, and reads the counts as digits of
  // a mixed-radix number. For (0,2,1,3) the digits are 1, 0, 0: the rank goes 1, then 1 x 2 + 0 =
  // 2, then 2 x 1 + 0 = 2. For (0,3,2,1) it is 5, the last of the six. The loop starts at 1, so
  // leg 0 has to be in front.
  std::uint32_t rank = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    std::uint32_t smaller = 0;
    for (std::size_t j = i + 1; j < order.size(); ++j) smaller += order[j] < order[i] ? 1 : 0;
    rank = rank * static_cast<std::uint32_t>(order.size() - i) + smaller;
  }
  return rank;
}

// C(identity, ordering p) of every ordering p.
std::vector<ExactRational> gen_color_kernel(std::uint32_t gluons) {
  // Relies on `gluon_orderings` being in lexicographic order with the identity first: only then is
  // kernel entry p the one that `gen_ordering_rank` finds for an ordering.
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(gluons);
  std::vector<ExactRational> kernel;
  for (const std::vector<std::uint32_t>& order : orderings) kernel.push_back(gluon_color_factor(orderings[0], order));
  return kernel;
}

// ---------------------------------------------------------------------------------------------
// The colour-contraction payload of a contracted plan, over (ordering, helicity) groups: group
// o x H + h at destination o x H + h.

struct GeneratedColorPayload {
  std::vector<std::uint8_t> bytes;
  ColorPayloadSpec layout;  // the header fields and exact factors (the entries and group maps are in `bytes`)
  std::uint64_t entry_count = 0;
};

// Both the room that is left in front of the entries and the offset at which the encoded sections
// begin, so the two uses must stay equal.
constexpr std::size_t kGenColorHeaderBytes = 120;

// Completes `bytes` (a header's room, then the entries, 36 bytes each): the header and the sections
// after the entries, from `layout` (whose own entry list stays empty). The four group maps, a
// million entries each at eight gluons, are copied as they stand (the format's little-endian u32)
// and leave `layout`.
void gen_finish_color_payload(ColorPayloadSpec& layout, std::uint64_t entry_count, std::vector<std::uint8_t>& bytes) {
  // The maps are copied byte for byte from memory further down, which gives little-endian values
  // only on a little-endian host.
  static_assert(std::endian::native == std::endian::little);
  // The list is in the order of the sections in the payload, between the exact factors and the
  // sector owners. The vectors are moved out so that millions of values are not passed through the
  // encoder as well.
  const std::vector<std::uint32_t> maps[] = {std::move(layout.ordered_groups), std::move(layout.destinations),
                                             std::move(layout.group_sectors), std::move(layout.group_components)};
  // A moved-from vector has an unspecified content, so the four are emptied explicitly; otherwise
  // `encode` might still write some of them.
  layout.ordered_groups = layout.destinations = layout.group_sectors = layout.group_components = {};
  layout.entry_count = entry_count;
  // Expanded entries are written out per helicity and count as they are, while a kernel entry
  // holds for each helicity component. Six kernel entries at 16 helicities stand for 96 logical
  // ones.
  layout.logical_entry_count = layout.storage == 1 ? entry_count : entry_count * layout.component_count;
  // Adds up the sections from the counts, since the maps are no longer in `layout`: 36 bytes per
  // entry, 64 per exact factor and 4 per map value, owner and coset index. Each of the four maps
  // must therefore have exactly `group_count` values, or the header would announce a wrong length.
  // The fields above have to be set before `encode` writes the header.
  layout.payload_byte_count = 36 * entry_count + 64 * layout.exact_factors.size() +
                              4 * (4 * std::uint64_t{layout.group_count} + layout.sector_owners.size() +
                                   layout.coset_indices.size());
  const std::vector<std::uint8_t> rest = layout.encode();  // header, exact factors, owners, cosets
  const auto factors_end = rest.begin() + static_cast<std::ptrdiff_t>(kGenColorHeaderBytes + 64 * layout.exact_factors.size());
  // Overwrites the room in front of the entries. `bytes` must already hold at least a header's
  // length.
  std::copy(rest.begin(), rest.begin() + kGenColorHeaderBytes, bytes.begin());
  bytes.insert(bytes.end(), rest.begin() + kGenColorHeaderBytes, factors_end);
  for (const std::vector<std::uint32_t>& map : maps) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(map.data());
    bytes.insert(bytes.end(), begin, begin + 4 * map.size());
  }
  bytes.insert(bytes.end(), factors_end, rest.end());
}

// The payload format's limit: 8 GiB after the header.
constexpr std::uint64_t kGenColorPayloadLimit = std::uint64_t{8} << 30;

// The entries of the expanded payload of n gluons: one per pair of orderings and helicity.
std::uint64_t gen_expanded_entry_count(std::uint32_t gluons) {
  // Orderings count as (n-1)!, and the pairs s <= t as half the square plus the diagonal. Six
  // gluons give 120 x 121 / 2 = 7260 pairs, times 64 helicities 464640 entries. It is an upper
  // limit, because pairs whose coefficient is zero are left out when the entries are written.
  const std::uint64_t orderings = gluon_orderings(gluons).size();
  return (orderings * (orderings + 1) / 2) << gluons;
}

void gen_check_color_payload_size(const RecurrenceArtifactSpec& spec) {
  if (spec.strategy != GluonRecurrenceStrategy::Contracted || spec.color_payload != GluonColorPayload::Expanded) return;
  const std::uint64_t entries = gen_expanded_entry_count(spec.gluons);
  const std::uint64_t orderings = gluon_orderings(spec.gluons).size();
  // Per entry 36 bytes, per group four map values of 4 bytes, and one owner per ordering. Seven
  // gluons have up to 33223680 entries, about 1.2 GB, and pass; eight have up to 3252049920, about
  // 117 GB, and are refused before the payload is begun.
  if (36 * entries + 16 * (orderings << spec.gluons) + 4 * orderings > kGenColorPayloadLimit) {
    throw std::runtime_error(fmt::format(
        "an expanded colour payload of {} gluons would hold {} entries of 36 bytes, beyond the 8 GiB of the "
        "payload format: use the symmetric-group payload",
        spec.gluons, entries));
  }
}

GeneratedColorPayload gen_color_payload(const RecurrenceArtifactSpec& spec, std::uint32_t orderings,
                                        std::uint32_t helicities) {
  // The kernel has one entry per ordering of the gluons, and `orderings` indexes it below, so the
  // count passed in must be (n-1)!.
  const std::vector<ExactRational> kernel = gen_color_kernel(spec.gluons);
  GeneratedColorPayload out;
  ColorPayloadSpec& c = out.layout;
  c.color_accuracy = 2;  // full
  c.flags = 1;           // includes the colour factor
  c.group_count = orderings * helicities;
  c.sector_count = orderings;
  c.component_count = helicities;
  c.destination_count = c.group_count;
  for (std::vector<std::uint32_t>* map : {&c.ordered_groups, &c.destinations, &c.group_sectors, &c.group_components}) {
    map->reserve(c.group_count);
  }
  for (std::uint32_t o = 0; o < orderings; ++o) {
    c.sector_owners.push_back(o);
    for (std::uint32_t h = 0; h < helicities; ++h) {
      // Helicity runs fastest: with 16 helicities, ordering 2 and helicity 5 form group 37.
      // Destinations are the same numbers, so the plan has to lay out its amplitudes in this way
      // too.
      const std::uint32_t group = o * helicities + h;
      c.ordered_groups.push_back(group);
      c.destinations.push_back(group);
      c.group_sectors.push_back(o);
      c.group_components.push_back(h);
    }
  }
  // One exact factor per distinct folded coefficient.
  std::map<std::pair<ExactInteger, ExactInteger>, std::uint32_t> factors;
  // The index offered to `emplace` is the map's size before the insertion, which is also the place
  // where a new factor is pushed. The two containers stay in step as long as factors are added
  // only here.
  const auto factor_of = [&](const ExactRational& value) {
    const auto [found, made] =
        factors.emplace(std::pair{value.numerator, value.denominator}, static_cast<std::uint32_t>(factors.size()));
    if (made) c.exact_factors.push_back({value.numerator, value.denominator, 0, 1});
    return found->second;
  };
  std::vector<std::uint8_t>& entries = out.bytes;
  entries.resize(kGenColorHeaderBytes);
  const auto add = [&](std::uint32_t left, std::uint32_t right, const ExactRational& value, double symmetry) {
    // The exact factor holds the coefficient times the symmetry, while the stored double is the
    // plain coefficient beside its symmetry. A coefficient of 1/3 for a pair counted twice gives
    // the exact factor 2/3, the double 0.333... and the symmetry 2.
    const ExactRational folded = ExactRational::checked_mul(value, ExactRational(static_cast<ExactInteger>(symmetry), 1));
    // The order and widths of these appends are the entry format: 4 + 4 + 8 + 8 + 8 + 4 = 36
    // bytes, the size that the section arithmetic uses elsewhere.
    append_le(entries, left);
    append_le(entries, right);
    append_le(entries, static_cast<double>(folded.numerator) / static_cast<double>(folded.denominator) / symmetry);
    append_le(entries, 0.0);
    append_le(entries, symmetry);
    append_le(entries, factor_of(folded));
    ++out.entry_count;
  };
  if (spec.color_payload == GluonColorPayload::Expanded) {
    // C(s, t) = kernel(s^-1 t): ordering t with each leg named by its place in s.
    c.storage = 1;
    const std::vector<std::vector<std::uint32_t>> words = gluon_orderings(spec.gluons);
    std::vector<std::vector<std::uint32_t>> relative(orderings, std::vector<std::uint32_t>(orderings));
    // The coefficient depends only on how t is arranged relative to s, so ranks are found once per
    // pair, outside the helicity loop. For s = (0,2,1,3) and t = (0,1,2,3) the places are 0, 2, 1,
    // 3, the renamed word is (0,2,1,3) and its rank is 2. Both words begin with leg 0, so the
    // renamed word does too, as the rank function needs. The part below the diagonal stays zero
    // and is not read.
    for (std::uint32_t s = 0; s < orderings; ++s) {
      std::vector<std::uint32_t> place(spec.gluons), renamed(spec.gluons);
      for (std::uint32_t k = 0; k < spec.gluons; ++k) place[words[s][k]] = k;
      for (std::uint32_t t = s; t < orderings; ++t) {
        for (std::uint32_t k = 0; k < spec.gluons; ++k) renamed[k] = place[words[t][k]];
        relative[s][t] = gen_ordering_rank(renamed);
      }
    }
    // Room for the whole payload: at most one factor per relative ordering, single and doubled.
    entries.reserve(kGenColorHeaderBytes + 36 * gen_expanded_entry_count(spec.gluons) + 64 * 2 * kernel.size() +
                    16 * std::uint64_t{c.group_count} + 4 * std::uint64_t{c.sector_count});
    // Helicities do not interfere, so a pair always joins two groups of one helicity. Only s <= t
    // is written; the symmetry 2 makes up for the mirrored pair, and the diagonal counts once.
    for (std::uint32_t h = 0; h < helicities; ++h) {
      for (std::uint32_t s = 0; s < orderings; ++s) {
        for (std::uint32_t t = s; t < orderings; ++t) {
          const ExactRational& value = kernel[relative[s][t]];
          if (value.numerator != 0) add(s * helicities + h, t * helicities + h, value, s == t ? 1.0 : 2.0);
        }
      }
    }
  } else {
    // One channel of every ordering, the relative permutation p of rank p: kernel row p.
    c.storage = 3;
    // The local groups are the permutations of all legs but leg 0, which is fixed; hence the rank
    // of one less than the gluon count. Four gluons give rank 3 and 3! = 6 local groups in a
    // single coset.
    c.local_group_count = orderings;
    c.factorization_kind = 3;
    c.factorization_rank = spec.gluons - 1;
    c.coset_count = 1;
    // Unlike the expanded form, zero coefficients are written here as well, so the entry for
    // ordering o is always the o-th one.
    for (std::uint32_t o = 0; o < orderings; ++o) {
      c.coset_indices.push_back(o);
      add(0, o, kernel[o], 1.0);
    }
  }
  // Comes after the last entry, since it fills the header from the final counts and appends the
  // remaining sections behind the entries.
  gen_finish_color_payload(c, out.entry_count, out.bytes);
  return out;
}

// The reference of runtime_metadata.color_contraction: the summary of the payload as generated,
// the size and digests of the bytes as written.
std::string gen_color_reference(const GeneratedColorPayload& generated, const std::vector<std::uint8_t>& bytes,
                                const DirectRecurrencePlan& plan) {
  const ColorPayloadSpec& c = generated.layout;
  // Hashes the bytes handed to the file and not the generated ones. After an edit the reference
  // therefore still matches the file in size and digest, while its counts describe the payload
  // before the edit.
  const std::string digest = digest_to_text(sha256(std::span<const std::uint8_t>(bytes)));
  const std::uint64_t logical = c.storage == 1 ? generated.entry_count : generated.entry_count * c.component_count;
  GeneratedJsonObject ref;
  ref.text("abi", "velmorra-recurrence-color-contraction-v3")
      .text("path", "recurrence-color.bin")
      .number("size_bytes", bytes.size())
      .text("sha256", digest)
      .text("color_accuracy", "full")
      .text("storage", c.storage == 1 ? "expanded" : "convolution-kernels")
      .flag("includes_color_factor", true)
      .number("group_count", c.group_count)
      .number("sector_count", c.sector_count)
      .number("active_sector_count", c.sector_count)
      .number("component_count", c.component_count)
      .number("destination_count", c.destination_count)
      .number("materialized_destination_count", plan.amplitude_destination_count())
      .number("entry_count", generated.entry_count)
      .number("logical_entry_count", logical)
      .text("semantic_digest", digest);
  // Only the symmetric-group payload sets this kind; an expanded one leaves both members out
  // entirely instead of writing null. The kernel figures are asked of the layout, so they follow
  // the cosets and rank set above.
  if (c.factorization_kind == 3) {
    const ColorPayloadSpec::SymmetricGroupFigures f = c.symmetric_group_figures();
    ref.raw("factorization", GeneratedJsonObject()
                                 .text("kind", "symmetric-group-fourier")
                                 .number("rank", c.factorization_rank)
                                 .number("coset_count", c.coset_count)
                                 .done())
        .raw("fft_provenance", GeneratedJsonObject()
                                   .text("method", "symmetric-group-fourier")
                                   .number("degree", c.factorization_rank)
                                   .number("channel_count", c.coset_count)
                                   .number("covered_local_group_count", f.covered_groups)
                                   .number("residual_group_count", f.residual_groups)
                                   .number("residual_entry_count", f.residual_entries)
                                   .number("raw_kernel_bytes", 16 * f.kernel_entries)
                                   .number("transformed_kernel_bytes", 8 * f.kernel_entries)
                                   .text("capability", "trindle.color-contraction.symmetric-group-fft.v1")
                                   .done());
  }
  return ref.done();
}

// ---------------------------------------------------------------------------------------------
// execution.json.

std::string gen_remap(const RecurrenceProcessRemap& remap) {
  // Writes a bijection as its domain size and its listed pairs. With no pairs the list is "[]",
  // which is the compact form of an identity.
  const auto bijection = [](const RecurrenceSparseBijection& b) {
    std::string changes = "[";
    for (const auto& [from, to] : b.changes) {
      changes += fmt::format("{}[{},{}]", changes.size() > 1 ? "," : "", from, to);
    }
    return GeneratedJsonObject().number("count", b.count).raw("changes", changes + "]").done();
  };
  return GeneratedJsonObject()
      .text("bijection_digest", remap.bijection_digest)
      .raw("source_slots", gen_numbers(remap.source_slots))
      .raw("source_momentum_signs", gen_numbers(remap.source_momentum_signs))
      .raw("source_helicity_signs", gen_numbers(remap.source_helicity_signs))
      .raw("source_state_offsets", gen_numbers(remap.source_state_offsets))
      .raw("source_state_indices", gen_numbers(remap.source_state_indices))
      .raw("public_flow_ids", gen_numbers(remap.public_flow_ids))
      .raw("physical_sector_ids", gen_numbers(remap.physical_sector_ids))
      .raw("state_templates", bijection(remap.state_templates))
      .raw("source_templates", bijection(remap.source_templates))
      .raw("direct_executors", bijection(remap.direct_executors))
      .raw("parameter_slots", bijection(remap.parameter_slots))
      .done();
}

std::string gen_container_record(const RecurrenceRuntimeContainer& c) {
  return GeneratedJsonObject()
      .text("kind", c.kind)
      .number("schema_version", c.schema_version)
      .text("storage_abi", c.storage_abi)
      .text("path", c.path)
      .text("plan_member_path", c.plan_member_path)
      .number("size_bytes", c.size_bytes)
      .text("sha256", c.sha256)
      .number("member_count", c.member_count)
      .number("unpacked_size_bytes", c.unpacked_size_bytes)
      .text("index_sha256", c.index_sha256)
      .done();
}

std::string gen_binding_record(const RecurrenceProcessBinding& b) {
  return GeneratedJsonObject()
      .text("abi", b.abi)
      .text("process_id", b.process_id)
      .text("schedule_digest", b.schedule_digest)
      .text("native_schedule_semantic_digest", b.native_schedule_semantic_digest)
      .text("process_digest", b.process_digest)
      .text("process_semantic_digest", b.process_semantic_digest)
      .raw("process_support_words", gen_numbers(b.process_support_words))
      .raw("remap", gen_remap(b.remap))
      .text("path", b.path)
      .number("size_bytes", b.size_bytes)
      .text("sha256", b.sha256)
      .done();
}

// The inspection summary, every count derived from the plan as stored. `schedule_digest` is the
// root schedule's (a helicity-selector plan's is its native schedule's, bound to its dispatch).
std::string gen_inspection(const DirectRecurrencePlan& plan, const RecurrenceRuntimeRecords& records,
                           std::string_view schedule_digest) {
  const std::uint64_t contributions = plan.contributions().size();
  const std::uint64_t currents = plan.currents().size();
  // As the lowering's report gives them: the components of every current, the arena's, and what
  // the former exceed the latter by (0 for an arena with components no current uses).
  const std::uint64_t semantic_components = builder_bridge::sum_semantic_component_counts(plan);
  const std::uint64_t arena_components = plan.current_arena_components();
  // Both counts are unsigned, so the difference is taken only when it is positive. An arena of 120
  // components for 100 semantic ones gives 0 here and not a huge wrapped number.
  const std::uint64_t arena_reuse = semantic_components > arena_components ? semantic_components - arena_components : 0;
  // The peak counts below repeat the final ones, which is why both ratios are the constant 1.0.
  GeneratedJsonObject out;
  out.text("execution_mode", "recurrence")
      .text("recurrence_plan_abi", "velmorra-recurrence-plan-v2")
      .text("runtime_layout_abi", "velmorra-recurrence-runtime-layout-v2")
      .text("direct_template_abi", "velmorra-recurrence-direct-template-v1")
      .text("process_id", records.process_key)
      .text("lc_flow_layout", recurrence_strategy_name(plan.strategy()))
      .number("parameter_count", plan.parameter_value_count())
      .number("sector_count", plan.physical_lc_sectors())
      .number("prepared_kernel_count", 1)
      .number("direct_executor_count", plan.direct_executor_count())
      .text("semantic_digest", records.binding.process_semantic_digest)
      .text("schedule_digest", schedule_digest)
      .text("runtime_layout_digest", digest_to_text(plan.runtime_layout_digest()))
      .raw("schedule", GeneratedJsonObject()
                           .number("current_count", currents)
                           .number("source_row_count", plan.sources().size())
                           .number("contribution_count", contributions)
                           .number("finalization_count", plan.finalizations().size())
                           .number("amplitude_destination_count", plan.amplitude_destination_count())
                           .number("closure_term_count", plan.closures().size())
                           .number("replay_target_count", plan.replay_targets().size())
                           .number("retained_helicity_count", plan.retained_helicities())
                           .number("resolved_helicity_count", plan.resolved_helicities().size())
                           .number("exact_factor_count", plan.exact_factors().size())
                           .done())
      .raw("selector_work_certificate", "null")
      .raw("construction", GeneratedJsonObject()
                               .number("peak_current_count", currents)
                               .number("peak_contribution_count", contributions)
                               .text("peak_contribution_count_semantics", "resident-pending-contributions-v1")
                               .number("peak_dynamic_color_state_count", 0)
                               .number("color_target_prune_count", 0)
                               .number("candidate_parent_pair_count", contributions)
                               .raw("peak_to_final_current_ratio", "1.0")
                               .raw("peak_to_final_contribution_ratio", "1.0")
                               .done())
      .raw("direct_arena", GeneratedJsonObject()
                               .number("semantic_component_count", semantic_components)
                               .number("current_arena_components", arena_components)
                               .number("arena_component_reuse_count", arena_reuse)
                               .number("momentum_form_count", plan.momentum_forms().size())
                               .number("selector_domain_count", plan.selector_domains().size())
                               .raw("cache_footprint_policy", "null")
                               .number("row_group_count", plan.row_groups().size())
                               .number("packed_input_bytes", 0)
                               .number("packed_output_bytes", 0)
                               .number("scatter_bytes", 0)
                               .done())
      .raw("runtime_container_member", GeneratedJsonObject()
                                           .text("path", records.member.path)
                                           .number("size_bytes", records.member.size_bytes)
                                           .text("sha256", records.member.sha256)
                                           .number("container_size_bytes", records.member.container_size_bytes)
                                           .done())
      .raw("color_projection_certificate", "null")
      .raw("relation_discovery", "null");
  // The certificate belongs to contracted plans alone. The member is written as null in the other
  // case, so it is present in both.
  if (plan.strategy() == RecurrenceStrategy::ContractedColorUnion) {
    out.raw("structural_zero_physical_sector_certificate",
            GeneratedJsonObject()
                .text("proof_kind", "complete-recurrence-closure-target-domain-v1")
                .text("semantic_digest", digest_to_text(plan.semantic_digest()))
                .number("sector_count", plan.physical_lc_sectors())
                .number("resolved_helicity_count", plan.resolved_helicities().size())
                .number("certified_structural_zero_sector_count", 0)
                .done());
  } else {
    out.raw("structural_zero_physical_sector_certificate", "null");
  }
  return out
      .raw("generation_timings_seconds", R"({"python_extraction":0.0,"catalog_authentication":0.0,)"
                                         R"("semantic_construction":0.0,"direct_lowering":0.0,"serialization":0.0,)"
                                         R"("native_total":0.0})")
      .done();
}

std::vector<std::string> gen_capabilities(const RecurrenceArtifactSpec& spec) {
  // One list serves artifact.json, execution.json, the process record and the plan summaries, so a
  // capability is added here and nowhere else. Each branch yields its names in ascending text
  // order, which is why the symmetric-group name goes in front.
  if (spec.strategy != GluonRecurrenceStrategy::Contracted) {
    return {"trindle.recurrence-color.lc.v1", "trindle.recurrence-direct-arena.complex-f64.v1"};
  }
  std::vector<std::string> out;
  if (spec.color_payload == GluonColorPayload::SymmetricGroup) {
    out.push_back("trindle.color-contraction.symmetric-group-fft.v1");
  }
  out.push_back("trindle.recurrence-color.contracted.v1");
  out.push_back("trindle.recurrence-direct-arena.complex-f64.v1");
  if (spec.helicity_selector_companion) out.push_back("trindle.recurrence-helicity-selector-companion.v2");
  return out;
}

// A massless gluon source template of helicity and spin state `helicity`; crossing an incoming leg
// negates both.
std::string gen_source_template(std::uint32_t id, std::int32_t helicity) {
  // Written twice, inside the source description and beside it, from this one text so that the two
  // cannot drift apart. The phase stays 1 and the factors -1 flip helicity and spin state
  // together.
  const std::string crossing = R"({"momentum_transform":"negate-four-momentum","helicity_factor":-1,)"
                               R"("chirality_factor":-1,"spin_state_factor":-1,"phase":[1.0,0.0]})";
  const std::string source_ir =
      GeneratedJsonObject()
          .raw("identity", R"({"canonical_id":"g","species_id":"gluon","anti_canonical_id":"g","display_name":"g",)"
                           R"("anti_display_name":"g","pdg_label":21,"anti_pdg_label":21,)"
                           R"("orientation":"self-conjugate","self_conjugate":true})")
          .text("statistics", "boson")
          .text("wavefunction_family", "vector")
          .number("component_dimension", 4)
          .raw("states", R"([{"helicity":1,"chirality":0,"spin_state":1},)"
                         R"({"helicity":-1,"chirality":0,"spin_state":-1}])")
          .raw("crossing", crossing)
          .text("basis", "helicity")
          .raw("mass_parameter", "null")
          .raw("width_parameter", "null")
          .done();
  // The two numberings run in opposite directions: source template 0 has helicity +1 and names
  // state template 1, while source template 1 has helicity -1 and names state template 0.
  return GeneratedJsonObject()
      .number("source_template_id", id)
      .number("current_state_template_id", helicity > 0 ? 1 : 0)
      .number("dimension", 4)
      .number("helicity", helicity)
      .number("chirality", 0)
      .number("spin_state", helicity)
      .raw("source_ir", source_ir)
      .raw("crossing", crossing)
      .done();
}

std::string gen_runtime_metadata(const RecurrenceArtifactSpec& spec, const DirectRecurrencePlan& plan,
                                 const std::optional<std::string>& color_reference) {
  const bool contracted = spec.strategy == GluonRecurrenceStrategy::Contracted;
  std::vector<std::string> flows;
  if (!contracted) {
    // One flow per ordering of the colour axis, with the plan sector it reads.
    const std::vector<std::vector<std::uint32_t>> axis = gen_axis_orderings(spec);
    // The flow index itself goes out as the target sector, and the sector that the plan computes
    // goes out as the construction sector. They differ only where the union folds an ordering with
    // its reflection.
    const std::vector<std::uint32_t> sectors = gen_axis_sectors(spec, plan, axis);
    for (std::uint32_t o = 0; o < axis.size(); ++o) {
      flows.push_back(GeneratedJsonObject()
                          .text("public_id", fmt::format("lc-{}", o))
                          .number("construction_sector_id", sectors[o])
                          .number("target_sector_id", o)
                          .done());
    }
  }
  std::vector<std::string> legs;
  for (std::uint32_t leg = 0; leg < spec.gluons; ++leg) {
    legs.push_back(GeneratedJsonObject()
                       .number("source_slot", leg)
                       .number("public_label", leg + 1)
                       .number("physical_pdg", 21)
                       .number("outgoing_pdg", 21)
                       .flag("is_initial", gen_initial(leg))
                       .done());
  }
  // A published plan's parameters and source templates are the model template's.
  const std::array<std::string, 3> parameters =
      spec.published ? published_parameter_metadata(*spec.published) : std::array<std::string, 3>{};
  // The list order is the template numbering of `gen_crossed_template`, +1 first and -1 second.
  // Swapping the two here would give every leg the opposite helicity without any error.
  const std::string source_templates = spec.published ? published_source_templates_json(plan)
                                                      : fmt::format("[{},{}]", gen_source_template(0, 1),
                                                                    gen_source_template(1, -1));
  GeneratedJsonObject out;
  // Flows are empty for contracted colour, which is described by the colour reference instead. The
  // entries of `parameters` are empty strings unless the plan is published, so each is read only
  // under that condition; an empty string is not valid JSON.
  out.raw("public_color_flows", fmt::format("[{}]", fmt::join(flows, ",")))
      .raw("runtime_parameters",
           spec.published ? parameters[0]
                          : R"([{"name":"G","kind":"coupling","parameter_index":0,"default":1.0,"runtime_name":null,)"
                            R"("complex_component":null}])")
      .raw("prepared_parameter_defaults", spec.published ? parameters[1] : "[[1.0,0.0]]")
      .raw("parameter_projection",
           spec.published ? parameters[2]
                          : R"([{"runtime_slot":0,"runtime_name":"G","parameter_template_id":0,"prepared_parameter_id":0,)"
                            R"("component":0}])")
      .raw("source_templates", source_templates)
      .raw("external_legs", fmt::format("[{}]", fmt::join(legs, ",")))
      .raw("particle_masses", R"([{"outgoing_pdg":21,"mass":0.0}])")
      .raw("normalization", GeneratedJsonObject()
                                .text("color_accuracy", contracted ? "full" : "lc")
                                .raw("color_factor", "1.0")
                                .raw("average_factor", "1.0")
                                .raw("identical_factor", "1.0")
                                .raw("global_coupling_factor", "1.0")
                                .number("qcd_coupling_power", spec.gluons - 2)
                                .number("electroweak_coupling_power", 0)
                                .flag("couplings_in_stage_evaluators", true)
                                .text("coupling_policy", "fixed-order")
                                .done());
  out.raw("color_contraction", color_reference ? *color_reference : std::string("null"));
  return out.done();
}

std::string gen_dispatch_record(const RecurrenceHelicityDispatchReference& d) {
  return GeneratedJsonObject()
      .text("abi", d.abi)
      .text("path", d.path)
      .number("size_bytes", d.size_bytes)
      .text("sha256", d.sha256)
      .text("base_runtime_layout_digest", d.base_runtime_layout_digest)
      .number("resolved_helicity_count", d.resolved_helicity_count)
      .done();
}

// The plan summary of `plan` (the primary plan, or the companion's with its dispatch).
std::string gen_plan_summary(const DirectRecurrencePlan& plan, const RecurrenceRuntimeRecords& records,
                             const std::vector<std::string>& capabilities) {
  // The presence of a dispatch marks the selector plan. Its summary quotes the native schedule
  // digest, as its own schedule digest also binds the dispatch and so no longer names the plan
  // alone.
  const bool selector = records.dispatch.has_value();
  return GeneratedJsonObject()
      .text("kind", "velmorra-runtime-recurrence-execution")
      .text("builder_input_abi", "velmorra-recurrence-builder-input-v2")
      .text("recurrence_plan_abi", "velmorra-recurrence-plan-v2")
      .text("runtime_layout_abi", "velmorra-recurrence-runtime-layout-v2")
      .text("direct_template_abi", "velmorra-recurrence-direct-template-v1")
      .text("direct_backend_abi", "trindle.recurrence-direct-backend.v1")
      .text("builder_input_sha256", records.binding.process_semantic_digest)
      .text("prepared_kernel_pack_digest", records.prepared_pack_digest)
      .text("direct_template_catalog_digest", records.direct_catalog_digest)
      .raw("required_runtime_capabilities", gen_texts(capabilities))
      .raw("runtime_schedule", gen_container_record(records.container))
      .raw("helicity_dispatch", selector ? gen_dispatch_record(*records.dispatch) : std::string("null"))
      .raw("process_binding", gen_binding_record(records.binding))
      .raw("inspection_summary",
           gen_inspection(plan, records,
                          selector ? records.binding.native_schedule_semantic_digest : records.binding.schedule_digest))
      .done();
}

// The companion as written: its plan and its records.
struct GeneratedCompanion {
  DirectRecurrencePlan plan;
  RecurrenceRuntimeRecords records;
};

std::string gen_execution_json(const RecurrenceArtifactSpec& spec, const GeneratedRecurrenceArtifact& artifact,
                               const RecurrenceRuntimeRecords& records,
                               const std::optional<std::string>& color_reference,
                               const std::optional<GeneratedCompanion>& companion) {
  const DirectRecurrencePlan& plan = artifact.plan;
  const std::vector<std::string> capabilities = gen_capabilities(spec);
  const bool contracted = spec.strategy == GluonRecurrenceStrategy::Contracted;
  std::vector<std::int32_t> pdgs(spec.gluons, 21);
  // Both start as the raw JSON null and are written with `raw`; a digest must therefore be quoted
  // through `json_string` before it is stored here.
  std::string companion_json = "null";
  std::string process_digest = "null";
  // The process digest appears at the top level only beside a companion, and the companion repeats
  // the same value, which ties the two plans to one process. The companion has no colour payload
  // of its own and refers to the primary one.
  if (companion) {
    process_digest = json_string(records.binding.process_digest);
    companion_json = GeneratedJsonObject()
                         .number("schema_version", 2)
                         .text("kind", "velmorra-recurrence-helicity-selector-companion-v2")
                         .text("process_digest", records.binding.process_digest)
                         .raw("plan", gen_plan_summary(companion->plan, companion->records, capabilities))
                         .raw("color_contraction", R"({"source":"primary","view":"primary-local-color-view-v1"})")
                         .done();
  }
  return GeneratedJsonObject()
      .number("schema_version", 3)
      .text("kind", "velmorra-runtime-recurrence-execution")
      .raw("required_runtime_capabilities", gen_texts(capabilities))
      .text("process", artifact.expression)
      .text("key", artifact.process_key)
      .text("color_accuracy", contracted ? "full" : "lc")
      .raw("external_pdg_order", gen_numbers(pdgs))
      .raw("process_digest", process_digest)
      .text("builder_input_abi", "velmorra-recurrence-builder-input-v2")
      .text("recurrence_plan_abi", "velmorra-recurrence-plan-v2")
      .text("runtime_layout_abi", "velmorra-recurrence-runtime-layout-v2")
      .text("direct_template_abi", "velmorra-recurrence-direct-template-v1")
      .text("direct_backend_abi", "trindle.recurrence-direct-backend.v1")
      .text("compiled_model_digest", records.compiled_model_digest)
      .text("recurrence_template_catalog_digest", records.template_catalog_digest)
      .text("prepared_kernel_pack_digest", records.prepared_pack_digest)
      .text("direct_template_catalog_digest", records.direct_catalog_digest)
      .raw("kernel_pack", GeneratedJsonObject()
                              .text("manifest_path", kGenPackManifestPath)
                              .text("payload_root", kGenPayloadRoot)
                              .done())
      .raw("runtime_options", GeneratedJsonObject()
                                  .number("point_tile_size", plan.point_tile_size())
                                  .number("workspace_mib", plan.workspace_mib())
                                  .done())
      .raw("runtime_metadata", gen_runtime_metadata(spec, plan, color_reference))
      .raw("helicity_selector_companion", companion_json)
      .raw("plan", gen_plan_summary(plan, records, capabilities))
      .raw("recurrence_summary", GeneratedJsonObject()
                                     .text("lc_flow_layout", recurrence_strategy_name(plan.strategy()))
                                     .text("builder_input_abi", "velmorra-recurrence-builder-input-v2")
                                     .text("template_input_abi", "velmorra-recurrence-template-input-v1")
                                     .number("current_count", plan.currents().size())
                                     .number("contribution_count", plan.contributions().size())
                                     .number("closure_term_count", plan.closures().size())
                                     .done())
      .done();
}

// The helicity dispatch of a companion plan, as the lowering builds it, every row supporting every
// resolved helicity.
RecurrenceHelicityDispatch gen_companion_dispatch(const DirectRecurrencePlan& plan, const RecurrenceArtifactSpec& spec) {
  // The support table is edited before the lowering, so an edit shows up as a consistently lowered
  // dispatch. An edit of the finished bytes has its own hook in the caller.
  LoweredHelicitySupport support = every_row_helicity_support(plan);
  if (spec.edit_companion_support) spec.edit_companion_support(support);
  return lower_helicity_dispatch(plan, support);
}

// The payload bytes of a dispatch table, streamed by the module's writer through a scratch file.
std::vector<std::uint8_t> gen_dispatch_bytes(const RecurrenceHelicityDispatch& dispatch, const fs::path& scratch) {
  {
    // The sink writes to a file descriptor, so the payload takes a detour through a file.
    // Truncation discards whatever a previous run may have left under that name.
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write the helicity dispatch scratch file");
    HelicityDispatchSink sink(fd);
    HelicityDispatchStream stream(sink);
    stream_helicity_dispatch_payload(stream, dispatch);
    // The result is kept and the descriptor closed before the check, so a failed flush does not
    // leave the descriptor open when it throws.
    const int flushed = sink.flush();
    ::close(fd);
    if (flushed != 0) throw std::runtime_error(helicity_dispatch_sink_error_text(flushed));
  }
  const std::string text = read_file(scratch);
  // The scratch file lies in the artifact's root directory and must be gone before the artifact is
  // used, since it is not among the listed payloads.
  fs::remove(scratch);
  return {text.begin(), text.end()};
}

// ---------------------------------------------------------------------------------------------
// physics.json and artifact.json.

std::string gen_physics_json(const RecurrenceArtifactSpec& spec, const GeneratedRecurrenceArtifact& artifact) {
  const std::uint32_t n = spec.gluons;
  const bool contracted = spec.strategy == GluonRecurrenceStrategy::Contracted;
  std::vector<std::string> particles, helicities, colors;
  for (std::uint32_t leg = 0; leg < n; ++leg) {
    particles.push_back(GeneratedJsonObject()
                            .number("index", leg)
                            .number("label", leg + 1)
                            .text("particle", "g")
                            .number("pdg", 21)
                            .text("role", gen_initial(leg) ? "initial" : "final")
                            .number("momentum_slot", leg)
                            .raw("momentum_components", R"(["E","px","py","pz"])")
                            .done());
  }
  // A published plan may leave a helicity to its global flip, which it is then represented by.
  const std::vector<std::uint32_t> left_to_flip =
      spec.published ? published_helicities_left_to_flip(artifact.plan) : std::vector<std::uint32_t>{};
  for (std::uint32_t h = 0; h < (1U << n); ++h) {
    std::vector<std::int32_t> values(n);
    // Bit `leg` of the index decides the leg's helicity, set for +1. With four gluons, h = 5 is
    // (+1, -1, +1, -1).
    for (std::uint32_t leg = 0; leg < n; ++leg) values[leg] = ((h >> leg) & 1U) != 0 ? 1 : -1;
    // The binary search needs the list in ascending order. A helicity left to the flip is marked
    // as not computed and points to the index with all n bits inverted: for four gluons, 5 is
    // represented by 10.
    const bool flipped = std::binary_search(left_to_flip.begin(), left_to_flip.end(), h);
    const std::string id = fmt::format("h{}", h);
    helicities.push_back(GeneratedJsonObject()
                             .text("id", id)
                             .number("index", h)
                             .raw("values", gen_numbers(values))
                             .flag("computed", !flipped)
                             .flag("structural_zero", false)
                             .text("representative_id", flipped ? fmt::format("h{}", ((1U << n) - 1) ^ h) : id)
                             .raw("coefficient", "1.0")
                             .done());
  }
  if (contracted) {
    colors.push_back(R"({"kind":"contracted-color","id":"full","index":0,"description":"full colour sum"})");
  } else {
    // The same axis as the public flows of execution.json, with the same "lc-" numbering, so the
    // ids of both documents match. Words use the public labels, one more than the leg: (0,2,1,3)
    // becomes [1,3,2,4].
    const std::vector<std::vector<std::uint32_t>> orderings = gen_axis_orderings(spec);
    for (std::size_t o = 0; o < orderings.size(); ++o) {
      std::vector<std::uint32_t> word;
      for (const std::uint32_t leg : orderings[o]) word.push_back(leg + 1);
      const std::string id = fmt::format("lc-{}", o);
      colors.push_back(GeneratedJsonObject()
                           .text("kind", "lc-flow")
                           .text("id", id)
                           .number("index", o)
                           .raw("word", gen_numbers(word))
                           .flag("computed", true)
                           .text("representative_id", id)
                           .raw("coefficient", "1.0")
                           .done());
    }
  }
  return GeneratedJsonObject()
      .number("schema_version", 1)
      .text("kind", "velmorra-resolved-physics")
      .text("process_id", artifact.process_key)
      .text("process", artifact.expression)
      .text("color_accuracy", contracted ? "full" : "lc")
      .raw("coverage", GeneratedJsonObject()
                           .text("helicities", "complete")
                           .text("color", contracted ? "contracted" : "complete")
                           .text("color_kind", contracted ? "contracted-color" : "physical-lc-flows")
                           .number("structural_zero_helicity_count", 0)
                           .done())
      .raw("external_particles", fmt::format("[{}]", fmt::join(particles, ",")))
      .raw("helicities", fmt::format("[{}]", fmt::join(helicities, ",")))
      .raw("color_components", fmt::format("[{}]", fmt::join(colors, ",")))
      .raw("reduction", GeneratedJsonObject()
                            .text("kind", contracted ? "contracted-color" : "lc-diagonal")
                            .raw("groups", "[]")
                            .done())
      .raw("model_parameters",
           R"([{"name":"G","kind":"coupling","default_real":1.0,"default_imaginary":0.0,"mutable":true}])")
      .raw("selectors", GeneratedJsonObject()
                            .flag("helicity", true)
                            .flag("color_flow", !contracted)
                            .flag("contracted_color", false)
                            .done())
      .done();
}

std::string gen_payload_json(const Payload& p) {
  GeneratedJsonObject out;
  // The null pointer only selects the overload for this enum type. The enum's value indexes the
  // name table, and a value beyond its end throws.
  out.text("path", p.path)
      .text("role", json_enum_spec(static_cast<const PayloadRole*>(nullptr)).names.at(static_cast<std::size_t>(p.role)))
      .text("media_type", p.media_type)
      .number("size_bytes", p.size_bytes)
      .text("sha256", p.sha256)
      .flag("executable", p.executable);
  // Target and process id are left out when unset, not written as null.
  if (p.target) {
    out.raw("target", GeneratedJsonObject()
                          .text("triple", p.target->triple)
                          .raw("cpu_features", gen_texts(p.target->cpu_features))
                          .done());
  }
  if (p.process_id) out.text("process_id", *p.process_id);
  return out.done();
}

std::string gen_artifact_json(const GeneratedRecurrenceArtifact& artifact, const std::vector<std::string>& capabilities,
                              const std::vector<Payload>& payloads) {
  std::vector<std::string> entries;
  // Payloads are listed in the order in which they were declared, after any edit of the list;
  // artifact.json does not list itself.
  for (const Payload& payload : payloads) entries.push_back(gen_payload_json(payload));
  const std::string directory = "processes/" + artifact.process_key;
  const std::string process =
      GeneratedJsonObject()
          .text("id", artifact.process_key)
          .text("expression", artifact.expression)
          .text("color_accuracy", artifact.process.color_accuracy)
          .raw("external_pdgs", gen_numbers(artifact.process.external_pdgs))
          .text("physics_path", directory + "/physics.json")
          .raw("required_runtime_capabilities", gen_texts(capabilities))
          .raw("aliases", "[]")
          .done();
  // The id hashes the process key alone, so two artifacts of one key share it even if their
  // strategies differ. The creation time is a constant and does not make repeated outputs differ.
  // Texts passed through `fmt::format` double their braces, while those taken as they stand do
  // not.
  return GeneratedJsonObject()
      .number("schema_version", 3)
      .text("kind", "velmorra-process")
      .text("artifact_id", gen_digest_of(artifact.process_key + " recurrence artifact"))
      .text("created_utc", "2025-03-14T09:26:53Z")
      .raw("producer", fmt::format(R"({{"distribution":"velmorra","version":"0.2.0","versions":{{"python_api":1,)"
                                   R"("toml":1,"compiled_model":9,"process_artifact":3,"runtime_physics":1,)"
                                   R"("quillara_serialization":null,"c_abi":1}},"target":{{"triple":"{}",)"
                                   R"("cpu_features":[]}}}})",
                                   kHostTriple))
      .raw("model", fmt::format(R"({{"name":"sm","source_kind":"built-in-sm","content_sha256":"{}",)"
                                R"("compiled_schema_version":9}})",
                                gen_digest_of(kGenCompiledModel)))
      .raw("configuration", R"({"toml_schema_version":1,"requested_path":"config/requested.toml",)"
                            R"("effective_path":"config/effective.toml","adjustments":[]})")
      .raw("processes", "[" + process + "]")
      .raw("runtime", GeneratedJsonObject()
                          .text("engine", "trindle")
                          .text("engine_version", "0.2.0")
                          .text("evaluator_manifest_path", directory + "/execution.json")
                          .raw("required_runtime_capabilities", gen_texts(capabilities))
                          .raw("api_bundle_path", "null")
                          .done())
      .raw("payloads", fmt::format("[{}]", fmt::join(entries, ",")))
      .raw("dependencies", "[]")
      .raw("extensions", R"({"artifact_identity":{"kind":"velmorra-runtime-payload-identity","schema_version":1}})")
      .done();
}

}  // namespace

ExactRational gluon_color_factor(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right) {
  // Both limits guard the subset sum: it pairs the words place by place, and ten gluons are the
  // most for which its 64-bit bound is established.
  if (left.size() != right.size()) throw std::runtime_error("colour factors compare orderings of the same gluons");
  if (left.size() > 10) throw std::runtime_error("colour factors are computed for at most 10 gluons");
  std::int64_t scale = 1;  // (2N)^n
  for (std::size_t k = 0; k < left.size(); ++k) scale *= 2 * kGenColors;
  return ExactRational(gen_scaled_color_factor(left, right), scale);
}

std::string generated_process_key(const RecurrenceArtifactSpec& spec) {
  // The default is "gg_" and one g per outgoing gluon, "gg_gg" for four. The subtraction is
  // unsigned, so without a given key the spec needs at least two gluons.
  return spec.process_key.value_or("gg_" + std::string(spec.gluons - 2, 'g'));
}

GeneratedRecurrenceArtifact write_recurrence_artifact(const fs::path& root, const RecurrenceArtifactSpec& spec) {
  const std::uint32_t n = spec.gluons;
  // All checks on the spec come before the first directory is created, and so does building the
  // plan, so a spec that is refused or cannot be built leaves nothing on disk.
  if (n < 4 || n > 8) {
    throw std::runtime_error(fmt::format("gluon recurrence artifacts have 4 to 8 gluons, not {}", n));
  }
  const bool contracted = spec.strategy == GluonRecurrenceStrategy::Contracted;
  if (spec.helicity_selector_companion && !(contracted && spec.color_payload == GluonColorPayload::SymmetricGroup)) {
    throw std::runtime_error("a helicity-selector companion needs contracted colour with the symmetric-group payload");
  }
  gen_check_color_payload_size(spec);
  const bool lowered = spec.plan_source == GluonPlanSource::Lowered;
  // The tiny plan only fills the field until the real plan replaces it further down. Nothing may
  // read `out.plan` before then.
  GeneratedRecurrenceArtifact out{.root = root,
                                  .process_key = generated_process_key(spec),
                                  .process_directory = {},
                                  .expression = gen_expression(n),
                                  .gluons = n,
                                  .strategy = spec.strategy,
                                  .plan = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts()),
                                  .execution_json = {},
                                  .physics_json = {},
                                  .process = {}};
  out.process_directory = root / "processes" / out.process_key;
  const std::vector<std::string> capabilities = gen_capabilities(spec);
  out.process.id = out.process_key;
  out.process.expression = out.expression;
  out.process.color_accuracy = contracted ? "full" : "lc";
  out.process.external_pdgs.assign(n, 21);
  out.process.physics_path = "processes/" + out.process_key + "/physics.json";
  out.process.required_runtime_capabilities = capabilities;

  // The kernel pack and its catalog, then the plan lowered against them.
  // A published plan brings its own pack digest and catalog.
  const PublishedRecurrencePlan* published = spec.published.get();
  // A published plan has its pack digest built in, so the pack written below has to adopt it; the
  // other plans are made to fit the generated identity.
  const std::string pack_digest =
      published ? digest_to_text(published->plan.prepared_pack_digest()) : gen_digest_of(kGenPackIdentity);
  const GeneratedCatalog catalog =
      published ? GeneratedCatalog{published->catalog_json, published->catalog_digest} : gen_catalog(pack_digest);
  // Dereferenced without a test, so both texts must be full lower-case hexadecimal digests; this
  // includes the catalog digest that a published plan supplies.
  const Sha256Digest pack_sha = *sha256_from_lower_hex(pack_digest);
  const Sha256Digest catalog_sha = *sha256_from_lower_hex(catalog.digest);
  // A published plan wins over `plan_source`, which is then ignored. The remaining order is
  // constructed, lowered, and hand-written parts for anything else.
  out.plan = published                                         ? published->plan
             : spec.plan_source == GluonPlanSource::Constructed ? gen_constructed_plan(spec, pack_sha, catalog_sha)
             : lowered ? gen_lowered_plan(spec, pack_sha, catalog_sha)
                       : DirectRecurrencePlan::from_parts(gen_plan_parts(spec, pack_sha, catalog_sha));
  // Encoded once, after every change to the plan, and the same bytes are both hashed into the
  // schedule digest and handed to the runtime writer.
  const std::vector<std::uint8_t> plan_payload = encode_to_bytes(out.plan);

  std::vector<Payload> payloads;
  fs::create_directories(out.process_directory);
  declare_artifact_payload(root, payloads, "config/requested.toml", "# requested\n",
                           PayloadRole::ConfigurationRequested, std::nullopt);
  declare_artifact_payload(root, payloads, "config/effective.toml", "# effective\n",
                           PayloadRole::ConfigurationEffective, std::nullopt);
  const PreparedPackFiles pack = gen_kernel_pack(catalog, pack_digest);
  declare_artifact_payload(root, payloads, std::string(kGenPackManifestPath), pack.manifest_json,
                           PayloadRole::EvaluatorManifest, std::nullopt);
  for (const auto& [path, bytes] : pack.payloads) {
    declare_artifact_payload(root, payloads, std::string(kGenPayloadRoot) + "/" + path, bytes,
                             PayloadRole::EvaluatorState, std::nullopt);
  }

  RecurrenceRuntimeOptions options;
  options.process_key = out.process_key;
  options.schedule_digest = digest_to_text(sha256(std::span<const std::uint8_t>(plan_payload)));
  options.compiled_model_digest = gen_digest_of(kGenCompiledModel);
  options.template_catalog_digest = gen_digest_of(kGenTemplateCatalog);
  // The identity remap; its public-flow domain is that of the replay targets, else the public colour
  // axis (empty for contracted colour).
  const DirectRecurrencePlan& plan = out.plan;
  // Replay targets are asked first, so a replayed contracted plan gets a flow per target, although
  // contracted colour otherwise has none.
  const std::uint64_t public_flows = !plan.replay_targets().empty() ? plan.replay_targets().size()
                                     : contracted                   ? 0
                                                                    : gen_axis_orderings(spec).size();
  options.remap = identity_process_remap(plan.external_source_count(), static_cast<std::uint32_t>(public_flows),
                                         plan.physical_lc_sectors(), plan.state_template_count(),
                                         plan.source_template_count(), plan.direct_executor_count(),
                                         plan.parameter_value_count());
  options.records = gen_executor_records(plan);
  if (published) {
    // The catalog's identities; the plan's semantic digest is the process's semantic binding.
    options.compiled_model_digest = published->compiled_model_digest;
    // Replaces the generated identities and executor records set above, so this block has to stay
    // behind them and ahead of the runtime writer.
    options.template_catalog_digest = published->template_catalog_digest;
    options.process_semantic_digest = digest_to_text(plan.semantic_digest());
    options.records = published->executor_records;
  }
  options.edit_binding = spec.edit_binding;
  options.edit_container = spec.edit_container;
  // The returned records hold the sizes, paths and digests of what was written, and execution.json
  // quotes them; that text can only be made afterwards.
  const RecurrenceRuntimeRecords records = write_recurrence_runtime(root, payloads, out.plan, plan_payload, options);

  std::optional<std::string> color_reference;
  if (contracted) {
    const std::uint32_t orderings = out.plan.physical_lc_sectors();
    const auto helicities = static_cast<std::uint32_t>(out.plan.resolved_helicities().size());
    const GeneratedColorPayload color = gen_color_payload(spec, orderings, helicities);
    // The hook works on a copy, and `emplace` returns that copy for it to change. The generated
    // payload stays intact, because the reference takes its counts from it.
    std::optional<std::vector<std::uint8_t>> edited;
    if (spec.edit_color_payload) spec.edit_color_payload(edited.emplace(color.bytes));
    const std::vector<std::uint8_t>& written = edited ? *edited : color.bytes;
    color_reference = gen_color_reference(color, written, out.plan);
    declare_artifact_payload(root, payloads, "processes/" + out.process_key + "/recurrence-color.bin",
                             as_text(ByteSpan(written)), PayloadRole::EvaluatorState, out.process_key);
  }

  std::optional<GeneratedCompanion> companion;
  if (spec.helicity_selector_companion) {
    // The companion starts from the same spec but has its own plan hook, so an edit meant for the
    // primary plan does not reach it. It goes through `gen_plan_parts` directly and is built from
    // hand-written parts whatever source the primary plan came from.
    RecurrenceArtifactSpec union_spec = spec;
    union_spec.strategy = GluonRecurrenceStrategy::AllFlowUnion;
    union_spec.edit_plan = spec.edit_companion_plan;
    DirectRecurrencePlan selector = DirectRecurrencePlan::from_parts(
        gen_plan_parts(union_spec, *sha256_from_lower_hex(pack_digest), *sha256_from_lower_hex(catalog.digest)));
    // The dispatch is lowered from the plan after its edit, then its bytes may be edited, and only
    // then are they hashed, so the recorded digest fits the bytes that are written.
    std::vector<std::uint8_t> dispatch = gen_dispatch_bytes(gen_companion_dispatch(selector, spec), root / ".dispatch");
    if (spec.edit_dispatch_payload) spec.edit_dispatch_payload(dispatch);
    const std::string dispatch_digest = digest_to_text(sha256(std::span<const std::uint8_t>(dispatch)));
    // The selector's root schedule binds its native schedule and its dispatch.
    RecurrenceRuntimeOptions selector_options = options;
    selector_options.selector_role = true;
    selector_options.dispatch_sha256 = dispatch_digest;
    selector_options.remap = identity_process_remap(
        selector.external_source_count(), 0, selector.physical_lc_sectors(), selector.state_template_count(),
        selector.source_template_count(), selector.direct_executor_count(), selector.parameter_value_count());
    selector_options.records = gen_executor_records(selector);
    // The two record hooks belong to the primary plan and are cleared, as the copied options would
    // otherwise run them a second time.
    selector_options.edit_binding = {};
    selector_options.edit_container = {};
    const std::vector<std::uint8_t> selector_payload = encode_to_bytes(selector);
    RecurrenceRuntimeRecords selector_records =
        write_recurrence_runtime(root, payloads, selector, selector_payload, selector_options);
    // The directory is named by the schedule digest that the runtime writer returned, so the path
    // cannot be formed before that call.
    const std::string dispatch_path = fmt::format("recurrence/schedules/{}/recurrence-helicity-dispatch-v1.bin",
                                                  selector_records.binding.schedule_digest);
    selector_records.dispatch = RecurrenceHelicityDispatchReference{"velmorra-recurrence-helicity-dispatch-v1",
                                                                    dispatch_path,
                                                                    dispatch.size(),
                                                                    dispatch_digest,
                                                                    digest_to_text(selector.runtime_layout_digest()),
                                                                    selector.resolved_helicities().size()};
    declare_artifact_payload(root, payloads, dispatch_path, as_text(ByteSpan(dispatch)), PayloadRole::EvaluatorState,
                             std::nullopt);
    // Moves the plan and the records away, so every use of `selector` has to come before this.
    companion.emplace(GeneratedCompanion{std::move(selector), std::move(selector_records)});
  }

  out.execution_json = gen_execution_json(spec, out, records, color_reference, companion);
  // The edits are applied before the payload is declared, so the listed size and digest describe
  // the edited text.
  if (!spec.execution_edits.empty()) out.execution_json = json_with(out.execution_json, spec.execution_edits);
  out.physics_json = gen_physics_json(spec, out);
  declare_artifact_payload(root, payloads, out.process.physics_path, out.physics_json, PayloadRole::RuntimePhysics,
                           out.process_key);
  declare_artifact_payload(root, payloads, "processes/" + out.process_key + "/execution.json", out.execution_json,
                           PayloadRole::EvaluatorManifest, out.process_key);
  // Runs when all payload files are written, so it changes the list that artifact.json records and
  // not the files. The manifest is written last and directly, without an entry for itself.
  if (spec.edit_payloads) spec.edit_payloads(payloads);
  write_file(root / "artifact.json", gen_artifact_json(out, capabilities, payloads));
  return out;
}

}  // namespace trindle::test
