// The prepared direct-template mapping against the validated template it lowers: the check the
// direct lowering applies before it lowers a row, whose check of the mapping's entries the
// on-the-fly builds and load of a process seed apply alike to the catalog they read.
#pragma once

#include <cstdint>

#include "arena_plan/abi.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;

// The lowering's check: every entry of the mapping that names an evaluator binding, in the
// mapping's key order (the identity finalizer's is no such entry), names a binding of the template
// ("prepared direct-template mapping references absent evaluator binding {}") whose contract kind
// is below 5 ("unsupported evaluator contract kind {}") and not 4 ("model-parameter evaluator
// binding {} cannot be a direct row executor") and whose role is the entry's ("prepared
// direct-template mapping for evaluator binding {} has role {}, expected {}", roles by name); then
// every evaluator binding of the template of contract kind 0 to 3, in catalog order, is looked up
// for its role (`prepared_template_mapping_for_binding`, its messages). InvalidArgument
// "recurrence direct lowering: {}".
void check_executor_mapping(const RecurrenceTemplateView& view, const PreparedDirectTemplateMapping& mapping);

// The first half of `check_executor_mapping`, its entries, on the mapping the builder bridge
// builds of a catalog's entries (`read_bridge_direct_template_catalog`) for the catalog as the
// runtime reads it: each template routes its role and evaluator binding to its executor with its
// parent permutation, but the identity finalizer, which is the generic identity finalizer whatever
// binding it names. The mapping's own errors first.
void check_catalog_mapping_entries(const RecurrenceTemplateView& view,
                                   const RecurrenceDirectTemplateCatalogManifest& catalog);

}  // namespace trindle
