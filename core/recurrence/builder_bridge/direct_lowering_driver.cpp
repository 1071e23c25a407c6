/*
 * Runs one recurrence process from build-time tables to published files, with small helpers that
 * check, digest, measure and summarize around one long sequence. That sequence works on a request
 * it owns and fills a single outcome as it goes: destinations are checked, the inputs are tied
 * together by digest, the program is constructed, the plan is lowered, and the container and any
 * dispatch payload are written. Parts of the request are moved into the readers along the way, so
 * a step that reads a part has to come before the step that consumes it. The collectors and
 * section builders copy out of the finished plan, which is local to the run, so the outcome stays
 * usable after the plan is gone.
 */
#include "recurrence/builder_bridge/direct_lowering_driver.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "common/error.hpp"
#include "direct_arena/catalog_binding.hpp"
#include "direct_arena/template_catalog.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "recurrence/builder/catalog_authentication.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/helicity_dispatch_publisher.hpp"
#include "recurrence/builder_bridge/parameter_probe_schema.hpp"
#include "recurrence/builder_bridge/relation_discovery_report.hpp"
#include "recurrence/builder_bridge/process_input_reader.hpp"
#include "recurrence/builder_bridge/published_source_checks.hpp"
#include "recurrence/builder_bridge/template_input_digest.hpp"
#include "recurrence/builder_bridge/template_input_reader.hpp"
#include "recurrence/construct/program_construction.hpp"
#include "recurrence/direct_lowering/direct_lowering.hpp"
#include "recurrence/direct_plan/bound_intrinsic_shapes.hpp"
#include "recurrence/numerical_evidence/checked_iterators.hpp"
#include "recurrence/relation/numerical_evidence_checks.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle::builder_bridge {
namespace direct_lowering_driver {

using Clock = std::chrono::steady_clock;

// Elapsed time on a monotonic clock, so a change of wall time during a run cannot distort it.
// Whole seconds and the nanosecond remainder are converted separately: 2,500,000,000 ns gives 2 +
// 500,000,000 / 1e9 = 2.5.
double seconds_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return static_cast<double>(elapsed / 1'000'000'000) + static_cast<double>(elapsed % 1'000'000'000) / 1e9;
}

