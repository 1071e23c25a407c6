"""Colour-contraction payloads ("KOLRCLR3", codec 3) of pure-gluon processes, written by Python: the exact SU(N)
colour matrix of the single-trace orderings, the payload in expanded or symmetric-group (convolution-kernel)
storage, and the bounded summary an execution manifest restates of it. A process with quark lines gives its own
colour matrix over its colour words, and names each owner once per ordering of its lines.

A colour ordering is a word of gluons (any distinct integers), read cyclically; its colour tensor is
Tr(T^{a_w1} ... T^{a_wn}) over generators normalized to Tr(T^a T^b) = delta^ab / 2. The matrix element of two
orderings is C(s, t) = sum over the adjoint indices of conj(Tr(s)) Tr(t), exact (by the Fierz identity, as the
recurrence writer sums it). The payload's owners are the orderings in the order given, one group, sector and
destination each, one component (the runtime reduces each helicity through the same groups), the colour factor
included."""

import fractions
import functools
import hashlib
import math
import struct

from writer import recurrence_artifact

SYMMETRIC_GROUP_CAPABILITY = "trindle.color-contraction.symmetric-group-fft.v1"
ABI = "velmorra-recurrence-color-contraction-v3"
STORAGES = {"expanded": 1, "symmetric-group": 3}
STORAGE_NAMES = {1: "expanded", 3: "convolution-kernels"}
SYMMETRIC_GROUP_FOURIER = 3
HEADER_BYTES = 120


@functools.cache
def _relative_factor(relative, colours):
    """(2N)^n C(identity, relative) for the ordering `relative` of 0..n-1, an integer."""
    return recurrence_artifact.scaled_colour_factor(tuple(range(len(relative))), relative, colours)


def gluon_colour_factor(left, right, colours=3):
    """C(left, right), exact (a Fraction), for two orderings of the same gluons: renaming the summed adjoint indices
    gives C(left, right) = C(identity, left^-1 right), so the factor is summed once per relative ordering."""
    place = {gluon: at for at, gluon in enumerate(left)}
    relative = [place[gluon] for gluon in right]
    start = relative.index(0)  # traces are cyclic
    relative = tuple(relative[start:] + relative[:start])
    return fractions.Fraction(_relative_factor(relative, colours), (2 * colours) ** len(left))


def _rank_permutation(arrangement):
    """The lexicographic rank of an arrangement of distinct values among the arrangements of the same values."""
    rank, rest = 0, sorted(arrangement)
    for at, value in enumerate(arrangement):
        index = rest.index(value)
        rank += index * math.factorial(len(arrangement) - 1 - at)
        rest.pop(index)
    return rank


def colour_payload(words, storage="expanded", colours=3, matrix=None, aliases=1):
    """The payload bytes over the orderings `words` (each starting at one common smallest gluon, every ordering of
    the others once for symmetric-group storage) and its bounded summary (the execution manifest's
    `color_contraction` reference without path, size and digests). `matrix`, when given, is the exact colour matrix
    over the words (for generators of trace delta/2) in place of the gluon traces'; the payload has `aliases`
    sectors per owner, sector s owned by owner s mod the owner count."""
    owners = len(words)
    sectors = owners * aliases

    def factor(s, t):
        if matrix is not None:
            return fractions.Fraction(matrix[s][t])
        return gluon_colour_factor(words[s], words[t], colours)
    if storage == "expanded":
        destinations = list(range(owners))
        rows = []
        for s in range(owners):
            for t in range(s, owners):
                c = factor(s, t)
                rows.append((s, t, c if s == t else 2 * c, 1.0 if s == t else 2.0))
        local_groups, kind, rank, cosets, cosets_listed = 0, 0, 0, 0, []
    elif storage == "symmetric-group":
        # One channel: local group q is the ordering whose gluons after the first are the arrangement of rank q, its
        # kernel row the factor between local groups 0 and q; each owner lands on its ordering's local group.
        rank = len(words[0]) - 1
        if owners != math.factorial(rank):
            raise ValueError("a symmetric-group colour payload needs every ordering of the gluons once")
        destinations = [_rank_permutation(w[1:]) for w in words]
        local = sorted(range(owners), key=destinations.__getitem__)
        rows = [(0, q, factor(local[0], local[q]), 1.0) for q in range(owners)]
        local_groups, kind, cosets, cosets_listed = owners, SYMMETRIC_GROUP_FOURIER, 1, list(range(owners))
    else:
        raise ValueError(f"unknown colour storage {storage}")
    ordered = sorted(range(owners), key=destinations.__getitem__)
    # Entry k: the folded coefficient weight x symmetry is its exact factor k.
    entries = b"".join(struct.pack("<IIdddI", left, right, float(folded) / symmetry, 0.0, symmetry, k)
                       for k, (left, right, folded, symmetry) in enumerate(rows))
    i128 = recurrence_artifact._i128
    exact = b"".join(i128(folded.numerator) + i128(folded.denominator) + i128(0) + i128(folded.denominator)
                     for _, _, folded, _ in rows)
    # The group maps (group o: destination, sector o, component 0), the sector owners (sector s: owner s mod owners)
    # and the cosets.
    sections = b"".join(struct.pack(f"<{len(section)}I", *section) for section in (
        ordered, destinations, range(owners), [0] * owners, [s % owners for s in range(sectors)], cosets_listed))
    body = entries + exact + sections
    code = STORAGES[storage]
    # Full colour (2), the colour factor included (flag 1), one group, sector and destination per owner, one component.
    header = struct.pack("<8s14I7Q", b"KOLRCLR3", 3, HEADER_BYTES, code, 2, 1, owners, sectors, 1,
                         local_groups, owners, kind, rank, 36, 64, len(rows), len(rows), cosets, len(cosets_listed),
                         len(rows), sectors, len(body))
    summary = {"abi": ABI, "color_accuracy": "full", "storage": STORAGE_NAMES[code], "includes_color_factor": True,
               "group_count": owners, "sector_count": sectors, "active_sector_count": owners, "component_count": 1,
               "destination_count": owners, "materialized_destination_count": owners, "entry_count": len(rows),
               "logical_entry_count": len(rows), "factorization": None, "fft_provenance": None}
    if kind:
        kernel = owners  # one channel: one kernel row per permutation
        summary["factorization"] = {"kind": "symmetric-group-fourier", "rank": rank, "coset_count": cosets}
        summary["fft_provenance"] = {
            "method": "symmetric-group-fourier", "degree": rank, "channel_count": cosets,
            "covered_local_group_count": owners, "residual_group_count": 0, "residual_entry_count": 0,
            "raw_kernel_bytes": 16 * kernel, "transformed_kernel_bytes": 8 * kernel,
            "capability": SYMMETRIC_GROUP_CAPABILITY}
    return header + body, summary


def colour_reference(path, payload, summary):
    """The execution manifest's `color_contraction` reference of `payload` stored at `path` (relative to the
    process directory): its summary with the path, size and digest; the semantic digest is the bytes' digest."""
    digest = hashlib.sha256(payload).hexdigest()
    return {**summary, "path": path, "size_bytes": len(payload), "sha256": digest, "semantic_digest": digest}
