"""The on-the-fly process-seed functions over the colour-ordered model's semantic catalog and a direct-template
catalog written for it: a gg -> gg seed built, single and batched, and inspected; the argument intake and its
order; the authentication of the two catalogs against each other and the requested pack; and the executors a seed's
families bind, which the build and the load refuse alike where they disagree with the shape their kernel reads and
writes (an intrinsic's, or a prepared call's declared counts) or where the catalog maps a template to an evaluator
binding of another role, or to none; the scales of the catalog's in-process contributions, bound or not, which
the build and the load refuse alike where they are not finite or name the reserved parameter index; and the source
states of a seed, whose helicity, spin state, chirality, orientation or family the build and the load refuse
alike (the source dispatch catalog the load binds, the seed's selector domain)."""

import dataclasses
import functools
import hashlib
import json
import random
import re
import struct

import numpy as np
import pytest

from canonical_json import sealed
from prepared_pack_fixtures import have_c_compiler
from publication_trials import non_identifier, published_and_loaded, repeated_or_swapped_rows, trial_count
import parke_taylor
import quark_processes
import recurrence_fixtures
from recurrence_fixtures import physical_points
import reference_amplitudes
import test_on_the_fly_quark_lines as quark_lines
import velmorra._trindle as trindle
from direct_template_catalogs import catalog_json, direct_template_catalog, \
    intrinsic_direct_template_catalog, seal_direct_template_catalog, two_to_n_projection, two_to_two_projection, \
    with_crossing_contracts
from template_tables import Column, Table, colour_ordered_model_template, seal_semantic_catalog, semantic_catalog, \
    semantic_catalog_json
from test_on_the_fly_quark_lines import U, UBAR, fermion_pairing
from writer.on_the_fly_artifact import write_on_the_fly_artifact

GLUON = ("source:g-m", "source:g-p")
PROCESS_DIGEST = hashlib.sha256(b"g g -> g g").hexdigest()
MISSING = 0xFFFFFFFF


@pytest.fixture(scope="module")
def documents():
    """The model's catalog (its sources with crossing contracts), its direct-template catalog, the pack and the
    gg -> gg projection."""
    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template()))
    return {"catalog": catalog, "direct": direct_template_catalog(catalog),
            "pack": catalog["header"]["prepared_kernel_pack_digest"],
            "projection": two_to_two_projection(catalog, PROCESS_DIGEST, [GLUON] * 4)}


def arguments(documents, **changes):
    """The four build arguments after the projection(s), as bytes and text; `changes` replaces documents."""
    d = {**documents, **changes}
    return semantic_catalog_json(d["catalog"]), catalog_json(d["direct"]), d["pack"]


def build_one(documents, **changes):
    return trindle._build_on_the_fly_process_seed_v1(catalog_json(documents["projection"]),
                                                     *arguments(documents, **changes))


def test_builds_inspects_and_batches_a_gluon_scattering_seed(documents):
    seed = build_one(documents)
    projection = catalog_json(documents["projection"])
    assert trindle._build_on_the_fly_process_seeds_v1([projection], *arguments(documents)) == [seed]
    # Keywords in any order, and each kind of iterable, give the same seeds.
    catalogs = dict(zip(("recurrence_template_catalog_json", "direct_template_catalog_json",
                         "prepared_kernel_pack_digest"), arguments(documents)))
    assert trindle._build_on_the_fly_process_seed_v1(**catalogs, source_projection_json=projection) == seed
    assert trindle._build_on_the_fly_process_seeds_v1((projection, projection), *arguments(documents)) == [seed] * 2
    assert trindle._build_on_the_fly_process_seeds_v1((p for p in [projection]), *arguments(documents)) == [seed]
    assert trindle._build_on_the_fly_process_seeds_v1([], *arguments(documents)) == []

    identity = json.loads(trindle._inspect_on_the_fly_process_seed_v1(seed))
    catalog, direct = documents["catalog"], documents["direct"]
    assert identity["process_digest"] == PROCESS_DIGEST
    assert identity["recurrence_template_catalog_digest"] == catalog["header"]["catalog_digest"]
    assert identity["compiled_model_digest"] == catalog["header"]["compiled_model_digest"]
    assert identity["recurrence_direct_template_catalog_digest"] == direct["catalog_digest"]
    assert identity["prepared_kernel_pack_digest"] == documents["pack"]
    assert [(s["source_slot"], s["is_initial"], [st["public_helicity"] for st in s["states"]])
            for s in identity["external_sources"]] == [(0, True, [-1, 1]), (1, True, [-1, 1]), (2, False, [-1, 1]),
                                                       (3, False, [-1, 1])]
    with pytest.raises(ValueError, match=r"^on-the-fly process-seed codec: truncated .* at byte \d+"):
        trindle._inspect_on_the_fly_process_seed_v1(seed[:-1])


class Failing(Exception):
    pass


def test_arguments_are_checked_in_parameter_order(documents):
    template, direct, pack = arguments(documents)
    projection = catalog_json(documents["projection"])
    cases = [
        (trindle._build_on_the_fly_process_seed_v1, (projection.decode(), template, direct, pack),
         "source_projection_json"),
        (trindle._build_on_the_fly_process_seed_v1, (projection, template.decode(), direct, pack),
         "recurrence_template_catalog_json"),
        (trindle._build_on_the_fly_process_seed_v1, (projection, template, bytearray(direct), pack),
         "direct_template_catalog_json"),
        (trindle._build_on_the_fly_process_seed_v1, (projection, template, direct, pack.encode()),
         "prepared_kernel_pack_digest"),
        # The catalogs and the digest are checked before the iterable is taken.
        (trindle._build_on_the_fly_process_seeds_v1, (5, template, direct.decode(), pack),
         "direct_template_catalog_json"),
        (trindle._build_on_the_fly_process_seeds_v1, ([projection], template, direct, pack.encode()),
         "prepared_kernel_pack_digest"),
        (trindle._inspect_on_the_fly_process_seed_v1, ("seed",), "payload"),
    ]
    for function, args, parameter in cases:
        with pytest.raises(TypeError) as raised:
            function(*args)
        assert raised.value.__notes__ == [f"while processing '{parameter}'"]

    seeds = trindle._build_on_the_fly_process_seeds_v1
    with pytest.raises(TypeError, match=r"^ordered on-the-fly source projections must be iterable$"):
        seeds(5, template, direct, pack)
    with pytest.raises(TypeError, match=r"^on-the-fly source projection at index 2$"):
        seeds([projection, projection, projection.decode()], template, direct, pack)

    def raising_after_two():
        yield projection
        yield projection
        raise Failing("the writer stopped")
    # Nothing is built: the catalogs, which would fail, are never read.
    with pytest.raises(Failing, match="the writer stopped"):
        seeds(raising_after_two(), b"", b"", pack)
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'prepared_kernel_pack_digest'"):
        trindle._build_on_the_fly_process_seed_v1(projection, template, direct)

    # A bytes subclass is bytes.
    class Payload(bytes):
        pass
    assert trindle._build_on_the_fly_process_seeds_v1([Payload(projection)], Payload(template), direct, pack) == \
        [build_one(documents)]


def test_the_pack_digest_is_read_before_any_catalog(documents):
    for pack, message in [(documents["pack"].upper(), "prepared kernel pack digest must be a lowercase SHA-256 digest"),
                          ("0" * 64, "semantic digest must not be all zero")]:
        with pytest.raises(ValueError, match=f"^{message}$"):
            trindle._build_on_the_fly_process_seeds_v1([b""], b"", b"", pack)


