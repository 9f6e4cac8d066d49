// The three JSON text readers over arbitrary bytes. Properties: the strict
// reader agrees with the document reader, text too deep for the nesting check
// is refused, and whatever reads writes back to text that reads
// to the same value.
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "fuzz_check.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string written(const core::json::Node& n) { return core::json::to_json(n); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace core::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto doc = parse_document(text);
    auto strict = parse(text);
    auto args = parse_arguments(text);

    FUZZ_CHECK(strict.ok() == (doc.ok() && doc->trailing == kNoPos));
    // Too deep: refused, unless the document reader stopped before the depth
    // was reached (a value followed by trailing text).
    if (const std::size_t deep = nesting_overflow(text); deep != kNoPos) {
        FUZZ_CHECK(!strict.ok() && !args.ok());
        if (doc.ok()) FUZZ_CHECK(doc->trailing != kNoPos && doc->trailing <= deep);
    }
    if (!strict.ok()) return 0;
    FUZZ_CHECK(args.ok());

    // Sorted form: what the argument reader gives, positions dropped.
    const std::string sorted_text = written(sorted(*strict));
    FUZZ_CHECK(written(*args) == sorted_text);

    const std::string once = written(*strict);
    auto again = parse(once);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(written(*again) == once);
    return 0;
}
