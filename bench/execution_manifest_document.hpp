// The execution manifest of a large process, generated for the JSON reading benchmark: the plan
// of a seven-into-one colour-ordered recursion ("g g > t t~ g g g g") with a few thousand
// currents, their value slots and propagators, the current-combining stages with every
// interaction written out, the amplitude roots and their colour contraction, the sources, and a
// compiled route with one serialized evaluator per stage, of every evaluator kind in turn.
//
// Written as a serializer writes records: objects with their keys in declaration order, ", " and
// ": " between members, numbers in their shortest round-trip form. The ids, ranges, references
// and metadata agree with one another as runtime loading requires, so the document also passes the
// generic runtime schema validation.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bench_manifest {

// Counts of the generated document, for checking what each reader took in.
struct ManifestCounts {
  // Set from the finished plan at the end of build_plan, like the counts that follow down to
  // stage_evaluators. input_components is the exception: it grows while the evaluators are
  // written.
  std::size_t current_slots = 0;
  std::size_t value_slots = 0;
  std::size_t momentum_slots = 0;
  std::size_t stages = 0;
  std::size_t interactions = 0;
  std::size_t amplitude_roots = 0;
  std::size_t sources = 0;
  std::size_t stage_evaluators = 0;  // the amplitude stage's included
  std::size_t input_components = 0;  // over every stage evaluator
};

// The text is one JSON object followed by a newline, and the counts describe that same text.
struct ManifestDocument {
  std::string text;
  ManifestCounts counts;
};

namespace detail {

// A 64-bit linear congruential generator whose arithmetic wraps modulo 2^64. The low bits of such
// a generator repeat after short periods, so the lowest 11 are dropped and 53 remain.
class Random {
 public:
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return state_ >> 11;
  }
  // Gives 0 to n - 1, so n must not be zero. The ranges used here are tiny beside 2^53, which
  // makes the bias of the remainder negligible.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  double unit() { return static_cast<double>(next() >> 1) / static_cast<double>(std::uint64_t{1} << 52); }

 private:
  // The start state is fixed, so each new generator repeats the same sequence. Adding, removing or
  // reordering a draw changes everything generated after it.
  std::uint64_t state_ = 0xD1B54A32D192ED03u;
};

// Appends JSON text, placing the separators between members and elements.
class Writer {
 public:
  // Keeps a reference and appends directly, so the string must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}

  // The brace is itself a value of the enclosing level, so the separator is placed before it and
  // only then is a new level opened.
  Writer& begin_object() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
  }
  // Closes the innermost level without checking its kind. The caller has to pair begin and end,
  // since popping an empty stack is undefined.
  Writer& end_object() {
    first_.pop_back();
    out_ += '}';
    return *this;
  }
  Writer& begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
  }
  Writer& end_array() {
    first_.pop_back();
    out_ += ']';
    return *this;
  }
  // The name is written without escaping, so it must contain no quotes, backslashes or control
  // characters. The flag tells the next value or opening bracket that it belongs to this key and
  // takes no comma.
  Writer& key(std::string_view name) {
    separate();
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    after_key_ = true;
    return *this;
  }

  template <typename T>
  Writer& value(const T& v) {
    separate();
    // bool is an integral type too, so it has to be tested before the integer branch to come out
    // as true or false.
    if constexpr (std::is_same_v<T, bool>) {
      out_ += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      out_ += "null";
    } else if constexpr (std::is_integral_v<T>) {
      // Enough for any 64-bit integer, which takes at most 20 characters including a sign.
      char buffer[24];
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
      out_.append(buffer, result.ptr);
    } else if constexpr (std::is_floating_point_v<T>) {
      append_double(static_cast<double>(v));
    } else {
      // Text: every generated string is plain, so it is written as it is.
      const std::string_view text(v);
      out_ += '"';
      out_ += text;
      out_ += '"';
    }
    return *this;
  }
  template <typename T>
  Writer& values(const std::vector<T>& list) {
    // An empty list still opens and closes its level and is written as [].
    begin_array();
    for (const T& v : list) value(v);
    return end_array();
  }

  template <typename T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }
  template <typename T>
  Writer& list(std::string_view name, const std::vector<T>& v) {
    key(name);
    return values(v);
  }
  Writer& null_field(std::string_view name) { return field(name, nullptr); }
  Writer& object(std::string_view name) {
    key(name);
    return begin_object();
  }
  Writer& array(std::string_view name) {
    key(name);
    return begin_array();
  }
  // A complex number as a two-element list.
  Writer& complex(double re, double im) { return begin_array().value(re).value(im).end_array(); }

 private:
  // Decides what goes before the next item: nothing after a key or at the top level, nothing for
  // the first item of a level, a comma otherwise. For [1, 2] the 1 clears the level's flag, so the
  // 2 is preceded by a comma.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ", ";
    first_.back() = false;
  }
  void append_double(double v) {
    char buffer[32];
    // Without a format or precision, to_chars writes the shortest digits that read back as the
    // same double, and these fit easily into 32 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out_ += text;
    // A whole number gets a fraction so that readers still see a floating-point value: 173 becomes
    // 173.0. Text with a point or an exponent stays as it is, and the letter n catches inf and
    // nan.
    if (text.find_first_of(".en") == std::string_view::npos) out_ += ".0";
  }

  std::string& out_;
  // One entry for each open object or array, innermost last, which stays true until something has
  // been written at that level.
  std::vector<bool> first_;
  bool after_key_ = false;
};

constexpr int kLegs = 8;             // the eighth leg closes the amplitudes
constexpr std::uint32_t kOpen = 0x7F;  // legs 1 to 7, the legs the currents combine
// Indexed by leg from 0, so the top is leg 3 with bit 0x4 and the antitop leg 4 with bit 0x8.
// build_plan tests these two bits directly and has to change along with this list.
constexpr std::array<std::int32_t, kLegs> kLegPdg = {21, 21, 6, -6, 21, 21, 21, 21};
constexpr std::size_t kStageCurrents = 128;  // a size level is split into stages of this many outputs
// Roots are dealt to the groups by index modulo this number, and the colour contraction writes 64
// * 65 / 2 = 2080 entries for it.
constexpr std::size_t kColorGroups = 64;

enum class Flavour { Gluon, Top, AntiTop, Auxiliary };

// One node of the recursion. Its components occupy start up to start + dimension in the current
// storage, and its value slots are the consecutive ids first_slot to read_slot: one slot, or two
// when a propagator applies.
struct Current {
  std::uint64_t id = 0;
  std::uint32_t mask = 0;
  Flavour flavour = Flavour::Gluon;
  std::uint64_t start = 0;  // in the current storage
  std::uint64_t dimension = 4;
  bool source = false;
  std::int32_t helicity = 0;  // sources only
  std::uint64_t first_slot = 0;  // the source or unpropagated value slot
  std::uint64_t read_slot = 0;   // the value slot its consumers read
  std::uint64_t momentum_slot = 0;
};

// A stretch of the value storage holding one form of a current. The variant is a view of a string
// literal, so it needs no owner.
struct ValueSlot {
  std::uint64_t id = 0;
  std::uint64_t current = 0;
  std::string_view variant;
  std::uint64_t start = 0;  // in the value storage
  std::uint64_t dimension = 0;
  bool applies_propagator = false;
};

// Combines two currents into a third, all given by current id. The masks of left and right do not
// overlap and together make up the mask of the result.
struct Interaction {
  std::uint64_t id = 0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  std::uint64_t result = 0;
  int coupling = 0;  // index into kCouplings
};

// One amplitude output. Without vertex, left is a current over all open legs and right a source of
// the eighth leg; with it, the two currents split the open legs between them.
struct Root {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  bool vertex = false;
};

// A batch of currents of one size level. Its interactions read only currents with fewer legs,
// which belong to the sources or to earlier levels, so stages can run in index order.
struct Stage {
  std::uint64_t index = 0;  // from 1
  std::uint64_t subset_size = 0;
  std::vector<std::uint64_t> outputs;       // current ids
  std::vector<std::uint64_t> interactions;  // interaction ids
};

struct Coupling {
  std::string_view name;
  double re;
  double im;
};
// The position is the coupling's index everywhere: build_plan gives 0 or 1 to gluon results, 2 to
// quark results and 3 to auxiliary ones, and the model parameters follow the same order.
constexpr std::array<Coupling, 4> kCouplings = {{
    {"GC_10", 0.0, -1.2177157847767195},
    {"GC_11", 0.0, 1.2177157847767195},
    {"GC_12", 0.0, 1.4828317324943823},
    {"GC_13", -0.7071067811865476, 0.0},
}};

// The auxiliary tensor has no number of its own and falls through to that of the gluon.
inline std::int32_t pdg_of(Flavour f) {
  switch (f) {
    case Flavour::Top: return 6;
    case Flavour::AntiTop: return -6;
    default: return 21;
  }
}

inline int popcount(std::uint32_t mask) { return __builtin_popcount(mask); }

// Bit n stands for label n + 1 and the labels ascend: mask 0xC gives 3 and 4.
inline std::vector<std::uint64_t> labels_of(std::uint32_t mask) {
  std::vector<std::uint64_t> labels;
  for (int leg = 0; leg < kLegs; ++leg) {
    if ((mask >> leg) & 1u) labels.push_back(static_cast<std::uint64_t>(leg + 1));
  }
  return labels;
}

