#include "lib/dispatcher.hpp"

#include "core/json/parse.hpp"
#include "lib/log.hpp"

#include <pthread.h>

namespace lib {

std::string unknown_command_error(const std::string& name) { return "unknown command: " + name; }

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" expected a value for key ").append(key).append(
        " but the call carried a bytes payload");
    return out;
}

namespace {

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

} // namespace

CommandReply run_command(const CommandEntry& entry, const InvokeRequest& request) {
    ArgsInput input;
    core::json::Node args;
    if (request.raw_bytes) {
        input.raw_bytes = true;
    } else if (!blank(request.args)) {
        auto parsed = core::json::parse_arguments(request.args);
        if (parsed.ok()) {
            args = std::move(parsed.value());
            input.object = &args;
        } else {
            input.parse_error = parsed.error();
        }
    }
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
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { command_loop(std::move(rx)); });
}

Dispatcher::~Dispatcher() {
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
}

bool Dispatcher::invoke(InvokeRequest request, Responder respond) {
    const CommandEntry* entry = registry_->find(request.name);
    if (!entry) return false;
    if (!jobs_.send(Job{entry, std::move(request), std::move(respond)}).ok()) {
        // Only reachable while the dispatcher is being destroyed.
        return false;
    }
    return true;
}

void Dispatcher::command_loop(Receiver<Job> jobs) {
    pthread_setname_np(pthread_self(), "tv-commands");
    while (auto job = jobs.recv()) {
        if (job->entry->info->mode == Mode::Sync) {
            auto reply = run_command(*job->entry, job->request);
            job->respond(std::move(reply));
            continue;
        }
        // Keeps the registry alive for as long as the job runs.
        pool_.submit([registry = registry_, job = std::make_shared<Job>(std::move(*job))] {
            auto reply = run_command(*job->entry, job->request);
            job->respond(std::move(reply));
        });
    }
}

} // namespace lib
