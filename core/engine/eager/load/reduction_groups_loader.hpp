// The public reduction groups of one eager process, read on their own for the build-time reader
// `_load_eager_reduction_groups_v1`: only the members the groups need are decoded (metadata,
// inspection counts, identity, selectors and reduction rows) and only the sequences the selectors
// name are read; every other table is held to its row count alone. Before the reduction rows are
// touched, the container is checked against three independent sources of counts: the member
// headers, its own metadata and inspection summary, and the execution manifest's inspection
// summary. The compact selectors are then proved to describe the physics record's helicities and
// colour flows, compact native reduction groups are expanded, and the groups are written as JSON.
#pragma once

#include <filesystem>
#include <string>

#include "artifact/payloads.hpp"
#include "records/process_physics.hpp"
#include "json/json_value.hpp"

namespace trindle {

class KolvexContainer;
struct EagerV3ExecutionManifest;

// What the reader returns: the process id as its caller passed it, and the groups' JSON.
struct EagerReductionGroups {
  std::string process_id;
  JsonValue reduction_groups;
};

// The process's kernel pack loaded and checked (`load_eager_kernel_pack`, the pack itself then
// dropped), its runtime container opened (`open_eager_runtime_container`), then
// `read_container_reduction_groups`. The container is released on every exit. Every error of the
// steps passes on unchanged.
JsonValue load_eager_reduction_groups(const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
                                      const EagerV3ExecutionManifest& manifest, ProcessPhysics& physics);

// The reduction groups of an opened container, in this order, the first failure thrown:
//  1. metadata/core.bin, inspection/summary.bin and the identity catalog decoded, the identity
//     checked against the manifest (`check_eager_identity_catalog`);
//  2. the twenty plan members, each opened with its section kind and record size, against their
//     inspection fields: Integrity "reduction-only plan section {} has {} rows, inspection field
//     {} declares {}" (path, rows, field, declared);
//  3. the string, exact IR and semantic limitation ranges and the retained columns against the
//     metadata: Integrity "reduction-only {} has {} rows, metadata declares {}" ("string catalog",
//     "exact IR catalog", "semantic limitation catalog", "retained column catalog");
//  4. twelve metadata counts against their inspection fields: Integrity "reduction-only metadata
//     {} count {} disagrees with inspection count {}" ("currents", "values", "momenta", "sources",
//     "stages", "invocations", "closures", "direct coefficients", "helicity selectors", "color
//     selectors", "exact factors", "retained tables");
//  5. the manifest's fifteen table counts against the container: Integrity "execution-manifest
//     inspection count disagrees with KOLVEX field {}" (the field), then its three component
//     totals: Integrity "execution-manifest component counts disagree with KOLVEX metadata";
//  6. the helicity and colour selectors, reduction groups and entries decoded and counted
//     against their inspection fields (Integrity "{} count {} does not match declared count {}",
//     "reduction-only helicity selector", "reduction-only color selector", "reduction-only
//     reduction group", "reduction-only reduction entry");
//  7. the i32 and u32 sequences the selectors name read (`load_eager_i32_sequences`,
//     `load_eager_u32_sequences`) and the reduction catalog checked against them
//     (`check_eager_reduction_catalog`);
//  8. the helicity selectors against the public helicities: Integrity "compact native plan
//     contains {} helicity selectors, public physics contains {}"; then per selector i in row
//     order (the selector named by its id, a helicity by its `id`): Artifact "compact native
//     helicity selector count exceeds u32"; Integrity "compact native helicity selector IDs are
//     not dense"; "compact native {} references unknown projected sequence {}" ("helicity
//     selector values"); "compact native helicity selector {} values disagree with public
//     helicity {}"; "public helicity {} references unknown representative {}"; the projected
//     sequence again ("helicity selector representative"); "compact native helicity selector {}
//     representative disagrees with public representative {}"; "compact native helicity selector
//     {} flags disagree with public helicity {}";
//  9. the public colour id of every colour selector (`public_color_selector_ids` with
//     `resolve_projected_color_selector_flow`);
// 10. `expand_native_reduction_groups`, then `reduction_groups_to_json` of the physics record's
//     groups (Serialization "could not serialize compact eager reduction groups: {}").
// The physics record's groups are replaced only when it carries compact native reduction
// metadata and the expansion succeeds.
JsonValue read_container_reduction_groups(const KolvexContainer& container, const EagerV3ExecutionManifest& manifest,
                                          ProcessPhysics& physics);

}  // namespace trindle
