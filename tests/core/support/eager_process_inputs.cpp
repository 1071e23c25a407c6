#include "support/eager_process_inputs.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace process_inputs_detail {
namespace {

constexpr std::uint32_t kMissing = kEagerMissingId;

template <typename Rows>
std::uint32_t next_id(const Rows& rows) {
  return static_cast<std::uint32_t>(rows.size());
}

// The rows of one process input in the input's own row records, written into a builder at the end.
// Texts and exact factors are interned; every reference row starts from the unit factor 0 ("1").
class ProcessTables {
 public:
  ProcessTables(std::string process_key, std::string model_name)
      : process_key_(std::move(process_key)), model_name_(std::move(model_name)) {
    unit_ = factor(1.0, "1");
  }

  std::uint32_t string(std::string_view text) { return intern(strings_, text); }
  std::uint32_t ir(std::string_view text) { return intern(irs_, text); }

  // An exact rational value, its canonical text a catalog string and its IR "ir:exact:{text}".
  std::uint32_t factor(double value, std::string_view canonical) {
    const std::uint32_t text = string(canonical);
    for (std::uint32_t f = 0; f < factors_.size(); ++f) {
      if (factors_[f].canonical_string_id == text) return f;
    }
    factors_.push_back({value, 0.0, text, 0, ir("ir:exact:" + std::string(canonical)), kMissing});
    return next_id(factors_) - 1;
  }

  // A real external parameter under `name`, its default factor `default_factor`.
  std::uint32_t parameter(std::string_view name, std::uint32_t default_factor) {
    parameters_.push_back({string(name), string("external"), factors_.at(default_factor).real, default_factor,
                           kMissing, -1, false});
    return next_id(parameters_) - 1;
  }

  // A coupling whose real part is the parameter `name`, its constant the parameter's default.
  std::uint32_t coupling(std::string_view name, std::uint32_t constant_factor) {
    couplings_.push_back({constant_factor, u32_sequence({string(name)})});
    return next_id(couplings_) - 1;
  }

  // Momentum slots in canonical bitset order: one word per bitset, slot k on bitset k.
  void momentum_slots(std::initializer_list<std::uint64_t> words) { bitsets_.assign(words); }
  std::uint32_t slot_of(std::uint64_t word) const {
    const auto found = std::find(bitsets_.begin(), bitsets_.end(), word);
    if (found == bitsets_.end()) throw std::logic_error("no momentum slot for bitset " + std::to_string(word));
    return static_cast<std::uint32_t>(found - bitsets_.begin());
  }

  std::uint32_t current(std::uint32_t dimension, std::uint64_t legs, std::uint32_t propagator_ir,
                        std::uint32_t propagator_kernel) {
    const std::uint32_t id = next_id(currents_);
    currents_.push_back({id, dimension, false, slot_of(legs), propagator_ir, propagator_kernel});
    return id;
  }

  // A source current of leg `label` (1-based) in state `state`, filled by the wavefunction `source_ir`.
  std::uint32_t source(std::uint32_t dimension, std::uint32_t label, std::uint32_t state, std::uint32_t source_ir) {
    const std::uint32_t id = current(dimension, std::uint64_t{1} << (label - 1), ir("ir:propagator:none"), kMissing);
    currents_.back().is_source = true;
    sources_.push_back({next_id(sources_), id, label, label - 1, source_ir, ir("ir:crossing:none"), unit_, state});
    return id;
  }

  // An interaction of its own evaluation group with unit factors, through coupling `coupling`.
  std::uint32_t interaction(std::uint32_t stage, std::uint32_t left, std::uint32_t right, std::uint32_t result,
                            std::uint32_t coupling, std::uint32_t kernel) {
    const std::uint32_t id = next_id(interactions_);
    interactions_.push_back({id, stage, left, right, result, coupling, couplings_.at(coupling).constant_factor_id, unit_, unit_,
                             id, kernel, CanonicalInputOrder{0, 1}, unit_, 0});
    return id;
  }

  // `count` unit coefficients of the contraction `contraction_ir`, which must be the latest IR to get any.
  void contraction(std::uint32_t contraction_ir, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) coefficients_.push_back({contraction_ir, k, unit_});
  }