class Generator {
 public:
  // Builds the complete plan before writing, since the compiled route comes first in the text and
  // already refers to ids and totals of the plan. The plan is appended to the members, so a
  // generator is good for one run.
  ManifestDocument run() {
    build_plan();
    ManifestDocument document;
    // Reserves 80 MiB up front, which spares copying a text of many megabytes each time it would
    // outgrow its buffer.
    document.text.reserve(80u << 20);
    Writer w(document.text);
    write_manifest(w);
    document.text += '\n';
    // Copied after writing, because the input components are counted while the evaluators are
    // written.
    document.counts = counts_;
    return document;
  }

 private:
  // -------------------------------------------------------------------------------------------
  // The plan.

  std::uint64_t momentum_slot_of(std::uint32_t mask) {
    // A new mask gets the next free number, and the same mask always returns the number it got
    // first. The map and momentum_order_ are inverses of each other, so both must grow together.
    const auto [it, inserted] = momentum_slots_.try_emplace(mask, momentum_order_.size());
    if (inserted) momentum_order_.push_back(mask);
    return it->second;
  }

  // Appends a slot at the end of the value storage. The id is the slot's position in value_slots_,
  // which lets other records look slots up by index.
  void add_value_slot(Current& current, std::string_view variant, bool applies) {
    ValueSlot slot;
    slot.id = value_slots_.size();
    slot.current = current.id;
    slot.variant = variant;
    slot.start = value_components_;
    slot.dimension = current.dimension;
    slot.applies_propagator = applies;
    value_components_ += slot.dimension;
    value_slots_.push_back(slot);
  }

  // Registers a current together with its momentum slot, its storage and its value slots. The
  // returned reference points into currents_ and becomes invalid with the next addition, so a
  // caller should keep the id.
  Current& add_current(std::uint32_t mask, Flavour flavour, bool source, std::int32_t helicity) {
    Current current;
    current.id = currents_.size();
    current.mask = mask;
    current.flavour = flavour;
    // The auxiliary current is an antisymmetric tensor, which has 6 independent components in four
    // dimensions; vectors and spinors have 4.
    current.dimension = flavour == Flavour::Auxiliary ? 6 : 4;
    current.start = current_components_;
    current.source = source;
    current.helicity = helicity;
    current.momentum_slot = momentum_slot_of(mask);
    current_components_ += current.dimension;
    currents_.push_back(current);
    Current& added = currents_.back();
    // Read before any slot is added, so it is the id the next slot will get. With 20 slots
    // present, a gluon gets 20 unpropagated and 21 propagated, and its consumers read 21.
    added.first_slot = value_slots_.size();
    if (source) {
      add_value_slot(added, "source", false);
      added.read_slot = added.first_slot;
    } else if (flavour == Flavour::Auxiliary) {
      add_value_slot(added, "unpropagated", false);
      added.read_slot = added.first_slot;
    } else {
      add_value_slot(added, "unpropagated", false);
      add_value_slot(added, "propagated", true);
      added.read_slot = added.first_slot + 1;
    }
    // Makes the current available to pick(). Storing the id instead of a pointer keeps the entry
    // valid when currents_ grows.
    by_mask_[mask].push_back(added.id);
    return added;
  }

  // Draws one of the currents built from exactly these legs. The lookup throws for an unknown
  // mask, so smaller size levels must be complete before larger ones draw from them.
  std::uint64_t pick(std::uint32_t mask) {
    const std::vector<std::uint64_t>& list = by_mask_.at(mask);
    return list[random_.below(list.size())];
  }

  // Creates everything in order of dependence: sources, then currents by number of legs, each
  // level followed by its interactions, and finally the roots. The order of the random draws is
  // part of the result.
  void build_plan() {
    // The external legs own momentum slots 0 to 7.
    for (int leg = 0; leg < kLegs; ++leg) momentum_slot_of(1u << leg);
    // Two helicity sources on every leg.
    for (int leg = 0; leg < kLegs; ++leg) {
      const Flavour flavour = kLegPdg[leg] == 6 ? Flavour::Top : kLegPdg[leg] == -6 ? Flavour::AntiTop : Flavour::Gluon;
      for (std::int32_t helicity : {-1, 1}) add_current(1u << leg, flavour, true, helicity);
    }
    // Two sources on each of 8 legs make 16, with the ids 0 to 15. Later code relies on the
    // sources coming first, so that a source's index is also its current id.
    source_currents_ = currents_.size();

    // Size levels 2 to 7 of the open legs, each split into stages.
    for (int size = 2; size <= 7; ++size) {
      std::vector<std::uint64_t> level;
      // Runs over the subsets of legs 1 to 7. There are 120 of them with at least two legs; the
      // eighth leg does not enter a combined current.
      for (std::uint32_t mask = 1; mask <= kOpen; ++mask) {
        if (popcount(mask) != size) continue;
        const bool top = (mask & 0x4u) != 0;
        const bool anti = (mask & 0x8u) != 0;
        // Between 16 and 48 currents for one mask, so the 120 masks give between 1,920 and 5,760
        // currents on top of the sources.
        const std::size_t count = 16 + random_.below(33);
        for (std::size_t k = 0; k < count; ++k) {
          Flavour flavour = Flavour::Gluon;
          // Containing exactly one of the two quark legs makes the current a quark line: mask 0x5
          // is a top. With both or neither, as in 0xC, it is a gluon or, with a chance of one in
          // eight from three legs on, an auxiliary tensor.
          if (top != anti) {
            flavour = top ? Flavour::Top : Flavour::AntiTop;
          } else if (size >= 3 && random_.below(8) == 0) {
            flavour = Flavour::Auxiliary;
          }
          // The id is taken from the returned reference at once, before the next addition can move
          // the vector.
          level.push_back(add_current(mask, flavour, false, 0).id);
        }
      }
      // Cuts the level into consecutive groups, the last of which may be shorter: 300 currents
      // give stages of 128, 128 and 44 outputs.
      for (std::size_t first = 0; first < level.size(); first += kStageCurrents) {
        Stage stage;
        stage.index = stages_.size() + 1;
        stage.subset_size = static_cast<std::uint64_t>(size);
        const std::size_t last = std::min(level.size(), first + kStageCurrents);
        stage.outputs.assign(level.begin() + static_cast<std::ptrdiff_t>(first),
                             level.begin() + static_cast<std::ptrdiff_t>(last));
        for (std::uint64_t output : stage.outputs) {
          // This reference stays valid through the loop because no currents are added while
          // interactions are drawn.
          const Current& result = currents_[output];
          // Two to six interactions feed the same result, and their contributions are summed into
          // it.
          const std::size_t count = 2 + random_.below(5);
          for (std::size_t k = 0; k < count; ++k) {
            // A random split of the result's legs into two non-empty parts.
            std::uint32_t left = 0;
            while (left == 0 || left == result.mask) left = static_cast<std::uint32_t>(random_.next()) & result.mask;
            Interaction interaction;
            interaction.id = interactions_.size();
            interaction.left = pick(left);
            // The exclusive or leaves the legs that left does not cover: for result 0x1C and left
            // 0x04 the right current comes from 0x18. Both parts have fewer legs than the result,
            // so currents for them already exist.
            interaction.right = pick(result.mask ^ left);
            interaction.result = output;
            interaction.coupling = result.flavour == Flavour::Auxiliary ? 3
                                   : result.flavour == Flavour::Gluon  ? static_cast<int>(random_.below(2))
                                                                      : 2;
            momentum_slot_of(result.mask);
            stage.interactions.push_back(interaction.id);
            interactions_.push_back(interaction);
          }
        }
        stages_.push_back(std::move(stage));
      }
    }

    // The roots: every full current closed on a source of the eighth leg, and vertex closures of
    // two currents that together cover the open legs.
    const std::vector<std::uint64_t>& full = by_mask_.at(kOpen);
    // The two helicity sources of leg 8, so a full current that is not skipped below adds two
    // roots.
    const std::vector<std::uint64_t>& closing = by_mask_.at(1u << 7);
    for (std::uint64_t left : full) {
      // A direct contraction pairs the four vector components; auxiliary tensors close by vertex.
      if (currents_[left].flavour == Flavour::Auxiliary) continue;
      for (std::uint64_t right : closing) roots_.push_back({left, right, false});
    }
    // Fills up to a fixed total. The full mask has at most 48 currents and so at most 96 direct
    // roots, which leaves the count at exactly 2,400 whatever was drawn.
    while (roots_.size() < 2400) {
      std::uint32_t left = 0;
      while (left == 0 || left == kOpen) left = static_cast<std::uint32_t>(random_.next()) & kOpen;
      roots_.push_back({pick(left), pick(kOpen ^ left), true});
    }

    // Taken once the plan is complete; nothing after this point adds currents, slots, stages or
    // roots.
    counts_.current_slots = currents_.size();
    counts_.value_slots = value_slots_.size();
    counts_.momentum_slots = momentum_order_.size();
    counts_.stages = stages_.size();
    counts_.interactions = interactions_.size();
    counts_.amplitude_roots = roots_.size();
    counts_.sources = source_currents_;
    // One more than the stages, for the evaluator of the amplitude roots.
    counts_.stage_evaluators = stages_.size() + 1;
  }

  // -------------------------------------------------------------------------------------------
  // Records of the plan.

