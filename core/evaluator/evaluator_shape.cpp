/*
 * Computes the input and output lengths of an evaluator tree and flattens the tree into leaves
 * with the root inputs and outputs they use. Shapes come from a mutual recursion: a chunked node
 * asks for the shape of its chunks, and leaves end it. The leaf walk starts with the root shape,
 * which checks the whole tree first, then descends in chunk order, composing input maps on the way
 * down and advancing one shared output cursor at the leaves.
 */
#include "evaluator/evaluator_shape.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "records/evaluator_manifest.hpp"
#include "evaluator/native_compiled_direct.hpp"

namespace trindle {
namespace {

// Recurses through evaluator_manifest_shape, so nested chunks are checked before their parent.
// Chunks with 3 and 2 outputs give an output length of 5.
EvaluatorShape chunked_shape(const EvaluatorManifest::Chunked& chunked) {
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
  // The input length and the maps come together or not at all; one without the other is refused.
  // With neither, the chunks read the same inputs, so their lengths must agree.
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
    // Strictly increasing entries below the input length rule out duplicates: with 4 inputs and a
    // child reading 2, {1, 3} passes while {3, 1}, {1, 1} and {1, 4} fail.
    bool consistent = map.size() == shapes[i].input_length;
    for (std::size_t k = 0; consistent && k < map.size(); ++k) {
      consistent = map[k] < inputs && (k == 0 || map[k - 1] < map[k]);
    }
    if (!consistent) throw TrindleError::artifact("chunked evaluator input map is inconsistent with child inputs");
  }
  return {inputs, outputs};
}

// The input map a node is handed: the identity of `length` inputs, or explicit root inputs.
struct ParentInputMap {
  const std::vector<std::uint64_t>* explicit_map = nullptr;
  std::uint64_t length = 0;
};

void map_leaf_inputs(const EvaluatorManifest& node, const ParentInputMap& parent, std::uint64_t& cursor,
                     std::vector<EvaluatorLeafMapping>& leaves) {
  const EvaluatorManifestVariants& variants = node.variants();
  if (const auto* chunked = std::get_if<EvaluatorManifest::Chunked>(&variants)) {
    if (chunked->input_len && *chunked->input_len != parent.length) {
      throw TrindleError::artifact("chunked evaluator parent input mapping has an inconsistent length");
    }
    if (!chunked->chunk_input_indices) {
      for (const EvaluatorManifest& chunk : chunked->chunks) map_leaf_inputs(chunk, parent, cursor, leaves);
      return;
    }
    const auto& maps = *chunked->chunk_input_indices;
    // The shape pass before the walk already required as many maps as chunks; the smaller count
    // keeps both indexes in range.
    const std::size_t count = std::min(maps.size(), chunked->chunks.size());
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::uint64_t> composed;
      composed.reserve(maps[i].size());
      for (const std::uint64_t index : maps[i]) {
        if (index >= parent.length) {
          throw TrindleError::artifact("chunked evaluator input map references an absent parent input");
        }
        // Maps are composed so that entries name root inputs: a parent map {2, 5, 7} and a chunk
        // map {0, 2} give {2, 7}.
        composed.push_back(parent.explicit_map ? (*parent.explicit_map)[index] : index);
      }
      // The child gets a pointer to this local vector, which lives until the call returns, so a
      // leaf must copy the map it keeps.
      map_leaf_inputs(chunked->chunks[i], {&composed, composed.size()}, cursor, leaves);
    }
    return;
  }
  const EvaluatorShape shape = evaluator_manifest_shape(node);
  if (shape.input_length != parent.length) throw TrindleError::artifact("evaluator leaf input mapping has an inconsistent length");
  if (shape.output_length == 0) throw TrindleError::artifact("evaluator leaf has an empty output range");
  std::uint64_t end = 0;
  if (!checked_add(cursor, shape.output_length, end)) throw TrindleError::artifact("evaluator leaf output range overflows usize");
  EvaluatorLeafMapping& leaf = leaves.emplace_back();
  if (parent.explicit_map) leaf.input_map = *parent.explicit_map;
  leaf.input_length = parent.length;
  // Points into the caller's tree, which must outlive the mappings.
  leaf.manifest = &node;
  leaf.output_start = cursor;
  leaf.output_end = end;
  // The next leaf starts where this one ends: leaves with 3 and 2 outputs get [0, 3) and [3, 5).
  cursor = end;
}

}  // namespace

std::vector<EvaluatorLeafMapping> map_evaluator_leaf_outputs(const EvaluatorManifest& evaluator) {
  const EvaluatorShape root = evaluator_manifest_shape(evaluator);
  std::vector<EvaluatorLeafMapping> leaves;
  std::uint64_t cursor = 0;
  map_leaf_inputs(evaluator, {nullptr, root.input_length}, cursor, leaves);
  if (cursor != root.output_length) throw TrindleError::artifact("evaluator leaf output ranges do not cover the root output");
  return leaves;
}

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
  // A new manifest alternative needs its own branch above, or std::get throws here.
  return chunked_shape(std::get<EvaluatorManifest::Chunked>(variants));
}

}  // namespace trindle
