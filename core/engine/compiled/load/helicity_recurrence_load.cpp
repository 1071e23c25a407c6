/*
 * Checks a helicity recurrence manifest against the final runtime schema and turns it into the
 * compiled form the engine keeps, throwing at the first inconsistency. One validation object runs
 * a fixed sequence of steps: selector domains come first, then current classes, source mappings
 * and amplitude classes, and each step leaves tables and flags that later steps index without
 * checking again. With a materialization present, ids refer to the proof DAG, and the filled
 * tables go to the materialization loader at the end. Without one, the same ids index the schema's
 * slots and roots directly, so extra checks compare the two. The outermost loader also takes the
 * stage evaluators out of the manifest, once validation has read them.
 */
#include "engine/compiled/load/helicity_recurrence_load.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <span>
#include <string>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/execution_manifest.hpp"
#include "engine/compiled/load/helicity_schema.hpp"

namespace trindle {
namespace {

// The one algorithm name accepted, both in the record's header and in the proof of each current or
// amplitude class.
constexpr std::string_view kRecurrenceProofAlgorithm = "canonical-source-transition-dependency-shape-v1";
// A class id is one of these prefixes followed directly by the proof's digest;
// check_recurrence_proof enforces this.
constexpr std::string_view kCurrentClassPrefix = "helicity-current-sha256:";
constexpr std::string_view kAmplitudeClassPrefix = "helicity-amplitude-sha256:";

// Compares the stored bit patterns, not the numeric values: 0.0 and -0.0 count as different, and a
// NaN equals itself when the bits agree. A factor the manifest states twice must therefore be the
// identical double in both places, with no tolerance.
bool same_bits(const ComplexFactor& a, const ComplexFactor& b) noexcept {
  return std::bit_cast<std::uint64_t>(a[0]) == std::bit_cast<std::uint64_t>(b[0]) &&
         std::bit_cast<std::uint64_t>(a[1]) == std::bit_cast<std::uint64_t>(b[1]);
}

using SourceStates = std::span<const HelicitySelectorSourceStateManifest>;

// Spreads each input bit over the whole word. The steps are invertible, so two different inputs
// never give the same output; note that 0 maps to 0.
std::uint64_t mix_bits(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// The source-state assignments of the domains seen so far, in an open-addressing table of domain
// positions sized once for all domains, so that each domain is checked against every earlier one
// in time proportional to its own states.
class AssignmentTable {
 public:
  // Picks a power of two at least twice the domain count, so that a mask can replace the modulo
  // and at least half the slots stay empty. Three domains give 2, 4, then 8 slots. The table keeps
  // a reference to the domain list, which must outlive it and must not change meanwhile.
  explicit AssignmentTable(const std::vector<HelicitySelectorDomainManifest>& domains) : domains_(domains) {
    std::size_t size = 2;
    while (size < 2 * domains.size()) size *= 2;
    slots_.assign(size, kEmpty);
  }

  // False when an earlier domain has the same assignment as domain `i`.
  bool insert(std::size_t i) {
    // The hash depends on the order of the states, and so does the comparison below: two domains
    // repeat each other only when they list equal states in the same order.
    const SourceStates states = domains_[i].source_states;
    std::uint64_t hash = mix_bits(states.size());
    for (const HelicitySelectorSourceStateManifest& s : states) {
      // The cast to 32 unsigned bits gives a negative helicity a defined value, -1 becoming
      // 4294967295. The added constant keeps helicity 0 from mixing to 0 and contributing nothing.
      hash = mix_bits(hash ^ s.external_label) ^ mix_bits(static_cast<std::uint32_t>(s.helicity) + 0x9e3779b97f4a7c15u);
    }
    const std::size_t mask = slots_.size() - 1;
    // Linear probing wraps around at the end of the table. It terminates because each domain is
    // inserted at most once, which leaves empty slots to stop at.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == kEmpty) {
        slots_[slot] = i;
        return true;
      }
      // A shared slot may be a mere hash collision, so the full lists decide. A different
      // assignment sends the probe on to the next slot; an equal one leaves the table unchanged.
      if (std::ranges::equal(domains_[slots_[slot]].source_states, states)) return false;
    }
  }

