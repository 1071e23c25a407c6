// The bootstrap image build runs the load through execution.json over the staged files: random
// edits of every staged file that load reads (execution.json's runtime options, runtime metadata
// and colour record, the colour payload's bytes and maps, the plan's header and tables, the
// executor records, the inventory's declarations of them, the companion), each refused by the
// image build with the load's kind and message and no image, or built into an image whose load
// evaluates as the load through execution.json does, bit for bit.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/open_manifest.hpp"
#include "common/bytes.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "json/record.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/image_build_agreement.hpp"
#include "loading/recurrence_process_set.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_binding_writer.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {
namespace image_build {

using Rng = std::mt19937_64;

// The result lies in 0 .. n - 1, so n must be at least 1: for n = 0 the upper bound n - 1 would
// wrap to the largest 64-bit value. The standard does not fix how the distribution maps the
// engine's output, so a seed repeats the same draws only with the same standard library.
std::uint32_t draw(Rng& rng, std::uint64_t n) {
  return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng));
}

// The processes the edits run on.
struct Process {
  // Printed in the trace of a failing trial.
  const char* name;
  GluonRecurrenceStrategy strategy;
  // Whether the artifact also holds the helicity selector companion. The rows that edit the
  // companion apply just where this is set.
  bool companion;
};
// The order matters twice: an entry's index goes into the seed of its trials, and the records test
// picks entries 0 and 3 by position. A new entry belongs at the end.
constexpr Process kProcesses[] = {
    {"topology replay", GluonRecurrenceStrategy::TopologyReplay, false},
    {"all-flow union", GluonRecurrenceStrategy::AllFlowUnion, false},
    {"contracted", GluonRecurrenceStrategy::Contracted, false},
    {"contracted with its companion", GluonRecurrenceStrategy::Contracted, true},
};

// Just the contracted strategy asks for a colour payload here. The other two keep the spec's
// default, which is why the colour edits below are limited to contracted processes.
RecurrenceArtifactSpec process_spec(const Process& process, std::uint32_t gluons) {
  RecurrenceArtifactSpec spec;
  spec.gluons = gluons;
  spec.strategy = process.strategy;
  if (process.strategy == GluonRecurrenceStrategy::Contracted) spec.color_payload = GluonColorPayload::SymmetricGroup;
  spec.helicity_selector_companion = process.companion;
  return spec;
}

// The unedited artifact of a process: what an edit reads its values from. Its recurrence payloads
// are the root schedules, process bindings, colour and dispatch payloads: the files the loads read
// beside execution.json and the physics, whose declarations the build checks by rules of its own.
struct Base {
  // A reference, not a copy: it points into kProcesses, which lives for the whole program, so a
  // Base may be passed around freely.
  const Process& process;
  std::string process_key;
  // The text as written, before any edit. Edits read old values from here and not from the edited
  // spec, so each one starts from the true original.
  std::string execution_json;
  std::vector<std::string> recurrence_payloads;
};

// What the trials of an edit kind reach: some refusal, some image, or both.
enum class Reach : std::uint8_t { Refused, Built, Both };

// One kind of edit: whether it applies to a process, and what it changes, with the trial's draws.
struct StagedEdit {
  const char* name;
  // Asked before a trial is set up. A kind that does not apply is skipped and adds nothing to its
  // tally.
  std::function<bool(const Process&)> applies;
  // Changes nothing but the spec it is given. It either queues execution.json edits at once or
  // installs a hook to be run later, and many hooks keep a reference to the generator, so the
  // generator must outlive every use of the edited spec.
  std::function<void(RecurrenceArtifactSpec&, const Base&, Rng&)> apply;
  // A lower bound on what is seen, not an exact claim: Refused asks for at least one refusal over
  // all trials and does not forbid images, since a draw may happen to leave the value as it was.
  Reach reach = Reach::Refused;
};

bool any_process(const Process&) { return true; }
bool contracted(const Process& p) { return p.strategy == GluonRecurrenceStrategy::Contracted; }
// Both strategies that are not contracted, so together with contracted() it splits the processes
// into two groups without overlap.
bool lc(const Process& p) { return p.strategy != GluonRecurrenceStrategy::Contracted; }
bool with_companion(const Process& p) { return p.companion; }

// An execution.json value at `path` (an unsigned integer) moved by a nonzero draw of -3 .. 3.
StagedEdit nudged_field(const char* name, std::string path, std::function<bool(const Process&)> applies) {
  // The path is captured by value because the row outlives this call: rows are kept in a static
  // table.
  return {name, std::move(applies), [path](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
            // The value must be a plain integer text, or stoll throws and the trial fails.
            const std::int64_t value = std::stoll(json_at(base.execution_json, path));
            const std::int64_t step = 1 + draw(rng, 3);
            // The step is subtracted only when the coin says so and the value is large enough, so
            // the result never drops below zero. With value 16 and step 1 the edit gives 17 or 15;
            // with value 2 and step 3 it gives 5 whatever the coin says.
            spec.execution_edits.push_back({path, fmt::format("{}", draw(rng, 2) == 0 || value < step ? value + step
                                                                                                     : value - step)});
          }};
}

// An execution.json value at `path` replaced by a drawn JSON text.
StagedEdit replaced_field(const char* name, std::string path, std::function<bool(const Process&)> applies,
                          std::function<std::string(const Base&, Rng&)> value) {
  // The replacement is drawn here, when the edit is applied, and not inside a later hook, so the
  // queued text is already final.
  return {name, std::move(applies), [path, value](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
            spec.execution_edits.push_back({path, value(base, rng)});
          }};
}

// One hex digit repeated 64 times: it has the length and alphabet of a SHA-256 digest, so a
// refusal comes from the value disagreeing and not from a malformed text.
std::string drawn_digest(const Base&, Rng& rng) { return json_string(std::string(64, "0123456789abcdef"[draw(rng, 16)])); }

StagedEdit plan_edit(const char* name, std::function<bool(const Process&)> applies,
                     std::function<void(DirectRecurrencePlanParts&, Rng&)> edit) {
  // Two stages: the outer function installs the hook, and the inner one draws and edits when the
  // hook gets the plan's parts. Sizes are thus taken from the real tables, which do not exist yet
  // when the row is applied. The edit is held by value, the generator by reference.
  return {name, std::move(applies), [edit](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
            spec.edit_plan = [edit, &rng](DirectRecurrencePlanParts& p) { edit(p, rng); };
          }};
}

// The same two stages as plan_edit, aimed at the companion's own plan, so the main plan of the
// artifact stays as it was.
StagedEdit companion_plan_edit(const char* name, std::function<void(DirectRecurrencePlanParts&, Rng&)> edit) {
  return {name, with_companion, [edit](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
            spec.edit_companion_plan = [edit, &rng](DirectRecurrencePlanParts& p) { edit(p, rng); };
          }};
}

