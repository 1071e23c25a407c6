#include "kolvex/verified_container.hpp"

namespace trindle {

KolvexContainer open_verified_kolvex_container(UniqueFd file, const std::filesystem::path& display_path,
                                               const Sha256Digest& expected_sha256) {
  // The snapshot is hashed as it is filled and checked before the layout is parsed.
  return open_kolvex_container(std::move(file), display_path, expected_sha256);
}

}  // namespace trindle