 private:
  // The largest size_t marks a free slot; it cannot be a position in the domain list.
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  const std::vector<HelicitySelectorDomainManifest>& domains_;
  std::vector<std::size_t> slots_;
};

// Turns one-based external labels into zero-based legs: labels 1 and 3 become legs 0 and 2. A
// label of 0 would wrap to the largest 64-bit value, so this runs only after check_external_labels
// has passed the list.
std::vector<std::uint64_t> legs_of(std::span<const std::uint64_t> labels) {
  std::vector<std::uint64_t> legs;
  legs.reserve(labels.size());
  for (const std::uint64_t label : labels) legs.push_back(label - 1);
  return legs;
}

bool contains_state(SourceStates states, std::uint64_t label, std::int32_t helicity) {
  return std::any_of(states.begin(), states.end(),
                     [&](const auto& s) { return s.external_label == label && s.helicity == helicity; });
}

// Validation of one record; the steps share the tables built on the way.
class RecurrenceValidation {
 public:
  // The second argument of each table is the number of entries the manifest's own lists can
  // supply. With 10 class members and 2 residual ids, a claimed count of 12 gets a dense table,
  // while a claimed count of a billion gets a map and fails later in the coverage check. The
  // manifest and the schema are held by reference and must outlive this object.
  RecurrenceValidation(const HelicityRecurrenceManifest& h, const HelicityFinalRuntimeSchema& schema)
      : h_(h),
        schema_(schema),
        materialized_(h.materialization.has_value()),
        n_(schema.external_particle_count),
        currents_(h.current_count, member_count(h) + h.residual_current_ids.size()),
        roots_(h.amplitude_root_count, amplitude_member_count(h) + h.residual_root_ids.size()) {}

  // The order matters: classes look up domains, mappings look up class entries, amplitude coverage
  // needs the complete-domain flags, and the structural-zero check needs that coverage. Each
  // object can run once, because the result is moved out at the end.
  CompiledHelicityRecurrence run() {
    check_header();
    check_selector_domains();
    check_recurrence_classes();
    check_residual_currents();
    check_source_mappings();
    check_amplitude_classes();
    check_residual_roots_and_zeros();
    if (!materialized_) check_direct_execution();
    check_domain_coverage();
    check_proof_counts();
    out_.residual_current_ids = h_.residual_current_ids;
    out_.residual_root_ids = h_.residual_root_ids;
    out_.structural_zero_domain_ids = h_.structural_zero_selector_domain_ids;
    // Comes last because the loader takes the recurrence as already validated and reads the
    // current table and domain sets filled above. It gets references to them, so they must stay
    // alive and unmoved during the call.
    if (materialized_) {
      out_.materialization =
          load_helicity_recurrence_materialization(*h_.materialization, {h_, schema_, currents_, domains_});
    }
    // The result is a member, not a local variable, so without the explicit move it would be
    // copied.
    return std::move(out_);
  }

 private:
  static std::uint64_t member_count(const HelicityRecurrenceManifest& h) {
    std::uint64_t count = 0;
    for (const auto& c : h.recurrence_classes) count += c.members.size();
    return count;
  }
  static std::uint64_t amplitude_member_count(const HelicityRecurrenceManifest& h) {
    std::uint64_t count = 0;
    for (const auto& c : h.amplitude_classes) count += c.members.size();
    return count;
  }

