// Binding an eager plan's kernels to the routines of its prepared kernel pack: real "jit" and
// "cpp" packs declared in a temporary artifact, their manifests edited in parsed form, refused
// with the binder's messages in its order, and bound plans evaluated against arenas built on the
// test support's own entries for the same kernels.
#include "engine/eager/load/direct_backend.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "direct_arena/eager/eager_evaluation.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "engine/eager/manifest/kernel_pack_reference.hpp"
#include "json/json_value.hpp"
#include "support/c_shared_library.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace direct_backend_test {
namespace {

using cplx = std::complex<double>;
using test::Outcome;

// Both paths are relative to the artifact root. The manifest lies beside the payload directory,
// not in it, and the refusal messages name payloads by the full path including this prefix.
constexpr std::string_view kBackendManifestPath = "model/eager-kernel-pack.json";
constexpr std::string_view kBackendPayloadRoot = "model/eager-kernels";

// The text form in which manifests hold digests. Hashing an arbitrary word with it gives a
// well-formed digest that matches no payload, so that a case fails on the comparison and not on
// the format.
std::string backend_digest(std::string_view bytes) { return digest_to_text(sha256(bytes)); }

// A pack's files declared in a temporary artifact and opened; `replaced` payloads are written and
// declared with other bytes.
class BackendArtifact {
 public:
  // Replaced bytes are declared with their own digest, so the artifact itself opens without
  // complaint and only the pack's manifest still describes the original payload.
  explicit BackendArtifact(const test::PreparedPackFiles& files,
                           const std::map<std::string, std::string>& replaced = {})
      : artifact_(directory_ / "artifact") {
    for (const auto& [path, bytes] : files.payloads) {
      const auto other = replaced.find(path);
      artifact_.put(payload_path(path), other == replaced.end() ? bytes : other->second);
    }
    artifact_.put(std::string(kBackendManifestPath), files.manifest_json, PayloadRole::EvaluatorManifest);
    // Opening comes after every put, since the declarations are what later payload reads are
    // checked against.
    opened_ = artifact_.open();
    root_ = resolve_evaluator_payload_root(opened_, payload_root());
    // Parsed straight from the generated files, not through the load, so a test can put the
    // manifest into states that validation might refuse before the binder sees them.
    pack_ = EagerKernelPack{test::parsed_pack(files), payload_root()};
  }

  // The pack as the load reads it, validated.
  EagerKernelPack loaded() const {
    // Reads from the opened artifact, so edits made through pack() do not appear in the result.
    return load_eager_kernel_pack(opened_, {std::string(kBackendManifestPath), std::string(kBackendPayloadRoot)});
  }
  // The parsed manifest, unvalidated, for edits.
  EagerKernelPack& pack() { return pack_; }
  const EvaluatorPayloadRoot& root() const { return root_; }
  // The cache is reached through a pointer in the root, so binding fills it even though the root
  // is passed as const. The count tells how many distinct libraries have been loaded so far.
  std::size_t pinned_libraries() const { return root_.library_cache->size(); }

  // Changes one byte of a declared payload in place, after its declaration.
  void tamper(const std::string& path) const {
    const std::filesystem::path file = artifact_.root() / payload_path(path);
    std::string bytes = test::read_file(file);
    // Flipping the lowest bit of the middle byte always changes the content but keeps the size,
    // which leaves the digest as the check that must notice. The payload must not be empty.
    bytes[bytes.size() / 2] ^= 1;
    test::write_file(file, bytes);
  }

  // The arena is dropped, as only the outcome matters here. Zero parameters are enough for
  // refusals, which come before the arena is built.
  Outcome bind(const EagerPlanV3& plan, std::uint32_t parameters = 0) const {
    return test::outcome_of([&] { bind_eager_direct_backend(pack_, root_, plan, parameters); });
  }

 private:
  static std::string payload_path(const std::string& path) { return std::string(kBackendPayloadRoot) + "/" + path; }
  std::filesystem::path payload_root() const { return artifact_.root() / kBackendPayloadRoot; }

