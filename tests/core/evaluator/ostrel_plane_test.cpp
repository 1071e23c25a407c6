/*
 * Covers plane applications, in which a complex value is held as separate real and imaginary
 * arrays over the points. The tests check the manifest, load images compiled on the spot, bind
 * them to tables of plane descriptors and run them. Binding checks lengths and overlaps and
 * records whether the table is disjoint, which decides how the run proceeds. Another group covers
 * the compiled variant, whose extra lists say where inputs come from and where outputs go. Failure
 * cases mostly start from something valid, change one thing and compare the error kind and text.
 */
#include "evaluator/ostrel_plane.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/ostrel_compiled_direct.hpp"
#include "json/record.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::cplx;
using test::failure_of;
using test::Failure;

// 3 x0: one input, one output.
constexpr std::string_view kPlaneTriple = "( [ (mul, (out, 0), [(param, 0), (const, 0)], 2) ], 0, [ 3 ] )";

// The defaults, level 0 without compression, match the default arguments of
// CompiledPlaneBindings::load, where the declared and stored settings must agree.
std::vector<std::uint8_t> square_sum_plane_image(std::uint8_t level = 0, bool compress = false) {
  return compile_ostrel_plane_application(test::kSquareSumProgram, 2, 2, level, compress);
}

// One complex input and one output need four planes, the smallest table in which output can
// overlap output and input can overlap output.
OstrelPlaneApplication triple_application() {
  return load_storage_v3_plane_application(compile_ostrel_plane_application(kPlaneTriple, 1, 1, 0, false), "triple", 1,
                                           1, true);
}

JsonValue plane_json(std::string_view text) { return parse_json_document(text); }

// The counts fit the validation calls below, which pass 3 inputs, 2 outputs and level 2: three
// complex inputs make six planes and two outputs make four. Changing a number here means changing
// those calls too.
OstrelPlaneApplicationManifest good_plane_manifest() {
  OstrelPlaneApplicationManifest m;
  m.application_path = "kernels/k.osb";
  m.application_abi = "velmorra-ostrel-plane-application-v2";
  m.storage_abi = "ostrel-application-storage-v3";
  m.element_layout = "split-complex-plane-major";
  m.descriptor_order = "inputs-re-im-then-outputs-re-im";
  m.input_complex_count = 3;
  m.output_complex_count = 2;
  m.input_plane_count = 6;
  m.output_plane_count = 4;
  m.compiler_type = "native";
  m.translation_mode = "quillara-structured-instructions";
  m.optimization_level = 2;
  // The flags for fast complex arithmetic and threading are left at their defaults. Setting either
  // one makes the manifest incompatible.
  m.simd = m.complex = m.fast_math = m.direct_arena = true;
  // The digest must be 64 characters long, and upper-case letters are refused.
  m.source_digest = std::string(64, 'a');
  m.target = plane_json(R"({"triple": "x86_64-unknown-linux-gnu", "word_bits": 64, "endianness": "little"})");
  return m;
}

TEST(OstrelPlaneManifest, EveryFieldMustBeCompatible) {
  using M = OstrelPlaneApplicationManifest;
  // Every bad field gives this same text, so the message cannot tell which check fired. That is
  // why the loop adds the index of the edit to its output.
  const Failure incompatible{"Compatibility", "OstRel plane application metadata is incompatible; regenerate the artifact"};
  // Each edit breaks one field on its own. The two count edits clash with the validation
  // arguments: 2 inputs where 3 are asked for, and 2 output planes where two complex outputs need
  // 4.
  const std::function<void(M&)> edits[] = {
      [](M& m) { m.source_digest = std::string(64, 'A'); },
      [](M& m) { m.source_digest = std::string(63, 'a'); },
      [](M& m) { m.application_abi = "velmorra-ostrel-plane-application-v1"; },
      [](M& m) { m.storage_abi = "ostrel-application-storage-v2"; },
      [](M& m) { m.element_layout = "interleaved"; },
      [](M& m) { m.descriptor_order = "outputs-first"; },
      [](M& m) { m.input_complex_count = 2; },
      [](M& m) { m.output_plane_count = 2; },
      [](M& m) { m.compiler_type = "amd"; },
      [](M& m) { m.translation_mode = "indirect"; },
      [](M& m) { m.optimization_level = 3; },
      [](M& m) { m.simd = false; },
      [](M& m) { m.fast_complex = true; },
      [](M& m) { m.threading = true; },
      [](M& m) { m.direct_arena = false; },
      [](M& m) { m.target = plane_json(R"({"word_bits": 32, "endianness": "little"})"); },
  };
  for (std::size_t k = 0; k < std::size(edits); ++k) {
    // A fresh manifest in each round keeps an earlier edit from hiding a check that does not work.
    M manifest = good_plane_manifest();
    edits[k](manifest);
    EXPECT_EQ(failure_of([&] { validate_ostrel_plane_application_manifest(manifest, 3, 2, 2); }), incompatible)
        << "edit " << k;
  }
  // Compression is the one flag here that may take either value. There is no expectation to
  // compare: a refusal would throw and fail the test.
  for (const bool compression : {false, true}) {
    M manifest = good_plane_manifest();
    manifest.compression = compression;
    validate_ostrel_plane_application_manifest(manifest, 3, 2, 2);
  }
  // Each complex value needs two planes, and 2^63 * 2 does not fit in 64 bits. The manifest's own
  // counts do not match this request either, yet the overflow is what gets reported.
  const std::uint64_t too_many = std::uint64_t{1} << 63;
  EXPECT_EQ(failure_of([&] { validate_ostrel_plane_application_manifest(good_plane_manifest(), too_many, 2, 2); }),
            (Failure{"Integrity", "OstRel plane input count overflows usize"}));
  EXPECT_EQ(failure_of([&] { validate_ostrel_plane_application_manifest(good_plane_manifest(), 3, too_many, 2); }),
            (Failure{"Integrity", "OstRel plane output count overflows usize"}));
}

