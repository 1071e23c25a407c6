/*
 * Pins the exact rules and error texts for a target, which pairs a platform triple with a list of
 * CPU feature names. One group of tests runs the checks on feature lists, on a target against the
 * host and on a payload against its producer, comparing error kind and full message through
 * expect_error. The other follows the probe: fake or real CPUID and XGETBV answers become a
 * CpuReadings, and cpu_features_from_readings turns that into sorted names. Tests needing a fixed
 * host hold a ScopedHostCpuFeatures; the one scripting a processor points the global fake at it
 * before calling read_cpu_readings.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/target.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"

namespace trindle {
namespace {

using Strings = std::vector<std::string>;

// Runs `action`, which must throw; returns the error (or a default one after a test failure).
TrindleError caught(const std::function<void()>& action) {
  try {
    action();
  } catch (const TrindleError& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return TrindleError(ErrorKind::Internal, "<none>");
}

void expect_error(const std::function<void()>& action, ErrorKind kind, std::string_view message) {
  const TrindleError e = caught(action);
  EXPECT_EQ(e.kind(), kind) << e.message();
  EXPECT_EQ(e.message(), message);
}

// Names that cpu_features_from_readings gives even when no CPUID leaf is usable, which the leaf
// range test checks with a maximum basic leaf of 0. The list must stay sorted, because it is
// compared with == and passed to std::includes.
const Strings kBaseline = {"cmpxchg16b", "fxsr", "sse", "sse2", "sse3", "sse4.1", "ssse3"};

// The host feature table's names in its order.
const Strings kTableNames = {
    "adx",          "aes",        "avx",        "avx2",        "avx512bf16",     "avx512bitalg",
    "avx512bw",     "avx512cd",   "avx512dq",   "avx512f",     "avx512ifma",     "avx512vbmi",
    "avx512vbmi2",  "avx512vl",   "avx512vnni", "avx512vpopcntdq", "bmi1",       "bmi2",
    "cmpxchg16b",   "f16c",       "fma",        "fxsr",        "gfni",           "lzcnt",
    "movbe",        "pclmulqdq",  "popcnt",     "rdrand",      "rdseed",         "rtm",
    "sha",          "sse",        "sse2",       "sse3",        "sse4.1",         "sse4.2",
    "ssse3",        "vaes",       "vpclmulqdq", "xsave",       "xsavec",         "xsaveopt",
    "xsaves"};

// ---------------------------------------------------------------------------------------------
// Canonical feature sets.

TEST(TargetFeatureSet, AcceptsSortedUniqueCanonicalIds) {
  // Order is plain character order, not numeric or by family: "sse4.2" comes before "ssse3"
  // because '4' sorts below 's', and a name sorts before a longer one that starts with it, as
  // "avx" before "avx2". The empty list is valid, and an ID may begin with a digit.
  const Strings accepted[] = {
      {},
      {"aes", "avx"},
      {"avx", "avx2"},
      {"avx512vbmi", "avx512vbmi2"},
      {"sse", "sse2", "sse4.1", "sse4.2", "ssse3"},
      {"0x", "9-a.b"},
  };
  for (const Strings& features : accepted) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(features, ",")));
    EXPECT_EQ(canonical_cpu_feature_set(features, "producer"), features);
  }
}

TEST(TargetFeatureSet, RefusesNonCanonicalOrUnsortedLists) {
  const std::string unsorted = "producer target CPU features must be sorted and unique";
  const auto not_canonical = [](std::string_view shown) {
    return fmt::format("producer target CPU feature {} is not a canonical feature ID", shown);
  };
  const struct {
    Strings features;
    std::string message;
  } cases[] = {
      {{"avx2", "aes"}, unsorted},
      {{"aes", "aes"}, unsorted},
      {{"avx2", "avx"}, unsorted},
      {{"aes", "avx", "avx"}, unsorted},
      {{"Aes"}, not_canonical(R"("Aes")")},
      {{"avx_2"}, not_canonical(R"("avx_2")")},
      {{""}, not_canonical(R"("")")},
      {{".sse"}, not_canonical(R"(".sse")")},
      {{"-sse"}, not_canonical(R"("-sse")")},
      {{"a b"}, not_canonical(R"("a b")")},
      {{"a\tb"}, not_canonical(R"("a\tb")")},
      {{"ss\xC3\xA9"}, not_canonical("\"ss\xC3\xA9\"")},
      // A later entry that is out of order and not canonical reports its form.
      {{"sse2", "SSE"}, not_canonical(R"("SSE")")},
      {{"aes", "avx", "AVX2"}, not_canonical(R"("AVX2")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error([&] { canonical_cpu_feature_set(c.features, "producer"); }, ErrorKind::Artifact,
                 c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// A declared target against the host.

TEST(TargetCompatibility, HostAndPortableTriples) {
  // Replaces the host's features until the end of the scope, so the rows below do not depend on
  // the machine running the test.
  const ScopedHostCpuFeatures host({"aes", "avx", "sse2"});
  const std::string host_triple(kHostTriple);
  const Target accepted[] = {
      {host_triple, {}},
      {host_triple, {"aes", "avx"}},
      {host_triple, {"aes", "avx", "sse2"}},
      {"portable-64le", {}},
  };
  for (const Target& target : accepted) {
    SCOPED_TRACE(target.triple);
    EXPECT_NO_THROW(check_target_compatibility(target, "producer"));
  }

  std::string upper_triple = host_triple;
  // One changed character is enough to make the triple foreign. With the rows that add a trailing
  // space, this shows that triples are compared exactly, without trimming.
  upper_triple[0] = 'X';
  const std::string incompatible_tail = fmt::format(" is incompatible with runtime target \"{}\"", kHostTriple);
  // A malformed list is an Artifact error, while a well-formed target that does not fit the host
  // is a Compatibility error. In the row with four features, "aes" is present on the host, so the
  // message lists just the other three.
  const struct {
    Target target;
    std::string context;
    ErrorKind kind;
    std::string message;
  } refused[] = {
      {{host_triple, {"avx512f"}}, "producer", ErrorKind::Compatibility,
       R"(producer requires unavailable CPU features ["avx512f"])"},
      // Missing features in ascending order; a canonical name outside the table is never present.
      {{host_triple, {"aes", "avx512f", "sha", "zz-untabled"}}, "payload lib/x.so", ErrorKind::Compatibility,
       R"(payload lib/x.so requires unavailable CPU features ["avx512f", "sha", "zz-untabled"])"},
      {{"portable-64le", {"sse2"}}, "producer", ErrorKind::Compatibility,
       R"(producer target "portable-64le" must not require CPU features)"},
      {{upper_triple, {}}, "producer", ErrorKind::Compatibility,
       fmt::format("producer target \"{}\"{}", upper_triple, incompatible_tail)},
      {{host_triple + " ", {"aes"}}, "producer", ErrorKind::Compatibility,
       fmt::format("producer target \"{} \"{}", host_triple, incompatible_tail)},
      {{"aarch64-apple-darwin", {}}, "recurrence bootstrap producer", ErrorKind::Compatibility,
       "recurrence bootstrap producer target \"aarch64-apple-darwin\"" + incompatible_tail},
      {{"portable-64le ", {}}, "producer", ErrorKind::Compatibility,
       "producer target \"portable-64le \"" + incompatible_tail},
      // The feature list is judged before the triple.
      {{"aarch64-apple-darwin", {"sse2", "aes"}}, "producer", ErrorKind::Artifact,
       "producer target CPU features must be sorted and unique"},
      {{"portable-64le", {"SSE2"}}, "producer", ErrorKind::Artifact,
       R"(producer target CPU feature "SSE2" is not a canonical feature ID)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    expect_error([&] { check_target_compatibility(c.target, c.context); }, c.kind, c.message);
  }
}

TEST(TargetCompatibility, HostTargetUsesTheHostFeatures) {
  // Read before any override is installed, so that the end of the test can show that the real
  // features are back.
  const Strings probed = detect_host_cpu_features();
  EXPECT_EQ(Target::host(), (Target{std::string(kHostTriple), probed}));
  EXPECT_NO_THROW(check_target_compatibility(Target::host(), "producer"));
  {
    const ScopedHostCpuFeatures outer({"aes", "sse2"});
    {
      // Overrides nest: the inner one wins while it lives, and its end brings back the outer list
      // rather than the probed one.
      const ScopedHostCpuFeatures inner({"sse2"});
      EXPECT_EQ(Target::host().cpu_features, Strings{"sse2"});
    }
    EXPECT_EQ(detect_host_cpu_features(), (Strings{"aes", "sse2"}));
    EXPECT_NO_THROW(check_target_compatibility(Target::host(), "producer"));
  }
  EXPECT_EQ(detect_host_cpu_features(), probed);
}

// ---------------------------------------------------------------------------------------------
// A payload's target against the producer's.

TEST(TargetPayload, MustMatchTheProducerTarget) {
  const std::string host_triple(kHostTriple);
  const Target producer{host_triple, {"aes", "avx"}};
  EXPECT_NO_THROW(check_payload_target(producer, producer, "lib/x.so"));
  EXPECT_NO_THROW(check_payload_target(Target{"portable-64le", {}}, Target{"portable-64le", {}}, "a"));

  // A payload must have the same list as its producer, so needing less is refused too: {"aes"}
  // against {"aes", "avx"} is a mismatch. The checks run in a fixed order, triple first, then the
  // form of the lists, then their equality, and the rows with two faults at once pin which error
  // wins.
  const struct {
    Target producer;
    Target payload;
    std::string path;
    ErrorKind kind;
    std::string message;
  } refused[] = {
      {producer, {host_triple, {"aes"}}, "lib/x.so", ErrorKind::Compatibility,
       R"(payload "lib/x.so" CPU features {"aes"} do not match producer CPU features {"aes", "avx"})"},
      {producer, {host_triple, {"aes", "avx", "sha"}}, "lib/x.so", ErrorKind::Compatibility,
       R"(payload "lib/x.so" CPU features {"aes", "avx", "sha"} do not match producer CPU features {"aes", "avx"})"},
      {producer, {host_triple, {}}, "lib/x.so", ErrorKind::Compatibility,
       R"(payload "lib/x.so" CPU features {} do not match producer CPU features {"aes", "avx"})"},
      // The triple is compared before either feature list is examined.
      {{host_triple, {"b", "a"}}, {"portable-64le", {"Z"}}, "lib/x.so", ErrorKind::Compatibility,
       fmt::format(R"(payload "lib/x.so" target "portable-64le" does not match producer target "{}")",
                   host_triple)},
      {{host_triple, {"avx", "aes"}}, {host_triple, {"aes", "avx"}}, "lib/x.so", ErrorKind::Artifact,
       "producer target CPU features must be sorted and unique"},
      {producer, {host_triple, {"AES", "avx"}}, "lib/x.so", ErrorKind::Artifact,
       R"(payload lib/x.so target CPU feature "AES" is not a canonical feature ID)"},
      // The path is quoted in the mismatch messages and shown as written in the label.
      {producer, {host_triple, {"avx"}}, R"(lib/"x".so)", ErrorKind::Compatibility,
       R"(payload "lib/\"x\".so" CPU features {"avx"} do not match producer CPU features {"aes", "avx"})"},
      {producer, {"portable-64le", {}}, R"(lib/"x".so)", ErrorKind::Compatibility,
       fmt::format(R"(payload "lib/\"x\".so" target "portable-64le" does not match producer target "{}")",
                   host_triple)},
      {producer, {host_triple, {"avx", "aes"}}, R"(lib/"x".so)", ErrorKind::Artifact,
       R"(payload lib/"x".so target CPU features must be sorted and unique)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    expect_error([&] { check_payload_target(c.producer, c.payload, c.path); }, c.kind, c.message);
  }
}

// ---------------------------------------------------------------------------------------------
// From CPUID and XGETBV readings to feature names.

constexpr std::uint64_t kXcr0SseAvx = 0x7;          // x87, SSE, AVX state
constexpr std::uint64_t kXcr0SseAvx512 = 0xE7;      // plus opmask, ZMM_Hi256, Hi16_ZMM
constexpr std::uint32_t kXsave = 1u << 26;
// The OS has turned on XSAVE, which makes XGETBV legal to execute; without this bit there is no
// XCR0 value to rely on.
constexpr std::uint32_t kOsxsave = 1u << 27;
constexpr std::uint32_t kAvx = 1u << 28;
constexpr std::uint32_t kFma = 1u << 12;
constexpr std::uint32_t kF16c = 1u << 29;

// A processor reporting every leaf the table reads and an OS that has enabled all state, with no
// feature bits set beyond those that conditions A and B look at.
CpuReadings enabled_readings() {
  CpuReadings r;
  r.max_basic_leaf = 0x16;
  r.max_extended_leaf = 0x80000008u;
  // A vendor other than Intel, so that the bmi1 and bmi2 rows give their names although the AVX
  // bit is clear.
  r.vendor = "AuthenticAMD";
  // FMA and F16C are needed for "avx512f": OsStateConditions shows that it disappears when either
  // bit is clear. With them set, a row that adds just the AVX512F bit gets exactly one new name.
  // The names f16c, fma and xsave therefore belong to the expected base.
  r.leaf1.ecx = kXsave | kOsxsave | kFma | kF16c;
  r.xcr0 = kXcr0SseAvx512;
  return r;
}

Strings sorted_union(Strings a, const Strings& b) {
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  return Strings(all.begin(), all.end());
}

bool contains(const Strings& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(TargetCpuReadings, EachTableBitGivesItsName) {
  struct Row {
    const char* name;
    std::function<std::uint32_t&(CpuReadings&)> word;
    unsigned bit;
  };
  // The reference return type must be spelled out: by default a lambda returns a copy, which
  // cannot serve as the std::uint32_t& that Row::word promises.
  const auto leaf1_ecx = [](CpuReadings& r) -> std::uint32_t& { return r.leaf1.ecx; };
  const auto leaf7_ebx = [](CpuReadings& r) -> std::uint32_t& { return r.leaf7_0.ebx; };
  const auto leaf7_ecx = [](CpuReadings& r) -> std::uint32_t& { return r.leaf7_0.ecx; };
  const auto leaf7_1_eax = [](CpuReadings& r) -> std::uint32_t& { return r.leaf7_1.eax; };
  const auto leaf0d_1_eax = [](CpuReadings& r) -> std::uint32_t& { return r.leaf0d_1.eax; };
  const auto ext1_ecx = [](CpuReadings& r) -> std::uint32_t& { return r.leaf80000001.ecx; };
  // The 36 names here and the 7 of the baseline make up the 43 of kTableNames. A feature added to
  // the table needs an entry in both lists.
  const Row rows[] = {
      {"adx", leaf7_ebx, 19},          {"aes", leaf1_ecx, 25},
      {"avx", leaf1_ecx, 28},          {"avx2", leaf7_ebx, 5},
      {"avx512bf16", leaf7_1_eax, 5},  {"avx512bitalg", leaf7_ecx, 12},
      {"avx512bw", leaf7_ebx, 30},     {"avx512cd", leaf7_ebx, 28},
      {"avx512dq", leaf7_ebx, 17},     {"avx512f", leaf7_ebx, 16},
      {"avx512ifma", leaf7_ebx, 21},   {"avx512vbmi", leaf7_ecx, 1},
      {"avx512vbmi2", leaf7_ecx, 6},   {"avx512vl", leaf7_ebx, 31},
      {"avx512vnni", leaf7_ecx, 11},   {"avx512vpopcntdq", leaf7_ecx, 14},
      {"bmi1", leaf7_ebx, 3},          {"bmi2", leaf7_ebx, 8},
      {"f16c", leaf1_ecx, 29},         {"fma", leaf1_ecx, 12},
      {"gfni", leaf7_ecx, 8},          {"lzcnt", ext1_ecx, 5},
      {"movbe", leaf1_ecx, 22},        {"pclmulqdq", leaf1_ecx, 1},
      {"popcnt", leaf1_ecx, 23},       {"rdrand", leaf1_ecx, 30},
      {"rdseed", leaf7_ebx, 18},       {"rtm", leaf7_ebx, 11},
      {"sha", leaf7_ebx, 29},          {"sse4.2", leaf1_ecx, 20},
      {"vaes", leaf7_ecx, 9},          {"vpclmulqdq", leaf7_ecx, 10},
      {"xsave", leaf1_ecx, 26},        {"xsavec", leaf0d_1_eax, 1},
      {"xsaveopt", leaf0d_1_eax, 0},   {"xsaves", leaf0d_1_eax, 3},
  };
  const Strings base = sorted_union(kBaseline, {"f16c", "fma", "xsave"});
  EXPECT_EQ(cpu_features_from_readings(enabled_readings()), base);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CpuReadings r = enabled_readings();
    // The bit is added rather than assigned, because clearing OSXSAVE in leaf 1 would take "xsave"
    // and the AVX names away. For f16c, fma and xsave the bit is already set, so the result stays
    // equal to base.
    row.word(r) |= 1u << row.bit;
    EXPECT_EQ(cpu_features_from_readings(r), sorted_union(base, {row.name}));
  }

  // Every bit of every word set: the whole table, in its order.
  CpuReadings all = enabled_readings();
  for (CpuidRegisters* regs : {&all.leaf1, &all.leaf7_0, &all.leaf7_1, &all.leaf0d_1, &all.leaf80000001}) {
    *regs = CpuidRegisters{~0u, ~0u, ~0u, ~0u};
  }
  EXPECT_EQ(cpu_features_from_readings(all), kTableNames);
}

TEST(TargetCpuReadings, OsStateConditions) {
  // The names whose presence depends on the state the OS has enabled. "f16c" is left out because
  // it follows its CPUID bit alone, and it is checked separately below.
  const Strings avx_family = {"avx", "avx2", "avx512f", "fma", "xsave", "xsavec", "xsaveopt", "xsaves"};
  const auto with_avx_bits = [](std::uint32_t leaf1_ecx, std::optional<std::uint64_t> xcr0) {
    CpuReadings r = enabled_readings();
    r.leaf1.ecx = leaf1_ecx;
    r.leaf7_0.ebx = (1u << 5) | (1u << 16);  // avx2, avx512f
    r.leaf0d_1.eax = 0xB;                     // xsaveopt, xsavec, xsaves
    r.xcr0 = xcr0;
    return cpu_features_from_readings(r);
  };
  const std::uint32_t all_ecx = kXsave | kOsxsave | kAvx | kFma | kF16c;
  // The AVX names need XSAVE, OSXSAVE and both XCR0 bits 1 and 2: 0x3 lacks bit 2 and 0x5 lacks
  // bit 1, so each gives nothing. "avx512f" needs more: 0xE7 without 0x20 is 0xC7, which keeps YMM
  // state but not opmask state, so that one name goes and the others stay. With the FMA bit clear,
  // "fma" goes as well, since its own bit is missing.
  const struct {
    const char* what;
    std::uint32_t leaf1_ecx;
    std::optional<std::uint64_t> xcr0;
    Strings expected_from_family;
  } cases[] = {
      {"all enabled", all_ecx, kXcr0SseAvx512, avx_family},
      {"YMM state not enabled", all_ecx, 0x3, {}},
      {"AVX state without SSE state", all_ecx, 0x5, {}},
      {"OSXSAVE clear: XCR0 is not consulted", all_ecx & ~kOsxsave, ~std::uint64_t{0}, {}},
      {"XSAVE clear", all_ecx & ~kXsave, kXcr0SseAvx512, {}},
      {"no XCR0 reading", all_ecx, std::nullopt, {}},
      {"no ZMM state", all_ecx, kXcr0SseAvx,
       {"avx", "avx2", "fma", "xsave", "xsavec", "xsaveopt", "xsaves"}},
      {"opmask state missing", all_ecx, kXcr0SseAvx512 & ~std::uint64_t{0x20},
       {"avx", "avx2", "fma", "xsave", "xsavec", "xsaveopt", "xsaves"}},
      {"AVX-512 without F16C", all_ecx & ~kF16c, kXcr0SseAvx512,
       {"avx", "avx2", "fma", "xsave", "xsavec", "xsaveopt", "xsaves"}},
      {"AVX-512 without FMA", all_ecx & ~kFma, kXcr0SseAvx512,
       {"avx", "avx2", "xsave", "xsavec", "xsaveopt", "xsaves"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Strings names = with_avx_bits(c.leaf1_ecx, c.xcr0);
    Strings family;
    std::copy_if(names.begin(), names.end(), std::back_inserter(family),
                 [&](const std::string& n) { return contains(avx_family, n); });
    EXPECT_EQ(family, c.expected_from_family);
    // Conditions on the OS state never hide an unconditioned feature or the baseline.
    EXPECT_EQ(contains(names, "f16c"), (c.leaf1_ecx & kF16c) != 0);
    for (const std::string& name : kBaseline) EXPECT_TRUE(contains(names, name)) << name;
  }
}

TEST(TargetCpuReadings, BmiWithheldOnIntelWithoutAvx) {
  // On GenuineIntel the two BMI names are given only together with AVX; the other vendors tested
  // keep them without it.
  const struct {
    const char* vendor;
    bool avx;
    bool bmi;
  } cases[] = {
      {"GenuineIntel", false, false},
      {"GenuineIntel", true, true},
      {"AuthenticAMD", false, true},
      {"HygonGenuine", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} avx={}", c.vendor, c.avx));
    CpuReadings r = enabled_readings();
    r.vendor = c.vendor;
    if (c.avx) r.leaf1.ecx |= kAvx;
    // adx shares the word with the BMI bits and serves as a control: it must stay in every row,
    // which shows that the withholding touches just those two names.
    r.leaf7_0.ebx = (1u << 3) | (1u << 8) | (1u << 19);  // bmi1, bmi2, adx
    const Strings names = cpu_features_from_readings(r);
    EXPECT_EQ(contains(names, "bmi1"), c.bmi);
    EXPECT_EQ(contains(names, "bmi2"), c.bmi);
    EXPECT_TRUE(contains(names, "adx"));
  }
}

TEST(TargetCpuReadings, LeavesBeyondTheReportedRangeReadAsZero) {
  CpuReadings r = enabled_readings();
  // All bits are set, so a name can be absent only because its leaf lies beyond the reported
  // maximum.
  for (CpuidRegisters* regs : {&r.leaf1, &r.leaf7_0, &r.leaf7_1, &r.leaf0d_1, &r.leaf80000001}) {
    *regs = CpuidRegisters{~0u, ~0u, ~0u, ~0u};
  }
  r.vendor = "AuthenticAMD";

  r.max_basic_leaf = 0;
  r.max_extended_leaf = 0;
  EXPECT_EQ(cpu_features_from_readings(r), kBaseline);
  // Maximum basic leaf 0 gives the baseline alone, even beside an extended range with lzcnt.
  r.max_extended_leaf = 0x80000008u;
  EXPECT_EQ(cpu_features_from_readings(r), kBaseline);

  // 0x0C is one below the leaf with the XSAVE variants and 0x80000000 one below the leaf with
  // lzcnt, while leaf 7 is still in range. "xsave" stays because its bit is in leaf 1.
  r.max_basic_leaf = 0x0C;
  r.max_extended_leaf = 0x80000000u;
  const Strings names = cpu_features_from_readings(r);
  EXPECT_TRUE(contains(names, "avx512f"));
  EXPECT_TRUE(contains(names, "xsave"));
  for (const char* absent : {"xsavec", "xsaveopt", "xsaves", "lzcnt"}) {
    EXPECT_FALSE(contains(names, absent)) << absent;
  }

  // Now leaf 7 is out of range too, along with its subleaf 1, which holds avx512bf16; leaf 1 still
  // gives avx.
  r.max_basic_leaf = 6;
  const Strings leaf6 = cpu_features_from_readings(r);
  EXPECT_TRUE(contains(leaf6, "avx"));
  for (const char* absent : {"avx2", "avx512f", "avx512bf16", "adx", "bmi1", "gfni"}) {
    EXPECT_FALSE(contains(leaf6, absent)) << absent;
  }
}

// A scripted processor for `read_cpu_readings`.
struct FakeProcessor {
  std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidRegisters> leaves;
  std::vector<std::uint32_t> queried;
  int xgetbv_calls = 0;
  std::uint64_t xcr0 = 0;
};
// The two callbacks take no context argument, so they reach the current processor through this
// pointer. It does not own the object: the test sets it just before read_cpu_readings and clears
// it right after, while the local object is still alive.
FakeProcessor* fake = nullptr;

CpuidRegisters fake_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  fake->queried.push_back(leaf);
  const auto found = fake->leaves.find({leaf, subleaf});
  // An unscripted leaf answers with nonzero filler rather than zeros, so that a read which should
  // not happen can show up in the results.
  return found == fake->leaves.end() ? CpuidRegisters{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD} : found->second;
}

std::uint64_t fake_xgetbv() {
  ++fake->xgetbv_calls;
  return fake->xcr0;
}

TEST(TargetCpuReadings, ReadingTheProcessor) {
  // "GenuineIntel" in EBX, EDX, ECX.
  const CpuidRegisters intel_leaf0{1, 0x756e6547u, 0x6c65746eu, 0x49656e69u};

  FakeProcessor old_os;
  old_os.leaves[{0, 0}] = intel_leaf0;
  old_os.leaves[{1, 0}] = CpuidRegisters{0, 0, kXsave | kAvx, 0};
  old_os.leaves[{0x80000000u, 0}] = CpuidRegisters{0x80000000u, 0, 0, 0};
  old_os.xcr0 = kXcr0SseAvx512;
  fake = &old_os;
  const CpuReadings a = read_cpu_readings(&fake_cpuid, &fake_xgetbv);
  fake = nullptr;
  EXPECT_EQ(a.vendor, "GenuineIntel");
  EXPECT_EQ(a.max_basic_leaf, 1u);
  EXPECT_EQ(a.leaf1.ecx, kXsave | kAvx);
  EXPECT_EQ(old_os.xgetbv_calls, 0);  // OSXSAVE clear: XGETBV would fault
  EXPECT_FALSE(a.xcr0.has_value());
  // The exact sequence matters: leaves 7 and 0x0D exceed the maximum of 1, and 0x80000001 exceeds
  // the extended maximum, so none of them is queried and their words stay 0.
  EXPECT_EQ(old_os.queried, (std::vector<std::uint32_t>{0, 1, 0x80000000u}));
  EXPECT_EQ(a.leaf7_0.ebx, 0u);
  EXPECT_EQ(a.leaf80000001.ecx, 0u);
  EXPECT_EQ(cpu_features_from_readings(a), kBaseline);

  FakeProcessor modern;
  // Both maxima sit exactly on the last leaf needed, 0x0D here and 0x80000001 below, so the range
  // checks have to include their limit.
  modern.leaves[{0, 0}] = CpuidRegisters{0x0D, 0x68747541u, 0x444d4163u, 0x69746e65u};  // AuthenticAMD
  modern.leaves[{1, 0}] = CpuidRegisters{0, 0, kXsave | kOsxsave | kAvx, 0};
  modern.leaves[{7, 0}] = CpuidRegisters{0, 1u << 5, 0, 0};
  modern.leaves[{7, 1}] = CpuidRegisters{};
  modern.leaves[{0x0D, 1}] = CpuidRegisters{1, 0, 0, 0};
  modern.leaves[{0x80000000u, 0}] = CpuidRegisters{0x80000001u, 0, 0, 0};
  modern.leaves[{0x80000001u, 0}] = CpuidRegisters{0, 0, 1u << 5, 0};
  modern.xcr0 = kXcr0SseAvx;
  fake = &modern;
  const CpuReadings b = read_cpu_readings(&fake_cpuid, &fake_xgetbv);
  fake = nullptr;
  EXPECT_EQ(b.vendor, "AuthenticAMD");
  EXPECT_EQ(modern.xgetbv_calls, 1);
  EXPECT_EQ(b.xcr0, std::optional<std::uint64_t>(kXcr0SseAvx));
  EXPECT_EQ(b.max_extended_leaf, 0x80000001u);
  // Each extra name traces to one scripted bit: avx and xsave to theirs in leaf 1 ECX, avx2 to
  // leaf 7 EBX bit 5, xsaveopt to leaf 0x0D subleaf 1 EAX bit 0, and lzcnt to leaf 0x80000001 ECX
  // bit 5.
  EXPECT_EQ(cpu_features_from_readings(b),
            sorted_union(kBaseline, {"avx", "avx2", "lzcnt", "xsave", "xsaveopt"}));
}

// ---------------------------------------------------------------------------------------------
// The live probe.

TEST(TargetHostProbe, ListsTableNamesInOrderWithTheBaseline) {
  const Strings names = detect_host_cpu_features();
  EXPECT_TRUE(std::includes(kTableNames.begin(), kTableNames.end(), names.begin(), names.end()))
      << fmt::format("{}", fmt::join(names, ","));
  // Finds the first neighbouring pair in which the left name is not smaller than the right;
  // finding none means strictly ascending, so sorted and free of duplicates.
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()) == names.end());
  EXPECT_TRUE(std::includes(names.begin(), names.end(), kBaseline.begin(), kBaseline.end()));
  // Recomputed from a fresh probe, this ties the public list to the same conversion that the tests
  // above drive with made-up readings.
  EXPECT_EQ(names, cpu_features_from_readings(probe_cpu_readings()));

  // The compiler's own detection agrees where its meaning is the same.
  __builtin_cpu_init();
  const std::pair<bool, const char*> checks[] = {
      {__builtin_cpu_supports("sse4.2") != 0, "sse4.2"}, {__builtin_cpu_supports("popcnt") != 0, "popcnt"},
      {__builtin_cpu_supports("aes") != 0, "aes"},       {__builtin_cpu_supports("pclmul") != 0, "pclmulqdq"},
      {__builtin_cpu_supports("avx") != 0, "avx"},       {__builtin_cpu_supports("avx2") != 0, "avx2"},
      {__builtin_cpu_supports("fma") != 0, "fma"},       {__builtin_cpu_supports("avx512f") != 0, "avx512f"},
  };
  // Equality works in both directions: a name the compiler denies must be absent, too.
  for (const auto& [supported, name] : checks) EXPECT_EQ(contains(names, name), supported) << name;
}

}  // namespace
}  // namespace trindle
