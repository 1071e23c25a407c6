/*
 * Decodes the binary descriptor records of a process executor catalog and derives from them the
 * smaller pack of IDs, roles and digests. A record is a fixed header followed by a body chosen by
 * its tag, and the body readers share one cursor, so they must consume fields in exactly the
 * stored order. Fields are judged as they are read, then the record's end and the fit of role,
 * binding and backend are tested before the descriptor is kept. Payload files are not opened here;
 * paths and digests are just carried along.
 */
#include "engine/recurrence/load/executor_records.hpp"

#include <bit>
#include <cmath>

#include "common/error.hpp"

namespace trindle {
namespace {

// Stands for a missing prepared kernel, which is refused, and for a scale without a parameter,
// which is allowed.
constexpr std::uint32_t kRecordNone = 0xFFFFFFFF;
// Four bytes of size, four of executor ID, one of role, one of tag, two of flags and four of
// destination component count: 4 + 4 + 1 + 1 + 2 + 4 = 16.
constexpr std::uint32_t kRecordFixedHeader = 16;
constexpr std::uint32_t kJitOptimizationLevel = 2;

double record_bits_value(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }

// A prepared-kernel ID, refused as soon as it is read when it is the missing-kernel sentinel.
std::uint32_t read_prepared_kernel_id(BindingCursor& cursor, std::string_view label, std::string_view sentinel_message) {
  const std::uint32_t id = cursor.u32(label);
  if (id == kRecordNone) throw TrindleError(ErrorKind::Artifact, std::string(sentinel_message));
  return id;
}

// Keeps the scale as raw bits until the canonical test is done. Whether a scale is finite is not
// judged here; the pool does that when it binds the intrinsic.
ProcessIntrinsicBinding read_intrinsic_body(BindingCursor& cursor) {
  ProcessIntrinsicBinding body;
  body.scaled = cursor.boolean("intrinsic scale flag");
  cursor.reserved(3, "intrinsic reserved bytes");
  const std::uint64_t re_bits = cursor.u64("intrinsic real bits");
  const std::uint64_t im_bits = cursor.u64("intrinsic imaginary bits");
  body.parameter_index = cursor.u32("intrinsic parameter index");
  body.runtime_template = cursor.nonempty_utf8("intrinsic runtime template");
  // An unscaled intrinsic has one accepted encoding. Comparing bits and not doubles means that
  // negative zero, whose sign bit is set, is refused although it equals 0.0.
  if (!body.scaled && (re_bits != 0 || im_bits != 0 || body.parameter_index != kRecordNone)) {
    fail(ErrorKind::Integrity, "non-scale intrinsic has noncanonical scale fields");
  }
  body.scale_re = record_bits_value(re_bits);
  body.scale_im = record_bits_value(im_bits);
  return body;
}

ProcessJitBinding read_jit_body(BindingCursor& cursor) {
  ProcessJitBinding body;
  body.prepared_kernel_id =
      read_prepared_kernel_id(cursor, "JIT prepared-kernel ID", "JIT process executor uses the missing kernel sentinel");
  body.optimization_level = cursor.u32("JIT optimization level");
  body.compression = cursor.boolean("JIT compression flag");
  cursor.reserved(3, "JIT reserved bytes");
  // These 32 bytes are what the pool later compares with the SHA-256 of the source application.
  const ByteSpan digest = cursor.take(32, "JIT source digest");
  std::copy(digest.begin(), digest.end(), body.source_digest.begin());
  body.source_path = cursor.nonempty_utf8("JIT source path");
  body.source_abi = cursor.nonempty_utf8("JIT source ABI");
  const std::uint32_t parameter_bindings = cursor.u32("JIT parameter-binding count");
  const std::uint32_t plane_projections = cursor.u32("JIT plane-projection count");
  const std::uint32_t scalar_projections = cursor.u32("JIT scalar-projection count");
  const std::uint32_t output_aliases = cursor.u32("JIT output-alias count");
  // The four lists are read by a separate reader over the remaining bytes, so the main cursor has
  // to be advanced by what that reader consumed. Without this step the end-of-record test would
  // see the position before the lists.
  ByteReader lists(cursor.rest());
  body.lists = read_jit_binding_lists(lists, parameter_bindings, plane_projections, scalar_projections, output_aliases);
  cursor.advance(lists.position());
  // A binding indexes the plane or the scalar projections according to its kind. With two plane
  // and three scalar projections, index 2 is valid for a scalar binding and refused for a plane
  // one.
  for (const RecurrenceParameterBinding& binding : body.lists.parameter_bindings) {
    const std::uint32_t bound = binding.kind == RecurrenceParameterBinding::Kind::Plane ? plane_projections
                                                                                        : scalar_projections;
    if (binding.index >= bound) fail(ErrorKind::Integrity, "JIT process executor parameter binding is out of bounds");
  }
  // Output aliases refer to plane projections, whatever the number of scalar ones.
  for (const std::uint32_t alias : body.lists.output_aliases) {
    if (alias >= plane_projections) fail(ErrorKind::Integrity, "JIT process executor output alias is out of bounds");
  }
  return body;
}

ProcessNativeBinding read_native_body(BindingCursor& cursor) {
  ProcessNativeBinding body;
  body.prepared_kernel_id = read_prepared_kernel_id(cursor, "native prepared-kernel ID",
                                                    "native process executor uses the missing kernel sentinel");
  body.coupled = cursor.boolean("native coupling flag");
  cursor.reserved(3, "native reserved bytes");
  const std::uint64_t re_bits = cursor.u64("native coupling real bits");
  const std::uint64_t im_bits = cursor.u64("native coupling imaginary bits");
  body.coupling_re = record_bits_value(re_bits);
  body.coupling_im = record_bits_value(im_bits);
  // An absent coupling must be stored as all-zero bits, so the flag alone tells it from a real
  // coupling of zero.
  if (!body.coupled && (re_bits != 0 || im_bits != 0)) {
    fail(ErrorKind::Integrity, "native process executor has noncanonical absent coupling bits");
  }
  if (body.coupled && (!std::isfinite(body.coupling_re) || !std::isfinite(body.coupling_im))) {
    fail(ErrorKind::Artifact, "native process executor coupling is not finite");
  }
  body.library_path = cursor.nonempty_utf8("native library path");
  body.entry_point = cursor.nonempty_utf8("native entry point");
  return body;
}

// Source executors carry no binding, and no other role may go without one. An intrinsic has a
// scale exactly when it is a contribution, and fits any backend. A JIT body needs the JIT backend
// and the one accepted optimization level; a native body needs a backend other than JIT.
bool role_matches_binding(const ProcessExecutorDescriptor& descriptor, RecurrenceProcessExecutorBackend backend) {
  const bool source = descriptor.role == DirectExecutorRole::Source;
  return std::visit(
      [&](const auto& body) {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, std::monostate>) {
          return source;
        } else if constexpr (std::is_same_v<Body, ProcessIntrinsicBinding>) {
          return !source && body.scaled == (descriptor.role == DirectExecutorRole::Contribution);
        } else if constexpr (std::is_same_v<Body, ProcessJitBinding>) {
          return !source && backend == RecurrenceProcessExecutorBackend::Jit &&
                 body.optimization_level == kJitOptimizationLevel;
        } else {
          return !source && backend != RecurrenceProcessExecutorBackend::Jit;
        }
      },
      descriptor.binding);
}

}  // namespace

