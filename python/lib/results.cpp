// The read-only result classes: the physics view of a runtime and its companions, the resolved
// evaluation and the target information; and the issuing of a runtime's pending warnings.
#include <string_view>

#include "artifact/target.hpp"
#include "common/platform.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "records/process_physics.hpp"
#include "json/record.hpp"
#include "lib/classes.hpp"
#include "lib/errors.hpp"
#include "lib/module.hpp"

namespace trindle::py {
namespace {

// Looks up the text of an enum value in the names of its JSON spec, so Python sees the same word
// as the JSON does. The null pointer carries just the enum type, to pick the right json_enum_spec
// overload. The value itself is the index: an enumerator with value 1 gives names.at(1), so the
// enumerators must stay numbered from 0 in the order of the names.
template <typename Enum>
std::string enum_text(Enum value) {
  return std::string(json_enum_spec(static_cast<const Enum*>(nullptr)).names.at(static_cast<std::size_t>(value)));
}

// The physics view's own copy of the process physics.
struct PhysicsViewRecord {
  // Everything below is held by value, so a view stays readable after the runtime it was taken
  // from has been destroyed.
  std::string process_id;
  std::string process;
  // Holds the enum's text, converted once in make_physics_view, unlike the reduction and parameter
  // kinds, which stay enums until their getters run.
  std::string color_accuracy;
  std::string helicity_coverage;
  std::string color_coverage;
  std::string color_kind;
  std::uint64_t structural_zero_helicity_count = 0;
  std::vector<ExternalParticle> external_particles;
  std::vector<Helicity> helicities;
  // This list and contracted_color_components come from one mixed list of color components, which
  // make_physics_view splits by type.
  std::vector<LcColorFlow> color_flows;
  std::vector<ContractedColor> contracted_color_components;
  Reduction reduction;
  std::vector<ModelParameter> model_parameters;
  // Names of the selectors the process supports, in the fixed order helicity, color_flow,
  // contracted_color; an unsupported one is left out.
  std::vector<std::string> selector_capabilities;
};

// Filled anew by each call of target_info; it has no tie to a runtime or to a thread.
struct TargetInfoRecord {
  std::string triple;
  std::vector<std::string> cpu_features;
};

// Pairs the evaluation's fields with the thread that made the object. The fields include
// references to Python objects (values and totals), handed out by the accessors below.
struct ResolvedEvaluationRecordObject {
  ResolvedEvaluationFields fields;
  // Set from current_thread_id() in make_resolved_evaluation; read_resolved and
  // release_resolved_evaluation compare against it.
  std::uint64_t owner_thread = 0;
};

// Used by both the access check and the report of a drop on a foreign thread, so the two name the
// class alike.
constexpr const char* kResolvedEvaluationPath = "_trindle::ResolvedEvaluation";

// A getter body over the instance's record, inside the entry guard.
template <typename Record, typename Read>
PyObject* read_record(PyObject* self, Read&& read) {
  // The guard's fallback is null, which CPython takes as "an exception is set". A read callback
  // must therefore return either a new reference or null with an exception pending.
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return read(record_of<Record>(self)); });
}

// A list of new objects of class `id`, one per record, each owning a copy.
template <typename Record>
PyObject* new_object_list(ClassId id, const std::vector<Record>& records) {
  // The list is created at its full length with empty slots, to be filled by index below. An empty
  // vector gives an empty list, not None.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* item = make_record_object(id, records[i]);
    // Leaving early drops the half-filled list through Ref. That is allowed: list deallocation
    // skips slots that are still null and releases the items already stored.
    if (item == nullptr) return nullptr;
    // PyList_SetItem takes over the reference to item, so item must not be released here as well.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  // Gives the list's reference to the caller; without release, Ref would free the list on return.
  return list.release();
}