// Whether anything is at `path`, a final symbolic link not followed; a failed query is absence.
bool path_exists_unfollowed(const std::filesystem::path& path) {
  std::error_code error;
  // Querying the link itself makes a dangling symbolic link count as something present, where a
  // query that follows links would report its absent target.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

// Whether the two destinations name one file: equal texts, or the same file by identity (when
// their parents exist, the two names resolved through their parent directories).
bool same_destination(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  std::error_code error;
  // Neither file needs to exist: the existing leading part of the path is resolved and the rest is
  // normalized as text. With a directory `out`, "out/plan" and "out/../out/plan" therefore compare
  // equal. If a path cannot be resolved, the two count as different.
  const std::filesystem::path left = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
  if (error) return false;
  const std::filesystem::path right = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
  return !error && left == right;
}

// Used to undo a publication while another error is on its way to the caller. The removal's own
// failure is dropped so that it cannot replace that error, and a file that is already gone counts
// as no failure.
void remove_published(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Compares the tables with the inventory by position, so the right tables or columns in another
// order are refused too. It looks at names, dtypes and leading dimensions only; the element values
// are covered by the digest comparison that follows it in the lowering.
void recheck_builder_tables(const RecurrenceBuilderInput& input) {
  const auto tables = input.tables.tables();
  // The equal count is what allows the loop to index the inventory with the table's position; the
  // column count test below does the same for the inner loop.
  if (tables.size() != BUILDER_TABLE_INVENTORY.size()) {
    throw TrindleError::invalid_argument("recurrence builder table inventory changed after extraction");
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const BuilderTable& table = tables[i];
    const TableSchema& schema = BUILDER_TABLE_INVENTORY[i];
    if (table.name() != schema.name || table.columns().size() != schema.columns.size()) {
      fail(ErrorKind::InvalidArgument, "recurrence builder table {} schema changed after extraction",
           trindle::quoted(schema.name));
    }
    for (std::size_t j = 0; j < schema.columns.size(); ++j) {
      const BuilderColumn& column = table.columns()[j];
      const ColumnSchema& expected = schema.columns[j];
      if (column.name != expected.name || column.dtype() != column_dtype_text(expected.type)) {
        fail(ErrorKind::InvalidArgument, "recurrence builder column {}.{} schema changed after extraction",
             schema.name, expected.name);
      }
      // The empty test comes first because a column without dimensions has no shape[0] to read.
      // For a table of 3 rows, shape {3, 4} passes and {4, 3} is refused.
      if (column.shape.empty() || column.shape[0] != table.row_count()) {
        fail(ErrorKind::InvalidArgument, "recurrence builder column {}.{} row count changed after extraction",
             schema.name, expected.name);
      }
    }
  }
}

// Hashes the ABI text and then the table set. The length prefix fixes where the ABI text ends, so
// bytes cannot shift between it and the tables and still give the same stream. Changing the order
// or framing here changes the digest, and inputs that declare the old one would be refused.
std::string builder_input_digest(const RecurrenceBuilderInput& input) {
  Sha256 hash;
  sha256_update_len_prefixed(hash, input.abi);
  sha256_update_table_set(hash, input.tables.tables());
  return digest_hex_string(hash.finish());
}

// The order must be that of LoweredPlanTable, because `DirectLoweringOutcome::table_size` uses the
// enumerator as the index. Swapping two entries would still compile and report sizes under the
// wrong names; dropping one would leave a zero at the end.
std::array<std::uint64_t, kLoweredPlanTableCount> plan_table_sizes(const DirectRecurrencePlan& plan) {
  return {plan.currents().size(),        plan.sources().size(),         plan.contributions().size(),
          plan.finalizations().size(),   plan.closures().size(),        plan.row_groups().size(),
          plan.momentum_forms().size(),  plan.selector_domains().size(), plan.replay_targets().size(),
          plan.amplitude_destinations().size(), plan.resolved_helicities().size(), plan.exact_factors().size()};
}

// Turns a view of the plan's rows into a vector of its own, so that the sections do not depend on
// the plan's lifetime.
template <typename T>
std::vector<T> copied_rows(std::span<const T> rows) {
  return {rows.begin(), rows.end()};
}

}  // namespace direct_lowering_driver

void record_lowering_progress_peak(LoweringProgressPeaks& peaks, const LoweringProgressObserver* inner,
                                   const LoweringProgressEvent& event) {
  // Each figure is a running maximum, the prune count included: events carrying 3, 5 and 4 leave
  // 5, not 12.
  peaks.peak_current_count = std::max(peaks.peak_current_count, event.current_count);
  peaks.peak_contribution_count = std::max(peaks.peak_contribution_count, event.contribution_count);
  peaks.peak_dynamic_color_state_count = std::max(peaks.peak_dynamic_color_state_count, event.dynamic_color_state_count);
  peaks.color_target_prune_count = std::max(peaks.color_target_prune_count, event.color_target_prune_count);
  if (event.stage_index) {
    // The first event of a stage creates its entry, even with a count of 0, and later ones can
    // only raise it: 10, 40 and 25 for stage 2 leave 40. Events without a stage index do not touch
    // the map.
    const auto [slot, inserted] =
        peaks.stage_candidate_pair_peaks.try_emplace(*event.stage_index, event.candidate_parent_pair_count);
    if (!inserted) slot->second = std::max(slot->second, event.candidate_parent_pair_count);
  }
  // Both a null pointer and an empty observer mean that nobody listens. The call stays last so
  // that an error thrown by the observer finds the peaks already updated.
  if (inner != nullptr && *inner) (*inner)(event);
}

TrindleError err_semantic_component_count_overflow() {
  return TrindleError::invalid_argument("recurrence semantic component count exceeds u64");
}

TrindleError err_public_flow_count_overflow() {
  return TrindleError::invalid_argument("recurrence public-flow count exceeds u64");
}

std::vector<std::vector<std::int32_t>> collect_resolved_helicities(const DirectRecurrencePlan& plan) {
  std::optional<TrindleError> error;
  ResolvedHelicityIterator rows{plan.resolved_helicities(), plan.public_helicities(), 0, &error};
  std::vector<std::vector<std::int32_t>> out;
  out.reserve(plan.resolved_helicities().size());
  // The loop ends when no value comes back, which by itself does not tell the end of the rows from
  // a refused row. The error slot given to the iterator does, so it has to be read before the list
  // is returned; otherwise a shortened list would pass as complete.
  while (std::optional<std::vector<std::int32_t>> values = direct_resolved_helicities_next(rows)) {
    out.push_back(std::move(*values));
  }
  if (error) throw std::move(*error);
  return out;
}

std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> collect_amplitude_destinations(
    const DirectRecurrencePlan& plan) {
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> out;
  out.reserve(plan.amplitude_destinations().size());
  for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations()) {
    std::optional<std::uint32_t> helicity;
    // Only the sentinel becomes an absent value. Helicity 0 is an ordinary row and stays present:
    // {sector 2, helicity 0} gives (2, 0), while {sector 2, kDirectRowAbsent} gives (2, none).
    if (destination.helicity != kDirectRowAbsent) helicity = destination.helicity;
    out.emplace_back(destination.sector, helicity);
  }
  return out;
}

