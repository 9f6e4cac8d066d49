/*
 * Plays MIDI ports from memory: FakePorts hands out clients, clients open connections, and both
 * keep the FakePorts alive through a shared pointer. An open connection is an entry in its lists,
 * added on opening and erased by the connection's destructor. Input goes from deliver() to the
 * stored callbacks, output from send() into a record that tests read back. One non-recursive mutex
 * guards this state, so code holding it must not call a method that locks it again.
 */
#include "platform/midi/fake_ports.hpp"

namespace platform::midi {

namespace {

// Index and name must both match, since the list may have changed after the caller read it. If
// {"A", "B"} became {"B"}, index 1 is out of range and index 0 with "A" is a mismatch; a slot
// without a name matches nothing. Callers hold the mutex, as `names` is the live list.
core::Result<void> check_listed(const PortNames& names, std::size_t index, const std::string& name) {
    if (index >= names.size() || !names[index] || *names[index] != name)
        return core::err("MIDI port '" + name + "' is no longer available");
    return {};
}

class FakeInputConnection final : public InputConnection {
public:
    FakeInputConnection(std::shared_ptr<FakePorts> ports, std::shared_ptr<FakePorts::InputEntry> entry, bool jack)
        : ports_(std::move(ports)), entry_(std::move(entry)), jack_(jack) {}
    bool on_jack() const override { return jack_; }
    // The guard unlocks at the end of this body, before the members go, so the mutex still exists
    // at the unlock even if ports_ is the last reference.
    ~FakeInputConnection() override {
        // The callback goes with the last holder of the entry.
        std::lock_guard lock(ports_->mutex);
        // deliver() reads this flag only while it gathers its targets; a delivery already past
        // that point still calls the callback, which its own copy of the entry keeps alive.
        entry_->open = false;
        std::erase(ports_->input_entries, entry_);
    }

private:
    std::shared_ptr<FakePorts> ports_;
    std::shared_ptr<FakePorts::InputEntry> entry_;
    bool jack_;
};

class FakeOutputConnection final : public OutputConnection {
public:
    FakeOutputConnection(std::shared_ptr<FakePorts> ports, std::string port, std::shared_ptr<bool> token, bool jack)
        : ports_(std::move(ports)), port_(std::move(port)), token_(std::move(token)), jack_(jack) {}
    bool on_jack() const override { return jack_; }
    ~FakeOutputConnection() override {
        std::lock_guard lock(ports_->mutex);
        // Several outputs may be open under one port name, so the entry is found by the token's
        // address; erasing by name would drop the others too.
        std::erase_if(ports_->output_entries, [&](const auto& e) { return e.second == token_; });
    }
    core::Result<void> send(const std::vector<uint8_t>& message) override {
        std::lock_guard lock(ports_->mutex);
        // A scripted failure returns before the message is recorded, so sent() holds successful
        // sends only.
        if (!ports_->fail_send.empty()) return core::err(ports_->fail_send);
        ports_->sent_.push_back({port_, message});
        return {};
    }

private:
    std::shared_ptr<FakePorts> ports_;
    std::string port_;
    std::shared_ptr<bool> token_;
    bool jack_;
};

class FakeInputClient final : public InputClient {
public:
    explicit FakeInputClient(std::shared_ptr<FakePorts> ports) : ports_(std::move(ports)) {}
    PortNames ports() override {
        std::lock_guard lock(ports_->mutex);
        return ports_->inputs;
    }
    core::Result<std::unique_ptr<InputConnection>> connect(std::size_t index, const std::string& name,
                                                           const std::string&, InputCallback callback) override {
        {
            // The inner scope releases the mutex before open(), which locks it again; holding it
            // across that call would deadlock.
            std::lock_guard lock(ports_->mutex);
            if (auto r = check_listed(ports_->inputs, index, name); !r) return std::move(r).take_error();
        }
        return open(name, std::move(callback));
    }
    core::Result<std::unique_ptr<InputConnection>> create_virtual(const std::string& port_name,
                                                                  InputCallback callback) override {
        // A virtual port is not looked up in the scripted list, so a name missing from it is
        // accepted.
        return open(port_name, std::move(callback));
    }

private:
    core::Result<std::unique_ptr<InputConnection>> open(const std::string& port, InputCallback callback) {
        std::lock_guard lock(ports_->mutex);
        if (!ports_->fail_connect.empty()) return core::err(ports_->fail_connect);
        // `open` keeps its default of true, so the entry can receive input as soon as it is in the
        // list.
        auto entry = std::make_shared<FakePorts::InputEntry>(FakePorts::InputEntry{port, std::move(callback)});
        ports_->input_entries.push_back(entry);
        return std::unique_ptr<InputConnection>(std::make_unique<FakeInputConnection>(ports_, entry, ports_->on_jack));
    }
    std::shared_ptr<FakePorts> ports_;
};

class FakeOutputClient final : public OutputClient {
public:
    explicit FakeOutputClient(std::shared_ptr<FakePorts> ports) : ports_(std::move(ports)) {}
    PortNames ports() override {
        std::lock_guard lock(ports_->mutex);
        return ports_->outputs;
    }
    core::Result<std::unique_ptr<OutputConnection>> connect(std::size_t index, const std::string& name,
                                                            const std::string&) override {
        // One lock covers both the check and the opening, so the list cannot change between them.
        std::lock_guard lock(ports_->mutex);
        if (auto r = check_listed(ports_->outputs, index, name); !r) return std::move(r).take_error();
        return open_locked(name);
    }
    core::Result<std::unique_ptr<OutputConnection>> create_virtual(const std::string& port_name) override {
        std::lock_guard lock(ports_->mutex);
        return open_locked(port_name);
    }

private:
    // The caller must hold the mutex; this adds to output_entries without locking.
    core::Result<std::unique_ptr<OutputConnection>> open_locked(const std::string& port) {
        if (!ports_->fail_connect.empty()) return core::err(ports_->fail_connect);
        // A new token for each opening gives the connection its identity. Its address is what
        // counts, not the value true.
        auto token = std::make_shared<bool>(true);
        ports_->output_entries.emplace_back(port, token);
        return std::unique_ptr<OutputConnection>(
            std::make_unique<FakeOutputConnection>(ports_, port, token, ports_->on_jack));
    }
    std::shared_ptr<FakePorts> ports_;
};

} // namespace

// Replaces the list only: connections already open on a removed name stay open and still receive
// from deliver(), while a new connect to that name fails.
void FakePorts::set_inputs(PortNames names) {
    std::lock_guard lock(mutex);
    inputs = std::move(names);
}
void FakePorts::set_outputs(PortNames names) {
    std::lock_guard lock(mutex);
    outputs = std::move(names);
}

core::Result<std::unique_ptr<InputClient>> FakePorts::input_client(const std::string& client_name) {
    std::lock_guard lock(mutex);
    if (!fail_input_client.empty()) return core::err(fail_input_client);
    clients_.push_back(client_name);
    // shared_from_this() needs the FakePorts to be owned by a shared_ptr already; one on the stack
    // would throw std::bad_weak_ptr here.
    return std::unique_ptr<InputClient>(std::make_unique<FakeInputClient>(shared_from_this()));
}

core::Result<std::unique_ptr<OutputClient>> FakePorts::output_client(const std::string& client_name) {
    std::lock_guard lock(mutex);
    if (!fail_output_client.empty()) return core::err(fail_output_client);
    clients_.push_back(client_name);
    return std::unique_ptr<OutputClient>(std::make_unique<FakeOutputClient>(shared_from_this()));
}

int FakePorts::deliver(const std::string& port, const std::vector<uint8_t>& bytes) {
    // The callback runs outside the lock, as on the layer's own thread.
    std::vector<std::shared_ptr<InputEntry>> targets;
    {
        std::lock_guard lock(mutex);
        for (auto& e : input_entries)
            if (e->port == port && e->open) targets.push_back(e);
    }
    // With the mutex free, a callback may send or even close its own connection; the copied
    // pointer keeps the entry alive through the call. Two inputs open on "A" and one on "B" make a
    // delivery to "A" return 2.
    for (auto& e : targets) e->callback(bytes.data(), bytes.size());
    return static_cast<int>(targets.size());
}

std::vector<FakePorts::Sent> FakePorts::sent() const {
    std::lock_guard lock(mutex);
    return sent_;
}
void FakePorts::clear_sent() {
    std::lock_guard lock(mutex);
    sent_.clear();
}
std::vector<std::string> FakePorts::open_inputs() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    // Names come in opening order, and a port opened twice appears twice.
    for (auto& e : input_entries) out.push_back(e->port);
    return out;
}
std::vector<std::string> FakePorts::open_outputs() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& e : output_entries) out.push_back(e.first);
    return out;
}
// Lists the clients created so far, in order; a name stays after its client is destroyed, and a
// refused creation adds none.
std::vector<std::string> FakePorts::client_names() const {
    std::lock_guard lock(mutex);
    return clients_;
}

} // namespace platform::midi
