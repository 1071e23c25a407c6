/*
 * Checks the tables that turn a JSON name into the position of an enumeration variant or a record
 * field, and the reading of spin states from parsed values. The two table tests wrap each call in
 * a function object and pass it through one helper, which turns either outcome into a string.
 * Successes and failures can thus share a table. No text position is involved anywhere here, so
 * the expected messages end without a line and column.
 */
#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "records/crossing_ir.hpp"
#include "records/evaluator_manifest.hpp"
#include "records/gauge.hpp"
#include "records/helicity_proofs.hpp"
#include "records/manifest_names.hpp"
#include "records/particle_identity.hpp"
#include "records/source_ir.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// Returns the index in decimal, or the message when the name is refused. Only JsonReadError is
// caught; an exception of another type leaves the helper and fails the test.
std::string lookup(const std::function<std::size_t()>& call) {
  try {
    return std::to_string(call());
  } catch (const JsonReadError& error) {
    return error.message();
  }
}

// Positions count from zero in the order the error messages list the names, so the fifth gauge,
// "model-supplied", gives 4. The same spelling can have another position in another enumeration:
// "auxiliary" is 3 among the statistics but 5 among the wavefunction families. Matching is exact
// in case and hyphens, and an empty name is reported like any other unknown one.
TEST(Manifest3Names, EnumerationTables) {
  // The calls are stored and run later, inside the helper, so an exception they throw reaches its
  // handler instead of escaping while the table is built.
  const struct {
    std::function<std::size_t()> call;
    std::string_view result;
  } cases[] = {
      {[] { return variant_index<Gauge>("feynman"); }, "0"},
      {[] { return variant_index<Gauge>("model-supplied"); }, "4"},
      {[] { return variant_index<Gauge>("Feynman"); },
       "unknown variant `Feynman`, expected one of `feynman`, `unitary`, `de-donder`, `fierz-pauli`, `model-supplied`"},
      {[] { return variant_index<GoldstonePolicy>("model-supplied"); }, "3"},
      {[] { return variant_index<GoldstonePolicy>("none"); },
       "unknown variant `none`, expected one of `not-applicable`, `absorbed`, `explicit`, `model-supplied`"},
      {[] { return variant_index<ParticleStatistics>("auxiliary"); }, "3"},
      {[] { return variant_index<ParticleStatistics>("Boson"); },
       "unknown variant `Boson`, expected one of `boson`, `fermion`, `ghost`, `auxiliary`"},
      {[] { return variant_index<WavefunctionFamily>("spin2"); }, "3"},
      {[] { return variant_index<WavefunctionFamily>("auxiliary"); }, "5"},
      {[] { return variant_index<WavefunctionFamily>("spin-2"); },
       "unknown variant `spin-2`, expected one of `scalar`, `fermion`, `vector`, `spin2`, `ghost`, `auxiliary`"},
      {[] { return variant_index<PropagatorKind>("weyl-fermion"); }, "2"},
      {[] { return variant_index<PropagatorKind>("unsupported"); }, "7"},
      {[] { return variant_index<PropagatorKind>(""); },
       "unknown variant ``, expected one of `identity`, `scalar`, `weyl-fermion`, `dirac-fermion`, `vector`, `spin2`, "
       "`custom`, `unsupported`"},
      {[] { return EvaluatorManifest::tag_variant_index("chunked-quillara-evaluator"); }, "3"},
      {[] { return EvaluatorManifest::tag_variant_index_bytes(as_bytes("jit-quillara-evaluator")); }, "1"},
      {[] { return EvaluatorManifest::tag_variant_index_bytes(as_bytes("jit-\xff-evaluator")); },
       "unknown variant `jit-\xEF\xBF\xBD-evaluator`, expected one of `ostrel-application-evaluator`, "
       "`jit-quillara-evaluator`, `compiled-complex-evaluator`, `chunked-quillara-evaluator`"},
  };
  // The failure output shows both strings but not the call, so the expected message or index is
  // what identifies the row.
  for (const auto& c : cases) EXPECT_EQ(lookup(c.call), c.result);
}

