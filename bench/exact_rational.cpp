// Exact rational arithmetic against GMP's rationals, on the same operands in the same run:
// checked_add / mpq_add, checked_mul / mpq_mul, cmp / mpq_cmp and parse_decimal_parts /
// mpq_set_str followed by mpq_canonicalize (the parser reduces; mpq_set_str alone does not).
// Each iteration runs over 10^6 operand pairs of one size:
//   small  numerators and denominators up to 2^40, independent;
//   large  up to 2^120, paired so that the operation succeeds: sums of fractions whose
//          denominators are d and d k (k < 64), products of n/d with (d u)/(n v) (u, v < 64), and
//          any pairs for the order and the texts.
// Results are compared with GMP's before the runs; after them the GMP / exact time ratios are
// printed (goals: at least 4 for small operands, at least 1 for large ones).

#include <gmp.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "timing_reporter.hpp"

#include "recurrence/exact/exact_rational.hpp"

namespace {

using namespace trindle;

constexpr std::size_t kExactBenchPairs = 1000000;

// Parallel arrays: index i is one operand pair in each of them, and the GMP vectors hold the same
// values as their exact counterparts. They store __mpq_struct because mpq_t is an array type and
// cannot be a vector element.
struct ExactBenchOperands {
  std::vector<ExactRational> add_left, add_right, mul_left, mul_right, cmp_left, cmp_right;
  std::vector<std::string> numerator_texts, denominator_texts, gmp_texts;
  std::vector<__mpq_struct> gmp_add_left, gmp_add_right, gmp_mul_left, gmp_mul_right, gmp_cmp_left, gmp_cmp_right;
};

// Copies numerator and denominator separately and does not canonicalize, so it relies on the exact
// value being reduced with a positive denominator, as GMP's rational functions require.
void set_gmp(mpq_ptr out, const ExactRational& value) {
  const auto put = [](mpz_ptr z, ExactInteger v) {
    // The magnitude is formed in unsigned arithmetic, where negation is defined even for the most
    // negative value: -2^127 gives 2^127.
    const unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    const std::uint64_t words[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
    // Two 8-byte words, least significant first, in native byte order and with all bits used. The
    // value 2^64 + 5 arrives as the words 5 and 1.
    mpz_import(z, 2, -1, 8, 0, 0, words);
    // mpz_import produces only non-negative numbers, so the sign is put back here.
    if (v < 0) mpz_neg(z, z);
  };
  put(mpq_numref(out), value.numerator);
  put(mpq_denref(out), value.denominator);
}

// GMP copies of the values (never cleared: they live as long as the program).
std::vector<__mpq_struct> gmp_copies(const std::vector<ExactRational>& values) {
  // Sized once before any mpq_init. The structs point to heap limbs, so an element-wise copy would
  // share those limbs with the original.
  std::vector<__mpq_struct> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    mpq_init(&out[i]);
    set_gmp(&out[i], values[i]);
  }
  return out;
}

class ExactBenchSource {
 public:
  explicit ExactBenchSource(std::uint64_t seed) : random_(seed) {}
  // 1 .. 2^bits - 1.
  ExactInteger positive(int bits) {
    // Two 64-bit draws fill 128 bits and the mask keeps the low ones. With 6 bits the mask is 63,
    // and a draw of 0 is turned into 1, so the result can serve as a denominator.
    const unsigned __int128 raw = (static_cast<unsigned __int128>(random_()) << 64) | random_();
    const auto value = static_cast<ExactInteger>(raw & ((static_cast<unsigned __int128>(1) << bits) - 1));
    return value == 0 ? 1 : value;
  }
  // One further draw decides the sign by its low bit. Zero cannot occur, because positive() starts
  // at 1.
  ExactInteger signed_value(int bits) { return random_() & 1 ? -positive(bits) : positive(bits); }

