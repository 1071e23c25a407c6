/*
 * Checks the rules for the source records, which tie each external leg to a current, a value slot,
 * a momentum slot and a typed description of its particle. Two tables edit a toy manifest and
 * state the outcome: the first covers the record against the rest of the manifest, the second the
 * typed description against its own rules, its flattened copies and the other sources. The last
 * test leaves the manifest check aside and feeds pairs of records to the identity check, which
 * remembers earlier sources in a set of maps.
 */
#include "engine/compiled/validation/source_validation.hpp"

#include <gtest/gtest.h>

#include "validation/validation_support.hpp"

namespace trindle {
namespace {

using test::ManifestCase;
using test::source_record;

// Returns a reference, so writing through it edits the typed description and leaves the flattened
// copies in the record as they were.
GenericSourceIrManifest& source_ir(ExecutionManifest& m, std::size_t i) { return source_record(m, i).source_ir; }

// Every source's declared crossing, and the crossing the initial legs apply, changed alike.
void cross_every_source(ExecutionManifest& m, void (*change)(GenericCrossingIrManifest&)) {
  // Sources of the same particle must agree in their typed description, so changing only one would
  // trip that comparison first. Final legs keep their applied crossing because it has to be the
  // identity. The change is a plain function pointer, which takes only lambdas without captures.
  for (GenericSourceRecordManifest& source : m.runtime_schema.source_fill.sources) {
    change(source.source_ir.crossing);
    if (source.side == "initial") change(source.applied_crossing);
  }
}

// The records must fit the rest of the manifest: their count, ids, currents, parameter offsets,
// value slots, momentum slots and legs.
TEST(SourceValidation, ChecksEachSourceAgainstTheStoragesAndItsLeg) {
  // Current 9 does not exist, while current 4 exists but is not a source's current, so the two
  // rows reach different messages. Ids must equal the record's position, which is why id 2 at
  // index 1 is refused.
  const ManifestCase cases[] = {
      {"another count", [](ExecutionManifest& m) { m.runtime_schema.source_fill.source_count = 5; },
       test::artifact("generic source count does not match DAG summary")},
      {"another id", [](ExecutionManifest& m) { source_record(m, 1).source_id = 2; },
       test::artifact("generic source id mismatch at index 1")},
      {"a missing current", [](ExecutionManifest& m) { source_record(m, 0).current_id = 9; },
       test::artifact("generic source 0 references missing current 9")},
      {"a combined current", [](ExecutionManifest& m) { source_record(m, 0).current_id = 4; },
       test::artifact("generic source 0 does not match its current slot")},
      {"a gap before its parameters", [](ExecutionManifest& m) {
         // The range 2 to 3 is still one component wide, as the toy's scalar sources need, but
         // source 1 should start at 1, where source 0 stops. Moving both ends isolates the gap
         // from a wrong width.
         source_record(m, 1).source_parameter_start = 2;
         source_record(m, 1).source_parameter_stop = 3;
       },
       test::artifact("generic source 1 has inconsistent component offsets")},
      {"an unpropagated value slot", [](ExecutionManifest& m) { source_record(m, 0).value_slot.variant = "unpropagated"; },
       test::artifact("generic value slot reference for current 0 uses variant \"unpropagated\", expected \"source\"")},
      {"another kind", [](ExecutionManifest& m) { source_record(m, 0).source_kind = "internal"; },
       test::artifact("unsupported generic source kind \"internal\"")},
      {"another side", [](ExecutionManifest& m) { source_record(m, 0).side = "left"; },
       test::artifact("generic source 0 has invalid side \"left\"")},
      {"no physical PDG code", [](ExecutionManifest& m) { source_record(m, 2).physical_pdg = 0; },
       test::artifact("generic source 2 has invalid physics metadata")},
      {"an ancestry of zero", [](ExecutionManifest& m) { source_record(m, 2).helicity_ancestry = JsonValue(std::string("0")); },
       test::artifact("generic source 2 has invalid physics metadata")},
      {"a missing momentum slot", [](ExecutionManifest& m) { source_record(m, 3).input_momentum_slot = 9; },
       test::artifact("generic source 3 references missing momentum slot 9")},
      {"the label of another leg", [](ExecutionManifest& m) { source_record(m, 3).leg_label = 2; },
       test::artifact("generic source 3 does not match its external particle")},
      {"more source parameters than the records",
       [](ExecutionManifest& m) {
         // The layout is made consistent in itself: five source components, a flattened length one
         // higher and all real-valued indices moved up by one, the first from 4 to 5. What remains
         // is the disagreement with the records, which cover only four components.
         GenericParameterLayoutManifest& layout = m.runtime_schema.parameter_layout;
         layout.source_component_parameter_count = 5;
         layout.parameter_count_if_flattened = 26;
         for (std::uint64_t& index : layout.real_valued_inputs) ++index;
       },
       test::artifact("generic source parameter count does not match source records")},
  };
  test::expect_manifest_cases(cases);
}

// Covers the particle identity, statistics, wavefunction, crossing and states of a source, then
// the agreement of the flattened fields with them and of the sources with each other.
TEST(SourceValidation, ChecksTheTypedSourceIr) {
  // The toy's particle is its own antiparticle, so giving it a particle orientation contradicts
  // the relation. A crossing phase must be finite and not zero.
  const ManifestCase cases[] = {
      {"an empty display name", [](ExecutionManifest& m) { source_ir(m, 0).identity.display_name = ""; },
       test::artifact("generic source 0 has incomplete typed particle identity")},
      {"no antiparticle label", [](ExecutionManifest& m) { source_ir(m, 0).identity.anti_pdg_label = 0; },
       test::artifact("generic source 0 has an invalid antiparticle relation")},
      {"a particle orientation", [](ExecutionManifest& m) { source_ir(m, 0).identity.orientation = ParticleOrientation::Particle; },
       test::artifact("generic source 0 orientation is inconsistent with its antiparticle relation")},
      {"no declared states", [](ExecutionManifest& m) { source_ir(m, 0).states.clear(); },
       test::artifact("generic source 0 has invalid typed SourceIR metadata")},
      {"a declared phase of zero", [](ExecutionManifest& m) { source_ir(m, 0).crossing.phase = {0.0, 0.0}; },
       test::artifact("generic source 0 has invalid declared CrossingIR metadata")},
      {"an applied phase of NaN", [](ExecutionManifest& m) { source_record(m, 0).applied_crossing.phase[1] = std::nan(""); },
       test::artifact("generic source 0 has invalid applied CrossingIR metadata")},
      {"fermion statistics", [](ExecutionManifest& m) { source_ir(m, 0).statistics = ParticleStatistics::Fermion; },
       test::artifact("generic source 0 statistics disagree with its wavefunction family")},
      {"a vector of one component", [](ExecutionManifest& m) { source_ir(m, 0).wavefunction_family = WavefunctionFamily::Vector; },
       test::artifact("generic source 0 has unsupported wavefunction kind vector with dimension 1")},
      {"a fermion of three components",
       [](ExecutionManifest& m) {
         // Statistics and family change together, since a fermion statistic on a scalar is refused
         // by a check of its own; this leaves the dimension of 3 as the cause.
         source_ir(m, 0).statistics = ParticleStatistics::Fermion;
         source_ir(m, 0).wavefunction_family = WavefunctionFamily::Fermion;
         source_ir(m, 0).component_dimension = 3;
       },
       test::artifact("generic source 0 has unsupported wavefunction kind fermion with dimension 3")},
      {"a self-conjugate fermion of four components",
       [](ExecutionManifest& m) {
         // Four components get past the dimension check that refused three, so the refusal now
         // comes from the particle still being self-conjugate.
         source_ir(m, 0).statistics = ParticleStatistics::Fermion;
         source_ir(m, 0).wavefunction_family = WavefunctionFamily::Fermion;
         source_ir(m, 0).component_dimension = 4;
       },
       test::artifact("generic source 0 is an unsupported self-conjugate fermion source")},
      {"a flattened wavefunction kind", [](ExecutionManifest& m) { source_record(m, 0).wavefunction_kind = "vector"; },
       test::artifact("generic source 0 flattened field wavefunction_kind disagrees with typed metadata")},
      {"a final leg flattened as crossed", [](ExecutionManifest& m) { source_record(m, 2).crossing = "negate-incoming-momentum"; },
       test::artifact("generic source 2 flattened field crossing disagrees with typed metadata")},
      {"an initial leg applying another crossing",
       [](ExecutionManifest& m) { source_record(m, 0).applied_crossing.helicity_factor = -1; },
       test::artifact("generic source 0 applied crossing does not match its declared SourceIR crossing")},
      {"initial legs applying whatever they declare",
       [](ExecutionManifest& m) { cross_every_source(m, [](GenericCrossingIrManifest& c) { c.helicity_factor = -1; }); },
       test::ok()},
      {"a final leg applying a helicity factor", [](ExecutionManifest& m) { source_record(m, 2).applied_crossing.helicity_factor = -1; },
       test::artifact("generic source 2 final-state applied crossing is not identity")},
      {"a flattened spin state as text", [](ExecutionManifest& m) { source_record(m, 0).spin_state = JsonValue(std::string("0")); },
       test::artifact("generic source 0 has an invalid flattened spin state")},
      {"a scalar of helicity 2", [](ExecutionManifest& m) { source_ir(m, 0).states[0].helicity = 2; },
       test::artifact("generic source 0 SourceIR state 0 is outside the supported helicity/chirality range")},
      {"a structured spin state under a spin factor",
       [](ExecutionManifest& m) {
         // A spin factor of -1 has to multiply the state, which is defined for a single number but
         // not for a list. Declared and applied crossings change alike, so the row gets as far as
         // the states.
         cross_every_source(m, [](GenericCrossingIrManifest& c) { c.spin_state_factor = -1; });
         for (GenericSourceRecordManifest& s : m.runtime_schema.source_fill.sources) {
           // All sources get the same list, to keep their descriptions equal to each other.
           s.source_ir.states[0].spin_state.value = std::vector<std::int32_t>{0, 1};
         }
       },
       test::artifact("generic source 0 SourceIR state 0 is invalid: crossing cannot multiply a structured source spin "
                      "state")},
      {"an undeclared current state", [](ExecutionManifest& m) { source_record(m, 0).source_helicity = 1; },
       test::artifact("generic source 0 current state is not declared by its typed SourceIR")},
      {"the same slot with the states in another order",
       [](ExecutionManifest& m) {
         // Copied out first, because the assignment below replaces the list it comes from.
         const GenericSourceStateIrManifest zero = source_ir(m, 0).states[0];
         GenericSourceStateIrManifest one = zero;
         one.spin_state.value = 1;
         // Both sources declare the same two states, 0 and 1, but in opposite order. The
         // comparison is sensitive to order, so this counts as a disagreement.
         source_ir(m, 0).states = {zero, one};
         source_ir(m, 1).states = {one, zero};
         // Puts source 1 on the slot that source 0 uses, so the two are compared as alternatives
         // for one momentum slot.
         source_record(m, 1).input_momentum_slot = 0;
       },
       test::artifact("generic source 1 disagrees with canonical SourceIR metadata for momentum slot 0")},
      {"the same particle of another basis",
       [](ExecutionManifest& m) {
         // The typed basis and its flattened copy change together, or the check of the flattened
         // fields would answer first. The sources keep separate momentum slots, so it is the
         // shared particle \"h\" that links them.
         source_ir(m, 1).basis = "scalar-2";
         source_record(m, 1).source_basis = "scalar-2";
       },
       test::artifact("generic source 1 disagrees with canonical SourceIR metadata for oriented particle \"h\"")},
  };
  test::expect_manifest_cases(cases);
}

// What one source declares as its antiparticle must match what the antiparticle's own source
// declares, and the reverse. This can only be checked once both have been seen.
TEST(SourceValidation, RequiresParticleAndAntiparticleToMirrorEachOther) {
  std::unique_ptr<ExecutionManifest> m = test::toy_manifest();
  // Builds one side of a pair from a toy record. The canonical ids and labels mirror each other by
  // construction, as p with 9 and -9 against p~ with -9 and 9; only the display names are left to
  // the caller.
  auto oriented = [&](std::size_t slot, bool anti, std::string_view display, std::string_view anti_display) {
    // A copy, so the manifest stays as it is. It keeps the momentum slot of the record it came
    // from, and the pair therefore takes its slots from two different records.
    GenericSourceRecordManifest source = source_record(*m, slot);
    GenericParticleIdentityIrManifest& id = source.source_ir.identity;
    id.canonical_id = anti ? "p~" : "p";
    id.anti_canonical_id = anti ? "p" : "p~";
    id.pdg_label = anti ? -9 : 9;
    id.anti_pdg_label = -id.pdg_label;
    id.display_name = display;
    id.anti_display_name = anti_display;
    id.orientation = anti ? ParticleOrientation::Antiparticle : ParticleOrientation::Particle;
    id.self_conjugate = false;
    return source;
  };
  const GenericSourceRecordManifest particle = oriented(0, false, "p", "p~");
  const GenericSourceRecordManifest antiparticle = oriented(1, true, "p~", "p");
  // The canonical id is still p~, so it is matched with the particle, but the particle calls its
  // antiparticle \"p~\" and not \"pbar\".
  const GenericSourceRecordManifest misnamed = oriented(1, true, "pbar", "p");
  // The valid pair is tried in both orders, since either side may come first. The records are held
  // by pointer, which saves copying them into the list.
  for (const auto& [first, second, expected] :
       {std::tuple{&particle, &antiparticle, test::ok()}, std::tuple{&antiparticle, &particle, test::ok()},
        std::tuple{&particle, &misnamed,
                   test::artifact("generic source 1 has a non-involutive particle/antiparticle identity relation for "
                                  "\"p~\"")}}) {
    // The maps collect what earlier sources declared, so each pair starts with new ones; otherwise
    // a pair would also be judged against the one before.
    SourceIdentityMaps maps;
    EXPECT_EQ(test::outcome_of([&] {
                // The first call records the identity and the second compares with it. The index
                // is the position in the pair, which is why the expected message names source 1.
                validate_generic_source_identity(maps, 0, *first);
                validate_generic_source_identity(maps, 1, *second);
              }),
              expected);
  }
}

}  // namespace
}  // namespace trindle
