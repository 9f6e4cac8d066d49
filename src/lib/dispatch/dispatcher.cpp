/*
 * Takes requests from callers, queues them to one command thread and sees that each outcome
 * reaches its responder. `invoke` looks the name up and queues a job; `command_loop` then runs it
 * in place, passes it to a side lane or submits it to the pool. All three ways end in
 * `run_command` followed by `answer`. Closing a channel's sender is what ends the thread reading
 * from it, so the destructor closes them in the order the jobs flow.
 */
#include "lib/dispatch/dispatcher.hpp"

#include "lib/support/folder_leases.hpp"
#include "lib/support/log.hpp"

#include <pthread.h>

namespace lib {

std::string unknown_command_error(const std::string& name) { return "unknown command: " + name; }

std::string out_of_memory_error(std::string_view command, std::size_t args_bytes) {
    return "command " + std::string(command) + " failed: not enough memory for a request of " +
           std::to_string(args_bytes) + " bytes";
}

CommandReply run_command(const CommandEntry& entry, const InvokeRequest& request) {
    const std::string_view name = entry.info->name;
    try {
        // Read inside the try: the parsed arguments are the request's largest
        // allocation.
        core::json::Value args;
        // `args` is declared before `input` in the same block, so the parsed value lives until the
        // handler has returned.
        const ArgsInput input = make_args_input(request.args, request.raw_bytes, args);
        return entry.handler(input);
    } catch (const std::bad_alloc&) {
        // By now unwinding has freed the parsed arguments, which leaves room for building this
        // text. The size reported is that of the argument text, not of the allocation that failed.
        std::string text = out_of_memory_error(name, request.args.size());
        log::get(log::kTargetLib)->error("{}", text);
        return CommandReply{false, std::move(text)};
    } catch (const std::exception& e) {
        log::get(log::kTargetLib)->error("command {} failed: {}", name, e.what());
        return CommandReply{false, "command " + std::string(name) + " failed: " + e.what()};
    } catch (...) {
        log::get(log::kTargetLib)->error("command {} failed", name);
        return CommandReply{false, "command " + std::string(name) + " failed"};
    }
}

namespace {

// Stops exceptions from the responder here: one that escaped a lane's or the command thread's
// function would end the process through std::terminate.
void answer(Responder& respond, CommandReply reply, std::string_view command) {
    try {
        respond(std::move(reply));
    } catch (const std::exception& e) {
        log::get(log::kTargetLib)->error("answering command {} failed: {}", command, e.what());
    } catch (...) {
        log::get(log::kTargetLib)->error("answering command {} failed", command);
    }
}

} // namespace

Dispatcher::Dispatcher(std::shared_ptr<const Registry> registry, BlockingPool& pool)
    : registry_(std::move(registry)), pool_(pool) {
    // The lanes are set up before the command thread, which may send to them as soon as it
    // receives its first job.
    for (auto [lane, name] : {std::pair{&files_, "tv-files"}, std::pair{&midi_, "tv-midi"}}) {
        auto [tx, rx] = unbounded<Job>();
        lane->jobs = std::move(tx);
        lane->thread = std::thread([name = name, rx = std::move(rx)]() mutable {
            pthread_setname_np(pthread_self(), name);
            while (auto job = rx.recv())
                answer(job->respond, run_command(*job->entry, job->request), job->entry->info->name);
        });
    }
    auto [tx, rx] = unbounded<Job>();
    jobs_ = std::move(tx);
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { command_loop(std::move(rx)); });
}

Dispatcher::~Dispatcher() {
    // Without its sender the command thread's receive loop ends and the join can return. The lane
    // senders must stay open until then, as queued jobs may still be bound for them.
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
    // The command thread has handed over its last job to each lane.
    for (SideLane* lane : {&files_, &midi_}) {
        lane->jobs.reset();
        if (lane->thread.joinable()) lane->thread.join();
    }
}

Dispatcher::SideLane* Dispatcher::side_lane(Lane lane) {
    switch (lane) {
        case Lane::Commands: return nullptr;
        case Lane::Files: return &files_;
        case Lane::Midi: return &midi_;
    }
    return nullptr;
}

bool Dispatcher::invoke(InvokeRequest request, Responder respond) {
    // The pointer stays valid while the job waits: `registry_` keeps the registry alive, and each
    // entry sits in a heap slot of its own. A command that is declared but has no handler is also
    // refused here.
    const CommandEntry* entry = registry_->find(request.name);
    if (!entry) return false;
    if (!respond) respond = [](CommandReply) {};
    // A folder the arguments name a file in (an extracted session's) stays
    // until the command has answered.
    if (auto lease = leases::lease_folders_in(request.args))
        respond = [respond = std::move(respond), lease = std::move(lease)](CommandReply r) { respond(std::move(r)); };
    // Moves the request away, so the name lookup and the folder lease, which both read it, have to
    // come first.
    if (!jobs_.send(Job{entry, std::move(request), std::move(respond)}).ok()) {
        // Only reachable while the dispatcher is being destroyed.
        return false;
    }
    return true;
}

void Dispatcher::command_loop(Receiver<Job> jobs) {
    pthread_setname_np(pthread_self(), "tv-commands");
    while (auto job = jobs.recv()) {
        const CommandInfo& info = *job->entry->info;
        if (info.mode == Mode::Sync) {
            // Reached for synchronous commands only; an asynchronous one goes to the pool whatever
            // its lane. A null lane means the command runs right here.
            if (SideLane* lane = side_lane(info.lane)) {
                // The lane threads outlive this one, so the send only fails in theory.
                Responder respond = job->respond;
                // The job is moved from even if the send fails, hence the copy of its responder.
                // `info` belongs to the registry and is still valid afterwards.
                if (!lane->jobs.send(std::move(*job)).ok())
                    answer(respond, {false, std::string(kClosedChannelError)}, info.name);
                continue;
            }
            answer(job->respond, run_command(*job->entry, job->request), info.name);
            continue;
        }
        // Keeps the registry alive for as long as the job runs.
        pool_.submit([registry = registry_, job = std::make_shared<Job>(std::move(*job))] {
            // Uses nothing of the dispatcher itself, which may be gone before the pool gets to
            // this job.
            answer(job->respond, run_command(*job->entry, job->request), job->entry->info->name);
        });
    }
}

} // namespace lib