// Builds one read-only attribute. The expression sees the record as r and must yield a new
// reference. Neither lambda captures anything, which lets the outer one convert to the plain
// function pointer CPython expects. The null setter makes assignment from Python raise
// AttributeError. A comma in the expression must sit inside parentheses, or the preprocessor
// splits the argument there.
#define TRINDLE_RECORD_GETTER(Record, name, expression)                                                     \
  PyGetSetDef {                                                                                             \
    name,                                                                                                   \
        [](PyObject* self, void*) -> PyObject* {                                                            \
          return read_record<Record>(self, [](const Record& r) -> PyObject* { return expression; });        \
        },                                                                                                  \
        nullptr, nullptr, nullptr                                                                           \
  }

// CPython stops reading a getter table at the entry with a null name, so each table has to end
// with this.
constexpr PyGetSetDef kGetSetEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Attributes that return lists or nested objects build them again on every read. Two reads of
// helicities give two separate lists, and changing one in Python leaves the record as it was. Code
// that loops over such an attribute does better to read it once and keep the result.
PyGetSetDef process_physics_getters[] = {
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "process_id", new_str(r.process_id)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "process", new_str(r.process)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "color_accuracy", new_str(r.color_accuracy)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "helicity_coverage", new_str(r.helicity_coverage)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "color_coverage", new_str(r.color_coverage)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "color_kind", new_str(r.color_kind)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "structural_zero_helicity_count", new_u64(r.structural_zero_helicity_count)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "external_particles",
                          new_object_list(ClassId::ExternalParticle, r.external_particles)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "helicities", new_object_list(ClassId::HelicityConfiguration, r.helicities)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "color_flows", new_object_list(ClassId::ColorFlow, r.color_flows)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "contracted_color_components",
                          new_object_list(ClassId::ContractedColorComponent, r.contracted_color_components)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "reduction", make_record_object(ClassId::PhysicsReduction, r.reduction)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "model_parameters",
                          new_object_list(ClassId::ModelParameter, r.model_parameters)),
    TRINDLE_RECORD_GETTER(PhysicsViewRecord, "selector_capabilities", new_str_list(r.selector_capabilities)),
    kGetSetEnd,
};

// The Python names differ from the record's fields in places: name reads particle, pdg_id reads
// pdg, and state is derived from role, where anything but Initial becomes "outgoing".
PyGetSetDef external_particle_getters[] = {
    TRINDLE_RECORD_GETTER(ExternalParticle, "index", new_u64(r.index)),
    TRINDLE_RECORD_GETTER(ExternalParticle, "label", new_u64(r.label)),
    TRINDLE_RECORD_GETTER(ExternalParticle, "name", new_str(r.particle)),
    TRINDLE_RECORD_GETTER(ExternalParticle, "pdg_id", new_i64(r.pdg)),
    TRINDLE_RECORD_GETTER(ExternalParticle, "state",
                          new_str(r.role == ParticleRole::Initial ? "incoming" : "outgoing")),
    TRINDLE_RECORD_GETTER(ExternalParticle, "momentum_slot", new_u64(r.momentum_slot)),
    kGetSetEnd,
};

// The id and index come straight from the record, so an index need not equal the entry's position
// in the list. The representative_id is a plain string, not a link to another object; callers
// match it against ids themselves.
PyGetSetDef helicity_configuration_getters[] = {
    TRINDLE_RECORD_GETTER(Helicity, "id", new_str(r.id)),
    TRINDLE_RECORD_GETTER(Helicity, "index", new_u64(r.index)),
    TRINDLE_RECORD_GETTER(Helicity, "values", new_int_list(r.values)),
    TRINDLE_RECORD_GETTER(Helicity, "computed", new_bool(r.computed)),
    TRINDLE_RECORD_GETTER(Helicity, "structural_zero", new_bool(r.structural_zero)),
    TRINDLE_RECORD_GETTER(Helicity, "representative_id", new_str(r.representative_id)),
    TRINDLE_RECORD_GETTER(Helicity, "coefficient", new_float(r.coefficient)),
    kGetSetEnd,
};

