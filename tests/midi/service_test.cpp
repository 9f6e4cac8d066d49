/*
 * Runs the whole MIDI service against fake ports: opening and listing ports, input through the
 * worker thread, learning, output, and recovery after a lost JACK server. A test sets up the
 * ports, calls make(), then delivers bytes or gives commands and looks at the status, the recorded
 * payloads and the bytes sent. Input is handled on another thread, so tests wait for an expected
 * payload before they read the results.
 */
#include "midi/service.hpp"
#include "platform/midi/fake_ports.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace midi;
using namespace std::chrono_literals;
using platform::midi::FakePorts;
using K = MidiTarget::Kind;

namespace {
using Bytes = std::vector<uint8_t>;

// The service is declared last and so destroyed first, while the list, mutex and app that its
// callback and worker use still exist.
class MidiServiceTest : public ::testing::Test {
protected:
    midi_test::App app;
    midi_test::FakeClock clock;
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::vector<ControlChange> controls;
    // Guards controls, which the service's callback fills from the input worker while the test
    // thread reads it.
    std::mutex controls_mutex;
    std::unique_ptr<MidiService> service;

    // Call it after setting any port failure that creation should meet, because the constructor
    // already opens the virtual ports. Tests of learning can pass the fake clock; the default is
    // real time.
    void make(midi::NowFn now = steady_now) {
        service = std::make_unique<MidiService>(
            [this](const ControlChange& c) {
                std::lock_guard lock(controls_mutex);
                controls.push_back(c);
                return true;
            },
            app.app, ports, std::move(now));
    }
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        for (auto& s : ports->sent()) out.push_back(s.bytes);
        return out;
    }
    // Success becomes an empty string, so tables can hold one expected text for both outcomes.
    std::string err(const core::Result<void>& r) { return r.ok() ? "" : r.error(); }
};

// Linux lists one directory entry per thread of the process here, so a worker left running shows
// up as a higher count.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

} // namespace

// No start command is needed: creation alone opens both virtual ports, and the bindings start out
// empty.
TEST_F(MidiServiceTest, OpensOwnVirtualPortsAtCreation) {
    make();
    auto s = service->status();
    EXPECT_EQ(core::json::to_json(s),
              R"({"running":true,"active_input":{"id":"virtual:tarvix-midi-in","name":"Tarvix Midi In"},)"
              R"("output_running":true,"active_output":{"id":"virtual:tarvix-midi-out","name":"Tarvix Midi Out"},)"
              R"("binding_count":0})");
    EXPECT_EQ(ports->open_inputs(), std::vector<std::string>{"Tarvix Midi In"});
    EXPECT_EQ(ports->open_outputs(), std::vector<std::string>{"Tarvix Midi Out"});
}

// Failing clients do not stop construction. The ports just stay closed, and the error comes back
// from the call that needs the client.
TEST_F(MidiServiceTest, CreationSurvivesFailingPorts) {
    ports->fail_input_client = "no input";
    ports->fail_output_client = "no output";
    make();
    EXPECT_FALSE(service->status().running);
    EXPECT_FALSE(service->status().output_running);
    auto list = service->list_inputs();
    EXPECT_EQ(list.error(), "no input");
}

TEST_F(MidiServiceTest, ListsLeaveOutOwnPortsButKeepPositions) {
    // An id is the position in the full system list, counted before the service's own ports are
    // left out. Synth therefore stays 1 although position 0 is hidden, and the nameless port at
    // position 4 is named after its position.
    ports->set_inputs({"Tarvix Midi In", "Synth", "Pad", "tarvix-midi-output-callback", std::nullopt});
    ports->set_outputs({"Tarvix Midi In", "Synth", "Tarvix Midi Out", "Pad", "tarvix-midi-callback"});
    make();
    using D = std::vector<MidiPortDevice>;
    EXPECT_EQ(service->list_inputs().value(),
              (D{{"virtual:tarvix-midi-in", "Tarvix Midi In"}, {"1", "Synth"}, {"2", "Pad"}, {"4", "MIDI Input 4"}}));
    EXPECT_EQ(service->list_outputs().value(),
              (D{{"virtual:tarvix-midi-out", "Tarvix Midi Out"}, {"1", "Synth"}, {"3", "Pad"}}));
    // The virtual input is listed even when the system offers no ports.
    ports->set_inputs({});
    EXPECT_EQ(service->list_inputs().value(), (D{{"virtual:tarvix-midi-in", "Tarvix Midi In"}}));
}

