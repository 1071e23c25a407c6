// The process-ready recipe in the recurrence bootstrap image body, and the reference records it
// carries: the kernel pack, the runtime metadata with its source domains, normalization, particle
// masses and colour-contraction reference, and the optional helicity-selector companion.
//
// The recipe is written in this order: version (u16), required capabilities, process, key, colour
// accuracy, external PDG order, the four catalog digests, kernel pack, plan, runtime metadata,
// companion option. Its runtime metadata, in this order: runtime parameters, prepared parameter
// defaults, parameter projection, source domains, one initial-state flag per external leg, particle
// masses, particle mass names, normalization, the public flows' plan targets
// (`public_flow_mapping`), the public flow IDs, the helicity mapping, the colour-contraction option.
//
// A source-domain entry (`DirectSourceStateRecord`) is written as:
//   key      variant index (one byte); variant 0: the spin state as i32; variant 1: the source row
//            and the runtime variant as two u32
//   i32      helicity
//   index    wavefunction kind, 0 to 4 (scalar, Weyl, Dirac, vector, spin-2)
//   index    orientation, 0 to 2 (particle, antiparticle, self-conjugate)
//   i32      chirality
//   i32      crossed spin state
//   option   the prepared mass slot (u32) of a massive state; absent for a massless one
// Every catalog the loaders build has mass slot 0 on massless states and reserved bits 0, which
// is what decoding restores.
//
// Decoding checks the encoding only; the values are the image reader's and the process-ready
// loader's to judge. Every reader charges the body decoder's budget before it reads or reserves
// anything, sequences their whole declared size up front.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recurrence/bootstrap/ready_recipe.hpp"

namespace trindle {

class RecordDecoder;

// The whole recipe.
RecurrenceProcessReadyRecipe bootstrap_decode_recurrence_section(RecordDecoder& decoder);
void bootstrap_encode_recurrence_section(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyRecipe& recipe);
std::uint64_t bootstrap_recurrence_section_size(const RecurrenceProcessReadyRecipe& recipe);

// The runtime metadata, read into and written from the recipe's metadata fields.
void bootstrap_decode_ready_metadata(RecordDecoder& decoder, RecurrenceProcessReadyRecipe& recipe);
void bootstrap_encode_ready_metadata(std::vector<std::uint8_t>& out, const RecurrenceProcessReadyRecipe& recipe);

RecurrenceKernelPackReference bootstrap_decode_kernel_pack(RecordDecoder& decoder);
void bootstrap_encode_kernel_pack(std::vector<std::uint8_t>& out, const RecurrenceKernelPackReference& pack);

// The two-level source-domain sequence (24 per domain, 36 per entry charged up front).
SourceDispatchCatalog bootstrap_decode_ready_source_keys(RecordDecoder& decoder);
void bootstrap_encode_source_domains(std::vector<std::uint8_t>& out, const SourceDispatchCatalog& domains);
std::uint64_t bootstrap_source_domains_size(const SourceDispatchCatalog& domains);

std::optional<RecurrenceProcessReadyCompanion> bootstrap_decode_ready_companion(RecordDecoder& decoder);
void bootstrap_encode_ready_companion(std::vector<std::uint8_t>& out,
                                      const std::optional<RecurrenceProcessReadyCompanion>& companion);

RecurrenceNormalization bootstrap_decode_normalization(RecordDecoder& decoder);
void bootstrap_encode_normalization(std::vector<std::uint8_t>& out, const RecurrenceNormalization& normalization);

std::vector<RecurrenceParticleMass> bootstrap_decode_particle_masses(RecordDecoder& decoder);
void bootstrap_encode_particle_masses(std::vector<std::uint8_t>& out, const std::vector<RecurrenceParticleMass>& masses);
std::vector<RecurrenceReadyMassName> bootstrap_decode_particle_mass_names(RecordDecoder& decoder);
void bootstrap_encode_particle_mass_names(std::vector<std::uint8_t>& out,
                                          const std::vector<RecurrenceReadyMassName>& names);

std::optional<RecurrenceColorContractionReference> bootstrap_decode_color_contraction(RecordDecoder& decoder);
void bootstrap_encode_color_contraction(std::vector<std::uint8_t>& out,
                                        const std::optional<RecurrenceColorContractionReference>& contraction);
std::uint64_t bootstrap_color_contraction_size(const std::optional<RecurrenceColorContractionReference>& contraction);

std::optional<RecurrenceColorFactorizationReference> bootstrap_decode_color_factorization(RecordDecoder& decoder);
void bootstrap_encode_color_factorization(std::vector<std::uint8_t>& out,
                                          const std::optional<RecurrenceColorFactorizationReference>& factorization);
std::optional<RecurrenceColorFftProvenance> bootstrap_decode_color_fft_provenance(RecordDecoder& decoder);
void bootstrap_encode_color_fft_provenance(std::vector<std::uint8_t>& out,
                                           const std::optional<RecurrenceColorFftProvenance>& provenance);

}  // namespace trindle