def test_catalogs_are_authenticated_against_each_other_and_the_pack(documents):
    catalog, direct = documents["catalog"], documents["direct"]
    text = semantic_catalog_json(catalog)
    repeated = text.replace(b'"header":{', b'"header":{"abi":"x",', 1)
    other_pack = hashlib.sha256(b"another pack").hexdigest()
    other_catalog = seal_semantic_catalog({**catalog, "header": {**catalog["header"],
                                                                 "prepared_kernel_pack_digest": other_pack}})
    stale_row = {**catalog, "sources": [{**catalog["sources"][0], "helicity": 7}, *catalog["sources"][1:]]}
    pending_entry = {**direct["templates"][0], "payload_binding": {**direct["templates"][0]["payload_binding"],
                                                                   "kind": "pending-direct-call-abi"}}
    pending = seal_direct_template_catalog({**direct, "templates": [pending_entry, *direct["templates"][1:]]})
    finalizer = {**direct["templates"][-1], "evaluator_binding_id": MISSING}
    unbound_finalizer = seal_direct_template_catalog({**direct, "templates": [*direct["templates"][:-1], finalizer]})
    cases = [
        ({"catalog_text": b"{"}, ValueError, r"^recurrence-template catalog is not valid JSON: EOF while parsing"),
        ({"catalog_text": repeated}, ValueError,
         r'^recurrence-template catalog is not valid JSON: semantic template catalog repeats key "abi"$'),
        # The row's digest no longer matches: the verification before loading refuses it.
        ({"catalog_text": semantic_catalog_json(seal_semantic_catalog(stale_row))}, ValueError,
         r"^stale recurrence-template semantic digest in sources row 0$"),
        # Another pack's template, with the direct-template catalog of the requested one.
        ({"catalog_text": semantic_catalog_json(other_catalog)}, trindle.ArtifactError,
         r"^recurrence-template catalog prepared-kernel pack differs from the requested pack$"),
        # A direct-template catalog written for another version of the template.
        ({"direct": seal_direct_template_catalog({**direct, "recurrence_template_catalog_digest": "c" * 64})},
         trindle.ArtifactError,
         r"^direct-template catalog does not match the authenticated recurrence template$"),
        ({"direct": pending}, trindle.CompatibilityError,
         r"^direct template 0 has no executable Direct-Arena payload; rebuild the prepared model$"),
        ({"direct_text": catalog_json(direct) + b"\n"}, ValueError,
         r"^direct-template catalog JSON is not canonical ASCII JSON$"),
        # The identity finalizer without an evaluator binding: the runtime maps it by its binding too when it loads
        # the seeds' artifact, and refuses the sentinel.
        ({"direct": unbound_finalizer}, ValueError,
         r"^recurrence direct lowering: prepared direct-template mapping uses the missing evaluator-binding sentinel$"),
    ]
    for change, error, message in cases:
        template_text = change.get("catalog_text", text)
        direct_text = change.get("direct_text", catalog_json(change.get("direct", direct)))
        with pytest.raises(error, match=message):
            trindle._build_on_the_fly_process_seeds_v1([], template_text, direct_text, documents["pack"])


def test_a_catalog_or_legs_that_every_load_refuses_are_refused(documents):
    """The load reads the direct-template catalog again, and the external legs from the seed: a catalog it cannot
    parse or accept, or legs it finds out of order, are refused by the build with the load's exception and
    message."""
    direct, projection = documents["direct"], documents["projection"]

    def binding_changed(**changes):
        first = direct["templates"][0]
        entry = {**first, "payload_binding": {**first["payload_binding"], **changes}}
        return seal_direct_template_catalog({**direct, "templates": [entry, *direct["templates"][1:]]})
    repeated_id = seal_direct_template_catalog({**direct, "templates": [
        direct["templates"][0], {**direct["templates"][1], "template_id": direct["templates"][0]["template_id"]},
        *direct["templates"][2:]]})
    intrinsic = intrinsic_direct_template_catalog(documents["catalog"])
    contribution = next(t for t in intrinsic["templates"] if t["role"] == "contribution")
    unknown_intrinsic = seal_direct_template_catalog({**intrinsic, "templates": [
        {**t, "payload_binding": {**t["payload_binding"], "runtime_template": "nope"}} if t is contribution else t
        for t in intrinsic["templates"]]})
    parse = r"^could not parse prepared Direct-Arena recurrence template catalog: "
    cases = [
        (binding_changed(state_plane_indices=None), trindle.ArtifactError, parse + "invalid type: null"),
        (binding_changed(input_plane_count="0"), trindle.ArtifactError, parse + 'invalid type: string "0"'),
        (repeated_id, trindle.ArtifactError, r"^Direct-Arena template IDs and semantic binding keys must be unique$"),
        (unknown_intrinsic, trindle.CompatibilityError, r"^unsupported Direct-Arena recurrence contribution intrinsic"),
    ]
    for catalog, error, message in cases:
        with pytest.raises(error, match=message):
            trindle._build_on_the_fly_process_seeds_v1([], semantic_catalog_json(documents["catalog"]),
                                                       catalog_json(catalog), documents["pack"])

    def labelled(labels):
        return {**projection, "external_sources": [{**source, "public_label": label}
                                                   for source, label in zip(projection["external_sources"], labels)]}
    legs = r"failed: on-the-fly external-leg order or identity is not canonical$"
    for labels in ([1, 2, 2, 4], [0, 2, 3, 4]):
        with pytest.raises(trindle.ArtifactError, match=legs):
            trindle._build_on_the_fly_process_seeds_v1([catalog_json(labelled(labels))], *arguments(documents))
    # A final leg before an initial one: the sources of slots 0 and 2 trade their slots.
    slots = [2, 1, 0, 3]
    swapped = {**projection, "external_sources": [{**source, "source_slot": slot} for source, slot in
                                                  zip(projection["external_sources"], slots)]}
    with pytest.raises(trindle.ArtifactError, match=legs):
        trindle._build_on_the_fly_process_seeds_v1([catalog_json(swapped)], *arguments(documents))
    # Other labels, in order, are fine.
    trindle._build_on_the_fly_process_seeds_v1([catalog_json(labelled([7, 2, 3, 4]))], *arguments(documents))


def test_seed_failures_name_their_index(documents):
    projection = documents["projection"]
    unbuildable = {**projection, "external_permutation": [0, 1, 2]}
    with pytest.raises(ValueError, match=rf"^on-the-fly process seed at index 1 \(process digest {PROCESS_DIGEST}\) "
                                         r"failed: on-the-fly recurrence: source-projection external permutation "
                                         r"has length 3, expected 4$"):
        trindle._build_on_the_fly_process_seeds_v1([catalog_json(projection), catalog_json(unbuildable)],
                                                   *arguments(documents))


# ---------------------------------------------------------------------------------------------
# Edits of the catalog and the projection.

TRIALS = trial_count(200)
# The digests the catalog's seal computes again.
SEALED = ("semantic_digest", "catalog_digest")


def leaves(value, path=()):
    """The paths of every scalar or list inside `value`, a JSON document."""
    if isinstance(value, dict):
        return [p for key, member in value.items() for p in leaves(member, (*path, key))]
    return [path]


def replaced(value, path, new):
    """`value` with the element at `path` replaced by `new`."""
    if not path:
        return new
    head, *tail = path
    if isinstance(value, dict):
        return {**value, head: replaced(value[head], tail, new)}
    return [replaced(element, tail, new) if i == head else element for i, element in enumerate(value)]


def inner_paths(value, kind, path=()):
    """The paths of every element of type `kind` inside `value`, a JSON document, itself included."""
    found = [path] if isinstance(value, kind) else []
    if isinstance(value, dict):
        return found + [p for key, member in value.items() for p in inner_paths(member, kind, (*path, key))]
    if isinstance(value, list):
        return found + [p for i, member in enumerate(value) for p in inner_paths(member, kind, (*path, i))]
    return found


def element(value, path):
    """The element of `value` at `path`."""
    for key in path:
        value = value[key]
    return value


def drawn_structural_edit(rng, direct, projection):
    """`drawn_edit`'s edits of a text (a text of the catalog or the projection that is no identifier) or of a list
    (of the catalog or the projection: an element repeated at its end, or two swapped)."""
    documents = {"catalog": direct, "projection": projection}
    name = rng.choice(sorted(documents))
    document = documents[name]
    if rng.random() < 0.5:
        path = rng.choice([p for p in inner_paths(document, str) if p[-1] not in SEALED])
        new = non_identifier(rng, element(document, path))
        description = f"{name} {'.'.join(map(str, path))} = {new!r}"
    else:
        path = rng.choice([p for p in inner_paths(document, list) if element(document, p)])
        old = element(document, path)
        order, what = repeated_or_swapped_rows(rng, len(old))
        new = [old[i] for i in order]
        description = f"{name} {'.'.join(map(str, path))}: {what}"
    documents[name] = replaced(document, path, new)
    return seal_direct_template_catalog(documents["catalog"]), documents["projection"], description


def drawn_edit(rng, direct, projection):
    """A direct-template catalog and a projection one of which has a changed field, and a description: a text of
    either that is no identifier, or a list of either with an element repeated or two swapped
    (`drawn_structural_edit`); a field of a template set to null, to a value of another JSON type, to an unknown
    text or to another template's value, or its list reversed (the catalog sealed again); or a leg's label, side or
    slot changed."""
    draw = rng.random()
    if draw < 0.3:
        return drawn_structural_edit(rng, direct, projection)
    if draw < 0.8:
        t = rng.randrange(len(direct["templates"]))
        entry = direct["templates"][t]
        path = rng.choice([p for p in leaves(entry) if p[-1] != "semantic_digest"])
        old = element(entry, path)
        other = rng.choice(direct["templates"])
        for key in path:
            other = other.get(key) if isinstance(other, dict) else None
        new = rng.choice([None, "0", 0, -1, [], {}, "nope", other,
                          list(reversed(old)) if isinstance(old, list) else old])
        templates = [replaced(e, path, new) if i == t else e for i, e in enumerate(direct["templates"])]
        return seal_direct_template_catalog({**direct, "templates": templates}), projection, \
            f"template {t} {'.'.join(path)} = {new!r}"
    sources = projection["external_sources"]
    s = rng.randrange(len(sources))
    field, new = rng.choice([("public_label", 0), ("public_label", sources[(s + 1) % len(sources)]["public_label"]),
                             ("public_label", 9), ("is_initial", not sources[s]["is_initial"]),
                             ("source_slot", sources[(s + 2) % len(sources)]["source_slot"])])
    edited = [{**source, field: new} if i == s else source for i, source in enumerate(sources)]
    if field == "source_slot":  # the two sources trade their slots
        j = (s + 2) % len(sources)
        edited[j] = {**sources[j], "source_slot": sources[s]["source_slot"]}
    return direct, {**projection, "external_sources": edited}, f"source {s} {field} = {new!r}"


