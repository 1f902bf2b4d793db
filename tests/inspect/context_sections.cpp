/*
 * Builds the application context and answers the JSON describing its extras.
 */
#include <pelmo/config/context.hpp>

#include "sections.hpp"

namespace inspect {

webframe::Json context_section() {
  return pelmo::config::describe_context_extras(pelmo::config::build_application_context());
}

}  // namespace inspect
