/*
 * Builds complete eager lowering inputs for three small scattering processes without running a
 * generator, plus the prepared kernel specs of two of them. Each process function fills a
 * ProcessTables row by row: factors, parameters and couplings first, then momentum slots, source
 * currents, composite currents, interactions, the contraction, selectors and groups, roots and the
 * normalization. An ID is the position of a row in its table, so the order of calls fixes the
 * numbering; the functions compare many of the IDs they get with header constants and throw
 * std::logic_error on a mismatch. A final write() turns the row records into the column tables of
 * an EagerLoweringInputBuilder. Particle, crossing and propagator descriptions travel as JSON
 * texts that are interned and referred to by catalog ID.
 */
#include "support/eager_process_inputs.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "records/propagator_ir.hpp"
#include "records/source_ir.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace process_inputs_detail {
namespace {

constexpr std::uint32_t kMissing = kEagerMissingId;
// The smallest 32-bit integer, used as the mark of a parameter bound to no particle. It is written
// as a subtraction because the literal 2147483648 does not fit a 32-bit int, so negating it would
// start from a wider type.
constexpr std::int32_t kNoPdg = -2147483647 - 1;

// Taken before a push this is the ID the new row will get; taken after it, the last row is
// next_id(rows) - 1. Both forms are used below, so mind on which side of the push a call stands.
template <typename Rows>
std::uint32_t next_id(const Rows& rows) {
  return static_cast<std::uint32_t>(rows.size());
}

// ---------------------------------------------------------------------------------------------
// IR texts: compact JSON, the keys of every object in ascending order.

JsonValue integer_json(std::int64_t value) {
  // Non-negative numbers are stored as unsigned and only negative ones as signed, so a PDG label
  // of 11 has the same form as the unsigned powers in the normalization, while -11 stays signed.
  return value < 0 ? JsonValue(value) : JsonValue(static_cast<std::uint64_t>(value));
}

JsonValue text_json(std::string_view text) { return JsonValue(std::string(text)); }

// An absent text becomes a default-constructed JsonValue rather than being left out, so the caller
// passes the same set of keys whether or not the option is set.
JsonValue optional_text_json(const std::optional<std::string>& text) { return text ? text_json(*text) : JsonValue(); }

template <typename Enum>
JsonValue enum_json(Enum value) {
  // The null pointer carries only the enum's type, to select the matching json_enum_spec overload.
  // The numeric value of the enumerator then indexes the names, so the order of the names must
  // follow the order of the enumerators.
  return text_json(json_enum_spec(static_cast<const Enum*>(nullptr)).names.at(static_cast<std::size_t>(value)));
}

JsonValue identity_json(const GenericParticleIdentityIrManifest& id) {
  // The pairs are listed in the order of the record's fields, which is not key order;
  // key_ordered_object does the ordering. A stable order matters because ProcessTables interns IR
  // texts by comparing strings: equal records must give equal texts to share one catalog row.
  return key_ordered_object({
      {"canonical_id", text_json(id.canonical_id)},
      {"species_id", text_json(id.species_id)},
      {"anti_canonical_id", text_json(id.anti_canonical_id)},
      {"display_name", text_json(id.display_name)},
      {"anti_display_name", text_json(id.anti_display_name)},
      {"pdg_label", integer_json(id.pdg_label)},
      {"anti_pdg_label", integer_json(id.anti_pdg_label)},
      {"orientation", enum_json(id.orientation)},
      {"self_conjugate", JsonValue(id.self_conjugate)},
  });
}

JsonValue crossing_json(const GenericCrossingIrManifest& crossing) {
  return key_ordered_object({
      {"momentum_transform", enum_json(crossing.momentum_transform)},
      {"helicity_factor", integer_json(crossing.helicity_factor)},
      {"chirality_factor", integer_json(crossing.chirality_factor)},
      {"spin_state_factor", integer_json(crossing.spin_state_factor)},
      {"phase", JsonValue(JsonArray{JsonValue(crossing.phase[0]), JsonValue(crossing.phase[1])})},
  });
}

// Keeps the two forms of a spin state apart: a single value becomes a number, a structured state
// an array, even when it has one element or none. The scalar sources below use the empty
// structured state, which is written as an empty array and not as 0.
JsonValue spin_state_json(const GenericSourceSpinStateManifest& spin_state) {
  if (const auto* single = std::get_if<std::int32_t>(&spin_state.value)) return integer_json(*single);
  JsonArray values;
  for (const std::int32_t value : std::get<std::vector<std::int32_t>>(spin_state.value)) {
    values.push_back(integer_json(value));
  }
  return JsonValue(std::move(values));
}

// The crossing written here is the one the IR declares, whether or not the leg applies it.
// ProcessTables::source records the crossing really applied in a separate text, so a final-state
// leg has a source IR with an initial-state crossing next to an identity crossing IR.
std::string source_ir_text(const GenericSourceIrManifest& ir) {
  JsonArray states;
  for (const GenericSourceStateIrManifest& state : ir.states) {
    states.push_back(key_ordered_object({{"helicity", integer_json(state.helicity)},
                                         {"chirality", integer_json(state.chirality)},
                                         {"spin_state", spin_state_json(state.spin_state)}}));
  }
  return to_json_text(key_ordered_object({
      {"identity", identity_json(ir.identity)},
      {"statistics", enum_json(ir.statistics)},
      {"wavefunction_family", enum_json(ir.wavefunction_family)},
      {"component_dimension", JsonValue(ir.component_dimension)},
      {"states", JsonValue(std::move(states))},
      {"crossing", crossing_json(ir.crossing)},
      {"basis", text_json(ir.basis)},
      {"mass_parameter", optional_text_json(ir.mass_parameter)},
      {"width_parameter", optional_text_json(ir.width_parameter)},
  }));
}

// Uses the same object that source_ir_text embeds, so for an initial-state leg the standalone
// crossing text and the "crossing" member of its source IR describe the same values.
std::string crossing_ir_text(const GenericCrossingIrManifest& crossing) {
  return to_json_text(crossing_json(crossing));
}

// The optional fields a process leaves unset still appear as keys. The photon sets a gauge but no
// mass parameter, the phi a mass parameter but no gauge, and both texts have the same shape.
std::string propagator_ir_text(const GenericPropagatorIrManifest& p) {
  return to_json_text(key_ordered_object({
      {"identity", identity_json(p.identity)},
      {"particle_id", integer_json(p.particle_id)},
      {"chirality", integer_json(p.chirality)},
      {"kind", enum_json(p.kind)},
      {"backend", text_json(p.backend)},
      {"basis", text_json(p.basis)},
      {"applies_propagator", JsonValue(p.applies_propagator)},
      {"kernel", text_json(p.kernel)},
      {"full_tensor_network_ready", JsonValue(p.full_tensor_network_ready)},
      {"mass_class", enum_json(p.mass_class)},
      {"gauge", p.gauge ? enum_json(*p.gauge) : JsonValue()},
      {"numerator", optional_text_json(p.numerator)},
      {"denominator", optional_text_json(p.denominator)},
      {"mass_parameter", optional_text_json(p.mass_parameter)},
      {"width_parameter", optional_text_json(p.width_parameter)},
      {"custom_source", optional_text_json(p.custom_source)},
      {"auxiliary_policy", optional_text_json(p.auxiliary_policy)},
      {"goldstone_policy", enum_json(p.goldstone_policy)},
      {"description", text_json(p.description)},
  }));
}

// The runtime normalization: unit colour and global coupling factors, no QCD power.
std::string normalization_ir_text(double average_factor, double identical_factor,
                                  std::uint64_t electroweak_coupling_power) {
  // The average and identical factors are handed over as counts and not as reciprocals: the
  // callers pass 2.0 for two identical particles and 4.0 for the four spin combinations of the
  // electron pair.
  return to_json_text(key_ordered_object({
      {"color_factor", JsonValue(1.0)},
      {"global_coupling_factor", JsonValue(1.0)},
      {"average_factor", JsonValue(average_factor)},
      {"identical_factor", JsonValue(identical_factor)},
      {"qcd_coupling_power", JsonValue(std::uint64_t{0})},
      {"electroweak_coupling_power", JsonValue(electroweak_coupling_power)},
  }));
}

// ---------------------------------------------------------------------------------------------
// Particles and their crossings.

GenericParticleIdentityIrManifest particle_identity(std::string name, std::string anti_name, std::string species,
                                                    std::int32_t pdg, std::int32_t anti_pdg,
                                                    ParticleOrientation orientation) {
  // The flag is derived from the orientation so that the two cannot disagree. The name serves as
  // both canonical ID and display name, and likewise the anti-name; these strings are used twice
  // and are therefore copied, while the species is used once and moved.
  const bool self_conjugate = orientation == ParticleOrientation::SelfConjugate;
  return {name, std::move(species), anti_name, name, anti_name, pdg, anti_pdg, orientation, self_conjugate};
}

GenericParticleIdentityIrManifest self_conjugate_identity(std::string name, std::string species, std::int32_t pdg) {
  return particle_identity(name, name, std::move(species), pdg, pdg, ParticleOrientation::SelfConjugate);
}

// Applied to final-state legs. Its spin-state factor of 1 is what lets cross() accept a structured
// spin state unchanged. ProcessTables::source binds a reference to it, so it has to outlive that
// call, which a namespace-scope constant does.
const GenericCrossingIrManifest kIdentityCrossing{MomentumTransform::Identity, 1, 1, 1, {1.0, 0.0}};

// The crossing of an initial-state leg: momentum negated, helicity reversed, chirality kept, phase 1.
GenericCrossingIrManifest initial_state_crossing(std::int32_t spin_state_factor) {
  // The caller chooses the spin-state factor: 1 for the scalars, whose structured spin state
  // cross() refuses to scale, and -1 for the fermions, whose single spin value equals the helicity
  // and must flip with it.
  return {MomentumTransform::NegateFourMomentum, -1, 1, spin_state_factor, {1.0, 0.0}};
}

// A source state after crossing, in the form the current metadata needs. The spin state is a list
// in both cases, so that a single value and a structured state can go into the same table of
// signed sequences.
struct CrossedState {
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  std::vector<std::int32_t> spin_state;  // one value, or the values of a structured state
};

CrossedState cross(const GenericSourceStateIrManifest& state, const GenericCrossingIrManifest& crossing) {
  // Each quantum number is multiplied by its own factor. For the fermion crossing with factors
  // (-1, 1, -1), a declared state of helicity -1, chirality -1 and spin -1 becomes helicity +1,
  // chirality -1 and spin +1.
  CrossedState out{state.helicity * crossing.helicity_factor, state.chirality * crossing.chirality_factor, {}};
  if (const auto* single = std::get_if<std::int32_t>(&state.spin_state.value)) {
    out.spin_state = {*single * crossing.spin_state_factor};
  } else if (crossing.spin_state_factor == 1) {
    out.spin_state = std::get<std::vector<std::int32_t>>(state.spin_state.value);
  } else {
    // Scaling the values one by one would have to assume what the parts of a structured state
    // mean, so any factor other than 1 is refused here. Even an empty list is refused, because the
    // test looks at the factor alone.
    throw std::logic_error("a structured spin state under a spin-state factor other than 1");
  }
  return out;
}

// The declared state of `ir` that `crossing` takes to `helicity`.
std::uint32_t declared_state(const GenericSourceIrManifest& ir, const GenericCrossingIrManifest& crossing,
                             std::int32_t helicity) {
  // The search compares helicities after crossing, so the index found refers to the uncrossed
  // list. With states of helicity -1, +1 and a factor of -1, a request for -1 skips k = 0 (it
  // gives +1) and returns k = 1. The first match wins; a scalar of helicity 0 matches under either
  // sign.
  for (std::uint32_t k = 0; k < ir.states.size(); ++k) {
    if (ir.states[k].helicity * crossing.helicity_factor == helicity) return k;
  }
  throw std::logic_error("no source state of helicity " + std::to_string(helicity));
}

// ---------------------------------------------------------------------------------------------
// The tables.

// The retained metadata of one current ("currents" columns the lowering does not consume).
struct CurrentMetadata {
  std::int32_t particle_id = 0;
  std::uint32_t source_leg_label = kMissing;
  std::int32_t source_helicity = 0;
  std::int32_t chirality = 0;
  std::uint32_t spin_state_sequence_id = kMissing;
  std::uint32_t helicity_ancestry_bitset_id = 0;
};

// The rows of one process input in the input's own row records, written into a builder at the end.
// Texts and exact factors are interned; every reference row starts from the unit factor 0 ("1").
class ProcessTables {
 public:
  ProcessTables(std::string_view process_key, std::string_view model_name)
      : process_key_(process_key), model_name_(model_name) {
    // The unit factor is created before any other row, which makes it factor 0, with "1" as string
    // 0 and "ir:exact:1" as IR 0. The later rows that need a neutral factor refer to it through
    // unit_.
    unit_ = factor(1.0, "1");
  }

