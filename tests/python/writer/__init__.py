"""A Python artifact writer for the tests: eager lowering inputs written from the ABI v1 schema file, lowered by
the module's `_lower_eager_runtime_v1`, and packaged into whole eager artifacts (kernel pack, runtime physics,
execution manifest and artifact.json) by Python alone: no encoder of the engine writes any of these files."""
