#include "direct_arena/interaction_program.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "arena_plan/interaction_routines.hpp"
#include "direct_arena/intrinsic_values.hpp"
#include "direct_arena/kernel_targets.hpp"
#include "direct_arena/packed_values.hpp"

namespace trindle {
namespace {

using intrinsic::Complex;

// A scale resolved as the row executors resolve theirs, or the message of its absence.
Complex resolve_stage_scale(const DirectIntrinsicScale& scale, const DirectSplitPlanes& parameters,
                            const char* unavailable) {
  std::complex<double> effective;
  if (resolve_intrinsic_scale(scale, parameters, effective) != kDirectStatusOk) {
    throw TrindleError::evaluation(unavailable);
  }
  return {effective.real(), effective.imag()};
}

// The four components of a vector, or the six of a tensor, at point 0.
template <int N>
void load_interaction_components(const DirectWorkspaceView& workspace, std::uint32_t base, double (&re)[N][1],
                                 double (&im)[N][1]) noexcept {
  const std::uint64_t pitch = workspace.point_pitch;
  for (int c = 0; c < N; ++c) {
    re[c][0] = workspace.current_re[(base + std::uint64_t(c)) * pitch];
    im[c][0] = workspace.current_im[(base + std::uint64_t(c)) * pitch];
  }
}

void load_interaction_momentum(const DirectMomentumView& momenta, std::uint32_t plane, double (&k)[4][1]) noexcept {
  for (int mu = 0; mu < 4; ++mu) k[mu][0] = momenta.momenta[(4 * std::uint64_t{plane} + mu) * momenta.point_pitch];
}

// scale x C(T, v) for a tensor and a vector at point 0.
[[gnu::always_inline]] inline void scaled_contraction(const Complex& scale, const double (&tr)[6][1],
                                                      const double (&ti)[6][1], const double (&vr)[4][1],
                                                      const double (&vi)[4][1], Complex (&out)[4]) noexcept {
  double jr[4][1], ji[4][1];
  intrinsic::tensor_vector_value<1>(tr, ti, vr, vi, jr, ji);
  for (int mu = 0; mu < 4; ++mu) out[mu] = intrinsic::multiply(scale, {jr[mu][0], ji[mu][0]});
}

// The sum of the present parts, each under its factor, in the program's order.
[[gnu::always_inline]] inline Complex sum_interaction_parts(const Complex (&parts)[3], const Complex (&factors)[3],
                                                           int present, bool reversed) {
  static constexpr int kForward[3] = {0, 1, 2};
  static constexpr int kReversed[3] = {1, 2, 0};
  const int* order = reversed ? kReversed : kForward;
  bool started = false;
  Complex sum;
  for (int i = 0; i < 3; ++i) {
    const int part = order[i];
    if (part >= present) continue;
    const Complex term = intrinsic::apply_factor(factors[part], parts[part]);
    sum = started ? Complex{sum.re + term.re, sum.im + term.im} : term;
    started = true;
  }
  return sum;
}

// intrinsic::apply_factor on each of four components, the factor's case decided once.
[[gnu::always_inline]] inline void apply_factor_to_vector(const Complex& f, const Complex (&x)[4],
                                                          Complex (&out)[4]) noexcept {
  if (f.im == 0.0) {
    if (f.re == 1.0) {
      for (int mu = 0; mu < 4; ++mu) out[mu] = x[mu];
    } else if (f.re == -1.0) {
      for (int mu = 0; mu < 4; ++mu) out[mu] = {-x[mu].re, -x[mu].im};
    } else {
      for (int mu = 0; mu < 4; ++mu) out[mu] = {x[mu].re * f.re, x[mu].im * f.re};
    }
  } else if (f.re == 0.0) {
    for (int mu = 0; mu < 4; ++mu) out[mu] = {-(x[mu].im * f.im), x[mu].re * f.im};
  } else {
    for (int mu = 0; mu < 4; ++mu) out[mu] = {x[mu].re * f.re - x[mu].im * f.im, x[mu].im * f.re + x[mu].re * f.im};
  }
}

// sum_interaction_parts for the four components of a vector at once: each factor's case is taken
// once for all four, and every component sums the same terms in the same order.
[[gnu::always_inline]] inline void sum_interaction_vector_parts(const Complex (&parts)[3][4],
                                                                const Complex (&factors)[3], int present,
                                                                bool reversed, Complex (&sum)[4]) {
  static constexpr int kVectorForward[3] = {0, 1, 2};
  static constexpr int kVectorReversed[3] = {1, 2, 0};
  const int* order = reversed ? kVectorReversed : kVectorForward;
  bool started = false;
  for (int i = 0; i < 3; ++i) {
    const int part = order[i];
    if (part >= present) continue;
    Complex terms[4];
    apply_factor_to_vector(factors[part], parts[part], terms);
    for (int mu = 0; mu < 4; ++mu) {
      sum[mu] = started ? Complex{sum[mu].re + terms[mu].re, sum[mu].im + terms[mu].im} : terms[mu];
    }
    started = true;
  }
}

Complex interaction_factor(const DirectSplitPlanes& factors, std::uint32_t index) noexcept {
  return {factors.re[index], factors.im[index]};
}

void write_interaction_value(const DirectWorkspaceView& workspace, std::uint64_t component, const Complex& value,
                             bool overwrite) noexcept {
  const std::uint64_t index = component * workspace.point_pitch;
  if (overwrite) {
    workspace.current_re[index] = value.re;
    workspace.current_im[index] = value.im;
  } else {
    workspace.current_re[index] = workspace.current_re[index] + value.re;
    workspace.current_im[index] = workspace.current_im[index] + value.im;
  }
}

// An entry's parts, not zeroed when made: an entry writes the parts its kind has before anything
// reads them and reads no other. (Zeroing the two tensor parts took a tenth of a point alone.)
struct EntryParts {
  EntryParts() noexcept {}
  union {
    Complex values[3][4];
  };
};

// Whether an entry's vectors, tensors and momenta lie inside what the program covers.
[[gnu::always_inline]] inline bool interaction_entry_inside(const InteractionEntry& entry,
                                                            const InteractionProgram& program) noexcept {
  const std::uint64_t components = program.required_components;
  const auto inside = [&](std::uint64_t base, std::uint64_t count) { return base + count <= components; };
  const bool left_tensor = entry.kind == 0 || entry.kind == 1;
  const bool right_tensor = entry.kind != 2;
  return entry.kind <= 3 && inside(entry.left_vector, 4) && inside(entry.right_vector, 4) &&
         (!left_tensor || inside(entry.left_tensor, 6)) && (!right_tensor || inside(entry.right_tensor, 6)) &&
         entry.left_momentum < program.required_momentum_planes &&
         entry.right_momentum < program.required_momentum_planes;
}

[[gnu::always_inline]] inline void check_interaction_entry(const InteractionEntry& entry,
                                                           const InteractionProgram& program) {
  TRINDLE_INVARIANT(interaction_entry_inside(entry, program), "interaction entry");
}

// A program without tensor outputs: the entry's tensor range must be empty.
[[gnu::always_inline]] inline void check_no_tensor_outputs(const InteractionEntry& entry) {
  if (entry.tensor_output_start > entry.tensor_output_end) {
    throw TrindleError::integrity("interaction tensor-output range is out of bounds");
  }
  if (entry.tensor_output_start < entry.tensor_output_end) {
    throw TrindleError::integrity("interaction tensor outputs have no wedge evaluation");
  }
}

// The lane groups of `plan_interaction_lanes`: eight entries that read no vector target, side by
// side, an entry to a lane.
constexpr int kLaneEntries = 8;

// Whether the eight entries from `entries` keep the output ranges of a group's entries: one vector
// target inside the program's, no tensor output.
inline bool lane_group_ranges_hold(const InteractionEntry* entries, const InteractionProgram& program) noexcept {
  const std::uint64_t targets = program.vector_targets.size();
  bool hold = true;
  for (int l = 0; l < kLaneEntries; ++l) {
    const InteractionEntry& entry = entries[l];
    hold = hold && std::uint64_t{entry.vector_output_start} + 1 == entry.vector_output_end &&
           entry.vector_output_end <= targets && entry.tensor_output_start == entry.tensor_output_end;
  }
  return hold;
}

// Whether a group's indices lie inside what the program covers, lane by lane (the checks an entry
// meets, on the planned copies).
inline bool lane_group_fits(const InteractionLaneGroup& group, const InteractionProgram& program) noexcept {
  const std::uint32_t components = program.required_components, factors = program.required_factors;
  const std::uint32_t planes = program.required_momentum_planes;
  const bool parts = (group.has_part[0] | group.has_part[1]) != 0;
  if (components < 4 || factors == 0 || planes == 0 || (components < 6 && parts)) return false;
  const std::uint32_t vector_last = components - 4, tensor_last = components < 6 ? 0 : components - 6;
  bool inside = true;
  for (int l = 0; l < kLaneEntries; ++l) {
    inside = inside && group.vectors[0][l] <= vector_last && group.vectors[1][l] <= vector_last &&
             group.momenta[0][l] < planes && group.momenta[1][l] < planes && group.target[0][l] <= vector_last &&
             group.target[1][l] < factors;
    for (int p = 0; p < 2; ++p) {
      if (((group.has_part[p] >> l) & 1) != 0) {
        inside = inside && group.tensors[p][l] <= tensor_last && group.part_factors[p][l] < factors;
      }
    }
  }
  return inside;
}

// intrinsic::multiply(k, x) on every lane of every component.
template <int N>
[[gnu::always_inline]] inline void scale_lanes(const Complex& k, double (&re)[N][kLaneEntries],
                                               double (&im)[N][kLaneEntries]) noexcept {
  for (int c = 0; c < N; ++c) {
    for (int l = 0; l < kLaneEntries; ++l) {
      const double r = k.re * re[c][l] - k.im * im[c][l];
      im[c][l] = k.re * im[c][l] + k.im * re[c][l];
      re[c][l] = r;
    }
  }
}

// Lanes l and l + 1 of a row as one store, so that reading them as a pair forwards from it.
[[gnu::always_inline]] inline void set_lane_pair(double* row, double first, double second) noexcept {
  const packed_point::Lanes<2> pair = {first, second};
  __builtin_memcpy(row, &pair, sizeof pair);
}

inline constexpr double kZeroTensor[6] = {};

// A group that `lane_group_fits` admits, at one point on the packed layout, with the registers of
// the set it is compiled for: the entries' operands gathered into rows of eight lanes, the parts
// computed lane by lane with the operations of the entries below, then entry by entry its sum in
// the program's order and its write.
[[gnu::always_inline]] inline void run_lane_group_rows(const InteractionLaneGroup& group, const Complex& color,
                                                       const Complex& tensor_vector,
                                                       const DirectWorkspaceView& workspace,
                                                       const DirectMomentumView& momenta,
                                                       const DirectSplitPlanes& factors,
                                                       const InteractionProgram& program) {
  constexpr int L = kLaneEntries;
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  const double* k = momenta.momenta;
  alignas(16) double e1r[4][L], e1i[4][L], e2r[4][L], e2i[4][L], k1[4][L], k2[4][L];
  for (int l = 0; l < L; l += 2) {
    const std::uint32_t left[2] = {group.vectors[0][l], group.vectors[0][l + 1]};
    const std::uint32_t right[2] = {group.vectors[1][l], group.vectors[1][l + 1]};
    const double* p1[2] = {k + 4 * std::uint64_t{group.momenta[0][l]}, k + 4 * std::uint64_t{group.momenta[0][l + 1]}};
    const double* p2[2] = {k + 4 * std::uint64_t{group.momenta[1][l]}, k + 4 * std::uint64_t{group.momenta[1][l + 1]}};
    for (int mu = 0; mu < 4; ++mu) {
      set_lane_pair(&e1r[mu][l], re[left[0] + mu], re[left[1] + mu]);
      set_lane_pair(&e1i[mu][l], im[left[0] + mu], im[left[1] + mu]);
      set_lane_pair(&e2r[mu][l], re[right[0] + mu], re[right[1] + mu]);
      set_lane_pair(&e2i[mu][l], im[right[0] + mu], im[right[1] + mu]);
      set_lane_pair(&k1[mu][l], p1[0][mu], p1[1][mu]);
      set_lane_pair(&k2[mu][l], p2[0][mu], p2[1][mu]);
    }
  }
  // The parts: the scaled vertex, then the scaled contractions of the lanes with tensor parts.
  const std::uint8_t has_part[3] = {0xFF, group.has_part[0], group.has_part[1]};
  alignas(16) double part_re[3][4][L], part_im[3][4][L];
  intrinsic::three_vector_value<L>(e1r, e1i, e2r, e2i, k1, k2, part_re[0], part_im[0]);
  scale_lanes<4>(color, part_re[0], part_im[0]);
  for (int p = 1; p < 3; ++p) {
    const std::uint8_t has = has_part[p];
    if (has == 0) continue;
    alignas(16) double tr[6][L], ti[6][L], vr[4][L], vi[4][L];
    for (int l = 0; l < L; l += 2) {
      // A lane without the part reads the zeros.
      const bool present[2] = {((has >> l) & 1) != 0, ((has >> (l + 1)) & 1) != 0};
      const double* tensor_re[2] = {present[0] ? re + group.tensors[p - 1][l] : kZeroTensor,
                                    present[1] ? re + group.tensors[p - 1][l + 1] : kZeroTensor};
      const double* tensor_im[2] = {present[0] ? im + group.tensors[p - 1][l] : kZeroTensor,
                                    present[1] ? im + group.tensors[p - 1][l + 1] : kZeroTensor};
      for (int c = 0; c < 6; ++c) {
        set_lane_pair(&tr[c][l], tensor_re[0][c], tensor_re[1][c]);
        set_lane_pair(&ti[c][l], tensor_im[0][c], tensor_im[1][c]);
      }
    }
    for (int l = 0; l < L; ++l) {
      const bool with_e2 = ((group.meets_e2[p - 1] >> l) & 1) != 0;
      for (int mu = 0; mu < 4; ++mu) {
        vr[mu][l] = with_e2 ? e2r[mu][l] : e1r[mu][l];
        vi[mu][l] = with_e2 ? e2i[mu][l] : e1i[mu][l];
      }
    }
    intrinsic::tensor_vector_value<L>(tr, ti, vr, vi, part_re[p], part_im[p]);
    scale_lanes<4>(tensor_vector, part_re[p], part_im[p]);
  }
  // Entry by entry, the present parts under their factors in the program's order, and the write.
  static constexpr int kForward[3] = {0, 1, 2};
  static constexpr int kReversed[3] = {1, 2, 0};
  const int* order = program.reversed_order != 0 ? kReversed : kForward;
  for (int l = 0; l < L; ++l) {
    const std::uint32_t factor_of[3] = {group.target[1][l], group.part_factors[0][l], group.part_factors[1][l]};
    Complex sum[4];
    bool started = false;
    for (int i = 0; i < 3; ++i) {
      const int p = order[i];
      if (((has_part[p] >> l) & 1) == 0) continue;
      const Complex x[4] = {{part_re[p][0][l], part_im[p][0][l]}, {part_re[p][1][l], part_im[p][1][l]},
                            {part_re[p][2][l], part_im[p][2][l]}, {part_re[p][3][l], part_im[p][3][l]}};
      Complex terms[4];
      apply_factor_to_vector(interaction_factor(factors, factor_of[p]), x, terms);
      for (int mu = 0; mu < 4; ++mu) {
        sum[mu] = started ? Complex{sum[mu].re + terms[mu].re, sum[mu].im + terms[mu].im} : terms[mu];
      }
      started = true;
    }
    const bool overwrite = ((group.overwrite >> l) & 1) != 0;
    for (int mu = 0; mu < 4; ++mu) {
      write_interaction_value(workspace, group.target[0][l] + std::uint64_t(mu), sum[mu], overwrite);
    }
  }
}

// The stage's entries. A closing vector turns every vector output into one scalar; tensor outputs
// add the scaled wedge of each entry's vectors.
template <bool Closing, bool Tensor>
[[gnu::always_inline]] inline void interaction_entries(const Complex& color, const Complex& tensor_vector,
                                                       const Complex& vector_wedge,
                                                       const DirectWorkspaceView& workspace,
                                                       const DirectMomentumView& momenta,
                                                       const DirectSplitPlanes& factors,
                                                       const InteractionProgram& program) {
  const std::uint64_t components = program.required_components;
  const auto vector_inside = [&](std::uint64_t base, std::uint64_t count) { return base + count <= components; };
  const auto factor_inside = [&](std::uint32_t index) { return index < program.required_factors; };

  Complex closing[4];
  if constexpr (Closing) {
    const InteractionClosingVector& c = *program.closing_vector;
    TRINDLE_INVARIANT(vector_inside(c.current_base, 4) && std::uint64_t{c.factor_base} + 4 <= program.required_factors,
                      "interaction closing vector");
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t index = (c.current_base + std::uint64_t(k)) * workspace.point_pitch;
      closing[k] = intrinsic::multiply({workspace.current_re[index], workspace.current_im[index]},
                                       interaction_factor(factors, c.factor_base + k));
    }
  }
  const std::uint64_t vector_width = Closing ? 1 : 4;

