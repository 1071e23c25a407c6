// The external-source executors: they write the external wavefunctions of a tile into the current
// arena, for every source and every point, from the point's momentum.
//
//   - `execute_source_rows`: the executor of source row groups without a native handle; its
//     context is an `OnTheFlySourceDomainBinding`.
//   - `execute_union_source_fill`: the source fill of all-flow-union plans, one selected dispatch
//     variant per external slot, embedded into the union current.
//   - `ColdBoundUnionSourceEvaluator`: the same fill over rows, states and embeddings resolved and
//     checked once when it was built; at run time it checks only the shapes of the views.
//
// Wavefunction kinds: 0 scalar (1 component, the value 1), 1 Weyl spinor (2), 2 Dirac spinor (4),
// 3 vector (4), 4 spin-2 tensor (16). Weyl and Dirac sources need orientation 0 (particle) or 1
// (antiparticle); a vector with mass exactly 0 is massless, any other mass (NaN included) massive.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "arena_plan/abi.hpp"
#include "arena_plan/interaction_routines.hpp"
#include "arena_plan/direct_rows.hpp"

namespace trindle {

// Per source template (by template number), its states sorted in strictly ascending key order
// (checked when built: Internal "{}: internal invariant violated"), as the canonical source
// dispatch catalog holds them.
class OnTheFlySourceDomainBinding {
 public:
  explicit OnTheFlySourceDomainBinding(std::vector<std::vector<DirectSourceStateRecord>> templates);

  std::uint64_t template_count() const noexcept { return templates_.size(); }
  std::span<const DirectSourceStateRecord> states(std::uint64_t source_template) const noexcept {
    return templates_[source_template];
  }

