#include "artifact/target.hpp"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

// Where a feature's bit is read.
enum class CpuWord : std::uint8_t {
  None,         // baseline: present on every host this engine is built for
  Leaf1Ecx,
  Leaf7Ebx,     // leaf 7 sub-leaf 0
  Leaf7Ecx,     // leaf 7 sub-leaf 0
  Leaf7Sub1Eax,
  Leaf0DSub1Eax,
  Ext1Ecx,      // leaf 80000001h
};

enum class Condition : std::uint8_t {
  None,
  Baseline,
  OsAvx,           // the OS has enabled the SSE and AVX register state
  OsAvx512,        // OsAvx, the opmask and ZMM state, and FMA and F16C reported
  NotIntelWithoutAvx,  // withheld on an Intel processor that does not report "avx"
};

struct FeatureEntry {
  std::string_view name;
  CpuWord word;
  std::uint8_t bit;
  Condition condition;
};

// The host feature table, in ascending feature order.
constexpr std::array<FeatureEntry, 43> kFeatureTable{{
    {"adx", CpuWord::Leaf7Ebx, 19, Condition::None},
    {"aes", CpuWord::Leaf1Ecx, 25, Condition::None},
    {"avx", CpuWord::Leaf1Ecx, 28, Condition::OsAvx},
    {"avx2", CpuWord::Leaf7Ebx, 5, Condition::OsAvx},
    {"avx512bf16", CpuWord::Leaf7Sub1Eax, 5, Condition::OsAvx512},
    {"avx512bitalg", CpuWord::Leaf7Ecx, 12, Condition::OsAvx512},
    {"avx512bw", CpuWord::Leaf7Ebx, 30, Condition::OsAvx512},
    {"avx512cd", CpuWord::Leaf7Ebx, 28, Condition::OsAvx512},
    {"avx512dq", CpuWord::Leaf7Ebx, 17, Condition::OsAvx512},
    {"avx512f", CpuWord::Leaf7Ebx, 16, Condition::OsAvx512},
    {"avx512ifma", CpuWord::Leaf7Ebx, 21, Condition::OsAvx512},
    {"avx512vbmi", CpuWord::Leaf7Ecx, 1, Condition::OsAvx512},
    {"avx512vbmi2", CpuWord::Leaf7Ecx, 6, Condition::OsAvx512},
    {"avx512vl", CpuWord::Leaf7Ebx, 31, Condition::OsAvx512},
    {"avx512vnni", CpuWord::Leaf7Ecx, 11, Condition::OsAvx512},
    {"avx512vpopcntdq", CpuWord::Leaf7Ecx, 14, Condition::OsAvx512},
    {"bmi1", CpuWord::Leaf7Ebx, 3, Condition::NotIntelWithoutAvx},
    {"bmi2", CpuWord::Leaf7Ebx, 8, Condition::NotIntelWithoutAvx},
    {"cmpxchg16b", CpuWord::None, 0, Condition::Baseline},
    {"f16c", CpuWord::Leaf1Ecx, 29, Condition::None},
    {"fma", CpuWord::Leaf1Ecx, 12, Condition::OsAvx},
    {"fxsr", CpuWord::None, 0, Condition::Baseline},
    {"gfni", CpuWord::Leaf7Ecx, 8, Condition::None},
    {"lzcnt", CpuWord::Ext1Ecx, 5, Condition::None},
    {"movbe", CpuWord::Leaf1Ecx, 22, Condition::None},
    {"pclmulqdq", CpuWord::Leaf1Ecx, 1, Condition::None},
    {"popcnt", CpuWord::Leaf1Ecx, 23, Condition::None},
    {"rdrand", CpuWord::Leaf1Ecx, 30, Condition::None},
    {"rdseed", CpuWord::Leaf7Ebx, 18, Condition::None},
    {"rtm", CpuWord::Leaf7Ebx, 11, Condition::None},
    {"sha", CpuWord::Leaf7Ebx, 29, Condition::None},
    {"sse", CpuWord::None, 0, Condition::Baseline},
    {"sse2", CpuWord::None, 0, Condition::Baseline},
    {"sse3", CpuWord::None, 0, Condition::Baseline},
    {"sse4.1", CpuWord::None, 0, Condition::Baseline},
    {"sse4.2", CpuWord::Leaf1Ecx, 20, Condition::None},
    {"ssse3", CpuWord::None, 0, Condition::Baseline},
    {"vaes", CpuWord::Leaf7Ecx, 9, Condition::None},
    {"vpclmulqdq", CpuWord::Leaf7Ecx, 10, Condition::None},
    {"xsave", CpuWord::Leaf1Ecx, 26, Condition::OsAvx},
    {"xsavec", CpuWord::Leaf0DSub1Eax, 1, Condition::OsAvx},
    {"xsaveopt", CpuWord::Leaf0DSub1Eax, 0, Condition::OsAvx},
    {"xsaves", CpuWord::Leaf0DSub1Eax, 3, Condition::OsAvx},
}};

