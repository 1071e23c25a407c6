/*
 * Measures an evaluator tree from its manifest alone, before any evaluation. Leaves report their
 * declared lengths, while a chunk list calls back into the public function for each child and then
 * combines the results, so nested chunk lists resolve from the bottom up. An inconsistency found
 * at any depth throws and ends the whole walk.
 */
#include "engine/validation/evaluator_shape.hpp"

#include "common/error.hpp"
#include "engine/manifest/evaluator_manifest.hpp"
#include "evaluator/native_compiled_direct.hpp"

namespace trindle {
namespace {

// Chunks share one input vector but append their outputs, so only output lengths are summed. With
// input_len 3, maps {0,2} and {1,2} and children of 3 and 2 outputs, the result is {3, 5}.
EvaluatorShape chunked_shape(const EvaluatorManifest::Chunked& chunked) {
  // The legacy branch reads shapes.front(), which needs at least one chunk.
  if (chunked.chunks.empty()) throw TrindleError::artifact("generic serialized evaluator chunk list is empty");
  std::vector<EvaluatorShape> shapes;
  shapes.reserve(chunked.chunks.size());
  std::uint64_t outputs = 0;
  for (const EvaluatorManifest& chunk : chunked.chunks) {
    shapes.push_back(evaluator_manifest_shape(chunk));
    if (!checked_add(outputs, shapes.back().output_length, outputs)) {
      throw TrindleError::artifact("generic serialized evaluator output length overflows usize");
    }
  }
  // input_len and chunk_input_indices must be present together or absent together; without them
  // every child has to read the same full input.
  if (!chunked.input_len) {
    if (chunked.chunk_input_indices) throw TrindleError::artifact("chunked evaluator input metadata is incomplete");
    for (const EvaluatorShape& shape : shapes) {
      if (shape.input_length != shapes.front().input_length) {
        throw TrindleError::artifact("legacy chunked evaluator children have inconsistent input lengths");
      }
    }
    return {shapes.front().input_length, outputs};
  }
  if (!chunked.chunk_input_indices) throw TrindleError::artifact("chunked evaluator input metadata is incomplete");
  const auto& maps = *chunked.chunk_input_indices;
  if (maps.size() != shapes.size()) throw TrindleError::artifact("chunked evaluator input maps do not match evaluator chunks");
  const std::uint64_t inputs = *chunked.input_len;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const std::vector<std::uint64_t>& map = maps[i];
    bool consistent = map.size() == shapes[i].input_length;
    for (std::size_t k = 0; consistent && k < map.size(); ++k) {
      // Strictly ascending entries rule out duplicates within a map. Different chunks may still
      // read the same input.
      consistent = map[k] < inputs && (k == 0 || map[k - 1] < map[k]);
    }
    if (!consistent) throw TrindleError::artifact("chunked evaluator input map is inconsistent with child inputs");
  }
  return {inputs, outputs};
}

}  // namespace

EvaluatorShape evaluator_manifest_shape(const EvaluatorManifest& evaluator) {
  const EvaluatorManifestVariants& variants = evaluator.variants();
  if (const auto* ostrel = std::get_if<EvaluatorManifest::OstrelApplication>(&variants)) {
    return {ostrel->input_len, ostrel->output_len};
  }
  if (const auto* jit = std::get_if<EvaluatorManifest::Jit>(&variants)) return {jit->input_len, jit->output_len};
  if (const auto* native = std::get_if<EvaluatorManifest::CompiledComplex>(&variants)) {
    if (native->native_direct_application) {
      validate_native_direct_application(*native->native_direct_application, native->function_name, native->input_len,
                                         native->output_len);
    }
    return {native->input_len, native->output_len};
  }
  return chunked_shape(std::get<EvaluatorManifest::Chunked>(variants));
}

}  // namespace trindle
