// The builder of on-the-fly process seeds, run by the artifact writer when it writes a process:
// each process's source projection (`OnTheFlyProcessSeedProjectionV1`, JSON) is read, checked
// against the authenticated recurrence template and the prepared kernel pack, turned into the
// seed's source anchors, pairing classes, coupling policy and normalization, assembled into an
// `OnTheFlyProcessSeed` and encoded ("KOLOTFSD"). Also the first step of reading the recurrence
// template catalog the builder is given. Pure engine code: it calls nothing of the interpreter and
// runs entirely on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle {

// One encoded seed per text of `projection_texts`, in order (equal texts give equal seeds), built
// over the validated template `validated`, the prepared direct-template catalog `direct_templates`
// of the requested pack and the requested prepared-kernel-pack digest. In order, the first failure
// ending the call:
// 1. Every text is read before any seed is built: empty ("on-the-fly source projection JSON must
//    not be empty"), unreadable ("invalid on-the-fly source projection JSON: {reason}") or of a
//    schema version other than 1 ("unsupported on-the-fly source projection schema version {v}"),
//    all InvalidArgument "on-the-fly recurrence: ...", reported as "on-the-fly process seed
//    projection at index {i} failed: {message}".
// 2. The requested pack must be the template's (Integrity "on-the-fly recurrence: on-the-fly source
//    projection names a different prepared-kernel pack"); an empty batch ends here with no seed.
// 3. Each seed is built: permutation, pairing endpoints, parameter projection, source anchors,
//    pairing classes, coupling policy, normalization and digests, then the seed's own
//    constructor; a failure is reported as "on-the-fly process seed at index {i} (process digest
//    {the projection's text}) failed: {message}".
// 4. Each built seed, in order, is handed to `check_seed` (when given), whose failure passes
//    unchanged: what a load of the seed refuses beyond the seed itself.
// 5. Each seed is encoded; "on-the-fly process seed encoding at index {i} failed: {message}".
// The wrapped failures keep the kind of the inner error.
std::vector<std::vector<std::uint8_t>> build_on_the_fly_process_seeds(
    std::span<const std::string_view> projection_texts, const RecurrenceTemplate& validated,
    const PreparedDirectTemplateMapping& direct_templates, const Sha256Digest& prepared_kernel_pack_digest,
    const std::function<void(const OnTheFlyProcessSeed&)>& check_seed = {});

// The recurrence template catalog, given as a parsed JSON value: its digests verified over the
// value, and only then the value loaded into the template input. The verification's or the
// loading's failure, unchanged.
RecurrenceTemplateInput parse_template_catalog_value(const JsonValue& catalog);

}  // namespace trindle
