// Test seams of the module, built only with the test suites: the module attribute `_testing`
// offers runtimes over a stand-in evaluation lane (so that the binding can be exercised without a
// loadable artifact), the count of live runtimes, the profile dictionary of a fresh report, and an
// exclusive borrow of an array's memory as another extension would take it.
//
// The stand-in lane evaluates closed formulas of the momenta: a point's total is
// sum over legs l and components k of (4 l + k + 1) * p[l][k], plus 1000 for a batch helicity
// selection; the resolved value of helicity position h and colour position c is
// total * (h + 1) + 10 * c.
#include <memory>

#include "common/bytes.hpp"
#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/physics/resolved_metadata.hpp"
#include "evaluator/ostrel/compiler.hpp"
#include "evaluator/ostrel/image.hpp"
#include "evaluator/ostrel/translation.hpp"
#include "json/record.hpp"
#include "lib/arguments.hpp"
#include "lib/borrow_table.hpp"
#include "lib/classes.hpp"
#include "lib/eager_exact_sections_dict.hpp"
#include "lib/eager_intake.hpp"
#include "lib/errors.hpp"
#include "lib/intake.hpp"
#include "lib/lowering_intake.hpp"
#include "lib/module.hpp"
#include "lib/profile_dict.hpp"
#include "lib/recurrence_exact_sections_dict.hpp"
#include "lib/runtime.hpp"
#include "metadata/runtime_physics.hpp"

namespace trindle::py {

// The lowering report seams (lowering_report_seam.cpp).
PyObject* lowering_report_seam_entry(PyObject* self, PyObject* description);
PyObject* relation_discovery_report_seam_entry(PyObject* self, PyObject* description);
// The native recurrence lowering seam (recurrence_lowering_seam.cpp).
PyObject* native_recurrence_lowering_seam_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames);
// The warm-up progress seams (warm_up_progress_seam.cpp).
PyObject* warm_up_progress_seam_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* warm_up_summary_json_seam_entry(PyObject* self, PyObject* summary);
// The on-the-fly process seed before the load checks (on_the_fly_seed_seam.cpp).
PyObject* on_the_fly_seed_before_load_checks_seam_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                         PyObject* kwnames);

namespace {

// Each component of each leg has its own weight, so swapping two legs or two components normally
// changes the total. Leg 0 has weights 1 to 4 and leg 1 has 5 to 8: momenta (1, 0, 0, 1) and (1,
// 0, 0, -1) give 1 + 4 + 5 - 8 = 2.
double stand_in_total(const ValidatedMomentumView& view, std::uint64_t point) {
  double total = 0.0;
  for (std::uint64_t leg = 0; leg < view.leg_count(); ++leg) {
    const FourMomentum momentum = leg_momentum(view, point, leg);
    for (std::size_t k = 0; k < 4; ++k) total += static_cast<double>(4 * leg + k + 1) * momentum[k];
  }
  return total;
}

// Holds no state: every result follows from the momenta, the selections and the runtime's physics
// metadata. The total-only calls write into the caller's buffer, while the resolved calls all end
// in resolve_amplitude_buffer and return their own storage.
class StandInLane final : public EagerLane {
 public:
  std::string_view prepared_backend() const override { return "stand-in"; }
  std::uint64_t effective_point_tile_size() const override { return 1; }
  std::uint64_t workspace_bytes() const override { return 0; }