  // The order of these members matters: the directory must exist before the artifact is created
  // inside it, and it is destroyed last, after everything that may still refer to its files.
  test::TempDir directory_;
  test::EvaluatorArtifact artifact_;
  VerifiedArtifact opened_;
  EvaluatorPayloadRoot root_;
  EagerKernelPack pack_;
};

// Sets (or, with none, removes) `key` of the object `object` of the kernel's evaluator manifest
// ("direct_table" or "plane_application").
void edit_kernel_object(PreparedKernelManifest& kernel, std::string_view object, const std::string& key,
                        std::optional<JsonValue> value) {
  // Works on a copy that is written back at the end. The object has to be present, because the
  // result of the lookup is dereferenced unchecked, so an edit cannot follow one that erased the
  // object.
  JsonValue members = *kernel.f64_evaluator_manifest.find(object);
  if (value) {
    test::set_json_member(members, key, std::move(*value));
  } else {
    test::erase_json_member(members, key);
  }
  test::set_json_member(kernel.f64_evaluator_manifest, std::string(object), std::move(members));
}
void edit_table(PreparedKernelManifest& kernel, const std::string& key, std::optional<JsonValue> value) {
  edit_kernel_object(kernel, "direct_table", key, std::move(value));
}
void edit_plane(PreparedKernelManifest& kernel, const std::string& key, std::optional<JsonValue> value) {
  edit_kernel_object(kernel, "plane_application", key, std::move(value));
}

JsonValue json_text(std::string_view text) { return JsonValue(std::string(text)); }
// Yields an unsigned number; cases that need a negative or a floating-point value build their
// JsonValue directly.
JsonValue json_count(std::uint64_t value) { return JsonValue(value); }

// Kernel 10: three current inputs, one output.
test::PreparedPackFiles kernel10_pack(const std::string& backend) {
  // The id 10 is chosen well for the name checks: its decimal, short hexadecimal and padded
  // hexadecimal forms, 10, a and 0000000a, all differ.
  return test::write_prepared_kernel_pack(backend, {test::current_vertex_spec(10, 3, 1)});
}

// A plan that only lists kernel specs: enough for every refusal before the arena is built.
EagerPlanV3 specs_plan(std::vector<EagerPreparedKernel> specs) {
  EagerPlanV3 plan;
  plan.prepared_kernels = std::move(specs);
  return plan;
}

// Copies the arities the manifest has at that moment, so a spec taken before an edit keeps the old
// widths. A kernel without a recognised contract makes value() throw.
EagerPreparedKernel spec_of(const PreparedKernelManifest& kernel) {
  return parse_prepared_kernel_contract_kind(kernel, {}).value();
}

struct KernelEdit {
  std::string label;
  std::function<void(PreparedKernelManifest&)> edit;
  Outcome expected;
};

// Runs each edit on a fresh copy of kernel 10 of `artifact`'s pack.
void expect_kernel_edits(BackendArtifact& artifact, const std::vector<KernelEdit>& cases) {
  // A copy and not a reference, since the loop overwrites this very element.
  const PreparedKernelManifest original = artifact.pack().manifest.kernels.at(0);
  // Built from the unedited kernel, so an edit to the manifest's arity puts it at odds with the
  // plan as well.
  const EagerPlanV3 plan = specs_plan({spec_of(original)});
  for (const KernelEdit& c : cases) {
    PreparedKernelManifest& kernel = artifact.pack().manifest.kernels.at(0);
    kernel = original;
    c.edit(kernel);
    EXPECT_EQ(artifact.bind(plan), c.expected) << c.label;
  }
  // Leaves the artifact as it was found, so that a caller can run another set of cases on it.
  artifact.pack().manifest.kernels.at(0) = original;
}

// Model-parameter values, initial values and momenta at `points` points, none of them special.
void fill_backend_batch(EagerDirectEvaluationState& state, std::uint64_t points, std::vector<cplx> parameters) {
  // The arena must already be in the state: its plan gives the number of values and momentum
  // components per point, from which the buffers are sized.
  const EagerDirectPlan& plan = state.arena->plan;
  state.parameters = std::move(parameters);
  state.initial_values.resize(points * plan.value_layout.total);
  for (std::size_t k = 0; k < state.initial_values.size(); ++k) {
    // The real parts run from 0.25 to 1.0 and the imaginary parts from -0.5 to -0.25, so no
    // component is zero. Entry 8, for example, has remainders 1 and 3 and becomes 0.375 - 0.3125i.
    // The periods 7 and 5 repeat together only after 35 entries.
    state.initial_values[k] = {0.25 + 0.125 * static_cast<double>(k % 7), -0.5 + 0.0625 * static_cast<double>(k % 5)};
  }
  state.momenta.resize(points * plan.momentum_layout.total);
  // Runs from 1.5 down to -1.625 over eleven steps and crosses zero between -0.0625 and 0.25, so
  // both signs occur but never zero itself.
  for (std::size_t k = 0; k < state.momenta.size(); ++k) state.momenta[k] = 1.5 - 0.3125 * static_cast<double>(k % 11);
  // Cleared to zero so that any nonzero amplitude afterwards must come from the evaluation.
  state.amplitudes.assign(points * plan.amplitude_count, cplx{});
  state.reduced.assign(points, 0.0);
}

// The amplitudes of `bound` and of `reference` on the same batch: equal, finite and not all zero.
void expect_same_amplitudes(EagerDirectInvocationArena bound, EagerDirectInvocationArena reference,
                            const std::vector<cplx>& parameters) {
  // More than one point, so that kernels have to step through the batch and not just compute its
  // first entry.
  constexpr std::uint64_t kPoints = 3;
  EagerDirectEvaluationState got;
  got.arena = std::move(bound);
  fill_backend_batch(got, kPoints, parameters);
  eager_direct_evaluate_amplitudes(got, kPoints);
  EagerDirectEvaluationState expected;
  expected.arena = std::move(reference);
  fill_backend_batch(expected, kPoints, parameters);
  eager_direct_evaluate_amplitudes(expected, kPoints);

  // Two empty results would compare equal and prove nothing.
  ASSERT_FALSE(got.amplitudes.empty());
  // Compared exactly, without a tolerance: both arenas run the same kernels on the same inputs, so
  // any difference points to a binding that is wired differently.
  EXPECT_EQ(got.amplitudes, expected.amplitudes);
  EXPECT_EQ(got.reduced, expected.reduced);
  // Guards against both arenas leaving the cleared buffers untouched, which the comparison above
  // would accept.
  bool nonzero = false;
  for (const cplx& amplitude : got.amplitudes) {
    EXPECT_TRUE(std::isfinite(amplitude.real()) && std::isfinite(amplitude.imag()));
    nonzero = nonzero || amplitude != cplx{};
  }
  EXPECT_TRUE(nonzero);
}

}  // namespace

