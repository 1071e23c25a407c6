/*
 * Describes a finished eager lowering as an execution manifest and computes the digest that ties
 * the manifest to its lowering input. The digest comes from feeding the input's strings and table
 * columns to SHA-256 as one length-prefixed byte stream. The manifest is filled from the lowered
 * plan and its publication, and its census copies counts from two summaries that must be filled
 * first. A last step turns the records into ordered JSON objects and prints them. The caller
 * carries the digest and the interaction count between the steps, because building the manifest
 * recomputes neither.
 */
#include "support/eager_manifest_writer.hpp"

#include <bit>
#include <map>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "eager/plan/plan_v3.hpp"
#include "json/json_value.hpp"

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace eager_manifest_detail {
namespace {

// ---------------------------------------------------------------------------------------------
// The lowering input's bytes.

class InputStream {
 public:
  // The type T alone decides how many bytes enter the hash, so callers pin it. The value 3 as
  // std::uint64_t feeds eight bytes, 03 and seven zeros; as std::uint32_t it feeds four. Changing
  // an argument's type changes the digest even when the value stays the same.
  template <typename T>
  void number(T value) {
    std::uint8_t bytes[sizeof(T)];
    store_le(bytes, value);
    hash_.update(std::span<const std::uint8_t>(bytes));
  }
  // The length goes first so that neighbouring strings cannot run together: "ab", "c" is hashed as
  // 2 ab 1 c, while "a", "bc" is hashed as 1 a 2 bc. Without it both pairs would give the same
  // bytes.
  void text(std::string_view value) {
    number<std::uint64_t>(value.size());
    hash_.update(value);
  }
  // The count marks where one list ends and the next begins. An empty list still feeds eight zero
  // bytes, so moving a string from one catalog to the next changes the digest.
  template <typename Texts>
  void texts(const Texts& values) {
    number<std::uint64_t>(values.size());
    for (const auto& value : values) text(value);
  }
  // The leading count is of stored elements, not of table rows. Doubles are hashed by bit pattern,
  // so 0.0 and -0.0 differ and no rounding through text takes place; integer columns go in at
  // their own width, one byte per element for "|u1" and eight for "<u8".
  template <typename Value>
  void values(const std::vector<Value>& column) {
    number<std::uint64_t>(column.size());
    for (const Value value : column) {
      if constexpr (std::is_same_v<Value, double>) {
        number(std::bit_cast<std::uint64_t>(value));
      } else {
        number(value);
      }
    }
  }
  std::string finish() { return digest_to_text(hash_.finish()); }

 private:
  Sha256 hash_;
};

// The dtype text picks the builder accessor, and with it the element type that fixes the hashed
// width. An unknown dtype throws instead of being skipped, since a skipped column would leave its
// data out of the digest. A new dtype needs a branch here.
void stream_column(InputStream& out, EagerLoweringInputBuilder& builder, const std::string& table,
                   const EagerLoweringSchemaColumn& column) {
  const std::string& dtype = column.dtype;
  if (dtype == "|u1") return out.values(builder.u8(table, column.name));
  if (dtype == "<u4") return out.values(builder.u32(table, column.name));
  if (dtype == "<u8") return out.values(builder.u64(table, column.name));
  if (dtype == "<i4") return out.values(builder.i32(table, column.name));
  if (dtype == "<f8") return out.values(builder.f64(table, column.name));
  throw std::logic_error("eager lowering column of dtype " + dtype);
}

// ---------------------------------------------------------------------------------------------
// The summaries.

template <typename Row>
std::uint64_t component_sum(const std::vector<Row>& rows) {
  // Summed in 64 bits whatever the width of the row's field. Rows of 1, 4 and 4 components give 9,
  // and an empty table gives 0.
  std::uint64_t total = 0;
  for (const Row& row : rows) total += row.component_count;
  return total;
}

// Counts are read from the sizes of the plan's tables, so they describe what was lowered and not
// the input it came from. The process id is the exception among the identifying fields: the caller
// supplies it, while the model name comes from the plan.
EagerV3InspectionSummary inspection_of(const EagerLoweringOutcome& lowered, std::string_view process_id) {
  const EagerPlanV3& plan = lowered.plan;
  EagerV3InspectionSummary s;
  s.execution_mode = "eager";
  s.eager_plan_abi = kEagerPlanAbi;
  s.runtime_layout_abi = kEagerRuntimeLayoutAbi;
  s.process_id = process_id;
  s.model_name = plan.model_name;
  s.current_count = plan.currents.size();
  s.value_count = plan.values.size();
  s.momentum_count = plan.momenta.size();
  s.source_count = plan.sources.size();
  s.parameter_count = plan.parameters.size();
  s.stage_count = plan.stages.size();
  s.coupling_count = plan.couplings.size();
  s.invocation_count = plan.invocations.size();
  s.attachment_count = plan.attachments.size();
  s.finalization_count = plan.finalizations.size();
  s.closure_count = plan.closures.size();
  s.selector_domain_count = plan.selector_domains.size();
  s.reduction_group_count = plan.reduction_groups.size();
  s.reduction_entry_count = plan.reduction_entries.size();
  s.retained_table_count = plan.retained.tables.size();
  // These add up widths where the counts above add up rows: two currents of 4 components each give
  // current_count 2 and current_component_count 8.
  s.current_component_count = component_sum(plan.currents);
  s.value_component_count = component_sum(plan.values);
  s.momentum_component_count = component_sum(plan.momenta);
  s.selector_work = lowered.selector_work;
  return s;
}

// The interaction count is passed in, whereas the evaluation count is the number of plan
// invocations. Interactions may share an evaluation, so neither number can stand in for the other.
EagerV3DagSummary dag_of(const EagerPlanV3& plan, std::uint64_t interaction_count) {
  EagerV3DagSummary dag;
  dag.current_count = plan.currents.size();
  dag.source_count = plan.sources.size();
  dag.interaction_count = interaction_count;
  dag.interaction_evaluation_count = plan.invocations.size();
  dag.amplitude_root_count = plan.closures.size();
  dag.truncated = false;
  return dag;
}

// Takes its numbers from the two finished summaries rather than from the plan, so the census
// cannot disagree with them. The amplitude root and closure counts both go back to the size of the
// plan's closure table and are therefore equal.
EagerV3MaterializationCensus census_of(const EagerV3InspectionSummary& inspection, const EagerV3DagSummary& dag) {
  EagerV3MaterializationCensus census;
  census.abi = kEagerMaterializationCensusAbi;
  census.basis = kEagerMaterializationCensusBasis;
  census.final = {
      {"amplitude_root_count", dag.amplitude_root_count},
      {"attachment_count", inspection.attachment_count},
      {"closure_count", inspection.closure_count},
      {"current_count", dag.current_count},
      {"finalization_count", inspection.finalization_count},
      {"interaction_count", dag.interaction_count},
      {"invocation_count", inspection.invocation_count},
      {"source_count", dag.source_count},
  };
  // The peak is a copy of the final counts, which is what makes the flag below true. Filling the
  // peak from another source would mean computing the flag by comparison.
  census.peak = census.final;
  census.final_equals_peak = true;
  return census;
}

// Two sizes and two digests are kept apart here: the container's length against its unpacked size,
// and the hash of the whole file against the hash of its index. The schema version belongs to the
// container and is independent of the manifest's own.
EagerV3RuntimeContainer container_of(const PublishedEagerContainer& publication) {
  EagerV3RuntimeContainer c;
  c.kind = kEagerRuntimeContainerKind;
  c.schema_version = 1;
  c.storage_abi = kEagerRuntimeStorageAbi;
  c.path = kEagerRuntimeContainerPath;
  c.size_bytes = publication.container_length;
  c.sha256 = digest_to_text(publication.file_sha256);
  c.member_count = publication.member_count;
  c.unpacked_size_bytes = publication.unpacked_size;
  c.index_sha256 = digest_to_text(publication.index_sha256);
  return c;
}

// ---------------------------------------------------------------------------------------------
// JSON values of the records, fields in declaration order.

JsonValue json_text(std::string_view value) { return JsonValue(std::string(value)); }
// Narrower integers widen to std::uint64_t here, so every count reaches JsonValue as the same
// unsigned type whatever its field's width.
JsonValue json_count(std::uint64_t value) { return JsonValue(value); }
// Flags have a helper of their own because json_count would accept a bool silently and write true
// as the number 1.
JsonValue json_flag(bool value) { return JsonValue(value); }

// Keeps the order of the input, and an empty vector gives an empty array.
JsonValue json_texts(const std::vector<std::string>& values) {
  JsonArray out;
  for (const std::string& value : values) out.push_back(json_text(value));
  return JsonValue(std::move(out));
}

JsonValue json_pdgs(const std::vector<std::int32_t>& values) {
  JsonArray out;
  for (const std::int32_t value : values) {
    // The sign picks the integer type: 11 is stored unsigned, like the counts, and -11 signed.
    // Casting -11 to std::uint64_t would instead write 18446744073709551605.
    out.push_back(value < 0 ? JsonValue(std::int64_t{value}) : JsonValue(static_cast<std::uint64_t>(value)));
  }
  return JsonValue(std::move(out));
}

// Keys are written in the iteration order of the counts container; nothing is sorted here.
JsonValue json_counts(const EagerV3CensusCounts& counts) {
  JsonObject out;
  for (const auto& [name, value] : counts) out.emplace_back(name, json_count(value));
  return JsonValue(std::move(out));
}

// The json_of overloads are plain functions without forward declarations, so each must stand above
// the overloads that call it. This one is reached through the inspection summary when that holds
// selector work.
JsonValue json_of(const EagerV3SelectorWork& w) {
  return JsonValue(JsonObject{
      {"abi", json_text(w.abi)},
      {"selected_flow_selector_count", json_count(w.selected_flow_selector_count)},
      {"selected_flow_current_count", json_count(w.selected_flow_current_count)},
      {"selected_flow_evaluation_count", json_count(w.selected_flow_evaluation_count)},
      {"selected_flow_attachment_count", json_count(w.selected_flow_attachment_count)},
      {"all_flow_selector_count", json_count(w.all_flow_selector_count)},
      {"all_flow_current_count", json_count(w.all_flow_current_count)},
      {"all_flow_evaluation_count", json_count(w.all_flow_evaluation_count)},
      {"all_flow_attachment_count", json_count(w.all_flow_attachment_count)},
      {"contracted_current_count", json_count(w.contracted_current_count)},
      {"contracted_evaluation_count", json_count(w.contracted_evaluation_count)},
      {"contracted_attachment_count", json_count(w.contracted_attachment_count)},
  });
}

// The selector work is optional. When it is absent its key is still written, with a default
// JsonValue, so the set of keys does not depend on the lowering.
JsonValue json_of(const EagerV3InspectionSummary& s) {
  return JsonValue(JsonObject{
      {"execution_mode", json_text(s.execution_mode)},
      {"eager_plan_abi", json_text(s.eager_plan_abi)},
      {"runtime_layout_abi", json_text(s.runtime_layout_abi)},
      {"process_id", json_text(s.process_id)},
      {"model_name", json_text(s.model_name)},
      {"current_count", json_count(s.current_count)},
      {"value_count", json_count(s.value_count)},
      {"momentum_count", json_count(s.momentum_count)},
      {"source_count", json_count(s.source_count)},
      {"parameter_count", json_count(s.parameter_count)},
      {"stage_count", json_count(s.stage_count)},
      {"coupling_count", json_count(s.coupling_count)},
      {"invocation_count", json_count(s.invocation_count)},
      {"attachment_count", json_count(s.attachment_count)},
      {"finalization_count", json_count(s.finalization_count)},
      {"closure_count", json_count(s.closure_count)},
      {"selector_domain_count", json_count(s.selector_domain_count)},
      {"reduction_group_count", json_count(s.reduction_group_count)},
      {"reduction_entry_count", json_count(s.reduction_entry_count)},
      {"retained_table_count", json_count(s.retained_table_count)},
      {"current_component_count", json_count(s.current_component_count)},
      {"value_component_count", json_count(s.value_component_count)},
      {"momentum_component_count", json_count(s.momentum_component_count)},
      {"selector_work", s.selector_work ? json_of(*s.selector_work) : JsonValue()},
  });
}

// The digests are already text by now, converted in container_of; nothing is hashed here.
JsonValue json_of(const EagerV3RuntimeContainer& c) {
  return JsonValue(JsonObject{
      {"kind", json_text(c.kind)},
      {"schema_version", json_count(c.schema_version)},
      {"storage_abi", json_text(c.storage_abi)},
      {"path", json_text(c.path)},
      {"size_bytes", json_count(c.size_bytes)},
      {"sha256", json_text(c.sha256)},
      {"member_count", json_count(c.member_count)},
      {"unpacked_size_bytes", json_count(c.unpacked_size_bytes)},
      {"index_sha256", json_text(c.index_sha256)},
  });
}

// Both count sets are written out in full even when the flag says they are equal.
JsonValue json_of(const EagerV3MaterializationCensus& c) {
  return JsonValue(JsonObject{
      {"abi", json_text(c.abi)},
      {"basis", json_text(c.basis)},
      {"final", json_counts(c.final)},
      {"peak", json_counts(c.peak)},
      {"final_equals_peak", json_flag(c.final_equals_peak)},
  });
}

// Nests the container, inspection and census objects through their own overloads, so a field added
// to one of those records is added there and not here.
JsonValue json_of(const EagerV3PlanSummary& p) {
  return JsonValue(JsonObject{
      {"kind", json_text(p.kind)},
      {"eager_plan_abi", json_text(p.eager_plan_abi)},
      {"lowering_input_abi", json_text(p.lowering_input_abi)},
      {"lowering_input_sha256", json_text(p.lowering_input_sha256)},
      {"runtime_layout_abi", json_text(p.runtime_layout_abi)},
      {"required_runtime_capabilities", json_texts(p.required_runtime_capabilities)},
      {"runtime_container", json_of(p.runtime_container)},
      {"inspection_summary", json_of(p.inspection_summary)},
      {"materialization_census", json_of(p.materialization_census)},
  });
}

JsonValue json_of(const EagerV3DagSummary& d) {
  return JsonValue(JsonObject{
      {"current_count", json_count(d.current_count)},
      {"source_count", json_count(d.source_count)},
      {"interaction_count", json_count(d.interaction_count)},
      {"interaction_evaluation_count", json_count(d.interaction_evaluation_count)},
      {"amplitude_root_count", json_count(d.amplitude_root_count)},
      {"truncated", json_flag(d.truncated)},
  });
}

// The root of the JSON tree. The kernel pack and runtime options have no overload of their own and
// are built in place. The capabilities and plan ABI appear here and again inside the plan object,
// each read from its own record.
JsonValue json_of(const EagerV3ExecutionManifest& m) {
  return JsonValue(JsonObject{
      {"schema_version", json_count(m.schema_version)},
      {"kind", json_text(m.kind)},
      {"required_runtime_capabilities", json_texts(m.required_runtime_capabilities)},
      {"process", json_text(m.process)},
      {"key", json_text(m.key)},
      {"color_accuracy", json_text(m.color_accuracy)},
      {"external_pdg_order", json_pdgs(m.external_pdg_order)},
      {"eager_plan_abi", json_text(m.eager_plan_abi)},
      {"kernel_pack", JsonValue(JsonObject{{"manifest_path", json_text(m.kernel_pack.manifest_path)},
                                           {"payload_root", json_text(m.kernel_pack.payload_root)}})},
      {"runtime_options", JsonValue(JsonObject{{"point_tile_size", json_count(m.runtime_options.point_tile_size)},
                                               {"workspace_mib", json_count(m.runtime_options.workspace_mib)}})},
      {"plan", json_of(m.plan)},
      {"dag_summary", json_of(m.dag_summary)},
  });
}

}  // namespace
}  // namespace eager_manifest_detail

