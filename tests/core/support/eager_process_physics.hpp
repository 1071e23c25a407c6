// The process physics of the two eager process inputs of support/eager_process_inputs.hpp, as
// records and as the "physics.json" texts the runtime reads (`write_physics_json`, which the
// physics parser reads back into an equal record).
//
// Both records: schema 1, kind "velmorra-resolved-physics", the process id and expression of the
// input, colour accuracy "lc"; leg i (1 to 4) is external particle i - 1 (index i - 1, label i,
// momentum slot i - 1, components E, px, py, pz), "initial" for legs 1 and 2, "final" for 3 and 4;
// one computed helicity "h{k}" per helicity selector of the input, in order, its own
// representative with coefficient 1.0 and never a structural zero; coverage "complete" helicities
// and colour of kind "physical-lc-flows"; the one colour component the LC flow "singlet" (empty
// word, computed, its own representative, coefficient 1.0); an "lc-diagonal" reduction with one
// group "group:{k}" per helicity h{k} (the plan's coherent group k), in the singlet; the helicity and colour-flow selectors; no extensions. The model parameters are those
// of the input's parameter rows, by name, kind and default, all mutable:
// - "phi phi > phi phi" ("phi3_pp_pp"): particles "phi" x 4, PDG 25; helicity h0 = (0, 0, 0, 0);
//   "g" external 2.0, "m" mass 0.5.
// - "e+ e- > mu+ mu-" ("epem_mupmum"): particles "e+", "e-", "mu+", "mu-", PDG -11, 11, -13, 13;
//   helicities h0 to h15, hr = the configuration r of the input; "e" external 0.5.
#pragma once

#include <string>

#include "records/process_physics.hpp"

namespace trindle::test {

ProcessPhysics phi3_process_physics();
ProcessPhysics ee_mumu_process_physics();

// The "physics.json" text of a record.
std::string process_physics_text(const ProcessPhysics& physics);

}  // namespace trindle::test
