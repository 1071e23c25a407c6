// The primitive readers and writers of the recurrence bootstrap image body and of the compact
// physics body, on the shared compact record encoding (compact/record.hpp). Readers charge the
// decoder's budget as they read; sequences charge their whole declared size up front.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact/record.hpp"

namespace trindle {

// The decode budgets of the two bodies.
inline constexpr std::uint64_t kBootstrapBodyBudget = 134'217'728;
inline constexpr std::uint64_t kCompactPhysicsBodyBudget = 67'108'864;

// Readers.
std::vector<std::uint8_t> bootstrap_decode_bytes(RecordDecoder& decoder);
std::string bootstrap_decode_string(RecordDecoder& decoder);
std::optional<std::string> bootstrap_decode_option_string(RecordDecoder& decoder);
std::optional<std::uint64_t> bootstrap_decode_option_u64(RecordDecoder& decoder);
std::vector<std::string> bootstrap_decode_string_vec(RecordDecoder& decoder);  // element charge 24
std::vector<std::int32_t> bootstrap_decode_i32_vec(RecordDecoder& decoder);    // element charge 4
std::vector<std::uint32_t> bootstrap_decode_u32_vec(RecordDecoder& decoder);   // element charge 4
std::vector<std::uint64_t> bootstrap_decode_u64_vec(RecordDecoder& decoder);   // element charge 8
std::vector<bool> bootstrap_decode_bool_vec(RecordDecoder& decoder);           // element charge 1

// The compact physics body's text readers: the same rules against that body's budget.
std::string physics_decode_string(RecordDecoder& decoder);
std::vector<std::string> physics_decode_string_vec(RecordDecoder& decoder);

// Writers; they append and cannot fail.
void bootstrap_encode_bytes(std::vector<std::uint8_t>& out, ByteSpan bytes);
void bootstrap_encode_bytes(std::vector<std::uint8_t>& out, std::string_view text);
void bootstrap_encode_option_string(std::vector<std::uint8_t>& out, const std::optional<std::string>& value);
void bootstrap_encode_option_u64(std::vector<std::uint8_t>& out, const std::optional<std::uint64_t>& value);
void bootstrap_encode_string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> values);
void bootstrap_encode_i32_vec(std::vector<std::uint8_t>& out, std::span<const std::int32_t> values);
void bootstrap_encode_u32_vec(std::vector<std::uint8_t>& out, std::span<const std::uint32_t> values);
void bootstrap_encode_u64_vec(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> values);
void bootstrap_encode_bool_vec(std::vector<std::uint8_t>& out, const std::vector<bool>& values);

// Exact encoded lengths.
std::uint64_t bootstrap_string_vec_size(std::span<const std::string> values) noexcept;
std::uint64_t bootstrap_u64_vec_size(std::span<const std::uint64_t> values) noexcept;

}  // namespace trindle
