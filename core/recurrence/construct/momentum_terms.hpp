// The momentum of a recurrence current as a signed sum of external source momenta: its list of
// (source slot, coefficient) terms in canonical form (at most 2^32 − 1 terms, no zero coefficient,
// source slots strictly increasing), and the merge of two parents' lists into a composite
// current's. Every error is InvalidArgument, unprefixed.
#pragma once

#include <span>
#include <vector>

#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// Returns `terms` in canonical form, its storage shrunk to its length. The first failing row is
// reported: "momentum terms length {} exceeds u32", "momentum term {} has zero coefficient",
// "momentum terms are not strictly source-slot ordered at row {}"; at each row the coefficient is
// checked before the order.
std::vector<RecurrenceMomentumTerm> validate_momentum_terms(std::vector<RecurrenceMomentumTerm> terms);

// The terms of a current built from two parents: the left terms, then the right ones, stably
// sorted by source slot alone and validated. Coefficients are never added together: parents that
// share a source slot fail with the ordering error at the second occurrence.
std::vector<RecurrenceMomentumTerm> momentum_terms_from_pairs(std::span<const RecurrenceMomentumTerm> left,
                                                              std::span<const RecurrenceMomentumTerm> right);

}  // namespace trindle