  // Another contract version is reported as Compatibility, since regenerating the artifact can
  // cure it; the other mismatches here are Artifact errors.
  void check_header() {
    if (h_.kind != "velmorra-helicity-recurrence") {
      fail(ErrorKind::Artifact, "unsupported helicity recurrence kind {}", trindle::quoted(h_.kind));
    }
    if (h_.contract_version != 1) {
      fail(ErrorKind::Compatibility, "unsupported helicity recurrence contract version {}; regenerate the artifact",
           h_.contract_version);
    }
    if (h_.proof_algorithm != kRecurrenceProofAlgorithm) {
      fail(ErrorKind::Artifact, "unsupported helicity recurrence proof algorithm {}", trindle::quoted(h_.proof_algorithm));
    }
    // Without a materialization a proof id is also a position in the schema's slots or roots.
    // Equal counts make the later range checks against the manifest's counts valid for indexing
    // the schema too. With a materialization the two DAGs may differ in size.
    if (!materialized_ &&
        (h_.current_count != schema_.current_slots.size() || h_.amplitude_root_count != schema_.amplitude_roots.size())) {
      throw TrindleError::artifact("helicity recurrence counts do not match the final runtime schema");
    }
  }

  void check_selector_domains() {
    const std::size_t count = h_.selector_domains.size();
    domains_.complete.assign(count, 0);
    domains_.structural_zero.assign(count, 0);
    out_.selector_domains.reserve(count);
    AssignmentTable assignments(h_.selector_domains);
    for (std::uint64_t i = 0; i < count; ++i) {
      const HelicitySelectorDomainManifest& domain = h_.selector_domains[i];
      // An id must equal its position, which lets all later steps use a domain id directly as an
      // index into the list and the flag vectors.
      if (domain.id != i) {
        fail(ErrorKind::Artifact, "helicity selector domain ids must be contiguous; expected {}, got {}", i, domain.id);
      }
      // The label buffer is a member so that its storage is reused from one domain to the next.
      labels_.clear();
      for (const HelicitySelectorSourceStateManifest& state : domain.source_states) labels_.push_back(state.external_label);
      check_external_labels(labels_, n_, [i] { return fmt::format("helicity selector domain {}", i); });
      // The flag must agree with the number of states in both directions: with four external
      // particles, four states require it to be set and three require it to be clear.
      if (domain.complete != (domain.source_states.size() == n_)) {
        fail(ErrorKind::Artifact, "helicity selector domain {} has inconsistent complete coverage", i);
      }
      if (!assignments.insert(i)) {
        throw TrindleError::artifact("helicity selector domains repeat a source-state assignment");
      }
      CompiledSelectorDomain& kept = out_.selector_domains.emplace_back();
      kept.complete = domain.complete;
      for (const auto& state : domain.source_states) kept.source_states.emplace_back(state.external_label - 1, state.helicity);
      if (domain.complete) {
        domains_.complete[i] = 1;
        // Ids are appended in loop order, so the list is ascending without a sort.
        domains_.complete_ids.push_back(i);
      }
    }
  }

