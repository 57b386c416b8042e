// The UI kit as the real web view draws it: the gallery page (built next to the page, with the
// page's own style sheet and fonts) shows a menu, dialogs and toasts in the light theme, then in
// the dark one, and asks for a snapshot after each. The snapshots are kept as PNG files for people
// to look at; the checks hold them and the page's computed colours to the style sheet's tokens.

#include <cairo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/load_app_state.hpp"
#include "base/app_state.hpp"
#include "shell/app_window.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// Everything under the gallery folder, and nothing outside it.
std::optional<ServedFile> serve_gallery(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos) return std::nullopt;
    const fs::path file = fs::path(QUORVANE_GALLERY_DIR) / path.substr(1);
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"},              {".woff", "font/woff"},
    };
    auto type = types.find(file.extension().string());
    if (type == types.end()) return std::nullopt;
    auto bytes = read_whole(file);
    if (!bytes) return std::nullopt;
    return ServedFile{std::move(*bytes), type->second};
}

// The value of a custom property in the built style sheet's rules for one selector (":root" or
// ":root[data-theme=dark]"); a later rule wins, as in the cascade. Quotes and spaces in the
// selector are ignored, since the minifier may drop them.
std::optional<std::string> css_token(const std::string& css, std::string_view selector, std::string_view name) {
    auto normalise = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (c != '"' && c != '\'' && c != ' ' && c != '\n') out += c;
        }
        return out;
    };
    std::optional<std::string> value;
    std::size_t start = 0;
    while (true) {
        const auto open = css.find('{', start);
        if (open == std::string::npos) break;
        const auto close = css.find('}', open);
        if (close == std::string::npos) break;
        // The selector runs back to the end of the previous rule.
        const auto previous = css.rfind('}', open);
        const auto selector_start = previous == std::string::npos || previous < start ? start : previous + 1;
        if (normalise(std::string_view(css).substr(selector_start, open - selector_start)) == selector) {
            const std::string body = css.substr(open + 1, close - open - 1);
            const std::string key = std::string(name) + ":";
            if (auto at = body.find(key); at != std::string::npos) {
                auto end = body.find(';', at);
                std::string raw = body.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
                raw.erase(0, raw.find_first_not_of(' '));
                raw.erase(raw.find_last_not_of(' ') + 1);
                value = raw;
            }
        }
        start = close + 1;
    }
    return value;
}

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
    double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// "#rrggbb" or "#rgb", as the style sheet writes its tokens.
std::optional<Rgb> from_hex(const std::string& hex) {
    std::string digits = hex.starts_with('#') ? hex.substr(1) : hex;
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    auto channel = [&](int i) { return std::stoi(digits.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16); };
    return Rgb{channel(0), channel(1), channel(2)};
}

// "rgb(r, g, b)", as getComputedStyle reports an opaque colour.
std::optional<Rgb> from_computed(const json& value) {
    if (!value.is_string()) return std::nullopt;
    Rgb c;
    if (std::sscanf(value.get<std::string>().c_str(), "rgb(%d, %d, %d)", &c.r, &c.g, &c.b) != 3) return std::nullopt;
    return c;
}

// What one PNG holds: how many distinct colours, their mean luminance, and a way to read a pixel.
struct Picture {
    cairo_surface_t* surface = nullptr;
    explicit Picture(const fs::path& file) : surface(cairo_image_surface_create_from_png(file.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    Rgb at(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
        // Opaque pixels carry their colour unscaled by alpha.
        return Rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff), static_cast<int>(pixel & 0xff)};
    }
    std::size_t colours() const {
        std::set<std::uint32_t> seen;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                const Rgb c = at(x, y);
                seen.insert(static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b));
            }
        }
        return seen.size();
    }
    double mean_luminance() const {
        double sum = 0;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) sum += at(x, y).luminance();
        }
        return sum / (static_cast<double>(width()) * height());
    }
};

// One snapshot in flight: WebKit finishes it on the window's thread while the command's body
// waits on the pool, so the page's promise settles only once the file is written.
struct SnapshotJob {
    fs::path file;
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::string error;

    void finish(std::string why) {
        std::lock_guard lock(mutex);
        if (finished) return;
        finished = true;
        error = std::move(why);
        finished_cv.notify_all();
    }
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<SnapshotJob>> job(static_cast<std::shared_ptr<SnapshotJob>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        (*job)->finish(std::string("snapshot failed: ") + (error ? error->message : "no surface"));
        g_clear_error(&error);
        return;
    }
    const cairo_status_t written = cairo_surface_write_to_png(surface, (*job)->file.c_str());
    cairo_surface_destroy(surface);
    (*job)->finish(written == CAIRO_STATUS_SUCCESS ? "" : std::string("writing the PNG failed: ") + cairo_status_to_string(written));
}

class GalleryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the shell tests need a display (run under xvfb-run)"; }

    static bool run_until(const std::function<bool()>& done, int seconds = 60) {
        return testing::run_main_loop_until(done, seconds);
    }
};