TEST_F(MidiServiceTest, OpensInputsByPositionSignedPositionOrName) {
    ports->set_inputs({"Tarvix Midi In", "Synth", "Pad"});
    make();
    struct Case {
        const char* id;
        const char* error;
        // Null means the input ends up stopped. A failed start does not bring back the one that
        // ran before: the row for 7 follows a running virtual input and leaves nothing open.
        const char* active_id;
    } cases[] = {
        {"2", "", "2"},
        {"+2", "", "2"},
        {"Synth", "", "1"},
        {"Tarvix Midi In", "", "virtual:tarvix-midi-in"},
        {"7", "No MIDI input matching '7'.", nullptr},
        {"", "No MIDI input matching ''.", nullptr},
        {"+", "No MIDI input matching '+'.", nullptr},
        {"-1", "No MIDI input matching '-1'.", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err(service->start_input(c.id)), c.error) << c.id;
        auto s = service->status();
        EXPECT_EQ(s.running, c.active_id != nullptr) << c.id;
        if (c.active_id) {
            EXPECT_EQ(s.active_input->id, c.active_id) << c.id;
        }
    }
    // Here the port is found but connecting fails. The port layer's message is passed on unchanged
    // and the input stays stopped.
    ports->fail_connect = "busy";
    EXPECT_EQ(err(service->start_input("1")), "busy");
    EXPECT_FALSE(service->status().running);
}

// Every start that fails after its worker began ends that worker before it
// answers: twenty failures of each kind leave no thread behind.
TEST_F(MidiServiceTest, FailedStartsLeaveNoWorkerBehind) {
    ports->set_inputs({"Synth"});
    make();
    // Creation started a worker for the virtual input. Ending it first gives a baseline with no
    // input worker in it.
    service->stop_input();
    const std::size_t before = thread_count();
    struct Case {
        const char* id;
        const char* fail_connect;
        const char* error;
    } cases[] = {
        {"7", "", "No MIDI input matching '7'."},
        {"Synth", "busy", "busy"},
        {"virtual:tarvix-midi-in", "no virtual ports", "no virtual ports"},
    };
    for (const auto& c : cases) {
        ports->fail_connect = c.fail_connect;
        // Repeating the start makes a leak plain: one thread left by each failure would raise the
        // count by 20.
        for (int i = 0; i < 20; ++i) ASSERT_EQ(err(service->start_input(c.id)), c.error) << c.id;
        EXPECT_EQ(thread_count(), before) << c.id;
        EXPECT_FALSE(service->status().running) << c.id;
    }
    // A good start after them still runs its worker.
    ports->fail_connect.clear();
    ASSERT_EQ(err(service->start_input("Synth")), "");
    // A running input costs exactly one thread, and stopping it below gives that thread back
    // before the call returns.
    EXPECT_EQ(thread_count(), before + 1);
    ASSERT_EQ(ports->deliver("Synth", {0x90, 60, 100}), 1);
    EXPECT_TRUE(app.sink->wait_for("midi_note_segment_trigger", 1));
    service->stop_input();
    EXPECT_EQ(thread_count(), before);
}

TEST_F(MidiServiceTest, InputReachesTheInterfaceThroughTheWorker) {
    make();
    ASSERT_EQ(ports->deliver("Tarvix Midi In", {0x90, 60, 100}), 1);
    ASSERT_TRUE(app.sink->wait_for("midi_note_segment_trigger", 1));
    EXPECT_EQ(app.sink->payloads("midi_note_segment_trigger")[0], R"({"slot":0,"note":60,"velocity":100,"channel":0})");
    ports->deliver("Tarvix Midi In", {0x91, 60, 100}); // channel 2 is filtered out
    // The filter starts at channel 0. The new value takes effect on the open input without a
    // restart, so note 61 on the second channel passes where note 60 did not.
    service->input_channel().store(16);
    ports->deliver("Tarvix Midi In", {0x91, 61, 100});
    ports->deliver("Tarvix Midi In", {0xC0, 5});
    ports->deliver("Tarvix Midi In", {0xC0, 6});
    // Two notes and two program changes make four; the filtered note leaves no activity.
    ASSERT_TRUE(app.sink->wait_for("midi_activity", 4));
    ASSERT_TRUE(app.sink->wait_for("midi_postcard_recall", 1));
    EXPECT_EQ(app.sink->payloads("midi_note_segment_trigger")[1], R"({"slot":1,"note":61,"velocity":100,"channel":1})");
    // Two program changes bring one recall, for 6, though both count as activity.
    EXPECT_EQ(app.sink->payloads("midi_postcard_recall"), std::vector<std::string>{R"({"slot":6})"});
    // Stopping ends the worker, so the count read next is final.
    service->stop_input();
    EXPECT_EQ(app.sink->payloads("midi_activity").size(), 4u);
    EXPECT_TRUE(ports->open_inputs().empty());
}

