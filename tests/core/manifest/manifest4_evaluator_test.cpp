/*
 * Checks how an EvaluatorManifest and the application records nested in it are read, both from
 * JSON text and from an already parsed JsonValue. The string constants hold variant bodies without
 * their tag, and small helpers splice them into whole documents, so one body serves several tests.
 * Good documents are compared by field or one form against the other; bad ones sit in tables that
 * pair a text with the expected message. Text reads take in the whole evaluator before decoding
 * it, which decides both the error positions and the memory bound tested here.
 */
#include <string>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "records/evaluator_manifest.hpp"
#include "manifest4_reading.hpp"
#include "support/heap_meter.hpp"

namespace trindle {
namespace {

using manifest4::Case;
using manifest4::cat;
using manifest4::text_error;
using manifest4::text_message;
using manifest4::value_error;

// Bodies of the four variants, without their tag.
const std::string kApplicationBody =
    R"("runtime_capability": "ostrel.application.complex-f64.v1", "application_path": "app/a.bin",)"
    R"( "application_abi": "ostrel-application-storage-v3", "input_len": 2, "output_len": 3,)"
    R"( "element_layout": "complex-f64", "batch_layout": "row-major", "compiler_type": "native",)"
    R"( "translation_mode": "indirect", "optimization_level": 2, "word_bits": 64, "endianness": "little",)"
    R"( "required_defuns": [])";
// The array form has no names to go by, so these 13 elements must keep the field order of the body
// above. Three optional fields follow at positions 13 to 15: the plane application, the state path
// and the state capability. Callers append them where a complete array is needed.
const std::string kApplicationElements =
    R"("ostrel.application.complex-f64.v1", "app/a.bin", "ostrel-application-storage-v3", 2, 3,)"
    R"( "complex-f64", "row-major", "native", "indirect", 2, 64, "little", [])";
// Holds 20 of the 21 elements; the target, last at position 20, is added by the caller. Used
// without it, the array fails with length 20. The four counts 2, 3, 4, 6 are the complex inputs
// and outputs, then the input and output planes, so each plane count is twice its complex count.
const std::string kPlaneElements =
    R"("app/p.bin", "velmorra-ostrel-plane-application-v2", "ostrel-application-storage-v3",)"
    R"( "split-complex-plane-major", "inputs-re-im-then-outputs-re-im", 2, 3, 4, 6, "native",)"
    R"( "quillara-structured-instructions", 2, true, true, true, false, false, false, true, "digest")";
const std::string kPlaneTarget = R"({"word_bits": 64, "endianness": "little"})";
const std::string kJitBody =
    R"("runtime_capability": "quillara.legacy-jit-container.complex-f64.v1", "input_len": 2,)"
    R"( "output_len": 1, "evaluator_state_path": "state/jit.bin")";
// The null at position 5 has to be written out, because the number type follows it at position 6.
// The native direct application would be the eighth element, which callers either append or leave
// off.
const std::string kComplexElements =
    R"("quillara.compiled-asm.complex-f64.v1", "eval_fn", 2, 1, "lib/eval.so", null, "complex")";
const std::string kDirectBody =
    R"("application_abi": "velmorra-native-compiled-direct-application-v1", "function_name": "eval_fn",)"
    R"( "source_path": "src/eval.c", "library_path": "lib/eval.so",)"
    R"( "target": {"triple": "x86_64-unknown-linux-gnu", "cpu_features": ["avx", "avx2"]},)"
    R"( "evaluator_state_sha256": "sha", "instruction_count": 5, "temporary_count": 2, "input_plane_count": 4,)"
    R"( "scalar_input_count": 0, "output_plane_count": 2, "simd_lane_width": 4, "logical_stack_bytes": 192,)"
    R"( "output_semantics": "factor-free-overwrite")";

// The tag comes last, so a read of this object meets the body fields before it knows which variant
// they belong to.
std::string jit_object() { return cat("{", kJitBody, R"(, "kind": "jit-quillara-evaluator"})"); }
// `extra` lands directly behind the body, so it must be empty or start with a comma. It joins the
// same object, and naming a body field again there produces a duplicate key.
std::string application(const std::string& extra) {
  return cat(R"({"kind": "ostrel-application-evaluator", )", kApplicationBody, extra, "}");
}
// `chunks` is spliced in as raw JSON, which lets a test pass a value of the wrong type, such as
// `{}`. The two optional fields, `input_len` and `chunk_input_indices`, are left out.
std::string chunked(const std::string& chunks) {
  return cat(R"({"kind": "chunked-quillara-evaluator", "required_runtime_capabilities": ["c"], "chunks": )", chunks,
             "}");
}

TEST(Manifest4EvaluatorManifest, ReadsEachVariantFromText) {
  // The tag may stand anywhere; the plane application is read in either form.
  const EvaluatorManifest object = read_json_document<EvaluatorManifest>(
      cat("{", kApplicationBody, R"(, "plane_application": [)", kPlaneElements, ", ", kPlaneTarget,
          R"(], "evaluator_state_path": null, "kind": "ostrel-application-evaluator"})"));
  // A fatal assertion, because std::get below would throw if another variant had been chosen.
  ASSERT_EQ(object.index(), 0u);
  const auto& app = std::get<EvaluatorManifest::OstrelApplication>(object);
  EXPECT_EQ(app.output_len, 3u);
  EXPECT_EQ(app.word_bits, 64u);
  ASSERT_TRUE(app.plane_application.has_value());
  EXPECT_EQ(app.plane_application->output_plane_count, 6u);
  EXPECT_EQ(app.plane_application->target, parse_json_document(kPlaneTarget));
  // One optional field was given as null and the other was left out of the object; both read as
  // empty. The array form below has no names, so it spells out both nulls.
  EXPECT_FALSE(app.evaluator_state_path.has_value());
  EXPECT_FALSE(app.evaluator_state_runtime_capability.has_value());
  const EvaluatorManifest array = read_json_document<EvaluatorManifest>(
      cat(R"(["ostrel-application-evaluator", )", kApplicationElements, ", [", kPlaneElements, ", ", kPlaneTarget,
          "], null, null]"));
  EXPECT_EQ(array, object);

  const EvaluatorManifest jit = read_json_document<EvaluatorManifest>(
      R"(["jit-quillara-evaluator", "quillara.legacy-jit-container.complex-f64.v1", 2, 1, "state/jit.bin"])");
  // The array has its tag in front and the object has it at the end, so equality shows that
  // neither the form nor the place of the tag leaves a trace in the result.
  EXPECT_EQ(jit, read_json_document<EvaluatorManifest>(jit_object()));
  EXPECT_EQ(std::get<EvaluatorManifest::Jit>(jit).evaluator_state_path, "state/jit.bin");

  // The direct application may be left off the end of the array form.
  const EvaluatorManifest bare =
      read_json_document<EvaluatorManifest>(cat(R"(["compiled-complex-evaluator", )", kComplexElements, "]"));
  EXPECT_FALSE(std::get<EvaluatorManifest::CompiledComplex>(bare).native_direct_application.has_value());
  const EvaluatorManifest direct = read_json_document<EvaluatorManifest>(
      cat(R"(["compiled-complex-evaluator", )", kComplexElements, ", {", kDirectBody, "}]"));
  const auto& native = std::get<EvaluatorManifest::CompiledComplex>(direct).native_direct_application;
  ASSERT_TRUE(native.has_value());
  // The order of the features is part of the comparison, since they are read into a vector.
  EXPECT_EQ(native->target.cpu_features, (std::vector<std::string>{"avx", "avx2"}));
  EXPECT_EQ(native->logical_stack_bytes, 192u);
}

TEST(Manifest4EvaluatorManifest, ReadsChunksNestedAndTaggedByPosition) {
  // Inside `chunks` a tag may also be the variant's position, at any depth.
  const EvaluatorManifest manifest = read_json_document<EvaluatorManifest>(chunked(
      cat("[", jit_object(), R"(, [2, )", kComplexElements, "], ",
          R"({"kind": 3, "required_runtime_capabilities": [], "input_len": 4, "chunk_input_indices": [[0, 3]],)"
          R"( "chunks": [[1, "cap", 2, 1, "s.bin"]]}])")));
  const auto& outer = std::get<EvaluatorManifest::Chunked>(manifest);
  // The outer evaluator names neither optional field and the inner one gives both, so the two must
  // not leak into each other when the levels are read.
  EXPECT_FALSE(outer.input_len.has_value());
  EXPECT_FALSE(outer.chunk_input_indices.has_value());
  ASSERT_EQ(outer.chunks.size(), 3u);
  // The three chunks are tagged in three ways: by name in an object (index 1), by position 2 at
  // the head of an array, and by `"kind": 3` in an object. The last holds a chunk of its own
  // tagged 1, which must again come out as the Jit variant.
  EXPECT_EQ(outer.chunks[0].index(), 1u);
  EXPECT_EQ(outer.chunks[1].index(), 2u);
  const auto& inner = std::get<EvaluatorManifest::Chunked>(outer.chunks[2]);
  EXPECT_EQ(inner.input_len, 4u);
  EXPECT_EQ(inner.chunk_input_indices, (std::vector<std::vector<std::uint64_t>>{{0, 3}}));
  EXPECT_EQ(std::get<EvaluatorManifest::Jit>(inner.chunks.at(0)).evaluator_state_path, "s.bin");

  // Shape only: an evaluator with no chunks and half of the mapped form is left to loading.
  const EvaluatorManifest odd = read_json_document<EvaluatorManifest>(
      R"({"kind": "chunked-quillara-evaluator", "required_runtime_capabilities": ["c", "c"], "input_len": null,)"
      R"( "chunk_input_indices": [[5, 1]], "chunks": []})");
  EXPECT_TRUE(std::get<EvaluatorManifest::Chunked>(odd).chunks.empty());
}

// Chunks at every depth are read from the one read-ahead value of the outermost evaluator, a tag
// given by position included: the memory a read holds at once grows with the document, not with
// the document times its depth.
TEST(Manifest4EvaluatorManifest, ReadsChunksTaggedByPositionWithoutCopies) {
  // Builds a chain of chunked evaluators around one innermost Jit object. Each level holds 40
  // small Jit chunks and then the next level, so the text grows in step with the depth, and a copy
  // of the rest at every level would grow with its square.
  auto nested = [](int depth) {
    std::string ballast;
    for (int k = 0; k < 40; ++k) ballast += R"([1, "cap", 2, 1, "state/jit.bin"], )";
    std::string text = R"({"kind": 1, "runtime_capability": "cap", "input_len": 2, "output_len": 1,)"
                       R"( "evaluator_state_path": "state/jit.bin"})";
    // Wraps from the inside out, so level 1 is added last and is the outermost. It needs the name
    // as its tag, because a position is accepted for a chunk but refused for the outermost
    // evaluator.
    for (int level = depth; level > 0; --level) {
      text = cat(R"({"kind": )", level == 1 ? R"("chunked-quillara-evaluator")" : "3",
                 R"(, "required_runtime_capabilities": ["c"], "chunks": [)", ballast, text, "]}");
    }
    return text;
  };
  // Returns the peak heap use of one read. The text is built before the measured call and the
  // manifest is declared outside it, so the callable covers the read itself and the result can
  // still be inspected afterwards.
  auto peak_of_read = [&](int depth) {
    const std::string text = nested(depth);
    EvaluatorManifest manifest;
    const std::size_t peak = test::heap_peak_of([&] { manifest = read_json_document<EvaluatorManifest>(text); });
    int levels = 0;
    // The nested evaluator stands behind the ballast, so back() leads one level down. The walk
    // ends at the innermost Jit, whose index is 1, and the count proves that the whole depth was
    // really read and measured.
    for (const EvaluatorManifest* at = &manifest; at->index() == 3; ++levels) {
      at = &std::get<EvaluatorManifest::Chunked>(*at).chunks.back();
    }
    EXPECT_EQ(levels, depth);
    return peak;
  };
  // Four times the levels (60 take 121 of the 127 containers a document may nest) and four times
  // the text: a copy per level would hold about twelve times the memory.
  const std::size_t shallow = peak_of_read(15);
  // Each level opens two containers, its object and its `chunks` array, and the innermost Jit
  // object adds one: 2 * 60 + 1 = 121.
  const std::size_t deep = peak_of_read(60);
  // Memory in step with the text gives a ratio near 4, and a copy per level one near 12. The limit
  // of 6 lies between them, with room for allocator and container growth.
  EXPECT_LT(deep, 6 * shallow) << "15 levels: " << shallow << " bytes, 60 levels: " << deep << " bytes";
}

// Lengths in these messages leave out the tag. For an array that is too short, the number is the
// position of the first missing element that has no default. With 13 application elements, the
// plane application at 13 is defaulted and the state path at 14 is not, so the length is 14. With
// one chunked element, positions 1 and 2 are defaulted and `chunks` at 3 is not, so it is 3.
TEST(Manifest4EvaluatorManifest, RefusesBadTagsAndBodiesFromText) {
  // A value that is neither object nor array is refused where it stands.
  EXPECT_EQ(text_error<EvaluatorManifest>(" null"),
            "invalid type: null, expected internally tagged enum EvaluatorManifest at line 1 column 2");
  EXPECT_EQ(text_error<EvaluatorManifest>(R"("jit-quillara-evaluator")"),
            "invalid type: string \"jit-quillara-evaluator\", expected internally tagged enum EvaluatorManifest at "
            "line 1 column 1");

  // Everything else is found in the read-ahead copy, reported just past the evaluator's end.
  const std::vector<Case> cases = {
      {"[]", "missing field `kind`"},
      {cat("{", kJitBody, R"(, "Kind": "jit-quillara-evaluator"})"), "missing field `kind`"},
      {R"(["jit-quillara-evaluator", "cap", 2, 1, "s.bin", "extra"])",
       "invalid length 5, expected 4 elements in sequence"},
      {R"(["compiled-complex-evaluator", "cap", "f", 2, 1, "lib.so", null])",
       "invalid length 6, expected struct variant EvaluatorManifest::CompiledComplex with 8 elements"},
      {cat(R"(["ostrel-application-evaluator", )", kApplicationElements, "]"),
       "invalid length 14, expected struct variant EvaluatorManifest::OstrelApplication with 16 elements"},
      {R"(["chunked-quillara-evaluator", ["c"]])",
       "invalid length 3, expected struct variant EvaluatorManifest::Chunked with 4 elements"},
      {R"({"kind": "jit-quillara-evaluator", "runtime_capability": "c", "output_len": 1})",
       "missing field `input_len`"},
      {R"({"kind": "jit-quillara-evaluator", "runtime_capability": "c", "library_path": "x"})",
       "unknown field `library_path`, expected one of `runtime_capability`, `input_len`, `output_len`, "
       "`evaluator_state_path`"},
      {R"({"kind": "jit-quillara-evaluator", "input_len": 1, "input_len": 1})",
       "duplicate field `input_len`"},
      {R"({"kind": "jit-quillara-evaluator", "input_len": 1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {application(R"(, "optimization_level": 256)"),
       "duplicate field `optimization_level`"},
      {R"(["ostrel-application-evaluator", "c", "p", "abi", 1, 1, "l", "b", "n", "t", 256])",
       "invalid value: integer `256`, expected u8"},
      {chunked("{}"), "invalid type: map, expected a sequence"},
      {R"({"kind": "chunked-quillara-evaluator", "required_runtime_capabilities": [], "chunk_input_indices": [[0], 2],)"
       R"( "chunks": []})",
       "invalid type: integer `2`, expected a sequence"},
      {chunked("[null]"), "invalid type: null, expected internally tagged enum EvaluatorManifest"},
      {chunked(R"([{"kind": 4}])"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {chunked(R"([[-1]])"), "invalid type: integer `-1`, expected variant identifier"},
      {chunked(R"([[1.0]])"), "invalid type: floating point `1.0`, expected variant identifier"},
      {chunked(R"([[2, "c", "f", 1, 1, "lib.so"]])"),
       "invalid length 5, expected struct variant EvaluatorManifest::CompiledComplex with 8 elements"},
  };
  // Each text is a single line holding one evaluator, so the column just past its end is the size
  // plus one: `[]` reports column 3. A case with a line break or trailing blanks would need
  // another formula.
  for (const Case& c : cases) {
    EXPECT_EQ(text_error<EvaluatorManifest>(c.text),
              fmt::format("{} at line 1 column {}", c.message, c.text.size() + 1))
        << c.text;
  }
}

// A tag error is raised once the evaluator has been read ahead: the messages are those of the tag.
TEST(Manifest4EvaluatorManifest, RefusesBadTags) {
  // The second `kind` is refused as a duplicate whatever its value, even the integer 7, so the
  // repeat is noticed before that value is judged. `{"kind": 2}` fails here although the same tag
  // is accepted inside `chunks`: the outermost evaluator must be tagged by name.
  const std::vector<Case> cases = {
      {R"({"kind": "jit-quillara-evaluator", "kind": "jit-quillara-evaluator"})", "duplicate field `kind`"},
      {R"({"kind": "jit-quillara-evaluator", "kind": 7})", "duplicate field `kind`"},
      {R"({"kind": "JIT-QUILLARA-EVALUATOR"})",
       "unknown variant `JIT-QUILLARA-EVALUATOR`, expected one of `ostrel-application-evaluator`, "
       "`jit-quillara-evaluator`, `compiled-complex-evaluator`, `chunked-quillara-evaluator`"},
      {R"({"kind": 2})", "invalid type: integer `2`, expected variant identifier"},
      {R"([null])", "invalid type: null, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<EvaluatorManifest>(c.text), c.message) << c.text;
}

// A body error carries the position just past the outermost evaluator, not that of the value.
TEST(Manifest4EvaluatorManifest, PlacesBodyErrorsPastTheOutermostEvaluator) {
  // The evaluator starts on the second line and a 5 follows it in the list. That 5 is no evaluator
  // either, so getting the message for -1 shows that the read stops at the first bad element.
  const std::string text = cat("[\n  ", chunked(R"([{"kind": "jit-quillara-evaluator", "input_len": -1}])"), ",\n  5]");
  // The match covers the closing brace of the chunk, the bracket of `chunks` and the brace of the
  // outer evaluator. Adding 3 therefore gives the offset of the comma behind it.
  const std::size_t end = text.find("}]}") + 3;  // just past the outer evaluator
  // Columns count from 1 after a line break, so the character right after the break is column 1
  // and the one at `end` is column `end` minus the offset of the break.
  EXPECT_EQ(text_error<std::vector<EvaluatorManifest>>(text),
            fmt::format("invalid value: integer `-1`, expected usize at line 2 column {}", end - text.find('\n')));
}

TEST(Manifest4EvaluatorManifest, ReadsCompiledApplicationDescriptors) {
  // Embeds the plane application in the object form of its evaluator, while the next helper puts
  // the direct one at the end of the array form. Nested errors therefore pass through both ways of
  // reading an outer body.
  const auto with_plane = [](const std::string& plane) {
    return application(cat(R"(, "plane_application": )", plane));
  };
  const auto with_direct = [](const std::string& direct) {
    return cat(R"(["compiled-complex-evaluator", )", kComplexElements, ", ", direct, "]");
  };
  // The target of a plane application is kept as given, whatever it is.
  for (const std::string target : {"null", R"("x86_64-apple-darwin")"}) {
    const EvaluatorManifest manifest =
        read_json_document<EvaluatorManifest>(with_plane(cat("[", kPlaneElements, ", ", target, "]")));
    EXPECT_EQ(std::get<EvaluatorManifest::OstrelApplication>(manifest).plane_application->target,
              parse_json_document(target));
  }
  // A complete array of 14 elements. Its zero counts and the lane width of 3 fit their integer
  // types, which is enough at this stage.
  const std::string direct_target = R"({"triple": "t", "cpu_features": []})";
  const std::string direct_array =
      cat(R"(["abi", "f", "s.c", "l.so", )", direct_target, R"(, "sha", 0, 0, 1, 0, 2, 3, 0, "o"])");
  EXPECT_EQ(text_error<EvaluatorManifest>(with_direct(direct_array)), "ok");  // counts are refused only at load

  // Most of these records are incomplete as well as wrong. A bad value, an unknown name or a
  // repeated name is met while the members are read, so it wins over the missing field, which is
  // reported once the object has ended. `{"simd": 1}` thus complains about the boolean and not
  // about `application_path`. A null target counts as an element, whereas leaving it out gives
  // length 20.
  const std::vector<Case> cases = {
      {with_plane(cat("[", kPlaneElements, "]")),
       "invalid length 20, expected struct OstrelPlaneApplicationManifest with 21 elements"},
      {with_plane(cat("[", kPlaneElements, ", null, 1]")), "invalid length 22, expected 21 elements in sequence"},
      {with_plane("{}"), "missing field `application_path`"},
      {with_plane(R"({"simd": 1})"), "invalid type: integer `1`, expected a boolean"},
      {with_plane(R"({"optimization_level": 256})"), "invalid value: integer `256`, expected u8"},
      {with_plane(R"({"target": 1, "target": 1})"), "duplicate field `target`"},
      {with_plane(R"(7)"), "invalid type: integer `7`, expected struct OstrelPlaneApplicationManifest"},
      {with_direct("{}"), "missing field `application_abi`"},
      {with_direct(R"({"instruction_count": -1})"), "invalid value: integer `-1`, expected u32"},
      {with_direct(R"({"target": "x86_64-unknown-linux-gnu"})"),
       "invalid type: string \"x86_64-unknown-linux-gnu\", expected struct NativeCompiledDirectTargetManifest"},
      {with_direct(R"({"target": {"triple": "t", "features": []}})"),
       "unknown field `features`, expected `triple` or `cpu_features`"},
      {with_direct(R"({"target": {"triple": "t"}})"), "missing field `cpu_features`"},
      {with_direct(R"({"target": ["t"]})"),
       "invalid length 1, expected struct NativeCompiledDirectTargetManifest with 2 elements"},
      {with_direct(R"({"target": ["t", [], 3]})"), "invalid length 3, expected 2 elements in sequence"},
      {with_direct(R"(["abi"])"),
       "invalid length 1, expected struct NativeCompiledDirectApplicationManifest with 14 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_message<EvaluatorManifest>(c.text), c.message) << c.text;
}

TEST(Manifest4EvaluatorManifest, ReadsFromAParsedValue) {
  // Leaves out the optional members of the variant, so both ways of reading must fill them in
  // alike for the comparison below to hold.
  const std::string text = R"({"kind": "compiled-complex-evaluator", "runtime_capability": "c", "function_name": "f",)"
                           R"( "input_len": 2, "output_len": 1, "library_path": "l.so", "number_type": "complex"})";
  EXPECT_EQ(EvaluatorManifest::deserialize_from_value(parse_json_document(text)),
            read_json_document<EvaluatorManifest>(text));

  // Drops the result, since the table below is interested in the error alone.
  const auto read = [](const JsonValue& value) { EvaluatorManifest::deserialize_from_value(value); };
  // The outermost tag must be a name here too, although the chunk tag 9 is judged as a position
  // and fails for being outside 0 to 3.
  const std::vector<Case> cases = {
      {R"({"kind": 1, "input_len": 2})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind": "Jit"})",
       "unknown variant `Jit`, expected one of `ostrel-application-evaluator`, `jit-quillara-evaluator`, "
       "`compiled-complex-evaluator`, `chunked-quillara-evaluator`"},
      {R"({"input_len": 2})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum EvaluatorManifest"},
      {R"(["jit-quillara-evaluator", "c", 1, 1])",
       "invalid length 3, expected struct variant EvaluatorManifest::Jit with 4 elements"},
      {R"(["jit-quillara-evaluator", "c", 1, 1, "s", 0])", "invalid length 5, expected 4 elements in sequence"},
      // Members are visited in ascending key order: `bogus` before `input_len`.
      {R"({"kind": "jit-quillara-evaluator", "input_len": "x", "bogus": 1})",
       "unknown field `bogus`, expected one of `runtime_capability`, `input_len`, `output_len`, "
       "`evaluator_state_path`"},
      {R"({"kind": "chunked-quillara-evaluator", "required_runtime_capabilities": [], "chunks": [[9]]})",
       "invalid value: integer `9`, expected variant index 0 <= i < 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.text, read), c.message) << c.text;
}

TEST(Manifest4EvaluatorManifest, ReadsAPlaneApplicationFromAParsedValue) {
  const std::string array = cat("[", kPlaneElements, ", null]");
  const OstrelPlaneApplicationManifest plane =
      OstrelPlaneApplicationManifest::deserialize_from_value(parse_json_document(array));
  EXPECT_TRUE(plane.target.is_null());
  EXPECT_EQ(plane.input_complex_count, 2u);
  EXPECT_TRUE(plane.direct_arena);

  // Reads the record directly, without an evaluator around it. That changes the wording for
  // surplus elements: 22 are answered with `expected fewer elements in array`, where the same
  // record inside an evaluator read from text reports `expected 21 elements in sequence`.
  const auto read = [](const JsonValue& value) { OstrelPlaneApplicationManifest::deserialize_from_value(value); };
  // Integers are not converted from floating point, even when nothing would be lost: 6.0 is
  // refused as a count. A negative count is of the right type but out of range, hence `invalid
  // value` instead of `invalid type`.
  const std::vector<Case> cases = {
      {cat("[", kPlaneElements, "]"),
       "invalid length 20, expected struct OstrelPlaneApplicationManifest with 21 elements"},
      {cat("[", kPlaneElements, ", null, null]"), "invalid length 22, expected fewer elements in array"},
      {R"({"optimization_level": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"input_plane_count": -4})", "invalid value: integer `-4`, expected usize"},
      {R"({"output_plane_count": 6.0})", "invalid type: floating point `6.0`, expected usize"},
      {R"({"threading": false, "Simd": true})",
       "unknown field `Simd`, expected one of `application_path`, `application_abi`, `storage_abi`, "
       "`element_layout`, `descriptor_order`, `input_complex_count`, `output_complex_count`, `input_plane_count`, "
       "`output_plane_count`, `compiler_type`, `translation_mode`, `optimization_level`, `simd`, `complex`, "
       "`fast_math`, `fast_complex`, `compression`, `threading`, `direct_arena`, `source_digest`, `target`"},
      {R"({"application_path": "p"})", "missing field `application_abi`"},
      {R"("plane")", "invalid type: string \"plane\", expected struct OstrelPlaneApplicationManifest"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.text, read), c.message) << c.text;
}

// An index is the position of the name in the array form, counted from 0 without the tag.
// Reordering fields changes these numbers together with the array layout: `target` is the last of
// 21 plane fields at 20, and the last of the 16 application fields is at 15.
TEST(Manifest4EvaluatorManifest, LooksUpTagsAndFieldNames) {
  EXPECT_EQ(EvaluatorManifest::tag_variant_index("ostrel-application-evaluator"), 0u);
  EXPECT_EQ(EvaluatorManifest::tag_variant_index_bytes(as_bytes("chunked-quillara-evaluator")), 3u);
  EXPECT_EQ(EvaluatorManifest::OstrelApplication::field_index("evaluator_state_runtime_capability"), 15u);
  EXPECT_EQ(EvaluatorManifest::OstrelApplication::field_index_bytes(as_bytes("plane_application")), 13u);
  EXPECT_EQ(OstrelPlaneApplicationManifest::field_index("target"), 20u);
  EXPECT_EQ(OstrelPlaneApplicationManifest::field_index_bytes(as_bytes("simd")), 12u);
  EXPECT_EQ(NativeCompiledDirectApplicationManifest::field_index("output_semantics"), 13u);
  EXPECT_EQ(NativeCompiledDirectApplicationManifest::field_index_bytes(as_bytes("target")), 4u);
  EXPECT_EQ(NativeCompiledDirectTargetManifest::field_index_bytes(as_bytes("cpu_features")), 1u);

  // Returns the message of a failed lookup, or `ok` if nothing was thrown, so a name accepted by
  // mistake shows up as a mismatch. Other exception types are not caught and fail the test.
  const auto message = [](auto lookup) {
    try {
      lookup();
    } catch (const JsonReadError& error) {
      return error.message();
    }
    return std::string("ok");
  };
  EXPECT_EQ(message([] { EvaluatorManifest::tag_variant_index("Jit-quillara-evaluator"); }),
            "unknown variant `Jit-quillara-evaluator`, expected one of `ostrel-application-evaluator`, "
            "`jit-quillara-evaluator`, `compiled-complex-evaluator`, `chunked-quillara-evaluator`");
  // The byte 0xFF cannot occur in UTF-8, so the message shows U+FFFD (EF BF BD) in its place. This
  // keeps the message itself valid text whatever bytes the name held.
  EXPECT_EQ(message([] { EvaluatorManifest::tag_variant_index_bytes(as_bytes("jit\xff")); }),
            "unknown variant `jit\xEF\xBF\xBD`, expected one of `ostrel-application-evaluator`, "
            "`jit-quillara-evaluator`, `compiled-complex-evaluator`, `chunked-quillara-evaluator`");
  // 0xC3 opens a two-byte sequence that never ends, and it too becomes one U+FFFD. With just two
  // candidates the message joins them with `or`; longer lists use `one of`.
  EXPECT_EQ(message([] { NativeCompiledDirectTargetManifest::field_index_bytes(as_bytes("Triple\xc3")); }),
            "unknown field `Triple\xEF\xBF\xBD`, expected `triple` or `cpu_features`");
  // The first 42 characters reach up to the opening `a` of the first candidate. That covers the
  // refused name and the wording without repeating the 14 field names.
  EXPECT_EQ(message([] { NativeCompiledDirectApplicationManifest::field_index("Target"); }).substr(0, 42),
            "unknown field `Target`, expected one of `a");
}

}  // namespace
}  // namespace trindle
