/*
 * Codes the process-ready recipe, the recurrence section of a bootstrap image, both as a whole and
 * in parts that can be coded alone. Writers are templates over the sink, so the same walk yields
 * either the bytes or their exact count; readers mirror them field by field, since nothing in the
 * encoding names a field. A section runs from the version through the manifest identity, the
 * kernel pack and the primary plan to the metadata and the optional companion, and the plans are
 * left to the ready-plan codec. List readers charge the decoder's budget for the declared number
 * of elements before reading them. Source entries, which sit in nested lists, have a quick reader
 * for when enough input and budget remain and a field-by-field reader for the rest.
 */
#include "recurrence/bootstrap/ready_recipe_codec.hpp"

#include <array>
#include <utility>

#include "compact/record.hpp"
#include "compact/record_sink.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/ready_plan.hpp"

namespace trindle {
namespace {

// Up-front charges of one declared element.
constexpr std::uint64_t kRuntimeParameterCharge = 112;
constexpr std::uint64_t kParameterDefaultCharge = 16;
constexpr std::uint64_t kParameterProjectionCharge = 48;
// This charge is for a domain's list itself and the next one for each entry in it, and they add
// up: two domains of 100 entries each cost 2 * 24 + 200 * 36 = 7248 up front.
constexpr std::uint64_t kSourceDomainCharge = 24;
constexpr std::uint64_t kSourceEntryCharge = 36;
constexpr std::uint64_t kParticleMassCharge = 16;
constexpr std::uint64_t kParticleMassNameCharge = 32;

// These bounds are the highest index accepted, not the number of choices: a family index of 4 is
// read and 5 is refused. The quick and the field-by-field entry readers share them, so a new
// choice needs only its bound raised here for both to accept it.
constexpr std::uint32_t kLastSourceKeyVariant = 1;
constexpr std::uint32_t kLastSourceFamily = 4;
constexpr std::uint32_t kLastSourceOrientation = 2;

// ---------------------------------------------------------------------------------------------
// Writers, once for both sinks.

void put_recipe_plan(RecordByteSink& sink, const RecurrenceProcessReadyPlan& plan) {
  // The plan is appended straight to the vector under the sink, with no length in front, so the
  // bytes join up with the fields before and after it.
  bootstrap_encode_ready_plan(sink.buffer(), plan);
}
// The counting overload adds the plan's size and builds no bytes. Both overloads are declared
// ahead of the templates that call them, because a template finds names of this unnamed namespace
// only if they come first.
void put_recipe_plan(RecordSizeSink& sink, const RecurrenceProcessReadyPlan& plan) {
  sink.add(bootstrap_ready_plan_size(plan));
}

// The value is written through `u64` but read by `decode_recipe_option_u32` with the 32-bit
// reader; the bytes agree because the shortest form depends on the value alone.
template <typename Sink>
void put_recipe_option_u32(Sink& sink, const std::optional<std::uint32_t>& value) {
  sink.presence(value.has_value());
  if (value) sink.u64(*value);
}

// The variant decides the key's layout: 0 is followed by one signed number, 1 by two unsigned
// ones. For variant 0 `second` is not written, so whatever it holds does not survive a round trip.
template <typename Sink>
void put_recipe_source_entry(Sink& sink, const DirectSourceStateRecord& entry) {
  const DirectSourceStateKey& key = entry.key;
  // Just the low byte of the variant is written and used to choose the layout, so bits above it do
  // not reach the image.
  const std::uint32_t variant = key.variant & 0xFF;
  sink.u64(variant);
  if (variant == 0) {
    // The key holds the signed number in an unsigned field. Cast back, 0xFFFFFFF5 is -11, which
    // zigzag maps to 21 and which fits one byte; written as the unsigned 4294967285 it would take
    // five. The reader casts the other way and gets the same bits.
    sink.i32(static_cast<std::int32_t>(key.first));
  } else {
    sink.u64(key.first);
    sink.u64(key.second);
  }
  const DirectSourceStateDescriptor& state = entry.descriptor;
  sink.i32(state.helicity);
  sink.u64(state.wavefunction_kind);
  sink.u64(state.orientation);
  sink.i32(state.chirality);
  sink.i32(state.crossed_spin_state);
  // The tag and the parameter become one optional: tag 1 writes the parameter, any other tag
  // writes an absent value. The parameter of an entry whose tag is not 1 is dropped, and the
  // field-by-field reader gives back 0 for it.
  put_recipe_option_u32(sink, state.mass_tag == 1 ? std::optional<std::uint32_t>(state.mass_parameter) : std::nullopt);
}

// Each domain carries its own entry count, so an empty domain still takes its place as a 0 and the
// domains after it keep their index. A catalog of two empty domains is written as 2, 0, 0.
template <typename Sink>
void put_recipe_source_domains(Sink& sink, const SourceDispatchCatalog& domains) {
  sink.u64(domains.size());
  for (const std::vector<DirectSourceStateRecord>& domain : domains) {
    sink.u64(domain.size());
    for (const DirectSourceStateRecord& entry : domain) put_recipe_source_entry(sink, entry);
  }
}

template <typename Sink>
void put_recipe_kernel_pack(Sink& sink, const RecurrenceKernelPackReference& pack) {
  sink.text(pack.manifest_path);
  sink.text(pack.payload_root);
}

// The two coupling powers are optional and bring their own presence markers, so the length of this
// record varies even when its two texts do not.
template <typename Sink>
void put_recipe_normalization(Sink& sink, const RecurrenceNormalization& normalization) {
  sink.text(normalization.color_accuracy);
  sink.f64(normalization.color_factor);
  sink.f64(normalization.average_factor);
  sink.f64(normalization.identical_factor);
  sink.f64(normalization.global_coupling_factor);
  put_option_u64(sink, normalization.qcd_coupling_power);
  put_option_u64(sink, normalization.electroweak_coupling_power);
  sink.boolean(normalization.couplings_in_stage_evaluators);
  sink.text(normalization.coupling_policy);
}

template <typename Sink>
void put_recipe_particle_masses(Sink& sink, const std::vector<RecurrenceParticleMass>& masses) {
  sink.u64(masses.size());
  for (const RecurrenceParticleMass& mass : masses) {
    // Codes are signed, so they are zigzag-mapped: 11 becomes 22 and -11 becomes 21, and a
    // negative code costs no more bytes than a positive one.
    sink.i32(mass.outgoing_pdg);
    sink.f64(mass.mass);
  }
}

template <typename Sink>
void put_recipe_particle_mass_names(Sink& sink, const std::vector<RecurrenceReadyMassName>& names) {
  sink.u64(names.size());
  for (const RecurrenceReadyMassName& name : names) {
    sink.i32(name.outgoing_pdg);
    sink.text(name.name);
  }
}

// The optional is taken whole, so the presence byte and the record stay together and the
// contraction writer can call this without a branch of its own.
template <typename Sink>
void put_recipe_color_factorization(Sink& sink, const std::optional<RecurrenceColorFactorizationReference>& value) {
  sink.presence(value.has_value());
  if (!value) return;
  sink.text(value->kind);
  sink.u64(value->rank);
  sink.u64(value->coset_count);
}

template <typename Sink>
void put_recipe_color_fft_provenance(Sink& sink, const std::optional<RecurrenceColorFftProvenance>& value) {
  sink.presence(value.has_value());
  if (!value) return;
  sink.text(value->method);
  sink.u64(value->degree);
  sink.u64(value->channel_count);
  sink.u64(value->covered_local_group_count);
  sink.u64(value->residual_group_count);
  sink.u64(value->residual_entry_count);
  sink.u64(value->raw_kernel_bytes);
  sink.u64(value->transformed_kernel_bytes);
  sink.text(value->capability);
}

// Three levels of presence can occur. An absent contraction is one 0 byte and nothing else; a
// present one without factorization and provenance ends in two 0 bytes, one for each.
template <typename Sink>
void put_recipe_color_contraction(Sink& sink, const std::optional<RecurrenceColorContractionReference>& value) {
  sink.presence(value.has_value());
  if (!value) return;
  sink.text(value->abi);
  sink.text(value->path);
  sink.u64(value->size_bytes);
  sink.text(value->sha256);
  sink.text(value->color_accuracy);
  sink.text(value->storage);
  sink.boolean(value->includes_color_factor);
  sink.u64(value->group_count);
  sink.u64(value->sector_count);
  sink.u64(value->active_sector_count);
  sink.u64(value->component_count);
  sink.u64(value->destination_count);
  put_option_u64(sink, value->materialized_destination_count);
  sink.u64(value->entry_count);
  sink.u64(value->logical_entry_count);
  sink.text(value->semantic_digest);
  put_recipe_color_factorization(sink, value->factorization);
  put_recipe_color_fft_provenance(sink, value->fft_provenance);
}

// The order here is that of the image and not of the struct: `normalization` and
// `color_contraction` are the first members of the recipe but come late in the encoding.
// `bootstrap_decode_ready_metadata` follows this order, so the two have to change together.
template <typename Sink>
void put_recipe_ready_metadata(Sink& sink, const RecurrenceProcessReadyRecipe& recipe) {
  sink.u64(recipe.runtime_parameters.size());
  for (const RecurrenceRuntimeParameter& parameter : recipe.runtime_parameters) {
    sink.text(parameter.name);
    sink.text(parameter.kind);
    sink.u64(parameter.parameter_index);
    sink.f64(parameter.default_value);
    put_option_text(sink, parameter.runtime_name);
    put_option_text(sink, parameter.complex_component);
  }
  sink.u64(recipe.prepared_parameter_defaults.size());
  for (const auto& [real, imaginary] : recipe.prepared_parameter_defaults) {
    sink.f64(real);
    sink.f64(imaginary);
  }
  sink.u64(recipe.parameter_projection.size());
  for (const RecurrenceParameterProjection& projection : recipe.parameter_projection) {
    sink.u64(projection.runtime_slot);
    sink.text(projection.runtime_name);
    sink.u64(projection.parameter_template_id);
    // This is the one optional field of a projection, so `component` after it has no fixed place;
    // the reader finds it by taking the presence byte first.
    put_recipe_option_u32(sink, projection.prepared_parameter_id);
    sink.u64(projection.component);
  }
  put_recipe_source_domains(sink, recipe.source_domains);
  sink.u64(recipe.external_roles.size());
  // Roles are stored as booleans, so a nonzero role is written as 1 and the reader hands back 0 or
  // 1.
  for (const std::uint8_t role : recipe.external_roles) sink.boolean(role != 0);
  put_recipe_particle_masses(sink, recipe.particle_masses);
  put_recipe_particle_mass_names(sink, recipe.particle_mass_names);
  put_recipe_normalization(sink, recipe.normalization);
  put_unsigned_sequence<Sink, std::uint32_t>(sink, recipe.public_flow_mapping);
  put_text_sequence(sink, recipe.public_flow_ids);
  put_unsigned_sequence<Sink, std::uint64_t>(sink, recipe.helicity_mapping);
  put_recipe_color_contraction(sink, recipe.color_contraction);
}

// The companion reuses the plan and source-domain writers of the primary process, so a change to
// either layout changes both places in the image at once.
template <typename Sink>
void put_recipe_ready_companion(Sink& sink, const std::optional<RecurrenceProcessReadyCompanion>& companion) {
  sink.presence(companion.has_value());
  if (!companion) return;
  sink.text(companion->process_digest);
  put_recipe_plan(sink, companion->plan);
  put_recipe_source_domains(sink, companion->source_domains);
  put_unsigned_sequence<Sink, std::uint64_t>(sink, companion->helicity_mapping);
}

// The version leads the section, so a reader has it before any other field. The companion comes
// last, which lets a recipe without one end in a single 0 byte.
template <typename Sink>
void put_whole_recipe(Sink& sink, const RecurrenceProcessReadyRecipe& recipe) {
  sink.u64(recipe.recipe_version);
  put_text_sequence(sink, recipe.required_runtime_capabilities);
  sink.text(recipe.process);
  sink.text(recipe.key);
  sink.text(recipe.color_accuracy);
  put_i32_sequence(sink, recipe.external_pdg_order);
  sink.text(recipe.compiled_model_digest);
  sink.text(recipe.recurrence_template_catalog_digest);
  sink.text(recipe.prepared_kernel_pack_digest);
  sink.text(recipe.direct_template_catalog_digest);
  put_recipe_kernel_pack(sink, recipe.kernel_pack);
  put_recipe_plan(sink, recipe.plan);
  put_recipe_ready_metadata(sink, recipe);
  put_recipe_ready_companion(sink, recipe.helicity_selector_companion);
}

// ---------------------------------------------------------------------------------------------
// Readers.

std::optional<std::uint32_t> decode_recipe_option_u32(RecordDecoder& decoder) {
  if (!read_option_presence(decoder, "Option<u32>")) return std::nullopt;
  return read_varint_u32(decoder);
}

// The most an entry can take: nine integers of at most five bytes and a presence byte, and the
// charges of nine u32 reads and a presence byte.
constexpr std::size_t kSourceEntryMaxBytes = 9 * 5 + 1;
// This takes the costliest case, a two-number key together with a mass parameter. It must not be
// lower than what the quick reader can charge, or the budget test in `decode_recipe_source_entry`
// would let an entry through that the budget cannot pay for.
constexpr std::uint64_t kSourceEntryMaxCharge = 9 * kChargeU32 + kChargeBool;

// An entry read straight from the input where it surely fits: the same values and failures as the
// field-by-field read below (the budget cannot run out inside it), paid for at once.
DirectSourceStateRecord decode_recipe_source_entry_in_room(RecordDecoder& decoder) {
  // The entry is read through a bare pointer that has no end check, which is why the caller must
  // first have found room for 46 bytes. The decoder itself does not move until `take` below.
  const std::uint8_t* const start = decoder.rest().data();
  const std::uint8_t* at = start;
  const auto u32 = [&] { return static_cast<std::uint32_t>(read_varint_in_room(at, 32, false)); };
  const auto i32 = [&] { return zigzag_decode_i32(static_cast<std::uint32_t>(read_varint_in_room(at, 32, true))); };
  // The index is compared before it is narrowed to a byte by the callers, so a large value such as
  // 260 is refused and cannot turn into 4.
  const auto index = [&](std::string_view type_name, std::uint32_t last) {
    const std::uint32_t value = u32();
    if (value > last) fail_unexpected_variant(type_name, value, 0, last);
    return value;
  };
  DirectSourceStateRecord entry;
  // The count starts from a one-number key with a mass: variant, key, helicity, family,
  // orientation, chirality, crossed spin state and mass are eight integers. A second key number
  // adds one and a missing mass takes one off, so the total is between seven and nine.
  std::uint64_t charge = 8 * kChargeU32 + kChargeBool;
  entry.key.variant = index("RecurrenceReadySourceKeyV1", kLastSourceKeyVariant);
  if (entry.key.variant == 0) {
    entry.key.first = static_cast<std::uint32_t>(i32());
  } else {
    entry.key.first = u32();
    entry.key.second = u32();
    charge += kChargeU32;
  }
  DirectSourceStateDescriptor& state = entry.descriptor;
  state.helicity = i32();
  state.wavefunction_kind = static_cast<std::uint8_t>(index("RecurrenceReadySourceFamilyV1", kLastSourceFamily));
  state.orientation = static_cast<std::uint8_t>(index("RecurrenceReadySourceOrientationV1", kLastSourceOrientation));
  state.chirality = i32();
  state.crossed_spin_state = i32();
  const std::uint8_t presence = *at++;
  // The plain byte read accepts whatever stands there, so values above 1 are refused by hand, as
  // an unexpected variant of the same type name the field-by-field reader uses.
  if (presence > 1) fail_unexpected_variant("Option<u32>", presence, 0, 1);
  state.mass_tag = presence;
  if (presence == 1) {
    state.mass_parameter = u32();
  } else {
    charge -= kChargeU32;
  }
  // The decoder is moved by the bytes really used, not by the 46 tested for, so the next entry
  // begins right after this one. The charge is likewise the exact sum of the fields read, which
  // keeps the remaining budget the same on both routes.
  decoder.take(static_cast<std::size_t>(at - start));
  decoder.charge(charge);
  return entry;
}

DirectSourceStateRecord decode_recipe_source_entry(RecordDecoder& decoder) {
  // The test is about the largest possible entry, so failing it does not mean the entry is bad. An
  // entry of small numbers with a one-number key and no mass takes 8 bytes; as the last thing in
  // the input it has fewer than 46 bytes left and is read field by field below.
  if (decoder.has_room(kSourceEntryMaxBytes, kSourceEntryMaxCharge)) return decode_recipe_source_entry_in_room(decoder);
  DirectSourceStateRecord entry;
  entry.key.variant = read_enum_index(decoder, "RecurrenceReadySourceKeyV1", kLastSourceKeyVariant);
  if (entry.key.variant == 0) {
    entry.key.first = static_cast<std::uint32_t>(read_i32(decoder));
  } else {
    entry.key.first = read_varint_u32(decoder);
    entry.key.second = read_varint_u32(decoder);
  }
  DirectSourceStateDescriptor& state = entry.descriptor;
  state.helicity = read_i32(decoder);
  state.wavefunction_kind =
      static_cast<std::uint8_t>(read_enum_index(decoder, "RecurrenceReadySourceFamilyV1", kLastSourceFamily));
  state.orientation = static_cast<std::uint8_t>(
      read_enum_index(decoder, "RecurrenceReadySourceOrientationV1", kLastSourceOrientation));
  state.chirality = read_i32(decoder);
  state.crossed_spin_state = read_i32(decoder);
  const std::optional<std::uint32_t> mass = decode_recipe_option_u32(decoder);
  // The optional is split back into tag and parameter, with 0 as the parameter when there is none,
  // so an absent mass has one fixed form and entries can be compared member by member.
  state.mass_tag = mass ? 1 : 0;
  state.mass_parameter = mass.value_or(0);
  return entry;
}

RecurrenceRuntimeParameter decode_recipe_runtime_parameter(RecordDecoder& decoder) {
  RecurrenceRuntimeParameter out;
  out.name = bootstrap_decode_string(decoder);
  out.kind = bootstrap_decode_string(decoder);
  out.parameter_index = read_varint_u32(decoder);
  out.default_value = read_f64(decoder);
  out.runtime_name = bootstrap_decode_option_string(decoder);
  out.complex_component = bootstrap_decode_option_string(decoder);
  return out;
}

RecurrenceParameterProjection decode_recipe_parameter_projection(RecordDecoder& decoder) {
  RecurrenceParameterProjection out;
  out.runtime_slot = read_varint_u32(decoder);
  out.runtime_name = bootstrap_decode_string(decoder);
  out.parameter_template_id = read_varint_u32(decoder);
  out.prepared_parameter_id = decode_recipe_option_u32(decoder);
  out.component = read_varint_u32(decoder);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public readers and writers.

RecurrenceKernelPackReference bootstrap_decode_kernel_pack(RecordDecoder& decoder) {
  RecurrenceKernelPackReference out;
  out.manifest_path = bootstrap_decode_string(decoder);
  out.payload_root = bootstrap_decode_string(decoder);
  return out;
}

void bootstrap_encode_kernel_pack(std::vector<std::uint8_t>& out, const RecurrenceKernelPackReference& pack) {
  RecordByteSink sink(out);
  put_recipe_kernel_pack(sink, pack);
}

SourceDispatchCatalog bootstrap_decode_ready_source_keys(RecordDecoder& decoder) {
  // The outer list gives the domains and the inner one the entries of a domain. Both charge for
  // their declared length first, and the entry reader then charges again for the integers it
  // reads.
  return read_sequence<std::vector<DirectSourceStateRecord>>(decoder, kSourceDomainCharge, [](RecordDecoder& d) {
    return read_sequence<DirectSourceStateRecord>(d, kSourceEntryCharge, decode_recipe_source_entry);
  });
}

void bootstrap_encode_source_domains(std::vector<std::uint8_t>& out, const SourceDispatchCatalog& domains) {
  RecordByteSink sink(out);
  put_recipe_source_domains(sink, domains);
}

std::uint64_t bootstrap_source_domains_size(const SourceDispatchCatalog& domains) {
  RecordSizeSink sink;
  put_recipe_source_domains(sink, domains);
  return sink.total();
}

// The four factors are all plain doubles in a row, so exchanging two of these lines would raise no
// error and would silently change the values; keep them in step with `put_recipe_normalization`.
RecurrenceNormalization bootstrap_decode_normalization(RecordDecoder& decoder) {
  RecurrenceNormalization out;
  out.color_accuracy = bootstrap_decode_string(decoder);
  out.color_factor = read_f64(decoder);
  out.average_factor = read_f64(decoder);
  out.identical_factor = read_f64(decoder);
  out.global_coupling_factor = read_f64(decoder);
  out.qcd_coupling_power = bootstrap_decode_option_u64(decoder);
  out.electroweak_coupling_power = bootstrap_decode_option_u64(decoder);
  out.couplings_in_stage_evaluators = read_bool(decoder);
  out.coupling_policy = bootstrap_decode_string(decoder);
  return out;
}

void bootstrap_encode_normalization(std::vector<std::uint8_t>& out, const RecurrenceNormalization& normalization) {
  RecordByteSink sink(out);
  put_recipe_normalization(sink, normalization);
}

std::vector<RecurrenceParticleMass> bootstrap_decode_particle_masses(RecordDecoder& decoder) {
  return read_sequence<RecurrenceParticleMass>(decoder, kParticleMassCharge, [](RecordDecoder& d) {
    RecurrenceParticleMass mass;
    mass.outgoing_pdg = read_i32(d);
    mass.mass = read_f64(d);
    return mass;
  });
}

void bootstrap_encode_particle_masses(std::vector<std::uint8_t>& out, const std::vector<RecurrenceParticleMass>& masses) {
  RecordByteSink sink(out);
  put_recipe_particle_masses(sink, masses);
}

std::vector<RecurrenceReadyMassName> bootstrap_decode_particle_mass_names(RecordDecoder& decoder) {
  // The flat charge covers the element itself; the text is read by the string decoder, which
  // depends on the length found in the input.
  return read_sequence<RecurrenceReadyMassName>(decoder, kParticleMassNameCharge, [](RecordDecoder& d) {
    RecurrenceReadyMassName name;
    name.outgoing_pdg = read_i32(d);
    name.name = bootstrap_decode_string(d);
    return name;
  });
}

void bootstrap_encode_particle_mass_names(std::vector<std::uint8_t>& out,
                                          const std::vector<RecurrenceReadyMassName>& names) {
  RecordByteSink sink(out);
  put_recipe_particle_mass_names(sink, names);
}

// Absence is returned as an empty optional after one byte, so a caller can assign the result
// directly and go on reading, as the contraction decoder does.
std::optional<RecurrenceColorFactorizationReference> bootstrap_decode_color_factorization(RecordDecoder& decoder) {
  if (!read_option_presence(decoder, "Option<RecurrenceColorFactorizationReference>")) return std::nullopt;
  RecurrenceColorFactorizationReference out;
  out.kind = bootstrap_decode_string(decoder);
  out.rank = read_varint_u32(decoder);
  out.coset_count = read_varint_u64(decoder);
  return out;
}

void bootstrap_encode_color_factorization(std::vector<std::uint8_t>& out,
                                          const std::optional<RecurrenceColorFactorizationReference>& factorization) {
  RecordByteSink sink(out);
  put_recipe_color_factorization(sink, factorization);
}

// The middle six numbers are 64-bit and `degree` is 32-bit. They are alike on the wire, so the
// chosen reader is what sets the accepted range of each.
std::optional<RecurrenceColorFftProvenance> bootstrap_decode_color_fft_provenance(RecordDecoder& decoder) {
  if (!read_option_presence(decoder, "Option<RecurrenceColorFftProvenance>")) return std::nullopt;
  RecurrenceColorFftProvenance out;
  out.method = bootstrap_decode_string(decoder);
  out.degree = read_varint_u32(decoder);
  out.channel_count = read_varint_u64(decoder);
  out.covered_local_group_count = read_varint_u64(decoder);
  out.residual_group_count = read_varint_u64(decoder);
  out.residual_entry_count = read_varint_u64(decoder);
  out.raw_kernel_bytes = read_varint_u64(decoder);
  out.transformed_kernel_bytes = read_varint_u64(decoder);
  out.capability = bootstrap_decode_string(decoder);
  return out;
}

void bootstrap_encode_color_fft_provenance(std::vector<std::uint8_t>& out,
                                           const std::optional<RecurrenceColorFftProvenance>& provenance) {
  RecordByteSink sink(out);
  put_recipe_color_fft_provenance(sink, provenance);
}

// The factorization and the provenance are decoded last and in this order; each reads its own
// presence byte even when absent, so neither call may be skipped.
std::optional<RecurrenceColorContractionReference> bootstrap_decode_color_contraction(RecordDecoder& decoder) {
  if (!read_option_presence(decoder, "Option<RecurrenceColorContractionReference>")) return std::nullopt;
  RecurrenceColorContractionReference out;
  out.abi = bootstrap_decode_string(decoder);
  out.path = bootstrap_decode_string(decoder);
  out.size_bytes = read_varint_u64(decoder);
  out.sha256 = bootstrap_decode_string(decoder);
  out.color_accuracy = bootstrap_decode_string(decoder);
  out.storage = bootstrap_decode_string(decoder);
  out.includes_color_factor = read_bool(decoder);
  out.group_count = read_varint_u64(decoder);
  out.sector_count = read_varint_u64(decoder);
  out.active_sector_count = read_varint_u64(decoder);
  out.component_count = read_varint_u64(decoder);
  out.destination_count = read_varint_u64(decoder);
  out.materialized_destination_count = bootstrap_decode_option_u64(decoder);
  out.entry_count = read_varint_u64(decoder);
  out.logical_entry_count = read_varint_u64(decoder);
  out.semantic_digest = bootstrap_decode_string(decoder);
  out.factorization = bootstrap_decode_color_factorization(decoder);
  out.fft_provenance = bootstrap_decode_color_fft_provenance(decoder);
  return out;
}

void bootstrap_encode_color_contraction(std::vector<std::uint8_t>& out,
                                        const std::optional<RecurrenceColorContractionReference>& contraction) {
  RecordByteSink sink(out);
  put_recipe_color_contraction(sink, contraction);
}

// An absent contraction has size 1, for its presence byte.
std::uint64_t bootstrap_color_contraction_size(const std::optional<RecurrenceColorContractionReference>& contraction) {
  RecordSizeSink sink;
  put_recipe_color_contraction(sink, contraction);
  return sink.total();
}

// Fills the metadata members of a recipe the caller owns and leaves the identity, the plan and the
// companion as they are. Members are assigned as they are read, so a failure part of the way
// through leaves the earlier ones already replaced.
void bootstrap_decode_ready_metadata(RecordDecoder& decoder, RecurrenceProcessReadyRecipe& recipe) {
  recipe.runtime_parameters =
      read_sequence<RecurrenceRuntimeParameter>(decoder, kRuntimeParameterCharge, decode_recipe_runtime_parameter);
  recipe.prepared_parameter_defaults =
      read_sequence<std::array<double, 2>>(decoder, kParameterDefaultCharge, [](RecordDecoder& d) {
        // The real part is read in a statement of its own, which makes it plain that it comes
        // before the imaginary part, as in the writer.
        const double real = read_f64(d);
        return std::array<double, 2>{real, read_f64(d)};
      });
  recipe.parameter_projection =
      read_sequence<RecurrenceParameterProjection>(decoder, kParameterProjectionCharge, decode_recipe_parameter_projection);
  recipe.source_domains = bootstrap_decode_ready_source_keys(decoder);
  recipe.external_roles = read_sequence<std::uint8_t>(decoder, kElementChargeBool, [](RecordDecoder& d) {
    return static_cast<std::uint8_t>(read_bool(d) ? 1 : 0);
  });
  recipe.particle_masses = bootstrap_decode_particle_masses(decoder);
  recipe.particle_mass_names = bootstrap_decode_particle_mass_names(decoder);
  recipe.normalization = bootstrap_decode_normalization(decoder);
  recipe.public_flow_mapping = bootstrap_decode_u32_vec(decoder);
  recipe.public_flow_ids = bootstrap_decode_string_vec(decoder);
  recipe.helicity_mapping = bootstrap_decode_u64_vec(decoder);
  recipe.color_contraction = bootstrap_decode_color_contraction(decoder);
}

void bootstrap_encode_ready_metadata(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyRecipe& recipe) {
  RecordByteSink sink(out);
  put_recipe_ready_metadata(sink, recipe);
}

std::optional<RecurrenceProcessReadyCompanion> bootstrap_decode_ready_companion(RecordDecoder& decoder) {
  // The type name given here is a label of the encoding and differs from the C++ type's name, so
  // renaming the struct does not call for changing it.
  if (!read_option_presence(decoder, "Option<RecurrenceReadyCompanionV1>")) return std::nullopt;
  RecurrenceProcessReadyCompanion out;
  out.process_digest = bootstrap_decode_string(decoder);
  out.plan = decode_process_ready_plan(decoder);
  out.source_domains = bootstrap_decode_ready_source_keys(decoder);
  out.helicity_mapping = bootstrap_decode_u64_vec(decoder);
  return out;
}

void bootstrap_encode_ready_companion(std::vector<std::uint8_t>& out,
                                      const std::optional<RecurrenceProcessReadyCompanion>& companion) {
  RecordByteSink sink(out);
  put_recipe_ready_companion(sink, companion);
}

RecurrenceProcessReadyRecipe bootstrap_decode_recurrence_section(RecordDecoder& decoder) {
  RecurrenceProcessReadyRecipe out;
  // This replaces the default version of the new recipe with the one in the input. It is not
  // compared with `kRecurrenceProcessReadyRecipeVersion` here, and the fields after it are read in
  // the same layout whatever it says.
  out.recipe_version = read_varint_u16(decoder);
  out.required_runtime_capabilities = bootstrap_decode_string_vec(decoder);
  out.process = bootstrap_decode_string(decoder);
  out.key = bootstrap_decode_string(decoder);
  out.color_accuracy = bootstrap_decode_string(decoder);
  out.external_pdg_order = bootstrap_decode_i32_vec(decoder);
  out.compiled_model_digest = bootstrap_decode_string(decoder);
  out.recurrence_template_catalog_digest = bootstrap_decode_string(decoder);
  out.prepared_kernel_pack_digest = bootstrap_decode_string(decoder);
  out.direct_template_catalog_digest = bootstrap_decode_string(decoder);
  out.kernel_pack = bootstrap_decode_kernel_pack(decoder);
  out.plan = decode_process_ready_plan(decoder);
  // The metadata decoder writes into the same recipe, between the primary plan and the companion.
  // Since `out` is local, a failure in any of these reads hands no half-filled recipe to the
  // caller.
  bootstrap_decode_ready_metadata(decoder, out);
  out.helicity_selector_companion = bootstrap_decode_ready_companion(decoder);
  return out;
}

void bootstrap_encode_recurrence_section(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyRecipe& recipe) {
  RecordByteSink sink(out);
  put_whole_recipe(sink, recipe);
}

// Walks the entire recipe, both plans included, without producing bytes, so the result is the
// number of bytes `bootstrap_encode_recurrence_section` appends for the same recipe. It costs a
// full pass over the lists on each call.
std::uint64_t bootstrap_recurrence_section_size(const RecurrenceProcessReadyRecipe& recipe) {
  RecordSizeSink sink;
  put_whole_recipe(sink, recipe);
  return sink.total();
}

}  // namespace trindle
