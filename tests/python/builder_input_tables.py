"""The recurrence builder input as the module's direct lowering takes it in: the inventories of its 23 tables
and of the 19 optional fermion-pairing tables, and inputs made from them for the tests and benchmarks
(SimpleNamespace trees whose columns are read-only NumPy arrays owning their storage).

A column is u32 unless its type follows a colon; "u8x32" is a column of 32 bytes per row."""

import types

import numpy as np

INPUT_ABI = "velmorra-recurrence-builder-input-v2"
DTYPES = {"u8": "|u1", "u32": "<u4", "u64": "<u8", "i32": "<i4"}

_BUILDER_TEXT = {
    "bitset_ranges": "id start:u64 count:u64 bit_count:u64",
    "bitset_words": "value:u64",
    "coupling_limits": "name_string_id minimum maximum",
    "digest_catalog": "id value:u8x32",
    "exact_factors": "id real_numerator_string_id real_denominator_string_id imag_numerator_string_id "
                     "imag_denominator_string_id",
    "external_legs": "source_slot public_label physical_pdg:i32 outgoing_pdg:i32 is_initial:u8 is_fermionic:u8 "
                     "source_state_start:u64 source_state_count:u64 momentum_mask_id support_mask_id",
    "header": "schema_version abi_string_id process_id_string_id layout:u8 selected_flow_mode:u8 "
              "selected_source_mode:u8 external_leg_count physical_sector_count public_flow_count "
              "replay_partition_count coupling_limit_count parameter_projection_count process_support_mask_id",
    "header_digests": "role_string_id digest_id",
    "lc_open_strings": "sector_id ordinal fundamental_source_slot antifundamental_source_slot adjoint_sequence_id "
                       "singlet_sequence_id",
    "normalization": "factor_id convention_string_id semantic_digest_id",
    "parameter_projection": "runtime_slot runtime_name_string_id parameter_template_id prepared_parameter_id component",
    "physical_lc_sectors": "sector_id public_id_string_id kind:u8 closure_source_slot "
                           "closure_proof_algorithm_string_id closure_proof_digest_id open_string_start:u64 "
                           "open_string_count:u64 trace_sequence_id singlet_sequence_id word_sequence_id "
                           "support_mask_id",
    "public_lc_flows": "flow_id public_id_string_id construction_sector_id word_sequence_id "
                       "source_slot_permutation_sequence_id reduction_weight_factor_id",
    "replay_partitions": "partition_id representative_sector_id materialized_sector_id target_start:u64 "
                         "target_count:u64 proof_algorithm_string_id proof_digest_id",
    "replay_targets": "partition_id sector_id external_permutation_sequence_id source_slot_permutation_sequence_id "
                      "amplitude_phase_factor_id fermion_sign:i32",
    "selected_public_flow_coverage": "flow_id",
    "selected_source_coverage": "source_slot source_state_index",
    "semantic_template_references": "kind_string_id template_id semantic_digest_id prepared_kernel_id",
    "source_states": "source_slot state_index public_helicity:i32 chirality:i32 spin_state:i32 "
                     "current_state_template_id source_template_id momentum_sign:i32 crossing_phase_factor_id",
    "string_bytes": "value:u8",
    "string_ranges": "start:u64 count:u64",
    "u32_sequence_ranges": "start:u64 count:u64",
    "u32_sequence_values": "value",
}

