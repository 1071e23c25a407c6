// The records of an on-the-fly execution manifest: what their strict readers read, keep as none,
// and refuse.
#include "recurrence/on_the_fly/execution_manifest_parts.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/record.hpp"
#include "support/json_edit.hpp"
#include "support/on_the_fly_manifest_fixture.hpp"

namespace trindle::execution_manifest_parts_test {
namespace {

// The document reader hands its callback a single untyped pointer, so the record reader and the
// place for its result travel together in one object. T must be default constructible, because
// value exists before anything is read.
template <typename T>
struct ReadTarget {
  T (*read)(JsonTextReader&);
  T value{};
};

// What reading the whole document `text` with `read` gives: the value as `show` describes it, or
// the reader's message without its position.
template <typename T, typename Show>
std::string reading(T (*read)(JsonTextReader&), std::string_view text, Show show) {
  // Only the function pointer is given; value starts out value-initialised. The object stays alive
  // on this stack frame for the whole read, which the pointer passed below relies on.
  ReadTarget<T> target{read};
  try {
    read_json_document_with(
        text,
        [](JsonTextReader& reader, void* p) {
          // The cast must name exactly the type of target, as the compiler cannot check a pointer
          // that went through void.
          auto& t = *static_cast<ReadTarget<T>*>(p);
          t.value = t.read(reader);
        },
        &target);
  } catch (const JsonReadError& error) {
    // Cutting at " at line " keeps the expected texts free of positions. If the marker is absent,
    // find gives npos and substr returns the whole message. Other exception types are not caught
    // and would fail the test.
    return error.message().substr(0, error.message().find(" at line "));
  }
  // Reached only when the whole document was read without an error, so show never describes a
  // half-read record.
  return show(target.value);
}

// Both paths are shown, joined by a space, so a swap of the two fields would be visible.
std::string kernel_pack(std::string_view text) {
  return reading(&read_on_the_fly_kernel_pack_reference, text,
                 [](const OnTheFlyKernelPackReference& r) { return r.manifest_path + " " + r.payload_root; });
}

std::string options(std::string_view text) {
  return reading(&read_on_the_fly_runtime_options, text, [](const OnTheFlyRuntimeOptions& r) {
    return fmt::format("tile {} threads {}", r.point_tile_size, r.query_construction_threads);
  });
}

// Anything other than Complete is shown as contracted. The policy description uses this too, so
// both tables share the same words.
std::string coverage_name(OnTheFlyColorCoverage coverage) {
  return coverage == OnTheFlyColorCoverage::Complete ? "complete" : "contracted";
}

std::string coverage(std::string_view text) {
  return reading(&read_on_the_fly_color_coverage, text, &coverage_name);
}

std::string census(std::string_view text) {
  return reading(&read_on_the_fly_selector_census, text, [](const OnTheFlySelectorCensus& r) {
    return fmt::format("helicities {} flows {}", r.physical_helicity_count, r.physical_color_flow_count);
  });
}

// Shows the coverage, word, reflection flag and helicity count. The census's colour flow count is
// left out, so a wrong value there would be noticed only by the census cases.
std::string policy(std::string_view text) {
  return reading(&read_on_the_fly_selector_policy, text, [](const OnTheFlySelectorPolicy& r) {
    // An absent word prints as "none" and an empty one as "[]", which lets the cases tell null
    // from an empty list.
    std::string word = "none";
    if (r.reference_color_word) {
      word = "[";
      for (const std::uint32_t label : *r.reference_color_word) {
        // The size exceeds 1 once a label follows the opening bracket, so the first label gets no
        // space before it: 0, 7, 7 gives "[0 7 7]".
        word += (word.size() > 1 ? " " : "") + std::to_string(label);
      }
      word += "]";
    }
    return fmt::format("{} word {} {} helicities {}", coverage_name(r.color_coverage), word,
                       r.trace_reflections_folded ? "folded" : "unfolded", r.selector_census.physical_helicity_count);
  });
}

// Lists are described by their lengths only, and the seed number is the count of external sources
// inside the seed identity. Cases on this record therefore check its shape, not the values in
// those lists.
std::string metadata(std::string_view text) {
  return reading(&read_on_the_fly_runtime_metadata, text, [](const OnTheFlyRuntimeMetadata& r) {
    return fmt::format("{} defaults, {} legs, seed {}, contraction {}", r.prepared_parameter_defaults.size(),
                       r.external_legs.size(), r.process_seed_identity.external_sources.size(),
                       r.color_contraction ? r.color_contraction->path : "none");
  });
}

// Of the five fields, kind, schema version and path are shown. For ["k", 65535, "a", "p", "s"] the
// text is "k schema 65535 p", so the third and fifth values are read but not compared.
std::string container(std::string_view text) {
  return reading(&read_on_the_fly_runtime_container, text, [](const OnTheFlyRuntimeContainer& r) {
    return fmt::format("{} schema {} {}", r.kind, r.schema_version, r.path);
  });
}

// The array form of `object`: the values of `names[0]` to `names[count - 1]`, in that order.
std::string array_of(std::string_view object, const std::vector<std::string_view>& names, std::size_t count) {
  // names must follow the record's own field order, because an array carries no keys, and count
  // must not exceed its size. A smaller count gives a shortened array: with 2 the result holds
  // just the first two values.
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out.append(i > 0 ? "," : "").append(test::json_at(object, names[i]));
  return out + "]";
}

// Each record can be read from an object or an array. A short array is refused with the length
// found, and one with too many elements as trailing characters. In an object, an unknown, repeated
// or missing field is refused by name, unless the missing one is optional.
TEST(OnTheFlyExecutionManifestParts, ReadStrictlyByFormAndType) {
  // The records are cut from one complete manifest, so each edited case starts from a readable
  // record and differs from it only in the edit.
  const std::string manifest = test::on_the_fly_manifest_json();
  const std::string pack = test::json_at(manifest, "kernel_pack");
  const std::string opts = test::json_at(manifest, "runtime_options");
  const std::string pol = test::json_at(manifest, "selector_policy");
  const std::string meta = test::json_at(manifest, "runtime_metadata");
  const std::string box = test::json_at(manifest, "runtime_container");
  const std::string contraction = test::on_the_fly_color_contraction_json();
  // This is the order of the array form. The optional contraction comes last, so 7 values leave it
  // off and still read, while 6 also lose the seed identity and are refused.
  const std::vector<std::string_view> metadata_names = {
      "runtime_parameters", "prepared_parameter_defaults", "parameter_projection", "external_legs",
      "particle_masses",    "normalization",               "process_seed_identity", "color_contraction"};
  // The fixture's own metadata reads with no contraction, so the case where one is present has to
  // add it.
  const std::string meta_with_contraction = test::json_with(meta, "color_contraction", contraction);
  // An array form with nine elements, ending in two empty lists. It reads without error and gives
  // a seed count of 0, which shows that the record reader asks for the elements but not for any
  // sources.
  const std::string bare_seed_identity = R"(["", "", "", "", "", "", "", [], []])";

  // The describing functions share one signature, which lets records of different types sit in one
  // table. Number cases probe the limits of each width: 4294967295 is the last u32 and 4294967296
  // is refused, as is 2^64 for a u64 and 65536 for a u16. The form counts too: 1e2 is a whole
  // number but is refused as floating point.
  const struct {
    std::string (*read)(std::string_view);
    std::string text;
    std::string expected;
  } cases[] = {
      // Kernel pack.
      {&kernel_pack, pack, "model/eager-kernel-pack.json model/eager-kernels"},
      {&kernel_pack, R"(["m.json", "k"])", "m.json k"},
      {&kernel_pack, R"(["m.json"])", "invalid length 1, expected struct OnTheFlyKernelPackReference with 2 elements"},
      {&kernel_pack, R"({"manifest_path": "m.json", "payload_root": 1})",
       "invalid type: integer `1`, expected a string"},
      {&kernel_pack, "null", "invalid type: unit value, expected struct OnTheFlyKernelPackReference"},

      // Runtime options: 0 threads is the lane's to refuse; anything but a u32 fails here.
      {&options, opts, "tile 64 threads 2"},
      {&options, test::json_with(opts, "query_construction_threads", "0"), "tile 64 threads 0"},
      {&options, "[1, 4294967295]", "tile 1 threads 4294967295"},
      {&options, "[64, -1]", "invalid value: integer `-1`, expected u32"},
      {&options, "[64, 1.5]", "invalid type: floating point `1.5`, expected u32"},
      {&options, "[64, 1e2]", "invalid type: floating point `100.0`, expected u32"},
      {&options, "[64, 4294967296]", "invalid value: integer `4294967296`, expected u32"},
      {&options, R"({"point_tile_size": 64, "query_threads": 2})",
       "unknown field `query_threads`, expected `point_tile_size` or `query_construction_threads`"},
      {&options, R"({"point_tile_size": 64})", "missing field `query_construction_threads`"},
      {&options, R"({"point_tile_size": 64, "point_tile_size": 64})", "duplicate field `point_tile_size`"},

      // Colour coverage.
      {&coverage, R"("complete")", "complete"},
      {&coverage, R"("contracted")", "contracted"},
      {&coverage, R"({"contracted": null})", "contracted"},
      {&coverage, R"("Complete")", "unknown variant `Complete`, expected `complete` or `contracted`"},
      {&coverage, R"("leading")", "unknown variant `leading`, expected `complete` or `contracted`"},
      {&coverage, R"({"full": null})", "unknown variant `full`, expected `complete` or `contracted`"},

      // Selector census: both counts are 64-bit.
      {&census, "[4294967296, 1]", "helicities 4294967296 flows 1"},
      {&census, "[18446744073709551616, 1]", "invalid value: integer `18446744073709551616`, expected u64"},
      {&census, "[16]", "invalid length 1, expected struct OnTheFlySelectorCensus with 2 elements"},

      // Selector policy: the reference colour word is optional, its labels are not judged here.
      {&policy, pol, "complete word [1 2 3 4] folded helicities 16"},
      {&policy, test::json_without(pol, "reference_color_word"), "complete word none folded helicities 16"},
      {&policy, test::json_with(pol, "reference_color_word", "null"), "complete word none folded helicities 16"},
      {&policy, test::json_with(pol, "reference_color_word", "[]"), "complete word [] folded helicities 16"},
      {&policy, test::json_with(pol, "reference_color_word", "[0, 7, 7]"),
       "complete word [0 7 7] folded helicities 16"},
      {&policy, R"([{"contracted": null}, null, false, [4294967296, 1]])",
       "contracted word none unfolded helicities 4294967296"},
      {&policy, R"(["complete", null, true])",
       "invalid length 3, expected struct OnTheFlySelectorPolicy with 4 elements"},
      {&policy, R"(["complete", [1], true, [16, 6], 0])", "trailing characters"},
      {&policy, test::json_with(pol, "color_coverage", R"("Complete")"),
       "unknown variant `Complete`, expected `complete` or `contracted`"},
      {&policy, test::json_with(pol, "reference_color_word", "[-1]"), "invalid value: integer `-1`, expected u32"},
      {&policy, test::json_with(pol, "trace_reflections_folded", "1"), "invalid type: integer `1`, expected a boolean"},

      // Runtime metadata: only the colour-contraction companion may be none, or left off the array.
      {&metadata, meta, "1 defaults, 4 legs, seed 4, contraction none"},
      {&metadata, meta_with_contraction, "1 defaults, 4 legs, seed 4, contraction on-the-fly-color.bin"},
      {&metadata, test::json_with(meta, "color_contraction", "null"), "1 defaults, 4 legs, seed 4, contraction none"},
      {&metadata, array_of(meta, metadata_names, 7), "1 defaults, 4 legs, seed 4, contraction none"},
      {&metadata, array_of(test::json_with(meta, "color_contraction", "null"), metadata_names, 8),
       "1 defaults, 4 legs, seed 4, contraction none"},
      {&metadata, array_of(meta_with_contraction, metadata_names, 8),
       "1 defaults, 4 legs, seed 4, contraction on-the-fly-color.bin"},
      {&metadata, array_of(meta, metadata_names, 6),
       "invalid length 6, expected struct OnTheFlyRuntimeMetadata with 8 elements"},
      {&metadata, test::json_with(meta, "prepared_parameter_defaults", "[[1.2, 0], [0, 0], [-3, 1e300]]"),
       "3 defaults, 4 legs, seed 4, contraction none"},
      {&metadata, test::json_with(meta, "prepared_parameter_defaults", "[[1.2]]"),
       "invalid length 1, expected an array of length 2"},
      {&metadata, test::json_with(meta, "prepared_parameter_defaults", "[[1.2, 0, 0]]"), "trailing characters"},
      {&metadata, test::json_with(meta, "process_seed_identity", bare_seed_identity),
       "1 defaults, 4 legs, seed 0, contraction none"},
      {&metadata, test::json_with(meta, "process_seed_identity", "{}"), "missing field `abi`"},
      {&metadata, test::json_with(meta, "external_legs.1", "[1, 2, 21, 21]"),
       "invalid length 4, expected struct RecurrenceExternalLeg with 5 elements"},
      {&metadata, test::json_with(meta, "color_contraction", R"({"abi": "x"})"), "missing field `path`"},
      {&metadata, test::json_with(meta, "colour_contraction", "null"),
       "unknown field `colour_contraction`, expected one of `runtime_parameters`, `prepared_parameter_defaults`, "
       "`parameter_projection`, `external_legs`, `particle_masses`, `normalization`, `process_seed_identity`, "
       "`color_contraction`"},

      // Runtime container: the values are the loader's to judge; the schema is a u16.
      {&container, box, "velmorra-on-the-fly-runtime-container schema 1 on-the-fly-runtime.kolvex"},
      {&container, test::json_with(box, "schema_version", "2"),
       "velmorra-on-the-fly-runtime-container schema 2 on-the-fly-runtime.kolvex"},
      {&container, R"(["k", 65535, "a", "p", "s"])", "k schema 65535 p"},
      {&container, test::json_with(box, "schema_version", "65536"), "invalid value: integer `65536`, expected u16"},
      {&container, R"(["k", 1, "a", "p"])",
       "invalid length 4, expected struct OnTheFlyRuntimeContainer with 5 elements"},
  };
  for (const auto& c : cases) {
    // The document text identifies a failing case, since the cases have no names.
    SCOPED_TRACE(c.text);
    // A described value and a refusal message are both strings, so one comparison serves the cases
    // that read and those that must fail.
    EXPECT_EQ(c.read(c.text), c.expected);
  }
}

}  // namespace
}  // namespace trindle::execution_manifest_parts_test
