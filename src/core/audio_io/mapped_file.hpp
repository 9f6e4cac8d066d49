#pragma once
// A whole file mapped read-only into memory.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/audio_io/result.hpp"

namespace core::audio_io {

class MappedFile {
public:
    // Maps `path`; the error is the operating system's text. An empty file
    // maps to an empty view.
    static Result<std::shared_ptr<const MappedFile>> open(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace core::audio_io