  static void write_identity(Writer& w, Flavour flavour) {
    w.begin_object();
    switch (flavour) {
      case Flavour::Top:
        w.field("canonical_id", "t").field("species_id", "t").field("anti_canonical_id", "t~");
        w.field("display_name", "t").field("anti_display_name", "t~");
        w.field("pdg_label", 6).field("anti_pdg_label", -6).field("orientation", "particle");
        w.field("self_conjugate", false);
        break;
      case Flavour::AntiTop:
        w.field("canonical_id", "t~").field("species_id", "t").field("anti_canonical_id", "t");
        w.field("display_name", "t~").field("anti_display_name", "t");
        w.field("pdg_label", -6).field("anti_pdg_label", 6).field("orientation", "antiparticle");
        w.field("self_conjugate", false);
        break;
      // Also serves the auxiliary tensor, which is written with the gluon's identity.
      default:
        w.field("canonical_id", "g").field("species_id", "g").field("anti_canonical_id", "g");
        w.field("display_name", "g").field("anti_display_name", "g");
        w.field("pdg_label", 21).field("anti_pdg_label", 21).field("orientation", "self-conjugate");
        w.field("self_conjugate", true);
        break;
    }
    w.end_object();
  }

  // The three branches write the same keys in the same order and put null where a property does
  // not apply, so a reader meets one record layout. A key added to one branch belongs in the
  // others too.
  static void write_propagator(Writer& w, Flavour flavour) {
    w.begin_object();
    w.key("identity");
    write_identity(w, flavour);
    w.field("particle_id", pdg_of(flavour)).field("chirality", 0);
    switch (flavour) {
      case Flavour::Top:
      case Flavour::AntiTop:
        w.field("kind", "dirac-fermion").field("backend", "ostrel").field("basis", "dirac");
        w.field("applies_propagator", true).field("kernel", "fermion-propagator-massive");
        w.field("full_tensor_network_ready", true).field("mass_class", "massive").null_field("gauge");
        w.field("numerator", "i*(pslash + MT)").field("denominator", "p^2 - MT^2 + i*MT*WT");
        w.field("mass_parameter", "MT").field("width_parameter", "WT");
        w.null_field("custom_source").null_field("auxiliary_policy").field("goldstone_policy", "not-applicable");
        w.field("description",
                flavour == Flavour::Top ? "top quark, Breit-Wigner width" : "top antiquark, Breit-Wigner width");
        break;
      case Flavour::Auxiliary:
        w.field("kind", "identity").field("backend", "ostrel").field("basis", "antisymmetric-tensor");
        // Has to agree with add_current, which gives an auxiliary current no propagated slot.
        w.field("applies_propagator", false).field("kernel", "auxiliary-passthrough");
        w.field("full_tensor_network_ready", true).field("mass_class", "not-applicable").null_field("gauge");
        w.null_field("numerator").null_field("denominator").null_field("mass_parameter").null_field("width_parameter");
        w.null_field("custom_source").field("auxiliary_policy", "contracted-into-quartic-vertex");
        w.field("goldstone_policy", "not-applicable").field("description", "auxiliary tensor of the four-gluon vertex");
        break;
      default:
        w.field("kind", "vector").field("backend", "ostrel").field("basis", "lorentz");
        w.field("applies_propagator", true).field("kernel", "vector-propagator-feynman");
        w.field("full_tensor_network_ready", true).field("mass_class", "massless").field("gauge", "feynman");
        w.field("numerator", "-i*g(mu,nu)").field("denominator", "p^2");
        w.null_field("mass_parameter").null_field("width_parameter").null_field("custom_source");
        w.null_field("auxiliary_policy").field("goldstone_policy", "not-applicable");
        w.field("description", "gluon in Feynman gauge");
        break;
    }
    w.end_object();
  }

  // A short reference into the current storage. Ranges are half open, here and in the other
  // records: a start of 40 and a dimension of 4 give a stop of 44.
  void write_slot_ref(Writer& w, const Current& c) const {
    w.begin_object();
    w.field("current_id", c.id).field("component_start", c.start).field("component_stop", c.start + c.dimension);
    w.field("dimension", c.dimension);
    w.end_object();
  }

  // Same form as the reference above, but its range lies in the value storage, where a propagated
  // current takes up two stretches instead of one.
  void write_value_slot_ref(Writer& w, const ValueSlot& s) const {
    w.begin_object();
    w.field("value_slot_id", s.id).field("current_id", s.current).field("variant", s.variant);
    w.field("component_start", s.start).field("component_stop", s.start + s.dimension).field("dimension", s.dimension);
    w.end_object();
  }

  void write_value_slot(Writer& w, const ValueSlot& s) const {
    const Current& c = currents_[s.current];
    w.begin_object();
    w.field("value_slot_id", s.id).field("current_id", s.current).field("variant", s.variant);
    w.field("component_start", s.start).field("component_stop", s.start + s.dimension).field("dimension", s.dimension);
    // The slot's own range was given in the value storage; this one is where the current sits in
    // the current storage. The two drift apart as soon as a current has two slots.
    w.field("current_component_start", c.start).field("current_component_stop", c.start + c.dimension);
    w.field("is_source", c.source).field("applies_propagator", s.applies_propagator);
    w.field("particle_id", pdg_of(c.flavour)).field("external_mask", c.mask).list("external_labels", labels_of(c.mask));
    w.field("momentum_mask", c.mask).field("chirality", 0);
    // Describes the flavour's propagator, so both slots of a gluon carry the same record. Whether
    // this slot has it applied is told by the slot's own applies_propagator above.
    w.key("propagator");
    write_propagator(w, c.flavour);
    w.end_object();
  }

  void write_current_slot(Writer& w, const Current& c) {
    const std::vector<std::uint64_t> labels = labels_of(c.mask);
    w.begin_object();
    w.field("current_id", c.id).field("component_start", c.start).field("component_stop", c.start + c.dimension);
    w.field("dimension", c.dimension).field("is_source", c.source).field("particle_id", pdg_of(c.flavour));
    w.field("external_mask", c.mask).list("external_labels", labels);
    // The legs the current was built from, as a mask.
    char ancestry[24];
    // The digits start at offset 2 to leave room for the prefix filled in below. Mask 0x7F becomes
    // 0x7f, since to_chars writes lower-case digits.
    const auto written = std::to_chars(ancestry + 2, ancestry + sizeof ancestry, c.mask, 16);
    ancestry[0] = '0';
    ancestry[1] = 'x';
    w.field("helicity_ancestry", std::string_view(ancestry, static_cast<std::size_t>(written.ptr - ancestry)));
    w.field("chirality", 0);
    // Combined currents carry 0, because a helicity is assigned to sources alone.
    w.field("spin_state", c.source ? c.helicity : 0);
    w.key("flavour_flow").begin_array().value(pdg_of(c.flavour)).end_array();
    // Gluons and their auxiliary tensor carry adjoint colour. A quark line is open, so it also
    // names an index, for which its lowest leg label is used; a current has at least one leg, so
    // the list is not empty.
    if (c.flavour == Flavour::Gluon || c.flavour == Flavour::Auxiliary) {
      w.object("color_state").field("representation", "adjoint").list("ordering", labels).end_object();
    } else {
      w.object("color_state").field("representation", "fundamental").field("open_index", labels.front());
      w.list("ordering", labels).end_object();
    }
    w.field("momentum_mask", c.mask);
    if (c.flavour == Flavour::Auxiliary) {
      w.field("auxiliary_kind", "four-gluon-tensor");
    } else {
      w.null_field("auxiliary_kind");
    }
    w.end_object();
  }

  // Picks the kernel from the result's flavour and, for a gluon, from the left input. If that
  // input is a quark, the right one must be the opposite quark, because a gluon contains both
  // quark legs or neither.
  void write_lowering(Writer& w, Flavour result, Flavour left) const {
    static const std::vector<std::string_view> kFermionTensors = {"T_a", "gamma_mu"};
    w.begin_object();
    if (result == Flavour::Auxiliary) {
      w.field("kind", 4).field("backend", "ostrel");
      w.list("tensor_names", std::vector<std::string_view>{"f_abe", "f_cde", "g_munu"});
      w.field("expression_head", "VVVV").field("full_tensor_network_ready", true);
      w.field("description", "four-gluon vertex through its auxiliary tensor").field("kernel", "vv_to_t");
      w.list("input_roles", std::vector<std::string_view>{"vector", "vector"}).field("output_role", "tensor");
    } else if (result == Flavour::Gluon && left != Flavour::Top && left != Flavour::AntiTop) {
      // Reached when the left input is no quark line, so neither input is one. An auxiliary input
      // is treated as a vector here.
      w.field("kind", 3).field("backend", "ostrel").list("tensor_names", std::vector<std::string_view>{"f_abc", "V3"});
      w.field("expression_head", "VVV").field("full_tensor_network_ready", true);
      w.field("description", "three-gluon vertex, colour ordered").field("kernel", "vv_to_v");
      w.list("input_roles", std::vector<std::string_view>{"vector", "vector"}).field("output_role", "vector");
    } else if (result == Flavour::Gluon) {
      w.field("kind", 2).field("backend", "ostrel").list("tensor_names", kFermionTensors);
      w.field("expression_head", "FFV").field("full_tensor_network_ready", true);
      w.field("description", "quark-gluon vertex, vector off shell").field("kernel", "ff_to_v");
      w.list("input_roles", std::vector<std::string_view>{"antispinor", "spinor"}).field("output_role", "vector");
    } else {
      w.field("kind", 2).field("backend", "ostrel").list("tensor_names", kFermionTensors);
      w.field("expression_head", "FFV").field("full_tensor_network_ready", true);
      w.field("description", "quark-gluon vertex, fermion off shell").field("kernel", "fv_to_f");
      w.list("input_roles", std::vector<std::string_view>{"spinor", "vector"}).field("output_role", "spinor");
    }
    w.field("coupling_mode", "complex-coupling");
    w.end_object();
  }

