// The cross-table validation of the eager lowering input: everything that spans tables, checked
// once the intake has tested every table's rows and cells.
//
// In order: the retained tables' row counts, the presence of currents and roots, dense IDs, the
// bitset catalog and its canonical bitsets, the sequence catalogs, the momentum slots' bitsets,
// the sources and currents, the exact factors, model parameters and couplings, the interactions
// in recursion-stage order and their evaluation groups, the roots, the contraction coefficients'
// order, the coherent groups, the helicity and colour selectors, the reduction members and the
// colour contraction. The lowering relies on all of it and repeats none of it.
#pragma once

#include "eager/lowering/input.hpp"

namespace trindle::eager_lowering {

// Throws an InvalidArgument `TrindleError` for the first violation; the record is not changed.
// Linear in the size of the input.
void validate_eager_lowering_input(const EagerLoweringInput& input);

}  // namespace trindle::eager_lowering