 private:
  std::mt19937_64 random_;
};

// The seed is fixed for each size, so every run measures the same operands.
ExactBenchOperands make_operands(bool large) {
  ExactBenchSource source(large ? 120 : 40);
  const int bits = large ? 120 : 40;
  ExactBenchOperands o;
  for (std::size_t i = 0; i < kExactBenchPairs; ++i) {
    const ExactInteger n1 = source.signed_value(bits), n2 = source.signed_value(bits);
    const ExactInteger d1 = source.positive(bits), d2 = source.positive(bits);
    if (large) {
      const ExactInteger k = source.positive(6), u = source.positive(6), v = source.positive(6);
      o.add_left.push_back(ExactRational(n1, d1));
      // The common denominator is d1 * k, below 2^126, and the numerator n1 * k + n2 stays within
      // 2^126. Two independent 120-bit denominators could need about 240 bits.
      o.add_right.push_back(ExactRational(n2, d1 * k));
      const ExactRational a(n1, d1);
      o.mul_left.push_back(a);
      // Built from the reduced a, so the product collapses to u/v with the sign of n1. For -6/4, u
      // = 5 and v = 7: a is -3/2, the right operand is 10/21 and the product is -5/7. The
      // magnitude keeps this denominator positive.
      o.mul_right.push_back(ExactRational(a.denominator * u, (a.numerator < 0 ? -a.numerator : a.numerator) * v));
    } else {
      // 40-bit operands need no pairing: a common denominator stays below 2^80 and the summed
      // numerators below 2^81.
      o.add_left.push_back(ExactRational(n1, d1));
      o.add_right.push_back(ExactRational(n2, d2));
      o.mul_left.push_back(ExactRational(n2, d1));
      o.mul_right.push_back(ExactRational(n1, d2));
    }
    // An order has no rational result that must fit, so the operands are independent, although
    // cross products of large ones can approach 2^240.
    o.cmp_left.push_back(ExactRational(n1, d2));
    o.cmp_right.push_back(ExactRational(n2, d1));
    o.numerator_texts.push_back(exact_integer_decimal_text(n1));
    o.denominator_texts.push_back(exact_integer_decimal_text(d1));
    // Both parsers get the same unreduced fraction, here in the n/d form that mpq_set_str reads.
    o.gmp_texts.push_back(o.numerator_texts.back() + "/" + o.denominator_texts.back());
  }
  o.gmp_add_left = gmp_copies(o.add_left);
  o.gmp_add_right = gmp_copies(o.add_right);
  o.gmp_mul_left = gmp_copies(o.mul_left);
  o.gmp_mul_right = gmp_copies(o.mul_right);
  o.gmp_cmp_left = gmp_copies(o.cmp_left);
  o.gmp_cmp_right = gmp_copies(o.cmp_right);
  return o;
}

const ExactBenchOperands& operands(bool large) {
  // The first call builds both sizes, whichever one is asked for. main triggers it through
  // compare_results, which keeps this setup out of the timings.
  static const ExactBenchOperands small_operands = make_operands(false);
  static const ExactBenchOperands large_operands = make_operands(true);
  return large ? large_operands : small_operands;
}

bool same_value(const ExactRational& value, mpq_srcptr expected) {
  mpq_t mine;
  mpq_init(mine);
  set_gmp(mine, value);
  // mpq_equal compares numerators and denominators directly, so an exact result that was not
  // reduced would count as a mismatch.
  const bool equal = mpq_equal(mine, expected) != 0;
  mpq_clear(mine);
  return equal;
}

// Every timed operation succeeds and agrees with GMP.
void compare_results() {
  mpq_t r;
  mpq_init(r);
  for (const bool large : {false, true}) {
    const ExactBenchOperands& o = operands(large);
    for (std::size_t i = 0; i < kExactBenchPairs; ++i) {
      mpq_add(r, &o.gmp_add_left[i], &o.gmp_add_right[i]);
      bool ok = same_value(ExactRational::checked_add(o.add_left[i], o.add_right[i]), r);
      mpq_mul(r, &o.gmp_mul_left[i], &o.gmp_mul_right[i]);
      ok = ok && same_value(ExactRational::checked_mul(o.mul_left[i], o.mul_right[i]), r);
      const int order = mpq_cmp(&o.gmp_cmp_left[i], &o.gmp_cmp_right[i]);
      const auto mine = ExactRational::cmp(o.cmp_left[i], o.cmp_right[i]);
      // mpq_cmp promises only the sign of its result, so the signs are compared. Agreement on
      // "less" and on "equal" also settles "greater".
      ok = ok && (mine < 0) == (order < 0) && (mine == 0) == (order == 0);
      mpq_set_str(r, o.gmp_texts[i].c_str(), 10);
      mpq_canonicalize(r);
      ok = ok && same_value(ExactRational::parse_decimal_parts(o.numerator_texts[i], o.denominator_texts[i]), r);
      if (!ok) throw std::runtime_error("exact arithmetic disagrees with GMP");
    }
  }
  mpq_clear(r);
}

// Runs `operation` over every operand pair of one size, once per iteration.
template <typename Operation>
void run_exact_pairs(benchmark::State& state, Operation operation) {
  // The operation is a template parameter, so its call can be inlined into the loop. Counting
  // pairs as items makes the reported rate one of single operations.
  for (auto _ : state) {
    for (std::size_t i = 0; i < kExactBenchPairs; ++i) operation(i);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kExactBenchPairs));
}