// Serves the LcColorFlow alternative of a color component; the other alternative has its own class
// and table below.
PyGetSetDef color_flow_getters[] = {
    TRINDLE_RECORD_GETTER(LcColorFlow, "id", new_str(r.id)),
    TRINDLE_RECORD_GETTER(LcColorFlow, "index", new_u64(r.index)),
    TRINDLE_RECORD_GETTER(LcColorFlow, "word", new_int_list(r.word)),
    TRINDLE_RECORD_GETTER(LcColorFlow, "computed", new_bool(r.computed)),
    TRINDLE_RECORD_GETTER(LcColorFlow, "representative_id", new_str(r.representative_id)),
    TRINDLE_RECORD_GETTER(LcColorFlow, "coefficient", new_float(r.coefficient)),
    kGetSetEnd,
};

// Has no computed, representative_id or coefficient attribute, unlike a color flow, so Python code
// can't treat the two kinds of component alike.
PyGetSetDef contracted_color_component_getters[] = {
    TRINDLE_RECORD_GETTER(ContractedColor, "id", new_str(r.id)),
    TRINDLE_RECORD_GETTER(ContractedColor, "index", new_u64(r.index)),
    TRINDLE_RECORD_GETTER(ContractedColor, "description", new_str(r.description)),
    kGetSetEnd,
};

// Members and representatives are given as id strings, to be matched with the id attributes of the
// helicity and color objects.
PyGetSetDef reduction_group_getters[] = {
    TRINDLE_RECORD_GETTER(ReductionGroup, "id", new_str(r.id)),
    TRINDLE_RECORD_GETTER(ReductionGroup, "representative_helicity_id", new_str(r.representative_helicity_id)),
    TRINDLE_RECORD_GETTER(ReductionGroup, "representative_color_id", new_str(r.representative_color_id)),
    TRINDLE_RECORD_GETTER(ReductionGroup, "physical_helicity_ids", new_str_list(r.physical_helicity_ids)),
    TRINDLE_RECORD_GETTER(ReductionGroup, "physical_color_ids", new_str_list(r.physical_color_ids)),
    kGetSetEnd,
};

// The groups are built as new ReductionGroup objects on each read, each with its own copy of the
// id lists.
PyGetSetDef physics_reduction_getters[] = {
    TRINDLE_RECORD_GETTER(Reduction, "kind", new_str(enum_text(r.kind))),
    TRINDLE_RECORD_GETTER(Reduction, "groups", new_object_list(ClassId::ReductionGroup, r.groups)),
    kGetSetEnd,
};

// The default value is split into two floats, real and imaginary, rather than given as one Python
// complex. The field is called is_mutable because mutable is a C++ keyword; Python sees the plain
// name.
PyGetSetDef model_parameter_getters[] = {
    TRINDLE_RECORD_GETTER(ModelParameter, "name", new_str(r.name)),
    TRINDLE_RECORD_GETTER(ModelParameter, "kind", new_str(enum_text(r.kind))),
    TRINDLE_RECORD_GETTER(ModelParameter, "default_real", new_float(r.default_real)),
    TRINDLE_RECORD_GETTER(ModelParameter, "default_imaginary", new_float(r.default_imaginary)),
    TRINDLE_RECORD_GETTER(ModelParameter, "mutable", new_bool(r.is_mutable)),
    kGetSetEnd,
};

PyGetSetDef target_info_getters[] = {
    TRINDLE_RECORD_GETTER(TargetInfoRecord, "triple", new_str(r.triple)),
    TRINDLE_RECORD_GETTER(TargetInfoRecord, "cpu_features", new_str_list(r.cpu_features)),
    kGetSetEnd,
};

// A `ResolvedEvaluation` body: refused on any thread but the owner's.
template <typename Read>
PyObject* read_resolved(PyObject* self, Read&& read) {
  // The thread check comes before the read, so a foreign thread never gets a reference to the
  // arrays. The null returned on refusal relies on check_owner_thread having set the exception.
  return read_record<ResolvedEvaluationRecordObject>(self, [&](const ResolvedEvaluationRecordObject& r) -> PyObject* {
    if (!check_owner_thread(r.owner_thread, kResolvedEvaluationPath)) return nullptr;
    return read(r.fields);
  });
}

