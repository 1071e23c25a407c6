/*
 * Builds the inputs, physics records and decoded processes of a colour-ordered phi^3 process, with
 * and without replay of colour sector 1 from sector 0. A replay input starts as an ordinary input
 * that computes two sectors; helpers then add the strings, sequences and exact factors the replay
 * needs to its catalogs, and the replay tables, which hold the ids of those entries, are written
 * last. The catalogs live in the builder passed by reference, so ids are valid only for the
 * builder they came from. Each decoding function pairs one input with the physics record that has
 * matching reduction groups.
 */
#include "support/eager_replay_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "eager/container/retained.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_replay_tables.hpp"

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace replay_fixtures_detail {
namespace {

using namespace colored_phi3;

// ---------------------------------------------------------------------------------------------
// Catalog entries of a written input: an equal entry when it has one, else a new one at the end.

std::uint32_t catalog_text(std::vector<std::string>& catalog, std::string_view text) {
  // The id of a text is its position in the catalog, so entries may be appended but never
  // reordered or removed once an id has been handed out.
  const auto found = std::find(catalog.begin(), catalog.end(), text);
  if (found == catalog.end()) {
    catalog.emplace_back(text);
    return static_cast<std::uint32_t>(catalog.size() - 1);
  }
  return static_cast<std::uint32_t>(found - catalog.begin());
}

// A sequence is a row of `ranges` (start, count) pointing into the flat column of `values_table`,
// and its id is the row number. Value must be the element type of that column: std::uint32_t for
// the u32 tables, std::int32_t for the i32 ones.
template <typename Value>
std::uint32_t catalog_sequence(EagerLoweringInputBuilder& b, std::string_view ranges, std::string_view values_table,
                               const std::vector<Value>& values) {
  const std::vector<Value>& flat = b.column<Value>(values_table, "value");
  const std::vector<std::uint64_t>& starts = b.u64(ranges, "start");
  const std::vector<std::uint64_t>& counts = b.u64(ranges, "count");
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const auto first = flat.begin() + static_cast<std::ptrdiff_t>(starts[s]);
    // Lengths must agree as well as values, so {0, 2} does not match a stored {0, 2, 1}. The
    // length test comes first and also keeps std::equal inside the stored row. An empty sequence
    // matches any row of count 0.
    if (counts[s] == values.size() && std::equal(values.begin(), values.end(), first)) {
      return static_cast<std::uint32_t>(s);
    }
  }
  // Both sizes are read before the tables grow, since `starts` and `flat` refer to the builder's
  // own columns. With 2 rows and 5 flat values, adding {0, 1, 2} gives row 2 with start 5 and
  // count 3, and 8 flat values.
  const std::size_t id = starts.size();
  const std::size_t start = flat.size();
  b.set_rows(ranges, id + 1);
  b.u64(ranges, "start")[id] = start;
  b.u64(ranges, "count")[id] = values.size();
  b.set_rows(values_table, start + values.size());
  std::vector<Value>& out = b.column<Value>(values_table, "value");
  std::copy(values.begin(), values.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  return static_cast<std::uint32_t>(id);
}

std::uint32_t catalog_word(EagerLoweringInputBuilder& b, const std::array<std::uint32_t, 4>& word) {
  const std::vector<std::uint32_t> values(word.begin(), word.end());
  return catalog_sequence(b, "u32_sequence_ranges", "u32_sequence_values", values);
}

std::uint32_t catalog_sectors(EagerLoweringInputBuilder& b, const std::vector<std::uint32_t>& sectors) {
  return catalog_sequence(b, "u32_sequence_ranges", "u32_sequence_values", sectors);
}

// A real exact factor of canonical text `text`, as the process inputs write them.
std::uint32_t catalog_factor(EagerLoweringInputBuilder& b, double value, std::string_view text) {
  // An existing factor is recognised by its canonical text alone and its stored value is not
  // compared, so one text must go with one value throughout an input.
  const std::uint32_t canonical = catalog_text(b.string_catalog, text);
  const std::vector<std::uint32_t>& texts = b.u32("exact_factors", "canonical_string_id");
  const auto found = std::find(texts.begin(), texts.end(), canonical);
  if (found != texts.end()) return static_cast<std::uint32_t>(found - texts.begin());
  // The new row number is taken before set_rows, because `texts` refers to the column that
  // set_rows resizes.
  const std::size_t id = texts.size();
  const std::uint32_t ir = catalog_text(b.canonical_ir_catalog, "ir:exact:" + std::string(text));
  b.set_rows("exact_factors", id + 1);
  b.f64("exact_factors", "real")[id] = value;
  b.f64("exact_factors", "imaginary")[id] = 0.0;
  b.u32("exact_factors", "canonical_string_id")[id] = canonical;
  b.u8("exact_factors", "exact_source")[id] = 0;
  b.u32("exact_factors", "exact_ir_id")[id] = ir;
  // The factor has its own "ir:exact:" entry and no source entry, which the missing id marks.
  b.u32("exact_factors", "source_ir_id")[id] = kEagerMissingId;
  return static_cast<std::uint32_t>(id);
}

// Replaces the rows of every table of `tables` in the input.
void write_retained_tables(EagerLoweringInputBuilder& b, const std::vector<RetainedTable>& tables) {
  for (const RetainedTable& table : tables) {
    // The row count is set first, then each column is replaced whole, so the rows already there do
    // not survive.
    b.set_rows(table.name, table.row_count);
    for (const RetainedColumn& column : table.columns) {
      std::visit(
          [&](const auto& values) {
            using Value = typename std::decay_t<decltype(values)>::value_type;
            // The variant alternative held by the column decides Value, and with it the typed
            // column of the builder that is assigned.
            b.column<Value>(table.name, column.name) = values;
          },
          column.values);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The replay.

// Sector 1 from sector 0: legs 1 and 2 exchanged.
const std::vector<ReplayLabelPair> kExchangeOneTwo = {{1, 2}, {2, 1}};

// The "lc_replay_" tables of the replay, of `kind` (1 LC, 2 colour).
LcReplayTables lc_replay_tables(EagerLoweringInputBuilder& b, std::uint8_t kind) {
  // The factor 1 is entered once and its id shared by both members of the group.
  const std::uint32_t unit = catalog_factor(b, 1.0, "1");
  LcReplayGroupSpec group;
  group.representative_sector_id = 0;
  group.materialized_sector_id = 0;
  group.proof_algorithm_string_id = catalog_text(b.string_catalog, kReplayProofAlgorithm);
  group.proof_digest_string_id = catalog_text(b.string_catalog, kReplayProofDigest);
  // A member holds its sector, factor id, sign and label pairs. Sector 0 has no pairs and stands
  // for itself; sector 1 takes the exchange. Sector 2 is in no group and is therefore passed as
  // the residual below, so that the three physical sectors are all accounted for.
  group.members = {{0, unit, 1, {}}, {1, unit, 1, kExchangeOneTwo}};
  return present_lc_replay_tables(kind, catalog_sectors(b, {0, 1, 2}), catalog_sectors(b, kReplayComputedSectors),
                                  {group}, {2});
}

// Describes how two computed coherent groups fill three physical groups and how those three are
// then contracted in colour. Every factor, word and helicity row is entered in the catalogs of `b`
// first, and the rows hold only ids.
ColorReplayTables color_replay_tables(EagerLoweringInputBuilder& b) {
  const std::uint32_t unit = catalog_factor(b, 1.0, "1");
  const std::uint32_t helicities =
      catalog_sequence(b, "i32_sequence_ranges", "i32_sequence_values", std::vector<std::int32_t>{0, 0, 0, 0});
  std::vector<ColorReplayPhysicalGroupRow> groups;
  for (std::uint32_t g = 0; g < kSectorCount; ++g) {
    // Group id and colour sector are the same number here, which the routes and the contraction
    // entries below rely on when they name a physical group by its sector.
    groups.push_back({g, g, catalog_word(b, kSectorWords[g]), helicities, unit});
  }
  // Coherent group 0 computes sector 0, coherent group 1 sector 2.
  const std::vector<ColorReplayMappingSpec> mappings = {{{}, {{0, 0, unit}, {1, 2, unit}}},
                                                        {kExchangeOneTwo, {{0, 1, unit}}}};
  const std::uint32_t diagonal = catalog_factor(b, kColorDiagonal.value, kColorDiagonal.text);
  const std::uint32_t off_diagonal = catalog_factor(b, kColorOffDiagonal.value, kColorOffDiagonal.text);
  const std::uint32_t twice = catalog_factor(b, 2.0, "2");
  std::vector<ColorReplayEntryRow> entries;
  for (std::uint32_t left = 0; left < kSectorCount; ++left) {
    // Starting at `left` visits each unordered pair once: 3 diagonal and 3 off-diagonal entries.
    // The factor 2 on the latter stands for the mirrored pair. With all amplitudes 1 the sum is 3
    // * 23/3 + 3 * 2 * (-4/3) = 15, the same as over the full 3 x 3 matrix.
    for (std::uint32_t right = left; right < kSectorCount; ++right) {
      entries.push_back(left == right ? expanded_color_replay_entry(left, right, diagonal, unit)
                                      : expanded_color_replay_entry(left, right, off_diagonal, twice));
    }
  }
  return present_color_replay_tables(std::move(groups), mappings, std::move(entries));
}

// ---------------------------------------------------------------------------------------------
// The physics.

ProcessPhysics colored_phi3_physics_of(ColorAccuracy accuracy) {
  // Fills just the part shared by the LC and contracted records. Coverage, colour components,
  // reduction and selectors are left for the caller to set.
  ProcessPhysics physics;
  physics.schema_version = 1;
  physics.kind = "velmorra-resolved-physics";
  physics.process_id = kProcessId;
  physics.process = kProcess;
  physics.color_accuracy = accuracy;
  for (std::uint64_t i = 0; i < 4; ++i) {
    physics.external_particles.push_back(
        {i, i + 1, "phi", kPhiPdg, i < 2 ? ParticleRole::Initial : ParticleRole::Final, i, {"E", "px", "py", "pz"}});
  }
  physics.helicities.push_back({"h0", 0, {0, 0, 0, 0}, true, false, "h0", 1.0});
  physics.model_parameters = {{"g", ParameterKind::External, 2.0, 0.0, true},
                              {"m", ParameterKind::Mass, 0.5, 0.0, true}};
  return physics;
}

// LC flows "flow:s"; `representatives[s]` is the sector whose flow represents sector s.
ProcessPhysics lc_physics(const std::array<std::uint32_t, kSectorCount>& representatives,
                          const std::vector<std::uint32_t>& computed) {
  ProcessPhysics physics = colored_phi3_physics_of(ColorAccuracy::Lc);
  physics.coverage = {"complete", "complete", "physical-lc-flows", 0};
  for (std::uint32_t s = 0; s < kSectorCount; ++s) {
    // A flow counts as computed exactly when it represents itself. With representatives {0, 0, 2},
    // flow 1 is not computed and points to "flow:0".
    physics.color_components.push_back(LcColorFlow{fmt::format("flow:{}", s), s,
                                                   {kSectorWords[s].begin(), kSectorWords[s].end()},
                                                   representatives[s] == s, fmt::format("flow:{}", representatives[s]),
                                                   1.0});
  }
  physics.reduction.kind = ReductionKind::LcDiagonal;
  for (std::size_t k = 0; k < computed.size(); ++k) {
    // The group number is the position in `computed`, not the sector: with {0, 2}, "group:1" holds
    // "flow:2". This has to follow the coherent-group order of the input.
    const std::string flow = fmt::format("flow:{}", computed[k]);
    physics.reduction.groups.push_back({fmt::format("group:{}", k), "h0", flow, {"h0"}, {flow}});
  }
  physics.selectors = {true, true, false};
  return physics;
}

DecodedEagerProcess decoded(EagerLoweringInputBuilder input, ProcessPhysics physics) {
  // Input and physics are moved into the lowering, so each call needs freshly built ones. The
  // kernel specs are the same for every variant, which leaves the replay as the difference between
  // a pair of plans.
  return lower_and_decode_eager_process(std::move(input), colored_phi3_kernel_specs(), std::move(physics));
}

}  // namespace
}  // namespace replay_fixtures_detail

using namespace replay_fixtures_detail;
using namespace colored_phi3;

EagerLoweringInputBuilder colored_phi3_plain_input() {
  return colored_phi3_eager_lowering_input({{0, 1, 2}, false, false});
}

EagerLoweringInputBuilder colored_phi3_lc_replay_input() {
  EagerLoweringInputBuilder b = colored_phi3_eager_lowering_input({kReplayComputedSectors, false, false});
  // Making the replay tables also appends to the catalogs of `b`, and it finishes before any row
  // is written, so the ids in the rows already exist.
  write_retained_tables(b, lc_replay_retained_tables(lc_replay_tables(b, 1)));
  return b;
}

EagerLoweringInputBuilder colored_phi3_contracted_plain_input() {
  return colored_phi3_eager_lowering_input({{0, 1, 2}, true, true});
}

EagerLoweringInputBuilder colored_phi3_color_replay_input() {
  // The last flag stays false: a contraction over the two computed coherent groups would leave out
  // sector 1. The replay tables bring the contraction over all three physical groups instead.
  EagerLoweringInputBuilder b = colored_phi3_eager_lowering_input({kReplayComputedSectors, true, false});
  // Kept as a separate step because both table makers append to the catalogs of `b`; as two
  // arguments of one call their order, and so the ids, would be unspecified.
  const LcReplayTables lc = lc_replay_tables(b, 2);
  write_retained_tables(b, replay_retained_tables(lc, color_replay_tables(b)));
  return b;
}

// Each flow represents itself, so all three are computed and get a group.
ProcessPhysics colored_phi3_plain_physics() { return lc_physics({0, 1, 2}, {0, 1, 2}); }

// The first list maps sector 1 to flow 0, and the second leaves it without a group of its own. The
// two lists must agree: a sector is in the second exactly when it maps to itself in the first.
ProcessPhysics colored_phi3_lc_replay_physics() { return lc_physics({0, 0, 2}, kReplayComputedSectors); }

ProcessPhysics colored_phi3_contracted_physics() {
  ProcessPhysics physics = colored_phi3_physics_of(ColorAccuracy::Nlc);
  physics.coverage = {"complete", "contracted", "contracted-color", 0};
  physics.color_components.push_back(ContractedColor{"color:contracted", 0, "colour summed over the adjoint legs"});
  physics.reduction.kind = ReductionKind::ContractedColor;
  // There are three groups for both contracted inputs. In the plain one they match the coherent
  // groups, in the replay one the physical groups, although only two sectors are computed there.
  for (std::uint32_t k = 0; k < kSectorCount; ++k) {
    physics.reduction.groups.push_back(
        {fmt::format("group:{}", k), "h0", "color:contracted", {"h0"}, {"color:contracted"}});
  }
  physics.selectors = {true, false, false};
  return physics;
}

std::vector<EagerPreparedKernel> colored_phi3_kernel_specs() { return phi3_eager_kernel_specs(); }

DecodedEagerProcess decoded_colored_phi3_plain() {
  return decoded(colored_phi3_plain_input(), colored_phi3_plain_physics());
}

DecodedEagerProcess decoded_colored_phi3_lc_replay() {
  return decoded(colored_phi3_lc_replay_input(), colored_phi3_lc_replay_physics());
}

DecodedEagerProcess decoded_colored_phi3_contracted_plain() {
  return decoded(colored_phi3_contracted_plain_input(), colored_phi3_contracted_physics());
}

DecodedEagerProcess decoded_colored_phi3_color_replay() {
  // Takes the same physics record as the contracted plain process, so the two results can be
  // compared group by group.
  return decoded(colored_phi3_color_replay_input(), colored_phi3_contracted_physics());
}

}  // namespace trindle::test