std::uint64_t sum_semantic_component_counts(const DirectRecurrencePlan& plan) {
  std::uint64_t sum = 0;
  for (const DirectCurrentRow& current : plan.currents()) {
    // The counts are widened to 64 bits before the addition, and an overflow ends the sum with an
    // error instead of wrapping. Component counts 4, 4 and 1 give 9; a plan without currents gives
    // 0.
    if (!checked_add(sum, std::uint64_t{current.component_count}, sum)) throw err_semantic_component_count_overflow();
  }
  return sum;
}

std::vector<RepresentativeSectorWork> collect_representative_sector_work(
    const DirectRecurrencePlan& plan, const std::map<std::uint32_t, std::uint64_t>& public_flow_counts) {
  std::vector<RepresentativeSectorWork> out;
  out.reserve(public_flow_counts.size());
  for (const auto& [sector, flows] : public_flow_counts) {
    const SelectorSectorCensus census = plan.selector_sector_census(sector);
    // Positional initialization: the values must follow the field order of
    // RepresentativeSectorWork. Most fields share one integer type, so the compiler would not
    // notice two counts exchanged.
    out.push_back({sector, flows, census.active_currents, census.active_semantic_components, census.active_sources,
                   census.active_contributions, census.active_finalizations, census.active_closures,
                   census.active_amplitude_destinations});
  }
  return out;
}

// The last two values are both 32-bit counts, sectors first and resolved helicities second, and
// are matched to the summary's fields by position alone.
StructuralZeroCertificateSummary summarize_structural_zero_certificate(const ClosureTargetDomainCertificate& certificate) {
  return {certificate.structural_zero_sectors, digest_hex_string(certificate.semantic_digest.bytes()),
          certificate.sector_count, certificate.resolved_helicity_count};
}

