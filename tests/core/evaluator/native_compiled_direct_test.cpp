/*
 * Follows a natively compiled application from its declared manifest to a callable entry and then
 * to the addresses its arguments stand for. Manifest validation checks the recorded shape against
 * the evaluator; loading looks up a metadata function and an entry function in a library built by
 * the test and compares the metadata with the caller's bindings. Binding resolution then turns
 * symbolic planes, momenta and scalars into pointers inside caller-owned arrays. Most cases start
 * from a valid setup and change a detail, so the expected message shows which check responds.
 */
#include "evaluator/native_compiled_direct.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "records/evaluator_manifest.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;

// The part defaults to real, so a reference without a second argument names the real half of a
// plane.
constexpr DirectPlaneRef direct_current_ref(std::uint32_t plane, DirectPlanePart part = DirectPlanePart::Real) {
  return {DirectArenaKind::Current, part, plane};
}
constexpr DirectPlaneRef direct_amplitude_ref(std::uint32_t plane, DirectPlanePart part = DirectPlanePart::Real) {
  return {DirectArenaKind::Amplitude, part, plane};
}

// ---------------------------------------------------------------------------------------------
// Manifest check.

// An application of an evaluator with 2 complex inputs and 3 outputs: 3 input planes and a
// scalar, 6 output planes, and a logical stack of (3 + 5) x 16 x 4 bytes.
NativeCompiledDirectApplicationManifest direct_manifest() {
  // A manifest that passes for the name axpy with 2 inputs and 3 outputs; the cases below edit a
  // copy, so an accidental inconsistency here would hide the check they aim at.
  NativeCompiledDirectApplicationManifest m;
  m.application_abi = "velmorra-native-compiled-direct-application-v1";
  m.function_name = "axpy";
  m.source_path = "src/axpy.c";
  m.library_path = "lib/axpy.so";
  m.target = {"x86_64-unknown-linux-gnu", {"avx2", "fma"}};
  // Must be 64 lower-case hexadecimal digits; the cases below refuse an upper-case digit and a
  // string one digit short.
  m.evaluator_state_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  m.instruction_count = 7;
  m.temporary_count = 5;
  // Planes and scalars together make 4 descriptors, the most that two complex inputs may have at
  // two per input.
  m.input_plane_count = 3;
  m.scalar_input_count = 1;
  m.output_plane_count = 6;
  m.simd_lane_width = 4;
  // (3 + 5) values of 16 bytes in each of 4 lanes make 8 x 64 = 512. A case that changes the
  // temporaries has to change this field too, or the stack check refuses it.
  m.logical_stack_bytes = 512;
  m.output_semantics = "factor-free-overwrite";
  return m;
}

