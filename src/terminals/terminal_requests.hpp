#pragma once
// Finds, in a terminal's output, the requests a terminal view answers by typing its answer as
// input: device status and cursor position, device attributes, mode and status-string requests,
// colour queries, and turning focus reports on (answered with the focus as it is). The reader
// notes who was running when one went by, so that an answer that comes back after the asking
// program ended is not typed at the shell in its place.
//
// Only the requests matter, not the screen: the scanner follows the escape-sequence grammar just
// far enough to tell where a sequence ends and which one it is. Not thread-safe: the reader owns it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

class RequestScanner {
public:
    // Follows a piece of output (pieces may split a sequence anywhere) and answers the position
    // just after the last byte of the first request that ends in it, or none.
    std::optional<std::size_t> scan(std::string_view output);

private:
    enum class State : std::uint8_t { ground, escape, csi, osc, dcs, dcs_body, ignored_string };
    // Whether the byte ends a request.
    bool step(unsigned char byte);
    void begin_sequence(State state);
    bool control_sequence_step(unsigned char byte);
    void end_parameter();
    bool final_byte(unsigned char byte);
    bool control_string_step(unsigned char byte);

    State m_state = State::ground;
    // The sequence being read: its prefix ('?', '>', ...), its intermediates and how it went.
    char m_prefix = 0;
    char m_intermediate = 0;
    bool m_several_intermediates = false;
    bool m_parameters = false;
    std::uint32_t m_parameter = 0;     // the number being read
    bool m_sets_focus_reports = false;  // one of the numbers was the focus-report mode
    bool m_malformed = false;
    // A colour query: the number before the first ';' of an operating-system command, and
    // whether a '?' followed it.
    std::uint32_t m_osc_number = 0;
    bool m_osc_number_done = false;
    bool m_osc_asks = false;
    bool m_status_string_request = false;
};

}  // namespace quorvane