  // Writes the interaction in full, repeating the slots of all three currents instead of leaving
  // the reader to look them up. These repeats make up much of the document's size.
  void write_interaction(Writer& w, const Interaction& x) const {
    const Current& left = currents_[x.left];
    const Current& right = currents_[x.right];
    const Current& result = currents_[x.result];
    const Coupling& coupling = kCouplings[static_cast<std::size_t>(x.coupling)];
    w.begin_object();
    w.field("interaction_id", x.id);
    // The same case distinction as in write_lowering, so vertex_kind here and kind in the lowering
    // record agree. A change to one has to be made in the other.
    if (result.flavour == Flavour::Auxiliary) {
      w.field("vertex_kind", 4).list("vertex_particles", std::vector<std::int32_t>{21, 21, 21});
    } else if (result.flavour == Flavour::Gluon && left.flavour != Flavour::Top && left.flavour != Flavour::AntiTop) {
      w.field("vertex_kind", 3).list("vertex_particles", std::vector<std::int32_t>{21, 21, 21});
    } else {
      w.field("vertex_kind", 2).list("vertex_particles", std::vector<std::int32_t>{-6, 6, 21});
    }
    w.field("left_current_id", left.id).field("right_current_id", right.id).field("result_current_id", result.id);
    w.key("left_slot");
    write_slot_ref(w, left);
    w.key("right_slot");
    write_slot_ref(w, right);
    w.key("result_slot");
    write_slot_ref(w, result);
    w.key("left_value_slot");
    // Inputs are read through read_slot, which is the propagated form where there is one.
    write_value_slot_ref(w, value_slots_[left.read_slot]);
    w.key("right_value_slot");
    write_value_slot_ref(w, value_slots_[right.read_slot]);
    w.array("result_value_slots");
    // Runs up to and including read_slot, so it lists one slot for an auxiliary result and two for
    // a gluon or quark.
    for (std::uint64_t s = result.first_slot; s <= result.read_slot; ++s) write_value_slot_ref(w, value_slots_[s]);
    w.end_array();
    // Two different slot ids mean that the result also has a propagated form for its consumers.
    const bool propagated = result.read_slot != result.first_slot;
    w.field("result_requires_propagated_value", propagated).field("result_requires_unpropagated_value", true);
    w.object("momentum_slots").field("left", left.momentum_slot).field("right", right.momentum_slot);
    w.field("result", result.momentum_slot).end_object();
    w.key("coupling").complex(coupling.re, coupling.im);
    // Every third interaction gets a negative weight, so the weights are not all alike.
    w.key("color_weight").complex(x.id % 3 == 0 ? -1.0 : 1.0, 0.0);
    w.field("accumulation", "sum-into-result-current");
    w.key("lowering");
    write_lowering(w, result.flavour, left.flavour);
    w.field("full_tensor_network_ready", true);
    w.end_object();
  }

  // A root reads both currents without their propagators (a source through its source slot).
  std::uint64_t left_slot_of(const Root& root) const { return currents_[root.left].first_slot; }

  // Writes one root. Its position in roots_ serves as both output index and root id, and it also
  // determines the root's colour sector, group and weights.
  void write_root(Writer& w, std::size_t index, const Root& root) const {
    const Current& left = currents_[root.left];
    const Current& right = currents_[root.right];
    // Testing the left current is enough: the two sides of a vertex root cover the open legs, so a
    // quark on the left means the opposite quark on the right.
    const bool fermionic = left.flavour == Flavour::Top || left.flavour == Flavour::AntiTop;
    w.begin_object();
    w.field("output_index", index).field("root_id", index);
    w.field("kind", root.vertex ? "vertex-closure" : "direct-contraction");
    w.field("left_current_id", left.id).field("right_current_id", right.id);
    w.key("left_slot");
    write_slot_ref(w, left);
    w.key("right_slot");
    write_slot_ref(w, right);
    w.key("left_value_slot");
    write_value_slot_ref(w, value_slots_[left_slot_of(root)]);
    w.key("right_value_slot");
    write_value_slot_ref(w, value_slots_[right.first_slot]);
    if (root.vertex) {
      w.field("vertex_kind", fermionic ? 2 : 3);
      w.list("vertex_particles", std::vector<std::int32_t>{pdg_of(left.flavour), pdg_of(right.flavour), 21});
      w.key("coupling").complex(0.0, fermionic ? 1.4828317324943823 : -1.2177157847767195);
    } else {
      w.null_field("vertex_kind").null_field("vertex_particles");
      w.key("coupling").complex(1.0, 0.0);
    }
    w.key("color_weight").complex(index % 5 == 0 ? 0.3333333333333333 : 1.0, 0.0);
    // Spreads the roots over 24 sectors. The amplitude evaluator's output slots name the same
    // index modulo 24 as their selector domain, so the two must change together.
    w.field("color_sector_id", static_cast<std::int64_t>(index % 24));
    w.field("contraction", root.vertex ? "vertex-scalar" : "minkowski-dot");
    w.object("contraction_ir");
    if (root.vertex) {
      // The vertex closes the currents to a scalar.
      w.field("name", "vertex-scalar").field("left_basis", "scalar").field("right_basis", "scalar");
      w.array("coefficients").complex(1.0, 0.0).end_array();
      w.field("chirality_relation", "any").null_field("metric_signature");
    } else {
      w.field("name", "minkowski-dot").field("left_basis", "lorentz").field("right_basis", "lorentz");
      // One coefficient for each vector component, with the signs of the metric: the time
      // component counts positively and the three space components negatively.
      w.array("coefficients").complex(1.0, 0.0).complex(-1.0, 0.0).complex(-1.0, 0.0).complex(-1.0, 0.0).end_array();
      w.field("chirality_relation", "any").field("metric_signature", "+---");
    }
    w.end_object();
    // Refers to the group ids 0 to 63 that the colour contraction lists.
    w.field("coherent_group_id", index % kColorGroups);
    w.field("helicity_weight", 1.0);
    w.field("all_sector_weight", index % 24 == 0 ? 0.041666666666666664 : 1.0);
    w.end_object();
  }

  // Valid for indices below source_currents_, where index and current id coincide.
  void write_source(Writer& w, std::size_t index) const {
    const Current& c = currents_[index];
    // A source's mask has a single bit, so counting the trailing zeros gives its leg: 0x8 gives 3,
    // written as label 4.
    const int leg = __builtin_ctz(c.mask);
    const bool initial = leg < 2;
    const bool fermion = c.flavour == Flavour::Top || c.flavour == Flavour::AntiTop;
    const std::int32_t pdg = pdg_of(c.flavour);
    const std::uint64_t params = c.dimension;  // complex components
    w.begin_object();
    w.field("source_id", index).field("current_id", c.id).field("current_component_start", c.start);
    w.field("current_component_stop", c.start + c.dimension);
    w.key("value_slot");
    write_value_slot_ref(w, value_slots_[c.first_slot]);
    // Works as a plain multiple because all sources have 4 components: source 3 takes the
    // parameters 12 to 16. The total agrees with source_parameters().
    w.field("source_parameter_start", index * params).field("source_parameter_stop", (index + 1) * params);
    // The leg number serves as momentum slot because build_plan registers the single legs first,
    // in order.
    w.field("leg_label", leg + 1).field("input_momentum_slot", leg);
    w.field("side", initial ? "initial" : "final").field("crossing", initial ? "negate-incoming-momentum" : "identity");
    // An incoming fermion counts as its antiparticle when all legs are taken as outgoing, whereas
    // a gluon is its own antiparticle.
    w.field("physical_pdg", pdg).field("outgoing_pdg", initial && fermion ? -pdg : pdg);
    w.field("particle_id", pdg).field("anti_particle_id", fermion ? -pdg : pdg);
    w.field("source_kind", "external-wavefunction");
    w.field("wavefunction_kind", fermion ? "fermion" : "vector");
    w.field("source_orientation", c.flavour == Flavour::Top       ? "particle"
                                  : c.flavour == Flavour::AntiTop ? "antiparticle"
                                                                  : "self-conjugate");
    w.field("source_basis", fermion ? "dirac-helicity" : "helicity");
    w.object("source_ir").key("identity");
    write_identity(w, c.flavour);
    w.field("statistics", fermion ? "fermion" : "boson").field("wavefunction_family", fermion ? "fermion" : "vector");
    w.field("component_dimension", c.dimension).array("states");
    // Lists both helicities the particle can have; the one this source uses is written further
    // down as source_helicity.
    for (std::int32_t h : {-1, 1}) {
      w.begin_object().field("helicity", h).field("chirality", 0);
      // A fermion's spin state is a pair such as [-1, 1] and a vector's a plain number, here as
      // well as for the source itself below.
      if (fermion) {
        w.key("spin_state").begin_array().value(h).value(1).end_array();
      } else {
        w.field("spin_state", h);
      }
      w.end_object();
    }
    w.end_array();
    // Every source of a particle declares the same crossing; the initial legs apply it.
    w.key("crossing");
    write_crossing(w, true);
    w.field("basis", fermion ? "dirac-helicity" : "helicity");
    if (fermion) {
      w.field("mass_parameter", "MT").field("width_parameter", "WT");
    } else {
      w.null_field("mass_parameter").null_field("width_parameter");
    }
    w.end_object();
    w.key("applied_crossing");
    // The crossing in force on this leg: legs 1 and 2 are incoming and have their momentum
    // negated, the others keep it.
    write_crossing(w, initial);
    w.field("source_helicity", c.helicity).field("chirality", 0);
    if (fermion) {
      w.key("spin_state").begin_array().value(c.helicity).value(1).end_array();
    } else {
      w.field("spin_state", c.helicity);
    }
    // Here the ancestry is the leg label as a number, unlike the hexadecimal mask text in the
    // current slots.
    w.field("dimension", c.dimension).field("helicity_ancestry", leg + 1);
    if (fermion) {
      w.object("color_state").field("representation", c.flavour == Flavour::Top ? "fundamental" : "antifundamental");
      w.field("index", leg + 1).end_object();
    } else {
      w.object("color_state").field("representation", "adjoint").field("index", leg + 1).end_object();
    }
    w.end_object();
  }

