// `_build_on_the_fly_process_seeds_v1`, `_build_on_the_fly_process_seed_v1` and
// `_inspect_on_the_fly_process_seed_v1`: the artifact writer's entries for on-the-fly process
// seeds. Each copies its byte arguments with the interpreter lock held, releases the lock around
// the whole engine call, and takes it back before it raises or builds its result.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"
#include "recurrence/builder_bridge/process_seed_batch.hpp"
#include "recurrence/on_the_fly/seed_inspection.hpp"

namespace trindle::py {
namespace on_the_fly_process_seeds {

// The position in this table is the slot number that parse_arguments fills, and convert_catalogs
// reads slots 1 to 3 by position. Moving an entry here therefore means changing the slot indices
// there as well.
constexpr Parameter kSeedsParameters[] = {
    {"ordered_source_projection_jsons"},
    {"recurrence_template_catalog_json"},
    {"direct_template_catalog_json"},
    {"prepared_kernel_pack_digest"},
};

// Slots 1 to 3 match the batch table, so convert_catalogs serves both entries. Only slot 0
// differs: one bytes object here, an iterable of them there.
constexpr Parameter kSeedParameters[] = {
    {"source_projection_json"},
    {"recurrence_template_catalog_json"},
    {"direct_template_catalog_json"},
    {"prepared_kernel_pack_digest"},
};

constexpr Parameter kInspectParameters[] = {{"payload"}};

// A ByteSpan only points into memory that a Python object owns. The copy can still be read once
// the interpreter lock is gone.
std::string owned_text(ByteSpan bytes) { return std::string(as_text(bytes)); }

// Everything the batch reads, owned by the engine call.
struct SeedBatchInput {
  // Kept in the iteration order of the caller's sequence, which is the order the engine receives.
  std::vector<std::string> projections;
  std::string template_catalog;
  std::string direct_template_catalog;
  std::string pack_digest;
};

// The two catalogs and the pack digest, in parameter order from slot 1.
bool convert_catalogs(std::span<PyObject* const> slots, SeedBatchInput& out) {
  ByteSpan template_catalog;
  ByteSpan direct_template_catalog;
  // The chain stops at the first slot that fails, so when several arguments are bad the exception
  // names the lowest slot. Nothing is copied from the two spans until all three conversions have
  // passed.
  if (!convert_bytes(slots[1], "recurrence_template_catalog_json", template_catalog) ||
      !convert_bytes(slots[2], "direct_template_catalog_json", direct_template_catalog) ||
      !convert_str(slots[3], "prepared_kernel_pack_digest", out.pack_digest)) {
    return false;
  }
  out.template_catalog = owned_text(template_catalog);
  out.direct_template_catalog = owned_text(direct_template_catalog);
  return true;
}

// The seeds, built with the interpreter lock released.
std::vector<std::vector<std::uint8_t>> build_seeds(const SeedBatchInput& input) {
  // The views point into the strings of `input`, which must stay unchanged and alive until the
  // engine returns. Both entries ensure this by keeping `input` as a local of the calling frame.
  const std::vector<std::string_view> projections(input.projections.begin(), input.projections.end());
  // No Python object may be touched below this line. The returned vector is built before this
  // guard is destroyed, and an exception also unwinds through it, so the caller holds the lock
  // again in both cases.
  InterpreterLockRelease released;
  return builder_bridge::build_process_seed_batch(projections, input.template_catalog, input.direct_template_catalog,
                                                  input.pack_digest);
}

// The bytes object copies the payload at its explicit length, so zero bytes inside it are kept and
// an empty payload gives empty bytes.
PyObject* bytes_object(const std::vector<std::uint8_t>& payload) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(payload.data()),
                                   static_cast<Py_ssize_t>(payload.size()));
}

PyObject* build_on_the_fly_process_seeds_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kSeedsParameters)];
    if (!parse_arguments("_build_on_the_fly_process_seeds_v1()", kSeedsParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    SeedBatchInput input;
    // Done before the iterable is touched, so a bad catalog or digest is reported without
    // consuming an item of a generator.
    if (!convert_catalogs(slots, input)) return nullptr;
    // Anything iterable passes here, even a single bytes object. Its items are ints, so b"ab" then
    // fails the item check at index 0.
    Ref iterator = Ref::steal(PyObject_GetIter(slots[0]));
    if (!iterator) {
      // Whatever error the failed iteration request raised is replaced by this one fixed
      // TypeError.
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "ordered on-the-fly source projections must be iterable");
      return nullptr;
    }
    // Every item is gathered before any work starts; an exception of the iterator passes as it is.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
      if (!PyBytes_Check(item.get())) {
        // The number of items accepted so far is the zero-based index of the offending one: after
        // two good items, a bad third is reported as index 2.
        PyErr_Format(PyExc_TypeError, "on-the-fly source projection at index %zu", input.projections.size());
        return nullptr;
      }
      char* data = nullptr;
      Py_ssize_t length = 0;
      // Because a length is requested, zero bytes inside the item are accepted. `data` points into
      // the item, whose reference is dropped at the end of this turn, hence the copy below.
      if (PyBytes_AsStringAndSize(item.get(), &data, &length) != 0) return nullptr;
      input.projections.emplace_back(data, static_cast<std::size_t>(length));
    }
    // PyIter_Next returns null both at the end and on an error, and only a pending exception tells
    // the two apart. An empty iterable passes and gives the engine an empty batch.
    if (PyErr_Occurred()) return nullptr;

    const std::vector<std::vector<std::uint8_t>> seeds = build_seeds(input);
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(seeds.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      PyObject* payload = bytes_object(seeds[i]);
      // The list may still have unfilled places here. Leaving the scope drops it together with the
      // payloads already stored.
      if (payload == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), payload);  // steals the reference
    }
    return list.release();
  });
}

