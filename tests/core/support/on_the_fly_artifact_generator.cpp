/*
 * Writes a complete process artifact into a directory, for tests and for a command-line generator.
 * A process picks its shape and a seed from one of two shared models; the crossed seed is encoded
 * into the runtime container, while its selector domain gives the helicity and colour counts and
 * the words of the colour companion. Each file is declared into one payload list as it is made,
 * and artifact.json, which prints that list, comes last. The companion must be encoded before
 * execution.json, which holds its size and digest. Hooks in the spec change the seed, pack,
 * metadata or payload list at fixed points between these steps.
 */
#include "support/on_the_fly_artifact_generator.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "artifact/target.hpp"
#include "common/platform.hpp"
#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "json/record.hpp"
#include "kolvex/writer.hpp"
#include "recurrence/on_the_fly/contracted_lane_fixture.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"
#include "recurrence/on_the_fly/seed_inspection.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "records/canonical_json.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/template_builder.hpp"
#include "support/template_catalog_writer.hpp"

namespace trindle::test {
namespace on_the_fly_artifact_parts {

namespace fs = std::filesystem;

// Both the prefix of the declared pack payload paths and the payload_root of execution.json, so
// one constant keeps the two in step.
constexpr std::string_view kPayloadRoot = "model/eager-kernels";

// pdgs and particles run in parallel, one entry per leg, with the two initial legs first. The
// codes are those of the physical particles: in "u u~ > g g" the incoming legs are 2 and -2, not
// yet turned into outgoing ones.
struct ProcessShape {
  std::string key;
  std::string expression;
  std::vector<std::int32_t> pdgs;
  std::vector<std::string> particles;
};

// The switch has no default, so a compiler can warn about an enumerator that has no case; the
// throw below it catches a value outside the enumeration.
ProcessShape shape_of(OnTheFlyArtifactProcess process) {
  switch (process) {
    case OnTheFlyArtifactProcess::FourGluons:
      return {"gg_gg", "g g > g g", {21, 21, 21, 21}, {"g", "g", "g", "g"}};
    case OnTheFlyArtifactProcess::FiveGluons:
      return {"gg_ggg", "g g > g g g", {21, 21, 21, 21, 21}, {"g", "g", "g", "g", "g"}};
    case OnTheFlyArtifactProcess::SixGluons:
      return {"gg_gggg", "g g > g g g g", {21, 21, 21, 21, 21, 21}, {"g", "g", "g", "g", "g", "g"}};
    case OnTheFlyArtifactProcess::QuarkPairGluons:
      return {"uux_gg", "u u~ > g g", {2, -2, 21, 21}, {"u", "u~", "g", "g"}};
    case OnTheFlyArtifactProcess::QuarkPairThreeGluons:
      return {"uux_ggg", "u u~ > g g g", {2, -2, 21, 21, 21}, {"u", "u~", "g", "g", "g"}};
  }
  throw std::invalid_argument("unknown on-the-fly artifact process");
}

// The colour-ordered model as its semantic catalog loads it, with the seeds and the catalogs over
// it: the gluon processes' model, and the quark-pair process's with the antiquark states labelled
// as the source fill labels antiparticle spinors (`conjugate_antiquark_chirality`).
bool quark_pair(OnTheFlyArtifactProcess process) noexcept {
  // A new quark process has to be listed here too. This test picks the model, its chirality option
  // and the refusal of a colour companion, so a process left out would be treated as a gluon one.
  return process == OnTheFlyArtifactProcess::QuarkPairGluons || process == OnTheFlyArtifactProcess::QuarkPairThreeGluons;
}

// The process matters only through quark_pair, so there are just two distinct sets of options.
// That is why the caches below hold two models and not one per process.
ModelOptions model_options(OnTheFlyArtifactProcess process) {
  return {.resolved_spins = true, .conjugate_antiquark_chirality = quark_pair(process)};
}

// The first call builds both fixtures, whichever process asks, and later calls return references
// to the same two objects. FourGluons and QuarkPairGluons stand for their whole families, as the
// options are equal within each.
const OnTheFlyTablesFixture& model(OnTheFlyArtifactProcess process) {
  static const OnTheFlyTablesFixture gluons(ModelTemplateForm::LoadedCatalog,
                                            model_options(OnTheFlyArtifactProcess::FourGluons));
  static const OnTheFlyTablesFixture quarks(ModelTemplateForm::LoadedCatalog,
                                            model_options(OnTheFlyArtifactProcess::QuarkPairGluons));
  return quark_pair(process) ? quarks : gluons;
}

// Built from the same options as the fixture of model(), so the template text put in the pack
// describes the model that the seeds come from. Both texts are made once, on the first call.
const std::string& model_catalog_text(OnTheFlyArtifactProcess process) {
  const auto text = [](OnTheFlyArtifactProcess p) {
    return semantic_catalog_text_of(template_input_of(colour_ordered_model_template(model_options(p))));
  };
  static const std::string gluons = text(OnTheFlyArtifactProcess::FourGluons);
  static const std::string quarks = text(OnTheFlyArtifactProcess::QuarkPairGluons);
  return quark_pair(process) ? quarks : gluons;
}

// The model's sources are those of outgoing legs; an initial leg enters crossed, as the source
// builder crosses it (momentum and helicity negated, phase 1): its state of public helicity h is
// filled by the source of helicity -h, read at the negated momentum. A gluon's spin state and
// chirality are negated with its helicity; a Weyl fermion keeps both, its chirality being that of
// its current state and its spin state naming the source the model's transitions are resolved by.
// The source fill then makes of a crossed Weyl source the spinor of the incoming leg of helicity h.
void cross_initial_sources(OnTheFlyProcessSeed& seed) {
  for (SourceAnchor& anchor : seed.source_anchors) {
    if (!anchor.is_initial) continue;
    // The search needs the states as they were before crossing. With helicities -1 and +1, the
    // first state takes over the second's source; searching the live list, the second would then
    // find the already crossed first state and negate its spin a second time.
    const std::vector<SourceState> outgoing = anchor.states;
    for (SourceState& state : anchor.states) {
      // A state of public helicity +1 looks for the source of helicity -1, and one of helicity 0
      // finds a source of helicity 0. A leg whose helicities do not come in opposite pairs is
      // refused.
      const auto source = std::ranges::find(outgoing, -state.public_helicity, &SourceState::source_helicity);
      if (source == outgoing.end()) throw std::invalid_argument("an initial leg has no source of opposite helicity");
      SourceState crossed = *source;
      // The entry keeps its own index, so the order of the states is unchanged; only the source
      // data moves. For public helicity +1 the source found has -1, and negating it gives +1 again
      // for both helicity fields.
      crossed.state_index = state.state_index;
      crossed.public_helicity = -source->source_helicity;
      crossed.source_helicity = -source->source_helicity;
      if (!anchor.is_fermion) {
        crossed.spin_state = -source->spin_state;
        crossed.chirality = -source->chirality;
      }
      crossed.momentum_sign = -1;
      crossed.crossing_phase = ExactComplexRational::one();
      state = std::move(crossed);
    }
  }
  // The states have changed, so the digest made for the outgoing seed no longer fits. It is taken
  // after the last leg has been crossed.
  seed.semantic_digest = process_seed_semantic_digest(seed);
}

OnTheFlyProcessSeed seed_of(OnTheFlyArtifactProcess process) {
  const OnTheFlyTablesFixture& fixture = model(process);
  OnTheFlyProcessSeed seed;
  // The argument is the number of legs for a pure gluon seed, but only the number of gluons beside
  // the pair for a quark one: 4 and 2 both give a process of four legs, matching shape_of.
  switch (process) {
    case OnTheFlyArtifactProcess::FourGluons: seed = fixture.gluon_seed(4); break;
    case OnTheFlyArtifactProcess::FiveGluons: seed = fixture.gluon_seed(5); break;
    case OnTheFlyArtifactProcess::SixGluons: seed = fixture.gluon_seed(6); break;
    case OnTheFlyArtifactProcess::QuarkPairGluons: seed = fixture.antiquark_quark_gluons_seed(2); break;
    case OnTheFlyArtifactProcess::QuarkPairThreeGluons: seed = fixture.antiquark_quark_gluons_seed(3); break;
  }
  cross_initial_sources(seed);
  return seed;
}

// Values are quoted and escaped one by one before joining, so a comma or quote within a value
// cannot break the array. An empty list gives [].
std::string texts(const std::vector<std::string>& values) {
  std::vector<std::string> quoted;
  for (const std::string& value : values) quoted.push_back(json_string(value));
  return fmt::format("[{}]", fmt::join(quoted, ","));
}

// Values are printed bare, without quotes or escapes, so this suits integers and not text.
template <typename T>
std::string numbers(const std::vector<T>& values) {
  return fmt::format("[{}]", fmt::join(values, ","));
}

// Any text but "lc" counts as wanting a companion, a misspelt one included; color_payload_of is
// where an unknown accuracy is refused.
bool has_companion(const OnTheFlyArtifactSpec& spec) { return spec.color_accuracy != "lc"; }

// The runtime capabilities of the process, sorted.
std::vector<std::string> capabilities_of(const OnTheFlyArtifactSpec& spec) {
  // The list is sorted by the order of these steps, not by a sort: "color-contraction" comes
  // before "on-the-fly", and there "complex" before both "contracted" and "lc". A new capability
  // has to be put in at its sorted place. The symmetric-group flag has no effect without a
  // companion.
  std::vector<std::string> out;
  if (has_companion(spec) && spec.symmetric_group_color) {
    out.emplace_back("trindle.color-contraction.symmetric-group-fft.v1");
  }
  out.emplace_back("trindle.on-the-fly.complex-f64.v1");
  out.emplace_back(has_companion(spec) ? "trindle.on-the-fly.contracted-color.v1" : "trindle.on-the-fly.lc-color.v1");
  return out;
}

// The colour words of the selector domain's structural colours (source slots), each rotated to
// start at its smallest slot: the owner basis of the colour-contraction companion.
std::vector<std::vector<std::uint32_t>> structural_words(const OnTheFlySelectorDomain& domain,
                                                         const OnTheFlyProcessSeed& seed) {
  std::vector<std::vector<std::uint32_t>> words;
  for (std::uint64_t color = 0; color < domain.lc_color_count; ++color) {
    // Helicity 0 serves for each colour, since only the colour slots of the decoded query are
    // read.
    const DecodedQuery query = decode_public_selection_query(domain, seed, 0, color);
    const auto slots = query.color_components.at(0).source_slots();
    std::vector<std::uint32_t> word(slots.begin(), slots.end());
    // Rotation keeps the cyclic order and only fixes the starting point: (2,0,3,1) becomes
    // (0,3,1,2). Cyclic copies of one word thus get the same spelling.
    std::ranges::rotate(word, std::ranges::min_element(word));
    words.push_back(std::move(word));
  }
  return words;
}

// The companion's payload: one owner, group and destination per structural colour, component 0,
// the exact SU(3) colour matrix of the words with the colour factor.
ColorPayloadSpec color_payload_of(const OnTheFlyArtifactSpec& spec, const OnTheFlySelectorDomain& domain,
                                  const OnTheFlyProcessSeed& seed) {
  // Both refusals come before any word is decoded or any matrix built.
  if (quark_pair(spec.process)) {
    throw std::invalid_argument("on-the-fly colour-contraction companions are written for gluon processes only");
  }
  if (spec.color_accuracy != "full" && spec.color_accuracy != "nlc") {
    throw std::invalid_argument(fmt::format("unknown on-the-fly colour accuracy {}", spec.color_accuracy));
  }
  ColorPayloadSpec payload =
      contracted::gluon_owner_payload(structural_words(domain, seed), spec.symmetric_group_color);
  // The check above has left only "full" and "nlc", so the value 1 can only mean "nlc" here.
  payload.color_accuracy = spec.color_accuracy == "full" ? 2 : 1;
  return payload;
}

// runtime_metadata.color_contraction: the summary of `payload`, the size and digest of `bytes`.
std::string color_reference_json(const ColorPayloadSpec& c, std::span<const std::uint8_t> bytes,
                                 std::string_view accuracy) {
  // One digest of the encoded bytes fills both the sha256 and the semantic_digest member. The
  // bytes must therefore be the encoding of this same payload, or the summary would describe
  // another file.
  const std::string digest = digest_to_text(sha256(bytes));
  const std::uint64_t entries = c.entries.size();
  // Under storage 1 the stored entries are the logical ones; otherwise each stored entry counts
  // once per component, so 100 entries over 6 components make 600.
  const std::uint64_t logical = c.storage == 1 ? entries : entries * c.component_count;
  std::string factorization = "null";
  std::string provenance = "null";
  // For the other kinds both members stay the bare word null, which is pasted into the JSON
  // unquoted.
  if (c.factorization_kind == 3) {
    const ColorPayloadSpec::SymmetricGroupFigures f = c.symmetric_group_figures();
    factorization = fmt::format(R"({{"kind":"symmetric-group-fourier","rank":{},"coset_count":{}}})",
                                c.factorization_rank, c.coset_count);
    // Both byte counts come from the same number of kernel entries, at 16 bytes each raw and 8
    // transformed: 36 entries give 576 and 288.
    provenance = fmt::format(
        R"({{"method":"symmetric-group-fourier","degree":{},"channel_count":{},"covered_local_group_count":{},)"
        R"("residual_group_count":{},"residual_entry_count":{},"raw_kernel_bytes":{},"transformed_kernel_bytes":{},)"
        R"("capability":"trindle.color-contraction.symmetric-group-fft.v1"}})",
        c.factorization_rank, c.coset_count, f.covered_groups, f.residual_groups, f.residual_entries,
        16 * f.kernel_entries, 8 * f.kernel_entries);
  }
  std::uint64_t active = 0;
  // A sector is active when it is its own owner. Owners {0,0,2} give two active sectors, 0 and 2,
  // while sector 1 leans on sector 0.
  for (std::size_t sector = 0; sector < c.sector_owners.size(); ++sector) {
    if (c.sector_owners[sector] == sector) ++active;
  }
  return fmt::format(
      R"({{"abi":"velmorra-recurrence-color-contraction-v3","path":"on-the-fly-color.bin","size_bytes":{},)"
      R"("sha256":"{}","color_accuracy":"{}","storage":"{}","includes_color_factor":true,"group_count":{},)"
      R"("sector_count":{},"active_sector_count":{},"component_count":{},"destination_count":{},)"
      R"("materialized_destination_count":{},"entry_count":{},"logical_entry_count":{},"semantic_digest":"{}",)"
      R"("factorization":{},"fft_provenance":{}}})",
      bytes.size(), digest, accuracy, c.storage == 1 ? "expanded" : "convolution-kernels", c.group_count,
      c.sector_count, active, c.component_count, c.destination_count, c.destination_count, entries, logical, digest,
      factorization, provenance);
}

std::string pack_manifest(const OnTheFlyArtifactSpec& spec, PreparedPackFiles& files) {
  JsonValue pack = parse_json_document(files.manifest_json);
  const OnTheFlyTablesFixture& fixture = model(spec.process);
  // The direct catalog, its digest and the pack digest all come from one fixture, the one the seed
  // was made from, so the three agree with each other and with the seed.
  attach_direct_template_catalog(pack, fixture.direct_catalog_text(), fixture.direct_catalog_digest(),
                                 digest_to_text(fixture.view().prepared_pack_digest));
  set_json_member(pack, "recurrence_template", parse_json_document(model_catalog_text(spec.process)));
  // The hook runs once both catalogs are attached, so it can alter them as well, and before the
  // text is made, so the declared manifest is the edited one.
  if (spec.edit_pack) spec.edit_pack(pack);
  return to_json_text(pack);
}

std::string public_metadata_json(const ProcessShape& shape, std::string_view key, std::string_view accuracy) {
  std::vector<std::string> particles;
  for (std::size_t i = 0; i < shape.pdgs.size(); ++i) {
    // Labels count from 1, while the index and momentum slot count from 0: the third leg has index
    // 2, label 3 and the role "final".
    particles.push_back(fmt::format(
        R"({{"index":{},"label":{},"particle":{},"pdg":{},"role":"{}","momentum_slot":{},)"
        R"("momentum_components":["E","px","py","pz"]}})",
        i, i + 1, json_string(shape.particles[i]), shape.pdgs[i], i < 2 ? "initial" : "final", i));
  }
  return fmt::format(R"({{"schema_version":1,"kind":"velmorra-on-the-fly-public-metadata","process_id":{},)"
                     R"("process":{},"color_accuracy":"{}","external_particles":[{}],"model_parameters":[]}})",
                     json_string(key), json_string(shape.expression), accuracy, fmt::join(particles, ","));
}

// identity_json and color_reference are pasted in as they are, so each must already be a whole
// JSON value; without a companion the latter is the word null.
std::string execution_json(const ProcessShape& shape, std::string_view key, const OnTheFlyArtifactSpec& spec,
                           const std::string& identity_json, std::uint64_t helicities, std::uint64_t flows,
                           const std::string& color_reference) {
  std::vector<std::string> legs;
  for (std::size_t i = 0; i < shape.pdgs.size(); ++i) {
    const bool initial = i < 2;
    // An initial quark is written as the outgoing antiquark, so the legs 2, -2 become -2, 2. A
    // gluon is its own antiparticle and keeps 21.
    const std::int32_t outgoing = initial && shape.pdgs[i] != 21 ? -shape.pdgs[i] : shape.pdgs[i];
    legs.push_back(fmt::format(
        R"({{"source_slot":{},"public_label":{},"physical_pdg":{},"outgoing_pdg":{},"is_initial":{}}})", i, i + 1,
        shape.pdgs[i], outgoing, initial));
  }
  // One zero pair per parameter value of the prepared model. The count is read from the fixture so
  // that the defaults always match the model's size.
  std::vector<std::string> defaults(model(spec.process).view().prepared_parameter_value_count, "[0.0,0.0]");
  const std::string metadata = fmt::format(
      R"({{"runtime_parameters":[],"prepared_parameter_defaults":[{}],"parameter_projection":[],)"
      R"("external_legs":[{}],"particle_masses":[],"normalization":{{"color_accuracy":"{}","color_factor":1.0,)"
      R"("average_factor":1.0,"identical_factor":1.0,"global_coupling_factor":1.0,)"
      R"("couplings_in_stage_evaluators":true,"coupling_policy":"minimal"}},"process_seed_identity":{},)"
      R"("color_contraction":{}}})",
      fmt::join(defaults, ","), fmt::join(legs, ","), spec.color_accuracy, identity_json, color_reference);
  const std::string document = fmt::format(
      R"({{"schema_version":3,"kind":"velmorra-runtime-on-the-fly-execution",)"
      R"("required_runtime_capabilities":{},)"
      R"("process":{},"key":{},"color_accuracy":"{}","external_pdg_order":{},)"
      R"("kernel_pack":{{"manifest_path":"{}","payload_root":"{}"}},)"
      R"("runtime_options":{{"point_tile_size":8,"query_construction_threads":{}}},)"
      R"("selector_policy":{{"color_coverage":"{}","reference_color_word":null,"trace_reflections_folded":false,)"
      R"("selector_census":{{"physical_helicity_count":{},"physical_color_flow_count":{}}}}},)"
      R"("runtime_metadata":{},)"
      R"("runtime_container":{{"kind":"velmorra-on-the-fly-runtime-container","schema_version":1,)"
      R"("storage_abi":"kolvex-v1","path":"on-the-fly-runtime.kolvex","seed_member_path":"on-the-fly/process-seed-v1.bin"}}}})",
      texts(capabilities_of(spec)), json_string(shape.expression), json_string(key), spec.color_accuracy,
      numbers(shape.pdgs), kOnTheFlyPackManifestPath, kPayloadRoot,
      spec.query_construction_threads, has_companion(spec) ? "contracted" : "complete", helicities, flows, metadata);
  // Edits apply to the finished document, so they can reach the nested runtime metadata too.
  // Without edits the text is returned as formatted above.
  return spec.execution_edits.empty() ? document : json_with(document, spec.execution_edits);
}

std::string payload_json(const Payload& p) {
  // The object is left open here so that optional members can follow; the last line closes it. The
  // null pointer is there for its type alone, which selects the name table of PayloadRole, and a
  // role beyond that table throws.
  std::string out = fmt::format(
      R"({{"path":{},"role":"{}","media_type":{},"size_bytes":{},"sha256":"{}","executable":{})", json_string(p.path),
      json_enum_spec(static_cast<const PayloadRole*>(nullptr)).names.at(static_cast<std::size_t>(p.role)),
      json_string(p.media_type), p.size_bytes, p.sha256, p.executable);
  // The target and process_id members are left out when unset, not written as null.
  if (p.target) out += fmt::format(R"(,"target":{{"triple":"{}","cpu_features":[]}})", p.target->triple);
  if (p.process_id) out += fmt::format(R"(,"process_id":{})", json_string(*p.process_id));
  return out + "}";
}

std::string alias_json(const ProcessAlias& alias) {
  return fmt::format(R"({{"id":{},"expression":{},"external_pdgs":{},"external_permutation":{}}})",
                     json_string(alias.id), json_string(alias.expression), numbers(alias.external_pdgs),
                     numbers(alias.external_permutation));
}

std::string artifact_json(const ProcessShape& shape, std::string_view key, const OnTheFlyArtifactSpec& spec,
                          const std::vector<Payload>& payloads) {
  // The same capabilities are written twice, for the process and for the runtime, from this one
  // list, so the two cannot differ.
  const std::vector<std::string> capabilities = capabilities_of(spec);
  std::vector<std::string> entries;
  for (const Payload& payload : payloads) entries.push_back(payload_json(payload));
  std::vector<std::string> aliases;
  for (const ProcessAlias& alias : spec.aliases) aliases.push_back(alias_json(alias));
  // The evaluator manifest is named by this directory plus execution.json, which must stay the
  // path under which write_on_the_fly_artifact declares that file.
  const std::string directory = fmt::format("processes/{}", key);
  const std::string process = fmt::format(
      R"({{"id":{},"expression":{},"color_accuracy":"{}","external_pdgs":{},"physics_path":{},)"
      R"("required_runtime_capabilities":{},"aliases":[{}]}})",
      json_string(key), json_string(shape.expression), spec.color_accuracy, numbers(shape.pdgs),
      json_string(on_the_fly_public_metadata_path(key)), texts(capabilities), fmt::join(aliases, ","));
  // The artifact id is a hash of the key and a fixed text, and the creation time is constant, so
  // equal input gives equal text on the same platform. Two specs with the same key share an id
  // even if their contents differ.
  return fmt::format(
      R"({{"schema_version":3,"kind":"velmorra-process","artifact_id":"{}","created_utc":"2025-03-14T09:26:53Z",)"
      R"("producer":{{"distribution":"velmorra","version":"0.2.0","versions":{{"python_api":1,"toml":1,)"
      R"("compiled_model":9,"process_artifact":3,"runtime_physics":1,"quillara_serialization":null,"c_abi":1}},)"
      R"("target":{{"triple":"{}","cpu_features":[]}}}},)"
      R"("model":{{"name":"sm","source_kind":"built-in-sm","content_sha256":"{}","compiled_schema_version":9}},)"
      R"("configuration":{{"toml_schema_version":1,"requested_path":"config/requested.toml",)"
      R"("effective_path":"config/effective.toml","adjustments":[]}},"processes":[{}],)"
      R"("runtime":{{"engine":"trindle","engine_version":"0.2.0","evaluator_manifest_path":"{}/execution.json",)"
      R"("required_runtime_capabilities":{},"api_bundle_path":null}},"payloads":[{}],"dependencies":[],)"
      R"("extensions":{{"artifact_identity":{{"kind":"velmorra-runtime-payload-identity","schema_version":1}}}}}})",
      digest_to_text(sha256(std::string(key) + " on-the-fly artifact")), kHostTriple,
      digest_to_text(sha256(std::string_view("on-the-fly model"))), process, directory, texts(capabilities),
      fmt::join(entries, ","));
}

std::vector<std::uint8_t> container_bytes(const fs::path& root, const std::string& path,
                                          const OnTheFlyArtifactSpec& spec, const std::vector<std::uint8_t>& seed) {
  const std::vector<std::uint8_t> extra{1, 2, 3, 4};
  std::vector<KolvexMember> members;
  // Path and kind come from the spec, so a test can store the seed under another name or kind
  // while execution.json still names the usual member.
  members.emplace_back(spec.seed_member_path, spec.seed_member_kind, KolvexBytesSource{seed});
  if (spec.extra_container_member) {
    // The second member claims the seed kind, but its four bytes are no encoded seed.
    members.emplace_back("on-the-fly/notes.bin", KolvexMemberKind::OnTheFlyProcessSeed, KolvexBytesSource{extra});
  }
  const fs::path file = root / path;
  fs::create_directories(file.parent_path());
  // The container is published to disk, which needs its folder to exist, and is then read back, so
  // the declared payload is made from the very bytes the container writer produced.
  kolvex_publish_container(file, std::move(members));
  const std::string bytes = read_file(file);
  return {bytes.begin(), bytes.end()};
}

}  // namespace on_the_fly_artifact_parts

// execution.json names this file by its last part alone, relative to the process directory, so a
// change of the file name has to be made there too.
std::string on_the_fly_container_path(std::string_view process_key) {
  return fmt::format("processes/{}/on-the-fly-runtime.kolvex", process_key);
}

// Serves both the declared payload and the physics_path of artifact.json, so the two always name
// the same file.
std::string on_the_fly_public_metadata_path(std::string_view process_key) {
  return fmt::format("processes/{}/public-metadata.json", process_key);
}

// The colour reference in execution.json repeats the last part of this path and has to change with
// it.
std::string on_the_fly_color_payload_path(std::string_view process_key) {
  return fmt::format("processes/{}/on-the-fly-color.bin", process_key);
}

// The seed and its selector domain are worked out before anything is written. A later failure,
// such as a refused colour accuracy, throws out of here and leaves the files written so far in
// place.
GeneratedOnTheFlyArtifact write_on_the_fly_artifact(const std::filesystem::path& root,
                                                    const OnTheFlyArtifactSpec& spec) {
  using namespace on_the_fly_artifact_parts;
  const ProcessShape shape = shape_of(spec.process);
  GeneratedOnTheFlyArtifact out;
  out.root = root;
  // A key given in the spec changes the directory, the ids and the artifact id, but the expression
  // and the legs remain those of the process.
  out.process_key = spec.process_key.value_or(shape.key);
  out.expression = shape.expression;
  out.color_accuracy = spec.color_accuracy;
  const std::string& key = out.process_key;

  // The seed, its identity and its selector census.
  const OnTheFlyProcessSeed generated = seed_of(spec.process);
  // The unedited seed is kept beside the edited one: the identity may come from either, while the
  // selector domain and the companion come from this one.
  const std::vector<std::uint8_t> generated_bytes = encode_on_the_fly_process_seed(generated);
  out.seed = generated;
  if (spec.edit_seed) {
    spec.edit_seed(out.seed);
    // The digest is renewed after the hook, so an edited seed is consistent in itself. A digest
    // set by the hook is overwritten.
    out.seed.semantic_digest = process_seed_semantic_digest(out.seed);
  }
  const std::vector<std::uint8_t> seed_bytes = encode_on_the_fly_process_seed(out.seed);
  // By default the identity describes the unedited seed, so after an edit execution.json and the
  // container disagree; identity_of_edited_seed makes them agree again.
  const std::string identity =
      inspect_on_the_fly_process_seed(spec.identity_of_edited_seed ? seed_bytes : generated_bytes);
  const OnTheFlySelectorDomain domain = build_selector_domain(generated, {});
  out.helicity_count = domain.public_helicity_count;
  // With a companion the colours are summed into a single flow; without one each structural colour
  // is a flow of its own.
  out.color_flow_count = has_companion(spec) ? 1 : domain.lc_color_count;

  std::vector<Payload> payloads;
  std::filesystem::create_directories(root);
  declare_artifact_payload(root, payloads, "config/requested.toml", "# requested\n",
                           PayloadRole::ConfigurationRequested, std::nullopt);
  declare_artifact_payload(root, payloads, "config/effective.toml", "# effective\n",
                           PayloadRole::ConfigurationEffective, std::nullopt);
  PreparedPackFiles pack = write_prepared_kernel_pack("jit", {current_vertex_spec(0, 2, 2)});
  out.pack_manifest_json = pack_manifest(spec, pack);
  declare_artifact_payload(root, payloads, std::string(kOnTheFlyPackManifestPath), out.pack_manifest_json,
                           PayloadRole::EvaluatorManifest, std::nullopt);
  for (const auto& [path, bytes] : pack.payloads) {
    // The pack names its payloads relative to its own root, so the root is put in front to make
    // the path relative to the artifact.
    declare_artifact_payload(root, payloads, std::string(kPayloadRoot) + "/" + path, bytes,
                             PayloadRole::EvaluatorState, std::nullopt);
  }

  const std::string container_path = on_the_fly_container_path(key);
  const std::vector<std::uint8_t> container = container_bytes(root, container_path, spec, seed_bytes);
  declare_artifact_payload(root, payloads, container_path, as_text(ByteSpan(container)), PayloadRole::EvaluatorState,
                           key);
  std::string color_reference = "null";
  if (has_companion(spec)) {
    const ColorPayloadSpec payload = color_payload_of(spec, domain, generated);
    // Encoded once, so the declared payload and the size and digest in the reference rest on the
    // same bytes.
    const std::vector<std::uint8_t> color = payload.encode();
    declare_artifact_payload(root, payloads, on_the_fly_color_payload_path(key), as_text(ByteSpan(color)),
                             PayloadRole::EvaluatorState, key);
    color_reference = color_reference_json(payload, color, spec.color_accuracy);
  }
  out.public_metadata_json = public_metadata_json(shape, key, spec.color_accuracy);
  // Edits are made before the declaration, so the payload's record fits the edited text.
  if (!spec.public_metadata_edits.empty()) {
    out.public_metadata_json = json_with(out.public_metadata_json, spec.public_metadata_edits);
  }
  declare_artifact_payload(root, payloads, on_the_fly_public_metadata_path(key), out.public_metadata_json,
                           PayloadRole::RuntimePhysics, key);
  out.execution_json =
      execution_json(shape, key, spec, identity, out.helicity_count, out.color_flow_count, color_reference);
  declare_artifact_payload(root, payloads, fmt::format("processes/{}/execution.json", key), out.execution_json,
                           PayloadRole::EvaluatorManifest, key);
  // The hook gets the finished list, after the files have been declared, so a change to an entry
  // makes artifact.json differ from what is on disk.
  if (spec.edit_payloads) spec.edit_payloads(payloads);
  // Written last because it needs every payload entry; it is not in its own list.
  write_file(root / "artifact.json", artifact_json(shape, key, spec, payloads));
  return out;
}

// Returns 0 on success with one line of JSON on stdout, 2 for wrong usage and 1 when writing
// fails; both kinds of error go to stderr.
int on_the_fly_generator_main(int argc, char** argv) {
  OnTheFlyArtifactSpec spec;
  std::optional<std::filesystem::path> directory;
  const auto usage = [](std::string_view message) {
    // The message is a string_view, which need not end in a null character, so its length is
    // passed along with it.
    std::fprintf(stderr,
                 "recurrence-artifact-generator: %.*s\nusage: recurrence-artifact-generator --on-the-fly "
                 "gg-gg|gg-ggg|gg-gggg|uux-gg|uux-ggg [--threads N] [--color-accuracy lc|full|nlc] "
                 "[--symmetric-group-color] DIRECTORY\n",
                 static_cast<int>(message.size()), message.data());
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Checked before a branch steps to the next argument: with "--threads" as the last one, i + 1
    // equals argc and there is no value to read.
    if ((arg == "--on-the-fly" || arg == "--threads" || arg == "--color-accuracy") && i + 1 >= argc) {
      return usage(fmt::format("{} needs a value", arg));
    }
    if (arg == "--on-the-fly") {
      // Names here use hyphens while the process keys use underscores: "gg-gg" writes the process
      // "gg_gg".
      const std::string_view name = argv[++i];
      if (name == "gg-gg") {
        spec.process = OnTheFlyArtifactProcess::FourGluons;
      } else if (name == "gg-ggg") {
        spec.process = OnTheFlyArtifactProcess::FiveGluons;
      } else if (name == "gg-gggg") {
        spec.process = OnTheFlyArtifactProcess::SixGluons;
      } else if (name == "uux-gg") {
        spec.process = OnTheFlyArtifactProcess::QuarkPairGluons;
      } else if (name == "uux-ggg") {
        spec.process = OnTheFlyArtifactProcess::QuarkPairThreeGluons;
      } else {
        return usage(fmt::format("unknown on-the-fly process {}", name));
      }
    } else if (arg == "--threads") {
      spec.query_construction_threads = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--color-accuracy") {
      // Taken as given; an unknown accuracy is refused only while the artifact is being written,
      // so it ends with code 1 and not with the usage text.
      spec.color_accuracy = argv[++i];
    } else if (arg == "--symmetric-group-color") {
      spec.symmetric_group_color = true;
    } else if (!directory && !arg.starts_with("--")) {
      // Only the first plain argument is taken as the directory; a second one falls through to the
      // usage error, as does an unknown option starting with "--".
      directory = std::filesystem::path(arg);
    } else {
      return usage(fmt::format("unexpected argument {}", arg));
    }
  }
  if (!directory) return usage("a directory is required");
  try {
    const GeneratedOnTheFlyArtifact out =
        write_on_the_fly_artifact(std::filesystem::absolute(*directory), spec);
    std::printf("%s\n", fmt::format(R"({{"process_key":{},"expression":{},"helicity_count":{},"color_flow_count":{},)"
                                    R"("query_construction_threads":{},"color_accuracy":{}}})",
                                    json_string(out.process_key), json_string(out.expression), out.helicity_count,
                                    out.color_flow_count, spec.query_construction_threads,
                                    json_string(out.color_accuracy))
                            .c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "recurrence-artifact-generator: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace trindle::test