  std::uint32_t string(std::string_view text) { return intern(strings_, text); }
  std::uint32_t ir(std::string_view text) { return intern(irs_, text); }

  // An exact rational value, its canonical text a catalog string and its IR "ir:exact:{text}".
  std::uint32_t factor(double value, std::string_view canonical) {
    // The canonical text decides identity, not the number. A second call with "2" returns the
    // first row and ignores the value passed, while "1/2" and "0.5" would give two rows of equal
    // value. Text and value must therefore agree at each call site.
    const std::uint32_t text = string(canonical);
    for (std::uint32_t f = 0; f < factors_.size(); ++f) {
      if (factors_[f].canonical_string_id == text) return f;
    }
    factors_.push_back({value, 0.0, text, 0, ir("ir:exact:" + std::string(canonical)), kMissing});
    return next_id(factors_) - 1;
  }

  // A real scalar parameter `name` of eager kind `kind`, its default factor `default_factor`,
  // bound to particle `pdg` (or to none).
  std::uint32_t parameter(std::string_view name, std::string_view kind, std::uint32_t default_factor,
                          std::int32_t pdg = kNoPdg) {
    // The default value is copied from the factor row, so the plain number and the exact factor
    // agree; the factor must exist already, or at() throws. Initializers in braces run left to
    // right, so the name gets its string ID before the kind, which keeps the string numbering
    // fixed.
    parameters_.push_back({string(name), string(kind), factors_.at(default_factor).real, default_factor, kMissing, -1,
                           false});
    // Grows in step with parameters_, because the input's parameter record used here is not given
    // the PDG label; write() copies this list into the "pdg" column as it stands.
    parameter_pdgs_.push_back(pdg);
    return next_id(parameters_) - 1;
  }

  // A coupling whose real part is the parameter `name`, its constant the parameter's default.
  std::uint32_t coupling(std::string_view name, std::uint32_t constant_factor) {
    // The link to the parameter is the ID of its name string: interning "g" again returns the
    // string ID the parameter row already holds. The one-element sequence is appended without
    // looking for an equal one, so each coupling has a sequence row of its own.
    couplings_.push_back({constant_factor, u32_sequence({string(name)})});
    return next_id(couplings_) - 1;
  }

  // Momentum slots in canonical bitset order: one word per bitset, slot k on bitset k.
  void momentum_slots(std::initializer_list<std::uint64_t> words) { bitsets_.assign(words); }
  // For callers whose bitsets are computed at run time. Like the other form it replaces the whole
  // list, so it has to be called before the first current: currents store positions in this list
  // and keep them.
  void momentum_slots_of(std::vector<std::uint64_t> words) { bitsets_ = std::move(words); }
  std::uint32_t slot_of(std::uint64_t word) const {
    // The position found serves both as slot ID and as bitset ID, since write() puts slot k on
    // bitset k. In the phi3 list, for example, 0b0011 stands after the four single legs and is
    // slot 4.
    const auto found = std::find(bitsets_.begin(), bitsets_.end(), word);
    if (found == bitsets_.end()) throw std::logic_error("no momentum slot for bitset " + std::to_string(word));
    return static_cast<std::uint32_t>(found - bitsets_.begin());
  }

  // A current of particle `particle_id` over `legs`, without source metadata; its helicity
  // ancestry is its momentum bitset.
  std::uint32_t current(std::uint32_t dimension, std::uint64_t legs, std::int32_t particle_id,
                        std::uint32_t propagator_ir, std::uint32_t propagator_kernel) {
    // The slot lookup comes before the two pushes, so an unknown bitset throws without leaving
    // currents_ and metadata_ at different lengths. The same index fills the momentum mask and the
    // helicity ancestry.
    const std::uint32_t id = next_id(currents_);
    const std::uint32_t bitset = slot_of(legs);
    currents_.push_back({id, dimension, false, bitset, propagator_ir, propagator_kernel});
    metadata_.push_back({particle_id, kMissing, 0, 0, kMissing, bitset});
    return id;
  }

