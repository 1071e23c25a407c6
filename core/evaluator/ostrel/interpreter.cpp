// The block interpreter. A call binds the calling thread's scratch (work slots and the table of
// vector sources) to the kernel and a stride, points the input sources at the caller's data for
// each block and runs the operations over the block, each operation a loop over its points that
// the compiler vectorises. Products and sums are rounded separately, never contracted, so a point
// gets the same value whatever block, lane or path evaluates it.
#include <algorithm>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "evaluator/ostrel/kernel.hpp"

namespace trindle::ostrel {
namespace {

// Points per block: the work slots of a block stay in the first-level cache for kernels of a few
// dozen live registers.
constexpr std::size_t kInterpreterBlock = 64;

// A growable buffer of doubles on a 64-byte boundary.
class AlignedDoubles {
 public:
  AlignedDoubles() = default;
  // The buffer is owned through a raw pointer, so a copy would free the same memory twice.
  AlignedDoubles(const AlignedDoubles&) = delete;
  AlignedDoubles& operator=(const AlignedDoubles&) = delete;
  ~AlignedDoubles() { std::free(data_); }

  double* data() const noexcept { return data_; }

  // Growing discards the old contents, and every pointer taken from data() before it becomes
  // invalid. A request within the capacity changes nothing, so the buffer never shrinks.
  void reserve(std::size_t count) {
    if (count <= capacity_) return;
    // The size is rounded up to a multiple of the alignment, as std::aligned_alloc expects. For
    // 100 doubles, 800 bytes become 832, and the capacity is then 104.
    const std::size_t bytes = (count * sizeof(double) + 63) / 64 * 64;
    void* fresh = std::aligned_alloc(64, bytes);
    if (fresh == nullptr) throw std::bad_alloc();
    // The old buffer is released only once the new one exists, so a failed allocation leaves this
    // object as it was.
    std::free(data_);
    data_ = static_cast<double*>(fresh);
    capacity_ = bytes / sizeof(double);
  }

 private:
  double* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The calling thread's scratch, bound to one layout at a time.
class InterpreterScratch {
 public:
  // Lays out the source tables: entries 0 to registers - 1 point into the work slots, and the
  // entries after them belong to the kernel's inputs. The input entries are not set here, so each
  // caller must fill them after binding and before running any operation.
  void bind(const Kernel& kernel, std::size_t stride) {
    const std::size_t inputs = kernel.inputs.size();
    // The layout depends only on these three numbers, so different kernels that agree on them
    // share one binding. The input entries may then still hold an earlier call's addresses.
    if (kernel.registers == registers_ && inputs == inputs_ && stride == stride_) return;
    slots_.reserve(std::size_t{kernel.registers} * 2 * stride);
    source_re_.resize(kernel.registers + inputs);
    source_im_.resize(kernel.registers + inputs);
    for (std::size_t r = 0; r < kernel.registers; ++r) {
      // Each register takes 2 * stride doubles, real parts first and imaginary parts a stride
      // later. With a stride of 64, register 3 has its real parts at 384 and its imaginary parts
      // at 448.
      source_re_[r] = slots_.data() + r * 2 * stride;
      source_im_[r] = source_re_[r] + stride;
    }
    registers_ = kernel.registers;
    inputs_ = inputs;
    stride_ = stride;
  }

  double* slots() const noexcept { return slots_.data(); }
  std::size_t stride() const noexcept { return stride_; }
  const double** source_re() noexcept { return source_re_.data(); }
  const double** source_im() noexcept { return source_im_.data(); }
  // The pointer holds until a later call asks for more than the capacity, and the contents are
  // whatever the last use left there.
  double* staging(std::size_t count) {
    staging_.reserve(count);
    return staging_.data();
  }

