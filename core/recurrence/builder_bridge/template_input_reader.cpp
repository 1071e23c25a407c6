/*
 * Checks a template input's digest and then copies its tables into an owned record. The section
 * reader asks for tables by name; the source class answers with an adapter, which forwards typed
 * column requests to the named-table accessors.
 */
#include "recurrence/builder_bridge/template_input_reader.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/builder_bridge/template_input_digest.hpp"

namespace trindle::builder_bridge {
namespace template_input_reader {

// The input's tables by name, each behind its columns adapter.
class IntakeTableSource final : public TemplateTableSource {
 public:
  // Adapters are built in the set's own order, so one index serves both lists.
  explicit IntakeTableSource(const NamedTableSet& set) : set_(set) {
    columns_.reserve(set.tables().size());
    for (const TemplateTableIntake& table : set.tables()) columns_.emplace_back(table);
  }

  const TemplateTableColumns& table(std::string_view name) const override {
    const TemplateTableIntake& found = builder_table(set_, name);
    // The table's offset within the set picks its adapter: the third table gives 2, hence
    // columns_[2]. This needs builder_table to return a reference into the set's own storage.
    return columns_[static_cast<std::size_t>(&found - set_.tables().data())];
  }

 private:
  const NamedTableSet& set_;
  std::vector<TemplateTableIntakeColumns> columns_;
};

}  // namespace template_input_reader

std::span<const std::uint8_t> TemplateTableIntakeColumns::u8_column(std::string_view column) const {
  return table_u8_column(*table_, column);
}
std::span<const std::uint32_t> TemplateTableIntakeColumns::u32_column(std::string_view column) const {
  return table_u32_column(*table_, column);
}
std::span<const std::uint64_t> TemplateTableIntakeColumns::u64_column(std::string_view column) const {
  return table_u64_column(*table_, column);
}
std::span<const std::int32_t> TemplateTableIntakeColumns::i32_column(std::string_view column) const {
  return table_i32_column(*table_, column);
}

RecurrenceTemplateInput read_recurrence_template_input(RecurrenceTemplateInputTables input) {
  {
    const std::string computed = recurrence_template_input_digest(input);
    // Both declared digests must match before a table is decoded.
    if (computed != input.digest || computed != input.canonical_digest) {
      fail(ErrorKind::InvalidArgument, "recurrence template input digest mismatch: declared {}, found {}",
           input.digest, computed);
    }
  }
  // The temporary source lasts until this call ends, which suffices because the sections are
  // copied into vectors.
  RecurrenceTemplateInput out = read_template_sections(template_input_reader::IntakeTableSource(input.tables));
  out.abi = input.abi;
  out.envelope = template_input_envelope(input);
  return out;
}

}  // namespace trindle::builder_bridge
