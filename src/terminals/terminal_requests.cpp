#include "terminals/terminal_requests.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane {

namespace {

constexpr unsigned char esc = 0x1b;
constexpr unsigned char bel = 0x07;
// Cancel and substitute abandon any sequence.
constexpr unsigned char can = 0x18;
constexpr unsigned char sub = 0x1a;

// The colour a "?" queries in an operating-system command: palette, foreground, background, cursor.
bool is_colour_query_number(std::uint32_t number) { return number == 4 || number == 10 || number == 11 || number == 12; }

// Beyond any number that matters; keeps a number from overflowing.
constexpr std::uint32_t osc_number_cap = 1000;
constexpr std::uint32_t parameter_cap = 100000;

// The private mode whose setting is answered at once with a focus report.
constexpr std::uint32_t focus_reports_mode = 1004;

// Device status and cursor position (n, ?n), device attributes (c, >c), modes ($p, ?$p), and
// turning focus reports on (?1004h).
bool is_answered_control_sequence(char prefix, char intermediate, unsigned char final, bool sets_focus_reports) {
    switch (final) {
    case 'h':
        return intermediate == 0 && prefix == '?' && sets_focus_reports;
    case 'n':
        return intermediate == 0 && (prefix == 0 || prefix == '?');
    case 'c':
        return intermediate == 0 && (prefix == 0 || prefix == '>');
    case 'p':
        return intermediate == '$' && (prefix == 0 || prefix == '?');
    default:
        return false;
    }
}

}  // namespace

std::optional<std::size_t> RequestScanner::scan(std::string_view output) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < output.size(); ++i) {
        // Outside a sequence only an escape matters (cancel and substitute leave it there): text,
        // most of any output, is passed over at memchr's pace rather than a byte at a time.
        if (m_state == State::ground) {
            const void* escape = std::memchr(output.data() + i, esc, output.size() - i);
            if (escape == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const char*>(escape) - output.data());
        }
        if (step(static_cast<unsigned char>(output[i])) && !first) first = i + 1;
    }
    return first;
}

void RequestScanner::begin_sequence(State state) {
    m_state = state;
    m_prefix = 0;
    m_intermediate = 0;
    m_several_intermediates = false;
    m_parameters = false;
    m_parameter = 0;
    m_sets_focus_reports = false;
    m_malformed = false;
    m_osc_number = 0;
    m_osc_number_done = false;
    m_osc_asks = false;
    m_status_string_request = false;
}

bool RequestScanner::step(unsigned char byte) {
    if (byte == can || byte == sub) {
        m_state = State::ground;
        return false;
    }
    switch (m_state) {
    case State::ground:
        if (byte == esc) begin_sequence(State::escape);
        return false;
    case State::escape:
        if (byte == esc) begin_sequence(State::escape);
        else if (byte == '[' && m_intermediate == 0) begin_sequence(State::csi);
        else if (byte == ']' && m_intermediate == 0) begin_sequence(State::osc);
        else if (byte == 'P' && m_intermediate == 0) begin_sequence(State::dcs);
        else if ((byte == 'X' || byte == '^' || byte == '_') && m_intermediate == 0) begin_sequence(State::ignored_string);
        else if (byte >= 0x20 && byte <= 0x2f) m_intermediate = static_cast<char>(byte);
        else if (byte >= 0x30 && byte <= 0x7e) m_state = State::ground;
        return false;
    case State::csi:
    case State::dcs:
        return control_sequence_step(byte);
    case State::osc:
    case State::dcs_body:
    case State::ignored_string:
        return control_string_step(byte);
    }
    return false;
}

// The parameters, intermediates and final byte of a control sequence, or of the head of a
// device control string.
bool RequestScanner::control_sequence_step(unsigned char byte) {
    if (byte == esc) {
        begin_sequence(State::escape);
        return false;
    }
    if (byte < 0x20 || byte == 0x7f) return false;  // controls inside a sequence are carried out, not part of it
    if (byte >= 0x80) {
        m_malformed = true;
    } else if (byte >= 0x3c && byte <= 0x3f) {
        // A private prefix comes first and alone.
        if (m_prefix != 0 || m_parameters || m_intermediate != 0) m_malformed = true;
        m_prefix = static_cast<char>(byte);
    } else if (byte >= 0x30 && byte <= 0x3b) {
        if (m_intermediate != 0) m_malformed = true;
        m_parameters = true;
        if (byte <= '9') {
            m_parameter = std::min<std::uint32_t>(m_parameter * 10 + (byte - '0'), parameter_cap);
        } else {
            end_parameter();
        }
    } else if (byte >= 0x20 && byte <= 0x2f) {
        if (m_intermediate != 0) m_several_intermediates = true;
        m_intermediate = static_cast<char>(byte);
    } else {
        return final_byte(byte);
    }
    return false;
}

void RequestScanner::end_parameter() {
    if (m_parameter == focus_reports_mode) m_sets_focus_reports = true;
    m_parameter = 0;
}

bool RequestScanner::final_byte(unsigned char byte) {
    end_parameter();
    const bool well_formed = !m_malformed && !m_several_intermediates;
    if (m_state == State::dcs) {
        // Only the string's end makes the request whole.
        m_status_string_request = well_formed && m_prefix == 0 && m_intermediate == '$' && byte == 'q';
        m_state = State::dcs_body;
        return false;
    }
    m_state = State::ground;
    return well_formed && is_answered_control_sequence(m_prefix, m_intermediate, byte, m_sets_focus_reports);
}

// An operating-system command ends at BEL or at the escape that starts its terminator; a device
// control string at that escape only. Cancelled strings ask nothing.
bool RequestScanner::control_string_step(unsigned char byte) {
    if (byte == esc || (byte == bel && m_state == State::osc)) {
        const bool request = m_state == State::osc ? m_osc_number_done && m_osc_asks && is_colour_query_number(m_osc_number)
                                                   : m_state == State::dcs_body && m_status_string_request;
        if (byte == esc) begin_sequence(State::escape);
        else m_state = State::ground;
        return request;
    }
    if (m_state != State::osc) return false;
    if (m_osc_number_done) {
        if (byte == '?') m_osc_asks = true;
    } else if (byte >= '0' && byte <= '9') {
        m_osc_number = std::min<std::uint32_t>(m_osc_number * 10 + (byte - '0'), osc_number_cap);
    } else if (byte == ';') {
        m_osc_number_done = true;
    } else {
        m_osc_number = osc_number_cap;  // not a number: no command that asks
    }
    return false;
}

}  // namespace quorvane
