"""The inputs of `_lower_recurrence_direct_v2` from the Python writers, shared by the lowering tests and benchmarks:
the colour-ordered model's template grown for construction (prepared closures, resolved spins) with its direct-template
catalog, and g g -> n - 2 gluon builder inputs of it."""

import functools
import struct
import types
from unittest import mock

import builder_input_tables as builder_tables
import builder_input_writer as writer
from builder_input_writer import gluon_builder_input
from direct_template_catalogs import catalog_json, direct_template_catalog, payload_binding, seal_direct_template_catalog
from template_tables import colour_ordered_model_template, semantic_catalog
import velmorra._trindle as trindle

# The closure both gluon inputs reference, with the prepared kernel it has in the grown model.
CLOSURE_KERNEL = 21


def lowering_template(t):
    """The template input `t` as the tables the entry reads."""
    tables = [builder_tables.table(table.name, table.row_count,
                                   [builder_tables.column(c.name, c.values) for c in table.columns])
              for table in t.tables]
    return types.SimpleNamespace(abi=t.abi, digest=t.digest, canonical_digest=t.canonical_digest,
                                 catalog_digest=t.catalog_digest, compiled_model_digest=t.compiled_model_digest,
                                 prepared_kernel_pack_digest=t.prepared_kernel_pack_digest, tables=tables)


@functools.cache
def model(word_reversal_proofs=False, gluon_closure="model"):
    """The template as the tables the entry reads, its pack digest and its direct catalog's JSON; with
    `word_reversal_proofs`, of the model that proves its adjoint vertices' current-word reversal; its (g, g)
    closure chosen by `gluon_closure` (`colour_ordered_model_template`)."""
    t = colour_ordered_model_template(prepared_closures=True, resolved_spins=True,
                                      word_reversal_proofs=word_reversal_proofs, gluon_closure=gluon_closure)
    template = lowering_template(t)
    catalog = semantic_catalog(t)
    direct = seal_direct_template_catalog({**direct_template_catalog(catalog),
                                           "recurrence_template_catalog_digest": t.catalog_digest})
    return template, catalog["header"]["prepared_kernel_pack_digest"], catalog_json(direct)


# The gluon bindings of the model as the runtime's in-process kernels: the colour-ordered three-gluon vertex
# i/sqrt(2), the wedge (g, g) -> T 1 and the tensor-vector vertex (T, g) -> g i/2, each times the coupling G
# (prepared parameter 2 of the model: aS 0, MU_R 1, G 2), the Feynman-gauge gluon propagator and the closure
# reduction of (g, g).
COUPLING_SLOT = 2
GLUON_INTRINSICS = {
    "vertex:ggg": ("trindle.recurrence-intrinsic.color-ordered-three-vector.v1", 0.0, 0.70710678118654752440),
    "vertex:gg-T": ("trindle.recurrence-intrinsic.vector-wedge-vector.v1", 1.0, 0.0),
    "vertex:Tg-g": ("trindle.recurrence-intrinsic.antisymmetric-tensor-vector.v1", 0.0, 0.5),
    "propagator:g": ("trindle.recurrence-intrinsic.vector-propagator-feynman.v1",),
    # The quarks' propagators, which a gluon process does not reach, as the Weyl propagators of their chirality.
    "propagator:left-u": ("trindle.recurrence-intrinsic.weyl-propagator-a.v1",),
    "propagator:left-ubar": ("trindle.recurrence-intrinsic.weyl-propagator-a.v1",),
    "propagator:right-u": ("trindle.recurrence-intrinsic.weyl-propagator-b.v1",),
    "propagator:right-ubar": ("trindle.recurrence-intrinsic.weyl-propagator-b.v1",),
}
# Every closure, the gluons' and the quark pairs' (which a gluon process does not reach), reduces its components;
# every other vertex (the quarks', likewise not reached) routes to the three-gluon vertex's kernel, as the core
# tests' `constructed_gluon_mapping` routes it.
CLOSURE_REDUCTION = ("trindle.closure-reduce.v1:sum",)


def gluon_intrinsic(key):
    if key.startswith("closure:"):
        return CLOSURE_REDUCTION
    return GLUON_INTRINSICS.get(key, GLUON_INTRINSICS["vertex:ggg"] if key.startswith("vertex:") else None)


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


@functools.cache
def runtime_catalog(gluon_closure="model", coupling_slot=COUPLING_SLOT):
    """The model's direct-template catalog for the runtime (JSON bytes): every binding, in binding order, as the
    in-process intrinsic of `gluon_intrinsic` (sources and direct closures their own templates), then the identity
    finalizer. A published gluon plan of it runs as it stands. `gluon_closure` as for `model`; the contributions
    scale by the prepared parameter `coupling_slot`, or by their constants alone where it is None."""
    t = colour_ordered_model_template(prepared_closures=True, resolved_spins=True, gluon_closure=gluon_closure)
    catalog = semantic_catalog(t)
    entries = direct_template_catalog(catalog)["templates"]
    for entry in entries:
        intrinsic = gluon_intrinsic(entry["evaluator_resolver_key"])
        if intrinsic is None:
            continue
        binding = payload_binding(entry["role"], "jit", runtime_template=intrinsic[0])
        if entry["role"] == "contribution":
            binding.update(scalar_input_count=1, scalar_projections=[
                {"kind": "intrinsic-scale-v1", "constant_real_bits": bits(intrinsic[1]),
                 "constant_imag_bits": bits(intrinsic[2]), "parameter_index": coupling_slot}])
        entry["payload_binding"] = binding
    direct = seal_direct_template_catalog({**direct_template_catalog(catalog), "templates": entries,
                                           "recurrence_template_catalog_digest": t.catalog_digest})
    return catalog_json(direct)


@functools.cache
def gluons(n, strategy, helicity_proofs=(), anchor=None):
    """The writers' g g -> n - 2 gluons for the grown model, the closure reference with its kernel, declaring the
    helicity proofs `helicity_proofs` (a tuple of header digest roles), its sectors anchored by the closure-anchor
    algorithm `anchor` (default: the writer's for the strategy)."""
    reference = writer.BuilderInputWriter.template_reference

    def prepared_reference(self, kind, template_id, value, kernel=writer.NO_PREPARED_KERNEL):
        return reference(self, kind, template_id, value, CLOSURE_KERNEL if (kind, template_id) == ("closure", 4)
                         else kernel)
    with mock.patch.object(writer.BuilderInputWriter, "template_reference", prepared_reference):
        return gluon_builder_input(n, strategy, helicity_proofs=helicity_proofs, anchor=anchor)


def lower(destination, builder, pack=None, schedule="5e" * 32, entry=None, catalog=None, **changes):
    """Lowers `builder` on the model into `destination` (by `entry`, default `_lower_recurrence_direct_v2`; against
    the catalog `catalog`, default the model's own)."""
    template, model_pack, model_catalog = model()
    catalog = catalog or model_catalog
    chosen = dict(point_tile_size=64, workspace_mib=16, relation_discovery_mode="off",
                  relation_discovery_precision_digits=96, relation_discovery_probe_count=4,
                  relation_discovery_verification_probe_count=4, relation_discovery_relative_tolerance=1e-70,
                  relation_discovery_absolute_tolerance=1e-80, relation_discovery_seed=0x56454C4D,
                  color_accuracy="lc")
    chosen.update(changes)
    return (entry or trindle._lower_recurrence_direct_v2)(builder, template, catalog, pack or model_pack, schedule,
                                                          destination, **chosen)
