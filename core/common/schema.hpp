// Version texts and identifiers that stored artifacts and the module's callers rely on.
// Each is fixed once; changing one breaks artifacts written before.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace trindle::schema {

// The version of the package this engine belongs to.
inline constexpr std::string_view kPackageVersion = "0.2.0";

// The module's ABI version.
inline constexpr std::int64_t kAbiVersion = 1;

// The runtime capabilities this build executes, in ascending byte order.
inline constexpr std::array<std::string_view, 21> kSupportedRuntimeCapabilities = {
    "compiled-plane-arena-v1",
    "eager-direct-arena-v1",
    "ostrel.application.complex-f64.v1",
    "quillara.compiled-asm.complex-f64.v1",
    "quillara.compiled-cpp.complex-f64.v1",
    "trindle.color-contraction.symmetric-group-fft.v1",
    "trindle.compiled.color-contraction-walsh-c2k.v1",
    "trindle.compiled.color-contraction-walsh.v1",
    "trindle.compiled.color-topology-lanes.v1",
    "trindle.compiled.helicity-dual-lane.v1",
    "trindle.compiled.helicity-primary-recurrence.v1",
    "trindle.compiled.helicity-selector-union.v1",
    "trindle.compiled.runtime-selectors.v1",
    "trindle.eager-runtime-layout.complex-f64.v1",
    "trindle.on-the-fly.complex-f64.v1",
    "trindle.on-the-fly.contracted-color.v1",
    "trindle.on-the-fly.lc-color.v1",
    "trindle.recurrence-color.contracted.v1",
    "trindle.recurrence-color.lc.v1",
    "trindle.recurrence-direct-arena.complex-f64.v1",
    "trindle.recurrence-helicity-selector-companion.v2",
};

// Capabilities an artifact may still declare that this build knows but no longer executes: the
// legacy JIT container and the two ids of the eager plan-v2 format.
inline constexpr std::array<std::string_view, 3> kRetiredRuntimeCapabilities = {
    "quillara.legacy-jit-container.complex-f64.v1",
    "trindle.eager-dag.complex-f64.v1",
    "trindle.eager-dag.lc-topology-replay.v1",
};

// The contract named in the identity of a helicity-selector schedule (the SHA-256 of the compact
// JSON object that binds a base schedule digest to its helicity dispatch payload).
inline constexpr std::string_view kRecurrenceSelectorScheduleIdentityContract =
    "velmorra-recurrence-selector-schedule-identity-v1";

// The "abi" of the two commitments of a relation-discovery summary: the retained rejected
// candidates, and the full rejection census.
inline constexpr std::string_view kRecurrenceRetainedRejectionsAbi = "velmorra-recurrence-retained-rejections-v1";
inline constexpr std::string_view kRecurrenceRejectionCensusAbi = "velmorra-recurrence-rejection-census-v1";

// Domain tags of the closure-proof digests of recurrence programs and the direct plans lowered
// from them; build and load must hash under the same texts.
inline constexpr std::string_view kClosureSelectorDomainDigestTag = "velmorra-recurrence-closure-selector-domain-v2";
inline constexpr std::string_view kClosureComponentFactorsDigestTag =
    "velmorra-recurrence-closure-component-factors-v2";
inline constexpr std::string_view kClosureCandidateDigestTag = "velmorra-recurrence-closure-candidate-v1";
inline constexpr std::string_view kClosureCandidateDomainDigestTag = "velmorra-recurrence-closure-candidate-domain-v1";
inline constexpr std::string_view kClosureProofDigestTag = "velmorra-recurrence-closure-proof-v2";
inline constexpr std::string_view kClosureParentCurrentDigestTag = "velmorra-recurrence-closure-parent-current-v2";
inline constexpr std::string_view kClosureThreeLineTraversalDigestTag =
    "velmorra-recurrence-closure-three-line-traversal-v1";

// Domain tags of the reflection proofs of recurrence construction: a transition's current-word
// reversal proof, a source current's colour-reflection root and a current's reflection proof.
inline constexpr std::string_view kTransitionReflectionProofDigestTag =
    "velmorra-recurrence-transition-reflection-proof-v1";
inline constexpr std::string_view kColorReflectionRootDigestTag = "velmorra-recurrence-color-reflection-root-v1";
inline constexpr std::string_view kCurrentReflectionProofDigestTag = "velmorra-recurrence-current-reflection-proof-v1";
inline constexpr std::string_view kDynamicLcColorIdentityDigestTag = "velmorra-recurrence-dynamic-lc-color-identity-v1";

