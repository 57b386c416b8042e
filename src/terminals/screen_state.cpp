#include "terminals/screen_state.hpp"

#include <regex>

#include <vterm.h>

namespace quorvane {

namespace {

// A cursor position report, plain or in the DEC form: ESC [ row ; column R, or ESC [ ? row ;
// column R. libvterm also answers other queries; only these are the terminal's to answer.
bool is_cursor_report(std::string_view answer) {
    static const std::regex report("\x1b\\[\\??[0-9]+;[0-9]+R");
    return std::regex_match(answer.begin(), answer.end(), report);
}

}  // namespace

void ScreenState::VTermDeleter::operator()(VTerm* vt) const { vterm_free(vt); }

ScreenState::ScreenState(PtySize size) : m_vt(vterm_new(size.rows, size.cols)) {
    vterm_set_utf8(m_vt.get(), 1);
    // libvterm writes each answer whole, in one call.
    vterm_output_set_callback(
        m_vt.get(),
        [](const char* bytes, std::size_t length, void* user) {
            std::string_view answer(bytes, length);
            if (is_cursor_report(answer)) static_cast<ScreenState*>(user)->m_answers.append(answer);
        },
        this);
    vterm_state_reset(vterm_obtain_state(m_vt.get()), 1);
}

ScreenState::~ScreenState() = default;

void ScreenState::resize(PtySize size) { vterm_set_size(m_vt.get(), size.rows, size.cols); }

std::string ScreenState::follow(std::string_view output) {
    vterm_input_write(m_vt.get(), output.data(), output.size());
    return std::exchange(m_answers, {});
}

}  // namespace quorvane
