// Reading a ~40 MB JSON document of 100k records three ways: the strict typed read into
// declared records, the generic value tree, and simdjson's DOM parser over the same bytes.
// The goal is the typed read within 3x of simdjson's DOM parse time; the ratio is printed
// after the runs.
//
// The same three readers then take the execution manifest of a large process (see
// execution_manifest_document.hpp), read as the engine's own `ExecutionManifest` records, and
// its ratio is printed beside the first.
//
// The value tree rows also report its peak heap use in bytes per input byte ("heap/byte"), and
// two more documents test the tree where it is weakest: an object of 100k keys in descending
// order, and an 8 MB array of small integers.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


#include <benchmark/benchmark.h>

#include <fmt/core.h>
#include <simdjson.h>

#include "records/execution_manifest.hpp"
#include "execution_manifest_document.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"
#include "support/heap_meter.hpp"
#include "timing_reporter.hpp"

namespace bench_records {

using namespace trindle;

// The spec below lists its strings in the order of these enumerators, and make_document writes the
// same four spellings. A new stage has to be added in step.
enum class Stage { Draft, Review, Released, Retired };
// The pointer is unnamed and unread: its type alone selects this overload. The spec is built on
// the first call and returned by reference afterwards.
const EnumSpec& json_enum_spec(const Stage*) {
  static const EnumSpec spec = make_enum_spec("Stage", {"draft", "review", "released", "retired"});
  return spec;
}

struct Point {
  double x = 0;
  double y = 0;
  std::uint32_t layer = 0;
};
const RecordSpec& json_record_spec(const Point*) {
  static const RecordSpec spec = make_record_spec<Point>("Point", kManifestRecords, {
      field<&Point::x>("x"),
      field<&Point::y>("y"),
      field<&Point::layer>("layer", Presence::Defaulted),
  });
  return spec;
}

struct Owner {
  std::string name;
  std::uint64_t account = 0;
  bool verified = false;
};
const RecordSpec& json_record_spec(const Owner*) {
  static const RecordSpec spec = make_record_spec<Owner>("Owner", kManifestRecords, {
      field<&Owner::name>("name"),
      field<&Owner::account>("account"),
      field<&Owner::verified>("verified"),
  });
  return spec;
}

// The generator writes the note and the parent in every entry, as null or as a value, but leaves
// archived out of about one entry in three. The typed read thus meets both null and absent fields.
struct Entry {
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  std::uint32_t revision = 0;
  std::uint64_t size_bytes = 0;
  double weight = 0;
  double score = 0;
  bool enabled = false;
  bool archived = false;
  Stage stage = Stage::Draft;
  Point origin;
  Owner owner;
  std::vector<std::uint32_t> counts;
  std::optional<std::string> note;
  std::optional<std::uint32_t> parent;
};
// The key strings must match those written by make_document. Fields given without a Presence
// argument are ones the generator writes in every entry.
const RecordSpec& json_record_spec(const Entry*) {
  static const RecordSpec spec = make_record_spec<Entry>("Entry", kManifestRecords, {
      field<&Entry::id>("id"),
      field<&Entry::name>("name"),
      field<&Entry::path>("path"),
      field<&Entry::revision>("revision"),
      field<&Entry::size_bytes>("size_bytes"),
      field<&Entry::weight>("weight"),
      field<&Entry::score>("score"),
      field<&Entry::enabled>("enabled"),
      field<&Entry::archived>("archived", Presence::Defaulted),
      field<&Entry::stage>("stage"),
      field<&Entry::origin>("origin"),
      field<&Entry::owner>("owner"),
      field<&Entry::counts>("counts"),
      field<&Entry::note, NullableText>("note", Presence::OptionalDefaulted),
      field<&Entry::parent>("parent", Presence::Optional),
  });
  return spec;
}

struct Catalog {
  std::string name;
  std::uint32_t format = 0;
  std::vector<Entry> entries;
};
const RecordSpec& json_record_spec(const Catalog*) {
  static const RecordSpec spec = make_record_spec<Catalog>("Catalog", kManifestRecords, {
      field<&Catalog::name>("name"),
      field<&Catalog::format>("format"),
      field<&Catalog::entries>("entries"),
  });
  return spec;
}

}  // namespace bench_records