ProcessExecutorCatalog decode_process_executor_descriptors(BindingCursor& cursor, std::uint32_t descriptor_count,
                                                           std::uint32_t domain, RecurrenceProcessExecutorTarget target,
                                                           const ProcessExecutorIdentities& identities) {
  // IDs are unique and below the domain, so a larger count could not be satisfied.
  if (descriptor_count > domain) {
    fail(ErrorKind::Integrity, "recurrence process-executor descriptor count is outside its catalog domain");
  }
  // The reservation is also bounded by the bytes left, so a false count cannot force a large
  // allocation: a count of 1000 with 160 bytes remaining reserves 10 descriptors.
  ProcessExecutorCatalog catalog;
  // Every record takes at least its fixed header.
  catalog.descriptors.reserve(std::min<std::size_t>(descriptor_count, cursor.rest().size() / kRecordFixedHeader));
  for (std::uint32_t k = 0; k < descriptor_count; ++k) {
    // Taken before the size field is read, because the size counts the whole record, that field
    // included.
    const std::size_t start = cursor.position();
    const std::uint32_t size = cursor.u32("executor record size");
    if (size < kRecordFixedHeader) {
      fail(ErrorKind::Artifact, "recurrence process-executor record is shorter than its fixed header");
    }
    // Compares against the bytes left instead of adding the size to the start, so the test cannot
    // overflow.
    if (size > cursor.size() - start) fail(ErrorKind::Artifact, "truncated process-executor record");
    const std::size_t end = start + size;

    ProcessExecutorDescriptor descriptor;
    descriptor.executor_id = cursor.u32("executor ID");
    // Comparing with the last kept ID is enough for order and uniqueness: 2, 5, 9 passes, while 2,
    // 5, 5 and 2, 5, 3 fail at the third record. Gaps are allowed and become absent slots in the
    // pool.
    if (descriptor.executor_id >= domain ||
        (!catalog.descriptors.empty() && descriptor.executor_id <= catalog.descriptors.back().executor_id)) {
      fail(ErrorKind::Integrity, "recurrence process-executor IDs are not sorted, unique, and in range");
    }
    const std::uint8_t role = cursor.u8("executor role");
    // Bounds the byte before the cast, so just the values 0 to 3 become roles.
    if (role > 3) fail(ErrorKind::Compatibility, "unsupported process-executor role");
    descriptor.role = static_cast<DirectExecutorRole>(role);
    const std::uint8_t tag = cursor.u8("executor binding tag");
    const std::uint16_t flags = cursor.u16("executor flags");
    if (flags > 1) fail(ErrorKind::Compatibility, "recurrence process executor has unknown flags");
    descriptor.flag = flags == 1;
    descriptor.destination_components = cursor.u32("executor destination component count");
    if (descriptor.destination_components == 0) {
      fail(ErrorKind::Artifact, "recurrence process executor has an empty destination shape");
    }
    // Tag 0 has no body, so such a record is exactly the 16 header bytes and its binding stays as
    // constructed.
    switch (tag) {
      case 0:
        break;
      case 1:
        descriptor.binding = read_intrinsic_body(cursor);
        break;
      case 2:
        descriptor.binding = read_jit_body(cursor);
        break;
      case 3:
        descriptor.binding = read_native_body(cursor);
        break;
      default:
        fail(ErrorKind::Compatibility, "unsupported process-executor binding tag {}", tag);
    }
    // The body readers are not limited to the record's size, so this equality catches a body that
    // ran past the end as well as one that stopped short.
    if (cursor.position() != end) fail(ErrorKind::Integrity, "recurrence process-executor record has trailing bytes");
    if (!role_matches_binding(descriptor, target.backend)) {
      fail(ErrorKind::Integrity, "recurrence process-executor binding does not match its role/backend");
    }
    catalog.descriptors.push_back(std::move(descriptor));
  }
  // The target is moved after the loop because the loop reads its backend for each record.
  catalog.target = std::move(target);
  catalog.identities = identities;
  catalog.domain = domain;
  return catalog;
}

// Keeps the ID and role of a descriptor and drops its binding, flag and component count. The
// executor count is the size of the domain, not the number of descriptors, so the two differ when
// IDs are skipped.
RecurrenceProcessExecutorPack process_executor_pack(const ProcessExecutorCatalog& catalog) {
  RecurrenceProcessExecutorPack pack;
  pack.descriptors.reserve(catalog.descriptors.size());
  for (const ProcessExecutorDescriptor& descriptor : catalog.descriptors) {
    pack.descriptors.push_back({descriptor.executor_id, descriptor.role});
  }
  pack.compiled_model_digest = catalog.identities.compiled_model;
  pack.recurrence_template_catalog_digest = catalog.identities.recurrence_template_catalog;
  pack.prepared_kernel_pack_digest = catalog.identities.prepared_kernel_pack;
  pack.direct_template_catalog_digest = catalog.identities.direct_template_catalog;
  pack.runtime_layout_digest = catalog.identities.runtime_layout;
  pack.target = catalog.target;
  pack.executor_count = catalog.domain;
  return pack;
}

}  // namespace trindle
