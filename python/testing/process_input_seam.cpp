// Test seam of the recurrence process input (test builds only): a builder input taken in as
// `_lower_recurrence_direct_v2` takes it, read into the recurrence process input and validated, so
// that the Python tests see the digests recomputed over the copied tables and what validation makes
// of the rows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "lib/lowering_intake.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/builder_bridge/fermion_pairing_decoder.hpp"
#include "recurrence/builder_bridge/process_input_reader.hpp"
#include "recurrence/process/recurrence_process.hpp"

namespace trindle::py {
namespace {

// The length is passed explicitly, so text with embedded zero bytes is kept whole. The bytes must
// be valid UTF-8; otherwise the result is null with a Python exception pending. The caller owns
// the returned reference.
PyObject* seam_text(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// None is given an extra reference so that both branches hand back an owned one, which the "N"
// format of the final dictionary consumes.
PyObject* seam_optional_text(const std::optional<std::string>& text) {
  if (text) return seam_text(*text);
  Py_INCREF(Py_None);
  return Py_None;
}

}  // namespace

PyObject* recurrence_process_input_seam_entry(PyObject*, PyObject* builder_input) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    builder_bridge::RecurrenceBuilderInput input;
    if (!extract_recurrence_builder_input(builder_input, input)) return nullptr;
    Sha256 hash;
    // The ABI text is hashed before the tables, and the digest depends on that order.
    builder_bridge::sha256_update_len_prefixed(hash, input.abi);
    builder_bridge::sha256_update_table_set(hash, input.tables.tables());
    const std::string builder_digest = builder_bridge::digest_hex_string(hash.finish());
    std::optional<std::string> pairing_digest;
    // An input without pairing tables reports None here, not the digest of an empty table set.
    if (!input.fermion_pairing_tables.tables().empty()) {
      pairing_digest = builder_bridge::digest_hex_string(
          builder_bridge::fermion_pairing_tables_digest(input.fermion_pairing_tables));
    }
    // Both digests are already taken from the input as read, so they don't depend on what
    // validation makes of the rows.
    const RecurrenceProcess process =
        parse_recurrence_builder_input(builder_bridge::read_recurrence_process_input(input));

    Ref proofs = Ref::steal(PyList_New(0));
    if (!proofs) return nullptr;
    for (const std::string_view name : declared_helicity_proofs(process)) {
      // PyList_Append takes its own reference, so the Ref gives up the local one on each pass.
      Ref text = Ref::steal(seam_text(name));
      if (!text || PyList_Append(proofs.get(), text.get()) != 0) return nullptr;
    }
    // Either a new integer or a borrowed None. Holding both in a Ref lets the "O" format below
    // treat them alike.
    Ref rules = process.fermion_pairing ? Ref::steal(PyLong_FromUnsignedLong(process.fermion_pairing->rule_count))
                                        : Ref::borrow(Py_None);
    if (!rules) return nullptr;
    // "N" takes over the references made by seam_text and seam_optional_text, while "O" adds its
    // own and leaves the Refs to release theirs. A null from an "N" helper makes the whole call
    // fail with that helper's exception. The seven "I" codes must match the seven counts in
    // number, order and unsigned int width, since the variadic call checks none of this.
    return Py_BuildValue(
        "{s:N,s:N,s:N,s:I,s:(IIIIIII),s:O,s:O}", "builder_digest", seam_text(builder_digest),
        "fermion_pairing_digest", seam_optional_text(pairing_digest), "process_id", seam_text(process.process_id),
        "strategy", static_cast<unsigned>(process.strategy), "counts", process.external_leg_count,
        process.source_state_count, process.physical_sector_count, process.public_flow_count,
        process.replay_partition_count, process.replay_target_count, process.semantic_template_reference_count,
        "pairing_rules", rules.get(), "helicity_proofs", proofs.get());
  });
}

}  // namespace trindle::py
