// The view of a template's tables: what the view's older fields project of the rows (the support
// records, state, source and parameter summaries, the records of every semantic section), and the
// view itself over the tables, their projections and the resolved catalogs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_input.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct TemplateViewProjections {
  std::vector<SupportTransitionView> transitions;
  std::vector<SupportQuantumFlowView> quantum_flows;
  std::vector<SupportSequenceView> u32_sequences;
  std::vector<SupportSequenceView> i32_sequences;
  std::vector<TemplateStateView> states;
  std::vector<TemplateSourceView> sources;
  std::vector<TemplateParameterView> parameters;
  std::vector<TemplatePropagatorView> propagators;
  std::vector<TemplateClosureView> closures;
  std::vector<TemplateColorContractionView> color_contractions;
  std::vector<TemplateEvaluatorBindingView> evaluator_bindings;
  std::vector<TemplateRuntimeHelicityContractView> runtime_contracts;
  std::vector<TemplateRuntimeHelicityVariantView> runtime_variants;
  std::vector<TemplateRuntimeSourceEmbeddingView> runtime_embeddings;
  std::vector<TemplateRuntimeSourceProjectionView> runtime_projections;
  std::array<std::vector<TemplateSemanticRecordView>, kTemplateRecordKindCount> semantic_records;
  // One past the highest prepared parameter slot any parameter names.
  std::uint32_t prepared_parameter_value_count = 0;
};

TemplateViewProjections project_template_tables(const RecurrenceTemplateInput& tables);

// The view over `tables` (envelope digests, rows and catalogs), `projections` and the resolved
// strings, digests and exact factors; valid while all of them live.
RecurrenceTemplateView template_view_over(const RecurrenceTemplateInput& tables,
                                          const TemplateViewProjections& projections,
                                          std::span<const std::string_view> strings,
                                          std::span<const Sha256Digest> digests,
                                          std::span<const ExactComplexRational> exact_factors);

}  // namespace trindle