// The id is written as eight lower-case hexadecimal digits with leading zeros: 300 is 0x12c and
// becomes 0000012c, and the largest u32 fills all eight digits.
TEST(EagerDirectBackendBind, NativeFunctionNames) {
  EXPECT_EQ(eager_direct_table_function_name(7), "velmorra_eager_direct_table_k00000007_v1");
  EXPECT_EQ(eager_direct_table_function_name(10), "velmorra_eager_direct_table_k0000000a_v1");
  EXPECT_EQ(eager_direct_table_function_name(300), "velmorra_eager_direct_table_k0000012c_v1");
  EXPECT_EQ(eager_direct_table_function_name(0xFFFFFFFFu), "velmorra_eager_direct_table_kffffffff_v1");
}

// The backend is checked before any kernel (kernel 99 is not in the pack); then every spec needs a
// prepared kernel.
TEST(EagerDirectBackendBind, RefusesBackendsAndMissingKernels) {
  BackendArtifact artifact(kernel10_pack("jit"));
  // Names are matched exactly, including case, so "JIT" is refused although "jit" is supported.
  // For the empty name the message simply ends after its last space.
  for (const std::string backend : {"JIT", "native", ""}) {
    artifact.pack().manifest.backend = backend;
    EXPECT_EQ(artifact.bind(specs_plan({EagerPreparedKernel{{}, 99, 1}})),
              test::compatibility("unsupported eager Direct-Arena prepared backend " + backend));
  }
  artifact.pack().manifest.backend = "jit";
  EagerPreparedKernel missing = spec_of(artifact.pack().manifest.kernels.at(0));
  // Only the id differs from a kernel that would bind, so the missing manifest is the one thing
  // left to refuse.
  missing.kernel_id = 11;
  EXPECT_EQ(artifact.bind(specs_plan({missing})),
            test::integrity("eager Direct-Arena kernel 11 has no prepared manifest"));
}

