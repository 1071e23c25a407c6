/*
 * Checks when a prepared kernel entry may be bound to the plan's kernel and what the resulting
 * callable holds. The identity tests compare the entry with the plan, the native tests resolve
 * tables from one shared library, and the OstRel tests load a plane application through its
 * descriptor. The refusal tests start from an entry that binds, change it, its plan or its symbol,
 * and compare the failure kind and the full message, so a reworded message in the binder breaks
 * them. Tables that bind natively are also called on one row, to show that the resolved function
 * is the right one. The native fixture shares its library across its tests, and they hold only
 * copies of its pointer.
 */
#include "direct_arena/eager/eager_binding.hpp"

#include <algorithm>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "direct_arena/eager/eager_calls.hpp"
#include "evaluator/ostrel_plane.hpp"
#include "support/c_shared_library.hpp"
#include "support/eager_kernel_entries.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Failure;
using test::failure_of;

// Kernel 7: a vertex reading both currents and the coupling, two outputs; strides (40, 24).
EagerPreparedKernel binding_vertex() {
  EagerPreparedKernel spec;
  spec.kernel_id = 7;
  // Pairs of input kind and index; kinds 4 and 5 are the two coupling parts. A row stores one
  // 32-bit plane id for each real and imaginary part, then two more words, so four inputs give 4 *
  // (2 * 4 + 2) = 40 bytes and two outputs give 4 * (2 * 2 + 2) = 24. Changing the number of
  // inputs or outputs changes both the strides and the messages expected below.
  spec.inputs = {{0, 0}, {1, 1}, {4, 0}, {5, 0}};
  spec.output_arity = 2;
  spec.contract = EagerKernelContract::Vertex;
  return spec;
}

// Calls a native table of n inputs and m outputs on one invocation row over three points, whose
// one attachment adds the factor 0.5 - 2i times each output into planes holding 1 + 1i: every value
// follows the kernel's formula. A null view and a view with the wrong row stride are refused
// with status 2.
void expect_table_computes_one_row(EagerDirectTableEntry* function, std::size_t n, std::size_t m) {
  constexpr std::uint32_t kPoints = 3;
  // Real and imaginary planes alternate, inputs first: with n = 4 and m = 2, ids 0 to 7 are inputs
  // and 8 to 11 are outputs. The outer vector must not grow after this, because the descriptors
  // keep pointers to its planes.
  std::vector<std::vector<double>> values(2 * n + 2 * m, std::vector<double>(kPoints, 1.0));
  std::vector<EagerDirectPlaneDescriptor> planes;
  std::vector<std::uint8_t> invocation;
  std::vector<std::uint8_t> attachment;
  // The id has to stay a 32-bit type, since append_le writes it straight into the row and the
  // strides below are taken from the row sizes.
  for (std::uint32_t id = 0; id < values.size(); ++id) {
    planes.push_back({values[id].data(), kPoints});
    append_le(id < 2 * n ? invocation : attachment, id);
    // Output planes skip the fill and keep 1.0, so a table that overwrites instead of accumulating
    // gives a different result.
    if (id >= 2 * n) continue;
    // Values differ by plane and by point, so a swapped plane or a repeated point shows up. Plane
    // 0 holds 0.25, -0.375 and -1.0; multiples of 1/8 like these are exact in binary.
    for (std::uint32_t p = 0; p < kPoints; ++p) values[id][p] = 0.25 * (id + 1) - 0.625 * p;
  }
  // These words close the rows and must follow the plane ids. The invocation row names its
  // attachments as a first index and a count, and the attachment row names its factor and the
  // accumulate flag.
  for (const std::uint32_t word : {0u, 1u}) append_le(invocation, word);  // attachment 0, one
  for (const std::uint32_t word : {0u, 1u}) append_le(attachment, word);  // factor 0, accumulate
  const double factor_re = 0.5;
  const double factor_im = -2.0;
  EagerDirectCallView view{};
  view.invocation_table = invocation.data();
  view.invocation_row_count = 1;
  // Taken from the bytes actually written, so the same helper serves other widths: 40 and 24 for
  // four inputs and two outputs, 24 and 16 for two inputs and one output.
  view.invocation_row_stride = static_cast<std::uint32_t>(invocation.size());
  view.attachment_table = attachment.data();
  view.attachment_row_count = 1;
  view.attachment_row_stride = static_cast<std::uint32_t>(attachment.size());
  view.planes = planes.data();
  view.plane_count = static_cast<std::uint32_t>(planes.size());
  view.factor_real = &factor_re;
  view.factor_imag = &factor_im;
  view.factor_count = 1;
  view.point_count = kPoints;
  // A fatal assertion returns from this helper at once, so the planes are not compared after a
  // failed call. The caller's test goes on.
  ASSERT_EQ(function(&view), 0);
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    std::vector<std::complex<double>> x;
    for (std::size_t j = 0; j < n; ++j) x.emplace_back(values[2 * j][p], values[2 * j + 1][p]);
    const std::vector<std::complex<double>> out = test::chain_formula(x, m);
    for (std::size_t k = 0; k < m; ++k) {
      // The complex product written out: for an output a + bi, the factor 0.5 - 2i gives (0.5a +
      // 2b) + (0.5b - 2a)i, added to the initial 1 + 1i. The comparison is exact, with no
      // tolerance, so the table must round as this expression does.
      EXPECT_EQ(values[2 * n + 2 * k][p], 1.0 + (factor_re * out[k].real() - factor_im * out[k].imag()));
      EXPECT_EQ(values[2 * n + 2 * k + 1][p], 1.0 + (factor_re * out[k].imag() + factor_im * out[k].real()));
    }
  }
  EXPECT_EQ(function(nullptr), 2);
  // With four inputs the stride goes from 40 to 48 while the row itself stays 40 bytes long, so
  // the table has to refuse on the stride before it reads the row.
  view.invocation_row_stride += 8;
  EXPECT_EQ(function(&view), 2);
}

