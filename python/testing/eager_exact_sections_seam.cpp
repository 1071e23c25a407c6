// Test seam of the eager exact-section dictionary (test builds only): the dictionary of a small
// record chosen by name, so that the Python tests see the conversions no eager artifact of the
// fixtures carries: kernel closures, a direct closure without coefficients, couplings without
// parameters, no selector domains, the ends of the integer columns and JSON documents built with
// their keys out of order.
#include <cstdint>
#include <limits>
#include <string>

#include "lib/arguments.hpp"
#include "lib/eager_exact_sections_dict.hpp"
#include "lib/errors.hpp"

namespace trindle::py {
namespace {

constexpr std::uint64_t kSeamLargestU64 = std::numeric_limits<std::uint64_t>::max();

ExactFactorPair seam_pair(const char* real, const char* imag) {
  return {std::string("binary64:") + real, std::string("binary64:") + imag};
}

// "empty": every section empty, both documents null. "edges": one or two rows per section with
// the ends of their columns' ranges; a schema whose objects list their keys in descending order
// at two depths and hold the largest u64, a float 1.0 and a negative integer.
EagerExactSections seam_eager_exact_sections(const std::string& name) {
  EagerExactSections s;
  s.process_id = "p1";
  if (name == "empty") return s;
  JsonObject inner;
  inner.emplace_back("y", JsonValue(kSeamLargestU64));
  inner.emplace_back("x", JsonValue(JsonArray{JsonValue(1.0), JsonValue(std::int64_t{-1}), JsonValue(JsonNull{}),
                                              JsonValue(true)}));
  JsonObject outer;
  outer.emplace_back("z", JsonValue(std::move(inner)));
  outer.emplace_back("m", JsonValue(JsonArray{}));
  outer.emplace_back("a", JsonValue(std::string("text")));
  s.exact_schema = JsonValue(std::move(outer));
  s.reduction_groups = JsonValue(JsonArray{});
  s.selector_group_ids = {5, 2};
  s.couplings = {
      EagerExactCoupling{kEagerMissingId, kEagerMissingId, seam_pair("3ff0000000000000", "8000000000000000")}};
  s.stages = {EagerStageRow{1, 9, 0, kSeamLargestU64, 2, 3, 4, 5}};
  s.invocations = {EagerInvocationRow{77, 1, 2, 3, 4, 5, kEagerMissingId, 2, kSeamLargestU64, 6, 7}};
  EagerExactAttachment attachment;
  attachment.factors = {seam_pair("3ff0000000000000", "0000000000000000"),
                        seam_pair("4000000000000000", "0000000000000000"),
                        seam_pair("3fe0000000000000", "0000000000000000")};
  attachment.representative = seam_pair("0000000000000000", "3ff0000000000000");
  attachment.result_current_id = 8;
  attachment.selector_domain_id = kEagerMissingId;
  s.attachments = {attachment};
  s.finalizations = {EagerFinalizationRow{kEagerMissingId, 1, 2, kEagerMissingId, 3, 4, 5}};
  EagerExactClosure kernel;
  kernel.value = EagerExactKernelClosure{seam_pair("3ff0000000000000", "0000000000000000"),
                                         seam_pair("bff0000000000000", "0000000000000000")};
  kernel.kernel_id = 3;
  kernel.left_value = 1;
  kernel.right_value = 2;
  kernel.amplitude_index = 4;
  kernel.coherent_group_id = 5;
  kernel.coupling_id = 0;
  kernel.selector_domain_id = 6;
  kernel.output_factor_source = 2;
  EagerExactClosure direct;
  direct.value = EagerExactDirectClosure{seam_pair("4000000000000000", "0000000000000000"), {}};
  direct.amplitude_index = kEagerMissingId;
  s.closures = {kernel, direct};
  return s;
}

}  // namespace

PyObject* eager_exact_sections_seam_entry(PyObject*, PyObject* name) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::string text;
    if (!convert_str(name, "name", text)) return nullptr;
    return eager_exact_sections_to_dict(seam_eager_exact_sections(text));
  });
}

}  // namespace trindle::py