 private:
  AlignedDoubles slots_;
  AlignedDoubles staging_;
  std::vector<const double*> source_re_;
  std::vector<const double*> source_im_;
  std::size_t registers_ = 0;
  std::size_t inputs_ = 0;
  std::size_t stride_ = 0;
};

InterpreterScratch& thread_scratch() {
  // One scratch per thread lets calls on different threads run without a lock. It is kept between
  // calls, so repeated calls with the same layout neither allocate nor rebuild the tables.
  thread_local InterpreterScratch scratch;
  return scratch;
}

// The points of a block: N when it is known at compile time, else n.
template <std::size_t N>
constexpr std::size_t block_points(std::size_t n) noexcept {
  // With a nonzero N the argument n is ignored, so a caller must pick an N equal to its real point
  // count.
  return N != 0 ? N : n;
}

// In this and the other block loops, __restrict promises that the destination does not overlap an
// operand. An operation must therefore not write a register that it also reads. Two operands may
// be the same register, since neither is written.
template <std::size_t N>
inline void block_add(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                      const double* __restrict ai, const double* __restrict br, const double* __restrict bi,
                      std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    dr[l] = ar[l] + br[l];
    di[l] = ai[l] + bi[l];
  }
}

template <std::size_t N>
inline void block_add_constant(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                               const double* __restrict ai, double cr, double ci, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    dr[l] = ar[l] + cr;
    di[l] = ai[l] + ci;
  }
}

// The product is written out in real arithmetic: (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
// There is no recovery step for infinities, so infinity + 0i times 1 + 0i has a not-a-number
// imaginary part, from infinity * 0.
template <std::size_t N>
inline void block_multiply(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                           const double* __restrict ai, const double* __restrict br, const double* __restrict bi,
                           std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    const double a = ar[l], b = ai[l], c = br[l], d = bi[l];
    dr[l] = a * c - b * d;
    di[l] = a * d + b * c;
  }
}

template <std::size_t N>
inline void block_multiply_constant(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                                    const double* __restrict ai, double c, double d, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    const double a = ar[l], b = ai[l];
    dr[l] = a * c - b * d;
    di[l] = a * d + b * c;
  }
}

// 1 / (c + di) by Smith's method, which neither overflows nor underflows for large or small parts;
// the reciprocal of zero is an infinity (and a not-a-number imaginary part), as C's division has it.
inline void block_reciprocal(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                             const double* __restrict ai, std::size_t n) {
  for (std::size_t l = 0; l < n; ++l) {
    const double c = ar[l], d = ai[l];
    // Zero needs its own case because the ratio below would be 0 / 0 and make both parts
    // not-a-number. The infinity takes the sign of the real part, so -0.0 gives minus infinity.
    if (c == 0.0 && d == 0.0) {
      dr[l] = std::copysign(std::numeric_limits<double>::infinity(), c);
      di[l] = std::numeric_limits<double>::quiet_NaN();
    } else if (std::fabs(c) >= std::fabs(d)) {
      const double r = d / c;
      const double den = c + d * r;
      dr[l] = 1.0 / den;
      di[l] = -r / den;
    } else {
      // The mirrored case, also reached when a part is not-a-number, since the comparison above is
      // then false. For 3 + 4i, r = 0.75 and den = 2.25 + 4 = 6.25, which gives 0.12 - 0.16i.
      const double r = c / d;
      const double den = c * r + d;
      dr[l] = r / den;
      di[l] = -1.0 / den;
    }
  }
}

// Runs a complex function one point at a time, reading both parts of a point before either result
// is stored.
template <typename F>
inline void block_apply(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                        const double* __restrict ai, std::size_t n, F f) {
  for (std::size_t l = 0; l < n; ++l) {
    const std::complex<double> w = f(std::complex<double>(ar[l], ai[l]));
    dr[l] = w.real();
    di[l] = w.imag();
  }
}

inline void block_call(MirFunction function, double* dr, double* di, const double* ar, const double* ai,
                       std::size_t n) {
  using C = std::complex<double>;
  switch (function) {
    case MirFunction::Exp: return block_apply(dr, di, ar, ai, n, [](C z) { return std::exp(z); });
    case MirFunction::Log: return block_apply(dr, di, ar, ai, n, [](C z) { return std::log(z); });
    case MirFunction::Sqrt: return block_apply(dr, di, ar, ai, n, [](C z) { return std::sqrt(z); });
    case MirFunction::Sin: return block_apply(dr, di, ar, ai, n, [](C z) { return std::sin(z); });
    case MirFunction::Cos: return block_apply(dr, di, ar, ai, n, [](C z) { return std::cos(z); });
  }
}

// d = a x b + c, the product rounded first, the sum in the stream's order.
template <std::size_t N>
inline void block_multiply_add(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                               const double* __restrict ai, const double* __restrict br, const double* __restrict bi,
                               const double* __restrict cr, const double* __restrict ci, bool product_first,
                               std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    const double a = ar[l], b = ai[l], c = br[l], d = bi[l];
    const double pr = a * c - b * d;
    const double pi = a * d + b * c;
    // Both orders give the same sum for ordinary numbers. The order can only show when both terms
    // are not-a-number, in which payload is passed on.
    dr[l] = product_first ? pr + cr[l] : cr[l] + pr;
    di[l] = product_first ? pi + ci[l] : ci[l] + pi;
  }
}

