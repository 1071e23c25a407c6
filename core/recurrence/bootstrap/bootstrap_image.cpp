#include "recurrence/bootstrap/bootstrap_image.hpp"

namespace trindle {

const RecurrenceBootstrapDecoder* built_recurrence_bootstrap_decoder() noexcept { return nullptr; }

}  // namespace trindle