  void check_recurrence_classes() {
    const std::uint64_t domain_count = h_.selector_domains.size();
    // The views point into the manifest's strings, which stay in place throughout validation.
    std::set<std::string_view> class_ids;
    out_.recurrence_classes.reserve(h_.recurrence_classes.size());
    for (std::uint64_t k = 0; k < h_.recurrence_classes.size(); ++k) {
      const HelicityRecurrenceClassManifest& c = h_.recurrence_classes[k];
      const std::string id = trindle::quoted(c.class_id);
      check_recurrence_proof(c.class_id, kCurrentClassPrefix, c.proof);
      if (!class_ids.insert(c.class_id).second) throw TrindleError::artifact("helicity recurrence class ids must be unique");
      if (c.members.empty()) fail(ErrorKind::Artifact, "helicity recurrence class {} has no members", id);
      check_external_labels(c.external_labels, n_, [&id] { return fmt::format("helicity recurrence class {}", id); });
      if (c.source_class && c.external_labels.size() != 1) {
        fail(ErrorKind::Artifact, "helicity source recurrence class {} must cover exactly one external label", id);
      }
      CompiledRecurrenceClass& kept = out_.recurrence_classes.emplace_back();
      bool has_representative = false;
      for (const HelicityCurrentReplayMemberManifest& member : c.members) {
        const std::uint64_t current = member.current_id;
        check_recurrence_factor([current] { return fmt::format("helicity recurrence current {}", current); }, member.factor);
        // Must precede the table insert and the slot lookup below, since neither checks the id
        // itself.
        if (current >= h_.current_count) {
          fail(ErrorKind::Artifact, "helicity recurrence class {} references stale current id {}", id, current);
        }
        if (member.selector_domain_id >= domain_count) {
          fail(ErrorKind::Artifact, "helicity recurrence current {} references unknown selector domain {}", current,
               member.selector_domain_id);
        }
        // The member's domain must list exactly the class's external labels, in the same order. A
        // class over labels 1 and 2 thus rejects a domain that covers only 1, or 1, 2 and 3.
        const auto& states = h_.selector_domains[member.selector_domain_id].source_states;
        bool matches = std::ranges::equal(states, c.external_labels,
                                          [](const auto& state, std::uint64_t label) { return state.external_label == label; });
        // Here the current is also a runtime slot, so the slot must agree on being a source and on
        // its labels. A slot with an empty label list puts no condition on the labels.
        if (matches && !materialized_) {
          const HelicityCurrentSlot& slot = schema_.current_slots[current];
          matches = slot.is_source == c.source_class &&
                    (slot.external_labels.empty() || std::ranges::equal(slot.external_labels, c.external_labels));
        }
        if (!matches) fail(ErrorKind::Artifact, "helicity recurrence current {} does not match class {}", current, id);
        // Records the factor, class position and domain for the mapping check and the
        // materialization. The insert also fails when a single class lists the same current twice.
        if (!currents_.insert(current, {member.factor, k, member.selector_domain_id})) {
          fail(ErrorKind::Artifact, "helicity recurrence current {} belongs to multiple classes", current);
        }
        // The representative must be among the members and carry the identity factor.
        if (current == c.representative_current_id) {
          if (!is_identity_factor(member.factor)) {
            fail(ErrorKind::Artifact, "helicity recurrence representative current {} must carry the identity factor", current);
          }
          has_representative = true;
        }
        kept.members.push_back({member.factor, current, member.selector_domain_id});
      }
      if (!has_representative) {
        fail(ErrorKind::Artifact, "helicity recurrence representative current {} is not a member of class {}",
             c.representative_current_id, id);
      }
      kept.legs = legs_of(c.external_labels);
      kept.representative_current_id = c.representative_current_id;
      kept.source_class = c.source_class;
      // Totals the currents that need a source mapping; check_source_mappings compares its own
      // count with this.
      if (c.source_class) source_class_members_ += c.members.size();
      // A class of one member saves nothing and is left out of the optimized totals. Classes of 3,
      // 1 and 2 members give 2 optimized classes and 5 optimized currents. The claimed proof
      // counts are compared with these.
      if (c.members.size() >= 2) {
        ++optimized_classes_;
        optimized_currents_ += c.members.size();
      }
    }
  }

  void check_residual_currents() {
    const auto& residual = h_.residual_current_ids;
    check_ordered_ids(residual, h_.current_count, "helicity recurrence residual current ids");
    for (const std::uint64_t r : residual) {
      if (currents_.find(r) != nullptr) fail(ErrorKind::Artifact, "helicity residual current {} overlaps a proven recurrence class", r);
    }
    // Inserted currents are distinct and below the count, and residual ids do not overlap them, so
    // matching totals mean a complete partition. With 5 currents, 3 class members need exactly 2
    // residual ids.
    if (currents_.filled() + residual.size() != h_.current_count) {
      throw TrindleError::artifact("helicity recurrence classes and residual currents do not cover the proof DAG");
    }
    if (!materialized_) {
      // Only members of source classes can have a source mapping, so a residual source slot would
      // have no state assigned to it.
      for (const std::uint64_t r : residual) {
        if (schema_.current_slots[r].is_source) {
          throw TrindleError::artifact("helicity recurrence leaves a final runtime source current residual");
        }
      }
    }
  }

