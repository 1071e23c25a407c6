/*
 * Turns a prepared kernel entry into a callable that the arena can run, after testing the entry
 * against the plan's spec and against what its backend says about itself. Control enters at
 * bind_eager_direct_kernel, which compares identity first and then follows the entry's backend
 * variant to one of two binders. The native path reads a metadata record exported by the pinned
 * library before it resolves the table function. The plane path reads a descriptor, matches its
 * digest with the application bytes, and only then loads the application. Both paths end in the
 * same immutable shared EagerDirectCallable, and a mismatch on either path fails without producing
 * one.
 */
#include "direct_arena/eager/eager_binding.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/c_identifier.hpp"
#include "common/error.hpp"
#include "common/sha256.hpp"
#include "evaluator/eager_direct_descriptor.hpp"
#include "native/native_library.hpp"
#include "evaluator/ostrel_eager_direct.hpp"
#include "evaluator/ostrel_plane.hpp"

namespace trindle {
namespace {

using KernelInputs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// "[(0, 1), (4, 0)]".
std::string eager_binding_input_list(const KernelInputs& inputs) {
  std::string text = "[";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (k != 0) text += ", ";
    fmt::format_to(std::back_inserter(text), "({}, {})", inputs[k].first, inputs[k].second);
  }
  text += "]";
  return text;
}

// The coupling parts carry no index, so only their kind has to agree.
bool eager_binding_inputs_match(const KernelInputs& entry, const KernelInputs& plan) {
  // The four-iterator form also compares lengths, so a list that is merely a prefix of the other
  // does not match. Order matters too, because pairs are compared position by position.
  return std::equal(entry.begin(), entry.end(), plan.begin(), plan.end(), [](const auto& a, const auto& b) {
    // For a kind without an index, (4, 0) matches (4, 7). For a kind with one, (0, 1) matches only
    // (0, 1).
    return a.first == b.first && (!eager_kernel_input_has_index(a.first) || a.second == b.second);
  });
}

// Compares role, ordered inputs and output width in one test, so the error prints both sides of
// all three and the reader finds the differing one. The input lists are formatted only on failure.
void check_eager_callable_identity(const PreparedEagerDirectKernelEntry& entry, const EagerPreparedKernel& spec) {
  if (entry.role == spec.contract && eager_binding_inputs_match(entry.inputs, spec.inputs) &&
      entry.output_width == spec.output_arity) {
    return;
  }
  fail(ErrorKind::Integrity,
       "eager direct callable identity for kernel {} does not match its plan spec: role {}/{}, ordered inputs {}/{}, "
       "output width {}/{}",
       entry.kernel_id, eager_kernel_role_name(entry.role), eager_kernel_role_name(spec.contract),
       eager_binding_input_list(entry.inputs), eager_binding_input_list(spec.inputs), entry.output_width,
       spec.output_arity);
}

// Works from the cheapest evidence to the costliest: the entry's own fields, then the library's
// metadata, then the table function. The steps before the metadata lookup never call into the
// library.
std::shared_ptr<const EagerDirectCallable> bind_native_eager_table(const PreparedEagerDirectKernelEntry& entry,
                                                                   const NativeEagerDirectKernelFields& fields) {
  // Our own reference: the library stays loaded as long as the callable lives, whatever happens
  // to the entry.
  std::shared_ptr<const PinnedNativeLibrary> library = fields.library;
  TRINDLE_INVARIANT(library != nullptr, "native eager DirectTable library is pinned");
  // Must precede the narrowing cast below, which would otherwise wrap a huge count to a small one
  // that could pass the width check.
  if (entry.inputs.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "eager direct native eager input width count exceeds u32");
  }
  const auto input_count = static_cast<std::uint32_t>(entry.inputs.size());
  // Tests the ABI text the entry declares. The text the library itself reports is held to the same
  // constant further down.
  if (fields.application_abi != kNativeEagerDirectTableAbi) {
    fail(ErrorKind::Compatibility, "unsupported native eager DirectTable application ABI {}; expected {}",
         fields.application_abi, kNativeEagerDirectTableAbi);
  }
  if (fields.symbol.empty()) fail(ErrorKind::Artifact, "native eager DirectTable symbol must not be empty");
  if (!is_portable_c_identifier(fields.symbol)) {
    fail(ErrorKind::Artifact, "native eager DirectTable symbol {} is not a portable C identifier", fields.symbol);
  }
  // The strides in this spec are the reference for both the entry's declared strides and, later,
  // the strides in the library's metadata.
  const EagerDirectTableSpec spec = check_eager_direct_table_widths(input_count, entry.output_width);
  if (fields.invocation_row_stride != spec.invocation_row_stride ||
      fields.attachment_row_stride != spec.attachment_row_stride) {
    fail(ErrorKind::Integrity, "native eager DirectTable {} row strides ({}, {}) do not match ({}, {})", entry.name,
         fields.invocation_row_stride, fields.attachment_row_stride, spec.invocation_row_stride,
         spec.attachment_row_stride);
  }

