/*
 * Lists, opens and creates MIDI ports through RtMidi, trying the ALSA sequencer first and turning
 * to JACK only when the ALSA client cannot be created and a JACK server runs. A client can be
 * listed repeatedly but opened once: the open moves its RtMidi object into the connection it
 * returns. Input on JACK is handed over to the libjack client, while one output path serves both
 * systems. A JACK output is built, opened and destroyed on the JACK client thread within a time
 * budget, yet sends on the caller's thread, so both sides meet at the mutex in RtOut::Held.
 * RtMidi's errors arrive as exceptions or as text in an ErrorTrap, and both are turned into result
 * texts.
 */
#include "platform/audio/rtaudio_host.hpp"
#include "platform/jack/server.hpp"
#include "platform/midi/jack_input.hpp"
#include "platform/midi/ports.hpp"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <mutex>

namespace platform::midi {

// "Synth:Out 1 128:0" has the tail "128:0" after its last space, digits on both sides of the
// colon, so it is cut to "Synth:Out 1" and then gives "Out 1". "Synth:Out 1" keeps its " 1", since
// that tail has no colon.
std::string bare_port_name(const std::string& rtmidi_name) {
    std::string name = rtmidi_name;
    // ALSA appends " client:port" numbers.
    auto space = name.rfind(' ');
    if (space != std::string::npos) {
        const std::string tail = name.substr(space + 1);
        auto colon = tail.find(':');
        auto digits = [](const std::string& s) {
            // all_of is true for an empty string, so without the first test a tail such as "128:"
            // would count as numbers. The unsigned char parameter matters too: isdigit is
            // undefined for negative values, which bytes above 127 can be as plain char.
            return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
        };
        if (colon != std::string::npos && digits(tail.substr(0, colon)) && digits(tail.substr(colon + 1)))
            name.resize(space);
    }
    // Cuts at the first colon, so a port name with colons of its own stays whole: "a:b:c" gives
    // "b:c". A name without a colon comes back unchanged.
    auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

namespace {

// With an error callback installed RtMidi reports through it and returns
// normally; the text is picked up after each call.
struct ErrorTrap {
    // Empty means no error. A further error before take() overwrites the earlier one, so the
    // latest is reported.
    std::string text;
    static void on_error(RtMidiError::Type type, const std::string& message, void* self) {
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
        static_cast<ErrorTrap*>(self)->text = message;
    }
    // Empties the trap as it reads it, so an error is reported once. Callers also use it before an
    // operation, ignoring the result, to drop text left by an earlier call.
    core::Result<void> take() {
        if (text.empty()) return {};
        return core::err(std::exchange(text, {}));
    }
};

template <class Rt>
std::unique_ptr<Rt> open_alsa_client(const std::string& name, std::string& alsa_error) {
    // No error callback is installed during construction, so a failure arrives as an exception;
    // its text is kept for the message given when JACK is missing too.
    try {
        return std::make_unique<Rt>(RtMidi::LINUX_ALSA, name);
    } catch (const RtMidiError& e) {
        alsa_error = e.getMessage();
        return nullptr;
    }
}

core::Error no_midi_system(const std::string& alsa_error) {
    return core::err("no MIDI system available (ALSA sequencer: " + alsa_error + "; no JACK server running)");
}

// A JACK client without a server crashes on open: check just before.
template <class Rt>
core::Result<void> ready_to_open(Rt& rt) {
    if (rt.getCurrentApi() == RtMidi::UNIX_JACK && !jack::server_running())
        return core::err("the JACK server is not running");
    return {};
}

// Keeps one entry for each port number, nullopt where the name fails or is empty. Skipping such a
// port would shift the later ones, and still_named returns positions in this list as the numbers
// for openPort.
template <class Rt>
PortNames list_ports(Rt& rt, ErrorTrap& trap) {
    PortNames out;
    unsigned count = 0;
    try {
        // A trapped error from the count is dropped before the loop, or it would be taken for a
        // failure of port 0's name.
        count = rt.getPortCount();
    } catch (const RtMidiError&) {
        return out;
    }
    (void)trap.take();
    for (unsigned i = 0; i < count; ++i) {
        try {
            std::string name = rt.getPortName(i);
            if (!trap.take().ok() || name.empty())
                out.emplace_back();
            else
                out.emplace_back(bare_port_name(name));
        } catch (const RtMidiError&) {
            out.emplace_back();
        }
    }
    return out;
}

// Where the port named `name`, listed at `index`, is now: other clients'
// ports coming and going move it, and a port that has gone would be
// reported open by JACK.
template <class Rt>
core::Result<unsigned> still_named(Rt& rt, ErrorTrap& trap, std::size_t index, const std::string& name) {
    // The listed index is tried first because bare names can repeat between clients. With A, B, C
    // listed and C wanted at 2, the loss of A leaves B, C: index 2 is out of range and the search
    // returns 1.
    PortNames now = list_ports(rt, trap);
    if (index < now.size() && now[index] && *now[index] == name) return static_cast<unsigned>(index);
    for (std::size_t k = 0; k < now.size(); ++k)
        if (now[k] && *now[k] == name) return static_cast<unsigned>(k);
    return core::err("MIDI port '" + name + "' is no longer available");
}

// Bridges RtMidi's plain function pointer and void pointer to the std::function. RtMidi keeps the
// raw address, so the holder lives on the heap, where it stays put while its unique_ptr moves into
// the connection.
struct CallbackHolder {
    InputCallback fn;
    static void on_message(double, std::vector<unsigned char>* message, void* self) {
        if (!message || message->empty()) return;
        static_cast<CallbackHolder*>(self)->fn(message->data(), message->size());
    }
};

class RtInputConnection final : public InputConnection {
public:
    RtInputConnection(std::unique_ptr<CallbackHolder> holder, std::unique_ptr<ErrorTrap> trap,
                      std::unique_ptr<RtMidiIn> rt)
        : holder_(std::move(holder)), trap_(std::move(trap)), rt_(std::move(rt)) {}
    // Stops the callback before closing the port. Exceptions are swallowed because one leaving a
    // destructor would terminate the process; the reset still runs after one.
    ~RtInputConnection() override {
        try {
            rt_->cancelCallback();
            rt_->closePort();
        } catch (const RtMidiError&) {
        }
        rt_.reset(); // before the callback it calls
    }

private:
    std::unique_ptr<CallbackHolder> holder_;
    std::unique_ptr<ErrorTrap> trap_;
    std::unique_ptr<RtMidiIn> rt_;
};

// An RtMidi output and the trap its errors go to. On JACK it opens its
// client when it is built and closes it when it is destroyed, or when the
// server's owner closes it on the loss of its server: all on the JACK client
// thread, bounded (jack_thread.hpp). `rt` is used under `mutex`, and is gone
// once closed.
struct RtOut {
    // Shared apart from RtOut so that the loss handler can refer to it weakly: the handler does
    // not keep it alive, and finds nothing once the RtOut is gone.
    struct Held {
        std::mutex mutex;
        std::unique_ptr<ErrorTrap> trap = std::make_unique<ErrorTrap>();
        std::unique_ptr<RtMidiOut> rt;

        // Takes the object out under the mutex and closes it outside. A send in progress finishes
        // first, later ones find `rt` null and report the server gone, and a second close has
        // nothing to do.
        void close() {
            std::unique_ptr<RtMidiOut> closing;
            {
                std::lock_guard lock(mutex);
                closing = std::move(rt);
            }
            try {
                if (closing) closing->closePort();
            } catch (const RtMidiError&) {
            }
            closing.reset(); // before the trap it reports to
        }
    };

    RtOut() = default;
    RtOut(const RtOut&) = delete;
    RtOut& operator=(const RtOut&) = delete;
    ~RtOut() {
        // The loss handler is dropped before the close; if it has already run, the close finds
        // `rt` empty.
        on_loss.reset();
        held->close();
    }
    bool on_jack() const { return jack; }

    // From the client thread, once its JACK client is open.
    void close_with_server() {
        jack = true;
        on_loss = jack::close_on_loss([weak = std::weak_ptr<Held>(held)] {
            if (auto h = weak.lock()) h->close();
        });
    }

    std::shared_ptr<Held> held = std::make_shared<Held>();
    // Stays true after the server is lost, so release() still picks the client thread for an
    // output whose `rt` is already gone.
    bool jack = false;
    jack::LossClose on_loss;
};

constexpr const char* kServerGone = "the JACK server is gone";

// An ALSA output is destroyed right here. A null `out` is accepted, which the destructor of a
// used-up RtOutputClient relies on.
void release(std::unique_ptr<RtOut> out) {
    if (out && out->on_jack())
        dispose_on_client_thread(std::move(out));
    else
        out.reset();
}

core::Result<std::unique_ptr<RtOut>> open_output_client(const std::string& name) {
    auto out = std::make_unique<RtOut>();
    std::string alsa_error;
    if ((out->held->rt = open_alsa_client<RtMidiOut>(name, alsa_error))) {
        out->held->rt->setErrorCallback(&ErrorTrap::on_error, out->held->trap.get());
        return out;
    }
    if (!jack::server_running()) return no_midi_system(alsa_error);
    // Shared with the job, which may outlast this call. If the wait runs out, the job's discard
    // step destroys the output on the client thread, and nothing here may touch it any more.
    auto made = std::make_shared<std::unique_ptr<RtOut>>(std::move(out));
    auto error = std::make_shared<std::string>();
    const bool answered = run_bounded(
        [made, error, name] {
            // No lock is taken: until close_with_server registers the loss handler, nothing else
            // can reach this object. That call therefore comes last, once `rt` is set.
            RtOut::Held& held = *(*made)->held;
            try {
                held.rt = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, name);
                held.rt->setErrorCallback(&ErrorTrap::on_error, held.trap.get());
                (*made)->close_with_server();
            } catch (const RtMidiError& e) {
                *error = e.getMessage();
            }
        },
        [made] { made->reset(); });
    if (!answered) return core::err(kJackNoAnswer);
    // on_jack() doubles as the success flag: it is set only after the constructor has returned, so
    // false means that an exception left its text in `error`.
    if (!(*made)->on_jack()) return core::err(*error);
    return std::move(*made);
}

class RtOutputConnection final : public OutputConnection {
public:
    explicit RtOutputConnection(std::unique_ptr<RtOut> out) : out_(std::move(out)) {}
    ~RtOutputConnection() override { release(std::move(out_)); }
    bool on_jack() const override { return out_->on_jack(); }
    core::Result<void> send(const std::vector<uint8_t>& message) override {
        RtOut::Held& held = *out_->held;
        // Held through the whole send, so a loss of the server cannot take `rt` away in the
        // middle.
        std::lock_guard lock(held.mutex);
        if (!held.rt) return core::err(kServerGone);
        try {
            held.rt->sendMessage(message.data(), message.size());
        } catch (const RtMidiError& e) {
            return core::err(e.getMessage());
        }
        return held.trap->take();
    }

private:
    std::unique_ptr<RtOut> out_;
};

class RtInputClient final : public InputClient {
public:
    explicit RtInputClient(std::unique_ptr<RtMidiIn> rt) : trap_(std::make_unique<ErrorTrap>()), rt_(std::move(rt)) {
        rt_->setErrorCallback(&ErrorTrap::on_error, trap_.get());
        // Sysex and active sensing are ignored; timing clock is kept.
        rt_->ignoreTypes(true, false, true);
    }
    PortNames ports() override { return rt_ ? list_ports(*rt_, *trap_) : PortNames{}; }

    core::Result<std::unique_ptr<InputConnection>> connect(std::size_t index, const std::string& name,
                                                           const std::string& connection_name,
                                                           InputCallback callback) override {
        return open(std::move(callback), [&](RtMidiIn& rt) -> core::Result<void> {
            auto at = still_named(rt, *trap_, index, name);
            if (!at) return std::move(at).take_error();
            rt.openPort(*at, connection_name);
            return {};
        });
    }
    core::Result<std::unique_ptr<InputConnection>> create_virtual(const std::string& port_name,
                                                                  InputCallback callback) override {
        return open(std::move(callback), [&](RtMidiIn& rt) -> core::Result<void> {
            rt.openVirtualPort(port_name);
            return {};
        });
    }

private:
    template <class Open>
    core::Result<std::unique_ptr<InputConnection>> open(InputCallback callback, Open&& open_port) {
        if (!rt_) return core::err("MIDI input client already used");
        // Taken before any check that can fail, so a failed open uses the client up as well;
        // ports() then returns an empty list.
        auto rt = std::move(rt_);
        if (auto r = ready_to_open(*rt); !r) return std::move(r).take_error();
        auto holder = std::make_unique<CallbackHolder>(CallbackHolder{std::move(callback)});
        try {
            rt->setCallback(&CallbackHolder::on_message, holder.get());
            (void)trap_->take();
            // Two kinds of failure are told apart here: the opener's own, such as a port that has
            // gone, and then an RtMidi error that was trapped instead of thrown.
            if (auto r = open_port(*rt); !r) return std::move(r).take_error();
            if (auto r = trap_->take(); !r) return std::move(r).take_error();
        } catch (const RtMidiError& e) {
            return core::err(e.getMessage());
        }
        // The trap moves along with the RtMidi object, which goes on reporting to its address.
        return std::unique_ptr<InputConnection>(
            std::make_unique<RtInputConnection>(std::move(holder), std::move(trap_), std::move(rt)));
    }

    // Declared before rt_, so an unused client destroys its RtMidi object first, while the trap it
    // reports to still exists.
    std::unique_ptr<ErrorTrap> trap_;
    std::unique_ptr<RtMidiIn> rt_;
};

class RtOutputClient final : public OutputClient {
public:
    explicit RtOutputClient(std::unique_ptr<RtOut> out) : out_(std::move(out)) {}
    ~RtOutputClient() override { release(std::move(out_)); }
    PortNames ports() override {
        if (!out_) return {};
        RtOut::Held& held = *out_->held;
        std::lock_guard lock(held.mutex);
        return held.rt ? list_ports(*held.rt, *held.trap) : PortNames{};
    }

    core::Result<std::unique_ptr<OutputConnection>> connect(std::size_t index, const std::string& name,
                                                            const std::string& connection_name) override {
        // Captures copies, where the input side captures references: on JACK this runs on the
        // client thread and may still be running after connect() has returned with no answer.
        return open([index, name, connection_name](RtOut::Held& out) -> core::Result<void> {
            auto at = still_named(*out.rt, *out.trap, index, name);
            if (!at) return std::move(at).take_error();
            out.rt->openPort(*at, connection_name);
            return {};
        });
    }
    core::Result<std::unique_ptr<OutputConnection>> create_virtual(const std::string& port_name) override {
        return open([port_name](RtOut::Held& out) -> core::Result<void> {
            out.rt->openVirtualPort(port_name);
            return {};
        });
    }

private:
    template <class Open>
    core::Result<std::unique_ptr<OutputConnection>> open(Open open_port) {
        if (!out_) return core::err("MIDI output client already used");
        auto out = std::move(out_);
        if (out->on_jack() && !jack::server_running()) {
            release(std::move(out));
            return core::err("the JACK server is not running");
        }
        // Owns a copy of the opener for the same reason. The server may go between the check above
        // and this job's turn on the client thread, hence the second look at `rt` under the mutex.
        auto attempt = [open_port](RtOut& o) -> core::Result<void> {
            RtOut::Held& held = *o.held;
            std::lock_guard lock(held.mutex);
            if (!held.rt) return core::err(kServerGone);
            try {
                (void)held.trap->take();
                if (auto r = open_port(held); !r) return r;
                return held.trap->take();
            } catch (const RtMidiError& e) {
                return core::err(e.getMessage());
            }
        };
        auto held = std::make_shared<std::unique_ptr<RtOut>>(std::move(out));
        auto result = std::make_shared<core::Result<void>>();
        if ((*held)->on_jack()) {
            // `result` is read only after an answer. Without one the job may still be writing to
            // it, and the output is destroyed on the client thread when the job ends.
            if (!run_bounded([held, result, attempt] { *result = attempt(**held); }, [held] { held->reset(); }))
                return core::err(kJackNoAnswer);
        } else {
            *result = attempt(**held);
        }
        if (!*result) {
            // A failed open gives up the whole client, not just the port, so the caller needs a
            // new client to try again.
            release(std::move(*held));
            return std::move(*result).take_error();
        }
        return std::unique_ptr<OutputConnection>(std::make_unique<RtOutputConnection>(std::move(*held)));
    }

    std::unique_ptr<RtOut> out_;
};

class RtPorts final : public MidiPorts {
public:
    // Input on JACK goes through the JACK client library itself (see
    // jack_input.hpp).
    core::Result<std::unique_ptr<InputClient>> input_client(const std::string& client_name) override {
        std::string alsa_error;
        // An ALSA client wins even while a JACK server runs; the server is asked about only after
        // ALSA has failed.
        if (auto rt = open_alsa_client<RtMidiIn>(client_name, alsa_error))
            return std::unique_ptr<InputClient>(std::make_unique<RtInputClient>(std::move(rt)));
        if (jack::server_running()) return open_jack_input_client(client_name);
        return no_midi_system(alsa_error);
    }
    core::Result<std::unique_ptr<OutputClient>> output_client(const std::string& client_name) override {
        auto out = open_output_client(client_name);
        if (!out) return std::move(out).take_error();
        return std::unique_ptr<OutputClient>(std::make_unique<RtOutputClient>(std::move(*out)));
    }
};

} // namespace

// Ignoring SIGPIPE holds for the whole process, not only for MIDI: a write to a closed pipe or
// socket then fails with EPIPE instead of ending the program.
std::shared_ptr<MidiPorts> make_rtmidi_ports() {
    // libjack writes to a dead server's socket on shutdown.
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_shared<RtPorts>();
}

} // namespace platform::midi