// Returns a reference into the entry, so an edit through it changes what is bound later. std::get
// throws std::bad_variant_access when the entry holds the other backend.
NativeEagerDirectKernelFields& binding_native_fields(PreparedEagerDirectKernelEntry& entry) {
  return std::get<NativeEagerDirectKernelFields>(entry.backend);
}
OstrelEagerDirectKernelFields& binding_ostrel_fields(PreparedEagerDirectKernelEntry& entry) {
  return std::get<OstrelEagerDirectKernelFields>(entry.backend);
}

TEST(EagerBindingIdentity, CouplingPartsIgnoreTheirIndex) {
  const EagerPreparedKernel spec = binding_vertex();
  const PreparedEagerDirectKernelEntry entry = test::ostrel_eager_entry(spec);
  EagerPreparedKernel plan = spec;
  // The entry still has index 0 for both coupling parts, and binding must succeed anyway: for
  // these kinds the comparison covers the kind alone.
  plan.inputs[2].second = 3;
  plan.inputs[3].second = 9;
  const std::shared_ptr<const EagerDirectCallable> callable = bind_eager_direct_kernel(entry, plan);
  EXPECT_EQ(callable->spec, check_eager_direct_table_widths(4, 2));

  // Index 0 becomes 1 on an input of kind 0, where the index does count. The message prints the
  // entry's list before the plan's, and shows (4, 3) and (5, 9) too although they did not cause
  // the refusal.
  plan.inputs[0].second = 1;
  EXPECT_EQ(failure_of([&] { bind_eager_direct_kernel(entry, plan); }),
            (Failure{"Integrity",
                     "eager direct callable identity for kernel 7 does not match its plan spec: role Vertex/Vertex, "
                     "ordered inputs [(0, 0), (1, 1), (4, 0), (5, 0)]/[(0, 1), (1, 1), (4, 3), (5, 9)], output width "
                     "2/2"}));
}

