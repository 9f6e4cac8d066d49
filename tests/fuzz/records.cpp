// Every record type read from arbitrary text and from the parsed value of the
// same text; the first byte picks the type. Properties: both readers agree
// on success, and a record that reads writes text that reads back to the
// same text (a float too large for f32 reads as infinity and is written as
// null, which a required float then refuses).
#include "core/json/record.hpp"
#include "fuzz_check.hpp"
#include "record_types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

template <class T>
void read_and_round_trip(std::string_view text) {
    using namespace core::json;
    auto from_text_result = from_text<T>(text);
    if (auto parsed = parse(text); parsed.ok()) {
        auto from_value = from_node<T>(*parsed);
        FUZZ_CHECK(from_value.ok() == from_text_result.ok());
        if (from_value.ok()) FUZZ_CHECK(to_json(*from_value) == to_json(*from_text_result));
    }
    if (!from_text_result.ok()) return;

    const std::string once = to_json(*from_text_result);
    auto back = from_text<T>(once);
    if (!back.ok()) {
        FUZZ_CHECK(back.error().find("null") != std::string::npos);
        return;
    }
    FUZZ_CHECK(to_json(*back) == once);
    // The indented form reads to the same record.
    auto pretty = from_text<T>(to_json_pretty(*from_text_result));
    FUZZ_CHECK(pretty.ok() && to_json(*pretty) == once);
}

template <std::size_t... I>
void dispatch(std::size_t which, std::string_view text, std::index_sequence<I...>) {
    ((which == I ? read_and_round_trip<std::tuple_element_t<I, tests::fuzz::RecordTypes>>(text) : void()), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t which = data[0] % tests::fuzz::kRecordTypeCount;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    dispatch(which, text, std::make_index_sequence<tests::fuzz::kRecordTypeCount>{});
    return 0;
}