// A row group of the plan bound to another executor that some group of its role binds, when the
// plan has one.
void rebind_row_group(DirectRecurrencePlanParts& p, Rng& rng) {
  // Pairs of a group's index and an executor it could take. An executor bound by several groups of
  // the role is listed once for each of them, so it is drawn more often.
  std::vector<std::pair<std::size_t, std::uint32_t>> choices;
  for (std::size_t g = 0; g < p.row_groups.size(); ++g) {
    for (const DirectRowGroup& other : p.row_groups) {
      // Staying within the role keeps the edit plausible: the executor exists and serves groups of
      // this kind, so the mistake shows only when the binding itself is checked.
      if (other.role == p.row_groups[g].role && other.executor != p.row_groups[g].executor) {
        choices.emplace_back(g, other.executor);
      }
    }
  }
  // Without a second executor in any role there is nothing to exchange. The plan then stays
  // unedited, and the return also keeps draw() from being called with 0.
  if (choices.empty()) return;
  const auto [group, executor] = choices[draw(rng, choices.size())];
  p.row_groups[group].executor = executor;
}

// The colour payload's u32 map `map` (0 ordered groups, 1 destinations, 2 group sectors, 3 group
// components, 4 sector owners), at the end of the payload before the coset indices.
std::span<std::uint8_t> color_map(std::vector<std::uint8_t>& bytes, int map) {
  // The counts come from decoding the payload itself, so it must still be valid here: take the map
  // before changing any byte.
  const RecurrenceColorContraction decoded = decode_color_contraction_payload(ByteSpan(bytes.data(), bytes.size()));
  const std::size_t groups = decoded.group_count;
  // A payload without a factorization has no coset indices, so the maps then reach the very end of
  // the bytes.
  const std::size_t cosets = decoded.factorization ? decoded.factorization->coset_indices.size() : 0;
  // Counted back from the end, which avoids knowing the sizes of the sections in front. With 6
  // groups, 6 sectors and no cosets the tail is 4 * (24 + 6) = 120 bytes; map 2 starts 48 bytes
  // into it, and map 4 starts 96 bytes in, right after the four maps of one entry per group.
  const std::size_t start = bytes.size() - 4 * (4 * groups + decoded.sector_count + cosets) + 4 * groups * map;
  // The span points into the caller's vector, so anything that makes the vector grow invalidates
  // it. Map 4 has an entry per sector, the others an entry per group.
  return std::span<std::uint8_t>(bytes).subspan(start, 4 * (map == 4 ? decoded.sector_count : groups));
}