TEST(EagerBindingIdentity, RoleKindsCountAndWidthMustMatch) {
  // The entry is never reached beyond the identity, so one serves every case.
  const PreparedEagerDirectKernelEntry entry = test::ostrel_eager_entry(binding_vertex());
  struct Case {
    std::function<void(EagerPreparedKernel&)> edit;
    std::string roles;
    std::string plan_inputs;
    std::string widths;
  };
  // The expected texts read entry/plan, and the entry's half stays the same throughout. Kind 5
  // turned into 4 must be refused even though the index of a coupling part is ignored, and a
  // Propagator contract is printed as Finalization. A removed and an added input cover a
  // difference in count.
  const Case cases[] = {
      {[](EagerPreparedKernel& p) { p.contract = EagerKernelContract::Propagator; }, "Vertex/Finalization",
       "[(0, 0), (1, 1), (4, 0), (5, 0)]", "2/2"},
      {[](EagerPreparedKernel& p) { p.contract = EagerKernelContract::Closure; }, "Vertex/Closure",
       "[(0, 0), (1, 1), (4, 0), (5, 0)]", "2/2"},
      {[](EagerPreparedKernel& p) { p.output_arity = 3; }, "Vertex/Vertex", "[(0, 0), (1, 1), (4, 0), (5, 0)]", "2/3"},
      {[](EagerPreparedKernel& p) { p.inputs[3].first = 4; }, "Vertex/Vertex", "[(0, 0), (1, 1), (4, 0), (4, 0)]",
       "2/2"},
      {[](EagerPreparedKernel& p) { p.inputs.pop_back(); }, "Vertex/Vertex", "[(0, 0), (1, 1), (4, 0)]", "2/2"},
      {[](EagerPreparedKernel& p) { p.inputs.push_back({6, 0}); }, "Vertex/Vertex",
       "[(0, 0), (1, 1), (4, 0), (5, 0), (6, 0)]", "2/2"},
  };
  for (const Case& c : cases) {
    // A new plan for every case keeps the edits from adding up.
    EagerPreparedKernel plan = binding_vertex();
    c.edit(plan);
    EXPECT_EQ(failure_of([&] { bind_eager_direct_kernel(entry, plan); }),
              (Failure{"Integrity", fmt::format("eager direct callable identity for kernel 7 does not match its plan "
                                                "spec: role {}, ordered inputs [(0, 0), (1, 1), (4, 0), (5, 0)]/{}, "
                                                "output width {}",
                                                c.roles, c.plan_inputs, c.widths)}))
        << c.roles << " " << c.plan_inputs << " " << c.widths;
  }
}

// One library of DirectTables for kernel 7: the consistent one, one under a short symbol, and
// tables whose metadata or exports are broken one way each.
class EagerBindingNative : public ::testing::Test {
 protected:
  // The dlsym failure messages quote this file name, so the expected texts below change with it.
  static constexpr const char* kLibrary = "eager-binding-tables.so";

