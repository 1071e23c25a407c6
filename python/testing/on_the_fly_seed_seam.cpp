// Test seam of the on-the-fly process-seed functions (test builds only): the seed that
// `_build_on_the_fly_process_seed_v1` builds from the same arguments before it asks what a load of
// the seed refuses, so that the Python tests can hand a load the seed the build refused and
// compare the two refusals.
#include <string>
#include <string_view>
#include <vector>

#include "lib/arguments.hpp"
#include "lib/errors.hpp"
#include "recurrence/builder_bridge/process_seed_batch.hpp"
#include "recurrence/on_the_fly/seed_builder.hpp"

namespace trindle::py {

// `on_the_fly_process_seed_before_load_checks(source_projection_json, recurrence_template_catalog_json,
// direct_template_catalog_json, prepared_kernel_pack_digest)`: the encoded seed, or the build's
// failure before its load checks.
PyObject* on_the_fly_seed_before_load_checks_seam_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                         PyObject* kwnames) {
  static constexpr Parameter parameters[] = {{"source_projection_json"},
                                             {"recurrence_template_catalog_json"},
                                             {"direct_template_catalog_json"},
                                             {"prepared_kernel_pack_digest"}};
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(parameters)];
    if (!parse_arguments("on_the_fly_process_seed_before_load_checks()", parameters, args, nargs, kwnames, slots)) {
      return nullptr;
    }
    ByteSpan projection;
    ByteSpan template_catalog;
    ByteSpan direct_template_catalog;
    std::string pack;
    if (!convert_bytes(slots[0], "source_projection_json", projection) ||
        !convert_bytes(slots[1], "recurrence_template_catalog_json", template_catalog) ||
        !convert_bytes(slots[2], "direct_template_catalog_json", direct_template_catalog) ||
        !convert_str(slots[3], "prepared_kernel_pack_digest", pack)) {
      return nullptr;
    }
    const builder_bridge::ProcessSeedCatalogs catalogs = builder_bridge::read_process_seed_catalogs(
        as_text(template_catalog), as_text(direct_template_catalog), pack);
    const std::string_view texts[] = {as_text(projection)};
    const std::vector<std::vector<std::uint8_t>> seeds = build_on_the_fly_process_seeds(
        texts, catalogs.validated, catalogs.direct_templates.mapping, catalogs.pack);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(seeds.front().data()),
                                     static_cast<Py_ssize_t>(seeds.front().size()));
  });
}

}  // namespace trindle::py