  // A direct root of its own coherent group with unit factors.
  std::uint32_t root(std::uint32_t left, std::uint32_t right, std::uint32_t contraction_ir, std::uint32_t group) {
    const std::uint32_t id = next_id(roots_);
    roots_.push_back({id, left, right, unit_, contraction_ir, kMissing, unit_, unit_, group, kMissing,
                      CanonicalInputOrder{0, 1}, unit_, 0});
    return id;
  }

  // The colour selector of a process without coloured legs: the empty word.
  std::uint32_t colorless_selector() {
    const std::uint32_t word = u32_sequence({});
    color_selectors_.push_back({word, word, unit_, true});
    return next_id(color_selectors_) - 1;
  }

  // A coherent group with its own computed helicity selector of `helicities`, reduced with
  // colour selector `color`.
  std::uint32_t helicity_group(std::vector<std::int32_t> helicities, std::uint32_t color) {
    const std::uint32_t group = next_id(groups_);
    groups_.push_back({group, unit_, unit_});
    const std::uint32_t values = next_id(i32_sequences_);
    i32_sequences_.push_back(std::move(helicities));
    helicity_selectors_.push_back({values, values, unit_, true, false});
    members_.push_back({group, next_id(helicity_selectors_) - 1, color});
    return group;
  }

  EagerLoweringInputBuilder write() const;

 private:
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

  std::string process_key_;
  std::string model_name_;
  std::uint32_t unit_ = 0;
  std::vector<std::string> strings_;
  std::vector<std::string> irs_;
  std::vector<InputExactFactor> factors_;
  std::vector<InputModelParameter> parameters_;
  std::vector<InputCoupling> couplings_;
  std::vector<std::uint64_t> bitsets_;
  std::vector<InputCurrent> currents_;
  std::vector<InputSource> sources_;
  std::vector<InputInteraction> interactions_;
  std::vector<InputContractionCoefficient> coefficients_;
  std::vector<InputRoot> roots_;
  std::vector<InputCoherentGroup> groups_;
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
  std::vector<Value>& out = b.column<Value>(table, column);
  out.clear();
  for (const Row& row : rows) out.push_back(static_cast<Value>(row.*field));
}

template <typename Row>
void fill_input_order(EagerLoweringInputBuilder& b, std::string_view table, const std::vector<Row>& rows) {
  std::vector<std::uint8_t>& out = b.u8(table, "canonical_input_order");
  out.clear();
  for (const Row& row : rows) out.insert(out.end(), row.canonical_input_order.begin(), row.canonical_input_order.end());
}

// Sequence ranges tiling the concatenated values.
template <typename Value>
void fill_sequences(EagerLoweringInputBuilder& b, std::string_view ranges, std::string_view values,
                    const std::vector<std::vector<Value>>& sequences) {
  b.set_rows(ranges, sequences.size());
  std::vector<Value> flat;
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    b.u64(ranges, "start")[s] = flat.size();
    b.u64(ranges, "count")[s] = sequences[s].size();
    flat.insert(flat.end(), sequences[s].begin(), sequences[s].end());
  }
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
  for (const std::string_view single : {"metadata", "lc_replay_metadata", "helicity_proof_metadata",
                                        "helicity_materialization_metadata", "color_contraction_metadata"}) {
    b.set_rows(single, 1);
  }

  b.set_rows("currents", currents_.size());
  fill<std::uint32_t>(b, "currents", "id", currents_, &InputCurrent::id);
  fill<std::uint32_t>(b, "currents", "dimension", currents_, &InputCurrent::dimension);
  fill<std::uint8_t>(b, "currents", "is_source", currents_, &InputCurrent::is_source);
  fill<std::uint32_t>(b, "currents", "momentum_mask_bitset_id", currents_, &InputCurrent::momentum_mask_bitset_id);
  fill<std::uint32_t>(b, "currents", "propagator_ir_id", currents_, &InputCurrent::propagator_ir_id);
  fill<std::uint32_t>(b, "currents", "propagator_kernel_id", currents_, &InputCurrent::propagator_kernel_id);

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
  b.u8("interactions", "full_tensor_network_ready").assign(interactions_.size(), 1);
  fill<std::uint32_t>(b, "interactions", "kernel_id", interactions_, &I::kernel_id);
  fill_input_order(b, "interactions", interactions_);
  fill<std::uint32_t>(b, "interactions", "kernel_normalization_factor_id", interactions_,
                      &I::kernel_normalization_factor_id);
  fill<std::uint8_t>(b, "interactions", "output_factor_source", interactions_, &I::output_factor_source);

  // One group per interaction, of that interaction alone.
  b.set_rows("interaction_groups", interactions_.size());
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
  return b;
}

