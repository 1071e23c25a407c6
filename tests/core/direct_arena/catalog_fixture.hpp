// A prepared kernel pack with its Direct-Arena template catalog, written by the test: intrinsic
// templates (a colour-ordered contribution, the identity finalizer, a closure reduction and a
// source fill) and one prepared call, into an OstRel plane application ("jit" catalogs) or into a
// native library the test compiles ("cpp" catalogs). Edits of the catalog text re-seal its digest
// (and the pack's provenance) unless asked not to, so that a case reaches the check it aims at.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/payloads.hpp"
#include "records/kernel_pack.hpp"
#include "support/json_edit.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

// 64 copies of `c`.
std::string repeated_digest(char c);

// The prepared kernel pack digest the fixture's artifact records.
inline const std::string kFixturePackDigest = repeated_digest('b');

// Executors: 0 contribution (binding 11), 1 identity finalizer (12), 2 closure reduction (13), 3
// source fill (14), 4 the prepared call: a JIT closure (binding 15, kernel 7) or a native
// finalization (binding 15, kernel 255).
struct CatalogFixture {
  std::string backend;  // "jit" or "cpp"
  std::string text;     // the sealed catalog text
  std::string digest;   // its catalog digest
  PreparedKernelPackManifest pack;

  // The base catalog with `edits` applied, re-sealed unless `reseal` is false (then the digest is
  // the base's).
  static CatalogFixture make(const std::string& backend, const std::vector<JsonEdit>& edits = {}, bool reseal = true);
  // The catalog text `text` sealed: its canonical digest written into it, and the pack updated.
  void seal(std::string unsealed);
};

// The C source of the native finalization k000000ff: x <- coupling x f x (in place, per row).
std::string native_finalization_source();

// An artifact directory holding the fixture's payloads: the JIT closure's application at
// "k/closure.bin" and, when a C compiler exists, the native library at "lib/direct.so".
class CatalogArtifact {
 public:
  CatalogArtifact();
  bool has_native_library() const noexcept { return has_native_; }
  // The payload root of the artifact.
  EvaluatorPayloadRoot root() const;
  const VerifiedArtifact& artifact() const noexcept { return artifact_; }

 private:
  TempDir dir_;
  VerifiedArtifact artifact_;
  bool has_native_ = false;
};

// The bytes of the fixture's plane application, and its digest text.
const std::vector<std::uint8_t>& closure_application_image();
std::string closure_application_digest();

}  // namespace trindle::test