TEST(EagerDirectBackendBind, RefusesJitTables) {
  // Kept beyond the artifact because the padded descriptor at the end is built from the same
  // files.
  const test::PreparedPackFiles files = kernel10_pack("jit");
  BackendArtifact artifact(files);
  // Shared by every bad level, whether absent, of the wrong type, negative or too large. The level
  // must fit in 32 bits, and 4294967296 is the first value that does not.
  const std::string level = "eager Direct-Arena kernel 10 has no authenticated OstRel optimization level; regenerate "
                            "the prepared model";
  // The setting must be a JSON boolean; neither the number 0 nor the text "false" is taken for
  // one.
  const std::string compression = "eager Direct-Arena kernel 10 has no authenticated OstRel compression setting; "
                                  "regenerate the prepared model";
  // Key and value are captured by copy because the returned edit runs long after these arguments
  // are gone.
  const auto on_plane = [](std::string key, std::optional<JsonValue> value) {
    return [key, value](PreparedKernelManifest& kernel) { edit_plane(kernel, key, value); };
  };
  const auto on_table = [](std::string key, std::optional<JsonValue> value) {
    return [key, value](PreparedKernelManifest& kernel) { edit_table(kernel, key, value); };
  };
  expect_kernel_edits(
      artifact,
      {
          {"native source ABI",
           [](PreparedKernelManifest& kernel) {
             // With the native fields the DirectTable reader wants of a native source.
             edit_table(kernel, "source_application_abi", json_text("velmorra-eager-native-direct-table-v1"));
             edit_table(kernel, "library_path", json_text("lib/kernels.so"));
             edit_table(kernel, "function_name", json_text("velmorra_eager_direct_table_k0000000a_v1"));
             edit_table(kernel, "evaluator_state_sha256", json_text(backend_digest("state")));
             edit_table(kernel, "invocation_stride", json_count(32));
             edit_table(kernel, "attachment_stride", json_count(16));
             edit_table(kernel, "simd_lane_width", json_count(2));
           },
           test::compatibility("eager Direct-Arena JIT kernel 10 has a native source ABI")},
          {"no plane application",
           [](PreparedKernelManifest& kernel) { test::erase_json_member(kernel.f64_evaluator_manifest, "plane_application"); },
           test::compatibility("eager Direct-Arena kernel 10 has no OstRel plane application")},
          {"plane application not an object",
           [](PreparedKernelManifest& kernel) {
             // A member of the wrong type is reported like a missing one.
             test::set_json_member(kernel.f64_evaluator_manifest, "plane_application", json_text("planes/k10.osp"));
           },
           test::compatibility("eager Direct-Arena kernel 10 has no OstRel plane application")},
          {"no application path", on_plane("application_path", std::nullopt),
           test::artifact("eager Direct-Arena kernel 10 has no plane-application path")},
          {"numeric application path", on_plane("application_path", json_count(7)),
           test::artifact("eager Direct-Arena kernel 10 has no plane-application path")},
          {"level 2^32", on_plane("optimization_level", json_count(4294967296u)), test::compatibility(level)},
          {"negative level", on_plane("optimization_level", JsonValue(std::int64_t{-1})), test::compatibility(level)},
          {"float level", on_plane("optimization_level", JsonValue(2.0)), test::compatibility(level)},
          {"text level", on_plane("optimization_level", json_text("2")), test::compatibility(level)},
          {"no level", on_plane("optimization_level", std::nullopt), test::compatibility(level)},
          {"compression 0", on_plane("compression", json_count(0)), test::compatibility(compression)},
          {"compression text", on_plane("compression", json_text("false")), test::compatibility(compression)},
          {"no compression", on_plane("compression", std::nullopt), test::compatibility(compression)},
          {"older plane ABI", on_plane("application_abi", json_text("velmorra-ostrel-plane-application-v1")),
           test::compatibility("eager Direct-Arena kernel 10 has an incompatible plane-application ABI")},
          {"no plane ABI", on_plane("application_abi", std::nullopt),
           test::compatibility("eager Direct-Arena kernel 10 has an incompatible plane-application ABI")},
          {"undeclared application", on_plane("application_path", json_text("planes/absent.osp")),
           test::security("evaluator payload \"model/eager-kernels/planes/absent.osp\" is not declared by the verified "
                          "artifact")},
          {"undeclared descriptor", on_table("descriptor_path", json_text("descriptors/absent.bin")),
           test::security("evaluator payload \"model/eager-kernels/descriptors/absent.bin\" is not declared by the "
                          "verified artifact")},
          {"other descriptor digest", on_table("descriptor_sha256", json_text(backend_digest("other"))),
           test::integrity("eager DirectTable descriptor digest mismatch for kernel 10")},
          // The DirectTable reader refuses a JIT table without a descriptor size before the binder
          // could report it.
          {"no descriptor size", on_table("descriptor_size_bytes", std::nullopt),
           test::artifact("prepared eager kernel 10 DirectTable descriptor must not be empty")},
          {"three inputs, four declared",
           [](PreparedKernelManifest& kernel) {
             // Both counts are raised together so that the manifest agrees with itself. The
             // descriptor bytes still hold three inputs, and the mismatch shows up against them.
             kernel.input_arity = 4;
             edit_table(kernel, "input_complex_count", json_count(4));
           },
           test::integrity("eager DirectTable descriptor binding width mismatch for kernel 10")},
      });

  std::vector<PreparedKernelManifest>& listed = artifact.pack().manifest.kernels;
  const EagerPreparedKernel spec = spec_of(listed.at(0));
  // One output declared, two in the plan's kernel.
  EagerPreparedKernel wide = spec;
  // Here the manifest and the descriptor agree and the plan is the one that differs, so the width
  // check covers the plan's side too.
  wide.output_arity = 2;
  EXPECT_EQ(artifact.bind(specs_plan({wide})),
            test::integrity("eager DirectTable descriptor binding width mismatch for kernel 10"));
  // The first kernel with the id is the one bound.
  PreparedKernelManifest broken = listed.at(0);
  edit_plane(broken, "compression", json_text("false"));
  // Put in front of the intact kernel with the same id. The refusal shows that the search stops at
  // the first match and does not go on to one that would bind.
  listed.insert(listed.begin(), broken);
  EXPECT_EQ(artifact.bind(specs_plan({spec})), test::compatibility(compression));

  // A descriptor one byte longer than declared is refused even with its own digest.
  std::string longer = files.payloads.at("descriptors/k10.bin") + std::string(1, '\0');
  // The artifact declares the 65 bytes with their own digest, and the next line updates the digest
  // in the table. The table's size of 64 is then the only statement left that disagrees.
  BackendArtifact padded(files, {{"descriptors/k10.bin", longer}});
  edit_table(padded.pack().manifest.kernels.at(0), "descriptor_sha256", json_text(backend_digest(longer)));
  EXPECT_EQ(padded.bind(specs_plan({spec})),
            test::integrity("eager DirectTable descriptor for kernel 10 has size 65, expected Some(64)"));
}