  const std::string metadata_symbol = fields.symbol + "_metadata_v1";
  // The metadata is looked up and verified before the table symbol, so a library with another ABI
  // is rejected before its table function is resolved.
  const NativeSymbolLookup metadata_lookup = lookup_native_symbol(library->handle(), metadata_symbol);
  if (metadata_lookup.address == nullptr) {
    fail(ErrorKind::Compatibility, "could not load native eager DirectTable metadata symbol {} from {}: {}",
         metadata_symbol, library->display_name(), metadata_lookup.failure);
  }
  const auto metadata_fn = reinterpret_cast<NativeEagerDirectTableMetadataFn*>(metadata_lookup.address);
  const NativeEagerDirectTableMetadata* metadata = metadata_fn();
  if (metadata == nullptr) fail(ErrorKind::Integrity, "native eager DirectTable {} returned null ABI metadata", entry.name);
  // Both arrays list the eight words in the order of the record's fields, since they are compared
  // position by position. A word added to one must be added at the same place in the other.
  const std::uint32_t found_words[] = {metadata->record_size,           metadata->abi_version,
                                       metadata->flags,                 metadata->invocation_row_stride,
                                       metadata->attachment_row_stride, metadata->input_count,
                                       metadata->output_count,          metadata->declared_word};
  // The first three are the record size, ABI version and flags this binder accepts, matched
  // exactly: flags of 15 or 63 fail just as a wrong version does. The others come from the entry
  // and its derived spec.
  const std::uint32_t expected_words[] = {64, 1, 31, spec.invocation_row_stride, spec.attachment_row_stride,
                                          input_count, entry.output_width, fields.declared_word};
  // The three-iterator form takes its length from the first range, so the expected array must hold
  // at least as many words as the found one.
  if (!std::equal(std::begin(found_words), std::end(found_words), std::begin(expected_words))) {
    fail(ErrorKind::Compatibility, "native eager DirectTable {} exports incompatible ABI metadata", entry.name);
  }
  // Pairs a text reported by the library with the value it must equal, and with a label that names
  // it in the error. The views borrow from the entry's fields and from literals, which outlive the
  // loop.
  struct MetadataText {
    const char* pointer;
    std::string_view label;
    std::string_view expected;
  };
  const MetadataText texts[] = {
      {metadata->application_abi, "application ABI", kNativeEagerDirectTableAbi},
      {metadata->function_name, "function name", fields.symbol},
      {metadata->target_triple, "target triple", fields.target_triple},
      {metadata->evaluator_state_digest, "evaluator-state digest", fields.evaluator_state_digest},
  };
  for (const MetadataText& text : texts) {
    // Copied into an owned string before comparing, so the error can print the text that was
    // found.
    const std::string found = native_direct_table_string(text.pointer, text.label, entry.name);
    if (found != text.expected) {
      fail(ErrorKind::Compatibility, "native eager DirectTable {} {} is {}, expected {}", entry.name, text.label, found,
           text.expected);
    }
  }

  const NativeSymbolLookup table_lookup = lookup_native_symbol(library->handle(), fields.symbol);
  if (table_lookup.address == nullptr) {
    fail(ErrorKind::Evaluation, "could not load native eager DirectTable symbol {} from {}: {}", fields.symbol,
         library->display_name(), table_lookup.failure);
  }
  // A looked-up address carries no type, so nothing at this point can confirm the signature. The
  // cast relies on the metadata comparisons above having matched first.
  const auto function = reinterpret_cast<EagerDirectTableEntry*>(table_lookup.address);
  // The function pointer is valid only while the library is loaded, so the two are stored side by
  // side. The move comes last because the error paths above still read the library's display name.
  return std::make_shared<const EagerDirectCallable>(
      EagerDirectCallable{spec, entry.name, EagerNativeTableCallable{function, std::move(library)}});
}