// Same shape as TRINDLE_RECORD_GETTER, but r is the inner fields struct and the read goes through
// read_resolved. A new attribute of this class must use this macro, or it would skip the owner
// check.
#define TRINDLE_RESOLVED_GETTER(name, expression)                                                           \
  PyGetSetDef {                                                                                             \
    name,                                                                                                   \
        [](PyObject* self, void*) -> PyObject* {                                                            \
          return read_resolved(self, [](const ResolvedEvaluationFields& r) -> PyObject* { return expression; }); \
        },                                                                                                  \
        nullptr, nullptr, nullptr                                                                           \
  }

// The values attribute returns the stored object itself with one more reference, so repeated reads
// give the same object, unlike the lists. The shape becomes a tuple of three ints, for instance
// (10, 4, 2); the casts are needed because Py_BuildValue is variadic and K reads exactly an
// unsigned long long. The color_flow_ids attribute repeats color_ids when the accuracy is "lc" and
// is an empty list otherwise.
PyGetSetDef resolved_evaluation_getters[] = {
    TRINDLE_RESOLVED_GETTER("values", Py_NewRef(r.values.get())),
    TRINDLE_RESOLVED_GETTER("shape", Py_BuildValue("(KKK)", static_cast<unsigned long long>(r.shape[0]),
                                                   static_cast<unsigned long long>(r.shape[1]),
                                                   static_cast<unsigned long long>(r.shape[2]))),
    TRINDLE_RESOLVED_GETTER("helicity_ids", new_str_list(r.helicity_ids)),
    TRINDLE_RESOLVED_GETTER("color_ids", new_str_list(r.color_ids)),
    TRINDLE_RESOLVED_GETTER("color_flow_ids",
                            new_str_list(r.color_accuracy == "lc" ? r.color_ids : std::vector<std::string>())),
    TRINDLE_RESOLVED_GETTER("color_accuracy", new_str(r.color_accuracy)),
    TRINDLE_RESOLVED_GETTER("precision", new_u64(r.precision)),
    kGetSetEnd,
};

// Returns the totals stored with the evaluation; nothing is summed here, so the call costs no more
// than an attribute read. It is subject to the same owner check.
PyObject* resolved_total(PyObject* self, PyObject*) {
  return read_resolved(self, [](const ResolvedEvaluationFields& r) { return Py_NewRef(r.totals.get()); });
}

PyMethodDef resolved_evaluation_methods[] = {
    {"total", resolved_total, METH_NOARGS, "total($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Deallocation can't be refused the way a read can, so a drop on a foreign thread is reported and
// the record is released all the same.
void release_resolved_evaluation(PyObject* self) {
  // The guard needs some result type; the int is a dummy that nobody reads.
  guarded<int>(0, [&] {
    const auto& record = record_of<ResolvedEvaluationRecordObject>(self);
    if (record.owner_thread != current_thread_id()) report_foreign_drop(self, kResolvedEvaluationPath);
    return 0;
  });
  // Stands after the guarded block and not inside it, so that a failure while reporting can't keep
  // the record from being released.
  release_record_object<ResolvedEvaluationRecordObject>(self);
}

// The deallocator for records without an owner thread: they may be dropped on any thread, and
// nothing is reported.
template <typename Record>
void release_plain_record(PyObject* self) {
  guarded<int>(0, [&] {
    release_record_object<Record>(self);
    return 0;
  });
}

// Python code can't call these classes to make an instance, because the record inside would never
// be constructed; objects come from make_record_object. Py_TPFLAGS_BASETYPE is absent, so they
// can't be subclassed either.
constexpr unsigned kResultFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// The Record given here must be the one used by the getters, by the spec's size and by
// make_record_object for that class, since the deallocator destroys the memory as that type.
#define TRINDLE_RESULT_SLOTS(Record, getters)                                          \
  {                                                                                    \
    {Py_tp_dealloc, reinterpret_cast<void*>(release_plain_record<Record>)},           \
        {Py_tp_getset, getters}, {0, nullptr},                                         \
  }

PyType_Slot process_physics_slots[] = TRINDLE_RESULT_SLOTS(PhysicsViewRecord, process_physics_getters);
PyType_Slot external_particle_slots[] = TRINDLE_RESULT_SLOTS(ExternalParticle, external_particle_getters);
PyType_Slot helicity_configuration_slots[] = TRINDLE_RESULT_SLOTS(Helicity, helicity_configuration_getters);
PyType_Slot color_flow_slots[] = TRINDLE_RESULT_SLOTS(LcColorFlow, color_flow_getters);
PyType_Slot contracted_color_component_slots[] =
    TRINDLE_RESULT_SLOTS(ContractedColor, contracted_color_component_getters);
PyType_Slot reduction_group_slots[] = TRINDLE_RESULT_SLOTS(ReductionGroup, reduction_group_getters);
PyType_Slot physics_reduction_slots[] = TRINDLE_RESULT_SLOTS(Reduction, physics_reduction_getters);
PyType_Slot model_parameter_slots[] = TRINDLE_RESULT_SLOTS(ModelParameter, model_parameter_getters);
PyType_Slot target_info_slots[] = TRINDLE_RESULT_SLOTS(TargetInfoRecord, target_info_getters);
// Written out by hand because this class needs the deallocator that checks the owner, and a method
// table besides its getters.
PyType_Slot resolved_evaluation_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(release_resolved_evaluation)},
    {Py_tp_getset, resolved_evaluation_getters},
    {Py_tp_methods, resolved_evaluation_methods},
    {0, nullptr},
};