  // The flag changes the momentum transform and nothing else: the factors and the phase are 1
  // either way.
  static void write_crossing(Writer& w, bool crossed) {
    w.begin_object();
    w.field("momentum_transform", crossed ? "negate-four-momentum" : "identity");
    w.field("helicity_factor", 1).field("chirality_factor", 1).field("spin_state_factor", 1);
    w.key("phase").complex(1.0, 0.0);
    w.end_object();
  }

  void write_stage(Writer& w, const Stage& stage) const {
    // Many interactions share an input. The sets drop the repeats and give the ids in ascending
    // order, which keeps the lists independent of the order of the interactions.
    std::set<std::uint64_t> inputs;
    std::set<std::uint64_t> input_slots;
    for (std::uint64_t id : stage.interactions) {
      const Interaction& x = interactions_[id];
      for (std::uint64_t c : {x.left, x.right}) {
        inputs.insert(c);
        input_slots.insert(currents_[c].read_slot);
      }
    }
    std::vector<std::uint64_t> output_slots;
    for (std::uint64_t c : stage.outputs) {
      // Slots follow the order of the outputs, with the unpropagated form before the propagated
      // one. write_stage_evaluator gathers its output slots in the same way, so both lists agree.
      for (std::uint64_t s = currents_[c].first_slot; s <= currents_[c].read_slot; ++s) output_slots.push_back(s);
    }
    w.begin_object();
    w.field("stage_index", stage.index).field("stage_kind", "current-combine").field("subset_size", stage.subset_size);
    w.list("input_current_ids", std::vector<std::uint64_t>(inputs.begin(), inputs.end()));
    w.list("output_current_ids", stage.outputs);
    w.list("input_value_slot_ids", std::vector<std::uint64_t>(input_slots.begin(), input_slots.end()));
    w.list("output_value_slot_ids", output_slots);
    // Declares that the records are present in full; the array that follows has exactly as many
    // entries as the count says.
    w.field("interaction_count", stage.interactions.size()).field("interactions_compacted", false);
    w.array("interactions");
    for (std::uint64_t id : stage.interactions) write_interaction(w, interactions_[id]);
    w.end_array();
    w.end_object();
  }

  // Writes the plan section by section from the finished tables. The positions in those tables are
  // the ids that other records refer to, so entries are written in table order.
  void write_plan(Writer& w) {
    w.begin_object();
    w.field("schema_version", 3).field("kind", "velmorra-runtime-execution-plan");
    w.field("process_key", kProcessKey).field("process", kProcess);
    w.array("external_particles");
    for (int leg = 0; leg < kLegs; ++leg) {
      const bool initial = leg < 2;
      w.begin_object().field("label", leg + 1).field("index", leg).field("pdg", kLegPdg[leg]);
      // Only an incoming particle other than a gluon would change sign. Both incoming legs are
      // gluons here, so the two numbers agree on every leg.
      w.field("outgoing_pdg", initial && kLegPdg[leg] != 21 ? -kLegPdg[leg] : kLegPdg[leg]);
      w.field("role", initial ? "initial" : "final").field("momentum_slot", leg).end_object();
    }
    w.end_array();
    w.object("model").array("particles");
    // Particles given without a mass; the massive ones follow with their mass and the name of its
    // parameter.
    for (std::int32_t pdg : {1, 2, 3, 4, 5, -1, -2, -3, -4, -5, 21, 22, 11, -11, 13, -13}) {
      w.begin_object().field("pdg", pdg).end_object();
    }
    w.begin_object().field("pdg", 6).field("mass", 173.0).field("mass_parameter", "MT").end_object();
    w.begin_object().field("pdg", -6).field("mass", 173.0).field("mass_parameter", "MT").end_object();
    w.begin_object().field("pdg", 23).field("mass", 91.188).field("mass_parameter", "MZ").end_object();
    w.begin_object().field("pdg", 24).field("mass", 80.41900244575616).field("mass_parameter", "MW").end_object();
    w.begin_object().field("pdg", 25).field("mass", 125.0).field("mass_parameter", "MH").end_object();
    w.end_array().end_object();
    w.array("model_parameters");
    for (std::size_t i = 0; i < model_parameters_.size(); ++i) {
      const ModelParameter& p = model_parameters_[i];
      w.begin_object().field("name", p.name).field("kind", p.kind).field("parameter_index", i);
      w.field("default", p.value);
      // A zero pdg or an empty runtime name means that the property does not apply, and the key is
      // left out instead of being written as null.
      if (p.pdg != 0) w.field("pdg", p.pdg);
      if (!p.runtime_name.empty()) w.field("runtime_name", p.runtime_name).field("complex_component", p.component);
      w.end_object();
    }
    w.end_array();
    w.object("normalization").field("color_factor", 1.0).field("global_coupling_factor", 1.0);
    w.field("average_factor", 0.015625).field("identical_factor", 0.041666666666666664);
    w.field("qcd_coupling_power", 6).field("electroweak_coupling_power", 0).end_object();
    // Complex source components, then the real momentum components and model parameters.
    std::vector<std::uint64_t> real_inputs;
    // In this layout everything after the source components is real. With 64 source parameters, 4
    // * 128 momentum components and 19 model parameters, the list runs from 64 to 594.
    for (std::uint64_t i = source_parameters(); i < model_base() + model_parameters_.size(); ++i) real_inputs.push_back(i);
    w.object("parameter_layout").field("source_component_parameter_count", source_parameters());
    w.field("momentum_parameter_count", momentum_parameters()).field("model_parameter_count", model_parameters_.size());
    w.field("parameter_count_if_flattened", model_base() + model_parameters_.size());
    w.field("value_component_count", value_components_).field("source_components_complex", true);
    w.field("momentum_components_real", true).list("real_valued_inputs", real_inputs).end_object();

    w.object("current_storage").field("component_count", current_components_).field("number_type", "complex");
    w.field("metadata_compacted", false).array("current_slots");
    for (const Current& c : currents_) write_current_slot(w, c);
    w.end_array().end_object();

    w.object("value_storage").field("component_count", value_components_).field("number_type", "complex");
    w.field("metadata_compacted", false).array("value_slots");
    for (const ValueSlot& s : value_slots_) write_value_slot(w, s);
    w.end_array().end_object();

    w.object("source_fill").field("source_count", source_currents_).array("sources");
    // Takes the first currents of the table, which are the sources by construction.
    for (std::size_t i = 0; i < source_currents_; ++i) write_source(w, i);
    w.end_array().end_object();

    w.array("momentum_slots");
    for (std::size_t i = 0; i < momentum_order_.size(); ++i) {
      const std::uint32_t mask = momentum_order_[i];
      w.begin_object().field("momentum_slot_id", i).field("momentum_mask", mask);
      w.list("external_labels", labels_of(mask));
      // Four components for each slot, packed in slot order: slot 10 covers 40 to 44. The offsets
      // computed for the momenta elsewhere assume the same packing.
      w.field("component_start", 4 * i).field("component_stop", 4 * i + 4).field("real_valued", true).end_object();
    }
    w.end_array();

    w.array("stages");
    for (const Stage& stage : stages_) write_stage(w, stage);
    w.end_array();

    w.object("amplitude_stage").field("stage_kind", "amplitude-roots").field("output_count", roots_.size());
    w.object("color_contraction").field("supported", true).null_field("reason").field("group_count", kColorGroups);
    w.field("includes_color_factor", true).array("entries");
    // A dense symmetric colour matrix over the coherent groups, upper triangle.
    for (std::size_t l = 0; l < kColorGroups; ++l) {
      for (std::size_t r = l; r < kColorGroups; ++r) {
        // The weight depends on the ids alone: one value on the diagonal, another where the ids
        // agree in their lowest two bits, such as 1 and 5, and a third for all other pairs.
        const double weight = l == r                 ? 5.333333333333333
                              : ((l ^ r) & 3u) == 0 ? -0.6666666666666666
                                                     : 0.07407407407407407;
        w.begin_object().field("left_group_id", l).field("right_group_id", r);
        w.key("weight").complex(weight, 0.0).field("symmetry_factor", l == r ? 1.0 : 2.0).end_object();
      }
    }
    w.end_array().null_field("repeated_block").end_object();
    w.array("roots");
    for (std::size_t i = 0; i < roots_.size(); ++i) write_root(w, i, roots_[i]);
    w.end_array().end_object();
    w.null_field("helicity_recurrence");
    w.end_object();
  }

  // -------------------------------------------------------------------------------------------
  // The compiled route.

  // The flattened parameter vector: source components, momentum components, model parameters.
  std::uint64_t source_parameters() const { return 4 * source_currents_; }
  // Four components for each distinct leg mask: 8 single legs and 120 combinations give 512.
  std::uint64_t momentum_parameters() const { return 4 * momentum_order_.size(); }
  // Start of the model parameters in the flattened vector, here 64 + 512 = 576. The stage
  // evaluators number their inputs differently and use global_model_base() instead.
  std::uint64_t model_base() const { return source_parameters() + momentum_parameters(); }
  // The global input vector of the stage evaluators: value components, momentum components, model
  // parameters.
  std::uint64_t global_momentum_base() const { return value_components_; }
  // Like model_base(), but with the value components in place of the source components. Mixing up
  // the two would point at unrelated inputs without any visible error.
  std::uint64_t global_model_base() const { return value_components_ + momentum_parameters(); }

