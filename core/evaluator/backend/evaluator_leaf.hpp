// Evaluator leaves: the runnable form of one leaf of an evaluator manifest tree, a function of a
// native evaluator library or a JIT application, with its complex input and output counts per
// point. Loading a tree appends one leaf per manifest leaf, depth first, so chunked evaluators
// exist only in the manifest and in its leaf mapping, never at run time.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "evaluator/compiled.hpp"
#include "evaluator/ostrel.hpp"

namespace trindle {

struct EvaluatorManifest;
struct EvaluatorPayloadRoot;

// What the evaluators ask of a JIT leaf: its row entry (over batches of rows), its lane entry
// (over lane blocks; absent when `lanes()` is 0), the row-parallel flag and its own counts. One
// virtual call per leaf call, never per point.
class JitLeafApplication {
 public:
  virtual ~JitLeafApplication() = default;

  // The application's name in messages.
  virtual const std::string& name() const noexcept = 0;
  // Complex inputs and outputs per point, as the application itself counts them.
  virtual std::uint64_t input_len() const noexcept = 0;
  virtual std::uint64_t output_len() const noexcept = 0;
  // The lane entry's width; 0 without a lane entry.
  virtual std::uint32_t lanes() const noexcept = 0;
  virtual bool row_parallel() const noexcept = 0;

  // `chunks` lane blocks through the lane entry; false when there is none or a block reported a
  // nonzero status (the outputs are then not to be used). As `JitApplication::evaluate_chunks`.
  virtual bool evaluate_chunks(std::uint64_t chunks, std::span<const double> parameters,
                               std::span<double> outputs) const = 0;
  // `points` rows through the row entry, on the work-stealing pool for a row-parallel
  // application. As `JitApplication::evaluate_rows`.
  virtual void evaluate_rows(std::uint64_t points, std::span<const std::complex<double>> parameters,
                             std::span<std::complex<double>> outputs) const = 0;
};

// A loaded OstRel application behind a JIT leaf.
class LoadedJitLeaf final : public JitLeafApplication {
 public:
  explicit LoadedJitLeaf(JitApplication application) noexcept : application_(std::move(application)) {}

  const std::string& name() const noexcept override { return application_.application_path(); }
  std::uint64_t input_len() const noexcept override { return application_.input_len(); }
  std::uint64_t output_len() const noexcept override { return application_.output_len(); }
  std::uint32_t lanes() const noexcept override { return application_.lanes(); }
  bool row_parallel() const noexcept override { return application_.row_parallel(); }
  bool evaluate_chunks(std::uint64_t chunks, std::span<const double> parameters,
                       std::span<double> outputs) const override {
    return application_.evaluate_chunks(chunks, parameters, outputs);
  }
  void evaluate_rows(std::uint64_t points, std::span<const std::complex<double>> parameters,
                     std::span<std::complex<double>> outputs) const override {
    application_.evaluate_rows(points, parameters, outputs);
  }

  const JitApplication& application() const noexcept { return application_; }

 private:
  JitApplication application_;
};

struct EvaluatorLeaf {
  using Jit = std::unique_ptr<const JitLeafApplication>;

  std::variant<NativeCompiledEvaluator, Jit> backend;
  std::uint64_t input_len = 0;   // complex inputs per point, as the leaf manifest gives them
  std::uint64_t output_len = 0;  // complex outputs per point

  NativeCompiledEvaluator* native() noexcept { return std::get_if<NativeCompiledEvaluator>(&backend); }
  const JitLeafApplication* jit() const noexcept {
    const Jit* jit = std::get_if<Jit>(&backend);
    return jit != nullptr ? jit->get() : nullptr;
  }

  // Appends the leaves of `manifest` to `leaves`, depth first. An OstRel application is read as
  // a declared evaluator-state payload and loaded for the host; a native function is bound in the
  // artifact's one loaded copy of its library (refused first unless its number type is exactly
  // "complex": InvalidArgument "trindle currently supports compiled complex evaluators, got {}");
  // the legacy JIT form is refused as unsupported (UnsupportedRuntimeCapability "unsupported
  // runtime capability {}: this Trindle build supports [...]"). The first failure ends the load;
  // leaves appended before it stay in the list.
  static void load(const EvaluatorManifest& manifest, const EvaluatorPayloadRoot& root,
                   std::vector<EvaluatorLeaf>& leaves);
};

}  // namespace trindle
