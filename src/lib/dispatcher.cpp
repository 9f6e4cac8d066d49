/*
 * Queues each known request as a Job and runs its handler on the command thread or on the pool, as
 * the command's mode says. Both routes pass through run_command, which turns an exception into a
 * failed reply, and then answer, which hands that reply to the responder. Shutdown relies on
 * closing the channel to end command_loop.
 */
#include "lib/dispatcher.hpp"

#include "lib/log.hpp"

#include <pthread.h>

namespace lib {

std::string unknown_command_error(const std::string& name) { return "unknown command: " + name; }

CommandReply run_command(const CommandEntry& entry, const InvokeRequest& request) {
    core::json::Value args;
    const ArgsInput input = make_args_input(request.args, request.raw_bytes, args);
    try {
        return entry.handler(input);
    } catch (const std::exception& e) {
        log::get(log::kTargetLib)->error("command {} failed: {}", entry.info->name, e.what());
        return CommandReply{false, "command " + std::string(entry.info->name) + " failed: " + e.what()};
    } catch (...) {
        log::get(log::kTargetLib)->error("command {} failed", entry.info->name);
        return CommandReply{false, "command " + std::string(entry.info->name) + " failed"};
    }
}

Dispatcher::Dispatcher(std::shared_ptr<const Registry> registry, BlockingPool& pool)
    : registry_(std::move(registry)), pool_(pool) {
    auto [tx, rx] = unbounded<Job>();
    jobs_ = std::move(tx);
    // Started last, because command_loop uses registry_ and pool_. The loop owns the only
    // receiver.
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { command_loop(std::move(rx)); });
}

Dispatcher::~Dispatcher() {
    // Dropping the only sender lets recv drain the queue and then return nullopt; joining first
    // would wait forever.
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
}

namespace {

void answer(Responder& respond, CommandReply reply, std::string_view command) {
    // An exception leaving the command thread would terminate the process, so a failing responder
    // is only logged.
    try {
        respond(std::move(reply));
    } catch (const std::exception& e) {
        log::get(log::kTargetLib)->error("answering command {} failed: {}", command, e.what());
    } catch (...) {
        log::get(log::kTargetLib)->error("answering command {} failed", command);
    }
}

} // namespace

bool Dispatcher::invoke(InvokeRequest request, Responder respond) {
    const CommandEntry* entry = registry_->find(request.name);
    if (!entry) return false;
    // An empty responder becomes a no-op, so answer can call it without a check.
    if (!respond) respond = [](CommandReply) {};
    if (!jobs_.send(Job{entry, std::move(request), std::move(respond)}).ok()) {
        // Only reachable while the dispatcher is being destroyed.
        return false;
    }
    return true;
}

void Dispatcher::command_loop(Receiver<Job> jobs) {
    pthread_setname_np(pthread_self(), "tv-commands");
    // With an asynchronous A queued before a synchronous B, A is submitted and B runs at once, so
    // B may be answered first.
    while (auto job = jobs.recv()) {
        if (job->entry->info->mode == Mode::Sync) {
            answer(job->respond, run_command(*job->entry, job->request), job->entry->info->name);
            continue;
        }
        // Keeps the registry alive for as long as the job runs.
        pool_.submit([registry = registry_, job = std::make_shared<Job>(std::move(*job))] {
            answer(job->respond, run_command(*job->entry, job->request), job->entry->info->name);
        });
    }
}

} // namespace lib