// Uses the same zero-based rule for record fields: "orientation" follows seven other names and
// gives 7. The byte variants must also accept input that is not valid UTF-8. The lone byte 0x80
// appears in the message as the three bytes EF BF BD, the replacement character. A table of just
// two names is phrased with "or" instead of "one of".
TEST(Manifest3Names, FieldTables) {
  const struct {
    std::function<std::size_t()> call;
    std::string_view result;
  } cases[] = {
      {[] { return field_index<GenericParticleIdentityIrManifest>("orientation"); }, "7"},
      {[] { return field_index<GenericParticleIdentityIrManifest>("self_conjugate"); }, "8"},
      {[] { return field_index<GenericParticleIdentityIrManifest>("pdg"); },
       "unknown field `pdg`, expected one of `canonical_id`, `species_id`, `anti_canonical_id`, `display_name`, "
       "`anti_display_name`, `pdg_label`, `anti_pdg_label`, `orientation`, `self_conjugate`"},
      {[] { return field_index<GenericSourceIrManifest>("states"); }, "4"},
      {[] { return field_index<GenericSourceIrManifest>("width_parameter"); }, "8"},
      {[] { return field_index<GenericSourceIrManifest>("Identity"); },
       "unknown field `Identity`, expected one of `identity`, `statistics`, `wavefunction_family`, "
       "`component_dimension`, `states`, `crossing`, `basis`, `mass_parameter`, `width_parameter`"},
      {[] { return GenericCrossingIrManifest::field_index("phase"); }, "4"},
      {[] { return OstrelPlaneApplicationManifest::field_index("target"); }, "20"},
      {[] { return OstrelPlaneApplicationManifest::field_index_bytes(as_bytes("direct_arena")); }, "18"},
      {[] { return OstrelApplicationEvaluatorManifest::field_index("evaluator_state_runtime_capability"); }, "15"},
      {[] { return NativeCompiledDirectApplicationManifest::field_index("output_semantics"); }, "13"},
      {[] { return NativeCompiledDirectTargetManifest::field_index_bytes(as_bytes("cpu_features")); }, "1"},
      {[] { return NativeCompiledDirectTargetManifest::field_index_bytes(as_bytes("cpu\x80")); },
       "unknown field `cpu\xEF\xBF\xBD`, expected `triple` or `cpu_features`"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.call), c.result);
}

// A spin state is either one 32-bit integer or a list of them, held as alternatives 0 and 1 of a
// variant. Reading the wrong alternative with std::get throws, hence the assertions before the
// accesses to the named results.
TEST(Manifest3Names, SpinStatesFromParsedValues) {
  const auto single = deserialize_spin_state_from_value(parse_json_document("3"));
  ASSERT_TRUE(single.is_single());
  EXPECT_EQ(std::get<0>(single.value), 3);
  // The lowest 32-bit value has to be accepted. Its counterpart 2147483648, one above the highest,
  // is among the refused texts below.
  EXPECT_EQ(std::get<0>(deserialize_spin_state_from_value(parse_json_document("-2147483648")).value), -2147483648);
  const auto list = deserialize_spin_state_from_value(parse_json_document("[3, -1]"));
  ASSERT_FALSE(list.is_single());
  EXPECT_EQ(std::get<1>(list.value), (std::vector<std::int32_t>{3, -1}));
  // An empty list is still a list, not an absent or single state.
  EXPECT_TRUE(std::get<1>(deserialize_spin_state_from_value(parse_json_document("[]")).value).empty());

  // These texts are all well-formed JSON, so it is the conversion that must refuse them, not the
  // parser. 3.0 fails although it is a whole number, and one bad element, as in [1.5], spoils the
  // whole list.
  for (const std::string_view text : {"3.0", R"("3")", "null", "2147483648", "[1.5]", "[[1]]", "{}", "true"}) {
    try {
      deserialize_spin_state_from_value(parse_json_document(text));
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining texts are still tried.
      ADD_FAILURE() << text;
    } catch (const JsonReadError& error) {
      // The message is the same for every cause, since it says only that neither form matched. It
      // does not tell a range error from a wrong type.
      EXPECT_EQ(error.message(), "data did not match any variant of untagged enum GenericSourceSpinStateManifest") << text;
      EXPECT_FALSE(error.has_offset());
    }
  }
}

}  // namespace
}  // namespace trindle