  // The source current of leg `label` (1-based) at physical helicity `helicity`, filled from
  // `source_ir`: an initial-state leg applies the IR's crossing, a final-state leg the identity.
  std::uint32_t source(const GenericSourceIrManifest& source_ir, std::uint32_t label, bool initial,
                       std::int32_t helicity) {
    // Both branches are constant objects of the same type, so the reference binds directly to one
    // of them and nothing is copied.
    const GenericCrossingIrManifest& applied = initial ? source_ir.crossing : kIdentityCrossing;
    const std::uint32_t state = declared_state(source_ir, applied, helicity);
    const CrossedState crossed = cross(source_ir.states[state], applied);
    // The IR describes the leg as an outgoing particle, so an incoming leg takes the label of the
    // antiparticle. Leg 1 of ee_mumu is described as an e- with label 11 and anti-label -11, and
    // its current is recorded with -11, the incoming e+.
    const std::int32_t pdg = initial ? source_ir.identity.anti_pdg_label : source_ir.identity.pdg_label;
    // One bit per leg: label 3 gives 1 << 2 = 0b0100. An external leg has no propagator, hence the
    // "none" IR and the missing kernel ID.
    const std::uint32_t id = current(static_cast<std::uint32_t>(source_ir.component_dimension),
                                     std::uint64_t{1} << (label - 1), pdg, ir("ir:propagator:none"), kMissing);
    // current() has just appended a plain row with empty metadata; the lines below turn that last
    // row into a source. No other current may be added in between, or back() would refer to the
    // wrong row.
    currents_.back().is_source = true;
    CurrentMetadata& metadata = metadata_.back();
    metadata.source_leg_label = label - 1;
    metadata.source_helicity = crossed.helicity;
    metadata.chirality = crossed.chirality;
    metadata.spin_state_sequence_id = interned_i32_sequence(crossed.spin_state);
    // The label is one-based for the callers and zero-based in the table. The same number serves
    // as input momentum slot, which holds because the process functions list the four single-leg
    // bitsets first, in leg order. Equal source and crossing texts are interned, so the helicities
    // of one leg share one source IR and differ in the declared state index.
    sources_.push_back({next_id(sources_), id, label - 1, label - 1, ir(source_ir_text(source_ir)),
                        ir(crossing_ir_text(applied)), unit_, state});
    return id;
  }

  // An interaction of its own evaluation group with unit factors, through coupling `coupling`.
  std::uint32_t interaction(std::uint32_t stage, std::uint32_t left, std::uint32_t right, std::uint32_t result,
                            std::uint32_t coupling, std::uint32_t kernel) {
    const std::uint32_t id = next_id(interactions_);
    // The evaluation group takes the interaction's own ID, so no two interactions share an
    // evaluation, and write() relies on this when it lays out groups of one member. The coupling
    // factor is copied from the coupling's constant; at() throws if the coupling does not exist
    // yet.
    interactions_.push_back({id, stage, left, right, result, coupling, couplings_.at(coupling).constant_factor_id, unit_, unit_,
                             id, kernel, CanonicalInputOrder{0, 1}, unit_, 0});
    return id;
  }

  // `count` unit coefficients of the contraction `contraction_ir`, which must be the latest IR to get any.
  void contraction(std::uint32_t contraction_ir, std::uint32_t count) {
    // The component index starts at 0 on each call, so the coefficients of one contraction have to
    // come from a single call. The count follows the dimension of the contracted currents: 1 for
    // the scalars, 4 for the spinors.
    for (std::uint32_t k = 0; k < count; ++k) coefficients_.push_back({contraction_ir, k, unit_});
  }

  // A direct root of its own coherent group with unit factors.
  std::uint32_t root(std::uint32_t left, std::uint32_t right, std::uint32_t contraction_ir, std::uint32_t group) {
    const std::uint32_t id = next_id(roots_);
    // The missing kernel ID makes the root direct: the two currents are combined with the
    // coefficients of the contraction IR alone. It has no coupling either, so its coupling factor
    // is the unit factor.
    roots_.push_back({id, left, right, unit_, contraction_ir, kMissing, unit_, unit_, group, kMissing,
                      CanonicalInputOrder{0, 1}, unit_, 0});
    return id;
  }

  // The colour selector of a process without coloured legs: the empty word.
  std::uint32_t colorless_selector() {
    // The word and its representative point to the same empty sequence, which still takes a row in
    // the sequence table. Each call adds a new sequence and a new selector, so a caller makes one
    // and passes its ID to the groups that share it.
    const std::uint32_t word = u32_sequence({});
    color_selectors_.push_back({word, word, unit_, true});
    return next_id(color_selectors_) - 1;
  }

  // A coherent group with its own computed helicity selector of `helicities`, reduced with
  // colour selector `color`.
  std::uint32_t helicity_group(std::vector<std::int32_t> helicities, std::uint32_t color) {
    // Adds one row each to the groups, their sectors, the helicity selectors and the reduction
    // members. A process that makes its groups only through this method, as phi3 and ee_mumu do,
    // has equal IDs for a group and its helicity selector. The helicity list is appended even if
    // an equal sequence, such as the spin state of a source, exists already.
    const std::uint32_t group = next_id(groups_);
    groups_.push_back({group, unit_, unit_});
    group_sectors_.push_back(0);
    const std::uint32_t values = next_id(i32_sequences_);
    i32_sequences_.push_back(std::move(helicities));
    helicity_selectors_.push_back({values, values, unit_, true, false});
    members_.push_back({group, next_id(helicity_selectors_) - 1, color});
    return group;
  }

  // The colour selector of the LC flow `word` (one-based external labels): computed, its own
  // representative, coefficient 1.
  std::uint32_t flow_selector(const std::vector<std::uint32_t>& word) {
    // Interning makes the selector share the sequence of a colour sector with the same word, if
    // that sector was added before, instead of storing the word twice.
    const std::uint32_t sequence = interned_u32_sequence(word);
    color_selectors_.push_back({sequence, sequence, unit_, true});
    return next_id(color_selectors_) - 1;
  }

  // A computed helicity selector of `helicities`, its own representative, coefficient 1.
  std::uint32_t helicity_selector(const std::vector<std::int32_t>& helicities) {
    // Unlike helicity_group() this creates a selector without a group, so that several groups made
    // by sector_group() can refer to the same helicity configuration.
    const std::uint32_t values = interned_i32_sequence(helicities);
    helicity_selectors_.push_back({values, values, unit_, true, false});
    return next_id(helicity_selectors_) - 1;
  }

  // A coherent group of colour sector `sector` with unit weights, reduced with the two selectors.
  std::uint32_t sector_group(std::uint32_t helicity_selector, std::uint32_t color_selector, std::uint32_t sector) {
    // The sector is a row of the colour sector table and not the position of the group. The two
    // differ as soon as a layout computes only some of the sectors or takes them in another order.
    const std::uint32_t group = next_id(groups_);
    groups_.push_back({group, unit_, unit_});
    group_sectors_.push_back(sector);
    members_.push_back({group, helicity_selector, color_selector});
    return group;
  }

  // The next row of "color_sectors": the sector's word.
  std::uint32_t color_sector(const std::vector<std::uint32_t>& word) {
    color_sectors_.push_back(interned_u32_sequence(word));
    return next_id(color_sectors_) - 1;
  }

  // An entry of the coherent groups' colour contraction, which is present once it has one.
  void color_contraction_entry(std::uint32_t left, std::uint32_t right, std::uint32_t weight_factor,
                               std::uint32_t symmetry_factor) {
    // Left and right are coherent group IDs. The first entry has a side effect in write(): a
    // non-empty list switches on the contraction metadata and fills the entry table.
    contraction_entries_.push_back({left, right, weight_factor, symmetry_factor});
  }

  // Has to be called once before write(), which throws otherwise; a second call would replace the
  // ID, while the earlier text would stay in the IR catalog.
  void normalization(std::string_view text) { normalization_ir_ = ir(text); }

  EagerLoweringInputBuilder write() const;

 private:
  // A linear search is enough for these few texts. Entries are only appended, so an ID once handed
  // out stays valid, and the order of first use fixes the numbering.
  static std::uint32_t intern(std::vector<std::string>& catalog, std::string_view text) {
    const auto found = std::find(catalog.begin(), catalog.end(), text);
    if (found != catalog.end()) return static_cast<std::uint32_t>(found - catalog.begin());
    catalog.emplace_back(text);
    return next_id(catalog) - 1;
  }

  std::uint32_t u32_sequence(std::vector<std::uint32_t> values) {
    u32_sequences_.push_back(std::move(values));
    return next_id(u32_sequences_) - 1;
  }

  // Returns the first equal sequence, including one that u32_sequence() appended without a search.
  // Calls mixing the two forms can therefore still share a row.
  std::uint32_t interned_u32_sequence(const std::vector<std::uint32_t>& values) {
    const auto found = std::find(u32_sequences_.begin(), u32_sequences_.end(), values);
    if (found != u32_sequences_.end()) return static_cast<std::uint32_t>(found - u32_sequences_.begin());
    return u32_sequence(values);
  }

  // Used for the spin states of sources and for shared helicity selectors. The four scalar legs
  // all refer to one empty sequence this way.
  std::uint32_t interned_i32_sequence(const std::vector<std::int32_t>& values) {
    const auto found = std::find(i32_sequences_.begin(), i32_sequences_.end(), values);
    if (found != i32_sequences_.end()) return static_cast<std::uint32_t>(found - i32_sequences_.begin());
    i32_sequences_.push_back(values);
    return next_id(i32_sequences_) - 1;
  }

