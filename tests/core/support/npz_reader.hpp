// A reader of NumPy .npz archives for tests: a zip archive of .npy arrays, read whole into memory.
// Only what uncompressed archives hold (numpy.savez, or a zip of stored members) is read: stored
// members, each checked against its CRC-32, arrays in C order. Anything else, and any field that
// reaches past its bytes, is an Integrity error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace trindle::test {

struct NpzArray {
  std::string name;                // the member's name without ".npy"
  std::string dtype;               // the NumPy dtype text, such as "<u4"
  std::vector<std::size_t> shape;  // () for a scalar
  std::vector<std::uint8_t> data;  // the elements' bytes, C order
};

// The arrays in the order of the archive's central directory.
std::vector<NpzArray> read_npz(std::span<const std::uint8_t> archive);
std::vector<NpzArray> read_npz_file(const std::filesystem::path& path);

}  // namespace trindle::test
