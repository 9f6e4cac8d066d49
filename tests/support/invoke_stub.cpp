// Stand-in dispatcher for shell tests: "ping" echoes its arguments from a
// thread of its own, "fail" answers an error, every other name is unknown.
#include <thread>

#include "lib/dispatch/invoke.hpp"

namespace lib {

bool invoke(InvokeRequest request, Responder respond) {
    if (request.name != "ping" && request.name != "fail") return false;
    std::thread([request = std::move(request), respond = std::move(respond)] {
        if (request.name == "fail")
            respond({false, "failed on purpose"});
        else
            respond({true, "{\"echo\":" + (request.raw_bytes ? std::string("null") : request.args) + "}"});
    }).detach();
    return true;
}

std::string unknown_command_error(const std::string& name) { return "unknown command " + name; }

} // namespace lib