  std::string process_key_;
  std::string model_name_;
  // ID of the factor "1", set by the constructor. Zero is its value even before that, since it is
  // the first factor made.
  std::uint32_t unit_ = 0;
  std::uint32_t normalization_ir_ = kMissing;
  std::vector<std::string> strings_;
  std::vector<std::string> irs_;
  std::vector<InputExactFactor> factors_;
  std::vector<InputModelParameter> parameters_;
  std::vector<std::int32_t> parameter_pdgs_;
  std::vector<InputCoupling> couplings_;
  // One 64-bit word per momentum slot, bit k standing for the leg with label k + 1. The position
  // is the slot ID.
  std::vector<std::uint64_t> bitsets_;
  std::vector<InputCurrent> currents_;
  // Parallel to currents_, with the same number of rows and the same order; write() fills columns
  // of one table from both.
  std::vector<CurrentMetadata> metadata_;
  std::vector<InputSource> sources_;
  std::vector<InputInteraction> interactions_;
  std::vector<InputContractionCoefficient> coefficients_;
  std::vector<InputRoot> roots_;
  std::vector<InputCoherentGroup> groups_;
  std::vector<std::uint32_t> group_sectors_;  // retained "coherent_groups"."color_sector_id"
  std::vector<std::uint32_t> color_sectors_;  // word sequence of each "color_sectors" row
  std::vector<InputColorContractionEntry> contraction_entries_;
  std::vector<InputHelicitySelector> helicity_selectors_;
  std::vector<InputColorSelector> color_selectors_;
  std::vector<InputReductionMember> members_;
  std::vector<std::vector<std::uint32_t>> u32_sequences_;
  std::vector<std::vector<std::int32_t>> i32_sequences_;
};

// Column `column` of `table` from one field of each row, as the column's element type `Value`.
template <typename Value, typename Row, typename Field>
void fill(EagerLoweringInputBuilder& b, std::string_view table, std::string_view column, const std::vector<Row>& rows,
          Field Row::*field) {
  // The column is rebuilt to exactly one entry per row, so the row count given to set_rows for the
  // table has to be the size of the same vector. The element type is named by the caller because
  // it can differ from the field's type: a bool field goes into a byte column as 0 or 1.
  std::vector<Value>& out = b.column<Value>(table, column);
  out.clear();
  for (const Row& row : rows) out.push_back(static_cast<Value>(row.*field));
}

template <typename Row>
void fill_input_order(EagerLoweringInputBuilder& b, std::string_view table, const std::vector<Row>& rows) {
  // This column holds several entries per row, laid one after the other. Each row made here
  // contributes 0 then 1, so the bytes run 0, 1, 0, 1 and so on, and the general one-value fill()
  // cannot be used.
  std::vector<std::uint8_t>& out = b.u8(table, "canonical_input_order");
  out.clear();
  for (const Row& row : rows) out.insert(out.end(), row.canonical_input_order.begin(), row.canonical_input_order.end());
}

// Sequence ranges tiling the concatenated values.
template <typename Value>
void fill_sequences(EagerLoweringInputBuilder& b, std::string_view ranges, std::string_view values,
                    const std::vector<std::vector<Value>>& sequences) {
  // Each range starts where the values before it end. The sequences (3), () and (1, 2) give starts
  // 0, 1, 1, counts 1, 0, 2 and the values 3, 1, 2. An empty sequence keeps its own range row, so
  // sequence IDs remain row numbers.
  b.set_rows(ranges, sequences.size());
  std::vector<Value> flat;
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    b.u64(ranges, "start")[s] = flat.size();
    b.u64(ranges, "count")[s] = sequences[s].size();
    flat.insert(flat.end(), sequences[s].begin(), sequences[s].end());
  }
  // The row count is set first because it reads the size of the list that the next line moves
  // away. That move then replaces the whole column with a vector of the same length.
  b.set_rows(values, flat.size());
  b.column<Value>(values, "value") = std::move(flat);
}

