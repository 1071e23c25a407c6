// A writer of recurrence templates for tests: a template's records are described with texts,
// digests, exact factors and sequences given by value (interned to draft IDs by `string`,
// `digest`, `factor`, `sequence`, ...), and records refer to each other by draft record ID (the
// position at which they were added to their section). `finish()` turns the description into the
// one canonical record set: every catalog sorted canonically with its IDs remapped, every record
// section sorted by template string (evaluator bindings by resolver key) with dense record IDs and
// the references to it remapped, packed ranges, the catalog header and the derived contact-orbit
// step digest lists.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template/template_input.hpp"
#include "recurrence/template/template_projections.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle::test {

// What the values of a u32 sequence name, so that `finish()` remaps them with their catalog or
// section. The *Set kinds are sorted ascending after the remap (lists the template requires to be
// strictly increasing).
enum class TemplateSequenceOf : std::uint8_t {
  Values,  // plain numbers: permutations, port pairings, leg lists
  Strings,
  StringSet,
  Digests,
  Factors,
  FlavourFlows,
  QuantumNumberFlows,
  CurrentStates,
  ParameterSet,
  QuantumFlowSet,
  ContactOrbitStepSet,
};

// A runtime-helicity variant with its embedding and projection rows; its ID, contract and ranges
// are filled by `finish()`.
struct TemplateRuntimeHelicityVariantDraft {
  TemplateRuntimeHelicityVariantRecord variant{};
  std::vector<TemplateRuntimeHelicityEmbeddingRecord> embeddings{};
  std::vector<TemplateRuntimeHelicityProjectionRecord> projections{};
};

// The template's sections, owned; `view()` reads them in place (so the set is movable but not
// copyable: the view's texts point into `string_bytes`).
// The tables of a template input (with its envelope), and what the older view fields project.
class TemplateRecordSet : public RecurrenceTemplateInput {
 public:
  TemplateRecordSet() { abi = std::string(kTemplateInputAbi); catalog_header.resize(1); }
  TemplateRecordSet(const TemplateRecordSet&) = delete;
  TemplateRecordSet& operator=(const TemplateRecordSet&) = delete;
  TemplateRecordSet(TemplateRecordSet&&) = default;
  TemplateRecordSet& operator=(TemplateRecordSet&&) = default;

  // The header row (the input's one `catalog_header` row).
  TemplateCatalogHeaderRecord& header() { return catalog_header.front(); }
  const TemplateCatalogHeaderRecord& header() const { return catalog_header.front(); }

  // The catalogs resolved: strings (views into `string_bytes`), digests, exact factors, by ID.
  std::vector<std::string_view> strings;
  std::vector<Sha256Digest> digests;
  std::vector<ExactComplexRational> factors;

  // A view of every section; valid while the set lives.
  RecurrenceTemplateView view() const;

  // The projections the view's older fields read, built by `finish()` from the rows above.
  TemplateViewProjections projections;
};

class TemplateBuilder {
 public:
  TemplateBuilder(const Sha256Digest& compiled_model_digest, const Sha256Digest& prepared_kernel_pack_digest,
                  const Sha256Digest& catalog_digest);

  // Draft catalog IDs, remapped by `finish()`. Coupling-order sets and quantum-number flows are
  // given as (name, power) and (name, expression) pairs in any order.
  std::uint32_t string(std::string_view text);
  std::uint32_t digest(const Sha256Digest& value);
  std::uint32_t factor(const ExactComplexRational& value);
  std::uint32_t sequence(TemplateSequenceOf of, std::span<const std::uint32_t> values);
  std::uint32_t sequence(TemplateSequenceOf of, std::initializer_list<std::uint32_t> values) {
    return sequence(of, std::span<const std::uint32_t>(values.begin(), values.size()));
  }
  std::uint32_t i32_sequence(std::span<const std::int32_t> values);
  std::uint32_t i32_sequence(std::initializer_list<std::int32_t> values) {
    return i32_sequence(std::span<const std::int32_t>(values.begin(), values.size()));
  }
  std::uint32_t flavour_flow(std::span<const std::int32_t> codes);
  std::uint32_t flavour_flow(std::initializer_list<std::int32_t> codes) {
    return flavour_flow(std::span<const std::int32_t>(codes.begin(), codes.size()));
  }
  std::uint32_t coupling_orders(const std::vector<std::pair<std::string, std::uint32_t>>& terms);
  std::uint32_t quantum_number_flow(const std::vector<std::pair<std::string, std::string>>& terms);

