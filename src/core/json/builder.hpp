#pragma once
// Appends nodes to a Value under construction: the reader and the copies use
// it. Nodes are addressed by index while they are built (the node array may
// move as it grows); string bytes go to chunks that never move.
#include "core/json/node.hpp"

#include <cstddef>
#include <cstdint>

namespace core::json {

class Builder {
public:
    // `string_chunk`: bytes per string chunk (large strings get their own).
    Builder(std::size_t expected_nodes, std::size_t string_chunk);

    // A new node of `kind` at text offset `pos` (kNoPos: none); its index.
    // Throws std::bad_alloc when memory runs out.
    std::size_t push(Kind kind, std::size_t pos) {
        if (v_.count_ == v_.capacity_) grow();
        Node& n = v_.nodes_[v_.count_];
        n = Node();
        n.kind = kind;
        if (pos != kNoPos) n.pos_ = static_cast<uint32_t>(pos);
        return v_.count_++;
    }
    Node& at(std::size_t index) { return v_.nodes_[index]; }
    std::size_t size() const { return v_.count_; }

    // Ends the container at `index`: `count` elements or members, and every
    // node pushed since inside it.
    void close(std::size_t index, std::size_t count) {
        Node& n = v_.nodes_[index];
        n.box_.count = static_cast<uint32_t>(count);
        n.box_.span = static_cast<uint32_t>(v_.count_ - index - 1);
    }
    void read_sorted(std::size_t index) { v_.nodes_[index].flags_ |= Node::kSortedReading; }

    // Room for `length` bytes of the string node at `index`, to be filled in.
    char* string(std::size_t index, std::size_t length);

    Value finish() { return std::move(v_); }

private:
    void grow();
    char* take(std::size_t bytes);

    Value v_;
    std::size_t chunk_size_;
    char* chunk_at_ = nullptr;
    std::size_t chunk_left_ = 0;
};

} // namespace core::json