  void check_source_mappings() {
    std::set<std::uint64_t> mapped;
    out_.source_mappings.reserve(h_.source_state_mappings.size());
    for (const HelicitySourceStateMappingManifest& s : h_.source_state_mappings) {
      const std::uint64_t current = s.current_id;
      const auto label = [current] { return fmt::format("helicity source mapping for current {}", current); };
      check_recurrence_factor(label, s.factor);
      // The quick test comes first so that the label text is built only for a digest that fails
      // it.
      if (!is_lower_hex(s.source_contract_digest, 64)) check_lowercase_sha256(s.source_contract_digest, label());
      if (!mapped.insert(current).second) fail(ErrorKind::Artifact, "helicity source current {} has multiple state mappings", current);
      // A residual current has no entry in the table, so it is rejected together with an id beyond
      // the count.
      const ProofCurrentEntry* entry = current < h_.current_count ? currents_.find(current) : nullptr;
      if (entry == nullptr) fail(ErrorKind::Artifact, "helicity source mapping references residual or stale current {}", current);
      if (s.selector_domain_id >= h_.selector_domains.size()) {
        fail(ErrorKind::Artifact, "helicity source mapping current {} references unknown selector domain {}", current,
             s.selector_domain_id);
      }
      const HelicityRecurrenceClassManifest& c = h_.recurrence_classes[entry->class_position];
      // The mapping repeats facts already held by the class and its member, and each copy must
      // agree: class id, domain, representative and factor bits. In addition, the domain must
      // contain the mapped label with the mapped helicity.
      const bool consistent = c.source_class && c.class_id == s.recurrence_class_id &&
                              entry->selector_domain_id == s.selector_domain_id &&
                              s.representative_current_id == c.representative_current_id &&
                              same_bits(s.factor, entry->factor) &&
                              contains_state(h_.selector_domains[s.selector_domain_id].source_states, s.external_label,
                                             s.helicity);
      if (!consistent) {
        fail(ErrorKind::Artifact,
             "helicity source mapping current {} is inconsistent with its recurrence class, selector domain, or SourceIR",
             current);
      }
      if (!materialized_) {
        check_source_mapping_against_source(current, s.external_label, s.helicity, s.chirality, s.spin_state,
                                            s.declared_state_index, schema_.source_metadata);
      }
      out_.source_mappings.push_back({s.spin_state, current, s.external_label - 1, s.declared_state_index,
                                      s.selector_domain_id, entry->class_position, s.representative_current_id, s.factor,
                                      s.helicity, s.chirality});
      // Collects the states that have a source current; check_direct_execution uses them to decide
      // which domains can run as they are.
      mapped_states_.emplace(s.external_label, s.helicity);
    }
    // Each mapped current is distinct and belongs to a source class, so equal counts prove that
    // none was left out. Source classes of 2 and 3 members need exactly 5 mappings.
    if (mapped.size() != source_class_members_) {
      throw TrindleError::artifact("helicity source-state mappings do not exactly cover proven source-class currents");
    }
  }

