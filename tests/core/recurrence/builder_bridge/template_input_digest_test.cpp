// The template input's content digest: the worked stream of a tiny input (ABI, the envelope raw in
// its one order, a zero-row table's columns without bytes), the Python writer's digest of the model
// template, and what changes it.
#include "recurrence/builder_bridge/template_input_digest.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "support/template_input_fixture.hpp"

namespace trindle::builder_bridge {
namespace template_input_digest_test {
namespace {

using test::template_column;
using test::TemplateTablesDraft;

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(BridgeTemplateInputDigest, StreamsTheAbiTheEnvelopeRawAndTheTables) {
  TemplateTablesDraft draft;
  draft.abi = "abi";
  draft.digest = "not hashed";
  draft.canonical_digest = "neither";
  draft.catalog_digest.fill(0x11);
  draft.compiled_model_digest.fill(0x22);
  draft.prepared_kernel_pack_digest.fill(0x33);
  // A zero-row table still gives its name, row count, column count and every column's name, dtype,
  // rank and dimensions; no element bytes.
  draft.tables.push_back({"t", 0,
                          {template_column<std::uint32_t>("c", ColumnElementType::u32, {}, {0}),
                           template_column<std::uint8_t>("d", ColumnElementType::u8, {}, {0, 32})}});
  const std::string stream =
      "0300000000000000" "616269"                                             // "abi", length-prefixed
      + std::string(64, '1') + std::string(64, '2') + std::string(64, '3') +  // catalog, model, pack: raw
      "0100000000000000"                                                      // one table:
      "0100000000000000" "74" "0000000000000000" "02000000"                   // "t", 0 rows, 2 columns
      "0100000000000000" "63" "0300000000000000" "3c7534" "01" "0000000000000000"  // "c", "<u4", (0)
      "0100000000000000" "64" "0300000000000000" "7c7531" "02"                     // "d", "|u1",
      "0000000000000000" "2000000000000000";                                       // (0, 32)
  EXPECT_EQ(recurrence_template_input_digest(draft.intake()), digest_to_text(sha256(hex_bytes(stream))));
}

TEST(BridgeTemplateInputDigest, PythonWrittenModelCarriesItsContentDigest) {
  const TemplateTablesDraft model = test::python_model_template_tables();
  const std::string digest = recurrence_template_input_digest(model.intake());
  EXPECT_EQ(digest, model.digest);

  struct Edit {
    const char* label;
    void (*apply)(TemplateTablesDraft&);
  };
  const Edit edits[] = {
      {"two columns of one table swapped",
       [](TemplateTablesDraft& d) {
         std::swap(d.table("parameters").columns[1], d.table("parameters").columns[2]);
       }},
      {"one dimension changed, the bytes kept",
       [](TemplateTablesDraft& d) {
         auto& value = d.table("digest_catalog").column("value");
         value.shape = {value.shape[0] * 2, 16};
       }},
      {"one dtype text changed, the bytes kept",
       [](TemplateTablesDraft& d) { d.table("parameters").column("id").type = ColumnElementType::i32; }},
      {"one element byte changed",
       [](TemplateTablesDraft& d) { d.table("string_bytes").column("value").bytes[0] ^= 1; }},
      {"catalog and compiled-model digests exchanged",
       [](TemplateTablesDraft& d) { std::swap(d.catalog_digest, d.compiled_model_digest); }},
  };
  for (const Edit& edit : edits) {
    TemplateTablesDraft changed = model;
    edit.apply(changed);
    EXPECT_NE(recurrence_template_input_digest(changed.intake()), digest) << edit.label;
  }
  // The declared digests do not enter it.
  TemplateTablesDraft declared = model;
  declared.digest = std::string(64, 'a');
  declared.canonical_digest = std::string(64, 'b');
  EXPECT_EQ(recurrence_template_input_digest(declared.intake()), digest);
}

}  // namespace
}  // namespace template_input_digest_test
}  // namespace trindle::builder_bridge