// Domain tags of recurrence construction's certificates, 55 characters each (the digests absorb
// them with their terminating zero byte): a folded pending reflection certificate's proof digest,
// and the closure target-domain digest of a complete recurrence.
inline constexpr std::string_view kPendingReflectionCertificateDigestTag =
    "velmorra-recurrence-pending-reflection-certificate-v1.0";
inline constexpr std::string_view kClosureTargetDomainDigestTag = "velmorra-recurrence-complete-closure-target-domain-v1.0";
static_assert(kPendingReflectionCertificateDigestTag.size() == 55 && kClosureTargetDomainDigestTag.size() == 55);

// The recurrence bootstrap image file and the compact physics binary inside it: their schema
// names (which stand for them in messages) and magics.
inline constexpr std::string_view kRecurrenceBootstrapImageSchema = "velmorra-recurrence-bootstrap-image-v1";
inline constexpr std::string_view kRecurrenceBootstrapImageMagic = "KOLRBIN1";
inline constexpr std::string_view kCompactRecurrencePhysicsSchema = "velmorra-recurrence-bootstrap-physics-v1";
inline constexpr std::string_view kCompactRecurrencePhysicsMagic = "KOLRPHM1";

// The colour-projection certificate body: its magic (30 characters and two zero bytes) and version,
// and the domain tags of its projected current, contribution and closure digests (absorbed with
// their terminating zero byte, 48, 53 and 48 bytes).
inline constexpr std::string_view kColorProjectionBodyMagic{"VELMO-COLOR-PROJECTION-BODY-V1\0\0", 32};
inline constexpr std::uint32_t kColorProjectionBodyVersion = 1;
inline constexpr std::string_view kProjectedCurrentDigestTag = "velmorra-recurrence-color-projection-current-v1";
inline constexpr std::string_view kProjectedContributionDigestTag =
    "velmorra-recurrence-color-projection-contribution-v1";
inline constexpr std::string_view kProjectedClosureDigestTag = "velmorra-recurrence-color-projection-closure-v1";
static_assert(kProjectedCurrentDigestTag.size() == 47 && kProjectedContributionDigestTag.size() == 52 &&
              kProjectedClosureDigestTag.size() == 47);

// Domain tags of the on-the-fly semantic digests, each absorbed with its terminating zero byte: a
// fermion pairing class of a process seed, the process seed itself (its revision is the payload's
// semantic hash revision), and the owner, structural trace and structural proof digests of a
// query's live trace.
inline constexpr std::string_view kOnTheFlyPairingClassDigestTag = "velmorra-on-the-fly-pairing-class-v1.0";
inline constexpr std::string_view kOnTheFlyProcessSeedDigestTag = "velmorra-on-the-fly-process-seed-v2.0";
inline constexpr std::string_view kOnTheFlyOwnerDigestTag = "velmorra-on-the-fly-owner-v2.0";
inline constexpr std::string_view kOnTheFlyStructuralTraceDigestTag = "velmorra-on-the-fly-structural-trace-v1.0";
inline constexpr std::string_view kOnTheFlyStructuralProofDigestTag = "velmorra-on-the-fly-structural-proof-v1.0";
static_assert(kOnTheFlyPairingClassDigestTag.size() == 38 && kOnTheFlyProcessSeedDigestTag.size() == 37 &&
              kOnTheFlyOwnerDigestTag.size() == 30 && kOnTheFlyStructuralTraceDigestTag.size() == 41 &&
              kOnTheFlyStructuralProofDigestTag.size() == 41);

// Domain tags of the remaining digests of a query's live trace: one live current's key, one
// transition's contribution row, one closure's row and its pairing-owner row, and the multisets
// of current keys, contribution rows, closure rows and closure pairing-owner rows.
inline constexpr std::string_view kOnTheFlyCurrentKeyDigestTag = "velmorra-otf-current-key-v1";
inline constexpr std::string_view kOnTheFlyContributionRowDigestTag = "velmorra-otf-contribution-row-v1";
inline constexpr std::string_view kOnTheFlyClosureRowDigestTag = "velmorra-otf-closure-row-v1";
inline constexpr std::string_view kOnTheFlyPairingOwnerRowDigestTag = "velmorra-otf-pairing-owner-row-v1";
inline constexpr std::string_view kOnTheFlyCurrentMultisetDigestTag = "velmorra-otf-current-multiset-v1";
inline constexpr std::string_view kOnTheFlyContributionMultisetDigestTag = "velmorra-otf-contribution-multiset-v1";
inline constexpr std::string_view kOnTheFlyClosureMultisetDigestTag = "velmorra-otf-closure-multiset-v1";
inline constexpr std::string_view kOnTheFlyClosurePairingOwnerMultisetDigestTag =
    "velmorra-otf-closure-pairing-owner-multiset-v1";
