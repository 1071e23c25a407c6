/*
 * Builds one random set of eager lowering tables from a seed, along with the prepared kernels its
 * rows name and a tally of the features that came up. The generator first draws a model in its own
 * indexes: texts and factors, parameters and couplings, currents joined level by level, then
 * roots, selectors and reductions. Later steps pick from what earlier ones drew, so the steps
 * cannot be reordered freely. A last pass gives currents, bitsets, interactions and groups
 * shuffled row numbers, translates the model's indexes into them and fills the builder's columns.
 * One engine serves all draws, so a draw added or removed anywhere shifts those that follow it.
 */
#include "support/eager_lowering_random.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "eager/plan/plan_v3.hpp"

namespace trindle::test {
namespace {

// Fills an ID field that refers to nothing, and stands in a coupling's name sequence for a
// component without a parameter.
constexpr std::uint32_t M = kEagerMissingId;
// The limit is tested before a group is drawn, not inside it, so the count can pass it: at 25
// currents one more group may add three, giving 28.
constexpr std::size_t kCurrentBudget = 26;  // no new evaluation group once there are this many currents
// Widths are drawn from 1 to this value, and draw_catalogs makes one contraction IR for each of
// them, so both follow a change here.
constexpr std::uint32_t kWidestCurrent = 4;

// The generator's draws: std::mt19937_64 is specified bit for bit, and the uniform draws on top of
// it are our own (the standard distributions differ between libraries).
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : engine_(seed) {}

  // Uniform in [0, bound), bound > 0: draws at or above the largest multiple of `bound` are redrawn.
  std::uint64_t below(std::uint64_t bound) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // For bound 100 the remainder of 18446744073709551615 is 15, so the limit ends in ...600 and
    // the 16 values from there up are redrawn. Without that, small remainders would come up
    // slightly more often than large ones.
    const std::uint64_t limit = kMax - kMax % bound;
    std::uint64_t x = engine_();
    while (x >= limit) x = engine_();
    return x % bound;
  }
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    // Both ends are included: between(1, 3) adds 0, 1 or 2 to 1. The span is widened to 64 bits
    // before the 1 is added, so the full 32-bit range gives 2^32 and not a bound of 0. `low` must
    // not exceed `high`.
    return low + static_cast<std::uint32_t>(below(std::uint64_t{high} - low + 1));
  }
  // A chance of 0 is never true and 100 always is, but both still consume a draw.
  bool percent(std::uint32_t chance) { return below(100) < chance; }
  template <typename T>
  const T& pick(const std::vector<T>& values) {
    // An empty vector is not allowed, as `below` would divide by zero. The result is a reference
    // into `values`, so copy it before the vector grows.
    return values[static_cast<std::size_t>(below(values.size()))];
  }
  template <typename T>
  void shuffle(std::vector<T>& values) {
    // A Fisher-Yates shuffle: each position from the last down swaps with a uniformly drawn one at
    // or before it, possibly itself. Vectors of zero or one element take no draw.
    for (std::size_t i = values.size(); i > 1; --i) {
      std::swap(values[i - 1], values[static_cast<std::size_t>(below(i))]);
    }
  }

 private:
  std::mt19937_64 engine_;
};

// A momentum bitset of at most two words.
struct Bits {
  // Word 0 holds positions 0 to 63 and word 1 positions 64 to 127.
  std::array<std::uint64_t, 2> words{};

  static Bits single(std::uint32_t position) {
    Bits bits;
    // Position 70 sets bit 6 of word 1. Positions of 128 and above would index past the array.
    bits.words[position / 64] = std::uint64_t{1} << (position % 64);
    return bits;
  }
  std::uint64_t population() const {
    return static_cast<std::uint64_t>(std::popcount(words[0]) + std::popcount(words[1]));
  }
  // Without trailing zero words.
  std::uint64_t word_count() const { return words[1] != 0 ? 2 : words[0] != 0 ? 1 : 0; }
  // For disjoint sets the population of the union is the sum of the two populations.
  // draw_recursion relies on this when it adds populations to find the pairs of a level.
  bool disjoint(const Bits& other) const {
    return (words[0] & other.words[0]) == 0 && (words[1] & other.words[1]) == 0;
  }
  Bits operator|(const Bits& other) const { return {{words[0] | other.words[0], words[1] | other.words[1]}}; }
  bool operator==(const Bits&) const = default;
};

// The order of the momentum masks: population, then word count, then the words from the last down.
bool bitset_before(const Bits& a, const Bits& b) {
  // So {5} comes before {0, 1} by population, and {63} before {64} because the latter needs two
  // words. Among sets equal in both counts the high word decides first. The empty set precedes all
  // others.
  return std::tuple(a.population(), a.word_count(), a.words[1], a.words[0]) <
         std::tuple(b.population(), b.word_count(), b.words[1], b.words[0]);
}

// The model is drawn with its own indexes; IDs are given when it is written out.
struct Current {
  // Number of components, 1 to kWidestCurrent. Kernel shapes and direct roots are matched on it.
  std::uint32_t dimension = 0;
  Bits bits;
  bool source = false;
  std::uint32_t propagator_ir = 0;
  // Stays missing for sources; about half of the built currents get a kernel once the recursion is
  // complete.
  std::uint32_t propagator_kernel = M;
};

// One member of an evaluation group. The members are copies of a shared record and differ in just
// three fields: the result current, the colour factor and the evaluation factor.
struct Interaction {
  // The population of the result's momentum bitset, which is also the level the interaction was
  // drawn at.
  std::uint32_t stage = 0;
  std::uint32_t left = 0;  // currents by model index
  std::uint32_t right = 0;
  std::uint32_t result = 0;
  std::uint32_t coupling = 0;
  // A copy of the constant factor of `coupling`; the two fields have to be set together.
  std::uint32_t coupling_factor = 0;
  std::uint32_t color = 0;
  std::uint32_t evaluation = 0;
  std::uint32_t group = 0;  // by model index
  std::uint32_t kernel = 0;
  // Positions in (left, right) in the order the kernel reads them: {1, 0} means that it reads the
  // right current first.
  CanonicalInputOrder order{0, 1};
  std::uint32_t normalization = 0;
  std::uint8_t output_factor_source = 0;
};

// The defaults describe a direct root, with kernel and coupling missing and output-factor source
// 0. A kernel root overwrites the first two and draws the third.
struct Root {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t color = 0;
  std::uint32_t contraction_ir = 0;
  std::uint32_t coupling = M;
  std::uint32_t coupling_factor = 0;
  std::uint32_t helicity_weight = 0;
  std::uint32_t coherent_group = 0;
  std::uint32_t kernel = M;
  CanonicalInputOrder order{0, 1};
  std::uint32_t normalization = 0;
  std::uint8_t output_factor_source = 0;
};

// The key under which kernels are shared: two uses with equal contract, operand widths and output
// arity may get the same kernel. A propagator has no second operand and leaves that width 0.
struct KernelShape {
  EagerKernelContract contract = EagerKernelContract::Vertex;
  std::uint32_t first = 0;  // the widths of the operands the kernel reads first and second
  std::uint32_t second = 0;
  std::uint32_t arity = 0;
  // Compares the fields in order of declaration, which is what lets the shape serve as a std::map
  // key.
  auto operator<=>(const KernelShape&) const = default;
};