  [[maybe_unused]] std::size_t group = 0;
  const std::vector<InteractionEntry>& entries = program.entries;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const InteractionEntry& entry = entries[e];
    if constexpr (!Closing && !Tensor) {
      // At one point on the packed layout, the planned lane groups side by side once their
      // entries' output ranges and their indices pass the checks (else entry by entry, which
      // refuses them in order).
      if (workspace.point_pitch == 1 && group < program.lane_groups.size() &&
          program.lane_groups[group].first_entry == e) {
        const InteractionLaneGroup& lanes = program.lane_groups[group++];
        if (lane_group_ranges_hold(&entry, program) && lane_group_fits(lanes, program)) {
          run_lane_group_rows(lanes, color, tensor_vector, workspace, momenta, factors, program);
          e += kLaneEntries - 1;
          continue;
        }
      }
    }
    const bool left_tensor = entry.kind == 0 || entry.kind == 1;
    check_interaction_entry(entry, program);
    double e1r[4][1], e1i[4][1], e2r[4][1], e2i[4][1], k1[4][1], k2[4][1];
    load_interaction_components<4>(workspace, entry.left_vector, e1r, e1i);
    load_interaction_components<4>(workspace, entry.right_vector, e2r, e2i);
    load_interaction_momentum(momenta, entry.left_momentum, k1);
    load_interaction_momentum(momenta, entry.right_momentum, k2);