// The table follows the order of the checks: identity, paths and target, digest, shape, outputs,
// inputs and finally the stack. A case must therefore satisfy the checks before its own, which is
// why some edits change two fields at once.
TEST(NativeDirectApplicationManifest, EachCheckInItsOrder) {
  using Edit = std::function<void(NativeCompiledDirectApplicationManifest&)>;
  const auto integrity = [](std::string_view what) {
    return failure(ErrorKind::Integrity, fmt::format("native compiled DirectApplication {}", what));
  };
  // Sets the temporaries and the declared bytes together. (3 + 1021) x 64 is 65536, the largest
  // stack accepted. With 1022 temporaries the true size is 65600: declaring it breaks the shape
  // limit, while declaring 65536 passes the limit and then fails the consistency check.
  const auto stack = [](std::uint32_t temporaries, std::uint32_t bytes) {
    // Captures by value, because the edit runs after this helper has returned.
    return Edit([=](auto& m) { m.temporary_count = temporaries, m.logical_stack_bytes = bytes; });
  };
  const struct {
    const char* what;
    Edit edit;
    // The descriptors must number at least one and at most two per input, so 4 inputs accept 4 and
    // 8 and refuse 9, and 5 inputs refuse 4. An input length of 2^31 fits u32 but its doubled
    // maximum is 2^32, which does not.
    std::uint64_t input_len;
    // Compared as two planes per complex output: 3 outputs match the 6 planes. Doubling 2^31 gives
    // 2^32, past u32, and doubling 2^63 gives 2^64, past 64 bits, so the two cases reach different
    // messages.
    std::uint64_t output_len;
    // The two stack overflows fail at different steps. 0x0FFFFFFD + 3 is 0x10000000, and times 16
    // that is 2^32, past u32. 0x0FFFFFFC + 3 times 16 is 0xFFFFFFF0, which still fits, and the
    // factor 4 for the lanes then overflows.
    Outcome outcome;
  } cases[] = {
      {"consistent", [](auto&) {}, 2, 3, ok()},
      {"abi", [](auto& m) { m.application_abi = "velmorra-native-compiled-direct-application-v2"; }, 2, 3,
       failure(ErrorKind::Compatibility,
               "native compiled DirectApplication declares ABI velmorra-native-compiled-direct-application-v2, "
               "expected velmorra-native-compiled-direct-application-v1")},
      {"function", [](auto& m) { m.function_name = "axpz"; }, 2, 3,
       integrity("function identity does not match its evaluator")},
      {"same paths", [](auto& m) { m.library_path = m.source_path; }, 2, 3, integrity("paths or target are invalid")},
      {"no source", [](auto& m) { m.source_path.clear(); }, 2, 3, integrity("paths or target are invalid")},
      {"triple with NUL", [](auto& m) { m.target.triple.push_back('\0'); }, 2, 3,
       integrity("paths or target are invalid")},
      {"features unsorted", [](auto& m) { m.target.cpu_features = {"fma", "avx2"}; }, 2, 3,
       integrity("CPU features are not sorted and unique")},
      {"feature twice", [](auto& m) { m.target.cpu_features = {"avx2", "avx2"}; }, 2, 3,
       integrity("CPU features are not sorted and unique")},
      {"empty feature", [](auto& m) { m.target.cpu_features = {""}; }, 2, 3,
       integrity("CPU features are not sorted and unique")},
      {"digest upper case", [](auto& m) { m.evaluator_state_sha256[0] = 'A'; }, 2, 3,
       integrity("evaluator-state digest is invalid")},
      {"digest short", [](auto& m) { m.evaluator_state_sha256.pop_back(); }, 2, 3,
       integrity("evaluator-state digest is invalid")},
      {"no instructions", [](auto& m) { m.instruction_count = 0; }, 2, 3, integrity("execution shape is invalid")},
      {"no input planes", [](auto& m) { m.input_plane_count = 0, m.scalar_input_count = 4; }, 2, 3,
       integrity("execution shape is invalid")},
      // Lane width 8 is refused here even with a stack that fits it.
      {"lane width 8", [](auto& m) { m.simd_lane_width = 8, m.logical_stack_bytes = 1024; }, 2, 3,
       integrity("execution shape is invalid")},
      {"stack too large", stack(1022, 65600), 2, 3, integrity("execution shape is invalid")},
      {"accumulating", [](auto& m) { m.output_semantics = "accumulate"; }, 2, 3,
       integrity("execution shape is invalid")},
      {"outputs", [](auto&) {}, 2, 4, integrity("output planes do not match its evaluator")},
      {"outputs beyond u32", [](auto&) {}, 2, std::uint64_t{1} << 31, integrity("output shape exceeds u32")},
      {"outputs beyond i64", [](auto&) {}, 2, std::uint64_t{1} << 63, integrity("output shape overflows")},
      {"descriptor sum", [](auto& m) { m.input_plane_count = 0xFFFFFFFF; }, 2, 3,
       integrity("input descriptor count overflows")},
      {"inputs beyond u32", [](auto&) {}, std::uint64_t{1} << 32, 3, integrity("logical input count exceeds u32")},
      {"inputs of 2^31", [](auto&) {}, std::uint64_t{1} << 31, 3, integrity("maximum descriptor count overflows")},
      {"one descriptor per input", [](auto& m) { m.input_plane_count = 4, m.scalar_input_count = 0; }, 4, 3, ok()},
      {"two descriptors per input", [](auto& m) { m.input_plane_count = 7, m.scalar_input_count = 1; }, 4, 3, ok()},
      {"too few descriptors", [](auto&) {}, 5, 3, integrity("descriptors do not cover evaluator inputs")},
      {"too many descriptors", [](auto& m) { m.input_plane_count = 8, m.scalar_input_count = 1; }, 4, 3,
       integrity("descriptors do not cover evaluator inputs")},
      {"stack of 65536", stack(1021, 65536), 2, 3, ok()},
      {"one temporary more", stack(1022, 65536), 2, 3, integrity("logical stack metadata is inconsistent")},
      {"stack short", stack(5, 496), 2, 3, integrity("logical stack metadata is inconsistent")},
      {"stack values", stack(0x0FFFFFFD, 512), 2, 3, integrity("logical stack shape overflows")},
      {"stack bytes", stack(0x0FFFFFFC, 512), 2, 3, integrity("logical stack shape overflows")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh manifest for each case keeps one edit from leaking into the next.
    NativeCompiledDirectApplicationManifest manifest = direct_manifest();
    c.edit(manifest);
    EXPECT_EQ(test::outcome_of([&] {
                validate_native_direct_application(manifest, "axpy", c.input_len, c.output_len);
              }),
              c.outcome);
  }
}

// ---------------------------------------------------------------------------------------------
// Loading.

// "axpy": out_re = a_re x s + b and out_im = a_im x s for inputs (a_re, a_im, b) and scalar s.
// The other applications share its entry and declare other metadata.
constexpr std::string_view kDirectApplicationSource = R"(
#include <stdint.h>

typedef struct {
  uint32_t abi_version, record_size, certified_semantics, input_plane_count, scalar_input_count,
      output_plane_count, lane_width, reserved;
} metadata_t;

static int32_t axpy(const double* const* in, uint32_t n_in, const double* const* sc, uint32_t n_sc,
                    double* const* out, uint32_t n_out, uint32_t first, uint32_t end) {
  if (n_in != 3 || n_sc != 1 || n_out != 2) return 7;
  for (uint32_t p = first; p < end; ++p) {
    out[0][p] = in[0][p] * sc[0][0] + in[2][p];
    out[1][p] = in[1][p] * sc[0][0];
  }
  return 0;
}

#define APPLICATION(name, abi, size, semantics, inputs, scalars, outputs, lanes, reserved)           \
  metadata_t name##_direct_application_v1_metadata(void) {                                         \
    metadata_t m = {abi, size, semantics, inputs, scalars, outputs, lanes, reserved};              \
    return m;                                                                                      \
  }                                                                                                \
  int32_t name##_direct_application_v1(const double* const* in, uint32_t n_in,                     \
                                       const double* const* sc, uint32_t n_sc, double* const* out, \
                                       uint32_t n_out, uint32_t first, uint32_t end) {             \
    return axpy(in, n_in, sc, n_sc, out, n_out, first, end);                                       \
  }

