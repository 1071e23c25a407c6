"""Colour-contraction payloads ("KOLRCLR3", codec 3) of pure-gluon processes, written by Python: the exact SU(N)
colour matrix of the single-trace orderings, the payload in expanded or symmetric-group (convolution-kernel)
storage, and the bounded summary an execution manifest restates of it.

A colour ordering is a word of gluons (any distinct integers), read cyclically; its colour tensor is
Tr(T^{a_w1} ... T^{a_wn}) over generators normalized to Tr(T^a T^b) = delta^ab / 2. The matrix element of two
orderings is C(s, t) = sum over the adjoint indices of conj(Tr(s)) Tr(t), exact: each gluon's Fierz identity
T^a_ij T^a_kl = (delta_il delta_kj - delta_ij delta_kl / N) / 2 either joins the index lines of its two places or
drops the gluon from both traces with -1/N; summed over the sets of dropped gluons, every closed index line
giving N. The payload's owners are the orderings in the order given, one group, sector and destination each, one
component (the runtime reduces each helicity through the same groups), the colour factor included."""

import fractions
import functools
import hashlib
import math
import struct

SYMMETRIC_GROUP_CAPABILITY = "trindle.color-contraction.symmetric-group-fft.v1"
ABI = "velmorra-recurrence-color-contraction-v3"
STORAGES = {"expanded": 1, "symmetric-group": 3}
STORAGE_NAMES = {1: "expanded", 3: "convolution-kernels"}
SYMMETRIC_GROUP_FOURIER = 3
HEADER_BYTES = 120


@functools.cache
def _relative_factor(relative, colours):
    """(2N)^n C(identity, relative) for the ordering `relative` of 0..n-1, an integer."""
    n = len(relative)
    total = 0
    for dropped in range(1 << n):
        kept = [g for g in range(n) if not dropped >> g & 1]
        m = len(kept)
        lines = 2  # with every gluon dropped, two empty traces
        if m:
            # Index i(p) of the conjugated identity trace enters its p-th kept gluon, index j(q) of the other trace
            # its q-th. The conjugate reads the generators backwards, T^a_{i(p+1) i(p)}, against T^a_{j(q) j(q+1)}: the
            # joining term delta_il delta_kj ties i(p) with j(q) and i(p+1) with j(q+1).
            left = {g: p for p, g in enumerate(kept)}
            right = {g: q for q, g in enumerate(g for g in relative if g in left)}
            parent = list(range(2 * m))

            def root(v):
                while parent[v] != v:
                    parent[v] = parent[parent[v]]
                    v = parent[v]
                return v

            lines = 2 * m
            for g in kept:
                p, q = left[g], right[g]
                for a, b in ((p, m + q), ((p + 1) % m, m + (q + 1) % m)):
                    a, b = root(a), root(b)
                    if a != b:
                        parent[a] = b
                        lines -= 1
        total += (-1) ** (n - m) * colours ** (m + lines)
    return total


def gluon_colour_factor(left, right, colours=3):
    """C(left, right), exact (a Fraction), for two orderings of the same gluons."""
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


def _i128(value):
    return value.to_bytes(16, "little", signed=True)


def colour_payload(words, storage="expanded", colours=3):
    """The payload bytes over the orderings `words` (each starting at one common smallest gluon, every ordering of
    the others once for symmetric-group storage) and its bounded summary (the execution manifest's
    `color_contraction` reference without path, size and digests)."""
    owners = len(words)
    if storage == "expanded":
        destinations = list(range(owners))
        rows = []
        for s in range(owners):
            for t in range(s, owners):
                factor = gluon_colour_factor(words[s], words[t], colours)
                rows.append((s, t, factor if s == t else 2 * factor, 1.0 if s == t else 2.0))
        local_groups, kind, rank, cosets, cosets_listed = 0, 0, 0, 0, []
    elif storage == "symmetric-group":
        # One channel: local group q is the ordering whose gluons after the first are the arrangement of rank q, its
        # kernel row the factor between local groups 0 and q; each owner lands on its ordering's local group.
        rank = len(words[0]) - 1
        if owners != math.factorial(rank):
            raise ValueError("a symmetric-group colour payload needs every ordering of the gluons once")
        destinations = [_rank_permutation(w[1:]) for w in words]
        local = sorted(range(owners), key=destinations.__getitem__)
        rows = [(0, q, gluon_colour_factor(words[local[0]], words[local[q]], colours), 1.0) for q in range(owners)]
        local_groups, kind, cosets, cosets_listed = owners, SYMMETRIC_GROUP_FOURIER, 1, list(range(owners))
    else:
        raise ValueError(f"unknown colour storage {storage}")
    ordered = sorted(range(owners), key=destinations.__getitem__)
    # Entry k: the folded coefficient weight x symmetry is its exact factor k.
    entries = b"".join(struct.pack("<IIdddI", left, right, float(folded) / symmetry, 0.0, symmetry, k)
                       for k, (left, right, folded, symmetry) in enumerate(rows))
    exact = b"".join(_i128(folded.numerator) + _i128(folded.denominator) + _i128(0) + _i128(folded.denominator)
                     for _, _, folded, _ in rows)
    # The group maps (group o: destination, sector o, component 0), the sector owners (each its own) and the cosets.
    sections = b"".join(struct.pack(f"<{len(section)}I", *section) for section in (
        ordered, destinations, range(owners), [0] * owners, range(owners), cosets_listed))
    body = entries + exact + sections
    code = STORAGES[storage]
    # Full colour (2), the colour factor included (flag 1), one group, sector and destination per owner, one component.
    header = struct.pack("<8s14I7Q", b"KOLRCLR3", 3, HEADER_BYTES, code, 2, 1, owners, owners, 1,
                         local_groups, owners, kind, rank, 36, 64, len(rows), len(rows), cosets, len(cosets_listed),
                         len(rows), owners, len(body))
    summary = {"abi": ABI, "color_accuracy": "full", "storage": STORAGE_NAMES[code], "includes_color_factor": True,
               "group_count": owners, "sector_count": owners, "active_sector_count": owners, "component_count": 1,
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
