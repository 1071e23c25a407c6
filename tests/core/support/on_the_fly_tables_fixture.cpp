/*
 * Builds the inputs an on-the-fly recurrence run needs from one model template: process seeds,
 * template tables and a Direct-Arena catalog made of intrinsics. The constructor fixes the
 * template view, decodes its catalogs and seals the Direct-Arena text; the later methods read that
 * shared state without changing it. Seeds carry the digest of the sealed catalog, so the catalog
 * has to exist before a seed is made. The tables method then takes a seed, turns prepared
 * transitions and closures into table entries, and adds source contracts for just the states found
 * in that seed.
 */
#include "support/on_the_fly_tables_fixture.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "artifact/payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "direct_arena/intrinsic_ids.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/construct/transition_reflection_proofs.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "records/canonical_json.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_loading.hpp"
#include "support/json_edit.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/process_seed_fixture.hpp"
#include "support/template_catalog_writer.hpp"

namespace trindle::test {
namespace on_the_fly_tables_fixture_parts {

// Scans the source records in order and returns the first whose interned name matches. The result
// refers to the view's own record, not a copy. An unknown name throws, so a misspelt source stops
// the test at seed construction.
const TemplateSourceRecord& source_named(const RecurrenceTemplateView& view, std::string_view name) {
  for (const TemplateSourceRecord& source : view.source_records) {
    if (view.strings[source.template_string_id] == name) return source;
  }
  throw std::invalid_argument("the model template has no source " + std::string(name));
}

// Resolves a flavour-flow ID through the range table into the shared value array and copies the
// slice, so that callers own their list. The label passed along names the lookup.
std::vector<std::int32_t> flavour_flow_values(const RecurrenceTemplateView& view, std::uint32_t id) {
  const std::span<const std::int32_t> values =
      sequence_slice_get(view.flavour_flow_ranges, view.flavour_flow_values, "fixture flavour flow", id);
  return {values.begin(), values.end()};
}

// State `state_index` of an anchor: the model's source `name` as the artifact writer describes it.
SourceState model_source_state(const RecurrenceTemplateView& view, std::uint32_t state_index, std::string_view name,
                               SourceWavefunctionFamily family, SourceOrientation orientation) {
  const TemplateSourceRecord& source = source_named(view, name);
  // The source row supplies helicity, spin and colour proof, while chirality comes from the
  // current-state row it points to. The state template ID serves as an index into the
  // current-state records here.
  const TemplateCurrentStateRecord& current = view.current_state_records[source.state_template_id];
  SourceState state;
  state.state_index = state_index;
  state.public_helicity = source.helicity;
  state.source_helicity = source.helicity;
  state.source_template_id = source.id;
  state.current_state_template_id = source.state_template_id;
  state.source_semantic_digest = view.digests[source.semantic_digest_id];
  state.current_semantic_digest = view.digests[current.semantic_digest_id];
  // No crossing phase is applied: the factor is exactly one for each state built here, whatever
  // its orientation.
  state.crossing_phase = ExactComplexRational::one();
  state.spin_state = source.spin_state;
  state.chirality = current.chirality;
  // Flavour codes are signed in the template and unsigned in the seed. The cast wraps a negative
  // code modulo 2^32, so -1 is stored as 4294967295.
  for (const std::int32_t code : flavour_flow_values(view, source.flavour_flow_id)) {
    state.flavour_flow.push_back(static_cast<std::uint32_t>(code));
  }
  state.quantum_number_flow_id = source.quantum_number_flow_id;
  state.color_seed_proof_digest = view.digests[source.lc_color_seed_proof_digest_id];
  state.wavefunction_family = family;
  state.orientation = orientation;
  return state;
}

// Starts from the generic gluon anchor for the slot and replaces its states by the model's two, so
// that template IDs and digests match this view. State index 0 is always the g-m source and index
// 1 the g-p source.
SourceAnchorInputs model_gluon(const RecurrenceTemplateView& view, std::uint32_t slot) {
  SourceAnchorInputs anchor = gluon_anchor(slot);
  constexpr SourceWavefunctionFamily kVector = SourceWavefunctionFamily::Vector;
  constexpr SourceOrientation kSelf = SourceOrientation::SelfConjugate;
  anchor.states = {model_source_state(view, 0, "source:g-m", kVector, kSelf),
                   model_source_state(view, 1, "source:g-p", kVector, kSelf)};
  return anchor;
}

// Assembles the seed after overwriting the digests and the coupling settings of the generic
// inputs. The four digests tie the seed to this exact template and Direct-Arena catalog; changing
// either means building the seed anew.
OnTheFlyProcessSeed model_seed(const RecurrenceTemplateView& view, const std::string& direct_catalog_digest,
                               std::vector<SourceAnchorInputs> anchors, CouplingOrderPolicy policy,
                               std::optional<std::uint32_t> limit) {
  ProcessSeedInputs inputs = process_seed_inputs_with(std::move(anchors));
  // The text must be a valid digest in lower-case hexadecimal, as intrinsic_catalog returns it,
  // because the parsed value is used directly.
  inputs.digests.recurrence_direct_template_catalog_digest = *sha256_from_lower_hex(direct_catalog_digest);
  inputs.digests.compiled_model_digest = view.compiled_model_digest;
  inputs.digests.recurrence_template_catalog_digest = view.catalog_digest;
  inputs.digests.prepared_kernel_pack_digest = view.prepared_pack_digest;
  inputs.coupling_order_policy = policy;
  // The model has a single coupling order, so the hierarchy and limit lists hold one element each
  // and must stay the same length. A null limit is passed on as a null element, not as an empty
  // list.
  inputs.coupling_hierarchies = {1};
  inputs.coupling_limits = {limit};
  return inputs.assemble();
}

ExactComplexRational times(const ExactComplexRational& a, const ExactComplexRational& b) {
  return ExactComplexRational::checked_mul(a, b);
}

// Follows two indirections, from binding to digest ID to digest. The binding ID is used as an
// index, so an ID has to equal its record's position in the view.
Sha256Digest binding_digest(const RecurrenceTemplateView& view, std::uint32_t binding) {
  return view.digests[view.evaluator_binding_records[binding].semantic_digest_id];
}

// Maps the preparation enum to the quantum-flow enum case by case, so neither enum depends on the
// other's numeric values. A kind outside the four cases reaches the throw after the switch.
QuantumFlowFlavourOperation flavour_operation(const PreparedTransition& prepared) {
  switch (prepared.flavour_operation.kind) {
    case FlavourFlowOperationKind::ConstantResult:
      return QuantumFlowFlavourOperation::ConstantResult;
    case FlavourFlowOperationKind::AppendLeftResult:
      return QuantumFlowFlavourOperation::AppendLeftResult;
    case FlavourFlowOperationKind::AppendRightResult:
      return QuantumFlowFlavourOperation::AppendRightResult;
    case FlavourFlowOperationKind::ConcatLeftRightResult:
      return QuantumFlowFlavourOperation::ConcatLeftRightResult;
  }
  throw std::invalid_argument("unknown flavour operation");
}

// Copies one prepared transition into a table entry. The argument is taken by value so that its
// lists can be moved out; what the prepared form lacks, such as the row, binding digest and
// flavour ancestry, is looked up in the view through the IDs it carries.
OnTheFlyTransitionTemplate transition_entry(const RecurrenceTemplateView& view, PreparedTransition prepared) {
  OnTheFlyTransitionTemplate entry;
  entry.row = prepared.template_transition;
  entry.quantum_flow = prepared.quantum_flow;
  entry.input_pair = prepared.input_states;
  entry.input_spins = prepared.quantum_input_spins;
  entry.canonical_first_input = prepared.canonical_first_input;
  entry.canonical_order_is_identity = prepared.canonical_order_is_identity ? 1 : 0;
  entry.input_exchange_factor = prepared.input_exchange_factor;
  // The table holds one combined factor, so the kinematic and colour parts are multiplied here in
  // exact arithmetic. Factors of 1/2 and 2, for example, are stored as 1, with no rounding.
  entry.exact_factor = times(prepared.exact_factor, prepared.color_factor);
  entry.binding_coupling = prepared.binding_coupling;
  entry.coupling_matches_binding = prepared.binding_matches_quantum_flow_coupling;
  entry.coupling_orders = std::move(prepared.coupling_orders);
  entry.lc_witnesses = std::move(prepared.lc_witnesses);
  // Left unset for a transition outside any contact orbit. The callers test this field to decide
  // whether the entry also goes into the contact-orbit index.
  if (prepared.contact_orbit) entry.contact_orbit = prepared.contact_orbit->owner;
  entry.quantum_semantic_digest = prepared.quantum_flow_semantic_digest;
  entry.semantic_digest = view.digests[entry.row.semantic_digest_id];
  entry.binding_semantic_digest = binding_digest(view, entry.row.evaluator_binding_id);
  // The ancestry is the full flavour flow of the result, and its last code is taken as the result
  // flavour. The flow must therefore hold at least one code.
  entry.result_flavour_ancestry = flavour_flow_values(view, entry.quantum_flow.result_flavour_flow_id);
  entry.result_flavour = entry.result_flavour_ancestry.back();
  // Reading prepared here is still valid after the moves above, since they emptied only its
  // coupling orders and witnesses.
  entry.flavour_operation = flavour_operation(prepared);
  return entry;
}

// Initialises the entry by position, so the order of these values must follow the order of the
// template type's members. Reordering either side alone would pair values with the wrong fields.
ClosureQuantumFlowTemplate closure_binding_entry(const ClosureQuantumFlow& flow) {
  return {flow.binding_coupling,   flow.quantum_flow, flow.quantum_input_states, flow.quantum_input_spins,
          flow.output_factor_source, flow.binding_matches_quantum_flow_coupling};
}

// Does for closures what transition_entry does for transitions, but needs the decoded catalogs as
// well as the view, because the coupling orders are decoded from the row's set ID instead of being
// taken from the prepared closure.
OnTheFlyClosureTemplate closure_entry(const TemplateCatalogView& catalogs, PreparedClosure prepared) {
  const RecurrenceTemplateView& view = *catalogs.template_view;
  OnTheFlyClosureTemplate entry;
  entry.row = prepared.template_closure;
  entry.input_pair = prepared.input_states;
  entry.canonical_first_input = prepared.canonical_first_input;
  entry.canonical_order_is_identity = prepared.canonical_order_is_identity ? 1 : 0;
  entry.input_exchange_factor = prepared.input_exchange_factor;
  entry.exact_factor = times(prepared.exact_factor, prepared.color_factor);
  entry.coupling_orders = decode_coupling_order_set(catalogs, entry.row.coupling_order_set_id);
  // The row names a sequence of factor IDs, not values. Each ID is resolved to its exact factor
  // and appended in sequence order, so coefficient i belongs to component i.
  for (const std::uint32_t factor : u32_sequence_catalog_get(view, "fixture closure component coefficients",
                                                             entry.row.component_coefficient_sequence_id)) {
    entry.component_coefficients.push_back(view.exact_factors[factor]);
  }
  // One closure may accept several quantum flows. Each eligible one becomes its own element, in
  // the prepared order.
  for (const ClosureQuantumFlow& flow : prepared.eligible_flows) {
    entry.eligible_quantum_flows.push_back(closure_binding_entry(flow));
  }
  entry.lc_witnesses = std::move(prepared.lc_witnesses);
  entry.semantic_digest = prepared.closure_semantic_digest;
  entry.binding_semantic_digest = binding_digest(view, entry.row.evaluator_binding_id);
  return entry;
}

// Joins the three rows behind one source state: the source, its current state and its evaluator
// binding. The two IDs in the seed state serve as indices, so the seed must have been built from
// this same view.
CompactSourceContract source_contract(const RecurrenceTemplateView& view, const SourceState& state) {
  const TemplateSourceRecord& source = view.source_records[state.source_template_id];
  const TemplateEvaluatorBindingRecord& binding = view.evaluator_binding_records[source.evaluator_binding_id];
  return {view.current_state_records[state.current_state_template_id],
          view.digests[source.semantic_digest_id],
          view.digests[binding.semantic_digest_id],
          source.id,
          binding.id,
          decode_lc_color_source_records(view.digests, source)};
}

// ---------------------------------------------------------------------------------------------
// The Direct-Arena catalog over the in-process intrinsics.

constexpr double kWeylCoupling = 0.70710678118654752440;  // 1 / sqrt(2)

// What an in-process intrinsic makes of one evaluator binding: its role, its identifier, the
// constant scale of a contribution and whether it reads its parents swapped.
struct IntrinsicTemplate {
  // One of source, contribution, finalization or closure. It selects the destination operation
  // and, in the catalog loop, the shape rule.
  std::string role;
  std::string runtime_template;
  // Real and imaginary parts of the constant factor. It is set for contributions only, and its
  // presence decides which payload layout is written.
  std::optional<std::pair<double, double>> scale;
  // When set, the parent permutation is written as 1, 0 instead of 0, 1, so the intrinsic sees the
  // second parent first.
  bool swapped = false;
};

// The intrinsic of `binding`. With `source_fill_quarks` the quark currents start from the spinors
// the source fill makes of the model's Weyl states (`conjugate_antiquark_chirality`): a quark of
// chirality -1 is a dotted row spinor, which the gluon vertex b and the propagator a act on, one of
// chirality +1 an undotted one, for vertex a and propagator b; an antiquark's spinor closes the
// line against the quark current as it stands (the closure's componentwise product).
std::optional<IntrinsicTemplate> intrinsic_of(const RecurrenceTemplateView& view,
                                              const TemplateEvaluatorBindingRecord& binding, bool source_fill_quarks) {
  const auto runtime = [&] { return std::string(view.strings[binding.runtime_template_string_id]); };
  const auto contribution = [](std::string_view id, double real, double imag, bool swapped = false) {
    return IntrinsicTemplate{"contribution", std::string(id), std::pair{real, imag}, swapped};
  };
  const auto finalization = [](std::string_view id) {
    return IntrinsicTemplate{"finalization", std::string(id), std::nullopt, false};
  };
  // The contract kind picks the role. Sources and closures keep the runtime template named by the
  // model, whereas contributions and finalizations choose an intrinsic by prepared kernel ID. A
  // null result means that the binding gets no template.
  switch (binding.contract_kind) {
    case 0:
      return IntrinsicTemplate{"source", runtime(), std::nullopt, false};
    case 3:
      return IntrinsicTemplate{"closure", runtime(), std::nullopt, false};
    case 1:
      switch (binding.prepared_kernel_id) {
        // The scale is purely imaginary, (0, 0.7071...), unlike the real scales of the Weyl
        // vertices below.
        case 1: return contribution(kColorOrderedThreeVectorIntrinsic, 0.0, kWeylCoupling);
        case 2: return contribution(kVectorWedgeVectorIntrinsic, 1.0, 0.0);
        case 3: return contribution(kAntisymmetricTensorVectorIntrinsic, 0.0, 0.5);
        // Left quark (slot L, a), left antiquark (slot R, b), right quark (slot R, b), right
        // antiquark (slot L, a); with the source fill's quarks the two quarks the other way round.
        case 6: return contribution(source_fill_quarks ? kWeylVectorToWeylBIntrinsic : kWeylVectorToWeylAIntrinsic,
                                    kWeylCoupling, 0.0);
        // The kernels that read their parents swapped, 7 and 9, also carry the negative scale, and
        // they keep the same intrinsic whatever source_fill_quarks says. Only kernels 6 and 8
        // respond to the flag.
        case 7: return contribution(kWeylVectorToWeylBIntrinsic, -kWeylCoupling, 0.0, true);
        case 8: return contribution(source_fill_quarks ? kWeylVectorToWeylAIntrinsic : kWeylVectorToWeylBIntrinsic,
                                    kWeylCoupling, 0.0);
        case 9: return contribution(kWeylVectorToWeylAIntrinsic, -kWeylCoupling, 0.0, true);
        default: return std::nullopt;  // the pair vertices
      }
    case 2:
      switch (binding.prepared_kernel_id) {
        case 4: return finalization(kVectorPropagatorFeynmanIntrinsic);
        // The flag exchanges the propagators of kernels 12 and 14 in step with the vertices of
        // kernels 6 and 8, so both switches must change together. With it set, 12 takes a and 14
        // takes b; without it, 12 takes b and 14 takes a. Kernels 13 and 15 are fixed.
        case 12: return finalization(source_fill_quarks ? kWeylPropagatorAIntrinsic : kWeylPropagatorBIntrinsic);
        case 13: return finalization(kWeylPropagatorAIntrinsic);
        case 14: return finalization(source_fill_quarks ? kWeylPropagatorBIntrinsic : kWeylPropagatorAIntrinsic);
        case 15: return finalization(kWeylPropagatorBIntrinsic);
        default: return std::nullopt;
      }
    default:
      return std::nullopt;  // model parameters
  }
}

JsonValue json_text(std::string_view text) { return JsonValue(std::string(text)); }
JsonValue json_number(std::uint64_t value) { return JsonValue(value); }
// Widens each value to 64 bits, the same number type json_number produces. An empty vector gives
// an empty array, not a null.
JsonValue json_numbers(const std::vector<std::uint32_t>& values) {
  JsonArray array;
  for (const std::uint32_t value : values) array.emplace_back(std::uint64_t{value});
  return JsonValue(std::move(array));
}
JsonValue json_empty_array() { return JsonValue(JsonArray{}); }
// Hashes the given label and returns the digest as text. Equal labels give equal digests, so two
// bindings on the same runtime template share their payload digest.
std::string digest_text_of(std::string_view what) { return digest_to_text(sha256(what)); }

// Describes how an intrinsic is bound to its planes. The common keys come first; then the layout
// splits on whether there is a scale, as one scalar input or none. No payload paths are listed.
JsonValue intrinsic_payload_binding(const IntrinsicTemplate& intrinsic) {
  JsonObject binding{
      {"abi", json_text("velmorra-recurrence-plane-binding-v2")},
      {"kind", json_text("trindle-intrinsic")},
      {"payload_digest", json_text(digest_text_of(intrinsic.runtime_template))},
      {"runtime_template", json_text(intrinsic.runtime_template)},
      {"payload_paths", json_empty_array()},
      {"exact_factor_scalar_slots", json_empty_array()},
      {"state_plane_indices", json_empty_array()},
      {"parameter_bindings", json_empty_array()},
      {"input_plane_count", json_number(0)},
      {"output_alias_inputs", json_empty_array()},
      {"contribution_parent_permutation", json_numbers(intrinsic.swapped ? std::vector<std::uint32_t>{1, 0}
                                                                         : std::vector<std::uint32_t>{0, 1})},
      {"input_plane_projections", json_empty_array()},
  };
  // Sources, finalizations and closures stop here: they have no scalar input, and the role,
  // destination operation and contract digest are not added to their binding.
  if (!intrinsic.scale) {
    binding.emplace_back("scalar_input_count", json_number(0));
    binding.emplace_back("scalar_projections", json_empty_array());
    return JsonValue(std::move(binding));
  }
  // The doubles are stored as their 64-bit patterns, not as decimal text, so the scale survives
  // serialisation bit for bit. A real part of 0.5 is written as 4602678819172646912. The null
  // parameter index goes with a scale that is constant.
  JsonObject scale{
      {"kind", json_text("intrinsic-scale-v1")},
      {"constant_real_bits", json_number(std::bit_cast<std::uint64_t>(intrinsic.scale->first))},
      {"constant_imag_bits", json_number(std::bit_cast<std::uint64_t>(intrinsic.scale->second))},
      {"parameter_index", JsonValue(JsonNull{})},
  };
  JsonArray projections;
  projections.emplace_back(std::move(scale));
  binding.emplace_back("role", json_text("contribution"));
  binding.emplace_back("destination_operation", json_text("add"));
  // This count has to equal the number of projections, here the single scale object.
  binding.emplace_back("scalar_input_count", json_number(1));
  binding.emplace_back("scalar_projections", JsonValue(std::move(projections)));
  binding.emplace_back("intrinsic_contract_digest", json_text(digest_text_of(intrinsic.runtime_template)));
  return JsonValue(std::move(binding));
}

// The template's shape: its parents' and destination's component counts and momentum operands.
struct TemplateShape {
  // Component count of each parent in order. Its length is also written as the parent arity.
  std::vector<std::uint32_t> parents;
  std::uint32_t destination = 0;
  std::uint32_t momenta = 0;
};

// Writes one catalog entry. The executor number gives both the template's name and its direct
// executor ID, so number 3 becomes model-t3, while the binding ID is kept apart because the two
// can differ.
JsonValue direct_template(std::uint32_t executor, std::uint32_t binding_id, std::string_view resolver_key,
                          const IntrinsicTemplate& intrinsic, const TemplateShape& shape,
                          std::vector<std::string> semantic_templates, const std::string& semantic_digest) {
  // Sorting the by-value copy makes the entry, and so the catalog digest, independent of the order
  // in which the model lists its semantic templates.
  std::ranges::sort(semantic_templates);
  JsonArray ids;
  for (const std::string& id : semantic_templates) ids.push_back(json_text(id));
  const std::string& role = intrinsic.role;
  // Whatever is not a source, contribution or finalization falls through to closure-add, so a new
  // role needs its own branch here. Finalization works in place, which is why the aliasing flag
  // further down is true for that role alone.
  const std::string_view operation = role == "source"         ? "initialize"
                                     : role == "contribution" ? "add"
                                     : role == "finalization" ? "finalize-in-place"
                                                              : "closure-add";
  return JsonValue(JsonObject{
      {"abi", json_text("velmorra-recurrence-direct-template-v1")},
      {"template_id", json_text(fmt::format("model-t{}", executor))},
      {"direct_executor_id", json_number(executor)},
      {"evaluator_binding_id", json_number(binding_id)},
      {"evaluator_resolver_key", json_text(resolver_key)},
      {"role", json_text(role)},
      {"parent_arity", json_number(shape.parents.size())},
      {"parent_component_counts", json_numbers(shape.parents)},
      {"destination_component_count", json_number(shape.destination)},
      {"momentum_operand_count", json_number(shape.momenta)},
      {"destination_operation", json_text(operation)},
      {"coupling_slot_count", json_number(0)},
      {"parameter_slot_count", json_number(0)},
      {"semantic_template_ids", JsonValue(std::move(ids))},
      {"exact_expression_digest", json_text(digest_text_of(fmt::format("model expression {}", resolver_key)))},
      {"payload_binding", intrinsic_payload_binding(intrinsic)},
      {"backend", json_text("jit")},
      {"target_triple", json_text("ostrel-storage-v3-portable")},
      {"portable", JsonValue(true)},
      {"optimization_level", json_number(2)},
      {"alignment_bytes", json_number(64)},
      {"simd_axis", json_text("points-contiguous")},
      {"destination_aliasing", JsonValue(role == "finalization")},
      {"semantic_digest", json_text(semantic_digest)},
  });
}

// The sealed catalog text and its digest.
std::pair<std::string, std::string> intrinsic_catalog(const RecurrenceTemplateView& view, bool source_fill_quarks) {
  const auto dimension = [&](std::uint32_t state) { return view.current_state_records[state].dimension; };
  JsonArray templates;
  // Counts emitted templates, not bindings. It advances only when a template is pushed, so
  // executor IDs have no gaps: if binding 1 of bindings 0, 1 and 2 is skipped, binding 2 gets
  // executor 1.
  std::uint32_t executor = 0;
  for (const TemplateEvaluatorBindingRecord& binding : view.evaluator_binding_records) {
    const std::optional<IntrinsicTemplate> intrinsic = intrinsic_of(view, binding, source_fill_quarks);
    if (!intrinsic) continue;
    const std::span<const std::uint32_t> inputs =
        u32_sequence_catalog_get(view, "fixture binding input states", binding.input_state_sequence_id);
    TemplateShape shape;
    if (intrinsic->role == "source") {
      // A source counts its own output as its single parent. An output of dimension 4 gives
      // parents {4}, destination 4 and one momentum operand.
      shape = {{dimension(binding.output_state_template_id)}, dimension(binding.output_state_template_id), 1};
    } else if (intrinsic->role == "closure") {
      // A closure reduces two currents to one component, so the destination is 1 whatever the
      // input dimensions are, with one momentum operand per input.
      shape = {{dimension(inputs[0]), dimension(inputs[1])}, 1, 2};
    } else {
      // Contributions and finalizations follow the binding's inputs: one parent count and one
      // momentum operand for each. Two inputs give two momenta, and one input gives one.
      for (const std::uint32_t input : inputs) shape.parents.push_back(dimension(input));
      shape.destination = dimension(binding.output_state_template_id);
      shape.momenta = static_cast<std::uint32_t>(inputs.size());
    }
    std::vector<std::string> semantic_templates;
    for (const std::uint32_t id :
         u32_sequence_catalog_get(view, "fixture binding semantic templates", binding.semantic_template_sequence_id)) {
      semantic_templates.emplace_back(view.strings[id]);
    }
    templates.push_back(direct_template(executor++, binding.id, view.strings[binding.resolver_key_string_id],
                                        *intrinsic, shape, std::move(semantic_templates),
                                        digest_to_text(view.digests[binding.semantic_digest_id])));
  }
  const IntrinsicTemplate identity{"finalization", std::string(kIdentityFinalizeIntrinsic), std::nullopt, false};
  // Takes the next free executor number, which the loop left in the counter, and a binding ID
  // equal to the record count, so it cannot collide with a binding whose ID is its position.
  templates.push_back(direct_template(executor, static_cast<std::uint32_t>(view.evaluator_binding_records.size()),
                                      "identity-finalizer", identity, {{1}, 1, 1}, {"identity-finalizer"},
                                      digest_text_of("model identity finalizer")));
  const JsonValue catalog(JsonObject{
      {"abi", json_text("velmorra-recurrence-direct-template-v1")},
      {"backend_abi", json_text("trindle.recurrence-direct-backend.v1")},
      {"canonicalization_abi", json_text("velmorra-canonical-json-v1")},
      {"backend", json_text("jit")},
      {"target_triple", json_text("ostrel-storage-v3-portable")},
      {"portable", JsonValue(true)},
      {"optimization_level", json_number(2)},
      {"compiled_model_digest", json_text(digest_to_text(view.compiled_model_digest))},
      {"recurrence_template_catalog_digest", json_text(digest_to_text(view.catalog_digest))},
      {"prepared_kernel_pack_digest", json_text(digest_to_text(view.prepared_pack_digest))},
      {"prepared_kernel_contract_digest", json_text(digest_text_of("model kernel contract"))},
      {"prepared_kernel_payload_digest", json_text(digest_text_of("model kernel payload"))},
      {"optimization_settings_digest", json_text(digest_text_of("model optimization settings"))},
      {"templates", JsonValue(std::move(templates))},
  });
  // The digest is taken over the catalog before the catalog_digest key exists, then inserted into
  // the text. Any change to the fields above alters the digest, and with it the seeds that carry
  // it.
  const std::string digest = catalog_json_sha256_hex(catalog);
  return {json_with(to_json_text(catalog), "catalog_digest", json_string(digest)), digest};
}

// Returns nothing for the built form. Otherwise it sends the records through the text route:
// write, parse, verify the digests, load, then validate. Verification comes before loading, so the
// loader receives only a catalog whose digests matched.
std::optional<RecurrenceTemplate> loaded_model(ModelTemplateForm form, ModelOptions options) {
  if (form != ModelTemplateForm::LoadedCatalog) return std::nullopt;
  const std::string text = semantic_catalog_text_of(template_input_of(colour_ordered_model_template(options)));
  return validate_recurrence_template_input(
      load_semantic_template_catalog(verify_semantic_catalog_digests(parse_semantic_catalog_text(text))));
}

}  // namespace on_the_fly_tables_fixture_parts

// The initialisers depend on one another in declaration order: the view is taken from the loaded
// template if there is one, otherwise from the built records, and the catalogs are decoded from
// that view. Reordering the members in the class would break this chain.
OnTheFlyTablesFixture::OnTheFlyTablesFixture(ModelTemplateForm form, ModelOptions options)
    : records_(colour_ordered_model_template(options)),
      loaded_(on_the_fly_tables_fixture_parts::loaded_model(form, options)),
      view_(loaded_ ? loaded_->view() : records_.view()),
      catalogs_(decode_template_catalogs(view_)) {
  // Runs in the body because it needs the finished view. The chirality option that shaped the
  // model records also selects the quark intrinsics here, so states and kernels stay consistent.
  std::tie(direct_catalog_text_, direct_catalog_digest_) =
      on_the_fly_tables_fixture_parts::intrinsic_catalog(view_, options.conjugate_antiquark_chirality);
}

// These are the same three view digests that model_seed writes, so a seed from this fixture agrees
// with this identity. The Direct-Arena digest is not part of it.
OnTheFlyRuntimeIdentity OnTheFlyTablesFixture::identity() const {
  return {view_.compiled_model_digest, view_.catalog_digest, view_.prepared_pack_digest};
}

OnTheFlyProcessSeed OnTheFlyTablesFixture::gluon_seed(std::uint32_t gluons, CouplingOrderPolicy policy,
                                                      std::optional<std::uint32_t> limit) const {
  using namespace on_the_fly_tables_fixture_parts;
  std::vector<SourceAnchorInputs> anchors;
  // Anchors are appended in slot order, so an anchor's position equals its slot.
  for (std::uint32_t slot = 0; slot < gluons; ++slot) anchors.push_back(model_gluon(view_, slot));
  return model_seed(view_, direct_catalog_digest_, std::move(anchors), policy, limit);
}

OnTheFlyProcessSeed OnTheFlyTablesFixture::quark_antiquark_gluons_seed(CouplingOrderPolicy policy,
                                                                       std::optional<std::uint32_t> limit) const {
  using namespace on_the_fly_tables_fixture_parts;
  constexpr SourceWavefunctionFamily kWeyl = SourceWavefunctionFamily::WeylFermion;
  SourceAnchorInputs quark = quark_anchor(0);
  // State 0 is the u-m source and state 1 the u-p source, replacing the states of the generic
  // quark anchor. The rest of that anchor is kept.
  quark.states = {model_source_state(view_, 0, "source:u-m", kWeyl, SourceOrientation::Particle),
                  model_source_state(view_, 1, "source:u-p", kWeyl, SourceOrientation::Particle)};
  SourceAnchorInputs antiquark = antiquark_anchor(1);
  antiquark.states = {model_source_state(view_, 0, "source:ubar-m", kWeyl, SourceOrientation::Antiparticle),
                      model_source_state(view_, 1, "source:ubar-p", kWeyl, SourceOrientation::Antiparticle)};
  // The list order must follow the slots given to the anchors: quark 0, antiquark 1, gluons 2 and
  // 3.
  return model_seed(view_, direct_catalog_digest_, {quark, antiquark, model_gluon(view_, 2), model_gluon(view_, 3)},
                    policy, limit);
}

OnTheFlyProcessSeed OnTheFlyTablesFixture::antiquark_quark_gluons_seed(std::uint32_t gluons) const {
  using namespace on_the_fly_tables_fixture_parts;
  constexpr SourceWavefunctionFamily kWeyl = SourceWavefunctionFamily::WeylFermion;
  SourceAnchorInputs antiquark = antiquark_anchor(0);
  antiquark.states = {model_source_state(view_, 0, "source:ubar-m", kWeyl, SourceOrientation::Antiparticle),
                      model_source_state(view_, 1, "source:ubar-p", kWeyl, SourceOrientation::Antiparticle)};
  SourceAnchorInputs quark = quark_anchor(1);
  quark.states = {model_source_state(view_, 0, "source:u-m", kWeyl, SourceOrientation::Particle),
                  model_source_state(view_, 1, "source:u-p", kWeyl, SourceOrientation::Particle)};
  std::vector<SourceAnchorInputs> anchors = {antiquark, quark};
  // Gluons start after the two fermions. With the default of two they fill slots 2 and 3; with
  // zero the loop adds nothing and the seed has the quark pair alone.
  for (std::uint32_t slot = 2; slot < 2 + gluons; ++slot) anchors.push_back(model_gluon(view_, slot));
  return model_seed(view_, direct_catalog_digest_, std::move(anchors), CouplingOrderPolicy::Minimal, std::nullopt);
}

// Combines two kinds of data. Transitions, closures, propagators and reversal proofs depend on the
// template only and come out alike for every seed; the ordering flags and source contracts are
// read from the seed's anchors.
OnTheFlyTemplateTables OnTheFlyTablesFixture::tables(const OnTheFlyProcessSeed& seed) const {
  using namespace on_the_fly_tables_fixture_parts;
  OnTheFlyTemplateTables tables;
  // The loop's reference to groups keeps the temporary result alive until the loop ends. The
  // elements are bound without const so that each prepared transition can be moved into its entry.
  for (auto& [key, group] : prepare_template_transitions(catalogs_).groups) {
    std::vector<OnTheFlyTransitionTemplate>& entries = tables.transitions_by_input_pair[key];
    for (PreparedTransition& prepared : group) {
      entries.push_back(transition_entry(view_, std::move(prepared)));
      if (entries.back().contact_orbit) {
        // Records where the entry just pushed sits: its input pair and its position in that pair's
        // list. The third entry of a pair is indexed as 2. Entries must not be reordered
        // afterwards, or these positions go stale.
        tables.contact_orbit_transition_index.push_back({key, entries.size() - 1, entries.back().row.id});
      }
    }
  }
  // The index was filled in the order of the input pairs, so it is sorted by transition ID once
  // all groups are done.
  std::ranges::sort(tables.contact_orbit_transition_index, {}, &ContactOrbitTransitionRef::transition_id);
  tables.current_word_reversal_proofs = verify_current_word_reversal_proofs(view_, catalogs_);
  for (auto& [key, group] : prepare_template_closures(catalogs_).groups) {
    for (PreparedClosure& prepared : group) {
      tables.closures_by_input_pair[key].push_back(closure_entry(catalogs_, std::move(prepared)));
    }
  }
  // Each propagator record gives its state a contract, even when no propagator is applied. If two
  // records named the same state, the later one would replace the earlier.
  for (const TemplatePropagatorRecord& propagator : view_.propagator_records) {
    tables.propagator_contracts_by_state[propagator.state_template_id] = {propagator.applies_propagator != 0,
                                                                          propagator.id};
    // An executor is entered only for a propagator that is really applied. The others are known by
    // their contract alone, so a lookup here must follow a check of that contract's flag.
    if (propagator.applies_propagator != 0) {
      tables.propagator_executors[propagator.id] = {view_.digests[propagator.semantic_digest_id],
                                                    binding_digest(view_, propagator.evaluator_binding_id),
                                                    propagator.id, propagator.evaluator_binding_id};
    }
  }
  // Pushes exactly one flag per anchor in anchor order, false ones included, so the flags can be
  // indexed like the anchors. The summary flag becomes true as soon as one anchor is a
  // colour-singlet fermion.
  for (const SourceAnchor& anchor : seed.source_anchors) {
    const bool flag = anchor.is_fermion && anchor.color_role == SourceColorRole::Singlet;
    tables.fermion_ordering_flags.push_back(flag);
    tables.has_fermion_ordering_flag = tables.has_fermion_ordering_flag || flag;
    for (const SourceState& state : anchor.states) {
      // Anchors with the same sources share a key, and the repeated contract simply overwrites an
      // equal one. Four gluon anchors of two states each make eight insertions but leave two
      // contracts.
      tables.source_contracts.insert_or_assign({state.source_template_id, state.current_state_template_id},
                                               source_contract(view_, state));
    }
  }
  return tables;
}

// The returned callable ignores the view and catalogs it is handed and uses those of this fixture,
// so it suits only runs on the fixture's own template.
OnTheFlyTemplateTablesBuilder OnTheFlyTablesFixture::builder() const {
  return [this](const RecurrenceTemplateView&, const TemplateCatalogView&, const OnTheFlyProcessSeed& seed) {
    return tables(seed);
  };
}

// Repeats the transition pass of the tables method on a separate small template, without needing a
// fixture or a seed. Closures, propagators, proofs and source data keep their default values.
OnTheFlyTemplateTables contact_orbit_owner_tables() {
  using namespace on_the_fly_tables_fixture_parts;
  const TemplateRecordSet records = contact_orbit_template();
  const RecurrenceTemplateView view = records.view();
  const TemplateCatalogView catalogs = decode_template_catalogs(view);
  OnTheFlyTemplateTables tables;
  for (auto& [key, group] : prepare_template_transitions(catalogs).groups) {
    std::vector<OnTheFlyTransitionTemplate>& entries = tables.transitions_by_input_pair[key];
    for (PreparedTransition& prepared : group) {
      entries.push_back(transition_entry(view, std::move(prepared)));
      // The position is taken after the push, as in the fixture's own tables, so it points at the
      // entry that holds the orbit.
      if (entries.back().contact_orbit) {
        tables.contact_orbit_transition_index.push_back({key, entries.size() - 1, entries.back().row.id});
      }
    }
  }
  std::ranges::sort(tables.contact_orbit_transition_index, {}, &ContactOrbitTransitionRef::transition_id);
  return tables;
}

// Writes a kernel pack, puts the sealed catalog into its manifest and builds the prepared catalog
// from the parsed result. One pack digest, the template's, is used both when attaching and when
// building, so the two steps agree.
PreparedDirectArenaCatalog OnTheFlyTablesFixture::prepared_catalog() const {
  PreparedPackFiles files = write_prepared_kernel_pack("jit", {current_vertex_spec(0, 2, 2)});
  JsonValue pack = parse_json_document(files.manifest_json);
  const std::string pack_digest = digest_to_text(view_.prepared_pack_digest);
  attach_direct_template_catalog(pack, direct_catalog_text_, direct_catalog_digest_, pack_digest);
  // The edited manifest has to be written back before parsing, because parsed_pack reads the files
  // and not the JSON value changed above. Without this line the manifest would lack the attached
  // catalog.
  files.manifest_json = to_json_text(pack);
  PreparedKernelPackManifest manifest = parsed_pack(files);
  // Intrinsics read no payload.
  return build_prepared_direct_arena_catalog(manifest, EvaluatorPayloadRoot{}, pack_digest, direct_catalog_digest_);
}

}  // namespace trindle::test
