// Opening a 256 MiB kolvex container (snapshot, whole-file SHA-256, validation) against plain
// SHA-256 of the same bytes. Opening is dominated by hashing; the goal is at least 70% of the
// plain hashing throughput.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>

#include <benchmark/benchmark.h>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trindle;

// Four members of 64 MiB each make the 256 MiB of payload; the container's own records come on
// top, so the file is slightly larger.
constexpr std::size_t kMemberCount = 4;
constexpr std::size_t kMemberSize = 64u << 20;

// The container, written once into a private temporary directory that is removed at exit.
struct Fixture {
  fs::path dir;
  fs::path path;
  std::vector<std::uint8_t> file_bytes;
  // SHA-256 of file_bytes, handed to each open as the digest the container is expected to have.
  Sha256Digest digest{};

  Fixture() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's inside `pattern` itself, so
    // after the call the string is the real directory name.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kolvex-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    path = dir / "bench.kolvex";

    std::vector<std::uint8_t> payload(kMemberSize);
    // A fixed starting state gives the same payload on every run.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (std::uint8_t& b : payload) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // The top byte is taken because the low bits of a generator modulo 2^64 repeat after short
      // periods.
      b = static_cast<std::uint8_t>(state >> 56);
    }
    std::vector<KolvexMember> members;
    for (std::size_t i = 0; i < kMemberCount; ++i) {
      // Every member carries the same payload; only the number in its name differs.
      members.emplace_back("tables/member-" + std::to_string(i) + ".bin", KolvexMemberKind::EagerRuntimeTable,
                           KolvexBytesSource{payload});
    }
    kolvex_publish_container(path, std::move(members));

    // Read back from disk, so that the plain hash covers exactly the bytes an open has to hash,
    // container records included.
    std::ifstream in(path, std::ios::binary);
    file_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    digest = sha256(file_bytes);
  }
  ~Fixture() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_KolvexOpen(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    UniqueFd fd(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      state.SkipWithError("could not open the container");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    // The container is destroyed at the end of each iteration, so its release is timed along with
    // the opening.
    const KolvexContainer container = open_kolvex_container(std::move(fd), f.path, f.digest);
    benchmark::DoNotOptimize(container.layout().entries.data());
  }
  // Both benchmarks count the size of the whole file per iteration, so their bytes per second
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.file_bytes.size()));
}

void BM_Sha256Plain(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const Sha256Digest digest = sha256(f.file_bytes);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.file_bytes.size()));
}

BENCHMARK(BM_KolvexOpen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Built after the arguments are accepted, so a mistyped flag ends the program before the file is
  // written.
  fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
