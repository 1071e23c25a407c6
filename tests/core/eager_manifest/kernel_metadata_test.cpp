// Block variants, kernel evaluator metadata, eager DirectTables and the canonical JSON text the
// variant digests are taken over.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/kernel_pack/direct_table_manifest.hpp"
#include "engine/eager/kernel_pack/evaluator_metadata.hpp"
#include "engine/eager/kernel_pack/kernel_pack_validation.hpp"
#include "engine/eager/kernel_pack/kernel_variant.hpp"
#include "records/evaluator_manifest.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "records/canonical_json.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"

namespace trindle {
namespace {

using test::Outcome;

// A vertex of two inputs and two outputs with its block variant, and a second vertex.
const PreparedKernelPackManifest& metadata_jit_pack() {
  // The pack is written and parsed on first use and then shared by the tests for the rest of the
  // run. It is handed out as const, so a test that edits anything must copy it first, or its
  // change would reach the tests that follow.
  static const PreparedKernelPackManifest pack = test::parsed_pack(test::write_prepared_kernel_pack(
      "jit", {test::current_vertex_spec(1, 2, 2, true), test::current_vertex_spec(2, 3, 1)}));
  return pack;
}

// The native counterpart has one kernel with two inputs and one output and asks for no block
// variant. Its output count differs from the first JIT kernel, which is why I/O messages below
// read (2, 1) for this pack and (2, 2) for the JIT one.
const PreparedKernelPackManifest& metadata_cpp_pack() {
  static const PreparedKernelPackManifest pack =
      test::parsed_pack(test::write_prepared_kernel_pack("cpp", {test::current_vertex_spec(1, 2, 1)}));
  return pack;
}

// Taking std::string by value turns a literal into a string before JsonValue sees it, so the
// literal's pointer cannot select some other constructor.
JsonValue metadata_text(std::string text) { return JsonValue(std::move(text)); }

// One deviation from a valid variant and the complete outcome it must give. Comparing kind and
// message together tells apart checks that share a kind.
struct VariantCase {
  std::string name;
  // The arguments are the variant, the pack and the base kernel, in that order. All three are
  // mutable copies, so a case can break any side of the contract between them.
  std::function<void(PreparedKernelVariantManifest&, PreparedKernelPackManifest&, PreparedKernelManifest&)> edit;
  Outcome expected;
};

// The cases start from a valid variant, pack and base kernel, and the "valid" row proves that this
// start passes, so a later failure comes from the edit alone. Where an edit upsets more than one
// check, the expected message pins which check speaks first; moving checks around in the validator
// can therefore fail this test.
TEST(PreparedKernelVariant, ChecksInOrder) {
  const std::string arities = "prepared kernel 1 block variant does not match its scalar arities";
  const std::string digests = "prepared kernel 1 block variant digest does not match its scalar contract";
  const std::string timings = "prepared block build timings must be finite nonnegative numbers";
  // Builds an edit that replaces the whole build_timing object with a single compile_seconds
  // entry. The value is captured by copy because the returned function runs long after this
  // lambda's parameter has gone; a reference would dangle.
  const auto timing = [](JsonValue value) {
    return [value](PreparedKernelVariantManifest& v, auto&, auto&) {
      test::set_json_member(v.f64_evaluator_manifest, "build_timing",
                            JsonValue(JsonObject{{"compile_seconds", value}}));
    };
  };
  // The edits take their arguments as auto& so that they change the caller's copies. With plain
  // auto they would alter a temporary and the validator would see the unedited, valid input. In
  // the "stride 8x" row the arity becomes 8 * 2 = 16 where four lanes of two inputs need 8.
  const std::vector<VariantCase> cases = {
      {"valid", [](auto&, auto&, auto&) {}, test::ok()},
      {"block size", [](auto& v, auto&, auto&) { v.block_size = 8; },
       test::compatibility("prepared kernel 1 has unsupported block variant metadata; regenerate the artifact with "
                           "the current `velmorra generate`")},
      {"variant backend", [](auto& v, auto&, auto&) { v.backend = "cpp"; },
       test::integrity("prepared kernel 1 block variant backend does not match its JIT pack")},
      // A propagator base fails even with the rest of the variant right.
      {"propagator base",
       [](auto&, auto&, auto& base) {
         // Kind and proof class change together. The closure test below accepts this same proof
         // class as homogeneous, yet here it does not stand in for the vertex proof.
         base.contract_kind = "propagator";
         base.proof_classes = {"prepared-kernel-homogeneous-complex-linear-current-v1"};
       },
       test::integrity("prepared kernel 1 block variant lacks its current-only vertex proof")},
      {"stride 8x", [](auto& v, auto&, auto&) { v.input_arity = 8 * v.input_lane_stride; }, test::integrity(arities)},
      {"stride other than the base arity",
       [](auto& v, auto&, auto&) {
         // Stride 3 and arity 12 still agree with each other over four lanes, 3 * 4 = 12. Only the
         // comparison with the base kernel's two inputs can refuse them, so this row covers a
         // different condition from the one above although the message is the same.
         v.input_lane_stride = 3;
         v.input_arity = 12;
       },
       test::integrity(arities)},
      {"entry-major layout",
       [](auto& v, auto&, auto&) {
         // The four lanes and two inputs give eight pairs, each named once, so the length still
         // fits an arity of 8. Only the order is wrong: it runs through the lanes of input 0
         // before it reaches input 1.
         v.input_layout = {"lane:0:in:0", "lane:1:in:0", "lane:2:in:0", "lane:3:in:0",
                           "lane:0:in:1", "lane:1:in:1", "lane:2:in:1", "lane:3:in:1"};
       },
       test::integrity("prepared kernel 1 block variant has an incompatible lane layout")},
      {"upper-case digest",
       [](auto& v, auto&, auto&) {
         // The digest keeps its hexadecimal value and changes only its letter case, so the check
         // must compare text. The cast to unsigned char is needed because std::toupper is
         // undefined for negative char values. The edit has an effect only if the digest contains
         // a letter.
         for (char& c : v.base_expression_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       test::integrity(digests)},
      // A settings key added to the pack is caught by the digest, before the evaluator metadata.
      {"settings key added",
       [](auto&, auto& pack, auto&) { test::set_json_member(pack.optimization_settings, "cse", JsonValue(true)); },
       test::integrity(digests)},
      {"empty kind",
       [](auto& v, auto&, auto&) { test::set_json_member(v.f64_evaluator_manifest, "kind", metadata_text("")); },
       test::artifact("prepared kernel 1 evaluator field \"kind\" must be a nonempty string")},
      {"jit backend word",
       [](auto& v, auto&, auto&) { test::set_json_member(v.f64_evaluator_manifest, "backend", metadata_text("cpp")); },
       test::integrity("prepared kernel 1 block evaluator does not match its JIT pack")},
      {"level 2.0",
       [](auto& v, auto&, auto&) { test::set_json_member(v.f64_evaluator_manifest, "optimization_level", JsonValue(2.0)); },
       test::compatibility("prepared kernel 1 block evaluator must use portable OstRel optimization level 2")},
      {"timing -0.0", timing(JsonValue(-0.0)), test::ok()},
      {"timing -1", timing(JsonValue(std::int64_t{-1})), test::artifact(timings)},
      {"timing \"3\"", timing(metadata_text("3")), test::artifact(timings)},
      {"timing null", timing(JsonValue()), test::artifact(timings)},
      {"application abi",
       [](auto& v, auto&, auto&) {
         // A well-formed string that differs from the ABI the pack declares. It is reported as a
         // compatibility failure, whereas the wrong backend word above is an integrity failure.
         test::set_json_member(v.f64_evaluator_manifest, "application_abi", metadata_text("ostrel-application-storage-v2"));
       },
       test::compatibility("prepared kernel 1 block evaluator OstRel ABI does not match its pack")},
  };
  // Fresh copies for each case keep the edits from adding up across rows.
  for (const VariantCase& c : cases) {
    PreparedKernelPackManifest pack = metadata_jit_pack();
    // The variant and the base are copied out of the pack, so an edit to either does not change
    // the entry still held in pack.kernel_variants or pack.kernels. The validator sees them only
    // through its own arguments.
    PreparedKernelVariantManifest variant = pack.kernel_variants.at(0);
    PreparedKernelManifest base = pack.kernels.at(0);
    c.edit(variant, pack, base);
    // outcome_of turns success or failure into a comparable value, and EXPECT rather than ASSERT
    // lets the remaining rows run after a mismatch. The case name is printed to identify the row.
    EXPECT_EQ(test::outcome_of([&] { validate_prepared_kernel_variant(variant, pack, base); }), c.expected) << c.name;
  }
}

// Reads the variant's evaluator manifest without the pack checks of
// validate_prepared_kernel_variant, so the same bad input can be reported differently here.
TEST(PreparedKernelVariant, EvaluatorManifestReading) {
  PreparedKernelVariantManifest variant = metadata_jit_pack().kernel_variants.at(0);
  const EvaluatorManifest manifest = parse_kernel_variant_evaluator_manifest(variant);
  // std::get throws if the manifest holds another alternative, so this line also tests that the
  // kind was dispatched to the OstRel record.
  const auto& ostrel = std::get<OstrelApplicationEvaluatorManifest>(manifest.variants());
  // The block evaluator's lengths cover all lanes: two scalar inputs times four lanes is 8, and
  // the two outputs give 8 in the same way.
  EXPECT_EQ(ostrel.input_len, 8u);
  EXPECT_EQ(ostrel.output_len, 8u);

  // An empty kind alone is an unsupported kind here.
  test::set_json_member(variant.f64_evaluator_manifest, "kind", metadata_text(""));
  // In ChecksInOrder the same edit is an artifact failure about a nonempty string, because the
  // metadata check there runs before this reader's view of the kind.
  EXPECT_EQ(test::outcome_of([&] { parse_kernel_variant_evaluator_manifest(variant); }),
            test::compatibility("prepared kernel 1 variant \"independent-block-4\" has unsupported evaluator kind \"\""));
  // An empty array has no fields to look up, so the object test has to come before the kind is
  // read.
  variant.f64_evaluator_manifest = JsonValue(JsonArray{});
  EXPECT_EQ(test::outcome_of([&] { parse_kernel_variant_evaluator_manifest(variant); }),
            test::artifact("prepared kernel 1 variant \"independent-block-4\" evaluator manifest must be an object"));
}

TEST(PreparedKernelVariant, BuildTimings) {
  // The value under test is placed in "b" behind a valid "a", so a scan that stopped at the first
  // member would miss it.
  const auto invalid = [](JsonValue value) {
    return has_invalid_build_timing(JsonValue(JsonObject{{"a", JsonValue(0.5)}, {"b", std::move(value)}}));
  };
  // No timing at all is valid; the function judges only the members that are present.
  EXPECT_FALSE(has_invalid_build_timing(JsonValue(JsonObject{})));
  // Negative zero compares equal to zero, so a plain "less than zero" test accepts it, while a
  // sign-bit test would not. The -1e-300 case below shows the other side: there is no tolerance
  // for tiny negative values.
  EXPECT_FALSE(invalid(JsonValue(-0.0)));
  EXPECT_FALSE(invalid(JsonValue(std::uint64_t{3})));
  EXPECT_TRUE(invalid(JsonValue(std::int64_t{-1})));
  EXPECT_TRUE(invalid(JsonValue(-1e-300)));
  // Text is not converted to a number, and the null on the next line is refused rather than
  // treated as an absent timing.
  EXPECT_TRUE(invalid(metadata_text("3")));
  EXPECT_TRUE(invalid(JsonValue()));
}

TEST(PreparedKernelVariant, EagerKernelsOfAPack) {
  // Maps kernel ids to block sizes. Only kernel 1 has an entry, which gives the 4 in the expected
  // record below.
  const std::map<std::uint32_t, std::uint32_t> blocks = {{1, 4}};
  PreparedKernelManifest vertex = metadata_jit_pack().kernels.at(0);
  const std::optional<EagerPreparedKernel> eager = parse_prepared_kernel_contract_kind(vertex, blocks);
  ASSERT_TRUE(eager.has_value());
  // The record is initialised by position, so reordering its members would silently change what
  // this line expects.
  EXPECT_EQ(*eager, (EagerPreparedKernel{{{0, 0}, {1, 1}}, 1, 2, 4, false, EagerKernelContract::Vertex}));

  // The second kernel starts as a vertex and is turned into a closure. The later steps keep
  // editing this one copy, so their order matters.
  PreparedKernelManifest closure = metadata_jit_pack().kernels.at(1);
  closure.contract_kind = "closure";
  closure.proof_classes = {"prepared-kernel-homogeneous-complex-linear-current-v1"};
  const std::optional<EagerPreparedKernel> closing = parse_prepared_kernel_contract_kind(closure, blocks);
  ASSERT_TRUE(closing.has_value());
  EXPECT_EQ(closing->contract, EagerKernelContract::Closure);
  // The map has no entry for this kernel, so the block size falls back to 1, meaning scalar
  // evaluation, instead of failing.
  EXPECT_EQ(closing->block_size, 1u);
  EXPECT_TRUE(closing->homogeneous_current);

  // This kind is recognised but yields no eager kernel, so the result is an empty optional. An
  // unrecognised kind fails instead, as the next step shows, and the match is case-sensitive.
  closure.contract_kind = "model-parameter";
  EXPECT_FALSE(parse_prepared_kernel_contract_kind(closure, blocks).has_value());
  closure.contract_kind = "Vertex";
  EXPECT_EQ(test::outcome_of([&] { parse_prepared_kernel_contract_kind(closure, blocks); }),
            test::artifact("unsupported prepared kernel contract kind \"Vertex\""));
  // The kind must be valid again before the symbol is cleared; otherwise the unsupported-kind
  // failure would hide the symbol check.
  closure.contract_kind = "vertex";
  closure.input_contracts[0].symbol.clear();
  EXPECT_EQ(test::outcome_of([&] { parse_prepared_kernel_contract_kind(closure, blocks); }),
            test::integrity("prepared kernel input symbol must be nonempty"));
}

// One edit to a kernel's metadata, checked against either the JIT or the native pack, since the
// two backends have different rules.
struct KernelCase {
  std::string name;
  bool jit;
  std::function<void(PreparedKernelManifest&)> edit;
  Outcome expected;
};

// Changes one member of the nested direct_table by copying the table, editing the copy and storing
// it back. The kernel must already have a table, since the result of find is dereferenced
// unchecked. Passing JsonValue() stores a null under the key and does not remove it.
void set_table_member(PreparedKernelManifest& kernel, const std::string& key, JsonValue value) {
  JsonValue table = *kernel.f64_evaluator_manifest.find("direct_table");
  test::set_json_member(table, key, std::move(value));
  test::set_json_member(kernel.f64_evaluator_manifest, "direct_table", std::move(table));
}

// Runs the whole evaluator check on the first kernel of a pack. Rows in pairs mark where the
// backends or limits part: removing direct_table passes for JIT and fails for native code, and a
// SIMD width of 4 is accepted where 8 is not.
TEST(PreparedKernelEvaluator, ChecksAgainstItsPack) {
  const std::string predates_table =
      "prepared eager kernel 1 predates \"eager-direct-arena-v1\"; regenerate the artifact with the current "
      "`velmorra generate`";
  const std::string incomplete = "prepared eager kernel 1 native DirectTable metadata is incomplete";
  const std::vector<KernelCase> cases = {
      {"valid jit", true, [](auto&) {}, test::ok()},
      {"valid cpp", false, [](auto&) {}, test::ok()},
      {"not an object", true, [](auto& k) { k.f64_evaluator_manifest = JsonValue(); },
       test::artifact("prepared kernel 1 f64 evaluator manifest must be an object")},
      {"compiled kind in a jit pack", true,
       [](auto& k) {
         // Only the kind changes, so the backend half of the reported pair still reads "jit"; the
         // check compares both halves together.
         test::set_json_member(k.f64_evaluator_manifest, "kind", metadata_text("compiled-complex-evaluator"));
       },
       test::integrity("prepared kernel 1 evaluator (\"compiled-complex-evaluator\", \"jit\") does not match pack "
                       "backend \"jit\", expected (\"ostrel-application-evaluator\", \"jit\")")},
      {"empty kind", true, [](auto& k) { test::set_json_member(k.f64_evaluator_manifest, "kind", metadata_text("")); },
       test::artifact("prepared kernel 1 evaluator field \"kind\" must be a nonempty string")},
      {"settings missing", true, [](auto& k) { test::erase_json_member(k.f64_evaluator_manifest, "settings"); },
       test::artifact("prepared kernel 1 evaluator lacks settings metadata")},
      {"settings differ", false,
       [](auto& k) { test::set_json_member(k.f64_evaluator_manifest, "settings", JsonValue(JsonObject{})); },
       test::integrity("prepared kernel 1 evaluator settings do not match its pack")},
      {"no plane application", true,
       [](auto& k) { test::erase_json_member(k.f64_evaluator_manifest, "plane_application"); },
       test::compatibility("prepared JIT kernel 1 predates the OstRel plane-application ABI; regenerate the prepared "
                           "model")},
      {"jit without a direct table", true,
       [](auto& k) { test::erase_json_member(k.f64_evaluator_manifest, "direct_table"); }, test::ok()},
      {"native without a direct table", false,
       [](auto& k) { test::erase_json_member(k.f64_evaluator_manifest, "direct_table"); },
       test::compatibility(predates_table)},
      {"extra key", true,
       [](auto& k) { test::set_json_member(k.f64_evaluator_manifest, "zz", JsonValue(true)); },
       test::artifact(
           "prepared kernel 1 evaluator fields {\"application_abi\", \"application_path\", \"backend\", "
           "\"batch_layout\", \"build_timing\", \"compiler_type\", \"direct_table\", \"element_layout\", "
           "\"endianness\", \"evaluator_state_path\", \"evaluator_state_runtime_capability\", \"input_len\", \"kind\", "
           "\"label\", \"optimization_level\", \"output_len\", \"plane_application\", \"required_defuns\", "
           "\"runtime_capability\", \"settings\", \"translation_mode\", \"word_bits\", \"zz\"} do not match "
           "{\"application_abi\", \"application_path\", \"backend\", \"batch_layout\", \"build_timing\", "
           "\"compiler_type\", \"direct_table\", \"element_layout\", \"endianness\", \"evaluator_state_path\", "
           "\"evaluator_state_runtime_capability\", \"input_len\", \"kind\", \"label\", \"optimization_level\", "
           "\"output_len\", \"plane_application\", \"required_defuns\", \"runtime_capability\", \"settings\", "
           "\"translation_mode\", \"word_bits\"}")},
      {"capability", false,
       [](auto& k) {
         // The name is well formed but belongs to a different backend, so the failure is a
         // mismatch with the pack, not a malformed field.
         test::set_json_member(k.f64_evaluator_manifest, "runtime_capability",
                               metadata_text("quillara.compiled-asm.complex-f64.v1"));
       },
       test::integrity("prepared kernel 1 pack backend \"cpp\" declares evaluator capabilities "
                       "{\"quillara.compiled-asm.complex-f64.v1\"}, expected \"quillara.compiled-cpp.complex-f64.v1\"")},
      {"evaluator inputs", false,
       [](auto& k) { test::set_json_member(k.f64_evaluator_manifest, "input_len", JsonValue(std::uint64_t{3})); },
       test::integrity("prepared kernel 1 evaluator I/O (3, 1) does not match (2, 1)")},
      {"jit level", true,
       [](auto& k) { test::set_json_member(k.f64_evaluator_manifest, "optimization_level", JsonValue(std::uint64_t{1})); },
       test::compatibility("prepared kernel 1 must use portable OstRel optimization level 2")},
      {"simd width 8", false, [](auto& k) { set_table_member(k, "simd_lane_width", JsonValue(std::uint64_t{8})); },
       test::artifact(incomplete)},
      {"simd width 4", false, [](auto& k) { set_table_member(k, "simd_lane_width", JsonValue(std::uint64_t{4})); },
       test::ok()},
      {"no stride", false, [](auto& k) { set_table_member(k, "invocation_stride", JsonValue()); },
       test::artifact(incomplete)},
      {"upper-case descriptor digest", true,
       [](auto& k) { set_table_member(k, "descriptor_sha256", metadata_text(std::string(64, 'A'))); },
       test::artifact("eager DirectTable descriptor digest must be a lowercase SHA-256 digest")},
      {"missing state digest", false, [](auto& k) { set_table_member(k, "evaluator_state_sha256", JsonValue()); },
       test::artifact("eager native DirectTable evaluator-state digest must be a lowercase SHA-256 digest")},
      {"table input count", true,
       [](auto& k) { set_table_member(k, "input_complex_count", JsonValue(std::uint64_t{3})); },
       test::integrity("prepared eager kernel 1 DirectTable I/O (3, 2) does not match (2, 2)")},
      {"table abi", true,
       [](auto& k) { set_table_member(k, "binding_abi", metadata_text("velmorra-eager-plane-table-binding-v1")); },
       test::compatibility("prepared eager kernel 1 has an unsupported DirectTable ABI contract; regenerate the "
                           "artifact with the current `velmorra generate`")},
      // A JIT table naming a complete native source passes the table reading, not the plane check.
      {"jit table with a native source", true,
       [](auto& k) {
         const PreparedKernelManifest& native = metadata_cpp_pack().kernels.at(0);
         JsonValue table = *native.f64_evaluator_manifest.find("direct_table");
         // The counts must match the JIT kernel's (2, 2) or the I/O check would fail first. The
         // native table comes from a kernel with one output, so the output count is what really
         // has to rise from 1 to 2.
         test::set_json_member(table, "input_complex_count", JsonValue(std::uint64_t{2}));
         test::set_json_member(table, "output_complex_count", JsonValue(std::uint64_t{2}));
         test::set_json_member(k.f64_evaluator_manifest, "direct_table", std::move(table));
       },
       test::compatibility("prepared eager JIT kernel 1 has an incompatible OstRel plane application")},
      {"native source abi", false,
       [](auto& k) {
         // The table is given a consistent descriptor source: ABI, path, size and digest. That
         // lets it pass the table reading and reach the rule that a native kernel needs a native
         // table.
         set_table_member(k, "source_application_abi", metadata_text("velmorra-ostrel-plane-application-v2"));
         set_table_member(k, "descriptor_path", metadata_text("descriptors/k1.bin"));
         set_table_member(k, "descriptor_size_bytes", JsonValue(std::uint64_t{64}));
         // Sixty-four lowercase letters satisfy the digest form, while the same length in upper
         // case is refused in an earlier row.
         set_table_member(k, "descriptor_sha256", metadata_text(std::string(64, 'a')));
       },
       test::compatibility("prepared native kernel 1 does not provide a native eager DirectTable")},
      {"exact state", true, [](auto& k) { k.exact_evaluator_state_path = "state/other.bin"; },
       test::integrity("prepared kernel 1 exact evaluator state does not match its f64 evaluator fallback")},
  };
  for (const KernelCase& c : cases) {
    // The edits touch only the kernel, so the shared pack can be used by reference here, unlike in
    // the variant test.
    const PreparedKernelPackManifest& pack = c.jit ? metadata_jit_pack() : metadata_cpp_pack();
    PreparedKernelManifest kernel = pack.kernels.at(0);
    c.edit(kernel);
    EXPECT_EQ(test::outcome_of([&] { check_prepared_kernel_evaluator(kernel, pack); }), c.expected) << c.name;
  }
}

TEST(PreparedKernelEvaluator, ReadingTheEvaluatorAndItsTable) {
  PreparedKernelManifest kernel = metadata_jit_pack().kernels.at(0);
  const EagerDirectTableManifest table = read_eager_direct_table(kernel);
  EXPECT_EQ(table.input_complex_count, 2u);
  EXPECT_EQ(table.descriptor_size_bytes, 64u);

  // The array form of 17 elements is the record; 16 elements are not.
  JsonArray elements;
  // The array form is positional, so this list must follow the record's field order. Swapping two
  // keys would place their values in the wrong fields.
  for (std::string_view key : {"capability", "source_application_abi", "descriptor_abi", "binding_abi",
                               "descriptor_path", "descriptor_size_bytes", "descriptor_sha256", "library_path",
                               "function_name", "evaluator_state_sha256", "invocation_stride", "attachment_stride",
                               "simd_lane_width", "instruction_count", "temporary_count", "input_complex_count",
                               "output_complex_count"}) {
    const JsonValue* value = kernel.f64_evaluator_manifest.find("direct_table")->find(key);
    // A key the table lacks becomes a null in its place. Skipping it would shift the later values
    // by one position and shorten the array.
    elements.push_back(value != nullptr ? *value : JsonValue());
  }
  test::set_json_member(kernel.f64_evaluator_manifest, "direct_table", JsonValue(elements));
  // Both forms must give an equal record, so readers need not know which one was stored.
  EXPECT_EQ(read_eager_direct_table(kernel), table);
  elements.pop_back();
  test::set_json_member(kernel.f64_evaluator_manifest, "direct_table", JsonValue(elements));
  const test::Failure short_table = test::failure_of([&] { read_eager_direct_table(kernel); });
  EXPECT_EQ(short_table.kind, "Serialization");
  // Only the start of the message is compared, so the test does not depend on whatever text
  // follows the reported length.
  EXPECT_TRUE(short_table.message.starts_with("prepared eager kernel 1 has invalid DirectTable metadata: invalid length 16"))
      << short_table.message;

  // An empty kind reaches the unsupported-kind check of the evaluator reading.
  test::set_json_member(kernel.f64_evaluator_manifest, "kind", metadata_text(""));
  // The kernel still holds the shortened table from above, yet the failure is about the kind, so
  // this reader does not stumble over the table first.
  EXPECT_EQ(test::outcome_of([&] { parse_kernel_f64_evaluator_manifest(kernel); }),
            test::compatibility("prepared kernel 1 has unsupported f64 evaluator kind \"\""));
  // A missing kind and an empty one differ here: the missing one is an artifact failure, the empty
  // one an unsupported kind.
  test::erase_json_member(kernel.f64_evaluator_manifest, "kind");
  EXPECT_EQ(test::outcome_of([&] { parse_kernel_f64_evaluator_manifest(kernel); }),
            test::artifact("prepared kernel 1 f64 evaluator kind must be a nonempty string"));
}

TEST(EvaluatorMetadataFields, KeySetsAndPlaneApplications) {
  JsonValue jit = metadata_jit_pack().kernels.at(0).f64_evaluator_manifest;
  // The direct table is optional for this kind. The full set has 22 keys, so 21 remain and the
  // field check must still accept them.
  test::erase_json_member(jit, "direct_table");
  EXPECT_EQ(jit.as_object().size(), 21u);
  EXPECT_EQ(test::outcome_of([&] { check_evaluator_metadata_fields(1, "ostrel-application-evaluator", jit); }), test::ok());

  JsonValue compiled = metadata_cpp_pack().kernels.at(0).f64_evaluator_manifest;
  // A compiled evaluator has no plane application, so even an empty object under that key is an
  // unexpected field.
  test::set_json_member(compiled, "plane_application", JsonValue(JsonObject{}));
  EXPECT_EQ(test::outcome_of([&] { check_evaluator_metadata_fields(1, "compiled-complex-evaluator", compiled); }).kind,
            "Artifact");
  // The kind argument selects the key set, not the "kind" member inside the metadata. An unknown
  // kind is reported before the extra key that is still present is considered.
  EXPECT_EQ(test::outcome_of([&] { check_evaluator_metadata_fields(1, "jit-quillara-evaluator", compiled); }),
            test::compatibility("prepared kernel 1 has unsupported evaluator kind \"jit-quillara-evaluator\""));

  // A value of the wrong JSON type is reported as incompatible metadata with the type error
  // appended, while a missing key, tested next, gets its own message.
  test::set_json_member(jit, "plane_application", metadata_text("planes/k1.osp"));
  const Outcome text_plane = test::outcome_of([&] { check_evaluator_plane_application(1, jit, 2, 2); });
  EXPECT_EQ(text_plane.kind, "Compatibility");
  EXPECT_TRUE(text_plane.message.starts_with("prepared JIT kernel 1 has invalid OstRel plane-application metadata; "
                                             "regenerate the prepared model: invalid type: string"))
      << text_plane.message;
  test::erase_json_member(jit, "plane_application");
  EXPECT_EQ(test::outcome_of([&] { check_evaluator_plane_application(1, jit, 2, 2); }),
            test::compatibility("prepared JIT kernel 1 predates the OstRel plane-application ABI; regenerate the "
                                "prepared model"));
  // The plane application's record is checked against the expected counts.
  const JsonValue& valid = metadata_jit_pack().kernels.at(0).f64_evaluator_manifest;
  EXPECT_EQ(test::outcome_of([&] { check_evaluator_plane_application(1, valid, 2, 2); }), test::ok());
  // The same metadata fails once the expected output count is 3, so the counts passed in are
  // really compared with the record.
  EXPECT_EQ(test::outcome_of([&] { check_evaluator_plane_application(1, valid, 2, 3); }).kind, "Compatibility");

  // The id 4 serves only to label the message; the metadata itself belongs to kernel 1.
  EXPECT_EQ(test::outcome_of([&] { required_evaluator_string_field(valid, "missing", 4); }),
            test::artifact("prepared kernel 4 evaluator field \"missing\" must be a nonempty string"));
}

TEST(EvaluatorMetadataFields, CanonicalTexts) {
  // Pairs of input and canonical text. Keys are sorted and spaces dropped, and exponents carry a
  // sign and at least two digits, so 1e-7 becomes 1e-07. Since digests are taken over this text, a
  // change in number formatting would change them too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b": [1, 2.5, true], "a": null})", R"({"a":null,"b":[1,2.5,true]})"},
      {"1e-7", "1e-07"},
      {"1e16", "1e+16"},
      {"100", "100"},
      {"0.0001", "0.0001"},
  };
  for (const auto& [json, canonical] : cases) {
    // A new string for each case keeps one result from running into the next.
    std::string text;
    write_canonical_json(parse_json_document(json), text);
    EXPECT_EQ(text, canonical) << json;
  }
  // The digest is taken over the canonical text and one line feed.
  EXPECT_EQ(canonical_value_line_sha256_hex(parse_json_document("{}")),
            "ca3d163bab055381827226140568f3bef7eaac187cebd76878e0b63e9e442356");
}

}  // namespace
}  // namespace trindle
