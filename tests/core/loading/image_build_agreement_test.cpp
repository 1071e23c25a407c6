// The bootstrap image build runs the load through execution.json over the staged files: random
// edits of every staged file that load reads (execution.json's runtime options, runtime metadata
// and colour record, the colour payload's bytes and maps, the plan's header and tables, the
// executor records, the inventory's declarations of them, the companion), each refused by the
// image build with the load's kind and message and no image, or built into an image whose load
// evaluates as the load through execution.json does, bit for bit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/image_build_agreement.hpp"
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

std::uint32_t draw(Rng& rng, std::uint64_t n) {
  return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng));
}

// The processes the edits run on.
struct Process {
  const char* name;
  GluonRecurrenceStrategy strategy;
  bool companion;
};
constexpr Process kProcesses[] = {
    {"topology replay", GluonRecurrenceStrategy::TopologyReplay, false},
    {"all-flow union", GluonRecurrenceStrategy::AllFlowUnion, false},
    {"contracted", GluonRecurrenceStrategy::Contracted, false},
    {"contracted with its companion", GluonRecurrenceStrategy::Contracted, true},
};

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
  const Process& process;
  std::string process_key;
  std::string execution_json;
  std::vector<std::string> recurrence_payloads;
};

// What the trials of an edit kind reach: some refusal, some image, or both.
enum class Reach : std::uint8_t { Refused, Built, Both };

// One kind of edit: whether it applies to a process, and what it changes, with the trial's draws.
struct StagedEdit {
  const char* name;
  std::function<bool(const Process&)> applies;
  std::function<void(RecurrenceArtifactSpec&, const Base&, Rng&)> apply;
  Reach reach = Reach::Refused;
};

bool any_process(const Process&) { return true; }
bool contracted(const Process& p) { return p.strategy == GluonRecurrenceStrategy::Contracted; }
bool lc(const Process& p) { return p.strategy != GluonRecurrenceStrategy::Contracted; }
bool with_companion(const Process& p) { return p.companion; }

// An execution.json value at `path` (an unsigned integer) moved by a nonzero draw of -3 .. 3.
StagedEdit nudged_field(const char* name, std::string path, std::function<bool(const Process&)> applies) {
  return {name, std::move(applies), [path](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
            const std::int64_t value = std::stoll(json_at(base.execution_json, path));
            const std::int64_t step = 1 + draw(rng, 3);
            spec.execution_edits.push_back({path, fmt::format("{}", draw(rng, 2) == 0 || value < step ? value + step
                                                                                                     : value - step)});
          }};
}

// An execution.json value at `path` replaced by a drawn JSON text.
StagedEdit replaced_field(const char* name, std::string path, std::function<bool(const Process&)> applies,
                          std::function<std::string(const Base&, Rng&)> value) {
  return {name, std::move(applies), [path, value](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
            spec.execution_edits.push_back({path, value(base, rng)});
          }};
}

std::string drawn_digest(const Base&, Rng& rng) { return json_string(std::string(64, "0123456789abcdef"[draw(rng, 16)])); }

StagedEdit plan_edit(const char* name, std::function<bool(const Process&)> applies,
                     std::function<void(DirectRecurrencePlanParts&, Rng&)> edit) {
  return {name, std::move(applies), [edit](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
            spec.edit_plan = [edit, &rng](DirectRecurrencePlanParts& p) { edit(p, rng); };
          }};
}

StagedEdit companion_plan_edit(const char* name, std::function<void(DirectRecurrencePlanParts&, Rng&)> edit) {
  return {name, with_companion, [edit](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
            spec.edit_companion_plan = [edit, &rng](DirectRecurrencePlanParts& p) { edit(p, rng); };
          }};
}

// A row group of the plan bound to another executor that some group of its role binds, when the
// plan has one.
void rebind_row_group(DirectRecurrencePlanParts& p, Rng& rng) {
  std::vector<std::pair<std::size_t, std::uint32_t>> choices;
  for (std::size_t g = 0; g < p.row_groups.size(); ++g) {
    for (const DirectRowGroup& other : p.row_groups) {
      if (other.role == p.row_groups[g].role && other.executor != p.row_groups[g].executor) {
        choices.emplace_back(g, other.executor);
      }
    }
  }
  if (choices.empty()) return;
  const auto [group, executor] = choices[draw(rng, choices.size())];
  p.row_groups[group].executor = executor;
}

