/*
 * Carries momenta, source states and phases through a crossing. A flat batch is shape-checked and
 * packed four values per leg into points; when a map is given, it is validated once and each point
 * is then rebuilt in target order. Source states take a separate path: a declared state is
 * multiplied by integer factors with overflow detection, and a failure text travels back as a
 * value until the outer function throws it with the source id. Phases come from JSON as a number
 * pair or as quotients of decimal texts. The three paths share no state.
 */
#include "evaluator/crossing/crossing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "common/error.hpp"
#include "records/plan_source_records.hpp"
#include "records/plan_sources.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"

namespace trindle {

namespace {

using Clock = std::chrono::steady_clock;

// A clock that went backwards reports zero.
std::chrono::nanoseconds elapsed_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return elapsed.count() < 0 ? std::chrono::nanoseconds{0} : elapsed;
}

// The map must be a complete target lookup over `leg_count` legs; checked entry by entry, in order.
void check_input_crossing_map(std::span<const InputCrossingEntry> map, std::uint64_t leg_count) {
  if (map.size() != leg_count) {
    fail(ErrorKind::InvalidArgument, "input crossing map has {} entries, expected {}", map.size(), leg_count);
  }
  // The size test comes first, so this table is never larger than the map the caller supplied.
  std::vector<bool> seen(leg_count, false);
  for (const InputCrossingEntry& entry : map) {
    // The range test must precede the lookup in `seen`, which has no bounds check. Sources may
    // repeat: with two legs, targets 0 and 1 may both read source 0.
    if (entry.target >= leg_count || entry.source >= leg_count) {
      fail(ErrorKind::InvalidArgument, "input crossing map references an out-of-range external leg");
    }
    if (seen[entry.target]) fail(ErrorKind::InvalidArgument, "input crossing map contains a duplicate target index");
    seen[entry.target] = true;
  }
  // With exactly leg_count distinct in-range targets every index is named; kept as the last word
  // on the map should the checks above ever loosen.
  for (const bool named : seen) {
    if (!named) fail(ErrorKind::InvalidArgument, "input crossing map does not cover every target index");
  }
}

// Returns true when the product fits. On overflow the builtin still stores the wrapped low bits in
// `out`, so the result must be tested before `out` is used: -2147483648 times -1 returns false.
bool multiply_i32(std::int32_t a, std::int32_t b, std::int32_t& out) noexcept {
  return !__builtin_mul_overflow(a, b, &out);
}

// A decimal number: optional sign, digits with an optional fraction, optional exponent. Values
// beyond the double range round to infinity or zero, as a correctly rounded parse does.
bool parse_decimal(std::string_view text, double& out) {
  // The grammar is checked by hand before converting, because from_chars also accepts texts such
  // as "inf" and "nan" and stops without an error at trailing characters.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  const std::size_t int_digits = digits();
  std::size_t fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction_digits = digits();
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_digits + fraction_digits == 0) return false;
  const std::size_t mantissa_end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != text.size()) return false;

  const std::string_view body = text.substr(mantissa_start);  // from_chars takes no leading '+'
  double value = 0;
  const std::from_chars_result parsed = std::from_chars(body.data(), body.data() + body.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Out of range is either past the largest double or below the smallest subnormal: the
    // decimal exponent of the leading nonzero digit tells which.
    const std::string_view mantissa = text.substr(mantissa_start, mantissa_end - mantissa_start);
    long long leading = 0;
    bool found = false;
    // Power of ten of the digit being looked at. "250" starts at 2 and stops there; "0.004" starts
    // at 0 and finds the 4 at -3.
    long long position = static_cast<long long>(int_digits) - 1;
    for (const char c : mantissa) {
      if (c == '.') continue;
      if (c != '0') {
        leading = position;
        found = true;
        break;
      }
      --position;
    }
    long long exponent = 0;
    if (mantissa_end < text.size()) {
      // The grammar check above guarantees at least one exponent digit, so `text[e]` is in bounds
      // both before and after the sign is skipped.
      std::size_t e = mantissa_end + 1;
      const bool exponent_negative = text[e] == '-';
      if (text[e] == '+' || text[e] == '-') ++e;
      for (; e < text.size(); ++e) {
        // The cap keeps a long run of exponent digits from overflowing the accumulator, and the
        // sign of the sum below still comes out right for texts of any practical length.
        exponent = std::min<long long>(exponent * 10 + (text[e] - '0'), 1LL << 40);
      }
      if (exponent_negative) exponent = -exponent;
    }
    // The sum is the decimal exponent of the whole number: "1e400" gives 0 + 400 and infinity,
    // "0.004e-400" gives -3 - 400 and zero. Comparing with 0 is enough because an out-of-range
    // value lies far from 1 on one side or the other.
    value = (found && leading + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (parsed.ec != std::errc() || parsed.ptr != body.data() + body.size()) {
    return false;
  }
  // The body was converted without its sign, so "-0" becomes negative zero and "-1e999" negative
  // infinity.
  out = negative ? -value : value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Input crossing.

CrossedInputMomenta apply_input_crossing(std::span<const double> momenta, std::uint64_t point_count,
                                         std::uint64_t leg_count, OptionalCrossingMap crossing_map) {
  const Clock::time_point pack_start = Clock::now();
  // The packing loop walks a raw pointer with no bounds test of its own, so the batch shape has to
  // be settled before it starts.
  check_momentum_batch_shape(momenta.size(), point_count, leg_count);

  CrossedInputMomenta result;
  result.points.resize(point_count);
  const double* values = momenta.data();
  for (PointLegs& point : result.points) {
    point.resize(leg_count);
    for (FourMomentum& leg : point) {
      leg = {values[0], values[1], values[2], values[3]};
      values += 4;
    }
  }
  result.pack_time = elapsed_since(pack_start);
  if (!crossing_map) return result;

  const Clock::time_point crossing_start = Clock::now();
  const std::span<const InputCrossingEntry> map = *crossing_map;
  // Checking the map counts towards the crossing time, not the packing time.
  check_input_crossing_map(map, leg_count);
  for (PointLegs& point : result.points) {
    // A fresh point is filled because editing in place would break a swap: after target 0 took
    // source 1, target 1 would read the overwritten leg 0. The checked map names every target, so
    // no leg is left unset.
    PointLegs crossed(leg_count);
    for (const InputCrossingEntry& entry : map) {
      const FourMomentum& from = point[entry.source];
      const double f = entry.factor;
      crossed[entry.target] = {from[0] * f, from[1] * f, from[2] * f, from[3] * f};
    }
    point = std::move(crossed);
  }
  result.crossing_time = elapsed_since(crossing_start);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Source crossing.

SpinStateCrossing cross_source_spin_state(const GenericSourceStateIrManifest& state,
                                          const GenericCrossingIrManifest& crossing) {
  // The first product that fails decides the text, in the order helicity, chirality, spin state.
  // The state may then be partly written and must not be used. The texts are string literals, so
  // the view in `failure` stays valid after the return.
  SpinStateCrossing result;
  if (!multiply_i32(state.helicity, crossing.helicity_factor, result.state.helicity)) {
    result.failure = "source crossing overflows the helicity state";
    return result;
  }
  if (!multiply_i32(state.chirality, crossing.chirality_factor, result.state.chirality)) {
    result.failure = "source crossing overflows the chirality state";
    return result;
  }
  // This case must precede the single-value test, or a structured spin state would be refused even
  // when its factor changes nothing.
  if (crossing.spin_state_factor == 1) {
    result.state.spin_state = state.spin_state;
    return result;
  }
  if (!state.spin_state.is_single()) {
    result.failure = "crossing cannot multiply a structured source spin state";
    return result;
  }
  std::int32_t spin = 0;
  if (!multiply_i32(std::get<GenericSourceSpinStateManifest::Single>(state.spin_state.value),
                    crossing.spin_state_factor, spin)) {
    result.failure = "source crossing overflows the spin state";
    return result;
  }
  result.state.spin_state.value = spin;
  return result;
}

CrossedSourceState cross_generic_source_states(const GenericSourceRecordManifest& source, std::uint64_t state_index,
                                               std::array<double, 2> phase) {
  const std::vector<GenericSourceStateIrManifest>& states = source.source_ir.states;
  if (state_index >= states.size()) {
    fail(ErrorKind::InvalidArgument, "generic source {} has no declared state {}", source.source_id, state_index);
  }
  SpinStateCrossing crossed = cross_source_spin_state(states[state_index], source.applied_crossing);
  if (!crossed.ok()) {
    fail(ErrorKind::InvalidArgument, "generic source {} runtime state is invalid: {}", source.source_id,
         crossed.failure);
  }
  return {std::move(crossed.state.spin_state), crossed.state.helicity, crossed.state.chirality, phase};
}

// ---------------------------------------------------------------------------------------------
// Crossing phase.

double lookup_exact_recurrence_phase(const JsonValue& object, std::string_view name) {
  const auto part = [&](std::string_view suffix, const char* parse_failure) {
    const JsonValue* member = object.find(std::string(name) + std::string(suffix));
    if (member == nullptr || !member->is_string()) throw JsonReadError("invalid exact recurrence phase");
    double value = 0;
    if (!parse_decimal(member->as_string(), value)) throw JsonReadError(parse_failure);
    return value;
  };
  const double numerator = part("_numerator", "invalid exact recurrence phase numerator");
  const double denominator = part("_denominator", "invalid exact recurrence phase denominator");
  const double quotient = numerator / denominator;
  // A numerator beyond the double range parses to infinity and is refused here, as is a quotient
  // that overflows, such as "1e300" over "1e-300".
  if (denominator == 0.0 || !std::isfinite(quotient)) throw JsonReadError("exact recurrence phase is not finite");
  return quotient;
}

std::array<double, 2> crossing_phase_from_value(const JsonValue& value) {
  if (value.is_array()) {
    const JsonArray& pair = value.as_array();
    // An array of the wrong length or with a non-number falls through to the throw at the end,
    // while a bad object fails inside the component reader with its own text.
    if (pair.size() == 2 && pair[0].is_number() && pair[1].is_number()) {
      return {pair[0].number_as_double(), pair[1].number_as_double()};
    }
  } else if (value.is_object()) {
    const double real = lookup_exact_recurrence_phase(value, "real");
    const double imag = lookup_exact_recurrence_phase(value, "imag");
    return {real, imag};
  }
  throw JsonReadError("recurrence crossing phase must be a complex-f64 pair");
}

std::array<double, 2> deserialize_crossing_phase(JsonTextReader& reader) {
  // The value is read in full before it is interpreted, so errors about its shape arise outside
  // the reader and have to be passed back to it to gain a position.
  const JsonValue value = reader.read_value(JsonValueMode::Parsed);
  try {
    return crossing_phase_from_value(value);
  } catch (const JsonReadError& error) {
    reader.fail(error.message());  // the same reading error, at the reader's position
  }
}

}  // namespace trindle
