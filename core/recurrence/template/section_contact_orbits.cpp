/*
 * Validates the contact-orbit certificates and the steps that refer to them, refusing a row that
 * breaks a rule and recording the strings and digests each row claims in the shared registers.
 * Certificates go first because a step reaches its certificate by index and takes its leg count
 * from that certificate's equivalence classes, whose length has by then been held to four or five.
 * A stage 0 step joins two single legs, while a stage 1 step must cover every leg except its
 * result leg. Both kinds are checked by rebuilding the expected lineage and comparing it with the
 * stored one.
 */
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kOrbitCertificateLabel = "contact-orbit certificate";
constexpr std::string_view kOrbitStepLabel = "contact-orbit step";

void read_orbit_certificates(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                             TemplateRegisters& registers) {
  const std::span<const TemplateContactOrbitCertificateRecord> rows = input.contact_orbit_certificates;
  check_record_section_order(kOrbitCertificateLabel, rows);
  const std::size_t strings = catalogs.strings.size();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TemplateContactOrbitCertificateRecord& row = rows[k];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::ContactOrbitCertificate,
                          kOrbitCertificateLabel);
    claim_semantic_digest(registers, row.semantic_digest_id, kOrbitCertificateLabel);
    template_index_check(row.template_string_id, strings, "contact-orbit certificate template");
    expect_template_string(catalogs.strings, row.algorithm_string_id, "compiler-certified-contact-orbit",
                           "contact-orbit certificate algorithm");
    if (row.algorithm_version != 2) {
      fail(ErrorKind::InvalidArgument, "contact-orbit certificate {} has unsupported algorithm version {}", k,
           row.algorithm_version);
    }
    template_index_check(row.vertex_string_id, strings, "contact-orbit certificate vertex");
    const std::string_view evaluator_class =
        template_string_get(catalogs.strings, row.evaluator_class_string_id, "contact-orbit evaluator class");
    if (evaluator_class != "scalar-heft-colored-contact-tree" &&
        evaluator_class != "constant-scalar-literal-singlet-self-conjugate-boson") {
      fail(ErrorKind::Compatibility, "unsupported contact-orbit evaluator class {}", quoted(evaluator_class));
    }
    const auto particles =
        template_sequence_get(input, row.particle_string_sequence_id, "contact-orbit certificate particles");
    const auto classes = template_sequence_get(input, row.physical_leg_equivalence_sequence_id,
                                               "contact-orbit certificate physical-leg equivalence classes");
    // The equal lengths matter beyond the message: the class loop below walks the legs of
    // particles and subscripts classes with the same index.
    if ((particles.size() != 4 && particles.size() != 5) || classes.size() != particles.size()) {
      fail(ErrorKind::InvalidArgument, "contact-orbit certificate {} must describe four or five physical legs", k);
    }
    // Every particle ID is bounds-checked here because the next loop subscripts the string catalog
    // with it directly.
    for (const std::uint32_t particle : particles) {
      template_index_check(particle, strings, "contact-orbit certificate particle");
    }
    // Classes by first occurrence of each particle name, in leg order.
    std::map<std::string_view, std::uint32_t> class_of_name;
    // Leg names a, b, a, c must carry the classes 0, 1, 0, 2. Any other numbering of the same
    // grouping, such as 1, 0, 1, 2, is refused, so one grouping has one encoding. Legs are grouped
    // by the text of their names, not by string ID.
    for (std::size_t leg = 0; leg < particles.size(); ++leg) {
      // The size is read before the insertion, so it equals the number of distinct names seen on
      // earlier legs. emplace leaves an existing entry alone and returns it, which gives a
      // repeated name the number of its first occurrence.
      const auto next = static_cast<std::uint32_t>(class_of_name.size());
      const std::uint32_t expected = class_of_name.emplace(catalogs.strings[particles[leg]], next).first->second;
      if (classes[leg] != expected) {
        fail(ErrorKind::InvalidArgument, "contact-orbit certificate {} has noncanonical physical-leg equivalence classes",
             k);
      }
    }
    if (!template_factor_get(catalogs.exact_factors, row.reconstruction_factor_id,
                             "contact-orbit certificate reconstruction factor")
             .is_one()) {
      fail(ErrorKind::InvalidArgument, "contact-orbit certificate {} reconstruction factor is not one", k);
    }
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "contact-orbit certificate semantic digest");
  }
}

