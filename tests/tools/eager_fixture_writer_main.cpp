// The eager artifact writer of the Python tests and the example script: writes a whole eager
// artifact of the phi^3 or the e+ e- -> mu+ mu- process (support/eager_artifact_writer.hpp), its
// kernel pack holding the process's real kernels (support/eager_process_kernels.hpp), and prints,
// as one JSON object, what it wrote: the process id, expression and colour accuracy, the number
// of helicities, the model parameters with their defaults, the backend, the variant and the
// artifact root.
//
//   eager-fixture-writer --process phi3|ee-mumu [--backend cpp|jit]
//                        [--variant plain|compact-reduction|tampered|stale|reversed-capabilities|
//                                   reversed-process-capabilities] DIRECTORY
//
// Backends: "cpp" (the default) compiles the kernels' C bodies into the pack's library with
// "cc -shared -fPIC -O2 -ffp-contract=off"; "jit" compiles the phi^3 kernels' expression-compiler
// programs (the QED kernels have none). Variants (artifact.json declares every file as it finally
// is unless said otherwise):
//   plain                          the artifact as written;
//   compact-reduction              a loadable form: the physics' reduction groups dropped for the
//                                  "native_reduction_groups" descriptor of the container's group
//                                  rows (support/compact_reduction_physics.hpp);
//   tampered                       one byte of the container changed after artifact.json declared
//                                  it, so that its declared digest no longer matches;
//   stale                          the container replaced by a second lowering of the input with
//                                  the first model parameter's default (and so the coupling it
//                                  supplies) doubled, declared anew in artifact.json, while the
//                                  execution manifest still references the first one;
//   reversed-capabilities          the execution manifest's own capability list reversed;
//   reversed-process-capabilities  the process entry's capability list reversed.
// The last four are for the loaders' refusals.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "eager/container/format.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "support/c_shared_library.hpp"
#include "support/compact_reduction_physics.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/json_edit.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using trindle::test::EagerArtifactSpec;
using trindle::test::EagerLoweringInputBuilder;
using trindle::test::WrittenEagerArtifact;

constexpr std::string_view kVariants[] = {"plain", "compact-reduction", "tampered", "stale", "reversed-capabilities",
                                          "reversed-process-capabilities"};

struct WriterOptions {
  std::string process;
  std::string backend = "cpp";
  std::string variant = "plain";
  fs::path directory;
};

// The process's input, kernel specs, artifact spec and pack kernels for the backend.
struct FixtureProcess {
  EagerLoweringInputBuilder input;
  std::vector<trindle::EagerPreparedKernel> kernels;
  EagerArtifactSpec spec;
  std::vector<trindle::test::PackKernelSpec> pack_kernels;
};

FixtureProcess fixture_process(const WriterOptions& options) {
  namespace t = trindle::test;
  if (options.process == "phi3") {
    return {t::phi3_eager_lowering_input(), t::phi3_eager_kernel_specs(), t::phi3_eager_artifact_spec(),
            options.backend == "jit" ? t::phi3_jit_pack_kernels() : t::phi3_pack_kernels()};
  }
  return {t::ee_mumu_eager_lowering_input(), t::ee_mumu_eager_kernel_specs(), t::ee_mumu_eager_artifact_spec(),
          t::ee_mumu_pack_kernels()};
}

std::string container_payload_path(const EagerArtifactSpec& spec) {
  return fmt::format("processes/{}/{}", spec.process_id, trindle::kEagerRuntimeContainerPath);
}

// The row of `text` in `catalog`, appended when missing (catalogs hold each text once).
std::uint32_t interned(std::vector<std::string>& catalog, const std::string& text) {
  const auto found = std::find(catalog.begin(), catalog.end(), text);
  if (found != catalog.end()) return static_cast<std::uint32_t>(found - catalog.begin());
  catalog.push_back(text);
  return static_cast<std::uint32_t>(catalog.size() - 1);
}

// The input with the default of model parameter 0 doubled: its exact factor (which the coupling
// constant shares) takes the doubled value, with its canonical text and IR ("2" becomes "4",
// "1/2" becomes "1").
void double_first_parameter_default(EagerLoweringInputBuilder& input) {
  const std::uint32_t factor = input.u32("model_parameters", "default_factor_id").at(0);
  const double value = 2.0 * input.f64("exact_factors", "real").at(factor);
  const std::string text = fmt::format("{}", value);
  input.f64("exact_factors", "real").at(factor) = value;
  input.f64("model_parameters", "default_value").at(0) = value;
  input.u32("exact_factors", "canonical_string_id").at(factor) = interned(input.string_catalog, text);
  input.u32("exact_factors", "exact_ir_id").at(factor) = interned(input.canonical_ir_catalog, "ir:exact:" + text);
}

// artifact.json with the declared size and digest of payload `path` set to those of `bytes`.
void redeclare_payload(const fs::path& root, const std::string& path, std::string_view bytes) {
  const fs::path manifest = root / "artifact.json";
  const std::string text = trindle::test::read_file(manifest);
  const trindle::JsonValue parsed = trindle::parse_json_document(text);
  const trindle::JsonArray& payloads = parsed.find("payloads")->as_array();
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    if (payloads[k].find("path")->as_string() != path) continue;
    trindle::test::write_file(
        manifest, trindle::test::json_with(
                      text, {{fmt::format("payloads.{}.size_bytes", k), fmt::format("{}", bytes.size())},
                             {fmt::format("payloads.{}.sha256", k),
                              trindle::test::json_string(trindle::digest_to_text(trindle::sha256(bytes)))}}));
    return;
  }
  throw std::logic_error(fmt::format("artifact.json declares no payload {}", path));
}