    // Parts: the scaled colour-ordered vertex (the row kernels' formula, operation for operation),
    // then the contractions of the tensor parts.
    EntryParts entry_parts;
    Complex (&parts)[3][4] = entry_parts.values;
    {
      double vr[4][1], vi[4][1];
      intrinsic::three_vector_value<1>(e1r, e1i, e2r, e2i, k1, k2, vr, vi);
      for (int mu = 0; mu < 4; ++mu) parts[0][mu] = intrinsic::multiply(color, {vr[mu][0], vi[mu][0]});
    }
    int present = 1;
    const bool oriented = (entry.orientation & 1) != 0;
    if (entry.kind == 3) {
      double tr[6][1], ti[6][1];
      load_interaction_components<6>(workspace, entry.right_tensor, tr, ti);
      if (oriented) {
        scaled_contraction(tensor_vector, tr, ti, e2r, e2i, parts[1]);
      } else {
        scaled_contraction(tensor_vector, tr, ti, e1r, e1i, parts[1]);
      }
      present = 2;
    } else if (left_tensor) {
      double tr[6][1], ti[6][1];
      load_interaction_components<6>(workspace, entry.left_tensor, tr, ti);
      if (entry.kind == 1) {
        scaled_contraction(tensor_vector, tr, ti, e2r, e2i, parts[1]);
      } else {
        scaled_contraction(tensor_vector, tr, ti, e1r, e1i, parts[1]);
      }
      load_interaction_components<6>(workspace, entry.right_tensor, tr, ti);
      if (oriented) {
        scaled_contraction(tensor_vector, tr, ti, e2r, e2i, parts[2]);
      } else {
        scaled_contraction(tensor_vector, tr, ti, e1r, e1i, parts[2]);
      }
      present = 3;
    }

    if (entry.vector_output_start > entry.vector_output_end ||
        entry.vector_output_end > program.vector_targets.size()) {
      throw TrindleError::integrity("interaction output range is out of bounds");
    }
    // With a closing vector every part becomes one scalar s_P = sum_k P_k q_k.
    Complex scalars[3];
    if constexpr (Closing) {
      for (int part = 0; part < present; ++part) {
        Complex s = intrinsic::multiply(parts[part][0], closing[0]);
        for (int k = 1; k < 4; ++k) {
          const Complex term = intrinsic::multiply(parts[part][k], closing[k]);
          s = {s.re + term.re, s.im + term.im};
        }
        scalars[part] = s;
      }
    }
    for (std::uint32_t t = entry.vector_output_start; t < entry.vector_output_end; ++t) {
      const InteractionVectorTarget& target = program.vector_targets[t];
      TRINDLE_INVARIANT(vector_inside(target.destination, vector_width) && factor_inside(target.vertex_factor) &&
                            (present < 2 || factor_inside(target.first_factor)) &&
                            (present < 3 || factor_inside(target.second_factor)),
                        "interaction vector target");
      const Complex target_factors[3] = {interaction_factor(factors, target.vertex_factor),
                                         present >= 2 ? interaction_factor(factors, target.first_factor) : Complex{},
                                         present >= 3 ? interaction_factor(factors, target.second_factor) : Complex{}};
      if constexpr (Closing) {
        const Complex value = sum_interaction_parts(scalars, target_factors, present, program.reversed_order != 0);
        write_interaction_value(workspace, target.destination, value, target.overwrite != 0);
      } else {
        Complex values[4];
        sum_interaction_vector_parts(parts, target_factors, present, program.reversed_order != 0, values);
        for (int mu = 0; mu < 4; ++mu) {
          write_interaction_value(workspace, target.destination + std::uint64_t(mu), values[mu], target.overwrite != 0);
        }
      }
    }

    if constexpr (Tensor) {
      if (entry.tensor_output_start > entry.tensor_output_end ||
          entry.tensor_output_end > program.tensor_targets.size()) {
        throw TrindleError::integrity("interaction tensor-output range is out of bounds");
      }
      double wr[6][1], wi[6][1];
      intrinsic::wedge_value<1>(e1r, e1i, e2r, e2i, wr, wi);
      Complex wedge[6];
      for (int c = 0; c < 6; ++c) wedge[c] = intrinsic::multiply(vector_wedge, {wr[c][0], wi[c][0]});
      for (std::uint32_t t = entry.tensor_output_start; t < entry.tensor_output_end; ++t) {
        const InteractionTensorTarget& target = program.tensor_targets[t];
        TRINDLE_INVARIANT(vector_inside(target.destination, 6) && factor_inside(target.factor),
                          "interaction tensor target");
        const Complex f = interaction_factor(factors, target.factor);
        for (int c = 0; c < 6; ++c) {
          write_interaction_value(workspace, target.destination + std::uint64_t(c), intrinsic::apply_factor(f, wedge[c]),
                                  target.overwrite != 0);
        }
      }
    } else {
      check_no_tensor_outputs(entry);
    }
  }
}

// The entries per lane instruction set: one point, so the wider set only lends its larger register
// file to the same scalar operations. (There is no AVX-512 instantiation of these: the compiler
// fuses the complex products of its scalar code into multiply-adds, contraction off or not, which
// would change the bits. AVX-512 and AVX2 run the packed entries below at pitch 1 without a closing
// vector, else the AVX2 ones.)
template <bool Closing, bool Tensor>
void interaction_entries_baseline(const Complex& color, const Complex& tensor_vector, const Complex& vector_wedge,
                                  const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                  const DirectSplitPlanes& factors, const InteractionProgram& program) {
  interaction_entries<Closing, Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
}

template <bool Closing, bool Tensor>
TRINDLE_DIRECT_AVX2 void interaction_entries_avx2(const Complex& color, const Complex& tensor_vector,
                                                  const Complex& vector_wedge, const DirectWorkspaceView& workspace,
                                                  const DirectMomentumView& momenta, const DirectSplitPlanes& factors,
                                                  const InteractionProgram& program) {
  interaction_entries<Closing, Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
}

// A single point on the packed layout (pitch 1) under AVX-512 or AVX2: an entry's vectors, tensors
// and momenta lie side by side, so each vector part is one register of its four components ([re |
// im]) under AVX-512 and one pair of registers under AVX2, and each tensor output two registers or
// two pairs. Every component is computed by the operations, in the order, of the entries above, so
// the bits are the same; the checks and the writes come in the same order too.
namespace packed_stage {

using namespace packed_point;

// The parts of an entry present by its kind: the vertex, and one or two tensor contractions.
constexpr int present_parts(std::uint8_t kind) noexcept { return kind == 2 ? 1 : kind == 3 ? 2 : 3; }

// The forms of an instruction set: an entry's operands (its vectors and momenta), a vector part,
// a scaled wedge, and what the entries do with them; registers pass through references. (The
// shared loops below are compiled for no set until they are inlined into a set's kernel, so these
// are not forced inline: the compiler inlines them there.)
struct Avx512Forms {
  static constexpr bool kPairs = true;  // two entries side by side where they may be (below)
  struct Operands {
    __m512d e1, e2, k1, k2;
  };
  using Vector = __m512d;  // [re | im]
  struct Tensor {
    __m512d re, im;  // lanes 0 .. 5
  };

