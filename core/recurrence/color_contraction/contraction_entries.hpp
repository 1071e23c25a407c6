// The logical entries of an expanded or repeated colour contraction, one at a time, with the
// groups and Direct-Arena destinations they couple. Repeated storage applies every stored entry
// to every component: the logical entries run component-major.
#pragma once

#include <cstdint>
#include <optional>

#include "recurrence/color_contraction/color_contraction_payload.hpp"

namespace trindle {

struct RecurrenceColorContractionEntry {
  double real_weight = 0.0;
  double imaginary_weight = 0.0;
  double symmetry_factor = 0.0;
  std::uint32_t left_group = 0;
  std::uint32_t right_group = 0;
  std::uint32_t left_destination = 0;
  std::uint32_t right_destination = 0;
};

class RecurrenceColorContractionEntries {
 public:
  // The logical entries at positions begin .. end - 1. A range past the payload's logical entry
  // count, and groups outside the payload's maps, are refused here (Internal), so that `next`
  // never ends a colour sum early.
  RecurrenceColorContractionEntries(const RecurrenceColorContraction& contraction, std::uint64_t begin,
                                    std::uint64_t end);

  // The next logical entry, or nothing at the end of the range.
  std::optional<RecurrenceColorContractionEntry> next();

 private:
  const RecurrenceColorContraction* contraction_;
  std::uint64_t position_;
  std::uint64_t end_;
};

}  // namespace trindle
