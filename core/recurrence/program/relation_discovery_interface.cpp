/*
 * Turns a relation discovery mode into fixed text; a value outside the enumerators reads as "off"
 * rather than failing.
 */
#include "recurrence/program/relation_discovery_interface.hpp"

namespace trindle {

std::string_view relation_discovery_mode_name(RelationDiscoveryMode mode) noexcept {
  switch (mode) {
    case RelationDiscoveryMode::Off:
      return "off";
    case RelationDiscoveryMode::Diagnostic:
      return "diagnostic";
    case RelationDiscoveryMode::CertifiedReuse:
      return "certified-reuse";
  }
  return "off";
}

}  // namespace trindle