// Writes the artifact of `options` under `root` and returns the physics it declares.
trindle::ProcessPhysics write_fixture(const fs::path& root, const WriterOptions& options) {
  FixtureProcess process = fixture_process(options);
  EagerArtifactSpec& spec = process.spec;
  spec.pack = trindle::test::write_prepared_kernel_pack(options.backend, process.pack_kernels, "-O2");
  const std::size_t public_groups = spec.physics.reduction.groups.size();
  if (options.variant == "compact-reduction") {
    spec.physics = trindle::test::compact_reduction_physics(spec.physics, public_groups);
  }
  spec.reversed_manifest_capabilities = options.variant == "reversed-capabilities";
  spec.reversed_process_capabilities = options.variant == "reversed-process-capabilities";

  const WrittenEagerArtifact written = trindle::test::write_eager_artifact(root, process.input, process.kernels, spec);
  const fs::path container = root / container_payload_path(spec);
  if (options.variant == "compact-reduction" && written.lowered.plan.reduction_groups.size() != public_groups) {
    throw std::logic_error(fmt::format("the container holds {} reduction groups, the physics {}",
                                       written.lowered.plan.reduction_groups.size(), public_groups));
  }
  if (options.variant == "tampered") {
    std::string bytes = trindle::test::read_file(container);
    bytes.at(bytes.size() / 2) ^= 0x01;
    trindle::test::write_file(container, bytes);
  }
  if (options.variant == "stale") {
    EagerLoweringInputBuilder input = process.input;
    input.process_key = spec.process_id;
    double_first_parameter_default(input);
    trindle::lower_and_publish_eager(input.view(), container);
    const std::string bytes = trindle::test::read_file(container);
    if (trindle::sha256(bytes) == written.lowered.publication.file_sha256) {
      throw std::logic_error("the second lowering published the same container");
    }
    redeclare_payload(root, container_payload_path(spec), bytes);
  }
  return spec.physics;
}

trindle::JsonValue text_json(std::string_view text) { return trindle::JsonValue(std::string(text)); }

std::string description_json(const trindle::ProcessPhysics& physics, const WriterOptions& options,
                             const fs::path& root) {
  using trindle::JsonArray;
  using trindle::JsonObject;
  using trindle::JsonValue;
  JsonArray parameters;
  for (const trindle::ModelParameter& parameter : physics.model_parameters) {
    parameters.push_back(trindle::key_ordered_object(JsonObject{
        {"name", text_json(parameter.name)},
        {"default", JsonValue(JsonArray{JsonValue(parameter.default_real), JsonValue(parameter.default_imaginary)})},
    }));
  }
  const std::string_view color_accuracy = trindle::json_enum_spec(static_cast<const trindle::ColorAccuracy*>(nullptr))
                                              .names.at(static_cast<std::size_t>(physics.color_accuracy));
  return trindle::to_json_text(trindle::key_ordered_object(JsonObject{
             {"process_id", text_json(physics.process_id)},
             {"expression", text_json(physics.process)},
             {"color_accuracy", text_json(color_accuracy)},
             {"helicity_count", JsonValue(static_cast<std::uint64_t>(physics.helicities.size()))},
             {"parameters", JsonValue(std::move(parameters))},
             {"backend", text_json(options.backend)},
             {"variant", text_json(options.variant)},
             {"artifact_root", text_json(root.native())},
         })) +
         "\n";
}

[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr,
               "eager-fixture-writer: %.*s\nusage: eager-fixture-writer --process phi3|ee-mumu [--backend cpp|jit] "
               "[--variant plain|compact-reduction|tampered|stale|reversed-capabilities|"
               "reversed-process-capabilities] DIRECTORY\n",
               static_cast<int>(problem.size()), problem.data());
  std::exit(2);
}

WriterOptions parse_options(int argc, char** argv) {
  WriterOptions options;
  std::optional<fs::path> directory;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--process") {
      options.process = value();
      if (options.process != "phi3" && options.process != "ee-mumu") {
        usage(fmt::format("unknown process {}", options.process));
      }
    } else if (arg == "--backend") {
      options.backend = value();
      if (options.backend != "cpp" && options.backend != "jit") {
        usage(fmt::format("unknown backend {}", options.backend));
      }
    } else if (arg == "--variant") {
      options.variant = value();
      if (std::find(std::begin(kVariants), std::end(kVariants), options.variant) == std::end(kVariants)) {
        usage(fmt::format("unknown variant {}", options.variant));
      }
    } else if (!arg.starts_with("--") && !directory) {
      directory = fs::path(arg);
    } else {
      usage(fmt::format("unexpected argument {}", arg));
    }
  }
  if (options.process.empty()) usage("no process");
  if (!directory) usage("no output directory");
  if (options.process == "ee-mumu" && options.backend == "jit") usage("the ee-mumu kernels have no jit programs");
  options.directory = *directory;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const WriterOptions options = parse_options(argc, argv);
  try {
    if (options.backend == "cpp" && !trindle::test::have_c_compiler()) {
      throw std::runtime_error("the cpp kernels need a C compiler (cc)");
    }
    fs::create_directories(options.directory);
    const fs::path root = fs::canonical(options.directory);
    const trindle::ProcessPhysics physics = write_fixture(root, options);
    const std::string description = description_json(physics, options, root);
    std::fwrite(description.data(), 1, description.size(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "eager-fixture-writer: %s\n", error.what());
    return 1;
  }
}