  // The output must have room for one double per point; entries past the point count are left
  // untouched.
  void evaluate(NativeRuntime&, const ValidatedMomentumView& view, std::span<double> output) override {
    for (std::uint64_t p = 0; p < view.point_count(); ++p) output[p] = stand_in_total(view, p);
  }
  // The 1000 marks that a helicity selection reached the lane. It depends on the pointer alone, so
  // a non-null but empty selection adds it too, and the selected ids have no effect on the value.
  // The colour selection is ignored. With a total of 2, the output is 1002 with a helicity
  // selection and 2 without.
  void evaluate_eager_selection(NativeRuntime&, const ValidatedMomentumView& view, RouteSelection helicities,
                                RouteSelection, std::span<double> output) override {
    for (std::uint64_t p = 0; p < view.point_count(); ++p) {
      output[p] = stand_in_total(view, p) + (helicities != nullptr ? 1000.0 : 0.0);
    }
  }
  // Both replay routes forward their arguments unchanged, so the resolved values are the same
  // whichever of the three calls is made.
  ResolvedValues run_color_replay(NativeRuntime& runtime, const ValidatedMomentumView& view, RouteSelection helicities,
                                  RouteSelection colors) override {
    return resolve_amplitude_buffer(runtime, view, helicities, colors);
  }
  ResolvedValues run_topology_replay(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                     RouteSelection helicities, RouteSelection colors) override {
    return resolve_amplitude_buffer(runtime, view, helicities, colors);
  }
  // Values are laid out with the point outermost, then helicity, with colour running fastest. With
  // H helicities and C colours selected, the value of point p at places i and j of the two
  // selections is at index (p * H + i) * C + j. The runtime's execution must carry resolved
  // physics metadata, which is dereferenced here without a check; stand_in_runtime sets it.
  ResolvedValues resolve_amplitude_buffer(NativeRuntime& runtime, const ValidatedMomentumView& view,
                                          RouteSelection helicities, RouteSelection colors) override {
    const ResolvedPhysicsMetadata& metadata = *runtime.execution().resolved_physics;
    ResolvedValues values;
    values.helicity_positions = positions(helicities, metadata.helicity_index_by_id);
    values.color_positions = positions(colors, metadata.color_index_by_id);
    values.point_count = view.point_count();
    for (std::uint64_t p = 0; p < view.point_count(); ++p) {
      const double total = stand_in_total(view, p);
      // The formula uses h and c as positions in the metadata, not places in the selection, so a
      // value stays the same when fewer ids are selected. For a total of 2, helicity position 1
      // and colour position 2 give 2 * 2 + 10 * 2 = 24, even if they are the only ones selected.
      for (const std::uint64_t h : values.helicity_positions) {
        for (const std::uint64_t c : values.color_positions) {
          values.values.push_back(total * static_cast<double>(h + 1) + 10.0 * static_cast<double>(c));
        }
      }
    }
    return values;
  }

 private:
  // A null selection means every position in ascending order. Otherwise the result follows the
  // order of the selection and keeps duplicates, so a selection naming positions 2, 0, 2 yields
  // three entries. An empty selection that is not null yields none, and the resolved values are
  // then empty.
  static std::vector<std::uint64_t> positions(RouteSelection selection, const IdPositionIndex& index) {
    std::vector<std::uint64_t> out;
    if (selection == nullptr) {
      for (std::uint64_t i = 0; i < index.size(); ++i) out.push_back(i);
    } else {
      for (const std::string& id : *selection) out.push_back(index.at(id));
    }
    return out;
  }
};

// Builds a runtime from physics JSON alone, with the lane above in place of a real one. The parsed
// physics feeds the execution, then the parts, and is moved into the parts at the end, so anything
// that reads it has to come before that move.
std::unique_ptr<NativeRuntime> stand_in_runtime(ByteSpan physics_json) {
  ProcessPhysics physics = parse_runtime_physics(physics_json, "<test physics>");
  auto execution = std::make_unique<CompiledExecution>();
  execution->process = physics.process;
  execution->key = physics.process_id;
  // The null pointer is never read; its type picks the name table of the enum. The enum's numeric
  // value then indexes that table, so the names must be in the order of the enumerators.
  execution->color_accuracy =
      std::string(json_enum_spec(static_cast<const ColorAccuracy*>(nullptr)).names.at(
          static_cast<std::size_t>(physics.color_accuracy)));
  // The two vectors grow together, so index i in both is leg i in the order of the physics
  // document. Two initial particles followed by two others give incoming flags 1, 1, 0, 0.
  for (const ExternalParticle& particle : physics.external_particles) {
    execution->external_pdg_order.push_back(particle.pdg);
    execution->incoming.push_back(particle.role == ParticleRole::Initial ? 1 : 0);
  }
  execution->external_leg_count = physics.external_particles.size();
  // StandInLane reads this metadata back to turn selected ids into positions and to learn how many
  // helicities and colours there are.
  execution->resolved_physics = build_resolved_physics_metadata(physics);
  NativeRuntimeParts parts;
  // The execution is complete by now; after this move the local pointer is null and must not be
  // used.
  parts.execution = std::move(execution);
  parts.kind = ExecutionKind::Eager;
  parts.lane = std::unique_ptr<EagerLane>(new StandInLane());
  parts.artifact_id = "stand-in artifact";
  parts.process = physics.process;
  parts.process_key = physics.process_id;
  parts.representative_process_id = physics.process_id;
  // The identity permutation, 0, 1, 2, 3 for four legs, states that the external legs are in the
  // same order as those of the representative process, which here is the process itself.
  for (std::uint64_t leg = 0; leg < physics.external_particles.size(); ++leg) parts.external_permutation.push_back(leg);
  // This has to stay the last use of the physics: the process, the key and the particle count
  // above are all read from the object that is moved from here.
  parts.process_physics = std::make_unique<ProcessPhysicsCell>(std::move(physics));
  return std::make_unique<NativeRuntime>(std::move(parts));
}

constexpr Parameter kStandInParameters[] = {{"physics_json"}};

PyObject* stand_in_runtime_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // One slot for each entry of kStandInParameters; a parameter added there needs a larger array
    // here.
    PyObject* slots[1];
    if (!parse_arguments("stand_in_runtime()", kStandInParameters, args, nargs, kwnames, slots)) return nullptr;
    ByteSpan physics_json;
    if (!convert_bytes(slots[0], "physics_json", physics_json)) return nullptr;
    PyTypeObject* type = result_class_type(ClassId::Runtime);
    if (type == nullptr) return nullptr;
    // The JSON is parsed during this call, while the argument still keeps its bytes alive. The new
    // runtime is handed to the wrapper, which owns it from then on.
    return wrap_runtime(type, stand_in_runtime(physics_json));
  });
}

