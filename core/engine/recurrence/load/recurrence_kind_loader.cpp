/*
 * Adapts the recurrence execution kind to the general load path. A load can first try the
 * bootstrap image; otherwise the manifest is parsed into a holder behind the kind interface, and
 * that holder later comes back to be unwrapped and turned into a runtime. The loaded runtime is
 * split in two: its external domain becomes the root execution level and its lane becomes the
 * runtime lane. Exact-section reading takes the same unwrapping route but stops at the sections
 * and builds no runtime.
 */
#include "engine/recurrence/load/recurrence_kind_loader.hpp"

#include <algorithm>
#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/exact_section_artifact.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "records/plan_particles.hpp"
#include "engine/recurrence/lane/runtime_recurrence_lane.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "engine/recurrence/load/recurrence_runtime_load.hpp"
#include "engine/compiled/load/runtime_model_parameters.hpp"
#include "recurrence/manifest/execution_manifest.hpp"

namespace trindle {
namespace {

// Keeps the parsed manifest by value behind the kind-neutral interface, so `load` and the
// exact-section reader can get the full record back through `recurrence_execution_manifest_of`.
// The two path views refer to text held by the manifest and must not outlive this object.
class RecurrenceExecutionKindManifest final : public RecurrenceKindManifest {
 public:
  explicit RecurrenceExecutionKindManifest(RecurrenceExecutionManifest manifest) : manifest_(std::move(manifest)) {}

  ExecutionManifestIdentity identity() const override {
    // The initialisers are positional, so their order has to follow the member order of
    // `ExecutionManifestIdentity`.
    return {manifest_.key, manifest_.process, manifest_.color_accuracy, manifest_.external_pdg_order,
            manifest_.required_runtime_capabilities};
  }
  std::string_view root_schedule_path() const override { return manifest_.plan.runtime_schedule.path; }
  std::string_view process_binding_path() const override { return manifest_.plan.process_binding.path; }

  const RecurrenceExecutionManifest& manifest() const noexcept { return manifest_; }

 private:
  RecurrenceExecutionManifest manifest_;
};

class RecurrenceExecutionLoader final : public RecurrenceKindLoader {
 public:
  // The fast path needs the image reader, which a build may lack; it is then not tried.
  std::unique_ptr<NativeRuntime> try_bootstrap(const std::filesystem::path& artifact,
                                               std::optional<std::string_view> request) override {
    const RecurrenceBootstrapDecoder* decoder = built_recurrence_bootstrap_decoder();
    // Null is also the answer of a fast path that does not apply, so the caller handles both cases
    // alike.
    if (decoder == nullptr) return nullptr;
    return load_from_recurrence_bootstrap(artifact, request, *decoder);
  }

  std::unique_ptr<RecurrenceKindManifest> parse(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                const ArtifactProcess& outer) override {
    return std::make_unique<RecurrenceExecutionKindManifest>(
        parse_recurrence_execution_manifest(as_text(bytes), manifest_path, outer));
  }

