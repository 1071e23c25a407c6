// On-the-fly template tables filled entry by entry by test code, over the colour-ordered model
// template of the recurrence tests with resolved spins (`colour_ordered_model_template`: gluons
// with the three-vertex, the wedge into the auxiliary tensor and the tensor contact, the vector
// propagator and the gluon closure; left- and right-handed Weyl quarks with their vertices, pair
// vertices, propagators and closures), and the process seeds they are filled for: n gluons, and
// q qbar g g (quark or antiquark first) with one pairing class.
//
// Each transition and closure entry is the construction's prepared template of the same row
// (`prepare_template_transitions`, `prepare_template_closures`) copied field by field; source
// contracts, propagator contracts and executors are read off the template's rows. The model has
// no cyclic anchor (its gluon closure is not a direct contraction), no contact orbit and no
// colour-singlet fermion.
//
// Also the model's prepared Direct-Arena catalog over the in-process intrinsics ("jit" backend):
// one template per evaluator binding that an intrinsic evaluates, in binding order (the source
// fills; the three-vertex, wedge and tensor-contact intrinsics; the Weyl-vector vertices, the
// (gluon, antiquark) ones reading their parents swapped so that the spinor comes first; the vector
// and Weyl propagators; the closure reductions), then the generic identity finalizer under the
// binding ID one past the model's last. The Weyl pair vertices (prepared kernels 10 and 11) have
// no in-process intrinsic and no template. Contribution scales are constants, those of
// `QuarkKernelPack`. The seeds carry the catalog's digest.
//
// The model's options are `{.resolved_spins = true}` unless given. Under
// `conjugate_antiquark_chirality` the Weyl states are labelled as the source fill labels the
// spinors it makes (an outgoing antiparticle of helicity h has chirality h), and the quark vertices
// and propagators take the intrinsics that act on those spinors (left quark b, right quark a, their
// propagators a and b): the catalog under which the engine's own source fill gives the physical
// q qbar g g. The default reading, in which the quark currents hold the incoming legs' conjugate
// spinors, is that of the tests that fill their sources themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "direct_arena/prepared_catalog.hpp"
#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template/template_view.hpp"
#include "support/template_builder.hpp"

namespace trindle::test {

// The form in which the fixture reads the model template: the builder's records, or the validated
// template that loading the records' semantic catalog text (its digests computed over the rows)
// makes. The two agree in every row but the semantic digests and the catalog digest.
enum class ModelTemplateForm { Built, LoadedCatalog };

class OnTheFlyTablesFixture {
 public:
  explicit OnTheFlyTablesFixture(ModelTemplateForm form = ModelTemplateForm::Built,
                                 ModelOptions options = {.resolved_spins = true});
  OnTheFlyTablesFixture(const OnTheFlyTablesFixture&) = delete;
  OnTheFlyTablesFixture& operator=(const OnTheFlyTablesFixture&) = delete;

  const RecurrenceTemplateView& view() const noexcept { return view_; }
  const TemplateCatalogView& catalogs() const noexcept { return catalogs_; }
  // The template's compiled-model, catalog and prepared-pack digests, which the seeds carry.
  OnTheFlyRuntimeIdentity identity() const;

  // `gluons` gluons in slots 0, 1, ... (states 0 and 1 the model's sources of helicity -1 and +1),
  // labels slot + 1, slots 0 and 1 initial, the identity permutation, the one coupling order "QCD"
  // with hierarchy 1 and `limit`.
  OnTheFlyProcessSeed gluon_seed(std::uint32_t gluons, CouplingOrderPolicy policy = CouplingOrderPolicy::Minimal,
                                 std::optional<std::uint32_t> limit = std::nullopt) const;
  // The quark in slot 0 (left-handed of helicity -1, right-handed of +1), the antiquark in slot 1
  // (right-handed of -1, left-handed of +1), gluons in slots 2 and 3; one pairing class "q"; the
  // coupling policy of `gluon_seed`.
  OnTheFlyProcessSeed quark_antiquark_gluons_seed(CouplingOrderPolicy policy = CouplingOrderPolicy::Minimal,
                                                  std::optional<std::uint32_t> limit = std::nullopt) const;

  // The antiquark in slot 0 (states 0 and 1 its sources of helicity -1 and +1), the quark in slot
  // 1 (likewise), `gluons` gluons in slots 2, 3, ..., slots 0 and 1 initial: the legs of u~ u g g
  // (g ...) read as outgoing, which crossed are those of u u~ > g g (g ...). One pairing class "q",
  // the minimal policy.
  OnTheFlyProcessSeed antiquark_quark_gluons_seed(std::uint32_t gluons = 2) const;

  // The tables of `seed`: every transition, closure, propagator and reversal proof of the template,
  // and the source contracts of the seed's states.
  OnTheFlyTemplateTables tables(const OnTheFlyProcessSeed& seed) const;
  // A table builder giving `tables(seed)`; the fixture must outlive it.
  OnTheFlyTemplateTablesBuilder builder() const;

  // The sealed Direct-Arena catalog text and its digest (64 lowercase hexadecimal characters).
  const std::string& direct_catalog_text() const noexcept { return direct_catalog_text_; }
  const std::string& direct_catalog_digest() const noexcept { return direct_catalog_digest_; }
  // The catalog built from a "jit" kernel pack carrying it (one compiled current vertex, as the
  // prepared-pack writer makes it), authenticated by the template's prepared-pack digest.
  PreparedDirectArenaCatalog prepared_catalog() const;

 private:
  TemplateRecordSet records_;
  std::optional<RecurrenceTemplate> loaded_;  // the loaded form's template
  RecurrenceTemplateView view_;
  TemplateCatalogView catalogs_;
  std::string direct_catalog_text_;
  std::string direct_catalog_digest_;
};

// The tables of the contact-orbit template (`contact_orbit_template`: legs g, g, h, g): its two
// certified transitions, (g, g) -> A owning the partial step and (A, h) -> g the final one, each
// entered in the contact-orbit index; nothing else.
OnTheFlyTemplateTables contact_orbit_owner_tables();

}  // namespace trindle::test