// Little-endian whatever the host's byte order: the loop starts at the highest byte and shifts it
// up. The bytes 01 02 00 00 read as 513. The index counts entries, not bytes.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t i) {
  std::uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = value << 8 | bytes[4 * i + b];
  return value;
}
// The inverse of read_u32, lowest byte first; the cast keeps the low eight bits of each shifted
// value.
void write_u32(std::span<std::uint8_t> bytes, std::size_t i, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

// Limited to contracted processes, the ones process_spec gives a colour payload. As in plan_edit,
// the draws happen when the hook runs, since the payload's size is known only then.
StagedEdit color_payload_edit(const char* name, std::function<void(std::vector<std::uint8_t>&, Rng&)> edit) {
  return {name, contracted, [edit](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
            spec.edit_color_payload = [edit, &rng](std::vector<std::uint8_t>& bytes) { edit(bytes, rng); };
          }};
}

// Entry `i` of map `map` set to entry `j`'s value, or the two exchanged.
StagedEdit color_map_edit(const char* name, int map, bool exchange) {
  return color_payload_edit(name, [map, exchange](std::vector<std::uint8_t>& bytes, Rng& rng) {
    const std::span<std::uint8_t> entries = color_map(bytes, map);
    // At least two entries are needed: with one, the draw over n - 1 below would have an empty
    // range.
    const std::size_t n = entries.size() / 4;
    const std::size_t i = draw(rng, n);
    // Never equal to i, because the offset from i runs from 1 to n - 1. With n = 6, i = 4 and a
    // draw of 3, j is (4 + 1 + 3) % 6 = 2. The two entries may still hold equal values, and then
    // the payload does not change.
    const std::size_t j = (i + 1 + draw(rng, n - 1)) % n;
    // Saved before entry i is overwritten; an exchange needs the old value to write into entry j.
    const std::uint32_t a = read_u32(entries, i);
    write_u32(entries, i, read_u32(entries, j));
    if (exchange) write_u32(entries, j, a);
  });
}

// Built on the first call and shared afterwards. A row's index is part of its trials' seeds, so
// inserting or moving a row changes the draws of the rows behind it; the outcomes asked of them by
// their reach must then still come up.
const std::vector<StagedEdit>& staged_edits() {
  static const std::vector<StagedEdit> edits = {
      // execution.json: the runtime options, the runtime metadata, the colour record.
      nudged_field("the point tile size", "runtime_options.point_tile_size", any_process),
      nudged_field("the workspace MiB", "runtime_options.workspace_mib", any_process),
      replaced_field("the coupling's default alone", "runtime_metadata.runtime_parameters.0.default", any_process,
                     [](const Base&, Rng& rng) { return fmt::format("{}", 0.5 + draw(rng, 4)); }),
      {"the coupling's default and its prepared default", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         // A single draw used for both edits: the two records must name the same default for the
         // artifact to stay consistent. Changing just one of them is the row above, which expects
         // a refusal.
         const double value = 0.5 + draw(rng, 4);
         spec.execution_edits.push_back({"runtime_metadata.runtime_parameters.0.default", fmt::format("{}", value)});
         spec.execution_edits.push_back({"runtime_metadata.prepared_parameter_defaults.0", fmt::format("[{}, 0]", value)});
       },
       Reach::Built},
      nudged_field("the projection's prepared parameter",
                   "runtime_metadata.parameter_projection.0.prepared_parameter_id", any_process),
      nudged_field("a source template's helicity", "runtime_metadata.source_templates.0.helicity", any_process),
      nudged_field("a leg's source slot", "runtime_metadata.external_legs.1.source_slot", any_process),
      {"the average factor", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         // One of 0, 0.25, 0.5, 0.75 and 1. The range takes in both values that are refused and
         // values that load, as the row's reach demands.
         spec.execution_edits.push_back(
             {"runtime_metadata.normalization.average_factor", fmt::format("{}", 0.25 * draw(rng, 5))});
       },
       Reach::Both},
      {"two public colour flows exchanged", lc,
       [](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
         const std::string flows = "runtime_metadata.public_color_flows.";
         // Two different flows among the first six: the offset of 1 .. 5 taken modulo 6 cannot
         // lead back to a.
         const std::uint32_t a = draw(rng, 6), b = (a + 1 + draw(rng, 5)) % 6;
         // Both texts come from the unedited execution.json, so the second edit writes the
         // original flow a and not the copy of flow b that the first edit has just put there.
         spec.execution_edits.push_back({flows + std::to_string(a), json_at(base.execution_json, flows + std::to_string(b))});
         spec.execution_edits.push_back({flows + std::to_string(b), json_at(base.execution_json, flows + std::to_string(a))});
       }},
      nudged_field("a public flow's target sector", "runtime_metadata.public_color_flows.2.target_sector_id", lc),
      nudged_field("the colour payload's size", "runtime_metadata.color_contraction.size_bytes", contracted),
      replaced_field("the colour payload's digest", "runtime_metadata.color_contraction.sha256", contracted, drawn_digest),
      replaced_field("the colour payload's semantic digest", "runtime_metadata.color_contraction.semantic_digest",
                     contracted, drawn_digest),
      nudged_field("the colour summary's group count", "runtime_metadata.color_contraction.group_count", contracted),
      nudged_field("the colour summary's active sectors", "runtime_metadata.color_contraction.active_sector_count",
                   contracted),
      nudged_field("the colour factorization's rank", "runtime_metadata.color_contraction.factorization.rank",
                   contracted),
      nudged_field("the FFT provenance's channels", "runtime_metadata.color_contraction.fft_provenance.channel_count",
                   contracted),
      // The colour payload's bytes and maps, described by execution.json as written.
      color_payload_edit("a colour payload byte",
                         [](std::vector<std::uint8_t>& bytes, Rng& rng) {
                           // The mask is 1 .. 255 and never 0, so the chosen byte is certain to
                           // change.
                           bytes[draw(rng, bytes.size())] ^= static_cast<std::uint8_t>(1 + draw(rng, 255));
                         }),
      color_payload_edit("a trailing colour payload byte",
                         [](std::vector<std::uint8_t>& bytes, Rng& rng) { bytes.push_back(draw(rng, 256)); }),
      color_map_edit("a destination set to another's", 1, false),
      color_map_edit("two ordered groups exchanged", 0, true),
      color_map_edit("two groups' sectors exchanged", 2, true),
      color_map_edit("two groups' components exchanged", 3, true),
      color_map_edit("a sector owner set to another's", 4, false),
      // The plan's header and tables.
      // (execution.json follows the plan's header)
      {"the plan's point tile size", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         // A power of two from 1 to 128. The draw can hit the plan's present size, which leaves
         // the plan as it was; that does no harm to a row that expects images.
         spec.edit_plan = [&rng](DirectRecurrencePlanParts& p) { p.point_tile_size = 1U << draw(rng, 8); };
       },
       Reach::Built},
      {"the plan's workspace", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         // Both sides of the limit are moved at once: the budget shrinks to 1 .. 4 MiB while the
         // arena is left alone or doubled up to 13 times (8192 times its size). Small shifts can
         // still fit and large ones cannot, which gives the row its two outcomes.
         spec.edit_plan = [&rng](DirectRecurrencePlanParts& p) {
           p.workspace_mib = 1 + draw(rng, 4);
           p.current_arena_components <<= draw(rng, 14);
         };
       },
       Reach::Both},
      plan_edit("the plan's parameter value count", any_process,
                [](DirectRecurrencePlanParts& p, Rng& rng) { p.parameter_value_count += 1 + draw(rng, 2); }),
      plan_edit("a row group bound to another executor of its role", any_process, rebind_row_group),
      plan_edit("a destination's helicity", any_process,
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  // The new helicity is a valid index into the resolved helicities, so what is
                  // tested is a wrong value and not one out of range. The draw may also return the
                  // present helicity and change nothing. The right side of the assignment is
                  // evaluated first, so the helicity is drawn before the destination.
                  p.amplitude_destinations[draw(rng, p.amplitude_destinations.size())].helicity =
                      draw(rng, p.resolved_helicities.size());
                }),
      plan_edit("a public helicity value negated", any_process,
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  // Taken by reference so that the negation lands in the table. A value of 0 stays
                  // 0, and such a trial runs on an unchanged plan.
                  std::int32_t& value = p.public_helicities[draw(rng, p.public_helicities.size())];
                  value = -value;
                }),
      // The executor records of the process binding.
      {"an executor record byte", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         spec.edit_binding = [&rng](BindingPayloadSpec& binding) {
           // A reference into the binding's own records, so the change below is made in place.
           // Neither the list nor the record may be empty, as both sizes are passed to draw().
           std::vector<std::uint8_t>& record = binding.records[draw(rng, binding.records.size())];
           // As with the colour payload, a nonzero mask makes sure that the byte changes.
           record[draw(rng, record.size())] ^= static_cast<std::uint8_t>(1 + draw(rng, 255));
         };
       }},
      {"two executor records exchanged", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         spec.edit_binding = [&rng](BindingPayloadSpec& binding) {
           std::vector<std::vector<std::uint8_t>>& records = binding.records;
           // The two draws are independent and may give the same index, or records of equal bytes;
           // the trial then leaves the binding as it was. The order in which the two arguments are
           // evaluated is open, but an exchange is the same either way round.
           std::swap(records[draw(rng, records.size())], records[draw(rng, records.size())]);
         };
       }},
      // The declarations of the artifact's inventory.
      {"a recurrence payload's owning process", any_process,
       [](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
         // Path and owner are drawn now and captured by value, so this hook needs neither the
         // generator nor the base when it runs.
         const std::string path = base.recurrence_payloads[draw(rng, base.recurrence_payloads.size())];
         const std::uint32_t owner = draw(rng, 3);  // none, the process, another
         spec.edit_payloads = [path, owner, key = base.process_key](std::vector<Payload>& payloads) {
           for (Payload& payload : payloads) {
             // Matched by path and not by index, because the list handed to the hook need not have
             // the order in which the paths were collected.
             if (payload.path != path) continue;
             // The third choice adds a letter to the key and so names a process other than the
             // payload's own. The second can equal what is already declared, which lets some
             // trials build an image.
             payload.process_id = owner == 0 ? std::nullopt : std::optional<std::string>(owner == 1 ? key : key + "g");
           }
         };
       },
       Reach::Both},
      // The companion.
      companion_plan_edit("a companion row group bound to another executor of its role", rebind_row_group),
      companion_plan_edit("the companion's parameter value count",
                          [](DirectRecurrencePlanParts& p, Rng& rng) { p.parameter_value_count += 1 + draw(rng, 2); }),
      companion_plan_edit("a companion destination's sector",
                          [](DirectRecurrencePlanParts& p, Rng& rng) {
                            // Used for both draws. The sector is drawn from 0 .. count, with count
                            // itself included, so it can go one past the last destination's index.
                            const std::uint32_t count = static_cast<std::uint32_t>(p.amplitude_destinations.size());
                            p.amplitude_destinations[draw(rng, count)].sector = draw(rng, count + 1);
                          }),
      {"a companion dispatch payload byte", with_companion,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         // Byte edits of this payload need no decoding, unlike those of the colour maps, because
         // no particular entry is aimed at.
         spec.edit_dispatch_payload = [&rng](std::vector<std::uint8_t>& bytes) {
           bytes[draw(rng, bytes.size())] ^= static_cast<std::uint8_t>(1 + draw(rng, 255));
         };
       }},
      replaced_field("the companion's process digest", "helicity_selector_companion.process_digest", with_companion,
                     drawn_digest),
  };
  return edits;
}

