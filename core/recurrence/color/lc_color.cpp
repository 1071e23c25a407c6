/*
 * Builds and checks LC color states: forests of components, each a word of source slots, with
 * result ports bound to the ends of components. The constructors do all the checking and throw on
 * bad input, so a finished state has distinct slots throughout and ports that name existing, open
 * components without sharing an end. Trace words are also rotated to one canonical form there.
 * Reversal and the making of source seeds go back through these constructors and so keep the same
 * rules.
 */
#include "recurrence/color/lc_color.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/error.hpp"

namespace trindle {
namespace {

// Sizes must stay below 2^32, so the largest one accepted, 4294967295, still fits a u32.
constexpr std::uint64_t kLcColorAbiDomain = std::uint64_t{1} << 32;

// Where the lexicographically least rotation of a word starts: the two-candidate scan, which
// keeps two candidate starts and the length of their common prefix.
std::size_t lc_least_rotation_start(std::span<const std::uint32_t> word) noexcept {
  const std::size_t m = word.size();
  std::size_t i = 0;
  std::size_t j = 1;
  std::size_t k = 0;
  while (i < m && j < m && k < m) {
    const std::uint32_t a = word[(i + k) % m];
    const std::uint32_t b = word[(j + k) % m];
    if (a == b) {
      ++k;
      continue;
    }
    if (a > b) {
      // After k equal values and a larger one, none of the starts i to i + k can be least, as each
      // loses to its counterpart from j, so all are skipped. For {3, 1, 2}, i goes from 0 to 1, is
      // pushed to 2 because j is 1, then reaches 3 and ends the loop; the result is 1, giving {1,
      // 2, 3}.
      i += k + 1;
      if (i == j) ++i;
    } else {
      j += k + 1;
      if (j == i) ++j;
    }
    k = 0;
  }
  return std::min(i, j);
}

// True when some value occurs twice; sorts `slots`.
bool lc_sorted_slots_repeat(std::vector<std::uint32_t>& slots) {
  std::sort(slots.begin(), slots.end());
  return std::adjacent_find(slots.begin(), slots.end()) != slots.end();
}

// Takes a copy because the check sorts, and the order of a component's word has to survive.
bool lc_has_repeated_slot(std::vector<std::uint32_t> slots) { return lc_sorted_slots_repeat(slots); }

// The working lists of the state checks, kept per thread and reused.
struct LcStateCheckScratch {
  std::vector<std::uint32_t> slots;
  std::vector<bool> bound;
};

LcStateCheckScratch& lc_state_check_scratch() {
  thread_local LcStateCheckScratch scratch;
  return scratch;
}

bool lc_word_repeats_slot(std::span<const std::uint32_t> word) {
  constexpr std::size_t kPairwiseLimit = 16;
  // Up to 16 slots, at most 120 comparisons settle it without allocating a copy.
  if (word.size() <= kPairwiseLimit) {
    for (std::size_t a = 1; a < word.size(); ++a) {
      for (std::size_t b = 0; b < a; ++b) {
        if (word[a] == word[b]) return true;
      }
    }
    return false;
  }
  return lc_has_repeated_slot({word.begin(), word.end()});
}

// Whether `port` binds a strand end that one of the `earlier` ports binds, marking it in `bound`
// (two flags per component, for ends 0 and 1; an end of any other value is compared directly).
bool lc_port_bound_before(const LCColorPort& port, std::vector<bool>& bound, std::span<const LCColorPort> earlier) {
  // Without this branch, end 2 of component 0 would take index 2, the flag of component 1, end 0.
  // For ends 0 and 1, component 3 with end 1 has index 7. The caller must have checked the
  // component's range first, because `bound` is indexed unchecked.
  if (port.end > 1) return std::find(earlier.begin(), earlier.end(), port) != earlier.end();
  const std::size_t index = 2 * std::size_t{port.component} + port.end;
  if (bound[index]) return true;
  bound[index] = true;
  return false;
}

}  // namespace

LCColorComponent::LCColorComponent(std::vector<std::uint32_t> source_slots, LCColorComponentKind kind)
    : kind_(kind), source_slots_(std::move(source_slots)) {
  if (source_slots_.empty()) fail(ErrorKind::InvalidArgument, "an LC color component cannot have an empty source word");
  if (source_slots_.size() >= kLcColorAbiDomain) {
    fail(ErrorKind::InvalidArgument, "LC color component exceeds the u32 ABI domain");
  }
  if (lc_word_repeats_slot(source_slots_)) {
    fail(ErrorKind::InvalidArgument, "an LC color component cannot contain a source slot more than once");
  }
  // A closed word has no first slot, so its rotations are equal: {3, 1, 2} is stored as {1, 2, 3}.
  // Words of other kinds keep the order given.
  if (kind_ == LCColorComponentKind::Trace && source_slots_.size() > 1) {
    const std::size_t start = lc_least_rotation_start(source_slots_);
    std::rotate(source_slots_.begin(), source_slots_.begin() + static_cast<std::ptrdiff_t>(start), source_slots_.end());
  }
  source_slots_.shrink_to_fit();
}

LCColorState::LCColorState(std::uint32_t shape_kind, std::vector<LCColorPort> result_ports,
                           std::vector<LCColorComponent> components)
    : result_ports_(std::move(result_ports)), components_(std::move(components)), shape_kind_(shape_kind) {
  if (components_.size() >= kLcColorAbiDomain) {
    fail(ErrorKind::InvalidArgument, "LC color forest exceeds the u32 ABI domain");
  }
  LcStateCheckScratch& scratch = lc_state_check_scratch();
  std::vector<std::uint32_t>& slots = scratch.slots;
  // The list is reused by later states on this thread, so old slots must go first or they would
  // count as repeats. Each component is already free of repeats, so one found here lies across two
  // components.
  slots.clear();
  for (const LCColorComponent& component : components_) {
    slots.insert(slots.end(), component.source_slots().begin(), component.source_slots().end());
  }
  if (lc_sorted_slots_repeat(slots)) {
    fail(ErrorKind::InvalidArgument, "a dynamic LC color state cannot duplicate colored source slots");
  }
  std::vector<bool>& bound = scratch.bound;
  bound.assign(2 * components_.size(), false);  // by component and end
  for (std::size_t i = 0; i < result_ports_.size(); ++i) {
    const LCColorPort& port = result_ports_[i];
    // This check must come first, since the next two index by the port's component.
    if (port.component >= components_.size()) {
      fail(ErrorKind::InvalidArgument, "LC color result port is outside the color forest");
    }
    if (components_[port.component].kind() == LCColorComponentKind::Trace) {
      fail(ErrorKind::InvalidArgument, "a closed LC trace cannot expose a result port");
    }
    if (lc_port_bound_before(port, bound, std::span<const LCColorPort>(result_ports_).first(i))) {
      fail(ErrorKind::InvalidArgument, "two LC color result ports cannot bind the same strand endpoint");
    }
  }
  // The carrier is set only when all ports sit on one component. The test for emptiness is needed
  // because all_of holds for an empty list and the assignment reads the first port.
  if (!result_ports_.empty() &&
      std::all_of(result_ports_.begin(), result_ports_.end(),
                  [&](const LCColorPort& port) { return port.component == result_ports_[0].component; })) {
    single_carrier_ = result_ports_[0].component;
  }
}

LCColorComponent LCColorState::reverse_component(const LCColorComponent& component) {
  const std::span<const std::uint32_t> slots = component.source_slots();
  // Going through the constructor restores a trace's canonical form: {1, 2, 3} reversed is {3, 2,
  // 1}, stored as {1, 3, 2}.
  return LCColorComponent(std::vector<std::uint32_t>(slots.rbegin(), slots.rend()), component.kind());
}

LCColorState LCColorState::reversed() const {
  std::vector<LCColorComponent> components;
  components.reserve(components_.size());
  for (auto it = components_.rbegin(); it != components_.rend(); ++it) components.push_back(reverse_component(*it));
  // With no components this wraps around, but the value is then unused, as a state without
  // components cannot have ports.
  const auto last = static_cast<std::uint32_t>(components_.size() - 1);
  std::vector<LCColorPort> ports;
  ports.reserve(result_ports_.size());
  for (auto it = result_ports_.rbegin(); it != result_ports_.rend(); ++it) {
    // The port follows its component to the mirrored place and swaps ends: among 3 components, {0,
    // 1} becomes {2, 0}.
    ports.push_back({last - it->component, static_cast<std::uint8_t>(it->end ^ 1u)});
  }
  return LCColorState(shape_kind_, std::move(ports), std::move(components));
}

LCColorState lc_singleton_source_component(const LcColorSourceSeed& seed, std::int32_t representation,
                                           std::uint32_t source_slot) {
  // Any other operation gives a state without components or ports, and the source slot is not
  // used.
  if (seed.operation != LcSourceSeedOperation::Singleton) {
    if (representation != 1) {
      fail(ErrorKind::InvalidArgument, "an empty LC source seed requires the singlet representation");
    }
    return LCColorState(seed.shape_kind, {}, {});
  }
  TRINDLE_INVARIANT(seed.component_kind.has_value(), "singleton LC source seed component kind");
  LCColorComponent component({source_slot}, *seed.component_kind);
  std::vector<LCColorPort> ports;
  // The representation decides which ends of the one-slot component are exposed: end 0 for -3, end
  // 1 for 3, and both for 8, with end 1 first. The singlet, 1, is refused here. A Trace seed
  // passes this switch but is refused by the state's constructor, because a trace cannot carry
  // ports.
  switch (representation) {
    case -3: ports = {{0, 0}}; break;
    case 3: ports = {{0, 1}}; break;
    case 8: ports = {{0, 1}, {0, 0}}; break;
    default:
      fail(ErrorKind::InvalidArgument, "a singleton LC source seed has unsupported representation {}", representation);
  }
  if (seed.component_role == LCComponentRole::Passive) {
    fail(ErrorKind::InvalidArgument, "a colored LC source seed must expose active result ports");
  }
  std::vector<LCColorComponent> components;
  components.push_back(std::move(component));
  return LCColorState(seed.shape_kind, std::move(ports), std::move(components));
}

}  // namespace trindle
