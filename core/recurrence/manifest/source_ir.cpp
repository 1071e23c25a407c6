/*
 * Maps source templates and their nested source descriptions to JSON, from particle identity and
 * crossing up to the template itself. Two parts do not follow the plain field pattern: the
 * crossing phase has its own reader, and a spin state is recognised by its form. The template
 * table leads to the source description, which leads to identity, states and crossing. Values are
 * stored as read, and check_recurrence_source_template later tests how they fit together.
 */
#include "recurrence/manifest/source_ir.hpp"

#include "records/helicity_proofs.hpp"  // match_untagged_spin_state
#include "evaluator/crossing/crossing.hpp"      // the crossing-phase reader
#include "json/record.hpp"

namespace trindle {
namespace {

// The phase of a recurrence crossing.
struct RecurrenceCrossingPhase {
  using value_type = std::array<double, 2>;
  // The two overloads cover the two ways a record arrives, directly from text or from a value
  // already parsed, and both hand over to the crossing code so that a phase has one definition.
  static void read(JsonTextReader& r, value_type& out) { out = deserialize_crossing_phase(r); }
  static void read(const JsonValue& v, JsonValueContext&, value_type& out) { out = crossing_phase_from_value(v); }
};

}  // namespace

const RecordSpec& json_record_spec(const RecurrenceGenericParticleIdentityIr*) {
  using R = RecurrenceGenericParticleIdentityIr;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceGenericParticleIdentityIr", kManifestRecords, {
      field<&R::canonical_id>("canonical_id"),
      field<&R::species_id>("species_id"),
      field<&R::anti_canonical_id>("anti_canonical_id"),
      field<&R::display_name>("display_name"),
      field<&R::anti_display_name>("anti_display_name"),
      field<&R::pdg_label>("pdg_label"),
      field<&R::anti_pdg_label>("anti_pdg_label"),
      field<&R::orientation>("orientation"),
      field<&R::self_conjugate>("self_conjugate"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceGenericCrossingIr*) {
  using R = RecurrenceGenericCrossingIr;
  // Without the named reader the phase would be read as an ordinary pair of doubles, bypassing the
  // shared phase rules.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceGenericCrossingIr", kManifestRecords, {
      field<&R::momentum_transform>("momentum_transform"),
      field<&R::helicity_factor>("helicity_factor"),
      field<&R::chirality_factor>("chirality_factor"),
      field<&R::spin_state_factor>("spin_state_factor"),
      field<&R::phase, RecurrenceCrossingPhase>("phase"),
  });
  return spec;
}

// No tag says which alternative is written, so the value itself must be matched. The match fills
// out.value directly, and a value that fits neither form raises a read error naming the type.
void json_from_value(const JsonValue& value, JsonValueContext&, RecurrenceSourceSpinState& out) {
  if (!match_untagged_spin_state(value, out.value)) {
    throw JsonReadError("data did not match any variant of untagged enum RecurrenceSourceSpinState");
  }
}

const RecordSpec& json_record_spec(const RecurrenceGenericSourceStateIr*) {
  using R = RecurrenceGenericSourceStateIr;
  static const RecordSpec spec = make_record_spec<R>("RecurrenceGenericSourceStateIr", kManifestRecords, {
      field<&R::helicity>("helicity"),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceGenericSourceIr*) {
  using R = RecurrenceGenericSourceIr;
  // An empty states array has the right shape for this table; check_recurrence_source_template is
  // what refuses it.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceGenericSourceIr", kManifestRecords, {
      field<&R::identity>("identity"),
      field<&R::statistics>("statistics"),
      field<&R::wavefunction_family>("wavefunction_family"),
      field<&R::component_dimension>("component_dimension"),
      field<&R::states>("states"),
      field<&R::crossing>("crossing"),
      field<&R::basis>("basis"),
      field<&R::mass_parameter, NullableText>("mass_parameter"),
      field<&R::width_parameter, NullableText>("width_parameter"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const RecurrenceSourceTemplate*) {
  using R = RecurrenceSourceTemplate;
  // Dimension and crossing appear both here and inside source_ir. The copies are read
  // independently, so a template with dimension 4 around a source of dimension 2 reads, and the
  // later check reports the disagreement. Unlike the spin state of a declared state, the
  // template's spin_state is a single value.
  static const RecordSpec spec = make_record_spec<R>("RecurrenceSourceTemplate", kManifestRecords, {
      field<&R::source_template_id>("source_template_id"),
      field<&R::current_state_template_id>("current_state_template_id"),
      field<&R::dimension>("dimension"),
      field<&R::helicity>("helicity"),
      field<&R::chirality>("chirality"),
      field<&R::spin_state>("spin_state"),
      field<&R::source_ir>("source_ir"),
      field<&R::crossing>("crossing"),
  });
  return spec;
}

std::vector<RecurrenceSourceTemplate> deserialize_source_templates(JsonTextReader& reader) {
  return read_json_list<RecurrenceSourceTemplate>(reader);
}

// Reads a bare array of states through the same table that serves the states field of a full
// source description.
std::vector<RecurrenceGenericSourceStateIr> deserialize_source_states(JsonTextReader& reader) {
  return read_json_list<RecurrenceGenericSourceStateIr>(reader);
}

}  // namespace trindle