// The word size and endianness are required, while the triple and the feature list are optional.
// Features must be nonempty strings in strictly ascending order, so both a repeated "avx2" and
// "sse" before "avx" fail, but an empty list passes. A triple must be nonempty and free of NUL
// characters. Unknown keys, a value that is not an object, and 64.0 in place of the integer 64 are
// refused.
TEST(OstrelPlaneManifest, SupportedTargets) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"word_bits": 64, "endianness": "little"})", true},
      {R"({"triple": "x86_64-apple-darwin", "word_bits": 64, "endianness": "little", "cpu_features": ["avx", "avx2"]})",
       true},
      {R"({"word_bits": 64, "endianness": "little", "cpu_features": []})", true},
      {R"({"word_bits": 64, "endianness": "little", "cpu_features": ["avx2", "avx2"]})", false},
      {R"({"word_bits": 64, "endianness": "little", "cpu_features": ["sse", "avx"]})", false},
      {R"({"word_bits": 64, "endianness": "little", "cpu_features": [""]})", false},
      {R"({"word_bits": 64.0, "endianness": "little"})", false},
      {R"({"word_bits": 64, "endianness": "big"})", false},
      {R"({"word_bits": 64})", false},
      {R"({"endianness": "little"})", false},
      {R"({"word_bits": 64, "endianness": "little", "triple": ""})", false},
      {R"({"word_bits": 64, "endianness": "little", "triple": "a\u0000b"})", false},
      {R"({"word_bits": 64, "endianness": "little", "vendor": "x"})", false},
      {R"([64, "little"])", false},
  };
  for (const auto& [text, supported] : cases) EXPECT_EQ(is_supported_target_json(plane_json(text)), supported) << text;
}