  void check_amplitude_classes() {
    // Sized here, before the members below mark their domains; the structural-zero and coverage
    // checks read it afterwards.
    covered_.assign(h_.selector_domains.size(), 0);
    std::set<std::string_view> class_ids;
    out_.amplitude_classes.reserve(h_.amplitude_classes.size());
    for (const HelicityAmplitudeReplayClassManifest& c : h_.amplitude_classes) {
      const std::string id = trindle::quoted(c.class_id);
      check_recurrence_proof(c.class_id, kAmplitudeClassPrefix, c.proof);
      if (!class_ids.insert(c.class_id).second) {
        throw TrindleError::artifact("helicity amplitude recurrence class ids must be unique");
      }
      if (c.members.empty()) fail(ErrorKind::Artifact, "helicity amplitude class {} has no members", id);
      CompiledAmplitudeClass& kept = out_.amplitude_classes.emplace_back();
      bool has_representative = false;
      for (const HelicityAmplitudeReplayMemberManifest& member : c.members) {
        const std::uint64_t root = member.root_id;
        const auto label = [root] { return fmt::format("helicity amplitude root {}", root); };
        check_recurrence_factor(label, member.factor);
        if (root >= h_.amplitude_root_count) {
          fail(ErrorKind::Artifact, "helicity amplitude class {} references stale root id {}", id, root);
        }
        // The stored 1 carries no information; only the presence of the root matters, for
        // duplicates here and for the residual check later.
        if (!roots_.insert(root, 1)) fail(ErrorKind::Artifact, "helicity amplitude root {} belongs to multiple classes", root);
        check_selector_domain_list(member.selector_domain_ids, domains_.complete, label, true);
        // A flag is enough, since several roots may serve the same domain. The list check above
        // must come first because the id is used as an index.
        for (const std::uint64_t d : member.selector_domain_ids) covered_[d] = 1;
        if (!materialized_) check_final_root(root, member.selector_domain_ids.size());
        has_representative = has_representative || root == c.representative_root_id;
        kept.members.push_back({member.selector_domain_ids, root, member.factor});
      }
      if (!has_representative) {
        fail(ErrorKind::Artifact, "helicity amplitude representative root {} is not a member of class {}",
             c.representative_root_id, id);
      }
      kept.representative_root_id = c.representative_root_id;
      if (c.members.size() >= 2) ++optimized_amplitude_classes_;
    }
  }

  // Used only without a materialization, when the root id indexes the schema. The root's helicity
  // weight must equal the number of domains it serves: a root listing 2 domains needs a weight of
  // 2 within 1e-12. NaN and infinity are rejected.
  void check_final_root(std::uint64_t root_id, std::size_t domain_count) const {
    const HelicityAmplitudeRoot& root = schema_.amplitude_roots[root_id];
    const double w = root.helicity_weight;
    if (!std::isfinite(w) || !(std::fabs(w - static_cast<double>(domain_count)) <= 1e-12)) {
      fail(ErrorKind::Artifact, "helicity amplitude root {} selector coverage disagrees with its final runtime helicity weight",
           root_id);
    }
    const auto& residual = h_.residual_current_ids;
    // Binary search needs the residual ids in ascending order; check_residual_currents has already
    // put them through the ordering check. A proven root may not take either of its two input
    // currents from the residual set.
    if (std::binary_search(residual.begin(), residual.end(), root.left_current_id) ||
        std::binary_search(residual.begin(), residual.end(), root.right_current_id)) {
      fail(ErrorKind::Artifact, "proven helicity amplitude root {} depends on a residual current", root_id);
    }
  }

  void check_residual_roots_and_zeros() {
    const auto& residual = h_.residual_root_ids;
    check_ordered_ids(residual, h_.amplitude_root_count, "helicity recurrence residual root ids");
    for (const std::uint64_t r : residual) {
      if (roots_.find(r) != nullptr) fail(ErrorKind::Artifact, "helicity residual root {} overlaps a proven amplitude class", r);
    }
    // The same counting argument as for currents: class roots and residual roots are disjoint, so
    // together they must add up to the claimed root count.
    if (roots_.filled() + residual.size() != h_.amplitude_root_count) {
      throw TrindleError::artifact("helicity amplitude classes and residual roots do not cover the proof DAG");
    }
    const auto& zeros = h_.structural_zero_selector_domain_ids;
    check_ordered_ids(zeros, h_.selector_domains.size(), "structural-zero helicity selector domain ids");
    for (const std::uint64_t d : zeros) {
      // A domain cannot be both zero by structure and served by an amplitude root. This relies on
      // check_amplitude_classes having marked its coverage already.
      if (domains_.complete[d] == 0 || covered_[d] != 0) {
        throw TrindleError::artifact("structural-zero helicity domains must be complete and disjoint from amplitude coverage");
      }
      domains_.structural_zero[d] = 1;
      domains_.structural_zero_ids.push_back(d);
    }
  }

