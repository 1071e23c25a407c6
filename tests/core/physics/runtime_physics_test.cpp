/*
 * Exercises the route from raw JSON bytes to a ProcessPhysics value. The fixture writes the text
 * into a temporary artifact directory, reads it back through the verified payload read, and hands
 * the bytes to parse_runtime_physics together with the payload path. Failures to read the JSON
 * carry a prefix that names that path, while failures of the physics rules arrive without it.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "artifact/payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "json/record.hpp"
#include "metadata/runtime_physics.hpp"
#include "physics/physics_fixture.hpp"
#include "support/artifact_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

constexpr std::string_view kPhysicsPath = "processes/uu_ddx/physics.json";

Outcome serialization(std::string message) { return {"Serialization", std::move(message)}; }

// An artifact directory holding one runtime physics payload, read back through the verified read.
class RuntimePhysicsPayload : public ::testing::Test {
 protected:
  // Size and digest are computed from the same bytes that are written, so the verified read
  // accepts even malformed JSON and the parser is what gets tested.
  std::vector<std::uint8_t> verified(std::string_view bytes) {
    const std::filesystem::path file = dir_ / kPhysicsPath;
    std::filesystem::create_directories(file.parent_path());
    test::write_file(file, bytes);
    Payload payload;
    payload.path = kPhysicsPath;
    payload.role = PayloadRole::RuntimePhysics;
    payload.media_type = "application/json";
    payload.size_bytes = bytes.size();
    payload.sha256 = digest_to_text(sha256(bytes));
    payload.process_id = "uu_ddx";
    return read_verified_payload(dir_.path(), payload);
  }

  // The verified read runs outside outcome_of, so an error there escapes and fails the test
  // instead of being mistaken for a parse outcome.
  Outcome parse(std::string_view text) {
    const std::vector<std::uint8_t> bytes = verified(text);
    return outcome_of([&] { parse_runtime_physics(bytes, kPhysicsPath); });
  }

  test::TempDir dir_;
};

TEST_F(RuntimePhysicsPayload, ParsesAndValidatesAVerifiedPayload) {
  const std::string text = test::valid_physics_json() + " \t\r\n";
  const ProcessPhysics physics = parse_runtime_physics(verified(text), kPhysicsPath);
  EXPECT_EQ(physics, read_json_document<ProcessPhysics>(test::valid_physics_json()));
}

TEST_F(RuntimePhysicsPayload, ReadingFailuresNameThePayload) {
  const std::string text = test::valid_physics_json();
  // The fixture ends with a line feed: anything appended starts a new line.
  const auto last_line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::string prefix = "could not parse runtime physics payload \"processes/uu_ddx/physics.json\": ";
  // Two spaces are skipped as whitespace, which puts the offending brace at column 3; a vertical
  // tab is not JSON whitespace, so it is itself the error at column 1.
  EXPECT_EQ(parse(text + "  {}"), serialization(fmt::format("{}trailing characters at line {} column 3", prefix, last_line)));
  EXPECT_EQ(parse(text + "\v"), serialization(fmt::format("{}trailing characters at line {} column 1", prefix, last_line)));
  // With a two-space indent, the quoted key fills columns 3 to 8, the colon is column 9 and the
  // value starts at column 11.
  EXPECT_EQ(parse(test::edited(text, R"("kind": "velmorra-resolved-physics")", R"("kind": 5)")),
            serialization(prefix + "invalid type: integer `5`, expected a string at line 3 column 11"));
  EXPECT_EQ(parse(""), serialization(prefix + "EOF while parsing a value at line 1 column 1"));
}

TEST_F(RuntimePhysicsPayload, RuleFailuresPassUnchanged) {
  const std::string text = test::valid_physics_json();
  EXPECT_EQ(parse(test::edited(text, R"("schema_version": 1)", R"("schema_version": 2)")),
            (Outcome{"Compatibility",
                     "unsupported runtime physics kind \"velmorra-resolved-physics\" schema 2; regenerate the artifact "
                     "with VelMorra 0.1 or newer"}));
  EXPECT_EQ(parse(test::edited(text, R"("process_id": "uu_ddx")", R"("process_id": "uu ddx")")),
            test::artifact("invalid process id \"uu ddx\""));
}

}  // namespace
}  // namespace trindle