// The order of the fields, tables and columns is part of the digest, as are the widths of the
// counts: reordering or retyping any of them gives a new digest for an unchanged input.
std::string eager_lowering_input_sha256(EagerLoweringInputBuilder& builder) {
  using namespace eager_manifest_detail;
  const std::vector<EagerLoweringSchemaTable> layout = builder.layout();
  const EagerLoweringInputView& view = builder.view();
  // The loop below pairs the tables by position. With fewer tables in the view it would read past
  // the end, and with more it would leave some out of the hash.
  if (view.retained_tables.size() != layout.size()) throw std::logic_error("eager lowering tables and their layout");
  InputStream out;
  out.text(builder.abi);
  out.text(builder.process_key);
  out.text(builder.model_name);
  out.texts(builder.string_catalog);
  out.texts(builder.canonical_ir_catalog);
  out.texts(builder.semantic_limitations);
  out.texts(builder.unsupported_tables);
  out.number<std::uint64_t>(layout.size());
  // Each table feeds its name, row count and column count before its columns, and each column its
  // name, dtype and row width before its data. A renamed or reshaped column thus changes the
  // digest even when its elements do not.
  for (std::size_t t = 0; t < layout.size(); ++t) {
    const EagerLoweringSchemaTable& table = layout[t];
    out.text(table.name);
    out.number<std::uint64_t>(view.retained_tables[t].row_count);
    // The cast pins the count to four bytes; passing the size directly would hash as many bytes as
    // std::size_t has on the platform.
    out.number(static_cast<std::uint32_t>(table.columns.size()));
    for (const EagerLoweringSchemaColumn& column : table.columns) {
      out.text(column.name);
      out.text(column.dtype);
      // The product of the trailing dimensions: none gives 1, a scalar per row, and {4, 2} gives
      // 8. It tells apart columns that hold the same elements under different row widths.
      std::uint32_t elements_per_row = 1;
      for (const std::uint64_t dim : column.trailing_dims) elements_per_row *= static_cast<std::uint32_t>(dim);
      out.number(elements_per_row);
      stream_column(out, builder, table.name, column);
    }
  }
  return out.finish();
}