TEST(OstrelPlaneLoad, LoadsChecksAndSeals) {
  // The image is built at level 2 with compression, so the two stored settings checked below
  // differ from the helper's defaults.
  const OstrelPlaneApplication application =
      load_storage_v3_plane_application(square_sum_plane_image(2, true), "L", 2, 2, true);
  EXPECT_EQ(application.label, "L");
  EXPECT_EQ(application.input_plane_count(), 4u);
  // Plane counts are twice the complex counts, as each value has a real and an imaginary plane.
  EXPECT_EQ(application.output_plane_count(), 4u);
  EXPECT_EQ(application.lanes, 4u);
  EXPECT_NE(application.simd_entry, nullptr);
  EXPECT_TRUE(application.compression);
  EXPECT_EQ(application.optimization_level, 2u);

  std::vector<std::uint8_t> trailing = square_sum_plane_image();
  // One zero byte after an otherwise valid image is enough for a refusal. The loader has to
  // account for every byte it is given.
  trailing.push_back(0);
  std::vector<std::uint8_t> bad_program = square_sum_plane_image();
  // Byte 16 belongs to the program's magic number, as the expected error shows, so flipping one
  // bit makes decoding fail while the first sixteen bytes stay intact.
  bad_program[16] ^= 1;
  // Fifteen bytes are too few for the header and are refused before any decoding. Asking for three
  // complex outputs expects six planes, while the image stores four.
  const std::pair<Failure, Failure> cases[] = {
      {failure_of([&] { load_storage_v3_plane_application(trailing, "L", 2, 2, true); }),
       {"Integrity", "OstRel plane application L has 1 unauthenticated trailing bytes"}},
      {failure_of([&] { load_storage_v3_plane_application(ByteSpan(trailing).first(15), "L", 2, 2, true); }),
       {"Integrity", "OstRel plane application L is truncated before its storage-v3 header"}},
      {failure_of([&] { load_storage_v3_plane_application(bad_program, "L", 2, 2, true); }),
       {"Compatibility", "could not load OstRel storage-v3 plane application L: invalid magic number (Program)"}},
      {failure_of([&] { load_storage_v3_plane_application(square_sum_plane_image(), "L", 2, 3, true); }),
       {"Integrity", "OstRel plane application L stores 4 output planes, expected 6"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// The bindings of a compiled P-kernel with two complex inputs and two outputs.
struct CompiledPlaneBindings {
  // The first number of a slot selects a list, 0 for `planes` and 1 for `others`, and the second
  // is the position in it. Four slots make two split complex inputs. {0, 2} is the last valid slot
  // of the first list, so {0, 3} is out of bounds.
  std::vector<CompiledPlaneInputSlot> inputs{{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  std::vector<NativeInputBinding> planes{DirectPlaneRef{DirectArenaKind::Current, DirectPlanePart::Real, 0},
                                         DirectPlaneRef{DirectArenaKind::Current, DirectPlanePart::Imaginary, 0},
                                         NativeMomentumInput{0, 1}};
  std::vector<NativeScalarInput> others{NativeParameterScalar{DirectPlanePart::Real, 0}};
  // Real and imaginary planes of current components 4 and 5. They are distinct from each other and
  // from component 0, which the inputs read; both are required of outputs.
  std::vector<DirectPlaneRef> outputs{{DirectArenaKind::Current, DirectPlanePart::Real, 4},
                                      {DirectArenaKind::Current, DirectPlanePart::Imaginary, 4},
                                      {DirectArenaKind::Current, DirectPlanePart::Real, 5},
                                      {DirectArenaKind::Current, DirectPlanePart::Imaginary, 5}};

  // The default image is stored at level 0 without compression. Passing another level or a
  // compressed image alone therefore creates a mismatch, which the last two failure cases rely on.
  CompiledPlaneApplication load(std::uint8_t level = 0, bool compression = false,
                                std::string_view abi = "velmorra-ostrel-plane-application-v2",
                                const std::vector<std::uint8_t>& image = square_sum_plane_image()) const {
    return load_compiled_plane_application(image, "C", abi, level, compression, inputs, planes, others, outputs);
  }
};

TEST(CompiledPlaneApplication, BindingChecksInOrder) {
  const CompiledPlaneApplication loaded = CompiledPlaneBindings{}.load();
  EXPECT_EQ(loaded.application.label, "C");
  EXPECT_EQ(loaded.output_bindings.size(), 4u);
  // Works on a fresh set of bindings and loads it with the default settings, so the edited list is
  // the only thing that can fail.
  auto with = [](std::function<void(CompiledPlaneBindings&)> edit) {
    CompiledPlaneBindings bindings;
    edit(bindings);
    return failure_of([&] { bindings.load(); });
  };
  // Removing one input leaves three, an odd count. Clearing the outputs leaves zero, which is even
  // but not positive. When two outputs name the same plane the later index is reported, here 3 for
  // a copy of output 1. Output 2 is pointed at the imaginary plane of current component 0, which
  // an input already reads.
  const std::pair<Failure, Failure> cases[] = {
      {failure_of([] { CompiledPlaneBindings{}.load(0, false, "velmorra-ostrel-plane-application-v1"); }),
       {"Compatibility",
        "unsupported compiled plane application ABI velmorra-ostrel-plane-application-v1; expected "
        "velmorra-ostrel-plane-application-v2; regenerate the artifact"}},
      {with([](CompiledPlaneBindings& b) { b.inputs.pop_back(); }),
       {"Integrity", "compiled P-kernel split input binding count must be positive and even"}},
      {with([](CompiledPlaneBindings& b) { b.outputs.clear(); }),
       {"Integrity", "compiled P-kernel split output binding count must be positive and even"}},
      {with([](CompiledPlaneBindings& b) { b.inputs[2] = {0, 3}; }),
       {"Integrity", "compiled P-kernel source input binding 2 is out of bounds"}},
      {with([](CompiledPlaneBindings& b) { b.inputs[3] = {7, 1}; }),
       {"Integrity", "compiled P-kernel source input binding 3 is out of bounds"}},
      {with([](CompiledPlaneBindings& b) { b.outputs[3] = b.outputs[1]; }),
       {"Integrity", "compiled P-kernel output binding 3 aliases an earlier output"}},
      {with([](CompiledPlaneBindings& b) { b.outputs[2] = {DirectArenaKind::Current, DirectPlanePart::Imaginary, 0}; }),
       {"Integrity", "compiled P-kernel output binding 2 aliases an input plane"}},
      {failure_of([] { CompiledPlaneBindings{}.load(1); }),
       {"Integrity", "compiled plane application C declares optimization level 1 but stores optimization level 0"}},
      {failure_of([] { CompiledPlaneBindings{}.load(0, false, kOstrelPlaneApplicationAbi, square_sum_plane_image(0, true)); }),
       {"Integrity", "compiled plane application C declares compression false but stores compression true; regenerate "
                     "the artifact"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
  // Two input bindings may read the same plane source.
  CompiledPlaneBindings shared;
  // Sharing is harmless for inputs because they are only read. Outputs are written, so the same
  // plane twice among them is refused above.
  shared.inputs = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  shared.load();
}

// Planes of `values` complex values, `length` points each, in one buffer with room around them.
struct PlaneBuffer {
  // Descriptors made by `at` point into this vector, so the buffer must outlive the tables bound
  // to it and must not be resized.
  std::vector<double> storage;
  explicit PlaneBuffer(std::size_t doubles) : storage(doubles, 0.0) {}
  // Offset and length count doubles, and neither is checked against the buffer's size.
  PlaneDescriptor at(std::size_t offset, std::uint64_t length) { return {storage.data() + offset, length}; }
};

// The table lists input real, input imaginary, output real and output imaginary planes, in this
// order. Outputs must be disjoint from each other, whereas an output may coincide exactly with an
// input plane.
TEST(OstrelPlaneTable, BindingRules) {
  const OstrelPlaneApplication triple = triple_application();
  constexpr std::uint64_t kPlaneLength = 10;
  PlaneBuffer buffer(200);
  const PlaneDescriptor in_re = buffer.at(0, kPlaneLength);
  const PlaneDescriptor in_im = buffer.at(10, kPlaneLength);
  // Expects a failure. Tables that should bind call the function directly instead.
  auto bind = [&](std::vector<PlaneDescriptor> planes) {
    return failure_of([&] { bind_ostrel_plane_table(triple, planes); });
  };
  const Failure partial{"InvalidArgument",
                        "a OstRel input/output plane pair partially overlaps; only disjoint planes or exact aliases "
                        "are supported"};
  // The lengths must all be equal, and the length 9 at index 2 is reported against the 10 of the
  // planes before it. Output planes at 100 and 109 cover 100 to 109 and 109 to 118, so they share
  // double 109. An input at 101 against an output at 100 shares nine values without being the same
  // plane. The last address lies 16 bytes below the top of the address space, too close for a
  // plane of 80 bytes.
  const std::pair<Failure, Failure> cases[] = {
      {bind({in_re, in_im, buffer.at(20, kPlaneLength)}),
       {"InvalidArgument", "OstRel raw plane table has 3 planes, expected 4"}},
      {bind({in_re, in_im, buffer.at(20, 9), buffer.at(40, kPlaneLength)}),
       {"InvalidArgument", "OstRel raw plane 2 has length 9, expected 10"}},
      // Two output planes at A and A + 8 x (L - 1) share a value.
      {bind({in_re, in_im, buffer.at(100, kPlaneLength), buffer.at(109, kPlaneLength)}),
       {"InvalidArgument", "OstRel output planes overlap; output planes must be mutually disjoint"}},
      // An input plane starting one value inside an output plane.
      {bind({buffer.at(101, kPlaneLength), in_im, buffer.at(100, kPlaneLength), buffer.at(120, kPlaneLength)}), partial},
      {bind({{reinterpret_cast<double*>(~std::uintptr_t{0} - 15), kPlaneLength}, in_im, buffer.at(100, kPlaneLength),
             buffer.at(120, kPlaneLength)}),
       {"InvalidArgument", "OstRel plane address range overflows usize"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);

  // Output planes at A and A + 8 x L are disjoint.
  const OstrelPlaneTable adjacent =
      bind_ostrel_plane_table(triple, std::vector{in_re, in_im, buffer.at(100, kPlaneLength), buffer.at(110, kPlaneLength)});
  // The first output covers doubles 100 to 109 and the second starts at 110, so they touch without
  // sharing a value.
  EXPECT_TRUE(adjacent.disjoint);
  // The common plane length becomes the capacity that later runs are measured against.
  EXPECT_EQ(adjacent.point_capacity, kPlaneLength);
  EXPECT_EQ(adjacent.input_plane_count, 2u);
  EXPECT_EQ(adjacent.output_plane_count, 2u);
  // An exact alias binds and clears `disjoint`.
  EXPECT_FALSE(bind_ostrel_plane_table(triple, std::vector{in_re, in_im, in_re, buffer.at(110, kPlaneLength)}).disjoint);
  // Planes of length 0 bind whatever their addresses.
  const OstrelPlaneTable empty =
      bind_ostrel_plane_table(triple, std::vector{buffer.at(0, 0), buffer.at(0, 0), buffer.at(0, 0), buffer.at(0, 0)});
  // All four planes start at the same address, which would be an overlap of outputs at any other
  // length. With no points there is nothing to share.
  EXPECT_EQ(empty.point_capacity, 0u);
  // A run of zero points stays within a capacity of zero and must be accepted.
  run_ostrel_plane_table(triple, empty, 0);
}

TEST(OstrelPlaneTable, RunsInPlaceAndApart) {
  const OstrelPlaneApplication application =
      load_storage_v3_plane_application(square_sum_plane_image(), "L", 2, 2, true);
  // The choice of ten points relies on four lanes: 4 + 4 + 2 exercises both the vector code and
  // the tail.
  ASSERT_EQ(application.lanes, 4u);
  // Ten points with four lanes: two vector chunks and a scalar tail.
  constexpr std::size_t kTablePoints = 10;
  test::ComplexPlanes inputs = test::random_planes(2, kTablePoints, 3);
  // The in-place run further down overwrites input 1, so the expected values have to come from
  // this copy.
  const test::ComplexPlanes original = inputs;
  test::ComplexPlanes outputs(2, kTablePoints);
  const OstrelPlaneTable apart = bind_ostrel_plane_table(application, test::plane_table(inputs, outputs));
  run_ostrel_plane_table(application, apart, kTablePoints);
  // The first run has already taken place, so this measures a repeated call, which must not
  // allocate.
  EXPECT_EQ(test::heap_peak_of([&] { run_ostrel_plane_table(application, apart, kTablePoints); }), 0u);
  for (std::size_t p = 0; p < kTablePoints; ++p) {
    EXPECT_EQ(outputs.get(0, p), original.get(0, p) * original.get(1, p) + cplx(0.25, -1)) << p;
    EXPECT_EQ(outputs.get(1, p), original.get(1, p) * original.get(1, p)) << p;
  }
  // In place: output 1 over input 1's planes; the table is not disjoint and runs point by point.
  test::ComplexPlanes first_output(1, kTablePoints);
  std::vector<PlaneDescriptor> planes = test::plane_table(inputs, first_output);
  // The table holds the inputs first, so entries 2 and 3 are the real and imaginary planes of
  // input 1. Appended after the planes of output 0, they become the planes of output 1.
  planes.push_back(planes[2]);
  planes.push_back(planes[3]);
  const OstrelPlaneTable aliased = bind_ostrel_plane_table(application, planes);
  EXPECT_FALSE(aliased.disjoint);
  // Output 0 also reads input 1, which output 1 overwrites. The results are right only if the
  // inputs of a point are read before its outputs are stored, and no later point is disturbed.
  run_ostrel_plane_table(application, aliased, kTablePoints);
  for (std::size_t p = 0; p < kTablePoints; ++p) {
    EXPECT_EQ(inputs.get(1, p), original.get(1, p) * original.get(1, p)) << p;
    // The earlier run with separate planes serves as the reference, so both ways of running must
    // give equal values.
    EXPECT_EQ(first_output.get(0, p), outputs.get(0, p)) << p;
  }
  // The capacity comes from the bound planes. Eleven points would read and write one value past
  // the end of each, so the run is refused as a whole.
  EXPECT_EQ(failure_of([&] { run_ostrel_plane_table(application, apart, kTablePoints + 1); }),
            (Failure{"InvalidArgument", "OstRel plane execution range 0..11 exceeds point capacity 10"}));
  // A table keeps the shape it was bound for. One point would be within its capacity, but its four
  // input and four output planes do not fit a kernel with two of each.
  EXPECT_EQ(failure_of([&] { run_ostrel_plane_table(triple_application(), apart, 1); }),
            (Failure{"InvalidArgument", "OstRel plane table shape (4, 4) does not match kernel shape (2, 2)"}));
}

}  // namespace
}  // namespace trindle
