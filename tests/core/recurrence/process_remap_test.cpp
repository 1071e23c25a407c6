/*
 * Pins the exact bytes that the remap types encode to, so that a change in field order, integer
 * width or sign coding fails a test.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/bootstrap/process_remap.hpp"

namespace trindle {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ProcessRemap, SparseBijectionBytesAndLength) {
  const RecurrenceSparseBijection bijection{300, {{1, 70000}}};
  Bytes out;
  RecurrenceSparseBijection::encode(bijection, out);
  // 300 is 0x012C and becomes 0xFB plus two little-endian bytes; 70000 is 0x11170 and takes 0xFC
  // plus four. Between them stand the pair count 1 and the key 1.
  EXPECT_EQ(out, (Bytes{0xFB, 0x2C, 0x01, 0x01, 0x01, 0xFC, 0x70, 0x11, 0x01, 0x00}));
  // encoded_len adds to the total it is given: 5 plus the 10 bytes above.
  std::uint64_t total = 5;
  RecurrenceSparseBijection::encoded_len(bijection, total);
  EXPECT_EQ(total, 15u);
}

TEST(ProcessRemap, FieldsInOrderWithZigzagSigns) {
  RecurrenceProcessRemap remap;
  remap.bijection_digest = "ab";
  remap.source_slots = {7};
  remap.source_momentum_signs = {-1, 1};
  remap.source_helicity_signs = {1};
  // 251 already takes the 0xFB marker and two bytes, though its value would fit in one.
  remap.public_flow_ids = {251};
  remap.parameter_slots = {2, {{0, 1}}};
  Bytes out;
  RecurrenceProcessRemap::encode(remap, out);
  EXPECT_EQ(out, (Bytes{
                     2, 'a', 'b',             // bijection_digest
                     1, 7,                    // source_slots
                     2, 0x01, 0x02,           // source_momentum_signs: -1, +1
                     1, 0x02,                 // source_helicity_signs
                     0, 0,                    // source_state_offsets, source_state_indices
                     1, 0xFB, 0xFB, 0x00,     // public_flow_ids
                     0,                       // physical_sector_ids
                     0, 0, 0, 0, 0, 0,        // state_templates, source_templates, direct_executors
                     2, 1, 0, 1,              // parameter_slots
                 }));
}

}  // namespace
}  // namespace trindle
