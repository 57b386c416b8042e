#pragma once
// The threads each terminal runs: the output reader and the exit watcher (the input writer is
// InputQueue::run_writer). Nobody waits for them; each holds what it uses.

#include <memory>
#include <string>
#include <string_view>

#include "base/events.hpp"
#include "platform/unique_fd.hpp"
#include "terminals/registry.hpp"

namespace quorvane {

// Reads the console's output into the terminal's buffer and tells the page: data events while a
// view is attached, one activity event otherwise. Ends with the output, or when the console is
// closed (after draining what is left).
void run_output_reader(std::shared_ptr<EventSink> events, std::string id, std::shared_ptr<Terminal> terminal, UniqueFd output);

// Waits for the shell to end, closes what is left of its terminal, removes it from the registry
// and reports "terminal://exit".
void run_exit_watcher(std::shared_ptr<EventSink> events, std::string id, std::shared_ptr<PtyProcess> pty,
                      std::shared_ptr<TerminalRegistry> registry);

// Answers the cursor-position queries in a new chunk of output when no view is attached to answer
// them; only those arriving now, never those replayed to a view later. The screen follows the
// output only then, first catching up with what the view had. Called with the terminal's output
// lock held, after the chunk was appended.
void answer_cursor_queries(Terminal& terminal, std::string_view chunk);

// Hands new output to the attached view, or reports activity to a detached one. Called with the
// terminal's output lock held, after the chunk was appended.
void deliver_output(EventSink& events, const std::string& id, Terminal& terminal);

}  // namespace quorvane