APPLICATION(axpy, 1, 32, 63, 3, 1, 2, 4, 0)
APPLICATION(wide, 1, 32, 63, 3, 1, 2, 8, 0)
APPLICATION(v2, 2, 32, 63, 3, 1, 2, 4, 0)
APPLICATION(short, 1, 24, 63, 3, 1, 2, 4, 0)
APPLICATION(reserved, 1, 32, 63, 3, 1, 2, 4, 9)
APPLICATION(uncertified, 1, 32, 31, 3, 1, 2, 4, 0)
APPLICATION(overcertified, 1, 32, 127, 3, 1, 2, 4, 0)
APPLICATION(inputs, 1, 32, 63, 2, 1, 2, 4, 0)
APPLICATION(scalars, 1, 32, 63, 3, 0, 2, 4, 0)
APPLICATION(outputs, 1, 32, 63, 3, 1, 3, 4, 0)
APPLICATION(lanes3, 1, 32, 63, 3, 1, 2, 3, 0)
APPLICATION(lanes0, 1, 32, 63, 3, 1, 2, 0, 0)

metadata_t headless_direct_application_v1_metadata(void) {
  metadata_t m = {1, 32, 63, 3, 1, 2, 4, 0};
  return m;
}
int32_t nulmeta_direct_application_v1(void) { return 0; }
__asm__(".globl nulmeta_direct_application_v1_metadata\n.set nulmeta_direct_application_v1_metadata, 0\n");
)";

// Default bindings in the shape that the axpy entry accepts: three inputs, one scalar and two
// outputs. The tests replace the outputs to provoke a refusal and leave the rest in place.
struct DirectBindings {
  // The order matters, since the entry takes its inputs by position as a_re, a_im and b; here b is
  // bound to a momentum component.
  std::vector<NativeInputBinding> inputs = {direct_current_ref(0), direct_current_ref(0, DirectPlanePart::Imaginary),
                                            NativeMomentumInput{1, 2}};
  std::vector<NativeScalarInput> scalars = {NativeLiteralScalar{2.5}};
  // Amplitude planes, so they cannot coincide with the current planes bound as inputs above.
  std::vector<DirectPlaneRef> outputs = {direct_amplitude_ref(0), direct_amplitude_ref(0, DirectPlanePart::Imaginary)};
};

