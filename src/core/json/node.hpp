#pragma once
// A parsed JSON value laid out flat: every node is 16 bytes and a container's
// children follow it in memory, in document order, each child's own subtree
// before the next child. An object's children alternate key (a string node)
// and value. A node knows only where it began in its text; where it ended is
// found again from the text when an error message needs it.
//
// Nodes live in a Value (or a Document) and are only ever seen by reference.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace core::json {

enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

inline constexpr std::size_t kNoPos = static_cast<std::size_t>(-1);

class Node {
public:
    Kind kind = Kind::Null;

private:
    friend class Builder;
    static constexpr uint32_t kNoPos32 = 0xFFFFFFFFu;
    static constexpr uint8_t kSortedReading = 1;
    uint8_t flags_ = 0;
    uint16_t reserved_ = 0;
    uint32_t pos_ = kNoPos32;

public:
    // The scalar's value; containers and strings keep their layout in the
    // same eight bytes (box_, text_: the reader's own).
    union {
        bool b;
        uint64_t u = 0; // Unsigned: any non-negative integer written without fraction/exponent
        int64_t i;      // Signed: a negative integer
        double f;       // Float
        struct {
            uint32_t count;
            uint32_t span; // nodes inside, at any depth
        } box_;
        const char* text_; // String: 32-bit length, then the bytes
    };

    bool is_null() const { return kind == Kind::Null; }
    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }
    bool is_container() const { return kind == Kind::Array || kind == Kind::Object; }
    // Positions are kept for values read from text as a document; argument
    // values and copies have none.
    bool has_positions() const { return pos_ != kNoPos32; }
    // Offset of the value's first character in its text, or kNoPos.
    std::size_t begin() const { return has_positions() ? pos_ : kNoPos; }

    // String: the decoded text.
    std::string_view str() const {
        if (kind != Kind::String) return {};
        uint32_t n;
        std::memcpy(&n, text_, sizeof n);
        return {text_ + sizeof n, n};
    }

    // Array: elements; Object: members; others: 0.
    std::size_t size() const { return is_container() ? box_.count : 0; }
    // The node after this value and everything inside it.
    const Node* next() const { return this + 1 + (is_container() ? box_.span : 0); }

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = const Node*;
        using reference = const Node&;
        Iterator() = default;
        Iterator(const Node* at, std::size_t left) : at_(at), left_(left) {}
        const Node& operator*() const { return *at_; }
        const Node* operator->() const { return at_; }
        Iterator& operator++() {
            at_ = at_->next();
            --left_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& o) const { return left_ == o.left_; }

    private:
        const Node* at_ = nullptr;
        std::size_t left_ = 0;
    };

    // Elements of an array in order (empty for anything else).
    class Items {
    public:
        Items(const Node* first, std::size_t count) : first_(first), count_(count) {}
        Iterator begin() const { return {first_, count_}; }
        Iterator end() const { return {nullptr, 0}; }
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        // Walks from the first element: O(k).
        const Node& operator[](std::size_t k) const {
            const Node* n = first_;
            while (k-- > 0) n = n->next();
            return *n;
        }

    private:
        const Node* first_;
        std::size_t count_;
    };
    Items items() const { return kind == Kind::Array ? Items(this + 1, box_.count) : Items(nullptr, 0); }
    // Element k of an array, or nullptr.
    const Node* item(std::size_t k) const {
        if (kind != Kind::Array || k >= box_.count) return nullptr;
        return &items()[k];
    }

    struct Member {
        const Node& key; // a string node
        const Node& value;
    };
    class MemberIterator {
    public:
        MemberIterator(const Node* key, std::size_t left) : key_(key), left_(left) {}
        Member operator*() const { return {*key_, key_[1]}; }
        MemberIterator& operator++() {
            key_ = key_[1].next();
            --left_;
            return *this;
        }
        bool operator==(const MemberIterator& o) const { return left_ == o.left_; }

    private:
        const Node* key_;
        std::size_t left_;
    };
    // Members of an object in document order, duplicates included.
    class Members {
    public:
        Members(const Node* first, std::size_t count) : first_(first), count_(count) {}
        MemberIterator begin() const { return {first_, count_}; }
        MemberIterator end() const { return {nullptr, 0}; }
        std::size_t size() const { return count_; }

    private:
        const Node* first_;
        std::size_t count_;
    };
    Members members() const { return kind == Kind::Object ? Members(this + 1, box_.count) : Members(nullptr, 0); }

    // Object member lookup (the last of duplicate keys); nullptr when absent
    // or not an object.
    const Node* find(std::string_view key) const;

    // An argument object: its members are read in byte-wise ascending key
    // order, the last of duplicate keys only (see for_each_member).
    bool reads_sorted() const { return (flags_ & kSortedReading) != 0; }
};

static_assert(sizeof(Node) == 16);

namespace detail {
// The members of an argument object in reading order: their key nodes, into
// `out` (room for object.size()); returns how many.
std::size_t sorted_members(const Node& object, const Node** out);
} // namespace detail

// Calls f(key, value) for each member of an object, in document order with
// duplicates, or, for an argument object, in byte-wise ascending key order
// with only the last of duplicate keys; stops when f returns true.
template <class F>
void for_each_member(const Node& object, F&& f) {
    if (object.kind != Kind::Object) return;
    if (!object.reads_sorted()) {
        for (const Node::Member m : object.members())
            if (f(m.key, m.value)) return;
        return;
    }
    constexpr std::size_t kInline = 16;
    const Node* inline_keys[kInline];
    std::vector<const Node*> many;
    const Node** keys = inline_keys;
    if (object.size() > kInline) {
        many.resize(object.size());
        keys = many.data();
    }
    const std::size_t n = detail::sorted_members(object, keys);
    for (std::size_t k = 0; k < n; ++k)
        if (f(*keys[k], keys[k][1])) return;
}

// An owned JSON value: the nodes and the bytes of their strings. Copies are
// deep.
class Value {
public:
    Value(); // null
    ~Value();
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    const Node& root() const { return nodes_ ? *nodes_ : null_node(); }
    const Node& operator*() const { return root(); }
    const Node* operator->() const { return &root(); }
    operator const Node&() const { return root(); }

    // A copy of `n`: positions dropped; with `sort_keys`, every object's
    // members in byte-wise ascending key order, the last of duplicate keys
    // kept.
    static Value copy_of(const Node& n, bool sort_keys);

    // Bytes the value uses: its nodes and its strings' bytes.
    std::size_t footprint() const;

private:
    friend class Builder;
    static const Node& null_node();

    Node* nodes_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t string_bytes_ = 0;
};

} // namespace core::json
