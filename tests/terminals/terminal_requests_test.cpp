/*
 * Checks RequestScanner, which is fed terminal output piece by piece and answers the offset just
 * past the first request in that piece that a view must answer, or none. One table of cases drives
 * two tests: each case is scanned whole by a fresh scanner, then cut at every point into two
 * pieces fed in turn to one scanner. A last test feeds one scanner a run of pieces to show that a
 * request begun in earlier pieces is reported by the piece that completes it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminals/terminal_requests.hpp"

namespace quorvane {
namespace {

// One table row: a label shown on failure, the output to scan, and the offset a scan of the whole
// output must answer.
struct Case {
    const char* name;
    std::string output;
    // Just after the first request's last byte; none when nothing in it asks.
    std::optional<std::size_t> request_end;
};

// Offsets count bytes from the start of the output: the six bytes of the device status case end at
// 6. A request closed by the two-byte ST counts only up to the first byte of it, so the eight-byte
// foreground query ends at 7.
const std::vector<Case> cases = {
    {"cursor position", "\x1b[6n", 4},
    {"DEC cursor position", "\x1b[?6n", 5},
    {"device status", "ab\x1b[5n", 6},
    {"primary device attributes", "\x1b[c", 3},
    {"primary device attributes with 0", "\x1b[0c", 4},
    {"secondary device attributes", "\x1b[>c", 4},
    {"mode request", "\x1b[4$p", 5},
    {"private mode request", "\x1b[?2026$p", 9},
    {"status string ended by ST", "\x1bP$qm\x1b\\", 6},
    {"background colour ended by BEL", "\x1b]11;?\x07", 7},
    {"foreground colour ended by ST", "\x1b]10;?\x1b\\", 7},
    {"cursor colour", "\x1b]12;?\x07", 7},
    {"palette colour", "\x1b]4;1;?\x07", 8},
    {"the first of two", "x\x1b]11;?\x07\x1b[c", 8},
    {"after a finished sequence", "\x1b[1;31mred\x1b[0m\x1b[6n", 18},
    {"after a string that asks nothing", "\x1b]0;title\x07\x1b[c", 13},
    {"after a control inside the sequence", "\x1b[6\rn", 5},
    {"focus reports on", "\x1b[?1004h", 8},
    {"focus reports on with other modes", "\x1b[?25;1004;2004h", 16},
    {"focus reports off", "\x1b[?1004l", std::nullopt},
    {"another private mode", "\x1b[?10040h\x1b[?104h", std::nullopt},
    {"focus mode without its prefix", "\x1b[1004h", std::nullopt},
    {"colour setting", "\x1b]11;#102030\x07", std::nullopt},
    {"title with a question mark", "\x1b]0;what?\x07", std::nullopt},
    {"colour reset", "\x1b]110\x07\x1b]111;?\x07", std::nullopt},
    {"colour query without its separator", "\x1b]11?\x07", std::nullopt},
    {"graphic rendition", "\x1b[6m\x1b[?25h", std::nullopt},
    {"other final with a prefix", "\x1b[>4n", std::nullopt},
    {"mode request without its intermediate", "\x1b[?1p", std::nullopt},
    {"two intermediates", "\x1b[4$$p", std::nullopt},
    {"prefix after a parameter", "\x1b[1?n", std::nullopt},
    {"parameter after an intermediate", "\x1b[$1p", std::nullopt},
    {"text that looks like a request", "[6n ]11;?\x07 P$q", std::nullopt},
    {"cancelled", "\x1b[6\x18n", std::nullopt},
    {"substituted", "\x1b]11;?\x1a\x07", std::nullopt},
    {"begun again", "\x1b[6\x1b[m", std::nullopt},
    {"charset designation", "\x1b(B\x1b)0", std::nullopt},
    {"device control string of another kind", "\x1bPq#0;2;0;0;0\x1b\\", std::nullopt},
    {"status string never ended", "\x1bP$qm", std::nullopt},
    {"status string cancelled", "\x1bP$qm\x18", std::nullopt},
    {"application program command holding a question", "\x1b_11;?\x07\x1b\\", std::nullopt},
};

TEST(RequestScanner, FindsTheRequestsAViewAnswers) {
    for (const auto& c : cases) {
        // A fresh scanner for each case, so no state left by an earlier case can finish or hide a
        // request.
        RequestScanner scanner;
        EXPECT_EQ(scanner.scan(c.output), c.request_end) << c.name;
    }
}

// Output arrives in pieces cut anywhere: the request is found in the piece that completes it.
TEST(RequestScanner, FollowsRequestsAcrossPieces) {
    for (const auto& c : cases) {
        // Cuts run from 1 to one less than the length, so both pieces hold at least one byte.
        for (std::size_t cut = 1; cut < c.output.size(); ++cut) {
            RequestScanner scanner;
            auto first = scanner.scan(std::string_view(c.output).substr(0, cut));
            auto second = scanner.scan(std::string_view(c.output).substr(cut));
            // An offset from the second piece is relative to that piece, so the cut is added back:
            // cursor position cut at 2 gives 2 from the second piece, and 2 + 2 = 4.
            std::optional<std::size_t> found = first ? first : second ? std::optional(*second + cut) : std::nullopt;
            EXPECT_EQ(found, c.request_end) << c.name << ", cut at " << cut;
            // A request lying wholly in the first piece must be reported by the first scan, not
            // held back until more output arrives.
            if (c.request_end && *c.request_end <= cut) {
                EXPECT_TRUE(first) << c.name << ", cut at " << cut;
            }
        }
    }
}

TEST(RequestScanner, KeepsFollowingAfterEachPiece) {
    RequestScanner scanner;
    EXPECT_EQ(scanner.scan("\x1b[c"), 3u);
    EXPECT_EQ(scanner.scan("plain text\r\n"), std::nullopt);
    // A colour query begins here and stays open through the lone question mark; neither piece
    // reports it.
    EXPECT_EQ(scanner.scan("\x1b]11;"), std::nullopt);
    EXPECT_EQ(scanner.scan("?"), std::nullopt);
    // The 1 is relative to this piece and falls just past the first byte of the terminator, as in
    // the whole-output cases; the cursor position request after it is not reported by this scan.
    EXPECT_EQ(scanner.scan("\x1b\\\x1b[6n"), 1u);
}

}  // namespace
}  // namespace quorvane