EagerLoweringInputBuilder ProcessTables::write() const {
  EagerLoweringInputBuilder b;
  b.process_key = process_key_;
  b.model_name = model_name_;
  b.string_catalog = strings_;
  b.canonical_ir_catalog = irs_;
  b.semantic_limitations = {"exact factors are rational"};
  // The normalization has no usable default, so forgetting it is reported here instead of writing
  // the missing ID into the metadata row.
  if (normalization_ir_ == kMissing) throw std::logic_error("process input without a normalization");
  // These tables describe the process as a whole and get exactly one row each, also where a
  // process makes no use of the feature. Columns not assigned below keep what set_rows put there.
  for (const std::string_view single :
       {"metadata", "lc_replay_metadata", "helicity_proof_metadata", "helicity_materialization_metadata",
        "color_contraction_metadata", "color_replay_metadata", "color_replay_contraction_metadata"}) {
    b.set_rows(single, 1);
  }
  b.u32("metadata", "normalization_ir_id") = {normalization_ir_};
  // No topology replay: every "lc_replay_" and "color_replay_" payload table stays without rows.
  b.u32("lc_replay_metadata", "physical_sector_ids_sequence_id") = {kMissing};
  // With no replay there is no list of sectors to point to, so both sequence references hold the
  // missing ID instead of the ID of an empty sequence.
  b.u32("lc_replay_metadata", "materialized_sector_ids_sequence_id") = {kMissing};

  // One table from two vectors: the first six columns come from the current rows, the rest from
  // their metadata. The row count is taken from currents_ alone, which is correct because
  // current() appends to both.
  b.set_rows("currents", currents_.size());
  fill<std::uint32_t>(b, "currents", "id", currents_, &InputCurrent::id);
  fill<std::uint32_t>(b, "currents", "dimension", currents_, &InputCurrent::dimension);
  fill<std::uint8_t>(b, "currents", "is_source", currents_, &InputCurrent::is_source);
  fill<std::uint32_t>(b, "currents", "momentum_mask_bitset_id", currents_, &InputCurrent::momentum_mask_bitset_id);
  fill<std::uint32_t>(b, "currents", "propagator_ir_id", currents_, &InputCurrent::propagator_ir_id);
  fill<std::uint32_t>(b, "currents", "propagator_kernel_id", currents_, &InputCurrent::propagator_kernel_id);
  using CM = CurrentMetadata;
  fill<std::int32_t>(b, "currents", "particle_id", metadata_, &CM::particle_id);
  fill<std::uint32_t>(b, "currents", "source_leg_label", metadata_, &CM::source_leg_label);
  fill<std::int32_t>(b, "currents", "source_helicity", metadata_, &CM::source_helicity);
  fill<std::int32_t>(b, "currents", "chirality", metadata_, &CM::chirality);
  fill<std::uint32_t>(b, "currents", "spin_state_sequence_id", metadata_, &CM::spin_state_sequence_id);
  fill<std::uint32_t>(b, "currents", "helicity_ancestry_bitset_id", metadata_, &CM::helicity_ancestry_bitset_id);

  b.set_rows("sources", sources_.size());
  fill<std::uint32_t>(b, "sources", "source_id", sources_, &InputSource::source_id);
  fill<std::uint32_t>(b, "sources", "current_id", sources_, &InputSource::current_id);
  fill<std::uint32_t>(b, "sources", "external_label", sources_, &InputSource::external_label);
  fill<std::uint32_t>(b, "sources", "input_momentum_slot", sources_, &InputSource::input_momentum_slot);
  fill<std::uint32_t>(b, "sources", "source_ir_id", sources_, &InputSource::source_ir_id);
  fill<std::uint32_t>(b, "sources", "crossing_ir_id", sources_, &InputSource::crossing_ir_id);
  fill<std::uint32_t>(b, "sources", "crossing_factor_id", sources_, &InputSource::crossing_factor_id);
  fill<std::uint32_t>(b, "sources", "declared_state_index", sources_, &InputSource::declared_state_index);

  using I = InputInteraction;
  b.set_rows("interactions", interactions_.size());
  fill<std::uint32_t>(b, "interactions", "id", interactions_, &I::id);
  fill<std::uint32_t>(b, "interactions", "stage_subset_size", interactions_, &I::stage_subset_size);
  fill<std::uint32_t>(b, "interactions", "left_current_id", interactions_, &I::left_current_id);
  fill<std::uint32_t>(b, "interactions", "right_current_id", interactions_, &I::right_current_id);
  fill<std::uint32_t>(b, "interactions", "result_current_id", interactions_, &I::result_current_id);
  fill<std::uint32_t>(b, "interactions", "coupling_id", interactions_, &I::coupling_id);
  fill<std::uint32_t>(b, "interactions", "coupling_factor_id", interactions_, &I::coupling_factor_id);
  fill<std::uint32_t>(b, "interactions", "color_factor_id", interactions_, &I::color_factor_id);
  fill<std::uint32_t>(b, "interactions", "evaluation_factor_id", interactions_, &I::evaluation_factor_id);
  fill<std::uint32_t>(b, "interactions", "evaluation_group_id", interactions_, &I::evaluation_group_id);
  // The flag is the same for each interaction and has no field in the row record, so the column is
  // assigned directly, one byte per interaction.
  b.u8("interactions", "full_tensor_network_ready").assign(interactions_.size(), 1);
  fill<std::uint32_t>(b, "interactions", "kernel_id", interactions_, &I::kernel_id);
  fill_input_order(b, "interactions", interactions_);
  fill<std::uint32_t>(b, "interactions", "kernel_normalization_factor_id", interactions_,
                      &I::kernel_normalization_factor_id);
  fill<std::uint8_t>(b, "interactions", "output_factor_source", interactions_, &I::output_factor_source);

  // One group per interaction, of that interaction alone.
  b.set_rows("interaction_groups", interactions_.size());
  // The group table and the member table have equal length here. Interaction 2, for example, is
  // the representative of group 2, whose members start at 2 and number 1, and member row 2 names
  // interaction 2 again.
  b.set_rows("interaction_group_members", interactions_.size());
  for (std::uint32_t k = 0; k < interactions_.size(); ++k) {
    b.u32("interaction_groups", "representative_interaction_id")[k] = k;
    b.u64("interaction_groups", "member_start")[k] = k;
    b.u64("interaction_groups", "member_count")[k] = 1;
    b.u32("interaction_group_members", "interaction_id")[k] = k;
  }

  using R = InputRoot;
  b.set_rows("roots", roots_.size());
  fill<std::uint32_t>(b, "roots", "id", roots_, &R::id);
  fill<std::uint32_t>(b, "roots", "left_current_id", roots_, &R::left_current_id);
  fill<std::uint32_t>(b, "roots", "right_current_id", roots_, &R::right_current_id);
  fill<std::uint32_t>(b, "roots", "color_factor_id", roots_, &R::color_factor_id);
  fill<std::uint32_t>(b, "roots", "contraction_ir_id", roots_, &R::contraction_ir_id);
  fill<std::uint32_t>(b, "roots", "coupling_id", roots_, &R::coupling_id);
  fill<std::uint32_t>(b, "roots", "coupling_factor_id", roots_, &R::coupling_factor_id);
  fill<std::uint32_t>(b, "roots", "helicity_weight_factor_id", roots_, &R::helicity_weight_factor_id);
  fill<std::uint32_t>(b, "roots", "coherent_group_id", roots_, &R::coherent_group_id);
  fill<std::uint32_t>(b, "roots", "kernel_id", roots_, &R::kernel_id);
  fill_input_order(b, "roots", roots_);
  fill<std::uint32_t>(b, "roots", "kernel_normalization_factor_id", roots_, &R::kernel_normalization_factor_id);
  fill<std::uint8_t>(b, "roots", "output_factor_source", roots_, &R::output_factor_source);

  // Single-word bitsets, slot k on bitset k.
  b.set_rows("momentum_masks", bitsets_.size());
  b.set_rows("bitset_ranges", bitsets_.size());
  b.set_rows("bitset_words", bitsets_.size());
  // Every bitset fits one 64-bit word, so word k belongs to bitset k, which belongs to slot k. The
  // bit count is the number of legs: 0b0111 gives 3.
  for (std::uint32_t k = 0; k < bitsets_.size(); ++k) {
    b.u32("momentum_masks", "slot_id")[k] = k;
    b.u32("momentum_masks", "bitset_id")[k] = k;
    b.u64("bitset_ranges", "start")[k] = k;
    b.u64("bitset_ranges", "count")[k] = 1;
    b.u64("bitset_ranges", "bit_count")[k] = static_cast<std::uint64_t>(std::popcount(bitsets_[k]));
    b.u64("bitset_words", "value")[k] = bitsets_[k];
  }
  fill_sequences(b, "u32_sequence_ranges", "u32_sequence_values", u32_sequences_);
  fill_sequences(b, "i32_sequence_ranges", "i32_sequence_values", i32_sequences_);

  using F = InputExactFactor;
  b.set_rows("exact_factors", factors_.size());
  fill<double>(b, "exact_factors", "real", factors_, &F::real);
  fill<double>(b, "exact_factors", "imaginary", factors_, &F::imaginary);
  fill<std::uint32_t>(b, "exact_factors", "canonical_string_id", factors_, &F::canonical_string_id);
  fill<std::uint8_t>(b, "exact_factors", "exact_source", factors_, &F::exact_source);
  fill<std::uint32_t>(b, "exact_factors", "exact_ir_id", factors_, &F::exact_ir_id);
  fill<std::uint32_t>(b, "exact_factors", "source_ir_id", factors_, &F::source_ir_id);

  b.set_rows("couplings", couplings_.size());
  fill<std::uint32_t>(b, "couplings", "constant_factor_id", couplings_, &InputCoupling::constant_factor_id);
  fill<std::uint32_t>(b, "couplings", "parameter_name_ids_sequence_id", couplings_,
                      &InputCoupling::parameter_name_ids_sequence_id);

  using P = InputModelParameter;
  b.set_rows("model_parameters", parameters_.size());
  fill<std::uint32_t>(b, "model_parameters", "name_string_id", parameters_, &P::name_string_id);
  fill<std::uint32_t>(b, "model_parameters", "kind_string_id", parameters_, &P::kind_string_id);
  fill<double>(b, "model_parameters", "default_value", parameters_, &P::default_value);
  fill<std::uint32_t>(b, "model_parameters", "default_factor_id", parameters_, &P::default_factor_id);
  fill<std::uint32_t>(b, "model_parameters", "runtime_name_string_id", parameters_, &P::runtime_name_string_id);
  fill<std::int32_t>(b, "model_parameters", "complex_component", parameters_, &P::complex_component);
  fill<std::uint8_t>(b, "model_parameters", "derived", parameters_, &P::derived);
  b.i32("model_parameters", "pdg") = parameter_pdgs_;

  using C = InputContractionCoefficient;
  b.set_rows("contraction_coefficients", coefficients_.size());
  fill<std::uint32_t>(b, "contraction_coefficients", "contraction_ir_id", coefficients_, &C::contraction_ir_id);
  fill<std::uint32_t>(b, "contraction_coefficients", "component_index", coefficients_, &C::component_index);
  fill<std::uint32_t>(b, "contraction_coefficients", "factor_id", coefficients_, &C::factor_id);

  using G = InputCoherentGroup;
  b.set_rows("coherent_groups", groups_.size());
  fill<std::uint32_t>(b, "coherent_groups", "id", groups_, &G::id);
  fill<std::uint32_t>(b, "coherent_groups", "helicity_weight_factor_id", groups_, &G::helicity_weight_factor_id);
  fill<std::uint32_t>(b, "coherent_groups", "all_sector_weight_factor_id", groups_,
                      &G::all_sector_weight_factor_id);
  // The sector numbers are kept beside the group rows in a vector of equal length, so the column
  // is copied whole.
  b.u32("coherent_groups", "color_sector_id") = group_sectors_;
  b.set_rows("color_sectors", color_sectors_.size());
  // Stays empty for processes that never call color_sector(), which are phi3 and ee_mumu.
  b.u32("color_sectors", "word_sequence_id") = color_sectors_;

  using H = InputHelicitySelector;
  b.set_rows("helicity_selectors", helicity_selectors_.size());
  fill<std::uint32_t>(b, "helicity_selectors", "values_sequence_id", helicity_selectors_, &H::values_sequence_id);
  fill<std::uint32_t>(b, "helicity_selectors", "representative_sequence_id", helicity_selectors_,
                      &H::representative_sequence_id);
  fill<std::uint32_t>(b, "helicity_selectors", "coefficient_factor_id", helicity_selectors_,
                      &H::coefficient_factor_id);
  fill<std::uint8_t>(b, "helicity_selectors", "computed", helicity_selectors_, &H::computed);
  fill<std::uint8_t>(b, "helicity_selectors", "structural_zero", helicity_selectors_, &H::structural_zero);

  using K = InputColorSelector;
  b.set_rows("color_selectors", color_selectors_.size());
  fill<std::uint32_t>(b, "color_selectors", "word_sequence_id", color_selectors_, &K::word_sequence_id);
  fill<std::uint32_t>(b, "color_selectors", "representative_word_sequence_id", color_selectors_,
                      &K::representative_word_sequence_id);
  fill<std::uint32_t>(b, "color_selectors", "coefficient_factor_id", color_selectors_, &K::coefficient_factor_id);
  fill<std::uint8_t>(b, "color_selectors", "computed", color_selectors_, &K::computed);

  using M = InputReductionMember;
  b.set_rows("reduction_members", members_.size());
  fill<std::uint32_t>(b, "reduction_members", "coherent_group_id", members_, &M::coherent_group_id);
  fill<std::uint32_t>(b, "reduction_members", "helicity_selector_id", members_, &M::helicity_selector_id);
  fill<std::uint32_t>(b, "reduction_members", "color_selector_id", members_, &M::color_selector_id);

  // Without entries the metadata keeps its single row untouched and the entry table is not sized
  // here. With entries, the flags, the group count and the rows are set together so that they
  // agree.
  if (!contraction_entries_.empty()) {
    b.u8("color_contraction_metadata", "present") = {1};
    b.u8("color_contraction_metadata", "supported") = {1};
    b.u64("color_contraction_metadata", "group_count") = {groups_.size()};
    b.u8("color_contraction_metadata", "includes_color_factor") = {1};
    using E = InputColorContractionEntry;
    b.set_rows("color_contraction_entries", contraction_entries_.size());
    fill<std::uint32_t>(b, "color_contraction_entries", "left_group_id", contraction_entries_, &E::left_group_id);
    fill<std::uint32_t>(b, "color_contraction_entries", "right_group_id", contraction_entries_, &E::right_group_id);
    fill<std::uint32_t>(b, "color_contraction_entries", "weight_factor_id", contraction_entries_,
                        &E::weight_factor_id);
    fill<std::uint32_t>(b, "color_contraction_entries", "symmetry_factor_id", contraction_entries_,
                        &E::symmetry_factor_id);
  }
  return b;
}

