#include "globals/app_services.hpp"

#include "globals/statics.hpp"

namespace globals {

const Services& app_services() {
    // Never destroyed: handlers that capture it may run while the process ends.
    static const Services* services = new Services([] { return statics::APP_HANDLE.try_get(); });
    return *services;
}

} // namespace globals
