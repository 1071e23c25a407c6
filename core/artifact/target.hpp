// Target compatibility and the host's CPU features.
//
// An artifact names the target it was produced for (its producer's `Target`, and optionally one
// per payload). This header describes the host (`kHostTriple` and the processor features it
// offers), fixes the canonical form of a declared CPU feature list, and decides whether a declared
// target runs on this host and whether a payload's target agrees with its producer's.
//
// Host features are detected once per process from CPUID and XGETBV. Detection is split in two so
// that it can be exercised without the machine's own processor: `read_cpu_readings` collects the
// raw readings through replaceable instructions, and `cpu_features_from_readings` maps readings to
// feature names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"

namespace trindle {

// A target with this triple asks only for a 64-bit little-endian machine and declares no CPU
// features; every host satisfies it.
inline constexpr std::string_view kPortableTriple = "portable-64le";

// The names of the host feature table present on this host, in ascending feature order; always
// includes the baseline names "cmpxchg16b", "fxsr", "sse", "sse2", "sse3", "sse4.1", "ssse3".
// The processor is probed on the first call only.
std::vector<std::string> detect_host_cpu_features();

// `Target::host()` is the host's own target: `kHostTriple` and `detect_host_cpu_features()`.

// Checks that `features` are canonical feature IDs in strictly ascending byte order and returns
// them as a feature set. Artifact "{context} target CPU feature {quoted} is not a canonical feature
// ID" or "{context} target CPU features must be sorted and unique".
std::vector<std::string> canonical_cpu_feature_set(std::span<const std::string> features,
                                                   std::string_view context);

// Fails unless `target` can run on this host: the host triple with features the host has, or the
// portable triple with no features. Feature-list form errors are Artifact, the rest Compatibility.
void check_target_compatibility(const Target& target, std::string_view context);

// Fails unless a payload's target names exactly the producer's triple and CPU features
// (Compatibility; form errors of either feature list are Artifact).
void check_payload_target(const Target& producer_target, const Target& payload_target,
                          std::string_view payload_path);

// ---------------------------------------------------------------------------------------------
// Processor feature detection.

struct CpuidRegisters {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// The CPUID and XGETBV readings the host feature table is decided from. A leaf that the processor
// does not report is all zero.
struct CpuReadings {
  std::uint32_t max_basic_leaf = 0;     // leaf 0, EAX
  std::uint32_t max_extended_leaf = 0;  // leaf 80000000h, EAX
  std::string vendor;                   // leaf 0, EBX EDX ECX: "GenuineIntel", "AuthenticAMD", ...
  CpuidRegisters leaf1;
  CpuidRegisters leaf7_0;  // leaf 7, sub-leaf 0
  CpuidRegisters leaf7_1;  // leaf 7, sub-leaf 1
  CpuidRegisters leaf0d_1;  // leaf 0Dh, sub-leaf 1
  CpuidRegisters leaf80000001;
  // XCR0; read only when leaf 1 reports OSXSAVE (the instruction faults otherwise).
  std::optional<std::uint64_t> xcr0;
};

using CpuidInstruction = CpuidRegisters (*)(std::uint32_t leaf, std::uint32_t subleaf);
using XgetbvInstruction = std::uint64_t (*)();

// Collects the readings through `cpuid` and `xgetbv`: leaves beyond the reported maxima are not
// queried, and `xgetbv` is called only when leaf 1 ECX bit 27 (OSXSAVE) is set.
CpuReadings read_cpu_readings(CpuidInstruction cpuid, XgetbvInstruction xgetbv);

// The readings of this machine's processor.
CpuReadings probe_cpu_readings();

// The names of the host feature table that the readings report, in ascending feature order,
// baseline names included.
std::vector<std::string> cpu_features_from_readings(const CpuReadings& readings);

// Test seam: while an instance lives, `detect_host_cpu_features` (and everything built on it)
// returns `features` instead of the probed list, process-wide. `features` must be strictly
// ascending. Instances nest; each restores what it replaced.
class ScopedHostCpuFeatures {
 public:
  explicit ScopedHostCpuFeatures(std::vector<std::string> features);
  ~ScopedHostCpuFeatures();
  ScopedHostCpuFeatures(const ScopedHostCpuFeatures&) = delete;
  ScopedHostCpuFeatures& operator=(const ScopedHostCpuFeatures&) = delete;

 private:
  std::optional<std::vector<std::string>> previous_;
};

}  // namespace trindle