def drawn_binding_swap(rng, direct):
    """The catalog with two templates of one role trading their evaluator bindings (resealed), and a description. The
    identity finalizer takes part: the binding it names is none of the semantic catalog's, so the template given it is
    refused by the lowering's check of the mapping (the identity finalizer itself is the generic one whatever binding
    it names)."""
    by_role = {}
    for i, entry in enumerate(direct["templates"]):
        by_role.setdefault(entry["role"], []).append(i)
    i, j = rng.sample(by_role[rng.choice(sorted(r for r, ts in by_role.items() if len(ts) > 1))], 2)
    templates = [dict(t) for t in direct["templates"]]
    templates[i]["evaluator_binding_id"], templates[j]["evaluator_binding_id"] = \
        templates[j]["evaluator_binding_id"], templates[i]["evaluator_binding_id"]
    return seal_direct_template_catalog({**direct, "templates": templates}), \
        f"evaluator bindings of {templates[i]['template_id']} and {templates[j]['template_id']} traded"


def test_whatever_seed_the_build_makes_the_load_accepts(tmp_path):
    """Each trial edits the intrinsic catalog or the g g > g g projection and builds the seed; a seed that builds is
    written into an on-the-fly artifact with the test kernels and must open with `Runtime`. A fifth of the trials
    trade the evaluator bindings of two templates of one role (`drawn_binding_swap`): a seed built over such a catalog
    must also evaluate to the model's own values, the Parke-Taylor sums."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    catalog = with_crossing_contracts(semantic_catalog(colour_ordered_model_template(resolved_spins=True)))
    direct, text = intrinsic_direct_template_catalog(catalog), semantic_catalog_json(catalog)
    pack = catalog["header"]["prepared_kernel_pack_digest"]
    projection = two_to_n_projection(catalog, PROCESS_DIGEST, [GLUON] * 4)
    kernels = recurrence_fixtures.kernel_pack(tmp_path / "kernels")
    nothing = tmp_path / "nothing"
    nothing.mkdir()
    points = physical_points(2, 4, seed=53)
    expected = parke_taylor.total(points)

    def evaluates_as_the_model(runtime, what):
        assert runtime.evaluate(points) == pytest.approx(expected, rel=1e-10), what

    rng = random.Random(142)
    published = refused = swaps = 0
    for trial in range(TRIALS):
        check = None
        if rng.random() < 0.2:
            edited_direct, edit = drawn_binding_swap(rng, direct)
            edited_projection, check = projection, evaluates_as_the_model
            swaps += 1
        else:
            edited_direct, edited_projection, edit = drawn_edit(rng, direct, projection)
        root = tmp_path / f"trial-{trial}"

        def write():
            (seed,) = trindle._build_on_the_fly_process_seeds_v1([catalog_json(edited_projection)], text,
                                                                 catalog_json(edited_direct), pack)
            write_on_the_fly_artifact(root, "gg_gg", "g g > g g", seed, text, edited_direct, pack, kernels)
        if published_and_loaded(root, write, nothing, edit, check):
            published += 1
        else:
            refused += 1
    assert published > TRIALS // 10 and refused > TRIALS // 10 and swaps > TRIALS // 10


# ---------------------------------------------------------------------------------------------
# Executors the seed's families bind.

INTRINSIC = "trindle.recurrence-intrinsic.{}.v1".format
THREE_VECTOR, TENSOR_VECTOR, WEDGE = map(INTRINSIC, ("color-ordered-three-vector", "antisymmetric-tensor-vector",
                                                     "vector-wedge-vector"))
WEYL_A, WEYL_B = map(INTRINSIC, ("weyl-vector-to-weyl-a", "weyl-vector-to-weyl-b"))
VECTOR_PROPAGATOR, WEYL_PROPAGATOR_A, WEYL_PROPAGATOR_B = map(INTRINSIC, ("vector-propagator-feynman",
                                                                          "weyl-propagator-a", "weyl-propagator-b"))
# What each kernel reads of its parents, in the order it takes them, and writes.
INTRINSIC_SHAPES = {THREE_VECTOR: ([4, 4], 4), TENSOR_VECTOR: ([6, 4], 4), WEDGE: ([4, 4], 6), WEYL_A: ([2, 4], 2),
                    WEYL_B: ([2, 4], 2), VECTOR_PROPAGATOR: ([4], 4), WEYL_PROPAGATOR_A: ([2], 2),
                    WEYL_PROPAGATOR_B: ([2], 2)}
TENSOR_VERTEX, WEDGE_VERTEX, GLUON_VERTEX = "direct:vertex:Tg-g", "direct:vertex:gg-T", "direct:vertex:ggg"
GLUON_PROPAGATOR, IDENTITY = "direct:propagator:g", "direct:identity-finalizer"
PREPARED_CALL = "prepared-direct-call"
QUARK_VERTICES = ("direct:vertex:left-ug", "direct:vertex:left-gubar", "direct:vertex:right-ug",
                  "direct:vertex:right-gubar")


def given_intrinsic(name, *template_ids):
    """The edit giving the templates `template_ids` the intrinsic `name`."""
    return lambda t: {template_id: {"payload_binding": {**t[template_id]["payload_binding"], "runtime_template": name}}
                      for template_id in template_ids}


def given_destinations(counts):
    """The edit setting the destination counts `counts` ({template: count, or the template whose count it takes})."""
    return lambda t: {template_id: {"destination_component_count": t[count]["destination_component_count"]
                                    if isinstance(count, str) else count} for template_id, count in counts.items()}


# An edit of the gluon catalog's templates (by template ID) and the template the refusal names: a gluon template
# given an intrinsic of another shape, or the wedge given a destination count other than its fused fanout's.
BOUND_SHAPE_EDITS = {
    **{f"{template_id} as {name.split('.')[2]}": (given_intrinsic(name, template_id), template_id)
       for template_id, names in [(TENSOR_VERTEX, (THREE_VECTOR, WEYL_A, WEYL_B)), (WEDGE_VERTEX, (WEYL_A, WEYL_B)),
                                  (GLUON_VERTEX, (TENSOR_VECTOR, WEYL_A, WEYL_B)),
                                  (GLUON_PROPAGATOR, (WEYL_PROPAGATOR_A, WEYL_PROPAGATOR_B))]
       for name in names},
    "wedge destination 1": (given_destinations({WEDGE_VERTEX: 1}), WEDGE_VERTEX),
    "wedge destination 4": (given_destinations({WEDGE_VERTEX: 4}), WEDGE_VERTEX),
    "wedge and gluon vertex destinations swapped": (
        given_destinations({WEDGE_VERTEX: GLUON_VERTEX, GLUON_VERTEX: WEDGE_VERTEX}), WEDGE_VERTEX),
    "wedge and quark propagator destinations swapped": (
        given_destinations({WEDGE_VERTEX: "direct:propagator:right-u", "direct:propagator:right-u": WEDGE_VERTEX}),
        WEDGE_VERTEX),
}


@functools.cache
def gluon_catalog():
    """The semantic catalog of the on-the-fly gluon artifacts: the model's, resolved spins, sources with crossing
    contracts."""
    return with_crossing_contracts(semantic_catalog(colour_ordered_model_template(resolved_spins=True)))


@pytest.fixture(scope="module")
def gluon_documents(tmp_path_factory):
    """The catalogs, pack, gg -> gg projection and test kernel pack of the on-the-fly gluon artifacts, the seed
    built over them, the process and writer options its artifacts are written with, and what the projection is
    made of (`two_to_n_projection`: process digest, particles, fermion pairing)."""
    if not recurrence_fixtures.have_generator():
        pytest.skip("the module was built without its tests (TRINDLE_BUILD_TESTS=OFF): no kernel pack")
    catalog = gluon_catalog()
    d = {"catalog": catalog, "text": semantic_catalog_json(catalog),
         "direct": intrinsic_direct_template_catalog(catalog), "pack": catalog["header"]["prepared_kernel_pack_digest"],
         "projection": catalog_json(two_to_n_projection(catalog, PROCESS_DIGEST, [GLUON] * 4)),
         "kernels": recurrence_fixtures.kernel_pack(tmp_path_factory.mktemp("kernels")),
         "process": ("gg_gg", "g g > g g"), "options": {}, "digest": PROCESS_DIGEST, "particles": [GLUON] * 4,
         "pairing": None}
    d["seed"] = trindle._build_on_the_fly_process_seed_v1(d["projection"], d["text"], catalog_json(d["direct"]),
                                                           d["pack"])
    return d


@pytest.fixture(scope="module")
def quark_documents(tmp_path_factory):
    """Per quark-line process (test_on_the_fly_quark_lines.PROCESSES), the documents of `gluon_documents` over the
    quark model: its catalogs with crossing contracts, the process's projection with its quark lines' pairing, the
    quark kernel pack (native kernels compiled here), the seed, and its legs for the writer."""
    if not have_c_compiler():
        pytest.skip("no C compiler for the kernel pack's native kernels")
    catalog, text, direct, pack = quark_lines.catalogs()
    kernels = quark_processes.write_kernel_pack(tmp_path_factory.mktemp("quark-kernels"))
    documents = {}
    for name, (expression, particles, lines, legs) in quark_lines.PROCESSES.items():
        pairing = fermion_pairing(lines)
        projection = catalog_json(two_to_n_projection(catalog, quark_lines.digest(expression), particles, pairing))
        documents[name] = {
            "catalog": catalog, "text": text, "direct": direct, "pack": pack, "projection": projection,
            "kernels": kernels, "process": (name, expression), "options": {"external_legs": legs},
            "digest": quark_lines.digest(expression), "particles": particles, "pairing": pairing,
            "seed": trindle._build_on_the_fly_process_seed_v1(projection, text, catalog_json(direct), pack)}
    return documents


def edited_catalog(direct, edit):
    """The direct-template catalog with `edit` (a function of its templates by template ID) applied, resealed."""
    by_id = {t["template_id"]: t for t in direct["templates"]}
    changes = edit(by_id)
    return seal_direct_template_catalog({**direct, "templates": [{**t, **changes.get(t["template_id"], {})}
                                                                 for t in direct["templates"]]})


def shape_refusal(direct, template_id, handed=None):
    """The refusal of the catalog's template `template_id` against the shape its kernel reads and writes, its
    intrinsic's or, for a prepared call, its own declared counts: of the shape `handed` to it (parent widths in the
    order its operations hand them, and the width they write), by default its declared counts, the parents taken in
    its binding's order."""
    (index, entry), = [(i, t) for i, t in enumerate(direct["templates"]) if t["template_id"] == template_id]
    binding = entry["payload_binding"]
    declared = (entry["parent_component_counts"], entry["destination_component_count"])

    def in_binding_order(parents):
        if entry["role"] != "contribution":
            return parents
        return [parents[p] for p in binding["contribution_parent_permutation"]]

    def shape(counts, width):
        return f"[{', '.join(map(str, counts))}] -> {width}"
    parents, destination = handed or declared
    if binding["kind"] == PREPARED_CALL:
        kernel, expected = f"prepared kernel {binding['prepared_kernel_id']}", (in_binding_order(declared[0]),
                                                                                declared[1])
    else:
        kernel, expected = f"intrinsic {binding['runtime_template']}", INTRINSIC_SHAPES[binding["runtime_template"]]
    return (f"Direct-Arena template {index} has shape {shape(in_binding_order(parents), destination)} in its "
            f"binding's parent order, but its {kernel} has shape {shape(*expected)}")