  TRINDLE_DIRECT_AVX512 static void load(const InteractionEntry& entry, const DirectWorkspaceView& workspace,
                                         const DirectMomentumView& momenta, Operands& x) noexcept {
    const double* re = workspace.current_re;
    const double* im = workspace.current_im;
    x.e1 = load_pair(re + entry.left_vector, im + entry.left_vector);
    x.e2 = load_pair(re + entry.right_vector, im + entry.right_vector);
    x.k1 = load_twice(momenta.momenta + 4 * std::uint64_t{entry.left_momentum});
    x.k2 = load_twice(momenta.momenta + 4 * std::uint64_t{entry.right_momentum});
  }
  TRINDLE_DIRECT_AVX512 static void vertex(const Complex& color, const Operands& x, Vector& part) noexcept {
    part = scaled(color.re, color.im, three_vector(x.e1, x.e2, x.k1, x.k2));
  }
  // scale x C(T, v) of the tensor at `tensor` with v = e2 when `with_e2`, else e1.
  TRINDLE_DIRECT_AVX512 static void contraction(const Complex& scale, const DirectWorkspaceView& workspace,
                                                std::uint32_t tensor, const Operands& x, bool with_e2,
                                                Vector& part) noexcept {
    part = scaled(scale.re, scale.im,
                  tensor_vector(load_six(workspace.current_re + tensor), load_six(workspace.current_im + tensor),
                                with_e2 ? x.e2 : x.e1));
  }
  // f x part, the first term of `sum` or added to it.
  TRINDLE_DIRECT_AVX512 static void add_term(const Complex& f, const Vector& part, bool started, Vector& sum) noexcept {
    const __m512d term = apply_factor(f, part);
    sum = started ? _mm512_add_pd(sum, term) : term;
  }
  // Writes or adds four components at `component`.
  TRINDLE_DIRECT_AVX512 static void write_vector(const DirectWorkspaceView& workspace, std::uint64_t component,
                                                 const Vector& value, bool overwrite) noexcept {
    double* re = workspace.current_re + component;
    double* im = workspace.current_im + component;
    const __m512d out = overwrite ? value : _mm512_add_pd(load_pair(re, im), value);
    _mm256_storeu_pd(re, _mm512_maskz_extractf64x4_pd(0x0F, out, 0));
    _mm256_storeu_pd(im, _mm512_maskz_extractf64x4_pd(0x0F, out, 1));
  }
  TRINDLE_DIRECT_AVX512 static void wedge(const Complex& scale, const Operands& x, Tensor& w) noexcept {
    packed_point::wedge(x.e1, x.e2, w.re, w.im);
    multiply<8>(scale, w.re, w.im);
  }
  // Writes or adds f x w, six components at `component`.
  TRINDLE_DIRECT_AVX512 static void write_tensor(const DirectWorkspaceView& workspace, std::uint64_t component,
                                                 const Complex& f, const Tensor& w, bool overwrite) noexcept {
    __m512d out_re = w.re, out_im = w.im;
    apply_factor<8>(f, out_re, out_im);
    double* re = workspace.current_re + component;
    double* im = workspace.current_im + component;
    if (!overwrite) {
      out_re = _mm512_add_pd(load_six(re), out_re);
      out_im = _mm512_add_pd(load_six(im), out_im);
    }
    _mm512_mask_storeu_pd(re, 0x3F, out_re);
    _mm512_mask_storeu_pd(im, 0x3F, out_im);
  }
};

struct Avx2Forms {
  static constexpr bool kPairs = false;
  struct Operands {
    Avx2Vector e1, e2;
    const double* k1;
    const double* k2;
  };
  using Vector = Avx2Vector;
  using Tensor = Avx2Tensor;