  // Records with draft IDs in every reference column; each returns its draft record ID. The
  // record's own `id` is filled by `finish()`, as are a colour contraction's witness and Nc-term
  // ranges (and the witnesses' and terms' contraction IDs), a contract's variant range, a
  // variant's contract, ID and row ranges, and a transition's contact-orbit step digests.
  std::uint32_t parameter(const TemplateParameterRecord& record);
  std::uint32_t current_state(const TemplateCurrentStateRecord& record);
  std::uint32_t source(const TemplateSourceRecord& record);
  std::uint32_t runtime_helicity_contract(const TemplateRuntimeHelicityContractRecord& record,
                                          std::vector<TemplateRuntimeHelicityVariantDraft> variants);
  std::uint32_t quantum_flow(const TemplateQuantumFlowRecord& record);
  std::uint32_t contact_orbit_certificate(const TemplateContactOrbitCertificateRecord& record);
  std::uint32_t contact_orbit_step(const TemplateContactOrbitStepRecord& record);
  std::uint32_t transition(const TemplateTransitionRecord& record);
  std::uint32_t propagator(const TemplatePropagatorRecord& record);
  std::uint32_t closure(const TemplateClosureRecord& record);
  std::uint32_t color_contraction(const TemplateColorContractionRecord& record,
                                  std::vector<TemplateLcColorTransitionWitnessRecord> witnesses,
                                  std::vector<TemplateColorNcTermRecord> nc_terms);
  std::uint32_t symmetry_proof(const TemplateSymmetryProofRecord& record);
  std::uint32_t evaluator_binding(const TemplateEvaluatorBindingRecord& record);

  // The canonical record set; the builder is left empty.
  TemplateRecordSet finish();

 private:
  struct DraftSequence {
    TemplateSequenceOf of = TemplateSequenceOf::Values;
    std::vector<std::uint32_t> values;
    friend auto operator<=>(const DraftSequence&, const DraftSequence&) = default;
  };
  struct DraftContraction {
    TemplateColorContractionRecord record;
    std::vector<TemplateLcColorTransitionWitnessRecord> witnesses;
    std::vector<TemplateColorNcTermRecord> nc_terms;
  };
  struct DraftContract {
    TemplateRuntimeHelicityContractRecord record;
    std::vector<TemplateRuntimeHelicityVariantDraft> variants;
  };
  struct DigestHash {
    std::size_t operator()(const Sha256Digest& v) const noexcept;
  };

  Sha256Digest compiled_model_digest_;
  Sha256Digest prepared_kernel_pack_digest_;
  Sha256Digest catalog_digest_;

  std::vector<std::string> strings_;
  std::unordered_map<std::string, std::uint32_t> string_ids_;
  std::vector<Sha256Digest> digests_;
  std::unordered_map<Sha256Digest, std::uint32_t, DigestHash> digest_ids_;
  std::vector<ExactComplexRational> factors_;
  std::map<ExactComplexRational, std::uint32_t, ExactComplexLess> factor_ids_;
  std::vector<DraftSequence> sequences_;
  std::map<DraftSequence, std::uint32_t> sequence_ids_;
  std::vector<std::vector<std::int32_t>> i32_sequences_;
  std::map<std::vector<std::int32_t>, std::uint32_t> i32_sequence_ids_;
  std::vector<std::vector<std::int32_t>> flavour_flows_;
  std::map<std::vector<std::int32_t>, std::uint32_t> flavour_flow_ids_;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> coupling_sets_;  // (name string, power)
  std::map<std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::uint32_t> coupling_set_ids_;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> quantum_flows_;  // (name, expression)
  std::map<std::vector<std::pair<std::uint32_t, std::uint32_t>>, std::uint32_t> quantum_flow_ids_;

  std::vector<TemplateParameterRecord> parameters_;
  std::vector<TemplateCurrentStateRecord> current_states_;
  std::vector<TemplateSourceRecord> sources_;
  std::vector<DraftContract> contracts_;
  std::vector<TemplateQuantumFlowRecord> quantum_flow_records_;
  std::vector<TemplateContactOrbitCertificateRecord> certificates_;
  std::vector<TemplateContactOrbitStepRecord> steps_;
  std::vector<TemplateTransitionRecord> transitions_;
  std::vector<TemplatePropagatorRecord> propagators_;
  std::vector<TemplateClosureRecord> closures_;
  std::vector<DraftContraction> contractions_;
  std::vector<TemplateSymmetryProofRecord> proofs_;
  std::vector<TemplateEvaluatorBindingRecord> bindings_;
};