def handed_by_states(catalog, direct, template_id):
    """The widths a process's operations hand the template `template_id` of the direct-template catalog `direct`:
    those of the states the semantic catalog's evaluator binding it names reads, in its order, and writes."""
    entry, = [t for t in direct["templates"] if t["template_id"] == template_id]
    binding = catalog["evaluator_bindings"][entry["evaluator_binding_id"]]
    width = {state["template_id"]: state["dimension"] for state in catalog["current_states"]}
    return [width[state] for state in binding["input_state_template_ids"]], width[binding["output_state_template_id"]]


def seed_for_catalog(seed, direct, edited):
    """`seed` (bytes, built over the catalog `direct`) naming the catalog `edited` instead: the seed stores the
    catalog's digest as its raw bytes, once, and computes its own digest when it is read."""
    old, new = bytes.fromhex(direct["catalog_digest"]), bytes.fromhex(edited["catalog_digest"])
    assert seed.count(old) == 1
    return seed.replace(old, new)


def refused_by_build_and_load(d, tmp_path, edited, message, error=trindle.ArtifactError):
    """Both seed functions refuse the catalog `edited` with `error` and `message`, returning nothing, and so does the
    load of an artifact of the documents' process (`gluon_documents`, `quark_documents`) whose seed, built over its
    own catalog, names it."""
    pattern = f"^{re.escape(message)}$"
    catalogs = (d["text"], catalog_json(edited), d["pack"])
    for build in (lambda: trindle._build_on_the_fly_process_seeds_v1([d["projection"]], *catalogs),
                  lambda: trindle._build_on_the_fly_process_seed_v1(d["projection"], *catalogs)):
        with pytest.raises(error, match=pattern) as raised:
            build()
        assert type(raised.value) is error
    root, _ = write_on_the_fly_artifact(tmp_path / "artifact", *d["process"],
                                        seed_for_catalog(d["seed"], d["direct"], edited), d["text"], edited, d["pack"],
                                        d["kernels"], **d["options"])
    with pytest.raises(error, match=pattern) as raised:
        trindle.Runtime(str(root))
    assert type(raised.value) is error


@pytest.mark.parametrize("edit", list(BOUND_SHAPE_EDITS))
def test_an_executor_the_seed_binds_against_its_intrinsics_shape_is_refused_by_build_and_load(gluon_documents,
                                                                                            tmp_path, edit):
    """An executor a gg -> gg family binds whose template disagrees with its intrinsic's shape (or with the fused
    fanout of the wedge, its destination count) makes every evaluation fail: the seed functions and the load refuse
    the catalog with the same message."""
    change, named = BOUND_SHAPE_EDITS[edit]
    edited = edited_catalog(gluon_documents["direct"], change)
    refused_by_build_and_load(gluon_documents, tmp_path, edited, shape_refusal(edited, named))


QUARK_PROPAGATORS = ("direct:propagator:left-u", "direct:propagator:left-ubar", "direct:propagator:right-u",
                     "direct:propagator:right-ubar")


def bindings_traded(first, second):
    """The edit trading the evaluator bindings of two templates: each then binds what the other's rows name."""
    return lambda t: {first: {"evaluator_binding_id": t[second]["evaluator_binding_id"]},
                      second: {"evaluator_binding_id": t[first]["evaluator_binding_id"]}}


def tensor_read_swapped(t):
    """Tg-g declaring its parents (gluon, tensor) and reading them swapped: its own shape is its intrinsic's, but its
    transition still hands it (tensor, gluon)."""
    binding = t[TENSOR_VERTEX]["payload_binding"]
    return {TENSOR_VERTEX: {"parent_component_counts": [4, 6],
                            "payload_binding": {**binding, "contribution_parent_permutation": [1, 0]}}}


# Edits after which every template still matches its own intrinsic, but a gg -> gg family hands an executor
# currents of another shape: (the edit, the template refused (the lowest), the widths its operations hand it in the
# transition's order (tensor 6, gluon 4), the width they write). Each gave other totals, or failed every evaluation.
HANDED_SHAPE_EDITS = {
    "Tg-g and ggg trade bindings": (bindings_traded(TENSOR_VERTEX, GLUON_VERTEX), TENSOR_VERTEX, [4, 4], 4),
    "Tg-g and gg-T trade bindings": (bindings_traded(TENSOR_VERTEX, WEDGE_VERTEX), TENSOR_VERTEX, [4, 4], 6),
    "gg-T and ggg trade bindings": (bindings_traded(WEDGE_VERTEX, GLUON_VERTEX), WEDGE_VERTEX, [4, 4], 4),
    **{f"{gluon.split(':')[2]} and {quark.split(':')[2]} trade bindings":
       (bindings_traded(gluon, quark), quark, parents, destination)
       for gluon, parents, destination in ((GLUON_VERTEX, [4, 4], 4), (WEDGE_VERTEX, [4, 4], 6),
                                           (TENSOR_VERTEX, [6, 4], 4))
       for quark in QUARK_VERTICES},
    **{f"the gluon propagator and {quark.split(':')[2]} trade bindings":
       (bindings_traded(GLUON_PROPAGATOR, quark), quark, [4], 4) for quark in QUARK_PROPAGATORS},
    "Tg-g reading its parents swapped": (tensor_read_swapped, TENSOR_VERTEX, [6, 4], 4),
}