  // Real and imaginary parts are stored in separate planes, so 10 complex inputs take 20 planes,
  // and outputs likewise.
  static void write_plane_application(Writer& w, std::string_view path, std::uint64_t inputs, std::uint64_t outputs) {
    w.begin_object();
    w.field("application_path", path).field("application_abi", "velmorra-ostrel-plane-application-v2");
    w.field("storage_abi", "ostrel-application-storage-v3").field("element_layout", "split-complex-plane-major");
    w.field("descriptor_order", "inputs-re-im-then-outputs-re-im");
    w.field("input_complex_count", inputs).field("output_complex_count", outputs);
    w.field("input_plane_count", 2 * inputs).field("output_plane_count", 2 * outputs);
    w.field("compiler_type", "native").field("translation_mode", "quillara-structured-instructions");
    w.field("optimization_level", 3).field("simd", true).field("complex", true).field("fast_math", false);
    w.field("fast_complex", true).field("compression", false).field("threading", false).field("direct_arena", true);
    w.field("source_digest", "sha256:9f2c1e07b4d35a86c0e1f5a7b2d9c4e6a8f0b1d3c5e7a9b2d4f6a8c0e2b4d6f8");
    w.object("target").field("triple", "x86_64-unknown-linux-gnu");
    w.list("features", std::vector<std::string_view>{"sse4.2", "avx", "avx2", "fma"}).field("bits", 64).end_object();
    w.end_object();
  }

  // The stem names all files of the evaluator, so it has to be unique within the document. The
  // plane flag adds a second application for split real and imaginary data; chunks are written
  // without it.
  static void write_ostrel(Writer& w, const std::string& stem, std::uint64_t inputs, std::uint64_t outputs,
                           bool plane) {
    w.begin_object();
    w.field("kind", "ostrel-application-evaluator").field("runtime_capability", "ostrel.application.complex-f64.v1");
    w.field("application_path", "evaluators/" + stem + ".app");
    w.field("application_abi", "ostrel-application-storage-v3");
    w.field("input_len", inputs).field("output_len", outputs).field("element_layout", "complex-f64");
    w.field("batch_layout", "row-major").field("compiler_type", "native").field("translation_mode", "indirect");
    w.field("optimization_level", 3).field("word_bits", 64).field("endianness", "little");
    w.list("required_defuns", std::vector<std::string_view>{"ostrel_cplx_mul", "ostrel_cplx_fma"});
    if (plane) {
      w.key("plane_application");
      write_plane_application(w, "evaluators/" + stem + ".plane", inputs, outputs);
    }
    w.field("evaluator_state_path", "evaluators/" + stem + ".state");
    w.field("evaluator_state_runtime_capability", "ostrel.evaluator-state.v1");
    w.end_object();
  }

  static void write_jit(Writer& w, const std::string& stem, std::uint64_t inputs, std::uint64_t outputs) {
    w.begin_object().field("kind", "jit-quillara-evaluator");
    w.field("runtime_capability", "quillara.legacy-jit-container.complex-f64.v1");
    w.field("input_len", inputs).field("output_len", outputs);
    w.field("evaluator_state_path", "evaluators/" + stem + ".jit");
    w.end_object();
  }

  // Writes a compiled evaluator and, if its stack need is small enough, the direct application
  // that goes with it. The instruction count is an estimate supplied by the caller.
  static void write_compiled_complex(Writer& w, const std::string& stem, std::uint64_t inputs, std::uint64_t outputs,
                                     std::uint64_t instructions) {
    w.begin_object().field("kind", "compiled-complex-evaluator");
    w.field("runtime_capability", "quillara.compiled-asm.complex-f64.v1").field("function_name", "eval_" + stem);
    w.field("input_len", inputs).field("output_len", outputs).field("library_path", "lib/" + stem + ".so");
    w.field("evaluator_state_path", "evaluators/" + stem + ".state").field("number_type", "complex");
    // A direct application when its logical stack (outputs and temporaries, four lanes of complex
    // values) fits the 64 KiB a direct call may take.
    const std::uint64_t temporaries = instructions / 3 + 4;
    // A value takes 16 bytes in each of 4 lanes, so 64 KiB holds 1,024 values. 100 outputs and
    // 1,200 instructions give 404 temporaries and 32,256 bytes, which fits; 400 outputs and 3,000
    // instructions need 89,856 bytes, which does not.
    const std::uint64_t stack_bytes = (outputs + temporaries) * 16 * 4;
    if (stack_bytes > 65536) {
      // The key is still written, as null, and the enclosing evaluator object has to be closed
      // before returning.
      w.null_field("native_direct_application");
      w.end_object();
      return;
    }
    w.object("native_direct_application");
    w.field("application_abi", "velmorra-native-compiled-direct-application-v1");
    w.field("function_name", "eval_" + stem);
    w.field("source_path", "src/" + stem + ".c").field("library_path", "lib/" + stem + ".so");
    w.object("target").field("triple", "x86_64-unknown-linux-gnu");
    w.list("cpu_features", std::vector<std::string_view>{"avx", "avx2", "fma", "sse4.2"}).end_object();
    w.field("evaluator_state_sha256", "5d41402abc4b2a76b9719d911017c592ae2c4b1f3a8e9d0c7b6a5f4e3d2c1b0a");
    w.field("instruction_count", instructions).field("temporary_count", temporaries);
    w.field("input_plane_count", 2 * inputs).field("scalar_input_count", 0).field("output_plane_count", 2 * outputs);
    w.field("simd_lane_width", 4).field("logical_stack_bytes", stack_bytes);
    w.field("output_semantics", "factor-free-overwrite").end_object();
    w.end_object();
  }

  // One stage's evaluator: its inputs are the value components it reads, then the momenta, then
  // the couplings.
  struct StageInputs {
    // Unique ids in ascending order, as are the two lists below. This order fixes the numbering of
    // the evaluator's parameters, so each function that lists the inputs must walk the lists in
    // the same sequence.
    std::vector<std::uint64_t> value_slots;
    std::vector<std::uint64_t> momentum_slots;
    std::vector<int> couplings;
    std::uint64_t value_parameters = 0;
    std::uint64_t parameters = 0;
  };

  // Maps each local parameter of a stage to its place in the global input vector. The indices of
  // the real-valued ones, which are the momenta, are appended to the list the caller passes in.
  void write_input_components(Writer& w, const StageInputs& in, std::vector<std::uint64_t>& real_valued) {
    std::uint64_t index = 0;
    w.array("input_components");
    for (std::uint64_t id : in.value_slots) {
      const ValueSlot& s = value_slots_[id];
      for (std::uint64_t c = 0; c < s.dimension; ++c) {
        w.begin_object().field("kind", "value").field("source_id", id).field("component", c);
        // index++ numbers the inputs without gaps across the three loops, so the position in this
        // array and parameter_index are the same.
        w.field("global_component", s.start + c).field("parameter_index", index++).end_object();
      }
    }
    for (std::uint64_t slot : in.momentum_slots) {
      for (std::uint64_t c = 0; c < 4; ++c) {
        real_valued.push_back(index);
        w.begin_object().field("kind", "momentum").field("source_id", slot).field("component", c);
        // The momenta follow all value components in the global vector: slot 10, component 2 lies
        // 42 places after their start.
        w.field("global_component", global_momentum_base() + 4 * slot + c).field("parameter_index", index++);
        w.field("real_valued", true).end_object();
      }
    }
    for (int k : in.couplings) {
      // A coupling takes two neighbouring parameters, first the real and then the imaginary part,
      // and each becomes an input of its own.
      const std::uint64_t parameter = global_model_base() + coupling_parameter(k);
      for (std::uint64_t c = 0; c < 2; ++c) {
        w.begin_object().field("kind", "model_parameter").field("source_id", parameter + c).field("component", 0);
        w.field("global_component", parameter + c).field("parameter_index", index++).end_object();
      }
    }
    w.end_array();
    // At the end the index is the number of inputs written, which equals in.parameters.
    counts_.input_components += index;
  }

