/*
 * Checks how a prepared kernel pack and the records nested in it are read from JSON, as objects,
 * as arrays and from an already parsed value. The fixtures are built inside out: the input goes
 * into the kernel, and the kernel, variant and target go into the pack as text, so an edit to an
 * inner one changes the packs built from it. Tests then alter a member or two and compare the
 * record read, or the exact error message. Several cases turn on which fields have defaults,
 * because that decides whether a shorter document still reads and which length an error reports.
 */
#include <string>

#include <gtest/gtest.h>

#include "records/kernel_pack.hpp"
#include "manifest5_fixtures.hpp"

namespace trindle::manifest5 {
namespace {

// The two model_parameter members may be left out of the object form. The array form has no such
// freedom: it needs five values, with null standing for an absent one.
const Members kInput = {
    {"role", R"("model-parameter")"},
    {"component", "0"},
    {"symbol", R"("mz")"},
    {"model_parameter_name", R"("MZ")"},
    {"model_parameter_index", "3"},
};

// proof_classes, the tenth member, may be left out and then reads as an empty list. Its place
// before two required members matters to the array length errors further down.
const Members kKernel = {
    {"kernel_id", "7"},
    {"contract_kind", R"("propagator")"},
    {"canonical_signature", R"("prop:s")"},
    {"input_arity", "1"},
    {"output_arity", "1"},
    {"input_layout", R"(["current.0"])"},
    {"input_contracts", list_of(object_of(kInput))},
    {"output_layout", R"(["out.0"])"},
    {"exact_expressions", R"(["x*y"])"},
    {"proof_classes", R"(["prepared-kernel-homogeneous-complex-linear-current-v1"])"},
    {"exact_evaluator_state_path", R"("k7/state.bin")"},
    {"f64_evaluator_manifest", R"({"kind": "ostrel-application-evaluator", "input_len": 1, "backend": "jit"})"},
};

// Describes a block of four lanes over kKernel: the base id and signature are the kernel's, and
// each arity is the kernel's 1 times block_size 4, with four layout names to match. Reading does
// not enforce this, as a later test sets block_size to 7 and leaves the arities at 4.
const Members kVariant = {
    {"variant_id", R"("independent-block-4")"},
    {"variant_abi", R"("velmorra-prepared-kernel-variant-v2")"},
    {"kind", R"("independent-block")"},
    {"block_size", "4"},
    {"lane_layout", R"("lane-major")"},
    {"base_kernel_id", "7"},
    {"base_canonical_signature", R"("prop:s")"},
    {"base_expression_digest", R"("e0")"},
    {"base_input_contract_digest", R"("i0")"},
    {"base_output_contract_digest", R"("o0")"},
    {"backend", R"("jit")"},
    {"optimization_settings_digest", R"("s0")"},
    {"input_arity", "4"},
    {"output_arity", "4"},
    {"input_lane_stride", "1"},
    {"output_lane_stride", "1"},
    {"input_layout", R"(["a", "b", "c", "d"])"},
    {"output_layout", R"(["w", "x", "y", "z"])"},
    {"f64_evaluator_manifest", R"({"kind": "ostrel-application-evaluator", "label": "block"})"},
};

const Members kTarget = {
    {"portable", "true"},
    {"word_bits", "64"},
    {"endianness", R"("little")"},
    {"target_triple", R"("ostrel-storage-v3-portable")"},
    {"cpu_features", "[]"},
};

// The repeated `name` in producer, the unsorted keys of dependency_abis and the spaces around the
// recurrence_template value feed the checks on value trees and template texts. Tidying them would
// weaken those checks.
const Members kPack = {
    {"eager_kernel_abi", R"("velmorra-eager-kernel-v1")"},
    {"backend", R"("jit")"},
    {"optimization_settings", R"({"jit_optimization_level": 3})"},
    {"producer", R"({"name": "writer", "name": "writer-2", "version": [1, 2]})"},
    {"dependency_abis", R"({"ostrel_plane_application": "p2", "ostrel_application": "a3"})"},
    {"provenance", "null"},
    {"target", object_of(kTarget)},
    {"resolver_manifest", R"({"abi": "velmorra-prepared-kernel-catalog-v1"})"},
    {"kernels", list_of(object_of(kKernel))},
    {"kernel_variants", list_of(object_of(kVariant))},
    {"recurrence_template", R"( { "a" : [1, 2.5] } )"},
    {"recurrence_direct_template", R"("direct")"},
};

// The three members removed are the last three, so what remains also works as an array: nine
// values, with the missing tail filled by defaults.
const Members kPackRequired = without(kPack, {"kernel_variants", "recurrence_template", "recurrence_direct_template"});

TEST(Manifest5KernelPack, ReadsTheFixtureKeepingValueTreesAndTemplateTexts) {
  const auto pack = read_json_document<PreparedKernelPackManifest>(object_of(kPack));
  EXPECT_EQ(pack.eager_kernel_abi, "velmorra-eager-kernel-v1");
  const PreparedKernelTargetManifest target{true, 64, "little", "ostrel-storage-v3-portable", {}};
  EXPECT_EQ(pack.target, target);
  // Value trees: members ordered by key, a repeated key keeping its last value, null kept.
  EXPECT_EQ(to_json_text(pack.producer), R"({"name":"writer-2","version":[1,2]})");
  EXPECT_EQ(to_json_text(pack.dependency_abis), R"({"ostrel_application":"a3","ostrel_plane_application":"p2"})");
  EXPECT_TRUE(pack.provenance.is_null());
  // Templates: the value's own text, without the whitespace around it.
  EXPECT_EQ(pack.recurrence_template, R"({ "a" : [1, 2.5] })");
  // The quotes belong to the result, because a template is kept as JSON text and not as the
  // decoded string.
  EXPECT_EQ(pack.recurrence_direct_template, R"("direct")");

  ASSERT_EQ(pack.kernels.size(), 1u);
  const PreparedKernelManifest& kernel = pack.kernels[0];
  EXPECT_EQ(kernel.kernel_id, 7u);
  EXPECT_EQ(kernel.proof_classes, std::vector<std::string>{"prepared-kernel-homogeneous-complex-linear-current-v1"});
  const PreparedKernelInputManifest input{"model-parameter", 0, "mz", std::string("MZ"), 3u};
  EXPECT_EQ(kernel.input_contracts, std::vector<PreparedKernelInputManifest>{input});
  EXPECT_EQ(to_json_text(kernel.f64_evaluator_manifest),
            R"({"backend":"jit","input_len":1,"kind":"ostrel-application-evaluator"})");

  ASSERT_EQ(pack.kernel_variants.size(), 1u);
  EXPECT_EQ(pack.kernel_variants[0].block_size, 4u);
  EXPECT_EQ(pack.kernel_variants[0].output_layout, (std::vector<std::string>{"w", "x", "y", "z"}));

  // The same pack in the array form, and the same records inside in their array forms.
  const Members arrays = replaced(replaced(replaced(kPack, "target", array_of(kTarget)), "kernels",
                                           list_of(array_of(replaced(kKernel, "input_contracts",
                                                                    list_of(array_of(kInput)))))),
                                  "kernel_variants", list_of(array_of(kVariant)));
  // Equality covers the template texts too, which holds because both documents carry the same
  // spelling of them from kPack.
  EXPECT_EQ(read_json_document<PreparedKernelPackManifest>(array_of(arrays)), pack);
  EXPECT_EQ(read_json_document<PreparedKernelPackManifest>(object_of(reversed(kPack))), pack);
}

// A parsed value no longer has the spacing of its source, so the template is written out afresh:
// `{ "a" : [1, 2.5] }` becomes `{"a":[1,2.5]}`. The same pack can therefore hold different
// template text depending on how it was read. A null template means no value, not the text `null`.
TEST(Manifest5KernelPack, TemplateFromAnInMemoryValueIsItsCompactText) {
  const auto pack = read_json_value<PreparedKernelPackManifest>(parse_json_document(object_of(kPack)));
  EXPECT_EQ(pack.recurrence_template, R"({"a":[1,2.5]})");
  EXPECT_EQ(pack.recurrence_direct_template, R"("direct")");
  const auto none = read_json_value<PreparedKernelPackManifest>(
      parse_json_document(object_of(replaced(kPack, "recurrence_template", "null"))));
  EXPECT_FALSE(none.recurrence_template.has_value());
}

// A null template and an empty variant list give the same pack as leaving both out. That does not
// extend to a null list, which the error cases refuse for kernel_variants and cpu_features. The
// target array has four values, so its fifth field, cpu_features, takes the default.
TEST(Manifest5KernelPack, LeftOutFieldsTakeTheirDefaults) {
  const auto minimal = read_json_document<PreparedKernelPackManifest>(object_of(kPackRequired));
  EXPECT_TRUE(minimal.kernel_variants.empty());
  EXPECT_FALSE(minimal.recurrence_template.has_value());
  EXPECT_FALSE(minimal.recurrence_direct_template.has_value());
  EXPECT_EQ(read_json_document<PreparedKernelPackManifest>(array_of(kPackRequired)), minimal);
  EXPECT_EQ(read_json_document<PreparedKernelPackManifest>(
                object_of(with(with(kPackRequired, "recurrence_template", "null"), "kernel_variants", "[]"))),
            minimal);

  const auto target =
      read_json_document<PreparedKernelTargetManifest>(R"([false, 64, "little", "x86_64-apple-darwin"])");
  EXPECT_TRUE(target.cpu_features.empty());

  const auto kernel = read_json_document<PreparedKernelManifest>(object_of(without(kKernel, {"proof_classes"})));
  EXPECT_TRUE(kernel.proof_classes.empty());

  const PreparedKernelInputManifest bare{"current", 2, "j2", std::nullopt, std::nullopt};
  EXPECT_EQ(read_json_document<PreparedKernelInputManifest>(R"({"role": "current", "component": 2, "symbol": "j2"})"),
            bare);
  EXPECT_EQ(read_json_document<PreparedKernelInputManifest>(R"(["current", 2, "j2", null, null])"), bare);
}

TEST(Manifest5KernelPack, WellTypedButWrongValuesRead) {
  // Backend, ABI, word width, block size and a null evaluator are the validation's to refuse.
  const Members odd = replaced(replaced(replaced(kPack, "backend", R"("fortran")"), "eager_kernel_abi", R"("")"),
                               "target", R"([true, 32, "big", "", ["b", "a"]])");
  const auto pack = read_json_document<PreparedKernelPackManifest>(object_of(odd));
  EXPECT_EQ(pack.backend, "fortran");
  EXPECT_EQ(pack.target.word_bits, 32);
  const auto variant = read_json_document<PreparedKernelVariantManifest>(
      object_of(replaced(replaced(kVariant, "block_size", "7"), "f64_evaluator_manifest", "null")));
  EXPECT_EQ(variant.block_size, 7u);
  EXPECT_TRUE(variant.f64_evaluator_manifest.is_null());
  // The 64-bit counts take what the 32-bit ones refuse.
  EXPECT_EQ(read_json_document<PreparedKernelManifest>(object_of(replaced(kKernel, "input_arity", "4294967296")))
                .input_arity,
            4294967296u);
  // output_arity has two widths: a variant accepts 4294967296, one past the u32 maximum, while a
  // kernel refuses it.
  const Members wide_variant = replaced(kVariant, "output_arity", "4294967296");
  EXPECT_EQ(read_json_document<PreparedKernelVariantManifest>(object_of(wide_variant)).output_arity, 4294967296u);
}

// With kernels and target both missing, target is named because it comes first in field order.
// Member names are case-sensitive, so `Kernels` is unknown. Free-form members are still parsed:
// provenance nested 130 arrays deep hits the recursion limit, and a malformed recurrence_template
// fails although it would be kept as text.
TEST(Manifest5KernelPack, PackAndTargetErrors) {
  std::string deep = "1";
  for (int i = 0; i < 130; ++i) deep = list_of(deep);
  expect_errors<PreparedKernelPackManifest>({
      {array_of(kPack, 8), "invalid length 8, expected struct PreparedKernelPackManifest with 12 elements"},
      {array_of(kPack, 3), "invalid length 3, expected struct PreparedKernelPackManifest with 12 elements"},
      {array_with_surplus(kPack), "trailing characters"},
      {object_of(without(kPack, {"kernels", "target"})), "missing field `target`"},
      {object_of(with(kPack, "Kernels", "[]")),
       "unknown field `Kernels`, expected one of `eager_kernel_abi`, `backend`, `optimization_settings`, "
       "`producer`, `dependency_abis`, `provenance`, `target`, `resolver_manifest`, `kernels`, "
       "`kernel_variants`, `recurrence_template`, `recurrence_direct_template`"},
      {object_of(with(kPack, "backend", R"("asm")")), "duplicate field `backend`"},
      {object_of(replaced(kPack, "kernel_variants", "null")), "invalid type: null, expected a sequence"},
      {object_of(replaced(kPack, "backend", "1")), "invalid type: integer `1`, expected a string"},
      {object_of(replaced(kPack, "provenance", deep)), "recursion limit exceeded"},
      {object_of(replaced(kPack, "recurrence_template", R"({"a": })")), "expected value"},
      {object_of(kPack) + " {}", "trailing characters"},
      {"\"pack\"", "invalid type: string \"pack\", expected struct PreparedKernelPackManifest"},
      {"", "EOF while parsing a value"},
      // An error inside a nested record is passed on unchanged.
      {object_of(replaced(kPack, "target", array_of(kTarget, 3))),
       "invalid length 3, expected struct PreparedKernelTargetManifest with 5 elements"},
  });
  // Whitespace may follow the document, unlike the second value refused above.
  EXPECT_EQ(message_of<PreparedKernelPackManifest>(object_of(kPack) + " \n\t"), "ok");
  // Integers outside 0 to 255 are bad values for word_bits, but 64.0 is a bad type.
  expect_errors<PreparedKernelTargetManifest>({
      {array_of(kTarget, 3), "invalid length 3, expected struct PreparedKernelTargetManifest with 5 elements"},
      {object_of(replaced(kTarget, "word_bits", "256")), "invalid value: integer `256`, expected u8"},
      {object_of(replaced(kTarget, "word_bits", "-1")), "invalid value: integer `-1`, expected u8"},
      {object_of(replaced(kTarget, "word_bits", "64.0")), "invalid type: floating point `64.0`, expected u8"},
      {object_of(replaced(kTarget, "portable", "1")), "invalid type: integer `1`, expected a boolean"},
      {object_of(replaced(kTarget, "cpu_features", "null")), "invalid type: null, expected a sequence"},
      {"null", "invalid type: null, expected struct PreparedKernelTargetManifest"},
  });
}

TEST(Manifest5KernelPack, KernelInputAndVariantErrors) {
  // A kernel array of nine values reports length 10. The absent tenth field, proof_classes, is
  // filled by its default, so reading fails only at the eleventh, with ten fields done. Arrays of
  // eleven and five values stop at a required field straight away and report their own length.
  expect_errors<PreparedKernelManifest>({
      {array_of(kKernel, 11), "invalid length 11, expected struct PreparedKernelManifest with 12 elements"},
      {array_of(kKernel, 9), "invalid length 10, expected struct PreparedKernelManifest with 12 elements"},
      {array_of(kKernel, 5), "invalid length 5, expected struct PreparedKernelManifest with 12 elements"},
      {object_of(without(kKernel, {"f64_evaluator_manifest"})), "missing field `f64_evaluator_manifest`"},
      {object_of(replaced(kKernel, "output_arity", "4294967296")), "invalid value: integer `4294967296`, expected u32"},
      {object_of(replaced(kKernel, "kernel_id", "1.0")), "invalid type: floating point `1.0`, expected u32"},
      {object_of(replaced(kKernel, "input_arity", "-1")), "invalid value: integer `-1`, expected usize"},
      {object_of(replaced(kKernel, "input_contracts", "{}")), "invalid type: map, expected a sequence"},
      {object_of(replaced(kKernel, "exact_expressions", "[1]")), "invalid type: integer `1`, expected a string"},
  });
  expect_errors<PreparedKernelInputManifest>({
      {R"(["current", 2, "j2"])", "invalid length 3, expected struct PreparedKernelInputManifest with 5 elements"},
      {object_of(with(kInput, "scale", "1")),
       "unknown field `scale`, expected one of `role`, `component`, `symbol`, `model_parameter_name`, "
       "`model_parameter_index`"},
      {object_of(without(kInput, {"symbol", "role"})), "missing field `role`"},
      {object_of(replaced(kInput, "model_parameter_index", R"("3")")),
       "invalid type: string \"3\", expected u32"},
  });
  // f64_evaluator_manifest must be present even though null is accepted as its value, so both
  // dropping the member and cutting the array to 18 values fail.
  expect_errors<PreparedKernelVariantManifest>({
      {array_of(kVariant, 18), "invalid length 18, expected struct PreparedKernelVariantManifest with 19 elements"},
      {object_of(without(kVariant, {"f64_evaluator_manifest"})), "missing field `f64_evaluator_manifest`"},
      {object_of(without(kVariant, {"output_layout", "variant_id"})), "missing field `variant_id`"},
      {object_of(replaced(kVariant, "block_size", "-4")), "invalid value: integer `-4`, expected u32"},
  });
}

}  // namespace
}  // namespace trindle::manifest5