@pytest.mark.parametrize("edit", list(HANDED_SHAPE_EDITS))
def test_an_executor_handed_currents_of_another_shape_is_refused_by_build_and_load(gluon_documents, tmp_path, edit):
    """A transition or propagator binds the executor its evaluator binding names and hands it its own states'
    currents, in its own order, which the executor then takes in its binding's: where that is not the executor's
    intrinsic's shape, the seed functions and the load refuse the catalog, naming the executor and what it is
    handed."""
    change, named, parents, destination = HANDED_SHAPE_EDITS[edit]
    edited = edited_catalog(gluon_documents["direct"], change)
    refused_by_build_and_load(gluon_documents, tmp_path, edited,
                              shape_refusal(edited, named, (parents, destination)))


# Edits under which every executor a gg -> gg family binds is handed currents of its intrinsic's shape.
SHAPE_KEEPING_EDITS = {
    "left-ug and right-ug trade bindings": bindings_traded("direct:vertex:left-ug", "direct:vertex:right-ug"),
    "left-ug and left-gubar trade bindings": bindings_traded("direct:vertex:left-ug", "direct:vertex:left-gubar"),
    "left-u and right-ubar propagators trade bindings": bindings_traded(*QUARK_PROPAGATORS[::3]),
    "the gluon and a quark closure trade bindings": bindings_traded("direct:closure-reduce:g-g",
                                                                    "direct:closure-reduce:left-u-ubar"),
    "g- and g+ sources trade bindings": bindings_traded("direct:source-fill:g-m", "direct:source-fill:g-p"),
    "g- and u- sources trade bindings": bindings_traded("direct:source-fill:g-m", "direct:source-fill:u-m"),
    "ggg reading its parents swapped": lambda t: {GLUON_VERTEX: {"payload_binding": {
        **t[GLUON_VERTEX]["payload_binding"], "contribution_parent_permutation": [1, 0]}}},
}


@pytest.mark.parametrize("edit", list(SHAPE_KEEPING_EDITS))
def test_edits_that_keep_every_handed_shape_build_load_and_evaluate_as_the_model(gluon_documents, tmp_path, edit):
    """Templates of one shape trading bindings, and the gluon vertex reading its two gluons swapped: the seed builds,
    its artifact loads, and evaluates to the Parke-Taylor sums, as over the model's catalog."""
    d = gluon_documents
    edited = edited_catalog(d["direct"], SHAPE_KEEPING_EDITS[edit])
    seed = trindle._build_on_the_fly_process_seed_v1(d["projection"], d["text"], catalog_json(edited), d["pack"])
    assert trindle._build_on_the_fly_process_seeds_v1([d["projection"]], d["text"], catalog_json(edited),
                                                      d["pack"]) == [seed]
    root, _ = write_on_the_fly_artifact(tmp_path / "artifact", "gg_gg", "g g > g g", seed, d["text"], edited,
                                        d["pack"], d["kernels"])
    points = physical_points(3, 4, seed=59)
    assert trindle.Runtime(str(root)).evaluate(points) == pytest.approx(parke_taylor.total(points), rel=1e-10)


def test_a_template_only_other_processes_bind_may_disagree_with_its_intrinsic(gluon_documents, tmp_path):
    """The quark vertices given the gluon vertex's intrinsic as stand-ins: gg -> gg never binds them, so its seed
    builds, loads and evaluates as over the model's catalog; the seed of g g > u u~, which binds them, is refused
    naming the first."""
    d = gluon_documents
    stand_ins = edited_catalog(d["direct"], given_intrinsic(THREE_VECTOR, *QUARK_VERTICES))
    seed = trindle._build_on_the_fly_process_seed_v1(d["projection"], d["text"], catalog_json(stand_ins), d["pack"])
    assert seed == seed_for_catalog(d["seed"], d["direct"], stand_ins)
    values = {}
    for name, direct, built in (("model", d["direct"], d["seed"]), ("stand-ins", stand_ins, seed)):
        root, _ = write_on_the_fly_artifact(tmp_path / name, "gg_gg", "g g > g g", built, d["text"], direct, d["pack"],
                                            d["kernels"])
        values[name] = trindle.Runtime(str(root)).evaluate(physical_points(3, 4, seed=51))
    assert all(v > 0 for v in values["model"])
    assert values["stand-ins"] == values["model"]

    quark_pair = catalog_json(two_to_n_projection(d["catalog"], hashlib.sha256(b"g g > u u~").hexdigest(),
                                                  [GLUON, GLUON, U, UBAR], fermion_pairing([("u", 2, 3)])))
    first = min((i for i, t in enumerate(stand_ins["templates"]) if t["template_id"] in QUARK_VERTICES))
    with pytest.raises(trindle.ArtifactError,
                       match=f"^{re.escape(shape_refusal(stand_ins, stand_ins['templates'][first]['template_id']))}$"):
        trindle._build_on_the_fly_process_seeds_v1([d["projection"], quark_pair], d["text"], catalog_json(stand_ins),
                                                   d["pack"])
    # Over the model's own catalog the same two seeds build.
    assert len(trindle._build_on_the_fly_process_seeds_v1([d["projection"], quark_pair], d["text"],
                                                          catalog_json(d["direct"]), d["pack"])) == 2


def test_a_template_catalog_with_an_interaction_that_is_not_binary_is_refused_by_build_and_load(gluon_documents,
                                                                                             tmp_path):
    """Template validation takes a closure of any arity, on-the-fly tables join states in pairs: a gluon closure of
    three gluons makes every on-the-fly load over the catalog fail, so the seed functions refuse it, with the load's
    message."""
    d = gluon_documents
    catalog = json.loads(d["text"])
    (c, closure), = [(i, row) for i, row in enumerate(catalog["closures"]) if row["template_id"] == "closure:g-g"]
    three = [*closure["input_state_template_ids"], "state:g"]
    catalog["closures"][c] = sealed({**closure, "input_state_template_ids": three, "canonical_input_order": [0, 1, 2]},
                                    "semantic_digest")
    (b, binding), = [(i, row) for i, row in enumerate(catalog["evaluator_bindings"])
                     if row["resolver_key"] == closure["evaluator_resolver_key"]]
    catalog["evaluator_bindings"][b] = sealed({**binding, "input_state_template_ids": three,
                                               "input_layout": binding["input_layout"] + binding["input_layout"][:4]},
                                              "semantic_digest")
    catalog = seal_semantic_catalog(catalog)
    text, direct = semantic_catalog_json(catalog), intrinsic_direct_template_catalog(catalog)
    projection = catalog_json(two_to_n_projection(catalog, PROCESS_DIGEST, [GLUON] * 4))
    message = r'^on-the-fly recurrence closure template "closure:g-g" is not binary$'
    catalogs = (text, catalog_json(direct), d["pack"])
    for build in (lambda: trindle._build_on_the_fly_process_seeds_v1([projection], *catalogs),
                  lambda: trindle._build_on_the_fly_process_seed_v1(projection, *catalogs)):
        with pytest.raises(trindle.ArtifactError, match=message):
            build()
    # The model's seed naming the edited catalogs: it stores each catalog's digest once, as raw bytes.
    model = d["catalog"]["header"]["catalog_digest"]
    seed = seed_for_catalog(d["seed"], d["direct"], direct)
    assert seed.count(bytes.fromhex(model)) == 1
    seed = seed.replace(bytes.fromhex(model), bytes.fromhex(catalog["header"]["catalog_digest"]))
    root, _ = write_on_the_fly_artifact(tmp_path / "artifact", "gg_gg", "g g > g g", seed, text, direct, d["pack"],
                                        d["kernels"])
    with pytest.raises(trindle.ArtifactError, match=message):
        trindle.Runtime(str(root))


# ---------------------------------------------------------------------------------------------
# Prepared calls the seed's families bind: their kernel reads and writes the counts their template declares.

# An intrinsic template and a prepared call of one role trading bindings: the prepared call receives one u u~ > g g
# binds, of another shape than it declares, the intrinsic one that u u~ > g g never binds. Each gave other totals, or
# failed every evaluation.
PREPARED_SHAPE_TRADES = {
    "left-ug and dirac-dg": ("direct:vertex:left-ug", "direct:vertex:dirac-dg"),
    "ggg and left-gdbar": (GLUON_VERTEX, "direct:vertex:left-gdbar"),
    "right-ug and dirac-ddbar": ("direct:vertex:right-ug", "direct:vertex:dirac-ddbar"),
    "left-ug and left-gdbar": ("direct:vertex:left-ug", "direct:vertex:left-gdbar"),
    "left-u and dirac-d propagators": ("direct:propagator:left-u", "direct:propagator:dirac-d"),
    "gluon and left-dbar propagators": (GLUON_PROPAGATOR, "direct:propagator:left-dbar"),
}