using Role = PreparedKernelInputRole;

// A kernel spec reading `inputs` in order.
EagerPreparedKernel kernel_spec(std::uint32_t id, EagerKernelContract contract, std::uint32_t arity,
                                std::vector<std::pair<Role, std::uint32_t>> inputs) {
  // The position of a pair in the list is the position of that operand in the kernel's input, so
  // reordering the list changes which value the kernel reads where. Roles are stored as their
  // numeric values.
  EagerPreparedKernel k;
  k.kernel_id = id;
  k.contract = contract;
  k.output_arity = arity;
  for (const auto& [role, operand] : inputs) k.inputs.emplace_back(static_cast<std::uint32_t>(role), operand);
  return k;
}

// `width` components of one role, from 0.
std::vector<std::pair<Role, std::uint32_t>> components(Role role, std::uint32_t width) {
  // For example, the left momentum with width 4 gives the operands 0, 1, 2, 3 of that role.
  std::vector<std::pair<Role, std::uint32_t>> out;
  for (std::uint32_t c = 0; c < width; ++c) out.emplace_back(role, c);
  return out;
}

// Concatenates in argument order, which becomes the order of the kernel's inputs. The parts are
// copied, as the elements of an initializer list are constant and cannot be moved from.
std::vector<std::pair<Role, std::uint32_t>> join(std::initializer_list<std::vector<std::pair<Role, std::uint32_t>>> parts) {
  std::vector<std::pair<Role, std::uint32_t>> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The real part comes before the imaginary part, both with operand 0. The vertex specs below put
// this pair after the two currents.
const std::vector<std::pair<Role, std::uint32_t>> kCouplingParts = {{Role::CouplingReal, 0}, {Role::CouplingImag, 0}};

}  // namespace
}  // namespace process_inputs_detail


// Two incoming and two outgoing scalars at tree level, in three channels. Legs 1 to 3 are joined
// pairwise into J12, J13 and J23, each pair takes the remaining leg, and the three results add up
// in J123, which is closed with leg 4. No composite current contains leg 4.
EagerLoweringInputBuilder phi3_eager_lowering_input() {
  using namespace phi3;
  using namespace process_inputs_detail;
  ProcessTables t(kProcessId, kModel);
  const std::uint32_t g_default = t.factor(2.0, "2");
  // The comparison also creates the rows. The || operator evaluates left to right and stops at the
  // first mismatch, so g, m and the coupling are made in this order, and an ID that differs from
  // the header's constant ends in the exception.
  if (t.parameter("g", "external_parameter", g_default) != kParameterG ||
      t.parameter("m", "particle_mass", t.factor(0.5, "1/2"), kPhiPdg) != kParameterM ||
      t.coupling("g", g_default) != kCouplingG) {
    throw std::logic_error("phi3 parameter layout");
  }
  // The four single legs come first, since source() uses label - 1 as the input slot. The pairs
  // then take slots 4, 5 and 6 and the triple slot 7, in ascending order of the bitset within each
  // leg count.
  t.momentum_slots({0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0101, 0b0110, 0b0111});

  const GenericParticleIdentityIrManifest phi = self_conjugate_identity("phi", "phi", kPhiPdg);
  GenericSourceIrManifest scalar;
  scalar.identity = phi;
  scalar.statistics = ParticleStatistics::Boson;
  scalar.wavefunction_family = WavefunctionFamily::Scalar;
  scalar.component_dimension = 1;
  // A scalar has one state with an empty structured spin state. That is why the crossing below is
  // made with a spin-state factor of 1: cross() throws for a structured state under another
  // factor.
  scalar.states = {{0, 0, {std::vector<std::int32_t>{}}}};
  scalar.crossing = initial_state_crossing(1);
  scalar.basis = "scalar";
  scalar.mass_parameter = "m";
  std::uint32_t j[4];
  // Legs 1 and 2 are incoming and apply the crossing; legs 3 and 4 are outgoing. They must be the
  // first currents made, so that they get IDs 0 to 3.
  for (std::uint32_t leg = 1; leg <= 4; ++leg) j[leg - 1] = t.source(scalar, leg, leg <= 2, 0);
  if (j[0] != kJ1 || j[1] != kJ2 || j[2] != kJ3 || j[3] != kJ4) throw std::logic_error("phi3 source layout");

  GenericPropagatorIrManifest p;
  p.identity = phi;
  p.particle_id = kPhiPdg;
  p.kind = PropagatorKind::Scalar;
  p.backend = "eager-prepared-kernel";
  p.basis = "scalar";
  p.applies_propagator = true;
  p.kernel = "prepared-kernel:" + std::to_string(kPropagatorKernel);
  p.full_tensor_network_ready = true;
  p.mass_class = MassClass::Massive;
  p.numerator = "i";
  p.denominator = "p^2 - m^2";
  p.mass_parameter = "m";
  p.goldstone_policy = GoldstonePolicy::NotApplicable;
  p.description = "phi propagator i / (p^2 - m^2)";
  // One text serves the three pair currents. The kernel ID named inside it is the same one that
  // each of these currents also stores in its own row.
  const std::uint32_t propagator = t.ir(propagator_ir_text(p));
  const std::uint32_t j12 = t.current(1, 0b0011, kPhiPdg, propagator, kPropagatorKernel);
  const std::uint32_t j13 = t.current(1, 0b0101, kPhiPdg, propagator, kPropagatorKernel);
  const std::uint32_t j23 = t.current(1, 0b0110, kPhiPdg, propagator, kPropagatorKernel);
  // J123 gets no propagator because the root contracts it directly with the source of leg 4, which
  // is an external line.
  const std::uint32_t j123 = t.current(1, 0b0111, kPhiPdg, t.ir("ir:propagator:none"), kMissing);
  if (j12 != kJ12 || j13 != kJ13 || j23 != kJ23 || j123 != kJ123) {
    throw std::logic_error("phi3 current layout");
  }

  // The first argument is the number of legs in the result: 2 for the pairs, 3 for J123. The three
  // interactions of the later stage have the same result current, which is how the channels are
  // summed.
  t.interaction(2, j[0], j[1], j12, kCouplingG, kVertexKernel);
  t.interaction(2, j[0], j[2], j13, kCouplingG, kVertexKernel);
  t.interaction(2, j[1], j[2], j23, kCouplingG, kVertexKernel);
  t.interaction(3, j12, j[2], j123, kCouplingG, kVertexKernel);
  t.interaction(3, j13, j[1], j123, kCouplingG, kVertexKernel);
  t.interaction(3, j23, j[0], j123, kCouplingG, kVertexKernel);

  const std::uint32_t contraction = t.ir("ir:contraction:scalar");
  t.contraction(contraction, 1);
  const std::uint32_t color = t.colorless_selector();
  // The inner call runs before the body of root(), so the coherent group and its selector exist
  // when the root row refers to them. There is one group because scalars have a single helicity
  // configuration.
  t.root(j123, j[3], contraction, t.helicity_group({0, 0, 0, 0}, color));
  // The two final-state phi are identical; a scalar has no spin to average.
  t.normalization(normalization_ir_text(1.0, 2.0, 0));
  return t.write();
}

std::vector<EagerPreparedKernel> phi3_eager_kernel_specs() {
  using namespace phi3;
  using namespace process_inputs_detail;
  // The vertex reads four operands (left, right, and the two parts of the coupling) and the
  // propagator six: one current component, the four momentum components and the mass parameter.
  // Both return one component. The kernel IDs must be those used by the currents and interactions
  // of phi3_eager_lowering_input().
  return {kernel_spec(kVertexKernel, EagerKernelContract::Vertex, 1,
                      join({{{Role::LeftCurrent, 0}, {Role::RightCurrent, 0}}, kCouplingParts})),
          kernel_spec(kPropagatorKernel, EagerKernelContract::Propagator, 1,
                      join({{{Role::LeftCurrent, 0}},
                            components(Role::LeftMomentum, 4),
                            {{Role::ModelParameter, kParameterM}}}))};
}