  // For the case without a materialization: shows that each nonzero complete domain can be
  // evaluated, either from its own mapped source states or through a replay group that has such a
  // domain.
  void check_direct_execution() const {
    const std::size_t count = h_.selector_domains.size();
    std::vector<std::uint8_t> executable(count, 0);
    for (std::size_t d = 0; d < count; ++d) {
      const auto& states = h_.selector_domains[d].source_states;
      // A domain is executable when each of its (label, helicity) pairs has a source mapping. The
      // pairs are looked up one by one, whichever domain their mappings came from.
      executable[d] = std::all_of(states.begin(), states.end(), [&](const auto& s) {
        return mapped_states_.contains({s.external_label, s.helicity});
      });
    }
    std::vector<std::uint8_t> certified(count, 0);
    for (const HelicityAmplitudeReplayClassManifest& c : h_.amplitude_classes) {
      for (const HelicityAmplitudeReplayMemberManifest& member : c.members) {
        const auto& ids = member.selector_domain_ids;
        // One executable domain in a member's list anchors the whole list. With domains 4 and 5,
        // where only 4 is executable, both become certified; if neither is, the member is
        // rejected.
        if (std::none_of(ids.begin(), ids.end(), [&](std::uint64_t d) { return executable[d] != 0; })) {
          fail(ErrorKind::Artifact,
               "helicity selector domain {} has no directly executable source-state anchor in its certified amplitude "
               "replay group",
               ids.front());
        }
        for (const std::uint64_t d : ids) certified[d] = 1;
      }
    }
    // Incomplete domains are not looked at here, and structural zeros need no evaluation.
    for (const std::uint64_t d : domains_.complete_ids) {
      if (domains_.structural_zero[d] == 0 && executable[d] == 0 && certified[d] == 0) {
        fail(ErrorKind::Artifact,
             "helicity selector domain {} is neither directly executable nor covered by a certified amplitude replay group",
             d);
      }
    }
  }

  // Runs with or without a materialization: a complete domain must be served by a proven amplitude
  // root or be a structural zero. Being served by a residual root alone does not count.
  void check_domain_coverage() const {
    for (const std::uint64_t d : domains_.complete_ids) {
      if (covered_[d] == 0 && domains_.structural_zero[d] == 0) {
        throw TrindleError::artifact("helicity amplitude and structural-zero domains do not cover every complete selector domain");
      }
    }
  }

  void check_proof_counts() const {
    // Rebuilds the counts from the lists and totals validated above and compares the whole record,
    // so a single wrong claim fails. The physical helicity count is the number of complete
    // domains, structural zeros included.
    HelicityRecurrenceProofCountsManifest expected;
    expected.recurrence_class_count = h_.recurrence_classes.size();
    expected.optimized_recurrence_class_count = optimized_classes_;
    expected.optimized_current_count = optimized_currents_;
    expected.residual_current_count = h_.residual_current_ids.size();
    expected.amplitude_class_count = h_.amplitude_classes.size();
    expected.optimized_amplitude_class_count = optimized_amplitude_classes_;
    expected.residual_amplitude_count = h_.residual_root_ids.size();
    expected.source_state_mapping_count = h_.source_state_mappings.size();
    expected.physical_helicity_count = domains_.complete_ids.size();
    expected.structural_zero_helicity_count = h_.structural_zero_selector_domain_ids.size();
    if (h_.proof_counts != expected) {
      throw TrindleError::artifact("helicity recurrence proof counts do not match validated manifest contents");
    }
  }

