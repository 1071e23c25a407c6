// The content digest of a recurrence template input: one SHA-256 over its ABI, its envelope and its
// tables, which proves that the tables are the ones their producer declared.
#pragma once

#include <string>
#include <string_view>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/lowering_inputs.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle::builder_bridge {

// The envelope digests of the table set, field by field.
TemplateInputEnvelope template_input_envelope(const RecurrenceTemplateInputTables& input) noexcept;

// The head of the digest stream: the ABI length-prefixed (u64 little-endian byte length, then its
// bytes), then the three envelope digests as 32 raw bytes each, in the one order of the envelope:
// catalog, compiled model, prepared kernel pack.
void sha256_update_template_input_head(Sha256& hash, std::string_view abi, const TemplateInputEnvelope& envelope);

// The content digest as 64 lowercase hexadecimal characters: the head, then the table set in
// inventory order with each table's columns in the order the caller listed them (the table-set
// stream of the bridges, its elements hashed in place). `digest` and `canonical_digest` do not
// enter it. Fails as the table-set stream does.
std::string recurrence_template_input_digest(const RecurrenceTemplateInputTables& input);

}  // namespace trindle::builder_bridge