  static void SetUpTestSuite() {
    const EagerPreparedKernel spec = binding_vertex();
    std::vector<test::NativeEagerTableSource> tables;
    // Starts from a table that agrees with kernel 7 and applies one edit. The reference passed to
    // the edit is good only during that call, since a later push_back may move the elements.
    const auto add = [&](std::string symbol, const std::function<void(test::NativeEagerTableSource&)>& edit) {
      tables.push_back(test::native_eager_table_source(spec, std::move(symbol)));
      edit(tables.back());
    };
    const auto keep = [](test::NativeEagerTableSource&) {};
    add(test::native_eager_table_symbol(7), keep);
    // A valid C identifier despite its digits, because it starts with an underscore. Its
    // counterpart 9abc is refused below.
    add("_k9abc", keep);
    add("t_flags30", [](auto& t) { t.words[2] = 30; });
    add("t_word5", [](auto& t) { t.words[7] = 5; });
    add("t_null_metadata", [](auto& t) { t.metadata_returns_null = true; });
    // The texts are, in order, the application ABI, the function name, the target triple and the
    // evaluator-state digest, as the expected messages show. An emptied optional stands for a null
    // pointer in the exported metadata.
    add("t_abi_text", [](auto& t) { t.texts[0] = "velmorra-eager-native-direct-table-v2"; });
    add("t_function_name", [](auto& t) { t.texts[1] = "t_other"; });
    add("t_null_triple", [](auto& t) { t.texts[2].reset(); });
    add("t_other_triple", [](auto& t) { t.texts[2] = "aarch64-unknown-linux-gnu"; });
    // Byte 0xff cannot occur in UTF-8. The two letters before it are valid, which is why the
    // message reports index 2.
    add("t_bad_digest", [](auto& t) { t.texts[3] = "ab\xff"; });
    add("t_no_metadata", [](auto& t) { t.export_metadata = false; });
    add("t_no_table", [](auto& t) { t.export_table = false; });
    // The suite holds one reference through a heap-allocated shared_ptr, and TearDownTestSuite
    // gives it up. Entries made by entry() copy the shared_ptr and do not load the library again.
    library_ = new std::shared_ptr<const PinnedNativeLibrary>(test::load_native_eager_tables(tables, kLibrary));
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  void SetUp() override {
    // Tested before the pointer, so a machine without a compiler reports a skip rather than a
    // failed assertion. Either outcome in SetUp keeps the test body from running.
    if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
    ASSERT_TRUE(*library_);
  }

  // Pairs kernel 7 with whatever symbol is given, even an invalid one, so the identity check
  // passes and the symbol or its table decides the result.
  static PreparedEagerDirectKernelEntry entry(std::string symbol) {
    return test::native_eager_entry(binding_vertex(), *library_, std::move(symbol));
  }

  static inline std::shared_ptr<const PinnedNativeLibrary>* library_ = nullptr;
};

TEST_F(EagerBindingNative, BindsTheTableOfTheSymbol) {
  for (const std::string& symbol : {test::native_eager_table_symbol(7), std::string("_k9abc")}) {
    const std::shared_ptr<const EagerDirectCallable> callable = bind_eager_direct_kernel(entry(symbol), binding_vertex());
    EXPECT_EQ(callable->spec, check_eager_direct_table_widths(4, 2));
    EXPECT_EQ(callable->name, symbol);
    ASSERT_FALSE(callable->is_ostrel());
    const auto& native = std::get<EagerNativeTableCallable>(callable->kernel);
    // The callable keeps the library next to the function pointer, which points into that
    // library's code. Comparing the shared pointers shows it is the same object and not a second
    // load.
    EXPECT_EQ(native.library, *library_);
    ASSERT_NE(native.function, nullptr);
    expect_table_computes_one_row(native.function, 4, 2);
  }
}

TEST_F(EagerBindingNative, RefusesTablesThatDoNotMatchTheirEntry) {
  using Edit = std::function<void(PreparedEagerDirectKernelEntry&, EagerPreparedKernel&)>;
  const auto none = [](PreparedEagerDirectKernelEntry&, EagerPreparedKernel&) {};
  const std::string k7 = test::native_eager_table_symbol(7);
  struct Case {
    std::string symbol;
    Edit edit;
    Failure expected;
  };
  // A case either picks a broken table by its symbol or keeps the good table and edits the entry.
  // The digest case does the latter, so its message gives the table's digest as found and the
  // entry's as expected. Both metadata words changed in the library and the entry's own
  // declared_word end in the same incompatible-metadata message.
  const Case cases[] = {
      {k7, [](auto& e, auto&) { binding_native_fields(e).library = nullptr; },
       {"Internal", "native eager DirectTable library is pinned: internal invariant violated"}},
      {k7, [](auto& e, auto&) { binding_native_fields(e).application_abi = "velmorra-eager-native-direct-table-v2"; },
       {"Compatibility",
        "unsupported native eager DirectTable application ABI velmorra-eager-native-direct-table-v2; expected "
        "velmorra-eager-native-direct-table-v1"}},
      {"", none, {"Artifact", "native eager DirectTable symbol must not be empty"}},
      {"9abc", none, {"Artifact", "native eager DirectTable symbol 9abc is not a portable C identifier"}},
      {"k-9", none, {"Artifact", "native eager DirectTable symbol k-9 is not a portable C identifier"}},
      {k7,
       [](auto& e, auto& p) {
         // Both sides are set to 0 so that the identity still agrees and the width check is
         // reached. Changing the entry alone would give the identity failure with output width
         // 0/2.
         e.output_width = 0;
         p.output_arity = 0;
       },
       {"InvalidArgument", "eager direct-table input and output widths must be positive"}},
      {k7, [](auto& e, auto&) { binding_native_fields(e).invocation_row_stride = 48; },
       {"Integrity", fmt::format("native eager DirectTable {} row strides (48, 24) do not match (40, 24)", k7)}},
      {k7, [](auto& e, auto&) { binding_native_fields(e).attachment_row_stride = 16; },
       {"Integrity", fmt::format("native eager DirectTable {} row strides (40, 16) do not match (40, 24)", k7)}},
      {"t_no_metadata", none,
       {"Compatibility",
        "could not load native eager DirectTable metadata symbol t_no_metadata_metadata_v1 from "
        "eager-binding-tables.so: dlsym failed"}},
      {"t_null_metadata", none, {"Integrity", "native eager DirectTable t_null_metadata returned null ABI metadata"}},
      {"t_flags30", none, {"Compatibility", "native eager DirectTable t_flags30 exports incompatible ABI metadata"}},
      {k7, [](auto& e, auto&) { binding_native_fields(e).declared_word = 5; },
       {"Compatibility", fmt::format("native eager DirectTable {} exports incompatible ABI metadata", k7)}},
      {"t_word5", none, {"Compatibility", "native eager DirectTable t_word5 exports incompatible ABI metadata"}},
      {"t_abi_text", none,
       {"Compatibility",
        "native eager DirectTable t_abi_text application ABI is velmorra-eager-native-direct-table-v2, expected "
        "velmorra-eager-native-direct-table-v1"}},
      {"t_function_name", none,
       {"Compatibility", "native eager DirectTable t_function_name function name is t_other, expected t_function_name"}},
      {"t_null_triple", none, {"Integrity", "native eager DirectTable t_null_triple has a null target triple"}},
      {"t_other_triple", none,
       {"Compatibility", fmt::format("native eager DirectTable t_other_triple target triple is "
                                     "aarch64-unknown-linux-gnu, expected {}",
                                     kHostTriple)}},
      {k7, [](auto& e, auto&) { binding_native_fields(e).evaluator_state_digest = std::string(64, '0'); },
       {"Compatibility", fmt::format("native eager DirectTable {} evaluator-state digest is {}, expected {}", k7,
                                     test::kEagerEntryStateDigest, std::string(64, '0'))}},
      {"t_bad_digest", none,
       {"Integrity",
        "native eager DirectTable t_bad_digest has non-UTF-8 evaluator-state digest: invalid utf-8 sequence of 1 "
        "bytes from index 2"}},
      {"t_no_table", none,
       {"Evaluation", "could not load native eager DirectTable symbol t_no_table from eager-binding-tables.so: "
                      "dlsym failed"}},
  };
  for (const Case& c : cases) {
    PreparedEagerDirectKernelEntry bound = entry(c.symbol);
    EagerPreparedKernel plan = binding_vertex();
    c.edit(bound, plan);
    // Counted after the edit, because the first case drops the entry's own reference. Counting
    // earlier would make that case look like a lost reference.
    const long references = library_->use_count();
    EXPECT_EQ(failure_of([&] { bind_eager_direct_kernel(bound, plan); }), c.expected) << c.symbol;
    EXPECT_EQ(library_->use_count(), references) << c.symbol;  // a failed bind keeps no reference
  }
}

TEST(EagerBindingNativeEntries, OneLibraryServesEverySpec) {
  // A second shape next to the vertex: two inputs and one output, so six planes and strides of 24
  // and 16. The parameter index 2 matters for the identity only, as the row in the helper names
  // its own planes.
  EagerPreparedKernel closure;
  closure.kernel_id = 0x1234abcd;
  closure.inputs = {{0, 0}, {6, 2}};
  closure.output_arity = 1;
  closure.contract = EagerKernelContract::Closure;
  const std::vector<EagerPreparedKernel> specs = {binding_vertex(), closure};
  const std::vector<PreparedEagerDirectKernelEntry> entries = test::native_eager_entries(specs);
  if (!test::have_c_compiler()) GTEST_SKIP() << "no C compiler";
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(std::get<NativeEagerDirectKernelFields>(entries[0].backend).library,
            std::get<NativeEagerDirectKernelFields>(entries[1].backend).library);
  // Relies on the entries coming back in the order of the specs. A reordered list would pair
  // different kernels and fail the identity check.
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const std::shared_ptr<const EagerDirectCallable> callable = bind_eager_direct_kernel(entries[k], specs[k]);
    EXPECT_EQ(callable->spec, check_eager_direct_table_widths(static_cast<std::uint32_t>(specs[k].inputs.size()),
                                                              specs[k].output_arity));
    EXPECT_EQ(callable->name, test::native_eager_table_symbol(specs[k].kernel_id));
    expect_table_computes_one_row(std::get<EagerNativeTableCallable>(callable->kernel).function,
                                  specs[k].inputs.size(), specs[k].output_arity);
  }
}

