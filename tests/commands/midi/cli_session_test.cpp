// tarvix-cli on the JACK test server: status, lists, and starting and
// stopping input and output through the real MIDI ports.
#include "tests/support/jack_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Nine commands go in as one script and the replies are matched by position, so reply 0 and reply
// 8 bracket a full stop and restart. Both must describe the same ports.
TEST(MidiCliOnJack, SessionStatusListsStartAndStop) {
    TV_REQUIRE_JACK_SERVER();
    const std::string script = testing::TempDir() + "midi_cli_session.txt";
    {
        std::ofstream f(script);
        f << "midi_status {}\n"
             "midi_list_inputs {}\n"
             "midi_list_outputs {}\n"
             "midi_stop_input {}\n"
             "midi_stop_output {}\n"
             "midi_status {}\n"
             "midi_start_input {\"inputId\":\"virtual:tarvix-midi-in\"}\n"
             "midi_start_output {\"outputId\":\"Tarvix Midi Out\"}\n"
             "midi_status {}\n";
    }
    // The path is relative, so the test has to run from the folder that holds tarvix-cli. Its
    // stderr is dropped, which leaves only stdout to be counted as replies.
    FILE* p = ::popen(("./tarvix-cli session < " + script + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        // fgets keeps the newline. A reply longer than 4095 characters would come back in pieces
        // and upset the count of nine.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    EXPECT_EQ(::pclose(p), 0);
    const std::string both =
        R"({"ok":{"running":true,"active_input":{"id":"virtual:tarvix-midi-in","name":"Tarvix Midi In"},)"
        R"("output_running":true,"active_output":{"id":"virtual:tarvix-midi-out","name":"Tarvix Midi Out"},)"
        R"("binding_count":0}})";
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // Fatal, because the checks below index up to lines[8].
    ASSERT_EQ(lines.size(), 9u) << all;
    EXPECT_EQ(lines[0], both);
    // Compared as a prefix, since the server's own ports may follow the virtual one.
    EXPECT_EQ(lines[1].rfind(R"({"ok":[{"id":"virtual:tarvix-midi-in","name":"Tarvix Midi In"})", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find("tarvix-midi-output-callback"), std::string::npos);
    EXPECT_EQ(lines[2].rfind(R"({"ok":[{"id":"virtual:tarvix-midi-out","name":"Tarvix Midi Out"})", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], R"({"ok":null})");
    EXPECT_EQ(lines[4], R"({"ok":null})");
    EXPECT_EQ(
        lines[5],
        R"({"ok":{"running":false,"active_input":null,"output_running":false,"active_output":null,"binding_count":0}})");
    // The output was started by its name, not its id, and still ends up as
    // virtual:tarvix-midi-out.
    EXPECT_EQ(lines[8], both);
}
