// Eager execution manifests written by tests: the "execution.json" record of a lowered and
// published eager process, every summary derived from what the build road returned, and its JSON
// text.
//
// What each part is made of:
// - the outer identity (key, expression, colour accuracy, external PDG codes) as given, with the
//   two eager capabilities, the canonical kernel-pack paths and runtime options 64 / 64;
// - the plan summary: the fixed kind and ABI texts, the lowering input's digest as given, the
//   container reference from the publication record (path "eager-runtime.kolvex", file and index
//   digests, member count, unpacked size, length);
// - the inspection summary: the row count of every plan table, the sums of the `component_count`
//   of the current, value-slot and momentum-slot rows, the retained table count, the plan's model
//   name and the selector work of `lower_eager_selectors`;
// - the DAG summary: the plan's currents and sources, its interactions (one attachment per
//   interaction), its invocations as the interaction evaluations and its closures as the amplitude
//   roots, not truncated;
// - the materialization census: the eight counts of both summaries, final and peak alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eager/manifest/execution_manifest.hpp"
#include "engine/eager/publish/lower_and_publish.hpp"
#include "support/eager_lowering_input_builder.hpp"

namespace trindle::test {

// The process as "artifact.json" lists it.
struct EagerManifestProcess {
  std::string id;
  std::string expression;
  std::string color_accuracy = "lc";
  std::vector<std::int32_t> external_pdgs;
};

// The SHA-256 (64 lowercase hexadecimal characters) of the lowering input held by `builder`,
// over these bytes, all little-endian, every text as its u64 byte length then its bytes: the ABI
// text, the process key and the model name; the string catalog, the canonical IR catalog, the
// semantic limitations and the unsupported tables, each as its u64 count then its texts; the u64
// table count, then per table (in inventory order) its name, its u64 row count and its u32 column
// count, and per column its name, its dtype text, its u32 elements per row, its u64 value count
// and its values (doubles as their bits).
std::string eager_lowering_input_sha256(EagerLoweringInputBuilder& builder);

// The manifest of the process `process` lowered as `lowered`, whose lowering input has the digest
// `lowering_input_sha256` and `interaction_count` interactions (dropped groups and skipped members
// included: they leave no rows in the plan).
EagerV3ExecutionManifest eager_execution_manifest(const EagerLoweringOutcome& lowered,
                                                  std::string_view lowering_input_sha256,
                                                  std::uint64_t interaction_count,
                                                  const EagerManifestProcess& process);

// The object form of `manifest`, compact, every record's fields in declaration order, an absent
// selector work as null.
std::string eager_execution_manifest_json(const EagerV3ExecutionManifest& manifest);

}  // namespace trindle::test
