// Leading-colour (LC) colour states. A component is one strand or closed trace, written as the
// word of coloured source slots along it; a state is a current's colour forest with the ordered
// strand ends (ports) through which the next vertex joins it. States are combined by the witnesses
// of lc_witness.hpp.
//
// Every failure is InvalidArgument with an unprefixed text naming the LC object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/sha256.hpp"

namespace trindle {

// Template names "open-string", "adjoint-segment", "trace".
enum class LCColorComponentKind : std::uint8_t { OpenString = 0, AdjointSegment = 1, Trace = 2 };

// One strand (from end 0, its start, to end 1, its finish) or closed trace. At least one slot,
// fewer than 2^32, none twice; a trace is stored as the least rotation of its word.
class LCColorComponent {
 public:
  // Checks the slots and canonicalises a trace: "an LC color component cannot have an empty source
  // word", "LC color component exceeds the u32 ABI domain", "an LC color component cannot contain
  // a source slot more than once".
  LCColorComponent(std::vector<std::uint32_t> source_slots, LCColorComponentKind kind);

  LCColorComponentKind kind() const noexcept { return kind_; }
  std::span<const std::uint32_t> source_slots() const noexcept { return source_slots_; }

  friend bool operator==(const LCColorComponent&, const LCColorComponent&) = default;

 private:
  LCColorComponentKind kind_;
  std::vector<std::uint32_t> source_slots_;
};

// An exposed strand end: component index and end (0 start, 1 finish).
struct LCColorPort {
  std::uint32_t component = 0;
  std::uint8_t end = 0;

  friend bool operator==(const LCColorPort&, const LCColorPort&) = default;
};

class LCColorState {
 public:
  // Fewer than 2^32 components, no source slot twice in the forest ("a dynamic LC color state
  // cannot duplicate colored source slots"), every port on an existing component ("LC color
  // result port is outside the color forest") that is not a trace ("a closed LC trace cannot
  // expose a result port"), no strand end bound twice ("two LC color result ports cannot bind the
  // same strand endpoint").
  LCColorState(std::uint32_t shape_kind, std::vector<LCColorPort> result_ports,
               std::vector<LCColorComponent> components);

  // The component every port binds, when there are ports and they all bind one.
  std::optional<std::uint32_t> single_carrier() const noexcept { return single_carrier_; }
  std::span<const LCColorPort> result_ports() const noexcept { return result_ports_; }
  std::span<const LCColorComponent> components() const noexcept { return components_; }
  std::uint32_t shape_kind() const noexcept { return shape_kind_; }

  // The same state read in the opposite direction: components in reverse order, each reversed
  // (a trace re-canonicalised); ports in reverse order, each on its mirrored component and other
  // end.
  LCColorState reversed() const;
  // One component read backwards, rebuilt with its own kind.
  static LCColorComponent reverse_component(const LCColorComponent& component);

  friend bool operator==(const LCColorState&, const LCColorState&) = default;

 private:
  std::optional<std::uint32_t> single_carrier_;
  std::vector<LCColorPort> result_ports_;
  std::vector<LCColorComponent> components_;
  std::uint32_t shape_kind_ = 0;
};

// Template names "empty", "singleton".
enum class LcSourceSeedOperation : std::uint8_t { Empty = 0, Singleton = 1 };

// Template names "active", "passive", "none".
enum class LCComponentRole : std::uint8_t { Active = 0, Passive = 1, None = 2 };

// The colour description of one external source, as its template supplies it.
struct LcColorSourceSeed {
  Sha256Digest proof_digest{};
  std::uint32_t shape_kind = 0;  // the shape string ID
  std::optional<LCColorComponentKind> component_kind;  // present for a singleton
  LCComponentRole component_role = LCComponentRole::None;
  LcSourceSeedOperation operation = LcSourceSeedOperation::Empty;
};

// The colour state of one external source of colour representation `representation` (1, 3, -3
// or 8) in `source_slot`: a singleton seed gives one one-slot component, exposing its finish (3),
// its start (-3) or both, finish first (8); an empty seed of the singlet gives the empty state.
LCColorState lc_singleton_source_component(const LcColorSourceSeed& seed, std::int32_t representation,
                                           std::uint32_t source_slot);

}  // namespace trindle
