#pragma once
// A value or an error text: what every fallible GPU call returns.
#include <string>
#include <utility>
#include <variant>

namespace platform::gpu {

struct Error {
    std::string text;
};

template <class T>
class Result {
public:
    Result(T value) : mState(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : mState(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return mState.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(mState); }
    const T& value() const& { return std::get<0>(mState); }
    T&& value() && { return std::get<0>(std::move(mState)); }
    const std::string& error() const { return std::get<1>(mState).text; }

private:
    std::variant<T, Error> mState;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : mError(std::move(error.text)), mFailed(true) {}

    bool ok() const { return !mFailed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return mError; }

private:
    std::string mError;
    bool mFailed = false;
};

} // namespace platform::gpu