void read_orbit_steps(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                      TemplateRegisters& registers) {
  const std::span<const TemplateContactOrbitStepRecord> rows = input.contact_orbit_steps;
  check_record_section_order(kOrbitStepLabel, rows);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TemplateContactOrbitStepRecord& row = rows[k];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::ContactOrbitStep, kOrbitStepLabel);
    claim_semantic_digest(registers, row.semantic_digest_id, kOrbitStepLabel);
    template_index_check(row.template_string_id, catalogs.strings.size(), "contact-orbit step template");
    // This check has to come before the subscript into the certificates that follows.
    template_index_check(row.certificate_id, input.contact_orbit_certificates.size(), "contact-orbit step certificate");
    // The class sequence has one entry per physical leg, so its length serves as the arity, and
    // the leg checks below are measured against it.
    const std::size_t arity =
        template_sequence_get(input, input.contact_orbit_certificates[row.certificate_id].physical_leg_equivalence_sequence_id,
                              "contact-orbit step certificate arity")
            .size();
    if (row.stage > 1) fail(ErrorKind::InvalidArgument, "unsupported contact-orbit stage {}", row.stage);
    if (row.result_leg >= arity) fail(ErrorKind::InvalidArgument, "contact-orbit step {} result leg is outside arity", k);
    const auto left = template_sequence_get(input, row.left_covered_leg_sequence_id, "contact-orbit left covered legs");
    const auto right = template_sequence_get(input, row.right_covered_leg_sequence_id, "contact-orbit right covered legs");
    const auto beyond = [arity](std::uint32_t leg) { return leg >= arity; };
    // Emptiness is tested separately because any_of is false for an empty range, so a side without
    // legs would otherwise get through.
    if (left.empty() || right.empty() || std::any_of(left.begin(), left.end(), beyond) ||
        std::any_of(right.begin(), right.end(), beyond)) {
      fail(ErrorKind::InvalidArgument, "contact-orbit step {} has invalid covered legs", k);
    }
    // The set drops duplicates, so its size falls short of the two lengths added together when a
    // leg recurs within one side or appears on both. Left {0, 1} and right {1} give a set of 2
    // against a sum of 3 and are refused.
    std::set<std::uint32_t> covered(left.begin(), left.end());
    covered.insert(right.begin(), right.end());
    if (covered.size() != left.size() + right.size()) {
      fail(ErrorKind::InvalidArgument, "contact-orbit step {} repeats a covered leg", k);
    }
    const auto sources =
        template_i32_sequence_get(input, row.source_particle_leg_sequence_id, "contact-orbit source-particle legs");
    // The value -1 means that no single leg is the source. The arity is cast to a signed type
    // because comparing a negative leg with an unsigned size would turn -1 into a huge number and
    // reject it.
    if (sources.size() != 3 || std::any_of(sources.begin(), sources.end(), [arity](std::int32_t leg) {
          return leg < -1 || leg >= static_cast<std::int64_t>(arity);
        })) {
      fail(ErrorKind::InvalidArgument, "contact-orbit step {} has invalid source-particle legs", k);
    }
    if (!template_factor_get(catalogs.exact_factors, row.reconstruction_factor_id,
                             "contact-orbit step reconstruction factor")
             .is_one()) {
      fail(ErrorKind::InvalidArgument, "contact-orbit step {} reconstruction factor is not one", k);
    }
    // The source entry a side must carry: its leg when it covers exactly one, or -1 when it covers
    // several and no single leg can be named.
    const auto leg_or_none = [](std::span<const std::uint32_t> legs) {
      return legs.size() == 1 ? static_cast<std::int32_t>(legs[0]) : -1;
    };
    if (row.stage == 0) {
      // With arity 4, left {0}, right {1}, sources {0, 1, -1} and result leg 2 or 3 pass. The
      // third source stays -1 in this stage, and the result leg may not be one of the two legs
      // being joined.
      const bool consistent = left.size() == 1 && right.size() == 1 && sources[0] == static_cast<std::int32_t>(left[0]) &&
                              sources[1] == static_cast<std::int32_t>(right[0]) && sources[2] == -1 &&
                              row.result_leg != left[0] && row.result_leg != right[0];
      if (!consistent) fail(ErrorKind::InvalidArgument, "contact-orbit partial step {} has inconsistent lineage", k);
    } else {
      // With arity 4 and result leg 3 the expected set is {0, 1, 2}, so left {0, 1} and right {2}
      // need the sources {-1, 2, 3}. With arity 5 four legs remain, so both sides must hold two
      // and the first two sources are both -1.
      std::set<std::uint32_t> expected;
      for (std::uint32_t leg = 0; leg < arity; ++leg) {
        if (leg != row.result_leg) expected.insert(leg);
      }
      const bool consistent = left.size() <= 2 && right.size() <= 2 && covered == expected &&
                              sources[0] == leg_or_none(left) && sources[1] == leg_or_none(right) &&
                              sources[2] == static_cast<std::int32_t>(row.result_leg);
      if (!consistent) fail(ErrorKind::InvalidArgument, "contact-orbit final step {} has inconsistent lineage", k);
    }
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "contact-orbit step semantic digest");
  }
}

}  // namespace

void read_contact_orbits(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                         TemplateRegisters& registers) {
  read_orbit_certificates(input, catalogs, registers);
  read_orbit_steps(input, catalogs, registers);
}

}  // namespace trindle