TEST(EagerBindingOstrel, BindsTheAuthenticatedApplication) {
  EagerPreparedKernel spec = binding_vertex();
  // Removed before both the entry and the plan are made from the spec, so the two still agree.
  spec.inputs.pop_back();  // three inputs
  // Both settings differ between the two pairs, so a binder that ignored the stored values and
  // reported fixed ones would fail in one of the rounds.
  for (const auto& [level, compression] : {std::pair{2u, false}, std::pair{1u, true}}) {
    const std::shared_ptr<const EagerDirectCallable> callable =
        bind_eager_direct_kernel(test::ostrel_eager_entry(spec, level, compression), spec);
    EXPECT_EQ(callable->spec, check_eager_direct_table_widths(3, 2));
    // For this backend the callable is named after the application's label, where a native one
    // carries its symbol.
    EXPECT_EQ(callable->name, "planes/k7.osp");
    ASSERT_TRUE(callable->is_ostrel());
    const OstrelPlaneApplication& application = *std::get<EagerOstrelPlaneCallable>(callable->kernel).application;
    EXPECT_EQ(application.label, "planes/k7.osp");
    EXPECT_EQ(application.input_count, 3u);
    EXPECT_EQ(application.output_count, 2u);
    EXPECT_EQ(application.optimization_level, level);
    EXPECT_EQ(application.compression, compression);
  }
}

