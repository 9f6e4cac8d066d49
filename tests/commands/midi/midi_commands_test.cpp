/*
 * Drives the MIDI commands through a real registry and dispatcher, with fake ports underneath that
 * record the bytes sent. One app and one MIDI service live for the whole process, while each test
 * builds its own registry and dispatcher on top of them. Because the service keeps its state
 * between tests, SetUp starts both virtual ports and empties the bindings before each one. A call
 * travels from call() through the dispatcher to the handler and the shared service, and comes back
 * as a reply body compared as text. The poisoning test has to stay last.
 */
#include "commands/midi/handlers.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "globals/statics.hpp"
#include "lib/dispatch/dispatcher.hpp"
#include "lib/dispatch/registry.hpp"
#include "lib/register_all.hpp"
#include "midi/service.hpp"
#include "platform/midi/fake_ports.hpp"

#include <gtest/gtest.h>

#include <future>

using commands::midi::MidiServiceCell;
using platform::midi::FakePorts;

namespace {

// Joins the pieces the handlers need: the fake ports go into the service, the service into the
// managed cell, and the cell into the app handle, which is also published as the global one. The
// members stay reachable so that tests can read the sent bytes or change the cell directly.
struct TestApp {
    std::shared_ptr<globals::AppHandle> app = std::make_shared<globals::AppHandle>();
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::shared_ptr<globals::Managed<MidiServiceCell>> cell;
    TestApp() {
        // This one fake output is the entry with id "0" in the expected output list, after the
        // virtual port.
        ports->set_outputs({"Synth"});
        cell = std::make_shared<globals::Managed<MidiServiceCell>>(
            std::make_unique<midi::MidiService>(midi::ControlSink{}, app, ports));
        app->manage(cell);
        globals::statics::APP_HANDLE.set(app);
    }
};
// Built on first use and then shared, so whatever a test does to the service is still there for
// the next one.
TestApp& test_app() {
    static TestApp instance;
    return instance;
}

class MidiCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto& t = test_app();
        registry = std::make_shared<lib::Registry>([app = t.app] { return app; });
        commands::midi::register_commands(*registry);
        dispatcher = std::make_unique<lib::Dispatcher>(registry);
        // The record of sent bytes belongs to the shared ports, and tests count its entries
        // exactly, so it must start empty.
        t.ports->clear_sent();
        ASSERT_TRUE(call("midi_start_output", R"({"outputId":"virtual:tarvix-midi-out"})").ok);
        ASSERT_TRUE(call("midi_start_input", R"({"inputId":"virtual:tarvix-midi-in"})").ok);
        // Bindings outlive a test as well. Without this, binding_count and the XY error would
        // depend on which test ran before.
        ASSERT_TRUE(call("midi_set_bindings", R"({"bindings":[]})").ok);
    }
    // Turns the dispatcher's callback into a blocking call: the callback fulfils the promise and
    // get() waits for it, whichever thread answers. A std::promise cannot be copied, so it is held
    // by a shared_ptr that the lambda can copy.
    lib::CommandReply call(const std::string& name, const std::string& args) {
        auto promise = std::make_shared<std::promise<lib::CommandReply>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(dispatcher->invoke({name, args, false}, [promise](lib::CommandReply r) { promise->set_value(r); }));
        return answer.get();
    }
    std::shared_ptr<lib::Registry> registry;
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

} // namespace

TEST_F(MidiCommands, AllFourteenAreRegistered) { EXPECT_EQ(registry->size(), 14u); }

