#pragma once
// The recorder's writer thread: it takes the controls' commands and the
// tap's samples, cuts the sample stream at each command's ring position and
// writes every take to its own WAV file (see wav_file.hpp), with its size
// fields true after every flush. A take ends with a Stop, with a Start of the
// next one, at the size limit ("size_limit") or at the first write that
// fails ("write_failed:{error}"); a take that cannot begin says why
// ("start_failed:{error}").
#include "dsp/recorder/bus.hpp"
#include "dsp/recorder/wav_file.hpp"

#include <chrono>
#include <memory>

namespace dsp::recorder {

struct WriterOptions {
    TakeOpener open = open_take;
    // A start whose open takes longer fails, and the writer goes on.
    std::chrono::milliseconds open_timeout{5000};
};

// The writer loop; returns when the command channel has no sender left,
// after finishing an open file.
void recorder_thread(lib::Receiver<RecorderCommand> commands, std::shared_ptr<RecorderShared> shared,
                     EventSender events, WriterOptions options = {});

} // namespace dsp::recorder