  // Describes the same stage for evaluation on separate planes: which component feeds each
  // parameter, where each output goes, and how the work is divided among leaves.
  void write_plane_arena(Writer& w, const StageInputs& in, std::uint64_t outputs, std::string_view arena,
                         const std::string& stem) {
    w.object("compiled_plane_arena");
    w.field("schema_version", 1).field("kind", "compiled-plane-arena-stage");
    w.field("application_abi", "velmorra-compiled-plane-kernel-v2");
    w.field("source_application_abi", "velmorra-ostrel-plane-application-v2");
    w.field("element_layout", "split-complex-component-major").field("output_operation", "overwrite");
    w.field("output_factor", "identity").field("input_output_aliasing", "forbidden");
    w.field("output_output_aliasing", "forbidden");
    w.array("input_bindings");
    std::uint64_t index = 0;
    for (std::uint64_t id : in.value_slots) {
      const ValueSlot& s = value_slots_[id];
      for (std::uint64_t c = 0; c < s.dimension; ++c) {
        w.begin_object().field("parameter_index", index++).field("kind", "value").field("source_id", id);
        w.field("component", c).field("global_component", s.start + c).field("real_valued", false).end_object();
      }
    }
    for (std::uint64_t slot : in.momentum_slots) {
      for (std::uint64_t c = 0; c < 4; ++c) {
        w.begin_object().field("parameter_index", index++).field("kind", "momentum").field("source_id", slot);
        // Counted from the start of the momenta, without the value components that
        // write_input_components puts in front of them.
        w.field("component", c).field("global_component", 4 * slot + c).field("real_valued", true).end_object();
      }
    }
    w.end_array();
    w.array("output_bindings");
    for (std::uint64_t o = 0; o < outputs; ++o) {
      // The component is the output's number within this stage, not its place in the global value
      // storage.
      w.begin_object().field("output_index", o).field("arena", arena).field("component", o).end_object();
    }
    w.end_array();
    w.array("leaves");
    // One leaf, plus one for each full 256 outputs: 600 outputs give 3 leaves and the 2,400
    // amplitude roots give 10.
    const std::uint64_t leaves = 1 + outputs / 256;
    for (std::uint64_t leaf = 0; leaf < leaves; ++leaf) {
      // One leaf's last is the next leaf's first, so the leaves cover the outputs without gap or
      // overlap despite the rounding: 600 outputs split at 200 and 400.
      const std::uint64_t first = outputs * leaf / leaves;
      const std::uint64_t last = outputs * (leaf + 1) / leaves;
      // Each leaf reads a stretch of the inputs, overlapping its neighbours.
      const std::uint64_t from = in.parameters * leaf / (leaves + 1);
      // With 100 parameters and 3 leaves the stretches are 0 to 50, 25 to 75 and 50 to 100. The
      // minimum keeps the end inside the inputs.
      const std::uint64_t to = std::min(in.parameters, in.parameters * (leaf + 2) / (leaves + 1));
      std::vector<std::uint64_t> indices;
      for (std::uint64_t i = from; i < to; ++i) indices.push_back(i);
      w.begin_object().field("application_path", "evaluators/" + stem + "-leaf" + std::to_string(leaf) + ".plane");
      w.field("source_application_abi", "velmorra-ostrel-plane-application-v2").field("optimization_level", 3);
      w.field("direct_codegen_optimization_level", 2).field("input_len", indices.size());
      w.field("output_len", last - first);
      w.list("input_indices", indices).field("output_start", first).field("output_stop", last).end_object();
    }
    w.end_array();
    w.end_object();
  }

  // Splits one evaluator into several that share its inputs. The two arrays run in parallel: entry
  // k of the index lists says which inputs chunk k reads.
  void write_chunked(Writer& w, const std::string& stem, const StageInputs& in, std::uint64_t outputs) {
    // At least three chunks, so that each of the three kinds used below occurs in every chunked
    // evaluator. The 2,400 amplitude outputs give 9.
    const std::uint64_t chunks = 3 + outputs / 400;
    w.begin_object().field("kind", "chunked-quillara-evaluator");
    w.list("required_runtime_capabilities",
           std::vector<std::string_view>{"ostrel.application.complex-f64.v1", "quillara.compiled-asm.complex-f64.v1"});
    w.field("input_len", in.parameters);
    std::vector<std::vector<std::uint64_t>> mapped(chunks);
    for (std::uint64_t k = 0; k < chunks; ++k) {
      // A chunk reads about half of the inputs, spread over the whole range.
      for (std::uint64_t i = 0; i < in.parameters; ++i) {
        // The first test assigns each input to exactly one chunk, so none is left unread; the
        // second adds every other input. The indices are appended in ascending order without
        // repeats.
        if (((i * 2654435761u) >> 7) % chunks == k || (i + k) % 2 == 0) mapped[k].push_back(i);
      }
    }
    w.array("chunk_input_indices");
    for (const auto& indices : mapped) w.values(indices);
    w.end_array();
    w.array("chunks");
    for (std::uint64_t k = 0; k < chunks; ++k) {
      // The difference of two rounded bounds, so the chunk sizes add up to the total: 510 outputs
      // in 4 chunks give 127, 128, 127 and 128.
      const std::uint64_t chunk_outputs = outputs * (k + 1) / chunks - outputs * k / chunks;
      const std::string chunk = stem + "-chunk" + std::to_string(k);
      const std::uint64_t inputs = mapped[k].size();
      switch (k % 3) {
        case 0: write_ostrel(w, chunk, inputs, chunk_outputs, false); break;
        // At 40 instructions for each output, larger chunks go without a direct application: 267
        // outputs need 3,564 temporaries and about 245,000 bytes of stack.
        case 1: write_compiled_complex(w, chunk, inputs, chunk_outputs, 40 * chunk_outputs); break;
        default: write_jit(w, chunk, inputs, chunk_outputs); break;
      }
    }
    w.end_array();
    w.end_object();
  }

  // Writes the evaluator of one stage, or that of the amplitude roots when stage is null. It first
  // collects what the stage reads, then writes the outputs, the inputs and the evaluator from that
  // one collection, so their counts agree.
  void write_stage_evaluator(Writer& w, const Stage* stage, std::uint64_t index) {
    StageInputs in;
    std::vector<std::uint64_t> interaction_ids;
    std::vector<std::uint64_t> output_slot_ids;
    // Sets, because interactions share inputs: each slot, momentum and coupling becomes a
    // parameter once, in ascending order.
    std::set<std::uint64_t> slots;
    std::set<std::uint64_t> momenta;
    std::set<int> couplings;
    if (stage != nullptr) {
      interaction_ids = stage->interactions;
      for (std::uint64_t id : stage->interactions) {
        const Interaction& x = interactions_[id];
        slots.insert(currents_[x.left].read_slot);
        slots.insert(currents_[x.right].read_slot);
        // Only the momentum of the result is an input. The amplitude stage adds none, so its
        // momentum list stays empty.
        momenta.insert(currents_[x.result].momentum_slot);
        couplings.insert(x.coupling);
      }
      for (std::uint64_t c : stage->outputs) {
        for (std::uint64_t s = currents_[c].first_slot; s <= currents_[c].read_slot; ++s) output_slot_ids.push_back(s);
      }
    } else {
      for (const Root& root : roots_) {
        slots.insert(left_slot_of(root));
        slots.insert(currents_[root.right].read_slot);
        if (root.vertex) couplings.insert(currents_[root.left].flavour == Flavour::Gluon ? 0 : 2);
      }
    }
    in.value_slots.assign(slots.begin(), slots.end());
    in.momentum_slots.assign(momenta.begin(), momenta.end());
    in.couplings.assign(couplings.begin(), couplings.end());
    for (std::uint64_t id : in.value_slots) in.value_parameters += value_slots_[id].dimension;
    // Four parameters for a momentum and two for a coupling: 80 value components, 5 momenta and 2
    // couplings make 104.
    in.parameters = in.value_parameters + 4 * in.momentum_slots.size() + 2 * in.couplings.size();

    const bool amplitude = stage == nullptr;
    // Stage indices start at 1, so the stems differ from one another and from that of the
    // amplitude stage.
    const std::string stem = amplitude ? std::string("amplitude") : "stage" + std::to_string(index);
    w.begin_object();
    w.field("stage_index", index).field("stage_kind", amplitude ? "amplitude-roots" : "current-combine");
    if (amplitude) {
      w.null_field("subset_size");
    } else {
      w.field("subset_size", stage->subset_size);
    }
    w.field("evaluator_label", amplitude ? std::string("amplitude roots")
                                         : "stage " + std::to_string(index) + " (subset size " +
                                               std::to_string(stage->subset_size) + ")");
    w.field("parameter_layout", "stage-local-value-momentum");
    std::uint64_t outputs = 0;
    w.array("output_slots");
    if (amplitude) {
      for (std::size_t i = 0; i < roots_.size(); ++i) {
        // A root is not stored in the value storage, so -1 stands in place of slot and current
        // ids, and each root is a single output.
        w.begin_object().field("value_slot_id", -1).field("current_id", -1).field("variant", "amplitude-root");
        w.field("component_start", i).field("component_stop", i + 1);
        w.field("output_start", i).field("output_stop", i + 1);
        w.key("color_selector_domain_ids").begin_array().value(static_cast<std::int64_t>(i % 24)).end_array();
        w.end_object();
      }
      outputs = roots_.size();
    } else {
      for (std::uint64_t id : output_slot_ids) {
        const ValueSlot& s = value_slots_[id];
        w.begin_object().field("value_slot_id", id).field("current_id", s.current).field("variant", s.variant);
        w.field("component_start", s.start).field("component_stop", s.start + s.dimension);
        // Outputs are packed without gaps in the evaluator's own numbering, while component_start
        // says where the same data belongs in the global value storage.
        w.field("output_start", outputs).field("output_stop", outputs + s.dimension).end_object();
        outputs += s.dimension;
      }
    }
    w.end_array();
    w.key("output_length");
    w.value(outputs);
    w.list("input_value_slot_ids", in.value_slots).list("output_value_slot_ids", output_slot_ids);
    w.list("interaction_ids", interaction_ids);
    std::vector<std::uint64_t> real_valued;
    // Has to run before real_valued_inputs is written further down, because this call fills that
    // list.
    write_input_components(w, in, real_valued);
    w.field("parameter_count", in.parameters).field("value_parameter_count", in.value_parameters);
    w.field("momentum_parameter_count", 4 * in.momentum_slots.size());
    w.field("model_parameter_count", 2 * in.couplings.size());
    w.list("real_valued_inputs", real_valued);
    w.field("expression_ready", true).list("blockers", std::vector<std::string_view>{});

    // Every evaluator kind in turn; the amplitude stage is chunked.
    w.key("evaluator");
    // The kind follows from the stage index: stage 1 is jit, 2 compiled, 3 chunked, 4 an ostrel
    // application, and so on. Four or more stages are needed for all kinds to appear among them.
    const std::uint64_t kind = amplitude ? 3 : index % 4;
    switch (kind) {
      case 0: write_ostrel(w, stem, in.parameters, outputs, true); break;
      case 1: write_jit(w, stem, in.parameters, outputs); break;
      // The instruction estimate grows with the stage's interactions, so it also influences
      // whether a direct application is written.
      case 2: write_compiled_complex(w, stem, in.parameters, outputs, 12 * interaction_ids.size()); break;
      default: write_chunked(w, stem, in, outputs); break;
    }
    // An arena accompanies the stages whose evaluator has a plane application, and the amplitude
    // stage. The others write null, so the key is present in every record.
    if (kind == 0 || amplitude) {
      write_plane_arena(w, in, outputs, amplitude ? "amplitude" : "current", stem);
    } else {
      w.null_field("compiled_plane_arena");
    }
    w.end_object();
  }