@pytest.mark.parametrize("trade", list(PREPARED_SHAPE_TRADES))
def test_a_prepared_call_handed_currents_of_another_shape_is_refused_by_build_and_load(quark_documents, tmp_path,
                                                                                      trade):
    """A prepared call's kernel reads its parents and writes its destination with the counts its template declares:
    where a u u~ > g g transition or propagator binds it and hands it the currents of its own states, of other
    widths, the seed functions and the load refuse the catalog, naming the executor, what it is handed and its
    kernel."""
    d = quark_documents["uux_gg"]
    intrinsic, prepared = PREPARED_SHAPE_TRADES[trade]
    edited = edited_catalog(d["direct"], bindings_traded(intrinsic, prepared))
    refused_by_build_and_load(d, tmp_path, edited,
                              shape_refusal(edited, prepared, handed_by_states(d["catalog"], edited, prepared)))


def reference_totals(runtime, name, points):
    """The reference's leading-colour totals of the quark-line process `name` at `points`: its partial amplitudes
    (test_on_the_fly_quark_lines.lc_reference) of the runtime's helicities and words, squared and summed."""
    physics = json.loads(runtime.physics_json())
    helicities = {h["id"]: h["values"] for h in physics["helicities"]}
    words = {c["id"]: c["word"] for c in physics["color_components"]}
    resolved = runtime.evaluate_resolved(points)
    amplitudes = quark_lines.lc_reference(name, points, np.array([helicities[h] for h in resolved.helicity_ids]),
                                          [words[c] for c in resolved.color_ids])
    return reference_amplitudes.leading_colour(amplitudes).sum(axis=1)


def kernel_of(direct, template_id):
    """The prepared kernel the catalog's template `template_id` calls."""
    entry, = [t for t in direct["templates"] if t["template_id"] == template_id]
    return entry["payload_binding"]["prepared_kernel_id"]


# Prepared calls of one role and shape whose kernels compute the same for massless quarks of either flavour (the u
# and the d version of one rule), and the process whose families bind the first.
FLAVOUR_TRADES = {
    "left-gubar and left-gdbar in u u~ > g g": ("uux_gg", "direct:vertex:left-gubar", "direct:vertex:left-gdbar"),
    "left-ubar and left-dbar propagators in u u~ > g g": ("uux_gg", "direct:propagator:left-ubar",
                                                          "direct:propagator:left-dbar"),
    "right-uubar and right-ddbar in u u~ > d d~": ("uux_ddx", "direct:vertex:right-uubar",
                                                   "direct:vertex:right-ddbar"),
}


@pytest.mark.parametrize("trade", list(FLAVOUR_TRADES))
def test_prepared_calls_of_one_shape_trading_bindings_build_load_and_evaluate_as_the_reference(quark_documents,
                                                                                             tmp_path, trade):
    """Two prepared calls of one shape, the u and the d kernel of one rule, trading their bindings: every executor is
    handed its own shape, so the seed builds (both functions alike), its artifact loads, and the process, now
    calling the other flavour's kernel, evaluates to the reference's totals."""
    name, first, second = FLAVOUR_TRADES[trade]
    d = quark_documents[name]
    kernels = quark_processes.native_kernels()
    up, down = kernel_of(d["direct"], first), kernel_of(d["direct"], second)
    assert up != down and kernels[up] == kernels[down]
    edited = edited_catalog(d["direct"], bindings_traded(first, second))
    catalogs = (d["text"], catalog_json(edited), d["pack"])
    seed = trindle._build_on_the_fly_process_seed_v1(d["projection"], *catalogs)
    assert trindle._build_on_the_fly_process_seeds_v1([d["projection"]], *catalogs) == [seed]
    root, _ = write_on_the_fly_artifact(tmp_path / "artifact", *d["process"], seed, d["text"], edited, d["pack"],
                                        d["kernels"], **d["options"])
    runtime = trindle.Runtime(str(root))
    points = physical_points(3, len(d["options"]["external_legs"]), seed=73)
    total = reference_totals(runtime, name, points)
    assert np.all(total > 0)
    assert runtime.evaluate(points) == pytest.approx(total, rel=1e-12)


def drawn_prepared_call_trade(rng, direct):
    """The quark catalog with two templates of one role trading their evaluator bindings (resealed), at least one of
    them a prepared call, the identity finalizer among the candidates, and a description. Templates of one shape
    trade only where they are one rule's kernels for the two flavours (`quark_processes.up_kernel`): a kernel of the
    same shape computing another rule is a catalog no check of shapes or roles can tell from the model's."""
    def shape(entry):
        return entry["parent_component_counts"], entry["destination_component_count"]

    def kernel(entry):
        binding = entry["payload_binding"]
        return quark_processes.up_kernel(binding["prepared_kernel_id"]) if binding["kind"] == PREPARED_CALL else None
    templates = direct["templates"]
    pairs = [(i, j) for i, a in enumerate(templates) for j, b in enumerate(templates[:i])
             if a["role"] == b["role"] and PREPARED_CALL in (a["payload_binding"]["kind"], b["payload_binding"]["kind"])
             and (shape(a) != shape(b) or kernel(a) == kernel(b))]
    i, j = rng.choice(pairs)
    traded = edited_catalog(direct, bindings_traded(templates[i]["template_id"], templates[j]["template_id"]))
    return traded, f"evaluator bindings of {templates[i]['template_id']} and {templates[j]['template_id']} traded"


PREPARED_TRIALS = trial_count(100)


def test_whatever_prepared_call_trade_the_build_takes_evaluates_as_the_reference(quark_documents, tmp_path):
    """Each trial trades the evaluator bindings of two templates of the quark catalog (`drawn_prepared_call_trade`)
    and builds the seed of u u~ > g g or u u~ > d d~: a seed that builds is written into an on-the-fly artifact with
    the quark kernels, and must open with `Runtime` and evaluate to the reference's totals."""
    nothing = tmp_path / "nothing"
    nothing.mkdir()
    points = {name: physical_points(2, len(d["options"]["external_legs"]), seed=79)
              for name, d in quark_documents.items()}

    def evaluates_as_the_reference(name):
        def check(runtime, what):
            assert runtime.evaluate(points[name]) == pytest.approx(reference_totals(runtime, name, points[name]),
                                                                   rel=1e-12), what
        return check

    rng = random.Random(143)
    published = refused = 0
    for trial in range(PREPARED_TRIALS):
        name = rng.choice(["uux_gg", "uux_ddx"])
        d = quark_documents[name]
        edited, edit = drawn_prepared_call_trade(rng, d["direct"])
        root = tmp_path / f"trial-{trial}"

        def write():
            (seed,) = trindle._build_on_the_fly_process_seeds_v1([d["projection"]], d["text"], catalog_json(edited),
                                                                 d["pack"])
            write_on_the_fly_artifact(root, *d["process"], seed, d["text"], edited, d["pack"], d["kernels"],
                                      **d["options"])
        if published_and_loaded(root, write, nothing, f"{name}: {edit}", evaluates_as_the_reference(name)):
            published += 1
        else:
            refused += 1
    assert published > PREPARED_TRIALS // 10 and refused > PREPARED_TRIALS // 10


# ---------------------------------------------------------------------------------------------
# The catalog's mapping of (role, evaluator binding) to executors, which the direct lowering checks.

def given_binding(template_id, resolver_key):
    """The edit giving the gluon catalog's template `template_id` the evaluator binding `resolver_key`."""
    def edit(t):
        (b,) = [i for i, row in enumerate(gluon_catalog()["evaluator_bindings"]) if row["resolver_key"] == resolver_key]
        return {template_id: {"evaluator_binding_id": b}}
    return edit


def mapping_refusal(catalog, direct, template_id):
    """The lowering's refusal of the evaluator binding that the template `template_id` of the direct-template
    catalog `direct` names: none of the semantic catalog's, a model parameter's, or one whose contract is another
    role's than the template's."""
    entry, = [t for t in direct["templates"] if t["template_id"] == template_id]
    b, bindings = entry["evaluator_binding_id"], catalog["evaluator_bindings"]
    if b >= len(bindings):
        problem = f"prepared direct-template mapping references absent evaluator binding {b}"
    elif bindings[b]["contract_kind"] == "model-parameter":
        problem = f"model-parameter evaluator binding {b} cannot be a direct row executor"
    else:
        role = {"vertex": "contribution", "propagator": "finalization"}.get(bindings[b]["contract_kind"],
                                                                           bindings[b]["contract_kind"])
        problem = (f"prepared direct-template mapping for evaluator binding {b} has role "
                   f"{entry['role'].capitalize()}, expected {role.capitalize()}")
    return f"recurrence direct lowering: {problem}"


