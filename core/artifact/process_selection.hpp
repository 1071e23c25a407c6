// Choosing the process of an artifact that a caller names: by process id, by alias id, by a
// process expression as written (white space and letter case aside), or by a concrete
// expression whose particles on each side of ">" reorder those of one process.
//
// Selection works on a manifest that passed `validate_artifact_manifest`, only reads it, keeps
// no state and returns owned copies. Every refusal of a request is a Selector error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/manifest.hpp"

namespace trindle {

// The chosen process and how the caller's order of the external legs relates to its order.
struct ProcessSelection {
  ArtifactProcess process;           // copy of the chosen process
  std::optional<ProcessAlias> alias;  // copy of the alias it was chosen through, if any
  std::string selected_id;           // the alias's id through an alias, else the process's id
  // The alias's or the process's expression as stored, or the canonical text of the caller's
  // permuted expression.
  std::string expression;
  std::vector<std::int32_t> external_pdgs;  // in the caller's leg order
  // Per leg of the process, in its order: that leg's position in the caller's order.
  std::vector<std::uint64_t> external_permutation;
  bool permutation_match = false;  // chosen by permuting a concrete expression

  bool operator==(const ProcessSelection&) const = default;
};

// A process expression split at its single ">" token.
struct ConcreteProcessExpression {
  std::vector<std::string> incoming;
  std::vector<std::string> outgoing;
  std::string canonical;  // "{incoming joined by ' '} > {outgoing joined by ' '}"

  bool operator==(const ConcreteProcessExpression&) const = default;
};

// The lower-case tokens of `text`: split at runs of Unicode White_Space, each token lower-cased
// with the full default mapping (final sigma included). Bytes that are not valid UTF-8 are kept
// unchanged inside their token.
std::vector<std::string> process_expression_tokens(std::string_view text);

// The tokens joined by single spaces. Two expressions match as written when these are equal.
std::string normalize_process_expression(std::string_view text);

// None unless exactly one token is ">" and it is neither the first nor the last token.
std::optional<ConcreteProcessExpression> parse_concrete_process_expression(std::string_view text);

// Pairs each token of the process's side with the first unused equal token of the caller's side
// (equal particles keep their order) and gives those positions plus `offset`, or none when a
// token has no partner. Both sides must have the same length.
std::optional<std::vector<std::uint64_t>> match_side_permutation(std::span<const std::string> process_side,
                                                                  std::span<const std::string> caller_side,
                                                                  std::uint64_t offset);

// The direct selection of a process and the selection through one of its aliases.
ProcessSelection selection_from_process(const ArtifactProcess& process);
ProcessSelection selection_from_alias(const ArtifactProcess& process, const ProcessAlias& alias);

// The displacement of a permutation match is the number of legs k whose permutation entry is not
// k. The smallest over `matches`, or none when there are none.
std::optional<std::size_t> min_permutation_displacement(std::span<const ProcessSelection> matches);

// Removes, keeping the order, every match whose displacement is not `minimum`.
void retain_least_displaced_matches(std::vector<ProcessSelection>& matches, std::size_t minimum);

// Selects the process that `request` names. Without a request: the manifest's
// `default_process_id`, else its only process; an empty request is still a request.
// Throws Selector errors for unknown, malformed, ambiguous and side-crossing requests.
ProcessSelection select_artifact_process(const ArtifactManifest& manifest,
                                         std::optional<std::string_view> request);

}  // namespace trindle