// The size of the Python object header and the record together, which CPython allocates for each
// instance. The cast is there because PyType_Spec stores its basic size as an int.
template <typename Record>
constexpr int record_object_size() {
  return static_cast<int>(sizeof(RecordObject<Record>));
}

}  // namespace

// This and the specs below have external linkage, while their slots and getters stay private to
// the unnamed namespace. The part of the name before the last dot becomes the class's __module__.
PyType_Spec process_physics_type_spec = {"velmorra._trindle.ProcessPhysics", record_object_size<PhysicsViewRecord>(), 0,
                                         kResultFlags, process_physics_slots};
PyType_Spec external_particle_type_spec = {"velmorra._trindle.ExternalParticle", record_object_size<ExternalParticle>(),
                                           0, kResultFlags, external_particle_slots};
PyType_Spec helicity_configuration_type_spec = {"velmorra._trindle.HelicityConfiguration",
                                                record_object_size<Helicity>(), 0, kResultFlags,
                                                helicity_configuration_slots};
PyType_Spec color_flow_type_spec = {"velmorra._trindle.ColorFlow", record_object_size<LcColorFlow>(), 0, kResultFlags,
                                    color_flow_slots};
PyType_Spec contracted_color_component_type_spec = {"velmorra._trindle.ContractedColorComponent",
                                                    record_object_size<ContractedColor>(), 0, kResultFlags,
                                                    contracted_color_component_slots};
PyType_Spec reduction_group_type_spec = {"velmorra._trindle.ReductionGroup", record_object_size<ReductionGroup>(), 0,
                                         kResultFlags, reduction_group_slots};
PyType_Spec physics_reduction_type_spec = {"velmorra._trindle.PhysicsReduction", record_object_size<Reduction>(), 0,
                                           kResultFlags, physics_reduction_slots};
PyType_Spec model_parameter_type_spec = {"velmorra._trindle.ModelParameter", record_object_size<ModelParameter>(), 0,
                                         kResultFlags, model_parameter_slots};
// Its size must be that of the wrapper with the thread id, not of ResolvedEvaluationFields alone,
// or owner_thread would lie beyond the allocation.
PyType_Spec resolved_evaluation_type_spec = {"velmorra._trindle.ResolvedEvaluation",
                                             record_object_size<ResolvedEvaluationRecordObject>(), 0, kResultFlags,
                                             resolved_evaluation_slots};
PyType_Spec target_info_type_spec = {"velmorra._trindle.TargetInfo", record_object_size<TargetInfoRecord>(), 0,
                                     kResultFlags, target_info_slots};