// Compiles the library for each test and loads applications from it by name. Without a C compiler
// the library pointer is null and the test is skipped before its body could use it.
class NativeDirectApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The byte 0xFF cannot occur in valid UTF-8, so this path checks that messages and display
    // names show the replacement character U+FFFD in its place.
    library_ = test::load_compiled_library(kDirectApplicationSource, "lib/axpy\xff.so");
    if (!library_) GTEST_SKIP() << "no C compiler";
  }

  // The bindings are taken by value so that they can be moved into the loader while the caller's
  // copy stays usable.
  NativeDirectApplication load(std::string_view function_name, DirectBindings bindings = {},
                               std::string_view abi = kNativeDirectApplicationAbi) const {
    return load_native_direct_application(library_, function_name, abi, std::move(bindings.inputs),
                                          std::move(bindings.scalars), std::move(bindings.outputs));
  }

  std::shared_ptr<const PinnedNativeLibrary> library_;
};

TEST_F(NativeDirectApplicationTest, BindsAndRunsOverAPointRange) {
  // Loading compares the counts in the metadata with the numbers of bindings but does not resolve
  // them to addresses, so the test passes its own arrays to the call.
  const NativeDirectApplication application = load("axpy");
  EXPECT_EQ(application.lane_width, 4u);
  EXPECT_EQ(application.counts.input_planes, 3u);
  EXPECT_EQ(application.counts.scalar_inputs, 1u);
  EXPECT_EQ(application.counts.output_planes, 2u);
  EXPECT_EQ(application.display_name, "lib/axpy\uFFFD.so");
  EXPECT_EQ(application.outputs, DirectBindings{}.outputs);

  std::array<double, 8> a_re{}, a_im{}, b{}, out_re{}, out_im{};
  for (std::size_t p = 0; p < 8; ++p) {
    a_re[p] = 1.0 + p, a_im[p] = -0.5 * p, b[p] = 100.0 * p;
  }
  // The fill value marks points that the call must not touch.
  out_re.fill(-1.0);
  out_im.fill(-1.0);
  const double scale = 2.5;
  const std::array<const double*, 3> inputs = {a_re.data(), a_im.data(), b.data()};
  const std::array<const double*, 1> scalars = {&scale};
  const std::array<double*, 2> outputs = {out_re.data(), out_im.data()};
  // The range is half-open, so points 2 to 5 are written. The entry returns 7 when the plane or
  // scalar counts differ from 3, 1 and 2, so a result of 0 also shows that the counts were passed
  // on in their places.
  EXPECT_EQ(application.call(inputs, scalars, outputs, 2, 6), 0);
  for (std::size_t p = 0; p < 8; ++p) {
    SCOPED_TRACE(p);
    const bool inside = p >= 2 && p < 6;
    // Exact comparison is fine because these small multiples of one half and 2.5 have no rounding
    // error: at point 3 the real output is 4 x 2.5 + 300 = 310 and the imaginary one is -1.5 x 2.5
    // = -3.75.
    EXPECT_EQ(out_re[p], inside ? a_re[p] * scale + b[p] : -1.0);
    EXPECT_EQ(out_im[p], inside ? a_im[p] * scale : -1.0);
  }
}

