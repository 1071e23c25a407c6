// The kernels of the eager fixture artifacts (tests/tools/eager_fixture_writer_main.cpp): the
// phi^3 kernels written as expression-compiler programs in a "jit" pack compute what their C
// bodies compute, and an artifact takes the pack it is given.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/eager/eager_binding.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "engine/eager/load/eager_kernel_pack.hpp"
#include "native/native_library.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/c_shared_library.hpp"
#include "support/eager_artifact_writer.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_kernels.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace eager_fixture_kernels_test {
namespace {

using cplx = std::complex<double>;

std::vector<std::uint8_t> payload_bytes(const test::PreparedPackFiles& pack, const std::string& path) {
  const std::string& bytes = pack.payloads.at(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

// Each kernel's plane application, run over random complex inputs (the vector kernel and the
// scalar tail), against its C body's evaluator entry point at every point.
TEST(EagerFixtureKernels, Phi3JitProgramsComputeTheCBodies) {
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler for the C kernels";
  const test::PreparedPackFiles jit = test::write_prepared_kernel_pack("jit", test::phi3_jit_pack_kernels());
  const test::EagerProcessKernels native = test::phi3_process_kernels();
  ASSERT_NE(native.library, nullptr);
  constexpr std::size_t kPoints = 7;
  for (const EagerPreparedKernel& spec : native.specs) {
    SCOPED_TRACE(testing::Message() << "kernel " << spec.kernel_id);
    const std::uint64_t n = spec.inputs.size();
    const std::uint64_t m = spec.output_arity;
    const std::string path = "planes/k" + std::to_string(spec.kernel_id) + ".osp";
    const OstrelPlaneApplication application =
        load_storage_v3_plane_application(as_bytes(jit.payloads.at(path)), path, n, m, true);
    test::ComplexPlanes inputs = test::random_planes(n, kPoints, 17 + spec.kernel_id);
    test::ComplexPlanes outputs(m, kPoints);
    const std::vector<PlaneDescriptor> table = test::plane_table(inputs, outputs);
    run_ostrel_plane_table(application, bind_ostrel_plane_table(application, table), kPoints);

    using Entry = void(const double*, double*, double*);
    const std::string symbol = "kernel_" + std::to_string(spec.kernel_id) + "_complexf64";
    auto* entry = reinterpret_cast<Entry*>(lookup_native_symbol(native.library->handle(), symbol).address);
    ASSERT_NE(entry, nullptr);
    for (std::size_t p = 0; p < kPoints; ++p) {
      std::vector<double> in;
      for (std::uint64_t k = 0; k < n; ++k) in.insert(in.end(), {inputs.get(k, p).real(), inputs.get(k, p).imag()});
      std::vector<double> out(2 * m);
      entry(in.data(), nullptr, out.data());
      for (std::uint64_t k = 0; k < m; ++k) {
        const cplx expected{out[2 * k], out[2 * k + 1]};
        EXPECT_LE(std::abs(outputs.get(k, p) - expected), 1e-12 * std::abs(expected))
            << "point " << p << ": " << outputs.get(k, p) << " against " << expected;
      }
    }
  }
}

// The jit pack reads back as the plan's kernels, and each kernel's descriptor binds it as an
// eager direct kernel of its plane application.
TEST(EagerFixtureKernels, Phi3JitPackBindsAsThePlanKernels) {
  const test::PreparedPackFiles jit = test::write_prepared_kernel_pack("jit", test::phi3_jit_pack_kernels());
  const std::vector<EagerPreparedKernel> specs = test::phi3_eager_kernel_specs();
  const PreparedKernelPackManifest pack = test::parsed_pack(jit);
  ASSERT_EQ(pack.kernels.size(), specs.size());
  for (const EagerPreparedKernel& spec : specs) {
    SCOPED_TRACE(testing::Message() << "kernel " << spec.kernel_id);
    EXPECT_EQ(parse_prepared_kernel_contract_kind(pack.kernels.at(spec.kernel_id), {}), spec);
    OstrelEagerDirectKernelFields fields;
    fields.optimization_level = 2;
    fields.application = payload_bytes(jit, "planes/k" + std::to_string(spec.kernel_id) + ".osp");
    fields.descriptor = payload_bytes(jit, "descriptors/k" + std::to_string(spec.kernel_id) + ".bin");
    const PreparedEagerDirectKernelEntry entry{"planes/k" + std::to_string(spec.kernel_id) + ".osp", spec.inputs,
                                               spec.kernel_id, spec.output_arity, spec.contract, std::move(fields)};
    EXPECT_EQ(test::outcome_of([&] { bind_eager_direct_kernel(entry, spec); }), test::ok());
  }
}

// A spec's own pack is the artifact's pack, byte for byte, in place of the chain-formula pack
// of the kernel records.
TEST(EagerFixtureKernels, ArtifactTakesTheGivenPack) {
  test::EagerArtifactSpec spec = test::phi3_eager_artifact_spec();
  spec.pack = test::write_prepared_kernel_pack("jit", test::phi3_jit_pack_kernels());
  const test::TempDir dir;
  const std::vector<EagerPreparedKernel> kernels = test::phi3_eager_kernel_specs();
  const test::WrittenEagerArtifact written =
      test::write_eager_artifact(dir.path(), test::phi3_eager_lowering_input(), kernels, spec);
  EXPECT_EQ(test::read_file(written.root / "model/eager-kernel-pack.json"), spec.pack->manifest_json);
  for (const auto& [path, bytes] : spec.pack->payloads) {
    EXPECT_EQ(test::read_file(written.root / "model/eager-kernels" / path), bytes) << path;
  }
}

}  // namespace eager_fixture_kernels_test
}  // namespace trindle
