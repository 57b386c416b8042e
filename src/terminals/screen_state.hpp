#pragma once
// Where a terminal's cursor is, followed from its output, so that the terminal can answer a
// program that asks for the cursor position while no view is there to answer it. Programs such
// as PowerShell's line editor ask at every prompt and wait a long while for the answer.
//
// While a view is attached, the view follows the output and answers; the screen is left behind
// then, as following costs more than reading the console does, and catches up from the kept
// output once it is needed again.
//
// ScreenState is not thread-safe: the reader and the commands share it under the terminal's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pty.hpp"

struct VTerm;

namespace quorvane {

class TermBuf;

class ScreenState {
public:
    explicit ScreenState(PtySize size = {});
    ~ScreenState();
    ScreenState(const ScreenState&) = delete;
    ScreenState& operator=(const ScreenState&) = delete;

    void resize(PtySize size);

    // Follows the next piece of output (pieces may split a sequence anywhere) and answers the
    // cursor-position queries in it, "ESC [ 6 n" and "ESC [ ? 6 n", each with the cursor's place
    // at that point of the output, in order. Other queries are left to the view.
    std::string follow(std::string_view output);

    // The output offset followed so far: every byte given to follow or catch_up counts.
    std::uint64_t followed() const { return m_followed; }

    // Follows the buffer's output from followed() up to `upto` without answering it: its queries
    // were a view's to answer. Where part of that output is no longer kept, the screen starts
    // afresh from the oldest byte kept (past the tail of a character whose start went), as a view
    // attaching then starts afresh from it.
    void catch_up(const TermBuf& buffer, std::uint64_t upto);

private:
    struct VTermDeleter {
        void operator()(VTerm* vt) const;
    };
    void start_afresh();

    PtySize m_size;
    std::unique_ptr<VTerm, VTermDeleter> m_vt;
    std::string m_answers;
    std::uint64_t m_followed = 0;
};

}  // namespace quorvane
