/*
 * Turns a published recurrence plan and its direct-template catalog into what a test needs to
 * package and run it. Reading decodes the plan from its container, checks that the catalog belongs
 * to it, and writes one executor record for each distinct executor of the plan's row groups,
 * collecting the parameter slot that scales the contributions. The remaining functions work from
 * the result: they derive source-template and parameter JSON, the helicities reachable by a global
 * flip, and the colour words of the public flows. Input that does not fit this narrow packaging is
 * refused with an exception.
 */
#include "support/published_plan_packaging.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <stdexcept>

#include <fmt/format.h>

#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "kolvex/reader.hpp"
#include "recurrence/builder_bridge/direct_template_catalog_reader.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"
#include "support/recurrence_binding_writer.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace published_packaging {

namespace fs = std::filesystem;
using builder_bridge::DirectTemplateEntry;

constexpr std::string_view kPlanMember = "schedule/recurrence-direct-schedule-v2.bin";
constexpr std::uint8_t kIntrinsicTag = 1;
constexpr std::uint32_t kNoParameter = 0xFFFFFFFF;
// Marks a row group without an executor. It has the same bits as kNoParameter, which fills the
// parameter field of an unscaled intrinsic record; the two are not interchangeable in meaning.
constexpr std::uint32_t kNoExecutor = 0xFFFFFFFF;
constexpr std::uint32_t kModelGluonState = 1;  // the colour-ordered model's current state of the gluon

std::string text_member(const JsonValue& document, std::string_view key) {
  const JsonValue* value = document.find(key);
  if (value == nullptr || !value->is_string()) {
    throw std::runtime_error(fmt::format("direct-template catalog has no text \"{}\"", key));
  }
  return value->as_string();
}

// Throws both when the member is missing or not text and when its text is not a lower-case hex
// digest, so a caller never receives a partial digest.
Sha256Digest digest_member(const JsonValue& document, std::string_view key) {
  const std::optional<Sha256Digest> digest = sha256_from_lower_hex(text_member(document, key));
  if (!digest) throw std::runtime_error(fmt::format("direct-template catalog \"{}\" is not a digest", key));
  return *digest;
}

DirectRecurrencePlan decode_plan_member(const fs::path& container) {
  const std::string text = read_file(container);
  // The span borrows the bytes of `text`, which must stay alive until decoding is done. Entry
  // offsets count from the start of the container.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const KolvexLayout layout = parse_kolvex_layout(bytes, true);
  for (const KolvexIndexEntry& entry : layout.entries) {
    if (entry.path == kPlanMember) return DirectPlanCodec::decode(ByteSpan(bytes).subspan(entry.offset, entry.length));
  }
  throw std::runtime_error(fmt::format("{} holds no direct-plan member", container.string()));
}

// The executors the process provides: those of the plan's row groups (a union's dispatched sources
// have none; the plan's source tables fill them).
std::vector<std::uint32_t> executors_run(const DirectRecurrencePlan& plan) {
  std::vector<std::uint32_t> out;
  for (const DirectRowGroup& group : plan.row_groups()) {
    if (group.executor != kNoExecutor) out.push_back(group.executor);
  }
  // Sorting comes first because std::unique drops only adjacent repeats. Groups with executors 5,
  // 2, none, 5 give {2, 5}, so the records come out in ascending executor order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const JsonValue& json_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) throw std::runtime_error(fmt::format("direct-template catalog entry has no \"{}\"", key));
  return *value;
}

// The record of the catalog entry `entry` (its JSON `json`): a source fill (the plan's source
// tables), or the in-process intrinsic the entry names, a contribution with its certified scale;
// `coupling` collects the scales' parameter slot.
std::vector<std::uint8_t> catalog_record(const DirectTemplateEntry& entry, const JsonValue& json,
                                         std::optional<std::uint32_t>& coupling) {
  const auto role_of = [&] {
    if (entry.role == "source") return DirectExecutorRole::Source;
    if (entry.role == "contribution") return DirectExecutorRole::Contribution;
    if (entry.role == "finalization") return DirectExecutorRole::Finalization;
    // Any role other than the three named above is recorded as a closure.
    return DirectExecutorRole::Closure;
  };
  const std::uint8_t role = static_cast<std::uint8_t>(role_of());
  // Sources return before the check below, so they need no runtime template. Their record has tag
  // 0 and an empty body.
  if (entry.role == "source") {
    return executor_record(entry.direct_executor_id, role, 0, entry.destination_component_count, {},
                           kSinglePointExecutor);
  }
  // The intrinsic records below dereference the runtime template, so an entry without one, or one
  // bound to a prepared kernel, stops here.
  if (!entry.runtime_template || entry.prepared_kernel_id) {
    throw std::runtime_error(fmt::format("published plan runs executor {} as a prepared call; published plans are "
                                         "packaged with in-process executors only",
                                         entry.direct_executor_id));
  }
  if (entry.role != "contribution") {
    // Finalizations and closures carry no scale: the first three body fields are zero and the
    // parameter is the sentinel.
    return executor_record(entry.direct_executor_id, role, kIntrinsicTag, entry.destination_component_count,
                           intrinsic_record_body(0, 0, 0, kNoParameter, *entry.runtime_template), kSinglePointExecutor);
  }
  // The scale comes from the first scalar projection; at(0) throws when the list is empty. Its
  // constants are passed on as unsigned integers, without conversion to floating point.
  const JsonValue& scale = json_member(json_member(json, "payload_binding"), "scalar_projections").as_array().at(0);
  const std::uint32_t parameter = static_cast<std::uint32_t>(json_member(scale, "parameter_index").as_unsigned());
  // The first contribution sets the slot and later ones must agree, because the caller publishes a
  // single coupling slot. Slots 3, 3 pass; 3, 4 throw.
  if (coupling && *coupling != parameter) {
    throw std::runtime_error("published plan's contribution scales are bound to different parameters");
  }
  coupling = parameter;
  return executor_record(entry.direct_executor_id, role, kIntrinsicTag, entry.destination_component_count,
                         intrinsic_record_body(1, json_member(scale, "constant_real_bits").as_unsigned(),
                                               json_member(scale, "constant_imag_bits").as_unsigned(), parameter,
                                               *entry.runtime_template),
                         kSinglePointExecutor);
}

}  // namespace published_packaging

