// The input callback's path (parse and queue) allocates nothing and takes no
// mutex, waits, sleeps or touches a file.
#include "midi/inbound.hpp"
#include "midi/service.hpp"
#include "platform/midi/fake_ports.hpp"
#include "support.hpp"
#include "tests/support/rt_watch/rt_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using platform::midi::InputCallback;
using platform::midi::InputClient;
using platform::midi::InputConnection;

// The in-memory ports with every input callback the service hands them run
// inside the real-time watch, as the port layer's thread would run it.
class WatchedInputClient final : public InputClient {
public:
    // Takes ownership of the inner client but only refers to the counter, which must outlive this
    // client and the callbacks it wraps.
    WatchedInputClient(std::unique_ptr<InputClient> inner, std::atomic<int>& calls)
        : inner_(std::move(inner)), calls_(calls) {}
    platform::midi::PortNames ports() override { return inner_->ports(); }
    core::Result<std::unique_ptr<InputConnection>> connect(std::size_t index, const std::string& name,
                                                           const std::string& connection_name,
                                                           InputCallback callback) override {
        return inner_->connect(index, name, connection_name, watched(std::move(callback)));
    }
    core::Result<std::unique_ptr<InputConnection>> create_virtual(const std::string& port_name,
                                                                  InputCallback callback) override {
        return inner_->create_virtual(port_name, watched(std::move(callback)));
    }

private:
    // The wrapped callback runs inside the watch and the count follows outside it, so a call is
    // counted only once it has returned. The lambda captures the counter by reference instead of
    // this, so it does not depend on the client staying alive.
    InputCallback watched(InputCallback callback) {
        auto inside = tests::support::rt_watched(std::move(callback));
        return [inside = std::move(inside), &calls = calls_](const uint8_t* bytes, std::size_t size) mutable {
            inside(bytes, size);
            calls.fetch_add(1);
        };
    }
    std::unique_ptr<InputClient> inner_;
    std::atomic<int>& calls_;
};

class WatchedPorts final : public platform::midi::MidiPorts {
public:
    std::shared_ptr<platform::midi::FakePorts> fake = std::make_shared<platform::midi::FakePorts>();
    std::atomic<int> calls{0};
    core::Result<std::unique_ptr<InputClient>> input_client(const std::string& name) override {
        auto c = fake->input_client(name);
        if (!c) return std::move(c).take_error();
        // The pointer is converted to the base type first, so the Result is built from exactly the
        // type it holds.
        return std::unique_ptr<InputClient>(std::make_unique<WatchedInputClient>(std::move(c).value(), calls));
    }
    core::Result<std::unique_ptr<platform::midi::OutputClient>> output_client(const std::string& name) override {
        // Outputs go straight to the fake ports, since only input callbacks are under watch.
        return fake->output_client(name);
    }
};

} // namespace

// The service's own input callback, called the way the port layer calls it,
// for every kind of message it parses.
TEST(MidiCallback, ServiceInputCallbackStaysRealTimeSafe) {
    midi_test::App app;
    auto ports = std::make_shared<WatchedPorts>();
    midi::MidiService service([](const midi::ControlChange&) { return true; }, app.app, ports);
    service.input_channel().store(16);
    // In order: note on for two channels, note off, control change, program change, clock, a
    // complete system exclusive, and a note on cut off after its status byte.
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 60, 100}, {0x93, 61, 90}, {0x80, 60, 0}, {0xB1, 7, 64}, {0xC0, 5}, {0xF8}, {0xF0, 0x7E, 0xF7}, {0x90}};
    // Reset after the service is built, so that what its start-up does is not held against the
    // callback.
    tests::support::rt_reset();
    int delivered = 0;
    for (int round = 0; round < 50; ++round)
        for (const auto& m : messages) delivered += ports->fake->deliver("Tarvix Midi In", m);
    // Without a delivery the zero count below would pass having tested nothing.
    ASSERT_GT(delivered, 0) << "the service opened no input";
    EXPECT_EQ(ports->calls.load(), delivered);
    EXPECT_EQ(tests::support::rt_counts().total(), 0) << tests::support::rt_report();
    // The note has to come out at the sink too, which shows that the callback did real work and
    // did not just discard its input.
    ASSERT_TRUE(app.sink->wait_for("midi_note_segment_trigger", 1));
}

TEST(MidiCallback, ParsesAndQueuesWithoutAllocatingOrLocking) {
    auto ch = std::make_shared<midi::InboundChannel>();
    midi::InboundSender tx(ch);
    // Rows are padded to three bytes and the sizes below give the real lengths. Plain arrays keep
    // the test's own loop from allocating inside the watched scope.
    const uint8_t messages[][3] = {{0xF8, 0, 0}, {0xB0, 7, 64}, {0x90, 60, 100}, {0xC0, 3, 0}};
    const std::size_t sizes[] = {1, 3, 3, 2};
    tests::support::rt_reset();
    {
        // The scope closes before the expectations, so the test framework's own work stays outside
        // it.
        tests::support::RtScope scope;
        // 1100 messages: the last ones find the queue full and are dropped.
        for (int k = 0; k < 1100; ++k) midi::enqueue_midi_message(messages[k % 4], sizes[k % 4], 0, tx);
    }
    EXPECT_EQ(tests::support::rt_counts().total(), 0) << tests::support::rt_report();
    int queued = 0;
    midi::MidiInboundEvent e;
    while (ch->recv(e, std::chrono::milliseconds(0)) == midi::InboundChannel::Recv::Event) ++queued;
    // Of 1100 messages 1024 are kept and 76 dropped. It also shows that all four kinds take a
    // slot: were one of them filtered out before the queue, only 825 would arrive and it would
    // never fill.
    EXPECT_EQ(queued, 1024);
}
