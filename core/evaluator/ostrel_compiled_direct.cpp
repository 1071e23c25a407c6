/*
 * Binds a stored plane application to its input sources and output planes, refusing any
 * combination that does not fit. The checks on the bindings alone come first, so a bad binding is
 * reported before the image is read. The image is then loaded for half as many complex values as
 * there are planes, and its stored settings and shape are compared with the declared ones. The
 * binding lists are moved into the result only after the last check.
 */
#include "evaluator/ostrel_compiled_direct.hpp"

#include <unordered_set>

#include "common/error.hpp"

namespace trindle {
namespace {

// A plane reference as one key: arena, part and index.
std::uint64_t compiled_plane_key(const DirectPlaneRef& plane) noexcept {
  // The arena starts at bit 40, the part takes bits 32 to 39 and the index lies below: arena 1,
  // part 1, index 5 gives 0x10100000005. The fields stay apart as long as the index fits 32 bits.
  return std::uint64_t{static_cast<std::uint8_t>(plane.arena)} << 40 |
         std::uint64_t{static_cast<std::uint8_t>(plane.part)} << 32 | plane.plane;
}

}  // namespace

CompiledPlaneApplication load_compiled_plane_application(ByteSpan bytes, std::string label,
                                                         std::string_view source_application_abi,
                                                         std::uint8_t optimization_level, bool compression,
                                                         std::vector<CompiledPlaneInputSlot> input_bindings,
                                                         std::vector<NativeInputBinding> plane_sources,
                                                         std::vector<NativeScalarInput> other_sources,
                                                         std::vector<DirectPlaneRef> output_bindings) {
  if (source_application_abi != kOstrelPlaneApplicationAbi) {
    fail(ErrorKind::Compatibility, "unsupported compiled plane application ABI {}; expected {}; regenerate the artifact",
         source_application_abi, kOstrelPlaneApplicationAbi);
  }
  const std::size_t inputs = input_bindings.size();
  const std::size_t outputs = output_bindings.size();
  // A complex value takes two planes, so 6 bindings stand for 3 values; an odd count would lose a
  // plane in the halving below.
  if (inputs == 0 || inputs % 2 != 0) {
    fail(ErrorKind::Integrity, "compiled P-kernel split input binding count must be positive and even");
  }
  if (outputs == 0 || outputs % 2 != 0) {
    fail(ErrorKind::Integrity, "compiled P-kernel split output binding count must be positive and even");
  }
  for (std::size_t k = 0; k < inputs; ++k) {
    const CompiledPlaneInputSlot& slot = input_bindings[k];
    const std::size_t length = slot.source_list == 0 ? plane_sources.size() : other_sources.size();
    if (slot.index >= length) {
      fail(ErrorKind::Integrity, "compiled P-kernel source input binding {} is out of bounds", k);
    }
  }
  // The plane references among the sources, and the outputs seen so far, as keys: one pass each.
  std::unordered_set<std::uint64_t> source_planes;
  for (const NativeInputBinding& source : plane_sources) {
    // Sources that hold another alternative name no plane and cannot collide with an output.
    if (const auto* plane = std::get_if<DirectPlaneRef>(&source)) source_planes.insert(compiled_plane_key(*plane));
  }
  std::unordered_set<std::uint64_t> earlier_outputs;
  for (std::size_t i = 0; i < outputs; ++i) {
    const std::uint64_t key = compiled_plane_key(output_bindings[i]);
    // insert() reports whether the key was new, so one lookup both tests and records it. An output
    // that repeats an earlier one and also matches an input is reported as the former.
    if (!earlier_outputs.insert(key).second) {
      fail(ErrorKind::Integrity, "compiled P-kernel output binding {} aliases an earlier output", i);
    }
    if (source_planes.contains(key)) {
      fail(ErrorKind::Integrity, "compiled P-kernel output binding {} aliases an input plane", i);
    }
  }
  OstrelPlaneApplication application =
      load_storage_v3_plane_application(bytes, label, inputs / 2, outputs / 2, true);
  if (application.optimization_level != optimization_level) {
    fail(ErrorKind::Integrity, "compiled plane application {} declares optimization level {} but stores optimization level {}",
         label, optimization_level, application.optimization_level);
  }
  if (application.compression != compression) {
    fail(ErrorKind::Integrity,
         "compiled plane application {} declares compression {} but stores compression {}; regenerate the artifact",
         label, compression, application.compression);
  }
  // Here the full plane counts are compared, two for each complex value, not the halves passed to
  // the loader.
  if (application.input_plane_count() != inputs || application.output_plane_count() != outputs) {
    fail(ErrorKind::Integrity, "compiled plane application {} shape disagrees with its bindings", label);
  }
  return CompiledPlaneApplication{std::move(application), std::move(input_bindings), std::move(plane_sources),
                                  std::move(other_sources), std::move(output_bindings)};
}

}  // namespace trindle