// The set as the 33 tables of a template input with its envelope (the set's string views no longer
// point into the moved bytes; read the input's catalogs again).
RecurrenceTemplateInput template_input_of(TemplateRecordSet set);

// A sequence appended to the input's u32 or i32 sequence catalog, out of canonical order, for tests
// that change tables without the gate; its ID.
std::uint32_t append_u32_sequence(RecurrenceTemplateInput& input, const std::vector<std::uint32_t>& values);
std::uint32_t append_i32_sequence(RecurrenceTemplateInput& input, const std::vector<std::int32_t>& values);

// The seed of the colour-ordered model's semantic digests: record (kind, id) has the digest
// sha256("<seed>:<kind>:<id>") where the builder inputs of quark_gluon_builder_input reference it.
inline constexpr std::string_view kColourOrderedModelSeed = "quark-gluons";

// A colour-ordered QCD model with massless quarks, grown from the physical gluon template of the
// direct lowering tests. Current states: 0 the auxiliary antisymmetric tensor T (6 components) of
// the four-gluon vertex, 1 the gluon (4 components), 2 and 3 the left-handed quark and antiquark,
// 4 and 5 the right-handed ones (Weyl spinors, 2 components). Sources: 0 the tensor's (never an
// external leg), 1-2 the gluon of helicity -1 and +1, 3-4 the quark, 5-6 the antiquark. Transitions:
// three-gluon vertex, wedge (g, g) -> T, tensor-vector (T, g) -> g, and the Weyl-vector vertices
// (q, g) -> q and (g, qbar) -> qbar per chirality and the Weyl pair (q, qbar) -> g, each with its
// LC witness; propagators for the gluon (vector), the Weyl states (Weyl) and the identity for T;
// closures of (g, g) and of the Weyl pairs in both orders (closure 4: right-handed antiquark with
// quark). Prepared kernels: 1 three-gluon, 2 wedge, 3 tensor-vector, 4 vector propagator (the
// gluon kernel pack's), 6-9 Weyl-vector, 10-11 Weyl pair, 12-15 Weyl propagators, 0 and 16 the
// model parameters aS (1) and MU_R (2); sources and closures are the runtime's own templates.
// Every semantic record's digest is sha256("<seed>:<kind>:<its ID>").
//
// The options grow the model for construction, appending records so that every ID above stays:
// `prepared_closures` gives each closure a prepared kernel (17 + its ID) into a scalar amplitude
// state (current state 6, its template string sorting last) and one eligible quantum flow per pair of input spins; `resolved_spins`
// adds a transition per vertex and pair of input spins other than (0, 0), the spins of a state
// being 0 and the helicities of its sources (composites carry spin 0), and gives the closures a
// flow per pair of those spins.
//
// `conjugate_antiquark_chirality` labels the antiquark states with the chirality of the conjugate
// field, as the source fill labels an antiparticle's Weyl spinor (chirality = helicity for an
// outgoing antiquark): state 3 (left-ubar, the antiquark of helicity +1) gets chirality +1, state 5
// (right-ubar) -1, and the quark closures join quark and antiquark of opposite chirality. Without
// it the antiquark states carry the chirality of the quark field they belong to ("equal" closures),
// the reading of the test-local quark kernel pack, whose source fills are its own.
struct ModelOptions {
  bool prepared_closures = false;
  bool resolved_spins = false;
  bool conjugate_antiquark_chirality = false;
};
TemplateRecordSet colour_ordered_model_template(ModelOptions options = {});

// A four-leg contact vertex h g g g certified as a contact orbit: legs (g, g, h, g) with classes
// (0, 0, 1, 0); a partial step joining legs 0 and 1 towards leg 3, evaluated by the transition
// (g, g) -> A into the auxiliary adjoint partial current A (prepared kernel 20), and the final step
// adding leg 2, the transition (A, h) -> g (kernel 21). The coupling parameter G and identity
// propagators; no sources or closures. Semantic digests sha256("<seed>:<kind>:<template string>").
TemplateRecordSet contact_orbit_template();

}  // namespace trindle::test