namespace {

using namespace trindle;
using bench_records::Catalog;

// Sets both the number of generated entries and the count that the three readers are checked
// against.
constexpr std::size_t kEntryCount = 100'000;

// A linear congruential generator with a fixed seed, so every run of the program times the same
// document.
class Random {
 public:
  // The low bits of such a generator repeat with short periods, so the lowest 11 are dropped. The
  // result has 53 bits.
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return state_ >> 11;
  }
  // Requires a nonzero n, as the remainder by zero is undefined. The result lies in 0 to n - 1.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Dropping one more bit leaves 52, and dividing by 2^52 gives a value in [0, 1) without
  // rounding.
  double unit() { return static_cast<double>(next() >> 1) / static_cast<double>(std::uint64_t{1} << 52); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

// Expects a finite value. The shortest text that reads back to the same double is written, which
// fits easily in 32 characters. A whole number such as 250 comes out as "250" and gets ".0" added,
// while 2.5e-05 is left as it is.
void append_double(std::string& out, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
  // Keep floats recognisable as such.
  if (std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)).find_first_of(".e") ==
      std::string_view::npos) {
    out += ".0";
  }
}

// Fields are written in a fixed order, each drawing from the one generator as it goes. Inserting,
// removing or moving a draw changes the rest of the document, and timings from before and after
// are then taken on different text.
std::string make_document() {
  // Some words hold multi-byte UTF-8, so the readers also face text outside ASCII.
  static constexpr std::array<std::string_view, 8> kWords = {
      "alpha", "bravo", "kernel", "Zürich", "東京", "señal", "delta", "gamma"};
  static constexpr std::array<std::string_view, 4> kStages = {"draft", "review", "released", "retired"};
  // These are already escaped for JSON and go between the quotes unchanged: the C++ literal \\n
  // puts a backslash and an n in the document. The last but one is plain, and the emoji is a
  // surrogate pair that a reader must join into one character.
  static constexpr std::array<std::string_view, 6> kNotes = {
      "checked by \\\"nightly\\\" run", "line one\\nline two", "path C:\\\\temp\\\\x",
      "caf\\u00e9 au lait", "plain note", "emoji \\ud83d\\ude00 ok"};
  Random random;
  std::string out;
  // 48 MiB, above the expected size of about 40 MB, so the string need not be regrown and copied
  // while it is filled.
  out.reserve(48u << 20);
  out += "{\n  \"name\": \"bench catalog\",\n  \"format\": 3,\n  \"entries\": [\n";
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    if (i != 0) out += ",\n";
    out += "    {\"id\": ";
    // Ids are distinct and too large for 32 bits. Entry 2, for example, gets 1000000015838.
    out += std::to_string(1'000'000'000'000ull + i * 7919);
    out += ", \"name\": \"";
    out += kWords[random.below(kWords.size())];
    out += '-';
    out += std::to_string(i);
    if (random.below(8) == 0) out += " \\\"quoted\\\"";
    out += "\", \"path\": \"/data/";
    out += kWords[random.below(kWords.size())];
    out += "/shard-";
    out += std::to_string(random.below(4096));
    out += "/part-";
    out += std::to_string(i);
    out += ".bin\", \"revision\": ";
    out += std::to_string(random.below(100'000));
    out += ", \"size_bytes\": ";
    // Of the 53 bits drawn, 33 remain, so sizes reach 8589934591 and need the 64-bit field.
    out += std::to_string(random.next() >> 20);
    out += ", \"weight\": ";
    append_double(out, random.unit() * 1000.0);
    out += ", \"score\": ";
    // Scores lie between -0.0005 and 0.0005, so the smaller ones are printed with an exponent and
    // the number parsers meet that form too.
    append_double(out, (random.unit() - 0.5) * 1e-3);
    out += ", \"enabled\": ";
    out += random.below(2) != 0 ? "true" : "false";
    // Written in about two entries of three. In the rest the key is absent, and the typed read has
    // to fall back on the field's default.
    if (random.below(3) != 0) {
      out += ", \"archived\": ";
      out += random.below(4) == 0 ? "true" : "false";
    }
    out += ", \"stage\": \"";
    out += kStages[random.below(kStages.size())];
    out += "\", \"origin\": {\"x\": ";
    append_double(out, random.unit() * 200.0 - 100.0);
    out += ", \"y\": ";
    append_double(out, random.unit() * 200.0 - 100.0);
    out += ", \"layer\": ";
    out += std::to_string(random.below(16));
    out += "}, \"owner\": {\"name\": \"";
    out += kWords[random.below(kWords.size())];
    out += " team\", \"account\": ";
    out += std::to_string(random.next() >> 12);
    out += ", \"verified\": ";
    out += random.below(2) != 0 ? "true" : "false";
    out += "}, \"counts\": [";
    // Gives 2 to 7 numbers, so the array is not empty.
    const std::size_t count = 2 + random.below(6);
    for (std::size_t k = 0; k < count; ++k) {
      if (k != 0) out += ", ";
      out += std::to_string(random.below(1'000'000));
    }
    out += "], \"note\": ";
    if (random.below(3) == 0) {
      out += '"';
      out += kNotes[random.below(kNotes.size())];
      out += '"';
    } else {
      out += "null";
    }
    out += ", \"parent\": ";
    // The test of i comes first because below(0) would divide by zero. Otherwise the parent is the
    // position of an earlier entry, not its id.
    if (i != 0 && random.below(2) == 0) {
      out += std::to_string(random.below(i));
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "\n  ]\n}\n";
  return out;
}

// Member order matters: padded copies text, so text must be declared first. The copy carries the
// spare bytes that simdjson may read past the end of its input. The constructor body runs once
// both are ready.
struct Fixture {
  std::string text = make_document();
  simdjson::padded_string padded{text};

  Fixture() {
    // Each reader must accept the whole document before it is timed.
    const Catalog catalog = read_json_document<Catalog>(text);
    if (catalog.entries.size() != kEntryCount) std::fprintf(stderr, "typed read: wrong entry count\n");
    const JsonValue tree = parse_json_document(text);
    // The lookup yields a null pointer when the key is missing, so it is tested before the array
    // is read.
    const JsonValue* entries = tree.find("entries");
    if (entries == nullptr || entries->as_array().size() != kEntryCount) {
      std::fprintf(stderr, "value tree: wrong entry count\n");
    }
    simdjson::dom::parser parser;
    simdjson::dom::array array;
    // An error at any step of the chain is carried along to the final get. The size is read only
    // after success, since the array is not filled otherwise.
    if (parser.parse(padded)["entries"].get_array().get(array) != simdjson::SUCCESS || array.size() != kEntryCount) {
      std::fprintf(stderr, "simdjson: parse failed\n");
    }
  }
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

// The value tree's peak heap use per byte of the document, as a column of the row.
void report_tree_heap(benchmark::State& state, const std::string& text) {
  // The program links the tests' heap meter, which weighs every block operator new hands out.
  const std::size_t peak = trindle::test::heap_peak_of([&] {
    // The tree lives and dies inside the measured call, so the peak belongs to a single parse.
    JsonValue tree = parse_json_document(text);
    benchmark::DoNotOptimize(&tree);
  });
  state.counters["heap/byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_TypedRead(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // The catalog is destroyed at the end of each iteration, so the time includes freeing its
    // strings and vectors as well as reading them.
    Catalog catalog = read_json_document<Catalog>(f.text);
    benchmark::DoNotOptimize(catalog.entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_ValueTree(benchmark::State& state) {
  const Fixture& f = fixture();
  // Runs one extra parse before the timed loop, which keeps the heap measurement out of the
  // timing.
  report_tree_heap(state, f.text);
  for (auto _ : state) {
    JsonValue tree = parse_json_document(f.text);
    benchmark::DoNotOptimize(&tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
  const Fixture& f = fixture();
  simdjson::dom::parser parser;  // reused, as a DOM parser is meant to be
  for (auto _ : state) {
    // The element is a light handle into memory owned by the parser, and the next parse replaces
    // what it refers to. Unlike the other two readers, this loop does not free a whole result on
    // each pass.
    simdjson::dom::element document;
    if (parser.parse(f.padded).get(document) != simdjson::SUCCESS) {
      // SkipWithError does not leave the loop by itself, so the break has to follow it.
      state.SkipWithError("simdjson parse failed");
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

// Each run lasts at least two seconds to steady the ratios. The main function looks up the times
// by these function names, so a rename must be made there as well.
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ValueTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One object of 100k keys written in descending order: building its tree must stay O(n log n).
std::string make_descending_keys() {
  constexpr std::size_t kKeys = 100'000;
  std::string out = "{";
  // Counts from 100000 down to 1. The index is unsigned, so the loop stops at zero rather than
  // testing for a negative value.
  for (std::size_t i = kKeys; i > 0; --i) {
    if (i != kKeys) out += ',';
    // Padding to six digits makes text order agree with numeric order. Without it "key-99999"
    // would sort after "key-100000" and the keys would not be strictly descending.
    out += fmt::format("\"key-{:06}\":{}", i, i % 1000);
  }
  out += '}';
  return out;
}

// An 8 MB array of small integers: the tree's worst ratio of memory to text.
std::string make_small_integers() {
  std::string out = "[";
  // The length of the text ends the loop, not a count. Values 0 to 99 with their commas average
  // 2.9 bytes, so 8 MiB holds about 2.9 million elements.
  for (std::size_t i = 0; out.size() < (8u << 20); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(i % 100);
  }
  out += ']';
  return out;
}

// Takes a function rather than a string, so a document is generated when its benchmark first runs
// and not at registration.
void BM_ValueTreeOf(benchmark::State& state, const std::string& (*document)()) {
  const std::string& text = document();
  report_tree_heap(state, text);
  for (auto _ : state) {
    JsonValue tree = parse_json_document(text);
    benchmark::DoNotOptimize(&tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The static keeps one copy of the text, as the library may enter the benchmark function several
// times while it settles on an iteration count.
const std::string& descending_keys() {
  static const std::string text = make_descending_keys();
  return text;
}
const std::string& small_integers() {
  static const std::string text = make_small_integers();
  return text;
}

BENCHMARK_CAPTURE(BM_ValueTreeOf, DescendingKeys, &descending_keys)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ValueTreeOf, SmallIntegers, &small_integers)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The execution manifest of a large process.

// The byte offset named by a message's " at line L column C", if it has one.
std::optional<std::size_t> offset_in_message(const std::string& document, const std::string& message) {
  // Searches from the end, so that similar wording earlier in the message is not taken for the
  // position.
  const std::size_t at = message.rfind(" at line ");
  std::size_t line = 0;
  std::size_t column = 0;
  // The search result is tested first, since npos must not be added to the pointer. Both numbers
  // have to be read for the position to count.
  if (at == std::string::npos || std::sscanf(message.c_str() + at, " at line %zu column %zu", &line, &column) != 2) {
    return std::nullopt;
  }
  std::size_t offset = 0;
  for (std::size_t l = 1; l < line; ++l) {
    offset = document.find('\n', offset);
    if (offset == std::string::npos) return std::nullopt;
    ++offset;
  }
  // Clamped to the document's size, which keeps the result a valid start for substr even when the
  // error is at the very end.
  return std::min(offset + column - 1, document.size());
}

// Stops the run with the reader's message and the text around the place it names.
[[noreturn]] void refuse_manifest(std::string_view reader, const std::string& document, const std::exception& error) {
  const std::string message = error.what();
  std::fprintf(stderr, "execution manifest: %.*s refused the generated document: %s\n",
               static_cast<int>(reader.size()), reader.data(), message.c_str());
  if (const auto offset = offset_in_message(document, message)) {
    // The comparison avoids unsigned wrap-around near the start: offset 1000 gives 840, while
    // offset 100 gives 0.
    const std::size_t from = *offset > 160 ? *offset - 160 : 0;
    std::fprintf(stderr, "  near: ...%s <<HERE>> %s...\n", document.substr(from, *offset - from).c_str(),
                 document.substr(*offset, 80).c_str());
  }
  std::exit(1);
}

// Views need not end in a null character, so they are printed with an explicit length, which
// printf expects as an int.
[[noreturn]] void manifest_mismatch(std::string_view reader, std::string_view what, std::size_t found,
                                    std::size_t expected) {
  std::fprintf(stderr, "execution manifest: %.*s read %zu %.*s, the document has %zu\n",
               static_cast<int>(reader.size()), reader.data(), found, static_cast<int>(what.size()), what.data(),
               expected);
  std::exit(1);
}

// The document comes before the padded copy made from it. In contrast to the catalog's fixture, a
// failed check here ends the program, so no timings are reported for a manifest that was read
// wrongly.
struct ManifestFixture {
  bench_manifest::ManifestDocument document = bench_manifest::make_execution_manifest();
  simdjson::padded_string padded{document.text};

  ManifestFixture() {
    // Each reader must accept the whole document, and take in every slot, stage and root, before
    // it is timed.
    const bench_manifest::ManifestCounts& want = document.counts;
    // Declared outside the try block so that the checks below can use it. They are reached only
    // after a successful read, because the handler does not return.
    ExecutionManifest manifest;
    try {
      manifest = read_json_document<ExecutionManifest>(document.text);
    } catch (const std::exception& error) {
      refuse_manifest("the typed read", document.text, error);
    }
    const ExecutionPlan& plan = manifest.runtime_schema;
    std::size_t interactions = 0;
    // Interactions are nested in the stages, so their total is summed for comparison with the
    // document's single count.
    for (const GenericStageManifest& stage : plan.stages) interactions += stage.interactions.size();
    // The expected count is one more than the listed stages: 12 stages give 13. When the optional
    // part is absent the result is 0, not 1.
    const std::size_t evaluators =
        manifest.compiled.stage_evaluators ? manifest.compiled.stage_evaluators->stages.size() + 1 : 0;
    const std::pair<std::size_t, std::size_t> checks[] = {
        {plan.current_storage.current_slots.size(), want.current_slots},
        {plan.value_storage.value_slots.size(), want.value_slots},
        {plan.momentum_slots.size(), want.momentum_slots},
        {plan.stages.size(), want.stages},
        {interactions, want.interactions},
        {plan.amplitude_stage.roots.size(), want.amplitude_roots},
        {plan.source_fill.sources.size(), want.sources},
        {evaluators, want.stage_evaluators},
    };
    // Paired with the checks above by index, so both arrays must keep the same order and length.
    constexpr std::string_view kWhat[] = {"current slots", "value slots", "momentum slots", "stages",
                                          "interactions",  "amplitude roots", "sources", "stage evaluators"};
    for (std::size_t i = 0; i < std::size(checks); ++i) {
      if (checks[i].first != checks[i].second) {
        manifest_mismatch("the typed read", kWhat[i], checks[i].first, checks[i].second);
      }
    }

    try {
      const JsonValue tree = parse_json_document(document.text);
      const JsonValue* schema = tree.find("runtime_schema");
      // Each lookup goes on only if the one before it succeeded. A missing key anywhere on the
      // path ends as a count of 0 and is reported as a mismatch instead of dereferencing null.
      const JsonValue* storage = schema != nullptr ? schema->find("value_storage") : nullptr;
      const JsonValue* slots = storage != nullptr ? storage->find("value_slots") : nullptr;
      const std::size_t found = slots != nullptr ? slots->as_array().size() : 0;
      if (found != want.value_slots) manifest_mismatch("the value tree", "value slots", found, want.value_slots);
    } catch (const std::exception& error) {
      refuse_manifest("the value tree", document.text, error);
    }

    simdjson::dom::parser parser;
    simdjson::dom::array slots;
    // The chain passes the first error on to the result, so a missing key and a syntax error are
    // both reported by the message below.
    const auto result = parser.parse(padded)["runtime_schema"]["value_storage"]["value_slots"].get_array().get(slots);
    if (result != simdjson::SUCCESS) {
      std::fprintf(stderr, "execution manifest: simdjson refused the generated document: %s\n",
                   simdjson::error_message(result));
      std::exit(1);
    }
    if (slots.size() != want.value_slots) manifest_mismatch("simdjson", "value slots", slots.size(), want.value_slots);
  }
};

// The first caller pays for generating and checking the manifest. That is main, before any
// benchmark runs.
const ManifestFixture& manifest_fixture() {
  static const ManifestFixture instance;
  return instance;
}

void BM_ManifestTypedRead(benchmark::State& state) {
  const ManifestFixture& f = manifest_fixture();
  for (auto _ : state) {
    ExecutionManifest manifest = read_json_document<ExecutionManifest>(f.document.text);
    // Passing the address of a deeply nested vector keeps the compiler from treating the read as
    // unused.
    benchmark::DoNotOptimize(manifest.runtime_schema.value_storage.value_slots.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.text.size()));
}

void BM_ManifestValueTree(benchmark::State& state) {
  const ManifestFixture& f = manifest_fixture();
  report_tree_heap(state, f.document.text);
  for (auto _ : state) {
    JsonValue tree = parse_json_document(f.document.text);
    benchmark::DoNotOptimize(&tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.text.size()));
}

void BM_ManifestSimdjsonDom(benchmark::State& state) {
  const ManifestFixture& f = manifest_fixture();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element document;
    if (parser.parse(f.padded).get(document) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson parse failed");
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  // Counts the bytes of the document without the padding, so the rate is on the same basis as for
  // the other two readers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.text.size()));
}

BENCHMARK(BM_ManifestTypedRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ManifestValueTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ManifestSimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// Options are handled first, then both documents are built and described, then the benchmarks run,
// and last the ratios are worked out from the times the reporter kept.
int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Calling fixture() here builds and checks the catalog ahead of the timing table. This happens
  // whichever benchmarks are selected.
  std::printf("document: %.1f MB, %zu records; simdjson implementation: %s\n",
              static_cast<double>(fixture().text.size()) / 1e6, kEntryCount,
              simdjson::get_active_implementation()->name().c_str());
  const bench_manifest::ManifestCounts& counts = manifest_fixture().document.counts;
  std::printf("execution manifest: %.1f MB; %zu current slots, %zu value slots, %zu stages with %zu interactions,"
              " %zu amplitude roots, %zu stage evaluators with %zu input components\n",
              static_cast<double>(manifest_fixture().document.text.size()) / 1e6, counts.current_slots,
              counts.value_slots, counts.stages, counts.interactions, counts.amplitude_roots, counts.stage_evaluators,
              counts.input_components);
  // Stdout may be buffered when it goes to a pipe or a file, so the heading is pushed out before
  // the long runs start.
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The times are optional and are tested before use, so a ratio is printed only if both of its
  // benchmarks have one.
  const auto typed = reporter.time_of("BM_TypedRead");
  const auto tree = reporter.time_of("BM_ValueTree");
  const auto simd = reporter.time_of("BM_SimdjsonDom");
  // With 90 ms against 30 ms this prints 3.00, which just meets the goal. The figure is for
  // reading only: the exit status does not depend on it.
  if (typed && simd) std::printf("typed read / simdjson DOM time: %.2f (goal: at most 3)\n", *typed / *simd);
  if (tree && simd) std::printf("value tree / simdjson DOM time: %.2f\n", *tree / *simd);
  const auto manifest_typed = reporter.time_of("BM_ManifestTypedRead");
  const auto manifest_tree = reporter.time_of("BM_ManifestValueTree");
  const auto manifest_simd = reporter.time_of("BM_ManifestSimdjsonDom");
  if (manifest_typed && manifest_simd) {
    std::printf("execution manifest: typed read / simdjson DOM time: %.2f\n", *manifest_typed / *manifest_simd);
  }
  if (manifest_tree && manifest_simd) {
    std::printf("execution manifest: value tree / simdjson DOM time: %.2f\n", *manifest_tree / *manifest_simd);
  }
  benchmark::Shutdown();
  return 0;
}