// Copies the plan's rows table by table, then derives the public flow IDs from the strategy and
// turns the catalog entries into executors. `entries` is taken by value, so its strings and
// vectors can be moved out without disturbing a caller that passed a copy.
RecurrenceExactSections build_recurrence_exact_sections(const DirectRecurrencePlan& plan, const std::string& process_id,
                                                        std::vector<DirectTemplateEntry> entries) {
  using direct_lowering_driver::copied_rows;
  RecurrenceExactSections out;
  out.process_id = process_id;
  out.strategy = std::string(recurrence_strategy_name(plan.strategy()));
  out.semantic_digest = digest_hex_string(plan.semantic_digest());
  out.runtime_layout_digest = digest_hex_string(plan.runtime_layout_digest());
  out.counts = {plan.current_arena_components(), plan.amplitude_destination_count(), plan.parameter_value_count(),
                plan.external_source_count()};
  out.currents = copied_rows(plan.currents());
  out.sources = copied_rows(plan.sources());
  out.contributions = copied_rows(plan.contributions());
  out.finalizations = copied_rows(plan.finalizations());
  out.closures = copied_rows(plan.closures());
  out.row_groups = copied_rows(plan.row_groups());
  out.momentum_forms = copied_rows(plan.momentum_forms());
  out.momentum_terms = copied_rows(plan.momentum_terms());
  out.replay_targets = copied_rows(plan.replay_targets());
  out.source_permutations = copied_rows(plan.source_permutations());
  out.replay_momentum_signs = copied_rows(plan.replay_momentum_signs());
  out.replay_helicity_map = copied_rows(plan.replay_helicity_map());
  out.amplitude_destinations = copied_rows(plan.amplitude_destinations());
  out.resolved_helicities = copied_rows(plan.resolved_helicities());
  out.source_state_assignments = copied_rows(plan.source_state_assignments());
  out.source_dispatch_variants = copied_rows(plan.source_dispatch_variants());
  out.source_embeddings = copied_rows(plan.source_embeddings());
  out.source_projections = copied_rows(plan.source_projections());
  out.resolved_source_selections = copied_rows(plan.resolved_source_selections());
  out.public_helicities = copied_rows(plan.public_helicities());
  out.exact_factors = copied_rows(plan.exact_factors());
  // Where the flow IDs come from depends on the strategy: the replay targets for TopologyReplay,
  // the sectors of the amplitude destinations for AllFlowUnion. There is one ID per row with no
  // removal of duplicates, so destinations in sectors 0, 0 and 1 give 0, 0, 1. With any other
  // strategy the list stays empty.
  if (plan.strategy() == RecurrenceStrategy::TopologyReplay) {
    for (const DirectReplayTarget& target : plan.replay_targets()) out.public_flow_ids.push_back(target.public_flow);
  } else if (plan.strategy() == RecurrenceStrategy::AllFlowUnion) {
    for (const DirectAmplitudeDestination& destination : plan.amplitude_destinations()) {
      out.public_flow_ids.push_back(destination.sector);
    }
  }
  out.executors.reserve(entries.size());
  for (DirectTemplateEntry& entry : entries) {
    out.executors.push_back({entry.direct_executor_id, std::move(entry.role), std::move(entry.destination_operation),
                             std::move(entry.parent_component_counts), entry.destination_component_count,
                             entry.momentum_operand_count, entry.prepared_kernel_id, std::move(entry.runtime_template)});
  }
  return out;
}