PyObject* live_runtimes_entry(PyObject*, PyObject*) {
  return guarded<PyObject*>(nullptr, [] { return PyLong_FromLongLong(live_runtime_count()); });
}

// `exclusive_array_borrow(array)`: a capsule that holds an exclusive borrow of the array's bytes
// until it is released.
PyObject* exclusive_array_borrow_entry(PyObject*, PyObject* array) {
  // The address comes from the array interface, whose "data" entry is a pair of address and
  // read-only flag. Only the address range is recorded: the capsule holds no reference to the
  // array, so the caller has to keep the array alive as long as the capsule.
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Ref interface = Ref::steal(PyObject_GetAttrString(array, "__array_interface__"));
    if (!interface) return nullptr;
    // A borrowed reference, valid only while the interface dictionary is held by the Ref above.
    PyObject* data = PyDict_GetItemString(interface.get(), "data");
    Ref nbytes = Ref::steal(PyObject_GetAttrString(array, "nbytes"));
    if (data == nullptr || !nbytes) return nullptr;
    const auto begin = static_cast<std::uintptr_t>(PyLong_AsUnsignedLongLong(PyTuple_GetItem(data, 0)));
    const auto size = static_cast<std::uintptr_t>(PyLong_AsUnsignedLongLong(nbytes.get()));
    // One check covers both conversions. On failure they return the largest unsigned value, which
    // can't be told from a real result, so the pending exception is what decides.
    if (PyErr_Occurred()) return nullptr;
    // The range is half open: an array of 80 bytes at address 4096 is borrowed as 4096 to 4176,
    // and the byte at 4176 is not part of it. A borrow that tests false was not granted, and the
    // call then raises RuntimeError.
    ArrayBorrow borrow = ArrayBorrow::exclusive({begin, begin + size});
    if (!borrow) {
      PyErr_SetString(PyExc_RuntimeError, "the array is already borrowed");
      return nullptr;
    }
    // The borrow moves to the heap so that it outlives this call, and the capsule's destructor
    // deletes it, which ends the borrow. The capsule is made without a name, so the destructor
    // must also ask for the pointer with a null name; a different name would make the lookup fail.
    return PyCapsule_New(new ArrayBorrow(std::move(borrow)), nullptr, [](PyObject* capsule) {
      delete static_cast<ArrayBorrow*>(PyCapsule_GetPointer(capsule, nullptr));
    });
  });
}

// `model_parameter_value(value)`: the value as `set_model_parameter` converts it (named "g").
PyObject* model_parameter_value_entry(PyObject*, PyObject* value) {
  // The result is rebuilt from the converted number, so an integer or a real float that the
  // conversion accepts comes back as a complex.
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::complex<double> converted;
    if (!extract_model_parameter_value("g", value, converted)) return nullptr;
    return PyComplex_FromDoubles(converted.real(), converted.imag());
  });
}

// `model_parameter_values(mapping)`: the mapping as the constructor converts it, as a list of
// (name, complex) pairs in the converted order.
PyObject* model_parameter_values_entry(PyObject*, PyObject* mapping) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    ModelParameterValues values;
    if (!extract_model_parameter_values(mapping, values)) return nullptr;
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [name, value] : values) {
      // "s#" reads the length as a Py_ssize_t, hence the cast. "D" expects a pointer to a
      // Py_complex, two doubles with the real part first, and std::complex<double> has that same
      // layout. The pair copies both, so nothing in the list refers to the values once they are
      // gone.
      Ref pair = Ref::steal(Py_BuildValue("(s#D)", name.data(), static_cast<Py_ssize_t>(name.size()), &value));
      if (!pair || PyList_Append(list.get(), pair.get()) != 0) return nullptr;
    }
    // Hands the list's reference to the caller; on the early returns above the Ref drops the
    // partly filled list instead.
    return list.release();
  });
}