TEST_F(NativeDirectApplicationTest, RefusesBadNamesAndBindingsBeforeAnyLookup) {
  // Keeps the default inputs, among them both parts of current plane 0, so an output that names
  // either part is an alias.
  const auto with_outputs = [](std::vector<DirectPlaneRef> outputs) {
    DirectBindings bindings;
    bindings.outputs = std::move(outputs);
    return bindings;
  };
  // An alias is reported by the position of the offending output. Both alias cases start with a
  // valid amplitude output, so the index in the message is 1; the check after the loop puts the
  // offender first and gets index 0.
  const struct {
    const char* what;
    std::string function_name;
    std::string abi;
    DirectBindings bindings;
    Outcome outcome;
  } cases[] = {
      {"abi", "axpy", "velmorra-native-compiled-direct-application-v0", {},
       failure(ErrorKind::Compatibility,
               "unsupported native compiled DirectApplication ABI velmorra-native-compiled-direct-application-v0; "
               "expected velmorra-native-compiled-direct-application-v1")},
      {"empty name", "", std::string(kNativeDirectApplicationAbi), {},
       failure(ErrorKind::InvalidArgument, "native compiled DirectApplication function name must not be empty")},
      // "1axpy_direct_application_v1" could not be exported anyway; it is refused before a lookup.
      {"leading digit", "1axpy", std::string(kNativeDirectApplicationAbi), {},
       failure(ErrorKind::InvalidArgument,
               "native compiled DirectApplication function name 1axpy is not a portable C identifier")},
      {"no output", "axpy", std::string(kNativeDirectApplicationAbi), with_outputs({}),
       failure(ErrorKind::Integrity, "native compiled DirectApplication must expose an output")},
      {"output twice", "axpy", std::string(kNativeDirectApplicationAbi),
       with_outputs({direct_amplitude_ref(0), direct_amplitude_ref(0)}),
       failure(ErrorKind::Integrity, "native compiled output binding 1 aliases an earlier output")},
      {"output is an input", "axpy", std::string(kNativeDirectApplicationAbi),
       with_outputs({direct_amplitude_ref(0), direct_current_ref(0, DirectPlanePart::Imaginary)}),
       failure(ErrorKind::Integrity, "native compiled output binding 1 aliases an input plane")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::outcome_of([&] { load(c.function_name, c.bindings, c.abi); }), c.outcome);
  }
  // Same plane index in another part or arena is another plane.
  EXPECT_EQ(test::outcome_of([&] {
              load("axpy", with_outputs({direct_current_ref(0, DirectPlanePart::Imaginary), direct_amplitude_ref(1)}));
            }),
            failure(ErrorKind::Integrity, "native compiled output binding 0 aliases an input plane"));
  // Current plane 1 is not among the inputs, so an output may lie in the current arena as long as
  // the plane itself is not read.
  EXPECT_EQ(test::outcome_of([&] { load("axpy", with_outputs({direct_current_ref(1), direct_amplitude_ref(0)})); }),
            ok());
  // Refused loads, and the accepted one whose application was dropped at once, must leave no
  // reference to the library behind.
  EXPECT_EQ(library_.use_count(), 1);
}