// Takes the kernel's shape from the descriptor and its code from the application, and ties the two
// together by digest before anything is loaded.
std::shared_ptr<const EagerDirectCallable> bind_ostrel_eager_plane(const PreparedEagerDirectKernelEntry& entry,
                                                                   const OstrelEagerDirectKernelFields& fields) {
  const std::vector<std::uint8_t>& descriptor = fields.descriptor;
  // The size test must stay first: short-circuiting then keeps the magic comparison and all the
  // fixed-offset reads in this function inside the buffer.
  if (descriptor.size() != kEagerDirectDescriptorSize ||
      std::memcmp(descriptor.data(), kEagerDirectDescriptorMagic.data(), kEagerDirectDescriptorMagic.size()) != 0 ||
      load_u32_le(descriptor.data() + 8) != kEagerDirectDescriptorVersion ||
      load_u32_le(descriptor.data() + 12) != kEagerDirectDescriptorSize) {
    fail(ErrorKind::Compatibility,
         "eager plane-table descriptor {} is not compatible with the OstRel 2.22 P-kernel ABI; regenerate the "
         "prepared model",
         entry.name);
  }
  // Words at byte offsets 16 and 20 are the input and output counts. The two after them, at 24 and
  // 28, are the row strides, which must equal those derived from the counts.
  const EagerDirectTableSpec spec =
      check_eager_direct_table_widths(load_u32_le(descriptor.data() + 16), load_u32_le(descriptor.data() + 20));
  if (load_u32_le(descriptor.data() + 24) != spec.invocation_row_stride ||
      load_u32_le(descriptor.data() + 28) != spec.attachment_row_stride) {
    fail(ErrorKind::Integrity, "eager plane-table descriptor {} has inconsistent canonical row strides", entry.name);
  }
  const Sha256Digest digest = sha256(ByteSpan(fields.application));
  // Proves that the digest fills the descriptor exactly from byte 32 to its end, so the comparison
  // below cannot read past it and leaves no trailing bytes unchecked.
  static_assert(sizeof(Sha256Digest) == kEagerDirectDescriptorSize - 32);
  // Runs before the load, so application bytes that differ from the ones the descriptor was made
  // for are never decoded.
  if (std::memcmp(digest.data(), descriptor.data() + 32, digest.size()) != 0) {
    fail(ErrorKind::Integrity, "eager plane-table descriptor {} does not authenticate its P-kernel source", entry.name);
  }
  // Loaded with the descriptor's widths, so the application always has the shape the callable
  // declares. The loader decodes with a 1 MiB stack limit and checks, in order, the header, the
  // decoding, trailing bytes, the contract, the compiled kernels, sealing, the scalar raw-plane
  // kernel and the lane width.
  auto application = std::make_shared<const OstrelPlaneApplication>(load_storage_v3_plane_application(
      ByteSpan(fields.application), entry.name, spec.input_count, spec.output_count, /*complex=*/true));
  // This and the compression test have to follow the load, since the stored settings are known
  // only from the loaded application. They catch a valid image filed under the wrong variant.
  if (application->optimization_level != fields.optimization_level) {
    fail(ErrorKind::Integrity,
         "eager OstRel plane application {} stores optimization level {}, but its authenticated prepared-kernel "
         "variant declares optimization level {}; regenerate the prepared model",
         entry.name, application->optimization_level, fields.optimization_level);
  }
  if (application->compression != fields.compression) {
    fail(ErrorKind::Integrity,
         "eager OstRel plane application {} stores compression {}, but its authenticated prepared-kernel manifest "
         "declares compression {}; regenerate the prepared model",
         entry.name, application->compression, fields.compression);
  }
  return std::make_shared<const EagerDirectCallable>(
      EagerDirectCallable{spec, entry.name, EagerOstrelPlaneCallable{std::move(application)}});
}

}  // namespace

std::shared_ptr<const EagerDirectCallable> bind_eager_direct_kernel(const PreparedEagerDirectKernelEntry& entry,
                                                                    const EagerPreparedKernel& spec) {
  // Placed ahead of the backend work so that a kernel meant for another role or shape fails before
  // any library lookup or hashing.
  check_eager_callable_identity(entry, spec);
  if (const auto* native = std::get_if<NativeEagerDirectKernelFields>(&entry.backend)) {
    return bind_native_eager_table(entry, *native);
  }
  // With two alternatives, a null get_if leaves only this one. A third backend would need its own
  // branch above, or std::get would throw here.
  return bind_ostrel_eager_plane(entry, std::get<OstrelEagerDirectKernelFields>(entry.backend));
}

}  // namespace trindle
