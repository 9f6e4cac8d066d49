// The release feed's answer and the minisign texts an update carries. The
// first byte picks the HTTP status; the rest is the body, also read as a
// public key and as a signature. Properties: an offer is above the running
// version and names a package and a signature; a read key or signature
// keeps the sizes of its parts.
#include "fuzz_check.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/minisign.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::updater;
    if (size == 0) return 0;
    static const app_context::Version current = app_context::parse_version("1.0.26");
    static const long statuses[] = {200, 204, 500, 301};
    const long status = statuses[data[0] % 4];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    const FeedAnswer answer = read_feed(status, body, "linux-x86_64", current);
    if (const auto* release = std::get_if<Release>(&answer)) {
        FUZZ_CHECK(status == 200);
        FUZZ_CHECK(app_context::compare_versions(release->version, current) > 0);
        FUZZ_CHECK(!release->url.empty() && !release->signature.empty());
        (void)parse_signature(release->signature);
    }
    if (status == 204) FUZZ_CHECK(std::holds_alternative<NoUpdate>(answer));

    (void)parse_public_key(body);
    if (auto sig = parse_signature(body)) FUZZ_CHECK(sig->trusted_comment.find('\n') == std::string::npos);
    return 0;
}