PublishedRecurrencePlan read_published_recurrence_plan(const std::filesystem::path& container,
                                                       const std::filesystem::path& catalog) {
  using namespace published_packaging;
  PublishedRecurrencePlan out{.plan = decode_plan_member(container),
                              .catalog_json = read_file(catalog),
                              .catalog_digest = {},
                              .compiled_model_digest = {},
                              .template_catalog_digest = {},
                              .executor_records = {},
                              .coupling_slot = 0};
  // Refers into `out`, so it follows the plan that is returned. The leg and strategy check comes
  // before the catalog is parsed.
  const DirectRecurrencePlan& plan = out.plan;
  const std::uint32_t legs = plan.external_source_count();
  if (legs < 4 || legs > 8 ||
      (plan.strategy() != RecurrenceStrategy::TopologyReplay && plan.strategy() != RecurrenceStrategy::AllFlowUnion)) {
    throw std::runtime_error("a published plan is packaged as an \"lc\" gluon plan of 4 to 8 legs "
                             "(topology replay or all-flow union)");
  }
  const JsonValue document = parse_json_document(out.catalog_json);
  out.catalog_digest = text_member(document, "catalog_digest");
  out.compiled_model_digest = text_member(document, "compiled_model_digest");
  out.template_catalog_digest = text_member(document, "recurrence_template_catalog_digest");
  // The plan supplies the expected pack digest, while the other two digests come from the catalog
  // document itself. The comparison that follows ties the catalog to this plan.
  const builder_bridge::DirectTemplateCatalog read =
      builder_bridge::read_bridge_direct_template_catalog(out.catalog_json, plan.prepared_pack_digest(),
                                                          digest_member(document, "recurrence_template_catalog_digest"),
                                                          digest_member(document, "compiled_model_digest"));
  if (read.catalog_digest != plan.direct_template_catalog_digest()) {
    throw std::runtime_error("the direct-template catalog is not the one the published plan was lowered against");
  }
  const JsonArray& entries = json_member(document, "templates").as_array();
  std::optional<std::uint32_t> coupling;
  for (const std::uint32_t executor : executors_run(plan)) {
    // An executor id is used as an index into both the decoded entries and the JSON templates, so
    // the two lists must be in the same order. The bound is tested here because operator[] on the
    // decoded entries does not check it.
    if (executor >= read.entries.size()) {
      throw std::runtime_error(fmt::format("published plan runs executor {} outside its catalog", executor));
    }
    out.executor_records.push_back(catalog_record(read.entries[executor], entries.at(executor), coupling));
  }
  // Catches a plan whose executors include no contribution, as well as a slot beyond the plan's
  // parameter values.
  if (!coupling || *coupling >= plan.parameter_value_count()) {
    throw std::runtime_error("published plan has no contribution scaled by a prepared parameter of the plan");
  }
  out.coupling_slot = *coupling;
  return out;
}