PyObject* build_on_the_fly_process_seed_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kSeedParameters)];
    if (!parse_arguments("_build_on_the_fly_process_seed_v1()", kSeedParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    ByteSpan projection;
    SeedBatchInput input;
    // The projection is converted first here, so its error comes before one about the catalogs.
    // The batch entry reports them in the opposite order.
    if (!convert_bytes(slots[0], "source_projection_json", projection) || !convert_catalogs(slots, input)) {
      return nullptr;
    }
    input.projections.push_back(owned_text(projection));
    const std::vector<std::vector<std::uint8_t>> seeds = build_seeds(input);
    // Calling back() on an empty vector is undefined, so an empty result becomes a ValueError
    // first.
    if (seeds.empty()) {
      PyErr_SetString(PyExc_ValueError, "singleton on-the-fly process-seed batch returned no payload");
      return nullptr;
    }
    return bytes_object(seeds.back());
  });
}

PyObject* inspect_on_the_fly_process_seed_v1(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(kInspectParameters)];
    if (!parse_arguments("_inspect_on_the_fly_process_seed_v1()", kInspectParameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    ByteSpan borrowed;
    if (!convert_bytes(slots[0], "payload", borrowed)) return nullptr;
    // Copied while the lock is still held, since `borrowed` points into the argument's own memory.
    const std::vector<std::uint8_t> payload(borrowed.begin(), borrowed.end());
    // Declared outside the inner block so that the text outlives the lock release and can be
    // turned into a str once the lock is back.
    std::string identity;
    {
      InterpreterLockRelease released;
      identity = inspect_on_the_fly_process_seed(payload);
    }
    return PyUnicode_FromStringAndSize(identity.data(), static_cast<Py_ssize_t>(identity.size()));
  });
}

}  // namespace on_the_fly_process_seeds

// CPython takes the text signature from the docstring when it starts with the method's own name
// and the parameter list ends in ")\n--\n\n". Keep that name and the parameter names in step with
// the method name and kSeedsParameters.
PyMethodDef build_on_the_fly_process_seeds_v1_def = {
    "_build_on_the_fly_process_seeds_v1", fast_method(on_the_fly_process_seeds::build_on_the_fly_process_seeds_v1),
    METH_FASTCALL | METH_KEYWORDS,
    "_build_on_the_fly_process_seeds_v1(ordered_source_projection_jsons, recurrence_template_catalog_json, "
    "direct_template_catalog_json, prepared_kernel_pack_digest)\n--\n\n"
    "Private ordered cold-path bridge used by the on-the-fly artifact writer.\n"
    "\n"
    "The four byte/string inputs are the complete boundary: in particular this\n"
    "function accepts no recurrence builder input, physical color plan, DAG, or\n"
    "direct-plan payload."};

PyMethodDef build_on_the_fly_process_seed_v1_def = {
    "_build_on_the_fly_process_seed_v1", fast_method(on_the_fly_process_seeds::build_on_the_fly_process_seed_v1),
    METH_FASTCALL | METH_KEYWORDS,
    "_build_on_the_fly_process_seed_v1(source_projection_json, recurrence_template_catalog_json, "
    "direct_template_catalog_json, prepared_kernel_pack_digest)\n--\n\n"
    "Private singleton wrapper retained for callers of the original bridge."};

PyMethodDef inspect_on_the_fly_process_seed_v1_def = {
    "_inspect_on_the_fly_process_seed_v1", fast_method(on_the_fly_process_seeds::inspect_on_the_fly_process_seed_v1),
    METH_FASTCALL | METH_KEYWORDS,
    "_inspect_on_the_fly_process_seed_v1(payload)\n--\n\n"
    "Private authoritative decoder used to bind a compact seed to the JSON\n"
    "execution manifest and publication audit."};

}  // namespace trindle::py