// The colour payload's u32 map `map` (0 ordered groups, 1 destinations, 2 group sectors, 3 group
// components, 4 sector owners), at the end of the payload before the coset indices.
std::span<std::uint8_t> color_map(std::vector<std::uint8_t>& bytes, int map) {
  const RecurrenceColorContraction decoded = decode_color_contraction_payload(ByteSpan(bytes.data(), bytes.size()));
  const std::size_t groups = decoded.group_count;
  const std::size_t cosets = decoded.factorization ? decoded.factorization->coset_indices.size() : 0;
  const std::size_t start = bytes.size() - 4 * (4 * groups + decoded.sector_count + cosets) + 4 * groups * map;
  return std::span<std::uint8_t>(bytes).subspan(start, 4 * (map == 4 ? decoded.sector_count : groups));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t i) {
  std::uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = value << 8 | bytes[4 * i + b];
  return value;
}
void write_u32(std::span<std::uint8_t> bytes, std::size_t i, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

StagedEdit color_payload_edit(const char* name, std::function<void(std::vector<std::uint8_t>&, Rng&)> edit) {
  return {name, contracted, [edit](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
            spec.edit_color_payload = [edit, &rng](std::vector<std::uint8_t>& bytes) { edit(bytes, rng); };
          }};
}

// Entry `i` of map `map` set to entry `j`'s value, or the two exchanged.
StagedEdit color_map_edit(const char* name, int map, bool exchange) {
  return color_payload_edit(name, [map, exchange](std::vector<std::uint8_t>& bytes, Rng& rng) {
    const std::span<std::uint8_t> entries = color_map(bytes, map);
    const std::size_t n = entries.size() / 4;
    const std::size_t i = draw(rng, n);
    const std::size_t j = (i + 1 + draw(rng, n - 1)) % n;
    const std::uint32_t a = read_u32(entries, i);
    write_u32(entries, i, read_u32(entries, j));
    if (exchange) write_u32(entries, j, a);
  });
}

const std::vector<StagedEdit>& staged_edits() {
  static const std::vector<StagedEdit> edits = {
      // execution.json: the runtime options, the runtime metadata, the colour record.
      nudged_field("the point tile size", "runtime_options.point_tile_size", any_process),
      nudged_field("the workspace MiB", "runtime_options.workspace_mib", any_process),
      replaced_field("the coupling's default alone", "runtime_metadata.runtime_parameters.0.default", any_process,
                     [](const Base&, Rng& rng) { return fmt::format("{}", 0.5 + draw(rng, 4)); }),
      {"the coupling's default and its prepared default", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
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
         spec.execution_edits.push_back(
             {"runtime_metadata.normalization.average_factor", fmt::format("{}", 0.25 * draw(rng, 5))});
       },
       Reach::Both},
      {"two public colour flows exchanged", lc,
       [](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
         const std::string flows = "runtime_metadata.public_color_flows.";
         const std::uint32_t a = draw(rng, 6), b = (a + 1 + draw(rng, 5)) % 6;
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
         spec.edit_plan = [&rng](DirectRecurrencePlanParts& p) { p.point_tile_size = 1U << draw(rng, 8); };
       },
       Reach::Built},
      {"the plan's workspace", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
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
                  p.amplitude_destinations[draw(rng, p.amplitude_destinations.size())].helicity =
                      draw(rng, p.resolved_helicities.size());
                }),
      plan_edit("a public helicity value negated", any_process,
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  std::int32_t& value = p.public_helicities[draw(rng, p.public_helicities.size())];
                  value = -value;
                }),
      // The executor records of the process binding.
      {"an executor record byte", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         spec.edit_binding = [&rng](BindingPayloadSpec& binding) {
           std::vector<std::uint8_t>& record = binding.records[draw(rng, binding.records.size())];
           record[draw(rng, record.size())] ^= static_cast<std::uint8_t>(1 + draw(rng, 255));
         };
       }},
      {"two executor records exchanged", any_process,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         spec.edit_binding = [&rng](BindingPayloadSpec& binding) {
           std::vector<std::vector<std::uint8_t>>& records = binding.records;
           std::swap(records[draw(rng, records.size())], records[draw(rng, records.size())]);
         };
       }},
      // The declarations of the artifact's inventory.
      {"a recurrence payload's owning process", any_process,
       [](RecurrenceArtifactSpec& spec, const Base& base, Rng& rng) {
         const std::string path = base.recurrence_payloads[draw(rng, base.recurrence_payloads.size())];
         const std::uint32_t owner = draw(rng, 3);  // none, the process, another
         spec.edit_payloads = [path, owner, key = base.process_key](std::vector<Payload>& payloads) {
           for (Payload& payload : payloads) {
             if (payload.path != path) continue;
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
                            const std::uint32_t count = static_cast<std::uint32_t>(p.amplitude_destinations.size());
                            p.amplitude_destinations[draw(rng, count)].sector = draw(rng, count + 1);
                          }),
      {"a companion dispatch payload byte", with_companion,
       [](RecurrenceArtifactSpec& spec, const Base&, Rng& rng) {
         spec.edit_dispatch_payload = [&rng](std::vector<std::uint8_t>& bytes) {
           bytes[draw(rng, bytes.size())] ^= static_cast<std::uint8_t>(1 + draw(rng, 255));
         };
       }},
      replaced_field("the companion's process digest", "helicity_selector_companion.process_digest", with_companion,
                     drawn_digest),
  };
  return edits;
}

