#pragma once
// The process's services: the Services over statics::APP_HANDLE, which
// start-up hands to every area's registration. Built on first use, never
// destroyed; the handle may be set after.
#include "globals/services.hpp"

namespace globals {

const Services& app_services();

} // namespace globals
