#pragma once
// libcurl over HTTPS only: redirects followed (to HTTPS only), certificates
// and host names verified against the system's CAs or `ca_file`.
#include <filesystem>
#include <memory>

#include "platform/updater/http.hpp"

namespace platform::updater {

std::unique_ptr<Http> make_curl_http(std::filesystem::path ca_file = {});

} // namespace platform::updater