constexpr bool table_is_ascending() {
  for (std::size_t k = 1; k < kFeatureTable.size(); ++k) {
    if (!(kFeatureTable[k - 1].name < kFeatureTable[k].name)) return false;
  }
  return true;
}
static_assert(table_is_ascending(), "the host feature table must be in ascending feature order");

constexpr std::uint32_t kExtendedLeaf1 = 0x80000001u;

constexpr bool bit_set(std::uint64_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

// The word a table entry reads, zero when the processor does not report its leaf.
std::uint32_t cpu_word(const CpuReadings& r, CpuWord word) {
  switch (word) {
    case CpuWord::None: return 0;
    case CpuWord::Leaf1Ecx: return r.max_basic_leaf >= 1 ? r.leaf1.ecx : 0;
    case CpuWord::Leaf7Ebx: return r.max_basic_leaf >= 7 ? r.leaf7_0.ebx : 0;
    case CpuWord::Leaf7Ecx: return r.max_basic_leaf >= 7 ? r.leaf7_0.ecx : 0;
    case CpuWord::Leaf7Sub1Eax: return r.max_basic_leaf >= 7 ? r.leaf7_1.eax : 0;
    case CpuWord::Leaf0DSub1Eax: return r.max_basic_leaf >= 0x0D ? r.leaf0d_1.eax : 0;
    // A processor that reports no basic leaf beyond 0 offers only the baseline, whatever its
    // extended range says.
    case CpuWord::Ext1Ecx:
      return r.max_basic_leaf >= 1 && r.max_extended_leaf >= kExtendedLeaf1 ? r.leaf80000001.ecx : 0;
  }
  return 0;
}

CpuidRegisters hardware_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegisters out;
  // Leaves the processor does not report are left zero.
  if (__get_cpuid_count(leaf, subleaf, &out.eax, &out.ebx, &out.ecx, &out.edx) == 0) return {};
  return out;
}

std::uint64_t hardware_xgetbv() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0u));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

bool is_canonical_feature_id(std::string_view feature) {
  if (feature.empty()) return false;
  const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(feature.front())) return false;
  return std::all_of(feature.begin() + 1, feature.end(),
                     [&](char c) { return lower_or_digit(c) || c == '-' || c == '.'; });
}

// The probed host features, computed once per process.
const std::vector<std::string>& probed_host_features() {
  static std::once_flag once;
  static std::vector<std::string> features;
  std::call_once(once, [] { features = cpu_features_from_readings(probe_cpu_readings()); });
  return features;
}

// The list that replaces the probed one while a `ScopedHostCpuFeatures` lives.
std::mutex override_mutex;
std::optional<std::vector<std::string>> host_features_override;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Detection.

CpuReadings read_cpu_readings(CpuidInstruction cpuid, XgetbvInstruction xgetbv) {
  TRINDLE_INVARIANT(cpuid != nullptr && xgetbv != nullptr, "read_cpu_readings instructions");
  CpuReadings r;
  const CpuidRegisters leaf0 = cpuid(0, 0);
  r.max_basic_leaf = leaf0.eax;
  char vendor[12];
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  r.vendor.assign(vendor, sizeof vendor);

  if (r.max_basic_leaf >= 1) r.leaf1 = cpuid(1, 0);
  if (r.max_basic_leaf >= 7) {
    r.leaf7_0 = cpuid(7, 0);
    r.leaf7_1 = cpuid(7, 1);
  }
  if (r.max_basic_leaf >= 0x0D) r.leaf0d_1 = cpuid(0x0D, 1);

  r.max_extended_leaf = cpuid(0x80000000u, 0).eax;
  if (r.max_extended_leaf >= kExtendedLeaf1) r.leaf80000001 = cpuid(kExtendedLeaf1, 0);

  // XGETBV faults unless the OS has enabled it, which OSXSAVE reports.
  if (bit_set(r.leaf1.ecx, 27)) r.xcr0 = xgetbv();
  return r;
}

CpuReadings probe_cpu_readings() { return read_cpu_readings(&hardware_cpuid, &hardware_xgetbv); }

