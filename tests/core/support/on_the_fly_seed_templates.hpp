// Two small validated recurrence templates for building on-the-fly process seeds, each with the
// prepared direct-template catalog that maps its sources and a valid source projection
// (`OnTheFlyProcessSeedProjectionV1`, object form) of one process over it.
//
// "three scalars": one real scalar state (particle 25, self-conjugate, colour singlet, one
// component, LC shape "singlet-forest") with its mass parameter "particle.25.mass" (real, prepared
// slot 0, found by name: neither the source nor the state names it) and one source of it
// ("source:scalar", family "scalar", helicity and spin state 0, flavour flow {25}, crossing
// "negate-four-momentum" with unit factors and phase 1). The process has three scalars in slots 0,
// 1, 2 (public labels 1, 2, 3), slots 0 and 1 initial (momentum sign -1), slot 2 final; the
// parameter projection gives the mass parameter prepared parameter 0 as component 0; permutation
// {0, 1, 2}; no fermion pairing (null).
//
// "q qbar g with one pairing class": states "state:quark" (particle 2, antiparticle -2, orientation
// particle, Dirac: fermion of four components, colour 3), "state:antiquark" (the same particle
// labels, orientation antiparticle, colour -3) and "state:gluon" (21, self-conjugate, boson of four
// components, colour 8); sources "source:quark" and "source:antiquark" (family "fermion", helicity
// and spin state +1, flavour flows {2} and {-2}), "source:gluon-" and "source:gluon+" (family
// "vector", helicity and spin state -1 and +1, flavour flow {21}); every crossing negates momentum,
// helicity and spin state, phase 1; no mass parameters. The process has the quark in slot 0 and
// the antiquark in slot 1 (final state, public labels 3 and 4, helicity +1), and the initial gluon
// in slot 2 (public label 1, momentum sign -1) with state 0 of helicity -1 from "source:gluon+" and
// state 1 of helicity +1 from "source:gluon-"; permutation {2, 0, 1}; an empty parameter
// projection; pairing endpoints slot 0 fundamental (contract digest 32 bytes 0x11) and slot 1
// antifundamental (0x22), and one pairing class "q" (proof digest 32 bytes 0x33) with fundamental
// slots [0] and antifundamental slots [1].
//
// Every state has an identity propagator; each source a source-fill runtime template of its
// family. Both templates have the one coupling order "QCD" (the projections give it hierarchy 1
// and no limit), model, pack and catalog digests sha256("model"), sha256("pack"),
// sha256("catalog"), and semantic digests sha256("semantic:<kind>:<name>") (the LC seed proofs
// sha256("seed-proof:<name>")). The projections have process digests of 64 "a" (three scalars)
// and 64 "b" (q qbar g), the policy "minimal", the normalization factor 1 + 0i under the
// convention "raw" with semantic digest 64 "e". The direct-template catalog (digest
// sha256("direct-template catalog")) maps each source's evaluator binding in the source role,
// executors 0, 1, ... in source order, and has no identity finalizer.
#pragma once

#include <string>

#include "common/sha256.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/source_builder.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle::test {

// A validated template with what a seed build reads beside it. Neither copied nor moved:
// `catalogs` refers to the template's view.
struct OnTheFlySeedTemplate {
  OnTheFlySeedTemplate(RecurrenceTemplate validated, PreparedDirectTemplateMapping direct_templates,
                       std::string projection_json);
  OnTheFlySeedTemplate(const OnTheFlySeedTemplate&) = delete;
  OnTheFlySeedTemplate& operator=(const OnTheFlySeedTemplate&) = delete;

  const RecurrenceTemplateView& view() const noexcept { return validated.view(); }

  RecurrenceTemplate validated;
  TemplateCatalogView catalogs;                    // decode_template_catalogs(view())
  PreparedDirectTemplateMapping direct_templates;  // every source's binding in the source role
  std::string projection_json;
};

OnTheFlySeedTemplate three_scalars_seed_template();
OnTheFlySeedTemplate quark_antiquark_gluon_seed_template();

}  // namespace trindle::test