static_assert(kOnTheFlyCurrentKeyDigestTag.size() == 27 && kOnTheFlyContributionRowDigestTag.size() == 32 &&
              kOnTheFlyClosureRowDigestTag.size() == 27 && kOnTheFlyPairingOwnerRowDigestTag.size() == 33 &&
              kOnTheFlyCurrentMultisetDigestTag.size() == 32 && kOnTheFlyContributionMultisetDigestTag.size() == 37 &&
              kOnTheFlyClosureMultisetDigestTag.size() == 32 &&
              kOnTheFlyClosurePairingOwnerMultisetDigestTag.size() == 46);

// Domain tag of the family digest of a streamed query family, absorbed as its bare text.
inline constexpr std::string_view kOnTheFlyStreamedQueryFamilyDigestTag = "velmorra-otf-streamed-query-family-v1";
static_assert(kOnTheFlyStreamedQueryFamilyDigestTag.size() == 37);

// Domain tag of the discovered pairing owner of a query's closure: the pairing its Wick lineage
// realises within the seed's pairing classes.
inline constexpr std::string_view kOnTheFlyDiscoveredPairingOwnerDigestTag =
    "velmorra-on-the-fly-discovered-pairing-owner-v1.0";
static_assert(kOnTheFlyDiscoveredPairingOwnerDigestTag.size() == 49);

// Domain tags of a decoded on-the-fly query: the structure of its colour selector over source
// slots, and the whole decoded query.
inline constexpr std::string_view kOnTheFlyStructuralSelectorDigestTag = "velmorra-on-the-fly-structural-selector-v1.0";
inline constexpr std::string_view kOnTheFlyDecodedQueryDigestTag = "velmorra-on-the-fly-decoded-lc-query-v1.0";
static_assert(kOnTheFlyStructuralSelectorDigestTag.size() == 44 && kOnTheFlyDecodedQueryDigestTag.size() == 41);

// The schema digest of the eager lowering input's ABI v1: the SHA-256, as lowercase hexadecimal
// text, of the table and column layout in core/eager/lowering/lowering_input_schema_v1.json.
inline constexpr std::string_view kEagerLoweringInputSchemaDigest =
    "14c4b37acbcea357a9838ca073e82639fbe05f783963fd39208ecac4a77ea9d3";

// The domain tags of relation discovery's digests: the probe hash of a term, the term-vector
// digest, and the schema of the rejected-decision chain's root document.
inline constexpr std::string_view kRelationProbeTag = "velmorra-recurrence-relation-probe-v1";
inline constexpr std::string_view kRelationRowVectorTag = "velmorra-recurrence-relation-row-vector-v1";
inline constexpr std::string_view kRelationRejectedDecisionChainAbi = "velmorra-recurrence-rejected-decision-chain-v1";

// The domain tag of a recurrence relation certificate set's digest: 48 ASCII characters, hashed
// with their terminating zero byte (49 bytes). Never to be changed: the digest identifies the set.
inline constexpr char kRelationCertificateSetTag[] = "velmorra-recurrence-relation-certificate-set-v01";
static_assert(sizeof(kRelationCertificateSetTag) == 49);

// The digest recipe of a recurrence builder input's fermion-pairing tables: the SHA-256 of the
// table-set stream (`sha256_update_table_set`) of the 19 tables in the order of
// FERMION_PAIRING_TABLE_INVENTORY, with nothing before or after. The declared
// `fermion_pairing_digest` of an input is compared with it. Never to be changed once an artifact
// carries such a digest; the name identifies the recipe to the writers of such inputs.
inline constexpr std::string_view kFermionPairingDigestRecipe = "velmorra-fermion-pairing-table-set-sha256-v1";

// The refusal (Integrity) of a contracted on-the-fly evaluation whose colour contraction stores
// convolution kernels without their symmetric-group part: neither colour reducer can run it.
inline constexpr std::string_view kOnTheFlyKernelColorStorageWithoutSymmetricGroup =
    "on-the-fly contracted convolution-kernel color storage has no symmetric-group part";

}  // namespace trindle::schema