TEST(EagerBindingOstrel, RefusesDescriptorsThatDoNotPinTheApplication) {
  const EagerPreparedKernel spec = binding_vertex();
  const PreparedEagerDirectKernelEntry original = test::ostrel_eager_entry(spec);
  // A correct descriptor, but of the level-1 image of the same program.
  const std::vector<std::uint8_t> other_descriptor = 
      std::get<OstrelEagerDirectKernelFields>(test::ostrel_eager_entry(spec, 1).backend).descriptor;
  // Shared by the first five cases: a wrong length, magic, version or size field gives this one
  // message, whichever of them is at fault.
  const std::string incompatible =
      "eager plane-table descriptor planes/k7.osp is not compatible with the OstRel 2.22 P-kernel ABI; regenerate the "
      "prepared model";
  struct Case {
    const char* what;
    std::function<void(OstrelEagerDirectKernelFields&)> edit;
    Failure expected;
  };
  // The edits follow the descriptor's layout of 64 bytes: magic up to byte 7, version at 8, size
  // at 12, output count at 20, the row strides at 24 and 28, and the SHA-256 digest of the
  // application in bytes 32 to 63. Integers are little-endian, so writing the single byte at 8 or
  // 12 changes the low byte of its field. The strides 48 and 16 replace the canonical 40 and 24.
  const Case cases[] = {
      {"63 bytes", [](auto& f) { f.descriptor.pop_back(); }, {"Compatibility", incompatible}},
      {"65 bytes", [](auto& f) { f.descriptor.push_back(0); }, {"Compatibility", incompatible}},
      {"magic", [](auto& f) { f.descriptor[7] = '2'; }, {"Compatibility", incompatible}},
      {"version 2", [](auto& f) { f.descriptor[8] = 2; }, {"Compatibility", incompatible}},
      {"size 65", [](auto& f) { f.descriptor[12] = 65; }, {"Compatibility", incompatible}},
      {"no outputs", [](auto& f) { store_le<std::uint32_t>(f.descriptor.data() + 20, 0); },
       {"InvalidArgument", "eager direct-table input and output widths must be positive"}},
      {"invocation stride", [](auto& f) { store_le<std::uint32_t>(f.descriptor.data() + 24, 48); },
       {"Integrity", "eager plane-table descriptor planes/k7.osp has inconsistent canonical row strides"}},
      {"attachment stride", [](auto& f) { store_le<std::uint32_t>(f.descriptor.data() + 28, 16); },
       {"Integrity", "eager plane-table descriptor planes/k7.osp has inconsistent canonical row strides"}},
      {"other application", [&](auto& f) { f.descriptor = other_descriptor; },
       {"Integrity", "eager plane-table descriptor planes/k7.osp does not authenticate its P-kernel source"}},
      {"trailing byte",
       [](auto& f) {
         // The digest is computed again over the longer application and stored in the descriptor,
         // so authentication passes and the extra byte itself is what gets refused. With the old
         // digest the case would stop at the failure of the one above.
         f.application.push_back(0);
         const Sha256Digest digest = sha256(ByteSpan(f.application));
         std::copy(digest.begin(), digest.end(), f.descriptor.begin() + 32);
       },
       {"Integrity", "OstRel plane application planes/k7.osp has 1 unauthenticated trailing bytes"}},
  };
  for (const Case& c : cases) {
    PreparedEagerDirectKernelEntry entry = original;
    c.edit(binding_ostrel_fields(entry));
    EXPECT_EQ(failure_of([&] { bind_eager_direct_kernel(entry, spec); }), c.expected) << c.what;
  }
}

