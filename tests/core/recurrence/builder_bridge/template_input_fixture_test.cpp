// The .npz reader behind the Python-written template fixture: the fixture's members in order, and
// an archive that is cut short, altered or compressed refused rather than read as other tables.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "support/npz_reader.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace template_input_fixture_test {
namespace {

std::string fixture_archive() {
  return read_file(std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" / "recurrence" / "builder_bridge" /
                   "fixtures" / "model_template_tables.npz");
}

TEST(BridgeTemplateFixtureNpz, ReadsMembersInOrderAndRefusesCorruption) {
  const std::string archive = fixture_archive();
  const std::vector<NpzArray> arrays = read_npz(as_bytes(archive));
  ASSERT_EQ(arrays.size(), 270u);
  EXPECT_EQ(arrays.front().name, "catalog_header/schema_version");
  EXPECT_EQ(arrays.front().dtype, "<u4");
  EXPECT_EQ(arrays.front().shape, std::vector<std::size_t>{1});
  EXPECT_EQ(load_u32_le(arrays.front().data.data()), 2u);

  // The central directory's offset from the end record; the first member's data after its local
  // header, name and extra field.
  const std::uint8_t* bytes = as_bytes(archive).data();
  const std::size_t directory = load_u32_le(bytes + archive.size() - 22 + 16);
  const std::size_t first_data = 30 + load_u16_le(bytes + 26) + load_u16_le(bytes + 28);
  struct Case {
    const char* label;
    std::string bytes;
    std::string message;
  };
  std::string flipped = archive;
  flipped[first_data + 130] ^= 1;
  std::string deflated = archive;
  deflated[directory + 10] = 8;
  const Case cases[] = {
      {"cut short", archive.substr(0, archive.size() / 2), "npz archive: no end of central directory"},
      {"one data byte changed", flipped, "npz archive: CRC-32 mismatch"},
      {"a compressed member", deflated, "npz archive: only stored, unencrypted members are read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { read_npz(as_bytes(c.bytes)); }), integrity(c.message)) << c.label;
  }
}

}  // namespace
}  // namespace template_input_fixture_test
}  // namespace trindle::test