// The order of the stages is part of the contract. Cheap refusals come first, digests are compared
// before the tables are parsed, and the checks on the finished plan precede the first write. The
// request is owned here: its builder input, template tables, options and pack digest text are
// moved from at different points, so new code must read each of them before its move.
DirectLoweringOutcome lower_recurrence_direct(DirectLoweringRequest request,
                                              const LoweringProgressObserver* progress_observer) {
  namespace driver = direct_lowering_driver;
  using driver::Clock;
  const Clock::time_point t0 = Clock::now();
  DirectLoweringOutcome out;

  // Destinations: nothing may be there, and the two must differ.
  if (driver::path_exists_unfollowed(request.destination)) {
    fail(ErrorKind::InvalidArgument, "recurrence direct-plan destination already exists: {}",
         display_path(request.destination));
  }
  if (const std::optional<std::filesystem::path>& dispatch = request.helicity_dispatch_destination) {
    if (driver::path_exists_unfollowed(*dispatch)) {
      fail(ErrorKind::InvalidArgument, "recurrence helicity-dispatch destination already exists: {}",
           display_path(*dispatch));
    }
    // The dispatch lowering below is not given the request's options, so relation discovery
    // settings or evidence would have no effect on it. Such a combination is refused here instead
    // of being ignored.
    if (request.options.relation_discovery_mode != RelationDiscoveryMode::Off ||
        request.relation_discovery_evidence_json) {
      throw TrindleError::invalid_argument("recurrence helicity-dispatch lowering requires relation discovery off");
    }
    // Neither file exists at this point, so the existence checks above cannot reveal two spellings
    // of one path. With a shared path, the dispatch payload and the container would compete for
    // the same file, and undoing a failed dispatch would target that file as well.
    if (driver::same_destination(*dispatch, request.destination)) {
      throw TrindleError::invalid_argument(
          "recurrence helicity-dispatch destination equals the direct-plan destination");
    }
  }

  // Authentication of the three inputs against their digests and each other.
  const Sha256Digest pack_digest =
      parse_nonzero_sha256_hex(request.prepared_kernel_pack_digest, "prepared kernel pack digest");
  if (request.builder_input.abi != kRecurrenceBuilderInputAbi) {
    fail(ErrorKind::Compatibility, "unsupported recurrence builder input ABI {}; expected {}",
         trindle::quoted(request.builder_input.abi), trindle::quoted(kRecurrenceBuilderInputAbi));
  }
  driver::recheck_builder_tables(request.builder_input);
  out.builder_input_sha256 = driver::builder_input_digest(request.builder_input);
  // The comparison is between texts, so a declared digest must be written in lowercase hexadecimal
  // exactly as it is computed here.
  if (out.builder_input_sha256 != request.builder_input.digest) {
    fail(ErrorKind::InvalidArgument, "recurrence builder input digest mismatch: declared {}, found {}",
         request.builder_input.digest, out.builder_input_sha256);
  }
  out.template_input_sha256 = recurrence_template_input_digest(request.template_tables);
  // Links the template to the pack named by the request. The request's digest has been parsed to
  // bytes, and the same bytes are later given to the catalog reader and to the lowering. This has
  // to run before the template tables are moved into their reader.
  if (request.template_tables.prepared_kernel_pack_digest != pack_digest) {
    throw TrindleError::integrity("recurrence prepared-kernel pack digest does not match the authenticated template");
  }
  RecurrenceProcess process =
      parse_recurrence_builder_input(read_recurrence_process_input(std::move(request.builder_input)));
  const RecurrenceTemplate recurrence_template =
      validate_recurrence_template_input(read_recurrence_template_input(std::move(request.template_tables)));
  // Needs both the parsed process and the validated template, and replaces the process with the
  // authenticated one that every later stage uses.
  process = authenticate_recurrence_process_catalogs(std::move(process), recurrence_template.view());

  // The catalog timing starts here, so it covers reading and checking the direct-template catalog
  // but not the digest and table work above, which shows up only in the native total.
  const Clock::time_point t1 = Clock::now();
  const RecurrenceTemplateView& view = recurrence_template.view();
  // A view of the request's own bytes without a copy, read by both catalog checks below; the JSON
  // buffer has to stay in place until they are done.
  const std::string_view catalog_text(reinterpret_cast<const char*>(request.direct_template_catalog_json.data()),
                                      request.direct_template_catalog_json.size());
  DirectTemplateCatalog catalog = read_bridge_direct_template_catalog(
      catalog_text, pack_digest, view.catalog_digest, view.compiled_model_digest);
  // The load reads the catalog again with the process's kernel pack: what it refuses without one, the
  // plan is refused for.
  const RecurrenceDirectTemplateCatalogManifest executors = check_direct_template_catalog_without_pack(
      catalog_text, digest_to_text(pack_digest), digest_to_text(catalog.catalog_digest));
  const double catalog_authentication = driver::seconds_since(t1);

  out.process_id = process.process_id;
  const Sha256Digest schedule_digest =
      parse_nonzero_sha256_hex(request.schedule_semantic_digest, "recurrence schedule digest");
  if (request.relation_discovery_evidence_json) {
    // The options are moved in and replaced by the returned ones, which the construction's
    // aftermath and the lowering read. Attaching the evidence before construction lets a refusal
    // here avoid that work.
    request.options = attach_relation_evidence(*request.relation_discovery_evidence_json, std::move(request.options),
                                               process, recurrence_template, process.process_id);
  }

  // Construction, its events recorded in the peaks before they reach the caller's observer.
  const Clock::time_point t2 = Clock::now();
  // The recorder holds references to the outcome and to the caller's observer pointer, and it is
  // handed to the construction by address. It must therefore outlive that call, as it does here.
  const LoweringProgressObserver peak_recorder = [&](const LoweringProgressEvent& event) {
    record_lowering_progress_peak(out.progress_peaks, progress_observer, event);
  };
  ConstructionResult constructed = construct_recurrence_program(process, recurrence_template, &peak_recorder, true);
  const double semantic_construction = driver::seconds_since(t2);
  out.telemetry = constructed.telemetry;
  if (const std::optional<ClosureTargetDomainCertificate>& certificate =
          constructed.program.closure_target_domain_certificate) {
    out.structural_zero_certificate = summarize_structural_zero_certificate(*certificate);
  }
  // The container's publication receives a span over this copy, so the copy has to live until the
  // container has been written.
  const std::optional<std::vector<std::uint8_t>> color_projection_certificate =
      constructed.program.color_projection_certificate;

  // Lowering.
  const Clock::time_point t3 = Clock::now();
  validate_tile_options(request.point_tile_size, request.workspace_mib);
  std::optional<DirectRecurrencePlan> lowered;
  std::optional<RecurrenceHelicityDispatch> dispatch;
  if (const std::optional<NumericalRelationEvidence>& evidence = request.options.relation_discovery_evidence) {
    // The evidence must describe the plan that the built-in options give; that baseline is dropped.
    const DirectRecurrencePlan baseline =
        lower_direct_plan_default(constructed.program, view, catalog.mapping, schedule_digest, pack_digest,
                                  catalog.catalog_digest, request.point_tile_size, request.workspace_mib);
    check_numerical_evidence_baseline(*evidence, baseline, process.process_id);
  }
  // Exactly one branch fills `lowered`. With a dispatch destination the dispatch table is filled
  // as well and the relation discovery outcome stays empty; without one, the request's options
  // apply and their discovery outcome is kept.
  if (request.helicity_dispatch_destination) {
    LoweredHelicityDispatchPlan result = lower_direct_plan_with_helicity_dispatch(
        constructed.program, view, catalog.mapping, schedule_digest, pack_digest, catalog.catalog_digest,
        request.point_tile_size, request.workspace_mib);
    lowered.emplace(std::move(result.plan));
    dispatch.emplace(std::move(result.dispatch));
  } else {
    LoweredDirectPlan result = lower_direct_plan(constructed.program, view, catalog.mapping, schedule_digest,
                                                 pack_digest, catalog.catalog_digest, request.point_tile_size,
                                                 request.workspace_mib, request.options);
    lowered.emplace(std::move(result.plan));
    out.relation_discovery = std::move(result.relation_discovery);
  }
  const double direct_lowering = driver::seconds_since(t3);
  const DirectRecurrencePlan& plan = *lowered;

  out.resolved_helicities = collect_resolved_helicities(plan);
  out.amplitude_destinations = collect_amplitude_destinations(plan);
  out.semantic_component_count = sum_semantic_component_counts(plan);
  // Counts how many replay targets name each representative: targets with representatives 0, 0 and
  // 3 give {0: 2, 3: 1}. A new key starts at zero, and `count` is a reference, so the checked
  // addition updates the map in place. For AllFlowUnion, or without replay targets, the list stays
  // empty.
  if (process.strategy != RecurrenceStrategy::AllFlowUnion && !plan.replay_targets().empty()) {
    std::map<std::uint32_t, std::uint64_t> flows;
    for (const DirectReplayTarget& target : plan.replay_targets()) {
      std::uint64_t& count = flows[target.representative];
      if (!checked_add(count, std::uint64_t{1}, count)) throw err_public_flow_count_overflow();
    }
    out.representatives = collect_representative_sector_work(plan, flows);
  }
  out.exact_sections = build_recurrence_exact_sections(plan, out.process_id, catalog.entries);
  // What the report would refuse is refused before anything is published, and so are legs,
  // sources and executors that every load of the plan would refuse.
  check_lowering_report_inputs(out.exact_sections, out.relation_discovery);
  check_published_external_legs(process.input, view);
  check_published_plan_sources(process.input, view, plan, process.strategy);
  check_plan_catalog_executors(plan, executors);

  // Publication.
  const Clock::time_point t4 = Clock::now();
  std::optional<ByteSpan> certificate_body;
  if (color_projection_certificate) certificate_body = ByteSpan(*color_projection_certificate);
  out.runtime_container = publish_recurrence_runtime_container(request.destination, plan, certificate_body);
  // The container is already on disk when this disagreement is noticed, so it is removed before
  // the error leaves.
  if (dispatch.has_value() != request.helicity_dispatch_destination.has_value()) {
    driver::remove_published(request.destination);
    throw TrindleError::invalid_argument("recurrence helicity-dispatch destination and lowering result disagree");
  }
  if (dispatch) {
    // The container and the payload are published as a pair. Whatever is thrown while writing or
    // summarizing the payload removes the container, and the bare rethrow passes on the original
    // error with its type intact.
    try {
      const HelicityDispatchPublication published =
          publish_helicity_dispatch_payload(*request.helicity_dispatch_destination, *dispatch);
      out.helicity_dispatch = HelicityDispatchSummary{digest_hex_string(published.sha256),
                                                      digest_hex_string(dispatch->runtime_layout_digest),
                                                      published.length, dispatch->dispatches.size()};
    } catch (...) {
      driver::remove_published(request.destination);
      throw;
    }
  }
  const double serialization = driver::seconds_since(t4);

  // The last use of this text, hence the move. It can be reported as given because the parser at
  // the start accepts only the lowercase form.
  out.prepared_kernel_pack_digest = std::move(request.prepared_kernel_pack_digest);
  out.direct_template_catalog_digest = digest_hex_string(catalog.catalog_digest);
  out.plan_semantic_digest = digest_hex_string(plan.semantic_digest());
  out.plan_runtime_layout_digest = digest_hex_string(plan.runtime_layout_digest());
  out.strategy = plan.strategy();
  out.current_arena_components = plan.current_arena_components();
  out.parameter_value_count = plan.parameter_value_count();
  out.physical_lc_sectors = plan.physical_lc_sectors();
  out.direct_executor_count = plan.direct_executor_count();
  out.retained_helicity_count = plan.retained_helicities();
  out.table_sizes = driver::plan_table_sizes(plan);
  out.prepared_kernel_count = catalog.prepared_kernel_count;
  // The values follow the order of LoweringTiming. The first was measured before this function and
  // comes with the request, so the native total, counted from t0, does not include it. That total
  // also covers work between the timed stages and can exceed their sum.
  out.timings_seconds = {request.python_extraction_seconds, catalog_authentication, semantic_construction,
                         direct_lowering, serialization, driver::seconds_since(t0)};
  return out;
}

}  // namespace trindle::builder_bridge