// The coloured variant computes one partial amplitude for each sector in the layout, each with its
// own three-leg current, root and coherent group. Pair currents are shared between sectors that
// need the same pair. The layout also decides whether the groups have one flow selector each or a
// common summed one, and whether a colour contraction between groups is written.
EagerLoweringInputBuilder colored_phi3_eager_lowering_input(const ColoredPhi3Layout& layout) {
  using namespace colored_phi3;
  using namespace process_inputs_detail;
  ProcessTables t(kProcessId, kModel);
  const std::uint32_t g_default = t.factor(2.0, "2");
  if (t.parameter("g", "external_parameter", g_default) != phi3::kParameterG ||
      t.parameter("m", "particle_mass", t.factor(0.5, "1/2"), kPhiPdg) != phi3::kParameterM ||
      t.coupling("g", g_default) != phi3::kCouplingG) {
    throw std::logic_error("coloured phi3 parameter layout");
  }

  // The two channels of each sector: its word turned to end on leg 4, (x, y, z, 4), joins
  // J{x,y} with leg z and J{y,z} with leg x; each channel as (pair bitset, single leg), in bitset
  // order.
  const auto pair_of = [](std::uint32_t a, std::uint32_t b) {
    // Takes one-based labels and does not depend on their order: (3, 1) and (1, 3) both give
    // 0b0101. This lets sectors that meet a pair in opposite orders share one current.
    return (std::uint64_t{1} << (a - 1)) | (std::uint64_t{1} << (b - 1));
  };
  std::vector<std::array<std::pair<std::uint64_t, std::uint32_t>, 2>> channels;
  std::vector<std::uint64_t> pair_bitsets;  // the pairs the computed sectors need, ascending
  for (const std::uint32_t sector : layout.sectors) {
    std::array<std::uint32_t, 4> word = kSectorWords.at(sector);
    // Colour words are cyclic, so the rotation moves what follows leg 4 to the front. The word (1,
    // 4, 2, 3) becomes (2, 3, 1, 4) and gives J{2,3} with leg 1 and J{1,3} with leg 2; after
    // sorting by bitset, 0b0101 with leg 2 comes first. A word already ending in 4 is left
    // unchanged. Each word must contain leg 4.
    std::rotate(word.begin(), std::find(word.begin(), word.end(), 4u) + 1, word.end());
    std::array<std::pair<std::uint64_t, std::uint32_t>, 2> joins = {std::pair{pair_of(word[0], word[1]), word[2]},
                                                                     std::pair{pair_of(word[1], word[2]), word[0]}};
    std::sort(joins.begin(), joins.end());
    channels.push_back(joins);
    for (const auto& join : joins) pair_bitsets.push_back(join.first);
  }
  // std::unique removes only adjacent duplicates, so the sort has to come first; it also gives the
  // ascending order used for slots and currents. Three legs allow at most three pairs: 0b0011,
  // 0b0101 and 0b0110.
  std::sort(pair_bitsets.begin(), pair_bitsets.end());
  pair_bitsets.erase(std::unique(pair_bitsets.begin(), pair_bitsets.end()), pair_bitsets.end());
  // Same order as in phi3, but with only the pairs that are needed. A layout of one sector has two
  // pairs and hence 4 + 2 + 1 = 7 slots.
  std::vector<std::uint64_t> slots = {0b0001, 0b0010, 0b0100, 0b1000};
  slots.insert(slots.end(), pair_bitsets.begin(), pair_bitsets.end());
  slots.push_back(0b0111);
  t.momentum_slots_of(slots);

  GenericSourceIrManifest scalar;
  scalar.identity = self_conjugate_identity("phi", "phi", kPhiPdg);
  scalar.statistics = ParticleStatistics::Boson;
  scalar.wavefunction_family = WavefunctionFamily::Scalar;
  scalar.component_dimension = 1;
  scalar.states = {{0, 0, {std::vector<std::int32_t>{}}}};
  scalar.crossing = initial_state_crossing(1);
  scalar.basis = "scalar";
  scalar.mass_parameter = "m";
  std::array<std::uint32_t, 4> leg{};
  for (std::uint32_t label = 1; label <= 4; ++label) leg[label - 1] = t.source(scalar, label, label <= 2, 0);

  GenericPropagatorIrManifest p;
  p.identity = scalar.identity;
  p.particle_id = kPhiPdg;
  p.kind = PropagatorKind::Scalar;
  p.backend = "eager-prepared-kernel";
  p.basis = "scalar";
  p.applies_propagator = true;
  p.kernel = "prepared-kernel:" + std::to_string(phi3::kPropagatorKernel);
  p.full_tensor_network_ready = true;
  p.mass_class = MassClass::Massive;
  p.numerator = "i";
  p.denominator = "p^2 - m^2";
  p.mass_parameter = "m";
  p.goldstone_policy = GoldstonePolicy::NotApplicable;
  p.description = "phi propagator i / (p^2 - m^2)";
  const std::uint32_t propagator = t.ir(propagator_ir_text(p));
  // Entry k is the current of pair_bitsets[k]; the pair_current lookup below depends on this
  // match.
  std::vector<std::uint32_t> pair_currents;
  for (const std::uint64_t bitset : pair_bitsets) {
    pair_currents.push_back(t.current(1, bitset, kPhiPdg, propagator, phi3::kPropagatorKernel));
  }
  const std::uint32_t amputated = t.ir("ir:propagator:none");
  std::vector<std::uint32_t> sector_currents;
  // The sector currents all have the same momentum, 0b0111, but stay separate rows: adding sectors
  // into one current would lose the separate amplitudes that the selectors and the colour
  // contraction need.
  for (std::size_t s = 0; s < layout.sectors.size(); ++s) {
    sector_currents.push_back(t.current(1, 0b0111, kPhiPdg, amputated, kMissing));
  }

  const auto pair_current = [&](std::uint64_t bitset) {
    // If the bitset is not in the list, the position equals the size of the list and at() throws,
    // instead of handing out a wrong current.
    return pair_currents.at(static_cast<std::size_t>(std::find(pair_bitsets.begin(), pair_bitsets.end(), bitset) -
                                                     pair_bitsets.begin()));
  };
  for (const std::uint64_t bitset : pair_bitsets) {
    // Recovers the two legs from the bitset. For 0b0101 the lowest bit is 0, and clearing it with
    // bitset & (bitset - 1) leaves 0b0100, whose lowest bit is 2, so legs 1 and 3 are joined with
    // the smaller label on the left. Each pair is built once, however many sectors use it.
    const auto first = static_cast<std::uint32_t>(std::countr_zero(bitset));
    const auto second = static_cast<std::uint32_t>(std::countr_zero(bitset & (bitset - 1)));
    t.interaction(2, leg[first], leg[second], pair_current(bitset), phi3::kCouplingG, phi3::kVertexKernel);
  }
  for (std::size_t s = 0; s < layout.sectors.size(); ++s) {
    // Two interactions per sector, both writing that sector's own current. The single leg is a
    // one-based label, while leg[] is indexed from 0.
    for (const auto& [bitset, single] : channels[s]) {
      t.interaction(3, pair_current(bitset), leg[single - 1], sector_currents[s], phi3::kCouplingG,
                    phi3::kVertexKernel);
    }
  }

  const std::uint32_t contraction = t.ir("ir:contraction:scalar");
  t.contraction(contraction, 1);
  // Words of sectors that are not computed are added too, in their fixed order. The numbers in
  // layout.sectors index this table, so adding only the chosen words would shift them.
  for (const std::array<std::uint32_t, 4>& word : kSectorWords) t.color_sector({word.begin(), word.end()});
  const std::uint32_t helicity = t.helicity_selector({0, 0, 0, 0});
  // When contracted, one colourless selector is made before the loop and shared, so the groups
  // reduce into the same entry. Otherwise the missing ID is never read, because each group makes
  // its own flow selector.
  const std::uint32_t summed = layout.contracted ? t.colorless_selector() : kMissing;
  for (std::size_t s = 0; s < layout.sectors.size(); ++s) {
    const std::array<std::uint32_t, 4>& word = kSectorWords.at(layout.sectors[s]);
    const std::uint32_t color = layout.contracted ? summed : t.flow_selector({word.begin(), word.end()});
    // Group s belongs to position s of the layout, and its stored sector is layout.sectors[s]. The
    // contraction entries below use the group positions.
    t.root(sector_currents[s], leg[3], contraction, t.sector_group(helicity, color, layout.sectors[s]));
  }
  if (layout.color_contraction) {
    const std::uint32_t diagonal = t.factor(kColorDiagonal.value, kColorDiagonal.text);
    const std::uint32_t off_diagonal = t.factor(kColorOffDiagonal.value, kColorOffDiagonal.text);
    // The texts "1" and "2" are already in the factor table, as the unit factor and as the default
    // of g, so these calls return existing rows.
    const std::uint32_t once = t.factor(1.0, "1");
    const std::uint32_t twice = t.factor(2.0, "2");
    const auto groups = static_cast<std::uint32_t>(layout.sectors.size());
    // Only the upper triangle is written. An off-diagonal entry stands for both (left, right) and
    // (right, left), hence its symmetry factor of 2. Two groups give (0, 0) once, (0, 1) twice and
    // (1, 1) once; n groups give n(n + 1) / 2 entries.
    for (std::uint32_t left = 0; left < groups; ++left) {
      for (std::uint32_t right = left; right < groups; ++right) {
        t.color_contraction_entry(left, right, left == right ? diagonal : off_diagonal, left == right ? once : twice);
      }
    }
  }
  // The two final-state phi are identical; the colours of the two initial adjoint phi are averaged.
  t.normalization(normalization_ir_text(kColorAverage, 2.0, 0));
  return t.write();
}