using Role = PreparedKernelInputRole;

// A kernel spec reading `inputs` in order.
EagerPreparedKernel kernel_spec(std::uint32_t id, EagerKernelContract contract, std::uint32_t arity,
                                std::vector<std::pair<Role, std::uint32_t>> inputs) {
  EagerPreparedKernel k;
  k.kernel_id = id;
  k.contract = contract;
  k.output_arity = arity;
  for (const auto& [role, operand] : inputs) k.inputs.emplace_back(static_cast<std::uint32_t>(role), operand);
  return k;
}

// `width` components of one role, from 0.
std::vector<std::pair<Role, std::uint32_t>> components(Role role, std::uint32_t width) {
  std::vector<std::pair<Role, std::uint32_t>> out;
  for (std::uint32_t c = 0; c < width; ++c) out.emplace_back(role, c);
  return out;
}

std::vector<std::pair<Role, std::uint32_t>> join(std::initializer_list<std::vector<std::pair<Role, std::uint32_t>>> parts) {
  std::vector<std::pair<Role, std::uint32_t>> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const std::vector<std::pair<Role, std::uint32_t>> kCouplingParts = {{Role::CouplingReal, 0}, {Role::CouplingImag, 0}};

}  // namespace
}  // namespace process_inputs_detail

EagerLoweringInputBuilder phi3_eager_lowering_input() {
  using namespace phi3;
  using namespace process_inputs_detail;
  ProcessTables t("phi phi > phi phi", "phi3");
  const std::uint32_t g_default = t.factor(2.0, "2");
  if (t.parameter("g", g_default) != kParameterG || t.parameter("m", t.factor(0.5, "1/2")) != kParameterM ||
      t.coupling("g", g_default) != kCouplingG) {
    throw std::logic_error("phi3 parameter layout");
  }
  t.momentum_slots({0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0101, 0b0110, 0b0111});

  const std::uint32_t scalar = t.ir("ir:source:scalar");
  std::uint32_t j[4];
  for (std::uint32_t leg = 1; leg <= 4; ++leg) j[leg - 1] = t.source(1, leg, 0, scalar);
  if (j[0] != kJ1 || j[1] != kJ2 || j[2] != kJ3 || j[3] != kJ4) throw std::logic_error("phi3 source layout");
  const std::uint32_t propagator = t.ir("ir:propagator:scalar");
  const std::uint32_t j12 = t.current(1, 0b0011, propagator, kPropagatorKernel);
  const std::uint32_t j13 = t.current(1, 0b0101, propagator, kPropagatorKernel);
  const std::uint32_t j23 = t.current(1, 0b0110, propagator, kPropagatorKernel);
  const std::uint32_t j123 = t.current(1, 0b0111, t.ir("ir:propagator:none"), kMissing);
  if (j12 != kJ12 || j13 != kJ13 || j23 != kJ23 || j123 != kJ123) {
    throw std::logic_error("phi3 current layout");
  }

  t.interaction(2, j[0], j[1], j12, kCouplingG, kVertexKernel);
  t.interaction(2, j[0], j[2], j13, kCouplingG, kVertexKernel);
  t.interaction(2, j[1], j[2], j23, kCouplingG, kVertexKernel);
  t.interaction(3, j12, j[2], j123, kCouplingG, kVertexKernel);
  t.interaction(3, j13, j[1], j123, kCouplingG, kVertexKernel);
  t.interaction(3, j23, j[0], j123, kCouplingG, kVertexKernel);

  const std::uint32_t contraction = t.ir("ir:contraction:scalar");
  t.contraction(contraction, 1);
  const std::uint32_t color = t.colorless_selector();
  t.root(j123, j[3], contraction, t.helicity_group({0, 0, 0, 0}, color));
  return t.write();
}