// The unedited artifact of each process is written once to fill a Base. Every applicable kind then
// gets a fresh copy of the spec per trial, and the agreement check writes, loads and builds from
// that copy. Results are summed per kind over all processes and gluon counts, and the reach is
// judged on those sums at the end.
TEST(ImageBuildAgreement, TheImageBuildRefusesWhatTheManifestLoadRefusesAndBuildsWhatItLoads) {
  // Even with one trial a kind is run more than once: a companion row gets 2 trials (4 and 5
  // gluons) and a row for any process gets 8. That is why the reach is checked here under the
  // sanitizers too.
  const std::uint32_t trials = sanitized() ? 1 : 3;
  const std::vector<StagedEdit>& edits = staged_edits();
  // Runs parallel to edits: entry k counts the outcomes of row k.
  std::vector<AgreementTally> tally(edits.size());
  for (const std::uint32_t gluons : {4U, 5U}) {
    // Prepared once per gluon count and shared by all processes, as the points do not depend on
    // the strategy.
    const GluonArtifactPoints points = gluon_artifact_points(gluons, 2, 190 + gluons);
    for (const Process& process : kProcesses) {
      const RecurrenceArtifactSpec spec = process_spec(process, gluons);
      Base base{process, {}, {}, {}};
      {
        // The artifact is needed only while the base is filled. What is kept are copies of its
        // texts and paths, and each trial writes its own artifact.
        TempDir dir;
        const GeneratedRecurrenceArtifact written = write_recurrence_artifact(dir.path(), spec);
        base.process_key = written.process_key;
        base.execution_json = written.execution_json;
        // The closing slash matters: without it, the files of a process whose key merely begins
        // with this one would match too.
        const std::string process_files = fmt::format("processes/{}/", written.process_key);
        for (const Payload& payload : open_artifact_manifest(dir.path()).manifest.payloads) {
          const bool source = payload.path.ends_with("/execution.json") || payload.path.ends_with("/physics.json");
          // Shared files under recurrence/ and the process's own files both count. The two JSON
          // files are left out because they are the sources the loads start from.
          if ((payload.path.starts_with("recurrence/") || payload.path.starts_with(process_files)) && !source) {
            base.recurrence_payloads.push_back(payload.path);
          }
        }
      }
      for (std::size_t kind = 0; kind < edits.size(); ++kind) {
        if (!edits[kind].applies(process)) continue;
        for (std::uint32_t t = 0; t < trials; ++t) {
          SCOPED_TRACE(fmt::format("{} gluons, {}, {}, trial {}", gluons, process.name, edits[kind].name, t));
          // A new generator for each trial, so a trial's draws do not depend on the trials before
          // it. For 4 gluons, kind 0, process 1 and trial 2 the seed is 24604 + 0 + 97 + 2 =
          // 24703. The process index is a pointer difference, which works only because the loop
          // variable is a reference into kProcesses.
          Rng rng(6151 * gluons + 1009 * kind + 97 * static_cast<std::uint64_t>(&process - kProcesses) + t);
          // A copy, so the edits of one trial do not pile up in the next.
          RecurrenceArtifactSpec edited = spec;
          edits[kind].apply(edited, base, rng);
          // The hooks installed by apply run inside this call and draw from rng, which is still in
          // scope here.
          tally[kind].count(check_image_build_agreement(edited, points));
        }
      }
    }
  }
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    // Goes into the test report, so the balance of outcomes can be read for passing runs as well.
    // A kind drifting towards one outcome shows up here before its reach fails.
    RecordProperty(edits[kind].name, fmt::format("{} not written, {} refused, {} built", tally[kind].unwritten,
                                                 tally[kind].refused, tally[kind].built));
  }
  // Each kind reaches the loads, as its table row says.
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    const Reach reach = edits[kind].reach;
    // Both falls into this check and the next one, so such a row needs at least one refusal and at
    // least one image.
    if (reach != Reach::Built) {
      EXPECT_GT(tally[kind].refused, 0U) << edits[kind].name;
    }
    if (reach != Reach::Refused) {
      EXPECT_GT(tally[kind].built, 0U) << edits[kind].name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The records of "artifact.json": the image carries its producer, runtime and process records, its
// payload declarations and the evaluator payload container's record, which the image build and the
// load with the image check as the load through "artifact.json" does. Its other fields (schema,
// creation time, model, configuration, dependencies, default process, identity contract) and the
// configuration record's references into the payloads no image carries: the load with the image
// never reads them, so the load without a request and the load of the process agree there.

// What a records edit reads of the unedited bootstrap-ready artifact.
struct RecordsBase {
  // Of the process that gets the image; in a set, the first one.
  std::string process_key;
  // The whole text as read from disk. Rows look up old values in it and build their replacements
  // from them.
  std::string artifact_json;
  // The order is relied upon: a payload's index in this vector is used as its index in the
  // document's payload array.
  std::vector<Payload> payloads;  // as declared, in their order there
  // Of a process set: the payloads only its other process declares, which no image of the imaged
  // process carries beyond their declarations, and whose checks need that process's records.
  std::set<std::string> other_paths;
};

struct RecordEdit {
  const char* name;
  // Returns finished edits and keeps no hold on the generator, unlike the hooks of a StagedEdit.
  // The edits can therefore be described in the trace before they are made.
  std::function<std::vector<JsonEdit>(const RecordsBase&, Rng&)> edits;
  // Chooses the check: true compares the image build with the load through the manifest, false
  // compares the loads that are given an image.
  bool carried = true;
  Reach reach = Reach::Refused;
  // Of a field no image carries: made before the image is built (else once it is declared).
  bool before_image = false;
};

// The list must hold at least one choice, since its size is the range of the draw.
std::string pick(Rng& rng, const std::vector<std::string>& choices) { return choices[draw(rng, choices.size())]; }

// The parameter is an unsigned char because std::toupper is undefined for negative values other
// than EOF, which a plain char may hold. Digits and slashes pass through unchanged.
std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// One drawn edit at `path` (relative to the document) with a value drawn from `values`.
RecordEdit record_field(const char* name, std::string path,
                        std::function<std::vector<std::string>(const RecordsBase&)> values,
                        Reach reach = Reach::Refused) {
  // The choices are worked out from the base on each call, so a single row serves artifacts with
  // different keys and legs.
  return {name, [path, values](const RecordsBase& base, Rng& rng) {
            return std::vector<JsonEdit>{{path, pick(rng, values(base))}};
          },
          true, reach};
}

// Edits of a capability list: one left out, a known one added, one repeated, the order reversed,
// an unknown one added.
std::vector<std::string> edited_capability_lists(const std::string& list_json, Rng& rng) {
  // The entries stay JSON texts with their quotes, so they can be joined again as they are, and
  // the added names must go through json_string to compare and print alike.
  std::vector<std::string> names = json_elements(list_json);
  const auto list = [](const std::vector<std::string>& entries) { return fmt::format("[{}]", fmt::join(entries, ",")); };
  // Each variant starts from the full list and gets one change, so a refusal can be traced to a
  // single cause. Reversing a list of one entry gives the same list.
  std::vector<std::string> fewer = names, more = names, twice = names, reversed(names.rbegin(), names.rend()),
                           unknown = names;
  // Needs at least one entry. This draw is made whichever variant is picked later, so a trial
  // takes two draws in all.
  fewer.erase(fewer.begin() + draw(rng, fewer.size()));
  const std::string extra = json_string("trindle.on-the-fly.complex-f64.v1");
  // Inserted where sorting puts it and not at the end, so a sorted list stays sorted and the order
  // gives no reason to refuse it. If the name is there already, it ends up in the list twice.
  more.insert(std::upper_bound(more.begin(), more.end(), extra), extra);
  // The copy follows its original directly, which leaves the order intact and makes the repetition
  // the one thing wrong.
  twice.push_back(twice.back());
  unknown.push_back(json_string("trindle.unknown.v1"));
  return {list(fewer), list(more), list(twice), list(reversed), list(unknown)};
}

RecordEdit capability_edit(const char* name, std::string path) {
  return {name, [path](const RecordsBase& base, Rng& rng) {
            // The variants are complete before pick() draws among them, so the order of the two
            // draws is fixed.
            return std::vector<JsonEdit>{{path, pick(rng, edited_capability_lists(json_at(base.artifact_json, path), rng))}};
          }};
}

// An edit of the field `field` of a drawn payload declaration (of those `eligible` takes), with a
// value drawn from `values` (an empty value leaves the field out).
RecordEdit payload_field(const char* name, std::string field,
                         std::function<std::vector<std::string>(const RecordsBase&, const Payload&)> values,
                         std::function<bool(const Payload&)> eligible = nullptr, Reach reach = Reach::Both) {
  return {name, [field, values, eligible](const RecordsBase& base, Rng& rng) {
            // Indices into the full list and not into a filtered copy, because the index becomes
            // part of the edit's path.
            std::vector<std::size_t> candidates;
            for (std::size_t i = 0; i < base.payloads.size(); ++i) {
              // A declaration owned by the set's other process is passed over; the comparison
              // covers the imaged process.
              if (base.other_paths.contains(base.payloads[i].path)) continue;
              if (!eligible || eligible(base.payloads[i])) candidates.push_back(i);
            }
            const std::size_t i = candidates[draw(rng, candidates.size())];
            // Gives a path such as payloads.3.sha256 together with a value that may depend on the
            // payload drawn, as a changed size or digest does.
            return std::vector<JsonEdit>{{fmt::format("payloads.{}.{}", i, field), pick(rng, values(base, base.payloads[i]))}};
          },
          true, reach};
}

// A field no image carries, at `path`, replaced by a drawn value.
RecordEdit uncarried_field(const char* name, std::string path, std::vector<std::string> values) {
  // Not carried, so the row is run through the check of the loads with an image, and its refusal
  // is expected from the manifest load.
  return {name, [path, values](const RecordsBase&, Rng& rng) { return std::vector<JsonEdit>{{path, pick(rng, values)}}; },
          false, Reach::Refused};
}

// Used from two sides: the general role row leaves these payloads out and the last row draws among
// them, so a payload's role is edited by one of the two rows and not by both.
bool is_configuration(const Payload& p) {
  return p.role == PayloadRole::ConfigurationRequested || p.role == PayloadRole::ConfigurationEffective;
}

const std::vector<RecordEdit>& record_edits() {
  // The rows take this and the next function by value. A reference would dangle, since the table
  // is static and outlives the locals of the first call.
  const auto execution_path = [](const RecordsBase& b) { return fmt::format("processes/{}/execution.json", b.process_key); };
  const auto physics_path = [](const RecordsBase& b) { return fmt::format("processes/{}/physics.json", b.process_key); };
  static const std::vector<RecordEdit> edits = {
      // The runtime record.
      record_field("the runtime's evaluator manifest path", "runtime.evaluator_manifest_path",
                   [=](const RecordsBase& b) {
                     const std::string path = execution_path(b);
                     // Near misses of several sorts: a declared file of another kind, a name that
                     // differs by one letter or by case, and a second spelling of the right path.
                     // A check by string comparison and one that resolves paths would part ways on
                     // the last.
                     return std::vector<std::string>{
                         json_string(physics_path(b)), json_string(path + "x"), json_string(upper_case(path)),
                         json_string("./" + path), json_string("model/eager-kernel-pack.json"),
                         json_string(b.payloads.front().path)};
                   }),
      record_field("the runtime's API bundle path", "runtime.api_bundle_path",
                   [](const RecordsBase& b) {
                     return std::vector<std::string>{"", json_string("model"), json_string("model/eager-kernels"),
                                                     json_string("api"), json_string("model/../processes"),
                                                     json_string(b.payloads.back().path)};
                   },
                   Reach::Both),
      capability_edit("the runtime's capabilities", "runtime.required_runtime_capabilities"),
      record_field("the runtime's engine", "runtime",
                   [](const RecordsBase& b) {
                     // The record is replaced as a whole with one member changed, so a single row
                     // can cover several members by listing changed copies.
                     const std::string runtime = json_at(b.artifact_json, "runtime");
                     return std::vector<std::string>{json_with(runtime, "engine", json_string("trindle2")),
                                                     json_with(runtime, "engine_version", json_string("0.2.1")),
                                                     json_with(runtime, "engine_version", json_string("0.2.0-dev.1"))};
                   }),
      // The producer record.
      record_field("the producer", "producer",
                   [](const RecordsBase& b) {
                     const std::string producer = json_at(b.artifact_json, "producer");
                     // Each choice changes one member of the original record. The revision and the
                     // digest each come once in well-formed lower case and once malformed (upper
                     // case, or too short), so both the form and the value are covered.
                     return std::vector<std::string>{
                         json_with(producer, "distribution", json_string("velmorra2")),
                         json_with(producer, "version", json_string("0.2.1")),
                         json_with(producer, "versions.python_api", "2"),
                         json_with(producer, "versions.c_abi", "0"),
                         json_with(producer, "versions.quillara_serialization", json_string("quillara-9")),
                         json_with(producer, "git_revision", json_string(std::string(40, 'c'))),
                         json_with(producer, "git_revision", json_string(std::string(40, 'C'))),
                         json_with(producer, "native_build_inputs_sha256", json_string(std::string(64, 'd'))),
                         json_with(producer, "native_build_inputs_sha256", json_string("d"))};
                   },
                   Reach::Both),
      record_field("the producer's target", "producer.target",
                   [](const RecordsBase&) {
                     // One choice differs in the triple with no CPU features listed, the other
                     // adds a feature, so both halves of the target record are exercised.
                     return std::vector<std::string>{R"({"cpu_features":[],"triple":"x86_64-apple-darwin"})",
                                                     R"({"cpu_features":["sse2"],"triple":"x86_64-unknown-linux-gnu"})"};
                   }),
      // The process record.
      record_field("the process's expression", "processes.0.expression",
                   [](const RecordsBase& b) {
                     const std::string expression = json_at(b.artifact_json, "processes.0.expression");
                     // Strips the quotes of the JSON text, so that the variants can be put
                     // together and then quoted once by json_string.
                     const std::string text = expression.substr(1, expression.size() - 2);
                     // The choices vary the number of legs, the arrow and the blanks. From "g g >
                     // g g" the last one keeps " > g g" and gives "g > > g g", an expression with
                     // two arrows.
                     return std::vector<std::string>{json_string("g g > g"), json_string("g g g g"),
                                                     json_string(text + " g"), json_string(text + " "),
                                                     json_string("g >" + text.substr(3))};
                   }),
      record_field("the process's colour accuracy", "processes.0.color_accuracy",
                   [](const RecordsBase& b) {
                     std::vector<std::string> others;
                     for (const char* value : {"lc", "nlc", "full", "LC"}) {
                       // The present value is left out, so the edit is sure to change something.
                       // At least three choices remain, and "LC" tests whether case is told apart.
                       if (json_string(value) != json_at(b.artifact_json, "processes.0.color_accuracy")) {
                         others.push_back(json_string(value));
                       }
                     }
                     return others;
                   }),
      {"an external PDG code",
       [](const RecordsBase& b, Rng& rng) {
         // The leg count is read from the document, so the drawn index is valid for 4 and for 5
         // gluons.
         const std::size_t legs = json_elements(json_at(b.artifact_json, "processes.0.external_pdgs")).size();
         // None of the three is 21, the gluon's code in the PDG numbering, so the leg is certain
         // to change.
         return std::vector<JsonEdit>{{fmt::format("processes.0.external_pdgs.{}", draw(rng, legs)), pick(rng, {"1", "-21", "22"})}};
       }},
      record_field("the process's physics path", "processes.0.physics_path",
                   [=](const RecordsBase& b) {
                     const std::string path = physics_path(b);
                     // The first and last choices resolve to the right file but are spelled
                     // differently; the other two name a different file. A path compared after
                     // normalizing and one compared as text would give different answers.
                     return std::vector<std::string>{json_string("./" + path), json_string(path + "x"),
                                                     json_string(execution_path(b)),
                                                     json_string(fmt::format("processes/{}/../{}/physics.json",
                                                                             b.process_key, b.process_key))};
                   }),
      capability_edit("the process's capabilities", "processes.0.required_runtime_capabilities"),
      record_field("an alias of the process", "processes.0.aliases",
                   [](const RecordsBase& b) {
                     const std::size_t legs = json_elements(json_at(b.artifact_json, "processes.0.external_pdgs")).size();
                     const std::string expression = json_at(b.artifact_json, "processes.0.expression");
                     const std::string pdgs = json_at(b.artifact_json, "processes.0.external_pdgs");
                     // Expression and codes are inserted as the JSON texts they already are; just
                     // the id needs quoting. The captures are references, which is fine as the
                     // function is used within this call alone.
                     const auto alias = [&](std::string_view id, std::vector<std::size_t> permutation) {
                       return fmt::format(R"([{{"id":{},"expression":{},"external_pdgs":{},"external_permutation":[{}]}}])",
                                          json_string(id), expression, pdgs, fmt::join(permutation, ","));
                     };
                     std::vector<std::size_t> swapped(legs), crossing(legs);
                     // Both start as the identity and then get one exchange. For 4 legs they
                     // become 1,0,2,3 and 2,1,0,3: the first swaps the two incoming legs, the
                     // second an incoming with an outgoing one.
                     for (std::size_t i = 0; i < legs; ++i) swapped[i] = crossing[i] = i;
                     std::swap(swapped[0], swapped[1]);
                     std::swap(crossing[0], crossing[2]);
                     // The third choice reuses the process's own key as the alias id, and the
                     // fourth has an id that begins with a hyphen. Both keep the permutation of
                     // the first choice, so the id is the sole difference.
                     return std::vector<std::string>{alias("gluons-swapped", swapped), alias("gluons-crossed", crossing),
                                                     alias(b.process_key, swapped), alias("-gluons", swapped)};
                   },
                   Reach::Both),
      // The payload declarations (a configuration payload's role is the configuration record's).
      payload_field("a payload's role", "role",
                    [](const RecordsBase&, const Payload& p) {
                      const std::vector<std::string_view>& names =
                          json_enum_spec(static_cast<const PayloadRole*>(nullptr)).names;
                      std::vector<std::string> others;
                      for (std::size_t r = 0; r < names.size(); ++r) {
                        // Compares a position in the names with the enumerator's value, so the
                        // names must be listed in the order of the enumeration. The present role
                        // is left out and the edit always changes it.
                        if (r != static_cast<std::size_t>(p.role)) others.push_back(json_string(names[r]));
                      }
                      return others;
                    },
                    [](const Payload& p) { return !is_configuration(p); }),
      payload_field("a payload's media type", "media_type",
                    [](const RecordsBase&, const Payload&) {
                      return std::vector<std::string>{json_string("application/json"),
                                                      json_string("application/octet-stream"), json_string(""),
                                                      json_string("text/plain")};
                    }),
      payload_field("a payload's owner", "process_id",
                    [](const RecordsBase& b, const Payload&) {
                      return std::vector<std::string>{"", "null", json_string(b.process_key),
                                                      json_string(b.process_key + "x"), json_string("gg gg")};
                    }),
      payload_field("a payload's target", "target",
                    [](const RecordsBase&, const Payload& p) {
                      const std::string host = R"({"cpu_features":[],"triple":"x86_64-unknown-linux-gnu"})";
                      const std::string featured = R"({"cpu_features":["sse2"],"triple":"x86_64-unknown-linux-gnu"})";
                      const std::string darwin = R"({"cpu_features":[],"triple":"x86_64-apple-darwin"})";
                      // The choices depend on whether a target is declared: without one a target
                      // is added, with one it is dropped or altered.
                      if (!p.target) return std::vector<std::string>{"null", host, darwin};
                      return std::vector<std::string>{"", "null", featured, darwin};
                    },
                    nullptr, Reach::Refused),
      payload_field("a payload's size", "size_bytes",
                    [](const RecordsBase&, const Payload& p) {
                      // Three sizes that differ from the declared one. An empty payload gets 2 in
                      // place of a size below zero, so size 0 gives 1, 3 and 2, and size 10 gives
                      // 11, 13 and 9.
                      return std::vector<std::string>{std::to_string(p.size_bytes + 1), std::to_string(p.size_bytes + 3),
                                                      std::to_string(p.size_bytes == 0 ? 2 : p.size_bytes - 1)};
                    }),
      payload_field("a payload's digest", "sha256",
                    [](const RecordsBase&, const Payload& p) {
                      // The digit is chosen to differ from the digest's first one, so the result
                      // cannot be the declared digest. The other two choices keep the value but
                      // break its form: upper case, and 63 digits in place of 64.
                      return std::vector<std::string>{json_string(std::string(64, p.sha256[0] == 'e' ? 'f' : 'e')),
                                                      json_string(upper_case(p.sha256)),
                                                      json_string(p.sha256.substr(1))};
                    }),
      payload_field("a payload's executable flag", "executable",
                    [](const RecordsBase&, const Payload& p) {
                      // There is one choice, so the draw merely picks the payload whose flag is
                      // turned over.
                      return std::vector<std::string>{p.executable ? "false" : "true"};
                    }),
      // The evaluator payload container's record.
      {"the evaluator payload container's record",
       [](const RecordsBase& b, Rng& rng) {
         const std::string at = "extensions.evaluator_payload_container.";
         const std::string index = json_at(b.artifact_json, at + "index_sha256");
         // The choices share no single field, so they are written out as whole edits and one of
         // them is drawn. Kind, version, storage, path, counts and digest are thus covered by one
         // row.
         const std::vector<JsonEdit> choices = {
             {at + "kind", json_string("velmorra-evaluator-payload-container-v2")},
             {at + "schema_version", "2"},
             {at + "storage_abi", json_string("kolvex-v2")},
             {at + "path", json_string(b.payloads.back().path)},
             {at + "path", json_string("evaluators.kolvexx")},
             {at + "member_count", "1"},
             {at + "unpacked_size_bytes", "64"},
             {at + "index_sha256", json_string(upper_case(index.substr(1, index.size() - 2)))},
             {at + "index_sha256", json_string(std::string(64, 'a'))},
         };
         return std::vector<JsonEdit>{choices[draw(rng, choices.size())]};
       }},
      // The fields no image carries.
      uncarried_field("the creation time", "created_utc", {json_string("2025-02-30T09:26:53Z"), json_string("yesterday")}),
      uncarried_field("the artifact schema", "schema_version", {"4", "2"}),
      uncarried_field("the model record", "model.compiled_schema_version", {"8", "10"}),
      uncarried_field("the configuration record", "configuration.requested_path",
                      {json_string("config/missing.toml"), json_string("config/effective.toml")}),
      uncarried_field("the default process", "default_process_id", {json_string("gg_none"), json_string("")}),
      uncarried_field("the dependency records", "dependencies",
                      {R"([{"name":"","version":"1","source":"pypi","license":"MIT"}])"}),
      uncarried_field("the identity contract", "extensions.artifact_identity.schema_version", {"2"}),
      // A payload declaration the image carries, but referenced by the configuration record.
      {"a configuration payload's role",
       [](const RecordsBase& b, Rng& rng) {
         // Collected with the indices of the full list, as in payload_field, because they become
         // part of the edit's path. There must be at least one configuration payload to draw from.
         std::vector<std::size_t> configuration;
         for (std::size_t i = 0; i < b.payloads.size(); ++i) {
           if (is_configuration(b.payloads[i])) configuration.push_back(i);
         }
         return std::vector<JsonEdit>{{fmt::format("payloads.{}.role", configuration[draw(rng, configuration.size())]),
                                       pick(rng, {json_string("sdk-metadata"), json_string("api-source")})}};
       },
       false, Reach::Refused, true},
  };
  return edits;
}

// The bases the records edits run on: one-process artifacts, and a process set of two whose first
// process, its default, gets the image.
struct RecordsArtifact {
  const char* name;
  // Also settles the gluon count of the evaluation points, for a set as well.
  RecurrenceArtifactSpec spec;                  // of the imaged process
  std::optional<RecurrenceArtifactSpec> other;  // the set's second process
};

// One process goes through the ready-made writer; a set gets a writer of its own that returns the
// same type, so the checks need not know which it is.
ArtifactWriter records_writer(const RecordsArtifact& artifact) {
  if (!artifact.other) return bootstrap_ready_writer(artifact.spec);
  // The artifact is captured by value, so the writer stays usable after the artifact it was made
  // from is gone.
  return [artifact](const std::filesystem::path& root) -> std::optional<WrittenForImage> {
    const RecurrenceArtifactSpec specs[] = {artifact.spec, *artifact.other};
    // The key of the first process is used twice: as the default of the set and as the process
    // whose image is built.
    const std::string key = generated_process_key(artifact.spec);
    // A failed write becomes an empty result and not an exception, which tells the caller that
    // there is nothing to compare.
    if (outcome_of([&] { write_recurrence_process_set(root, specs, key); }) != ok()) return std::nullopt;
    return WrittenForImage{key, artifact.spec.gluons, true};
  };
}

// The counterpart of the first test for artifact.json. The artifact is written unedited and the
// edits are then made on its files, whereas the first test edits the spec before writing. Each
// kind runs on five artifacts, so a plain run gives it 15 trials.
TEST(ImageBuildAgreement, TheRecordsAnImageCarriesAreCheckedAsTheManifestLoadChecksThem) {
  const std::uint32_t trials = sanitized() ? 1 : 3;
  const std::vector<RecordEdit>& edits = record_edits();
  std::vector<AgreementTally> tally(edits.size());
  std::vector<RecordsArtifact> artifacts;
  for (const std::uint32_t gluons : {4U, 5U}) {
    // The braces hold copies of the two processes, so no index can be taken from their address
    // here. The seed below uses the artifact's position for that.
    for (const Process& process : {kProcesses[0], kProcesses[3]}) {  // topology replay, contracted with companion
      artifacts.push_back({process.name, process_spec(process, gluons), std::nullopt});
    }
  }
  // Placed last, after the four artifacts of one process; the seed relies on the pairs in front of
  // it.
  artifacts.push_back({"a set of two, topology replay", process_spec(kProcesses[0], 4), process_spec(kProcesses[0], 5)});
  for (std::size_t a = 0; a < artifacts.size(); ++a) {
    const RecordsArtifact& artifact = artifacts[a];
    const std::uint32_t gluons = artifact.spec.gluons;
    const GluonArtifactPoints points = gluon_artifact_points(gluons, 2, 290 + gluons);
    const ArtifactWriter write = records_writer(artifact);
    RecordsBase base;
    {
      TempDir dir;
      base.process_key = write(dir.path())->process_key;
      base.artifact_json = read_file(dir.path() / "artifact.json");
      base.payloads = open_artifact_manifest(dir.path()).manifest.payloads;
    }
    if (artifact.other) {
      // Writes a process as an artifact of its own and returns the declared paths. The paths of a
      // process cannot be told apart in the set's single list, so they are found by comparing two
      // such artifacts.
      const auto paths_of = [](const RecurrenceArtifactSpec& spec) {
        TempDir dir;
        (void)bootstrap_ready_writer(spec)(dir.path());
        std::set<std::string> paths;
        for (const Payload& payload : open_artifact_manifest(dir.path()).manifest.payloads) paths.insert(payload.path);
        return paths;
      };
      const std::set<std::string> own = paths_of(artifact.spec);
      for (const std::string& path : paths_of(*artifact.other)) {
        // Paths both processes declare, such as shared ones, stay out of the set and so remain
        // open to edits.
        if (!own.contains(path)) base.other_paths.insert(path);
      }
    }
    for (std::size_t kind = 0; kind < edits.size(); ++kind) {
      for (std::uint32_t t = 0; t < trials; ++t) {
        // Artifacts 0 .. 3 alternate between the two processes, so a % 2 is the process index and
        // the gluon count tells the pairs apart. The set has a = 4 and 4 gluons: with a % 2 = 0 it
        // would repeat the draws of artifact 0, so it uses a itself.
        Rng rng(7919 * gluons + 613 * kind + 31 * (artifact.other ? a : a % 2) + t);
        // Drawn once per trial and fixed from here on, so the trace shows exactly the edits that
        // are made.
        const std::vector<JsonEdit> edit = edits[kind].edits(base, rng);
        SCOPED_TRACE(fmt::format("{} gluons, {}, {}, trial {}: {}", gluons, artifact.name, edits[kind].name, t,
                                 describe_edits(edit)));
        // Holds its own copy of the edits and can be applied to any number of freshly written
        // artifacts.
        const ArtifactEdit apply = [edit](const std::filesystem::path& root) { edit_artifact_json(root, edit); };
        tally[kind].count(edits[kind].carried
                              ? check_image_build_agreement(write, points, apply)
                              : check_imaged_loads_agreement(write, points, apply, edits[kind].before_image));
      }
    }
  }
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    // Recorded before the check for sanitizers, so the counts are reported for those runs too.
    RecordProperty(edits[kind].name, fmt::format("{} refused, {} built", tally[kind].refused, tally[kind].built));
    const Reach reach = edits[kind].reach;
    // Each kind reaches the loads as its row says (for a field no image carries: the load through
    // "artifact.json" refuses it, the loads with the image do not read it), over the trials of a
    // plain run; the one trial a kind gets under the sanitizers may draw either.
    if (sanitized()) continue;
    if (reach != Reach::Built) {
      EXPECT_GT(tally[kind].refused, 0U) << edits[kind].name;
    }
    if (reach != Reach::Refused) {
      EXPECT_GT(tally[kind].built, 0U) << edits[kind].name;
    }
  }
}