// Every payload is read through its declaration: changed bytes are refused by their digest.
TEST(EagerDirectBackendBind, ReadsJitPayloadsAsDeclared) {
  // Each path gets its own artifact, since a changed byte stays changed and the first damaged
  // payload would hide the second.
  for (const std::string path : {"planes/k10.osp", "descriptors/k10.bin"}) {
    BackendArtifact artifact(kernel10_pack("jit"));
    artifact.tamper(path);
    const Outcome outcome = artifact.bind(specs_plan({spec_of(artifact.pack().manifest.kernels.at(0))}));
    EXPECT_EQ(outcome.kind, "Integrity") << path;
    EXPECT_TRUE(outcome.message.starts_with("payload \"model/eager-kernels/" + path + "\" digest mismatch"))
        << outcome.message;
  }
}

TEST(EagerDirectBackendBind, RefusesNativeTables) {
  const test::PreparedPackFiles files = kernel10_pack("cpp");
  // The pack holds the library only if a C compiler could build it, and there is nothing to bind
  // without one.
  if (!files.payloads.contains("lib/kernels.so")) GTEST_SKIP() << "no C compiler for the kernel library";
  BackendArtifact artifact(files);
  const auto named = [](std::string name) {
    return [name](PreparedKernelManifest& kernel) { edit_table(kernel, "function_name", json_text(name)); };
  };
  const auto exports = [](std::string_view name) {
    return test::integrity(fmt::format(
        "eager native DirectTable kernel 10 exports {}, expected velmorra_eager_direct_table_k0000000a_v1", name));
  };
  // The three name cases are near misses for kernel 10: decimal digits, missing padding and an
  // upper-case digit. The name must match character for character.
  const std::vector<KernelEdit> cases = {
      {"decimal id", named("velmorra_eager_direct_table_k10_v1"), exports("velmorra_eager_direct_table_k10_v1")},
      {"short hex id", named("velmorra_eager_direct_table_ka_v1"), exports("velmorra_eager_direct_table_ka_v1")},
      {"upper-case hex id", named("velmorra_eager_direct_table_k0000000A_v1"),
       exports("velmorra_eager_direct_table_k0000000A_v1")},
      {"JIT source ABI",
       [](PreparedKernelManifest& kernel) {
         // With the descriptor fields the DirectTable reader wants of a JIT source.
         edit_table(kernel, "source_application_abi", json_text("velmorra-ostrel-plane-application-v2"));
         edit_table(kernel, "descriptor_path", json_text("descriptors/k10.bin"));
         // Size and digest only need to be well formed, as the source ABI is refused before any
         // descriptor is compared with them.
         edit_table(kernel, "descriptor_size_bytes", json_count(64));
         edit_table(kernel, "descriptor_sha256", json_text(backend_digest("descriptor")));
       },
       test::compatibility("eager Direct-Arena native kernel 10 has a JIT source ABI")},
      {"other evaluator state",
       [](PreparedKernelManifest& kernel) {
         edit_table(kernel, "evaluator_state_sha256", json_text(backend_digest("other state")));
       },
       test::integrity("eager native DirectTable evaluator-state digest mismatch for kernel 10")},
      {"three inputs, four declared",
       [](PreparedKernelManifest& kernel) {
         kernel.input_arity = 4;
         edit_table(kernel, "input_complex_count", json_count(4));
       },
       test::integrity("eager DirectTable descriptor binding width mismatch for kernel 10")},
  };
  // Both backends take the native path and must refuse alike. The pack is written once as "cpp",
  // and only the backend name in its manifest changes.
  for (const std::string backend : {"cpp", "asm"}) {
    SCOPED_TRACE(backend);
    artifact.pack().manifest.backend = backend;
    expect_kernel_edits(artifact, cases);
  }
}

