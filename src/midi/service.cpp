/*
 * Runs the life of the MIDI ports: listing them, opening and closing the input, and bringing ports
 * back after the JACK server returns. An open input is a connection whose callback parses bytes
 * into a channel, plus a worker thread that drains it using the shared bindings and learn state.
 * Opening closes the previous input first, and closing joins its worker, so at most one worker
 * serves the service at a time. server_lost() stores keys that server_back() later retries.
 */
#include "midi/service.hpp"

#include "midi/log.hpp"
#include "midi/learn.hpp"
#include "midi/worker.hpp"

#include <charconv>

namespace midi {

namespace {
using detail::logger;
} // namespace

std::optional<uint64_t> parse_port_number(std::string_view id) {
    // from_chars takes no plus sign, so one is stripped by hand. A second one, as in "++2", still
    // fails.
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
    // from_chars stops at the first foreign character and reports success, so "2a" is caught only
    // by comparing `end`. Overflow shows in `ec`.
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return v;
}

bool is_own_port(std::string_view name) {
    // The two callback names must match those passed when connecting, as in open_input(), or our
    // own connections show up in listings.
    return name == kVirtualInName || name == kVirtualOutName || name == "tarvix-midi-callback" ||
           name == "tarvix-midi-output-callback";
}

namespace {
// Shared by find_port() and port_listing(), so a label shown for a nameless port, such as "MIDI
// Input 3", also works as an id.
std::string port_name(const platform::midi::PortNames& names, std::size_t i, std::string_view fallback) {
    return names[i].value_or(std::string(fallback) + " " + std::to_string(i));
}
} // namespace

std::optional<FoundPort> find_port(std::string_view id, const platform::midi::PortNames& names,
                                   std::string_view fallback, bool name_only) {
    // By name only, "2" means a port called "2", never the port at index 2.
    const auto number = name_only ? std::nullopt : parse_port_number(id);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = port_name(names, i, fallback);
        if ((number && *number == i) || name == id) return FoundPort{i, std::move(name)};
    }
    return std::nullopt;
}

std::vector<MidiPortDevice> port_listing(MidiPortDevice virtual_port, const platform::midi::PortNames& names,
                                         std::string_view fallback) {
    std::vector<MidiPortDevice> out{std::move(virtual_port)};
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = port_name(names, i, fallback);
        // Skipped ports keep their numbers: if port 0 is ours, the next is still listed as "1".
        // find_port() counts over the full list, so renumbering would open the wrong device.
        if (is_own_port(name)) continue;
        out.push_back({std::to_string(i), std::move(name)});
    }
    return out;
}

MidiService::MidiService(ControlSink sink, AppPtr app, std::shared_ptr<platform::midi::MidiPorts> ports, NowFn now)
    : sink_(std::move(sink)), app_(std::move(app)), ports_(std::move(ports)), now_(std::move(now)) {
    // A failed start leaves the service usable with no input; a later start_input() can try again.
    if (auto r = start_input(std::string(kVirtualInId)); !r)
        logger()->warn("[midi] failed to auto-start virtual input: {}", r.error());
    (void)start_output(std::string(kVirtualOutId));
}

MidiService::~MidiService() {
    // Joins the worker before the members go. Destroying a std::thread that is still joinable
    // would terminate the program.
    close_input();
    close_output();
}

core::Result<std::vector<MidiInputDevice>> MidiService::list_inputs() {
    logger()->info("[midi] listing inputs");
    // A client of its own, released on return, so listing leaves an open input alone.
    auto client = ports_->input_client("tarvix-midi-list");
    if (!client) {
        logger()->error("[midi] failed to create list client: {}", client.error());
        return std::move(client).take_error();
    }
    auto out = port_listing({std::string(kVirtualInId), std::string(kVirtualInName)}, (*client)->ports(), "MIDI Input");
    logger()->info("[midi] discovered {} input(s)", out.size());
    return out;
}

core::Result<void> MidiService::start_input(const std::string& id) {
    // An explicit choice replaces the remembered port; otherwise server_back() would later switch
    // away from it.
    lost_input_.reset();
    return open_input(id, false);
}

void MidiService::stop_input() {
    lost_input_.reset();
    close_input();
}

