#include "recurrence/builder_bridge/process_seed_batch.hpp"

#include <utility>
#include <vector>

#include "common/error.hpp"
#include "direct_arena/prepared_catalog.hpp"
#include "json/json_error.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/direct_lowering/executor_mapping.hpp"
#include "recurrence/on_the_fly/binary_templates.hpp"
#include "recurrence/on_the_fly/seed_bound_executors.hpp"
#include "recurrence/on_the_fly/seed_builder.hpp"
#include "recurrence/on_the_fly/seed_source_domains.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "recurrence/template_json/catalog_digests.hpp"

namespace trindle::builder_bridge {
namespace {

// The runtime maps the catalog again when it loads an on-the-fly artifact: every template by its
// role and evaluator binding, the identity finalizer's included, and then the identity finalizer.
// Seeds over a catalog it cannot map never load; the mapping's failure is the load's.
void check_runtime_template_mapping(const DirectTemplateCatalog& catalog) {
  std::vector<PreparedDirectTemplateEntry> entries;
  entries.reserve(catalog.mapping.entries.size() + 1);
  for (const auto& [key, entry] : catalog.mapping.entries) {
    if (key.identity_finalizer) {
      PreparedDirectTemplateEntry binding = entry;
      binding.kind = PreparedDirectTemplateEntry::kEvaluator;
      binding.role = static_cast<std::uint16_t>(DirectExecutorRole::Finalization);
      TRINDLE_INVARIANT(entry.executor < catalog.entries.size(), "direct-template executor of the identity finalizer");
      binding.evaluator_binding = catalog.entries[entry.executor].evaluator_binding_id;
      entries.push_back(binding);
    }
    entries.push_back(entry);
  }
  build_prepared_direct_template_mapping(catalog.catalog_digest, entries);
}

}  // namespace

ProcessSeedCatalogs read_process_seed_catalogs(std::string_view template_catalog_text,
                                               std::string_view direct_template_catalog_text,
                                               std::string_view prepared_kernel_pack_digest) {
  const Sha256Digest pack = parse_nonzero_sha256_hex(prepared_kernel_pack_digest, "prepared kernel pack digest");
  JsonValue template_catalog;
  try {
    template_catalog = parse_semantic_catalog_text(template_catalog_text);
  } catch (const JsonReadError& error) {
    fail(ErrorKind::InvalidArgument, "recurrence-template catalog is not valid JSON: {}",
         render_json_error(error, template_catalog_text));
  }
  RecurrenceTemplate validated = validate_recurrence_template_input(parse_template_catalog_value(template_catalog));
  const RecurrenceTemplateView& view = validated.view();
  // As the load, which reads the catalog back from the kernel pack.
  check_binary_on_the_fly_templates(view);
  if (view.prepared_pack_digest != pack) {
    fail(ErrorKind::Integrity, "recurrence-template catalog prepared-kernel pack differs from the requested pack");
  }
  DirectTemplateCatalog direct_templates = read_bridge_direct_template_catalog(
      direct_template_catalog_text, pack, view.catalog_digest, view.compiled_model_digest);
  // The load reads the catalog again with the process's kernel pack: what it refuses without one, the
  // seed is refused for.
  RecurrenceDirectTemplateCatalogManifest manifest = check_direct_template_catalog_without_pack(
      direct_template_catalog_text, digest_to_text(pack), digest_to_text(direct_templates.catalog_digest));
  // The direct lowering's check of the mapping's entries, which the load applies to the catalog.
  check_catalog_mapping_entries(view, manifest);
  check_runtime_template_mapping(direct_templates);
  return {std::move(validated), std::move(direct_templates), std::move(manifest), pack};
}

std::vector<std::vector<std::uint8_t>> build_process_seed_batch(std::span<const std::string_view> projection_texts,
                                                                std::string_view template_catalog_text,
                                                                std::string_view direct_template_catalog_text,
                                                                std::string_view prepared_kernel_pack_digest) {
  const ProcessSeedCatalogs catalogs =
      read_process_seed_catalogs(template_catalog_text, direct_template_catalog_text, prepared_kernel_pack_digest);
  const RecurrenceTemplateView& view = catalogs.validated.view();
  const std::vector<std::uint16_t> roles = prepared_catalog_roles(catalogs.manifest);
  // What the load refuses of a seed once it has read it, in its order: a seed whose families could bind
  // an executor that every evaluation refuses, then, as it builds the catalog, any in-process
  // contribution whose scale it cannot read, bound or not, then the source dispatch catalog it binds,
  // then the seed's selector domain. The artifact's selector policy only adds refusals to the domain's
  // (a reference colour word, folding), so the domain under no policy is refused by every load.
  return build_on_the_fly_process_seeds(projection_texts, catalogs.validated, catalogs.direct_templates.mapping,
                                        catalogs.pack, [&](const OnTheFlyProcessSeed& seed) {
                                          check_seed_bound_executors(seed, view, catalogs.manifest);
                                          check_catalog_contribution_intrinsic_scales(catalogs.manifest);
                                          check_on_the_fly_seed_source_catalog(seed, view, roles);
                                          build_selector_domain(seed, {});
                                        });
}

}  // namespace trindle::builder_bridge
