// The eager direct schedule: the rows of an arena's plan that a set of active selector groups
// keeps, written run by run into the row tables of kernel calls.
//
// A run is a maximal sequence of consecutive rows of one kernel; the plan orders its invocations,
// finalizations and closures stably by kernel, so a kernel usually forms one run per table. The
// kernel and its callable are looked up once per run, the tables reserved once per run, and a
// selector domain is decided once per build, so a build is linear in the rows.
#include "direct_arena/eager/eager_schedule.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace trindle {
namespace {

using ScheduleInputKind = PreparedKernelInputRole;

constexpr std::uint32_t kScheduleInputKinds = 7;
constexpr std::uint32_t kScheduleAllInputs = (1u << kScheduleInputKinds) - 1;

constexpr std::uint32_t schedule_input_bit(ScheduleInputKind kind) noexcept {
  return 1u << static_cast<std::uint32_t>(kind);
}

// A finalization reads its current, its momentum and model parameters.
constexpr std::uint32_t kScheduleFinalizationInputs =
    schedule_input_bit(ScheduleInputKind::LeftCurrent) | schedule_input_bit(ScheduleInputKind::LeftMomentum) |
    schedule_input_bit(ScheduleInputKind::ModelParameter);
// A closure reads its two values, its coupling's parts and model parameters.
constexpr std::uint32_t kScheduleClosureInputs =
    schedule_input_bit(ScheduleInputKind::LeftCurrent) | schedule_input_bit(ScheduleInputKind::RightCurrent) |
    schedule_input_bit(ScheduleInputKind::CouplingReal) | schedule_input_bit(ScheduleInputKind::CouplingImag) |
    schedule_input_bit(ScheduleInputKind::ModelParameter);

// The bytes of `count` rows of `row_bytes` each: both are sizes of tables in memory.
std::uint64_t schedule_table_bytes(std::uint64_t count, std::uint64_t row_bytes) {
  std::uint64_t bytes = 0;
  TRINDLE_INVARIANT(checked_mul(count, row_bytes, bytes), "eager direct schedule table size");
  return bytes;
}

// The bytes of one row of `planes` plane ids and its two trailing words.
std::uint64_t schedule_row_bytes(std::uint64_t planes) {
  std::uint64_t words = 0;
  TRINDLE_INVARIANT(checked_mul(planes, 2, words) && checked_add(words, 2, words), "eager direct schedule row size");
  return schedule_table_bytes(words, 4);
}

[[noreturn, gnu::noinline]] void fail_schedule_slot(EagerSlotRange range, std::uint32_t id) {
  fail(ErrorKind::InvalidArgument, "eager direct {} id {} is out of bounds", eager_slot_range_name(range), id);
}

// The absolute slot of a relative id, inline for the rows of a build.
inline std::uint32_t schedule_slot(const EagerDirectSlotBounds& bounds, EagerSlotRange range, std::uint32_t id) {
  std::uint32_t lo = 0, hi = 0;
  switch (range) {
    case EagerSlotRange::Value: lo = bounds.values, hi = bounds.currents; break;
    case EagerSlotRange::Current: lo = bounds.currents, hi = bounds.momenta; break;
    case EagerSlotRange::Momentum: lo = bounds.momenta, hi = bounds.coupling_real; break;
    case EagerSlotRange::CouplingReal: lo = bounds.coupling_real, hi = bounds.coupling_imag; break;
    case EagerSlotRange::CouplingImag: lo = bounds.coupling_imag, hi = bounds.parameters; break;
    case EagerSlotRange::Parameter: lo = bounds.parameters, hi = bounds.end; break;
  }
  std::uint32_t slot = 0;
  if (__builtin_add_overflow(lo, id, &slot) || slot >= hi) fail_schedule_slot(range, id);
  return slot;
}

// A row table being written: sized once for every row its run may write, then cut to the rows
// written.
class ScheduleTable {
 public:
  void open(std::uint64_t bytes) {
    TRINDLE_INVARIANT(bytes <= std::numeric_limits<std::size_t>::max(), "eager direct schedule table size");
    bytes_.resize(static_cast<std::size_t>(bytes));
  }
  void put(std::uint32_t word) {
    TRINDLE_INVARIANT(bytes_.size() - used_ >= 4, "eager direct schedule table bound");
    store_le(bytes_.data() + used_, word);
    used_ += 4;
  }
  bool empty() const noexcept { return used_ == 0; }
  std::vector<std::uint8_t> close() {
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// Whether a row is selected before its domain's members are looked at: every row without a list,
// none with an empty list, a row without a domain with any other; none when the members decide.
std::optional<bool> schedule_selection_without_members(const EagerDirectPlan& plan, std::uint32_t domain,
                                                       const std::optional<std::span<const std::uint32_t>>& active) {
  if (!active) return true;
  if (active->empty()) return false;
  if (domain == kEagerMissingId) return true;
  if (plan.selector_domains.empty()) {
    fail(ErrorKind::Integrity, "eager direct selector row has no selector-domain plan");
  }
  if (domain >= plan.selector_domains.size()) {
    fail(ErrorKind::Integrity, "eager direct row references an unknown selector domain");
  }
  return std::nullopt;
}

// Whether a member of the domain is active; `active` is sorted.
bool schedule_domain_active(std::span<const std::uint32_t> members, std::span<const std::uint32_t> active) {
  if (members.empty()) return false;
  if (active.size() == 1) return std::find(members.begin(), members.end(), active.front()) != members.end();
  for (const std::uint32_t member : members) {
    if (std::binary_search(active.begin(), active.end(), member)) return true;
  }
  return false;
}

// The slots a row's input terms resolve against; a finalization's first operand is its current.
struct ScheduleTermSlots {
  EagerSlotRange first_range = EagerSlotRange::Value;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t first_momentum = 0;
  std::uint32_t second_momentum = 0;
  std::uint32_t coupling = 0;
};

// What an input term refuses: the kinds a role may read and the message for the others.
struct ScheduleTermRule {
  std::uint32_t allowed = kScheduleAllInputs;
  std::string_view invalid;  // empty: the plan's validation has refused every other kind
};

constexpr ScheduleTermRule kScheduleInvocationTerms{kScheduleAllInputs, {}};
constexpr ScheduleTermRule kScheduleFinalizationTerms{kScheduleFinalizationInputs,
                                                      "eager direct finalization has an invalid semantic input"};
constexpr ScheduleTermRule kScheduleClosureTerms{kScheduleClosureInputs,
                                                 "eager direct closure has an invalid semantic input"};

// One kernel run's rows, as they are written.
struct ScheduleRun {
  std::uint32_t kernel_id = 0;
  const EagerPreparedKernel* kernel = nullptr;
  bool zero_imaginary = false;
  ScheduleTable rows;
  ScheduleTable attachments;
  std::uint32_t counter = 0;  // attachment rows written
};

class EagerScheduleWriter {
 public:
  EagerScheduleWriter(const EagerDirectScheduleSource& source,
                      const std::optional<std::span<const std::uint32_t>>& active)
      : source_(source), plan_(source.plan), bounds_(source.bounds), active_(active) {
    TRINDLE_INVARIANT(bounds_.values <= bounds_.currents && bounds_.currents <= bounds_.momenta,
                      "eager direct slot bounds");
    written_currents_.assign(bounds_.momenta - bounds_.currents, 0);
    if (active_ && !active_->empty()) domain_state_.assign(plan_.selector_domains.size(), kDomainUndecided);
  }

  EagerDirectSchedule build();

 private:
  static constexpr std::int8_t kDomainUndecided = -1;

  bool selected(std::uint32_t domain);

  // Component `component` of relative slot `id` of `range`, and its plane 2c.
  std::uint32_t component(EagerSlotRange range, std::uint32_t id, std::uint32_t component) const;
  static std::uint32_t real_plane(std::uint32_t component);
  void put_component_planes(ScheduleTable& table, std::uint32_t component) const;
  void put_input_planes(ScheduleRun& run, const ScheduleTermSlots& slots, const ScheduleTermRule& rule) const;
  void put_slot_planes(ScheduleTable& table, EagerSlotRange range, std::uint32_t id,
                       std::uint32_t width) const;

  std::uint32_t push_factor(const EagerDirectFactorSpec& spec);
  static EagerDirectFactorSpec row_factor(std::uint32_t coupling, std::complex<double> coefficient,
                                          std::uint8_t output_factor_source);
  // The value slot whose range is `key`; `hint` names it when the row carries its slot.
  std::uint32_t value_slot(const ComponentRange& key, std::uint32_t hint = kEagerMissingId) const;

  // The kernel of a run (`lost`: its message when the catalog lacks it) and its tables.
  ScheduleRun open_run(std::uint32_t kernel_id, std::string_view lost, std::uint64_t rows, std::uint64_t attachments);
  void close_run(ScheduleRun& run, std::vector<EagerDirectCall>& calls) const;
  static void check_role(const ScheduleRun& run, EagerKernelContract role, std::string_view label);

  void zeroed_currents(const EagerDirectStage& stage, const EagerStageCurrentIndex& index,
                       EagerDirectStageSchedule& out) const;
  void invocation_run(const EagerDirectStage& stage, std::size_t first, std::size_t end, std::uint32_t stage_mark,
                      EagerDirectStageSchedule& out);
  void current_copies(const EagerDirectStage& stage, const EagerStageCurrentIndex& index,
                      EagerDirectStageSchedule& out);
  void finalization_run(const EagerDirectStage& stage, std::size_t first, std::size_t end,
                        EagerDirectStageSchedule& out);
  void closure_run(std::size_t first, std::size_t end, EagerDirectSchedule& out);
  void contractions(EagerDirectSchedule& out);
  void amplitude_selection(EagerDirectSchedule& out) const;

  const EagerDirectScheduleSource& source_;
  const EagerDirectPlan& plan_;
  const EagerDirectSlotBounds& bounds_;
  const std::optional<std::span<const std::uint32_t>>& active_;
  std::vector<EagerDirectFactorSpec> factors_;
  std::vector<std::uint32_t> written_currents_;  // by current: the mark of the stage that last wrote it
  std::vector<std::uint8_t> written_amplitudes_;
  std::vector<std::int8_t> domain_state_;  // by domain: undecided, 0 or 1
};

bool EagerScheduleWriter::selected(std::uint32_t domain) {
  if (const std::optional<bool> decided = schedule_selection_without_members(plan_, domain, active_)) return *decided;
  std::int8_t& state = domain_state_[domain];
  if (state == kDomainUndecided) state = schedule_domain_active(plan_.selector_domains[domain], *active_) ? 1 : 0;
  return state == 1;
}

std::uint32_t EagerScheduleWriter::component(EagerSlotRange range, std::uint32_t id, std::uint32_t component) const {
  const std::uint32_t slot = schedule_slot(bounds_, range, id);
  const std::span<const DirectArenaValueAssignment> assignments = source_.layout.assignments;
  std::uint32_t physical = 0;
  if (slot < assignments.size() && assignments[slot].value_id == slot && component < assignments[slot].width &&
      !__builtin_add_overflow(assignments[slot].physical_offset, component, &physical)) {
    return physical;
  }
  return eager_semantic_component(assignments, slot, component);  // reports why not
}

std::uint32_t EagerScheduleWriter::real_plane(std::uint32_t component) {
  if (component >= 0x80000000u) fail(ErrorKind::InvalidArgument, "eager direct current plane id overflows");
  return 2 * component;
}

void EagerScheduleWriter::put_component_planes(ScheduleTable& table, std::uint32_t component) const {
  const std::uint32_t plane = real_plane(component);
  table.put(plane);
  table.put(plane + 1);
}

void EagerScheduleWriter::put_input_planes(ScheduleRun& run, const ScheduleTermSlots& slots,
                                           const ScheduleTermRule& rule) const {
  for (const auto& [kind, index] : run.kernel->inputs) {
    if (kind >= kScheduleInputKinds || (rule.allowed & (1u << kind)) == 0) {
      TRINDLE_INVARIANT(!rule.invalid.empty(), "eager direct invocation input kind");
      fail(ErrorKind::Integrity, "{}", rule.invalid);
    }
    std::uint32_t c = 0;
    bool real_valued = true;
    switch (static_cast<ScheduleInputKind>(kind)) {
      case ScheduleInputKind::LeftCurrent:
        c = component(slots.first_range, slots.first, index);
        real_valued = false;
        break;
      case ScheduleInputKind::RightCurrent:
        c = component(EagerSlotRange::Value, slots.second, index);
        real_valued = false;
        break;
      case ScheduleInputKind::LeftMomentum:
        c = component(EagerSlotRange::Momentum, slots.first_momentum, index);
        break;
      case ScheduleInputKind::RightMomentum:
        c = component(EagerSlotRange::Momentum, slots.second_momentum, index);
        break;
      case ScheduleInputKind::CouplingReal:
        c = component(EagerSlotRange::CouplingReal, slots.coupling, 0);
        break;
      case ScheduleInputKind::CouplingImag:
        c = component(EagerSlotRange::CouplingImag, slots.coupling, 0);
        break;
      case ScheduleInputKind::ModelParameter:
        c = component(EagerSlotRange::Parameter, index, 0);
        real_valued = false;
        break;
    }
    const std::uint32_t plane = real_plane(c);
    run.rows.put(plane);
    // OstRel plane applications read the imaginary part of a real-valued input from the zero plane.
    run.rows.put(real_valued && run.zero_imaginary ? source_.zero_plane_id : plane + 1);
  }
}

void EagerScheduleWriter::put_slot_planes(ScheduleTable& table, EagerSlotRange range, std::uint32_t id,
                                          std::uint32_t width) const {
  const std::uint32_t slot = schedule_slot(bounds_, range, id);
  const std::span<const DirectArenaValueAssignment> assignments = source_.layout.assignments;
  // Components 0 .. width - 1 of a slot that has them are consecutive: their planes need one check.
  if (width != 0 && slot < assignments.size() && assignments[slot].value_id == slot &&
      width <= assignments[slot].width && std::uint64_t{assignments[slot].physical_offset} + width <= 0x80000000u) {
    const std::uint64_t first = real_plane(assignments[slot].physical_offset);
    for (std::uint64_t plane = first; plane < first + 2 * std::uint64_t{width}; ++plane) {
      table.put(static_cast<std::uint32_t>(plane));
    }
    return;
  }
  for (std::uint32_t k = 0; k < width; ++k) {
    put_component_planes(table, eager_semantic_component(assignments, slot, k));
  }
}

std::uint32_t EagerScheduleWriter::push_factor(const EagerDirectFactorSpec& spec) {
  const std::size_t index = factors_.size();
  if (index > std::numeric_limits<std::uint32_t>::max()) eager_count_u32("factors", index);
  factors_.push_back(spec);
  return static_cast<std::uint32_t>(index);
}

// A row with a coupling scales by it; one without (an invocation whose kernel reads no coupling)
// by its coefficient alone.
EagerDirectFactorSpec EagerScheduleWriter::row_factor(std::uint32_t coupling, std::complex<double> coefficient,
                                                      std::uint8_t output_factor_source) {
  if (coupling == kEagerMissingId) {
    return {EagerDirectFactorKind::Constant, 0, coefficient.real(), coefficient.imag(), 0};
  }
  return {EagerDirectFactorKind::Coupling, coupling, coefficient.real(), coefficient.imag(), output_factor_source};
}

std::uint32_t EagerScheduleWriter::value_slot(const ComponentRange& key, std::uint32_t hint) const {
  // Ranges ascend with positive widths, so a range equal to the key is the only one.
  const std::span<const ComponentRange> ranges = plan_.value_layout.ranges;
  if (hint < ranges.size() && ranges[hint] == key && ranges[hint].width != 0) return hint;
  return find_semantic_component_range(ranges, key, "eager direct finalization value");
}

ScheduleRun EagerScheduleWriter::open_run(std::uint32_t kernel_id, std::string_view lost, std::uint64_t rows,
                                          std::uint64_t attachments) {
  const auto kernel = plan_.kernels.find(kernel_id);
  if (kernel == plan_.kernels.end()) fail(ErrorKind::Internal, "{} {}", lost, kernel_id);
  ScheduleRun run;
  run.kernel_id = kernel_id;
  run.kernel = &kernel->second;
  const auto callable = source_.callables.find(kernel_id);
  run.zero_imaginary = (source_.zero_plane_enabled & 1u) != 0 && callable != source_.callables.end() &&
                       callable->second != nullptr && callable->second->is_ostrel();
  run.rows.open(schedule_table_bytes(rows, schedule_row_bytes(run.kernel->inputs.size())));
  run.attachments.open(schedule_table_bytes(attachments, schedule_row_bytes(run.kernel->output_arity)));
  return run;
}

void EagerScheduleWriter::close_run(ScheduleRun& run, std::vector<EagerDirectCall>& calls) const {
  if (run.rows.empty()) return;
  calls.push_back(build_eager_direct_call(source_.callables, run.kernel_id, run.rows.close(),
                                          run.attachments.close()));
}

void EagerScheduleWriter::check_role(const ScheduleRun& run, EagerKernelContract role, std::string_view label) {
  if (run.kernel->contract != role) {
    fail(ErrorKind::Integrity, "eager direct {} kernel {} has role {}", label, run.kernel_id,
         eager_kernel_role_name(run.kernel->contract));
  }
}

// A finalized current that no attachment of the stage writes stays zero: the stage clears it when
// it starts, whatever the selection.
void EagerScheduleWriter::zeroed_currents(const EagerDirectStage& stage, const EagerStageCurrentIndex& index,
                                          EagerDirectStageSchedule& out) const {
  out.zeroed_currents.reserve(stage.unattached_currents.size());
  for (const ComponentRange& range : stage.unattached_currents) {
    const std::optional<std::uint32_t> current = index.find(range);
    if (!current) fail(ErrorKind::Internal, "eager direct stage lost a compact current range");
    const std::uint32_t slot = schedule_slot(bounds_, EagerSlotRange::Current, *current);
    const std::uint32_t first = eager_semantic_component(source_.layout.assignments, slot, 0);
    out.zeroed_currents.push_back({first, source_.layout.assignments[slot].width});
  }
}

void EagerScheduleWriter::invocation_run(const EagerDirectStage& stage, std::size_t first, std::size_t end,
                                         std::uint32_t stage_mark, EagerDirectStageSchedule& out) {
  std::uint64_t attachment_rows = 0;
  for (std::size_t i = first; i < end; ++i) {
    const EagerDirectInvocation& invocation = stage.invocations[i];
    TRINDLE_INVARIANT(invocation.attachment_start <= invocation.attachment_end &&
                          invocation.attachment_end <= stage.attachments.size(),
                      "eager direct invocation attachment range");
    attachment_rows += invocation.attachment_end - invocation.attachment_start;
  }
  ScheduleRun run =
      open_run(stage.invocations[first].kernel_id, "eager direct schedule lost kernel", end - first, attachment_rows);
  const std::uint32_t width = run.kernel->output_arity;

  for (std::size_t i = first; i < end; ++i) {
    const EagerDirectInvocation& invocation = stage.invocations[i];
    if (!selected(invocation.selector_domain_id)) continue;
    // Without a selection every attachment counts, and the rows need not be read twice.
    std::uint64_t active_attachments = invocation.attachment_end - invocation.attachment_start;
    if (active_) {
      active_attachments = 0;
      for (std::uint64_t a = invocation.attachment_start; a < invocation.attachment_end; ++a) {
        if (selected(stage.attachments[a].selector_domain_id)) ++active_attachments;
      }
    }
    const std::uint32_t count = eager_count_u32("active invocation attachments", active_attachments);
    if (count == 0) continue;

    const ScheduleTermSlots slots{EagerSlotRange::Value,
                                  invocation.left_value_slot_id,
                                  invocation.right_value_slot_id,
                                  invocation.left_momentum_slot_id,
                                  invocation.right_momentum_slot_id,
                                  invocation.coupling_id};
    put_input_planes(run, slots, kScheduleInvocationTerms);
    run.rows.put(run.counter);
    run.rows.put(count);

    for (std::uint64_t a = invocation.attachment_start; a < invocation.attachment_end; ++a) {
      const EagerDirectAttachment& attachment = stage.attachments[a];
      if (!selected(attachment.selector_domain_id)) continue;
      put_slot_planes(run.attachments, EagerSlotRange::Current, attachment.current_id, width);
      run.attachments.put(
          push_factor(row_factor(invocation.coupling_id, attachment.factor, invocation.output_factor_source)));
      // The slot check above keeps the current within its marks.
      std::uint32_t& mark = written_currents_[attachment.current_id];
      run.attachments.put(mark == stage_mark ? 1 : 0);
      mark = stage_mark;
      if (run.counter == std::numeric_limits<std::uint32_t>::max()) {
        fail(ErrorKind::InvalidArgument, "eager direct attachment count overflows");
      }
      ++run.counter;
    }
  }
  close_run(run, out.invocation_calls);
}

void EagerScheduleWriter::current_copies(const EagerDirectStage& stage, const EagerStageCurrentIndex& index,
                                         EagerDirectStageSchedule& out) {
  for (const EagerDirectCopy& copy : stage.copies) {
    if (!selected(copy.selector_domain_id)) continue;
    const std::optional<std::uint32_t> current = index.find(copy.current);
    if (!current) fail(ErrorKind::Internal, "eager direct stage lost a compact current range");
    const std::uint32_t source = component(EagerSlotRange::Current, *current, 0);
    const std::uint32_t destination = component(EagerSlotRange::Value, value_slot(copy.value), 0);
    const std::uint32_t width = eager_count_u32("finalization copy width", copy.current.width);
    out.current_copies.push_back({source, destination, width});
  }
}

void EagerScheduleWriter::finalization_run(const EagerDirectStage& stage, std::size_t first, std::size_t end,
                                           EagerDirectStageSchedule& out) {
  ScheduleRun run =
      open_run(stage.finalizations[first].kernel_id, "eager direct finalization lost kernel", end - first, end - first);
  check_role(run, EagerKernelContract::Propagator, "finalization");
  const std::uint32_t width = run.kernel->output_arity;

  for (std::size_t i = first; i < end; ++i) {
    const EagerDirectFinalization& finalization = stage.finalizations[i];
    if (!selected(finalization.selector_domain_id)) continue;
    const ScheduleTermSlots slots{EagerSlotRange::Current, finalization.current_id, 0, finalization.momentum_slot_id,
                                  0, 0};
    put_input_planes(run, slots, kScheduleFinalizationTerms);
    run.rows.put(run.counter);
    run.rows.put(1);
    // The propagated output is always part of a finalization with a kernel.
    const std::uint32_t output =
        value_slot(finalization.propagated_value, finalization.propagated_value_slot_id);
    put_slot_planes(run.attachments, EagerSlotRange::Value, output, width);
    run.attachments.put(push_factor({EagerDirectFactorKind::Constant, 0, 1.0, 0.0, 0}));
    run.attachments.put(0);
    if (run.counter == std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "eager direct finalization count overflows");
    }
    ++run.counter;
  }
  close_run(run, out.finalization_calls);
}

void EagerScheduleWriter::closure_run(std::size_t first, std::size_t end, EagerDirectSchedule& out) {
  const std::span<const EagerDirectKernelClosure> closures = plan_.kernel_closures;
  ScheduleRun run = open_run(closures[first].kernel_id, "eager direct closure lost kernel", end - first, end - first);
  check_role(run, EagerKernelContract::Closure, "closure");
  const std::uint64_t physical = source_.layout.physical_component_count;

  for (std::size_t i = first; i < end; ++i) {
    const EagerDirectKernelClosure& closure = closures[i];
    if (!selected(closure.selector_domain_id)) continue;
    const ScheduleTermSlots slots{EagerSlotRange::Value, closure.left_value_slot_id, closure.right_value_slot_id, 0, 0,
                                  closure.coupling_id};
    put_input_planes(run, slots, kScheduleClosureTerms);
    run.rows.put(run.counter);
    run.rows.put(1);
    if (run.kernel->output_arity != 1) fail(ErrorKind::Integrity, "eager direct closure output width must be one");

    const std::uint64_t amplitude = closure.amplitude_index;
    if (physical >= 0x80000000u || amplitude >= 0x80000000u || physical + amplitude >= 0x80000000u) {
      fail(ErrorKind::InvalidArgument, "eager direct amplitude plane id overflows");
    }
    const auto plane = static_cast<std::uint32_t>(2 * (physical + amplitude));
    run.attachments.put(plane);
    run.attachments.put(plane + 1);
    run.attachments.put(push_factor(row_factor(closure.coupling_id, closure.factor, closure.output_factor_source)));
    TRINDLE_INVARIANT(amplitude < written_amplitudes_.size(), "eager direct closure amplitude");
    run.attachments.put(written_amplitudes_[amplitude]);
    written_amplitudes_[amplitude] = 1;
    if (run.counter == std::numeric_limits<std::uint32_t>::max()) {
      fail(ErrorKind::InvalidArgument, "eager direct closure count overflows");
    }
    ++run.counter;
  }
  close_run(run, out.closure_calls);
}

void EagerScheduleWriter::contractions(EagerDirectSchedule& out) {
  for (const EagerDirectCoefficientClosure& closure : plan_.coefficient_closures) {
    if (!selected(closure.selector_domain_id)) continue;
    EagerDirectContraction contraction;
    const std::uint32_t left = value_slot(closure.left_value, closure.left_value_slot_id);
    contraction.left = component(EagerSlotRange::Value, left, 0);
    const std::uint32_t right = value_slot(closure.right_value, closure.right_value_slot_id);
    contraction.right = component(EagerSlotRange::Value, right, 0);
    contraction.width = eager_count_u32("direct closure width", closure.coefficients.size());
    contraction.factor = classify_compact_complex_factor(closure.factor);
    contraction.amplitude = closure.amplitude_index;
    TRINDLE_INVARIANT(closure.amplitude_index < written_amplitudes_.size(), "eager direct contraction amplitude");
    contraction.overwrite = written_amplitudes_[closure.amplitude_index] == 0 ? 1 : 0;
    written_amplitudes_[closure.amplitude_index] = 1;
    contraction.coefficients = closure.coefficients;
    out.contractions.push_back(std::move(contraction));
  }
}

void EagerScheduleWriter::amplitude_selection(EagerDirectSchedule& out) const {
  const std::span<const EagerDirectReductionGroup> groups = plan_.reduction_groups;
  std::vector<std::uint8_t> chosen(groups.size(), 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::uint32_t id = groups[g].coherent_group_id;
    bool take = true;
    if (active_) {
      const std::span<const std::uint32_t> active = *active_;
      take = active.size() == 1 ? active.front() == id : std::binary_search(active.begin(), active.end(), id);
    }
    if (!take) continue;
    chosen[g] = 1;
    out.selected_groups.push_back(g);
    out.selected_group_ids.push_back(id);
    out.amplitude_members.insert(out.amplitude_members.end(), groups[g].amplitudes.begin(), groups[g].amplitudes.end());
  }
  std::sort(out.amplitude_members.begin(), out.amplitude_members.end());
  out.amplitude_members.erase(std::unique(out.amplitude_members.begin(), out.amplitude_members.end()),
                              out.amplitude_members.end());
  const std::span<const EagerDirectColorContraction> pairs = plan_.color_contractions;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    TRINDLE_INVARIANT(pairs[p].left_group < groups.size() && pairs[p].right_group < groups.size(),
                      "eager direct reduction pair groups");
    if (chosen[pairs[p].left_group] != 0 && chosen[pairs[p].right_group] != 0) out.selected_pairs.push_back(p);
  }
}

// The end of the run of rows of `rows[first]`'s kernel.
template <typename Row>
std::size_t schedule_run_end(std::span<const Row> rows, std::size_t first) {
  std::size_t end = first + 1;
  while (end < rows.size() && rows[end].kernel_id == rows[first].kernel_id) ++end;
  return end;
}

// The schedule, built in table order; the first failure ends it.
// 1. The active groups, checked against the plan's coherent groups (none without selector domains).
// 2. Per stage: the currents it zeroes (Internal "eager direct stage lost a compact current range");
//    its runs of invocations (Internal "eager direct schedule lost kernel {}"; InvalidArgument "eager
//    direct {} count exceeds u32" for "active invocation attachments" and "factors", "eager direct
//    attachment count overflows"); its selected copies (Internal "eager direct stage lost a compact
//    current range", "eager direct finalization value has no matching semantic component range";
//    InvalidArgument for the "finalization copy width"); its runs of finalizations (Internal "eager
//    direct finalization lost kernel {}", Integrity "eager direct finalization kernel {} has role {}",
//    "eager direct finalization has an invalid semantic input", InvalidArgument "eager direct
//    finalization count overflows").
// 3. Runs of closures (Internal "eager direct closure lost kernel {}", Integrity "eager direct closure
//    kernel {} has role {}", "eager direct closure has an invalid semantic input", "eager direct
//    closure output width must be one", InvalidArgument "eager direct amplitude plane id overflows",
//    "eager direct closure count overflows").
// 4. The selected direct closures, as contractions ("direct closure width" count).
// 5. The selected amplitude groups, their amplitudes and the reduction pairs within them.
// Every row may also fail its selection (Integrity), a slot range check (InvalidArgument "eager
// direct {} id {} is out of bounds"), a component lookup, the plane id range (InvalidArgument
// "eager direct current plane id overflows") and the call of its run (`build_eager_direct_call`).
EagerDirectSchedule EagerScheduleWriter::build() {
  if (active_) {
    std::optional<std::span<const std::uint32_t>> known;
    if (!plan_.selector_domains.empty()) known = plan_.coherent_group_ids;
    check_eager_selector_specialization(*active_, known);
  }
  written_amplitudes_.assign(plan_.amplitude_count, 0);

  // One factor per attachment, finalization and closure at most.
  std::uint64_t factor_rows = plan_.kernel_closures.size();
  for (const EagerDirectStage& stage : plan_.stages) {
    factor_rows += stage.attachments.size() + stage.finalizations.size();
  }
  factors_.reserve(factor_rows);

  EagerDirectSchedule schedule;
  TRINDLE_INVARIANT(plan_.stages.size() < std::numeric_limits<std::uint32_t>::max(), "eager direct stage count");
  schedule.stages.reserve(plan_.stages.size());
  for (std::size_t s = 0; s < plan_.stages.size(); ++s) {
    const EagerDirectStage& stage = plan_.stages[s];
    const auto stage_mark = static_cast<std::uint32_t>(s + 1);
    EagerDirectStageSchedule& out = schedule.stages.emplace_back();
    out.stage_tag = stage.stage_index;
    std::optional<EagerStageCurrentIndex> index;
    if (!stage.copies.empty() || !stage.unattached_currents.empty()) index.emplace(stage);
    if (index) zeroed_currents(stage, *index, out);

    const std::span<const EagerDirectInvocation> invocations = stage.invocations;
    for (std::size_t i = 0; i < invocations.size();) {
      const std::size_t end = schedule_run_end(invocations, i);
      invocation_run(stage, i, end, stage_mark, out);
      i = end;
    }
    if (index) current_copies(stage, *index, out);
    const std::span<const EagerDirectFinalization> finalizations = stage.finalizations;
    for (std::size_t i = 0; i < finalizations.size();) {
      const std::size_t end = schedule_run_end(finalizations, i);
      finalization_run(stage, i, end, out);
      i = end;
    }
    out.invocation_calls.shrink_to_fit();
    out.current_copies.shrink_to_fit();
    out.finalization_calls.shrink_to_fit();
  }

  const std::span<const EagerDirectKernelClosure> closures = plan_.kernel_closures;
  for (std::size_t i = 0; i < closures.size();) {
    const std::size_t end = schedule_run_end(closures, i);
    closure_run(i, end, schedule);
    i = end;
  }
  contractions(schedule);
  amplitude_selection(schedule);

  schedule.factors = std::move(factors_);
  schedule.closure_calls.shrink_to_fit();
  schedule.contractions.shrink_to_fit();
  schedule.factors.shrink_to_fit();
  schedule.amplitude_members.shrink_to_fit();
  schedule.selected_groups.shrink_to_fit();
  schedule.selected_pairs.shrink_to_fit();
  schedule.selected_group_ids.shrink_to_fit();
  return schedule;
}

}  // namespace

