/*
 * Stores a JSON tree as one flat array of nodes plus separately allocated chunks of string bytes.
 * A Builder appends nodes in document order, doubling the array when it runs out, and a container
 * is closed once its children are in. Value owns the finished storage: a move hands it over, and a
 * copy goes through a fresh Builder. How an array is released follows from its capacity alone, so
 * pointer and capacity have to change together.
 */
#include "core/json/builder.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <sys/mman.h>

namespace core::json {

// Nodes are moved as bytes: they hold no pointer to another node.
static_assert(std::is_trivially_copyable_v<Node>);

namespace {

// Node arrays from this size on are mapped on their own, with huge pages
// where the system offers them: a large text's nodes are written once, and
// faulting them in 4 KiB at a time costs more than reading the text. Below
// it, the allocator's reused pages are cheaper (the size is glibc's largest
// mmap threshold).
constexpr std::size_t kMappedBytes = std::size_t{32} << 20;

bool is_mapped(std::size_t capacity) { return capacity * sizeof(Node) >= kMappedBytes; }

void* map_bytes(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

Node* allocate_nodes(std::size_t capacity) {
    if (is_mapped(capacity)) return static_cast<Node*>(map_bytes(capacity * sizeof(Node)));
    auto* p = static_cast<Node*>(std::malloc(capacity * sizeof(Node)));
    if (!p) throw std::bad_alloc();
    return p;
}

// The capacity must be the one the array was allocated or last grown with, since it decides
// between munmap and free and gives the length to unmap. Null is accepted because a moved-from
// Value holds no array.
void free_nodes(Node* nodes, std::size_t capacity) {
    if (!nodes) return;
    if (is_mapped(capacity))
        ::munmap(nodes, capacity * sizeof(Node));
    else
        std::free(nodes);
}

// A larger array holding the first `count` nodes; the old one is gone.
Node* grow_nodes(Node* nodes, std::size_t count, std::size_t capacity, std::size_t wanted) {
    if (is_mapped(capacity)) {
        // Remapped, never copied.
        void* p = ::mremap(nodes, capacity * sizeof(Node), wanted * sizeof(Node), MREMAP_MAYMOVE);
        // A failed remap leaves the old mapping in place, and the caller has not yet replaced its
        // pointer, so the owner can still free it. The realloc path below behaves the same way.
        if (p == MAP_FAILED) throw std::bad_alloc();
        (void)::madvise(p, wanted * sizeof(Node), MADV_HUGEPAGE);
        return static_cast<Node*>(p);
    }
    if (!is_mapped(wanted)) {
        void* p = std::realloc(nodes, wanted * sizeof(Node));
        if (!p) throw std::bad_alloc();
        return static_cast<Node*>(p);
    }
    // The array crosses from the heap to its own mapping here. realloc cannot do that, so the
    // nodes in use are copied and the heap block is freed.
    Node* fresh = allocate_nodes(wanted);
    std::memcpy(static_cast<void*>(fresh), nodes, count * sizeof(Node));
    std::free(nodes);
    return fresh;
}

} // namespace

// The scan does not stop at the first match, so the last of several equal keys wins: in
// {"a":1,"a":2}, "a" finds 2. Returns null when no key matches.
const Node* Node::find(std::string_view key) const {
    const Node* found = nullptr;
    for (const Member m : members())
        if (m.key.str() == key) found = &m.value;
    return found;
}

namespace detail {

// `out` needs room for every member, duplicates included, although fewer may be kept. Keys b, a, a
// sort to a, a, b; the stable sort leaves the later a second, the loop skips the first, and the
// result is 2.
std::size_t sorted_members(const Node& object, const Node** out) {
    std::size_t n = 0;
    for (const Node::Member m : object.members()) out[n++] = &m.key;
    // Byte-wise order; among equal keys the later one wins.
    std::stable_sort(out, out + n, [](const Node* a, const Node* b) { return a->str() < b->str(); });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 1 < n && out[k + 1]->str() == out[k]->str()) continue;
        out[kept++] = out[k];
    }
    return kept;
}

} // namespace detail

// ------------------------------------------------------------------ Value

const Node& Value::null_node() {
    static const Node null{};
    return null;
}

Value::Value() = default;

Value::~Value() { free_nodes(nodes_, capacity_); }

Value::Value(Value&& other) noexcept
    : nodes_(other.nodes_),
      count_(other.count_),
      capacity_(other.capacity_),
      chunks_(std::move(other.chunks_)),
      string_bytes_(other.string_bytes_) {
    // The moved-from Value must drop its pointer, or both destructors would free the same array.
    // String pointers in the nodes stay valid because moving the chunk list does not move the
    // chunks themselves.
    other.nodes_ = nullptr;
    other.count_ = other.capacity_ = other.string_bytes_ = 0;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // The old array goes first, while its own capacity is still at hand to pick the right way to
    // free it.
    free_nodes(nodes_, capacity_);
    nodes_ = other.nodes_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    chunks_ = std::move(other.chunks_);
    string_bytes_ = other.string_bytes_;
    other.nodes_ = nullptr;
    other.count_ = other.capacity_ = other.string_bytes_ = 0;
    return *this;
}

