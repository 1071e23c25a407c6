// Contact-orbit owner lookups (`contact_orbit_owner_lookup`) of the contact-orbit template's two
// owners over every disjoint pair of parent keys of an eight-leg process (a source key per leg, a
// composite per set of two to seven legs in each state the owners take), against building the two
// parent views alone, in the same run. Goal: the lookups at most 3x the views.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "recurrence/contact_orbit_owner/staged_contributions.hpp"
#include "recurrence/template/template_gate.hpp"
#include "support/template_builder.hpp"
#include "timing_reporter.hpp"

namespace {

using namespace trindle;

// Builds one fixed set of parent keys and times two loops over it with Google Benchmark. The first
// call of fixture() resolves the owners from the template, creates the keys and lists the index
// pairs; later calls return the same object, so both benchmarks walk identical data. main calls it
// before the runs, which keeps its construction out of the timings, then runs both benchmarks and
// prints their ratio. The leg count sets the width of the support masks.
constexpr std::uint32_t kBenchLegs = 8;

struct LookupFixture {
  std::vector<ContactOrbitTransitionBinding> owners;
  std::vector<RecurrenceKey> keys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // disjoint supports, both orders
};

const LookupFixture& fixture() {
  static const LookupFixture built = [] {
    LookupFixture f;
    const RecurrenceTemplate validated =
        validate_recurrence_template_input(test::template_input_of(test::contact_orbit_template()));
    const RecurrenceTemplateView& view = validated.view();
    for (const TemplateTransitionRecord& transition : view.transition_records) {
      const TemplateColorContractionRecord& colour = view.color_contraction_records[transition.color_contraction_template_id];
      ContactOrbitTransitionContext context;
      context.witnesses = view.lc_color_transition_witness_records.subspan(colour.witness_start, colour.witness_count);
      // Owners keep the order of the transition records; the indices 0 and 1 below rely on that
      // order.
      f.owners.push_back(*resolve_transition_contact_orbit_steps(view, transition, context));
    }
    // Owner 0 gives its first input state and owner 1 gives both of its own, so the fixture needs
    // at least two owners.
    const std::uint32_t states[] = {f.owners[0].input_states[0], f.owners[1].input_states[0],
                                    f.owners[1].input_states[1]};
    std::vector<std::uint32_t> masks;
    // Masks run from 1 to 254: the empty set is no support, and the full mask 255 could have no
    // disjoint partner. The 8 single legs give one key each and the other 246 masks three each,
    // 746 keys in all.
    for (std::uint32_t mask = 1; mask + 1 < (1u << kBenchLegs); ++mask) {
      std::vector<std::uint32_t> slots;
      for (std::uint32_t leg = 0; leg < kBenchLegs; ++leg) {
        if ((mask >> leg) & 1u) slots.push_back(leg);
      }
      if (slots.size() == 1) {
        // A source key takes its state from the leg number modulo 3: legs 0, 3 and 6 take
        // states[0], legs 1, 4 and 7 states[1], legs 2 and 5 states[2].
        f.keys.push_back(RecurrenceKey::create(Sha256Digest{}, false, states[slots[0] % 3], 0, slots, {},
                                               HelicityAncestry::all_flow_union(0), {}, 0, {},
                                               RuntimeSourceDispatchDomain{slots[0], {}, {}}, std::nullopt));
        // masks[i] is the support of keys[i], so every push to keys needs a push to masks beside
        // it.
        masks.push_back(mask);
        continue;
      }
      for (const std::uint32_t state : states) {
        f.keys.push_back(RecurrenceKey::create(Sha256Digest{}, true, state, 0, slots, {},
                                               HelicityAncestry::all_flow_union(0), {}, 0, {}, NoSourceBinding{},
                                               std::nullopt));
        masks.push_back(mask);
      }
    }
    for (std::uint32_t a = 0; a < f.keys.size(); ++a) {
      for (std::uint32_t b = 0; b < f.keys.size(); ++b) {
        // A key never pairs with itself, since its mask is not zero. The full scan of a and b
        // finds each pair in both orders, 42,482 in all.
        if ((masks[a] & masks[b]) == 0) f.pairs.emplace_back(a, b);
      }
    }
    return f;
  }();
  return built;
}

void BM_OwnerLookups(benchmark::State& state) {
  const LookupFixture& f = fixture();
  for (auto _ : state) {
    std::uint64_t accepted = 0;
    for (const auto& [a, b] : f.pairs) {
      for (const ContactOrbitTransitionBinding& owner : f.owners) {
        // Summing the results and passing the sum to DoNotOptimize keeps the compiler from
        // dropping the calls.
        accepted += contact_orbit_owner_lookup(owner.owner, owner.input_states, f.keys[a], f.keys[b]);
      }
    }
    benchmark::DoNotOptimize(accepted);
  }
}

void BM_ParentViews(benchmark::State& state) {
  const LookupFixture& f = fixture();
  for (auto _ : state) {
    for (const auto& [a, b] : f.pairs) {
      // The two views are built again for each owner, so this loop runs its body as often as the
      // other loop calls the lookup, and the ratio compares equal counts.
      for (std::size_t owner = 0; owner < f.owners.size(); ++owner) {
        ContactOrbitParentView left = contact_orbit_parent_view(f.keys[a]);
        ContactOrbitParentView right = contact_orbit_parent_view(f.keys[b]);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
      }
    }
  }
}

BENCHMARK(BM_OwnerLookups)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParentViews)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  bool color = false;
  if (!trindle::bench::initialize_benchmarks(argc, argv, color)) return 1;
  std::printf("eight-leg process: %zu parent keys, %zu disjoint ordered pairs, %zu owners\n", fixture().keys.size(),
              fixture().pairs.size(), fixture().owners.size());
  std::fflush(stdout);
  trindle::bench::TimingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must be those of the functions registered with BENCHMARK above, and the first is
  // divided by the second.
  trindle::bench::print_ratio(reporter, "BM_OwnerLookups", "BM_ParentViews",
                              "contact-orbit owner lookups / building the parent views", 3);
  benchmark::Shutdown();
  return 0;
}
