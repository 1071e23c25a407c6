// What the recurrence runtime container reader and the process-binding reader take from a
// process's execution manifest (or from the process-ready recipe of a bootstrap image): borrowed
// references only, nothing owned.
#pragma once

#include <string_view>

#include "recurrence/manifest/inspection_summary.hpp"
#include "recurrence/manifest/plan_summary.hpp"

namespace trindle {

struct RecurrenceContainerContext {
  std::string_view process_key;                  // the manifest's `key`
  std::string_view compiled_model_digest;        // `compiled_model_digest`
  std::string_view template_catalog_digest;      // `recurrence_template_catalog_digest`
  std::string_view prepared_pack_digest;         // `prepared_kernel_pack_digest`
  std::string_view direct_catalog_digest;        // `direct_template_catalog_digest`
  const RecurrenceRuntimeContainer& runtime_container;
  const RecurrenceProcessBinding& process_binding;
  const RecurrenceRuntimeContainerMember& plan_member;
  const RecurrenceColorProjectionCertificate* projection_certificate = nullptr;
  const RecurrenceHelicityDispatchReference* helicity_dispatch = nullptr;
  // Set exactly for a helicity-selector plan, which carries a helicity-dispatch reference.
  bool helicity_selector_role = false;
};

}  // namespace trindle
