// The intake of the eager lowering input: the borrowed view the module hands over becomes the owned
// record the lowering consumes.
#pragma once

#include "eager/lowering/input.hpp"

namespace trindle {

// Copies `view` into an owned `EagerLoweringInput`, testing on the way everything a single value
// settles, in this order (the first failure decides the message, every one InvalidArgument): the
// ABI text, the process key, the model name, the presence of semantic limitations, the absence of
// unsupported tables; the string catalog, the canonical IR catalog and the semantic limitations;
// the retained tables (`check_retained_table_inventory`); the two catalog counts; then each parsed
// table in turn (its row count across its columns, its reservation, and row by row its flags,
// readiness and finite values); the single-column tables last. The complete record then passes
// the cross-table validation. A failure drops whatever was built. Every row vector is reserved once
// at its final length; building a row allocates nothing.
EagerLoweringInput parse_eager_lowering_input(const EagerLoweringInputView& view);

}  // namespace trindle