// The library is pinned only after the table's name and evaluator state passed, and only from
// bytes that match its declaration.
TEST(EagerDirectBackendBind, PinsNativeLibrariesLast) {
  const test::PreparedPackFiles files = kernel10_pack("cpp");
  if (!files.payloads.contains("lib/kernels.so")) GTEST_SKIP() << "no C compiler for the kernel library";
  BackendArtifact artifact(files);
  // Damaged before anything is bound, so reading the library at any point would end in a payload
  // digest error. Getting the name and state errors instead shows that those checks ran first.
  artifact.tamper("lib/kernels.so");
  PreparedKernelManifest& kernel = artifact.pack().manifest.kernels.at(0);
  const PreparedKernelManifest original = kernel;
  const EagerPlanV3 plan = specs_plan({spec_of(kernel)});

  edit_table(kernel, "function_name", json_text("velmorra_eager_direct_table_ka_v1"));
  EXPECT_EQ(artifact.bind(plan).message,
            "eager native DirectTable kernel 10 exports velmorra_eager_direct_table_ka_v1, expected "
            "velmorra_eager_direct_table_k0000000a_v1");
  // The earlier edit has to be undone, or the wrong function name would be reported again.
  kernel = original;
  edit_table(kernel, "evaluator_state_sha256", json_text(backend_digest("other state")));
  EXPECT_EQ(artifact.bind(plan), test::integrity("eager native DirectTable evaluator-state digest mismatch for kernel 10"));
  kernel = original;
  // With the table intact again, the binder gets as far as the library and meets the changed byte.
  const Outcome tampered = artifact.bind(plan);
  EXPECT_EQ(tampered.kind, "Integrity");
  EXPECT_TRUE(tampered.message.starts_with("payload \"model/eager-kernels/lib/kernels.so\" digest mismatch"))
      << tampered.message;
  // None of the three attempts left a library in the cache, not even the one that read it.
  EXPECT_EQ(artifact.pinned_libraries(), 0u);
}

