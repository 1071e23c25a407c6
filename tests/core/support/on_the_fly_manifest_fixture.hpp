// A small valid on-the-fly execution manifest and the artifact process it belongs to: the "lc"
// process "gg_gg" ("g g > g g", four gluons) with a complex coupling g, the canonical kernel-pack
// paths, a reference colour word and no colour-contraction companion. Tests change it with the
// edits of support/json_edit.hpp.
#pragma once

#include <string>

#include "artifact/manifest.hpp"

namespace trindle::test {

// The manifest in object form, keys in declared order.
std::string on_the_fly_manifest_json();

// The outer process the manifest matches.
ArtifactProcess on_the_fly_outer_process();

// A colour-contraction reference (object form) whose FFT provenance has the method
// "symmetric-group-fourier", for `runtime_metadata.color_contraction`.
std::string on_the_fly_color_contraction_json();

}  // namespace trindle::test
