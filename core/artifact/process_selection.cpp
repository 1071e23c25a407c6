/*
 * Turns a request, or the manifest's default when there is none, into the one process or alias it
 * names and the mapping from that process's particle order to the caller's. The selection tries
 * ever looser matches: exact ids, then normalized process expressions, then alias expressions,
 * then reorderings within each side. The first stage that gives a single answer ends the search,
 * and a tie is reported with the competing ids. Expressions are compared as lists of lower-cased,
 * white-space separated tokens, so both texts must go through the same tokenizer. Nothing here
 * changes the manifest or keeps state between calls.
 */
#include "artifact/process_selection.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uvernum.h>

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

// White space and lower-casing come from ICU, pinned to ICU 72 and so to Unicode 15.0: the tokens
// of an expression are those that version's White_Space property and case mappings give. Another
// ICU would change tokenization silently, so it fails the build instead.
static_assert(U_ICU_VERSION_MAJOR_NUM == 72,
              "process selection is pinned to ICU 72 (Unicode 15.0); another ICU changes how process "
              "expressions are tokenized and needs the selection tests reviewed before the pin moves");

// Appends the full default lower-case form of a valid UTF-8 text (root locale: no Turkic or
// Lithuanian rules; final sigma is decided within `text`).
void append_lower_case(std::string& out, std::string_view text) {
  // ICU lengths are signed 32-bit, so a longer text would be narrowed wrongly by the cast below.
  TRINDLE_INVARIANT(text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
                    "process expression token fits an ICU string");
  // ICU replaces malformed bytes with U+FFFD here, which is why the caller passes only valid runs;
  // otherwise different invalid tokens could become equal.
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  unicode.toUTF8String(out);
}

