#pragma once
// Where a terminal's cursor is, followed from its output, so that the terminal can answer a
// program that asks for the cursor position while no view is there to answer it. Programs such
// as PowerShell's line editor ask at every prompt and wait a long while for the answer.
//
// ScreenState is not thread-safe: the reader and the commands share it under the terminal's lock.

#include <memory>
#include <string>
#include <string_view>

#include "platform/pty.hpp"

struct VTerm;

namespace quorvane {

class ScreenState {
public:
    explicit ScreenState(PtySize size = {});
    ~ScreenState();
    ScreenState(const ScreenState&) = delete;
    ScreenState& operator=(const ScreenState&) = delete;

    void resize(PtySize size);

    // Follows a piece of output (pieces may split a sequence anywhere) and answers the
    // cursor-position queries in it, "ESC [ 6 n" and "ESC [ ? 6 n", each with the cursor's place
    // at that point of the output, in order. Other queries are left to the view.
    std::string follow(std::string_view output);

private:
    struct VTermDeleter {
        void operator()(VTerm* vt) const;
    };
    std::unique_ptr<VTerm, VTermDeleter> m_vt;
    std::string m_answers;
};

}  // namespace quorvane