Value::Value(const Value& other) {
    if (!other.nodes_) return;
    // Each string costs its text plus a four-byte length, as Builder::string() lays it out.
    std::size_t strings = 0;
    for (std::size_t k = 0; k < other.count_; ++k)
        if (other.nodes_[k].kind == Kind::String) strings += other.nodes_[k].str().size() + sizeof(uint32_t);
    Builder b(other.count_, std::max<std::size_t>(strings, 1));
    for (std::size_t k = 0; k < other.count_; ++k) {
        const Node& from = other.nodes_[k];
        const std::size_t at = b.push(from.kind, kNoPos);
        Node& to = b.at(at);
        // Nodes are copied in order, so each keeps its index and the copied bytes still describe
        // the same tree. For a string they also carry a pointer into the other Value's chunks,
        // which b.string() replaces below.
        to = from;
        if (from.kind == Kind::String) {
            const std::string_view s = from.str();
            std::memcpy(b.string(at, s.size()), s.data(), s.size());
        }
    }
    *this = b.finish();
}

Value& Value::operator=(const Value& other) {
    // The copy is complete before anything here is released, so a failed allocation leaves this
    // Value as it was.
    if (this != &other) *this = Value(other);
    return *this;
}

// Counts nodes in use and string bytes with their length prefixes, not spare capacity or unused
// chunk space.
std::size_t Value::footprint() const { return count_ * sizeof(Node) + string_bytes_; }

namespace {

void copy_into(Builder& b, const Node& n, bool sort_keys) {
    // An index is kept instead of a reference, because pushing children may grow the array and
    // move it.
    const std::size_t at = b.push(n.kind, kNoPos);
    switch (n.kind) {
        case Kind::Null: break;
        case Kind::Bool: b.at(at).b = n.b; break;
        case Kind::Unsigned:
        case Kind::Signed:
        case Kind::Float: b.at(at).u = n.u; break;
        case Kind::String: {
            const std::string_view s = n.str();
            std::memcpy(b.string(at, s.size()), s.data(), s.size());
            break;
        }
        case Kind::Array: {
            for (const Node& item : n.items()) copy_into(b, item, sort_keys);
            b.close(at, n.size());
            break;
        }
        case Kind::Object: {
            // Counted as members are copied, since sorting drops repeated keys: {"a":1,"a":2} has
            // two members but closes with one.
            std::size_t count = 0;
            const auto member = [&](const Node& key, const Node& value) {
                copy_into(b, key, sort_keys);
                copy_into(b, value, sort_keys);
                ++count;
                return false;
            };
            if (sort_keys && !n.reads_sorted()) {
                std::vector<const Node*> keys(n.size());
                const std::size_t kept = detail::sorted_members(n, keys.data());
                // A key is a single string node and its value starts right after it, hence
                // keys[k][1].
                for (std::size_t k = 0; k < kept; ++k) member(*keys[k], keys[k][1]);
            } else {
                // An argument object is read sorted already; a plain copy keeps
                // the document's order.
                for_each_member(n, member);
            }
            b.close(at, count);
            break;
        }
    }
}

} // namespace

Value Value::copy_of(const Node& n, bool sort_keys) {
    // The distance to the next sibling is the node count of the whole subtree, `n` included.
    // Dropped duplicates only make the copy smaller.
    Builder b(static_cast<std::size_t>(n.next() - &n), 4096);
    copy_into(b, n, sort_keys);
    return b.finish();
}

// ------------------------------------------------------------------ Builder

Builder::Builder(std::size_t expected_nodes, std::size_t string_chunk)
    : chunk_size_(std::max<std::size_t>(string_chunk, 64)) {
    // At least one node, because grow() doubles the capacity and zero would stay zero.
    const std::size_t want = std::max<std::size_t>(expected_nodes, 1);
    v_.nodes_ = allocate_nodes(want);
    v_.capacity_ = want;
}

void Builder::grow() {
    const std::size_t want = v_.capacity_ * 2;
    if (want > SIZE_MAX / sizeof(Node)) throw std::bad_alloc();
    v_.nodes_ = grow_nodes(v_.nodes_, v_.count_, v_.capacity_, want);
    v_.capacity_ = want;
}

// With 4096-byte chunks and 50 bytes left, a request for 100 starts a new chunk and abandons the
// 50, while one for 3000 gets its own allocation and leaves the 50 usable.
char* Builder::take(std::size_t bytes) {
    if (bytes > chunk_left_) {
        if (bytes > chunk_size_ / 2) {
            // A string of its own size: the current chunk stays for the small ones.
            v_.chunks_.push_back(std::unique_ptr<char[]>(new char[bytes]));
            return v_.chunks_.back().get();
        }
        v_.chunks_.push_back(std::unique_ptr<char[]>(new char[chunk_size_]));
        chunk_at_ = v_.chunks_.back().get();
        chunk_left_ = chunk_size_;
    }
    char* out = chunk_at_;
    chunk_at_ += bytes;
    chunk_left_ -= bytes;
    return out;
}

// Stores the length in front of the text and returns where the caller must write the text itself;
// five characters take nine bytes. memcpy is used because the prefix can fall on any address.
char* Builder::string(std::size_t index, std::size_t length) {
    char* p = take(length + sizeof(uint32_t));
    v_.string_bytes_ += length + sizeof(uint32_t);
    const auto n = static_cast<uint32_t>(length);
    std::memcpy(p, &n, sizeof n);
    v_.nodes_[index].text_ = p;
    return p + sizeof n;
}

} // namespace core::json