// The calling thread becomes the owner, so this has to run on the thread that will read the
// result. The fields are taken by value and moved, which hands over the array references without
// touching their counts.
PyObject* make_resolved_evaluation(ResolvedEvaluationFields fields) {
  return make_record_object(ClassId::ResolvedEvaluation,
                            ResolvedEvaluationRecordObject{std::move(fields), current_thread_id()});
}

PyObject* make_physics_view(const NativeRuntime& runtime) {
  // Holding the shared pointer keeps the physics alive while its parts are copied.
  const std::shared_ptr<const ProcessPhysics> physics = runtime.process_physics();
  PhysicsViewRecord view;
  view.process_id = physics->process_id;
  view.process = physics->process;
  view.color_accuracy = enum_text(physics->color_accuracy);
  view.helicity_coverage = physics->coverage.helicities;
  view.color_coverage = physics->coverage.color;
  view.color_kind = physics->coverage.color_kind;
  view.structural_zero_helicity_count = physics->coverage.structural_zero_helicity_count;
  view.external_particles = physics->external_particles;
  view.helicities = physics->helicities;
  // Splits the mixed list in one pass and keeps the relative order within each kind: flow A,
  // contracted X, flow B gives color_flows A, B and contracted_color_components X. The position
  // across kinds is lost, but each entry keeps its own index.
  for (const ColorComponent& component : physics->color_components) {
    if (const auto* flow = std::get_if<LcColorFlow>(&component)) {
      view.color_flows.push_back(*flow);
    } else {
      // Assumes that a component which is no flow is a ContractedColor; with a third alternative
      // in the variant, std::get would throw std::bad_variant_access here.
      view.contracted_color_components.push_back(std::get<ContractedColor>(component));
    }
  }
  view.reduction = physics->reduction;
  view.model_parameters = physics->model_parameters;
  if (physics->selectors.helicity) view.selector_capabilities.emplace_back("helicity");
  if (physics->selectors.color_flow) view.selector_capabilities.emplace_back("color_flow");
  if (physics->selectors.contracted_color) view.selector_capabilities.emplace_back("contracted_color");
  // Moves the view, so the strings and vectors are copied once from the physics and not a second
  // time into the Python object.
  return make_record_object(ClassId::ProcessPhysics, std::move(view));
}

// Returns false with a Python exception set, which the caller must pass on by returning null. It
// has no guard of its own, so a C++ exception goes through to the caller's.
bool emit_runtime_warnings(NativeRuntime& runtime) {
  const std::vector<std::string> texts = runtime.take_pending_warnings();
  // The common case: with nothing pending, the warnings module isn't even imported.
  if (texts.empty()) return true;
  Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return false;
  for (const std::string& text : texts) {
    // Looked up again for each text, so a replacement of warnings.warn made while an earlier
    // warning was being handled takes effect.
    Ref warn = Ref::steal(PyObject_GetAttrString(warnings.get(), "warn"));
    if (!warn) return false;
    Ref message = Ref::steal(new_str(text));
    if (!message) return false;
    // Called with the message alone, so Python applies its default category, UserWarning. The
    // trailing null ends the argument list.
    Ref issued = Ref::steal(PyObject_CallFunctionObjArgs(warn.get(), message.get(), nullptr));
    // A filter that turns warnings into errors makes warn raise. The loop stops there and the
    // exception reaches the caller.
    if (!issued) return false;
  }
  return true;
}

namespace {

// The CPU features are detected on every call and not cached, so the result describes the machine
// the process is running on.
PyObject* target_info(PyObject*, PyObject*) {
  return guarded<PyObject*>(nullptr, [] {
    return make_record_object(ClassId::TargetInfo,
                              TargetInfoRecord{std::string(kHostTriple), detect_host_cpu_features()});
  });
}

}  // namespace

PyMethodDef target_info_def = {"target_info", target_info, METH_NOARGS, "target_info()\n--\n\n"};

}  // namespace trindle::py