  TRINDLE_DIRECT_AVX2 static void load(const InteractionEntry& entry, const DirectWorkspaceView& workspace,
                                       const DirectMomentumView& momenta, Operands& x) noexcept {
    const double* re = workspace.current_re;
    const double* im = workspace.current_im;
    load_object<4>(re + entry.left_vector, im + entry.left_vector, x.e1);
    load_object<4>(re + entry.right_vector, im + entry.right_vector, x.e2);
    x.k1 = momenta.momenta + 4 * std::uint64_t{entry.left_momentum};
    x.k2 = momenta.momenta + 4 * std::uint64_t{entry.right_momentum};
  }
  TRINDLE_DIRECT_AVX2 static void vertex(const Complex& color, const Operands& x, Vector& part) noexcept {
    three_vector(x.e1, x.e2, x.k1, x.k2, part);
    multiply(color, part);
  }
  TRINDLE_DIRECT_AVX2 static void contraction(const Complex& scale, const DirectWorkspaceView& workspace,
                                              std::uint32_t tensor, const Operands& x, bool with_e2,
                                              Vector& part) noexcept {
    Avx2Tensor t;
    load_object<6>(workspace.current_re + tensor, workspace.current_im + tensor, t);
    tensor_vector(t, with_e2 ? x.e2 : x.e1, part);
    multiply(scale, part);
  }
  TRINDLE_DIRECT_AVX2 static void add_term(const Complex& f, const Vector& part, bool started, Vector& sum) noexcept {
    Avx2Vector term = part;
    apply_factor(f, term);
    if (started) {
      add_to(sum, term);
    } else {
      sum = term;
    }
  }
  TRINDLE_DIRECT_AVX2 static void write_vector(const DirectWorkspaceView& workspace, std::uint64_t component,
                                               const Vector& value, bool overwrite) noexcept {
    store_object(workspace.current_re + component, workspace.current_im + component, value, overwrite);
  }
  TRINDLE_DIRECT_AVX2 static void wedge(const Complex& scale, const Operands& x, Tensor& w) noexcept {
    packed_point::wedge(x.e1, x.e2, w);
    multiply(scale, w);
  }
  TRINDLE_DIRECT_AVX2 static void write_tensor(const DirectWorkspaceView& workspace, std::uint64_t component,
                                               const Complex& f, const Tensor& w, bool overwrite) noexcept {
    Avx2Tensor out = w;
    apply_factor(f, out);
    store_object(workspace.current_re + component, workspace.current_im + component, out, overwrite);
  }
};

// Whether a four-component vector target and the factors of an entry's `present` parts lie inside
// what the program covers.
inline bool vector_target_inside(const InteractionVectorTarget& target, int present,
                                 const InteractionProgram& program) noexcept {
  const auto factor_inside = [&](std::uint32_t index) { return index < program.required_factors; };
  return std::uint64_t{target.destination} + 4 <= program.required_components && factor_inside(target.vertex_factor) &&
         (present < 2 || factor_inside(target.first_factor)) && (present < 3 || factor_inside(target.second_factor));
}

// The vector targets of `entry` from its parts: the output range checked, then per target its
// checks, the present parts under their factors summed in the program's order, and the write.
template <class Forms>
[[gnu::always_inline]] inline void write_vector_targets(const InteractionEntry& entry,
                                                        const typename Forms::Vector (&parts)[3], int present,
                                                        const DirectWorkspaceView& workspace,
                                                        const DirectSplitPlanes& factors,
                                                        const InteractionProgram& program) {
  if (entry.vector_output_start > entry.vector_output_end ||
      entry.vector_output_end > program.vector_targets.size()) {
    throw TrindleError::integrity("interaction output range is out of bounds");
  }
  static constexpr int kForward[3] = {0, 1, 2};
  static constexpr int kReversed[3] = {1, 2, 0};
  const int* order = program.reversed_order != 0 ? kReversed : kForward;
  for (std::uint32_t t = entry.vector_output_start; t < entry.vector_output_end; ++t) {
    const InteractionVectorTarget& target = program.vector_targets[t];
    TRINDLE_INVARIANT(vector_target_inside(target, present, program), "interaction vector target");
    const std::uint32_t factor_of[3] = {target.vertex_factor, target.first_factor, target.second_factor};
    bool started = false;
    typename Forms::Vector sum{};
    for (int i = 0; i < 3; ++i) {
      const int part = order[i];
      if (part >= present) continue;
      Forms::add_term(interaction_factor(factors, factor_of[part]), parts[part], started, sum);
      started = true;
    }
    Forms::write_vector(workspace, target.destination, sum, target.overwrite != 0);
  }
}

// Whether `entry` passes every check an entry of a program without tensor outputs meets before its
// target checks.
inline bool passes_entry_checks(const InteractionEntry& entry, const InteractionProgram& program) noexcept {
  return interaction_entry_inside(entry, program) && entry.vector_output_start <= entry.vector_output_end &&
         entry.vector_output_end <= program.vector_targets.size() &&
         entry.tensor_output_start == entry.tensor_output_end;
}

// Whether `second` may be computed before `first` writes: both pass every check an entry of a
// program without tensor outputs meets before its writes, have the same parts, and `second` reads
// nothing that `first`'s vector targets write.
inline bool entries_pair(const InteractionEntry& first, const InteractionEntry& second,
                         const InteractionProgram& program) noexcept {
  if (present_parts(first.kind) != present_parts(second.kind) || !passes_entry_checks(first, program) ||
      !passes_entry_checks(second, program)) {
    return false;
  }
  const int present = present_parts(second.kind);
  for (std::uint32_t t = first.vector_output_start; t < first.vector_output_end; ++t) {
    const std::uint64_t d = program.vector_targets[t].destination;
    if (intrinsic::components_overlap(d, 4, second.left_vector, 4) || intrinsic::components_overlap(d, 4, second.right_vector, 4) ||
        (present >= 2 && intrinsic::components_overlap(d, 4, second.right_tensor, 6)) ||
        (present >= 3 && intrinsic::components_overlap(d, 4, second.left_tensor, 6))) {
      return false;
    }
  }
  return true;
}

// Under AVX-512, two entries side by side in the split form (two objects to a register).

// [first | second] of each half: the [re | im] of the object in lanes 0 .. 3 (`half` 0) or 4 .. 7
// (`half` 1) of the split pair (re, im).
TRINDLE_DIRECT_AVX512 inline __m512d half_of(__m512d re, __m512d im, int half) noexcept {
  return half == 0 ? _mm512_maskz_shuffle_f64x2(0xFF, re, im, 0x44) : _mm512_maskz_shuffle_f64x2(0xFF, re, im, 0xEE);
}

// Each tensor meets e1 or e2, entry by entry: the first entry's choice in the low half, the
// second's in the high one.
TRINDLE_DIRECT_AVX512 inline __m512d meets(bool first_e2, bool second_e2, __m512d x1, __m512d x2) noexcept {
  return _mm512_mask_blend_pd(0xF0, first_e2 ? x2 : x1, second_e2 ? x2 : x1);
}

// The scaled contraction of the tensors at `first` and `second` with the vectors (vr, vi) side by
// side.
TRINDLE_DIRECT_AVX512 inline void contraction_two(const Complex& scale, const DirectWorkspaceView& workspace,
                                                  std::uint32_t first, std::uint32_t second, __m512d vr, __m512d vi,
                                                  __m512d& jr, __m512d& ji) noexcept {
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  tensor_vector_two(load_six(re + first), load_six(im + first), load_six(re + second), load_six(im + second), vr, vi,
                    jr, ji);
  multiply<8>(scale, jr, ji);
}

// Two entries that `entries_pair` admits: their parts side by side, then the first's targets and the
// second's.
TRINDLE_DIRECT_AVX512 inline void run_entry_pair(
    const InteractionEntry& a, const InteractionEntry& b, const Complex& color, const Complex& tensor_vector,
    const DirectWorkspaceView& workspace, const DirectMomentumView& momenta, const DirectSplitPlanes& factors,
    const InteractionProgram& program) {
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  const double* k = momenta.momenta;
  const __m512d e1r = load_pair(re + a.left_vector, re + b.left_vector);
  const __m512d e1i = load_pair(im + a.left_vector, im + b.left_vector);
  const __m512d e2r = load_pair(re + a.right_vector, re + b.right_vector);
  const __m512d e2i = load_pair(im + a.right_vector, im + b.right_vector);
  const __m512d k1 = load_pair(k + 4 * std::uint64_t{a.left_momentum}, k + 4 * std::uint64_t{b.left_momentum});
  const __m512d k2 = load_pair(k + 4 * std::uint64_t{a.right_momentum}, k + 4 * std::uint64_t{b.right_momentum});
  __m512d part_re[3], part_im[3];
  three_vector_two(e1r, e1i, e2r, e2i, k1, k2, part_re[0], part_im[0]);
  multiply<8>(color, part_re[0], part_im[0]);
  const int present = present_parts(a.kind);
  if (present == 2) {
    const bool a_e2 = (a.orientation & 1) != 0, b_e2 = (b.orientation & 1) != 0;
    contraction_two(tensor_vector, workspace, a.right_tensor, b.right_tensor, meets(a_e2, b_e2, e1r, e2r),
                    meets(a_e2, b_e2, e1i, e2i), part_re[1], part_im[1]);
  } else if (present == 3) {
    const bool a_left = a.kind == 1, b_left = b.kind == 1;
    contraction_two(tensor_vector, workspace, a.left_tensor, b.left_tensor, meets(a_left, b_left, e1r, e2r),
                    meets(a_left, b_left, e1i, e2i), part_re[1], part_im[1]);
    const bool a_right = (a.orientation & 1) != 0, b_right = (b.orientation & 1) != 0;
    contraction_two(tensor_vector, workspace, a.right_tensor, b.right_tensor, meets(a_right, b_right, e1r, e2r),
                    meets(a_right, b_right, e1i, e2i), part_re[2], part_im[2]);
  }
  for (int half = 0; half < 2; ++half) {
    __m512d parts[3];
    for (int p = 0; p < present; ++p) parts[p] = half_of(part_re[p], part_im[p], half);
    write_vector_targets<Avx512Forms>(half == 0 ? a : b, parts, present, workspace, factors, program);
  }
}

// Under AVX-512, the lane groups of a program (`plan_interaction_lanes`: eight entries that read no
// vector target) side by side, an entry to a lane, as a batch computes eight points: each entry's
// operands are one row of an 8 x 8 block, transposed into registers holding one component of the
// eight entries; the parts and the target sums are computed lane by lane with the operations of
// the entries above (the factor rule's cases and the present parts chosen per lane by masks); each
// entry's sum is transposed back and written in the program's order. A group runs so once its
// entries' output ranges pass the checks and its indices too, sixteen at a time.

// Lane l of out[c] is lane c of in[l].
TRINDLE_DIRECT_AVX512 inline void transpose_lanes(const __m512d (&in)[8], __m512d (&out)[8]) noexcept {
  __m512d pairs[8], quads[8];
  for (int i = 0; i < 8; i += 2) {
    pairs[i] = _mm512_maskz_unpacklo_pd(0xFF, in[i], in[i + 1]);      // [i.0 (i+1).0 | i.2 (i+1).2 | ...]
    pairs[i + 1] = _mm512_maskz_unpackhi_pd(0xFF, in[i], in[i + 1]);  // components 1, 3, 5, 7
  }
  for (int half = 0; half < 8; half += 4) {
    for (int odd = 0; odd < 2; ++odd) {
      // Rows half .. half + 3, components 0 4 (even pairs) or 1 5 and 2 6 or 3 7.
      quads[half + 2 * odd] = _mm512_maskz_shuffle_f64x2(0xFF, pairs[half + odd], pairs[half + 2 + odd], 0x88);
      quads[half + 2 * odd + 1] = _mm512_maskz_shuffle_f64x2(0xFF, pairs[half + odd], pairs[half + 2 + odd], 0xDD);
    }
  }
  // quads[q] for q = 0, 1, 2, 3: components (0, 4), (2, 6), (1, 5), (3, 7) of rows 0 .. 3; 4 .. 7 of rows 4 .. 7.
  static constexpr int kFirst[4] = {0, 2, 1, 3};
  for (int q = 0; q < 4; ++q) {
    out[kFirst[q]] = _mm512_maskz_shuffle_f64x2(0xFF, quads[q], quads[q + 4], 0x88);
    out[kFirst[q] + 4] = _mm512_maskz_shuffle_f64x2(0xFF, quads[q], quads[q + 4], 0xDD);
  }
}

// Stores the first N registers of `x` as the rows of `to`.
template <int N>
TRINDLE_DIRECT_AVX512 inline void store_rows(const __m512d* x, double (&to)[N][8]) noexcept {
  for (int c = 0; c < N; ++c) _mm512_storeu_pd(to[c], x[c]);
}

// intrinsic::apply_factor lane by lane, lane l under its own factor (re[l], im[l]), the rule's cases
// found once as masks. Lanes in none of the masks have the factor 1.
struct LaneFactor {
  __m512d re, im;
  __mmask8 negative, real, imaginary, general;
};

TRINDLE_DIRECT_AVX512 inline LaneFactor lane_factor(__m512d re, __m512d im) noexcept {
  LaneFactor f;
  f.re = re;
  f.im = im;
  const __mmask8 im_zero = _mm512_cmp_pd_mask(f.im, _mm512_setzero_pd(), _CMP_EQ_OQ);
  const __mmask8 one = im_zero & _mm512_cmp_pd_mask(f.re, _mm512_set1_pd(1.0), _CMP_EQ_OQ);
  f.negative = im_zero & _mm512_cmp_pd_mask(f.re, _mm512_set1_pd(-1.0), _CMP_EQ_OQ);
  f.real = im_zero & ~one & ~f.negative;
  const __mmask8 re_zero = _mm512_cmp_pd_mask(f.re, _mm512_setzero_pd(), _CMP_EQ_OQ);
  f.imaginary = ~im_zero & re_zero;
  f.general = ~im_zero & ~re_zero;
  return f;
}

TRINDLE_DIRECT_AVX512 inline void apply_lane_factor(const LaneFactor& f, __m512d x_re, __m512d x_im, __m512d& re,
                                                    __m512d& im) noexcept {
  re = negated(x_re, f.negative);
  im = negated(x_im, f.negative);
  if ((f.real | f.imaginary | f.general) == 0) return;
  re = _mm512_mask_mul_pd(re, f.real, x_re, f.re);
  im = _mm512_mask_mul_pd(im, f.real, x_im, f.re);
  re = _mm512_mask_mov_pd(re, f.imaginary, negated(_mm512_mul_pd(x_im, f.im), 0xFF));
  im = _mm512_mask_mul_pd(im, f.imaginary, x_re, f.im);
  re = _mm512_mask_sub_pd(re, f.general, _mm512_mul_pd(x_re, f.re), _mm512_mul_pd(x_im, f.im));
  im = _mm512_mask_add_pd(im, f.general, _mm512_mul_pd(x_im, f.re), _mm512_mul_pd(x_re, f.im));
}

// The lanes of two rows of eight values that are at most `low` (first row) or `high` (second row).
TRINDLE_DIRECT_AVX512 inline __mmask16 rows_at_most(const std::uint32_t (&rows)[2][8], std::uint32_t low,
                                                    std::uint32_t high) noexcept {
  const __m512i bounds =
      _mm512_mask_mov_epi32(_mm512_set1_epi32(static_cast<int>(low)), 0xFF00, _mm512_set1_epi32(static_cast<int>(high)));
  return _mm512_cmp_epu32_mask(_mm512_loadu_si512(rows), bounds, _MM_CMPINT_LE);
}

// Whether a group's indices lie inside what the program covers, lane by lane (the checks an entry
// meets, on the planned copies), two rows of eight at a time.
TRINDLE_DIRECT_AVX512 inline bool lane_group_inside(const InteractionLaneGroup& group,
                                                    const InteractionProgram& program) noexcept {
  const std::uint32_t components = program.required_components, factors = program.required_factors;
  const std::uint32_t planes = program.required_momentum_planes;
  const unsigned parts = group.has_part[0] | (unsigned{group.has_part[1]} << 8);
  if (components < 4 || factors == 0 || planes == 0 || (components < 6 && parts != 0)) return false;
  const std::uint32_t vector_last = components - 4, tensor_last = components < 6 ? 0 : components - 6;
  const unsigned inside = rows_at_most(group.vectors, vector_last, vector_last) &
                          (rows_at_most(group.tensors, tensor_last, tensor_last) | ~parts) &
                          rows_at_most(group.momenta, planes - 1, planes - 1) &
                          rows_at_most(group.target, vector_last, factors - 1) &
                          (rows_at_most(group.part_factors, factors - 1, factors - 1) | ~parts);
  return (inside & 0xFFFF) == 0xFFFF;
}

// Tensor components 0 .. 5 of the lanes in `has` (zero in the others) as rows of `re` and `im`.
TRINDLE_DIRECT_AVX512 inline void load_lane_tensors(const DirectWorkspaceView& workspace,
                                                    const std::uint32_t (&tensor)[8], __mmask8 has, double (&re)[6][8],
                                                    double (&im)[6][8]) noexcept {
  __m512d rows_re[8], rows_im[8], columns[8];
  for (int l = 0; l < kLaneEntries; ++l) {
    const bool present = ((has >> l) & 1) != 0;
    rows_re[l] = present ? load_six(workspace.current_re + tensor[l]) : _mm512_setzero_pd();
    rows_im[l] = present ? load_six(workspace.current_im + tensor[l]) : _mm512_setzero_pd();
  }
  transpose_lanes(rows_re, columns);
  store_rows<6>(columns, re);
  transpose_lanes(rows_im, columns);
  store_rows<6>(columns, im);
}

// The factors of one part, lane by lane, with the rule's cases. (Built in registers: a register
// loaded from eight scalars just stored would wait for the stores.)
TRINDLE_DIRECT_AVX512 inline LaneFactor load_lane_factor(const DirectSplitPlanes& factors,
                                                         const std::uint32_t (&index)[8]) noexcept {
  const auto lanes = [&](const double* plane) {
    return std::array<double, 8>{plane[index[0]], plane[index[1]], plane[index[2]], plane[index[3]],
                                 plane[index[4]], plane[index[5]], plane[index[6]], plane[index[7]]};
  };
  const std::array<double, 8> re = lanes(factors.re), im = lanes(factors.im);
  return lane_factor(_mm512_setr_pd(re[0], re[1], re[2], re[3], re[4], re[5], re[6], re[7]),
                     _mm512_setr_pd(im[0], im[1], im[2], im[3], im[4], im[5], im[6], im[7]));
}

// A group that `lane_group_inside` admits.
TRINDLE_DIRECT_AVX512 inline void run_lane_group(const InteractionLaneGroup& group, const Complex& color,
                                                 const Complex& tensor_vector, const DirectWorkspaceView& workspace,
                                                 const DirectMomentumView& momenta, const DirectSplitPlanes& factors,
                                                 const InteractionProgram& program) {
  const double* re = workspace.current_re;
  const double* im = workspace.current_im;
  const double* k = momenta.momenta;
  alignas(64) double e1r[4][8], e1i[4][8], e2r[4][8], e2i[4][8], k1[4][8], k2[4][8];
  {
    __m512d rows[3][8], columns[8];
    for (int l = 0; l < kLaneEntries; ++l) {
      const std::uint32_t left = group.vectors[0][l], right = group.vectors[1][l];
      rows[0][l] = load_pair(re + left, im + left);
      rows[1][l] = load_pair(re + right, im + right);
      rows[2][l] = load_pair(k + 4 * std::uint64_t{group.momenta[0][l]}, k + 4 * std::uint64_t{group.momenta[1][l]});
    }
    transpose_lanes(rows[0], columns);
    store_rows<4>(columns, e1r);
    store_rows<4>(columns + 4, e1i);
    transpose_lanes(rows[1], columns);
    store_rows<4>(columns, e2r);
    store_rows<4>(columns + 4, e2i);
    transpose_lanes(rows[2], columns);
    store_rows<4>(columns, k1);
    store_rows<4>(columns + 4, k2);
  }
  // The parts: the scaled vertex, then the scaled contractions of the lanes with tensor parts.
  const __mmask8 has_part[3] = {0xFF, group.has_part[0], group.has_part[1]};
  __m512d part_re[3][4], part_im[3][4];
  {
    alignas(64) double vr[4][8], vi[4][8];
    intrinsic::three_vector_value<8>(e1r, e1i, e2r, e2i, k1, k2, vr, vi);
    for (int mu = 0; mu < 4; ++mu) {
      part_re[0][mu] = _mm512_loadu_pd(vr[mu]);
      part_im[0][mu] = _mm512_loadu_pd(vi[mu]);
      multiply<8>(color, part_re[0][mu], part_im[0][mu]);
    }
  }
  for (int p = 1; p < 3; ++p) {
    const __mmask8 has = has_part[p];
    if (has == 0) continue;
    alignas(64) double tr[6][8], ti[6][8], vr[4][8], vi[4][8], jr[4][8], ji[4][8];
    load_lane_tensors(workspace, group.tensors[p - 1], has, tr, ti);
    const __mmask8 e2 = group.meets_e2[p - 1];
    for (int mu = 0; mu < 4; ++mu) {
      _mm512_storeu_pd(vr[mu], _mm512_mask_blend_pd(e2, _mm512_loadu_pd(e1r[mu]), _mm512_loadu_pd(e2r[mu])));
      _mm512_storeu_pd(vi[mu], _mm512_mask_blend_pd(e2, _mm512_loadu_pd(e1i[mu]), _mm512_loadu_pd(e2i[mu])));
    }
    intrinsic::tensor_vector_value<8>(tr, ti, vr, vi, jr, ji);
    for (int mu = 0; mu < 4; ++mu) {
      part_re[p][mu] = _mm512_loadu_pd(jr[mu]);
      part_im[p][mu] = _mm512_loadu_pd(ji[mu]);
      multiply<8>(tensor_vector, part_re[p][mu], part_im[p][mu]);
    }
  }
  // The present parts under their factors, in the program's order: a lane's first term starts its sum.
  static constexpr int kForward[3] = {0, 1, 2};
  static constexpr int kReversed[3] = {1, 2, 0};
  const int* order = program.reversed_order != 0 ? kReversed : kForward;
  const std::uint32_t (*const factor_of[3])[8] = {&group.target[1], &group.part_factors[0],
                                                  &group.part_factors[1]};
  // Every lane's sum is assigned by its first present part (part 0 is present in every lane), so
  // the vertex part is only the registers' first contents.
  __m512d sums[8];
  for (int mu = 0; mu < 4; ++mu) {
    sums[mu] = part_re[0][mu];
    sums[mu + 4] = part_im[0][mu];
  }
  __mmask8 started = 0;
  for (int i = 0; i < 3; ++i) {
    const int p = order[i];
    const __mmask8 has = has_part[p];
    if (has == 0) continue;
    // Lanes without the part take none of its terms: one shared factor serves them all.
    const std::uint32_t shared = (*factor_of[p])[std::countr_zero(has)];
    const LaneFactor f = ((group.uniform_factor >> p) & 1) != 0
                             ? lane_factor(_mm512_set1_pd(factors.re[shared]), _mm512_set1_pd(factors.im[shared]))
                             : load_lane_factor(factors, *factor_of[p]);
    const __mmask8 first = has & ~started, later = has & started;
    for (int mu = 0; mu < 4; ++mu) {
      __m512d term_re, term_im;
      apply_lane_factor(f, part_re[p][mu], part_im[p][mu], term_re, term_im);
      sums[mu] = _mm512_mask_add_pd(_mm512_mask_mov_pd(sums[mu], first, term_re), later, sums[mu], term_re);
      sums[mu + 4] = _mm512_mask_add_pd(_mm512_mask_mov_pd(sums[mu + 4], first, term_im), later, sums[mu + 4], term_im);
    }
    started |= has;
  }
  __m512d values[8];
  transpose_lanes(sums, values);
  for (int l = 0; l < kLaneEntries; ++l) {
    Avx512Forms::write_vector(workspace, group.target[0][l], values[l], ((group.overwrite >> l) & 1) != 0);
  }
}

// The entries in the forms of one set.
template <class Forms, bool Tensor>
[[gnu::always_inline]] inline void packed_entries(const Complex& color, const Complex& tensor_vector,
                                                  const Complex& vector_wedge, const DirectWorkspaceView& workspace,
                                                  const DirectMomentumView& momenta, const DirectSplitPlanes& factors,
                                                  const InteractionProgram& program) {
  const std::vector<InteractionEntry>& entries = program.entries;
  [[maybe_unused]] std::size_t group = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const InteractionEntry& entry = entries[i];
    if constexpr (Forms::kPairs && !Tensor) {
      // The planned lane groups side by side, once their entries' output ranges and their indices
      // pass the checks (else entry by entry, which refuses them in order), else two entries where
      // the second reads nothing the first writes.
      const bool group_next = group < program.lane_groups.size() && program.lane_groups[group].first_entry == i + 1;
      if (group < program.lane_groups.size() && program.lane_groups[group].first_entry == i) {
        const InteractionLaneGroup& lanes = program.lane_groups[group++];
        if (lane_group_ranges_hold(&entry, program) && lane_group_inside(lanes, program)) {
          run_lane_group(lanes, color, tensor_vector, workspace, momenta, factors, program);
          i += kLaneEntries - 1;
          continue;
        }
      }
      if (!group_next && i + 1 < entries.size() && entries_pair(entry, entries[i + 1], program)) {
        run_entry_pair(entry, entries[i + 1], color, tensor_vector, workspace, momenta, factors, program);
        ++i;
        continue;
      }
    }
    const bool left_tensor = entry.kind == 0 || entry.kind == 1;
    check_interaction_entry(entry, program);
    typename Forms::Operands x;
    Forms::load(entry, workspace, momenta, x);
    // The scaled vertex, then the scaled contractions of the tensor parts.
    typename Forms::Vector parts[3];
    Forms::vertex(color, x, parts[0]);
    const bool oriented = (entry.orientation & 1) != 0;
    if (entry.kind == 3) {
      Forms::contraction(tensor_vector, workspace, entry.right_tensor, x, oriented, parts[1]);
    } else if (left_tensor) {
      Forms::contraction(tensor_vector, workspace, entry.left_tensor, x, entry.kind == 1, parts[1]);
      Forms::contraction(tensor_vector, workspace, entry.right_tensor, x, oriented, parts[2]);
    }
    write_vector_targets<Forms>(entry, parts, present_parts(entry.kind), workspace, factors, program);

    if constexpr (Tensor) {
      if (entry.tensor_output_start > entry.tensor_output_end ||
          entry.tensor_output_end > program.tensor_targets.size()) {
        throw TrindleError::integrity("interaction tensor-output range is out of bounds");
      }
      typename Forms::Tensor wedge;
      Forms::wedge(vector_wedge, x, wedge);
      for (std::uint32_t t = entry.tensor_output_start; t < entry.tensor_output_end; ++t) {
        const InteractionTensorTarget& target = program.tensor_targets[t];
        TRINDLE_INVARIANT(std::uint64_t{target.destination} + 6 <= program.required_components &&
                              target.factor < program.required_factors,
                          "interaction tensor target");
        Forms::write_tensor(workspace, target.destination, interaction_factor(factors, target.factor), wedge,
                            target.overwrite != 0);
      }
    } else {
      check_no_tensor_outputs(entry);
    }
  }
}