// The multiplier is one constant for the whole block while the addend varies by point. The
// roundings are those of block_multiply_constant followed by block_add.
template <std::size_t N>
inline void block_multiply_constant_add(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                                        const double* __restrict ai, double c, double d, const double* __restrict cr,
                                        const double* __restrict ci, bool product_first, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    const double a = ar[l], b = ai[l];
    const double pr = a * c - b * d;
    const double pi = a * d + b * c;
    dr[l] = product_first ? pr + cr[l] : cr[l] + pr;
    di[l] = product_first ? pi + ci[l] : ci[l] + pi;
  }
}

// Here the addend is the constant. The brackets keep each product complete before the constant is
// added, and the product is always the left term.
template <std::size_t N>
inline void block_multiply_add_constant(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                                        const double* __restrict ai, const double* __restrict br,
                                        const double* __restrict bi, double er, double ei, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    const double a = ar[l], b = ai[l], c = br[l], d = bi[l];
    dr[l] = (a * c - b * d) + er;
    di[l] = (a * d + b * c) + ei;
  }
}

template <std::size_t N>
inline void block_select(double* __restrict dr, double* __restrict di, const double* __restrict cr,
                         const double* __restrict ci, const double* __restrict ar, const double* __restrict ai,
                         const double* __restrict br, const double* __restrict bi, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    // A condition counts as true when either part is nonzero, so 0 + 1i and not-a-number both take
    // a, while -0.0 + 0i takes b. The single | evaluates both comparisons without a branch, and
    // both arms have been computed by then.
    const bool taken = (cr[l] != 0.0) | (ci[l] != 0.0);
    dr[l] = taken ? ar[l] : br[l];
    di[l] = taken ? ai[l] : bi[l];
  }
}

template <std::size_t N>
inline void block_copy(double* __restrict dr, double* __restrict di, const double* __restrict ar,
                       const double* __restrict ai, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    dr[l] = ar[l];
    di[l] = ai[l];
  }
}

template <std::size_t N>
inline void block_fill(double* __restrict dr, double* __restrict di, double cr, double ci, std::size_t n) {
  for (std::size_t l = 0; l < block_points<N>(n); ++l) {
    dr[l] = cr;
    di[l] = ci;
  }
}

// Runs the operations in list order, so a register must be written by an earlier operation before
// another one reads it. Variable operands index the source tables, which makes registers and
// inputs look alike here, while constant operands index the kernel's constant arrays. The stride
// sets where registers lie and n how many points are computed, so a short last block can use the
// same layout.
template <std::size_t N>
void run_block_ops(const Kernel& kernel, const double* const* sre, const double* const* sim, double* slots,
                   std::size_t stride, std::size_t n) {
  const double* const kr = kernel.constant_re.data();
  const double* const ki = kernel.constant_im.data();
  for (const KernelOp& op : kernel.ops) {
    // The destination is computed from the work slots rather than looked up in the tables, so an
    // operation can write a register but not an input.
    double* const dr = slots + std::size_t{op.d} * 2 * stride;
    double* const di = dr + stride;
    switch (op.code) {
      case KernelCode::AddVV:
        block_add<N>(dr, di, sre[op.a], sim[op.a], sre[op.b], sim[op.b], n);
        break;
      case KernelCode::AddVC:
        block_add_constant<N>(dr, di, sre[op.a], sim[op.a], kr[op.b], ki[op.b], n);
        break;
      case KernelCode::MulVV:
        block_multiply<N>(dr, di, sre[op.a], sim[op.a], sre[op.b], sim[op.b], n);
        break;
      case KernelCode::MulVC:
        block_multiply_constant<N>(dr, di, sre[op.a], sim[op.a], kr[op.b], ki[op.b], n);
        break;
      case KernelCode::Recip:
        block_reciprocal(dr, di, sre[op.a], sim[op.a], n);
        break;
      case KernelCode::Call:
        block_call(static_cast<MirFunction>(op.function), dr, di, sre[op.a], sim[op.a], n);
        break;
      case KernelCode::Select:
        // The condition is operand c; a is the value where it holds and b the value where it does
        // not.
        block_select<N>(dr, di, sre[op.c], sim[op.c], sre[op.a], sim[op.a], sre[op.b], sim[op.b], n);
        break;
      case KernelCode::Copy:
        block_copy<N>(dr, di, sre[op.a], sim[op.a], n);
        break;
      // The one operation whose operand a is an index into the constants and not into the source
      // tables.
      case KernelCode::Broadcast:
        block_fill<N>(dr, di, kr[op.a], ki[op.a], n);
        break;
      // In the multiply-add codes that carry an order, the function field is a flag, nonzero when
      // the product is the left term. Only Call reads it as a MirFunction.
      case KernelCode::MulAddVV:
        block_multiply_add<N>(dr, di, sre[op.a], sim[op.a], sre[op.b], sim[op.b], sre[op.c], sim[op.c],
                              op.function != 0, n);
        break;
      case KernelCode::MulAddVC:
        block_multiply_constant_add<N>(dr, di, sre[op.a], sim[op.a], kr[op.b], ki[op.b], sre[op.c], sim[op.c],
                                       op.function != 0, n);
        break;
      case KernelCode::MulAddCV:
        block_multiply_add_constant<N>(dr, di, sre[op.a], sim[op.a], sre[op.b], sim[op.b], kr[op.c], ki[op.c], n);
        break;
    }
  }
}

