// The row decoders of the semantic template catalog for parameters, current states, sources (with
// their LC colour seeds) and quantum flows: each JSON row becomes its template row record, every
// value replaced by its canonical-catalog ID, record position or one-byte code.
//
// A row is decoded in the order of catalog_row_decoding.hpp: its element-wise lists first (a current
// state's tensor ordering, a source seed's provenance texts, a quantum flow's input flavour flows and
// then its input quantum-number flows), then the position as the ID, then the remaining fields in the
// record's field order. The first failure ends the row; a section keeps all its rows or none. Values
// are kept as written, never checked against one another. Every error is InvalidArgument.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/template/template_records.hpp"
#include "recurrence/template_json/canonical_catalog.hpp"
#include "recurrence/template_json/catalog_row_decoding.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/catalog_state_rows.hpp"

namespace trindle {

// The enumerations these rows write as texts (exact, case-sensitive). A seed's component kind and
// role use `kLcColorComponentKinds` and `kLcColorComponentRoles`; an absent component kind is 255.
inline constexpr CatalogEnumEntry kCatalogParameterKinds[] = {{"external", 0}, {"derived", 1}, {"constant", 2}};
inline constexpr CatalogEnumEntry kCatalogParameterValueTypes[] = {{"real", 0}, {"complex", 1}};
inline constexpr CatalogEnumEntry kCatalogCurrentOrientations[] = {
    {"particle", 0}, {"antiparticle", 1}, {"self-conjugate", 2}};
inline constexpr CatalogEnumEntry kCatalogParticleStatistics[] = {{"boson", 0}, {"fermion", 1}};
inline constexpr CatalogEnumEntry kCatalogLcSeedOperations[] = {{"empty", 0}, {"singleton", 1}};

// A parameter row ("parameter row exceeds u32"): its texts, kind ("parameter kind"), value type
// ("parameter value type"), mutability as 1 or 0, optional default factor and expression digest,
// dependencies through the parameter names ("parameter dependency", then "parameter dependency
// sequence" for the list), optional prepared ID and semantic digest. No pre-pass.
TemplateParameterRecord decode_parameter_row(const CatalogRowDecodingContext& context, const ParameterJson& row,
                                             std::uint64_t position);
std::vector<TemplateParameterRecord> collect_parameter_rows(const CatalogRowDecodingContext& context,
                                                            std::span<const ParameterJson> rows);

// A current-state row ("current-state row exceeds u32"). Pre-pass: the tensor-ordering texts, looked
// up as one list under "tensor-ordering sequence" at their place. Orientation ("current
// orientation"), statistics ("particle statistics"); optional auxiliary kind; optional mass and width
// parameters ("unknown current mass parameter", "unknown current width parameter", the identifier
// not repeated).
TemplateCurrentStateRecord decode_current_state_row(const CatalogRowDecodingContext& context,
                                                    const CurrentStateJson& row, std::uint64_t position);
std::vector<TemplateCurrentStateRecord> collect_current_state_rows(const CatalogRowDecodingContext& context,
                                                                   std::span<const CurrentStateJson> rows);

// A source row ("source row exceeds u32"). Pre-pass: the seed's provenance texts, pair by pair, first
// text then second, looked up as one list under "LC source provenance sequence" at their place. The
// state ("source state") and evaluator ("source evaluator") are required references, the mass and
// width parameters optional ones; the flavour and quantum-number flows are looked up whole ("source
// flavour flow", "source quantum-number flow"); the seed's operation, component kind (255 when
// absent) and role under their "LC source-seed ..." labels.
TemplateSourceRecord decode_source_row(const CatalogRowDecodingContext& context, const SourceJson& row,
                                       std::uint64_t position);
std::vector<TemplateSourceRecord> collect_source_rows(const CatalogRowDecodingContext& context,
                                                      std::span<const SourceJson> rows);

// A quantum-flow row ("quantum-flow row exceeds u32"). Pre-pass: each input flavour flow ("input
// flavour flow"), then each input quantum-number flow ("input quantum-number flow"); their ID lists
// are looked up whole at their place ("quantum-flow flavour sequence", "quantum-flow quantum-number
// sequence"). Input states and spins go to the u32 and i32 sequences, the coupling orders, result
// flows, exact coupling and digests to their catalogs; the result state is a required reference.
// Input lists are positional but their lengths are not compared here.
TemplateQuantumFlowRecord decode_quantum_flow_row(const CatalogRowDecodingContext& context, const QuantumFlowJson& row,
                                                  std::uint64_t position);
std::vector<TemplateQuantumFlowRecord> collect_quantum_flow_rows(const CatalogRowDecodingContext& context,
                                                                 std::span<const QuantumFlowJson> rows);

}  // namespace trindle