TEST(ImageBuildAgreement, TheImageBuildRefusesWhatTheManifestLoadRefusesAndBuildsWhatItLoads) {
  const std::uint32_t trials = sanitized() ? 1 : 3;
  const std::vector<StagedEdit>& edits = staged_edits();
  std::vector<AgreementTally> tally(edits.size());
  for (const std::uint32_t gluons : {4U, 5U}) {
    const GluonArtifactPoints points = gluon_artifact_points(gluons, 2, 190 + gluons);
    for (const Process& process : kProcesses) {
      const RecurrenceArtifactSpec spec = process_spec(process, gluons);
      Base base{process, {}, {}, {}};
      {
        TempDir dir;
        const GeneratedRecurrenceArtifact written = write_recurrence_artifact(dir.path(), spec);
        base.process_key = written.process_key;
        base.execution_json = written.execution_json;
        const std::string process_files = fmt::format("processes/{}/", written.process_key);
        for (const Payload& payload : open_artifact_manifest(dir.path()).manifest.payloads) {
          const bool source = payload.path.ends_with("/execution.json") || payload.path.ends_with("/physics.json");
          if ((payload.path.starts_with("recurrence/") || payload.path.starts_with(process_files)) && !source) {
            base.recurrence_payloads.push_back(payload.path);
          }
        }
      }
      for (std::size_t kind = 0; kind < edits.size(); ++kind) {
        if (!edits[kind].applies(process)) continue;
        for (std::uint32_t t = 0; t < trials; ++t) {
          SCOPED_TRACE(fmt::format("{} gluons, {}, {}, trial {}", gluons, process.name, edits[kind].name, t));
          Rng rng(6151 * gluons + 1009 * kind + 97 * static_cast<std::uint64_t>(&process - kProcesses) + t);
          RecurrenceArtifactSpec edited = spec;
          edits[kind].apply(edited, base, rng);
          tally[kind].count(check_image_build_agreement(edited, points));
        }
      }
    }
  }
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    RecordProperty(edits[kind].name, fmt::format("{} not written, {} refused, {} built", tally[kind].unwritten,
                                                 tally[kind].refused, tally[kind].built));
  }
  // Each kind reaches the loads, as its table row says.
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    const Reach reach = edits[kind].reach;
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
  const auto codec = [](std::string_view reason) {
    return artifact(fmt::format("recurrence color-contraction codec: {}", reason));
  };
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
    Outcome outcome;
  };
  const GluonRecurrenceStrategy replay = GluonRecurrenceStrategy::TopologyReplay;
  const GluonRecurrenceStrategy contracted = GluonRecurrenceStrategy::Contracted;
  const auto payload = [](std::function<void(std::vector<std::uint8_t>&)> edit) {
    return [edit](RecurrenceArtifactSpec& spec) { spec.edit_color_payload = edit; };
  };
  const auto arena = [](RecurrenceArtifactSpec& spec) {
    spec.edit_plan = [](DirectRecurrencePlanParts& p) {
      p.current_arena_components = 1048576;
      p.workspace_mib = 16;
    };
  };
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
         write_u32(destinations, 1, read_u32(destinations, 0));
       }),
       codec("destination map contains a duplicate Direct-Arena destination")},
      {"group components 0 and 1 exchanged", contracted, false, payload(swap_map_entries(3)),
       codec("repeated group identities are not local-color-major/component-minor")},
      {"ordered groups 0 and 1 exchanged", contracted, true, payload(swap_map_entries(0)),
       codec("repeated group identities are not local-color-major/component-minor")},
      {"the colour payload's size one more in execution.json", contracted, true,
       [](RecurrenceArtifactSpec& spec) {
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
    spec.gluons = 4;
    spec.strategy = c.strategy;
    if (c.strategy == contracted) spec.color_payload = GluonColorPayload::SymmetricGroup;
    spec.helicity_selector_companion = c.companion;
    c.edit(spec);
    TempDir dir;
    const GeneratedRecurrenceArtifact written = write_recurrence_artifact(dir.path(), spec);
    make_recurrence_artifact_bootstrap_ready(dir.path());
    EXPECT_EQ(outcome_of([&] { load_runtime_from_artifact(dir.path(), written.process_key); }), c.outcome);
    EXPECT_EQ(outcome_of([&] { build_recurrence_bootstrap_image_of(dir.path(), written.process_key); }), c.outcome);
  }
}

}  // namespace image_build
}  // namespace
}  // namespace trindle::test
