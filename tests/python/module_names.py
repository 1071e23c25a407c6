"""The module's public names in registration order, and those whose bodies are not built yet."""

EXCEPTIONS = [
    "TrindleError",
    "ArtifactError",
    "CompatibilityError",
    "EvaluationError",
    "SelectorError",
    "ModelParameterError",
]
CLASSES = [
    "Runtime", "ProcessPhysics", "ExternalParticle", "HelicityConfiguration", "ColorFlow", "ContractedColorComponent",
    "ReductionGroup", "PhysicsReduction", "ModelParameter", "ResolvedEvaluation", "TargetInfo",
]
ALL_FUNCTIONS = [
    "abi_version", "package_version", "native_build_inputs_sha256", "target_info", "_preflight_eager_kernel_pack",
    "_compile_ostrel_plane_application_v2", "_build_recurrence_bootstrap_v1", "_eager_direct_descriptor_v1",
    "_load_eager_reduction_groups_v1", "_load_eager_exact_sections_v1", "_load_recurrence_exact_sections_v1",
    "_lower_eager_runtime_v1", "_lower_recurrence_direct_v2", "_validate_recurrence_template_input_v1",
    "_build_on_the_fly_process_seeds_v1", "_build_on_the_fly_process_seed_v1", "_inspect_on_the_fly_process_seed_v1",
]
# The registered names whose bodies are not built yet. Each takes its place in `__all__` when it is.
NOT_YET_REGISTERED = []
# `Runtime` methods in the same state.
RUNTIME_METHODS_NOT_YET_BUILT = []