// The operations over n points whose input sources are set, then the stores; `output(j)` gives
// where output j's block lies.
template <std::size_t N, typename OutputAt>
void run_block_of(const Kernel& kernel, InterpreterScratch& scratch, std::size_t n, OutputAt&& output) {
  const double* const* sre = scratch.source_re();
  const double* const* sim = scratch.source_im();
  run_block_ops<N>(kernel, sre, sim, scratch.slots(), scratch.stride(), n);
  // Stores come after all operations, so a register must still hold its output value when the list
  // ends. A store's source indexes the constants or the source tables, depending on its constant
  // flag.
  for (const KernelStore& store : kernel.stores) {
    const auto [re, im] = output(store.output);
    if (store.constant) {
      block_fill<N>(re, im, kernel.constant_re[store.source], kernel.constant_im[store.source], n);
    } else {
      block_copy<N>(re, im, sre[store.source], sim[store.source], n);
    }
  }
}

// Whole blocks and the vector widths of lane chunks run with their point count known.
template <typename OutputAt>
void run_block(const Kernel& kernel, InterpreterScratch& scratch, std::size_t n, OutputAt&& output) {
  // Each case passes an N equal to n, and the default passes 0 so that the loops use n itself. The
  // choice affects speed and not the values.
  switch (n) {
    case kInterpreterBlock:
      return run_block_of<kInterpreterBlock>(kernel, scratch, n, output);
    case 4:
      return run_block_of<4>(kernel, scratch, n, output);
    case 2:
      return run_block_of<2>(kernel, scratch, n, output);
    default:
      return run_block_of<0>(kernel, scratch, n, output);
  }
}

struct BlockOutput {
  double* re;
  double* im;
};

}  // namespace

// The descriptors come in pairs, real plane then imaginary plane, with all inputs ahead of the
// outputs. With 3 inputs, output 1 uses planes 8 and 9. The range from first to first + count
// selects the same points in input and output planes.
void run_kernel_planes(const Kernel& kernel, const PlaneDescriptor* planes, std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  InterpreterScratch& scratch = thread_scratch();
  // A call with fewer points than a block uses its own count as stride, which keeps the registers
  // closer together. For 130 points the stride is 64 and the blocks hold 64, 64 and 2 points.
  const std::size_t stride = static_cast<std::size_t>(std::min<std::uint64_t>(count, kInterpreterBlock));
  scratch.bind(kernel, stride);
  // Taken after bind, because resizing the tables there can move them. The offset skips the
  // register entries.
  const double** sre = scratch.source_re() + kernel.registers;
  const double** sim = scratch.source_im() + kernel.registers;
  const PlaneDescriptor* outputs = planes + 2 * kernel.input_count;
  const std::uint64_t end = first + count;
  for (std::uint64_t start = first; start < end; start += stride) {
    for (std::size_t u = 0; u < kernel.inputs.size(); ++u) {
      // Only the input entries move from block to block. kernel.inputs lists the inputs the kernel
      // reads, so slot u may stand for a higher input number.
      sre[u] = planes[2 * kernel.inputs[u]].data + start;
      sim[u] = planes[2 * kernel.inputs[u] + 1].data + start;
    }
    run_block(kernel, scratch, static_cast<std::size_t>(std::min<std::uint64_t>(stride, end - start)),
              [&](std::uint64_t j) { return BlockOutput{outputs[2 * j].data + start, outputs[2 * j + 1].data + start}; });
  }
}