// The phi^3 plan bound to its C kernels evaluates as an arena on the test support's entries of the
// same library; both kernels share one pinned library, and a later kernel with a used id is ignored.
TEST(EagerDirectBackendBind, BindsNativePlans) {
  const test::EagerProcessKernels kernels = test::phi3_process_kernels();
  if (kernels.entries.empty()) GTEST_SKIP() << "no C compiler for the kernel library";
  const test::DecodedEagerProcess process = test::decoded_phi3_process();
  const BackendArtifact artifact(kernels.pack);
  EagerKernelPack pack = artifact.loaded();
  PreparedKernelManifest ignored = pack.manifest.kernels.at(0);
  // The suffix 00000063 belongs to id 99, so this duplicate would be refused by the name check if
  // the binder ever looked at it. A successful bind shows that it did not.
  edit_table(ignored, "function_name", json_text("velmorra_eager_direct_table_k00000063_v1"));
  pack.manifest.kernels.push_back(ignored);

  // Two values, matching the parameter count of 2 handed to the binder.
  const std::vector<cplx> parameters = {1.3, 0.7};
  EagerDirectInvocationArena bound = bind_eager_direct_backend(pack, artifact.root(), process.plan, 2);
  // The plan's two kernels name the same library file, which is loaded once and then found in the
  // cache.
  EXPECT_EQ(artifact.pinned_libraries(), 1u);
  // Only the arena is taken from this state. The comparison fills a new batch for each side, so
  // both start from identical inputs.
  EagerDirectEvaluationState reference = test::eager_process_evaluation_state(process, kernels, parameters);
  expect_same_amplitudes(std::move(bound), std::move(*reference.arena), parameters);
}

// The same plan on plane applications of the chain formula, against the test support's plane
// entries of those kernels.
TEST(EagerDirectBackendBind, BindsJitPlans) {
  const test::DecodedEagerProcess process = test::decoded_phi3_process();
  std::vector<test::PackKernelSpec> pack_kernels = test::phi3_process_kernels().pack_kernels;
  // Without a C body the kernels are described by the chain formula alone, which is what the
  // reference entries below compute. No native library takes part, so this test has no skip.
  for (test::PackKernelSpec& kernel : pack_kernels) kernel.c_body.clear();
  const BackendArtifact artifact(test::write_prepared_kernel_pack("jit", pack_kernels));
  EagerKernelPack pack = artifact.loaded();
  PreparedKernelManifest ignored = pack.manifest.kernels.at(0);
  // Text in place of a boolean would be refused, so the bind succeeds only if the later duplicate
  // is ignored.
  edit_plane(ignored, "compression", json_text("false"));
  pack.manifest.kernels.push_back(ignored);

  const std::vector<cplx> parameters = {1.3, 0.7};
  EagerDirectInvocationArena bound = bind_eager_direct_backend(pack, artifact.root(), process.plan, 2);
  std::vector<PreparedEagerDirectKernelEntry> entries;
  // One entry for each prepared kernel, in the plan's order, since the arena builder receives the
  // specs and the entries as parallel lists.
  for (const EagerPreparedKernel& spec : process.plan.prepared_kernels) entries.push_back(test::ostrel_eager_entry(spec));
  expect_same_amplitudes(std::move(bound),
                         eager_direct_invocation_arena_build(process.plan, process.plan.prepared_kernels, entries, 2,
                                                             kEagerDirectMaxTile, std::uint64_t{1} << 30),
                         parameters);
}

}  // namespace direct_backend_test
}  // namespace trindle
