/*
 * Tests the bootstrap image file, a 64-byte header followed by the encoded body, from the side of
 * its reader and of its writer. One generated artifact becomes a shared constant image, which
 * tests copy before changing. Header tests edit the finished file; content tests edit the body or
 * the image and build the file again, so length and digest match and the reader gets as far as the
 * rule under test. Outcomes compare error kind and message, which shows which check answered
 * first. The last tests cover the writer's own limits.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "compact/record.hpp"
#include "records/process_physics.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "recurrence/bootstrap/bootstrap_body.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/bootstrap/compact_physics_binary.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace bootstrap_image_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Spelled out here, so the expected messages rest on a literal and not on a constant of the code
// being tested.
constexpr std::string_view kSchema = "velmorra-recurrence-bootstrap-image-v1";
// 128 MiB. The number bounds two separate things: the length of an encoded body, and the running
// charge of the decoder that reads it. The last two tests exceed one at a time.
constexpr std::uint64_t kBodyLimit = 134'217'728;

// The image of a generated four-gluon artifact as the bootstrap builder fills it, and its file.
struct GoldenImage {
  // The form the reader returns, with its physics decoded. The member below it is the form the
  // writer takes, with the physics as compact bytes, so a test that edits the physics has to
  // encode it again.
  LoadedRecurrenceBootstrap loaded;
  RecurrenceBootstrapImage image;
  Bytes file;
};

const GoldenImage& golden() {
  // Built on the first call and kept for the rest of the run. The directory is gone once the
  // lambda returns, so nothing in the result may depend on files in it.
  static const GoldenImage out = [] {
    TempDir dir;
    GoldenImage golden;
    golden.loaded = write_bootstrapped_recurrence_artifact(dir.path(), {}).image;
    golden.image = test::bootstrap_image_members(golden.loaded);
    // Has to be set before the next line, which writes these bytes into the file and covers them
    // with the digest.
    golden.image.compact_physics = encode_compact_recurrence_physics(golden.loaded.physics);
    golden.file = encode_recurrence_bootstrap_image(golden.image);
    return golden;
  }();
  return out;
}

// A file of `body` behind the header the format defines, declaring `declared` body bytes and
// carrying the body's digest.
Bytes file_around(const Bytes& body, std::uint64_t declared) {
  // By offset: magic 0, version 8, flags 10, header size 12, body length 16, digest 24. That comes
  // to 56 bytes, and the resize fills the reserved bytes 56 to 63 with zeros. The integer types
  // fix the widths, so changing one would shift what follows.
  Bytes out = {'K', 'O', 'L', 'R', 'B', 'I', 'N', '1'};
  append_le(out, std::uint16_t{1});
  append_le(out, std::uint16_t{0});
  append_le(out, std::uint32_t{64});
  append_le(out, declared);
  const Sha256Digest digest = sha256(body);
  out.insert(out.end(), digest.begin(), digest.end());
  out.resize(64, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes file_around(const Bytes& body) { return file_around(body, body.size()); }

Outcome read_outcome(const Bytes& file) {
  return outcome_of([&] { read_recurrence_bootstrap_image(file); });
}

Outcome serialization(std::string message) { return failure(ErrorKind::Serialization, std::move(message)); }

// ---------------------------------------------------------------------------------------------
// The golden image.

TEST(RecurrenceBootstrapImageFile, GeneratedImageReadsBackAsWritten) {
  const GoldenImage& g = golden();
  const Bytes body(g.file.begin() + 64, g.file.end());
  EXPECT_EQ(body.size(), recurrence_bootstrap_body_size(g.image));
  // The header is put together again by this file's own helper, so an error in the writer's header
  // cannot cancel itself out.
  EXPECT_EQ(g.file, file_around(body));

  const LoadedRecurrenceBootstrap read = read_recurrence_bootstrap_image(g.file);
  EXPECT_EQ(test::bootstrap_image_members(read), test::bootstrap_image_members(g.loaded));
  EXPECT_EQ(read.physics, g.loaded.physics);

  // The two calls below go through this pointer, so it is asserted first. The decoder must agree
  // with the plain reader on the whole file and on the physics alone.
  const RecurrenceBootstrapDecoder* decoder = built_recurrence_bootstrap_decoder();
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(test::bootstrap_image_members(decoder->decode_recurrence_bootstrap_image(g.file)),
            test::bootstrap_image_members(g.loaded));
  // The compact physics begins with a header of its own, and this decoder call takes just the
  // bytes behind it.
  const ByteSpan physics_body = ByteSpan(g.image.compact_physics).subspan(kCompactPhysicsHeaderSize);
  EXPECT_EQ(decoder->decode_compact_recurrence_physics_body(physics_body), g.loaded.physics);
}

TEST(RecurrenceBootstrapImageFile, FileChecksInOrder) {
  const Bytes& valid = golden().file;
  const Bytes body(valid.begin() + 64, valid.end());
  const std::uint64_t size = valid.size();
  // Edits the finished file and leaves the stored digest as it was, unlike the helper below that
  // builds a new header around the changed body.
  const auto edited = [&](auto&& edit) {
    Bytes out = valid;
    edit(out);
    return out;
  };
  // The type of the value sets how many bytes are stored, which is why the cases spell out
  // std::uint16_t and std::uint32_t.
  const auto at = [](std::size_t offset, auto value) {
    return [=](Bytes& file) { store_le(file.data() + offset, value); };
  };
  // A body edited and signed again: the header's length and digest describe it.
  const auto resigned = [&](auto&& edit) {
    Bytes out = body;
    edit(out);
    return file_around(out);
  };
  const auto first_byte_as = [](Bytes form) {
    // Replaces the one-byte schema number: erase returns the position of the next byte, and the
    // new form goes in before it. The form 251, 1, 0 makes the body two bytes longer, so the
    // header has to be rebuilt afterwards.
    return [form = std::move(form)](Bytes& b) { b.insert(b.erase(b.begin()), form.begin(), form.end()); };
  };
  // Bit 0 of the first byte of the producer's distribution name: still a letter.
  const auto flip_distribution_bit = [](Bytes& b) { b[2] ^= 1; };
  const Outcome header = compatibility(fmt::format("unsupported {} version/flags/header", kSchema));

  // The cases follow the reader's checks: header present, magic, version group, declared limit,
  // real length, digest, decoding. A declared length one past the limit is also wrong for this
  // file, yet the limit is what gets reported. Exactly the limit passes that check and fails on
  // the length, 134217728 + 64 = 134217792.
  const struct {
    const char* name;
    Bytes file;
    Outcome expected;
  } cases[] = {
      {"63 bytes", Bytes(valid.begin(), valid.begin() + 63),
       serialization(fmt::format("truncated {} header", kSchema))},
      {"wrong magic", edited([](Bytes& f) { f[0] = 'k'; }),
       compatibility(fmt::format("unsupported recurrence bootstrap magic; expected {}", kSchema))},
      {"version 2", edited(at(8, std::uint16_t{2})), header},
      {"flags 1", edited(at(10, std::uint16_t{1})), header},
      {"header size 65", edited(at(12, std::uint32_t{65})), header},
      {"reserved byte 56", edited([](Bytes& f) { f[56] = 1; }), header},
      {"reserved byte 63", edited([](Bytes& f) { f[63] = 0x80; }), header},
      {"declares the limit", edited(at(16, kBodyLimit)),
       serialization(fmt::format("{} length is {}, expected 134217792", kSchema, size))},
      {"declares one byte past the limit", edited(at(16, kBodyLimit + 1)),
       artifact(fmt::format("{} declares 134217729 bytes, exceeding the 134217728-byte limit", kSchema))},
      {"one byte longer", edited([](Bytes& f) { f.push_back(0); }),
       serialization(fmt::format("{} length is {}, expected {}", kSchema, size + 1, size))},
      {"64 bytes: empty body with its digest", file_around({}),
       serialization(fmt::format("could not decode {}: unexpected end of input: 1 more bytes needed", kSchema))},
      {"one flipped body bit", edited([](Bytes& f) { f[64 + 2] ^= 1; }),
       failure(ErrorKind::Integrity, fmt::format("{} body SHA-256 mismatch", kSchema))},
      {"the same body signed again", resigned(flip_distribution_bit), ok()},
      {"two trailing body bytes", resigned([](Bytes& b) { b.insert(b.end(), {0, 0}); }),
       serialization(fmt::format("{} contains 2 trailing body bytes", kSchema))},
      {"body schema 2", resigned([](Bytes& b) { b[0] = 2; }),
       compatibility("unsupported recurrence bootstrap body schema 2; expected 1")},
      {"body schema in the three-byte form", resigned(first_byte_as({251, 1, 0})), ok()},
      {"body schema with a marker wider than u16", resigned(first_byte_as({252, 1, 0, 0, 0})),
       serialization(fmt::format("could not decode {}: invalid integer marker 252 for a 16-bit unsigned integer: "
                                 "announces a 32-bit unsigned integer",
                                 kSchema))},
  };
  // The same flipped bit appears twice: under the old digest it is refused, under a new one it is
  // accepted. So it is the digest that stops it and not the decoding.
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.file), c.expected) << c.name;

  // The longer form reads as the value itself.
  EXPECT_EQ(test::bootstrap_image_members(read_recurrence_bootstrap_image(resigned(first_byte_as({251, 1, 0})))),
            test::bootstrap_image_members(golden().loaded));
}

// ---------------------------------------------------------------------------------------------
// The recipe and the physics against the process.

TEST(RecurrenceBootstrapImageFile, RecipeAndPhysicsMustAgreeWithTheProcess) {
  using Edit = std::function<void(RecurrenceBootstrapImage&, ProcessPhysics&)>;
  const std::string id = golden().image.process.id;
  const std::vector<std::int32_t> pdgs = golden().image.process.external_pdgs;
  ASSERT_GE(pdgs.size(), 3u);
  // Codes that tell the first two legs apart, in the process's order and swapped.
  std::vector<std::int32_t> distinct = pdgs;
  // The legs of the four-gluon process carry the same code, so swapping them would change nothing.
  // With 1 and -1 the swap becomes visible.
  distinct[0] = 1;
  distinct[1] = -1;
  std::vector<std::int32_t> swapped = distinct;
  std::swap(swapped[0], swapped[1]);
  const auto with_codes = [distinct](std::vector<std::int32_t> physics_codes) -> Edit {
    return [=](RecurrenceBootstrapImage& image, ProcessPhysics& physics) {
      // Process and recipe receive the same codes, so their comparison passes and the physics is
      // the one side that can differ. The loop needs at least as many external particles as there
      // are codes.
      image.process.external_pdgs = distinct;
      image.recipe.external_pdg_order = distinct;
      for (std::size_t i = 0; i < physics_codes.size(); ++i) physics.external_particles[i].pdg = physics_codes[i];
    };
  };
  const auto with_capabilities = [](std::vector<std::string> process, std::vector<std::string> recipe) -> Edit {
    // Both lists are set, so a case controls the whole comparison: another order is accepted,
    // while a repeated name is refused even though the distinct names agree.
    return [=](RecurrenceBootstrapImage& image, ProcessPhysics&) {
      image.process.required_runtime_capabilities = process;
      image.recipe.required_runtime_capabilities = recipe;
    };
  };
  const auto with_pack = [](std::string manifest, std::string root) -> Edit {
    return [=](RecurrenceBootstrapImage& image, ProcessPhysics&) { image.recipe.kernel_pack = {manifest, root}; };
  };
  const std::string manifest = "model/eager-kernel-pack.json";
  const std::string root = "model/eager-kernels";
  // Both paths must match exactly. A changed last letter, a missing one and an extra one all end
  // in this refusal.
  const Outcome paths = security("recurrence process-ready recipe has non-canonical prepared-pack paths");

  const struct {
    const char* name;
    Edit edit;
    Outcome expected;
  } cases[] = {
      {"as generated", [](RecurrenceBootstrapImage&, ProcessPhysics&) {}, ok()},
      {"upper-case prepared-kernel pack digest",
       [](RecurrenceBootstrapImage& image, ProcessPhysics&) {
         std::string& digest = image.recipe.prepared_kernel_pack_digest;
         std::transform(digest.begin(), digest.end(), digest.begin(), [](char c) { return std::toupper(c); });
         // A digest made up of digits alone would come through toupper unchanged. Setting the last
         // character makes sure there is an upper-case letter, and the length stays as it was.
         digest.back() = 'F';
       },
       integrity("recurrence process-ready prepared-kernel pack digest is not canonical SHA-256")},
      {"manifest path one byte off", with_pack("model/eager-kernel-pack.jsoN", root), paths},
      {"manifest path shorter", with_pack("model/eager-kernel-pack.jso", root), paths},
      {"manifest path longer", with_pack(manifest + "n", root), paths},
      {"payload root one byte off", with_pack(manifest, "model/eager-kernelS"), paths},
      {"capabilities in another order", with_capabilities({"a-first", "z-last"}, {"z-last", "a-first"}), ok()},
      {"capability repeated in the recipe", with_capabilities({"a-first", "z-last"}, {"a-first", "z-last", "a-first"}),
       integrity("outer process and recurrence process-ready recipe contains duplicate runtime capabilities")},
      {"recipe of another process",
       [](RecurrenceBootstrapImage& image, ProcessPhysics&) { image.recipe.key += "x"; },
       integrity(fmt::format("recurrence process-ready recipe does not match outer process {}", id))},
      {"physics codes in the process's order", with_codes(distinct), ok()},
      {"physics codes permuted", with_codes(swapped),
       integrity(fmt::format("recurrence bootstrap physics does not match process {}", id))},
  };
  for (const auto& c : cases) {
    // Fresh copies keep the edit of one case out of the next.
    RecurrenceBootstrapImage image = golden().image;
    ProcessPhysics physics = golden().loaded.physics;
    c.edit(image, physics);
    image.compact_physics = encode_compact_recurrence_physics(physics);
    // The writer runs outside read_outcome, so it has to accept these images; the refusals
    // expected here are the reader's. An exception from the writer would end the test instead of
    // matching a case.
    EXPECT_EQ(read_outcome(encode_recurrence_bootstrap_image(image)), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// What the writer refuses.

TEST(RecurrenceBootstrapImageFile, WriterRefusesABodyItsReaderWouldDecodePastTheBudget) {
  RecurrenceBootstrapImage image = golden().image;
  // The recipe's source-domain count is the first byte in which the bodies with no domain and with
  // one empty domain differ.
  image.recipe.source_domains = {};
  Bytes none;
  encode_recurrence_bootstrap_body(none, image);
  image.recipe.source_domains = {{}};
  Bytes one;
  encode_recurrence_bootstrap_body(one, image);
  // Without domains the count is 0; with one empty domain it is 1, followed by that domain's own
  // count of 0. The two bodies therefore agree up to the count, and the mismatch gives its offset.
  const auto count_at = static_cast<std::size_t>(std::mismatch(none.begin(), none.end(), one.begin(), one.end()).first -
                                                 none.begin());
  // Reads charge before they read: a reader stopped at the count has charged the count too.
  RecordDecoder decoder(ByteSpan(none).first(count_at), kBodyLimit);
  ASSERT_EQ(outcome_of([&] { decode_recurrence_bootstrap_body(decoder); }),
            serialization("unexpected end of input: 1 more bytes needed"));
  // Each declared domain charges 24 up front; an empty one is a single byte.
  const std::uint64_t most = (kBodyLimit - decoder.charged()) / 24;
  ASSERT_GT(most, 5'000'000u);

  // At one byte for each empty domain these add under 6 MB to the body, far below the byte limit,
  // so the budget is what refuses it.
  image.recipe.source_domains.resize(most + 1);
  EXPECT_EQ(outcome_of([&] { encode_recurrence_bootstrap_image(image); }),
            artifact(fmt::format("{} body exceeds the 134217728-byte decode budget", kSchema)));
  image.recipe.source_domains.pop_back();
  // With one domain fewer the image is written, which places the boundary exactly between the two
  // counts.
  EXPECT_EQ(encode_recurrence_bootstrap_image(image).size(), 64 + recurrence_bootstrap_body_size(image));
}

TEST(RecurrenceBootstrapImageFile, WriterRefusesABodyAboveTheByteLimitBeforeReservingIt) {
  RecurrenceBootstrapImage image = golden().image;
  image.compact_physics.clear();
  // Without the compact physics' one-byte length; a length of some 128 MiB takes five bytes.
  const std::uint64_t rest = recurrence_bootstrap_body_size(image) - 1;
  // Solves rest + 5 + n = kBodyLimit + 1 for the number n of physics bytes, which puts the body
  // one byte over the limit. The assertion below confirms the sum.
  image.compact_physics.resize(kBodyLimit + 1 - rest - 5);
  ASSERT_EQ(recurrence_bootstrap_body_size(image), kBodyLimit + 1);
  Outcome outcome;
  // The image already holds its 128 MiB before the measurement starts, so the peak shows what the
  // writer adds. A writer that reserved the body before checking its size would go far beyond 64
  // KiB.
  const std::size_t peak =
      heap_peak_of([&] { outcome = outcome_of([&] { encode_recurrence_bootstrap_image(image); }); });
  EXPECT_EQ(outcome,
            artifact(fmt::format("{} body contains 134217729 bytes, exceeding the 134217728-byte limit", kSchema)));
  EXPECT_LT(peak, 64u * 1024);
}

}  // namespace
}  // namespace bootstrap_image_test
}  // namespace trindle::test