TEST(EagerBindingOstrel, StoredLevelThenCompressionMustMatchTheEntry) {
  const EagerPreparedKernel spec = binding_vertex();
  const PreparedEagerDirectKernelEntry original = test::ostrel_eager_entry(spec);
  const std::string level =
      "eager OstRel plane application planes/k7.osp stores optimization level 2, but its authenticated "
      "prepared-kernel variant declares optimization level 3; regenerate the prepared model";
  const std::string compression =
      "eager OstRel plane application planes/k7.osp stores compression false, but its authenticated prepared-kernel "
      "manifest declares compression true; regenerate the prepared model";
  // The stored image has level 2 and no compression. Declaring (3, false) fails on the level and
  // (2, true) on the compression, while (3, true) is wrong in both and must report the level,
  // which fixes the order of the two checks.
  const std::pair<std::pair<std::uint32_t, bool>, std::string> cases[] = {
      {{3, false}, level},
      {{2, true}, compression},
      {{3, true}, level},
  };
  for (const auto& [declared, message] : cases) {
    PreparedEagerDirectKernelEntry entry = original;
    // Only the entry's declaration changes. The application and its descriptor stay as they were,
    // so authentication still succeeds and the comparison with the stored settings is reached.
    binding_ostrel_fields(entry).optimization_level = declared.first;
    binding_ostrel_fields(entry).compression = declared.second;
    EXPECT_EQ(failure_of([&] { bind_eager_direct_kernel(entry, spec); }), (Failure{"Integrity", message}));
  }
}

}  // namespace
}  // namespace trindle
