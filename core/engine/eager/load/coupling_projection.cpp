/*
 * Works out, at load time, where each parameter an eager kernel reads will sit and rewrites the
 * plan's couplings to match. Coupling constants are resolved and packed first; then the active
 * kernels' model parameters are matched by name to the runtime schema and keep their declared
 * indices. Parameters referenced by couplings get slots after the largest of those indices, so the
 * prepared count must be final before the first rewrite. The order of the steps also decides which
 * error a faulty input reports.
 */
#include "engine/eager/load/coupling_projection.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "engine/eager/lane/runtime_couplings.hpp"
#include "records/kernel_pack.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {
namespace {

// The model parameters of the active kernels: each name with its stable index, and each stable
// index (ascending) with its name.
struct PreparedParameters {
  // The two maps are filled together and mirror each other, which keeps the relation one to one: a
  // name has one index and an index one name.
  std::map<std::string, std::uint32_t, std::less<>> index_of;
  std::map<std::uint32_t, std::string> name_of;
};

PreparedParameters collect_prepared_parameters(std::span<const PreparedKernelManifest> kernels,
                                               const std::set<std::uint32_t>& active) {
  PreparedParameters parameters;
  for (const PreparedKernelManifest& kernel : kernels) {
    // Inputs of a kernel the plan does not use are skipped before any check, so a missing name or
    // index there does not stop the load.
    if (!active.contains(kernel.kernel_id)) continue;
    for (const PreparedKernelInputManifest& input : kernel.input_contracts) {
      if (input.role != "model-parameter") continue;
      if (!input.model_parameter_name) fail(ErrorKind::Integrity, "prepared model-parameter input lacks its name");
      if (!input.model_parameter_index) {
        fail(ErrorKind::Integrity, "prepared model-parameter input lacks its stable index");
      }
      const std::string& name = *input.model_parameter_name;
      const std::uint32_t index = *input.model_parameter_index;
      // try_emplace leaves an existing entry alone and returns it, so a repeat of the same pair
      // passes and a differing one is caught. With mass at 3 stored, mass at 5 fails here; width
      // at 3 passes here and fails in the index lookup below.
      const auto [by_name, new_name] = parameters.index_of.try_emplace(name, index);
      if (!new_name && by_name->second != index) {
        fail(ErrorKind::Integrity, "prepared parameter {} has conflicting stable indices", name);
      }
      const auto [by_index, new_index] = parameters.name_of.try_emplace(index, name);
      if (!new_index && by_index->second != name) {
        fail(ErrorKind::Integrity, "prepared parameter index {} names multiple parameters", index);
      }
    }
  }
  return parameters;
}

// Marks a runtime parameter that has no slot yet. It cannot be mistaken for an accepted slot,
// because rewrite refuses a slot above UINT32_MAX.
constexpr std::uint64_t kNoSyntheticSlot = UINT64_MAX;

// Rewrites the runtime parameter `reference` of a coupling into its synthetic prepared slot,
// assigning the next one (with its projection) on the parameter's first reference.
class SyntheticSlots {
 public:
  // Keeps a reference to the projection and appends to it, so that vector must outlive this
  // object.
  SyntheticSlots(std::uint64_t prepared_count, std::size_t record_count,
                 std::vector<EagerParameterProjection>& projection)
      : prepared_count_(prepared_count), slots_(record_count, kNoSyntheticSlot), projection_(projection) {}

  std::uint64_t assigned() const noexcept { return assigned_; }

  void rewrite(std::uint32_t& reference) {
    // A part without a parameter keeps its marker; this test must precede the range check, which
    // would otherwise treat the marker as an index.
    if (reference == kEagerMissingId) return;
    if (reference >= slots_.size()) {
      fail(ErrorKind::Integrity, "eager coupling references runtime parameter {}, but only {} exist", reference,
           slots_.size());
    }
    // A reference into the table, so the assignment below is remembered and later couplings naming
    // the same parameter share the slot. With a prepared count of 4, references 7, 2, 7 become 4,
    // 5, 4, and two projection rows are added.
    std::uint64_t& slot = slots_[reference];
    if (slot == kNoSyntheticSlot) {
      std::uint64_t next = 0;
      if (!checked_add(prepared_count_, assigned_, next)) throw err_eager_synthetic_coupling_overflow();
      slot = next;
      ++assigned_;
      projection_.push_back({reference, std::nullopt, slot});
    }
    // Slots are counted in 64 bits and narrowed only after this test, since the coupling field
    // holds 32.
    if (slot > UINT32_MAX) throw err_eager_synthetic_coupling_exceeds_u32();
    reference = static_cast<std::uint32_t>(slot);
  }