// The image of an OstRel evaluator application of `program_repr` (inputs as parameters) at
// `optimization_level`, as the prepared kernel packs of the tests carry it.
PyObject* ostrel_evaluator_image_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Parameter parameters[] = {{"program_repr"}, {"input_complex_count"}, {"optimization_level"}};
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* slots[std::size(parameters)];
    if (!parse_arguments("ostrel_evaluator_image()", parameters, args, nargs, kwnames, slots)) return nullptr;
    std::string program;
    std::size_t inputs = 0;
    std::uint8_t level = 0;
    if (!convert_str(slots[0], "program_repr", program) || !convert_usize(slots[1], "input_complex_count", inputs) ||
        !convert_u8(slots[2], "optimization_level", level)) {
      return nullptr;
    }
    // The level is widened to 32 bits before the shift so that no bits are lost in a narrower
    // type. It is OR-ed into the default option word, which therefore must leave the level's bits
    // clear for the requested level to come through unchanged.
    const std::uint32_t word = ostrel::Config::defaults().option_word() |
                               (std::uint32_t{level} << ostrel::options::kOptLevelShift);
    ostrel::Application application = translate_quillara_instructions(
        ostrel::Config::with(word, 0x100000, ostrel::CompilerType::Native), program, inputs);
    // Runs before the write, so that the image is taken from the application as this step leaves
    // it.
    application.prepare_simd();
    std::vector<std::uint8_t> image;
    write_ostrel_application(application, image);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(image.data()), static_cast<Py_ssize_t>(image.size()));
  });
}

// `profile_dictionary(points)`: the profile dictionary of a fresh report (a call that ran no stage).
PyObject* profile_dictionary_entry(PyObject*, PyObject* points) {
  // No runtime is involved: the count is only passed on beside the default-constructed report, and
  // no points are evaluated.
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::uint64_t count = 0;
    if (!convert_u64(points, "points", count)) return nullptr;
    return native_profile_to_dict(NativeProfileReport{}, count);
  });
}

// The function objects keep pointers into this table, so it must live as long as the module, which
// its static storage ensures. The flags have to agree with each entry's signature: METH_O and
// METH_NOARGS entries take two arguments, while the keyword entries take four and go through
// fast_method to fit the table's pointer type. The null row ends the table and must stay last.
PyMethodDef test_seam_functions[] = {
    {"profile_dictionary", profile_dictionary_entry, METH_O, nullptr},
    {"model_parameter_value", model_parameter_value_entry, METH_O, nullptr},
    {"model_parameter_values", model_parameter_values_entry, METH_O, nullptr},
    {"stand_in_runtime", fast_method(stand_in_runtime_entry), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"live_runtimes", live_runtimes_entry, METH_NOARGS, nullptr},
    {"exclusive_array_borrow", exclusive_array_borrow_entry, METH_O, nullptr},
    {"ostrel_evaluator_image", fast_method(ostrel_evaluator_image_entry), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"recurrence_exact_sections", recurrence_exact_sections_seam_entry, METH_O, nullptr},
    {"eager_exact_sections", eager_exact_sections_seam_entry, METH_O, nullptr},
    {"read_recurrence_process_input", recurrence_process_input_seam_entry, METH_O, nullptr},
    {"eager_lowering_intake", eager_lowering_intake_seam_entry, METH_O, nullptr},
    {"lowering_report", lowering_report_seam_entry, METH_O, nullptr},
    {"relation_discovery_report", relation_discovery_report_seam_entry, METH_O, nullptr},
    {"native_recurrence_lowering", fast_method(native_recurrence_lowering_seam_entry), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"warm_up_progress", fast_method(warm_up_progress_seam_entry), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"warm_up_summary_json", warm_up_summary_json_seam_entry, METH_O, nullptr},
    {"on_the_fly_process_seed_before_load_checks", fast_method(on_the_fly_seed_before_load_checks_seam_entry),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns false with the Python exception pending when a step fails. PyModule_New doesn't enter
// the module in sys.modules, so it is reached as an attribute of the parent. Setting the attribute
// takes its own reference, and the Ref releases the local one on return.
bool add_test_seams(PyObject* module) {
  Ref seams = Ref::steal(PyModule_New("velmorra._trindle._testing"));
  if (!seams || PyModule_AddFunctions(seams.get(), test_seam_functions) != 0) return false;
  return PyObject_SetAttrString(module, "_testing", seams.get()) == 0;
}

}  // namespace trindle::py