template <bool Tensor>
TRINDLE_DIRECT_AVX512 void entries_avx512(const Complex& color, const Complex& tensor_vector,
                                          const Complex& vector_wedge, const DirectWorkspaceView& workspace,
                                          const DirectMomentumView& momenta, const DirectSplitPlanes& factors,
                                          const InteractionProgram& program) {
  packed_entries<Avx512Forms, Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
}

template <bool Tensor>
TRINDLE_DIRECT_AVX2 void entries_avx2(const Complex& color, const Complex& tensor_vector, const Complex& vector_wedge,
                                      const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                      const DirectSplitPlanes& factors, const InteractionProgram& program) {
  packed_entries<Avx2Forms, Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
}

}  // namespace packed_stage

template <bool Closing, bool Tensor>
void run_interaction_entries(const Complex& color, const Complex& tensor_vector, const Complex& vector_wedge,
                             const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                             const DirectSplitPlanes& factors, const InteractionProgram& program) {
  // A closing vector, or a wider pitch, runs the entries above.
  const bool packed = !Closing && workspace.point_pitch == 1;
  switch (active_lane_isa()) {
    case LaneIsa::avx512:
      if (packed) {
        return packed_stage::entries_avx512<Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors,
                                                    program);
      }
      [[fallthrough]];
    case LaneIsa::avx2:
      if (packed) {
        return packed_stage::entries_avx2<Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors,
                                                  program);
      }
      return interaction_entries_avx2<Closing, Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors,
                                                       program);
    case LaneIsa::baseline: break;
  }
  interaction_entries_baseline<Closing, Tensor>(color, tensor_vector, vector_wedge, workspace, momenta, factors,
                                                program);
}

}  // namespace