 private:
  std::uint64_t prepared_count_;
  std::uint64_t assigned_ = 0;
  std::vector<std::uint64_t> slots_;  // by runtime parameter index
  std::vector<EagerParameterProjection>& projection_;
};

}  // namespace

EagerCouplingProjection project_eager_couplings(std::span<const PreparedKernelManifest> kernels,
                                                const EagerPlanV3& plan,
                                                std::span<const RecurrenceRuntimeParameter> records,
                                                const EvaluatorPayloadRoot& root) {
  std::vector<EagerRuntimeCoupling> resolved;
  resolved.reserve(plan.couplings.size());
  for (const EagerCouplingRow& row : plan.couplings) {
    resolved.push_back(build_eager_runtime_coupling(plan.exact_factors, row));
  }
  const std::vector<std::uint8_t> image = encode_eager_runtime_couplings(resolved);

  std::set<std::uint32_t> active;
  for (const EagerPreparedKernel& spec : plan.prepared_kernels) active.insert(spec.kernel_id);

  const RuntimeParameterSchema schema = collect_eager_runtime_parameters(records);
  const PreparedParameters prepared = collect_prepared_parameters(kernels, active);

  // collect_prepared_parameters walks the pack and so cannot notice an active id that has no
  // manifest there; this comparison does.
  std::set<std::uint32_t> packed;
  for (const PreparedKernelManifest& kernel : kernels) packed.insert(kernel.kernel_id);
  for (const std::uint32_t kernel_id : active) {
    if (!packed.contains(kernel_id)) {
      fail(ErrorKind::Integrity, "active prepared kernel {} is absent from the authenticated kernel pack", kernel_id);
    }
  }

  EagerCouplingProjection result;
  std::uint64_t prepared_count = 0;
  for (const auto& [index, name] : prepared.name_of) {
    const auto slots = schema.find(name);
    if (slots == schema.end()) {
      fail(ErrorKind::Integrity, "prepared parameter {} is absent from the process runtime schema", name);
    }
    result.projection.push_back({slots->second.real, slots->second.imag, index});
    // The map runs in ascending index order, so the last pass leaves the largest index plus one:
    // indices 0 and 3 give 4, with 1 and 2 unfilled. Widening before the addition keeps index
    // UINT32_MAX from wrapping to 0.
    prepared_count = std::uint64_t{index} + 1;
  }

  std::vector<EagerRuntimeCoupling> couplings = decode_eager_runtime_couplings(image);
  // Must follow the loop above, because the synthetic slots start at the final prepared count and
  // would otherwise collide with prepared indices.
  SyntheticSlots synthetic(prepared_count, records.size(), result.projection);
  for (EagerRuntimeCoupling& coupling : couplings) {
    synthetic.rewrite(coupling.real_parameter);
    synthetic.rewrite(coupling.imaginary_parameter);
  }
  if (!checked_add(prepared_count, synthetic.assigned(), result.prepared_parameter_count)) {
    throw err_eager_prepared_parameter_count_overflow();
  }
  // Prepared rows are pushed by ascending index and synthetic ones from the prepared count upward,
  // so the sort moves nothing as long as both keep that order.
  std::stable_sort(result.projection.begin(), result.projection.end(),
                   [](const EagerParameterProjection& a, const EagerParameterProjection& b) {
                     return a.workspace_slot < b.workspace_slot;
                   });

  result.derivation = bind_derived_runtime_parameters(kernels, records, schema, &root);

  // The round trip puts the rewritten rows through the same encoding and finiteness checks as the
  // first table.
  result.couplings = decode_eager_runtime_couplings(encode_eager_runtime_couplings(couplings));
  if (result.couplings.size() != plan.couplings.size()) {
    fail(ErrorKind::Integrity, "projected eager coupling count changed");
  }
  return result;
}

}  // namespace trindle
