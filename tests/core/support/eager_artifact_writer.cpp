/*
 * Writes a complete eager process artifact under a root directory, for tests that need a real one
 * on disk. The spec builders turn a physics description into an EagerArtifactSpec;
 * write_eager_artifact then takes that spec with a lowering input and its kernels, and goes
 * through configuration, kernel pack, container, physics and execution manifest in turn. Each step
 * adds to one shared payload list, and artifact.json comes last because it is rendered from that
 * list. The execution manifest needs the result of the lowering, so the container has to be
 * published before it. The helpers in the detail namespace render JSON values and translate
 * kernels into pack specs.
 */
#include "support/eager_artifact_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "support/eager_manifest_writer.hpp"
#include "support/eager_process_physics.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace eager_artifact_detail {
namespace {

namespace fs = std::filesystem;

// The manifest sits beside the payload directory, not in it; the paths a pack gives its payloads
// are relative and get kPackPayloadRoot put in front when they are declared.
constexpr std::string_view kPackManifestPath = "model/eager-kernel-pack.json";
constexpr std::string_view kPackPayloadRoot = "model/eager-kernels";

JsonValue text_value(std::string_view value) { return JsonValue(std::string(value)); }
JsonValue count_value(std::uint64_t value) { return JsonValue(value); }

JsonValue texts_value(const std::vector<std::string>& values) {
  JsonArray out;
  for (const std::string& value : values) out.push_back(text_value(value));
  return JsonValue(std::move(out));
}

// Non-negative values are stored unsigned, the same form count_value uses, and only negative ones
// stay signed: -13 remains an int64, 13 becomes a uint64.
JsonValue integer_value(std::int64_t value) {
  return value < 0 ? JsonValue(value) : JsonValue(static_cast<std::uint64_t>(value));
}

// Elements pass through int64, so any integer range works as long as its values fit that type.
template <typename Values>
JsonValue integers_value(const Values& values) {
  JsonArray out;
  for (const auto value : values) out.push_back(integer_value(value));
  return JsonValue(std::move(out));
}

std::string digest_text_of(std::string_view text) { return digest_to_text(sha256(text)); }

// ---------------------------------------------------------------------------------------------
// What the artifact takes from the lowering input.

// The text of catalog entry `id` of the input.
const std::string& catalog_text(const EagerLoweringInputBuilder& input, std::uint32_t id) {
  // An ID past the end is a mistake in the test's input, so it throws here with the ID instead of
  // reading outside the catalog.
  if (id >= input.string_catalog.size()) throw std::logic_error(fmt::format("no eager input string {}", id));
  return input.string_catalog[id];
}

// ---------------------------------------------------------------------------------------------
// The kernel pack.

std::string_view contract_kind_text(EagerKernelContract contract) {
  // There is no default case, so that a compiler can warn when an enumerator is added; a value
  // outside the enumeration falls through to the throw.
  switch (contract) {
    case EagerKernelContract::Vertex: return "vertex";
    case EagerKernelContract::Propagator: return "propagator";
    case EagerKernelContract::Closure: return "closure";
  }
  throw std::logic_error("eager kernel contract");
}

std::string_view input_role_text(std::uint32_t code) {
  // The position in the table is the role code, so the order must not change: code 0 gives
  // "left-current", code 4 "coupling-real", and code 7 is past the end and throws.
  constexpr std::string_view kRoles[] = {"left-current",  "right-current", "left-momentum",  "right-momentum",
                                         "coupling-real", "coupling-imag", "model-parameter"};
  if (code >= std::size(kRoles)) throw std::logic_error(fmt::format("eager kernel input role {}", code));
  return kRoles[code];
}

// Translates one prepared kernel into the form the pack writer takes. Inputs keep their order, and
// their symbols are numbered by position, so the third input is x2 whatever its role.
PackKernelSpec pack_kernel_of(const EagerPreparedKernel& kernel, EagerLoweringInputBuilder& input) {
  const std::vector<std::uint32_t>& parameter_names = input.u32("model_parameters", "name_string_id");
  PackKernelSpec spec;
  spec.kernel_id = kernel.kernel_id;
  spec.contract_kind = contract_kind_text(kernel.contract);
  for (std::size_t k = 0; k < kernel.inputs.size(); ++k) {
    // What the operand means depends on the role code: an index into the model parameters, a
    // component, or nothing that gets recorded.
    const auto [code, operand] = kernel.inputs[k];
    PreparedKernelInputManifest in;
    in.role = input_role_text(code);
    in.symbol = fmt::format("x{}", k);
    // The name takes two lookups: the operand picks a row of the model_parameters table, and the
    // string ID in that row picks the text in the catalog. An operand outside the table throws
    // from at().
    if (code == static_cast<std::uint32_t>(PreparedKernelInputRole::ModelParameter)) {
      in.model_parameter_name = catalog_text(input, parameter_names.at(operand));
      in.model_parameter_index = operand;
    } else if (eager_kernel_input_has_index(code)) {
      // For a role without an index the component is left as it was constructed and the operand is
      // dropped.
      in.component = operand;
    }
    spec.inputs.push_back(std::move(in));
  }
  // An output arity of 2 gives the layout out:0, out:1.
  for (std::uint32_t k = 0; k < kernel.output_arity; ++k) spec.output_layout.push_back(fmt::format("out:{}", k));
  return spec;
}

// ---------------------------------------------------------------------------------------------
// artifact.json.

JsonValue payload_value(const Payload& p) {
  // The role's name is found by using the enumerator's number as an index into the JSON enum's
  // name list; the null pointer only selects the overload by type. A number beyond the list
  // throws.
  JsonObject out{
      {"path", text_value(p.path)},
      {"role", text_value(json_enum_spec(static_cast<const PayloadRole*>(nullptr)).names.at(static_cast<std::size_t>(p.role)))},
      {"media_type", text_value(p.media_type)},
      {"size_bytes", count_value(p.size_bytes)},
      {"sha256", text_value(p.sha256)},
      {"executable", JsonValue(p.executable)},
  };
  // Optional members are left out entirely when unset, not written as null.
  if (p.target) {
    out.emplace_back("target", JsonValue(JsonObject{{"triple", text_value(p.target->triple)},
                                                    {"cpu_features", texts_value(p.target->cpu_features)}}));
  }
  if (p.process_id) out.emplace_back("process_id", text_value(*p.process_id));
  return JsonValue(std::move(out));
}

// The process entry takes its capabilities from `process` and the runtime section from
// `runtime_capabilities`. They are separate so that a test can have the two lists in different
// orders.
std::string artifact_json(const ArtifactProcess& process, const std::vector<std::string>& runtime_capabilities,
                          std::string_view model_name, const std::vector<Payload>& payloads) {
  JsonArray declared;
  for (const Payload& payload : payloads) declared.push_back(payload_value(payload));
  const JsonValue entry(JsonObject{
      {"id", text_value(process.id)},
      {"expression", text_value(process.expression)},
      {"color_accuracy", text_value(process.color_accuracy)},
      {"external_pdgs", integers_value(process.external_pdgs)},
      {"physics_path", text_value(process.physics_path)},
      {"required_runtime_capabilities", texts_value(process.required_runtime_capabilities)},
      {"aliases", JsonValue(JsonArray{})},
  });
  // Two of these numbers appear again in the document below: process_artifact as the top-level
  // schema_version, and compiled_model as the model's compiled_schema_version. A change to one has
  // to be made in both places.
  const JsonValue versions(JsonObject{
      {"python_api", count_value(1)},
      {"toml", count_value(1)},
      {"compiled_model", count_value(9)},
      {"process_artifact", count_value(3)},
      {"runtime_physics", count_value(1)},
      {"quillara_serialization", JsonValue()},
      {"c_abi", count_value(1)},
  });
  const JsonValue host(JsonObject{{"triple", text_value(kHostTriple)}, {"cpu_features", JsonValue(JsonArray{})}});
  // The artifact ID is a digest of the process ID and a fixed suffix, the model digest one of the
  // model name and a suffix, and the creation time is a constant. Equal arguments therefore give
  // equal text, but neither digest changes when the kernels or other payloads do.
  return to_json_text(JsonValue(JsonObject{
      {"schema_version", count_value(3)},
      {"kind", text_value("velmorra-process")},
      {"artifact_id", text_value(digest_text_of(process.id + " eager artifact"))},
      {"created_utc", text_value("2025-03-14T09:26:53Z")},
      {"producer", JsonValue(JsonObject{{"distribution", text_value("velmorra")},
                                        {"version", text_value("0.2.0")},
                                        {"versions", versions},
                                        {"target", host}})},
      {"model", JsonValue(JsonObject{{"name", text_value(model_name)},
                                     {"source_kind", text_value("ufo")},
                                     {"content_sha256", text_value(digest_text_of(std::string(model_name) + " model"))},
                                     {"compiled_schema_version", count_value(9)}})},
      {"configuration", JsonValue(JsonObject{{"toml_schema_version", count_value(1)},
                                             {"requested_path", text_value("config/requested.toml")},
                                             {"effective_path", text_value("config/effective.toml")},
                                             {"adjustments", JsonValue(JsonArray{})}})},
      {"processes", JsonValue(JsonArray{entry})},
      {"runtime", JsonValue(JsonObject{
                      {"engine", text_value("trindle")},
                      {"engine_version", text_value("0.2.0")},
                      {"evaluator_manifest_path", text_value("processes/" + process.id + "/execution.json")},
                      {"required_runtime_capabilities", texts_value(runtime_capabilities)},
                      {"api_bundle_path", JsonValue()}})},
      {"payloads", JsonValue(std::move(declared))},
      {"dependencies", JsonValue(JsonArray{})},
      {"extensions", JsonValue(JsonObject{
                         {"artifact_identity", JsonValue(JsonObject{{"kind", text_value("velmorra-runtime-payload-identity")},
                                                                    {"schema_version", count_value(1)}})}})},
  }));
}

// The spec of the process `physics` describes.
EagerArtifactSpec spec_of(ProcessPhysics physics) {
  // The physics is moved into the spec last, after the other fields have been read from it.
  EagerArtifactSpec spec;
  spec.process_id = physics.process_id;
  spec.expression = physics.process;
  spec.color_accuracy = json_enum_spec(static_cast<const ColorAccuracy*>(nullptr))
                            .names.at(static_cast<std::size_t>(physics.color_accuracy));
  for (const ExternalParticle& particle : physics.external_particles) spec.external_pdgs.push_back(particle.pdg);
  spec.physics = std::move(physics);
  return spec;
}

}  // namespace
}  // namespace eager_artifact_detail