// The digest and interaction count must belong to the same input as the lowering. They are copied
// as given, and nothing here compares them with the plan.
EagerV3ExecutionManifest eager_execution_manifest(const EagerLoweringOutcome& lowered,
                                                  std::string_view lowering_input_sha256,
                                                  std::uint64_t interaction_count,
                                                  const EagerManifestProcess& process) {
  using namespace eager_manifest_detail;
  // One list serves both the manifest and its plan summary, which keeps the two copies equal.
  const std::vector<std::string> capabilities = {std::string(kEagerDirectArenaCapability),
                                                 std::string(kEagerRuntimeLayoutCapability)};
  EagerV3ExecutionManifest m;
  m.schema_version = 3;
  m.kind = kEagerExecutionKind;
  m.required_runtime_capabilities = capabilities;
  m.process = process.expression;
  m.key = process.id;
  m.color_accuracy = process.color_accuracy;
  m.external_pdg_order = process.external_pdgs;
  m.eager_plan_abi = kEagerPlanAbi;
  // Filled by position. Both members are text, so swapped values would still compile and end up
  // under each other's key.
  m.kernel_pack = {"model/eager-kernel-pack.json", "model/eager-kernels"};
  m.runtime_options = {64, 64};

  // A reference into the manifest, so the assignments below fill it in place and nothing has to be
  // copied back.
  EagerV3PlanSummary& plan = m.plan;
  plan.kind = kEagerExecutionKind;
  plan.eager_plan_abi = kEagerPlanAbi;
  plan.lowering_input_abi = kEagerLoweringInputAbi;
  plan.lowering_input_sha256 = lowering_input_sha256;
  plan.runtime_layout_abi = kEagerRuntimeLayoutAbi;
  plan.required_runtime_capabilities = capabilities;
  plan.runtime_container = container_of(lowered.publication);
  plan.inspection_summary = inspection_of(lowered, process.id);
  m.dag_summary = dag_of(lowered.plan, interaction_count);
  // Must come after the inspection and DAG summaries are set, because the census copies their
  // counts; any earlier it would record values not yet filled in.
  plan.materialization_census = census_of(plan.inspection_summary, m.dag_summary);
  return m;
}

// Formats the record as it stands, without checking or completing any field. The record's type
// selects the json_of overload.
std::string eager_execution_manifest_json(const EagerV3ExecutionManifest& manifest) {
  return to_json_text(eager_manifest_detail::json_of(manifest));
}

}  // namespace trindle::test
