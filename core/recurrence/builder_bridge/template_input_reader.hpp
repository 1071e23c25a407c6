// The direct lowering's reading of its recurrence template input: the content digest compared with
// the declared one, then the 33 tables read into the template record that the template gate
// validates. The tables' columns are found by exact name, in whatever order the caller listed them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/builder_bridge/template_input_rows.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle::builder_bridge {

// A table of the template input as the row readers read it, through the named-table accessors in
// the template wording ("recurrence template table {} has no column {}", "{}.{} is not a {}
// recurrence column"). It refers to the table, which must outlive it.
class TemplateTableIntakeColumns final : public TemplateTableColumns {
 public:
  explicit TemplateTableIntakeColumns(const TemplateTableIntake& table) noexcept : table_(&table) {}

  std::string_view name() const noexcept override { return table_->name(); }
  std::uint64_t row_count() const noexcept override { return table_->row_count(); }
  std::span<const std::uint8_t> u8_column(std::string_view column) const override;
  std::span<const std::uint32_t> u32_column(std::string_view column) const override;
  std::span<const std::uint64_t> u64_column(std::string_view column) const override;
  std::span<const std::int32_t> i32_column(std::string_view column) const override;

 private:
  const TemplateTableIntake* table_;
};

// The template record of `input`, which is released on return whatever the outcome: the content
// digest computed first (its failures unchanged) and compared byte for byte with `digest` and with
// `canonical_digest`, InvalidArgument "recurrence template input digest mismatch: declared {digest},
// found {computed}" if either differs; then the 33 sections (the first failure ends the reading;
// tables missing by name give "recurrence template input has no table {}"); then a copy of the ABI
// and the three envelope digests.
RecurrenceTemplateInput read_recurrence_template_input(RecurrenceTemplateInputTables input);

}  // namespace trindle::builder_bridge