// Collects one spin state per source template, then prints one gluon template for each. The map
// merges repeats and orders by id: rows (3, -1), (0, 1), (3, -1) give templates 0 and 3. A
// template seen with two different spins throws, since the JSON holds one spin per template.
std::string published_source_templates_json(const DirectRecurrencePlan& plan) {
  std::map<std::uint32_t, std::int32_t> spins;
  const auto file = [&](std::uint32_t source_template, std::int32_t spin) {
    const auto [entry, inserted] = spins.emplace(source_template, spin);
    if (!inserted && entry->second != spin) {
      throw std::runtime_error(fmt::format("published plan gives source template {} two spin states", source_template));
    }
  };
  // A union plan takes its templates and spins from the dispatch variants, using the crossed spin
  // state; a topology replay takes them from its source rows.
  if (plan.strategy() == RecurrenceStrategy::AllFlowUnion) {
    for (const DirectSourceDispatchVariant& v : plan.source_dispatch_variants()) {
      file(v.source_template, v.crossed_spin_state);
    }
  } else {
    for (const DirectSourceRow& row : plan.sources()) file(row.template_index, row.spin_state);
  }
  constexpr std::string_view kIdentityCrossing = R"({"momentum_transform":"identity","helicity_factor":1,)"
                                                 R"("chirality_factor":1,"spin_state_factor":1,"phase":[1.0,0.0]})";
  std::vector<std::string> templates;
  for (const auto& [id, spin] : spins) {
    // Doubled braces print as single ones here. The crossing text is passed as an argument, so its
    // own braces stay single and are not parsed as format fields.
    templates.push_back(fmt::format(
        R"({{"source_template_id":{0},"current_state_template_id":{1},"dimension":4,"helicity":{2},"chirality":0,)"
        R"("spin_state":{2},"source_ir":{{"identity":{{"canonical_id":"g","species_id":"gluon",)"
        R"("anti_canonical_id":"g","display_name":"g","anti_display_name":"g","pdg_label":21,"anti_pdg_label":21,)"
        R"("orientation":"self-conjugate","self_conjugate":true}},"statistics":"boson","wavefunction_family":"vector",)"
        R"("component_dimension":4,"states":[{{"helicity":{2},"chirality":0,"spin_state":{2}}}],"crossing":{3},)"
        R"("basis":"helicity","mass_parameter":null,"width_parameter":null}},"crossing":{3}}})",
        id, published_packaging::kModelGluonState, spin, kIdentityCrossing));
  }
  return fmt::format("[{}]", fmt::join(templates, ","));
}

// Returns, in order, the runtime parameter list, the default value of each prepared parameter, and
// the binding between them. With 3 parameter values and coupling slot 2, the defaults are three
// [1.0,0.0] pairs and the binding sends runtime slot 0 to parameter 2.
std::array<std::string, 3> published_parameter_metadata(const PublishedRecurrencePlan& published) {
  std::vector<std::string> defaults(published.plan.parameter_value_count(), "[1.0,0.0]");
  return {R"([{"name":"G","kind":"coupling","parameter_index":0,"default":1.0,"runtime_name":null,)"
          R"("complex_component":null}])",
          fmt::format("[{}]", fmt::join(defaults, ",")),
          fmt::format(R"([{{"runtime_slot":0,"runtime_name":"G","parameter_template_id":{0},)"
                      R"("prepared_parameter_id":{0},"component":0}}])",
                      published.coupling_slot)};
}

// Lists, in ascending order, the helicity masks the plan does not resolve but whose complete flip
// it does. Bit `leg` is set for a positive helicity, so (+,-,-,+) is 1 + 8 = 9 and its flip is 15
// ^ 9 = 6. If 9 is resolved and 6 is not, 6 is listed; a pair resolved on both sides or on neither
// adds nothing. The shifts need fewer than 32 legs.
std::vector<std::uint32_t> published_helicities_left_to_flip(const DirectRecurrencePlan& plan) {
  const std::uint32_t legs = plan.external_source_count();
  const std::span<const std::int32_t> values = plan.public_helicities();
  std::vector<bool> resolved(std::size_t{1} << legs);
  for (const DirectResolvedHelicity& helicity : plan.resolved_helicities()) {  // one value per leg, validated
    std::uint32_t index = 0;
    for (std::uint32_t leg = 0; leg < legs; ++leg) {
      if (values[helicity.public_value_start + leg] > 0) index |= 1U << leg;
    }
    resolved[index] = true;
  }
  const std::uint32_t all_plus = (1U << legs) - 1;
  std::vector<std::uint32_t> left;
  for (std::uint32_t h = 0; h <= all_plus; ++h) {
    if (!resolved[h] && resolved[all_plus ^ h]) left.push_back(h);
  }
  return left;
}

// Takes only the leg count and strategy from the plan and rebuilds the gluon builder input from
// them, so the words follow that input's public flow order.
std::vector<std::vector<std::uint32_t>> published_axis_words(const DirectRecurrencePlan& plan) {
  const RecurrenceBuilderInput input = gluon_builder_input(plan.external_source_count(), plan.strategy());
  const auto word = [&](std::uint32_t sequence) {
    // A sequence id selects a start and count in one shared value array: start 4 and count 4 give
    // elements 4 to 7. The word is copied out because `input` ends with this function.
    const ColumnRange& range = input.u32_sequence_ranges.at(sequence);
    const auto start = input.u32_sequence_values.begin() + static_cast<std::ptrdiff_t>(range.start);
    return std::vector<std::uint32_t>(start, start + static_cast<std::ptrdiff_t>(range.count));
  };
  std::vector<std::vector<std::uint32_t>> words;
  for (const BuilderPublicFlowRow& flow : input.public_lc_flows) words.push_back(word(flow.word_sequence_id));
  return words;
}

}  // namespace trindle::test
