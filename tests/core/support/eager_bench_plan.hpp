// A small eager plan for timing evaluation, with its rows also written out plainly so that a
// hand-written loop can run the same arithmetic on the same batch arrays.
//
// Shape: `sources` source currents (each on a momentum slot of its own leg), then `stages` stages
// of `currents` currents each (sharing one momentum slot of all legs); every current has 4
// components. Every stage runs `invocations` invocations of one vertex kernel, id 40, whose 3
// complex inputs are x0 = left component 0, x1 = right component 0, x2 = left component 1 and whose
// output k is x[k % 3] x[(k + 1) % 3] + x[(k + 2) % 3]. Invocation i of a stage reads values i and
// i + 1 + (i / P) % (P - 1), both mod P, of the layer below (P its width: the sources, or the
// previous stage's currents) and writes `attachments` currents, i, i + 1, ... (mod `currents`); the
// first write to a current in a stage stores, the others add. Each stage finalizes every current
// into an unpropagated value slot (a copy, no propagator). Closure j (one per last-stage current)
// is a direct closure of values j and j + 1 of the last stage into amplitude j % 2 of coherent
// group j % 2; the reduction contracts groups (0, 0), (0, 1) and (1, 1). Every row's selector
// domain is the set of groups that depend on it.
//
// Factors: with `uniform_factor` every attachment factor is exactly that value; otherwise they run
// through a palette of exact values and every fourth invocation is scaled by the real part of
// coupling 0, whose real part is model parameter 0 ("gs").
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/eager_plan_builder.hpp"

namespace trindle::test {

struct EagerBenchPlanShape {
  std::uint32_t sources = 4;
  std::uint32_t stages = 2;
  std::uint32_t currents = 16;     // per stage
  std::uint32_t invocations = 32;  // per stage
  std::uint32_t attachments = 1;   // per invocation, at most `currents`
  std::optional<std::complex<double>> uniform_factor;
};

// The rows in plain form. Values are numbered sources first (0 .. sources - 1), then stage s's
// current j as sources + s x currents + j; currents by their index within their stage.
struct EagerBenchRows {
  struct Attachment {
    std::uint32_t current = 0;
    std::complex<double> factor;
    bool accumulate = false;
  };
  struct Invocation {
    std::uint32_t left = 0;  // values
    std::uint32_t right = 0;
    bool coupled = false;  // its factors are scaled by the real part of model parameter 0
    std::vector<Attachment> attachments;
  };
  struct Closure {
    std::uint32_t left = 0;  // values
    std::uint32_t right = 0;
    std::uint32_t amplitude = 0;
    std::array<std::complex<double>, 4> coefficients;
    std::complex<double> factor;
    bool accumulate = false;  // the amplitude's first closure stores
  };
  struct Pair {
    std::uint32_t left = 0;  // amplitude groups
    std::uint32_t right = 0;
    std::complex<double> coefficient;
  };

  std::uint32_t sources = 0;
  std::uint32_t currents = 0;  // per stage
  std::uint32_t width = 4;     // components of every current and value
  std::uint32_t momentum_components = 0;  // the batch's momentum rows, all loaded
  std::vector<std::vector<Invocation>> stages;
  std::vector<Closure> closures;
  std::vector<std::vector<std::uint32_t>> groups;  // amplitudes of each reduction group
  std::vector<Pair> pairs;
  std::uint32_t amplitudes = 0;
};

struct EagerBenchPlan {
  EagerPlanFixture fixture;
  EagerBenchRows rows;
};

EagerBenchPlan eager_bench_plan(const EagerBenchPlanShape& shape = {});

}  // namespace trindle::test