std::string_view eager_slot_range_name(EagerSlotRange range) noexcept {
  switch (range) {
    case EagerSlotRange::Value: return "value";
    case EagerSlotRange::Current: return "current";
    case EagerSlotRange::Momentum: return "momentum";
    case EagerSlotRange::CouplingReal: return "coupling-real";
    case EagerSlotRange::CouplingImag: return "coupling-imag";
    case EagerSlotRange::Parameter: return "parameter";
  }
  return "slot";
}

std::uint32_t eager_direct_slot(const EagerDirectSlotBounds& bounds, EagerSlotRange range, std::uint32_t id) {
  return schedule_slot(bounds, range, id);
}

CompactComplexFactor classify_compact_complex_factor(std::complex<double> factor) noexcept {
  using Kind = CompactComplexFactor::Kind;
  const double re = factor.real();
  const double im = factor.imag();
  // Exact comparisons: -0.0 equals 0.0.
  if (re == 1.0 && im == 0.0) return {Kind::One};
  if (re == -1.0 && im == 0.0) return {Kind::MinusOne};
  if (re == 0.0 && im == 1.0) return {Kind::PlusI};
  if (re == 0.0 && im == -1.0) return {Kind::MinusI};
  if (im == 0.0) return {Kind::Real, re};
  if (re == 0.0) return {Kind::Imaginary, im};
  return {Kind::Complex, re, im};
}

bool eager_direct_row_selected(const EagerDirectPlan& plan, std::uint32_t domain,
                               const std::optional<std::span<const std::uint32_t>>& active) {
  if (const std::optional<bool> decided = schedule_selection_without_members(plan, domain, active)) return *decided;
  return schedule_domain_active(plan.selector_domains[domain], *active);
}

EagerDirectSchedule build_eager_direct_schedule(const EagerDirectScheduleSource& source,
                                                const std::optional<std::span<const std::uint32_t>>& active) {
  return EagerScheduleWriter(source, active).build();
}

}  // namespace trindle