// Holds the model while it is drawn. An object is good for one `run()`: the run appends to the
// members without clearing them and moves the kernels out at its end.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : draw_(seed) {}

  RandomEagerInput run() {
    draw_catalogs();
    // Factors draw their IR IDs from the catalog, so the catalog must be filled by now.
    draw_factors();
    draw_parameters_and_couplings();
    // Kernel IDs start at a random value and later advance by random gaps, so an ID does not
    // generally equal a position in the kernel list.
    next_kernel_id_ = draw_.between(0, 40);
    draw_recursion();
    draw_roots();
    draw_selectors();
    // Braced initializers are evaluated from left to right, so `write()` finishes before the
    // kernels are moved and the features copied. That matters because `write()` still updates the
    // features for wide bitsets and interaction order.
    RandomEagerInput out{write(), std::move(kernels_), features_};
    // Rows name kernels by ID, so the list may change its order here. It could not earlier, while
    // kernels_by_shape_ still refers to kernels by position.
    draw_.shuffle(out.kernels);
    return out;
  }

 private:
  // ---- catalogs and factors

  std::uint32_t intern(const std::string& text) {
    // The next free ID is offered with the text and ignored if the text is already known.
    // Interning "a", "b", "a" into an empty catalog gives 0, 1, 0, so the catalog holds no
    // duplicates.
    const auto [at, added] = string_ids_.try_emplace(text, static_cast<std::uint32_t>(strings_.size()));
    if (added) strings_.push_back(text);
    return at->second;
  }

  void draw_catalogs() {
    irs_ = {"ir:unit", "ir:vertex", "ir:propagator", "ir:source", "ir:crossing", "ir:factor"};
    for (std::uint32_t d = 1; d <= kWidestCurrent; ++d) irs_.push_back("ir:contract:" + std::to_string(d));
    // The shuffle has to come before the positions of the contraction IRs are recorded below,
    // since an IR's ID is its position in this list.
    draw_.shuffle(irs_);
    for (std::uint32_t d = 1; d <= kWidestCurrent; ++d) {
      contraction_ir_[d] = static_cast<std::uint32_t>(
          std::find(irs_.begin(), irs_.end(), "ir:contract:" + std::to_string(d)) - irs_.begin());
    }
  }

  // The draw covers the whole catalog, contraction IRs included, so a row that needs no particular
  // IR may still name one that has coefficients.
  std::uint32_t any_ir() { return static_cast<std::uint32_t>(draw_.below(irs_.size())); }

  // Appends a new factor on each call, even for a value already present: equal factors then differ
  // in ID but share their interned text.
  std::uint32_t add_factor(double real, double imaginary) {
    InputExactFactor factor;
    factor.real = real;
    factor.imaginary = imaginary;
    char text[64];
    // The plus flag writes the sign of the second number, giving "1+0i", "0.5-1i" or, for a
    // negative zero, "-0+0i". Two numbers of at most 13 characters each leave the buffer with
    // ample room.
    std::snprintf(text, sizeof text, "%g%+gi", real, imaginary);
    factor.canonical_string_id = intern(text);
    factor.exact_source = static_cast<std::uint8_t>(draw_.below(2));
    factor.exact_ir_id = any_ir();
    factor.source_ir_id = draw_.percent(50) ? M : any_ir();
    factors_.push_back(factor);
    return static_cast<std::uint32_t>(factors_.size() - 1);
  }

  // Nonzero factors of modest size (every product of a few stays finite and far from underflow),
  // and zeros of either sign.
  void draw_factors() {
    // This factor and the zero after it get IDs 0 and 1. They also ensure that neither list is
    // empty, which every later pick from them requires.
    live_factors_.push_back(add_factor(1.0, 0.0));
    zero_factors_.push_back(add_factor(0.0, 0.0));
    // Zeros of different sign are separate factors with separate texts, although they compare
    // equal as numbers.
    if (draw_.percent(50)) zero_factors_.push_back(add_factor(-0.0, 0.0));
    if (draw_.percent(30)) zero_factors_.push_back(add_factor(0.0, -0.0));
    // None of these is zero, so a factor made from them counts as live whatever its imaginary
    // part.
    const std::vector<double> reals = {1.0, -1.0, 0.5, 2.0, -0.25, 3.0, 1.5, -2.0};
    // Zero stands three times among six entries, so about half of these factors are purely real.
    const std::vector<double> imaginaries = {0.0, 0.0, 0.0, 0.5, -1.0, 2.0};
    for (std::uint32_t k = draw_.between(3, 6); k > 0; --k) {
      live_factors_.push_back(add_factor(draw_.pick(reals), draw_.pick(imaginaries)));
    }
  }

  std::uint32_t live_factor() { return draw_.pick(live_factors_); }
  std::uint32_t zero_factor() { return draw_.pick(zero_factors_); }
  // One use in ten gets a zero, so consumers of this ID must cope with factors that vanish. Where
  // the value decides whether something is dropped, the code calls live_factor or zero_factor
  // directly.
  std::uint32_t any_factor() { return draw_.percent(10) ? zero_factor() : live_factor(); }

  std::uint32_t add_u32_sequence(const std::vector<std::uint32_t>& values) {
    // The start is the pool's size before the values are appended: sequences of length 2 and 1
    // give ranges {0, 2} and {2, 1}. An empty sequence still gets its own range and ID, and equal
    // sequences are not merged.
    u32_ranges_.push_back({u32_values_.size(), values.size()});
    u32_values_.insert(u32_values_.end(), values.begin(), values.end());
    return static_cast<std::uint32_t>(u32_ranges_.size() - 1);
  }

  std::uint32_t add_i32_sequence(const std::vector<std::int32_t>& values) {
    // Signed sequences are numbered apart from the unsigned ones, so the same ID can denote one of
    // each.
    i32_ranges_.push_back({i32_values_.size(), values.size()});
    i32_values_.insert(i32_values_.end(), values.begin(), values.end());
    return static_cast<std::uint32_t>(i32_ranges_.size() - 1);
  }

  // ---- parameters and couplings

  // The default's factor holds the same real bits and a zero imaginary part of either sign.
  void add_parameter(const std::string& name, const std::string& kind, std::uint32_t runtime_name,
                     std::int32_t component) {
    const std::vector<double> defaults = {1.0, 0.5, -2.0, 0.118, 0.0, -0.0, 91.1876};
    InputModelParameter parameter;
    parameter.name_string_id = intern(name);
    parameter.kind_string_id = intern(kind);
    parameter.default_value = draw_.pick(defaults);
    // This factor joins neither the live nor the zero list, so it is not picked for rows
    // elsewhere. Its real part must be the very value drawn above, including the sign of a zero.
    parameter.default_factor_id = add_factor(parameter.default_value, draw_.percent(20) ? -0.0 : 0.0);
    parameter.runtime_name_string_id = runtime_name;
    parameter.complex_component = component;
    parameter.derived = draw_.percent(30);
    parameters_.push_back(parameter);
  }

  // Plain real parameters, some with a runtime name no coupling uses; per logical coupling a complex
  // parameter's components 0 and 1 under one runtime name. Component names are looked up by name,
  // which is unique; a runtime name never equals a component name.
  void draw_parameters_and_couplings() {
    for (std::uint32_t p = draw_.between(1, 3); p > 0; --p) {
      // The parameter count makes the name unique here, because just plain parameters exist at
      // this point: p0, p1 and so on.
      const std::string name = "p" + std::to_string(parameters_.size());
      add_parameter(name, "real", draw_.percent(25) ? intern("runtime:" + name) : M, -1);
    }
    std::vector<bool> logical(draw_.between(1, 4));
    for (std::size_t k = 0; k < logical.size(); ++k) {
      logical[k] = draw_.percent(35);
      if (!logical[k]) continue;
      const std::string runtime = "g" + std::to_string(k);
      add_parameter(runtime + ".re", "complex", intern(runtime), 0);
      // Interning the runtime text twice returns one ID, and this shared ID is what ties the two
      // components together.
      add_parameter(runtime + ".im", "complex", intern(runtime), 1);
    }
    draw_.shuffle(parameters_);
    std::vector<std::uint32_t> names;
    // Component names of complex parameters are collected too, so a component-wise coupling may
    // refer to "g0.re" directly. The list has at least one entry because at least one plain
    // parameter was drawn.
    for (const InputModelParameter& parameter : parameters_) names.push_back(parameter.name_string_id);

    for (std::size_t k = 0; k < logical.size(); ++k) {
      std::vector<std::uint32_t> sequence;
      if (logical[k]) {
        // Only the first name counts; whatever follows plays no part.
        sequence.push_back(intern("g" + std::to_string(k)));
        if (draw_.percent(30)) sequence.push_back(draw_.percent(50) ? M : draw_.pick(names));
        ++features_.logical_couplings;
      } else {
        const std::uint32_t real = draw_.pick(names);
        std::uint32_t imaginary = draw_.pick(names);
        while (names.size() > 1 && imaginary == real) imaginary = draw_.pick(names);
        // Covers the sequence shapes a coupling may have: none, a missing name, one name, two
        // names, and one present beside one missing on either side. For example {M, imaginary}
        // names a parameter for the second part alone.
        switch (draw_.below(6)) {
          case 0: break;
          case 1: sequence = {M}; break;
          case 2: sequence = {real}; break;
          case 3: sequence = {real, imaginary}; break;
          case 4: sequence = {M, imaginary}; break;
          default: sequence = {real, M}; break;
        }
        // An empty sequence and {M} name no parameter, so these couplings are not counted as
        // component couplings.
        if (std::any_of(sequence.begin(), sequence.end(), [](std::uint32_t name) { return name != M; })) {
          ++features_.component_couplings;
        }
      }
      // One coupling is pushed per pass, so its ID equals `k`, the number in the runtime name of a
      // logical coupling.
      couplings_.push_back({any_factor(), add_u32_sequence(sequence)});
    }
  }

  // ---- kernels

  // A kernel of `shape`: an earlier one of the same shape, or a new one reading every component of
  // its operands and perhaps momenta, coupling parts and a model parameter.
  std::uint32_t kernel(KernelShape shape) {
    // Holds positions in kernels_, not kernel IDs. Looking up a new shape creates an empty list,
    // in which case the reuse draw below is skipped.
    std::vector<std::size_t>& same = kernels_by_shape_[shape];
    if (!same.empty() && draw_.percent(60)) return kernels_[draw_.pick(same)].kernel_id;
    using Role = PreparedKernelInputRole;
    EagerPreparedKernel k;
    k.kernel_id = next_kernel_id_;
    // The gap of 1 to 4 keeps IDs distinct and rising but usually not consecutive.
    next_kernel_id_ += draw_.between(1, 4);
    k.contract = shape.contract;
    k.output_arity = shape.arity;
    const auto add = [&](Role role, std::uint64_t operand) {
      k.inputs.emplace_back(static_cast<std::uint32_t>(role), static_cast<std::uint32_t>(operand));
    };
    const bool vertex = shape.contract == EagerKernelContract::Vertex;
    const bool propagator = shape.contract == EagerKernelContract::Propagator;
    // Left and right here mean the operand read first and second. For a swapped interaction the
    // kernel's left input is therefore the interaction's right current, and `shape.first` must
    // already be that current's width.
    for (std::uint32_t c = 0; c < shape.first; ++c) add(Role::LeftCurrent, c);
    for (std::uint32_t c = 0; c < shape.second; ++c) add(Role::RightCurrent, c);
    const bool extras = draw_.percent(50);
    if (extras) {
      // With extras, vertex and propagator kernels always read one momentum component, numbered 0
      // to 3; closure kernels read none.
      if (shape.contract != EagerKernelContract::Closure) add(Role::LeftMomentum, draw_.below(4));
      if (vertex && draw_.percent(50)) add(Role::RightMomentum, draw_.below(4));
      if (!propagator && draw_.percent(50)) add(Role::CouplingReal, 0);
      if (!propagator && draw_.percent(50)) add(Role::CouplingImag, 0);
      // The operand is a row of the parameter table, so the parameters must be complete before the
      // first kernel is drawn.
      if (draw_.percent(50)) add(Role::ModelParameter, draw_.below(parameters_.size()));
    } else if (vertex && draw_.percent(50)) {
      // Reached just by vertex kernels whose inputs are nothing but current components.
      k.block_size = 4;
    }
    // May be set just when the kernel reads nothing besides currents.
    k.homogeneous_current = !extras && draw_.percent(50);
    draw_.shuffle(k.inputs);
    // The size before the push is the position the new kernel is about to take.
    same.push_back(kernels_.size());
    kernels_.push_back(std::move(k));
    return kernels_.back().kernel_id;
  }

  // ---- the recursion

  std::uint32_t add_current(std::uint32_t dimension, Bits bits, bool source) {
    // Built currents start without a propagator kernel too; the last loop of draw_recursion hands
    // them out.
    currents_.push_back({dimension, bits, source, any_ir(), M});
    return static_cast<std::uint32_t>(currents_.size() - 1);
  }

  // One evaluation group joining currents `left` and `right`: its members share the operands, the
  // kernel, the coupling and the normalization, and write currents of the union's momentum and one
  // width, new ones or earlier ones of that momentum and width.
  void draw_group(std::uint32_t left, std::uint32_t right) {
    const Bits bits = currents_[left].bits | currents_[right].bits;
    const bool swapped = draw_.percent(50);
    const std::uint32_t first = swapped ? right : left;
    // Say left has width 2 and right width 4: when swapped, the kernel shape gets widths 4 and 2
    // and the order becomes {1, 0}. Shape and order must come from the same choice, or the kernel
    // would read components its operand lacks.
    const std::uint32_t second = swapped ? left : right;
    const std::uint32_t width = draw_.between(1, kWidestCurrent);
    Interaction shared;
    // The operands are disjoint, so this is the sum of their populations: 2 joined with 1 belongs
    // to stage 3.
    shared.stage = static_cast<std::uint32_t>(bits.population());
    shared.left = left;
    shared.right = right;
    shared.coupling = static_cast<std::uint32_t>(draw_.below(couplings_.size()));
    shared.coupling_factor = couplings_[shared.coupling].constant_factor_id;
    // The index of the group about to be appended; it has to be taken before emplace_back below.
    shared.group = static_cast<std::uint32_t>(groups_.size());
    shared.kernel =
        kernel({EagerKernelContract::Vertex, currents_[first].dimension, currents_[second].dimension, width});
    shared.order = swapped ? CanonicalInputOrder{1, 0} : CanonicalInputOrder{0, 1};
    shared.normalization = any_factor();
    shared.output_factor_source = static_cast<std::uint8_t>(draw_.below(3));
    // A zero representative drops the group, and then every member must be zero; after a live one,
    // zero members may stand anywhere.
    const bool dropped = draw_.percent(15);
    features_.dropped_groups += dropped ? 1 : 0;
    features_.swapped_interactions += swapped ? 1 : 0;

    // The reference stays valid because nothing in the loop adds to groups_.
    std::vector<std::uint32_t>& members = groups_.emplace_back();
    for (std::uint32_t m = draw_.between(1, 3); m > 0; --m) {
      // Collected afresh for each member, since the member before may have just added a current
      // that fits. Two members of one group can thus write the same current.
      std::vector<std::uint32_t> earlier;
      for (std::uint32_t c = 0; c < currents_.size(); ++c) {
        if (!currents_[c].source && currents_[c].bits == bits && currents_[c].dimension == width) earlier.push_back(c);
      }
      Interaction interaction = shared;
      interaction.result =
          !earlier.empty() && draw_.percent(40) ? draw_.pick(earlier) : add_current(width, bits, false);
      interaction.color = any_factor();
      // The first member is the representative and cannot be skipped in a live group: its zero
      // factor would drop the whole group.
      const bool skipped = !dropped && !members.empty() && draw_.percent(25);
      features_.skipped_members += skipped ? 1 : 0;
      interaction.evaluation = dropped || skipped ? zero_factor() : live_factor();
      members.push_back(static_cast<std::uint32_t>(interactions_.size()));
      interactions_.push_back(interaction);
    }
  }

  // The sources on distinct momentum bits (over two words for some seeds), then level by level
  // groups joining two disjoint currents whose populations add up to the level.
  void draw_recursion() {
    const std::uint32_t legs = draw_.between(2, 6);
    std::vector<std::uint32_t> positions;
    if (draw_.percent(25)) {
      while (positions.size() < legs) {
        // Repeated positions are drawn again, so each source ends up with a momentum bit of its
        // own.
        const std::uint32_t position = draw_.between(0, 127);
        if (std::find(positions.begin(), positions.end(), position) == positions.end()) positions.push_back(position);
      }
    } else {
      for (std::uint32_t p = 0; p < legs; ++p) positions.push_back(p);
      draw_.shuffle(positions);
    }
    for (const std::uint32_t position : positions) {
      // Collects the bits of all legs. Roots use the union to recognise complementary currents,
      // and the helicity sequences take their length from its population.
      full_ = full_ | Bits::single(position);
      add_current(draw_.between(1, kWidestCurrent), Bits::single(position), true);
    }

    // Some seeds skip one middle level, so that the stage keys have a gap.
    const std::uint32_t skipped_level = legs >= 4 && draw_.percent(40) ? draw_.between(3, legs - 1) : 0;
    for (std::uint32_t level = 2; level <= legs; ++level) {
      // Besides the chosen gap, each level is left out one time in five, so more stages can be
      // missing. The skipped level is 0 when there is none and otherwise lies between 3 and legs -
      // 1: with four legs it is 3.
      if (level == skipped_level || !draw_.percent(80)) continue;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
      // Earlier levels take part as well, so level 4 can come from populations 2 + 2 or 3 + 1.
      // Currents added while this level is drawn already have its population and could not join
      // another pair, so the list need not be rebuilt.
      for (std::uint32_t a = 0; a < currents_.size(); ++a) {
        for (std::uint32_t b = a + 1; b < currents_.size(); ++b) {
          if (currents_[a].bits.disjoint(currents_[b].bits) &&
              currents_[a].bits.population() + currents_[b].bits.population() == level) {
            pairs.emplace_back(a, b);
          }
        }
      }
      if (pairs.empty()) continue;
      for (std::uint32_t g = draw_.between(1, 3); g > 0 && currents_.size() < kCurrentBudget; --g) {
        // The pair is copied, so the swap below leaves the list as it was.
        auto [left, right] = draw_.pick(pairs);
        if (draw_.percent(50)) std::swap(left, right);
        draw_group(left, right);
      }
    }
    // Guarantees an interaction when every level was left out. Currents 0 and 1 exist and are
    // disjoint, because there are at least two sources and they come first.
    if (interactions_.empty()) draw_group(0, 1);

    // Runs after the recursion so that each built current is visited once, however many
    // interactions write it. The loop adds kernels but no currents, so the references stay valid.
    for (Current& current : currents_) {
      if (!current.source && draw_.percent(50)) {
        current.propagator_kernel =
            kernel({EagerKernelContract::Propagator, current.dimension, 0, current.dimension});
      }
    }
  }

  // ---- roots, selectors and reductions

  // Roots on two disjoint currents (often complementary ones), every coherent group owning one.
  // A direct root has neither kernel nor coupling, a zero output-factor source and two currents of
  // the width of its contraction IR's coefficients; a kernel root a Closure kernel and a coupling.
  void draw_roots() {
    coherent_groups_ = draw_.between(1, 3);
    std::vector<std::uint32_t> owners;
    for (std::uint32_t r = draw_.between(coherent_groups_, coherent_groups_ + 3); r > 0; --r) {
      // The first owners are 0, 1, 2 and so on until each group has one, and the rest are random:
      // with two groups and four roots, 0 and 1 come first and two draws follow.
      owners.push_back(owners.size() < coherent_groups_ ? static_cast<std::uint32_t>(owners.size())
                                                        : static_cast<std::uint32_t>(draw_.below(coherent_groups_)));
    }
    draw_.shuffle(owners);

    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The first list cannot be empty, because the sources are pairwise disjoint. The other three
    // can be, so each is tested before it is picked from.
    Pairs all, complementary, equal, equal_complementary;
    for (std::uint32_t a = 0; a < currents_.size(); ++a) {
      for (std::uint32_t b = a + 1; b < currents_.size(); ++b) {
        if (!currents_[a].bits.disjoint(currents_[b].bits)) continue;
        const bool complement = (currents_[a].bits | currents_[b].bits) == full_;
        const bool same_width = currents_[a].dimension == currents_[b].dimension;
        all.emplace_back(a, b);
        if (complement) complementary.emplace_back(a, b);
        if (same_width) equal.emplace_back(a, b);
        if (complement && same_width) equal_complementary.emplace_back(a, b);
      }
    }
    for (const std::uint32_t owner : owners) {
      // A direct root needs a pair of equal width; when there is none, the root falls back to a
      // kernel.
      const bool direct = draw_.percent(45) && !equal.empty();
      const Pairs& wide = direct ? equal : all;
      const Pairs& narrow = direct ? equal_complementary : complementary;
      // Half of the picks take the narrower list if it has entries. The others take the wide one,
      // which still includes the complementary pairs.
      auto [left, right] = draw_.pick(!narrow.empty() && draw_.percent(50) ? narrow : wide);
      if (draw_.percent(50)) std::swap(left, right);

      Root root;
      root.left = left;
      root.right = right;
      root.order = draw_.percent(50) ? CanonicalInputOrder{1, 0} : CanonicalInputOrder{0, 1};
      features_.swapped_roots += root.order[0] == 1 ? 1 : 0;
      root.color = any_factor();
      root.helicity_weight = any_factor();
      root.coherent_group = owner;
      root.normalization = any_factor();
      if (direct) {
        const std::uint32_t width = currents_[left].dimension;
        root.contraction_ir = contraction_ir_[width];
        // Notes that `write()` must supply coefficients for this width; several direct roots of
        // one width share them.
        coefficient_widths_[width] = true;
        // With no coupling to agree with, the factor may be any; a kernel root has to copy it from
        // its coupling.
        root.coupling_factor = any_factor();
        ++features_.direct_roots;
      } else {
        const std::uint32_t pair[2] = {left, right};
        // Indexing by the order yields the width of the operand read first: for {1, 0} that is
        // pair[1], the right current. The output arity is 1.
        root.kernel = kernel({EagerKernelContract::Closure, currents_[pair[root.order[0]]].dimension,
                              currents_[pair[root.order[1]]].dimension, 1});
        root.contraction_ir = any_ir();
        root.coupling = static_cast<std::uint32_t>(draw_.below(couplings_.size()));
        root.coupling_factor = couplings_[root.coupling].constant_factor_id;
        root.output_factor_source = static_cast<std::uint8_t>(draw_.below(3));
        ++features_.kernel_roots;
      }
      roots_.push_back(root);
    }
    // Now and then coefficients that no root uses.
    if (draw_.percent(20)) coefficient_widths_[draw_.between(1, kWidestCurrent)] = true;
  }

  // Helicity selectors over the legs (the alias the same sequence or another of its width),
  // colour selectors over short words, and each coherent group's reduction members.
  void draw_selectors() {
    const std::vector<std::int32_t> helicities = {-1, 0, 1};
    // One helicity per leg; the sources occupy distinct bits, so the population of their union
    // counts them.
    const std::size_t legs = static_cast<std::size_t>(full_.population());
    const auto draw_helicities = [&] {
      std::vector<std::int32_t> values(legs);
      for (std::int32_t& value : values) value = draw_.pick(helicities);
      return add_i32_sequence(values);
    };
    for (std::uint32_t h = draw_.between(1, 3); h > 0; --h) {
      InputHelicitySelector selector;
      selector.values_sequence_id = draw_helicities();
      selector.representative_sequence_id = draw_.percent(50) ? selector.values_sequence_id : draw_helicities();
      // A selector is computed, a structural zero or neither, but never both.
      switch (draw_.below(3)) {
        case 0: selector.computed = true; break;
        case 1: selector.structural_zero = true; break;
        default: break;
      }
      // A structural zero must carry a zero coefficient; other selectors may still happen to get
      // one.
      selector.coefficient_factor_id = selector.structural_zero ? zero_factor() : any_factor();
      helicity_selectors_.push_back(selector);
    }
    for (std::uint32_t c = draw_.between(1, 3); c > 0; --c) {
      // Width 0 is allowed and gives an empty word, stored as a range of count 0. The
      // representative is drawn with the same width.
      const std::size_t width = draw_.between(0, 3);
      const auto draw_word = [&] {
        std::vector<std::uint32_t> word(width);
        for (std::uint32_t& letter : word) letter = draw_.between(0, 8);
        return add_u32_sequence(word);
      };
      InputColorSelector selector;
      selector.word_sequence_id = draw_word();
      selector.representative_word_sequence_id = draw_.percent(50) ? selector.word_sequence_id : draw_word();
      selector.coefficient_factor_id = any_factor();
      selector.computed = draw_.percent(50);
      color_selectors_.push_back(selector);
    }

    const auto draw_member = [&](std::uint32_t group) {
      return InputReductionMember{group, static_cast<std::uint32_t>(draw_.below(helicity_selectors_.size())),
                                  static_cast<std::uint32_t>(draw_.below(color_selectors_.size()))};
    };
    // This first pass gives each coherent group a member before the extras are drawn.
    for (std::uint32_t g = 0; g < coherent_groups_; ++g) reduction_members_.push_back(draw_member(g));
    for (std::uint32_t extra = draw_.between(0, 4); extra > 0; --extra) {
      const InputReductionMember member = draw_member(static_cast<std::uint32_t>(draw_.below(coherent_groups_)));
      // A repeated triple is discarded and not redrawn, so fewer than the drawn number of extras
      // may be added.
      if (std::find(reduction_members_.begin(), reduction_members_.end(), member) == reduction_members_.end()) {
        reduction_members_.push_back(member);
      }
    }
    draw_.shuffle(reduction_members_);

    contraction_.present = draw_.percent(50) ? 1 : 0;
    // A contraction that is present is always supported; for an absent one the flag is drawn and
    // takes either value.
    contraction_.supported = contraction_.present == 1 ? 1 : static_cast<std::uint8_t>(draw_.below(2));
    contraction_.includes_color_factor = static_cast<std::uint8_t>(draw_.below(2));
    if (contraction_.present == 1) {
      contraction_.group_count = coherent_groups_;
      // Group pairs are drawn independently and may repeat. With two groups there are one to five
      // entries but four ordered pairs, so five entries contain a repeat.
      for (std::uint32_t e = draw_.between(1, coherent_groups_ * coherent_groups_ + 1); e > 0; --e) {
        contraction_entries_.push_back({static_cast<std::uint32_t>(draw_.below(coherent_groups_)),
                                        static_cast<std::uint32_t>(draw_.below(coherent_groups_)), any_factor(),
                                        any_factor()});
      }
      features_.color_contraction = true;
    }
  }

  // ---- writing the tables

  EagerLoweringInputBuilder write() {
    EagerLoweringInputBuilder b;
    b.process_key = "random process";
    b.model_name = "random model";
    b.semantic_limitations = {"exact factors are dyadic rationals"};
    b.canonical_ir_catalog = irs_;
    for (const std::string_view single : {"metadata", "lc_replay_metadata", "helicity_proof_metadata",
                                          "helicity_materialization_metadata", "color_contraction_metadata"}) {
      // Columns not written later keep the zeros this call gives them.
      b.set_rows(single, 1);
    }

    // Bitsets in random table order, plus now and then one no current uses (the empty one with a
    // momentum slot, or the full one without); the slots follow the bitset order.
    std::vector<Bits> bitsets;
    for (const Current& current : currents_) {
      if (std::find(bitsets.begin(), bitsets.end(), current.bits) == bitsets.end()) bitsets.push_back(current.bits);
    }
    // Bitsets below this index belong to currents and must all receive a momentum slot; the ones
    // appended after it belong to none.
    const std::size_t slotted = bitsets.size();
    if (draw_.percent(10)) bitsets.push_back(Bits{});
    // The full set is added just if no current carries it, so the table has no duplicate bitsets.
    const bool unslotted_full = draw_.percent(15) && std::find(bitsets.begin(), bitsets.end(), full_) == bitsets.end();
    if (unslotted_full) bitsets.push_back(full_);
    std::vector<std::uint32_t> bitset_order(bitsets.size());
    for (std::uint32_t i = 0; i < bitset_order.size(); ++i) bitset_order[i] = i;
    draw_.shuffle(bitset_order);  // bitset_order[row] = index into `bitsets`
    std::vector<std::uint32_t> bitset_id(bitsets.size());
    // Inverts the permutation from row to model index: order {2, 0, 1} gives model bitset 2 the ID
    // 0, bitset 0 the ID 1 and bitset 1 the ID 2. The current, interaction and group tables below
    // need the same kind of mapping.
    for (std::uint32_t row = 0; row < bitset_order.size(); ++row) bitset_id[bitset_order[row]] = row;
    std::vector<std::uint32_t> with_slot;
    for (std::uint32_t i = 0; i < bitsets.size(); ++i) {
      // Leaves out just the extra full bitset. The empty one takes part, and being first in the
      // order it gets slot 0 and moves the others up by one.
      if (i < slotted || !(unslotted_full && bitsets[i] == full_)) with_slot.push_back(i);
    }
    std::sort(with_slot.begin(), with_slot.end(),
              [&](std::uint32_t a, std::uint32_t b) { return bitset_before(bitsets[a], bitsets[b]); });
    std::vector<std::uint32_t> slot_of(bitsets.size(), M);
    for (std::uint32_t k = 0; k < with_slot.size(); ++k) slot_of[with_slot[k]] = k;
    // Returns the model index, which still has to go through bitset_id or slot_of. The search
    // succeeds for every current, since the list was made from their bitsets.
    const auto bitset_of = [&](const Bits& bits) {
      return static_cast<std::uint32_t>(std::find(bitsets.begin(), bitsets.end(), bits) - bitsets.begin());
    };

    b.set_rows("bitset_ranges", bitsets.size());
    std::vector<std::uint64_t> words;
    for (std::uint32_t row = 0; row < bitsets.size(); ++row) {
      const Bits& bits = bitsets[bitset_order[row]];
      // The start is read before this row's words are appended, so the ranges follow each other
      // without gaps.
      b.u64("bitset_ranges", "start")[row] = words.size();
      // Position 70 alone counts two words: the zero word in front is kept, because a word's place
      // tells which positions it covers.
      b.u64("bitset_ranges", "count")[row] = bits.word_count();
      b.u64("bitset_ranges", "bit_count")[row] = bits.population();
      for (std::uint64_t w = 0; w < bits.word_count(); ++w) words.push_back(bits.words[w]);
      features_.wide_bitsets += bits.word_count() == 2 ? 1 : 0;
    }
    b.set_rows("bitset_words", words.size());
    // Assigning the whole vector replaces the column, so its length must match the row count set
    // just before.
    b.u64("bitset_words", "value") = words;
    b.set_rows("momentum_masks", with_slot.size());
    for (std::uint32_t k = 0; k < with_slot.size(); ++k) {
      b.u32("momentum_masks", "slot_id")[k] = k;
      // Slots rise with the bitset order while bitset IDs are shuffled, so the two numbers must
      // not be interchanged.
      b.u32("momentum_masks", "bitset_id")[k] = bitset_id[with_slot[k]];
    }

    // Current IDs shuffled, so that sources and built currents interleave.
    std::vector<std::uint32_t> current_id(currents_.size());
    for (std::uint32_t c = 0; c < current_id.size(); ++c) current_id[c] = c;
    // From here current_id[c] is the table row of model current `c`. Every column that names a
    // current has to go through it.
    draw_.shuffle(current_id);
    b.set_rows("currents", currents_.size());
    std::vector<std::uint32_t> source_currents;
    for (std::uint32_t c = 0; c < currents_.size(); ++c) {
      const Current& current = currents_[c];
      const std::uint32_t row = current_id[c];
      b.u32("currents", "id")[row] = row;
      b.u32("currents", "dimension")[row] = current.dimension;
      b.u8("currents", "is_source")[row] = current.source ? 1 : 0;
      b.u32("currents", "momentum_mask_bitset_id")[row] = bitset_id[bitset_of(current.bits)];
      b.u32("currents", "propagator_ir_id")[row] = current.propagator_ir;
      b.u32("currents", "propagator_kernel_id")[row] = current.propagator_kernel;
      if (current.source) source_currents.push_back(c);
    }
    // The sources get an order of their own, so a source ID says nothing about its current's ID.
    draw_.shuffle(source_currents);
    b.set_rows("sources", source_currents.size());
    for (std::uint32_t s = 0; s < source_currents.size(); ++s) {
      const Current& current = currents_[source_currents[s]];
      b.u32("sources", "source_id")[s] = s;
      b.u32("sources", "current_id")[s] = current_id[source_currents[s]];
      b.u32("sources", "external_label")[s] = s;
      // A source's bitset belongs to a current and so always has a slot; this is never the missing
      // ID.
      b.u32("sources", "input_momentum_slot")[s] = slot_of[bitset_of(current.bits)];
      b.u32("sources", "source_ir_id")[s] = any_ir();
      b.u32("sources", "crossing_ir_id")[s] = any_ir();
      b.u32("sources", "crossing_factor_id")[s] = any_factor();
      b.u32("sources", "declared_state_index")[s] = draw_.between(0, 3);
    }

    // Interactions in stage order, or for some seeds in any order; groups shuffled within their
    // stage but listed in stage order: the lowering emits invocations stage by stage in group
    // order, and a loaded plan's invocations must carry ascending evaluation groups.
    std::vector<std::uint32_t> interaction_order(interactions_.size());
    // Maps a table row to a model index, until interaction_id below provides the other direction.
    for (std::uint32_t i = 0; i < interaction_order.size(); ++i) interaction_order[i] = i;
    if (draw_.percent(25)) {
      draw_.shuffle(interaction_order);
    } else {
      std::stable_sort(interaction_order.begin(), interaction_order.end(), [&](std::uint32_t a, std::uint32_t c) {
        return interactions_[a].stage < interactions_[c].stage;
      });
    }
    // Measured on the finished order and not taken from the draw above, because a shuffle can
    // leave the stages ascending, as it surely does with a single interaction.
    for (std::size_t i = 1; i < interaction_order.size(); ++i) {
      if (interactions_[interaction_order[i]].stage < interactions_[interaction_order[i - 1]].stage) {
        features_.interactions_out_of_stage_order = true;
      }
    }
    std::vector<std::uint32_t> interaction_id(interactions_.size());
    for (std::uint32_t row = 0; row < interaction_order.size(); ++row) interaction_id[interaction_order[row]] = row;
    std::vector<std::uint32_t> group_order(groups_.size());
    for (std::uint32_t g = 0; g < group_order.size(); ++g) group_order[g] = g;
    draw_.shuffle(group_order);
    // Being stable, the sort keeps the shuffled order among groups of equal stage and moves groups
    // only across stages.
    std::stable_sort(group_order.begin(), group_order.end(), [&](std::uint32_t a, std::uint32_t c) {
      // Any member would do, since all members of a group share its stage, and no group is empty.
      return interactions_[groups_[a].front()].stage < interactions_[groups_[c].front()].stage;
    });
    std::vector<std::uint32_t> group_row(groups_.size());
    for (std::uint32_t row = 0; row < group_order.size(); ++row) group_row[group_order[row]] = row;

    b.set_rows("interactions", interactions_.size());
    for (std::uint32_t i = 0; i < interactions_.size(); ++i) {
      const Interaction& interaction = interactions_[i];
      const std::uint32_t row = interaction_id[i];
      b.u32("interactions", "id")[row] = row;
      b.u32("interactions", "stage_subset_size")[row] = interaction.stage;
      b.u32("interactions", "left_current_id")[row] = current_id[interaction.left];
      b.u32("interactions", "right_current_id")[row] = current_id[interaction.right];
      b.u32("interactions", "result_current_id")[row] = current_id[interaction.result];
      b.u32("interactions", "coupling_id")[row] = interaction.coupling;
      b.u32("interactions", "coupling_factor_id")[row] = interaction.coupling_factor;
      b.u32("interactions", "color_factor_id")[row] = interaction.color;
      b.u32("interactions", "evaluation_factor_id")[row] = interaction.evaluation;
      // The group's ID is its row in the interaction_groups table, not its model index.
      b.u32("interactions", "evaluation_group_id")[row] = group_row[interaction.group];
      b.u8("interactions", "full_tensor_network_ready")[row] = 1;
      b.u32("interactions", "kernel_id")[row] = interaction.kernel;
      // This column has two elements per row in one flat vector: row 3 occupies places 6 and 7.
      b.u8("interactions", "canonical_input_order")[2 * row] = interaction.order[0];
      b.u8("interactions", "canonical_input_order")[2 * row + 1] = interaction.order[1];
      b.u32("interactions", "kernel_normalization_factor_id")[row] = interaction.normalization;
      b.u8("interactions", "output_factor_source")[row] = interaction.output_factor_source;
    }
    b.set_rows("interaction_groups", groups_.size());
    b.set_rows("interaction_group_members", interactions_.size());
    // Runs on through all groups: sizes 2 and 3 give starts 0 and 2. Each interaction belongs to
    // exactly one group, so it ends at the interaction count and fills the member table
    // completely.
    std::uint64_t member = 0;
    for (std::uint32_t row = 0; row < group_order.size(); ++row) {
      const std::vector<std::uint32_t>& members = groups_[group_order[row]];
      // The first member has to stay first: it is the one that decides whether the group is live,
      // and it shares kernel, operands and normalization with the rest.
      b.u32("interaction_groups", "representative_interaction_id")[row] = interaction_id[members.front()];
      b.u64("interaction_groups", "member_start")[row] = member;
      b.u64("interaction_groups", "member_count")[row] = members.size();
      for (const std::uint32_t m : members) {
        b.u32("interaction_group_members", "interaction_id")[member++] = interaction_id[m];
      }
    }

    b.set_rows("roots", roots_.size());
    for (std::uint32_t r = 0; r < roots_.size(); ++r) {
      const Root& root = roots_[r];
      b.u32("roots", "id")[r] = r;
      b.u32("roots", "left_current_id")[r] = current_id[root.left];
      b.u32("roots", "right_current_id")[r] = current_id[root.right];
      b.u32("roots", "color_factor_id")[r] = root.color;
      b.u32("roots", "contraction_ir_id")[r] = root.contraction_ir;
      // For a direct root this and the kernel ID below are the missing ID, copied through
      // unchanged.
      b.u32("roots", "coupling_id")[r] = root.coupling;
      b.u32("roots", "coupling_factor_id")[r] = root.coupling_factor;
      b.u32("roots", "helicity_weight_factor_id")[r] = root.helicity_weight;
      b.u32("roots", "coherent_group_id")[r] = root.coherent_group;
      b.u32("roots", "kernel_id")[r] = root.kernel;
      b.u8("roots", "canonical_input_order")[2 * r] = root.order[0];
      b.u8("roots", "canonical_input_order")[2 * r + 1] = root.order[1];
      b.u32("roots", "kernel_normalization_factor_id")[r] = root.normalization;
      b.u8("roots", "output_factor_source")[r] = root.output_factor_source;
    }

    // One coefficient per component of each width a contraction IR serves, sorted by IR ID.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> coefficient_irs;  // (IR, width)
    for (const auto& [width, used] : coefficient_widths_) {
      if (used) coefficient_irs.emplace_back(contraction_ir_[width], width);
    }
    // Ordering by IR ID differs from ordering by width, because the catalog was shuffled: if width
    // 1 has IR 7 and width 3 has IR 2, the rows of IR 2 come first.
    std::sort(coefficient_irs.begin(), coefficient_irs.end());
    std::vector<InputContractionCoefficient> coefficients;
    for (const auto& [ir, width] : coefficient_irs) {
      // Width 3 yields three rows with components 0, 1 and 2, without gaps.
      for (std::uint32_t c = 0; c < width; ++c) coefficients.push_back({ir, c, any_factor()});
    }
    b.set_rows("contraction_coefficients", coefficients.size());
    for (std::uint32_t i = 0; i < coefficients.size(); ++i) {
      b.u32("contraction_coefficients", "contraction_ir_id")[i] = coefficients[i].contraction_ir_id;
      b.u32("contraction_coefficients", "component_index")[i] = coefficients[i].component_index;
      b.u32("contraction_coefficients", "factor_id")[i] = coefficients[i].factor_id;
    }

    b.set_rows("coherent_groups", coherent_groups_);
    for (std::uint32_t g = 0; g < coherent_groups_; ++g) {
      b.u32("coherent_groups", "id")[g] = g;
      b.u32("coherent_groups", "helicity_weight_factor_id")[g] = any_factor();
      b.u32("coherent_groups", "all_sector_weight_factor_id")[g] = any_factor();
    }
    b.set_rows("helicity_selectors", helicity_selectors_.size());
    for (std::uint32_t h = 0; h < helicity_selectors_.size(); ++h) {
      const InputHelicitySelector& selector = helicity_selectors_[h];
      b.u32("helicity_selectors", "values_sequence_id")[h] = selector.values_sequence_id;
      b.u32("helicity_selectors", "representative_sequence_id")[h] = selector.representative_sequence_id;
      b.u32("helicity_selectors", "coefficient_factor_id")[h] = selector.coefficient_factor_id;
      b.u8("helicity_selectors", "computed")[h] = selector.computed ? 1 : 0;
      b.u8("helicity_selectors", "structural_zero")[h] = selector.structural_zero ? 1 : 0;
    }
    b.set_rows("color_selectors", color_selectors_.size());
    for (std::uint32_t c = 0; c < color_selectors_.size(); ++c) {
      const InputColorSelector& selector = color_selectors_[c];
      b.u32("color_selectors", "word_sequence_id")[c] = selector.word_sequence_id;
      b.u32("color_selectors", "representative_word_sequence_id")[c] = selector.representative_word_sequence_id;
      b.u32("color_selectors", "coefficient_factor_id")[c] = selector.coefficient_factor_id;
      b.u8("color_selectors", "computed")[c] = selector.computed ? 1 : 0;
    }
    b.set_rows("reduction_members", reduction_members_.size());
    for (std::uint32_t m = 0; m < reduction_members_.size(); ++m) {
      b.u32("reduction_members", "coherent_group_id")[m] = reduction_members_[m].coherent_group_id;
      b.u32("reduction_members", "helicity_selector_id")[m] = reduction_members_[m].helicity_selector_id;
      b.u32("reduction_members", "color_selector_id")[m] = reduction_members_[m].color_selector_id;
    }
    // Each list holds one value, matching the single row this table was given at the start.
    b.u8("color_contraction_metadata", "present") = {contraction_.present};
    b.u8("color_contraction_metadata", "supported") = {contraction_.supported};
    b.u64("color_contraction_metadata", "group_count") = {contraction_.group_count};
    b.u8("color_contraction_metadata", "includes_color_factor") = {contraction_.includes_color_factor};
    // Without a contraction the list is empty and the table has zero rows.
    b.set_rows("color_contraction_entries", contraction_entries_.size());
    for (std::uint32_t e = 0; e < contraction_entries_.size(); ++e) {
      b.u32("color_contraction_entries", "left_group_id")[e] = contraction_entries_[e].left_group_id;
      b.u32("color_contraction_entries", "right_group_id")[e] = contraction_entries_[e].right_group_id;
      b.u32("color_contraction_entries", "weight_factor_id")[e] = contraction_entries_[e].weight_factor_id;
      b.u32("color_contraction_entries", "symmetry_factor_id")[e] = contraction_entries_[e].symmetry_factor_id;
    }

    b.set_rows("couplings", couplings_.size());
    for (std::uint32_t k = 0; k < couplings_.size(); ++k) {
      b.u32("couplings", "constant_factor_id")[k] = couplings_[k].constant_factor_id;
      b.u32("couplings", "parameter_name_ids_sequence_id")[k] = couplings_[k].parameter_name_ids_sequence_id;
    }
    b.set_rows("model_parameters", parameters_.size());
    for (std::uint32_t p = 0; p < parameters_.size(); ++p) {
      const InputModelParameter& parameter = parameters_[p];
      b.u32("model_parameters", "name_string_id")[p] = parameter.name_string_id;
      b.u32("model_parameters", "kind_string_id")[p] = parameter.kind_string_id;
      b.f64("model_parameters", "default_value")[p] = parameter.default_value;
      b.u32("model_parameters", "default_factor_id")[p] = parameter.default_factor_id;
      b.u32("model_parameters", "runtime_name_string_id")[p] = parameter.runtime_name_string_id;
      b.i32("model_parameters", "complex_component")[p] = parameter.complex_component;
      b.u8("model_parameters", "derived")[p] = parameter.derived ? 1 : 0;
    }

    // The catalogs the rows above name.
    b.set_rows("u32_sequence_ranges", u32_ranges_.size());
    // Ranges and values are sized separately: a range row stands for one sequence, a value row for
    // one element of the common pool.
    b.set_rows("u32_sequence_values", u32_values_.size());
    b.set_rows("i32_sequence_ranges", i32_ranges_.size());
    b.set_rows("i32_sequence_values", i32_values_.size());
    for (std::uint32_t s = 0; s < u32_ranges_.size(); ++s) {
      b.u64("u32_sequence_ranges", "start")[s] = u32_ranges_[s].start;
      b.u64("u32_sequence_ranges", "count")[s] = u32_ranges_[s].count;
    }
    for (std::uint32_t s = 0; s < i32_ranges_.size(); ++s) {
      b.u64("i32_sequence_ranges", "start")[s] = i32_ranges_[s].start;
      b.u64("i32_sequence_ranges", "count")[s] = i32_ranges_[s].count;
    }
    b.u32("u32_sequence_values", "value") = u32_values_;
    b.i32("i32_sequence_values", "value") = i32_values_;
    b.set_rows("exact_factors", factors_.size());
    for (std::uint32_t f = 0; f < factors_.size(); ++f) {
      b.f64("exact_factors", "real")[f] = factors_[f].real;
      b.f64("exact_factors", "imaginary")[f] = factors_[f].imaginary;
      b.u32("exact_factors", "canonical_string_id")[f] = factors_[f].canonical_string_id;
      b.u8("exact_factors", "exact_source")[f] = factors_[f].exact_source;
      b.u32("exact_factors", "exact_ir_id")[f] = factors_[f].exact_ir_id;
      b.u32("exact_factors", "source_ir_id")[f] = factors_[f].source_ir_id;
    }
    // Filling the tables picks existing factors and IRs but interns no text, so every string ID
    // written above is covered by this catalog.
    b.string_catalog = strings_;
    return b;
  }

  Draws draw_;
  // Texts by ID; string_ids_ is the reverse lookup, and `intern` keeps the two in step.
  std::vector<std::string> strings_;
  std::map<std::string, std::uint32_t> string_ids_;
  std::vector<std::string> irs_;
  std::map<std::uint32_t, std::uint32_t> contraction_ir_;  // by width
  std::map<std::uint32_t, bool> coefficient_widths_;       // widths whose contraction IR has coefficients
  std::vector<InputExactFactor> factors_;
  // IDs into factors_, kept apart from the zero ones so that a row can ask for either kind.
  std::vector<std::uint32_t> live_factors_;
  std::vector<std::uint32_t> zero_factors_;
  std::vector<InputSequenceRange> u32_ranges_;
  std::vector<std::uint32_t> u32_values_;
  std::vector<InputSequenceRange> i32_ranges_;
  std::vector<std::int32_t> i32_values_;
  std::vector<InputModelParameter> parameters_;
  std::vector<InputCoupling> couplings_;
  std::vector<EagerPreparedKernel> kernels_;
  // Positions in kernels_, valid as long as that list just grows.
  std::map<KernelShape, std::vector<std::size_t>> kernels_by_shape_;
  std::uint32_t next_kernel_id_ = 0;
  std::vector<Current> currents_;
  Bits full_;
  std::vector<Interaction> interactions_;
  std::vector<std::vector<std::uint32_t>> groups_;  // interactions by model index, representative first
  std::vector<Root> roots_;
  std::uint32_t coherent_groups_ = 0;
  std::vector<InputHelicitySelector> helicity_selectors_;
  std::vector<InputColorSelector> color_selectors_;
  std::vector<InputReductionMember> reduction_members_;
  InputColorContraction contraction_;
  std::vector<InputColorContractionEntry> contraction_entries_;
  RandomEagerFeatures features_;
};

}  // namespace

// Each call has a generator of its own, so no state carries over from one seed to the next.
RandomEagerInput random_eager_lowering_input(std::uint64_t seed) { return Generator(seed).run(); }

}  // namespace trindle::test