# Edits of the gluon catalog after which a template names an evaluator binding whose contract is not its role, or
# none, and the template the refusal names (the first by role, then binding). Each gave other totals, or failed every
# evaluation.
MAPPING_EDITS = {
    "the gluon propagator and the identity finalizer trade bindings": (bindings_traded(GLUON_PROPAGATOR, IDENTITY),
                                                                       GLUON_PROPAGATOR),
    "ggg and the gluon propagator trade bindings": (bindings_traded(GLUON_VERTEX, GLUON_PROPAGATOR), GLUON_VERTEX),
    "ggg and the gluon closure trade bindings": (bindings_traded(GLUON_VERTEX, "direct:closure-reduce:g-g"),
                                                 GLUON_VERTEX),
    "Tg-g and the gluon propagator trade bindings": (bindings_traded(TENSOR_VERTEX, GLUON_PROPAGATOR), TENSOR_VERTEX),
    "the gluon propagator and the g- source trade bindings": (
        bindings_traded(GLUON_PROPAGATOR, "direct:source-fill:g-m"), "direct:source-fill:g-m"),
    "ggg naming the model parameter aS": (given_binding(GLUON_VERTEX, "model-parameter:aS"), GLUON_VERTEX),
}


@pytest.mark.parametrize("edit", list(MAPPING_EDITS))
def test_a_template_naming_a_binding_of_another_role_or_none_is_refused_by_build_and_load(gluon_documents, tmp_path,
                                                                                         edit):
    """Every template but the identity finalizer maps its role and evaluator binding to its executor: where the
    binding is not the semantic catalog's, or its contract is not that role, the seed functions and the load refuse
    the catalog with the direct lowering's message; the seed functions before any seed, with none to build too."""
    d = gluon_documents
    change, named = MAPPING_EDITS[edit]
    edited = edited_catalog(d["direct"], change)
    message = mapping_refusal(d["catalog"], edited, named)
    refused_by_build_and_load(d, tmp_path, edited, message, ValueError)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        trindle._build_on_the_fly_process_seeds_v1([], d["text"], catalog_json(edited), d["pack"])


# ---------------------------------------------------------------------------------------------
# The scales of the catalog's in-process contributions, which the load reads for every one as it builds the catalog.

NAN_BITS, INFINITY_BITS = 0x7FFFFFFFFFFFFFFF, 0x7FF0000000000000
LEFT_UG = QUARK_VERTICES[0]  # gg -> gg never binds it


def given_scale(template_id, **changes):
    """The edit changing the intrinsic scale of the contribution `template_id` (`constant_real_bits`,
    `constant_imag_bits`, `parameter_index`)."""
    def edit(t):
        binding = t[template_id]["payload_binding"]
        (scale,) = binding["scalar_projections"]
        return {template_id: {"payload_binding": {**binding, "scalar_projections": [{**scale, **changes}]}}}
    return edit


def float_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def negated_bits(bits):
    """The bits of the binary64 of `bits` with its sign flipped."""
    return bits ^ (1 << 63)


FINITE = "Direct-Arena recurrence intrinsic scale must be finite"
SENTINEL = "Direct-Arena recurrence intrinsic parameter index uses the reserved sentinel"
# An edit of one contribution's scale and the load's refusal: on a template gg -> gg never binds, or on one it does.
REFUSED_SCALES = {
    "left-ug imaginary NaN": (given_scale(LEFT_UG, constant_imag_bits=NAN_BITS), FINITE),
    "left-ug real infinite": (given_scale(LEFT_UG, constant_real_bits=INFINITY_BITS), FINITE),
    "left-ug imaginary negative infinite": (given_scale(LEFT_UG, constant_imag_bits=negated_bits(INFINITY_BITS)),
                                            FINITE),
    "left-ug parameter index the sentinel": (given_scale(LEFT_UG, parameter_index=MISSING), SENTINEL),
    "ggg real NaN": (given_scale(GLUON_VERTEX, constant_real_bits=NAN_BITS), FINITE),
}


def test_a_coupling_the_template_prepares_no_parameter_for_builds_loads_and_evaluates_as_the_model(tmp_path):
    """The model's G (parameter template 0) without a prepared parameter, under constant scales: every family plan
    prepares the two parameters the template still prepares (aS 0, MU_R 1), and the artifact evaluates to the
    Parke-Taylor sums at every point."""
    template = colour_ordered_model_template(resolved_spins=True)
    tables = []
    for table in template.tables:
        if table.name == "parameters":
            columns = []
            for column in table.columns:
                values = column.values
                if column.name == "prepared_parameter_id":
                    values = np.array(values, copy=True)
                    values[0] = MISSING
                    values.flags.writeable = False
                columns.append(Column(column.name, values))
            table = Table(table.name, table.row_count, tuple(columns))
        tables.append(table)
    catalog = with_crossing_contracts(semantic_catalog(dataclasses.replace(template, tables=tuple(tables))))
    assert [p["prepared_parameter_id"] for p in catalog["parameters"]][0] is None
    text, direct = semantic_catalog_json(catalog), intrinsic_direct_template_catalog(catalog)
    pack = catalog["header"]["prepared_kernel_pack_digest"]
    kernels = recurrence_fixtures.kernel_pack(tmp_path / "kernels")
    for n in (4, 5):
        digest = hashlib.sha256(f"g g -> {n - 2}g".encode()).hexdigest()
        projection = catalog_json(two_to_n_projection(catalog, digest, [GLUON] * n))
        seed = trindle._build_on_the_fly_process_seed_v1(projection, text, catalog_json(direct), pack)
        root, _ = write_on_the_fly_artifact(tmp_path / f"g{n}", f"g{n}", "g g > " + " ".join(["g"] * (n - 2)), seed,
                                            text, direct, pack, kernels)
        runtime = trindle.Runtime(str(root))
        for trial in range(2):
            points = physical_points(2, n, seed=190 + trial)
            assert runtime.evaluate(points) == pytest.approx(parke_taylor.total(points), rel=1e-10), n


@pytest.mark.parametrize("edit", list(REFUSED_SCALES))
def test_a_contribution_scale_every_load_refuses_is_refused_by_build_and_load(gluon_documents, tmp_path, edit):
    """The load reads the scale of every in-process contribution of the catalog, whether a family of the seed binds
    it or not: a constant that is NaN or infinite, or the reserved parameter index, makes it refuse the catalog, and
    the seed functions refuse it with its message."""
    change, message = REFUSED_SCALES[edit]
    refused_by_build_and_load(gluon_documents, tmp_path, edited_catalog(gluon_documents["direct"], change), message,
                              ValueError)


def test_finite_edited_scales_build_load_and_evaluate_as_the_model(gluon_documents, tmp_path):
    """A finite scale on a template gg -> gg never binds changes nothing of its values; nor does the gluon vertex's
    negated, which every gg -> gg diagram takes twice or not at all: each seed builds, loads and evaluates to the
    Parke-Taylor sums."""
    d = gluon_documents
    points = physical_points(3, 4, seed=61)
    expected = parke_taylor.total(points)
    ggg = d["direct"]["templates"][[t["template_id"] for t in d["direct"]["templates"]].index(GLUON_VERTEX)]
    (scale,) = ggg["payload_binding"]["scalar_projections"]
    edits = {"left-ug": given_scale(LEFT_UG, constant_real_bits=float_bits(2.5), constant_imag_bits=float_bits(-0.5)),
             "ggg negated": given_scale(GLUON_VERTEX, constant_real_bits=negated_bits(scale["constant_real_bits"]),
                                        constant_imag_bits=negated_bits(scale["constant_imag_bits"]))}
    for name, change in edits.items():
        edited = edited_catalog(d["direct"], change)
        seed = trindle._build_on_the_fly_process_seed_v1(d["projection"], d["text"], catalog_json(edited), d["pack"])
        assert seed == seed_for_catalog(d["seed"], d["direct"], edited), name
        assert trindle._build_on_the_fly_process_seeds_v1([d["projection"]], d["text"], catalog_json(edited),
                                                          d["pack"]) == [seed], name
        root, _ = write_on_the_fly_artifact(tmp_path / name, "gg_gg", "g g > g g", seed, d["text"], edited, d["pack"],
                                            d["kernels"])
        assert trindle.Runtime(str(root)).evaluate(points) == pytest.approx(expected, rel=1e-10), name


# ---------------------------------------------------------------------------------------------
# The source states of a seed, which the load checks as the source fills take them.

def documents_of(request, process):
    """The documents of `gluon_documents` ("gg_gg") or of a process of `quark_documents`."""
    if process == "gg_gg":
        return request.getfixturevalue("gluon_documents")
    return request.getfixturevalue("quark_documents")[process]


