/*
 * Validates and normalizes small inputs about contact orbits and closure target domains, so that
 * equal content has one representation. Legs are put in order here, whereas structural-zero
 * sectors must already arrive in order and are rejected otherwise.
 */
#include "recurrence/construct/contact_orbit_selection.hpp"

#include "common/schema.hpp"

namespace trindle {

ContactOrbitCoveredLegs sorted_contact_orbit_covered_legs(std::span<const std::uint32_t> legs) {
  // This test precedes the one below so that 300 legs report the u8 message, while 3 legs report
  // the one-or-two message.
  if (legs.size() > 255) throw TrindleError::integrity("contact-orbit covered-leg count exceeds u8");
  if (legs.size() != 1 && legs.size() != 2) {
    throw TrindleError::integrity("contact-orbit covered-leg count must be one or two");
  }
  ContactOrbitCoveredLegs covered;
  covered.count = static_cast<std::uint8_t>(legs.size());
  covered.legs[0] = legs[0];
  if (legs.size() == 2) {
    if (legs[0] == legs[1]) throw TrindleError::integrity("contact-orbit covered legs are not unique");
    // Legs 7 and 3 are stored as 3 and 7, so both input orders give the same value.
    covered.legs = {std::min(legs[0], legs[1]), std::max(legs[0], legs[1])};
  }
  return covered;
}

ClosureTargetDomainCertificate closure_target_domain_certificate(std::uint32_t physical_sector_count,
                                                                 std::uint32_t resolved_helicity_count,
                                                                 std::vector<std::uint32_t> structural_zero_sectors,
                                                                 const SemanticDigest& digest) {
  if (physical_sector_count == 0) {
    fail(ErrorKind::InvalidArgument, "closure target-domain certificate requires physical sectors");
  }
  if (resolved_helicity_count == 0) {
    fail(ErrorKind::InvalidArgument, "closure target-domain certificate requires resolved helicities");
  }
  // Strict ascent rules out repeats as well as disorder. With 5 physical sectors, {1, 3} passes,
  // {3, 3} and {1, 5} fail, and an empty list is accepted.
  for (std::size_t k = 0; k < structural_zero_sectors.size(); ++k) {
    if (structural_zero_sectors[k] >= physical_sector_count ||
        (k > 0 && structural_zero_sectors[k] <= structural_zero_sectors[k - 1])) {
      fail(ErrorKind::InvalidArgument, "closure target-domain structural-zero sectors are not canonical");
    }
  }
  structural_zero_sectors.shrink_to_fit();
  return {std::move(structural_zero_sectors), digest, physical_sector_count, resolved_helicity_count};
}

// The zero byte ends the tag, marking it off from whatever the caller hashes next. Call this
// before adding the domain's own data.
void hash_closure_target_domain_tag(Sha256& hash) {
  hash.update(schema::kClosureTargetDomainDigestTag);
  const std::uint8_t zero[] = {0};
  hash.update(std::span<const std::uint8_t>(zero));
}

}  // namespace trindle
