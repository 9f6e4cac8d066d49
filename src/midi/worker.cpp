#include "midi/worker.hpp"

#include "lib/support/log.hpp"
#include "midi/tempo.hpp"

namespace midi {

void midi_worker_loop(WorkerContext ctx) {
    ClockTempo tempo;
    XyState xy;
    Instant last_xy_event = ctx.now();
    bool running = !ctx.stop->load();
    while (running) {
        MidiInboundEvent e;
        const auto got = ctx.rx->recv(e, kReceiveWait);
        if (got == InboundChannel::Recv::Closed) break;
        if (got == InboundChannel::Recv::Event) {
            switch (e.kind) {
                case MidiInboundEvent::Kind::Clock:
                    if (auto bpm = tempo.on_clock(e.at)) emit(ctx.app, "midi_clock_bpm", MidiClockBpmEvent{*bpm});
                    break;
                case MidiInboundEvent::Kind::NoteOn:
                    emit_activity(ctx.app, "in", "note_on");
                    emit(ctx.app, "midi_note_segment_trigger",
                         MidiNoteSegmentTriggerEvent{e.slot, e.number, e.value, e.channel});
                    break;
                case MidiInboundEvent::Kind::ProgramChange:
                    emit_activity(ctx.app, "in", "program_change");
                    if (e.number <= 5) {
                        lib::log::get(lib::log::kTargetMidi)
                            ->info("[midi][pc_in] pc={} postcard_slot={}", e.number, e.number + 1);
                        emit(ctx.app, "midi_postcard_recall", MidiPostcardRecallEvent{uint8_t(e.number + 1)});
                    }
                    break;
                case MidiInboundEvent::Kind::Cc:
                    emit_activity(ctx.app, "in", "cc");
                    learn_capture_step(*ctx.learn, *ctx.bindings, e.channel, e.number, ctx.now, ctx.app);
                    binding_step(*ctx.bindings, e.channel, e.number, e.value, xy, ctx.sink, ctx.app);
                    break;
            }
        }
        learn_deadline_step(*ctx.learn, ctx.now, ctx.app);
        if (xy.dirty) {
            const Instant t = ctx.now();
            if (t - last_xy_event >= kXyInterval) {
                emit(ctx.app, "midi_xy", MidiXyEvent{xy.x, xy.y});
                last_xy_event = t;
                xy.dirty = false;
            }
        }
        running = !ctx.stop->load();
    }
    if (xy.dirty) emit(ctx.app, "midi_xy", MidiXyEvent{xy.x, xy.y});
}

} // namespace midi