 private:
  std::vector<std::vector<DirectSourceStateRecord>> templates_;
};

extern "C" {

// Source rows (`DirectSourceRow`): each row's state (spin-state key) of its template gives the
// wavefunction at the row's momentum plane (`momentum_form`), written times the row's exact factor
// over the destination components. Statuses as the other in-process executors: 1 null context; 2
// invalid call or views; 3 a state the wavefunctions do not support (self-conjugate Weyl or Dirac,
// a refused spin-2 helicity, an unknown kind); 4 a row, state or index outside its arena or
// catalog. The current arena may hold the writes of earlier rows or points on failure.
std::int32_t execute_source_rows(void* context, const void* rows, std::uint64_t row_count,
                                 std::uint64_t point_count, DirectWorkspaceView workspace,
                                 DirectMomentumView momenta, DirectSplitPlanes parameters,
                                 DirectSplitPlanes factors) noexcept;

// The union fill: selection t names external slot t and a dispatch variant; the variant's source
// row's state (runtime-variant key) gives the wavefunction w, and embedding e of the variant writes
// (g_e x crossing factor) x w[source component] (0 without one) at destination + e. Status 2 for a
// selection of another slot, 3 for a row factor other than exactly 1 + 0i or a state that
// disagrees with its variant, 4 for references outside their tables.
std::int32_t execute_union_source_fill(void* context, const DirectSourceRow* source_rows, std::uint32_t row_count,
                                       const DirectSourceDispatchVariant* variants, std::uint32_t variant_count,
                                       const DirectSourceEmbedding* embeddings, DirectWorkspaceView workspace,
                                       DirectMomentumView momenta, DirectSplitPlanes parameters,
                                       DirectSplitPlanes factors, std::uint32_t embedding_count,
                                       const DirectResolvedSourceSelection* selections,
                                       std::uint32_t selection_count, std::uint32_t point_count) noexcept;

}  // extern "C"

// The by-reference form of `entry` when it is `execute_source_rows`, else nothing.
DirectExecutorByReference source_executor_by_reference(DirectExecutorFn entry) noexcept;

// Source rows resolved once against their binding for a point alone on the packed layout: each
// row's state and component count, and what the rows reach (the end of their destinations'
// components, of their momentum forms and of their exact factors). Where a row's template or state
// is absent or unsupported the rows stay unresolved, and run as the executor runs them.
struct OnePointSourceRows {
  std::vector<DirectSourceRow> rows;
  std::vector<DirectSourceStateDescriptor> states;  // one per row, where resolved
  std::vector<std::uint32_t> components;
  bool resolved = false;
  std::uint64_t destination_end = 0;
  std::uint64_t momentum_form_end = 0;
  std::uint64_t factor_end = 0;
};

// `rows` resolved against `binding`.
OnePointSourceRows resolve_source_rows_at_one_point(const OnTheFlySourceDomainBinding& binding,
                                                    std::span<const DirectSourceRow> rows);

// `execute_source_rows` at one point on `resolved.rows` with `binding`, the binding they were
// resolved against: the same writes and status. Where the views hold what the rows reach, each
// row checks only its mass parameter; otherwise every row is checked as the executor checks it.
std::int32_t run_source_rows_at_one_point(const OnTheFlySourceDomainBinding& binding,
                                          const OnePointSourceRows& resolved, const DirectWorkspaceView& workspace,
                                          const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                          const DirectSplitPlanes& factors) noexcept;

// The embedding writes of the union fill at one point: for e = 0 .. count - 1, component
// destination + e becomes (g_e x crossing) x w[s_e], or 0 when embedding e has no source
// component. 0, or 4 (the components before it written) for an embedding whose full component is
// not e, whose factor is outside the factor planes, whose source component is not below
// `wavefunction.size()`, or whose target is outside the current planes.
std::uint8_t write_union_embedding_components(const DirectWorkspaceView& workspace, std::uint32_t destination,
                                              std::uint32_t point, std::span<const DirectSourceEmbedding> embeddings,
                                              const DirectSplitPlanes& factors, std::complex<double> crossing,
                                              std::span<const std::complex<double>> wavefunction) noexcept;

// ---------------------------------------------------------------------------------------------
// The cold-bound union source.

// A source fill used through this one operation (besides its release).
class DirectUnionSourceEvaluator {
 public:
  virtual ~DirectUnionSourceEvaluator() = default;
  virtual void evaluate(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                        const DirectSplitPlanes& parameters, std::uint32_t point_count) const = 0;
};

// One bound source: its state and where it goes; embeddings [embedding_start, + embedding_count).
struct ColdBoundSourceEntry {
  std::uint32_t mass_tag = 0;
  std::uint32_t mass_parameter = 0;
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;
  std::uint8_t orientation = 0;
  std::uint8_t wavefunction_kind = 0;
  std::uint32_t destination = 0;
  std::uint32_t momentum_plane = 0;
  std::uint32_t embedding_start = 0;
  std::uint32_t embedding_count = 0;
};

// Component e of an entry's destination is `factor` x w[source_component], or 0 for none
// (kDirectRowAbsent).
struct ColdBoundSourceEmbedding {
  std::complex<double> factor;
  std::uint32_t source_component = kDirectRowAbsent;
};

class ColdBoundUnionSourceEvaluator final : public DirectUnionSourceEvaluator {
 public:
  // The bound shape and lists; every index inside it (checked: Internal "{}: internal invariant
  // violated").
  ColdBoundUnionSourceEvaluator(std::uint32_t current_components, std::uint32_t momentum_planes,
                                std::uint32_t parameters, std::vector<ColdBoundSourceEntry> entries,
                                std::vector<ColdBoundSourceEmbedding> embeddings);

  // Integrity "cold-bound recurrence union source: momentum arena shape overflows u64", "... warm
  // Direct-Arena views disagree with the cold-bound shape", "... Weyl source has self-conjugate
  // orientation", "... Dirac source has self-conjugate orientation"; Evaluation "cold-bound
  // recurrence spin-2 source evaluation failed".
  void evaluate(const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                const DirectSplitPlanes& parameters, std::uint32_t point_count) const override;

 private:
  std::uint32_t current_components_;
  std::uint32_t momentum_planes_;
  std::uint32_t parameters_;
  std::vector<ColdBoundSourceEntry> entries_;
  std::vector<ColdBoundSourceEmbedding> embeddings_;
};

}  // namespace trindle