  // Writes the evaluator that derives the couplings first, then the stage evaluators that take
  // those couplings as inputs.
  void write_compiled(Writer& w) {
    w.begin_object();
    w.field("kind", "generic-dag-stage-blueprint").field("runtime_available", true);
    w.null_field("runtime_unavailable_message");
    w.object("lc_topology_replay").field("enabled", false).field("mode", "disabled").end_object();
    w.null_field("color_topology_replay").null_field("helicity_recurrence");

    w.object("model_parameter_evaluator").field("kind", "generic-model-parameter-evaluator");
    w.list("required_runtime_capabilities", std::vector<std::string_view>{"ostrel.application.complex-f64.v1"});
    std::vector<std::uint64_t> external;
    for (std::size_t i = 0; i < model_parameters_.size(); ++i) {
      // An empty runtime name marks an external parameter. Their 11 indices refer to the flattened
      // vector, hence model_base(), and are the inputs from which the couplings are computed.
      if (model_parameters_[i].runtime_name.empty()) external.push_back(model_base() + i);
    }
    w.list("input_parameter_indices", external).array("outputs");
    for (std::size_t k = 0; k < kCouplings.size(); ++k) {
      const std::uint64_t real = model_base() + coupling_parameter(static_cast<int>(k));
      w.begin_object().field("runtime_name", kCouplings[k].name).field("output_index", k);
      // One complex output fills two neighbouring parameters, the real part and the imaginary part
      // right behind it.
      w.field("real_parameter_index", real).field("imag_parameter_index", real + 1).end_object();
    }
    w.end_array().key("evaluator");
    write_ostrel(w, "model-parameters", external.size(), kCouplings.size(), true);
    w.end_object();

    w.object("stage_evaluators").field("kind", "generic-dag-stage-evaluator-artifacts");
    w.list("required_runtime_capabilities",
           std::vector<std::string_view>{"ostrel.application.complex-f64.v1",
                                         "quillara.legacy-jit-container.complex-f64.v1",
                                         "quillara.compiled-asm.complex-f64.v1", "compiled-plane-arena-v1"});
    w.field("runtime_available", true).null_field("runtime_unavailable_message");
    const std::uint64_t global_inputs = global_model_base() + model_parameters_.size();
    w.field("parameter_count", global_inputs);
    w.field("value_parameter_count", value_components_).field("momentum_parameter_count", momentum_parameters());
    w.field("model_parameter_count", model_parameters_.size());
    std::vector<std::uint64_t> real_inputs;
    // The value components are complex, so the real inputs begin right after them and run to the
    // end of the vector.
    for (std::uint64_t i = value_components_; i < global_inputs; ++i) real_inputs.push_back(i);
    w.list("real_valued_inputs", real_inputs).field("parameter_layout", "global-value-momentum");
    // The count includes the amplitude stage, although that one is written under its own key and
    // not in this array.
    w.field("stage_count", stages_.size() + 1).array("stages");
    for (const Stage& stage : stages_) write_stage_evaluator(w, &stage, stage.index);
    w.end_array().key("amplitude_stage");
    // Null selects the amplitude roots. Index 0 cannot clash with a stage, since these count from
    // 1.
    write_stage_evaluator(w, nullptr, 0);
    w.end_object();
    w.end_object();
  }

  // Writes the top-level object. The compiled route and the runtime schema are both produced from
  // the same finished plan, which is why their ids and ranges agree.
  void write_manifest(Writer& w) {
    w.begin_object();
    w.field("schema_version", 3).field("kind", "velmorra-runtime-execution");
    w.list("required_runtime_capabilities",
           std::vector<std::string_view>{"compiled-plane-arena-v1", "ostrel.application.complex-f64.v1"});
    w.field("process", kProcess).field("key", kProcessKey).field("color_accuracy", "lc");
    w.list("external_pdg_order", std::vector<std::int32_t>(kLegPdg.begin(), kLegPdg.end()));
    w.key("compiled");
    write_compiled(w);
    w.object("dag_summary").field("current_count", currents_.size()).field("source_count", source_currents_);
    w.field("interaction_count", interactions_.size()).field("interaction_evaluation_count", interactions_.size());
    w.field("amplitude_root_count", roots_.size()).field("truncated", false).end_object();
    w.object("materialization_census").field("abi", "velmorra-fully-resident-materialization-census-v1");
    w.field("basis", "immutable-fully-resident-compiled-dag");
    // All currents and interactions stay resident, so the peak equals the final state. Both
    // records carry the same numbers, as final_equals_peak declares.
    for (std::string_view which : {"final", "peak"}) {
      w.object(which).field("amplitude_root_count", roots_.size()).field("current_count", currents_.size());
      w.field("interaction_count", interactions_.size()).field("interaction_evaluation_count", interactions_.size());
      w.field("source_count", source_currents_).end_object();
    }
    w.field("final_equals_peak", true).end_object();
    w.key("runtime_schema");
    write_plan(w);
    w.null_field("color_contraction_payload").null_field("physics_reduction").null_field("helicity_sum_execution");
    // The element type does not matter for an empty list; both are written as [].
    w.list("helicity_selector_executions", std::vector<int>{}).list("color_selector_executions", std::vector<int>{});
    w.end_object();
  }

  // -------------------------------------------------------------------------------------------
  // Model parameters: the external ones, then each coupling as its real and imaginary parts.

  struct ModelParameter {
    // The first three members are set for every parameter. pdg, runtime_name and component keep
    // their empty defaults where they do not apply, and write_plan then omits those keys.
    std::string name;
    std::string kind;
    double value;
    std::int32_t pdg = 0;
    std::string runtime_name;
    std::string component;
  };

  static std::vector<ModelParameter> make_model_parameters() {
    // The order is the numbering: coupling_parameter() counts on exactly these 11 entries standing
    // before the couplings.
    std::vector<ModelParameter> out = {
        {"aS", "external", 0.118, 0, "", ""},        {"aEWM1", "external", 132.507, 0, "", ""},
        {"Gf", "external", 1.16639e-05, 0, "", ""},  {"ymt", "external", 173.0, 0, "", ""},
        {"MZ", "mass", 91.188, 23, "", ""},          {"MT", "mass", 173.0, 6, "", ""},
        {"MH", "mass", 125.0, 25, "", ""},           {"WT", "width", 1.4915, 6, "", ""},
        {"WZ", "width", 2.441404, 23, "", ""},       {"WW", "width", 2.047600, 24, "", ""},
        {"WH", "width", 0.006382339, 25, "", ""},
    };
    for (const Coupling& c : kCouplings) {
      // The real part is added directly before the imaginary one, since readers of the pair take
      // the second index as the first plus one.
      out.push_back({std::string(c.name) + "_re", "derived_parameter_component", c.re, 0, std::string(c.name), "real"});
      out.push_back({std::string(c.name) + "_im", "derived_parameter_component", c.im, 0, std::string(c.name), "imag"});
    }
    return out;
  }
  // Position of a coupling's real part among the model parameters: coupling 2 sits at 15, its
  // imaginary part at 16. The 11 is the number of entries before the couplings and must follow any
  // change to that list.
  static std::uint64_t coupling_parameter(int k) { return 11 + 2 * static_cast<std::uint64_t>(k); }

  static constexpr std::string_view kProcess = "g g > t t~ g g g g";
  static constexpr std::string_view kProcessKey = "sm-lc/g_g_to_t_tx_g_g_g_g/7f3a9c2e51d4b806";

  Random random_;
  std::vector<Current> currents_;
  std::vector<ValueSlot> value_slots_;
  std::vector<Interaction> interactions_;
  std::vector<Stage> stages_;
  std::vector<Root> roots_;
  // Current ids by exact leg mask, in order of creation. References to its lists stay valid while
  // other masks are added, because a map does not move its entries.
  std::map<std::uint32_t, std::vector<std::uint64_t>> by_mask_;
  std::map<std::uint32_t, std::uint64_t> momentum_slots_;
  // The mask of each momentum slot, indexed by slot number; the reverse of the map above.
  std::vector<std::uint32_t> momentum_order_;
  std::vector<ModelParameter> model_parameters_ = make_model_parameters();
  std::size_t source_currents_ = 0;
  // The totals of the two storages so far. While the plan is built they are also the start of the
  // next current and of the next value slot.
  std::uint64_t current_components_ = 0;
  std::uint64_t value_components_ = 0;
  ManifestCounts counts_;
};

}  // namespace detail

// Starts from a new generator on each call, so repeated calls produce the same text and the same
// counts.
inline ManifestDocument make_execution_manifest() { return detail::Generator().run(); }

}  // namespace bench_manifest
