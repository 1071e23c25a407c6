/*
 * Tests the checks on a source dispatch catalog, a list of domains that hold keys made of a state
 * key and a descriptor. One test feeds small catalogs to the checker and compares outcomes, where
 * domains are named by their index from 0. The other goes through the process-plan check, which
 * also wants source rows to exist and returns the catalog with the keys of each domain sorted.
 */
#include "arena_plan/source_catalog.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;

// A spin-state key of `spin` for a state of kind `kind` with helicity, chirality and orientation.
SourceDispatchKey spin_key(std::int32_t spin, std::uint8_t kind, std::int32_t helicity, std::int32_t chirality = 1,
                           std::uint8_t orientation = 0) {
  // The cases use kind 0 for a scalar, 1 and 2 for Weyl and Dirac fermions, 3 for a vector and 4
  // for spin-2.
  return {DirectSourceStateKey::spin_state(spin), {0, 0, 0, helicity, chirality, orientation, kind}};
}
SourceDispatchKey variant_key(std::uint32_t row, std::uint32_t variant) {
  return {DirectSourceStateKey::runtime_variant(row, variant), {0, 0, 0, 1, 1, 0, 3}};
}

// The key's state massive, its mass model parameter 0.
SourceDispatchKey massive(SourceDispatchKey key) {
  key.descriptor.mass_tag = 1;
  return key;
}

Outcome source_refusal(const std::string& message) {
  return failure(ErrorKind::InvalidArgument, "direct recurrence " + message);
}

TEST(SourceDispatchCatalog, ChecksEveryDomain) {
  // The kind decides which rule applies: chirality 0 is refused for Weyl kind 1 but accepted for
  // Dirac kind 2. A repeat is judged on the state key alone, so two keys of spin 2 clash although
  // their helicities are +1 and -1. Variant keys compare both values, so (4, 1) and (4, 2) may
  // stand together.
  const struct {
    const char* what;
    SourceDispatchCatalog catalog;
    Outcome outcome;
  } cases[] = {
      {"a vector of helicity 0", {{spin_key(0, 3, 0)}}, ok()},
      {"a vector of helicity 2", {{spin_key(0, 3, 2)}}, source_refusal("vector source helicity must be -1, 0, or +1")},
      {"a scalar of helicity 1", {{spin_key(0, 0, 1)}}, source_refusal("scalar source helicity must be zero")},
      {"a spin-2 of helicity -2", {{spin_key(0, 4, -2)}}, ok()},
      {"a spin-2 of helicity 3", {{spin_key(0, 4, 3)}}, source_refusal("spin-2 source helicity must be between -2 and +2")},
      // Without a mass parameter the source is massless at every point, and its tensor is refused but
      // at helicities -2 and +2; a mass parameter's value is the run's.
      {"a massless spin-2 of helicity 1", {{spin_key(0, 4, 1)}},
       source_refusal("massless spin-2 source helicity must be -2 or +2")},
      {"a massless spin-2 of helicity 0", {{spin_key(0, 4, 0)}},
       source_refusal("massless spin-2 source helicity must be -2 or +2")},
      {"a spin-2 of helicity 0 with a mass parameter", {{massive(spin_key(0, 4, 0))}}, ok()},
      {"a fermion of helicity 0", {{spin_key(0, 2, 0)}}, source_refusal("fermion source helicity must be -1 or +1")},
      {"a self-conjugate fermion", {{spin_key(0, 1, 1, 1, 2)}},
       source_refusal("SourceIR fermion cannot use self-conjugate orientation")},
      {"a Weyl fermion of chirality 0", {{spin_key(0, 1, 1, 0)}}, source_refusal("Weyl source chirality must be -1 or +1")},
      {"a Dirac fermion of chirality 0", {{spin_key(0, 2, 1, 0)}}, ok()},
      {"mixed keys", {{variant_key(0, 1), spin_key(0, 3, 1)}},
       source_refusal("source dispatch domain 0 mixes spin and runtime-variant keys")},
      {"a repeated spin key", {{spin_key(1, 3, 1)}, {spin_key(2, 3, 1), spin_key(2, 3, -1)}},
       source_refusal("source dispatch domain 1 repeats a dispatch key")},
      {"a repeated variant key", {{variant_key(4, 1), variant_key(4, 1)}},
       source_refusal("source dispatch domain 0 repeats a dispatch key")},
      {"variant keys differing in the second value", {{variant_key(4, 1), variant_key(4, 2)}}, ok()},
      {"an empty domain", {{spin_key(1, 3, 1)}, {}}, source_refusal("source dispatch domain 1 is empty")},
      {"no domain", {}, source_refusal("source catalog must contain at least one dispatch domain")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome_of([&] { check_direct_source_catalog(c.catalog); }), c.outcome);
  }
  // The catalog itself is valid, so the failure comes from the false flag, and it is an Integrity
  // error where the catalog refusals are InvalidArgument.
  EXPECT_EQ(outcome_of([] { check_process_plan_source_catalog(false, {{spin_key(1, 3, 1)}}); }),
            failure(ErrorKind::Integrity, "process recurrence plan has no source rows"));
}

TEST(SourceDispatchCatalog, KeysComeBackAscending) {
  const SourceDispatchCatalog canonical = check_process_plan_source_catalog(
      true, {{spin_key(3, 3, 1), spin_key(-1, 3, -1), spin_key(0, 3, 0)}, {variant_key(2, 0), variant_key(1, 5)}});
  std::vector<std::int32_t> spins;
  for (const SourceDispatchKey& key : canonical[0]) spins.push_back(static_cast<std::int32_t>(key.key.first));
  // Spins are ordered as signed numbers: taken as an unsigned 32-bit value, -1 would be 4294967295
  // and come after 3.
  EXPECT_EQ(spins, (std::vector<std::int32_t>{-1, 0, 3}));
  // (1, 5) comes before (2, 0) because the first value decides; the domains themselves keep their
  // places.
  EXPECT_EQ(canonical[1][0].key.first, 1u);
  EXPECT_EQ(canonical[1][1].key.first, 2u);
}

}  // namespace
}  // namespace trindle
