/*
 * Checks the functions that translate catalog texts and numbers into typed values: digests, roles
 * and operations, intrinsic names, intrinsic scales and scalar bindings. The tests share no state,
 * and each builds its inputs in place, mostly as small tables. Accepted input is compared by its
 * result and refused input by error kind and full message, so a change of wording or kind shows up
 * here. Where several rules could apply, a case is built to break only the one it names.
 */
#include "direct_arena/catalog_vocabulary.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "arena_plan/direct_template.hpp"
#include "records/canonical_json.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;
using Projection = RecurrenceDirectScalarProjectionManifest;
using Binding = RecurrenceDirectParameterBindingManifest;

// The two parsers report differently: the field check gives one message for whatever is wrong,
// while the digest parser has separate messages for length, letters and an all-zero value.
TEST(CatalogVocabulary, DigestTexts) {
  const std::string valid = std::string(63, 'a') + "1";
  const std::string upper = std::string(63, 'A') + "1";
  EXPECT_EQ(outcome_of([&] { parse_sha256_hex_field("F", valid); }), ok());
  // In turn: upper case, 63 characters, 65 characters, and a letter outside hexadecimal at the
  // right length.
  for (const std::string& bad : {upper, valid.substr(1), valid + "0", std::string(64, 'g')}) {
    EXPECT_EQ(outcome_of([&] { parse_sha256_hex_field("F", bad); }),
              failure(ErrorKind::Artifact, "F must be a lowercase SHA-256 digest"));
  }
  // The text is 63 times a and then 1, so the last two characters a1 form byte 31.
  EXPECT_EQ(parse_sha256_digest("D", valid)[31], 0xa1);
  const struct {
    std::string text;
    Outcome outcome;
  } cases[] = {
      {valid.substr(1), failure(ErrorKind::Artifact, "D is not a SHA-256 digest")},
      {upper, failure(ErrorKind::Artifact, "D is not lowercase hexadecimal")},
      {std::string(64, '0'), failure(ErrorKind::Artifact, "D must not be all zero")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of([&] { parse_sha256_digest("D", c.text); }), c.outcome) << c.text;
  // The members are written out of order, which gives the canonical form something to sort. Both
  // functions must then agree on the hash.
  const JsonValue value = parse_json_document(R"({"b": 1, "a": [2.5]})");
  EXPECT_EQ(canonical_value_sha256_hex(value), catalog_json_sha256_hex(value));
}

// Each role goes with a single operation, and the table walks the pairs through both name lookups
// and the check that joins them.
TEST(CatalogVocabulary, RolesAndOperations) {
  const struct {
    const char* name;
    DirectExecutorRole role;
    const char* operation;
  } roles[] = {{"source", DirectExecutorRole::Source, "initialize"},
               {"contribution", DirectExecutorRole::Contribution, "add"},
               {"finalization", DirectExecutorRole::Finalization, "finalize-in-place"},
               {"closure", DirectExecutorRole::Closure, "closure-add"}};
  for (const auto& r : roles) {
    EXPECT_EQ(parse_direct_arena_role(r.name), r.role);
    // This lookup returns the text of the operation, while the one above returns the role as an
    // enum value.
    EXPECT_EQ(parse_direct_arena_executor_role(r.name), r.operation);
    EXPECT_EQ(outcome_of([&] { check_destination_operation(r.role, r.operation); }), ok());
  }
  // Names are matched exactly: a capital, a plural and an empty name are refused by both lookups
  // with the same message. For the empty name that message ends in a space.
  for (const char* name : {"Source", "sources", ""}) {
    const Outcome refused =
        failure(ErrorKind::Compatibility, std::string("unsupported Direct-Arena executor role ") + name);
    EXPECT_EQ(outcome_of([&] { parse_direct_arena_role(name); }), refused);
    EXPECT_EQ(outcome_of([&] { parse_direct_arena_executor_role(name); }), refused);
  }
  // The operation add is valid for a contribution, so it is the pairing that is refused here and
  // not the name. The message also tells which operation the role needs.
  EXPECT_EQ(outcome_of([] { check_destination_operation(DirectExecutorRole::Closure, "add"); }),
            failure(ErrorKind::Integrity,
                    "Direct-Arena destination operation add does not match role Closure; expected closure-add"));
  EXPECT_EQ(decode_destination_operation(2), DirectDestinationOperation::FinalizeInPlace);
  // A number outside the enum is refused instead of being cast to a value that no switch handles.
  EXPECT_EQ(outcome_of([] { decode_destination_operation(4); }),
            failure(ErrorKind::InvalidArgument, "recurrence direct plan: unknown destination-operation discriminant 4"));
}

// A process intrinsic is found by role and identifier together. The same identifier under another
// role is refused, as the second table shows.
TEST(CatalogVocabulary, ProcessIntrinsics) {
  // Closure reductions are matched by their prefix up to and including the colon. What follows is
  // free and may be empty, as the last two entries show; the finalizers are listed by their full
  // names.
  const struct {
    DirectExecutorRole role;
    std::string identifier;
    DirectExecutorFn executor;
  } known[] = {
      {DirectExecutorRole::Finalization, "trindle.identity-finalize-in-place.v1", execute_identity_finalize_in_place_rows},
      {DirectExecutorRole::Finalization, "trindle.recurrence-intrinsic.weyl-propagator-a.v1", execute_weyl_propagator_a_rows},
      {DirectExecutorRole::Finalization, "trindle.recurrence-intrinsic.weyl-propagator-b.v1", execute_weyl_propagator_b_rows},
      {DirectExecutorRole::Finalization, "trindle.recurrence-intrinsic.vector-propagator-feynman.v1",
       execute_vector_propagator_feynman_rows},
      {DirectExecutorRole::Closure, "trindle.closure-reduce.v1:", execute_closure_reduce_rows},
      {DirectExecutorRole::Closure, "trindle.closure-reduce.v1:anything at all", execute_closure_reduce_rows},
  };
  for (const auto& k : known) EXPECT_EQ(resolve_process_intrinsic(k.role, k.identifier), k.executor) << k.identifier;
  // The first entry lacks the colon and so misses the prefix. The next two are known names under
  // the wrong role, and the last belongs to the contributions, which have a lookup of their own.
  const struct {
    DirectExecutorRole role;
    std::string identifier;
    const char* display;
  } refused[] = {
      {DirectExecutorRole::Closure, "trindle.closure-reduce.v1", "Closure"},
      {DirectExecutorRole::Finalization, "trindle.closure-reduce.v1:x", "Finalization"},
      {DirectExecutorRole::Closure, "trindle.identity-finalize-in-place.v1", "Closure"},
      {DirectExecutorRole::Contribution, "trindle.recurrence-intrinsic.vector-wedge-vector.v1", "Contribution"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(outcome_of([&] { resolve_process_intrinsic(r.role, r.identifier); }),
              failure(ErrorKind::Compatibility, "unsupported process Direct-Arena intrinsic " + r.identifier + " for " +
                                                    r.display));
  }
  // Contributions are resolved in two steps, from the identifier to an enum value and from there
  // to the row function. Swapping two entries in either step would bind the wrong kernel without
  // an error.
  EXPECT_EQ(parse_contribution_intrinsic("trindle.recurrence-intrinsic.antisymmetric-tensor-vector.v1"),
            RecurrenceContributionIntrinsic::AntisymmetricTensorVector);
  EXPECT_EQ(contribution_intrinsic_executor(RecurrenceContributionIntrinsic::WeylVectorToWeylB),
            &execute_weyl_vector_to_weyl_b_rows);
  // Membership is decided on the function pointer, so a row function of another role is told apart
  // without its identifier.
  EXPECT_FALSE(is_contribution_intrinsic_executor(execute_closure_reduce_rows));
  EXPECT_EQ(outcome_of([] { parse_contribution_intrinsic("trindle.recurrence-intrinsic.weyl-vector-to-weyl-c.v1"); }),
            failure(ErrorKind::Compatibility, "unsupported Direct-Arena recurrence contribution intrinsic "
                                              "trindle.recurrence-intrinsic.weyl-vector-to-weyl-c.v1"));
}

TEST(CatalogVocabulary, ContributionIntrinsicScales) {
  // Sets only the two members used by the scale lookup and leaves the rest of the template at its
  // defaults.
  const auto entry_with = [](std::vector<Projection> projections, std::string identifier) {
    RecurrenceDirectTemplateManifest entry;
    entry.payload_binding.scalar_projections = std::move(projections);
    entry.payload_binding.runtime_template = std::move(identifier);
    return entry;
  };
  // Takes ordinary doubles and stores their bits, the form in which a catalog carries a scale.
  // Infinity can be expressed this way too, which is why the lookup has to test for finite values.
  const auto scale = [](double re, double im, std::optional<std::uint32_t> index) {
    return Projection{Projection::IntrinsicScale{std::bit_cast<std::uint64_t>(re), std::bit_cast<std::uint64_t>(im), index}};
  };
  const std::string wedge = "trindle.recurrence-intrinsic.vector-wedge-vector.v1";
  const double inf = std::numeric_limits<double>::infinity();

  const RecurrenceDirectTemplateManifest constant = entry_with({scale(2.0, -0.5, std::nullopt)}, wedge);
  // The lookup takes a pointer, and a null one is refused with an error of its own at the end of
  // this test.
  const ContributionIntrinsicScale made = contribution_intrinsic_scale(&constant);
  EXPECT_EQ(made.scale.kind, 0u);
  EXPECT_EQ(made.scale.parameter_index, kDirectRowAbsent);  // a constant with the sentinel index
  EXPECT_EQ(made.scale.constant_re, 2.0);
  EXPECT_EQ(made.scale.constant_im, -0.5);
  EXPECT_EQ(made.intrinsic, RecurrenceContributionIntrinsic::VectorWedgeVector);
  // With an index present the kind becomes 1, a parameter scale; without one it is 0, a constant.
  const RecurrenceDirectTemplateManifest parameter = entry_with({scale(1.0, 0.0, 3)}, wedge);
  EXPECT_EQ(contribution_intrinsic_scale(&parameter).scale.kind, 1u);

  // A constant is stored with the reserved index, so a parameter that named that index could not
  // be told from a constant and is refused. Infinity sits in the imaginary part to show that both
  // parts are tested. All cases but the last use a known identifier, so that the error comes from
  // the scale.
  const struct {
    const char* what;
    std::vector<Projection> projections;
    std::string identifier;
    Outcome outcome;
  } cases[] = {
      {"two scales", {scale(1, 0, {}), scale(1, 0, {})}, wedge,
       failure(ErrorKind::Integrity, "contribution intrinsic must carry exactly one intrinsic scale")},
      {"a literal", {Projection{Projection::Literal{1.0}}}, wedge,
       failure(ErrorKind::Integrity, "contribution intrinsic must carry exactly one intrinsic scale")},
      {"an infinite imaginary part", {scale(0, inf, {})}, wedge,
       failure(ErrorKind::InvalidArgument, "Direct-Arena recurrence intrinsic scale must be finite")},
      {"the sentinel index", {scale(1, 0, kDirectRowAbsent)}, wedge,
       failure(ErrorKind::InvalidArgument,
               "Direct-Arena recurrence intrinsic parameter index uses the reserved sentinel")},
      {"an unknown identifier", {scale(1, 0, {})}, "trindle.unknown",
       failure(ErrorKind::Compatibility, "unsupported Direct-Arena recurrence contribution intrinsic trindle.unknown")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RecurrenceDirectTemplateManifest entry = entry_with(c.projections, c.identifier);
    EXPECT_EQ(outcome_of([&] { contribution_intrinsic_scale(&entry); }), c.outcome);
  }
  EXPECT_EQ(outcome_of([] { contribution_intrinsic_scale(nullptr); }),
            failure(ErrorKind::Artifact, "contribution intrinsic has no template"));
}

TEST(CatalogVocabulary, ScalarBindings) {
  using Compact = RecurrenceScalarProjection;
  // The compact form has a slot for each kind of projection, and slots that a kind does not use
  // are zero. A parameter keeps its index 4 and its flag, and its literal stays 0.0.
  EXPECT_EQ(check_literal_scalar_projection({Projection::Parameter{4, true}}),
            (Compact{Compact::Kind::Parameter, true, 4, 0.0}));
  EXPECT_EQ(check_literal_scalar_projection({Projection::Literal{-0.5}}), (Compact{Compact::Kind::Literal, false, 0, -0.5}));
  EXPECT_EQ(check_literal_scalar_projection({Projection::ExactFactor{true}}),
            (Compact{Compact::Kind::ExactFactor, true, 0, 0.0}));
  // A literal must be finite, and NaN is tried here because it fails comparisons silently;
  // infinity is tried below through the native lookup.
  EXPECT_EQ(outcome_of([] { check_literal_scalar_projection({Projection::Literal{std::nan("")}}); }),
            failure(ErrorKind::Artifact, "Direct-Arena literal scalar projection is not finite"));
  // An intrinsic scale belongs to contribution intrinsics alone and has no compact form, so it is
  // refused even with both parts zero.
  EXPECT_EQ(outcome_of([] { check_literal_scalar_projection({Projection::IntrinsicScale{0, 0, std::nullopt}}); }),
            failure(ErrorKind::Integrity, "intrinsic scale cannot be used by a prepared OstRel callable"));

  RecurrenceDirectPayloadBindingManifest binding;
  // The lookup takes two steps, from a parameter to a scalar number and from there to a
  // projection. The scalars are deliberately out of order, so that a step left out gives a
  // different answer.
  binding.parameter_bindings = {{Binding::Scalar{1}}, {Binding::Plane{0}}, {Binding::Scalar{0}}, {Binding::Scalar{2}},
                                {Binding::Scalar{9}}};
  binding.scalar_projections = {{Projection::ExactFactor{false}}, {Projection::Literal{0.75}},
                                {Projection::Literal{-std::numeric_limits<double>::infinity()}}};
  // Parameter 0 is bound to scalar 1, which is the literal 0.75. Reading projection 0 directly
  // would meet the exact factor instead.
  EXPECT_EQ(native_literal_scalar(binding, 0, "L"), 0.75);
  // Parameter 1 is a plane, 5 lies past the five bindings, and 4 names scalar 9 although there are
  // only three; these share one message. Parameter 2 leads to scalar 0, the exact factor, which is
  // no literal, and parameter 3 to scalar 2, which is minus infinity.
  const struct {
    std::uint32_t index;
    const char* message;
  } refused[] = {{1, "native Direct-Arena L is not bound to a scalar"},
                 {5, "native Direct-Arena L is not bound to a scalar"},
                 {4, "native Direct-Arena L is not bound to a scalar"},
                 {2, "native Direct-Arena L is not an immutable literal"},
                 {3, "native Direct-Arena L is non-finite"}};
  for (const auto& r : refused) {
    EXPECT_EQ(outcome_of([&] { native_literal_scalar(binding, r.index, "L"); }), failure(ErrorKind::Integrity, r.message))
        << r.index;
  }
}

}  // namespace
}  // namespace trindle