  LoadedLane load(const VerifiedArtifact& artifact, const std::filesystem::path& manifest_directory,
                  std::unique_ptr<RecurrenceKindManifest> manifest, const ProcessPhysics& physics) override {
    LoadedRecurrenceRuntime loaded =
        load_recurrence_runtime(artifact, manifest_directory, recurrence_execution_manifest_of(*manifest), physics);
    // The leg count is read before the lane is moved from below. The domain and the lane are
    // separate members, so consuming the domain first leaves the lane intact.
    const std::uint64_t legs = loaded.lane.external_leg_count();
    LoadedLane lane;
    lane.execution = build_recurrence_root_execution(std::move(loaded.domain), legs);
    lane.lane = std::make_unique<RuntimeRecurrenceLane>(std::move(loaded.lane));
    return lane;
  }
};

// Copies the record field by field and leaves the source untouched; the caller reads its name and
// default value again right after.
GenericRuntimeModelParameterManifest generic_parameter_record(const RecurrenceRuntimeParameter& record) {
  GenericRuntimeModelParameterManifest generic;
  generic.name = record.name;
  generic.kind = record.kind;
  generic.parameter_index = record.parameter_index;
  generic.default_value = record.default_value;
  generic.runtime_name = record.runtime_name;
  generic.complex_component = record.complex_component;
  return generic;
}

}  // namespace

// Takes the domain by value so that its containers can be moved out. The parameter records are the
// exception: they are converted one at a time, because they feed two lists with different orders.
std::unique_ptr<CompiledExecution> build_recurrence_root_execution(CommonRuntimeExternalDomain domain,
                                                                   std::uint64_t external_leg_count) {
  auto execution = std::make_unique<CompiledExecution>();
  execution->process = std::move(domain.process);
  execution->key = std::move(domain.key);
  execution->color_accuracy = std::move(domain.color_accuracy);
  execution->external_pdg_order = std::move(domain.external_pdg_order);
  execution->external_leg_count = external_leg_count;
  execution->incoming = std::move(domain.external_roles);

  std::vector<GenericRuntimeModelParameterManifest>& records = execution->model_parameters;
  records.reserve(domain.runtime_parameters.size());
  for (const RecurrenceRuntimeParameter& record : domain.runtime_parameters) {
    records.push_back(generic_parameter_record(record));
    // The names keep the domain's order, while the records are sorted afterwards. Records with
    // indices 2, 0, 1 end up as 0, 1, 2, but their names stay in the order 2, 0, 1, so the two
    // lists must not be matched by position.
    execution->model_parameter_names.emplace_back(record.name, record.default_value);
  }
  // Stable, so records sharing a parameter index keep the domain's relative order. The sort has to
  // precede `build_runtime_model_parameters`, which is given the records in ascending order.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.parameter_index < b.parameter_index;
  });
  execution->runtime_model_parameters = build_runtime_model_parameters(records);
  // These are the domain's current values, which are kept apart from the defaults stored in the
  // records and beside the names.
  execution->model_parameter_values = std::move(domain.parameter_values);
  for (const auto& [name, index] : domain.parameter_index) execution->runtime_parameter_index.emplace(name, index);
  // Without a schema the evaluator member keeps its initial state. With one, its parts are moved
  // out, which is allowed because this function owns the domain.
  if (domain.parameter_schema) {
    DerivedRuntimeParameterBinding& schema = *domain.parameter_schema;
    execution->model_parameter_evaluator = CompiledModelParameterEvaluator{
        std::move(schema.evaluator), std::move(schema.input_slots), std::move(schema.outputs)};
  }
  execution->particle_masses = std::move(domain.particle_masses);
  execution->particle_mass_parameters = std::move(domain.mass_names);

  CompiledNormalization& normalization = execution->normalization;
  normalization.overall_factor = domain.normalization;
  normalization.color_factor = domain.normalization_color_factor;
  normalization.average_factor = domain.average_factor;
  normalization.identical_factor = domain.identical_factor;
  normalization.qcd_coupling_power = domain.qcd_coupling_power;
  normalization.electroweak_coupling_power = domain.electroweak_coupling_power;
  // The couplings live in the kernels' runtime parameters; a parameter update never rescales the
  // normalization.
  execution->load_normalization = {domain.normalization, std::nullopt};
  return execution;
}

// The pointer form of `dynamic_cast` yields null for a manifest made by a different reader, which
// the invariant then reports. The returned reference lives only as long as `manifest`.
const RecurrenceExecutionManifest& recurrence_execution_manifest_of(const RecurrenceKindManifest& manifest) {
  const auto* held = dynamic_cast<const RecurrenceExecutionKindManifest*>(&manifest);
  TRINDLE_INVARIANT(held != nullptr, "recurrence manifest of another reader");
  return held->manifest();
}

// The loader has no data members, so one function-local instance, built on the first call, serves
// every caller.
RecurrenceKindLoader& recurrence_execution_loader() noexcept {
  static RecurrenceExecutionLoader loader;
  return loader;
}

RecurrenceExactSections read_recurrence_exact_sections(const std::filesystem::path& artifact_root,
                                                       std::string_view process_id) {
  constexpr ExactSectionReader kReader = ExactSectionReader::RecurrenceExactSections;
  const ExactSectionArtifact opened = open_exact_section_artifact(artifact_root, process_id, kReader);
  // The kind must be checked before the `std::get` below, which would otherwise throw
  // `std::bad_variant_access` for another kind instead of the intended error. `parsed` refers into
  // `opened`, which stays alive until the sections are returned.
  check_exact_section_kind(kReader, opened.execution.kind);
  const auto& parsed = std::get<std::unique_ptr<RecurrenceKindManifest>>(opened.execution.manifest);
  return load_recurrence_exact_sections(opened.artifact, opened.execution.manifest_directory,
                                        recurrence_execution_manifest_of(*parsed), opened.physics);
}

}  // namespace trindle
