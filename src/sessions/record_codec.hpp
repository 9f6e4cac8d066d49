/*
 * Converts records to and from JSON by running over the tuple of field descriptions that Fields<T>
 * supplies. read takes either an object, matched by key, or an array, matched by position, while
 * write produces the object form only. The reading helpers run in || folds that stop at the first
 * true, and an empty ReadStatus means success. A failed read can leave the target record partly
 * filled.
 */
#pragma once
// Reading and writing of the session records. Same rules as the shared record
// layer, with two differences the session format needs: in the array form a
// short array reports the position of the first missing value that has no
// default, and an optional field left out of the written object when empty
// (`skip_none`) also reads as empty when its position is missing.
//
// A record declares `sessions::detail::Fields<T>` (name and fields(), built
// with core::json::field) and `core::json::Codec<T>` derives from
// `sessions::detail::RecordCodec<T>`.
#include "core/json/record.hpp"

#include <array>
#include <string>
#include <tuple>
#include <utility>

namespace sessions::detail {

// Has no general definition, so a record without its own specialization fails to compile.
template <class T>
struct Fields;

template <class T>
struct RecordCodec {
    using Node = core::json::Node;
    using ReadStatus = core::json::ReadStatus;

    static std::string expected() { return "struct " + std::string(Fields<T>::name); }

    static ReadStatus read(const Node& n, T& out) {
        auto fields = Fields<T>::fields();
        constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
        if (n.kind == core::json::Kind::Object)
            return read_object(n, out, fields, std::make_index_sequence<count>{});
        if (n.kind == core::json::Kind::Array)
            return read_array(n, out, fields, std::make_index_sequence<count>{});
        return core::json::invalid_type(n, expected());
    }

    static void write(core::json::Writer& w, const T& v) {
        auto fields = Fields<T>::fields();
        w.begin_object();
        // Writes in tuple order. The same order fixes the positions read_array expects, so moving
        // a field changes the meaning of records in array form.
        std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields);
        w.end_object();
    }

private:
    template <class F>
    static void write_field(core::json::Writer& w, const T& v, const F& f) {
        const auto& value = v.*(f.member);
        using M = std::remove_cvref_t<decltype(value)>;
        // Tested at compile time because !value need not be valid for a member that is not
        // optional.
        if constexpr (core::json::is_optional<M>::value) {
            if (f.skip_if_none && !value) return;
        }
        w.key(f.key);
        core::json::Codec<M>::write(w, value);
    }

    template <class Fields_, std::size_t... I>
    static ReadStatus read_object(const Node& n, T& out, const Fields_& fields, std::index_sequence<I...>) {
        std::array<bool, sizeof...(I)> seen{};
        for (std::size_t m = 0; m < n.keys.size(); ++m) {
            // Each member is offered to the fields in turn until one takes it. A key that no field
            // has is taken by none and is ignored.
            ReadStatus status;
            (void)((read_member(n, m, out, std::get<I>(fields), seen[I], status) || ...));
            if (status) return status;
        }
        ReadStatus status;
        (void)((settle_absent(n, out, std::get<I>(fields), seen[I], status) || ...));
        return status;
    }

    // True when the member was this field's (read, or failed).
    template <class F>
    static bool read_member(const Node& n, std::size_t m, T& out, const F& f, bool& seen, ReadStatus& status) {
        if (n.keys[m] != f.key) return false;
        // A repeated key is an error; the later value does not replace the first.
        if (seen) {
            status = core::json::duplicate_field(n, m, f.key);
            return true;
        }
        seen = true;
        status = core::json::read_value(n.items[m], out.*(f.member));
        return true;
    }

    // Returns true only for a failure, so otherwise the fold goes on to the next field. A default
    // comes before the empty optional, and both overwrite what the record already held.
    template <class F>
    static bool settle_absent(const Node& n, T& out, const F& f, bool seen, ReadStatus& status) {
        if (seen) return false;
        auto& member = out.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if (f.default_value) {
            member = *f.default_value;
            return false;
        }
        if constexpr (core::json::is_optional<M>::value) {
            member.reset();
            return false;
        } else {
            status = core::json::missing_field(n, f.key);
            return true;
        }
    }

    template <class Fields_, std::size_t... I>
    static ReadStatus read_array(const Node& n, T& out, const Fields_& fields, std::index_sequence<I...>) {
        ReadStatus status;
        (void)((read_position<I>(n, out, std::get<I>(fields), status) || ...));
        if (status) return status;
        // Checked after the known positions: with three fields, an array of four is read up to the
        // third and then refused, so a bad value among those three is reported first.
        if (n.items.size() > sizeof...(I)) return core::json::too_many_elements(n, sizeof...(I));
        return std::nullopt;
    }

    template <std::size_t Idx, class F>
    static bool read_position(const Node& n, T& out, const F& f, ReadStatus& status) {
        constexpr std::size_t total = std::tuple_size_v<decltype(Fields<T>::fields())>;
        auto& member = out.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if (Idx < n.items.size()) {
            status = core::json::read_value(n.items[Idx], member);
            // Unlike in read_member, true means failure here; returning true after a good read
            // would stop the fold before the remaining positions.
            return status.has_value();
        }
        if (f.default_value) {
            member = *f.default_value;
            return false;
        }
        if constexpr (core::json::is_optional<M>::value) {
            if (f.skip_if_none) {
                member.reset();
                return false;
            }
        }
        // Idx is the first position that cannot be filled: three fields and one item, the second
        // field having no default, report length 1 against 3 elements.
        status = core::json::invalid_length(n, Idx, expected() + " with " + std::to_string(total) + " elements");
        return true;
    }
};

} // namespace sessions::detail