// The rows run in order against one service, and the late ones rely on what came before: a failed
// midi_start_input leaves the input stopped, so the next midi_begin_learn is refused. Likewise
// midi_start_output with an unknown id answers null, yet no output runs afterwards. The table also
// separates two kinds of refusal: velocity 300 does not fit a u8 and fails while arguments are
// read, whereas 128 fits and fails the MIDI range check.
TEST_F(MidiCommands, AnswersAndErrors) {
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        const char* body;
    } cases[] = {
        {"midi_status", "{}", true,
         R"({"running":true,"active_input":{"id":"virtual:tarvix-midi-in","name":"Tarvix Midi In"},)"
         R"("output_running":true,"active_output":{"id":"virtual:tarvix-midi-out","name":"Tarvix Midi Out"},)"
         R"("binding_count":0})"},
        {"midi_get_bindings", "{}", true, "[]"},
        {"midi_list_outputs", "{}", true,
         R"([{"id":"virtual:tarvix-midi-out","name":"Tarvix Midi Out"},{"id":"0","name":"Synth"}])"},
        {"midi_list_inputs", "{}", true, R"([{"id":"virtual:tarvix-midi-in","name":"Tarvix Midi In"}])"},
        {"midi_send_note", R"({"note":60,"velocity":100})", true, "null"},
        {"midi_send_note", R"({"note":60,"velocity":100,"channel":null,"noteOn":false})", true, "null"},
        {"midi_send_note", R"({"note":60,"velocity":300})", false,
         "invalid args `velocity` for command `midi_send_note`: invalid value: integer `300`, expected u8"},
        {"midi_send_note", R"({"note":60,"velocity":128})", false, "MIDI velocity out of range: 128"},
        {"midi_send_note", R"({"note":128,"velocity":1})", false, "MIDI note out of range: 128"},
        {"midi_send_note", R"({"note":1,"velocity":1,"channel":16})", false, "MIDI channel out of range: 16"},
        {"midi_send_note", R"({"velocity":1})", false,
         "invalid args `note` for command `midi_send_note`: command midi_send_note missing required key note"},
        {"midi_set_input_channel", R"({"channel":16})", true, "null"},
        {"midi_set_input_channel", R"({"channel":17})", false, "MIDI channel out of range: 17"},
        {"midi_send_xy_from_norm", R"({"x":1,"y":0})", false, "No MIDI Learn binding found for XY CC output."},
        {"midi_send_xy_from_norm", R"({"x":"a","y":0})", false,
         "invalid args `x` for command `midi_send_xy_from_norm`: invalid type: string \"a\", expected f32"},
        {"midi_begin_learn", R"({"target":{"kind":"cloud_iris"}})", true, "null"},
        {"midi_begin_learn", R"({"target":{"kind":"xy"}})", false,
         "invalid args `target` for command `midi_begin_learn`: unknown variant `xy`, expected one of "
         "`output_attenuation_db`, `cloud_density`, `cloud_iris`, `stereo_width`, `layer_rate`, `xy_x`, `xy_y`"},
        {"midi_set_bindings", R"({"bindings":[{"cc":200,"target":{"kind":"xy_x"}}]})", false, "CC out of range: 200"},
        {"midi_set_bindings", R"({"bindings":[{"cc":2,"target":{"kind":"xy_x"},"min":0.5,"max":0.5}]})", false,
         "MIDI binding min and max must not be equal."},
        {"midi_set_bindings", R"({"bindings":[{"cc":2,"target":{"kind":"layer_rate","slot":4}}]})", false,
         "Layer slot out of range for MIDI binding: 4"},
        {"midi_set_bindings", R"({"bindings":[{"cc":2,"target":{"kind":"xy_x"},"min":1e39}]})", false,
         "MIDI binding min must be finite."},
        {"midi_set_bindings", R"({"bindings":{}})", false,
         "invalid args `bindings` for command `midi_set_bindings`: invalid type: map, expected a sequence"},
        {"midi_start_input", R"({"inputId":"7"})", false, "No MIDI input matching '7'."},
        {"midi_begin_learn", R"({"target":{"kind":"cloud_iris"}})", false,
         "MIDI input is not running. Start an input before learn."},
        {"midi_start_output", R"({"outputId":"nothing"})", true, "null"},
        {"midi_send_notes_reset", "{}", false, "MIDI output is not running. Start an output first."},
        {"midi_stop_input", "{}", true, "null"},
        {"midi_stop_output", "{}", true, "null"},
        {"midi_status", "{}", true,
         R"({"running":false,"active_input":null,"output_running":false,"active_output":null,"binding_count":0})"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << ": " << r.body;
        EXPECT_EQ(r.body, c.body) << c.command << " " << c.args;
    }
    using B = std::vector<uint8_t>;
    auto sent = test_app().ports->sent();
    // Only the two accepted notes reached the ports; the refused ones sent nothing. Leaving out
    // channel and noteOn gives channel 0 and note on (0x90), while noteOn false gives 0x80 and
    // keeps the velocity of 100.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (B{0x90, 60, 100}));
    EXPECT_EQ(sent[1].bytes, (B{0x80, 60, 100}));
}

TEST_F(MidiCommands, BindingsRoundTripAndXyIsSent) {
    auto r = call(
        "midi_set_bindings",
        R"({"bindings":[{"cc":20,"target":{"kind":"xy_x"}},{"cc":21,"channel":2,"target":{"kind":"xy_y"},"invert":true}]})");
    ASSERT_TRUE(r.ok) << r.body;
    // Order is kept, and fields left out of the request come back as null or, for invert, as
    // false.
    EXPECT_EQ(call("midi_get_bindings", "{}").body,
              R"([{"cc":20,"channel":null,"target":{"kind":"xy_x"},"min":null,"max":null,"invert":false},)"
              R"({"cc":21,"channel":2,"target":{"kind":"xy_y"},"min":null,"max":null,"invert":true}])");
    ASSERT_TRUE(call("midi_send_xy_from_norm", R"({"x":0.5,"y":0.25})").ok);
    auto sent = test_app().ports->sent();
    ASSERT_EQ(sent.size(), 2u);
    // 0.5 * 127 = 63.5 goes out as 64, and 0.25 * 127 = 31.75 as 32, the inverted flag of the
    // second binding notwithstanding. The binding without a channel sends on channel 0 (0xB0), the
    // other on channel 2 (0xB2).
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xB0, 20, 64}));
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0xB2, 21, 32}));
}

// Last: poisoning is for the life of the service.
TEST_F(MidiCommands, ZZPoisonedServiceAnswersTheLockError) {
    // Sets the flag straight on the shared cell, and nothing here clears it again. SetUp has
    // already run its commands by then, so it still succeeds for this test.
    test_app().cell->value.poisoned = true;
    for (const char* name : {"midi_status", "midi_stop_input", "midi_get_bindings"})
        EXPECT_EQ(call(name, "{}").body, "Failed to acquire MIDI service lock.");
    EXPECT_FALSE(call("midi_set_input_channel", R"({"channel":1})").ok);
    // Argument errors still come first.
    EXPECT_NE(call("midi_set_input_channel", "{}").body.find("missing required key"), std::string::npos);
}
