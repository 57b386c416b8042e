/*
 * Checks the rules for restoring a window. A saved position is used only if enough of the window
 * lands inside some work area, and a saved size only if some screen holds it. A maximized exit
 * keeps the earlier placement. window.json is read and written strictly, and any damaged file
 * falls back to a default WindowState.
 */
#include "app/window_placement.hpp"

#include <gtest/gtest.h>

#include "base/json_strict.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::read_text;
using testing::write_text;

// One monitor whose work area is 1920 wide and 1040 high at the origin; most cases measure against
// its edges.
const std::vector<WorkArea> one_screen = {{0, 0, 1920, 1040}};

TEST(WindowPlacement, SavedPositionIsUsedOnlyWhereTheWindowCanBeReached) {
    struct Case {
        const char* what;
        WindowState saved;
        std::vector<WorkArea> areas;
        std::optional<Point> expected;
    };
    // With width 1200, x = -1101 leaves 99 pixels on the screen (-1101 + 1200) and is refused,
    // while x = -1100 leaves 100 and is used. x = 1820 also leaves 1920 - 1820 = 100. Vertically,
    // the top must be at least 51 pixels above the 1040 bottom (989 is used, 990 is not), and a
    // negative y is refused.
    const Case cases[] = {
        {"on the screen", {100, 80, 1200, 800}, one_screen, Point{100, 80}},
        {"99 pixels across the left edge", {-1101, 80, 1200, 800}, one_screen, std::nullopt},
        {"100 pixels across the left edge", {-1100, 80, 1200, 800}, one_screen, Point{-1100, 80}},
        {"100 pixels across the right edge", {1820, 80, 1200, 800}, one_screen, Point{1820, 80}},
        {"top at bottom minus 50", {100, 990, 1200, 800}, one_screen, std::nullopt},
        {"top at bottom minus 51", {100, 989, 1200, 800}, one_screen, Point{100, 989}},
        {"title bar above the work area", {100, -1, 1200, 800}, one_screen, std::nullopt},
        {"on a monitor that was unplugged", {2500, 80, 1200, 800}, one_screen, std::nullopt},
        {"on the second monitor", {2500, 80, 1200, 800}, {{0, 0, 1920, 1040}, {1920, 0, 2560, 1400}}, Point{2500, 80}},
        {"no monitors known", {100, 80, 1200, 800}, {}, std::nullopt},
        // 32-bit sums would wrap here and land the window on the screen.
        {"edges at the ends of the range", {INT32_MAX - 50, 80, UINT32_MAX, 800}, one_screen, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usable_position(c.saved, c.areas), c.expected) << c.what;
}

TEST(WindowPlacement, OnlyASizeSomeScreenHoldsIsApplied) {
    struct Case {
        WindowState saved;
        bool fits;
    };
    // A zero side never fits, a size equal to the work area fits, and one pixel wider than it does
    // not.
    const Case cases[] = {
        {{0, 0, 1200, 800}, true},
        {{0, 0, 0, 800}, false},
        {{0, 0, 1200, 0}, false},
        {{0, 0, 1920, 1040}, true},
        {{0, 0, 1921, 800}, false},
        {{0, 0, 40000, 30000}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(size_fits(c.saved, one_screen), c.fits) << c.saved.width << "x" << c.saved.height;
    // A 32768 side is refused even though the 40000-square area would hold it, so a limit applies
    // besides the screens' sizes.
    EXPECT_FALSE(size_fits({0, 0, 32768, 800}, {{0, 0, 40000, 40000}})) << "above what a window system accepts";
}

TEST(WindowPlacement, MaximizedExitKeepsTheEarlierPlacement) {
    const WindowState earlier{100, 80, 1200, 800, false};
    // When the window is maximized, the position and size passed in are dropped: the earlier
    // unmaximized placement is kept and only the flag is set.
    EXPECT_EQ(state_to_save(earlier, true, Point{0, 0}, 1920, 1040), (WindowState{100, 80, 1200, 800, true}));
    // With no earlier placement, a maximized exit saves zeros for the position and size.
    EXPECT_EQ(state_to_save(WindowState{}, true, Point{0, 0}, 1920, 1040), (WindowState{0, 0, 0, 0, true}));
    // When the window is not maximized, the current position and size are saved as they are.
    EXPECT_EQ(state_to_save(earlier, false, Point{300, 200}, 1000, 700), (WindowState{300, 200, 1000, 700, false}));
}

TEST(WindowPlacement, FileRoundTripsAndDamageGivesTheDefault) {
    TempFolder temp;
    write_window_state(temp.path(), WindowState{-5, 80, 1200, 800, true});
    // The file is an object indented by two spaces, with keys in the order x, y, width, height,
    // maximized and no final newline; a negative x is written unchanged.
    EXPECT_EQ(read_text(temp / "window.json"), "{\n  \"x\": -5,\n  \"y\": 80,\n  \"width\": 1200,\n  \"height\": 800,\n  \"maximized\": true\n}");
    EXPECT_EQ(read_window_state(temp.path()), (WindowState{-5, 80, 1200, 800, true}));

    // Truncated text, a non-object, a fraction, a negative width, a value beyond the 32-bit range,
    // a repeated key and an integer where a boolean belongs each make the whole file count as
    // damaged.
    for (const char* damaged : {"{\"width\": 1200", "[]", "{\"x\": 1.5}", "{\"width\": -1}", "{\"x\": 3000000000}", "{\"x\": 1, \"x\": 2}",
                                "{\"maximized\": 1}"}) {
        write_text(temp / "window.json", damaged);
        EXPECT_EQ(read_window_state(temp.path()), WindowState{}) << damaged;
    }
    // Unknown keys are skipped and missing ones read as zero, so this file does not count as
    // damaged.
    write_text(temp / "window.json", R"({"width": 640, "other": true})");
    EXPECT_EQ(read_window_state(temp.path()), (WindowState{0, 0, 640, 0, false})) << "missing members are zero";
}

}  // namespace
}  // namespace quorvane