// The faults found, each refused by the manifest load and by the image build with one kind and
// message, leaving no image.
TEST(ImageBuildAgreement, RefusesWhatTheManifestLoadRefusesWithItsMessage) {
  // Each case names the exact kind and message expected, where the random tests above only compare
  // the two paths with each other. A mistake shared by both paths would pass there but fail here.
  const auto codec = [](std::string_view reason) {
    return artifact(fmt::format("recurrence color-contraction codec: {}", reason));
  };
  // Fixed entries 0 and 1 and no draws, so the message expected for a case does not depend on a
  // generator.
  const auto swap_map_entries = [](int map) {
    return [map](std::vector<std::uint8_t>& bytes) {
      const std::span<std::uint8_t> entries = color_map(bytes, map);
      const std::uint32_t first = read_u32(entries, 0);
      write_u32(entries, 0, read_u32(entries, 1));
      write_u32(entries, 1, first);
    };
  };
  struct Case {
    const char* what;
    GluonRecurrenceStrategy strategy;
    bool companion;
    std::function<void(RecurrenceArtifactSpec&)> edit;
    // One expected value for both paths; a case passes only if the load and the image build each
    // give it.
    Outcome outcome;
  };
  const GluonRecurrenceStrategy replay = GluonRecurrenceStrategy::TopologyReplay;
  // Hides the function contracted() inside this test, so the name stands for the strategy from
  // here on.
  const GluonRecurrenceStrategy contracted = GluonRecurrenceStrategy::Contracted;
  const auto payload = [](std::function<void(std::vector<std::uint8_t>&)> edit) {
    return [edit](RecurrenceArtifactSpec& spec) { spec.edit_color_payload = edit; };
  };
  const auto arena = [](RecurrenceArtifactSpec& spec) {
    spec.edit_plan = [](DirectRecurrencePlanParts& p) {
      // 1048576 components at 16 bytes each, the size of a complex double, come to 16777216 bytes,
      // exactly the 16 MiB set below. Whatever else a point needs then goes over the limit: by
      // 480, 512 and 1952 bytes in the three cases.
      p.current_arena_components = 1048576;
      p.workspace_mib = 16;
    };
  };
  // The limit of 16777216 in the message is the 16 MiB of the arena edit, so the two must be
  // changed together. The required bytes vary with the strategy and are passed in.
  const auto workspace = [](std::uint64_t bytes) {
    return invalid_argument(fmt::format(
        "direct recurrence execution runtime: one point requires {} workspace bytes, exceeding the configured 16777216",
        bytes));
  };
  const Case cases[] = {
      {"colour payload byte 0 flipped", contracted, true, payload([](std::vector<std::uint8_t>& b) { b[0] ^= 1; }),
       codec("invalid payload magic")},
      {"a trailing colour payload byte", contracted, false, payload([](std::vector<std::uint8_t>& b) { b.push_back(0); }),
       codec("declared payload size does not match its fixed-width sections")},
      {"destination 1 set to destination 0", contracted, true,
       payload([](std::vector<std::uint8_t>& b) {
         const std::span<std::uint8_t> destinations = color_map(b, 1);
         // Entry 0 keeps its value, so two groups share one destination and the destination that
         // entry 1 named is left without a group.
         write_u32(destinations, 1, read_u32(destinations, 0));
       }),
       codec("destination map contains a duplicate Direct-Arena destination")},
      {"group components 0 and 1 exchanged", contracted, false, payload(swap_map_entries(3)),
       codec("repeated group identities are not local-color-major/component-minor")},
      {"ordered groups 0 and 1 exchanged", contracted, true, payload(swap_map_entries(0)),
       codec("repeated group identities are not local-color-major/component-minor")},
      {"the colour payload's size one more in execution.json", contracted, true,
       [](RecurrenceArtifactSpec& spec) {
         // The size is a literal and not derived from the payload: 2113 is one more than the 2112
         // bytes written for 4 gluons. A change in the payload's layout needs a new number here.
         spec.execution_edits.push_back({"runtime_metadata.color_contraction.size_bytes", "2113"});
       },
       integrity("recurrence color-contraction payload disagrees with execution.json")},
      {"the point tile size one more", replay, false,
       [](RecurrenceArtifactSpec& spec) { spec.execution_edits.push_back({"runtime_options.point_tile_size", "17"}); },
       integrity("recurrence runtime options disagree with the direct plan")},
      {"the workspace MiB one more", contracted, true,
       [](RecurrenceArtifactSpec& spec) { spec.execution_edits.push_back({"runtime_options.workspace_mib", "65"}); },
       integrity("recurrence runtime options disagree with the direct plan")},
      {"an arena beyond a 16 MiB workspace", replay, false, arena, workspace(16777696)},
      {"an arena beyond a 16 MiB workspace", GluonRecurrenceStrategy::AllFlowUnion, false, arena, workspace(16777728)},
      {"an arena beyond a 16 MiB workspace", contracted, false, arena, workspace(16779168)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecurrenceArtifactSpec spec;
    // The literal numbers in the cases hold for 4 gluons, so this count cannot be changed without
    // them.
    spec.gluons = 4;
    spec.strategy = c.strategy;
    if (c.strategy == contracted) spec.color_payload = GluonColorPayload::SymmetricGroup;
    spec.helicity_selector_companion = c.companion;
    // Comes after the strategy, colour payload and companion are set, so a case edits the complete
    // spec.
    c.edit(spec);
    TempDir dir;
    const GeneratedRecurrenceArtifact written = write_recurrence_artifact(dir.path(), spec);
    // Done before both checks, so the load and the build see the same files on disk.
    make_recurrence_artifact_bootstrap_ready(dir.path());
    // The load through the manifest runs first, while no image has been built from this directory.
    EXPECT_EQ(outcome_of([&] { load_runtime_from_artifact(dir.path(), written.process_key); }), c.outcome);
    // Runs on the same directory after the refused load, with no rewriting in between, so any
    // difference in the outcome comes from the build itself.
    EXPECT_EQ(outcome_of([&] { build_recurrence_bootstrap_image_of(dir.path(), written.process_key); }), c.outcome);
  }
}

}  // namespace image_build
}  // namespace
}  // namespace trindle::test