_FERMION_PAIRING_TEXT = {
    "header": "schema_version abi_string_id process_key_string_id proof_algorithm_string_id source_count "
              "endpoint_count pairing_class_count rule_count endpoint_state_template_count:u64 "
              "endpoint_anti_state_template_count:u64 endpoint_basis_count:u64 "
              "endpoint_color_representation_count:u64 class_fundamental_slot_count:u64 "
              "class_antifundamental_slot_count:u64 class_reference_pairing_count:u64 "
              "rule_class_pairing_index_count:u64 rule_endpoint_pairing_count:u64 "
              "rule_source_permutation_count:u64 rule_lineage_count:u64 exact_integer_count "
              "exact_integer_limb_count:u64 string_count string_byte_count:u64 no_fermion_line "
              "topology_digest:u8x32 semantic_digest:u8x32",
    "endpoints": "endpoint_id source_slot public_label species_class_id species_string_id particle_orientation:u8 "
                 "color_orientation:u8 state_template_start:u64 state_template_count:u64 "
                 "anti_state_template_start:u64 anti_state_template_count:u64 basis_start:u64 basis_count:u64 "
                 "color_representation_start:u64 color_representation_count:u64 contract_digest:u8x32",
    "endpoint_state_template_ids": "string_id",
    "endpoint_anti_state_template_ids": "string_id",
    "endpoint_basis_ids": "string_id",
    "endpoint_color_representations": "value:i32",
    "pairing_classes": "class_id species_class_id species_string_id fundamental_slot_start:u64 "
                       "fundamental_slot_count:u64 antifundamental_slot_start:u64 antifundamental_slot_count:u64 "
                       "reference_pairing_start:u64 reference_pairing_count:u64 pairing_count:u64 "
                       "proof_digest:u8x32",
    "class_fundamental_slots": "source_slot",
    "class_antifundamental_slots": "source_slot",
    "class_reference_pairings": "fundamental_source_slot antifundamental_source_slot",
    "rules": "rule_id class_pairing_index_start:u64 class_pairing_index_count:u64 endpoint_pairing_start:u64 "
             "endpoint_pairing_count:u64 source_permutation_start:u64 source_permutation_count:u64 lineage_start:u64 "
             "lineage_count:u64 fermion_parity:i32 real_numerator_integer_id real_denominator_integer_id "
             "imag_numerator_integer_id imag_denominator_integer_id multiplicity:u64 proof_algorithm_string_id "
             "proof_digest:u8x32",
    "rule_class_pairing_indices": "class_id pairing_index:u64",
    "rule_endpoint_pairings": "fundamental_source_slot antifundamental_source_slot",
    "rule_source_slot_permutations": "source_slot",
    "rule_lineages": "line_id",
    "exact_integers": "integer_id sign:i32 limb_start:u64 limb_count:u64",
    "exact_integer_limbs": "value:u64",
    "string_ranges": "string_id start:u64 count:u64",
    "string_bytes": "value:u8",
}


def _column(word):
    """(name, dtype text, tail shape) of one schema word."""
    name, _, kind = word.partition(":")
    kind = kind or "u32"
    if kind.endswith("x32"):
        return name, DTYPES[kind[:-3]], (32,)
    return name, DTYPES[kind], ()


BUILDER_SCHEMA = {table: tuple(map(_column, text.split())) for table, text in _BUILDER_TEXT.items()}
FERMION_PAIRING_SCHEMA = {table: tuple(map(_column, text.split())) for table, text in _FERMION_PAIRING_TEXT.items()}


def frozen(array):
    """A read-only copy of `array` that owns its storage."""
    array = np.array(array, copy=True)
    array.flags.writeable = False
    return array


def column(name, values):
    return types.SimpleNamespace(name=name, values=values)


def table(name, row_count, columns):
    return types.SimpleNamespace(name=name, row_count=row_count, columns=list(columns))


def schema_tables(schema, rows=None, fill=None):
    """The tables of `schema` in order, table t with `rows.get(t, 0)` rows; column values from `fill(table, column,
    dtype, shape)` when given, zeros otherwise."""
    rows = rows or {}
    tables = []
    for name, columns in schema.items():
        count = rows.get(name, 0)
        made = []
        for column_name, dtype, tail in columns:
            shape = (count, *tail)
            values = fill(name, column_name, dtype, shape) if fill else np.zeros(shape, dtype=dtype)
            made.append(column(column_name, frozen(values)))
        tables.append(table(name, count, made))
    return tables


def builder_input(rows=None, fermion_pairing=None, digest="00" * 32, fill=None):
    """A builder input of the 23 tables (see `schema_tables`); with `fermion_pairing` (a dict of row counts) also the
    19 fermion-pairing tables and a digest for them."""
    namespace = types.SimpleNamespace(abi=INPUT_ABI, digest=digest, tables=schema_tables(BUILDER_SCHEMA, rows, fill))
    if fermion_pairing is not None:
        namespace.fermion_pairing_tables = schema_tables(FERMION_PAIRING_SCHEMA, fermion_pairing, fill)
        namespace.fermion_pairing_digest = "ab" * 32
    return namespace