// Evaluates a single block in which each value holds its lanes of real parts followed by its lanes
// of imaginary parts. With 4 lanes, input 2 starts at double 16 and its imaginary parts at 20.
// Outputs are laid out the same way.
void run_kernel_lanes(const Kernel& kernel, std::uint32_t lanes, double* outputs, const double* parameters) {
  InterpreterScratch& scratch = thread_scratch();
  scratch.bind(kernel, lanes);
  const double** sre = scratch.source_re() + kernel.registers;
  const double** sim = scratch.source_im() + kernel.registers;
  for (std::size_t u = 0; u < kernel.inputs.size(); ++u) {
    sre[u] = parameters + 2 * lanes * kernel.inputs[u];
    sim[u] = sre[u] + lanes;
  }
  run_block(kernel, scratch, lanes,
            [&](std::uint64_t j) { return BlockOutput{outputs + 2 * lanes * j, outputs + 2 * lanes * j + lanes}; });
}

// Rows hold interleaved real and imaginary parts, which the block loops can't read directly. Each
// block is therefore gathered into staging, computed there and scattered back into the output
// rows.
void run_kernel_rows(const Kernel& kernel, std::uint64_t rows, const double* parameters, double* outputs) {
  if (rows == 0) return;
  InterpreterScratch& scratch = thread_scratch();
  const std::size_t stride = static_cast<std::size_t>(std::min<std::uint64_t>(rows, kInterpreterBlock));
  scratch.bind(kernel, stride);
  const std::size_t used = kernel.inputs.size();
  // Staging holds one pair of blocks for each input used, then one pair for outputs. With 2 inputs
  // and a stride of 64 that is 384 doubles, with out_re at 256 and out_im at 320.
  double* staging = scratch.staging(used * 2 * stride + 2 * stride);
  double* const out_re = staging + used * 2 * stride;
  double* const out_im = out_re + stride;
  const double** sre = scratch.source_re() + kernel.registers;
  const double** sim = scratch.source_im() + kernel.registers;
  const std::uint64_t in_width = 2 * kernel.input_count;
  const std::uint64_t out_width = 2 * kernel.output_count;
  for (std::uint64_t start = 0; start < rows; start += stride) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stride, rows - start));
    for (std::size_t u = 0; u < used; ++u) {
      double* re = staging + u * 2 * stride;
      double* im = re + stride;
      // Points at the input's real part in the block's first row; stepping by in_width reaches the
      // same input in the next row. With 3 inputs a row is 6 doubles wide, so input 1 of row 2
      // lies at 14 and 15.
      const double* row = parameters + start * in_width + 2 * kernel.inputs[u];
      for (std::size_t l = 0; l < n; ++l) {
        re[l] = row[l * in_width];
        im[l] = row[l * in_width + 1];
      }
      sre[u] = re;
      sim[u] = im;
    }
    // Each store goes through one staged block and is scattered into the rows at once.
    double* rows_out = outputs + start * out_width;
    const double* const* all_re = scratch.source_re();
    const double* const* all_im = scratch.source_im();
    // The operations are called directly and not through run_block, because the stores below need
    // the detour through staging.
    if (n == kInterpreterBlock) {
      run_block_ops<kInterpreterBlock>(kernel, all_re, all_im, scratch.slots(), stride, n);
    } else {
      run_block_ops<0>(kernel, all_re, all_im, scratch.slots(), stride, n);
    }
    for (const KernelStore& store : kernel.stores) {
      if (store.constant) {
        block_fill<0>(out_re, out_im, kernel.constant_re[store.source], kernel.constant_im[store.source], n);
      } else {
        block_copy<0>(out_re, out_im, all_re[store.source], all_im[store.source], n);
      }
      // The staged output pair is reused for every store, so it has to be scattered before the
      // next store overwrites it.
      double* row = rows_out + 2 * store.output;
      for (std::size_t l = 0; l < n; ++l) {
        row[l * out_width] = out_re[l];
        row[l * out_width + 1] = out_im[l];
      }
    }
  }
}

}  // namespace trindle::ostrel
