#pragma once
// Who asked the requests in a terminal's output. A program that asks the terminal something (its
// background colour, its attributes) and ends before the view's answer arrives leaves the answer
// to whoever reads the input next: the shell, which takes it for typed text. The reader notes
// which programs the shell ran when a request went by; an answer that arrives once every one of
// them has ended is dropped.
//
// RequestAskers is not thread-safe: the reader and the commands share it under the output lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "terminals/tracked_process.hpp"

namespace quorvane {

class RequestAskers {
public:
    // Answers come back within moments; beyond this many pieces of output with requests, the
    // oldest are forgotten and their answers delivered as any input.
    static constexpr std::size_t kept_pieces = 64;

    // Notes the programs running when a piece of output, up to offset `end`, carried requests,
    // the first of which ends at offset `first_request_end`.
    void record(std::uint64_t first_request_end, std::uint64_t end, std::vector<TrackedProcess> askers);

    // Output without requests, up to offset `end`, followed the newest piece while the view was
    // attached. The window shell merges a terminal's data events, so the view may write it in one
    // piece with the request and mark the answer with its end: the newest piece reaches that far.
    void extend(std::uint64_t end);

    // The programs noted for the piece of output holding a request that an answer marked
    // `answer_to` replies to: the view marks an answer with the end offset of the output it was
    // parsing. None when no noted piece holds such a request.
    std::optional<std::vector<TrackedProcess>> askers_of(std::uint64_t answer_to) const;

private:
    struct Piece {
        std::uint64_t first_request_end;
        std::uint64_t end;
        std::vector<TrackedProcess> askers;
    };
    std::deque<Piece> m_pieces;  // oldest first, in offset order
};

// The programs a shell runs at this moment, its children, each with its creation time. When the
// shell is the launcher of PowerShell installed as a .NET tool, the real shell's children count.
std::vector<TrackedProcess> programs_of_shell(std::uint32_t shell_pid);

// Whether an answer to the requests these programs asked arrives too late: they were programs the
// shell ran (the shell's own requests have no askers here), and all of them have ended.
bool every_asker_ended(const std::vector<TrackedProcess>& askers);

}  // namespace quorvane