bool entries_read_no_vector_target(const InteractionProgram& program) {
  std::vector<std::uint64_t> destinations;
  destinations.reserve(program.vector_targets.size());
  for (const InteractionVectorTarget& target : program.vector_targets) destinations.push_back(target.destination);
  std::sort(destinations.begin(), destinations.end());
  // A target's four components [d, d + 4) meet [base, base + count) when base - 3 <= d < base + count.
  const auto written = [&](std::uint64_t base, std::uint64_t count) {
    const auto it = std::lower_bound(destinations.begin(), destinations.end(), base < 3 ? 0 : base - 3);
    return it != destinations.end() && *it < base + count;
  };
  for (const InteractionEntry& entry : program.entries) {
    const bool left_tensor = entry.kind == 0 || entry.kind == 1;
    if (written(entry.left_vector, 4) || written(entry.right_vector, 4) ||
        (entry.kind != 2 && written(entry.right_tensor, 6)) || (left_tensor && written(entry.left_tensor, 6))) {
      return false;
    }
  }
  return true;
}

void plan_interaction_lanes(InteractionProgram& program) {
  program.lane_groups.clear();
  if (!entries_read_no_vector_target(program)) return;
  const std::vector<InteractionEntry>& entries = program.entries;
  // An entry that passes every check the kernel makes and has one vector target.
  const auto lane_ready = [&](const InteractionEntry& entry) {
    if (!packed_stage::passes_entry_checks(entry, program) ||
        std::uint64_t{entry.vector_output_start} + 1 != entry.vector_output_end) {
      return false;
    }
    return packed_stage::vector_target_inside(program.vector_targets[entry.vector_output_start],
                                              packed_stage::present_parts(entry.kind), program);
  };
  std::size_t i = 0;
  while (i + kLaneEntries <= entries.size()) {
    bool ready = true;
    for (int l = 0; l < kLaneEntries && ready; ++l) ready = lane_ready(entries[i + std::size_t(l)]);
    if (!ready) {
      ++i;
      continue;
    }
    InteractionLaneGroup group{};
    group.first_entry = i;
    for (int l = 0; l < kLaneEntries; ++l) {
      const InteractionEntry& entry = entries[i + std::size_t(l)];
      const InteractionVectorTarget& target = program.vector_targets[entry.vector_output_start];
      const bool left_tensor = entry.kind <= 1, right_tensor = entry.kind != 2, oriented = (entry.orientation & 1) != 0;
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << l);
      group.vectors[0][l] = entry.left_vector;
      group.vectors[1][l] = entry.right_vector;
      group.momenta[0][l] = entry.left_momentum;
      group.momenta[1][l] = entry.right_momentum;
      group.target[0][l] = target.destination;
      group.target[1][l] = target.vertex_factor;
      if (target.overwrite != 0) group.overwrite |= bit;
      if (right_tensor) {
        // Part 1: the right tensor of kind 3 (meeting e2 when oriented), else the left tensor
        // (meeting e2 for kind 1).
        group.has_part[0] |= bit;
        group.tensors[0][l] = left_tensor ? entry.left_tensor : entry.right_tensor;
        group.part_factors[0][l] = target.first_factor;
        if (left_tensor ? entry.kind == 1 : oriented) group.meets_e2[0] |= bit;
      }
      if (left_tensor) {
        // Part 2: the right tensor, meeting e2 when oriented.
        group.has_part[1] |= bit;
        group.tensors[1][l] = entry.right_tensor;
        group.part_factors[1][l] = target.second_factor;
        if (oriented) group.meets_e2[1] |= bit;
      }
    }
    // A part whose lanes share one factor index takes its factor registers from that one factor.
    const std::uint32_t (*const factor_of[3])[8] = {&group.target[1], &group.part_factors[0], &group.part_factors[1]};
    const std::uint8_t has_part[3] = {0xFF, group.has_part[0], group.has_part[1]};
    for (int p = 0; p < 3; ++p) {
      if (has_part[p] == 0) continue;
      const std::uint32_t shared = (*factor_of[p])[std::countr_zero(has_part[p])];
      bool uniform = true;
      for (int l = 0; l < kLaneEntries; ++l) {
        uniform = uniform && (((has_part[p] >> l) & 1) == 0 || (*factor_of[p])[l] == shared);
      }
      if (uniform) group.uniform_factor |= static_cast<std::uint8_t>(1u << p);
    }
    program.lane_groups.push_back(group);
    i += kLaneEntries;
  }
}