TEST_F(GalleryTest, UiKitRendersInBothThemesWithTheStyleSheetsColours) {
    const auto page_html = read_whole(fs::path(QUORVANE_GALLERY_DIR) / "index.html");
    ASSERT_TRUE(page_html) << "the gallery is not built in " << QUORVANE_GALLERY_DIR;
    const auto sheet_start = page_html->find("/assets/index-");
    ASSERT_NE(sheet_start, std::string::npos) << *page_html;
    const auto sheet_path = page_html->substr(sheet_start, page_html->find('"', sheet_start) - sheet_start);
    const auto css = read_whole(fs::path(QUORVANE_GALLERY_DIR) / sheet_path.substr(1));
    ASSERT_TRUE(css) << sheet_path;

    const fs::path artefacts = QUORVANE_ARTEFACTS_DIR;
    fs::create_directories(artefacts);
    for (const char* theme : {"light", "dark"}) fs::remove(artefacts / (std::string("gallery-") + theme + ".png"));

    testing::TempFolder temp;
    auto state = load_app_state(temp / "data", sweep_orphan_processes(temp / "data"));
    auto window = AppWindow::create(WindowConfig{
        .pages = serve_gallery,
        .content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'none'; frame-src 'none'",
        .start_uri = app_start_uri,
        .ready_timeout = std::chrono::seconds(60),
    });
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window->native_window())));
    ASSERT_NE(view, nullptr);

    std::map<std::string, json> reports;
    std::optional<std::string> done_error;
    bool done = false;
    std::shared_ptr<SnapshotJob> pending;

    CommandTable table;
    table.add_sync("report", [&](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto theme = args.string("theme");
        if (!theme) return fail(theme.error());
        auto values = args.take_value("values");
        if (!values) return fail(values.error());
        reports[*theme] = std::move(*values);
        return json_null();
    });
    table.add_async("snapshot", [&](const CommandArgs& args, CommandContext&) -> Result<BlockingBody> {
        auto theme = args.string("theme");
        if (!theme) return fail(theme.error());
        auto job = std::make_shared<SnapshotJob>();
        job->file = artefacts / ("gallery-" + *theme + ".png");
        pending = job;
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                     new std::shared_ptr<SnapshotJob>(job));
        return BlockingBody{[job]() -> CommandResult {
            std::unique_lock lock(job->mutex);
            job->finished_cv.wait(lock, [&] { return job->finished; });
            if (!job->error.empty()) return fail(job->error);
            return json_null();
        }};
    });
    table.add_sync("done", [&](const CommandArgs& args, CommandContext&) -> CommandResult {
        auto error = args.optional_string("error");
        if (error && *error) done_error = **error;
        done = true;
        return json_null();
    });
    Dispatcher dispatcher(std::move(table), CommandContext{state, window});
    window->set_dispatcher(&dispatcher);
    // Shown from the start: the snapshots need a mapped view with the window's full size.
    ASSERT_TRUE(window->show_main_window());
    window->load();

    const bool finished = run_until([&] { return done; });
    // A snapshot WebKit never finished must not keep the pool's body waiting past the test.
    if (pending) pending->finish("the test ended first");
    window->set_dispatcher(nullptr);
    dispatcher.shut_down();
    ASSERT_TRUE(finished) << "the gallery never called done; reports: " << json(reports).dump();
    ASSERT_FALSE(done_error) << *done_error;

    // The page's colours are the style sheet's tokens of each theme.
    const std::map<std::string, std::string> selectors = {{"light", ":root"}, {"dark", ":root[data-theme=dark]"}};
    std::map<std::string, Rgb> body;
    for (const auto& [theme, selector] : selectors) {
        SCOPED_TRACE(theme);
        ASSERT_TRUE(reports.contains(theme)) << json(reports).dump();
        const json& report = reports[theme];
        const auto surface = css_token(*css, selector, "--surface");
        const auto raised = css_token(*css, selector, "--surface-raised");
        const auto green = css_token(*css, selector, "--color-green");
        ASSERT_TRUE(surface && raised && green) << "tokens missing from " << sheet_path;

        const auto body_colour = from_computed(report["body"]);
        ASSERT_TRUE(body_colour) << report.dump();
        EXPECT_EQ(*body_colour, from_hex(*surface).value_or(Rgb{})) << *surface;
        body[theme] = *body_colour;
        EXPECT_EQ(from_computed(report["dialog"]).value_or(Rgb{}), from_hex(*raised).value_or(Rgb{})) << *raised;
        EXPECT_GT(report["dialogBox"]["width"].get<double>(), 0) << report.dump();
        EXPECT_GT(report["dialogBox"]["height"].get<double>(), 0) << report.dump();
        EXPECT_EQ(report["toasts"], 2);

        // The snapshot shows what the page computed: it is a real picture, and the green swatch
        // (in the menu, above the dialogs' dimming) holds the theme's green.
        const fs::path png = artefacts / ("gallery-" + theme + ".png");
        ASSERT_TRUE(fs::exists(png)) << png;
        Picture picture(png);
        ASSERT_TRUE(picture.ok()) << png;
        EXPECT_GT(picture.colours(), 1u) << png << " is blank";
        const json& swatch = report["swatchBox"];
        ASSERT_TRUE(swatch.is_object()) << report.dump();
        const int x = static_cast<int>(swatch["x"].get<double>() + swatch["width"].get<double>() / 2);
        const int y = static_cast<int>(swatch["y"].get<double>() + swatch["height"].get<double>() / 2);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < picture.width() && y < picture.height()) << swatch.dump();
        EXPECT_EQ(picture.at(x, y), from_hex(*green).value_or(Rgb{})) << *green;
    }
    EXPECT_NE(body["light"], body["dark"]);
    EXPECT_GT(body["light"].luminance(), body["dark"].luminance());
    Picture light(artefacts / "gallery-light.png");
    Picture dark(artefacts / "gallery-dark.png");
    ASSERT_TRUE(light.ok() && dark.ok());
    EXPECT_GT(light.mean_luminance(), dark.mean_luminance()) << "the dark snapshot is not darker than the light one";
}

}  // namespace
}  // namespace quorvane