EagerArtifactSpec phi3_eager_artifact_spec() { return eager_artifact_detail::spec_of(phi3_process_physics()); }

EagerArtifactSpec ee_mumu_eager_artifact_spec() { return eager_artifact_detail::spec_of(ee_mumu_process_physics()); }

// Takes `input` by value because its process key is overwritten with the spec's, so the caller's
// builder keeps its own. The result holds the manifests and texts as written, including any
// deviation the spec asks for, so tests can compare against them.
WrittenEagerArtifact write_eager_artifact(const std::filesystem::path& root, EagerLoweringInputBuilder input,
                                          std::span<const EagerPreparedKernel> kernels, const EagerArtifactSpec& spec) {
  using namespace eager_artifact_detail;
  const std::string directory = "processes/" + spec.process_id;
  const std::vector<std::string> capabilities = {std::string(kEagerDirectArenaCapability),
                                                 std::string(kEagerRuntimeLayoutCapability)};
  // Works on a copy, so `capabilities` keeps its order for the runtime section of artifact.json.
  const auto reversed = [](std::vector<std::string> list) {
    std::reverse(list.begin(), list.end());
    return list;
  };

  WrittenEagerArtifact out;
  out.root = root;
  out.process_directory = root / directory;
  out.process.id = spec.process_id;
  out.process.expression = spec.expression;
  out.process.color_accuracy = spec.color_accuracy;
  out.process.external_pdgs = spec.external_pdgs;
  out.process.physics_path = directory + "/physics.json";
  out.process.required_runtime_capabilities =
      spec.reversed_process_capabilities ? reversed(capabilities) : capabilities;

  std::vector<Payload> payloads;
  declare_artifact_payload(root, payloads, "config/requested.toml", "# requested\n",
                           PayloadRole::ConfigurationRequested, std::nullopt);
  declare_artifact_payload(root, payloads, "config/effective.toml", "# effective\n",
                           PayloadRole::ConfigurationEffective, std::nullopt);

  // A pack supplied by the spec is used as it stands, and then neither `kernels` nor the spec's
  // kernel backend has any effect. Otherwise one is built from every kernel, in the order given.
  const PreparedPackFiles pack = spec.pack ? *spec.pack : [&] {
    std::vector<PackKernelSpec> pack_kernels;
    for (const EagerPreparedKernel& kernel : kernels) pack_kernels.push_back(pack_kernel_of(kernel, input));
    return write_prepared_kernel_pack(spec.kernel_backend, pack_kernels);
  }();
  declare_artifact_payload(root, payloads, std::string(kPackManifestPath), pack.manifest_json,
                           PayloadRole::EvaluatorManifest, std::nullopt);
  for (const auto& [path, bytes] : pack.payloads) {
    declare_artifact_payload(root, payloads, std::string(kPackPayloadRoot) + "/" + path, bytes,
                             PayloadRole::EvaluatorState, std::nullopt);
  }

  // The container, published in place and declared from its publication record.
  input.process_key = spec.process_id;
  // The container is published into this directory, so it is created first. The process key was
  // set before the view is taken, so that the lowering sees the spec's process ID.
  fs::create_directories(out.process_directory);
  out.lowered = lower_and_publish_eager(input.view(), out.process_directory / kEagerRuntimeContainerPath);
  const PublishedEagerContainer& publication = out.lowered.publication;
  // This record is filled in by hand because the publication has already put the file in place;
  // size and digest come from what was published, not from a second read.
  Payload container;
  container.path = directory + "/" + std::string(kEagerRuntimeContainerPath);
  container.role = PayloadRole::EvaluatorState;
  container.media_type = "application/octet-stream";
  container.size_bytes = publication.container_length;
  container.sha256 = digest_to_text(publication.file_sha256);
  container.target = Target{std::string(kHostTriple), {}};
  // An owner in the spec replaces only the declared process ID; the container's path stays under
  // the spec's own process.
  container.process_id = spec.container_owner.value_or(spec.process_id);
  payloads.push_back(std::move(container));

  // Hashed with the replaced process key, so the digest describes the input that was lowered and
  // not the one the caller passed.
  out.lowering_input_sha256 = eager_lowering_input_sha256(input);
  out.manifest = eager_execution_manifest(
      out.lowered, out.lowering_input_sha256, input.view().interactions.id.size(),
      {spec.process_id, spec.expression, spec.color_accuracy, spec.external_pdgs});
  // Reversed before the manifest is rendered, so that out.manifest and out.execution_json agree on
  // the order.
  if (spec.reversed_manifest_capabilities) {
    out.manifest.required_runtime_capabilities = reversed(out.manifest.required_runtime_capabilities);
  }
  out.execution_json = eager_execution_manifest_json(out.manifest);
  out.physics_json = process_physics_text(spec.physics);
  declare_artifact_payload(root, payloads, out.process.physics_path, out.physics_json, PayloadRole::RuntimePhysics,
                           spec.process_id);
  declare_artifact_payload(root, payloads, directory + "/execution.json", out.execution_json,
                           PayloadRole::EvaluatorManifest, spec.process_id);
  // Written after the last declaration, since a payload added later would be missing from it;
  // artifact.json does not list itself. The runtime section gets the unreversed capabilities even
  // when the process entry or the execution manifest has them reversed.
  write_file(root / "artifact.json", artifact_json(out.process, capabilities, out.lowered.plan.model_name, payloads));
  return out;
}

}  // namespace trindle::test
