// Seeds whose payload layout the codec tests know, built from the shared seed inputs.
#pragma once

#include "support/process_seed_fixture.hpp"

namespace trindle::test::seed_payload {

// Five sources: a quark pair of species "a" on slots 0 and 1, one of species "b" on slots 2 and
// 3 (contracts of bytes 0x40 + slot), and a gluon on slot 4, each with one state of index 0 and
// helicity -1, except slot 1, which has a second state (index 3, helicity +1, mass slot 0). An
// explicit policy of two orders, the second capped, and the convention "raw".
ProcessSeedInputs sample_inputs();
// Two gluon sources of one state each (labels 7 and 8, the first initial), gathered in reverse,
// one uncapped coupling order, process digest bytes 0x0A, the other head digests 2 to 6.
ProcessSeedInputs two_gluon_inputs();

}  // namespace trindle::test::seed_payload
