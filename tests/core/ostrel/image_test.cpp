/*
 * Builds application images field by field and checks what the decoder accepts, what it refuses
 * and with which message, and what the writer gives back. A test edits an OstrelTestImage, turns
 * it into bytes with bytes() and passes them to test::read_image, either directly or through
 * decode_refusal, which reduces the outcome to a string. Accepted images are checked through the
 * application's accessors, by writing them out again, or by evaluating them. The default image is
 * not complex, so reading it generates no code. square_image() is complex, so reading it also
 * compiles the instruction stream, and the compiler's refusals surface during the read.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ostrel/ostrel_test_support.hpp"

namespace trindle {
namespace {

// An image by its fields, for building well-formed and broken images.
struct OstrelTestImage {
  std::uint64_t magic = kOstrelApplicationMagic;
  std::uint64_t version = kOstrelStorageVersion;
  std::uint64_t program_magic = kOstrelProgramMagic;
  std::uint64_t config_magic = kOstrelConfigMagic;
  std::uint64_t config_word = 0;
  // These count real scalars, not complex values: square_image() puts 2 at index 0 for its one
  // complex input and 2 at index 2 for its one complex output.
  std::uint64_t counts[5] = {0, 0, 0, 0, 0};
  std::uint64_t body_magic = kOstrelProgramBodyMagic;
  std::uint64_t body_word_a = 0;
  // A complex register takes two slots, so 4 slots allow registers 0 and 1, and a stream that
  // names register 2 is refused.
  std::uint64_t work_slots = 0;
  std::vector<std::uint64_t> constants;
  std::vector<std::string> names;
  std::uint64_t variants = 0;
  std::uint64_t mir_magic = kOstrelMirMagic;
  std::vector<std::uint8_t> stream;
  std::vector<std::uint64_t> mir_constants;
  // The upper 32 bits hold a location code and the lower 32 bits an index: 2ull << 32 | 7 is code
  // 2 with index 7.
  std::vector<std::uint64_t> locations;

  // Writes the fields in the order the decoder expects, with each list preceded by its length.
  // Those lengths come from the containers, so they agree with the contents; a test that needs a
  // false length must patch the returned bytes instead.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    for (std::uint64_t w : {magic, version, program_magic, config_magic, config_word}) append_le(out, w);
    for (std::uint64_t w : counts) append_le(out, w);
    for (std::uint64_t w : {body_magic, body_word_a, work_slots, std::uint64_t{constants.size()}}) append_le(out, w);
    for (std::uint64_t w : constants) append_le(out, w);
    append_le(out, std::uint64_t{names.size()});
    for (const std::string& name : names) {
      // The length is a single byte, so test names have to stay shorter than 256 bytes; a longer
      // one would be written in full behind a truncated length.
      out.push_back(static_cast<std::uint8_t>(name.size()));
      out.insert(out.end(), name.begin(), name.end());
    }
    for (std::uint64_t w : {variants, mir_magic, std::uint64_t{stream.size()}}) append_le(out, w);
    out.insert(out.end(), stream.begin(), stream.end());
    append_le(out, std::uint64_t{mir_constants.size()});
    for (std::uint64_t w : mir_constants) append_le(out, w);
    append_le(out, std::uint64_t{locations.size()});
    for (std::uint64_t w : locations) append_le(out, w);
    return out;
  }
};

// A complex plane application with one input and one output: output 0 = input 0 x input 0.
OstrelTestImage square_image() {
  OstrelTestImage image;
  image.config_word = kCanonicalPlaneOptions;
  image.counts[0] = 2;  // states
  image.counts[2] = 2;  // outputs
  image.work_slots = 4;
  image.variants = 1;
  image.stream = {0x03, 0x40, 0xC0,  // r0 = input 0
                  0x82, 0x41, 0x40, 0x40,  // r1 = r0 x r0
                  0x04, 0x41, 0x40};  // output 0 = r1
  image.locations = {2ull << 32, 1ull << 32};
  return image;
}

// The decoder's refusal, or "ok".
std::string decode_refusal(const std::vector<std::uint8_t>& bytes) {
  try {
    // The decoded application is dropped because just the outcome matters. An exception of another
    // type is not caught here and fails the calling test.
    test::read_image(bytes);
  } catch (const ostrel::CompilerError& error) {
    return error.what();
  }
  return "ok";
}

std::vector<std::uint8_t> written_image(const ostrel::Application& application) {
  std::vector<std::uint8_t> out;
  write_ostrel_application(application, out);
  return out;
}

TEST(OstrelImage, TheEmptyImageIsTwentyWords) {
  const std::vector<std::uint8_t> bytes = OstrelTestImage{}.bytes();
  ASSERT_EQ(bytes.size(), 160u);
  const ostrel::Application application = test::read_image(bytes);
  EXPECT_FALSE(application.has_main_code());  // not complex: no code is generated for it
  EXPECT_EQ(written_image(application), bytes);
  // Cut anywhere, it is short.
  for (std::size_t length = 0; length < bytes.size(); length += 7) {
    // A step of 7 against 8-byte words puts cuts both inside words and between them: 7 falls
    // inside the first word, 56 exactly after the seventh. The full length is not reached, since
    // the last cut is at 154 of 160.
    EXPECT_EQ(decode_refusal(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length)),
              "failed to fill whole buffer")
        << length;
  }
}

TEST(OstrelImage, HeaderRefusals) {
  struct BrokenHeader {
    std::string what;
    void (*edit)(OstrelTestImage&);
    std::string message;
  };
  // Each edit spoils one part of an otherwise readable image, so the message can be traced to that
  // part. The program header and the program body share one message, so it alone does not tell
  // which of the two magic numbers was wrong.
  const BrokenHeader cases[] = {
      {"application magic", [](OstrelTestImage& i) { i.magic ^= 1; }, "invalid magic number (Application)"},
      {"version 2", [](OstrelTestImage& i) { i.version = 2; }, "invalid osb version"},
      {"version 4", [](OstrelTestImage& i) { i.version = 4; }, "invalid osb version"},
      {"program magic", [](OstrelTestImage& i) { i.program_magic = 0; }, "invalid magic number (Program)"},
      {"config magic", [](OstrelTestImage& i) { i.config_magic = kOstrelProgramMagic; }, "invalid magic number (Config)"},
      {"compiler type bit 35", [](OstrelTestImage& i) { i.config_word = 7ull << 32 | 1ull << 35; }, "invalid compiler type value."},
      {"body magic", [](OstrelTestImage& i) { i.body_magic = kOstrelMirMagic; }, "invalid magic number (Program)"},
      {"Mir magic", [](OstrelTestImage& i) { i.mir_magic = kOstrelProgramBodyMagic; }, "invalid magic number (Mir)"},
      {"location code 4", [](OstrelTestImage& i) { i.locations = {4ull << 32 | 7}; }, "invalid loc"},
      {"location code 0", [](OstrelTestImage& i) { i.locations = {7}; }, "invalid loc"},
      {"name not UTF-8", [](OstrelTestImage& i) { i.names = {"a\xff"}; }, "invalid utf-8 in an external function name"},
  };
  for (const BrokenHeader& c : cases) {
    // A fresh image for each case keeps one edit from leaking into the next.
    OstrelTestImage image = square_image();
    c.edit(image);
    EXPECT_EQ(decode_refusal(image.bytes()), c.message) << c.what;
  }
}

TEST(OstrelImage, DeclaredLengthsBeyondTheBytesAreShort) {
  // Each count claims far more than remains; nothing is reserved for it.
  const std::uint64_t huge = std::uint64_t{1} << 61;
  // Byte offsets of the length words. They are fixed because the lists in the default image are
  // empty: 5 header words, 5 counts and 3 body words come first, so the length of constants is
  // word 13, at byte 104.
  const std::size_t count_offsets[] = {13 * 8, 14 * 8, 17 * 8, 18 * 8, 19 * 8};  // C, N, M, K, J
  const std::vector<std::uint8_t> base = OstrelTestImage{}.bytes();
  for (const std::size_t offset : count_offsets) {
    std::vector<std::uint8_t> bytes = base;
    // The value 2^61 also catches overflow: multiplied by 8 bytes per word it is 2^64, which wraps
    // to 0 in 64 bits, so a size check made by plain multiplication would let it pass.
    store_le(bytes.data() + offset, huge);
    EXPECT_EQ(decode_refusal(bytes), "failed to fill whole buffer") << offset;
  }
}

TEST(OstrelImage, CompilerTypesAndLocations) {
  OstrelTestImage image;
  // The compiler type sits from bit 32 upwards, and 7 there reads as Debug. The low option bits
  // stay zero.
  image.config_word = 7ull << 32;
  image.locations = {2ull << 32 | 7, 1ull << 32 | 3, 3ull << 32};
  const ostrel::Application application = test::read_image(image.bytes());
  EXPECT_EQ(application.config().compiler_type(), ostrel::CompilerType::Debug);
  EXPECT_EQ(ostrel::compiler_type_name(application.config().compiler_type()), "debug");
  // The stored codes are not the location kinds: code 2 becomes kind 0, code 1 stays 1 and code 3
  // becomes 2. Being a set, the result does not keep the stored order.
  const std::set<ostrel::MirLocation> expected = {{0, 7}, {1, 3}, {2, 0}};
  EXPECT_EQ(application.locations(), expected);
}

TEST(OstrelImage, NamesFormASet) {
  OstrelTestImage image;
  image.names = {"beta", "alpha", "beta"};
  const ostrel::Application application = test::read_image(image.bytes());
  EXPECT_EQ(application.program().names, (std::set<std::string>{"alpha", "beta"}));
  // The writer works from the set, so the repeated name disappears and the rest come out sorted.
  // The image shrinks from 176 bytes to 171: the second "beta" took one length byte and four
  // characters.
  const std::vector<std::uint8_t> again = written_image(application);
  OstrelTestImage once = image;
  once.names = {"alpha", "beta"};
  EXPECT_EQ(again, once.bytes());
}

TEST(OstrelImage, RoundTripsByteForByte) {
  const std::string program =
      "( [ (mul, (temp, 0), [(param, 0), (const, 0)], 2), (pow, (temp, 1), (temp, 0), -3, False),"
      "    (fun, (out, 0), exp, (temp, 1), False), (assign, (out, 1), (const, 1)) ], 0, [ 3-4𝑖, 1/3 ] )";
  const std::vector<std::uint8_t> first = written_image(test::plane_application(program, 1));
  EXPECT_EQ(written_image(test::plane_application(program, 1)), first);  // deterministic
  // The first image comes from translation and the second from an application that was itself read
  // back, so equal bytes show that reading loses nothing the writer stores.
  const ostrel::Application read = test::read_image(first);
  EXPECT_TRUE(read.has_main_code());
  EXPECT_EQ(read.simd_lanes(), 4u);
  EXPECT_EQ(written_image(read), first);

  // Extra bytes stay in the cursor.
  std::vector<std::uint8_t> longer = first;
  longer.push_back(0xAB);
  // The decoder is called directly here because test::read_image keeps its cursor to itself.
  // Decoding advances the cursor past the image, so what is left in it is exactly the byte added
  // above.
  ByteSpan cursor(longer);
  decode_ostrel_application(cursor, std::make_shared<const ostrel::FunctionTable>());
  ASSERT_EQ(cursor.size(), 1u);
  EXPECT_EQ(cursor[0], 0xAB);
}

TEST(OstrelImage, TheStreamMustDecodeToItsLength) {
  struct StreamCase {
    std::vector<std::uint8_t> stream;
    std::string message;
  };
  const std::vector<std::uint8_t> two = {0x03, 0x40, 0xC0, 0x82, 0x41, 0x40, 0x40};  // two instructions
  // Puts the tail behind two valid instructions, so a refusal shows that decoding goes on to the
  // end of the stream instead of stopping after the last good instruction.
  auto after_two = [&](std::initializer_list<std::uint8_t> tail) {
    std::vector<std::uint8_t> out = two;
    out.insert(out.end(), tail);
    return out;
  };
  // In the cases that run short, the image itself still has 32 bytes after the stream: two list
  // lengths and two locations. The refusal must therefore come from the declared stream length,
  // not from the end of the image.
  const StreamCase cases[] = {
      {after_two({0x0E}), "undefined op code"},  // a third instruction of code 14 is refused, not dropped
      {after_two({0xCE, 0x40}), "undefined op code"},
      {{0x30}, "undefined op code"},
      {{0x50, 0x40, 0x40}, "undefined op code"},        // unary operation 16
      {{0x8F, 0x40, 0x40, 0x40}, "undefined op code"},  // binary operation 15
      {{0x02, 0x40, 0x20}, "undefined Reg type"},
      {{0x02, 0x40, 0xC4}, "undefined Reg type"},
      {{0x02, 0x40, 0x85, 1, 2, 3, 4, 5}, "undefined Reg type"},
      {{0x03, 0x40, 0x00}, "undefined Loc type"},
      {{0x03, 0x40, 0xC5, 1, 2, 3, 4, 5}, "undefined Loc type"},
      {{0x05, 0x40, 0x05, 1, 2, 3, 4, 5}, "invalid integer operand"},
      {{0x08, 0x02, 'a', 0xFF}, "invalid utf-8 text"},
      {after_two({0x02, 0x40}), "failed to fill whole buffer"},  // trailing bytes that are no instruction
      {after_two({0x08, 0x05, 'a'}), "failed to fill whole buffer"},
      {after_two({0x83}), "failed to fill whole buffer"},
  };
  for (const StreamCase& c : cases) {
    OstrelTestImage image = square_image();
    image.stream = c.stream;
    EXPECT_EQ(decode_refusal(image.bytes()), c.message) << ::testing::PrintToString(c.stream);
  }
}

TEST(OstrelImage, StreamsTheCompilerRefuses) {
  struct StreamCase {
    std::vector<std::uint8_t> stream;
    std::string message;
  };
  // These streams split into instructions correctly but break a rule of the compiler. The limits
  // in the messages come from square_image(): one input, one output, no constants and two
  // registers. The reported index counts instructions, not bytes: in the second case the bad
  // instruction starts at byte 3 but has index 1. Stores must come last, and each output must be
  // stored exactly once.
  const StreamCase cases[] = {
      {{0x00}, "unsupported Mir instruction at index 0"},
      {{0x03, 0x40, 0xC0, 0x0C, 0x01, 'L'}, "unsupported Mir instruction at index 1"},
      {{0x03, 0x40, 0xC0, 0x02, 0x41, 0xC1}, "unsupported Mir register kind 1"},
      {{0x82, 0x41, 0x40, 0x40}, "Mir reads register 0 before writing it"},
      {{0x03, 0x42, 0xC0}, "Mir register 2 exceeds the application's 4 work slots"},
      {{0x03, 0x40, 0xC1, 0x01}, "Mir input 1 is out of range of 1 inputs"},
      {{0x03, 0x40, 0x81, 0x01}, "Mir constant 1 is out of range of 0 constants"},
      {{0x03, 0x40, 0x40}, "Mir loads from an output location"},
      {{0x03, 0x40, 0xC0, 0x04, 0x40, 0xC0}, "Mir stores into a location that is not an output"},
      {{0x03, 0x40, 0xC0, 0x04, 0x40, 0x41, 0x01}, "Mir output 1 is out of range of 1 outputs"},
      {{0x03, 0x40, 0xC0, 0x04, 0x40, 0x40, 0x04, 0x40, 0x40}, "Mir stores output 0 twice"},
      {{0x03, 0x40, 0xC0, 0x04, 0x40, 0x40, 0x02, 0x41, 0x40}, "Mir computes after storing its outputs"},
      {{0x03, 0x40, 0xC0}, "Mir does not store output 0"},
      {{0x03, 0x40, 0xC0, 0x28, 0x41, 0x40, 0x01, 0x05, 0x04, 0x41, 0x40}, "unsupported Mir function 5"},
  };
  for (const StreamCase& c : cases) {
    OstrelTestImage image = square_image();
    image.stream = c.stream;
    EXPECT_EQ(decode_refusal(image.bytes()), c.message) << ::testing::PrintToString(c.stream);
  }
}

TEST(OstrelImage, StoredStreamsRunAsWritten) {
  // Sparse and large register numbers, and a destination among its own operands.
  OstrelTestImage image = square_image();
  // Four real scalars make two complex outputs, matching the two values allocated in outputs
  // below.
  image.counts[2] = 4;
  // Two slots for each of registers 0 to 999. Register 999 is the highest one used, so this is the
  // smallest size the stream can run with.
  image.work_slots = 2 * 1000;
  image.stream = {0x03, 0x81, 200, 0xC0,          // r200 = input 0
                  0x82, 0x82, 0xE7, 0x03, 0x81, 200, 0x81, 200,  // r999 = r200 x r200
                  0x82, 0x81, 200, 0x82, 0xE7, 0x03, 0x81, 200,  // r200 = r999 x r200 (destination among operands)
                  0x02, 0x45, 0x81, 200,                  // r5 = r200
                  0x04, 0x45, 0x40,                       // output 0 = r5
                  0x04, 0x82, 0xE7, 0x03, 0x41, 0x01};    // output 1 = r999
  test::ComplexPlanes inputs(1, 5);
  test::ComplexPlanes outputs(2, 5);
  // The parts are multiples of one half, so their squares and cubes are exact in double precision
  // and can be compared without a tolerance. For point 0, x is 0.5 - i, its square is -0.75 - i
  // and its cube is -1.375 + 0.25i.
  for (std::size_t p = 0; p < 5; ++p) inputs.set(0, p, {0.5 + p, -1.0});
  const ostrel::SealedApplication sealed = test::read_image(image.bytes()).seal();
  // The table points into the storage of inputs and outputs, so both must stay alive and keep
  // their size until the evaluation is done.
  const std::vector<PlaneDescriptor> table = test::plane_table(inputs, outputs);
  sealed.evaluate_planes(table.data(), 0, 5);
  for (std::size_t p = 0; p < 5; ++p) {
    const test::cplx x = inputs.get(0, p);
    EXPECT_EQ(outputs.get(1, p), x * x);
    EXPECT_EQ(outputs.get(0, p), x * x * x);
  }
}

}  // namespace
}  // namespace trindle