core::Result<void> MidiService::open_input(const std::string& id, bool by_name) {
    // The old input goes first, so a failed open leaves none running. It also drops a pending
    // learn request. lost_input_ stays untouched, which matters because server_back() passes it in
    // as `id` by reference.
    close_input();
    logger()->info("[midi] starting input {}", id);
    auto client = ports_->input_client("tarvix-midi-input");
    if (!client) {
        logger()->error("[midi] failed to create input client for {}: {}", id, client.error());
        return std::move(client).take_error();
    }
    auto channel = std::make_shared<InboundChannel>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Until the input is stored the worker belongs to this attempt: any way
    // out (an error, an exception) closes the channel and waits for the
    // worker. A port layer that failed before it got the callback, or keeps
    // it after failing, would otherwise leave the worker polling forever.
    struct StartingWorker {
        std::shared_ptr<InboundChannel> channel;
        std::thread thread;
        ~StartingWorker() {
            // After success the thread has been moved into the runtime, so nothing is left to join
            // here.
            if (!thread.joinable()) return;
            channel->close();
            thread.join();
        }
    } starting{channel,
               std::thread(midi_worker_loop, WorkerContext{channel, stop, bindings_, learn_, sink_, app_, now_})};
    // The callback holds the only sending end: releasing the connection
    // closes the channel and ends the worker.
    auto make_callback = [&] {
        // Copies of the callback share this one sender. The filter is loaded for each message, so
        // a channel change takes effect without reopening; relaxed order suffices as it guards no
        // other data.
        auto tx = std::make_shared<InboundSender>(channel);
        auto filter = input_channel_;
        return [tx, filter](const uint8_t* bytes, std::size_t size) {
            enqueue_midi_message(bytes, size, filter->load(std::memory_order_relaxed), *tx);
        };
    };
    MidiRuntime runtime;
    // Checked before any lookup, so the virtual port's id also works when `by_name` is set.
    if (id == kVirtualInId || id == kVirtualInName) {
        auto conn = (*client)->create_virtual(std::string(kVirtualInName), make_callback());
        if (!conn) return std::move(conn).take_error();
        runtime.id = kVirtualInId;
        runtime.name = kVirtualInName;
        runtime.connection = std::move(*conn);
    } else {
        auto chosen = find_port(id, (*client)->ports(), "MIDI Input", by_name);
        if (!chosen) return core::err("No MIDI input matching '" + id + "'.");
        auto conn = (*client)->connect(chosen->index, chosen->name, "tarvix-midi-callback", make_callback());
        if (!conn) return std::move(conn).take_error();
        runtime.id = std::to_string(chosen->index);
        runtime.name = std::move(chosen->name);
        runtime.connection = std::move(*conn);
    }
    runtime.stop = std::move(stop);
    // Takes the worker away from `starting`; from here close_input() is what joins it.
    runtime.worker = std::move(starting.thread);
    logger()->info("[midi] connected input {} ({})", runtime.id, runtime.name);
    input_ = std::move(runtime);
    return {};
}

void MidiService::close_input() {
    // Empties input_ at once, so a repeated call finds no runtime to stop.
    if (auto runtime = std::exchange(input_, std::nullopt)) {
        logger()->info("[midi] stopping input {} ({})", runtime->id, runtime->name);
        // The flag ends the worker here, not a closed channel: the connection holding the sender
        // is released only after the join.
        runtime->stop->store(true);
        if (runtime->worker.joinable()) runtime->worker.join();
        runtime->connection.reset();
    }
    // Runs even when no input was open. Coming after the join, it leaves no old worker that could
    // still capture for the request.
    std::lock_guard lock(learn_->mutex);
    learn_->request.reset();
}

void MidiService::server_lost() {
    if (input_ && input_->connection->on_jack()) {
        logger()->warn("[midi] input {} ({}) went with the JACK server; it reopens when a server answers", input_->id,
                       input_->name);
        // Copied before closing, which empties input_. Port "3" named "Synth" is remembered as
        // "Synth", the virtual port by its id. Inputs not on JACK keep running.
        std::string key = input_->id == kVirtualInId ? input_->id : input_->name;
        close_input();
        lost_input_ = std::move(key);
    }
    if (output_ && output_->connection->on_jack()) {
        logger()->warn("[midi] output {} ({}) went with the JACK server; it reopens when a server answers", output_->id,
                       output_->name);
        std::string key = output_->id == kVirtualOutId ? output_->id : output_->name;
        close_output();
        lost_output_ = std::move(key);
    }
}

bool MidiService::server_back() {
    if (lost_input_) {
        // On failure the key is kept, so the next call tries again; the output is tried either
        // way.
        if (auto r = open_input(*lost_input_, true); r)
            lost_input_.reset();
        else
            logger()->warn("[midi] input '{}' not reopened yet: {}", *lost_input_, r.error());
    }
    if (lost_output_) {
        open_output(*lost_output_, true);
        // open_output() returns nothing, so success is read from output_.
        if (output_) lost_output_.reset();
    }
    return !waiting_for_server();
}

MidiStatus MidiService::status() const {
    MidiStatus s;
    s.running = input_.has_value();
    if (input_) s.active_input = MidiInputDevice{input_->id, input_->name};
    s.output_running = output_.has_value();
    if (output_) s.active_output = MidiOutputDevice{output_->id, output_->name};
    // Needed for the list alone, which the worker shares; the ports are guarded by the service
    // mutex.
    std::shared_lock lock(bindings_->mutex);
    s.binding_count = bindings_->list.size();
    return s;
}

std::vector<MidiCcBinding> MidiService::bindings() const {
    std::shared_lock lock(bindings_->mutex);
    // The copy is made while the lock is held, so callers get a consistent snapshot.
    return bindings_->list;
}

core::Result<void> MidiService::begin_learn_with_options(const MidiTarget& target, bool pair_xy) {
    // Without an input no worker runs, so nothing could capture a controller.
    if (!input_) return core::err("MIDI input is not running. Start an input before learn.");
    arm_learn(*learn_, target, pair_xy, now_());
    return {};
}

core::Result<void> MidiService::set_bindings(std::vector<MidiCcBinding> list) {
    // Checked before locking: a rejected list leaves the current bindings in force. An accepted
    // one replaces them all.
    if (auto r = check_bindings(list); !r) return r;
    std::unique_lock lock(bindings_->mutex);
    bindings_->list = std::move(list);
    return {};
}

} // namespace midi
