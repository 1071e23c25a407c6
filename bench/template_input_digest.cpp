// The content digest of a recurrence template input (`recurrence_template_input_digest`) on a
// generated input of about 256 MiB, against one SHA-256 over the same column bytes laid end to end,
// in the same run. The input has the 33 template tables with their column counts, every table with
// the same number of rows: u32 columns of pseudo-random elements, the digest catalog's 32-byte values
// and one byte per row of string bytes. Goal: the content digest at most 1.1x the plain SHA-256 (the
// columns are hashed in place, never copied for hashing).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/builder_bridge/template_input_digest.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;
using namespace trindle::builder_bridge;

// Generates one large set of template tables and times two digests over the same column contents.
// While the tables are built, each column's bytes are also appended to a flat buffer, so the plain
// hash reads the same data in the same order as it was laid down. Both benchmarks use one cached
// input, which main creates before the runs so that generation is not timed.
constexpr std::size_t kBenchTargetBytes = std::size_t{256} << 20;

// Steps a 64-bit linear congruential generator that relies on unsigned wraparound, and folds high
// bits into the weaker low ones. The last copy is cut to what remains: 13 bytes are written as 8
// and then 5. The state is passed by reference, so the next column continues the sequence.
void fill_pseudo_random(std::span<std::byte> bytes, std::uint64_t& state) {
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t word = state ^ (state >> 29);
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, bytes.size() - i));
  }
}

// A tail of 0 means a one-dimensional column of `rows` elements; a tail of 32 gives the shape
// {rows, 32} and 32 times as many elements.
BuilderColumn bench_column(std::string name, ColumnElementType type, std::size_t rows, std::size_t tail,
                           std::uint64_t& state) {
  BuilderColumn column{std::move(name), {rows}, ColumnElements::allocate(type, rows * (tail == 0 ? 1 : tail))};
  if (tail != 0) column.shape.push_back(tail);
  fill_pseudo_random(column.elements.writable_bytes(), state);
  return column;
}

struct GeneratedInput {
  RecurrenceTemplateInputTables tables;
  std::vector<std::uint8_t> column_bytes;  // every column's bytes, end to end
};

GeneratedInput generate() {
  std::size_t bytes_per_row = 0;
  for (const TemplateTableCount& table : TEMPLATE_TABLE_INVENTORY) {
    // These row sizes must agree with the column types chosen in the filling loop below: a u32
    // plus a 32-byte value here, a single byte for string_bytes, and 4 bytes per column elsewhere.
    if (table.name == "digest_catalog") {
      bytes_per_row += 4 + 32;
    } else if (table.name == "string_bytes") {
      bytes_per_row += 1;
    } else {
      bytes_per_row += 4 * table.column_count;
    }
  }
  // Rounds down, so the total stays at or just under the target.
  const std::size_t rows = kBenchTargetBytes / bytes_per_row;
  GeneratedInput out;
  out.tables.abi = std::string(kRecurrenceTemplateInputAbi);
  out.tables.catalog_digest = sha256(std::string_view("catalog"));
  out.tables.compiled_model_digest = sha256(std::string_view("model"));
  out.tables.prepared_kernel_pack_digest = sha256(std::string_view("pack"));
  out.tables.tables.reserve_tables(TEMPLATE_TABLE_INVENTORY.size());
  out.column_bytes.reserve(rows * bytes_per_row);
  std::uint64_t state = 1;
  for (const TemplateTableCount& inventory : TEMPLATE_TABLE_INVENTORY) {
    BuilderTable table(std::string(inventory.name), rows, TableWording::Template);
    for (std::size_t c = 0; c < inventory.column_count; ++c) {
      // Column 1 of the digest catalog holds the 32-byte values; its column 0 falls through to the
      // u32 case.
      BuilderColumn column = inventory.name == "digest_catalog" && c == 1
                                 ? bench_column("value", ColumnElementType::u8, rows, 32, state)
                             : inventory.name == "string_bytes"
                                 ? bench_column("value", ColumnElementType::u8, rows, 0, state)
                                 : bench_column(fmt::format("column_{}", c), ColumnElementType::u32, rows, 0, state);
      // A view into the column, so its bytes must be copied out before the column is moved into
      // the table.
      const std::span<const std::uint8_t> bytes = column.elements.bytes();
      out.column_bytes.insert(out.column_bytes.end(), bytes.begin(), bytes.end());
      table.add_column(std::move(column));
    }
    out.tables.tables.add_table(std::move(table));
  }
  // Computed once the tables are complete, since the digest covers their content.
  out.tables.digest = recurrence_template_input_digest(out.tables);
  out.tables.canonical_digest = out.tables.digest;
  return out;
}

const GeneratedInput& generated() {
  static const GeneratedInput input = generate();
  return input;
}

void BM_TemplateInputDigest(benchmark::State& state) {
  const RecurrenceTemplateInputTables& tables = generated().tables;
  for (auto _ : state) {
    std::string digest = recurrence_template_input_digest(tables);
    benchmark::DoNotOptimize(digest);
  }
  // Counts column bytes alone, as the SHA-256 benchmark does, so that the two reported throughputs
  // can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(generated().column_bytes.size()));
}

void BM_ColumnBytesSha256(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = generated().column_bytes;
  for (auto _ : state) {
    Sha256Digest digest = sha256(std::span<const std::uint8_t>(bytes));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_TemplateInputDigest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ColumnBytesSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Forces generation before any timing starts. The front table's row count can speak for the rest
  // because one row count is used throughout.
  const GeneratedInput& input = generated();
  std::printf("generated template input: 33 tables of %llu rows, %zu column bytes\n",
              static_cast<unsigned long long>(input.tables.tables.tables().front().row_count()),
              input.column_bytes.size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Content digest time over plain hash time, so lower is better and 1.0 would mean no overhead.
  trindle::bench::print_ratio(reporter, "BM_TemplateInputDigest", "BM_ColumnBytesSha256",
                              "template input content digest / SHA-256 of the column bytes", 1.1);
  benchmark::Shutdown();
  return 0;
}