TEST_F(MidiServiceTest, LearnThroughTheWorkerBindsAndDrives) {
    // The fake clock stands still, so the learn request cannot time out however slowly the worker
    // runs.
    make(clock.fn());
    EXPECT_EQ(err(service->begin_learn_with_options({K::CloudDensity, 0}, false)), "");
    ports->deliver("Tarvix Midi In", {0xB0, 14, 127});
    // The capture is reported before the new binding drives its target, so once this update is in,
    // the learn result is there too.
    ASSERT_TRUE(app.sink->wait_for("midi_param_update", 1));
    EXPECT_EQ(app.sink->payloads("midi_learn_result")[0],
              R"({"state":"captured","target":{"kind":"cloud_density"},"cc":14,"channel":0})");
    ASSERT_EQ(service->bindings().size(), 1u);
    {
        std::lock_guard lock(controls_mutex);
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_FLOAT_EQ(controls[0].value, 1.0f);
    }
    // XY: the pending change is sent once more when the input stops.
    ASSERT_TRUE(service->set_bindings({MidiCcBinding{20, {}, {K::XyX, 0}, {}, {}, false}}).ok());
    ports->deliver("Tarvix Midi In", {0xB0, 20, 0});
    ports->deliver("Tarvix Midi In", {0xB0, 20, 127});
    // One activity came from the learn message and two from these. Waiting for the third makes
    // sure the worker has handled both values before the stop.
    ASSERT_TRUE(app.sink->wait_for("midi_activity", 3));
    service->stop_input();
    auto xy = app.sink->payloads("midi_xy");
    // How many payloads went out before the stop is left open; what counts is that the last one
    // holds the newest x. No message touched y, so it keeps 0.5.
    ASSERT_FALSE(xy.empty());
    EXPECT_EQ(xy.back(), R"({"x":1.0,"y":0.5})");
    // Stopping cleared the learn request; learning needs an input.
    EXPECT_EQ(err(service->begin_learn_with_options({K::CloudDensity, 0}, false)),
              "MIDI input is not running. Start an input before learn.");
}

TEST_F(MidiServiceTest, LearnTimesOutOnTheRealClock) {
    make();
    // Read before arming, so the measured time cannot come out shorter than the real wait.
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_TRUE(service->begin_learn_with_options(MidiTarget::layer_rate(1), false).ok());
    // The limit lies between one window of 2.5 s and two, so a request that was wrongly given a
    // second window fails here.
    ASSERT_TRUE(app.sink->wait_for("midi_learn_result", 1, 4000ms));
    const auto after = std::chrono::steady_clock::now() - armed;
    EXPECT_GE(after, 2500ms);
    // One receive period late, plus what a loaded machine adds; a second window would be 5 s.
    EXPECT_LT(after, 2525ms + 1000ms);
    EXPECT_EQ(app.sink->payloads("midi_learn_result")[0],
              R"({"state":"timeout","target":{"kind":"layer_rate","slot":1}})");
}

// The list is replaced as a whole or not at all: one bad entry leaves the old list in place,
// although the entry before it was good. Identical entries are allowed and both are kept.
TEST_F(MidiServiceTest, SetBindingsKeepsTheListOnAFault) {
    make();
    const MidiCcBinding ok{1, {}, {K::CloudIris, 0}, {}, {}, false};
    ASSERT_TRUE(service->set_bindings({ok, ok}).ok());
    EXPECT_EQ(service->status().binding_count, 2u);
    EXPECT_EQ(err(service->set_bindings({ok, MidiCcBinding{1, 16, {K::CloudIris, 0}, {}, {}, false}})),
              "MIDI channel out of range: 16");
    EXPECT_EQ(service->bindings().size(), 2u);
    ASSERT_TRUE(service->set_bindings({}).ok());
    EXPECT_TRUE(service->bindings().empty());
}