// A GMP rational for results, cleared with the benchmark.
struct GmpBenchResult {
  mpq_t value;
  GmpBenchResult() { mpq_init(value); }
  ~GmpBenchResult() { mpq_clear(value); }
};

void BM_ExactAdd(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  run_exact_pairs(state, [&](std::size_t i) {
    benchmark::DoNotOptimize(ExactRational::checked_add(o.add_left[i], o.add_right[i]));
  });
}
void BM_GmpAdd(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  GmpBenchResult r;
  run_exact_pairs(state, [&](std::size_t i) {
    mpq_add(r.value, &o.gmp_add_left[i], &o.gmp_add_right[i]);
    benchmark::DoNotOptimize(r.value);
  });
}
void BM_ExactMul(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  run_exact_pairs(state, [&](std::size_t i) {
    benchmark::DoNotOptimize(ExactRational::checked_mul(o.mul_left[i], o.mul_right[i]));
  });
}
void BM_GmpMul(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  GmpBenchResult r;
  run_exact_pairs(state, [&](std::size_t i) {
    mpq_mul(r.value, &o.gmp_mul_left[i], &o.gmp_mul_right[i]);
    benchmark::DoNotOptimize(r.value);
  });
}
void BM_ExactCmp(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  run_exact_pairs(state,
                  [&](std::size_t i) { benchmark::DoNotOptimize(ExactRational::cmp(o.cmp_left[i], o.cmp_right[i])); });
}
void BM_GmpCmp(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  run_exact_pairs(state,
                  [&](std::size_t i) { benchmark::DoNotOptimize(mpq_cmp(&o.gmp_cmp_left[i], &o.gmp_cmp_right[i])); });
}
void BM_ExactParse(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  run_exact_pairs(state, [&](std::size_t i) {
    benchmark::DoNotOptimize(ExactRational::parse_decimal_parts(o.numerator_texts[i], o.denominator_texts[i]));
  });
}
void BM_GmpParse(benchmark::State& state, bool large) {
  const ExactBenchOperands& o = operands(large);
  GmpBenchResult r;
  run_exact_pairs(state, [&](std::size_t i) {
    mpq_set_str(r.value, o.gmp_texts[i].c_str(), 10);
    mpq_canonicalize(r.value);
    benchmark::DoNotOptimize(r.value);
  });
}

// Gives names such as add/exact/small. Registration and the later lookup of times both use it, so
// the two cannot drift apart.
std::string exact_case(const char* operation, const char* side, bool large) {
  return std::string(operation) + "/" + side + (large ? "/large" : "/small");
}

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  // Runs before any registration, so a disagreement with GMP ends the program without timings.
  compare_results();
  const struct {
    const char* name;
    void (*exact)(benchmark::State&, bool);
    void (*gmp)(benchmark::State&, bool);
  } operations[] = {{"add", BM_ExactAdd, BM_GmpAdd},
                    {"mul", BM_ExactMul, BM_GmpMul},
                    {"cmp", BM_ExactCmp, BM_GmpCmp},
                    {"parse", BM_ExactParse, BM_GmpParse}};
  for (const bool large : {false, true}) {
    for (const auto& operation : operations) {
      benchmark::RegisterBenchmark(exact_case(operation.name, "exact", large).c_str(), operation.exact, large)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(exact_case(operation.name, "gmp", large).c_str(), operation.gmp, large)
          ->Unit(benchmark::kMillisecond);
    }
  }
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const bool large : {false, true}) {
    for (const auto& operation : operations) {
      const auto exact = reporter.time_of(exact_case(operation.name, "exact", large));
      const auto gmp = reporter.time_of(exact_case(operation.name, "gmp", large));
      // A case without a measured time, for instance one left out by a benchmark filter, prints no
      // ratio.
      if (exact && gmp) {
        // The time covers one iteration over all pairs: 0.005 s for 10^6 pairs is 5 ns per
        // operation. A ratio above 1 means the exact arithmetic is faster.
        std::printf("%-5s %s operands: GMP / exact time %.2f (goal: at least %s), %.1f ns per exact operation\n",
                    operation.name, large ? "large" : "small", *gmp / *exact, large ? "1" : "4",
                    *exact * 1e9 / static_cast<double>(kExactBenchPairs));
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