  const HelicityRecurrenceManifest& h_;
  const HelicityFinalRuntimeSchema& schema_;
  // Decides what an id means throughout: a proof DAG id when true, a position in the final schema
  // as well when false.
  const bool materialized_;
  const std::uint64_t n_;
  ProofCurrentTable currents_;
  ClaimedIdTable<std::uint8_t> roots_;
  SelectorDomainSets domains_;
  std::vector<std::uint8_t> covered_;                        // amplitude-covered domains
  std::set<std::pair<std::uint64_t, std::int32_t>> mapped_states_;  // (label, helicity) of the mappings
  std::vector<std::uint64_t> labels_;                               // a domain's labels, being checked
  std::uint64_t source_class_members_ = 0;
  std::uint64_t optimized_classes_ = 0;
  std::uint64_t optimized_currents_ = 0;
  std::uint64_t optimized_amplitude_classes_ = 0;
  CompiledHelicityRecurrence out_;
};

}  // namespace

// Ties a class id to its proof: the id must be the prefix followed by the digest and nothing else.
// The length test stops the prefix and suffix matches from overlapping or leaving a gap; a current
// class id has 24 + 64 = 88 characters.
void check_recurrence_proof(std::string_view class_id, std::string_view prefix, const HelicityRecurrenceProofManifest& proof) {
  if (!is_lower_hex(proof.digest, 64)) check_lowercase_sha256(proof.digest, trindle::quoted(class_id));
  const auto& contracts = proof.transition_contract_ids;
  bool valid = proof.status == "proven" && proof.algorithm == kRecurrenceProofAlgorithm &&
               class_id.size() == prefix.size() + proof.digest.size() && class_id.starts_with(prefix) &&
               class_id.ends_with(proof.digest);
  // Contract ids must be nonempty and strictly ascending, which also rules out repeats: "a", "b"
  // passes, "a", "a" does not. An empty list is accepted.
  for (std::size_t i = 0; valid && i < contracts.size(); ++i) {
    valid = !contracts[i].empty() && (i == 0 || contracts[i - 1] < contracts[i]);
  }
  if (!valid) fail(ErrorKind::Artifact, "helicity recurrence class {} has invalid proof metadata", trindle::quoted(class_id));
}

// A manifest without a recurrence is valid and gives an empty result; failures are thrown, never
// returned as empty.
std::optional<CompiledHelicityRecurrence> validate_helicity_recurrence(
    const std::optional<HelicityRecurrenceManifest>& record, const HelicityFinalRuntimeSchema& schema) {
  if (!record) return std::nullopt;
  return RecurrenceValidation(*record, schema).run();
}

std::optional<CompiledHelicityRecurrence> load_helicity_recurrence_schema(const ExecutionManifest& manifest) {
  const ExecutionPlan& plan = manifest.runtime_schema;
  HelicityFinalRuntimeSchema schema = build_helicity_final_runtime_schema(plan);
  const auto& stage_evaluators = manifest.compiled.stage_evaluators;
  // The chunk plan is built only when a materialization will be loaded and stage evaluators exist.
  // It has to be in the schema before validation, which hands the schema on to the materialization
  // loader.
  if (plan.helicity_recurrence && plan.helicity_recurrence->materialization && stage_evaluators) {
    schema.chunk_plan = build_compiled_chunk_plan(*stage_evaluators, plan);
  }
  return validate_helicity_recurrence(plan.helicity_recurrence, schema);
}

LoadedCompiledHelicityRecurrence load_compiled_helicity_recurrence(ExecutionManifest& manifest) {
  LoadedCompiledHelicityRecurrence loaded;
  // Must run before the move below, because building the chunk plan reads the stage evaluators. It
  // takes the manifest as const, so a validation failure leaves the manifest unchanged.
  loaded.recurrence = load_helicity_recurrence_schema(manifest);
  loaded.stage_evaluators = std::move(manifest.compiled.stage_evaluators);
  // A moved-from optional still holds a value, so the reset is what makes the manifest show the
  // evaluators as absent. The recurrence record is dropped as well, now that its compiled form
  // exists; a second call on this manifest would therefore find neither.
  manifest.compiled.stage_evaluators.reset();
  manifest.runtime_schema.helicity_recurrence.reset();
  return loaded;
}

}  // namespace trindle
