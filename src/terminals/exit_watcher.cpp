#include <cstdint>

#include <fmt/core.h>

#include "base/log.hpp"
#include "platform/process.hpp"
#include "terminals/terminal_threads.hpp"

namespace quorvane {

namespace {

// The code reported when the shell's end could not be observed.
constexpr std::uint32_t unknown_exit_code = 4294967295U;

}  // namespace

void run_exit_watcher(std::shared_ptr<EventSink> events, std::string id, std::shared_ptr<PtyProcess> pty,
                      std::shared_ptr<TerminalRegistry> registry) {
    // Not reaped yet: the session is ended by the shell's id, which must not be free for another
    // process to take until then.
    auto exited = wait_until_exited(pty->process.get());
    std::uint32_t code = exited ? *exited : unknown_exit_code;

    // A shell that ended by itself may have left children behind; they go with its session.
    close_pty(*pty);
    // The session is closed for good now (close_pty never ends it twice), so the id may go.
    (void)wait_for_exit(pty->process.get());
    registry->remove(id);
    save_processes(*registry);

    nlohmann::ordered_json payload;
    payload["id"] = id;
    payload["code"] = code;
    if (auto sent = events->emit("terminal://exit", std::move(payload)); !sent) {
        log_line(LogLevel::warn, fmt::format("emit exit failed: {}", sent.error().message));
    }
}

}  // namespace quorvane
