// The checks of a prepared kernel pack as a whole, in step order, and the portable-artifact rule.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "artifact/target.hpp"
#include "common/platform.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "json/json_value.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"

namespace trindle {
namespace {

using test::Outcome;

// Two current vertices, the first with a block variant.
const PreparedKernelPackManifest& jit_validation_pack() {
  // Built on the first call and then shared by every test here that asks for it. It is returned
  // const, so a test that wants to alter the pack has to take its own copy.
  static const PreparedKernelPackManifest pack = test::parsed_pack(test::write_prepared_kernel_pack(
      "jit", {test::current_vertex_spec(1, 2, 1, true), test::current_vertex_spec(2, 3, 2)}));
  return pack;
}

// Two current vertices and a derivation kernel.
const PreparedKernelPackManifest& cpp_validation_pack() {
  // The third spec gives this pack a kernel that is not a current vertex. Kernel 1 has no block
  // variant here, unlike in the JIT pack, so a variant in a "cpp" pack has to be borrowed from
  // there.
  static const PreparedKernelPackManifest pack = test::parsed_pack(test::write_prepared_kernel_pack(
      "cpp", {test::current_vertex_spec(1, 2, 1), test::current_vertex_spec(2, 3, 2),
              test::model_parameter_spec(3, {"mt"}, {"ymt"})}));
  return pack;
}

// One row of the table: a valid pack to start from, the change made to it and the result that
// validation must then give.
struct PackValidationCase {
  std::string name;
  bool jit;
  // Takes the pack by non-const reference, which lets rows pass generic lambdas. It is given a
  // private copy, so a row may damage it freely.
  std::function<void(PreparedKernelPackManifest&)> edit;
  Outcome expected;
};

// Copies the shared pack before editing, because a change to the static one would leak into later
// rows. The edit runs outside outcome_of, so an exception thrown by the edit itself fails the test
// instead of being taken for a refusal by the validator.
Outcome validation_outcome(const PackValidationCase& c) {
  PreparedKernelPackManifest pack = c.jit ? jit_validation_pack() : cpp_validation_pack();
  c.edit(pack);
  return test::outcome_of([&] { validate_prepared_kernel_pack(pack); });
}

// Expected for both the double 2.0 and the text "2": a level that merely looks like 2 is refused
// with the same message as a wrong one.
const std::string kLevelMessage = "prepared JIT kernels must use portable OstRel optimization level 2";
// Shared by the repeated list (avx2, avx2) and the descending list (sse2, avx2), since one check
// covers both faults.
const std::string kFeatureOrderMessage = "prepared target CPU features must be sorted and unique";

// The first two rows leave their packs unedited and must pass, which ties the refusals below to
// the edits. Rows follow the order of the validation steps. Where an edit breaks two rules at
// once, the expected message is that of the earlier step, so moving a check inside the validator
// can fail a row even if the set of accepted packs stays the same.
TEST(PreparedKernelPackValidation, FailsAtTheFirstFailingStep) {
  const std::vector<PackValidationCase> cases = {
      {"valid jit", true, [](auto&) {}, test::ok()},
      {"valid cpp", false, [](auto&) {}, test::ok()},
      {"abi", true, [](auto& p) { p.eager_kernel_abi = "velmorra-eager-kernel-v2"; },
       test::compatibility("unsupported eager kernel ABI \"velmorra-eager-kernel-v2\"")},
      // An upper-case backend stops at the backend step, before the empty settings.
      {"backend upper case", true,
       [](auto& p) {
         // Two faults on purpose: empty settings are refused with a message of their own two rows
         // further down, so getting the backend message here proves that the backend is looked at
         // first.
         p.backend = "JIT";
         p.optimization_settings = JsonValue(JsonObject{});
       },
       test::artifact("unsupported prepared backend \"JIT\"")},
      {"backend CPP", false, [](auto& p) { p.backend = "CPP"; }, test::artifact("unsupported prepared backend \"CPP\"")},
      {"empty settings", true, [](auto& p) { p.optimization_settings = JsonValue(JsonObject{}); },
       test::artifact("prepared kernel pack optimization_settings must be a nonempty object")},
      {"settings as text", true, [](auto& p) { p.optimization_settings = JsonValue(std::string("O2")); },
       test::artifact("prepared kernel pack optimization_settings must be a nonempty object")},
      {"empty provenance", true, [](auto& p) { p.provenance = JsonValue(JsonObject{}); },
       test::artifact("prepared kernel pack provenance must be a nonempty object")},
      {"resolver abi", true,
       [](auto& p) { test::set_json_member(p.resolver_manifest, "abi", JsonValue(std::string("other"))); },
       test::compatibility("prepared kernel resolver manifest has an unsupported ABI")},
      {"no kernels", true, [](auto& p) { p.kernels.clear(); }, test::artifact("prepared kernel pack is empty")},
      {"32-bit target", true, [](auto& p) { p.target.word_bits = 32; },
       test::compatibility("prepared eager kernels require a 64-bit little-endian target")},
      {"features repeated", true, [](auto& p) { p.target.cpu_features = {"avx2", "avx2"}; },
       test::integrity(kFeatureOrderMessage)},
      {"features descending", false, [](auto& p) { p.target.cpu_features = {"sse2", "avx2"}; },
       test::integrity(kFeatureOrderMessage)},
      {"cpp for another triple", false, [](auto& p) { p.target.target_triple = "aarch64-unknown-linux-gnu"; },
       test::compatibility(fmt::format("prepared cpp kernels target \"aarch64-unknown-linux-gnu\" with features [], "
                                       "incompatible with host \"{}\"",
                                       kHostTriple))},
      {"jit application abi", true,
       [](auto& p) {
         // Changes a single member, so the plane-application entry beside it stays valid and the
         // message can come from the application ABI alone. The next row does the reverse by
         // erasing the plane entry.
         test::set_json_member(p.dependency_abis, "ostrel_application", JsonValue(std::string("ostrel-v2")));
       },
       test::compatibility("prepared JIT kernels declare an unsupported OstRel application ABI")},
      {"jit plane abi", true, [](auto& p) { test::erase_json_member(p.dependency_abis, "ostrel_plane_application"); },
       test::compatibility("prepared JIT kernels declare an unsupported OstRel plane-application ABI; regenerate "
                           "the prepared model")},
      {"jit with features", true, [](auto& p) { p.target.cpu_features = {"avx2"}; },
       test::compatibility("prepared JIT kernels target \"ostrel-storage-v3-portable\", expected portable target "
                           "\"ostrel-storage-v3-portable\"")},
      {"level 2.0", true,
       [](auto& p) { test::set_json_member(p.optimization_settings, "jit_optimization_level", JsonValue(2.0)); },
       test::compatibility(kLevelMessage)},
      {"level \"2\"", true,
       [](auto& p) {
         // The settings object stays a nonempty object, so it passes the earlier settings step and
         // fails at the level check, which does not convert text to a number.
         test::set_json_member(p.optimization_settings, "jit_optimization_level", JsonValue(std::string("2")));
       },
       test::compatibility(kLevelMessage)},
      // A repeated ID is reported before the repeated signature that comes with it.
      {"repeated id", true, [](auto& p) { p.kernels.push_back(p.kernels[0]); },
       test::integrity("prepared kernel pack repeats kernel id 1")},
      {"equal signatures", true, [](auto& p) { p.kernels[1].canonical_signature = p.kernels[0].canonical_signature; },
       test::integrity("prepared kernel signatures must be nonempty and unique")},
      {"arity", true, [](auto& p) { p.kernels[1].exact_expressions.pop_back(); },
       test::integrity("prepared kernel 2 has inconsistent input/output arities")},
      {"no exact state", true, [](auto& p) { p.kernels[1].exact_evaluator_state_path.clear(); },
       test::integrity("prepared kernel 2 lacks exact evaluator state")},
      {"both proofs on a vertex", true,
       [](auto& p) {
         // These two names are in ascending order ("homogeneous" before "independent"), so the
         // sorting rule holds and the refusal comes from using the linearity proof on a "vertex"
         // kernel.
         p.kernels[0].proof_classes = {"prepared-kernel-homogeneous-complex-linear-current-v1",
                                       "prepared-kernel-independent-current-block-v1"};
       },
       test::integrity("prepared kernel 1 applies a current-linearity proof to \"vertex\"")},
      {"proofs unsorted", true,
       [](auto& p) {
         // The same two proofs swapped. The linearity proof is still on a vertex, yet the order is
         // what gets reported, so sorting is checked before the proofs are matched to the kernel.
         p.kernels[0].proof_classes = {"prepared-kernel-independent-current-block-v1",
                                       "prepared-kernel-homogeneous-complex-linear-current-v1"};
       },
       test::integrity("prepared kernel 1 proof classes must be sorted and unique")},
      {"block proof on a momentum input", true, [](auto& p) { p.kernels[0].input_contracts[1].role = "momentum"; },
       test::integrity("prepared kernel 1 applies an independent-block proof to a non-current vertex")},
      // A kernel fault of a "cpp" pack comes before its variants are looked at ...
      {"cpp variant after a kernel fault", false,
       [](auto& p) {
         // The borrowed variant belongs to kernel 1, an ID that this pack has too, so the variant
         // does not also point at a missing kernel.
         p.kernel_variants = jit_validation_pack().kernel_variants;
         // Index 1 holds kernel 2: the kernels stand in ID order from 1, so the number in a
         // message is one above the index edited.
         p.kernels[1].exact_evaluator_state_path.clear();
       },
       test::integrity("prepared kernel 2 lacks exact evaluator state")},
      // ... and a variant is refused only once every kernel passed.
      {"cpp variant", false, [](auto& p) { p.kernel_variants = jit_validation_pack().kernel_variants; },
       test::integrity("prepared C++/ASM packs cannot contain JIT block variants")},
      {"variant repeated", true, [](auto& p) { p.kernel_variants.push_back(p.kernel_variants[0]); },
       test::integrity("prepared kernel pack repeats variant \"independent-block-4\" for kernel 1")},
      {"second variant", true,
       [](auto& p) {
         // A plain copy would be caught as a repeated variant, as in the row above. Renaming it
         // gets past that check and reaches the limit of one block variant per kernel.
         p.kernel_variants.push_back(p.kernel_variants[0]);
         p.kernel_variants[1].variant_id = "independent-block-8";
       },
       test::integrity("prepared kernel 1 has more than one block variant")},
      {"variant of a missing kernel", true, [](auto& p) { p.kernel_variants[0].base_kernel_id = 9; },
       test::integrity("prepared variant \"independent-block-4\" references missing kernel 9")},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row, each labelled with its
  // name.
  for (const PackValidationCase& c : cases) EXPECT_EQ(validation_outcome(c), c.expected) << c.name;
}

TEST(PreparedKernelPackValidation, NativePacksNeedTheHostFeatures) {
  // Replaces the real CPU's features with a fixed list that has sse and sse2 but no avx2, so the
  // result does not depend on the machine running the test. It must stay a named local: a
  // temporary would be destroyed before the checks below.
  const ScopedHostCpuFeatures host({"cmpxchg16b", "fxsr", "sse", "sse2", "sse3", "sse4.1", "ssse3"});
  PreparedKernelPackManifest pack = cpp_validation_pack();
  // Sorted and unique, so the order check passes. The triple is still the host's, as both halves
  // of the message show, so the refusal rests on avx2 alone; having sse2 does not make up for it.
  pack.target.cpu_features = {"avx2", "sse2"};
  EXPECT_EQ(test::outcome_of([&] { validate_prepared_kernel_pack(pack); }),
            test::compatibility(fmt::format("prepared cpp kernels target \"{0}\" with features [\"avx2\", \"sse2\"], "
                                            "incompatible with host \"{0}\"",
                                            kHostTriple)));
  // Two of the seven host features: the pack's list has to be contained in the host's, not equal
  // to it.
  pack.target.cpu_features = {"sse", "sse2"};
  EXPECT_EQ(test::outcome_of([&] { validate_prepared_kernel_pack(pack); }), test::ok());
}

// Goes through the combinations of pack and artifact target: a portable triple needs both an empty
// feature list and a JIT pack at level 2.
TEST(PreparedKernelPackValidation, PortableArtifactsTakeOnlyPortableJitPacks) {
  const std::string refused =
      "portable-64le eager artifacts require an authenticated portable O2 OstRel prepared kernel pack; C++ and ASM "
      "packs remain target-specific";
  // Fixes the artifact kind to "eager", the word that appears in the refusal text above.
  const auto check = [](const PreparedKernelPackManifest& pack, Target target) {
    return test::outcome_of([&] { check_portable_kernel_pack(pack, target, "eager"); });
  };
  EXPECT_EQ(check(jit_validation_pack(), Target{"portable-64le", {}}), test::ok());
  // The pack is the one just accepted; the feature in the artifact target is enough to refuse it.
  EXPECT_EQ(check(jit_validation_pack(), Target{"portable-64le", {"avx2"}}), test::compatibility(refused));
  EXPECT_EQ(check(cpp_validation_pack(), Target{"portable-64le", {}}), test::compatibility(refused));
  // Any other artifact triple passes without a look at the pack.
  PreparedKernelPackManifest broken = cpp_validation_pack();
  // Validation refuses backends it does not know, so a pack with this one could not pass if it
  // were examined.
  broken.backend = "none";
  EXPECT_EQ(check(broken, Target{std::string(kHostTriple), {"avx2"}}), test::ok());
  PreparedKernelPackManifest level_one = jit_validation_pack();
  // The level is the one difference from the JIT pack accepted above, so being JIT is not
  // sufficient by itself.
  test::set_json_member(level_one.optimization_settings, "jit_optimization_level", JsonValue(std::uint64_t{1}));
  // Called directly because the helper always passes "eager". The kind given here must show up in
  // the message.
  EXPECT_EQ(test::outcome_of([&] { check_portable_kernel_pack(level_one, Target{"portable-64le", {}}, "recurrence"); }),
            test::compatibility("portable-64le recurrence artifacts require an authenticated portable O2 OstRel "
                                "prepared kernel pack; C++ and ASM packs remain target-specific"));
}

}  // namespace
}  // namespace trindle