// Unlike an input, an output that cannot be opened still answers ok, and the status is where the
// failure shows. The last id has twenty digits, too many for 64 bits, and simply matches nothing.
TEST_F(MidiServiceTest, OpensOutputsAndNeverFails) {
    ports->set_outputs({"Tarvix Midi In", "Synth", "Tarvix Midi Out", "Pad"});
    make();
    struct Case {
        const char* id;
        const char* active_id;
    } cases[] = {
        {"3", "3"},           {"+3", "3"},
        {"Pad", "3"},         {"Tarvix Midi Out", "virtual:tarvix-midi-out"},
        {"nothing", nullptr}, {"99999999999999999999", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(service->start_output(c.id).ok());
        auto s = service->status();
        EXPECT_EQ(s.output_running, c.active_id != nullptr) << c.id;
        if (c.active_id) {
            EXPECT_EQ(s.active_output->id, c.active_id) << c.id;
        }
    }
    ports->fail_connect = "refused";
    // A refused connection is no error for the caller either, but the output that ran before is
    // closed.
    EXPECT_TRUE(service->start_output("1").ok());
    EXPECT_FALSE(service->status().output_running);
}

TEST_F(MidiServiceTest, SendsNotesResetsAndXy) {
    make();
    // Left out, the channel is 0 and the message a note on. With channel 9 and false the status
    // byte is 0x89, and the velocity is still sent.
    ASSERT_TRUE(service->send_note(60, 100, std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(service->send_note(60, 100, 9, false).ok());
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x89, 0x3C, 0x64}}));
    auto activity = app.sink->payloads("midi_activity");
    ASSERT_EQ(activity.size(), 2u);
    EXPECT_NE(activity[1].find(R"("direction":"out","source":"note_off")"), std::string::npos);

    EXPECT_EQ(err(service->send_note(128, 1, {}, {})), "MIDI note out of range: 128");
    EXPECT_EQ(err(service->send_note(1, 128, {}, {})), "MIDI velocity out of range: 128");
    EXPECT_EQ(err(service->send_note(1, 1, 16, {})), "MIDI channel out of range: 16");

    ports->clear_sent();
    ASSERT_TRUE(service->send_notes_reset().ok());
    auto reset = sent();
    // Three messages for each of 16 channels, grouped by channel: indexes 0 to 2 belong to channel
    // 0, and 45 to 47 to channel 15.
    ASSERT_EQ(reset.size(), 48u);
    EXPECT_EQ(reset[0], (Bytes{0xB0, 120, 0}));
    EXPECT_EQ(reset[2], (Bytes{0xB0, 123, 0}));
    EXPECT_EQ(reset[3], (Bytes{0xB1, 120, 0}));
    EXPECT_EQ(reset[47], (Bytes{0xBF, 123, 0}));
    // The whole reset counts as one activity, on top of the two notes. The refused notes above
    // added none.
    EXPECT_EQ(app.sink->payloads("midi_activity").size(), 3u);

    ports->clear_sent();
    // XY output goes to the controllers learned for the two axes, so without such a binding there
    // is nowhere to send it.
    EXPECT_EQ(err(service->send_xy_from_norm(0.5f, 0.25f)), "No MIDI Learn binding found for XY CC output.");
    ASSERT_TRUE(service
                    ->set_bindings({MidiCcBinding{1, {}, {K::CloudIris, 0}, {}, {}, false},
                                    MidiCcBinding{20, {}, {K::XyX, 0}, 0.2f, 0.4f, false},
                                    MidiCcBinding{21, 2, {K::XyY, 0}, {}, {}, true}})
                    .ok());
    // The x binding's range of 0.2 to 0.4 is not applied on the way out: 0.5 * 127 = 63.5 is sent
    // as 64, and 0.25 * 127 = 31.75 as 32. A binding without a channel sends on channel 0.
    ASSERT_TRUE(service->send_xy_from_norm(0.5f, 0.25f).ok());
    // Values outside 0 to 1 are clamped, to 0 and 127 here.
    ASSERT_TRUE(service->send_xy_from_norm(-3.0f, 7.0f).ok());
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0xB0, 20, 64}, {0xB2, 21, 32}, {0xB0, 20, 0}, {0xB2, 21, 127}}));

    ports->fail_send = "port gone";
    EXPECT_EQ(err(service->send_note(1, 1, {}, {})), "Failed to send MIDI note: port gone");
    EXPECT_EQ(err(service->send_notes_reset()), "Failed to send MIDI notes reset: port gone");
    EXPECT_EQ(err(service->send_xy_from_norm(0, 0)), "Failed to send MIDI XY CC: port gone");
    // A failed send is reported but does not close the output.
    EXPECT_TRUE(service->status().output_running);

    service->stop_output();
    // The range is checked before the port, so a bad note gives the same error with or without a
    // running output.
    EXPECT_EQ(err(service->send_note(128, 1, {}, {})), "MIDI note out of range: 128");
    EXPECT_EQ(err(service->send_note(1, 1, {}, {})), "MIDI output is not running. Start an output first.");
    EXPECT_EQ(err(service->send_notes_reset()), "MIDI output is not running. Start an output first.");
    EXPECT_EQ(err(service->send_xy_from_norm(0, 0)), "MIDI output is not running. Start an output first.");
}