// An electron pair annihilates into a muon pair through one photon, with explicit helicities. Each
// helicity combination has currents of its own: two per leg, four photons and eight muon-line
// currents. The nested loops always run -1 before +1 with the lowest leg outermost, and the
// header's index functions are checked against the resulting IDs.
EagerLoweringInputBuilder ee_mumu_eager_lowering_input() {
  using namespace ee_mumu;
  using namespace process_inputs_detail;
  ProcessTables t(kProcessId, kModel);
  const std::uint32_t e_default = t.factor(0.5, "1/2");
  if (t.parameter("e", "external_parameter", e_default) != kParameterE || t.coupling("e", e_default) != kCouplingE) {
    throw std::logic_error("ee_mumu parameter layout");
  }
  // The photon carries the momentum of legs 1 and 2 (slot 4) and the muon line that of legs 1, 2
  // and 3 (slot 5). Other leg combinations do not occur, since a single channel contributes.
  t.momentum_slots({0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0111});

  // Each leg's particle as an outgoing one: the initial-state e+ and e- are crossed e- and e+.
  // States in the order helicity -1, +1, the spin state the helicity, the chirality the spinor's.
  const auto fermion = [](GenericParticleIdentityIrManifest identity, std::string basis) {
    // The sign ties chirality to helicity: equal for a particle, opposite for an antiparticle. The
    // particle states are (-1, -1) and (1, 1) as (helicity, chirality), the antiparticle states
    // (-1, 1) and (1, -1).
    const std::int32_t sign = identity.orientation == ParticleOrientation::Particle ? 1 : -1;
    GenericSourceIrManifest ir;
    ir.identity = std::move(identity);
    ir.statistics = ParticleStatistics::Fermion;
    ir.wavefunction_family = WavefunctionFamily::Fermion;
    ir.component_dimension = 4;
    for (const std::int32_t h : {-1, 1}) ir.states.push_back({h, sign * h, {h}});
    // The factor -1 reverses the spin state along with the helicity, which works because {h} holds
    // a single value. The crossing is part of the IR of each leg, but source() applies it only to
    // legs 1 and 2.
    ir.crossing = initial_state_crossing(-1);
    ir.basis = std::move(basis);
    return ir;
  };
  using O = ParticleOrientation;
  const GenericSourceIrManifest legs[4] = {
      fermion(particle_identity("e-", "e+", "electron", 11, -11, O::Particle), "dirac-row-spinor"),
      fermion(particle_identity("e+", "e-", "electron", -11, 11, O::Antiparticle), "dirac-column-spinor"),
      fermion(particle_identity("mu+", "mu-", "muon", -13, 13, O::Antiparticle), "dirac-column-spinor"),
      fermion(particle_identity("mu-", "mu+", "muon", 13, -13, O::Particle), "dirac-row-spinor"),
  };
  // Sources in current order: leg by leg, helicity -1 before +1.
  for (std::uint32_t leg = 1; leg <= 4; ++leg) {
    for (const std::int32_t h : {-1, 1}) {
      // Calls run leg by leg, so the IDs are 0 to 7; leg 3 at helicity +1 is 2 * 2 + 1 = 5. The
      // helicity passed is the physical one: for leg 1 at -1 the crossing selects the declared
      // state of helicity +1.
      if (t.source(legs[leg - 1], leg, leg <= 2, h) != source_current(leg, h)) {
        throw std::logic_error("ee_mumu source layout");
      }
    }
  }

  GenericPropagatorIrManifest p;
  p.identity = self_conjugate_identity("a", "photon", kPhotonPdg);
  p.particle_id = kPhotonPdg;
  p.kind = PropagatorKind::Vector;
  p.backend = "eager-prepared-kernel";
  p.basis = "lorentz";
  p.applies_propagator = true;
  p.kernel = "prepared-kernel:" + std::to_string(kPhotonPropagatorKernel);
  p.full_tensor_network_ready = true;
  p.mass_class = MassClass::Massless;
  p.gauge = Gauge::Feynman;
  p.numerator = "-i g^{mu nu}";
  p.denominator = "q^2";
  p.goldstone_policy = GoldstonePolicy::NotApplicable;
  p.description = "photon propagator in Feynman gauge";
  const std::uint32_t photon = t.ir(propagator_ir_text(p));
  const std::uint32_t amputated = t.ir("ir:propagator:none");
  const std::int32_t muon_line = kLegPdgs[2];  // an outgoing e-, e+ and mu+ carry the charge of a mu+
  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      // The four photon currents follow the eight sources, with IDs 8 to 11. They have the same
      // momentum and propagator and differ only in the helicities of the legs that feed them; h1 =
      // 1, h2 = -1 is ID 10.
      if (t.current(4, 0b0011, kPhotonPdg, photon, kPhotonPropagatorKernel) != photon_current(h1, h2)) {
        throw std::logic_error("ee_mumu photon layout");
      }
    }
  }
  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      for (const std::int32_t h3 : {-1, 1}) {
        // Eight currents with IDs 12 to 19. They have no propagator, because each is contracted
        // directly with a source of leg 4.
        if (t.current(4, 0b0111, muon_line, amputated, kMissing) != muon_current(h1, h2, h3)) {
          throw std::logic_error("ee_mumu muon layout");
        }
      }
    }
  }

  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      // The vertex kernel follows the chirality of leg 2. At physical helicity -1 the crossing
      // selects that leg's declared state of helicity +1, whose chirality as an antiparticle is
      // -1, and the crossing keeps chirality: hence the left kernel. Helicity +1 leads to
      // chirality +1 and the right one. All four combinations are written, including those with h1
      // equal to h2.
      t.interaction(2, source_current(1, h1), source_current(2, h2), photon_current(h1, h2), kCouplingE,
                    h2 < 0 ? kLeftVertexKernel : kRightVertexKernel);
    }
  }
  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      for (const std::int32_t h3 : {-1, 1}) {
        // Each photon current is used twice, once for each helicity of leg 3. One kernel serves
        // all combinations here; the choice by chirality is made only at the first vertex.
        t.interaction(3, photon_current(h1, h2), source_current(3, h3), muon_current(h1, h2, h3), kCouplingE,
                      kMuonVertexKernel);
      }
    }
  }

  const std::uint32_t contraction = t.ir("ir:contraction:spinor");
  // One unit coefficient for each of the four spinor components, so the root is the plain sum of
  // the component products.
  t.contraction(contraction, 4);
  const std::uint32_t color = t.colorless_selector();
  // One group and one root per helicity configuration, so configurations are not added at
  // amplitude level. Groups are created in step with r, so group r is configuration r.
  // Configurations that differ only in leg 4 read the same muon current.
  for (std::uint32_t r = 0; r < kConfigurationCount; ++r) {
    const std::int32_t h[4] = {helicity(r, 1), helicity(r, 2), helicity(r, 3), helicity(r, 4)};
    const std::uint32_t group = t.helicity_group({h[0], h[1], h[2], h[3]}, color);
    t.root(muon_current(h[0], h[1], h[2]), source_current(4, h[3]), contraction, group);
  }
  // The average over the spins of the e+ e- pair; the amplitude is of order e^2.
  t.normalization(normalization_ir_text(4.0, 1.0, 2));
  return t.write();
}

std::vector<EagerPreparedKernel> ee_mumu_eager_kernel_specs() {
  using namespace ee_mumu;
  using namespace process_inputs_detail;
  // Ten operands: four components of each current, then the two coupling parts. The three vertex
  // kernels use the same list and differ only in their IDs. The photon propagator reads eight
  // operands and no model parameter, in contrast to the massive phi propagator.
  const auto vertex_inputs =
      join({components(Role::LeftCurrent, 4), components(Role::RightCurrent, 4), kCouplingParts});
  return {kernel_spec(kLeftVertexKernel, EagerKernelContract::Vertex, 4, vertex_inputs),
          kernel_spec(kRightVertexKernel, EagerKernelContract::Vertex, 4, vertex_inputs),
          kernel_spec(kPhotonPropagatorKernel, EagerKernelContract::Propagator, 4,
                      join({components(Role::LeftCurrent, 4), components(Role::LeftMomentum, 4)})),
          kernel_spec(kMuonVertexKernel, EagerKernelContract::Vertex, 4, vertex_inputs)};
}

}  // namespace trindle::test