def rows_edited(d, table, template_id, **changes):
    """The documents `d` over their semantic catalog with the row `template_id` of `table` changed (rows and catalog
    sealed again): its text, the direct-template catalog sealed for it, and the process's projection over it, whose
    states take their spin state and chirality from the edited rows (`two_to_n_projection`) and their public and
    source helicity from their source row, negated on an initial leg as its crossing negates it."""
    rows = [sealed({**row, **changes}, "semantic_digest") if row["template_id"] == template_id else row
            for row in d["catalog"][table]]
    catalog = seal_semantic_catalog({**d["catalog"], table: rows})
    # Its templates are unchanged, and keep their digests.
    direct = sealed({**d["direct"], "recurrence_template_catalog_digest": catalog["header"]["catalog_digest"]},
                    "catalog_digest")
    projection = two_to_n_projection(catalog, d["digest"], d["particles"], d["pairing"])
    for source in projection["external_sources"]:
        for state in source["states"]:
            helicity = catalog["sources"][state["source_template_id"]]["helicity"]
            state["public_helicity"] = state["source_helicity"] = -helicity if source["is_initial"] else helicity
    return {**d, "catalog": catalog, "text": semantic_catalog_json(catalog), "direct": direct,
            "direct_text": catalog_json(direct), "projection": catalog_json(projection)}


def build_arguments(d):
    return d["text"], d.get("direct_text") or catalog_json(d["direct"]), d["pack"]


def seed_functions(d):
    """The two seed functions over the documents `d`, each giving the one seed."""
    return (lambda: trindle._build_on_the_fly_process_seeds_v1([d["projection"]], *build_arguments(d))[0],
            lambda: trindle._build_on_the_fly_process_seed_v1(d["projection"], *build_arguments(d)))


def written(d, root, seed):
    """The root of the on-the-fly artifact of the documents' process written under `root` with `seed`."""
    return write_on_the_fly_artifact(root, *d["process"], seed, d["text"], d["direct"], d["pack"], d["kernels"],
                                     **d["options"])[0]


VECTOR_HELICITY = "direct recurrence vector source helicity must be -1, 0, or +1"
FERMION_HELICITY = "direct recurrence fermion source helicity must be -1 or +1"
WEYL_CHIRALITY = "direct recurrence Weyl source chirality must be -1 or +1"
# Source rows after whose change every load refuses a state of the seed, which the seed functions published:
# (process, table, row, change, the load's exception and message).
REFUSED_SOURCE_STATES = {
    **{f"g g > g g, g+ of helicity {h}": ("gg_gg", "sources", "source:g-p", {"helicity": h}, ValueError,
                                          VECTOR_HELICITY) for h in (2, -2, 3)},
    **{f"u u~ > g g, u+ of helicity {h}": ("uux_gg", "sources", "source:u-p", {"helicity": h}, ValueError,
                                           FERMION_HELICITY) for h in (0, 2, -3)},
    **{f"u u~ > g g, right-handed u of chirality {c}": ("uux_gg", "current_states", "state:right-u",
                                                        {"chirality": c}, ValueError, WEYL_CHIRALITY)
       for c in (0, 2)},
    # Both states of each gluon of one helicity: the selector domain of every load refuses the repeat.
    "g g > g g, g+ of helicity -1": ("gg_gg", "sources", "source:g-p", {"helicity": -1}, trindle.ArtifactError,
                                     "on-the-fly selector: source slot 0 repeats public helicity 1"),
}


@pytest.mark.parametrize("case", list(REFUSED_SOURCE_STATES))
def test_a_source_state_every_load_refuses_is_refused_by_both_seed_functions(request, seams, tmp_path, case):
    """The load checks the source dispatch catalog it binds for the seed, each state as a source fill takes it (a
    vector helicity outside -1 to +1, a fermion helicity other than -1 and +1, a Weyl chirality other than -1 and +1
    is refused), then the seed's selector domain (one helicity twice on a leg is refused). Both seed functions
    refuse such a seed with the load's exception and message, and nothing is written; the seed built before those
    checks, written into an artifact, is refused by the load with the same."""
    process, table, row, change, error, message = REFUSED_SOURCE_STATES[case]
    d = rows_edited(documents_of(request, process), table, row, **change)
    pattern = f"^{re.escape(message)}$"
    root = tmp_path / "artifact"
    for build in seed_functions(d):
        with pytest.raises(error, match=pattern) as raised:
            written(d, root, build())
        assert type(raised.value) is error
        assert not root.exists()
    seed = seams.on_the_fly_process_seed_before_load_checks(d["projection"], *build_arguments(d))
    with pytest.raises(error, match=pattern) as raised:
        trindle.Runtime(str(written(d, root, seed)))
    assert type(raised.value) is error


@pytest.mark.parametrize("process", ["gg_gg", "uux_gg"])
def test_the_model_seeds_and_a_gluon_of_helicity_zero_build_load_and_evaluate(request, seams, tmp_path, process):
    """The model's seeds build alike through both functions, as the seed before the load checks, load and evaluate
    to the reference's totals; so does g g > g g with the g+ source of helicity 0, a state a vector fill takes,
    to finite values that change with the point."""
    model = documents_of(request, process)
    cases = {"model": model}
    if process == "gg_gg":
        cases["g+ of helicity 0"] = rows_edited(model, "sources", "source:g-p", helicity=0)
    points = physical_points(3, len(model["particles"]), seed=67)
    for name, d in cases.items():
        seeds = [build() for build in seed_functions(d)]
        assert seeds == [seams.on_the_fly_process_seed_before_load_checks(d["projection"], *build_arguments(d))] * 2
        runtime = trindle.Runtime(str(written(d, tmp_path / name, seeds[0])))
        values = np.asarray(runtime.evaluate(points))
        if name != "model":
            assert np.all(np.isfinite(values)) and np.all(values > 0) and len(set(values)) == len(values)
        elif process == "gg_gg":
            assert values == pytest.approx(parke_taylor.total(points), rel=1e-10)
        else:
            assert values == pytest.approx(reference_totals(runtime, process, points), rel=1e-12)


def attempt(call):
    """(result, None) of `call()`, or (None, (exception type, message)) of its refusal."""
    try:
        return call(), None
    except (ValueError, trindle.TrindleError) as error:
        return None, (type(error), str(error))


# Edits of a row of the semantic catalog that a state of the process's projection names (its source row, or its
# source's current state), each drawing the new value.
SOURCE_STATE_EDITS = {
    "source helicity": ("sources", "helicity", lambda rng: rng.randint(-3, 3)),
    "source spin state": ("sources", "spin_state", lambda rng: rng.randint(-3, 3)),
    "source wavefunction family": ("sources", "wavefunction_family",
                                   lambda rng: rng.choice(["scalar", "fermion", "vector", "spin2"])),
    "current-state chirality": ("current_states", "chirality", lambda rng: rng.randint(-2, 2)),
    "current-state orientation": ("current_states", "orientation",
                                  lambda rng: rng.choice(["particle", "antiparticle", "self-conjugate"])),
}
SOURCE_STATE_TRIALS = trial_count(3)


def test_the_seed_functions_refuse_a_seed_exactly_when_its_load_does(request, seams, tmp_path):
    """Each trial changes, for g g > g g or u u~ > g g, one field of a source row or current state that a state of
    its projection names (`SOURCE_STATE_EDITS`), the projection following the rows (`rows_edited`). The seed built
    before the load checks is refused by the seed function with the same exception and message, or written into an
    artifact: the seed function then refuses it exactly as the load does, with its exception and message, or builds
    it, byte for byte."""
    rng = random.Random(182)
    tally = {"refused before": 0, "refused by the load": 0, "built": 0}
    for kind, (table, field, draw) in SOURCE_STATE_EDITS.items():
        for process in ("gg_gg", "uux_gg"):
            model = documents_of(request, process)
            key = "source_template_id" if table == "sources" else "current_state_template_id"
            named = sorted({state[key] for source in json.loads(model["projection"])["external_sources"]
                            for state in source["states"]})
            for trial in range(SOURCE_STATE_TRIALS):
                row = model["catalog"][table][rng.choice(named)]
                value = draw(rng)
                what = f"{process}, trial {trial}: {row['template_id']} {field} = {value!r}"
                d = rows_edited(model, table, row["template_id"], **{field: value})
                before, refusal = attempt(
                    lambda: seams.on_the_fly_process_seed_before_load_checks(d["projection"], *build_arguments(d)))
                built, build_refusal = attempt(seed_functions(d)[trial % 2])
                if refusal is not None:
                    assert build_refusal == refusal, what
                    tally["refused before"] += 1
                    continue
                root = tmp_path / f"{kind}-{process}-{trial}"
                _, load_refusal = attempt(lambda: trindle.Runtime(str(written(d, root, before))))
                assert build_refusal == load_refusal, what
                if load_refusal is None:
                    assert built == before, what
                tally["built" if load_refusal is None else "refused by the load"] += 1
    assert all(count > 0 for count in tally.values()), tally
