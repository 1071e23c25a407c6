/*
 * Merges and checks lists of momentum terms. The merge only concatenates and sorts; the validator
 * then decides whether the result is acceptable.
 */
#include "recurrence/construct/momentum_terms.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/error.hpp"

namespace trindle {

std::vector<RecurrenceMomentumTerm> validate_momentum_terms(std::vector<RecurrenceMomentumTerm> terms) {
  if (terms.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} length {} exceeds u32", "momentum terms", terms.size());
  }
  for (std::size_t row = 0; row < terms.size(); ++row) {
    if (terms[row].coefficient == 0) fail(ErrorKind::InvalidArgument, "momentum term {} has zero coefficient", row);
    // Row 0 has no predecessor to compare with. Equality fails as well, so slots 1, 3, 3 are
    // refused at row 2.
    if (row > 0 && terms[row].source <= terms[row - 1].source) {
      fail(ErrorKind::InvalidArgument, "momentum terms are not strictly source-slot ordered at row {}", row);
    }
  }
  terms.shrink_to_fit();
  return terms;
}

std::vector<RecurrenceMomentumTerm> momentum_terms_from_pairs(std::span<const RecurrenceMomentumTerm> left,
                                                              std::span<const RecurrenceMomentumTerm> right) {
  std::vector<RecurrenceMomentumTerm> terms;
  terms.reserve(left.size() + right.size());
  terms.insert(terms.end(), left.begin(), left.end());
  terms.insert(terms.end(), right.begin(), right.end());
  // Sorting brings a slot shared by both parents into adjacent rows, where the validator sees it:
  // left 1, 4 and right 2, 4 become 1, 2, 4, 4 and fail at row 3.
  std::stable_sort(terms.begin(), terms.end(),
                   [](const RecurrenceMomentumTerm& a, const RecurrenceMomentumTerm& b) { return a.source < b.source; });
  return validate_momentum_terms(std::move(terms));
}

}  // namespace trindle
