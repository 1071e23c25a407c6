// Packaging of a gluon recurrence plan that the direct lowering published (a runtime container
// and the direct-template catalog it was lowered against), for the recurrence artifact generator
// (support/recurrence_artifact_generator.hpp, plan source "published").
//
// The plan is kept as published: its executors are its catalog's, its sources the template's. So
// the artifact's kernel pack carries that catalog (under the plan's pack digest) and the process
// binding describes each executor the plan runs as the catalog does: source fills by the plan's
// tables, every other executor the in-process intrinsic its entry names (contributions with their
// certified scale, whose prepared parameter is the runtime parameter "G"); a catalog whose
// executors the plan runs as prepared calls is refused. Construction crosses the incoming legs
// itself, so the source templates are described in their crossed states. The colour axis lists
// the public flows of the generated g g -> (n - 2) g builder input, each ordering and its
// reflection; an all-flow union computes the two in the one sector the input folds them into, and
// both flows read that sector's amplitude destination. The physics lists every helicity; one the
// plan leaves to its global flip is not computed but represented by that flip, with coefficient 1.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle::test {

struct PublishedRecurrencePlan {
  DirectRecurrencePlan plan;  // decoded from the container's plan member
  std::string catalog_json;   // the direct-template catalog as given
  // The catalog's own digest texts.
  std::string catalog_digest;
  std::string compiled_model_digest;
  std::string template_catalog_digest;
  // The process-executor records of the executors the plan runs.
  std::vector<std::vector<std::uint8_t>> executor_records;
  // The prepared parameter that scales the contributions: the coupling "G".
  std::uint32_t coupling_slot = 0;
};

// Reads the container at `container` (its plan member decoded) and the catalog at `catalog`;
// std::runtime_error when the container has no plan member, the catalog does not authenticate
// against the plan's pack and catalog digests, the plan is not an "lc" gluon plan of 4 to 8 legs
// (topology replay or all-flow union), it runs an executor as a prepared call, or its contributions
// are not scaled by one prepared parameter of the plan.
PublishedRecurrencePlan read_published_recurrence_plan(const std::filesystem::path& container,
                                                       const std::filesystem::path& catalog);

// The runtime metadata's "source_templates" of the templates the plan's sources use, ascending.
// Construction crosses the incoming legs itself: a source row names the template of its crossed
// state (on every leg, one spin state per template), so each template is described as that
// crossed state of a massless gluon, with an identity crossing. std::runtime_error when two
// sources give one template different spin states.
std::string published_source_templates_json(const DirectRecurrencePlan& plan);

// The runtime metadata of the parameters: "runtime_parameters" (the coupling "G", default 1),
// "prepared_parameter_defaults" (1 in every slot of the plan) and "parameter_projection" (G to its
// slot), as JSON texts in that order.
std::array<std::string, 3> published_parameter_metadata(const PublishedRecurrencePlan& published);

// The helicities (leg k at +1 where bit k of the index is set) that the plan leaves to their global
// flip: those whose flip it resolves while it does not resolve them. Under the global-flip proof
// construction keeps one helicity of every flipped pair and the plan resolves that one alone; the
// other's |A|^2 is the kept one's. Ascending.
std::vector<std::uint32_t> published_helicities_left_to_flip(const DirectRecurrencePlan& plan);

// The words (legs from 0) of the plan's colour axis, in axis order: the builder input's public
// flows, in either strategy.
std::vector<std::vector<std::uint32_t>> published_axis_words(const DirectRecurrencePlan& plan);

}  // namespace trindle::test
