// Topology replay fixtures: the colour-ordered phi^3 process of support/eager_process_inputs.hpp
// ("phi phi > phi phi", id "phi3_adjoint_pp_pp") as eager lowering inputs that replay colour
// sectors, each beside a plain input of the same process that computes every sector directly, so
// that evaluating a replay plan can be compared with evaluating its plain plan. All inputs use the
// phi^3 kernels (`colored_phi3_kernel_specs`, the specs of `phi3_eager_kernel_specs`).
//
// The sectors (one-based words): 0 (1,2,3,4), 1 (2,1,3,4), 2 (1,3,2,4). Sector 1 is sector 0 with
// legs 1 and 2 exchanged, at any momenta: its ordered amplitude is A0 at momenta whose legs 1 and
// 2 are exchanged, and its word is sector 0's with labels 1 and 2 exchanged. Sector 2 is no
// relabelling of sector 0 that keeps initial and final legs apart, so a replay computes it
// directly. Hence every replay input computes sectors 0 and 2 (coherent groups 0 and 1, roots 0
// and 1), and these are rows of the plain input: its sectors 0 and 2 (groups 0 and 2) with the
// same currents, interactions, kernels and factors, numbered anew.
//
// The replay itself (both replay inputs), in one-based labels:
//   physical sectors [0, 1, 2], materialized sectors [0, 2] (u32 sequences);
//   one replay group: representative and materialized sector 0, proof algorithm
//     `kReplayProofAlgorithm`, digest `kReplayProofDigest` (string catalog entries), members:
//       sector 0: the identity (no label pair), exact factor 1, sign 1;
//       sector 1: pairs (1, 2), (2, 1), exact factor 1, sign 1;
//   residual sector 2.
// Loaded, the contract has two mappings: the identity (sector 0 of the group, weight 1, and the
// residual sector 2) and the exchange of zero-based legs 0 and 1 (sector 1, weight 1).
//
// The inputs:
// - `colored_phi3_plain_input`: LC flows, sectors [0, 1, 2] computed in groups 0, 1, 2, each
//   reduced with its flow's colour selector; no colour contraction; no replay.
// - `colored_phi3_lc_replay_input`: LC flows, sectors [0, 2] computed; the "lc_replay_" tables
//   hold the replay above as LC topology replay (present 1, replay kind 1); no colour replay.
// - `colored_phi3_contracted_plain_input`: contracted colour, sectors [0, 1, 2] computed in groups
//   0, 1, 2, one shared colour selector of the empty word; the groups' colour contraction expanded
//   over the pairs k <= l (weight 23/3 on the diagonal, -4/3 off it; symmetry 1 and 2); no replay.
// - `colored_phi3_color_replay_input`: contracted colour, sectors [0, 2] computed, one shared
//   colour selector of the empty word; no colour contraction of the coherent groups (the physical
//   groups are contracted by the replay). The "lc_replay_" tables hold the replay above as colour
//   topology replay (present 1, replay kind 2). The "color_replay_" tables (present 1, contract
//   version 1):
//     physical groups g = 0, 1, 2: group id g, colour sector g, the word of sector g (u32
//       sequence), helicities (0, 0, 0, 0) (i32 sequence), helicity weight 1;
//     mapping 0: no label pair; routes coherent group 0 -> physical group 0, coherent group 1 ->
//       physical group 2, factor 1 + 0i each;
//     mapping 1: pairs (1, 2), (2, 1); route coherent group 0 -> physical group 1, factor 1 + 0i;
//     contraction: present, over the 3 physical groups, including the colour factor, expanded
//       (not repeated): entries (0,0), (0,1), (0,2), (1,1), (1,2), (2,2) with the weights and
//       symmetry factors of the contracted plain input's contraction.
//   Mapping i's label pairs are those of the contract's mapping i.
//
// The physics (records as support/eager_process_physics.hpp writes them): schema 1, kind
// "velmorra-resolved-physics", the process id and expression above; particles "phi" x 4, PDG
// 9000001, index i - 1 and label i for leg i, legs 1 and 2 "initial", 3 and 4 "final"; one
// computed helicity "h0" = (0, 0, 0, 0), its own representative, coefficient 1; the model
// parameters "g" (external, 2.0) and "m" (mass, 0.5), mutable. Reduction group "group:k" belongs to
// coherent group (or physical group) k and has the one helicity "h0".
// - `colored_phi3_plain_physics` (LC): coverage "complete" / "complete" / "physical-lc-flows";
//   flows "flow:s" (index s, the word of sector s, coefficient 1), all computed and their own
//   representatives; an "lc-diagonal" reduction with "group:k" = ("h0", "flow:k") for k = 0, 1, 2;
//   helicity and colour-flow selectors.
// - `colored_phi3_lc_replay_physics` (LC): the same flows, but "flow:1" is not computed and has the
//   representative "flow:0" (the flow sector 1 is replayed from); groups "group:0" = ("h0",
//   "flow:0") and "group:1" = ("h0", "flow:2"), the two computed groups.
// - `colored_phi3_contracted_physics` (NLC, both contracted inputs): coverage "complete" /
//   "contracted" / "contracted-color"; the one contracted component "color:contracted"; a
//   "contracted-color" reduction with "group:k" = ("h0", "color:contracted") for k = 0, 1, 2; the
//   helicity selector only.
//
// The `decoded_` functions lower, publish and decode an input against its execution manifest
// (support/eager_decoded_process.hpp); the contracted ones then carry colour accuracy "nlc" in the
// manifest as in the physics.
#pragma once

#include <string_view>
#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "records/process_physics.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_lowering_input_builder.hpp"

namespace trindle::test {

namespace colored_phi3 {
// The sectors the replay inputs compute, in coherent-group order.
inline const std::vector<std::uint32_t> kReplayComputedSectors = {0, 2};
inline constexpr std::string_view kReplayProofAlgorithm = "planar-channel-relabelling";
// The SHA-256 of "A(2,1,3,4)(p1,p2,p3,p4) = A(1,2,3,4)(p2,p1,p3,p4)".
inline constexpr std::string_view kReplayProofDigest =
    "ce1d81feb71cd8bae695de2afcedcf52621d86d940b820f0692105f2e5bfd2d3";
}  // namespace colored_phi3

EagerLoweringInputBuilder colored_phi3_plain_input();
EagerLoweringInputBuilder colored_phi3_lc_replay_input();
EagerLoweringInputBuilder colored_phi3_contracted_plain_input();
EagerLoweringInputBuilder colored_phi3_color_replay_input();

ProcessPhysics colored_phi3_plain_physics();
ProcessPhysics colored_phi3_lc_replay_physics();
ProcessPhysics colored_phi3_contracted_physics();

std::vector<EagerPreparedKernel> colored_phi3_kernel_specs();

DecodedEagerProcess decoded_colored_phi3_plain();
DecodedEagerProcess decoded_colored_phi3_lc_replay();
DecodedEagerProcess decoded_colored_phi3_contracted_plain();
DecodedEagerProcess decoded_colored_phi3_color_replay();

}  // namespace trindle::test