void run_color_ordered_interaction_program(const InteractionBundle& bundle, const DirectWorkspaceView& workspace,
                                           const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                           const DirectSplitPlanes& factors, const InteractionProgram& program) {
  const bool tensor = !program.tensor_targets.empty();
  if (bundle.color == nullptr || bundle.tensor_vector == nullptr || (tensor && bundle.vector_wedge == nullptr)) {
    throw TrindleError::evaluation("direct interaction bundle has a null intrinsic context");
  }
  const std::uint64_t pitch = workspace.point_pitch;
  if (workspace.current_re == nullptr || workspace.current_im == nullptr || pitch == 0) {
    throw TrindleError::evaluation("direct interaction current arena is unavailable");
  }
  std::uint64_t required = 0;
  if (!checked_mul(program.required_components, pitch, required) || workspace.current_len < required) {
    throw TrindleError::evaluation("direct interaction current arena is too short");
  }
  std::uint64_t momentum_scalars = 0;
  if (!checked_mul(4 * std::uint64_t{program.required_momentum_planes}, pitch, momentum_scalars)) {
    throw TrindleError::evaluation("direct interaction momentum arena overflows");
  }
  if (momenta.momenta == nullptr || momenta.lorentz_component_count != 4 || momenta.point_pitch != pitch ||
      momenta.momentum_plane_count < program.required_momentum_planes || momenta.scalar_count < momentum_scalars) {
    throw TrindleError::evaluation("direct interaction momentum arena does not cover its cold program");
  }
  if (program.required_parameters != 0 &&
      (parameters.re == nullptr || parameters.im == nullptr || parameters.count < program.required_parameters)) {
    throw TrindleError::evaluation("direct interaction parameter catalog does not cover its cold program");
  }
  if (program.required_factors != 0 &&
      (factors.re == nullptr || factors.im == nullptr || factors.count < program.required_factors)) {
    throw TrindleError::evaluation("direct interaction factor catalog does not cover its cold program");
  }
  const Complex color = resolve_stage_scale(*bundle.color, parameters, "interaction color scale is unavailable");
  const Complex tensor_vector =
      resolve_stage_scale(*bundle.tensor_vector, parameters, "interaction tensor-vector scale is unavailable");
  Complex vector_wedge;
  if (tensor) {
    vector_wedge =
        resolve_stage_scale(*bundle.vector_wedge, parameters, "interaction vector-wedge scale is unavailable");
  }
  const bool closing = program.closing_vector.has_value();
  if (!closing && !tensor) {
    run_color_ordered_interaction_fanout({color.re, color.im}, {tensor_vector.re, tensor_vector.im}, workspace,
                                         momenta, factors, program);
  } else if (closing && tensor) {
    run_interaction_entries<true, true>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
  } else if (closing) {
    run_interaction_entries<true, false>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
  } else {
    run_interaction_entries<false, true>(color, tensor_vector, vector_wedge, workspace, momenta, factors, program);
  }
}

void run_color_ordered_interaction_fanout(std::complex<double> color_scale, std::complex<double> tensor_vector_scale,
                                          const DirectWorkspaceView& workspace, const DirectMomentumView& momenta,
                                          const DirectSplitPlanes& factors, const InteractionProgram& program) {
  run_interaction_entries<false, false>({color_scale.real(), color_scale.imag()},
                                        {tensor_vector_scale.real(), tensor_vector_scale.imag()}, {}, workspace,
                                        momenta, factors, program);
}

void apply_terminal_interaction_closures(const DirectWorkspaceView& workspace, const DirectSplitPlanes& factors,
                                         std::span<const TerminalInteractionClosure> closures,
                                         std::uint32_t amplitude_components) {
  const std::uint64_t pitch = workspace.point_pitch;
  if (pitch == 0 || workspace.current_re == nullptr || workspace.current_im == nullptr ||
      workspace.amplitude_re == nullptr || workspace.amplitude_im == nullptr || factors.re == nullptr ||
      factors.im == nullptr) {
    throw TrindleError::evaluation("terminal interaction closure arenas are unavailable");
  }
  std::uint64_t required = 0;
  if (!checked_mul(amplitude_components, pitch, required) || workspace.amplitude_len < required) {
    throw TrindleError::evaluation("terminal interaction amplitude arena is too short");
  }
  for (const TerminalInteractionClosure& closure : closures) {
    const std::uint64_t source = std::uint64_t{closure.source_component} * pitch;
    TRINDLE_INVARIANT(source < workspace.current_len && closure.destination < amplitude_components &&
                          closure.factor < factors.count,
                      "terminal interaction closure");
    const Complex added = intrinsic::apply_factor(interaction_factor(factors, closure.factor),
                                                  {workspace.current_re[source], workspace.current_im[source]});
    const std::uint64_t destination = std::uint64_t{closure.destination} * pitch;
    workspace.amplitude_re[destination] = workspace.amplitude_re[destination] + added.re;
    workspace.amplitude_im[destination] = workspace.amplitude_im[destination] + added.im;
  }
}

}  // namespace trindle
