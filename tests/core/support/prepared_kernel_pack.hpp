// Prepared kernel packs written by tests: the pack manifest with canonical digests, and the
// payloads its kernels name. "cpp" kernels are functions of one C library compiled by the test
// (each exporting its evaluator entry points and its eager DirectTable symbol with the DirectTable's
// ABI metadata record); "jit" kernels are applications, plane applications and eager direct
// descriptors made by the expression compiler layer, with a four-lane block variant on request.
//
// Every kernel with n inputs and m outputs computes output k = x[k % n] x[(k + 1) % n] +
// x[(k + 2) % n] (a block variant does the same lane by lane), unless a "cpp" kernel brings its
// own C body, which both its evaluator entry point and its DirectTable then run at every point,
// or a "jit" kernel its own program, from which its application, plane application and
// descriptor are then compiled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "direct_arena/eager/eager_binding.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "records/kernel_pack.hpp"

namespace trindle::test {

struct PackKernelSpec {
  std::uint32_t kernel_id = 0;
  std::string contract_kind = "vertex";
  std::vector<PreparedKernelInputManifest> inputs;  // at least one
  std::vector<std::string> output_layout;           // one entry per output
  std::vector<std::string> proof_classes;
  bool block_variant = false;                       // "jit" packs only
  // "cpp" packs only: C statements computing the outputs `out` of one point from its inputs `in`
  // (value k's real part at 2k, its imaginary part at 2k + 1), run in a block of their own; empty,
  // the chain formula.
  std::string c_body;
  // "jit" packs only: the instruction text the expression compiler translates, computing outputs
  // (out, k) of one point from its complex inputs (param, k) in input order; empty, the chain
  // formula. A kernel with a program has no block variant.
  std::string jit_program;
};

// A current-only vertex (alternating left and right currents) declaring the independent-block proof.
PackKernelSpec current_vertex_spec(std::uint32_t kernel_id, std::uint32_t inputs, std::uint32_t outputs,
                                   bool block_variant = false);
// A derivation kernel reading the scalar model parameters `inputs` and deriving `outputs`.
PackKernelSpec model_parameter_spec(std::uint32_t kernel_id, const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& outputs);

struct PreparedPackFiles {
  std::string manifest_json;                      // the pack manifest text
  std::map<std::string, std::string> payloads;    // payload path (under the payload root) to bytes
};

// The pack of `kernels` for backend "cpp" or "jit". A "cpp" pack is empty of payloads when the
// system has no C compiler (see have_c_compiler()); its library is compiled with the test
// libraries' optimisation flag "-O1" unless `c_optimization` names another (the manifest
// declares "-O2" whatever the flag). A "jit" kernel with a C body, a "cpp" kernel with a
// program, and a kernel with a program and a block variant are std::invalid_argument.
PreparedPackFiles write_prepared_kernel_pack(const std::string& backend, const std::vector<PackKernelSpec>& kernels,
                                             std::string_view c_optimization = "-O1");

// The eager DirectTable entries of the "cpp" pack `files` for the plan's kernels `specs`, one per
// kernel in order: the pack's library loaded through a private snapshot, each kernel served by
// its table with the strides, texts and evaluator-state digest the pack declares for it. Empty
// when the pack has no library (no C compiler).
std::vector<PreparedEagerDirectKernelEntry> pack_direct_table_entries(const PreparedPackFiles& files,
                                                                      std::span<const EagerPreparedKernel> specs);

// The manifest parsed as the runtime reads it.
PreparedKernelPackManifest parsed_pack(const PreparedPackFiles& files);

// Writes the payloads under `payload_root` and the manifest at `manifest_path`.
void write_pack_files(const PreparedPackFiles& files, const std::filesystem::path& manifest_path,
                      const std::filesystem::path& payload_root);

// Edits of a parsed JSON object that keep its members in ascending key order: `key` set to
// `value` (added when missing), or removed.
void set_json_member(JsonValue& object, const std::string& key, JsonValue value);
void erase_json_member(JsonValue& object, std::string_view key);

// Sets the parsed pack manifest `pack`'s Direct-Arena template catalog to `catalog_text` and its
// provenance to the catalog's and the pack's digests.
void attach_direct_template_catalog(JsonValue& pack, std::string_view catalog_text, std::string_view catalog_digest,
                                    std::string_view pack_digest);

}  // namespace trindle::test