bool is_ascii(std::string_view text) noexcept {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative and pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// White space by ICU's White_Space property; in ASCII that is tab to carriage return and space.
bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Lower-cases the valid runs of a token and keeps any invalid bytes between them as they are.
std::string lower_case_token(std::string_view token) {
  // In ASCII the root locale's full lower-case mapping changes only A to Z.
  if (is_ascii(token)) return ascii_lowercase(token);
  std::string out;
  // Only an estimate, since lower-casing can change the byte length: U+0130 takes two bytes and
  // becomes "i" plus U+0307, three bytes.
  out.reserve(token.size());
  while (!token.empty()) {
    std::size_t invalid = 0;
    // Each round takes a valid run and the invalid bytes after it. The run may be empty when the
    // token starts with invalid bytes, and the loop ends once a run reaches the end of what is
    // left.
    const std::size_t valid = utf8_valid_prefix(token, &invalid);
    append_lower_case(out, token.substr(0, valid));
    if (valid == token.size()) break;
    out.append(token.substr(valid, invalid));
    token.remove_prefix(valid + invalid);
  }
  return out;
}

std::string join_tokens(std::span<const std::string> tokens) {
  std::string out;
  for (const std::string& token : tokens) {
    if (!out.empty()) out.push_back(' ');
    out += token;
  }
  return out;
}

// The ids of a message, in ascending byte order, joined by ", ".
std::string id_list(std::vector<std::string> ids, bool drop_repeats) {
  std::sort(ids.begin(), ids.end());
  // `unique` drops only neighbouring repeats, so it relies on the sort above.
  if (drop_repeats) ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

// The number of particles that change position, not how far they move: {1, 0, 2} gives 2 and the
// identity gives 0.
std::size_t permutation_displacement(const ProcessSelection& match) {
  std::size_t displaced = 0;
  for (std::size_t k = 0; k < match.external_permutation.size(); ++k) {
    if (match.external_permutation[k] != k) ++displaced;
  }
  return displaced;
}

// The selection of `process` for a caller whose legs are in the order `permutation` gives.
ProcessSelection permuted_selection(const ArtifactProcess& process, const ConcreteProcessExpression& requested,
                                    std::vector<std::uint64_t> permutation) {
  // Validation ties the expression's particle count to external_pdgs; every caller position
  // below that count is then written exactly once.
  TRINDLE_INVARIANT(permutation.size() == process.external_pdgs.size(),
                    "process expression particle count equals its external_pdgs count");
  // `permutation[k]` is the caller's position of the process's particle k, so the PDG ids are
  // scattered, not gathered. With ids {10, 20, 30} and permutation {1, 2, 0} the caller's order is
  // {30, 10, 20}; indexing the other way round would give {20, 30, 10}.
  std::vector<std::int32_t> pdgs(process.external_pdgs.size());
  for (std::size_t k = 0; k < permutation.size(); ++k) pdgs[permutation[k]] = process.external_pdgs[k];
  return ProcessSelection{
      .process = process,
      .alias = std::nullopt,
      .selected_id = process.id,
      .expression = requested.canonical,
      .external_pdgs = std::move(pdgs),
      .external_permutation = std::move(permutation),
      .permutation_match = true,
  };
}

// True when both expressions hold the same particles, whatever side they are on.
bool same_particles(const ConcreteProcessExpression& a, const ConcreteProcessExpression& b) {
  // The sorted views compare as multisets, so repeated particles must occur equally often. They
  // point into the expressions' strings, which outlive the comparison.
  auto all_sorted = [](const ConcreteProcessExpression& e) {
    std::vector<std::string_view> all(e.incoming.begin(), e.incoming.end());
    all.insert(all.end(), e.outgoing.begin(), e.outgoing.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  return all_sorted(a) == all_sorted(b);
}

}  // namespace

// `start` marks the beginning of the open token, or npos between tokens, so leading, trailing and
// repeated white space never yields an empty token. Empty or blank text gives no tokens.
std::vector<std::string> process_expression_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    std::size_t invalid = 0;
    // A length of 0 means the bytes at `pos` are not valid UTF-8. They count as part of a token,
    // and `invalid` then says how far to advance.
    const std::size_t length = decode_utf8(text, pos, c, invalid);
    if (length != 0 && is_white_space(c)) {
      if (start != std::string_view::npos) tokens.push_back(lower_case_token(text.substr(start, pos - start)));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += length != 0 ? length : invalid;
  }
  // A token that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) tokens.push_back(lower_case_token(text.substr(start)));
  return tokens;
}

// Gives the form in which expressions are compared: "E+   e- > Z" becomes "e+ e- > z".
std::string normalize_process_expression(std::string_view text) {
  return join_tokens(process_expression_tokens(text));
}

// The arrow must be a token of its own: "a > b" parses, while "a>b" is a single token and gives
// nullopt, as do a second arrow and an empty side.
std::optional<ConcreteProcessExpression> parse_concrete_process_expression(std::string_view text) {
  std::vector<std::string> tokens = process_expression_tokens(text);
  if (std::count(tokens.begin(), tokens.end(), ">") != 1) return std::nullopt;
  const auto arrow = std::find(tokens.begin(), tokens.end(), ">");
  if (arrow == tokens.begin() || arrow + 1 == tokens.end()) return std::nullopt;
  ConcreteProcessExpression parsed;
  parsed.incoming.assign(std::make_move_iterator(tokens.begin()), std::make_move_iterator(arrow));
  parsed.outgoing.assign(std::make_move_iterator(arrow + 1), std::make_move_iterator(tokens.end()));
  // Built from the two sides because the strings in `tokens` have been moved out by now.
  parsed.canonical = join_tokens(parsed.incoming) + " > " + join_tokens(parsed.outgoing);
  return parsed;
}

// Gives, for each particle of the process side, its position among all the caller's particles.
// Each token takes the first unused equal one; equal tokens are interchangeable, so this greedy
// choice cannot miss a match. Process side {g, g, u} against caller side {u, g, g} with offset 2
// gives {3, 4, 2}.
std::optional<std::vector<std::uint64_t>> match_side_permutation(std::span<const std::string> process_side,
                                                                  std::span<const std::string> caller_side,
                                                                  std::uint64_t offset) {
  TRINDLE_INVARIANT(process_side.size() == caller_side.size(), "matched expression sides have equal lengths");
  std::vector<bool> used(caller_side.size(), false);
  std::vector<std::uint64_t> positions;
  positions.reserve(process_side.size());
  for (const std::string& token : process_side) {
    std::size_t j = 0;
    while (j < caller_side.size() && (used[j] || caller_side[j] != token)) ++j;
    if (j == caller_side.size()) return std::nullopt;
    // Without this mark, repeated particles would all map to the same caller position.
    used[j] = true;
    positions.push_back(offset + j);
  }
  return positions;
}

ProcessSelection selection_from_process(const ArtifactProcess& process) {
  std::vector<std::uint64_t> identity(process.external_pdgs.size());
  std::iota(identity.begin(), identity.end(), std::uint64_t{0});
  return ProcessSelection{
      .process = process,
      .alias = std::nullopt,
      .selected_id = process.id,
      .expression = process.expression,
      .external_pdgs = process.external_pdgs,
      .external_permutation = std::move(identity),
      .permutation_match = false,
  };
}

// The alias brings its own expression, PDG ids and permutation, taken as stored.
// `permutation_match` stays false even if that permutation is not the identity, because no
// reordering was worked out from the request.
ProcessSelection selection_from_alias(const ArtifactProcess& process, const ProcessAlias& alias) {
  return ProcessSelection{
      .process = process,
      .alias = alias,
      .selected_id = alias.id,
      .expression = alias.expression,
      .external_pdgs = alias.external_pdgs,
      .external_permutation = alias.external_permutation,
      .permutation_match = false,
  };
}

// Nullopt only when there are no matches.
std::optional<std::size_t> min_permutation_displacement(std::span<const ProcessSelection> matches) {
  std::optional<std::size_t> least;
  for (const ProcessSelection& match : matches) {
    const std::size_t displacement = permutation_displacement(match);
    if (!least || displacement < *least) least = displacement;
  }
  return least;
}

// `minimum` must come from `min_permutation_displacement` on the same list; a value no match has
// would empty it.
void retain_least_displaced_matches(std::vector<ProcessSelection>& matches, std::size_t minimum) {
  std::erase_if(matches, [minimum](const ProcessSelection& m) { return permutation_displacement(m) != minimum; });
}

ProcessSelection select_artifact_process(const ArtifactManifest& manifest,
                                         std::optional<std::string_view> request) {
  std::string_view wanted;
  if (request) {
    wanted = *request;
  } else if (manifest.default_process_id) {
    wanted = *manifest.default_process_id;
  } else if (manifest.processes.size() == 1) {
    wanted = manifest.processes.front().id;
  } else {
    fail(ErrorKind::Selector, "this process-set artifact has no default process; select a process or alias id");
  }

  // Ids, exactly as written.
  for (const ArtifactProcess& process : manifest.processes) {
    // The comparison is byte for byte, without case folding or trimming, and the first hit in
    // manifest order is returned. A default id is looked up in the same way.
    if (process.id == wanted) return selection_from_process(process);
    for (const ProcessAlias& alias : process.aliases) {
      if (alias.id == wanted) return selection_from_alias(process, alias);
    }
  }

  // Expressions as written; those of processes before those of aliases.
  const std::string normalized = normalize_process_expression(wanted);
  std::vector<const ArtifactProcess*> written;
  for (const ArtifactProcess& process : manifest.processes) {
    if (normalize_process_expression(process.expression) == normalized) written.push_back(&process);
  }
  // A single process match returns here, so an alias with the same expression is not considered.
  if (written.size() == 1) return selection_from_process(*written.front());
  if (written.size() > 1) {
    std::vector<std::string> ids;
    for (const ArtifactProcess* process : written) ids.push_back(process->id);
    fail(ErrorKind::Selector, "process expression {} is ambiguous; select one of these stable ids: {}",
         quoted(wanted), id_list(std::move(ids), false));
  }
  std::vector<std::pair<const ArtifactProcess*, const ProcessAlias*>> written_aliases;
  for (const ArtifactProcess& process : manifest.processes) {
    for (const ProcessAlias& alias : process.aliases) {
      if (normalize_process_expression(alias.expression) == normalized) {
        written_aliases.emplace_back(&process, &alias);
      }
    }
  }
  if (written_aliases.size() == 1) {
    return selection_from_alias(*written_aliases.front().first, *written_aliases.front().second);
  }
  if (written_aliases.size() > 1) {
    std::vector<std::string> ids;
    for (const auto& [process, alias] : written_aliases) ids.push_back(alias->id);
    fail(ErrorKind::Selector, "process expression {} is ambiguous; select one of these stable ids: {}",
         quoted(wanted), id_list(std::move(ids), false));
  }

  // A reordering of the particles within each side of one process.
  const std::optional<ConcreteProcessExpression> requested = parse_concrete_process_expression(wanted);
  if (!requested) {
    // Looks at the raw text, not the tokens, so "a>b" gets the message about the expected form,
    // while a plain word is reported as an unknown id.
    if (wanted.find('>') != std::string_view::npos) {
      fail(ErrorKind::Selector,
           "concrete process expression {} must contain one '>' with at least one particle on each side",
           quoted(wanted));
    }
    fail(ErrorKind::Selector, "unknown process id or alias id {}", quoted(wanted));
  }

  std::vector<ProcessSelection> matches;
  std::vector<std::string> crossing;
  for (const ArtifactProcess& process : manifest.processes) {
    const std::optional<ConcreteProcessExpression> stored = parse_concrete_process_expression(process.expression);
    if (!stored) continue;
    // `match_side_permutation` requires sides of equal length, so the counts are compared first.
    if (stored->incoming.size() == requested->incoming.size() &&
        stored->outgoing.size() == requested->outgoing.size()) {
      std::optional<std::vector<std::uint64_t>> incoming =
          match_side_permutation(stored->incoming, requested->incoming, 0);
      // The offset places outgoing particles after the caller's incoming ones: with two incoming,
      // the first outgoing position is 2.
      std::optional<std::vector<std::uint64_t>> outgoing =
          match_side_permutation(stored->outgoing, requested->outgoing, requested->incoming.size());
      if (incoming && outgoing) {
        incoming->insert(incoming->end(), outgoing->begin(), outgoing->end());
        matches.push_back(permuted_selection(process, *requested, std::move(*incoming)));
        // A process that matched must not also be listed as crossing.
        continue;
      }
    }
    // Reached when the sides differ: "a b > c" against "a > b c" holds the same particles, but b
    // has changed sides.
    if (same_particles(*stored, *requested)) crossing.push_back(process.id);
  }

  // Prefers the process closest to the caller's order. For "b c a > x", stored "c b a > x"
  // displaces 2 particles and "a b c > x" displaces 3, so the first is kept. Equal minima stay
  // ambiguous.
  if (matches.size() > 1) retain_least_displaced_matches(matches, *min_permutation_displacement(matches));
  if (matches.size() == 1) return std::move(matches.front());
  if (matches.size() > 1) {
    std::vector<std::string> ids;
    for (const ProcessSelection& match : matches) ids.push_back(match.process.id);
    fail(ErrorKind::Selector, "process expression {} is permutation-ambiguous; select one of these stable ids: {}",
         quoted(wanted), id_list(std::move(ids), true));
  }
  // Reported only when no process matched, since a valid reordering takes precedence over a
  // crossing.
  if (!crossing.empty()) {
    fail(ErrorKind::Selector,
         "process expression {} would move a particle across the '>' boundary; only permutations within the "
         "incoming and outgoing sides are supported (matching stable ids: {})",
         quoted(wanted), id_list(std::move(crossing), true));
  }
  fail(ErrorKind::Selector, "unknown process id, alias id, or concrete process expression {}", quoted(wanted));
}

}  // namespace trindle
