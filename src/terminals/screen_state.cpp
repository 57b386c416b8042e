#include "terminals/screen_state.hpp"

#include <algorithm>
#include <regex>

#include <vterm.h>

#include "base/unicode_text.hpp"
#include "terminals/term_buf.hpp"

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

ScreenState::ScreenState(PtySize size) : m_size(size) { start_afresh(); }

ScreenState::~ScreenState() = default;

void ScreenState::start_afresh() {
    m_vt.reset(vterm_new(m_size.rows, m_size.cols));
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

void ScreenState::resize(PtySize size) {
    m_size = size;
    vterm_set_size(m_vt.get(), size.rows, size.cols);
}

std::string ScreenState::follow(std::string_view output) {
    vterm_input_write(m_vt.get(), output.data(), output.size());
    m_followed += output.size();
    return std::exchange(m_answers, {});
}

void ScreenState::catch_up(const TermBuf& buffer, std::uint64_t upto) {
    if (upto <= m_followed) return;
    std::uint64_t from = m_followed;
    const bool afresh = from < buffer.start();
    if (afresh) {
        start_afresh();
        from = buffer.start();
    }
    const std::uint64_t end = std::min(upto, buffer.total());
    if (from < end) {
        auto pieces = buffer.tail(static_cast<std::size_t>(buffer.total() - from));
        // Only the output up to `end`: what follows it is the caller's to follow.
        std::size_t beyond = static_cast<std::size_t>(buffer.total() - end);
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            const std::size_t cut = std::min(beyond, it->size());
            it->remove_suffix(cut);
            beyond -= cut;
        }
        bool skipping = afresh;
        for (std::string_view piece : pieces) {
            while (skipping && !piece.empty() && is_utf8_continuation(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
            if (!piece.empty()) skipping = false;
            vterm_input_write(m_vt.get(), piece.data(), piece.size());
        }
    }
    m_answers.clear();
    m_followed = upto;
}

}  // namespace quorvane
