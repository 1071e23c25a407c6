// The shared builder of the on-the-fly process-seed functions: the recurrence-template catalog and
// the direct-template catalog authenticated against each other and against the requested pack,
// then one seed built per source projection. Run with the interpreter lock released; it touches
// nothing of the interpreter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "direct_arena/template_catalog.hpp"
#include "recurrence/builder_bridge/direct_template_catalog_reader.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle::builder_bridge {

// The catalogs a batch builds its seeds over, as `build_process_seed_batch` reads them.
struct ProcessSeedCatalogs {
  RecurrenceTemplate validated;
  DirectTemplateCatalog direct_templates;
  // The direct-template catalog as a load reads it from the kernel pack.
  RecurrenceDirectTemplateCatalogManifest manifest;
  Sha256Digest pack{};
};

// What `build_process_seed_batch` does before it builds a seed, with its failures in its order (up
// to the mapping's, below).
ProcessSeedCatalogs read_process_seed_catalogs(std::string_view template_catalog_text,
                                               std::string_view direct_template_catalog_text,
                                               std::string_view prepared_kernel_pack_digest);

// One encoded seed per projection text, in order, or the first failure, in this order: the pack
// digest text (`parse_nonzero_sha256_hex`, label "prepared kernel pack digest"); the template
// catalog text parsed with repeated keys refused (InvalidArgument "recurrence-template catalog is
// not valid JSON: {parser's message}"), verified, loaded and validated (their errors unchanged),
// then refused, as every on-the-fly load refuses it, where an interaction is not binary
// (`check_binary_on_the_fly_templates`); the template's pack against the requested one (Integrity "recurrence-template catalog
// prepared-kernel pack differs from the requested pack"); the direct-template catalog read against
// the pack and the template's catalog and compiled-model digests; the catalog mapped as the runtime
// maps it at load, the identity finalizer's evaluator binding included (InvalidArgument
// "recurrence direct lowering: prepared direct-template mapping uses the missing evaluator-binding
// sentinel", among the mapping's errors); then the seeds, whose builder's result passes unchanged
// (an empty batch included), each seed built refused, as its load refuses it, when an executor its
// families could bind disagrees with its intrinsic's shape or fused fanout
// (`check_seed_bound_executors`), then when any in-process contribution of the catalog has a scale
// the load's build of the catalog refuses (`check_catalog_contribution_intrinsic_scales`: InvalidArgument
// "Direct-Arena recurrence intrinsic scale must be finite", "Direct-Arena recurrence intrinsic
// parameter index uses the reserved sentinel"), then when the load refuses the source dispatch
// catalog it binds for the seed (`check_on_the_fly_seed_source_catalog`: among others
// InvalidArgument "direct recurrence vector source helicity must be -1, 0, or +1", "direct
// recurrence fermion source helicity must be -1 or +1", "direct recurrence Weyl source chirality
// must be -1 or +1"), then when its selector domain is refused under no selector policy
// (`build_selector_domain`: among others Integrity "on-the-fly selector: source slot {s} repeats
// public helicity {h}"), which a policy only adds refusals to.
std::vector<std::vector<std::uint8_t>> build_process_seed_batch(std::span<const std::string_view> projection_texts,
                                                                std::string_view template_catalog_text,
                                                                std::string_view direct_template_catalog_text,
                                                                std::string_view prepared_kernel_pack_digest);

}  // namespace trindle::builder_bridge
