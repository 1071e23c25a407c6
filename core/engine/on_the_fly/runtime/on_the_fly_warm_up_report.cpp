#include "engine/on_the_fly/runtime/on_the_fly_warm_up_report.hpp"

namespace trindle {

TrindleError err_on_the_fly_warm_up_momentum_shape() {
  return TrindleError::invalid_argument("on-the-fly warm-up momentum shape exceeds usize");
}

}  // namespace trindle
