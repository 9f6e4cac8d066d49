#pragma once
// Value-or-error-text results and the progress callback shared by every
// decoder of this module.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace core::audio_io {

// An error as the text the user sees.
struct Error {
    std::string text;
};

template <class T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const std::string& error() const { return std::get<1>(state_).text; }

private:
    std::variant<T, Error> state_;
};

// Receives a percentage in [1, 100]; an empty function means "no progress wanted".
using ProgressFn = std::function<void(std::uint8_t)>;

} // namespace core::audio_io