std::vector<EagerPreparedKernel> phi3_eager_kernel_specs() {
  using namespace phi3;
  using namespace process_inputs_detail;
  return {kernel_spec(kVertexKernel, EagerKernelContract::Vertex, 1,
                      join({{{Role::LeftCurrent, 0}, {Role::RightCurrent, 0}}, kCouplingParts})),
          kernel_spec(kPropagatorKernel, EagerKernelContract::Propagator, 1,
                      join({{{Role::LeftCurrent, 0}},
                            components(Role::LeftMomentum, 4),
                            {{Role::ModelParameter, kParameterM}}}))};
}

EagerLoweringInputBuilder ee_mumu_eager_lowering_input() {
  using namespace ee_mumu;
  using namespace process_inputs_detail;
  ProcessTables t("e+ e- > mu+ mu-", "qed");
  const std::uint32_t e_default = t.factor(0.5, "1/2");
  if (t.parameter("e", e_default) != kParameterE || t.coupling("e", e_default) != kCouplingE) {
    throw std::logic_error("ee_mumu parameter layout");
  }
  t.momentum_slots({0b0001, 0b0010, 0b0100, 0b1000, 0b0011, 0b0111});

  // Sources in current order: leg by leg, helicity -1 before +1.
  const std::uint32_t wavefunctions[4] = {t.ir("ir:source:vbar"), t.ir("ir:source:u"), t.ir("ir:source:v"),
                                          t.ir("ir:source:ubar")};
  for (std::uint32_t leg = 1; leg <= 4; ++leg) {
    for (const std::int32_t h : {-1, 1}) {
      if (t.source(4, leg, bit(h), wavefunctions[leg - 1]) != source_current(leg, h)) {
        throw std::logic_error("ee_mumu source layout");
      }
    }
  }
  const std::uint32_t photon = t.ir("ir:propagator:photon-feynman");
  const std::uint32_t amputated = t.ir("ir:propagator:none");
  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      if (t.current(4, 0b0011, photon, kPhotonPropagatorKernel) != photon_current(h1, h2)) {
        throw std::logic_error("ee_mumu photon layout");
      }
    }
  }
  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      for (const std::int32_t h3 : {-1, 1}) {
        if (t.current(4, 0b0111, amputated, kMissing) != muon_current(h1, h2, h3)) {
          throw std::logic_error("ee_mumu muon layout");
        }
      }
    }
  }

  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      t.interaction(2, source_current(1, h1), source_current(2, h2), photon_current(h1, h2), kCouplingE,
                    h2 < 0 ? kLeftVertexKernel : kRightVertexKernel);
    }
  }
  for (const std::int32_t h1 : {-1, 1}) {
    for (const std::int32_t h2 : {-1, 1}) {
      for (const std::int32_t h3 : {-1, 1}) {
        t.interaction(3, photon_current(h1, h2), source_current(3, h3), muon_current(h1, h2, h3), kCouplingE,
                      kMuonVertexKernel);
      }
    }
  }

  const std::uint32_t contraction = t.ir("ir:contraction:spinor");
  t.contraction(contraction, 4);
  const std::uint32_t color = t.colorless_selector();
  for (std::uint32_t r = 0; r < kConfigurationCount; ++r) {
    const std::int32_t h[4] = {helicity(r, 1), helicity(r, 2), helicity(r, 3), helicity(r, 4)};
    const std::uint32_t group = t.helicity_group({h[0], h[1], h[2], h[3]}, color);
    t.root(muon_current(h[0], h[1], h[2]), source_current(4, h[3]), contraction, group);
  }
  return t.write();
}

std::vector<EagerPreparedKernel> ee_mumu_eager_kernel_specs() {
  using namespace ee_mumu;
  using namespace process_inputs_detail;
  const auto vertex_inputs =
      join({components(Role::LeftCurrent, 4), components(Role::RightCurrent, 4), kCouplingParts});
  return {kernel_spec(kLeftVertexKernel, EagerKernelContract::Vertex, 4, vertex_inputs),
          kernel_spec(kRightVertexKernel, EagerKernelContract::Vertex, 4, vertex_inputs),
          kernel_spec(kPhotonPropagatorKernel, EagerKernelContract::Propagator, 4,
                      join({components(Role::LeftCurrent, 4), components(Role::LeftMomentum, 4)})),
          kernel_spec(kMuonVertexKernel, EagerKernelContract::Vertex, 4, vertex_inputs)};
}

}  // namespace trindle::test
