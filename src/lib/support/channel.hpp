#pragma once
// Channels with many senders and many receivers. Unbounded channels never
// block a sender; bounded ones block it while full. A send fails with
// "sending on a closed channel" once every receiver is gone; a receive ends
// (nullopt) once every sender is gone and the queue is drained.
//
// Senders and receivers may be declared, copied and destroyed while T is
// still incomplete; only sending and receiving need the full type.
#include "core/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace lib {

inline constexpr std::string_view kClosedChannelError = "sending on a closed channel";

namespace detail {

struct ChanBase {
    virtual ~ChanBase() = default;
    std::mutex mutex;
    std::condition_variable readable; // an item arrived or the last sender left
    std::condition_variable writable; // a place freed or the last receiver left
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::size_t capacity = 0; // 0: unbounded

    void add_sender() {
        std::lock_guard l(mutex);
        ++senders;
    }
    void add_receiver() {
        std::lock_guard l(mutex);
        ++receivers;
    }
    void drop_sender() {
        std::lock_guard l(mutex);
        if (--senders == 0) readable.notify_all();
    }
    void drop_receiver() {
        std::lock_guard l(mutex);
        if (--receivers == 0) writable.notify_all();
    }
};

template <class T>
struct Chan final : ChanBase {
    std::deque<T> queue;
};

// Shared handle that keeps one of the two counts of the channel.
template <bool IsSender>
class End {
public:
    End() = default;
    explicit End(std::shared_ptr<ChanBase> c) : c_(std::move(c)) { attach(); }
    End(const End& o) : c_(o.c_) { attach(); }
    End(End&& o) noexcept : c_(std::move(o.c_)) {}
    End& operator=(const End& o) {
        if (this != &o) {
            detach();
            c_ = o.c_;
            attach();
        }
        return *this;
    }
    End& operator=(End&& o) noexcept {
        if (this != &o) {
            detach();
            c_ = std::move(o.c_);
        }
        return *this;
    }
    ~End() { detach(); }

    bool valid() const { return c_ != nullptr; }
    void reset() {
        detach();
        c_.reset();
    }

protected:
    std::shared_ptr<ChanBase> c_;

private:
    void attach() {
        if (!c_) return;
        if constexpr (IsSender)
            c_->add_sender();
        else
            c_->add_receiver();
    }
    void detach() {
        if (!c_) return;
        if constexpr (IsSender)
            c_->drop_sender();
        else
            c_->drop_receiver();
    }
};

} // namespace detail

template <class T>
class Sender : public detail::End<true> {
public:
    using detail::End<true>::End;

    // A default-constructed sender is connected to nothing: every send fails.
    core::Result<void> send(T value) const {
        if (!c_) return core::err(std::string(kClosedChannelError));
        auto& ch = static_cast<detail::Chan<T>&>(*c_);
        std::unique_lock lock(ch.mutex);
        if (ch.capacity != 0)
            ch.writable.wait(lock, [&] { return ch.receivers == 0 || ch.queue.size() < ch.capacity; });
        if (ch.receivers == 0) return core::err(std::string(kClosedChannelError));
        ch.queue.push_back(std::move(value));
        lock.unlock();
        ch.readable.notify_one();
        return {};
    }

    // Never blocks: fails when closed, or when a bounded channel is full
    // (the value is then dropped and `full` set).
    core::Result<void> try_send(T value, bool* full = nullptr) const {
        if (full) *full = false;
        if (!c_) return core::err(std::string(kClosedChannelError));
        auto& ch = static_cast<detail::Chan<T>&>(*c_);
        std::unique_lock lock(ch.mutex);
        if (ch.receivers == 0) return core::err(std::string(kClosedChannelError));
        if (ch.capacity != 0 && ch.queue.size() >= ch.capacity) {
            if (full) *full = true;
            return core::err("sending on a full channel");
        }
        ch.queue.push_back(std::move(value));
        lock.unlock();
        ch.readable.notify_one();
        return {};
    }

    bool is_closed() const {
        if (!c_) return true;
        std::lock_guard lock(c_->mutex);
        return c_->receivers == 0;
    }
};

template <class T>
class Receiver : public detail::End<false> {
public:
    using detail::End<false>::End;

    // Blocks until an item arrives; nullopt once every sender is gone and the
    // queue is empty.
    std::optional<T> recv() const {
        if (!c_) return std::nullopt;
        auto& ch = static_cast<detail::Chan<T>&>(*c_);
        std::unique_lock lock(ch.mutex);
        ch.readable.wait(lock, [&] { return !ch.queue.empty() || ch.senders == 0; });
        return pop(ch, lock);
    }

    std::optional<T> try_recv() const {
        if (!c_) return std::nullopt;
        auto& ch = static_cast<detail::Chan<T>&>(*c_);
        std::unique_lock lock(ch.mutex);
        return pop(ch, lock);
    }

    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) const {
        if (!c_) return std::nullopt;
        auto& ch = static_cast<detail::Chan<T>&>(*c_);
        std::unique_lock lock(ch.mutex);
        ch.readable.wait_for(lock, timeout, [&] { return !ch.queue.empty() || ch.senders == 0; });
        return pop(ch, lock);
    }

    // True once every sender is gone (items may still be queued).
    bool is_disconnected() const {
        if (!c_) return true;
        std::lock_guard lock(c_->mutex);
        return c_->senders == 0;
    }

private:
    static std::optional<T> pop(detail::Chan<T>& ch, std::unique_lock<std::mutex>& lock) {
        if (ch.queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(ch.queue.front()));
        ch.queue.pop_front();
        const bool bounded = ch.capacity != 0;
        lock.unlock();
        if (bounded) ch.writable.notify_one();
        return v;
    }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    std::shared_ptr<detail::ChanBase> c = std::make_shared<detail::Chan<T>>();
    return {Sender<T>(c), Receiver<T>(c)};
}

// A capacity of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    auto ch = std::make_shared<detail::Chan<T>>();
    ch->capacity = capacity == 0 ? 1 : capacity;
    std::shared_ptr<detail::ChanBase> c = std::move(ch);
    return {Sender<T>(c), Receiver<T>(c)};
}

} // namespace lib