// Tries the variants of the test library, most of which differ from axpy in one metadata field
// while their entry stays the same. A refusal therefore comes from the declared metadata or a
// failed lookup and not from running the code.
TEST_F(NativeDirectApplicationTest, ChecksWhatTheLibraryDeclares) {
  const std::string name = "lib/axpy\uFFFD.so";
  const auto compatibility = [&](std::string_view what) {
    return failure(ErrorKind::Compatibility, fmt::format("native compiled DirectApplication {} {}", name, what));
  };
  // Takes the declared count before the bound one, in the order the message prints them. The bound
  // counts stay 3, 1 and 2, since each case loads with the default bindings.
  const auto count = [&](std::string_view role, int declared, int bound) {
    return failure(ErrorKind::Integrity,
                   fmt::format("native compiled DirectApplication {} {} count {} does not match binding count {}",
                               name, role, declared, bound));
  };
  // A missing symbol and one defined at address zero need different texts: for the second, dlsym
  // returns null but dlerror has nothing to report. The nulmeta case gets there through a symbol
  // that the library sets to 0.
  const auto lookup = [&](std::string_view symbol, std::string_view text) {
    return failure(ErrorKind::Evaluation,
                   fmt::format("could not load native compiled DirectApplication symbol {} from {}: {}", symbol, name,
                               text));
  };
  // The declared semantics value must match exactly: 63 is accepted, while 31, which lacks a bit,
  // and 127, which has one more, get this same message.
  const std::string uncertified =
      "does not certify split-plane, point-contiguous, factor-free overwrite, no-alias and noexcept semantics";
  // Lane width 8 loads here although the manifest check above refuses it; widths 3 and 0 are
  // refused. A wrong version, record size or reserved field shares one message, so that message
  // alone does not tell which field was wrong.
  const struct {
    const char* function_name;
    Outcome outcome;
  } cases[] = {
      {"wide", ok()},
      {"v2", compatibility("has incompatible v1 metadata")},
      {"short", compatibility("has incompatible v1 metadata")},
      {"reserved", compatibility("has incompatible v1 metadata")},
      {"uncertified", compatibility(uncertified)},
      {"overcertified", compatibility(uncertified)},
      {"inputs", count("input plane", 2, 3)},
      {"scalars", count("scalar input", 0, 1)},
      {"outputs", count("output plane", 3, 2)},
      {"lanes3", compatibility("has invalid declared lane width 3")},
      {"lanes0", compatibility("has invalid declared lane width 0")},
      // The metadata symbol is looked up first.
      {"absent", lookup("absent_direct_application_v1_metadata", "dlsym failed")},
      {"headless", lookup("headless_direct_application_v1", "dlsym failed")},
      {"nulmeta",
       lookup("nulmeta_direct_application_v1_metadata", "dlsym failed, but system did not report the error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function_name);
    EXPECT_EQ(test::outcome_of([&] { load(c.function_name); }), c.outcome);
  }
}

TEST(NativeDirectApplicationRoles, CountsMustFitU32) {
  // 2^32 is the smallest count that does not fit in 32 bits; a plain narrowing cast would turn it
  // into zero.
  constexpr std::size_t kBeyond = std::size_t{1} << 32;
  const auto beyond = [&](std::string_view role) {
    return failure(ErrorKind::Integrity,
                   fmt::format("native compiled DirectApplication {} count {} exceeds u32", role, kBeyond));
  };
  // With three counts too large the input planes are reported, which fixes the order; the next two
  // calls make the earlier roles valid to reach the later ones.
  EXPECT_EQ(test::outcome_of([&] { native_direct_plane_role_counts(kBeyond, kBeyond, kBeyond); }),
            beyond("input-plane"));
  EXPECT_EQ(test::outcome_of([&] { native_direct_plane_role_counts(1, kBeyond, kBeyond); }), beyond("scalar-input"));
  EXPECT_EQ(test::outcome_of([&] { native_direct_plane_role_counts(1, 2, kBeyond); }), beyond("output-plane"));
  // The largest u32 value still passes, and a count of zero is accepted for the scalars.
  const NativeDirectRoleCounts counts = native_direct_plane_role_counts(0xFFFFFFFF, 0, 2);
  EXPECT_EQ(counts.input_planes, 0xFFFFFFFFu);
  EXPECT_EQ(counts.output_planes, 2u);
}

// ---------------------------------------------------------------------------------------------
// Binding resolution.

// Three current planes and two amplitude planes of eight points each.
struct DirectBindingArena {
  // Planes lie one after another with a stride of 8, so point p of plane k is element 8 k + p, and
  // the real and imaginary parts sit in separate arrays with the same layout.
  std::array<double, 24> current_re{}, current_im{};
  std::array<double, 16> amplitude_re{}, amplitude_im{};
  std::array<double, 64> momenta{};  // 2 momenta x 4 components x 8 points

  // The view holds plain pointers into this object, so the arena has to outlive each view taken
  // from it.
  DirectWorkspaceView workspace() {
    return {current_re.data(), current_im.data(), 24, amplitude_re.data(), amplitude_im.data(), 16, 8};
  }
  DirectMomentumView momentum_view() { return {momenta.data(), 64, 2, 4, 8}; }
};

TEST(NativeDirectBindings, PlanesResolveWithinTheirArenaThroughTheCurrentMap) {
  DirectBindingArena arena;
  const DirectWorkspaceView view = arena.workspace();
  // An empty map means that current planes are used under their own number, not that none is
  // mapped.
  const std::vector<std::uint32_t> none;
  // Entry k gives the physical plane of current component k. The value 0xFFFFFFFF marks a
  // component without one, and two components may share a plane, as 0 and 4 do here.
  const std::vector<std::uint32_t> five = {2, 0, 1, 0xFFFFFFFF, 2};
  // Turns an address into an Outcome, so that resolved pointers and errors can stand in one table
  // and be compared in the same way.
  const auto at = [](const double* address) { return Outcome{"ok", fmt::format("{}", fmt::ptr(address))}; };
  // The mapped cases show that the bound applies to the physical plane: component 4 exceeds the
  // three planes of the arena but maps to plane 2, at element 16. The last three cases give a view
  // with an impossible shape, such as 2^32 scalars at stride 1 behind a much smaller array; they
  // must fail on the numbers alone, before an address is formed.
  const struct {
    const char* what;
    DirectPlaneRef plane;
    // A reference, so the table may name only vectors that live until the loop is done.
    const std::vector<std::uint32_t>& map;
    DirectWorkspaceView view;
    Outcome outcome;
  } cases[] = {
      {"first plane", direct_current_ref(0), none, view, at(arena.current_re.data())},
      {"last plane", direct_current_ref(2, DirectPlanePart::Imaginary), none, view, at(arena.current_im.data() + 16)},
      {"one past", direct_current_ref(3), none, view,
       failure(ErrorKind::InvalidArgument, "direct current component 3 is out of bounds")},
      {"mapped", direct_current_ref(0), five, view, at(arena.current_re.data() + 16)},
      {"mapped last", direct_current_ref(4, DirectPlanePart::Imaginary), five, view, at(arena.current_im.data() + 16)},
      {"unmapped", direct_current_ref(3), five, view,
       failure(ErrorKind::Integrity, "native compiled current binding 3 has no physical mapping")},
      {"beyond the map", direct_current_ref(5), five, view,
       failure(ErrorKind::Integrity, "native compiled current binding 5 has no physical mapping")},
      {"direct without a map", direct_current_ref(2), none, view, at(arena.current_re.data() + 16)},
      {"amplitude is never mapped", direct_amplitude_ref(1, DirectPlanePart::Imaginary), five, view,
       at(arena.amplitude_im.data() + 8)},
      {"amplitude one past", direct_amplitude_ref(2), five, view,
       failure(ErrorKind::InvalidArgument, "direct amplitude component 2 is out of bounds")},
      {"ragged", direct_current_ref(0), none,
       DirectWorkspaceView{arena.current_re.data(), arena.current_im.data(), 25, nullptr, nullptr, 0, 8},
       failure(ErrorKind::InvalidArgument,
               "direct current arena scalar length 25 is not a whole number of point-contiguous planes with stride 8")},
      {"no pitch", direct_amplitude_ref(0), none, DirectWorkspaceView{},
       failure(ErrorKind::InvalidArgument, "direct amplitude arena point stride must be positive")},
      {"too many planes", direct_current_ref(0), none,
       DirectWorkspaceView{arena.current_re.data(), arena.current_im.data(), std::uint64_t{1} << 32, nullptr,
                           nullptr, 0, 1},
       failure(ErrorKind::InvalidArgument, "direct plane component count exceeds u32")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome;
    try {
      outcome = at(resolve_native_current_binding(c.plane, c.map, c.view));
    } catch (const TrindleError& error) {
      outcome = failure(error.kind(), error.message());
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  // The compiled variant resolves through the same kind of map, but its message lacks the word
  // native.
  EXPECT_EQ(test::outcome_of([&] { resolve_compiled_current_binding(direct_current_ref(5), five, view); }),
            failure(ErrorKind::Integrity, "compiled current binding 5 has no physical mapping"));
  EXPECT_EQ(resolve_compiled_current_binding(direct_current_ref(0), five, view), arena.current_re.data() + 16);
}

TEST(NativeDirectBindings, RemapsOnlyArenaPlaneInputs) {
  // Mixes bindings that the remapping keeps with two that it drops, the momentum and the zero
  // plane. Positions in the result therefore do not match positions in this list.
  const std::vector<NativeInputBinding> inputs = {direct_current_ref(1), NativeMomentumInput{0, 3},
                                                  direct_amplitude_ref(3, DirectPlanePart::Imaginary),
                                                  NativeZeroPlaneInput{},
                                                  direct_current_ref(0, DirectPlanePart::Imaginary)};
  // Component 0 goes to plane 7 and component 1 to plane 4. No arena is passed to the remapping,
  // so the planes are not checked against an arena size here.
  const std::vector<std::uint32_t> map = {7, 4};
  // The amplitude reference keeps plane 3 although the map has just two entries, because amplitude
  // planes are not looked up in it.
  EXPECT_EQ(remap_native_current_bindings(inputs, map),
            (std::vector<DirectPlaneRef>{direct_current_ref(4), direct_amplitude_ref(3, DirectPlanePart::Imaginary),
                                         direct_current_ref(7, DirectPlanePart::Imaginary)}));
  EXPECT_EQ(remap_compiled_current_bindings(inputs, {}),
            (std::vector<DirectPlaneRef>{direct_current_ref(1), direct_amplitude_ref(3, DirectPlanePart::Imaginary),
                                         direct_current_ref(0, DirectPlanePart::Imaginary)}));
  // Covers component 0 but not component 1, which is the first binding in the list; the remapping
  // refuses instead of passing the number through, as it would with an empty map.
  const std::vector<std::uint32_t> short_map = {7};
  EXPECT_EQ(test::outcome_of([&] { remap_native_current_bindings(inputs, short_map); }),
            failure(ErrorKind::Integrity, "native compiled current binding 1 has no physical mapping"));
  EXPECT_EQ(test::outcome_of([&] { remap_compiled_current_bindings(inputs, short_map); }),
            failure(ErrorKind::Integrity, "compiled current binding 1 has no physical mapping"));
}

TEST(NativeDirectBindings, MomentumAndZeroPlaneInputs) {
  DirectBindingArena arena;
  const std::array<double, 16> zeros{};
  // The region begins 8 doubles into the array, so a resolver that returned the start of the
  // storage would be noticed.
  const NativeZeroPlaneRegion zero_plane{zeros.data(), 8, 8};
  // The empty map at the end keeps the numbers of current planes as they are; the momentum view
  // varies by case, because some refusals need a shape that no real array here has.
  const auto resolve = [&](const NativeInputBinding& input, const DirectMomentumView& momenta) {
    return resolve_native_input_binding(input, arena.workspace(), momenta, zero_plane, {});
  };
  const DirectMomentumView momenta = arena.momentum_view();
  EXPECT_EQ(resolve(NativeMomentumInput{0, 0}, momenta), arena.momenta.data());
  // Momentum 1, component 3 is flat component 1 x 4 + 3 = 7, and each component spans 8 points.
  EXPECT_EQ(resolve(NativeMomentumInput{1, 3}, momenta), arena.momenta.data() + 7 * 8);
  EXPECT_EQ(resolve(NativeZeroPlaneInput{}, momenta), zeros.data() + 8);
  EXPECT_EQ(resolve(direct_amplitude_ref(1), momenta), arena.amplitude_re.data() + 8);

  // The first two name a component or a momentum one past its range. The others lie within their
  // declared ranges but overflow the flat index: 0x40000000 x 4 is already 2^32, whereas 65537 x
  // 65535 is 2^32 - 1 and still fits, so there it is adding component 1 that overflows.
  const struct {
    NativeMomentumInput input;
    DirectMomentumView view;
    std::string message;
  } refused[] = {
      {{1, 4}, momenta, "native compiled momentum binding (1, 4) is out of bounds"},
      {{2, 0}, momenta, "native compiled momentum binding (2, 0) is out of bounds"},
      {{0x40000000, 0}, DirectMomentumView{arena.momenta.data(), 0, 0x40000001, 4, 8},
       "native compiled momentum component overflows u32"},
      {{65537, 1}, DirectMomentumView{arena.momenta.data(), 0, 65538, 65535, 8},
       "native compiled momentum component overflows u32"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(test::outcome_of([&] { resolve(c.input, c.view); }), failure(ErrorKind::Integrity, c.message));
  }
}

TEST(NativeDirectBindings, ScalarInputsResolveToTheirSlotOrParameter) {
  const std::array<double, 3> literals{};
  const std::array<double, 2> re{}, im{};
  const DirectSplitPlanes parameters{re.data(), im.data(), 2};
  // Two parameters come before the literal, so a resolver that counted literals separately would
  // return slot 0 for it instead of slot 2.
  const std::vector<NativeScalarInput> scalars = {NativeParameterScalar{DirectPlanePart::Imaginary, 1},
                                                  NativeParameterScalar{DirectPlanePart::Real, 0},
                                                  NativeLiteralScalar{4.0}};
  // A parameter scalar is found by its own part and index; the position argument matters for
  // literals.
  EXPECT_EQ(resolve_native_scalar_input(scalars[0], 0, literals, parameters), im.data() + 1);
  EXPECT_EQ(resolve_native_scalar_input(scalars[1], 1, literals, parameters), re.data());
  // The third scalar is literal slot 2, whatever came before it.
  EXPECT_EQ(resolve_native_scalar_input(scalars[2], 2, literals, parameters), literals.data() + 2);
  EXPECT_EQ(test::outcome_of([&] {
              // Index 2 is one past the two parameters and must be refused, even though the
              // literal array has a slot with that number.
              resolve_native_scalar_input(NativeParameterScalar{DirectPlanePart::Real, 2}, 0, literals, parameters);
            }),
            failure(ErrorKind::Integrity, "native compiled parameter binding 2 is out of bounds"));
}

}  // namespace
}  // namespace trindle