// A lost server closes the ports that lived on it, and the status says so
// at once; a server back reopens them with no command: the virtual ports
// under their ids, a system port by its name at its new position. A port
// not back yet is reopened by a later call; a start or stop command in
// between replaces what was remembered.
TEST_F(MidiServiceTest, PortsOnJackFollowTheServer) {
    ports->on_jack = true;
    ports->set_inputs({"Pad", "Synth"});
    ports->set_outputs({"Pad"});
    make();
    // Replaces the virtual input opened at creation, so the server's loss hits one system port and
    // one virtual port.
    ASSERT_TRUE(service->start_input("1").ok());
    EXPECT_EQ(service->status().active_input->id, "1");
    ASSERT_TRUE(
        service->set_bindings({{7, std::nullopt, {K::CloudDensity, 0}, std::nullopt, std::nullopt, false}}).ok());

    // The server goes: nothing can be opened until it is back.
    ports->fail_input_client = "no server";
    ports->fail_output_client = "no server";
    service->server_lost();
    auto s = service->status();
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.active_input);
    EXPECT_FALSE(s.output_running);
    EXPECT_FALSE(s.active_output);
    // Bindings do not depend on the ports and outlive the loss.
    EXPECT_EQ(s.binding_count, 1u);
    EXPECT_TRUE(ports->open_inputs().empty());
    EXPECT_TRUE(ports->open_outputs().empty());
    EXPECT_TRUE(service->waiting_for_server());
    EXPECT_FALSE(service->server_back()); // still no server

    // Back, with Pad listed first now and Synth not yet.
    ports->fail_input_client.clear();
    ports->fail_output_client.clear();
    ports->set_inputs({"Pad"});
    // The answer is false while any remembered port is missing, yet what can be opened is opened:
    // the output is back already, the input is not.
    EXPECT_FALSE(service->server_back());
    EXPECT_FALSE(service->status().running);
    EXPECT_EQ(service->status().active_output->id, "virtual:tarvix-midi-out");
    ports->set_inputs({"Pad", "Other"}); // position 1, Synth's old id, is another port now
    EXPECT_FALSE(service->server_back());
    EXPECT_TRUE(ports->open_inputs().empty());
    ports->set_inputs({"Pad", "Other", "Synth"});
    // Synth is found by name at its new position, which becomes its id, and with nothing left to
    // reopen the wait is over.
    EXPECT_TRUE(service->server_back());
    EXPECT_FALSE(service->waiting_for_server());
    s = service->status();
    ASSERT_TRUE(s.active_input);
    EXPECT_EQ(s.active_input->id, "2");
    EXPECT_EQ(s.active_input->name, "Synth");
    EXPECT_EQ(ports->open_inputs(), std::vector<std::string>{"Synth"});
    EXPECT_EQ(ports->open_outputs(), std::vector<std::string>{"Tarvix Midi Out"});
    // The input works through its new connection, binding included.
    ports->deliver("Synth", {0xB0, 7, 127});
    // Polls for up to a second, because the worker delivers the control. The lock is released
    // before each sleep, or the callback could not add to the list.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(controls_mutex);
            if (!controls.empty()) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    {
        std::lock_guard lock(controls_mutex);
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_EQ(controls[0].value, 1.0f);
    }

    // The virtual input comes back as itself; a stop in between forgets the output.
    ASSERT_TRUE(service->start_input(std::string(kVirtualInId)).ok());
    service->server_lost();
    // The output is already closed by the loss, but the stop also drops it from what is
    // remembered. server_back() then has just the input to restore and answers true without an
    // output.
    service->stop_output();
    EXPECT_TRUE(service->server_back());
    EXPECT_EQ(service->status().active_input->id, "virtual:tarvix-midi-in");
    EXPECT_FALSE(service->status().output_running);

    // Ports that do not live on JACK stay open.
    ports->on_jack = false;
    ASSERT_TRUE(service->start_input("Pad").ok());
    service->server_lost();
    EXPECT_TRUE(service->status().running);
    // Nothing was closed, so there is nothing to wait for.
    EXPECT_FALSE(service->waiting_for_server());
}