std::vector<std::string> cpu_features_from_readings(const CpuReadings& readings) {
  const std::uint32_t leaf1_ecx = cpu_word(readings, CpuWord::Leaf1Ecx);
  const bool xsave_enabled = bit_set(leaf1_ecx, 26) && bit_set(leaf1_ecx, 27);  // XSAVE, OSXSAVE
  // XCR0 counts only when OSXSAVE says the OS maintains it.
  const std::uint64_t xcr0 = xsave_enabled ? readings.xcr0.value_or(0) : 0;
  const bool os_avx = xsave_enabled && bit_set(xcr0, 1) && bit_set(xcr0, 2);
  const bool os_avx512 = os_avx && bit_set(xcr0, 5) && bit_set(xcr0, 6) && bit_set(xcr0, 7) &&
                         bit_set(leaf1_ecx, 12) && bit_set(leaf1_ecx, 29);
  const bool intel = readings.vendor == "GenuineIntel";
  const bool avx_reported = os_avx && bit_set(leaf1_ecx, 28);

  std::vector<std::string> names;
  for (const FeatureEntry& entry : kFeatureTable) {
    bool present = false;
    if (entry.condition == Condition::Baseline) {
      present = true;
    } else if (bit_set(cpu_word(readings, entry.word), entry.bit)) {
      switch (entry.condition) {
        case Condition::None: present = true; break;
        case Condition::OsAvx: present = os_avx; break;
        case Condition::OsAvx512: present = os_avx512; break;
        case Condition::NotIntelWithoutAvx: present = !intel || avx_reported; break;
        case Condition::Baseline: break;
      }
    }
    if (present) names.emplace_back(entry.name);
  }
  return names;
}

std::vector<std::string> detect_host_cpu_features() {
  {
    std::lock_guard lock(override_mutex);
    if (host_features_override) return *host_features_override;
  }
  return probed_host_features();
}

Target Target::host() { return Target{std::string(kHostTriple), detect_host_cpu_features()}; }

ScopedHostCpuFeatures::ScopedHostCpuFeatures(std::vector<std::string> features) {
  TRINDLE_INVARIANT(std::adjacent_find(features.begin(), features.end(), std::greater_equal<>()) ==
                        features.end(),
                    "host CPU feature override must be strictly ascending");
  std::lock_guard lock(override_mutex);
  previous_ = std::exchange(host_features_override, std::move(features));
}

ScopedHostCpuFeatures::~ScopedHostCpuFeatures() {
  std::lock_guard lock(override_mutex);
  host_features_override = std::move(previous_);
}

// ---------------------------------------------------------------------------------------------
// Compatibility rules.

std::vector<std::string> canonical_cpu_feature_set(std::span<const std::string> features,
                                                   std::string_view context) {
  std::vector<std::string> set;
  set.reserve(features.size());
  for (const std::string& feature : features) {
    if (!is_canonical_feature_id(feature)) {
      fail(ErrorKind::Artifact, "{} target CPU feature {} is not a canonical feature ID", context,
           trindle::quoted(feature));
    }
    if (!set.empty() && !(set.back() < feature)) {
      fail(ErrorKind::Artifact, "{} target CPU features must be sorted and unique", context);
    }
    set.push_back(feature);
  }
  return set;
}

void check_target_compatibility(const Target& target, std::string_view context) {
  const std::vector<std::string> declared = canonical_cpu_feature_set(target.cpu_features, context);
  if (target.triple == kHostTriple) {
    if (declared.empty()) return;  // nothing to look for among the host's features
    const std::vector<std::string> host = detect_host_cpu_features();
    std::vector<std::string> missing;
    for (const std::string& feature : declared) {
      if (std::find(host.begin(), host.end(), feature) == host.end()) missing.push_back(feature);
    }
    if (!missing.empty()) {
      fail(ErrorKind::Compatibility, "{} requires unavailable CPU features {}", context,
           quoted_list(missing));
    }
    return;
  }
  if (target.triple == kPortableTriple) {
    if (!declared.empty()) {
      fail(ErrorKind::Compatibility, "{} target {} must not require CPU features", context,
           trindle::quoted(kPortableTriple));
    }
    return;
  }
  fail(ErrorKind::Compatibility, "{} target {} is incompatible with runtime target {}", context,
       trindle::quoted(target.triple), trindle::quoted(kHostTriple));
}

void check_payload_target(const Target& producer_target, const Target& payload_target,
                          std::string_view payload_path) {
  if (payload_target.triple != producer_target.triple) {
    fail(ErrorKind::Compatibility, "payload {} target {} does not match producer target {}",
         trindle::quoted(payload_path), trindle::quoted(payload_target.triple),
         trindle::quoted(producer_target.triple));
  }
  const std::vector<std::string> producer_set =
      canonical_cpu_feature_set(producer_target.cpu_features, "producer");
  const std::vector<std::string> payload_set =
      canonical_cpu_feature_set(payload_target.cpu_features, fmt::format("payload {}", payload_path));
  if (payload_set != producer_set) {
    fail(ErrorKind::Compatibility, "payload {} CPU features {} do not match producer CPU features {}",
         trindle::quoted(payload_path), quoted_set(payload_set), quoted_set(producer_set));
  }
}

}  // namespace trindle
